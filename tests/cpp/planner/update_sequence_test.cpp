// Statements cut by WITH into parts that read and write: the plan of each
// part stacked on the one before, the clauses after the last WITH, and the
// store after running them.
#include "query/planner/planner.h"

#include <gtest/gtest.h>

#include "graph/store.h"
#include "write_planning_support.h"

namespace kestravel::write_test {
namespace {

// (:A {v: 1})-[:R]->(:B {v: 3}), (:A {v: 2}); an index on :A(v).
void fill(GraphStore& store) {
  // The expected tree for `MATCH (a:A {v: 2})` names an IndexScan on A.v, which needs this index.
  // It is created before the nodes, so the CREATE below has to fill it.
  store.property_indexes()->create_index("A", "v");
  // ASSERT_TRUE returns from fill alone when the CREATE fails; the calling test carries on with
  // whatever the store then holds, so read the first failure reported.
  ASSERT_TRUE(execute("CREATE (:A {v: 1})-[:R]->(:B {v: 3}), (:A {v: 2})", store));
}

const std::string kScanA = "NodeScan[var=a, labels=[A]]";
const std::string kScanNA = "NodeScan[var=n, labels=[A]]";
// Uses kScanNA, so it has to stay below it: these strings are initialised in the order they are
// defined in the file.
const std::string kSetT = "SetProperty[n.t = Integer(1)](" + kScanNA + ")";
// A relationship line as graph_text prints it, with both end nodes written out in full and the
// line break included. It only fits cases that leave the labels and properties of both ends alone.
const std::string kEdge = "(:A {v: Integer(1)})-[:R]->(:B {v: Integer(3)})\n";
// The whole store as fill leaves it, in sorted order. The first :A node's text is a prefix of the
// relationship line and so comes before it; :P lines can be appended because `(:P` sorts after
// `(:B`.
const std::string kUntouched = "(:A {v: Integer(1)})\n" + kEdge + "(:A {v: Integer(2)})\n(:B {v: Integer(3)})\n";

// The rows field counts what the run returns, not what was written. In the first case two :A rows
// times one :B row give 2. In the second only the :A node with v 1 has an :R relationship, so 1
// row comes back, yet both :A nodes carry x: the first SET applies to each row it reads, including
// the one the second MATCH drops.
TEST(UpdateSequence, Parts) {
  // In these trees an Eager stands between the last write and the Project only where no WITH
  // separates them, as in the two-part CREATE. The MERGE cases return 3 rows, one per list
  // element, but add only two :P nodes.
  const std::vector<WriteCase> cases = {
      // No shared variable: a product with the earlier part's rows.
      {"MATCH (a:A) SET a.x = 1 WITH a MATCH (b:B) SET b.y = 2 WITH a, b RETURN a.v, b.v",
       "Project[a.v, b.v](WithBarrier[items=[a AS a, b AS b]](SetProperty[b.y = Integer(2)]("
       "CartesianProduct(WithBarrier[items=[a AS a]](SetProperty[a.x = Integer(1)](" +
           kScanA + ")), NodeScan[var=b, labels=[B]]))))",
       {"a.v", "b.v"},
       2,
       "(:A {v: Integer(1), x: Integer(1)})\n"
       "(:A {v: Integer(1), x: Integer(1)})-[:R]->(:B {v: Integer(3), y: Integer(2)})\n"
       "(:A {v: Integer(2), x: Integer(1)})\n(:B {v: Integer(3), y: Integer(2)})\n"},
      // A shared variable: a hash join on it.
      {"MATCH (a:A) SET a.x = 1 WITH a MATCH (a)-[:R]->(b) SET b.y = 2 WITH a, b RETURN a.v, b.v",
       "Project[a.v, b.v](WithBarrier[items=[a AS a, b AS b]](SetProperty[b.y = Integer(2)](Expand[(a)-[:R]->(b)](WithBarrier[items=[a AS a]](SetProperty[a.x = Integer(1)](NodeScan[var=a, labels=[A]]))))))",
       {"a.v", "b.v"},
       1,
       "(:A {v: Integer(1), x: Integer(1)})\n"
       "(:A {v: Integer(1), x: Integer(1)})-[:R]->(:B {v: Integer(3), y: Integer(2)})\n"
       "(:A {v: Integer(2), x: Integer(1)})\n(:B {v: Integer(3), y: Integer(2)})\n"},
      // Every row continues, however the WITH is written.
      {"UNWIND [1, 1, 2] AS x MERGE (n:P {id: x}) WITH n RETURN n.id",
       "Project[n.id](WithBarrier[items=[n AS n]](Merge[(n:P)](Unwind[Array([Integer(1), Integer(1), Integer(2)]) AS x](SingleRow), Filter[n.id = x](CartesianProduct(Argument, NodeScan[var=n, labels=[P]])))))",
       {"n.id"},
       3,
       kUntouched + "(:P {id: Integer(1)})\n(:P {id: Integer(2)})\n"},
      {"UNWIND [1, 1, 2] AS x MERGE (n:P {id: x}) WITH n AS n RETURN n.id",
       "Project[n.id](WithBarrier[items=[n AS n]](Merge[(n:P)](Unwind[Array([Integer(1), Integer(1), Integer(2)]) AS x](SingleRow), Filter[n.id = x](CartesianProduct(Argument, NodeScan[var=n, labels=[P]])))))",
       {"n.id"},
       3,
       kUntouched + "(:P {id: Integer(1)})\n(:P {id: Integer(2)})\n"},
      {"UNWIND [1, 1, 2] AS x MERGE (n:P {id: x}) WITH n LIMIT 5 RETURN n.id",
       "Project[n.id](WithBarrier[items=[n AS n], LIMIT 5](Merge[(n:P)](Unwind[Array([Integer(1), Integer(1), Integer(2)]) AS x](SingleRow), Filter[n.id = x](CartesianProduct(Argument, NodeScan[var=n, labels=[P]])))))",
       {"n.id"},
       3,
       kUntouched + "(:P {id: Integer(1)})\n(:P {id: Integer(2)})\n"},
      // CREATE in two parts; RETURN * leaves the generated names out.
      {"MATCH (a:A {v: 2}) CREATE (a)-[:S]->(:X) WITH a CREATE (a)-[:T]->(:Y) RETURN *",
       "Project[a](Eager(PerRowCreate[1 nodes, 1 edges](WithBarrier[items=[a AS a]](PerRowCreate[1 nodes, 1 edges](IndexScan[var=a, A.v = Integer(2)])))))",
       {"a"},
       1,
       "(:A {v: Integer(1)})\n" + kEdge +
           "(:A {v: Integer(2)})\n(:A {v: Integer(2)})-[:S]->(:X)\n(:A {v: Integer(2)})-[:T]->(:Y)\n"
           "(:B {v: Integer(3)})\n(:X)\n(:Y)\n"},
      {"MATCH (n:A) SET n.t = 1 WITH n RETURN n.v, n, size(n.tags)",
       "Project[n.v, n, size(n.tags)](WithBarrier[items=[n AS n]](SetProperty[n.t = Integer(1)](NodeScan[var=n, labels=[A]])))",
       {"n.v", "n", "size(n.tags)"},
       2,
       "(:A {t: Integer(1), v: Integer(1)})\n(:A {t: Integer(1), v: Integer(1)})-[:R]->(:B {v: "
       "Integer(3)})\n(:A {t: Integer(1), v: Integer(2)})\n(:B {v: Integer(3)})\n"},
  };
  for (const WriteCase& c : cases) {
    // Each case needs a store of its own: graph_text lists the entire content, so a :P node left
    // by one case would show up in the graph of the next.
    GraphStore store;
    fill(store);
    check_case(c, store);
  }
}

// The clauses after the last WITH: MATCH, aggregation, DELETE, REMOVE and
// FOREACH are planned like the others.
TEST(UpdateSequence, ClausesAfterTheLastWith) {
  // The store after `SET n.t = 1` on both :A nodes, shared by cases that only read afterwards.
  // Properties print sorted by name, so t comes before v, and the relationship line shows t
  // because it repeats its source node.
  const std::string kTagged =
      "(:A {t: Integer(1), v: Integer(1)})\n(:A {t: Integer(1), v: Integer(1)})-[:R]->(:B {v: "
      "Integer(3)})\n(:A {t: Integer(1), v: Integer(2)})\n(:B {v: Integer(3)})\n";
  // The row counts follow from fill's data. For `b.v > n.v + 1` the product holds two rows with
  // b.v = 3: n.v = 1 gives 3 > 2 and stays, n.v = 2 gives 3 > 3 and goes, so 1 row is left and b.w
  // becomes 1. OPTIONAL MATCH keeps the :A node without a relationship, hence 2 rows; DISTINCT
  // folds two equal n.t into 1. A node with no labels left prints as `( {...})`, with a blank
  // after the parenthesis.
  const std::vector<WriteCase> cases = {
      {"MATCH (a:A) SET a.x = 1 WITH a MATCH (b:B) CREATE (a)-[:T]->(b) RETURN count(*) AS c",
       "Project[__agg_0 AS c](Aggregate[aggs=[count(Integer(1)) AS __agg_0]](Eager(MatchCreateEdge[(a)-[:T]->(b)](CartesianProduct(WithBarrier[items=[a AS a]](SetProperty[a.x = Integer(1)](NodeScan[var=a, labels=[A]])), NodeScan[var=b, labels=[B]])))))",
       {"c"},
       1,
       "(:A {v: Integer(1), x: Integer(1)})\n"
       "(:A {v: Integer(1), x: Integer(1)})-[:R]->(:B {v: Integer(3)})\n"
       "(:A {v: Integer(1), x: Integer(1)})-[:T]->(:B {v: Integer(3)})\n"
       "(:A {v: Integer(2), x: Integer(1)})\n"
       "(:A {v: Integer(2), x: Integer(1)})-[:T]->(:B {v: Integer(3)})\n(:B {v: Integer(3)})\n"},
      {"MATCH (n:A) SET n.gone = true WITH n DETACH DELETE n",
       "DetachDelete[n](WithBarrier[items=[n AS n]](SetProperty[n.gone = Boolean(true)](" + kScanNA +
           ")))",
       {"n"},
       2,
       "(:B {v: Integer(3)})\n"},
      {"MATCH (n:A) SET n.t = 1 WITH n REMOVE n.v, n:A",
       "RemoveProperty[n.v, n:A](WithBarrier[items=[n AS n]](" + kSetT + "))",
       {"n"},
       2,
       "( {t: Integer(1)})\n( {t: Integer(1)})\n( {t: Integer(1)})-[:R]->(:B {v: Integer(3)})\n"
       "(:B {v: Integer(3)})\n"},
      {"MATCH (n:A) SET n.t = 1 WITH n FOREACH (x IN [1] | SET n.f = x)",
       "Foreach[x IN Array([Integer(1)])](WithBarrier[items=[n AS n]](SetProperty[n.t = Integer(1)](NodeScan[var=n, labels=[A]])), SetProperty[n.f = x](Argument))",
       {"n"},
       2,
       "(:A {f: Integer(1), t: Integer(1), v: Integer(1)})\n(:A {f: Integer(1), t: Integer(1), v: "
       "Integer(1)})-[:R]->(:B {v: Integer(3)})\n(:A {f: Integer(1), t: Integer(1), v: "
       "Integer(2)})\n(:B {v: Integer(3)})\n"},
      {"MATCH (n:A) SET n.t = 1 WITH n OPTIONAL MATCH (n)-[:R]->(m) RETURN n.v, m.v",
       "Project[n.v, m.v](OptionalApply[m](WithBarrier[items=[n AS n]](SetProperty[n.t = Integer(1)](NodeScan[var=n, labels=[A]])), Expand[(n)-[:R]->(m)](Argument)))",
       {"n.v", "m.v"},
       2,
       kTagged},
      // Property maps and WHERE conjuncts that read the earlier rows' names
      // filter the joined rows.
      {"UNWIND [1, 2] AS x WITH x MATCH (a:A {v: x}) SET a.hit = x WITH a RETURN a.v",
       "Project[a.v](WithBarrier[items=[a AS a]](SetProperty[a.hit = x](NodeByProperty[a:A.v = x](WithBarrier[items=[x AS x]](Unwind[Array([Integer(1), Integer(2)]) AS x](SingleRow))))))",
       {"a.v"},
       2,
       "(:A {hit: Integer(1), v: Integer(1)})\n(:A {hit: Integer(1), v: Integer(1)})-[:R]->(:B {v: "
       "Integer(3)})\n(:A {hit: Integer(2), v: Integer(2)})\n(:B {v: Integer(3)})\n"},
      {"MATCH (n:A) SET n.t = 1 WITH n MATCH (b)<-[:R]-() WHERE b.v > n.v + 1 SET b.w = n.v "
       "WITH b RETURN b.w",
       "Project[b.w](WithBarrier[items=[b AS b]](SetProperty[b.w = n.v](Filter[b.v > n.v + "
       "Integer(1)](CartesianProduct(WithBarrier[items=[n AS n]](" +
           kSetT + "), Expand[(b)<-[:R]-(_anon_0)](NodeScan[var=b, all labels]))))))",
       {"b.w"},
       1,
       "(:A {t: Integer(1), v: Integer(1)})\n(:A {t: Integer(1), v: Integer(1)})-[:R]->(:B {v: "
       "Integer(3), w: Integer(1)})\n(:A {t: Integer(1), v: Integer(2)})\n(:B {v: Integer(3), w: "
       "Integer(1)})\n"},
      {"MATCH (n:A) SET n.t = 1 WITH n RETURN DISTINCT n.t",
       "WithBarrier[items=[n.t AS `n.t`], DISTINCT](WithBarrier[items=[n AS n]](" + kSetT + "))",
       {"n.t"},
       1,
       kTagged},
      {"MATCH (n:A) DELETE n WITH count(*) AS c RETURN c",
       "Project[c](WithBarrier[items=[__agg_0 AS c]](Delete[n](NodeScan[var=n, labels=[A]])))",
       {"c"},
       1,
       "(:A {v: Integer(1)})\n" + kEdge + "(:A {v: Integer(2)})\n(:B {v: Integer(3)})\n"},
  };
  for (const WriteCase& c : cases) {
    GraphStore store;
    fill(store);
    // check_case asserts that the run succeeds, so this statement needs a path of its own:
    // planning has to work and the error has to come from run.
    if (c.query.starts_with("MATCH (n:A) DELETE n")) {
      // DELETE of a node with relationships fails; nothing is deleted.
      auto planned = plan_text(c.query, store);
      ASSERT_TRUE(planned.has_value());
      EXPECT_FALSE(run(*planned, store).has_value());
      // The :A node with v 2 has no relationship and could be deleted by itself; it must still be
      // listed, as must the one whose deletion was refused.
      EXPECT_EQ(graph_text(store), c.graph);
      testing::expect_store_consistent(store);
      continue;
    }
    check_case(c, store);
  }
}

// One store serves all the statements here, and their order matters: the :P nodes merged by the
// first are the reason db.labels() yields three labels in the second.
TEST(UpdateSequence, RowsAndErrors) {
  GraphStore store;
  fill(store);
  // Every row goes on: the second x = 1 merges into the node the first made.
  auto rows = execute("UNWIND [1, 1, 2] AS x MERGE (n:P {id: x}) WITH n RETURN n.id ORDER BY n.id", store);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);
  // ORDER BY n.id makes the positions predictable. The values can be read although the plan is
  // gone, because execute returns detached rows.
  EXPECT_EQ((*rows)[0].get("n.id")->fmt_debug(), "Property(Integer(1))");
  EXPECT_EQ((*rows)[1].get("n.id")->fmt_debug(), "Property(Integer(1))");
  EXPECT_EQ((*rows)[2].get("n.id")->fmt_debug(), "Property(Integer(2))");

  // A procedure after the writes runs once per row.
  auto labels = execute("MATCH (n:A) SET n.t = 1 WITH n CALL db.labels() YIELD label RETURN label", store);
  ASSERT_TRUE(labels.has_value()) << labels.error().to_string();
  EXPECT_EQ(labels->size(), 6u);  // 2 rows of :A, times the labels A, B, P
  // planning_error only plans, so this SET is not applied. `WITH r` passes the relationship on,
  // and the planner still has to know that r is not a node.
  EXPECT_EQ(planning_error("MATCH (a:A)-[r]->(b) SET a.t = 1 WITH r REMOVE r:L", store),
            "Planning error: Cannot remove labels from relationship `r`");
}

}  // namespace
}  // namespace kestravel::write_test
