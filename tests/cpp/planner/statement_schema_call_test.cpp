// Schema statements, SHOW listings and CALL clauses through the statement
// planner: their trees, columns, write flags and rows.
#include <gtest/gtest.h>

#include <tuple>

#include "index/manager.h"
#include "statement_test_support.h"

namespace kestravel {
namespace {

using namespace planner_test;

// Runs a writing plan through the write pulls to its end.
void run_write(PlannedQuery& planned, GraphStore& store) {
  // One pull may not finish the plan, so the loop goes on until a pull gives no batch. The batches
  // are dropped, because callers look at the store for the effect.
  while (true) {
    // The mutable pull also takes the name "default", the same one the tests give when they create
    // nodes.
    auto batch = planned.root->next_batch_mut(store, "default", BATCH_SIZE);
    // ASSERT_TRUE returns from the function on failure, which ends the loop on an error and
    // requires this helper to return void.
    ASSERT_TRUE(batch) << batch.error().to_string();
    if (!*batch) return;
  }
}

// The store stays empty, so the DROP statements here plan although the index or constraint they
// name does not exist.
TEST(SchemaStatements, OneLeafWithItsColumnsAndWriteFlag) {
  GraphStore store;
  // Each case holds the statement, its plan tree, its columns and its write flag. Listings have
  // columns and do not write; schema changes have no columns and do write. The number of
  // properties picks the leaf: (name, age) gives CreateCompositeIndex, (n.name) alone gives
  // CreateIndex.
  const planner_test::PlanCase cases[] = {
      {"SHOW INDEXES", "ShowIndexes", "label, property, type", false},
      {"SHOW CONSTRAINTS", "ShowConstraints", "label, property, type", false},
      {"SHOW VECTOR INDEXES", "ShowVectorIndexes", "name, label, property, dimensions, similarity, vectors, type",
       false},
      {"CREATE INDEX ON :Person(name, age)", "CreateCompositeIndex(:Person(name, age))", "", true},
      {"CREATE INDEX FOR (n:Person) ON (n.name)", "CreateIndex(:Person(name))", "", true},
      {"DROP INDEX ON :Person(name)", "DropIndex(:Person(name))", "", true},
      {"DROP CONSTRAINT c1", "DropConstraint(c1)", "", true},
      // A label written by the user is an index's label, whatever it is.
      {"DROP INDEX ON :__constraint__(c1)", "DropIndex(:__constraint__(c1))", "", true},
      {"CREATE CONSTRAINT ON (p:Person) ASSERT p.email IS UNIQUE", "CreateConstraint(UNIQUE :Person(email))", "",
       true},
      {"CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 3}", "CreateVectorIndex(:Doc(embedding))", "",
       true},
  };
  planner_test::expect_plans(cases, store);
}

// The steps depend on each other: each statement is planned and run before the next is planned, so
// SHOW sees the index that CREATE made and DROP has something to remove.
TEST(SchemaStatements, IndexCreatedByItsPlanIsListedAndDropped) {
  GraphStore store;
  auto create = plan_text("CREATE INDEX ON :Person(name)", store);
  ASSERT_TRUE(create);
  run_write(*create, store);
  // Asks the store directly, so creation is checked without relying on SHOW INDEXES.
  EXPECT_TRUE(store.property_indexes()->has_index("Person", "name"));
  auto show = plan_text("SHOW INDEXES", store);
  ASSERT_TRUE(show);
  auto rows = run_rows(*show, store);
  ASSERT_TRUE(rows);
  // Exactly one row, in the order label, property, type; a second index in the listing would add a
  // " | " and fail.
  EXPECT_EQ(joined(*rows, " | "), "String(\"Person\"), String(\"name\"), String(\"BTREE\")");
  auto drop = plan_text("DROP INDEX ON :Person(name)", store);
  ASSERT_TRUE(drop);
  run_write(*drop, store);
  EXPECT_FALSE(store.property_indexes()->has_index("Person", "name"));
}

// Two nodes, A with v = 1 and B with v = 2, joined by one R edge. The expected values follow from
// this: two labels, one relationship type, one connected component and no triangles.
class CallStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Label> a{Label("A")};
    std::vector<Label> b{Label("B")};
    auto x = store_.create_node_with("default", a, PropertyMap{{"v", PropertyValue(1)}});
    auto y = store_.create_node_with("default", b, PropertyMap{{"v", PropertyValue(2)}});
    // This edge puts both nodes in the same component; without it algo.wcc would give two distinct
    // component ids instead of one.
    ASSERT_TRUE(store_.create_edge(*x, *y, "R"));
  }

  GraphStore store_;
};

TEST_F(CallStatements, YieldNamesAreProjectedJoinedAndFiltered) {
  // The expected text is "columns: rows", or "error: " with the message. MATCH (n:A) gives one row
  // and db.labels() two, so joining them gives two. test.my.proc hands its arguments back under
  // the YIELD names by position, with null when they run out: 'x' for a, b AS c gives "x", null.
  // Unknown names fail at different stages: foo when planned, algo.nonexistent when run.
  const std::pair<const char*, const char*> cases[] = {
      {"CALL db.labels() YIELD label", "label: String(\"A\") | String(\"B\")"},
      // Aliases are what the rows bind, with or without RETURN.
      {"CALL db.labels() YIELD label AS l", "l: String(\"A\") | String(\"B\")"},
      {"CALL db.labels() YIELD label AS l RETURN l ORDER BY l DESC", "l: String(\"A\") | String(\"B\")"},
      {"CALL db.labels() YIELD label WHERE label = 'B' RETURN label", "label: String(\"B\")"},
      {"CALL db.labels() YIELD label RETURN count(*) AS c", "c: Integer(2)"},
      {"CALL db.relationshipTypes() YIELD relationshipType RETURN relationshipType",
       "relationshipType: String(\"R\")"},
      {"MATCH (n:A) CALL db.labels() YIELD label RETURN n.v, label",
       "n.v, label: Integer(1), String(\"A\") | Integer(1), String(\"B\")"},
      // Algorithm procedures plan; their names are checked when they run.
      {"CALL algo.triangleCount() YIELD triangles RETURN triangles", "triangles: Integer(0)"},
      {"CALL algo.wcc() YIELD componentId RETURN count(DISTINCT componentId) AS c", "c: Integer(1)"},
      {"CALL algo.nonexistent()", "error: Runtime error: Unknown algorithm: algo.nonexistent"},
      {"CALL test.my.proc('x') YIELD out RETURN out", "out: String(\"x\")"},
      {"CALL test.my.proc('x', 'y') YIELD city, country_code", "city, country_code: String(\"x\"), String(\"y\")"},
      {"CALL test.my.proc('x') YIELD a, b AS c RETURN a, c", "a, c: String(\"x\"), null"},
      {"CALL foo()", "error: Planning error: Unknown procedure: foo"},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    // The false means rows are compared in sorted order, so the ORDER BY l DESC case still expects
    // A before B.
    EXPECT_EQ(planner_test::run_text(query, store_, false), expected);
  }
}

// An algorithm procedure whose YIELD names only its own fields binds the
// YIELD names itself (nodes as references, which RETURN reads as nodes); a
// YIELD of another name is refused when planned, and an algorithm name no
// procedure has keeps the projection.
TEST_F(CallStatements, AlgorithmProceduresBindTheirYieldNames) {
  // In the first two plans the operator above AlgoProcedure reads the YIELD names straight from
  // it. For algo.nope there are two Project(foo) steps, the inner one for YIELD and the outer one
  // for RETURN.
  const planner_test::PlanCase plans[] = {
      {"CALL algo.wcc() YIELD componentId AS c RETURN count(*) AS n",
       "Project(__agg_0 AS n)\n  Aggregate(aggs=[count(Integer(1)) AS __agg_0])\n    AlgoProcedure(algo.wcc)", "n", false},
      {"CALL algo.wcc() YIELD node WHERE node.v = 2", "Filter(node.v = Integer(2))\n  AlgoProcedure(algo.wcc)", "node", false},
      {"CALL algo.nope() YIELD foo RETURN foo", "Project(foo)\n  Project(foo)\n    AlgoProcedure(algo.nope)", "foo", false},
  };
  planner_test::expect_plans(plans, store_);
  // algo.wcc gives one row per node, so count(*) is 2 here although both nodes share a component.
  // One field may be yielded twice: c and d both take componentId, so c = d is true in each row.
  // The field foo is refused in planning for algo.wcc, whose fields are known, but algo.nope gets
  // as far as running and fails there.
  const std::pair<const char*, const char*> cases[] = {
      {"CALL algo.wcc() YIELD componentId AS c RETURN count(*) AS n", "n: Integer(2)"},
      {"CALL algo.wcc() YIELD node AS m, componentId AS c, componentId AS d RETURN m.v AS v, c = d AS same",
       "v, same: Integer(1), Boolean(true) | Integer(2), Boolean(true)"},
      {"CALL algo.pageRank() YIELD node WHERE node.v = 2 RETURN node.v AS v", "v: Integer(2)"},
      {"CALL algo.pageRank() YIELD score RETURN count(score) AS n", "n: Integer(2)"},
      {"CALL algo.wcc() YIELD foo RETURN foo",
       "error: Planning error: algo.wcc() has no field foo; its fields are: node, componentId"},
      {"CALL algo.nope() YIELD foo RETURN foo", "error: Runtime error: Unknown algorithm: algo.nope"},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(planner_test::run_text(query, store_, false), expected);
  }
  // RETURN hands the node out whole.
  auto planned = plan_text("CALL algo.wcc() YIELD node RETURN node", store_);
  ASSERT_TRUE(planned);
  auto batch = planned->root->next_batch(store_, BATCH_SIZE);
  ASSERT_TRUE(batch && *batch);
  // The kind has to be Node: a reference left unresolved by RETURN would fail here.
  for (const Record& row : (*batch)->rows) EXPECT_EQ(row.get("node")->kind(), Value::Kind::Node);
}

TEST_F(CallStatements, ProcedureJoinsTheMatchRows) {
  auto planned = plan_text("MATCH (n) CALL db.labels() YIELD label RETURN n, label", store_);
  ASSERT_TRUE(planned);
  // A CALL that only lists labels must not turn the statement into a writing one.
  EXPECT_FALSE(planned->writes);
  // db.labels() reads nothing of n, so it is planned as the second input of a product and not
  // under a CallApply. YIELD label is the Project above ShowLabels.
  EXPECT_EQ(explain(*planned),
            "Project(n, label)\n"
            "  CartesianProduct\n"
            "    NodeScan(var=n, all labels)\n"
            "    Project(label)\n"
            "      ShowLabels");
  // No vector index on Doc.e exists in this store, so this checks the plan only.
  auto vector = plan_text("CALL db.index.vector.queryNodes('Doc', 'e', [1.0, 0.5], 5) YIELD node AS d, score AS s "
                          "RETURN d, s",
                          store_);
  ASSERT_TRUE(vector) << vector.error().to_string();
  // The YIELD aliases d and s are bound inside the search itself, with no Project for them, and
  // the call's last argument, 5, becomes its LIMIT.
  EXPECT_EQ(explain(*vector),
            "Project(d, s)\n"
            "  VectorSearch(SEARCH d IN (VECTOR INDEX Doc.e LIMIT 5) SCORE AS s)");
}

// A CALL whose arguments read the rows before it runs once per row under a
// CallApply; one whose arguments read nothing of them runs once, joined.
// Without YIELD in the middle of a statement it binds nothing.
TEST_F(CallStatements, ArgumentsReadingTheRowsRunPerRow) {
  // CallApply has two inputs, the plan of the earlier rows and then the procedure to run for each
  // of them. id(a) and n.e read those rows and lead to it; the constants 1 and 2 do not, so the
  // same shortestPath call becomes one side of a CartesianProduct. In the last plan the missing
  // YIELD shows as a Project with no names.
  const planner_test::PlanCase plans[] = {
      {"MATCH (a:A), (b:B) CALL algo.shortestPath(id(a), id(b)) YIELD cost RETURN cost",
       "Project(cost)\n"
       "  CallApply(algo.shortestPath)\n"
       "    CartesianProduct\n"
       "      NodeScan(var=a, labels=[A])\n"
       "      NodeScan(var=b, labels=[B])\n"
       "    AlgoProcedure(algo.shortestPath)",
       "cost", false},
      {"MATCH (a:A) CALL algo.shortestPath(1, 2) YIELD cost RETURN a, cost",
       "Project(a, cost)\n"
       "  CartesianProduct\n"
       "    NodeScan(var=a, labels=[A])\n"
       "    AlgoProcedure(algo.shortestPath)",
       "a, cost", false},
      {"MATCH (n:A) CALL db.index.vector.queryNodes('Doc', 'e', n.e, 1) YIELD node RETURN node",
       "Project(node)\n"
       "  CallApply(db.index.vector.queryNodes)\n"
       "    NodeScan(var=n, labels=[A])\n"
       "    VectorSearch(SEARCH node IN (VECTOR INDEX Doc.e LIMIT 1))",
       "node", false},
      {"MATCH (n:A) CALL db.labels() RETURN n",
       "Project(n)\n"
       "  CartesianProduct\n"
       "    NodeScan(var=n, labels=[A])\n"
       "    Project\n"
       "      ShowLabels",
       "n", false},
  };
  planner_test::expect_plans(plans, store_);
}

// The query vector may come as a list literal, or as a Vector put in place
// of a parameter before planning; the search finds the nearest node.
TEST(VectorCalls, NearestNodesUnderTheYieldNames) {
  GraphStore store;
  auto index = plan_text("CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.emb) OPTIONS {dimensions: 2}", store);
  ASSERT_TRUE(index);
  // Planning alone changes nothing; the index exists once this has run, and the nodes are added
  // after it.
  run_write(*index, store);
  std::vector<Label> doc{Label("Doc")};
  // Each vector has two numbers to match the index's dimensions: 2. They point along different
  // axes, which leaves no tie for the queries below.
  for (auto [name, x, y] : {std::tuple{"east", 1.0f, 0.0f}, std::tuple{"north", 0.0f, 1.0f}}) {
    PropertyMap props{{"name", PropertyValue(name)}, {"emb", PropertyValue(std::vector<float>{x, y})}};
    ASSERT_TRUE(store.create_node_with("default", doc, std::move(props)));
  }
  // [0.9, 0.1] is nearest to east: the squared distance is 0.02 to (1, 0) and 1.62 to (0, 1). With
  // a limit of 1, only that node comes back.
  EXPECT_EQ(planner_test::run_text("CALL db.index.vector.queryNodes('Doc', 'emb', [0.9, 0.1], 1) YIELD node AS d "
                                   "RETURN d.name AS name",
                                   store, false),
            "name: String(\"east\")");

  // Parsed by hand instead of through plan_text, so that $v can be replaced in the tree before
  // planning.
  auto parsed = parse_query("CALL db.index.vector.queryNodes('Doc', 'emb', $v, 1) YIELD node RETURN node.name AS name");
  ASSERT_TRUE(parsed);
  // The CALL is the statement's first clause, and index 2 is its third argument, after the label
  // and the property. The new literal holds a vector of floats, not a list of numbers, which is
  // the form under test.
  parsed->clauses[0].as<CallClause>()->arguments[2] = Expression::literal(PropertyValue(std::vector<float>{0.1f, 0.9f}));
  auto planned = plan_query(Planner{}, *parsed, store);
  ASSERT_TRUE(planned) << planned.error().to_string();
  auto rows = run_rows(*planned, store);
  ASSERT_TRUE(rows);
  // The values are mirrored here, so (0, 1) is the near one at 0.02 and north wins. joined gets
  // only the rows, hence no "name: " in front.
  EXPECT_EQ(joined(*rows, " | "), "String(\"north\")");
}

}  // namespace
}  // namespace kestravel
