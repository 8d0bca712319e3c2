// Write clauses over the rows of MATCH, UNWIND, WITH and MERGE, and
// stand-alone MERGE statements: their plan trees and the store after
// running them on a small graph.
#include "query/planner/write_clauses.h"

#include <gtest/gtest.h>

#include "graph/store.h"
#include "write_planning_support.h"

namespace kestravel::write_test {
namespace {

// (:A {v: 1}), (:A {v: 2}), (:B {v: 3}); an index on :A(v), a unique
// constraint on :U(id).
void fill(GraphStore& store) {
  // Literal lookups on an indexed property appear as IndexScan in the expected trees, here for A.v
  // and, through the constraint below, for U.id; Person.name has neither and becomes a Filter over
  // a NodeScan.
  store.property_indexes()->create_index("A", "v");
  store.property_indexes()->create_unique_constraint("U", "id");
  // The graph starts with no relationships, so every relationship in an expected graph comes from
  // the statement under test, and `DELETE n` on the :B node succeeds without DETACH.
  ASSERT_TRUE(execute("CREATE (:A {v: 1}), (:A {v: 2}), (:B {v: 3})", store));
}

// Node texts as graph_text prints them, also used as the ends of relationship lines. They fit only
// nodes the statement leaves unchanged; after a SET or REMOVE the text has to be spelled out anew.
const std::string kA1 = "(:A {v: Integer(1)})";
const std::string kA2 = "(:A {v: Integer(2)})";
const std::string kB = "(:B {v: Integer(3)})";
const std::string kScanA = "NodeScan[var=a, labels=[A]]";
const std::string kScanNA = "NodeScan[var=n, labels=[A]]";

// Builds an expected graph from lines given in any order, sorting them as graph_text does and
// ending each with a line break. Duplicates are kept: two created :New nodes have to be listed
// twice.
std::string lines(std::vector<std::string> l) {
  std::sort(l.begin(), l.end());
  std::string out;
  for (const auto& s : l) out += s + "\n";
  return out;
}

// In the cases without a RETURN, the columns are the names the MATCH bound: c from `MERGE
// (a)-[:R]->(c:C)` and x from FOREACH are not among them.
TEST(WriteClauses, AfterMatch) {
  // With a, b and c the product has 2 x 1 x 1 rows, so two :S relationships run between the same b
  // and c. FOREACH over [1, 2] creates 2 x 2 = 4 :F nodes, while the SET in its body leaves last
  // at 2, the final element. SKIP 1 drops the row with v 1, so only the other node gets a :Z.
  // ORDER BY with LIMIT 1 returns one row, yet x is set on both nodes.
  const std::vector<WriteCase> cases = {
      {"MATCH (a:A), (b:B) CREATE (a)-[:KNOWS]->(b)",
       "MatchCreateEdge[(a)-[:KNOWS]->(b)](CartesianProduct(NodeScan[var=b, labels=[B]], " +
           kScanA + "))",
       {"a", "b"},
       2,
       lines({kA1, kA2, kB, kA1 + "-[:KNOWS]->" + kB, kA2 + "-[:KNOWS]->" + kB})},
      {"MATCH (a:A), (b:B) CREATE (a)<-[:R]-(b)",
       "MatchCreateEdge[(b)-[:R]->(a)](CartesianProduct(NodeScan[var=b, labels=[B]], " +
           kScanA + "))",
       {"a", "b"},
       2,
       lines({kA1, kA2, kB, kB + "-[:R]->" + kA1, kB + "-[:R]->" + kA2})},
      {"MATCH (a:A), (b:B), (c:A {v: 2}) CREATE (a)-[:R]->(b)-[:S]->(c)",
       "MatchCreateEdge[(a)-[:R]->(b), (b)-[:S]->(c)](CartesianProduct(CartesianProduct(NodeScan[var=b, labels=[B]], IndexScan[var=c, A.v = Integer(2)]), NodeScan[var=a, labels=[A]]))",
       {"a", "b", "c"},
       2,
       lines({kA1, kA2, kB, kA1 + "-[:R]->" + kB, kA2 + "-[:R]->" + kB, kB + "-[:S]->" + kA2,
              kB + "-[:S]->" + kA2})},
      // The node the pattern does not bind is created for every row.
      {"MATCH (a:A) CREATE (a)-[:R]->(:New)",
       "PerRowCreate[1 nodes, 1 edges](" + kScanA + ")",
       {"a"},
       2,
       lines({kA1, kA2, kB, "(:New)", "(:New)", kA1 + "-[:R]->(:New)", kA2 + "-[:R]->(:New)"})},
      {"MATCH (a:A {v: 1}) CREATE (a)-[:R]->(n:New {from: a.v}) RETURN n.from",
       "Project[n.from](Eager(PerRowCreate[1 nodes, 1 edges](IndexScan[var=a, A.v = Integer(1)])))",
       {"n.from"},
       1,
       lines({kA1, kA2, kB, "(:New {from: Integer(1)})", kA1 + "-[:R]->(:New {from: Integer(1)})"})},
      // A C of its own for each a: the C made for the first row does not
      // match the pattern of the second.
      {"MATCH (a:A) MERGE (a)-[:R]->(c:C)",
       "Merge[(a:)](NodeScan[var=a, labels=[A]], Expand[(a)-[:R]->(c)](Argument))",
       {"a"},
       2,
       lines({kA1, kA2, kB, "(:C)", "(:C)", kA1 + "-[:R]->(:C)", kA2 + "-[:R]->(:C)"})},
      {"MATCH (n:A) SET n.v = n.v + 10",
       "SetProperty[n.v = n.v + Integer(10)](" + kScanNA + ")",
       {"n"},
       2,
       lines({"(:A {v: Integer(11)})", "(:A {v: Integer(12)})", kB})},
      {"MATCH (n:A) SET n.x = 1 RETURN n.v ORDER BY n.v DESC LIMIT 1",
       "Limit[1](Project[n.v](Sort[n.v DESC](Eager(SetProperty[n.x = Integer(1)](NodeScan[var=n, labels=[A]])))))",
       {"n.v"},
       1,
       lines({"(:A {v: Integer(1), x: Integer(1)})", "(:A {v: Integer(2), x: Integer(1)})", kB})},
      {"MATCH (a:A {v: 1}) SET a:Extra",
       "SetProperty[a:Extra](IndexScan[var=a, A.v = Integer(1)])",
       {"a"},
       1,
       lines({"(:A:Extra {v: Integer(1)})", kA2, kB})},
      // Label removal, with the property: the label scan and the index
      // forget the nodes.
      {"MATCH (n:A) REMOVE n.v, n:A",
       "RemoveProperty[n.v, n:A](" + kScanNA + ")",
       {"n"},
       2,
       lines({"()", "()", kB})},
      {"MATCH (n:A) REMOVE n:A, n:Missing",
       "RemoveProperty[n:A, n:Missing](" + kScanNA + ")",
       {"n"},
       2,
       lines({"( {v: Integer(1)})", "( {v: Integer(2)})", kB})},
      {"MATCH (n:A) DETACH DELETE n", "DetachDelete[n](" + kScanNA + ")", {"n"}, 2, lines({kB})},
      {"MATCH (n:B) DELETE n", "Delete[n](NodeScan[var=n, labels=[B]])", {"n"}, 1,
       lines({kA1, kA2})},
      {"MATCH (n:A) FOREACH (x IN [1, 2] | CREATE (:F {v: x}))",
       "Foreach[x IN Array([Integer(1), Integer(2)])](NodeScan[var=n, labels=[A]], PerRowCreate[1 nodes, 0 edges](Argument))",
       {"n"},
       2,
       lines({kA1, kA2, kB, "(:F {v: Integer(1)})", "(:F {v: Integer(1)})", "(:F {v: Integer(2)})",
              "(:F {v: Integer(2)})"})},
      {"MATCH (n:A) FOREACH (x IN [1, 2] | SET n.last = x)",
       "Foreach[x IN Array([Integer(1), Integer(2)])](NodeScan[var=n, labels=[A]], SetProperty[n.last = x](Argument))",
       {"n"},
       2,
       lines({"(:A {last: Integer(2), v: Integer(1)})", "(:A {last: Integer(2), v: Integer(2)})", kB})},
      // Write clauses after a WITH run on the WITH's rows.
      {"MATCH (n:A) WITH n ORDER BY n.v SKIP 1 CREATE (n)-[:R]->(:Z)",
       "PerRowCreate[1 nodes, 1 edges](WithBarrier[items=[n AS n], ORDER BY, SKIP 1](" + kScanNA +
           "))",
       {"n"},
       1,
       lines({kA1, kA2, kB, "(:Z)", kA2 + "-[:R]->(:Z)"})},
  };
  for (const WriteCase& c : cases) {
    // With a shared store the cases would depend on each other: once `DETACH DELETE n` had run,
    // later ones would find no :A node to match.
    GraphStore store;
    fill(store);
    // check_case also expects the plan's writes flag to be true, so a read-only statement cannot
    // go in this table; WritesFlagAndScope has one.
    check_case(c, store);
  }
}

// SingleRow feeds the first clause one row, so a statement that reads nothing still runs once. The
// second child of Merge looks for the pattern: `{v: 1}` is found in fill's data and gets seen from
// ON MATCH, `{v: 5}` is not and gets new from ON CREATE.
TEST(WriteClauses, WithoutMatch) {
  // Statements without a RETURN have empty columns here but still count rows: the one with UNWIND
  // [1, 2] gives 2. MERGE over [1, 2, 2] makes two :M nodes because the repeated 2 finds the node
  // already there. In the last case the plain property keeps its text as column name, while the
  // function call is named col_1.
  const std::vector<WriteCase> cases = {
      // The relationship's end the MERGE does not bind is created.
      {"MERGE (a:Person {name: 'x'}) CREATE (a)-[:R]->(b)",
       "PerRowCreate[1 nodes, 1 edges](Merge[(a:Person)](SingleRow, CartesianProduct(Argument, Filter[a.name = String(\"x\")](NodeScan[var=a, labels=[Person]]))))",
       {},
       1,
       lines({kA1, kA2, kB, "()", "(:Person {name: String(\"x\")})",
              "(:Person {name: String(\"x\")})-[:R]->()"})},
      {"MERGE (n:X) RETURN n ORDER BY n.v LIMIT 1",
       "Limit[1](Project[n](Sort[n.v ASC](Eager(Merge[(n:X)](SingleRow, CartesianProduct(Argument, NodeScan[var=n, labels=[X]]))))))",
       {"n"},
       1,
       lines({kA1, kA2, kB, "(:X)"})},
      {"MERGE (n:A {v: 1}) ON MATCH SET n.seen = true ON CREATE SET n.new = true",
       "Merge[(n:A)](SingleRow, CartesianProduct(Argument, IndexScan[var=n, A.v = Integer(1)]))",
       {},
       1,
       lines({"(:A {seen: Boolean(true), v: Integer(1)})", kA2, kB})},
      {"MERGE (n:A {v: 5}) ON MATCH SET n.seen = true ON CREATE SET n.new = true",
       "Merge[(n:A)](SingleRow, CartesianProduct(Argument, IndexScan[var=n, A.v = Integer(5)]))",
       {},
       1,
       lines({kA1, kA2, kB, "(:A {new: Boolean(true), v: Integer(5)})"})},
      // Every row is written, also those the LIMIT does not return.
      {"UNWIND [1, 2, 3] AS x CREATE (n:N {v: x}) RETURN n.v LIMIT 1",
       "Limit[1](Project[n.v](Eager(PerRowCreate[1 nodes, 0 edges](Unwind[Array([Integer(1), Integer(2), Integer(3)]) AS x](SingleRow)))))",
       {"n.v"},
       1,
       lines({kA1, kA2, kB, "(:N {v: Integer(1)})", "(:N {v: Integer(2)})", "(:N {v: Integer(3)})"})},
      // Every MERGE of the statement is planned, the later ones per row.
      {"MERGE (a:X) MERGE (b:Y) RETURN a, b",
       "Project[a, b](Eager(Merge[(b:Y)](Merge[(a:X)](SingleRow, CartesianProduct(Argument, NodeScan[var=a, labels=[X]])), CartesianProduct(Argument, NodeScan[var=b, labels=[Y]]))))",
       {"a", "b"},
       1,
       lines({kA1, kA2, kB, "(:X)", "(:Y)"})},
      {"UNWIND [1, 2, 2] AS x MERGE (n:M {v: x}) RETURN count(*) AS c",
       "Project[__agg_0 AS c](Aggregate[aggs=[count(Integer(1)) AS __agg_0]](Eager(Merge[(n:M)](Unwind[Array([Integer(1), Integer(2), Integer(2)]) AS x](SingleRow), Filter[n.v = x](CartesianProduct(Argument, NodeScan[var=n, labels=[M]]))))))",
       {"c"},
       1,
       lines({kA1, kA2, kB, "(:M {v: Integer(1)})", "(:M {v: Integer(2)})"})},
      {"MERGE (u:U {id: 7}) WITH u UNWIND [1, 2] AS x CREATE (u)-[:H]->(:K {x: x})",
       "PerRowCreate[1 nodes, 1 edges](Unwind[Array([Integer(1), Integer(2)]) AS x](WithBarrier[items=[u AS u]](Merge[(u:U)](SingleRow, CartesianProduct(Argument, IndexScan[var=u, U.id = Integer(7)])))))",
       {},
       2,
       lines({kA1, kA2, kB, "(:K {x: Integer(1)})", "(:K {x: Integer(2)})", "(:U {id: Integer(7)})",
              "(:U {id: Integer(7)})-[:H]->(:K {x: Integer(1)})",
              "(:U {id: Integer(7)})-[:H]->(:K {x: Integer(2)})"})},
      {"CREATE (n:Person {name: 'x'}) RETURN n.name, toUpper(n.name) SKIP 0 LIMIT 5",
       "Limit[5](Skip[0](Project[n.name, toUpper(n.name) AS col_1](Eager(CreateNode[(n:Person)]))))",
       {"n.name", "col_1"},
       1,
       lines({kA1, kA2, kB, "(:Person {name: String(\"x\")})"})},
  };
  for (const WriteCase& c : cases) {
    GraphStore store;
    fill(store);
    check_case(c, store);
  }
}

// Removing a label from a relationship is refused at one of two stages: when planning, if the
// planner can tell that the variable is a relationship, and otherwise when a row reaches the
// REMOVE. The prefix of the error text shows which stage it was.
TEST(WriteClauses, Refusals) {
  GraphStore store;
  fill(store);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (a:A)-[r]->(b) REMOVE r:X",
       "Planning error: Cannot remove labels from relationship `r`"},
      {"MATCH (a:A) MERGE (a)-[r:R]->(b) REMOVE r:X",
       "Planning error: Cannot remove labels from relationship `r`"},
  };
  // planning_error does not run the plan and the store has no relationships yet, so these refusals
  // cannot come from a matched row.
  for (const auto& [query, error] : cases) EXPECT_EQ(planning_error(query, store), error) << query;

  // A relationship carried on under an alias is still known to be one; one
  // the plan cannot foresee (a list element) is refused when it runs.
  ASSERT_TRUE(execute("MATCH (a:A {v: 1}), (b:B) CREATE (a)-[:R]->(b)", store));
  auto removed = execute("MATCH (a:A)-[r]->(b) WITH r AS x REMOVE x:L", store);
  // A success has to stop the test here, because error() may only be called on a result that holds
  // an error.
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().to_string(), "Planning error: Cannot remove labels from relationship `x`");
  // `[r][0]` hides the kind of x from the planner. The refusal needs a row to run on, which the
  // relationship created above supplies; with an empty match there would be nothing to refuse.
  auto unforeseen = execute("MATCH (a:A)-[r]->(b) WITH [r][0] AS x REMOVE x:L", store);
  ASSERT_FALSE(unforeseen.has_value());
  EXPECT_EQ(unforeseen.error().to_string(), "Runtime error: Cannot remove labels from relationship `x`");
  testing::expect_store_consistent(store);
}

// After fill this test only plans and runs nothing, so one store can serve all its statements.
TEST(WriteClauses, WritesFlagAndScope) {
  GraphStore store;
  fill(store);
  struct Case {
    std::string query;
    bool writes;
  };
  // The flag depends on the clauses and not on whether anything would change: no node has the
  // label Temp, yet REMOVE counts as a write, and so does a SET nested inside FOREACH.
  const std::vector<Case> cases = {
      {"MATCH (n:A) RETURN n", false},
      {"MATCH (n:A) REMOVE n:Temp", true},
      {"MATCH (n:A) MERGE (m:M {v: n.v})", true},
      {"MATCH (n:A) FOREACH (x IN [1] | SET n.x = x)", true},
  };
  for (const Case& c : cases) {
    auto planned = plan_text(c.query, store);
    ASSERT_TRUE(planned.has_value()) << c.query;
    EXPECT_EQ(planned->writes, c.writes) << c.query;
  }

  // The names the write clauses bind join the scope, so RETURN * lists
  // them; generated names stay out.
  auto planned = plan_text("MATCH (a:A) MERGE (a)-[r:R]->(c:C) CREATE (c)-[:S]->(:D) RETURN *", store);
  ASSERT_TRUE(planned.has_value()) << planned.error().to_string();
  // The names are expected in alphabetical order, although the pattern binds r before c.
  EXPECT_EQ(planned->columns, (std::vector<std::string>{"a", "c", "r"}));
}

}  // namespace
}  // namespace kestravel::write_test
