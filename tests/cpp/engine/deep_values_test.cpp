// Values nest at most kMaxValueNesting lists and maps deep, however they are
// made: an expression that would build a deeper list or map is refused with
// one message, nothing deeper is returned or stored, and a value exactly as
// deep as allowed goes through every path (returned, compared, grouped,
// sorted, written as text, stored and read back), on the default stack and
// on a thread with a 256 KB stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"

#include "../../shared/thread_stack.h"

namespace kestravel::testing {
namespace {

constexpr const char* kRefusal = "Runtime error: List or map nested too deeply (more than 127 levels)";

// reduce() wrapping 1 in `levels` lists ("[acc]") or maps ("{a: acc}").
std::string wrapped(size_t levels, bool maps) {
  return "reduce(acc = 1, i IN range(1, " + std::to_string(levels) + ") | " + (maps ? "{a: acc}" : "[acc]") + ")";
}

// A parameter: 1 inside `levels` Arrays.
PropertyValue nested_array(size_t levels) {
  PropertyValue v(int64_t{1});
  for (size_t i = 0; i < levels; ++i) {
    PropertyValue::Array a;
    a.push_back(std::move(v));
    v = PropertyValue(std::move(a));
  }
  return v;
}

class DeepValues : public ::testing::Test {
 protected:
  // The statement's error text, or "" when it ran.
  std::string error_of(const std::string& text, const PropertyMap& params = {}) {
    auto r = engine_.execute_script_mut(text, store_, "default", params);
    return r ? "" : r.error().to_string();
  }
  // The statement's rows; a failed statement fails the test.
  ExecutionResult rows_of(const std::string& text, const PropertyMap& params = {}) {
    auto r = engine_.execute_script_mut(text, store_, "default", params);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : ExecutionResult{};
  }
  // The one value of the one row of the statement.
  Value value_of(const std::string& text, const PropertyMap& params = {}) {
    ExecutionResult r = rows_of(text, params);
    if (r.rows.size() != 1 || r.columns.size() != 1) {
      ADD_FAILURE() << text << ": " << r.rows.size() << " rows";
      return Value::null();
    }
    const Value* v = r.rows[0].get(r.columns[0]);
    return v != nullptr ? *v : Value::null();
  }

  QueryEngine engine_;
  GraphStore store_;
};

TEST_F(DeepValues, BuildingPastTheBoundIsRefusedAndNothingIsStored) {
  const std::string list = wrapped(100000, false), map = wrapped(100000, true);
  const std::string list128 = wrapped(128, false), map127 = wrapped(127, true), list127 = wrapped(127, false);
  const std::string statements[] = {
      // the statements that ended the process
      "WITH " + list + " AS v RETURN v",
      "WITH " + map + " AS v RETURN v",
      "WITH " + list + " AS v RETURN 1",
      "WITH " + list + " AS v RETURN count(DISTINCT v)",
      "WITH " + map + " AS v RETURN v, count(*)",
      "WITH " + list + " AS v RETURN v ORDER BY v",
      "RETURN toString(" + list + ")",
      "CREATE (:N {p: " + list + "})",
      "CREATE (:N {p: " + map + "})",
      "CREATE (n:N) SET n.p = " + list,
      // one level past the bound, by every way of making a list or map
      "RETURN " + list128,
      "WITH " + list127 + " AS v RETURN [v]",
      "WITH " + list127 + " AS v RETURN {k: v}",
      "WITH " + list127 + " AS v RETURN [x IN [1] | v]",
      "WITH " + map127 + " AS v RETURN [0] + v",
      "WITH " + map127 + " AS v RETURN v + [0]",
      "WITH " + list127 + " AS v RETURN collect(v)",
      "WITH " + list127 + " AS v RETURN collect(DISTINCT v)",
      "CREATE (n:M {p: " + list127 + "}) RETURN properties(n)",
      "RETURN " + std::string(128, '[') + std::string(128, ']'),
      "RETURN " + std::string(128, '[') + "1" + std::string(128, ']'),
      "RETURN " + [] {
        std::string s;
        for (int i = 0; i < 128; ++i) s += "{a: ";
        return s + "1" + std::string(128, '}');
      }(),
  };
  for (const std::string& text : statements) {
    EXPECT_EQ(error_of(text), kRefusal) << text.substr(0, 120);
  }
  // The graph holds nothing the statements made, and reads whole.
  EXPECT_EQ(store_.node_count(), 0u);
  EXPECT_TRUE(rows_of("MATCH (n) RETURN n").rows.empty());
  // A parameter past the bound is refused with the same text; one at the
  // bound is not.
  PropertyMap deep, at_bound;
  deep.emplace("v", nested_array(kMaxValueNesting + 1));
  at_bound.emplace("v", nested_array(kMaxValueNesting));
  EXPECT_EQ(error_of("RETURN 1", deep), kRefusal);
  EXPECT_EQ(value_nesting(value_of("RETURN $v", at_bound)), kMaxValueNesting);
  // So is a list written in the statement as deep as allowed.
  EXPECT_EQ(value_nesting(value_of("RETURN " + std::string(127, '[') + "1" + std::string(127, ']'))),
            kMaxValueNesting);
}

// Every statement of the neighbour: a value exactly as deep as allowed.
void check_values_at_the_bound(QueryEngine& engine, GraphStore& store, std::vector<std::string>& failures) {
  const std::string list = wrapped(127, false), map = wrapped(127, true);
  struct Case {
    std::string text;
    size_t nesting;  // of the one value returned
  };
  const Case cases[] = {
      {"WITH " + list + " AS v RETURN v", 127},
      {"WITH " + map + " AS v RETURN v", 127},
      {"WITH " + list + " AS v RETURN count(DISTINCT v)", 0},
      {"UNWIND [1, 2] AS i WITH " + list + " AS v, i WITH v, count(*) AS c RETURN v", 127},
      {"UNWIND [1, 2] AS i WITH " + map + " AS v, i RETURN DISTINCT v", 127},
      {"UNWIND [1, 2] AS i WITH " + list + " AS v, i RETURN v ORDER BY v LIMIT 1", 127},
      {"WITH " + list + " AS v RETURN toString(v)", 0},
      {"WITH " + wrapped(126, false) + " AS v RETURN collect(v)", 127},
      {"WITH " + wrapped(126, true) + " AS v RETURN [v]", 127},
      {"WITH " + wrapped(126, false) + " AS v RETURN [x IN range(1, 3) | v] + [v]", 127},
      {"CREATE (n:Deep {p: " + list + ", q: " + map + "}) RETURN n.p", 127},
      {"MATCH (n:Deep) RETURN n.q", 127},
      {"MATCH (n:Deep) WITH n.p AS p, count(*) AS c RETURN p", 127},
      {"MATCH (n:Deep) RETURN n.p = " + list, 0},
      {"MATCH (n:Deep) SET n.r = n.p RETURN n.r", 127},
  };
  for (const Case& c : cases) {
    auto r = engine.execute_script_mut(c.text, store, "default", PropertyMap{});
    if (!r) {
      failures.push_back(c.text.substr(0, 100) + ": " + r.error().to_string());
      continue;
    }
    if (r->rows.size() != 1 || r->columns.size() != 1) {
      failures.push_back(c.text.substr(0, 100) + ": " + std::to_string(r->rows.size()) + " rows");
      continue;
    }
    const Value* v = r->rows[0].get(r->columns[0]);
    if (v == nullptr || value_nesting(*v) != c.nesting) failures.push_back(c.text.substr(0, 100) + ": nesting");
  }
  // The nodes read back whole, the deep values with them.
  auto all = engine.execute_script("MATCH (n) RETURN n", store, PropertyMap{});
  if (!all || all->rows.size() != 1) failures.push_back("MATCH (n) RETURN n");
  auto equal = engine.execute_script("MATCH (n:Deep) RETURN n.p = n.r AND n.q <> n.p AS same", store, PropertyMap{});
  if (!equal || equal->rows.size() != 1 || !Value::eq(*equal->rows[0].get("same"), Value::boolean(true))) {
    failures.push_back("stored values compare");
  }
}

TEST_F(DeepValues, AValueAsDeepAsAllowedGoesThroughEveryPath) {
  std::vector<std::string> failures;
  check_values_at_the_bound(engine_, store_, failures);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST_F(DeepValues, OnA256KbThreadTooDeepIsRefusedAndAsDeepAsAllowedAnswers) {
  std::vector<std::string> failures;
  std::string refused;
  ASSERT_TRUE(run_on_stack(256 * 1024, [&] {
    check_values_at_the_bound(engine_, store_, failures);
    auto r = engine_.execute_script_mut("CREATE (:N {p: " + wrapped(100000, false) + "})", store_, "default",
                                        PropertyMap{});
    refused = r ? "" : r.error().to_string();
  }));
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(refused, kRefusal);
}

// The nesting a value keeps in its block follows changes made through the
// writable accessors, and a deep value's nesting is counted only to the
// bound.
TEST(ValueNesting, FollowsChangesAndStopsAtTheBound) {
  PropertyValue v = nested_array(3);
  EXPECT_EQ(v.nesting(), 3u);
  PropertyValue shared = v;
  v.as_array().push_back(nested_array(5));
  EXPECT_EQ(v.nesting(), 6u);
  EXPECT_EQ(shared.nesting(), 3u);  // the copy kept its own block
  v.as_array().pop_back();
  EXPECT_EQ(v.nesting(), 3u);
  EXPECT_EQ(PropertyValue(PropertyValue::Map{{"a", nested_array(2)}}).nesting(), 3u);
  EXPECT_EQ(PropertyValue(PropertyValue::Vector{1.0f}).nesting(), 1u);
  EXPECT_EQ(PropertyValue("text").nesting(), 0u);
  EXPECT_EQ(nested_array(kMaxValueNesting).nesting(), kMaxValueNesting);
  EXPECT_GT(nested_array(kMaxValueNesting + 1).nesting(), kMaxValueNesting);
  EXPECT_GT(nested_array(3000).nesting(), kMaxValueNesting);
  // Lists of nodes count as lists; the node counts nothing.
  Value nodes = Value::list({Value::node_ref(NodeId{1}), Value::list({Value::node_ref(NodeId{2})})});
  ASSERT_EQ(nodes.kind(), Value::Kind::List);
  EXPECT_EQ(value_nesting(nodes), 2u);
}

}  // namespace
}  // namespace kestravel::testing
