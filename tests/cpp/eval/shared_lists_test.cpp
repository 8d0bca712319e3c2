// Lists and maps that hold nodes, relationships or paths keep their
// elements in one block that copies share: a copy costs one count, however
// long the list, and values sharing a block still behave as independent
// values: changing one through any writable path (the accessors, nested
// ones, taking elements out, converting, a row's writable binding, a
// projection's materialising) leaves every other as it was, and what the
// block keeps about its elements (the grouping key's digest, the nesting)
// follows the change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "graph/store.h"
#include "graph/walk_steps.h"
#include "query/eval/evaluator.h"
#include "query/eval/value.h"

namespace kestravel {
namespace {

Value NRef(uint64_t id) { return Value::node_ref(NodeId{id}); }
Value ERef(uint64_t id) { return Value::edge_ref(EdgeId{id}, NodeId{1}, NodeId{2}, EdgeType("R")); }

// [n1, [n2, e3], {k: [n4], p: 5}, 'a text longer than held in place']: a
// List with a List and a Map inside, each holding entities.
Value sample() {
  return Value::list({NRef(1), Value::list({NRef(2), ERef(3)}),
                      Value::map({{"k", Value::list({NRef(4)})}, {"p", Value::integer(5)}}),
                      Value::string("a text longer than held in place")});
}

uint64_t KeyHash(const Value& v) { return ValueHash{}(v); }

TEST(SharedLists, CopiesShareTheElements) {
  std::vector<Value> items;
  for (uint64_t i = 0; i < 1000; ++i) items.push_back(NRef(i));
  Value list = Value::list(std::move(items));
  ASSERT_EQ(list.kind(), Value::Kind::List);
  const std::vector<Value>* elements = &std::as_const(list).as_list();
  std::vector<Value> copies(100, list);
  EXPECT_EQ(std::count_if(copies.begin(), copies.end(), [&](const Value& c) { return &c.as_list() == elements; }),
            100);
  // Moving hands the block over and leaves null; the last copy frees it.
  Value moved = std::move(list);
  EXPECT_EQ(list.kind(), Value::Kind::Null);
  EXPECT_EQ(&std::as_const(moved).as_list(), elements);
  copies.clear();
  EXPECT_EQ(std::as_const(moved).as_list().size(), 1000u);
  EXPECT_EQ(std::as_const(moved).as_list()[999].node_id(), NodeId{999});
}

struct Change {
  const char* name;
  // Changes (or takes apart) `v`; what it gives is checked against `was`,
  // the value's text before the change.
  std::function<void(Value& v, const std::string& was)> run;
};

std::vector<Change> changes(const GraphStore& store) {
  return {
      {"push_back", [](Value& v, const std::string&) { v.as_list().push_back(NRef(9)); }},
      {"assign an element", [](Value& v, const std::string&) { v.as_list()[0] = NRef(8); }},
      {"erase an element", [](Value& v, const std::string&) { v.as_list().erase(v.as_list().begin()); }},
      {"clear", [](Value& v, const std::string&) { v.as_list().clear(); }},
      {"an element of an inner List", [](Value& v, const std::string&) { v.as_list()[1].as_list()[0] = NRef(7); }},
      {"an entry of an inner Map",
       [](Value& v, const std::string&) { v.as_list()[2].as_map()[0].second.as_list().push_back(NRef(6)); }},
      {"the key of an inner Map's entry",
       [](Value& v, const std::string&) { v.as_list()[2].as_map()[1].first = "q"; }},
      {"assigned a part of itself", [](Value& v, const std::string&) { v = v.as_list()[1]; }},
      {"elements taken one by one",
       [](Value& v, const std::string& was) {
         std::vector<Value> taken;
         for (size_t i = 0; i < list_size(v); ++i) taken.push_back(take_list_element(v, i));
         EXPECT_EQ(Value::list(std::move(taken)).fmt_debug(), was);
       }},
      {"elements taken whole",
       [](Value& v, const std::string& was) {
         auto taken = list_elements(std::move(v));
         ASSERT_TRUE(taken.has_value());
         EXPECT_EQ(Value::list(std::move(*taken)).fmt_debug(), was);
       }},
      {"converted to a property value",
       [](Value& v, const std::string&) {
         const PropertyValue p = std::move(v).to_property();
         EXPECT_EQ(p.fmt(), "[null, [null, null], {k: [null], p: 5}, \"a text longer than held in place\"]");
       }},
      {"changed in a copied row",
       [](Value& v, const std::string& was) {
         Record row;
         row.insert("l", std::move(v));
         Record copy = row;
         copy.get_mut("l")->as_list()[1].as_list().push_back(NRef(5));
         EXPECT_NE(copy.get("l")->fmt_debug(), was);
         v = *row.get("l");
         EXPECT_EQ(v.fmt_debug(), was);
       }},
      {"materialised by a projection",
       [&store](Value& v, const std::string&) {
         Record row;
         row.insert("l", v);
         auto got = evaluate_expression(Expression::variable("l"), row, store, EvalMode::projection());
         ASSERT_TRUE(got.has_value());
         EXPECT_EQ(std::as_const(*got).as_list()[0].kind(), Value::Kind::Node);
         v = std::move(*got);
       }},
  };
}

TEST(SharedLists, ChangingOneCopyLeavesTheOthersAsTheyWere) {
  GraphStore store;
  for (int i = 0; i < 5; ++i) store.create_node("N");
  const std::string was = sample().fmt_debug();
  for (const Change& change : changes(store)) {
    SCOPED_TRACE(change.name);
    // The copy changed, then the original changed under its copy; and a
    // copy of an inner List held on its own.
    for (bool change_original : {false, true}) {
      Value original = sample();
      // Every block known: digests and nesting made before the change.
      const uint64_t hash = KeyHash(original);
      EXPECT_EQ(value_nesting(original), 3u);
      Value copy = original;
      const Value inner = std::as_const(original).as_list()[1];
      Value& changed = change_original ? original : copy;
      const Value& kept = change_original ? copy : original;
      change.run(changed, was);
      EXPECT_EQ(kept.fmt_debug(), was);
      EXPECT_EQ(KeyHash(kept), hash);
      EXPECT_TRUE(key_eq(kept, sample()));
      EXPECT_EQ(inner.fmt_debug(), Value::list({NRef(2), ERef(3)}).fmt_debug());
      // What the changed value's block keeps follows its change: its hash
      // and nesting are those of the same value built afresh.
      if (changed.kind() == Value::Kind::List || changed.kind() == Value::Kind::Map) {
        const Value fresh = changed.kind() == Value::Kind::List ? Value::list(std::as_const(changed).as_list())
                                                                 : Value::map(std::as_const(changed).as_map());
        // (A List emptied in place is no List when built afresh.)
        if (fresh.kind() != changed.kind()) continue;
        EXPECT_EQ(KeyHash(changed), KeyHash(fresh)) << changed.fmt_debug();
        EXPECT_TRUE(key_eq(changed, fresh));
        EXPECT_EQ(value_nesting(changed), value_nesting(Value(fresh)));
      }
    }
  }
}

TEST(SharedLists, ChangesInPlaceAreSeenByTheHashAndTheNesting) {
  // A block held by one value alone changes in place: what it knew about
  // its elements is learnt again.
  Value v = Value::list({NRef(1), Value::list({NRef(2)})});
  const uint64_t before = KeyHash(v);
  EXPECT_EQ(value_nesting(v), 2u);
  v.as_list()[1].as_list().push_back(Value::list({Value::list({NRef(3)})}));
  EXPECT_NE(KeyHash(v), before);
  EXPECT_EQ(KeyHash(v), KeyHash(Value::list({NRef(1), Value::list({NRef(2), Value::list({Value::list({NRef(3)})})})})));
  EXPECT_EQ(value_nesting(v), 4u);
  v.as_list().resize(1);
  EXPECT_EQ(value_nesting(v), 1u);
  EXPECT_EQ(KeyHash(v), KeyHash(Value::list({NRef(1)})));
}

// Rows that all hold one list (grouped by it, or kept DISTINCT with it)
// hash and compare it once: the grouping key's hash of a List walks its
// elements the first time only, and two values sharing its block are equal
// with no walk. Walks count the elements they visit (graph/walk_steps.h).
TEST(SharedLists, AListIsHashedOnceAsAKeyAndEqualToItsCopiesAtOnce) {
  constexpr uint64_t kLength = 20'000;
  auto make = [] {
    std::vector<Value> items;
    for (uint64_t i = 0; i < kLength; ++i) items.push_back(i % 2 ? NRef(i) : Value::floating(std::numeric_limits<double>::quiet_NaN()));
    return Value::list(std::move(items));
  };
  const Value list = make();
  const Value copy = list;
  const Value equal = make();
  auto steps = [](const std::function<void()>& f) {
    const uint64_t before = QUERY_STEPS;
    f();
    return QUERY_STEPS - before;
  };
  uint64_t first = 0, again = 0, of_copy = 0;
  EXPECT_GE(steps([&] { first = KeyHash(list); }), kLength);
  EXPECT_EQ(steps([&] { again = KeyHash(list); }), 0u);
  EXPECT_EQ(steps([&] { of_copy = KeyHash(copy); }), 0u);
  EXPECT_EQ(again, first);
  EXPECT_EQ(of_copy, first);
  bool same = false;
  EXPECT_EQ(steps([&] { same = key_eq(list, copy); }), 0u);
  EXPECT_TRUE(same);
  // An equal list of its own: the same hash, and equal by a walk (NaN
  // equals NaN as a key).
  EXPECT_EQ(KeyHash(equal), first);
  same = false;
  EXPECT_GE(steps([&] { same = key_eq(list, equal); }), kLength);
  EXPECT_TRUE(same);
  // Value::eq keeps NaN unequal to itself, shared or not.
  EXPECT_FALSE(Value::eq(list, copy));
}

// Copies of one List live on several threads at once: each thread copies
// it, reads it whole (its hash and nesting, which its blocks keep once
// learnt), compares it with the original, changes a copy of its own (which
// gets a block of its own) and lets its copies go, while the original's
// blocks are shared by all. The counts and what the blocks keep are safe to
// touch from every thread (the thread sanitiser's build tells), and every
// block is freed once, with its last share.
TEST(SharedListsThreads, CopiesLiveAndDieOnSeveralThreads) {
  std::vector<Value> items;
  for (uint64_t i = 0; i < 200; ++i) items.push_back(i % 10 ? NRef(i) : sample());
  const Value original = Value::list(std::move(items));
  const std::string was = original.fmt_debug();
  const uint64_t hash = KeyHash(Value::list(std::as_const(original).as_list()));
  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 200; ++round) {
          Value copy = original;
          const Value inner = std::as_const(copy).as_list()[round % 20 == 0 ? 0 : 10];
          if (KeyHash(copy) != hash || value_nesting(copy) != 4u || !key_eq(copy, original)) ++mismatches[t];
          Value changed = copy;
          changed.as_list()[10].as_list()[1].as_list().push_back(NRef(round));
          if (key_eq(changed, original) || value_nesting(inner) != 3u) ++mismatches[t];
        }
      });
    }
  }
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  EXPECT_EQ(original.fmt_debug(), was);
  EXPECT_EQ(KeyHash(original), hash);
}

}  // namespace
}  // namespace kestravel
