// The grouping hash of a key (DISTINCT, grouping, hash joins) allocates
// nothing for a scalar, nor for a list or map a few levels deep: it runs
// once per row. This program replaces the global allocation functions so
// that it can count them, and fail them (shared_list_allocations_test.cpp).
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "graph/message_text.h"
#include "query/eval/value.h"
#include "../../shared/replaced_allocation.h"
#include "../../shared/allocation_countdown.h"

namespace {
thread_local size_t g_allocations = 0;
thread_local size_t g_bytes = 0;
}  // namespace

// Counts the allocations and their bytes, and fails the one the countdown
// (allocation_countdown.h) says.
void* kestravel_test_allocate(std::size_t bytes, std::size_t align) {
  if (kestravel::testing::countdown_fails()) throw std::bad_alloc();
  ++g_allocations;
  g_bytes += bytes;
  void* p = kestravel::testing::heap_allocate(bytes, align);
  kestravel::testing::t_allocated_bytes += bytes;
  return p;
}

namespace kestravel {
namespace {

// `leaf` inside `levels` Arrays, or Maps of two entries.
PropertyValue nested(size_t levels, bool maps, PropertyValue leaf) {
  PropertyValue v = std::move(leaf);
  for (size_t i = 0; i < levels; ++i) {
    if (maps) {
      PropertyMap m;
      m.emplace("b", PropertyValue(int64_t{2}));
      m.emplace("a", std::move(v));
      v = PropertyValue(std::move(m));
    } else {
      PropertyValue::Array a;
      a.push_back(std::move(v));
      a.push_back(PropertyValue(int64_t{2}));
      v = PropertyValue(std::move(a));
    }
  }
  return v;
}

TEST(KeyHashAllocations, ScalarsAndShallowListsAndMapsHashWithoutAllocating) {
  struct Case {
    const char* name;
    Value key;
  };
  const std::vector<Case> cases = {
      {"Integer", Value::integer(42)},
      {"Float", Value::floating(1.5)},
      {"NaN", Value::floating(std::numeric_limits<double>::quiet_NaN())},
      {"short String", Value::string("abc")},
      {"long String", Value::string(std::string(100, 'x'))},
      {"Boolean", Value::boolean(true)},
      {"Null", Value::null()},
      {"property Null", Value::property_null()},
      {"DateTime", Value::of(DateTime{5})},
      {"Duration", Value::of(Duration{1, 2, 3, 4})},
      {"Vector", Value::of(PropertyValue::Vector{1.0f, 2.0f})},
      {"node", Value::node_ref(NodeId{3})},
      {"list", Value::property(nested(1, false, PropertyValue(int64_t{1})))},
      {"map", Value::property(nested(1, true, PropertyValue(int64_t{1})))},
      {"lists 6 deep", Value::property(nested(6, false, PropertyValue("x")))},
      {"maps 6 deep", Value::property(nested(6, true, PropertyValue("x")))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = g_allocations;
    const size_t hash = ValueHash{}(c.key);
    FixedHasher h;
    if (c.key.is_property()) property_key_hash(c.key.as_property(), h);
    EXPECT_EQ(g_allocations - before, 0u);
    // Equal keys still hash alike.
    EXPECT_EQ(hash, ValueHash{}(Value(c.key)));
  }
}

// The neighbour: a key as deep as values may be hashes too (its walk may
// allocate), equal keys alike and a different one apart.
TEST(KeyHashAllocations, DeepKeysStillHashByTheirContent) {
  for (bool maps : {false, true}) {
    const Value a = Value::property(nested(kMaxValueNesting, maps, PropertyValue("x")));
    const Value b = Value::property(nested(kMaxValueNesting, maps, PropertyValue("x")));
    const Value c = Value::property(nested(kMaxValueNesting, maps, PropertyValue("y")));
    EXPECT_EQ(ValueHash{}(a), ValueHash{}(b));
    EXPECT_NE(ValueHash{}(a), ValueHash{}(c));
    EXPECT_TRUE(key_eq(a, b));
    EXPECT_FALSE(key_eq(a, c));
  }
}

// A message shows a value it was given only when its literal is short
// (shown_value): the literal of a value that is short at its top level but
// holds long lists is written only until it is too long to show, not
// whole.
TEST(MessageText, AValueHoldingLongListsIsWrittenOnlyAsFarAsAMessageShowsIt) {
  for (size_t length : {size_t{100'000}, size_t{400'000}}) {
    PropertyValue::Array list;
    for (size_t i = 0; i < length; ++i) list.emplace_back(static_cast<int64_t>(i));
    const PropertyValue value(PropertyValue::Array{PropertyValue(list), PropertyValue(list)});
    const size_t before = g_bytes;
    EXPECT_EQ(shown_value(value), "a list");
    EXPECT_LE(g_bytes - before, size_t{1} << 20) << length;
  }
  // The neighbour: a short one is shown whole.
  const PropertyValue short_lists(PropertyValue::Array{PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1})}),
                                                       PropertyValue("a")});
  EXPECT_EQ(shown_value(short_lists), "[[1], 'a']");
}

}  // namespace
}  // namespace kestravel
