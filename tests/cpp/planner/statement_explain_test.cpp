// The operator trees the statement planner builds, as EXPLAIN shows them,
// and its refusals.
#include <gtest/gtest.h>

#include "query/planner/semantic_checks.h"
#include "statement_test_support.h"

namespace kestravel {
namespace {

using planner_test::explain;
using planner_test::plan_text;

// A query and the text it gives: its EXPLAIN tree, or its error.
struct TextCase {
  // Statement text as a user would type it; it goes to plan_text unchanged and also labels a
  // failure through SCOPED_TRACE.
  const char* query;
  // Compared as one whole string, so each space, line break and backtick counts. For an error it
  // starts with the kind, such as "Planning error: " or "Semantic error: ", because to_string()
  // puts that in front of the message.
  const char* text;
};

// Plans each statement and compares the printed tree; no plan is run here. A tree reads from the
// bottom up: each operator stands above its inputs, indented two spaces more per level, and the
// first input of a join is printed first. A change in operator choice, in the place of a filter or
// in the printed form all show up as a different string.
TEST(StatementPlans, TreesFollowTheClauses) {
  // Nothing is put into the store, so the trees rest on the form of the statement and not on data
  // or an index.
  GraphStore store;
  // An aggregate in RETURN becomes two operators: Aggregate fills a column such as __agg_0, and
  // the Project above it computes the returned expression from that column. For count(n) + 1 AS x
  // this gives __agg_0 + Integer(1) AS x. In a WITH both parts sit in one WithBarrier line with no
  // Aggregate of its own. count(*) is printed as count(Integer(1)), and literals carry their type.
  const TextCase cases[] = {
      {"MATCH (n) RETURN n.name, count(*) AS c",
       "Project(`n.name`, __agg_0 AS c)\n"
       "  Aggregate(group_by=[n.name AS `n.name`], aggs=[count(Integer(1)) AS __agg_0])\n"
       "    NodeScan(var=n, all labels)"},
      // Without aggregation the sort reads the rows before the projection.
      {"MATCH (n) RETURN n.name ORDER BY n.age",
       "Project(n.name)\n"
       "  Sort(n.age ASC)\n"
       "    NodeScan(var=n, all labels)"},
      // An alias in ORDER BY reads the item's expression.
      {"MATCH (n:Person) RETURN n.name AS name ORDER BY name",
       "Project(n.name AS name)\n"
       "  Sort(n.name ASC)\n"
       "    NodeScan(var=n, labels=[Person])"},
      {"MATCH (n) RETURN n.city AS city, count(*) AS c ORDER BY c DESC",
       "Sort(c DESC)\n"
       "  Project(city, __agg_0 AS c)\n"
       "    Aggregate(group_by=[n.city AS city], aggs=[count(Integer(1)) AS __agg_0])\n"
       "      NodeScan(var=n, all labels)"},
      // An aggregate spelled again in ORDER BY reads its column.
      {"MATCH (n) RETURN n.city, count(*) ORDER BY count(*)",
       "Sort(`count()` ASC)\n"
       "  Project(`n.city`, __agg_0 AS `count()`)\n"
       "    Aggregate(group_by=[n.city AS `n.city`], aggs=[count(Integer(1)) AS __agg_0])\n"
       "      NodeScan(var=n, all labels)"},
      {"MATCH (n) RETURN n SKIP 2 LIMIT 3",
       "Limit(3)\n"
       "  Skip(2)\n"
       "    Project(n)\n"
       "      NodeScan(var=n, all labels)"},
      {"MATCH (n) RETURN count(n) + 1 AS x",
       "Project(__agg_0 + Integer(1) AS x)\n"
       "  Aggregate(aggs=[count(n) AS __agg_0])\n"
       "    NodeScan(var=n, all labels)"},
      {"MATCH (a:Person) MATCH (b:City) RETURN a, b",
       "Project(a, b)\n"
       "  CartesianProduct\n"
       "    NodeScan(var=a, labels=[Person])\n"
       "    NodeScan(var=b, labels=[City])"},
      {"MATCH (a)-->(b) MATCH (b)-->(c) RETURN c",
       "Project(c)\n"
       "  Expand((b)-[:*]->(c))\n"
       "    Expand((a)-[:*]->(b))\n"
       "      NodeScan(var=a, all labels)"},
      {"OPTIONAL MATCH (a) RETURN a",
       "Project(a)\n"
       "  LeftOuterJoin(on=)\n"
       "    SingleRow\n"
       "    NodeScan(var=a, all labels)"},
      {"MATCH (a) OPTIONAL MATCH (a)-->(b) RETURN a, b",
       "Project(a, b)\n"
       "  OptionalApply(b)\n"
       "    NodeScan(var=a, all labels)\n"
       "    Expand((a)-[:*]->(b))\n"
       "      Argument"},
      // Each conjunct goes where what it reads is bound; an equality
      // between the clauses joins them on its values.
      {"MATCH (a) MATCH (b) WHERE a.x = 1 AND b.y = 2 AND a.z = b.z RETURN a",
       "Project(a)\n"
       "  ValueHashJoin(a.z = b.z)\n"
       "    Filter(a.x = Integer(1))\n"
       "      NodeScan(var=a, all labels)\n"
       "    Filter(b.y = Integer(2))\n"
       "      NodeScan(var=b, all labels)"},
      {"MATCH (a) MATCH (b) WHERE 1 = 1 RETURN a",
       "Project(a)\n"
       "  CartesianProduct\n"
       "    Filter(Integer(1) = Integer(1))\n"
       "      NodeScan(var=a, all labels)\n"
       "    NodeScan(var=b, all labels)"},
      {"RETURN 1 AS x", "Project(Integer(1) AS x)\n  SingleRow"},
      {"UNWIND [1, 2, 2] AS x RETURN count(x) AS c",
       "Project(__agg_0 AS c)\n"
       "  Aggregate(aggs=[count(x) AS __agg_0])\n"
       "    Unwind(Array([Integer(1), Integer(2), Integer(2)]) AS x)\n"
       "      SingleRow"},
      {"MATCH (n) WITH n, count(n) AS c RETURN n, c",
       "Project(n, c)\n"
       "  WithBarrier(items=[n AS n, __agg_0 AS c])\n"
       "    NodeScan(var=n, all labels)"},
      {"MATCH (n) WITH n.city AS city, avg(n.age) + 1 AS a RETURN city, a",
       "Project(city, a)\n"
       "  WithBarrier(items=[city AS city, __agg_0 + Integer(1) AS a])\n"
       "    NodeScan(var=n, all labels)"},
      {"MATCH (n) WITH n ORDER BY n.age DESC SKIP 1 LIMIT 2 RETURN n",
       "Project(n)\n"
       "  WithBarrier(items=[n AS n], ORDER BY, SKIP 1, LIMIT 2)\n"
       "    NodeScan(var=n, all labels)"},
      {"MATCH (n) WITH n.name AS name ORDER BY n.age RETURN name",
       "Project(name)\n"
       "  WithBarrier(items=[n.name AS name])\n"
       "    Sort(n.age ASC)\n"
       "      NodeScan(var=n, all labels)"},
      {"MATCH (n) WITH DISTINCT n RETURN n",
       "Project(n)\n"
       "  WithBarrier(items=[n AS n], DISTINCT)\n"
       "    NodeScan(var=n, all labels)"},
      {"MATCH (n) RETURN DISTINCT n.name AS name ORDER BY name LIMIT 1",
       "WithBarrier(items=[n.name AS name], DISTINCT, ORDER BY, LIMIT 1)\n"
       "  NodeScan(var=n, all labels)"},
      // Clauses after a WITH join the barrier's rows on the names it passes.
      {"MATCH (n) WITH n MATCH (n)-->(m) WITH m RETURN m",
       "Project(m)\n"
       "  WithBarrier(items=[m AS m])\n"
       "    Expand((n)-[:*]->(m))\n"
       "      WithBarrier(items=[n AS n])\n"
       "        NodeScan(var=n, all labels)"},
      {"WITH [1, 2] AS l UNWIND l AS x RETURN x",
       "Project(x)\n"
       "  Unwind(l AS x)\n"
       "    WithBarrier(items=[Array([Integer(1), Integer(2)]) AS l])\n"
       "      SingleRow"},
      // The clauses run in written order; without an index the MATCH joins
      // the UNWIND's rows on the value.
      {"UNWIND [1] AS a MATCH (n) WHERE n.v = a RETURN n",
       "Project(n)\n"
       "  ValueHashJoin(a = n.v)\n"
       "    Unwind(Array([Integer(1)]) AS a)\n"
       "      SingleRow\n"
       "    NodeScan(var=n, all labels)"},
      {"MATCH (n) UNWIND n.tags AS t RETURN t",
       "Project(t)\n"
       "  Unwind(n.tags AS t)\n"
       "    NodeScan(var=n, all labels)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto planned = plan_text(c.query, store);
    // An ASSERT leaves the whole test, so the cases after a statement that fails to plan are not
    // tried. It has to stop here because the lines below dereference the plan. The error text is
    // built only when the check fails, so error() is not read on a good plan.
    ASSERT_TRUE(planned) << planned.error().to_string();
    EXPECT_EQ(explain(*planned), c.text);
    // The cases of this test hold only reading clauses, so a plan marked as writing would be wrong
    // for each of them.
    EXPECT_FALSE(planned->writes);
  }
}

// Which statements write is decided by their form; statements without
// RETURN name the MATCH nodes and the YIELD names.
TEST(StatementPlans, WriteFlagAndColumnsFollowTheForm) {
  // The store stays empty: the flag and the columns are known from planning alone, so a DELETE or
  // SET needs no matching node here.
  GraphStore store;
  // The third field is the column names joined with ", " and the last is the write flag. A
  // relationship variable is not among the columns of a statement without RETURN: the second case
  // binds r but expects only a, b. With a RETURN the columns are those returned, even after CREATE
  // or MERGE, and a YIELD with an alias gives the alias, so label AS l expects l.
  const planner_test::PlanCase cases[] = {
      {"MATCH (a:A), (b:B) CREATE (a)-[:KNOWS]->(b)", nullptr, "a, b", true},
      {"MATCH (a)-[r]->(b) SET a.x = 1", nullptr, "a, b", true},
      {"MATCH (n) DELETE n", nullptr, "n", true},
      {"MATCH (n) SET n.x = 1 RETURN n.x AS x ORDER BY x", nullptr, "x", true},
      {"CREATE (n:P {name: 'x'}) RETURN n", nullptr, "n", true},
      {"MERGE (n:X) RETURN n", nullptr, "n", true},
      {"CALL db.labels() YIELD label AS l", nullptr, "l", false},
      {"MATCH (n) RETURN n", nullptr, "n", false},
      {"UNWIND [1] AS x RETURN x", nullptr, "x", false},
  };
  planner_test::expect_plans(cases, store);
}

// Every statement here must fail while it is being planned, before any plan exists to run. That
// includes the one whose message starts with "Runtime error": MERGE with a literal null property
// is turned down by plan_text as well. The full message is compared, so a statement refused for
// another reason also fails the test.
TEST(StatementPlans, RefusalsNameTheProblem) {
  GraphStore store;
  // Several cases are near twins that pin down which check answers. [*2] in CREATE lacks a type
  // and has a length, and the missing type is reported; [:R*2] has its type, so the length is
  // reported instead. A column without an alias is named by its text, which is why n.name twice
  // collides just like two items called x. Procedure names are matched with their case: DB.LABELS
  // is unknown, although db.labels exists.
  const TextCase cases[] = {
      {"RETURN 1 AS a, 2 AS a", "Planning error: Column name 'a' appears more than once in RETURN"},
      {"MATCH (n) RETURN n.name, n.name", "Planning error: Column name 'n.name' appears more than once in RETURN"},
      {"MATCH (n) RETURN n.name AS x, n.age AS x", "Planning error: Column name 'x' appears more than once in RETURN"},
      {"CREATE (a)-[:R|S]->(b)", "Planning error: A single relationship type must be specified for CREATE"},
      {"CREATE (a)-[*2]->(b)", "Planning error: Relationships must have exactly one type when created"},
      {"CREATE (a)-[:R*2]->(b)", "Planning error: Variable length relationships cannot be used in CREATE"},
      {"MATCH (a)-[r]->(b), (b)-[r]->(c) RETURN a",
       "Planning error: Cannot use the same relationship variable `r` for multiple patterns"},
      {"MATCH (n) WITH n.a AS x, n.b AS x RETURN x",
       "Planning error: Column name 'x' appears more than once in WITH"},
      {"MATCH (n) DELETE n:Person", "Planning error: Invalid DELETE of label — use REMOVE instead"},
      {"MERGE (a)-[:R {since: null}]->(b)", "Runtime error: MERGE does not support null property value for `since`"},
      {"MERGE (a)-[]->(b)", "Planning error: Relationships must have exactly one type when used in MERGE"},
      {"MERGE (a)-[:R|S]->(b)", "Planning error: A single relationship type must be specified for MERGE"},
      {"MATCH (a) MERGE (a)", "Planning error: Variable `a` already declared in MATCH"},
      {"MATCH (n) WHERE count(n) > 1 RETURN n", "Semantic error: Aggregation expressions are not allowed in WHERE"},
      {"MATCH (n) OPTIONAL MATCH (n)-->(m) WHERE count(m) > 1 RETURN n",
       "Semantic error: Aggregation expressions are not allowed in WHERE"},
      {"MATCH () RETURN *", "Planning error: RETURN * is not allowed when there are no variables in scope"},
      {"MATCH (n) RETURN m", "Semantic error: Variable `m` not defined"},
      {"SET n.x = 1", "Semantic error: Variable `n` not defined"},
      {"UNWIND [1] AS x WITH x, null AS n SET n.a = 1 RETURN x",
       "Planning error: Query must have at least one MATCH, CALL or CREATE clause"},
      // The item's target is checked first: a number is never written to.
      {"UNWIND [1] AS x SET x.a = 1 RETURN x",
       "Semantic error: SET x.a = 1 needs a node or a relationship, but x is an integer"},
      // After DISTINCT or aggregation only what is projected can be sorted.
      {"MATCH (n) RETURN DISTINCT n.name ORDER BY n.age",
       "Semantic error: Variable `n` not defined: after DISTINCT or an aggregation, ORDER BY reads only the "
       "columns of the RETURN"},
      {"MATCH (n) RETURN n.city, count(*) ORDER BY n.age",
       "Semantic error: Variable `n` not defined: after DISTINCT or an aggregation, ORDER BY reads only the "
       "columns of the RETURN"},
      {"MATCH (n) WITH DISTINCT n.name AS name ORDER BY n.age RETURN name",
       "Semantic error: Variable `n` not defined: after DISTINCT or an aggregation, ORDER BY reads only the "
       "columns of the WITH"},
      // Result columns are told apart by their names, however they are
      // named.
      {"MATCH (n) RETURN count(n), count(n)", "Planning error: Column name 'count(n)' appears more than once in RETURN"},
      {"MATCH (n) RETURN m.name", "Semantic error: Variable `m` not defined"},
      {"CALL foo()", "Planning error: Unknown procedure: foo"},
      {"CALL DB.LABELS()", "Planning error: Unknown procedure: DB.LABELS"},
      // A procedure's argument count is checked when planning; the
      // arguments themselves when it runs.
      {"CALL db.index.vector.queryNodes('Doc', 'e', [1.0])",
       "Planning error: db.index.vector.queryNodes() takes 4 arguments (label, property, query_vector, k), got 3"},
      {"CALL db.labels(1, 2)", "Planning error: db.labels() takes no arguments, got 2"},
      {"CALL algo.wcc('A', 'R', 3)", "Planning error: algo.wcc() takes at most 2 arguments (label, type), got 3"},
      {"MATCH (n) CALL algo.maxFlow(id(n)) YIELD max_flow RETURN max_flow",
       "Planning error: algo.maxFlow() takes 2 to 3 arguments (source, sink, capacity), got 1"},
      {"CALL algo.or.solve()", "Planning error: algo.or.solve() takes 1 argument (config), got 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto planned = plan_text(c.query, store);
    // Must come before error() is read, since only a failed result holds an error. If a statement
    // is planned after all, the test ends here and the trace names the statement.
    ASSERT_FALSE(planned);
    EXPECT_EQ(planned.error().to_string(), c.text);
  }
}

// The grammar wants a RETURN after a lone UNWIND; the tree can still
// arrive without one.
TEST(StatementPlans, RowsFromNothingNeedAReturn) {
  // The tree is put together by hand because parse_query would turn this statement down, and the
  // planner's own check would then never be reached.
  GraphStore store;
  ParsedQuery query;
  // Equals UNWIND [1] AS x with nothing after it. The single clause makes rows but neither returns
  // them nor writes anything.
  query.clauses.push_back(
      Clause{UnwindClause{Expression::literal(PropertyValue(PropertyValue::Array{PropertyValue(1)})), "x"}});
  // Calls plan_query directly, with a default Planner, since plan_text takes the text of a
  // statement and not a tree.
  auto planned = plan_query(Planner{}, query, store);
  ASSERT_FALSE(planned);
  // The same message as for the UNWIND ... SET n.a = 1 statement in RefusalsNameTheProblem; the
  // two must stay equal if the wording changes.
  EXPECT_EQ(planned.error().to_string(),
            "Planning error: Query must have at least one MATCH, CALL or CREATE clause");
}

// The counterpart of RefusalsNameTheProblem: statements close to refused ones that must still get
// a plan. Only success is checked here, not the shape of the tree.
TEST(StatementPlans, ChecksLetValidStatementsThrough) {
  GraphStore store;
  // Each text sits next to a refusal. RETURN * alone passes, while MATCH () RETURN * does not.
  // count(n) and count(*) have different column names, so they do not collide as count(n) twice
  // does. The variable r may be used again in a second MATCH clause, but not twice within one. A
  // tighter check that catches one of these would break valid statements.
  for (const char* query : {"RETURN *", "MATCH (n) RETURN count(n), count(*)", "MATCH (n) RETURN n.name",
                            "MATCH (a)-[r]->(b) MATCH (b)-[r]->(c) RETURN a",
                            "MATCH (n) WHERE n.x > 1 WITH n.x AS x WHERE x > 1 RETURN x",
                            // RETURN reads the names of the last WITH, which ends a part with writes.
                            "MATCH (a) WITH a MATCH (b) SET b.x = 1 WITH b RETURN b"}) {
    SCOPED_TRACE(query);
    auto planned = plan_text(query, store);
    // EXPECT and not ASSERT: nothing below uses the plan, so the loop can go on and report each
    // statement that is refused.
    EXPECT_TRUE(planned) << planned.error().to_string();
  }
}

// Runs check_statement alone on the parsed tree, with no store and no planning. Passing means only
// that this check has no objection; it says nothing about whether the same text gets a plan.
TEST(StatementChecks, WriteClausesThatPass) {
  // MATCH (a) MERGE (a) is refused elsewhere in these tests, since a is already declared. Here a
  // bound variable is used in ways the check accepts: as the start of a new relationship in MERGE
  // (a)-[:R]->(b), or as the far end of a matched one in MERGE (b). The CREATE case names a three
  // times within one clause, twice with a label.
  for (const char* query : {"MATCH (a)-->(b) MERGE (b)", "MATCH (a) MERGE (a)-[:R]->(b)", "MERGE (a {name: null})",
                            "MATCH (n) CALL db.labels() YIELD label RETURN label",
                            "CREATE (a:P), (a), (a:Q)"}) {
    SCOPED_TRACE(query);
    auto parsed = parse_query(query);
    // Separates a text that does not parse from one the check refuses; the tree is dereferenced on
    // the next line.
    ASSERT_TRUE(parsed);
    auto checked = check_statement(*parsed);
    EXPECT_TRUE(checked) << checked.error().to_string();
  }
}

}  // namespace
}  // namespace kestravel
