// The walks of nested values count the elements they visit into the
// calling thread's step count (QUERY_STEPS), which the statement's stop
// checks read: comparing or hashing two lists of 1,000 lists of 1,000 is
// worth at least 1,000,000 steps, in every form a nested list takes (lists
// of lists, lists of property arrays, property arrays of arrays, maps of
// lists); copying one shares its elements and counts nothing; two scalars
// are compared and hashed with no walk and count nothing.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "graph/hasher.h"
#include "graph/walk_steps.h"
#include "query/eval/value.h"

namespace kestravel {
namespace {

constexpr int64_t kOuter = 1'000;
constexpr int64_t kInner = 1'000;

PropertyValue::Array integers() {
  PropertyValue::Array a;
  a.reserve(kInner);
  for (int64_t i = 0; i < kInner; ++i) a.emplace_back(i);
  return a;
}

// kInner node references: a list that is not a property array.
Value node_list() {
  std::vector<Value> inner;
  for (int64_t i = 0; i < kInner; ++i) inner.push_back(Value::node_ref(NodeId{static_cast<uint64_t>(i)}));
  return Value::list(std::move(inner));
}

// A list of kOuter lists of kInner elements, in one of its forms.
Value lists_of_lists() {
  std::vector<Value> outer;
  for (int64_t o = 0; o < kOuter; ++o) outer.push_back(node_list());
  return Value::list(std::move(outer));
}
Value map_of_lists() {
  Value::MapEntries entries;
  for (int64_t o = 0; o < kOuter; ++o) entries.emplace_back(absl::StrCat("k", o), node_list());
  return Value::map(std::move(entries));
}
Value lists_of_arrays() {
  std::vector<Value> outer;
  for (int64_t o = 0; o < kOuter; ++o) outer.push_back(Value::property(PropertyValue(integers())));
  return Value::list(std::move(outer));
}
Value arrays_of_arrays() {
  PropertyValue::Array outer;
  for (int64_t o = 0; o < kOuter; ++o) outer.emplace_back(integers());
  return Value::property(PropertyValue(std::move(outer)));
}
Value map_of_arrays() {
  PropertyMap m;
  for (int64_t o = 0; o < kOuter; ++o) m.insert({absl::StrCat("k", o), PropertyValue(integers())});
  return Value::property(PropertyValue(std::move(m)));
}

struct Walk {
  const char* name;
  std::function<void(const Value&, const Value&)> run;
};

std::vector<Walk> walks() {
  return {
      {"eq", [](const Value& a, const Value& b) { (void)Value::eq(a, b); }},
      {"cmp", [](const Value& a, const Value& b) { (void)Value::cmp(a, b); }},
      {"hash", [](const Value& a, const Value&) { (void)a.hash_value(); }},
      {"key_eq", [](const Value& a, const Value& b) { (void)key_eq(a, b); }},
      {"key_hash",
       [](const Value& a, const Value&) {
         FixedHasher h;
         key_hash(a, h);
       }},
  };
}

// The steps `walk` adds to the calling thread's count.
uint64_t steps_of(const Walk& walk, const Value& a, const Value& b) {
  const uint64_t before = QUERY_STEPS;
  walk.run(a, b);
  return QUERY_STEPS - before;
}

TEST(WalkStepsTest, NestedListsCountEveryElementVisited) {
  struct Form {
    const char* name;
    Value (*make)();
  };
  const Form forms[] = {{"lists of lists", lists_of_lists},
                        {"map of lists", map_of_lists},
                        {"lists of property arrays", lists_of_arrays},
                        {"property arrays of arrays", arrays_of_arrays},
                        {"property map of arrays", map_of_arrays}};
  for (const Form& form : forms) {
    const Value a = form.make(), b = form.make();
    for (const Walk& walk : walks()) {
      EXPECT_GE(steps_of(walk, a, b), uint64_t(kOuter * kInner)) << form.name << ", " << walk.name;
    }
    EXPECT_TRUE(Value::eq(a, b) && key_eq(a, b) && Value::cmp(a, b) == 0) << form.name;
  }
  // A copy of a list (or map) of lists shares its elements: no walk, so
  // nothing to count.
  for (Value (*make)() : {lists_of_lists, map_of_lists}) {
    const Value lists = make();
    const uint64_t before = QUERY_STEPS;
    const Value copy = lists;
    EXPECT_EQ(QUERY_STEPS - before, 0u);
    EXPECT_TRUE(copy.kind() == Value::Kind::List ? &copy.as_list() == &lists.as_list()
                                                 : &copy.as_map() == &lists.as_map());
    EXPECT_TRUE(Value::eq(copy, lists));
  }
}

TEST(WalkStepsTest, ScalarsCountNothing) {
  const Value pairs[][2] = {
      {Value::property(PropertyValue(int64_t{1})), Value::property(PropertyValue(int64_t{1}))},
      {Value::property(PropertyValue(int64_t{1})), Value::property(PropertyValue(int64_t{2}))},
      {Value::property(PropertyValue(std::string("abc"))), Value::property(PropertyValue(std::string("abd")))},
      {Value::property_null(), Value::property(PropertyValue(2.5))},
  };
  for (const auto& pair : pairs) {
    for (const Walk& walk : walks()) {
      EXPECT_EQ(steps_of(walk, pair[0], pair[1]), 0u) << walk.name << ": " << pair[0].fmt_debug();
    }
    const uint64_t before = QUERY_STEPS;
    const Value copy = pair[0];
    EXPECT_EQ(QUERY_STEPS - before, 0u) << "copy: " << copy.fmt_debug();
  }
}

}  // namespace
}  // namespace kestravel
