// Loading relationships between nodes found by a property, as
//   UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]})
//   CREATE (a)-[:KNOWS]->(b)
// The lookups of a batch of rows run together and the relationships go to
// the store in batches; the graph made must be the one a naive model of
// the statement makes, with and without an index, and through the row by
// row creation (a computed relationship property) alike. A statement that
// fails or is stopped part way through leaves the store as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"
#include "query/operators/write_support.h"
#include "statement_test_support.h"
#include "../../shared/store_invariants.h"
#include "../../shared/store_snapshot.h"

namespace kestravel {
namespace {

using planner_test::value_text;

constexpr const char* kGraph = "default";

PropertyValue I(int64_t v) { return PropertyValue(v); }
PropertyValue F(double v) { return PropertyValue(v); }
PropertyValue S(const char* v) { return PropertyValue(v); }
PropertyValue N() { return PropertyValue(); }

// A row's key equal to a person's id by the rule of "=": numbers by value,
// texts by their bytes, null never, other kinds never alike.
bool equal_keys(const PropertyValue& a, const PropertyValue& b) {
  if (a.is_null() || b.is_null()) return false;
  const bool an = a.is_integer() || a.is_float(), bn = b.is_integer() || b.is_float();
  if (an && bn) {
    return (a.is_integer() ? static_cast<double>(a.as_integer()) : a.as_float()) ==
           (b.is_integer() ? static_cast<double>(b.as_integer()) : b.as_float());
  }
  if (a.is_string() && b.is_string()) return a.as_string() == b.as_string();
  return false;
}

struct Case {
  const char* name;
  std::vector<PropertyValue> ids;  // person n's id (Null: the person has none)
  std::vector<std::pair<PropertyValue, PropertyValue>> rows;
};

// Rows repeated to cross the operators' batches.
std::vector<std::pair<PropertyValue, PropertyValue>> many_rows(int n, int persons) {
  std::vector<std::pair<PropertyValue, PropertyValue>> rows;
  for (int i = 0; i < n; ++i) rows.emplace_back(I((i * 7) % persons), I((i * 13 + 5) % (persons + 3)));
  return rows;
}

std::vector<PropertyValue> integer_ids(int n) {
  std::vector<PropertyValue> ids;
  for (int i = 0; i < n; ++i) ids.push_back(I(i));
  return ids;
}

const std::vector<Case> kCases = {
    {"plain ids", {I(0), I(1), I(2), I(3)}, {{I(0), I(1)}, {I(1), I(2)}, {I(3), I(0)}, {I(2), I(2)}}},
    {"missing ids make no relationship", {I(0), I(1)}, {{I(0), I(9)}, {I(9), I(1)}, {I(1), I(0)}, {I(-1), I(-1)}}},
    {"duplicate ids under one key", {I(5), I(5), I(6), I(6), I(7)}, {{I(5), I(6)}, {I(7), I(5)}, {I(6), I(6)}}},
    {"Float keys equal to Integer ones",
     {I(1), F(2.0), I(3), F(4.5)},
     {{F(1.0), I(2)}, {I(2), F(3.0)}, {F(4.5), I(1)}, {I(4), I(1)}, {F(2.5), I(1)}}},
    {"null keys find nothing", {I(0), N(), I(1)}, {{N(), I(0)}, {I(0), N()}, {I(0), I(1)}, {N(), N()}}},
    {"texts and numbers apart", {S("1"), I(1), S("a")}, {{S("1"), I(1)}, {I(1), S("a")}, {S("a"), S("1")}}},
    {"the same pair repeated", {I(0), I(1)}, {{I(0), I(1)}, {I(0), I(1)}, {I(1), I(0)}, {I(0), I(1)}}},
    {"rows across batches", integer_ids(300), many_rows(2500, 300)},
};

// The relationships as "a.n -> b.n w", sorted.
std::vector<std::string> knows_of(const GraphStore& store) {
  QueryEngine engine;
  auto r = engine.execute("MATCH (a:Person)-[k:KNOWS]->(b:Person) RETURN a.n AS a, b.n AS b, k.w AS w", store);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  std::vector<std::string> out;
  if (!r) return out;
  for (const Record& row : r->rows) {
    out.push_back(value_text(row.get("a")) + " -> " + value_text(row.get("b")) + " " + value_text(row.get("w")));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> model_of(const Case& c) {
  std::vector<std::string> out;
  for (const auto& [a, b] : c.rows) {
    for (size_t i = 0; i < c.ids.size(); ++i) {
      if (!equal_keys(c.ids[i], a)) continue;
      for (size_t j = 0; j < c.ids.size(); ++j) {
        if (!equal_keys(c.ids[j], b)) continue;
        const Value from = Value::property(I(static_cast<int64_t>(i)));
        const Value to = Value::property(I(static_cast<int64_t>(j)));
        const Value w = Value::property(I(2));
        out.push_back(value_text(&from) + " -> " + value_text(&to) + " " + value_text(&w));
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

PropertyMap people_of(const std::vector<PropertyValue>& ids) {
  PropertyValue::Array people;
  for (size_t i = 0; i < ids.size(); ++i) {
    people.push_back(PropertyValue(PropertyValue::Array{I(static_cast<int64_t>(i)), ids[i]}));
  }
  return PropertyMap{{"people", PropertyValue(std::move(people))}};
}

PropertyMap rows_of(const std::vector<std::pair<PropertyValue, PropertyValue>>& rows) {
  PropertyValue::Array list;
  for (const auto& [a, b] : rows) list.push_back(PropertyValue(PropertyValue::Array{a, b}));
  return PropertyMap{{"rows", PropertyValue(std::move(list))}};
}

void load_people(QueryEngine& engine, GraphStore& store, const std::vector<PropertyValue>& ids, bool indexed) {
  if (indexed) {
    ASSERT_TRUE(engine.execute_mut("CREATE INDEX ON :Person(id)", store, kGraph));
  }
  auto made = engine.execute_script_mut("UNWIND $people AS p CREATE (:Person {n: p[0], id: p[1]})", store, kGraph,
                                        people_of(ids));
  ASSERT_TRUE(made) << made.error().to_string();
}

// The relationship's property written as a literal (the batch creation)
// or computed per row (created row by row).
constexpr const char* kLiteral =
    "UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) CREATE (a)-[:KNOWS {w: 2}]->(b)";
constexpr const char* kComputed =
    "UNWIND $rows AS r MATCH (a:Person {id: r[0]}), (b:Person {id: r[1]}) CREATE (a)-[:KNOWS {w: 1 + 1}]->(b)";

TEST(RelationshipLoad, EveryPathMakesTheModelsRelationships) {
  for (const Case& c : kCases) {
    for (bool indexed : {true, false}) {
      for (const char* statement : {kLiteral, kComputed}) {
        SCOPED_TRACE(std::string(c.name) + (indexed ? ", indexed, " : ", scanned, ") + statement);
        GraphStore store;
        QueryEngine engine;
        load_people(engine, store, c.ids, indexed);
        auto r = engine.execute_script_mut(statement, store, kGraph, rows_of(c.rows));
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(knows_of(store), model_of(c));
        EXPECT_EQ(testing::store_problems(store), std::vector<std::string>{});
      }
    }
  }
}

// The ids of the relationships follow the rows, as when made one at a time.
TEST(RelationshipLoad, IdsFollowTheRows) {
  GraphStore batched, by_row;
  QueryEngine engine;
  const Case& c = kCases.back();
  load_people(engine, batched, c.ids, true);
  load_people(engine, by_row, c.ids, true);
  ASSERT_TRUE(engine.execute_script_mut(kLiteral, batched, kGraph, rows_of(c.rows)));
  ASSERT_TRUE(engine.execute_script_mut(kComputed, by_row, kGraph, rows_of(c.rows)));
  ASSERT_EQ(batched.edge_count(), by_row.edge_count());
  for (uint64_t id = 1; id <= batched.edge_count(); ++id) {
    const Edge* x = batched.get_edge(EdgeId{id});
    const Edge* y = by_row.get_edge(EdgeId{id});
    ASSERT_TRUE(x != nullptr && y != nullptr) << id;
    EXPECT_EQ(x->source, y->source) << id;
    EXPECT_EQ(x->target, y->target) << id;
  }
}

// A statement that fails part way through its rows (in the lookups, in the
// creation, or after a row's writes) or is cancelled leaves nothing.
TEST(RelationshipLoad, AStatementStoppedPartWayLeavesNothing) {
  constexpr int kPersons = 400;
  constexpr int kRows = 12'000;  // past a cancel check and several batches
  struct Stop {
    const char* name;
    const char* statement;
    int bad_row;  // the row replaced by `bad` (-1: none)
    PropertyValue bad;
    uint64_t injected;  // the row whose writes fail (0: none)
    bool cancel;
  };
  const std::vector<Stop> stops = {
      {"a key that cannot be computed",
       "UNWIND $rows AS r MATCH (a:Person {id: r[0] / 1}), (b:Person {id: r[1]}) CREATE (a)-[:KNOWS]->(b)", 7000,
       PropertyValue(PropertyValue::Array{PropertyValue(true), I(1)}), 0, false},
      {"a null end",
       "UNWIND $rows AS r MATCH (a:Person {id: r[0]}) OPTIONAL MATCH (b:Person {id: r[1]}) "
       "CREATE (a)-[:KNOWS]->(b)",
       9000, PropertyValue(PropertyValue::Array{I(1), I(kPersons + 1)}), 0, false},
      {"a failure after the 1500th row's writes", kLiteral, -1, N(), 1500, false},
      {"a failure after the last row's writes", kLiteral, -1, N(), kRows, false},
      {"cancelled", kLiteral, -1, N(), 0, true},
  };
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.name);
    GraphStore store;
    QueryEngine engine;
    load_people(engine, store, integer_ids(kPersons), true);
    ASSERT_TRUE(engine.execute_script_mut(kLiteral, store, kGraph, rows_of(many_rows(50, kPersons))));
    std::vector<std::pair<PropertyValue, PropertyValue>> rows;
    for (int i = 0; i < kRows; ++i) rows.emplace_back(I(i % kPersons), I((i * 31) % kPersons));
    PropertyMap params = rows_of(rows);
    if (stop.bad_row >= 0) params["rows"].as_array()[stop.bad_row] = stop.bad;
    if (stop.injected != 0 && !arm_write_failure(stop.injected)) continue;  // release builds
    const testing::StoreSnapshot before = testing::snapshot_store(store);
    CancelFlag cancelled{true};
    std::optional<CallCancelScope> scope;
    if (stop.cancel) scope.emplace(cancelled);
    auto r = engine.execute_script_mut(stop.statement, store, kGraph, params);
    scope.reset();
    arm_write_failure(0);
    ASSERT_FALSE(r.has_value());
    if (stop.cancel) {
      EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled");
    }
    if (stop.injected != 0) {
      EXPECT_EQ(r.error().to_string(), "Runtime error: Injected write failure");
    }
    EXPECT_EQ(testing::snapshot_differences(before, testing::snapshot_store(store)), std::vector<std::string>{});
    EXPECT_EQ(testing::store_problems(store), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kestravel
