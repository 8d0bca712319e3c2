// Copying a List or a Map asks for no memory (its copies share its block),
// and memory that runs out while one copy is changed or taken apart (its
// block copied first, its elements grown, converted or copied out) leaves
// every value sharing the block whole: with each allocation of the change
// failing in turn, the other copy and the one being changed still hold the
// value they held, and nothing is lost or freed twice (the sanitised build
// tells).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "graph/store.h"
#include "query/eval/value.h"
#include "../../shared/allocation_countdown.h"

namespace kestravel {
namespace {

Value NRef(uint64_t id) { return Value::node_ref(NodeId{id}); }

// A List of `n` node references, with an inner List and an inner Map
// (keys longer than a string holds in place, so that copying them
// allocates too).
Value sample(uint64_t n) {
  std::vector<Value> items;
  for (uint64_t i = 0; i < n; ++i) items.push_back(NRef(i));
  items.push_back(Value::list({NRef(1), NRef(2)}));
  items.push_back(Value::map({{"a key longer than held in place", Value::list({NRef(3)})},
                              {"another key longer than held in place", Value::integer(4)}}));
  return Value::list(std::move(items));
}

TEST(SharedListAllocations, CopyingAListOrAMapAsksForNoMemory) {
  const Value list = sample(10'000);
  const Value map = std::as_const(list).as_list().back();
  ASSERT_EQ(map.kind(), Value::Kind::Map);
  std::vector<Value> copies;
  copies.reserve(200);
  const size_t reserved = testing::t_allocated_bytes;
  for (int i = 0; i < 100; ++i) {
    copies.push_back(list);
    copies.push_back(map);
  }
  EXPECT_EQ(testing::t_allocated_bytes, reserved);
  // Nor does a row holding the list (in a slot of its layout).
  auto layout = std::make_shared<SlotLayout>();
  const uint32_t slot = *layout->add("l");
  Record row(layout);
  row.set_slot(slot, list);
  const size_t made = testing::t_allocated_bytes;
  for (int i = 0; i < 100; ++i) {
    Record copy = row;
    EXPECT_EQ(copy.get("l")->kind(), Value::Kind::List);
  }
  EXPECT_EQ(testing::t_allocated_bytes, made);
}

// Every kind of value copies without asking for memory, however large it
// is (a record of many properties, a long text or array, a long path, a
// List or Map of many elements): what it holds is in place or shared. The
// table holds one value of each kind, and the count of kinds below is
// checked, so that a kind added later joins it: a row copy that copied a
// value element by element would fail here.
TEST(SharedListAllocations, CopyingAValueOfAnyKindAsksForNoMemory) {
  GraphStore store;
  const NodeId a = store.create_node("N");
  const NodeId b = store.create_node("N");
  for (int i = 0; i < 100; ++i) {
    std::string key = "p";
    key += std::to_string(i);
    ASSERT_TRUE(store.set_node_property("default", a, std::move(key), PropertyValue(int64_t{i})));
  }
  const auto e = store.create_edge(a, b, "R");
  ASSERT_TRUE(e.has_value());
  PropertyValue::Array array;
  for (int64_t i = 0; i < 10'000; ++i) array.emplace_back(i);
  std::vector<NodeId> path_nodes(5'001, a);
  std::vector<EdgeId> path_edges(5'000, *e);
  const Value list = sample(10'000);
  const std::vector<Value> values = {
      Value::node(*store.get_node(a)),
      Value::node_ref(a),
      Value::edge(*store.get_edge(*e)),
      Value::edge_ref(*e, a, b, EdgeType("R")),
      Value::string(std::string(100'000, 'x')),
      Value::of(std::move(array)),
      Value::path(std::move(path_nodes), std::move(path_edges)),
      Value::null(),
      list,
      std::as_const(list).as_list().back(),
  };
  std::set<Value::Kind> kinds;
  for (const Value& v : values) kinds.insert(v.kind());
  constexpr size_t kKinds = std::variant_size_v<std::decay_t<decltype(values[0].variant())>>;
  static_assert(kKinds == 9, "a new kind of value: add one to the table above");
  EXPECT_EQ(kinds.size(), kKinds);
  std::vector<Value> copies;
  copies.reserve(10 * values.size());
  const size_t before = testing::t_allocated_bytes;
  for (int i = 0; i < 10; ++i) {
    for (const Value& v : values) copies.push_back(v);
  }
  EXPECT_EQ(testing::t_allocated_bytes, before);
  for (size_t i = 0; i < copies.size(); ++i) EXPECT_TRUE(key_eq(copies[i], values[i % values.size()]));
}

struct Change {
  const char* name;
  std::function<void(Value&)> run;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"push_back", [](Value& v) { v.as_list().push_back(NRef(99)); }},
      {"an inner List's push_back", [](Value& v) { v.as_list()[v.as_list().size() - 2].as_list().push_back(NRef(98)); }},
      {"an inner Map's entry",
       [](Value& v) { v.as_list().back().as_map()[0].second.as_list().push_back(NRef(97)); }},
      {"an inner Map's key", [](Value& v) { v.as_list().back().as_map()[1].first += " and longer"; }},
      {"a List made of its elements, reversed",
       [](Value& v) {
         const std::vector<Value>& items = std::as_const(v).as_list();
         v = Value::list(std::vector<Value>(items.rbegin(), items.rend()));
       }},
      {"converted to a property value", [](Value& v) { v = Value::property(std::move(v).to_property()); }},
      {"elements taken whole",
       [](Value& v) {
         auto items = list_elements(std::move(v));
         items->pop_back();
         v = Value::list(std::move(*items));
       }},
      {"changed in a copied row",
       [](Value& v) {
         Record row;
         row.insert("l", v);
         Record copy = row;
         copy.get_mut("l")->as_list().push_back(NRef(96));
         v = *copy.get("l");
       }},
  };
  return all;
}

TEST(SharedListAllocations, AChangeThatRunsOutOfMemoryLeavesEveryCopyWhole) {
  const std::string was = sample(50).fmt_debug();
  for (const Change& change : changes()) {
    SCOPED_TRACE(change.name);
    size_t failures = 0;
    for (long n = 0;; ++n) {
      ASSERT_LT(n, 100000) << "the change never stopped allocating";
      const Value original = sample(50);
      Value copy = original;
      bool threw = false;
      testing::arm_countdown(n);
      try {
        change.run(copy);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      const bool failed = testing::disarm_countdown();
      EXPECT_EQ(threw, failed) << "allocation " << n;
      EXPECT_EQ(original.fmt_debug(), was) << "allocation " << n;
      if (!failed) {
        EXPECT_NE(copy.fmt_debug(), was);
        break;
      }
      ++failures;
      EXPECT_EQ(copy.fmt_debug(), was) << "allocation " << n << " failed";
    }
    EXPECT_GE(failures, 1u);
  }
}

}  // namespace
}  // namespace kestravel
