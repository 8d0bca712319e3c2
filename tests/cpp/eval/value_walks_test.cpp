// Every walk of a value (order, equality, hash, the grouping key's
// equality and hash, text, debug and literal forms, JSON, nesting, copies,
// conversion to a property value, materialising references, freeing) keeps
// the lists and maps it is in on a stack of its own, not a frame per level.
// Each walk is run, through the operation that offers it, on values nested
// as deep as values may be (kMaxValueNesting) and on values half as deep,
// on a thread whose unused stack is filled with a pattern before each run:
// the bytes of stack a run wrote (testing::stack_used) must not grow with
// the depth. A
// walk with a frame per level writes at least a return address, and keeps
// the next frame 16-byte aligned, per level in any build; so the count
// tells such a walk from one with a stack of its own in the Release build
// as in the sanitizer build, where frames are larger. Each run also checks
// the walk's answer against the one its shallow neighbours give.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "graph/store.h"
#include "query/eval/evaluator.h"
#include "query/eval/value.h"

#include "../../shared/thread_stack.h"

namespace kestravel {
namespace {

constexpr size_t kDeep = kMaxValueNesting;
constexpr size_t kHalf = kMaxValueNesting / 2;
// What a walk may write to the stack per level of a value, at most: a
// frame per level costs 16 bytes or more (32 and up here), and a walk
// with a stack of its own nothing, but for what the sanitizer's allocator
// does now and then when memory is freed (a few hundred bytes).
constexpr size_t kBytesPerLevel = 12;
// The thread a walk is measured on: room for a frame per level even under
// the sanitizers, so that such a walk is caught by the count, not by the
// end of the stack.
constexpr size_t kRoom = 2 << 20;
// The smallest stack a statement runs on: a walk of the deepest value fits
// in it with room to spare.
constexpr size_t kStatementStack = 256 * 1024;

// `leaf` (1 unless given) inside `levels` Arrays, or Maps of one entry "k".
PropertyValue nested(size_t levels, bool maps, PropertyValue leaf = PropertyValue(int64_t{1})) {
  PropertyValue v = std::move(leaf);
  for (size_t i = 0; i < levels; ++i) {
    if (maps) {
      PropertyMap m;
      m.emplace("k", std::move(v));
      v = PropertyValue(std::move(m));
    } else {
      PropertyValue::Array a;
      a.push_back(std::move(v));
      v = PropertyValue(std::move(a));
    }
  }
  return v;
}

// A node reference inside `levels` Lists, or Maps of one entry "k".
Value nested_entity(size_t levels, bool maps, NodeId id) {
  Value v = Value::node_ref(id);
  for (size_t i = 0; i < levels; ++i) {
    if (maps) {
      v = Value::map({{"k", std::move(v)}});
    } else {
      v = Value::list({std::move(v)});
    }
  }
  return v;
}

// `open` `levels` times, `middle`, `close` as often.
std::string wrapped(size_t levels, const std::string& open, const std::string& middle, const std::string& close) {
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += open;
  out += middle;
  for (size_t i = 0; i < levels; ++i) out += close;
  return out;
}

// Property values of one depth and shape, made afresh for each run, so
// that nothing one walk learns of them (a list's nesting) is kept for the
// next.
struct Properties {
  size_t levels;
  bool maps;
  PropertyValue a;      // `levels` deep
  PropertyValue b;      // equal to a, not shared with it
  PropertyValue c;      // one level less
  PropertyValue spare;  // what a run leaves to be freed after it
};

Properties make_properties(size_t levels, bool maps) {
  return {levels, maps, nested(levels, maps), nested(levels, maps), nested(levels - 1, maps), {}};
}

// Row values of one depth and shape, made afresh for each run.
struct Rows {
  size_t levels;
  bool maps;
  const GraphStore* store;
  NodeId id;
  Value a;      // the node's reference `levels` deep
  Value b;      // equal to a
  Value other;  // the same shape around another node
  Value property;
  Record row;   // binds "v" to a copy of a
  Value spare;  // what a run leaves to be freed after it
};

struct PropertyWalk {
  const char* name;
  void (*run)(Properties&);
};

struct RowWalk {
  const char* name;
  void (*run)(Rows&);
};

// The text forms of a value of the test's shape: its open and close.
std::string open_of(const Properties& v) { return v.maps ? "{k: " : "["; }
std::string close_of(const Properties& v) { return v.maps ? "}" : "]"; }
std::string debug_of(const Properties& v) {
  return wrapped(v.levels, v.maps ? "Map({\"k\": " : "Array([", "Integer(1)", v.maps ? "})" : "])");
}

const PropertyWalk kPropertyWalks[] = {
    {"nesting", [](Properties& v) { EXPECT_EQ(v.a.nesting(), v.levels); }},
    {"eq",
     [](Properties& v) {
       EXPECT_TRUE(PropertyValue::eq(v.a, v.b));
       EXPECT_FALSE(PropertyValue::eq(v.a, v.c));
     }},
    {"cmp",
     [](Properties& v) {
       EXPECT_EQ(PropertyValue::cmp(v.a, v.b), std::strong_ordering::equal);
       EXPECT_EQ(PropertyValue::cmp(v.c, v.a), std::strong_ordering::less);  // 1 ranks below a list or map
     }},
    {"hash",
     [](Properties& v) {
       EXPECT_EQ(v.a.hash_value(), v.b.hash_value());
       EXPECT_NE(v.a.hash_value(), v.c.hash_value());
     }},
    {"key eq",
     [](Properties& v) {
       EXPECT_TRUE(property_key_eq(v.a, v.b));
       EXPECT_FALSE(property_key_eq(v.a, v.c));
     }},
    {"key hash",
     [](Properties& v) {
       FixedHasher ha, hb;
       property_key_hash(v.a, ha);
       property_key_hash(v.b, hb);
       EXPECT_EQ(ha.finish(), hb.finish());
     }},
    {"fmt", [](Properties& v) { EXPECT_EQ(v.a.fmt(), wrapped(v.levels, open_of(v), "1", close_of(v))); }},
    {"fmt_debug", [](Properties& v) { EXPECT_EQ(v.a.fmt_debug(), debug_of(v)); }},
    {"debug_map",
     [](Properties& v) { EXPECT_EQ(debug_map(PropertyMap{{"k", v.a}}), "{\"k\": " + debug_of(v) + "}"); }},
    {"fmt_literal", [](Properties& v) { EXPECT_EQ(v.a.fmt_literal(), wrapped(v.levels, open_of(v), "1", close_of(v))); }},
    {"to_json",
     [](Properties& v) {
       const nlohmann::json json = v.a.to_json();
       const nlohmann::json* inner = &json;
       for (size_t i = 0; i < v.levels; ++i) inner = v.maps ? &(*inner)["k"] : &(*inner)[0];
       EXPECT_EQ(*inner, 1);
     }},
    {"free",
     [](Properties& v) {
       // The last value holding each level lets go of it here.
       PropertyValue last = std::move(v.a);
       last = PropertyValue();
       EXPECT_TRUE(last.is_null());
     }},
};

const RowWalk kRowWalks[] = {
    {"value_nesting", [](Rows& v) { EXPECT_EQ(value_nesting(v.a), v.levels); }},
    {"eq",
     [](Rows& v) {
       EXPECT_TRUE(Value::eq(v.a, v.b));
       EXPECT_FALSE(Value::eq(v.a, v.other));
     }},
    {"cmp",
     [](Rows& v) {
       EXPECT_EQ(Value::cmp(v.a, v.b), std::weak_ordering::equivalent);
       EXPECT_EQ(Value::cmp(v.a, v.other), std::weak_ordering::less);
     }},
    {"hash", [](Rows& v) { EXPECT_EQ(v.a.hash_value(), v.b.hash_value()); }},
    {"key_eq",
     [](Rows& v) {
       EXPECT_TRUE(key_eq(v.a, v.b));
       EXPECT_FALSE(key_eq(v.a, v.other));
     }},
    {"key_hash",
     [](Rows& v) {
       EXPECT_EQ(ValueHash{}(v.a), ValueHash{}(v.b));
       EXPECT_NE(ValueHash{}(v.a), ValueHash{}(v.property));
     }},
    {"fmt_debug",
     [](Rows& v) {
       const std::string open = v.maps ? "Map({\"k\": " : "List([";
       EXPECT_EQ(v.a.fmt_debug(), wrapped(v.levels, open, "NodeRef(" + v.id.to_string() + ")", v.maps ? "})" : "])"));
     }},
    {"copy",
     [](Rows& v) {
       Value copy = v.a;
       EXPECT_TRUE(Value::eq(copy, v.a));
       v.spare = std::move(copy);  // freed after the run
     }},
    {"destroy",
     [](Rows& v) {
       Value last = std::move(v.a);
       last = Value();
       EXPECT_TRUE(last.is_null());
     }},
    {"to_property",
     [](Rows& v) {
       // The property value of a List or Map: the node as Null.
       Value taken = std::move(v.a);
       const PropertyValue p = std::move(taken).to_property();
       const PropertyValue* inner = &p;
       for (size_t i = 0; i < v.levels; ++i) inner = v.maps ? &inner->as_map().at("k") : &inner->as_array()[0];
       EXPECT_TRUE(inner->is_null());
       v.spare = Value::property(p);  // freed after the run, as `taken`'s rest below is
       v.a = std::move(taken);
     }},
    {"materialize",
     [](Rows& v) {
       // A projection of the variable materialises the reference inside.
       EvalMode mode;
       mode.materialize_refs = true;
       auto got = evaluate_expression(Expression::variable("v"), v.row, *v.store, mode);
       ASSERT_TRUE(got.has_value());
       const Value* inner = &*got;
       for (size_t i = 0; i < v.levels; ++i) inner = v.maps ? &inner->as_map()[0].second : &inner->as_list()[0];
       EXPECT_EQ(inner->kind(), Value::Kind::Node);
       EXPECT_EQ(inner->node_id(), v.id);
       v.spare = std::move(*got);
     }},
};

struct Shape {
  const char* name;
  bool maps;
};
constexpr Shape kShapes[] = {{"lists", false}, {"maps", true}};

// Runs the walk on one thread three times, each on fixtures of its own:
// once as deep as values may be, to set up what a first call sets up for
// the thread, then half as deep and as deep again, counted. The deepest run
// writes no more stack than the shallower one but for kBytesPerLevel per
// level between them, and well within a statement's stack.
template <typename Fixture, typename Make>
void check_walk(const char* name, const Make& make, void (*run)(Fixture&)) {
  for (const Shape& shape : kShapes) {
    Fixture first = make(kDeep, shape.maps), half = make(kHalf, shape.maps), deep = make(kDeep, shape.maps);
    const std::optional<std::vector<size_t>> used =
        testing::stack_used(kRoom, {[&] { run(first); }, [&] { run(half); }, [&] { run(deep); }});
    ASSERT_TRUE(used.has_value()) << "no thread";
    EXPECT_LE((*used)[2], (*used)[1] + (kDeep - kHalf) * kBytesPerLevel)
        << name << " of " << shape.name << ": " << (*used)[2] << " bytes of stack at " << kDeep << " levels, "
        << (*used)[1] << " at " << kHalf << ": a frame per level";
    EXPECT_LT((*used)[2], kStatementStack / 2) << name << " of " << shape.name;
  }
}

TEST(ValueWalks, PropertyValueWalksKeepTheirLevelsOffTheStack) {
  // The expected forms of one level, from the shallow neighbours.
  EXPECT_EQ(nested(1, false).fmt(), "[1]");
  EXPECT_EQ(nested(1, true).fmt(), "{k: 1}");
  EXPECT_EQ(nested(1, true).fmt_debug(), "Map({\"k\": Integer(1)})");
  EXPECT_EQ(nested(1, false).fmt_literal(), "[1]");
  for (const PropertyWalk& walk : kPropertyWalks) check_walk(walk.name, make_properties, walk.run);
}

TEST(ValueWalks, RowValueWalksKeepTheirLevelsOffTheStack) {
  GraphStore store;
  const NodeId id = store.create_node("N");
  auto make = [&](size_t levels, bool maps) {
    Rows rows{levels,
              maps,
              &store,
              id,
              nested_entity(levels, maps, id),
              nested_entity(levels, maps, id),
              nested_entity(levels, maps, NodeId{id.value + 1}),
              Value::property(nested(levels, maps)),
              Record(),
              Value()};
    rows.row.insert("v", rows.a);
    return rows;
  };
  EXPECT_EQ(nested_entity(1, false, id).fmt_debug(), "List([NodeRef(" + id.to_string() + ")])");
  for (const RowWalk& walk : kRowWalks) check_walk(walk.name, make, walk.run);
}

}  // namespace
}  // namespace kestravel
