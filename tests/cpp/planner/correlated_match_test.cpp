// MATCH nodes given by the values of earlier rows: the plans look them up
// per row (NodeByProperty) when a property index serves, else join on the
// value (ValueHashJoin), and find what a filter over every node finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/operators/property_lookup.h"
#include "query/operators/scans.h"
#include "statement_test_support.h"

namespace kestravel {
namespace {

using planner_test::explain;
using planner_test::plan_text;
using planner_test::value_text;

constexpr const char* kGraph = "default";

void write(GraphStore& store, const std::string& script, const PropertyMap& params = {}) {
  QueryEngine engine;
  auto r = engine.execute_script_mut(script, store, kGraph, params);
  ASSERT_TRUE(r) << script << ": " << r.error().to_string();
}

// The rows of a read, each as its column values joined by ", ", sorted.
std::vector<std::string> rows_of(const GraphStore& store, const std::string& query, const PropertyMap& params = {}) {
  QueryEngine engine;
  auto r = engine.execute_script(query, store, params);
  EXPECT_TRUE(r) << query << ": " << (r ? "" : r.error().to_string());
  std::vector<std::string> out;
  if (!r) return out;
  for (const Record& row : r->rows) {
    std::string text;
    for (size_t i = 0; i < r->columns.size(); ++i) {
      if (i > 0) text += ", ";
      text += value_text(row.get(r->columns[i]));
    }
    out.push_back(std::move(text));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string tree_of(const GraphStore& store, const std::string& query) {
  auto planned = plan_text(query, store);
  if (!planned) return "error: " + planned.error().to_string();
  return explain(*planned);
}

// Persons with Integer, Float, missing and repeated ids, and a non-Person
// holding an id.
void people(GraphStore& store, bool indexed) {
  if (indexed) write(store, "CREATE INDEX ON :Person(id)");
  write(store,
        "CREATE (:Person {id: 1, name: 'a', friend: 2}), (:Person {id: 2.0, name: 'b', friend: 3}), "
        "(:Person {id: 3, name: 'c'}), (:Person {id: 3, name: 'd', friend: 1}), (:Person {name: 'e', friend: 1.0}), "
        "(:Animal {id: 1, name: 'x'}), (:Person {id: '1', name: 's'})");
}

PropertyMap ids_param() {
  return PropertyMap{{"ids", PropertyValue(PropertyValue::Array{PropertyValue(1), PropertyValue(2), PropertyValue(3.0),
                                                                PropertyValue(), PropertyValue("1"),
                                                                PropertyValue(7)})}};
}

TEST(CorrelatedMatch, PlansLookUpPerRow) {
  GraphStore store;
  people(store, true);
  EXPECT_EQ(tree_of(store, "UNWIND $rels AS r MATCH (a:Person {id: r.a}), (b:Person {id: r.b}) "
                           "CREATE (a)-[:KNOWS]->(b)"),
            "MatchCreateEdge((a)-[:KNOWS]->(b))\n"
            "  NodeByProperty(b:Person.id = r.b)\n"
            "    NodeByProperty(a:Person.id = r.a)\n"
            "      Unwind($rels AS r)\n"
            "        SingleRow");
  // Without an index on the property: a hash join on the value.
  EXPECT_EQ(tree_of(store, "WITH 1 AS x MATCH (n {v: x}) RETURN n"),
            "Project(n)\n"
            "  ValueHashJoin(x = n.v)\n"
            "    WithBarrier(items=[Integer(1) AS x])\n"
            "      SingleRow\n"
            "    NodeScan(var=n, all labels)");
  EXPECT_EQ(tree_of(store, "UNWIND $ids AS i MATCH (n:Person {id: i}) RETURN n.name"),
            "Project(n.name)\n"
            "  NodeByProperty(n:Person.id = i)\n"
            "    Unwind($ids AS i)\n"
            "      SingleRow");
  EXPECT_EQ(tree_of(store, "MATCH (a:Person {id: 1}) MATCH (b:Person {id: a.friend}) RETURN b"),
            "Project(b)\n"
            "  NodeByProperty(b:Person.id = a.friend)\n"
            "    IndexScan(var=a, Person.id = Integer(1))");
}

// The per-row plans find what a filter over every node finds: Integer and
// Float ids alike, null never, a String never equal to a number, several
// nodes for one id, other labels never.
TEST(CorrelatedMatch, RowsEqualTheFilteredScan) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "scanned");
    GraphStore store;
    people(store, indexed);
    const PropertyMap params = ids_param();
    const std::string lookup = "UNWIND $ids AS i MATCH (n:Person {id: i}) RETURN i, n.name";
    // Looked up per row with an index, a hash join on the value without.
    ASSERT_NE(tree_of(store, lookup).find(indexed ? "NodeByProperty" : "ValueHashJoin"), std::string::npos);
    const std::vector<std::string> expected =
        rows_of(store, "UNWIND $ids AS i MATCH (n:Person) WITH i, n WHERE n.id = i RETURN i, n.name", params);
    EXPECT_EQ(rows_of(store, lookup, params), expected);
    EXPECT_EQ(expected, (std::vector<std::string>{"Float(3.0), String(\"c\")", "Float(3.0), String(\"d\")",
                                                  "Integer(1), String(\"a\")", "Integer(2), String(\"b\")",
                                                  "String(\"1\"), String(\"s\")"}));
    // The same through a WHERE equality, either side.
    EXPECT_EQ(rows_of(store, "UNWIND $ids AS i MATCH (n:Person) WHERE i = n.id RETURN i, n.name", params), expected);
    // Unlabelled: every node is a candidate.
    EXPECT_EQ(rows_of(store, "UNWIND [1] AS i MATCH (n {id: i}) RETURN n.name"),
              (std::vector<std::string>{"String(\"a\")", "String(\"x\")"}));
    // A later clause reads an earlier one's node; a null friend finds nothing.
    const std::string chained = "MATCH (a:Person) MATCH (b:Person {id: a.friend}) RETURN a.name, b.name";
    ASSERT_NE(tree_of(store, chained).find(indexed ? "NodeByProperty" : "ValueHashJoin"), std::string::npos);
    EXPECT_EQ(rows_of(store, chained),
              rows_of(store, "MATCH (a:Person), (b:Person) WHERE b.id = a.friend RETURN a.name, b.name"));
    EXPECT_EQ(rows_of(store, chained).size(), 5u);
    // Patterns of one clause chain: the second reads the first's node, and
    // expansions continue from the looked-up node.
    write(store, "MATCH (a:Person {name: 'a'}), (b:Person {name: 'b'}) CREATE (a)-[:KNOWS]->(b)");
    const std::string expanded =
        "UNWIND [1] AS i MATCH (a:Person {id: i})-[:KNOWS]->(b), (c:Person {id: b.friend}) RETURN a.name, b.name, "
        "c.name";
    EXPECT_EQ(tree_of(store, expanded).find("Cartesian"), std::string::npos) << tree_of(store, expanded);
    EXPECT_EQ(rows_of(store, expanded),
              (std::vector<std::string>{"String(\"a\"), String(\"b\"), String(\"c\")",
                                        "String(\"a\"), String(\"b\"), String(\"d\")"}));
  }
}

// Clauses without a value from earlier rows keep their plans.
TEST(CorrelatedMatch, UncorrelatedClausesKeepTheirPlans) {
  GraphStore store;
  people(store, true);
  EXPECT_EQ(tree_of(store, "UNWIND [1] AS i MATCH (n:Person {id: 1}) RETURN n").find("NodeByProperty"),
            std::string::npos);
  EXPECT_EQ(tree_of(store, "MATCH (a:Person) MATCH (b:Person) WHERE a.id < b.id RETURN a").find("NodeByProperty"),
            std::string::npos);
  // A bound variable is not looked up again by the planner.
  EXPECT_EQ(tree_of(store, "MATCH (a:Person) MATCH (a {id: a.friend}) RETURN a").find("NodeByProperty"),
            std::string::npos);
}

// Driven directly: a variable already bound is checked, not looked up.
TEST(CorrelatedMatch, BoundVariableIsRechecked) {
  for (bool indexed : {false, true}) {
    GraphStore store;
    people(store, indexed);
    const std::string query = "UNWIND [1, 2, 3] AS i MATCH (n:Person) RETURN i, n";
    auto planned = plan_text(query, store);
    ASSERT_TRUE(planned);
    NodeByPropertyOperator op(std::move(planned->root), "n", "Person", "id", Expression::variable("i"));
    EXPECT_EQ(op.describe().name, "NodeByProperty");
    EXPECT_EQ(op.describe().details, "n:Person.id = i");
    std::vector<std::string> got;
    while (true) {
      auto row = op.next(store);
      ASSERT_TRUE(row);
      if (!*row) break;
      got.push_back(value_text((*row)->get("i")) + " " + value_text((*row)->get("n")));
    }
    std::sort(got.begin(), got.end());
    const std::vector<std::string> expected =
        rows_of(store, "UNWIND [1, 2, 3] AS i MATCH (n:Person) WITH i, n WHERE n.id = i RETURN i, n");
    std::vector<std::string> spaced;
    for (std::string e : expected) spaced.push_back(e.erase(e.find(','), 1));
    EXPECT_EQ(got, spaced);
    EXPECT_EQ(got.size(), 4u);
  }
}

// A write after the lookups does not change what later rows find: the
// clause sees the graph as it was before the writes.
TEST(CorrelatedMatch, WritesDoNotFeedLaterLookups) {
  for (bool indexed : {false, true}) {
    GraphStore store;
    if (indexed) write(store, "CREATE INDEX ON :P(id)");
    write(store, "CREATE (:P {id: 1})");
    write(store, "UNWIND [1, 2, 3] AS i MATCH (n:P {id: i}) CREATE (:P {id: i + 1})");
    EXPECT_EQ(rows_of(store, "MATCH (n:P) RETURN n.id"),
              (std::vector<std::string>{"Integer(1)", "Integer(2)"}));
    write(store, "UNWIND [1, 2] AS i MATCH (n:P {id: i}) SET n.id = i + 1");
    EXPECT_EQ(rows_of(store, "MATCH (n:P) RETURN n.id"),
              (std::vector<std::string>{"Integer(2)", "Integer(3)"}));
  }
}

// The bulk load of relationships creates exactly the listed ones.
TEST(CorrelatedMatch, BulkLoadCreatesTheListedRelationships) {
  constexpr int kPersons = 2000;
  GraphStore store;
  write(store, "CREATE INDEX ON :Person(id)");
  write(store, "UNWIND range(0, " + std::to_string(kPersons - 1) + ") AS i CREATE (:Person {id: i})");
  PropertyValue::Array rels;
  std::vector<std::string> expected;
  for (int i = 0; i < kPersons; ++i) {
    const int a = i;
    const int b = (i * 7 + 3) % kPersons;
    rels.push_back(PropertyValue(PropertyValue::Map{{"a", PropertyValue(a)}, {"b", PropertyValue(b)}}));
    expected.push_back("Integer(" + std::to_string(a) + "), Integer(" + std::to_string(b) + ")");
  }
  // One rel with an unknown end creates nothing.
  rels.push_back(PropertyValue(PropertyValue::Map{{"a", PropertyValue(0)}, {"b", PropertyValue(kPersons)}}));
  write(store, "UNWIND $rels AS r MATCH (a:Person {id: r.a}), (b:Person {id: r.b}) CREATE (a)-[:KNOWS]->(b)",
        PropertyMap{{"rels", PropertyValue(std::move(rels))}});
  EXPECT_EQ(store.edge_count(), static_cast<uint64_t>(kPersons));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(rows_of(store, "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.id, b.id"), expected);
}

}  // namespace
}  // namespace kestravel
