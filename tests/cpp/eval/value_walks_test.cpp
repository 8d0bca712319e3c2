// Every walk of a value (order, equality, hash, the grouping key's
// equality and hash, text, debug and literal forms, JSON, nesting, copies,
// conversion to a property value, materialising references, freeing) keeps
// the lists and maps it is in on a stack of its own: a value nested as deep
// as values may be (kMaxValueNesting) is walked on a thread with a small
// stack, each walk beside a shallow neighbour that gives the same answers
// as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "graph/store.h"
#include "query/eval/evaluator.h"
#include "query/eval/value.h"

#include "../../shared/thread_stack.h"

namespace kestravel {
namespace {

// The stack each walk runs on: far less than the 256 KB of the smallest
// thread a statement runs on, so that the walk's own use is what is
// measured (a walk with a frame per level needs more than this for a
// value kMaxValueNesting deep under the sanitizers).
constexpr size_t kStack = 64 * 1024;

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

// Runs `f` on a thread of kStack bytes; a walk that outruns the stack
// stops the test program there.
void on_small_stack(const std::function<void()>& f) {
  ASSERT_TRUE(testing::run_on_stack(kStack, f));
}

struct Shape {
  const char* name;
  bool maps;
};
constexpr Shape kShapes[] = {{"lists", false}, {"maps", true}};

TEST(ValueWalks, PropertyValueWalksAsDeepAsAllowed) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const PropertyValue a = nested(kMaxValueNesting, shape.maps);
    const PropertyValue b = nested(kMaxValueNesting, shape.maps);  // equal, not shared
    PropertyValue c = nested(kMaxValueNesting - 1, shape.maps);    // one level less
    ASSERT_FALSE(a.shares_payload());
    // The expected answers, from the shallow neighbours: the forms of one
    // level, repeated.
    const std::string open = shape.maps ? "{k: " : "[", close = shape.maps ? "}" : "]";
    const std::string debug_open = shape.maps ? "Map({\"k\": " : "Array([", debug_close = shape.maps ? "})" : "])";
    std::string text, debug, literal;
    for (size_t i = 0; i < kMaxValueNesting; ++i) {
      text += open;
      debug += debug_open;
    }
    literal = text + "1";
    text += "1";
    debug += "Integer(1)";
    for (size_t i = 0; i < kMaxValueNesting; ++i) {
      text += close;
      literal += close;
      debug += debug_close;
    }
    EXPECT_EQ(nested(1, shape.maps).fmt(), open + "1" + close);
    on_small_stack([&] {
      EXPECT_EQ(a.nesting(), kMaxValueNesting);
      EXPECT_TRUE(PropertyValue::eq(a, b));
      EXPECT_FALSE(PropertyValue::eq(a, c));
      EXPECT_EQ(PropertyValue::cmp(a, b), std::strong_ordering::equal);
      EXPECT_EQ(PropertyValue::cmp(c, a), std::strong_ordering::less);  // 1 ranks below a list or map
      EXPECT_EQ(a.hash_value(), b.hash_value());
      EXPECT_NE(a.hash_value(), c.hash_value());
      EXPECT_TRUE(property_key_eq(a, b));
      FixedHasher ha, hb;
      property_key_hash(a, ha);
      property_key_hash(b, hb);
      EXPECT_EQ(ha.finish(), hb.finish());
      EXPECT_EQ(a.fmt(), text);
      EXPECT_EQ(a.fmt_debug(), debug);
      EXPECT_EQ(a.fmt_literal(), literal);
      const nlohmann::json json = a.to_json();
      const nlohmann::json* inner = &json;
      for (size_t i = 0; i < kMaxValueNesting; ++i) inner = shape.maps ? &(*inner)["k"] : &(*inner)[0];
      EXPECT_EQ(*inner, 1);
      // Freeing: the last value holding each level lets go of it here.
      PropertyValue last = nested(kMaxValueNesting, shape.maps);
      last = PropertyValue();
      c = PropertyValue();
    });
  }
}

TEST(ValueWalks, RowValueWalksAsDeepAsAllowed) {
  GraphStore store;
  const NodeId id = store.create_node("N");
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    const Value a = nested_entity(kMaxValueNesting, shape.maps, id);
    const Value b = nested_entity(kMaxValueNesting, shape.maps, id);
    const Value other = nested_entity(kMaxValueNesting, shape.maps, NodeId{id.value + 1});
    const Value property = Value::property(nested(kMaxValueNesting, shape.maps));
    ASSERT_EQ(a.kind(), shape.maps ? Value::Kind::Map : Value::Kind::List);
    on_small_stack([&] {
      EXPECT_EQ(value_nesting(a), kMaxValueNesting);
      EXPECT_TRUE(Value::eq(a, b));
      EXPECT_FALSE(Value::eq(a, other));
      EXPECT_EQ(Value::cmp(a, b), std::weak_ordering::equivalent);
      EXPECT_EQ(Value::cmp(a, other), std::weak_ordering::less);
      EXPECT_EQ(a.hash_value(), b.hash_value());
      EXPECT_TRUE(key_eq(a, b));
      EXPECT_FALSE(key_eq(a, other));
      EXPECT_EQ(ValueHash{}(a), ValueHash{}(b));
      EXPECT_EQ(ValueHash{}(property), ValueHash{}(Value::property(nested(kMaxValueNesting, shape.maps))));
      const std::string debug = a.fmt_debug();
      EXPECT_EQ(debug.find("NodeRef("), (shape.maps ? std::string("Map({\"k\": ").size() : std::string("List([").size()) * kMaxValueNesting);
      // Copies and their freeing.
      {
        Value copy = a;
        EXPECT_TRUE(Value::eq(copy, a));
      }
      // The property value of a List or Map: the node as Null.
      EXPECT_TRUE(PropertyValue::eq(a.to_property(), nested(kMaxValueNesting, shape.maps, PropertyValue())));
      EXPECT_TRUE(PropertyValue::eq(Value(a).to_property(), nested(kMaxValueNesting, shape.maps, PropertyValue())));
      // Materialising the reference inside (a projection of the variable).
      Record row;
      row.insert("v", a);
      EvalMode mode;
      mode.materialize_refs = true;
      auto got = evaluate_expression(Expression::variable("v"), row, store, mode);
      ASSERT_TRUE(got.has_value());
      const Value* inner = &*got;
      for (size_t i = 0; i < kMaxValueNesting; ++i) {
        inner = shape.maps ? &inner->as_map()[0].second : &inner->as_list()[0];
      }
      EXPECT_EQ(inner->kind(), Value::Kind::Node);
      EXPECT_EQ(inner->node_id(), id);
    });
  }
}

}  // namespace
}  // namespace kestravel
