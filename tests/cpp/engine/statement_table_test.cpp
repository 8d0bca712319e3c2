// Statements with the rows or the error they give, through the engine on a
// small graph: aggregates, property reads by a computed key, path variables
// in pattern expressions, back-quoted names, SKIP and LIMIT expressions,
// unbounded variable-length patterns, self-loops in pattern expressions,
// column names of label tests, numbers at the edges and the algorithm
// procedures' label and type arguments.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "../../shared/store_invariants.h"
#include "../../shared/result_text.h"
#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"

namespace kestravel {
namespace {

using testing::result_text;
using testing::value_text;

struct Case {
  const char* statement;
  // The result's text, or the error's when it starts with "!".
  const char* expected;
};

class StatementTable : public ::testing::Test {
 protected:
  void write(std::string_view text) {
    auto r = engine_.execute_script_mut(text, store_, "default", {});
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
  }
  // The text of the statement's result or "!" and its error, on the read
  // path.
  std::string run(std::string_view text, const PropertyMap& params = {}) {
    auto r = engine_.execute_script(text, store_, params);
    return r ? result_text(*r) : absl::StrCat("!", r.error().to_string());
  }
  void check(const std::vector<Case>& cases, const PropertyMap& params = {}) {
    for (const Case& c : cases) EXPECT_EQ(run(c.statement, params), c.expected) << c.statement;
  }

  QueryEngine engine_;
  GraphStore store_;
};

TEST_F(StatementTable, SumOfIntegersIsAnInteger) {
  check({
      {"UNWIND [1, 2, 3] AS x RETURN sum(x) AS s", "s: Integer(6)"},
      // Exact beyond 2^53, where a Float sum would round.
      {"UNWIND [9007199254740993, 1] AS x RETURN sum(x) AS s", "s: Integer(9007199254740994)"},
      {"UNWIND [] AS x RETURN sum(x) AS s", "s: Integer(0)"},
      {"UNWIND [1, 1, 2] AS x RETURN sum(DISTINCT x) AS s", "s: Integer(3)"},
      {"UNWIND [1, 'a', null, 2] AS x RETURN sum(x) AS s", "s: Integer(3)"},
      {"UNWIND [1, 2.5] AS x RETURN sum(x) AS s", "s: Float(3.5)"},
      {"UNWIND [2.5, 1] AS x RETURN sum(x) AS s", "s: Float(3.5)"},
      {"UNWIND [1, 2] AS x RETURN avg(x) AS a", "a: Float(1.5)"},
      {"UNWIND [1, 2, 3] AS x WITH sum(x) AS s RETURN s * 2 AS d", "d: Integer(12)"},
      {"UNWIND [[1, 'a'], [2, 'b'], [3, 'a']] AS p WITH p[1] AS k, sum(p[0]) AS s RETURN k, s ORDER BY k",
       "k, s: String(\"a\"), Integer(4) | String(\"b\"), Integer(2)"},
      {"UNWIND [9223372036854775807, 1] AS x RETURN sum(x) AS s", "!Runtime error: Integer overflow"},
      {"UNWIND [-9223372036854775807, -2] AS x RETURN sum(x) AS s", "!Runtime error: Integer overflow"},
      // The sum is the fold with +: once a Float, no Integer overflow.
      {"UNWIND [0.5, 9223372036854775807, 1] AS x RETURN sum(x) > 0 AS s", "s: Boolean(true)"},
  });
}

TEST_F(StatementTable, GroupsOfTextKeysAndOtherKeysInFirstMetOrder) {
  check({
      {"UNWIND ['a', 1, 'a', null, 'b', 1.0, 'b', 1, ''] AS k RETURN k, count(*) AS c",
       "k, c: String(\"a\"), Integer(2) | Integer(1), Integer(2) | null, Integer(1) | String(\"b\"), Integer(2) | "
       "Float(1.0), Integer(1) | String(\"\"), Integer(1)"},
      {"UNWIND ['x', 'y', 'x'] AS k WITH k, count(*) AS c RETURN k, c",
       "k, c: String(\"x\"), Integer(2) | String(\"y\"), Integer(1)"},
      {"UNWIND [['a', 1], ['a', 2], ['b', 1]] AS p RETURN p[0] AS k, sum(p[1]) AS s",
       "k, s: String(\"a\"), Integer(3) | String(\"b\"), Integer(1)"},
  });
}

TEST_F(StatementTable, ComputedKeysReadNodeAndRelationshipProperties) {
  write("CREATE (:P {name: 'Ann'})-[:R {since: 2020}]->(:P {name: 'Bob'})");
  PropertyMap params{{"key", PropertyValue("since")}};
  check({
      {"MATCH (n:P {name: 'Ann'}) RETURN n['name'] AS x", "x: String(\"Ann\")"},
      {"MATCH ()-[r:R]->() RETURN r[$key] AS x", "x: Integer(2020)"},
      {"MATCH (n:P {name: 'Ann'}) WITH n, 'na' + 'me' AS k RETURN n[k] AS x", "x: String(\"Ann\")"},
      {"MATCH (n:P) WHERE n['name'] = 'Bob' RETURN n.name AS x", "x: String(\"Bob\")"},
      {"MATCH (n:P {name: 'Ann'}) RETURN n['missing'] AS x", "x: null"},
      {"MATCH (n:P {name: 'Ann'}) RETURN n[null] AS x", "x: null"},
      {"MATCH p = (:P)-[:R]->() RETURN nodes(p)[1]['name'] AS x", "x: String(\"Bob\")"},
  },
        params);
}

TEST_F(StatementTable, PathVariablesInPatternExpressions) {
  write("CREATE (:P {name: 'Ann'})-[:R]->(:P {name: 'Bob'})-[:R]->(:P {name: 'Cid'})");
  check({
      {"MATCH (a:P {name: 'Ann'}) RETURN [p = (a)-->() | length(p)] AS x", "x: Array([Integer(1)])"},
      {"MATCH (a:P {name: 'Ann'}) RETURN [p = (a)-[:R*]->() | length(p)] AS x",
       "x: Array([Integer(1), Integer(2)])"},
      {"MATCH (a:P {name: 'Ann'}) RETURN [p = (a)-->(b)-->() WHERE length(p) = 2 | nodes(p)[2].name] AS x",
       "x: Array([String(\"Cid\")])"},
      {"MATCH (a:P) WHERE EXISTS { MATCH p = (a)-->()-->() WHERE length(p) = 2 } RETURN a.name AS x",
       "x: String(\"Ann\")"},
  });
}

TEST_F(StatementTable, BackQuotedNamesAreNames) {
  write("CREATE (:P {name: 'Ann'})");
  PropertyMap params{{"the param", PropertyValue(int64_t{7})}};
  check({
      {"WITH 1 AS `x` RETURN x", "x: Integer(1)"},
      {"WITH 1 AS x RETURN `x`", "x: Integer(1)"},
      {"RETURN 1 AS `the id`", "the id: Integer(1)"},
      {"RETURN 1 AS `a``b`", "a`b: Integer(1)"},
      {"RETURN 1 AS ``", ": Integer(1)"},
      {"WITH {name: 'a'} AS map RETURN map.`name` AS v", "v: String(\"a\")"},
      {"MATCH (`n`) RETURN n.name", "n.name: String(\"Ann\")"},
      {"MATCH (n:`P` {`name`: 'Ann'}) RETURN n.`name`", "n.name: String(\"Ann\")"},
      {"UNWIND [1] AS `my var` RETURN `my var` + 1 AS y", "y: Integer(2)"},
      {"RETURN $`the param` AS p", "p: Integer(7)"},
      {"RETURN `toUpper`('a') AS u", "u: String(\"A\")"},
      {"RETURN {`a b`: 1}.`a b` AS v", "v: Integer(1)"},
      {"WITH 2 AS `order` RETURN `order` AS o", "o: Integer(2)"},
      // The builders' own functions cannot be called by a back-quoted name.
      {"RETURN `$list`(1, 2) AS l", "!Semantic error: Unknown function: $list"},
  },
        params);
}

TEST_F(StatementTable, SkipAndLimitTakeExpressionsWithoutVariables) {
  PropertyMap params{{"n", PropertyValue("2")}};
  check({
      {"UNWIND [1, 2, 3, 4] AS x RETURN x SKIP toInteger('1') LIMIT 1 + 1", "x: Integer(2) | Integer(3)"},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT size([1, 2])", "x: Integer(1) | Integer(2)"},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT toInteger($n)", "x: Integer(1) | Integer(2)"},
      {"UNWIND [1, 2, 3] AS x WITH x SKIP abs(-2) RETURN x", "x: Integer(3)"},
      {"UNWIND [1, 2, 3] AS x RETURN x LIMIT CASE WHEN true THEN 1 ELSE 2 END", "x: Integer(1)"},
      {"RETURN 1 AS x LIMIT toInteger('-1')", "!Runtime error: Negative value for LIMIT: -1"},
      {"RETURN 1 AS x LIMIT toFloat('1.5')", "!Runtime error: Floating point value for LIMIT is not allowed"},
      {"RETURN 1 AS x SKIP toUpper('a')", "!Runtime error: SKIP value must be a non-negative integer"},
      {"RETURN 1 AS x SKIP 9223372036854775807 + toInteger('1')", "!Runtime error: Integer overflow"},
      {"UNWIND [1] AS x RETURN x LIMIT toInteger(x)",
       "!Semantic error: LIMIT value cannot refer to variables"},
  },
        params);
}

TEST_F(StatementTable, VariableLengthWithoutUpperBoundHasNoHopCap) {
  // A chain of 21 nodes: 20 relationships, more than any hop cap of 15.
  write("UNWIND range(0, 20) AS i CREATE (:C {i: i})");
  write("MATCH (a:C), (b:C) WHERE b.i = a.i + 1 CREATE (a)-[:R]->(b)");
  // A cycle of three: relationship uniqueness ends an unbounded search.
  write("CREATE (a:T {i: 0})-[:R]->(:T {i: 1})-[:R]->(:T {i: 2})-[:R]->(a)");
  check({
      {"MATCH (a:C {i: 0})-[:R*]->(b) RETURN count(*) AS c, max(b.i) AS far", "c, far: Integer(20), Integer(20)"},
      {"MATCH (a:C {i: 0})-[:R*3..]->(b) RETURN count(*) AS c", "c: Integer(18)"},
      {"MATCH (a:C {i: 20})<-[:R*]-(b) RETURN count(*) AS c", "c: Integer(20)"},
      {"MATCH (a:C {i: 0})-[:R*]-(b) RETURN count(*) AS c", "c: Integer(20)"},
      {"MATCH p = (a:C {i: 0})-[:R*18..]->(b) RETURN length(p) AS l ORDER BY l",
       "l: Integer(18) | Integer(19) | Integer(20)"},
      {"MATCH (a:T {i: 0})-[:R*]->(b) RETURN b.i AS i", "i: Integer(1) | Integer(2) | Integer(0)"},
      {"MATCH (a:T {i: 0})-[:R*]-(b) RETURN count(*) AS c", "c: Integer(6)"},
  });
}

TEST_F(StatementTable, UndirectedPatternExpressionsCountASelfLoopOnce) {
  write("CREATE (n:S)-[:L]->(n), (n)-[:L]->(:O)");
  check({
      {"MATCH (n:S)--(q) RETURN count(*) AS c", "c: Integer(2)"},
      {"MATCH (n:S) RETURN size([(n)--(q) | q]) AS c", "c: Integer(2)"},
      {"MATCH (n:S) RETURN size([(n)--(n) | 1]) AS c", "c: Integer(1)"},
      {"MATCH (n:S) RETURN size([(n)-[:L]-(q:S) | q]) AS c", "c: Integer(1)"},
      {"MATCH (n:S)-[:L*1..2]-(q) RETURN count(*) AS c", "c: Integer(3)"},
      {"MATCH (n:S) RETURN size([(n)-[:L*1..2]-(q) | q]) AS c", "c: Integer(3)"},
      {"MATCH (n:S) RETURN size([(n)-->(q) | q]) AS o, size([(n)<--(q) | q]) AS i",
       "o, i: Integer(2), Integer(1)"},
      {"MATCH (n:S) WHERE EXISTS { MATCH (n)--(q:S) } RETURN count(*) AS c", "c: Integer(1)"},
  });
}

TEST_F(StatementTable, LabelTestsAreNamedAsWritten) {
  write("CREATE (:P:Q {name: 'Ann'})");
  check({
      {"MATCH (n:P) RETURN (n:Foo)", "(n:Foo): Boolean(false)"},
      {"MATCH (n:P) RETURN n:P", "n:P: Boolean(true)"},
      {"MATCH (n:P) RETURN n:P:Q, n.name", "n:P:Q, n.name: Boolean(true), String(\"Ann\")"},
      {"MATCH (n:P) WITH n RETURN n:Q AS q, n:Q", "q, n:Q: Boolean(true), Boolean(true)"},
      {"UNWIND [1] AS x RETURN x:P, (x:P:Q)", "x:P, (x:P:Q): Boolean(false), Boolean(false)"},
      // List and map literals over variables are named by position, as
      // every other operator expression.
      {"MATCH (n:P) RETURN {a: n.name}, [n.name]", "col_0, col_1: Map({\"a\": String(\"Ann\")}), "
                                                   "Array([String(\"Ann\")])"},
  });
  // Plan texts show label tests and literals as written too.
  std::string plan = run("EXPLAIN MATCH (n) WHERE n:P AND [n.name, 1] <> {a: n.name} RETURN n");
  EXPECT_NE(plan.find("n:P"), std::string::npos) << plan;
  EXPECT_NE(plan.find("[n.name, Integer(1)] <> {a: n.name}"), std::string::npos) << plan;
  EXPECT_EQ(plan.find('$'), std::string::npos) << plan;
}

TEST_F(StatementTable, NumbersAtTheEdges) {
  check({
      {"RETURN -9223372036854775808 AS x", "x: Integer(-9223372036854775808)"},
      {"RETURN -(-9223372036854775808) AS x", "!Runtime error: Integer overflow"},
      {"RETURN -(-9223372036854775807 - 1) AS x", "!Runtime error: Integer overflow"},
      {"RETURN [-(-9223372036854775808)] AS x", "!Runtime error: Integer overflow"},
      {"RETURN -(-9223372036854775807) AS x", "x: Integer(9223372036854775807)"},
      {"RETURN toInteger(0.0 / 0.0) AS x", "x: null"},
      {"RETURN toInteger('NaN') AS x", "x: null"},
      {"RETURN toInteger(2.9) AS x", "x: Integer(2)"},
      {"RETURN datetime.fromepoch(1, 5000000) AS x", "x: DateTime(1005)"},
      {"RETURN datetime.fromepoch(9223372036854775) AS x", "!Runtime error: DateTime out of range"},
      {"RETURN datetime.fromepoch(-9223372036854775) AS x", "!Runtime error: DateTime out of range"},
      {"RETURN localtime({hour: 25}) AS x", "x: DateTime(90000000)"},
      {"RETURN localtime({hour: 100000000000}) AS x", "!Runtime error: DateTime out of range"},
      {"RETURN datetime('2024-01-01T00:00:00Z') + duration({years: 40000}) AS x",
       "!Runtime error: DateTime out of range"},
  });
}

TEST_F(StatementTable, AlgorithmProceduresHonourLabelAndType) {
  // An R-triangle and an S-triangle sharing two :A nodes, and an R-triangle
  // of :B nodes.
  write(
      "CREATE (a1:A), (a2:A), (a3:A), (a4:A), (b1:B), (b2:B), (b3:B), "
      "(a1)-[:R]->(a2)-[:R]->(a3)-[:R]->(a1), (a1)-[:S]->(a2)-[:S]->(a4)-[:S]->(a1), "
      "(b1)-[:R]->(b2)-[:R]->(b3)-[:R]->(b1)");
  check({
      {"CALL algo.triangleCount('A', 'R') YIELD triangles RETURN triangles", "triangles: Integer(1)"},
      {"CALL algo.triangleCount(null, 'R') YIELD triangles RETURN triangles", "triangles: Integer(2)"},
      {"CALL algo.triangleCount('A') YIELD triangles RETURN triangles", "triangles: Integer(2)"},
      {"CALL algo.triangleCount() YIELD triangles RETURN triangles", "triangles: Integer(3)"},
      {"CALL algo.scc('A', 'R') YIELD node, componentId "
       "RETURN count(*) AS n, count(DISTINCT componentId) AS c",
       "n, c: Integer(4), Integer(2)"},
      {"CALL algo.scc('B') YIELD node, componentId RETURN count(*) AS n, count(DISTINCT componentId) AS c",
       "n, c: Integer(3), Integer(1)"},
      {"CALL algo.scc() YIELD node, componentId RETURN count(*) AS n, count(DISTINCT componentId) AS c",
       "n, c: Integer(7), Integer(2)"},
  });
}

TEST_F(StatementTable, VectorScoresOfAnL2IndexFallWithTheDistance) {
  write("CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {dimensions: 2, similarity: 'l2'}");
  write("UNWIND [0, 1, 3, 10] AS d CREATE (:V {d: d, e: [d, 0]})");
  check({
      {"CALL db.index.vector.queryNodes('V', 'e', [0, 0], 4) YIELD node, score RETURN node.d AS d, score",
       "d, score: Integer(0), Float(1.0) | Integer(1), Float(0.5) | Integer(3), Float(0.25) | "
       "Integer(10), Float(0.09090909361839294)"},
  });
  // Created again with the same options: kept, vectors and all; with other
  // options: refused, and the index unchanged.
  write("CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {dimensions: 2, similarity: 'l2'}");
  EXPECT_EQ(run("CALL db.index.vector.queryNodes('V', 'e', [0, 0], 9) YIELD node RETURN count(*) AS c"),
            "c: Integer(4)");
  auto refused = engine_.execute_script_mut(
      "CREATE VECTOR INDEX v FOR (n:V) ON (n.e) OPTIONS {dimensions: 3, similarity: 'l2'}", store_, "default", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("Vector index on :V(e) already exists with 2 dimensions and metric L2"),
            std::string::npos)
      << refused.error().to_string();
  EXPECT_EQ(store_.vector_indexes()->get_index("V", "e")->dimensions(), 2u);
  // A node's vector written twice is one vector, found once.
  write("MATCH (n:V {d: 3}) SET n.e = [0.5, 0]");
  EXPECT_EQ(run("CALL db.index.vector.queryNodes('V', 'e', [0, 0], 9) YIELD node RETURN node.d AS d"),
            "d: Integer(0) | Integer(3) | Integer(1) | Integer(10)");
  EXPECT_EQ(testing::store_problems(store_), std::vector<std::string>{});
}

// Null is one value for DISTINCT, grouping, UNION and row equality, whether
// a missing property, a function over null, an unmatched CASE or a literal
// made it.
TEST_F(StatementTable, NullIsOneValueWhereverItCameFrom) {
  write("CREATE (:N {y: 'A'}), (:N), (:N {x: 1})");
  check({
      {"RETURN toUpper(null) AS v UNION RETURN null AS v", "v: null"},
      {"MATCH (n:N) WHERE n.y IS NULL RETURN toLower(n.y) AS v UNION MATCH (n:N) RETURN n.z AS v", "v: null"},
      {"MATCH (n:N) RETURN CASE WHEN n.x = 1 THEN coalesce(n.z, toLower(n.z)) ELSE n.z END AS k, count(*) AS c",
       "k, c: null, Integer(3)"},
      {"MATCH (n:N) RETURN CASE WHEN n.x = 1 THEN toUpper(n.y) ELSE n.y END AS k, count(*) AS c ORDER BY c",
       "k, c: String(\"A\"), Integer(1) | null, Integer(2)"},
      {"UNWIND [1, 2, 3] AS x RETURN DISTINCT CASE x WHEN 1 THEN toUpper(null) WHEN 2 THEN [][0] END AS k",
       "k: null"},
      {"UNWIND [1, 2] AS x WITH DISTINCT CASE x WHEN 1 THEN toUpper(null) END AS k RETURN k", "k: null"},
      {"MATCH (n:N) WITH n.z AS a, toLower(n.z) AS b RETURN count(DISTINCT [a]) AS c", "c: Integer(1)"},
      // Near neighbours: null still differs from every other value, UNION
      // ALL keeps every row, and null = null is null.
      {"RETURN null AS v UNION RETURN 0 AS v UNION RETURN '' AS v", "v: null | Integer(0) | String(\"\")"},
      {"RETURN toUpper(null) AS v UNION ALL RETURN null AS v", "v: null | null"},
      {"RETURN toUpper(null) = null AS e, null IN [toUpper(null)] AS i", "e, i: null, null"},
      {"MATCH (n:N) RETURN n.y AS y ORDER BY toUpper(n.y), n.z", "y: null | null | String(\"A\")"},
      {"UNWIND [null, 1, toUpper(null)] AS x RETURN collect(x) AS l, count(x) AS c", "l, c: Array([Integer(1)]), Integer(1)"},
  });
}

// -0.0 is 0.0 for comparisons, equality, DISTINCT, grouping, UNION and the
// keys and ranges of an index, which changes no answer: every statement
// runs without the index and with it. Only the text keeps the sign. Each
// beside a near neighbour that keeps its answer (a nonzero bound, UNION
// ALL, a value that differs).
TEST_F(StatementTable, NegativeZeroIsZero) {
  write("CREATE (:B {f: 0.0}), (:B {f: -0.0}), (:B {f: 0.5}), (:B {f: -0.5}), (:B {f: 0})");
  const std::vector<Case> cases = {
      {"MATCH (b:B) WHERE b.f > -0.0 RETURN b.f AS f", "f: Float(0.5)"},
      {"MATCH (b:B) WHERE b.f < 0.0 RETURN b.f AS f", "f: Float(-0.5)"},
      {"MATCH (b:B) WHERE b.f >= 0.0 RETURN toString(b.f) AS f ORDER BY f",
       "f: String(\"-0\") | String(\"0\") | String(\"0\") | String(\"0.5\")"},
      {"MATCH (b:B) WHERE b.f <= -0.0 RETURN toString(b.f) AS f ORDER BY f",
       "f: String(\"-0\") | String(\"-0.5\") | String(\"0\") | String(\"0\")"},
      {"MATCH (b:B) WHERE b.f = -0.0 RETURN count(*) AS c", "c: Integer(3)"},
      {"MATCH (b:B {f: 0.0}) RETURN count(*) AS c", "c: Integer(3)"},
      {"MATCH (b:B) WHERE b.f IN [-0.0] RETURN count(*) AS c", "c: Integer(3)"},
      {"MATCH (b:B) WHERE b.f > -0.0 AND b.f <= 0.5 RETURN count(*) AS c", "c: Integer(1)"},
      {"MATCH (b:B) WHERE b.f >= -0.0 AND b.f <= 0.0 RETURN count(*) AS c", "c: Integer(3)"},
      // Neighbours: bounds beside zero.
      {"MATCH (b:B) WHERE b.f > -0.5 RETURN count(*) AS c", "c: Integer(4)"},
      {"MATCH (b:B) WHERE b.f < 0.5 RETURN count(*) AS c", "c: Integer(4)"},
      {"MATCH (b:B) WHERE b.f = 0.5 RETURN count(*) AS c", "c: Integer(1)"},
      // Aggregates and sets of values over the graph's zeros.
      {"MATCH (b:B) RETURN count(DISTINCT b.f) AS c", "c: Integer(4)"},
      {"MATCH (b:B) RETURN size(collect(DISTINCT b.f)) AS c", "c: Integer(4)"},
  };
  check(cases);
  write("CREATE INDEX FOR (b:B) ON (b.f)");
  EXPECT_NE(run("EXPLAIN MATCH (b:B) WHERE b.f > -0.0 RETURN b.f AS f").find("IndexScan"), std::string::npos);
  check(cases);
  check({
      {"RETURN -0.0 < 0.0 AS lt, -0.0 = 0.0 AS eq, -0.0 <= 0.0 AS le, 0.0 > -0.0 AS gt, -0.0 <> 0.0 AS ne",
       "lt, eq, le, gt, ne: Boolean(false), Boolean(true), Boolean(true), Boolean(false), Boolean(false)"},
      {"RETURN [-0.0] < [0.0] AS lt, [-0.0] = [0.0] AS eq, {a: -0.0} = {a: 0.0} AS m",
       "lt, eq, m: Boolean(false), Boolean(true), Boolean(true)"},
      {"RETURN -0.5 < 0.0 AS lt, 0.0 < 0.5 AS gt", "lt, gt: Boolean(true), Boolean(true)"},
      {"UNWIND [0.0, -0.0, 0.5] AS x RETURN count(DISTINCT x) AS c", "c: Integer(2)"},
      {"UNWIND [0.0, -0.0, 0.5] AS x RETURN collect(DISTINCT x) AS l", "l: Array([Float(0.0), Float(0.5)])"},
      {"UNWIND [[0.0], [-0.0], [0.5]] AS x RETURN count(DISTINCT x) AS c", "c: Integer(2)"},
      {"UNWIND [0.0, -0.0, 0.5] AS x RETURN x, count(*) AS c", "x, c: Float(0.0), Integer(2) | Float(0.5), Integer(1)"},
      {"UNWIND [0.0, -0.0, 0.5] AS x RETURN DISTINCT x", "x: Float(0.0) | Float(0.5)"},
      {"UNWIND [-0.0, 0.0] AS x WITH DISTINCT x RETURN x", "x: Float(-0.0)"},
      {"RETURN 0.0 AS x UNION RETURN -0.0 AS x", "x: Float(0.0)"},
      {"RETURN 0.0 AS x UNION ALL RETURN -0.0 AS x", "x: Float(0.0) | Float(-0.0)"},
      {"RETURN 0.0 AS x UNION RETURN 0.5 AS x", "x: Float(0.0) | Float(0.5)"},
      // Ties in ORDER BY keep the input order.
      {"UNWIND [0.0, -0.5, -0.0] AS x RETURN x ORDER BY x", "x: Float(-0.5) | Float(0.0) | Float(-0.0)"},
      // The text keeps the sign.
      {"RETURN toString(-0.0) AS s, toString(0.0) AS z", "s, z: String(\"-0\"), String(\"0\")"},
  });
}

// Result columns: different expressions never share a name; a name really
// given twice is refused, through * too.
TEST_F(StatementTable, DifferentExpressionsNeverShareAColumnName) {
  write("CREATE (:M {a: true, b: false}), (:M {a: true, b: true})");
  check({
      {"MATCH (n:M) RETURN sum(CASE WHEN n.a THEN 1 END), sum(CASE WHEN n.b THEN 1 END)",
       "sum(CASE WHEN n.a THEN 1 END), sum(CASE WHEN n.b THEN 1 END): Integer(2), Integer(1)"},
      {"MATCH (n:M) RETURN count(n.a), COUNT(n.a)", "count(n.a), COUNT(n.a): Integer(2), Integer(2)"},
      {"MATCH (n:M) RETURN avg(n.x + 1), avg(n.x + 2), count(*)", "avg(n.x + 1), avg(n.x + 2), count(): null, null, Integer(2)"},
      // An alias spelling the rule's name leaves the other item its text.
      {"MATCH (n:M) RETURN sum(size([n.a])), 0 AS `sum(?)`", "sum(size([n.a])), sum(?): Integer(2), Integer(0)"},
      {"RETURN 1 AS col_1, 2", "col_1, 2: Integer(1), Integer(2)"},
      // The rule's names stand where they differ.
      {"MATCH (n:M) RETURN count(*), sum(size([n.a]))", "count(), sum(?): Integer(2), Integer(2)"},
      {"RETURN 1, 2", "col_0, col_1: Integer(1), Integer(2)"},
      // Really named twice.
      {"WITH 1 AS x, 2 AS y RETURN *, y AS x", "!Planning error: Column name 'x' appears more than once in RETURN"},
      {"WITH 1 AS x, 2 AS y RETURN *, x", "!Planning error: Column name 'x' appears more than once in RETURN"},
      {"WITH 1 AS x, 2 AS y WITH *, y AS x RETURN x, y",
       "!Planning error: Column name 'x' appears more than once in WITH"},
      {"MATCH (n:M) RETURN n.a, n.b AS `n.a`", "!Planning error: Column name 'n.a' appears more than once in RETURN"},
      {"MATCH (n:M) RETURN sum(n.a + 1), sum(n.a + 1)",
       "!Planning error: Column name 'sum(n.a + 1)' appears more than once in RETURN"},
      // Near neighbours through *.
      {"WITH 1 AS x, 2 AS y RETURN *, y AS z", "x, y, z: Integer(1), Integer(2), Integer(2)"},
      {"WITH 1 AS x, 2 AS y WITH *, y AS z RETURN x, y, z", "x, y, z: Integer(1), Integer(2), Integer(2)"},
      {"WITH 1 AS x, 2 AS y WITH *, x + y AS x2 RETURN *", "x, x2, y: Integer(1), Integer(3), Integer(2)"},
  });
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

class ClauseOrder : public StatementTable {
 protected:
  // The text of a statement run on the write path.
  std::string run_mut(std::string_view text) {
    auto r = engine_.execute_script_mut(text, store_, "default", {});
    return r ? result_text(*r) : absl::StrCat("!", r.error().to_string());
  }
};

// The clauses of a part run in the order written, each on the rows before
// it, and each condition where what it reads is bound.
TEST_F(ClauseOrder, ClausesRunOnTheRowsBeforeThem) {
  write("CREATE (:L {items: [1, 3]}), (:P {id: 1}), (:P {id: 2}), (:P {id: 3}), ({x: 7})");
  check({
      {"MATCH (a:L) UNWIND a.items AS y MATCH (b:P {id: y}) RETURN b.id AS id ORDER BY id",
       "id: Integer(1) | Integer(3)"},
      {"UNWIND [1] AS u MATCH (n) WHERE u = 1 UNWIND [n.x] AS v WITH v WHERE v IS NOT NULL RETURN v",
       "v: Integer(7)"},
      // A later MATCH grows from the node an earlier one bound.
      {"MATCH (a:P {id: 1}) MATCH (b:P) WHERE b.id = a.id + 1 RETURN b.id AS id", "id: Integer(2)"},
      {"MATCH (a:P {id: 3}) OPTIONAL MATCH (b:P) WHERE b.id = a.id + 1 RETURN a.id AS a, b AS b",
       "a, b: Integer(3), null"},
      // A CALL with YIELD before a WITH.
      {"CALL db.labels() YIELD label WITH label WHERE label <> 'L' RETURN label ORDER BY label",
       "label: String(\"P\")"},
  });
}

// A WITH's WHERE and ORDER BY see the incoming names too; with DISTINCT or
// aggregation only what it projects.
TEST_F(ClauseOrder, WithSeesItsIncomingNames) {
  write("CREATE (a:K {n: 'a'})-[:K]->(b:K {n: 'b'})-[:K]->(c:K {n: 'c'}), (a)-[:K]->(c), "
        "(b)-[:K]->(d:K {n: 'd'})");
  check({
      {"UNWIND [{a: 1, b: 'x'}, {a: 2, b: 'y'}] AS m WITH m.a AS a WHERE m.b = 'y' RETURN a", "a: Integer(2)"},
      {"UNWIND [{a: 1, b: 'x'}, {a: 2, b: 'y'}] AS m WITH m.a AS a ORDER BY m.b DESC RETURN a",
       "a: Integer(2) | Integer(1)"},
      // An item's name hides the incoming name it repeats.
      {"UNWIND [1, 2, 3] AS x WITH x * 10 AS x WHERE x > 15 RETURN x", "x: Integer(20) | Integer(30)"},
      // Friends of friends who are not friends yet.
      {"MATCH (a:K)-[:K]->(b)-[:K]->(c) OPTIONAL MATCH (a)-[r:K]->(c) WITH a, c WHERE r IS NULL "
       "RETURN a.n AS a, c.n AS c",
       "a, c: String(\"a\"), String(\"d\")"},
      {"UNWIND [1, 1, 2] AS x WITH DISTINCT x AS y WHERE y > 1 RETURN y", "y: Integer(2)"},
  });
}

// Aggregates nested in expressions are computed once per group; ORDER BY
// reads an alias anywhere in its keys.
TEST_F(ClauseOrder, NestedAggregatesAndAliasesInSortKeys) {
  check({
      {"UNWIND [3, 1, 2] AS x RETURN collect(x)[0] AS first", "first: Integer(3)"},
      {"UNWIND [1, 2] AS v RETURN [y IN collect(v) | y * 10] AS l", "l: Array([Integer(10), Integer(20)])"},
      {"UNWIND [1, 2, 2] AS x RETURN size(collect(x)) AS n, any(y IN collect(x) WHERE y > 1) AS big",
       "n, big: Integer(3), Boolean(true)"},
      {"UNWIND [5, 6] AS x RETURN head(collect(x)) + count(*) AS h", "h: Integer(7)"},
      {"UNWIND [] AS x RETURN size(collect(x)) AS n", "n: Integer(0)"},
      {"UNWIND [[1, 'a'], [2, 'a'], [3, 'b']] AS p WITH p[1] AS k, collect(p[0])[-1] AS last "
       "RETURN k, last ORDER BY k",
       "k, last: String(\"a\"), Integer(2) | String(\"b\"), Integer(3)"},
      {"UNWIND [1, 2, 3] AS x RETURN x AS v ORDER BY CASE WHEN v > 1 THEN 0 ELSE 1 END, v",
       "v: Integer(2) | Integer(3) | Integer(1)"},
      {"UNWIND [1, 2, 3] AS x RETURN x AS v, count(*) AS c ORDER BY CASE WHEN v > 1 THEN 0 ELSE 1 END, v",
       "v, c: Integer(2), Integer(1) | Integer(3), Integer(1) | Integer(1), Integer(1)"},
  });
}

// The relationships of one MATCH are distinct across its comma-separated
// patterns too.
TEST_F(ClauseOrder, RelationshipsAreDistinctAcrossPatterns) {
  write("CREATE (:A)-[:R]->(:B), (:C)-[:R]->(:D)");
  check({
      {"MATCH (a)-[r]->(b), (c)-[s]->(d) RETURN count(*) AS n", "n: Integer(2)"},
      {"MATCH (a)-[r]->(b) MATCH (c)-[s]->(d) RETURN count(*) AS n", "n: Integer(4)"},
  });
}

// The writes of a FOREACH body run in the order written, for each element
// in turn; a FOREACH may stand before a WITH; every row after an UNWIND goes
// on.
TEST_F(ClauseOrder, WritesRunInTheOrderWritten) {
  write("CREATE (:N {c: 5})");
  EXPECT_EQ(run_mut("MATCH (n:N) SET n.c = 0 FOREACH (x IN [1, 2] | CREATE (:T {c: n.c}) SET n.c = n.c + 1)"),
            ":");
  check({{"MATCH (t:T) RETURN t.c AS c ORDER BY c", "c: Integer(0) | Integer(1)"},
         {"MATCH (n:N) RETURN n.c AS c", "c: Integer(2)"}});
  EXPECT_EQ(run_mut("MATCH (n:N) FOREACH (x IN [1] | SET n.f = x) WITH n RETURN n.f AS f"), "f: Integer(1)");
  EXPECT_EQ(run_mut("UNWIND [1, 1, 2] AS x CREATE (:U {v: x}) WITH x RETURN count(*) AS n"), "n: Integer(3)");
  EXPECT_EQ(run_mut("MATCH (n:N) FOREACH (x IN [1] | REMOVE n.f) RETURN n.f AS f"), "f: null");
  EXPECT_EQ(testing::store_problems(store_), std::vector<std::string>{});
}

// A MATCH or OPTIONAL MATCH after a WITH reads the graph once the rows
// before it are there: after the writes that made them.
TEST_F(ClauseOrder, ALaterMatchOrOptionalMatchSeesTheWritesBeforeIt) {
  EXPECT_EQ(run_mut("UNWIND [1, 2, 3] AS k CREATE (n:W {k: k}) WITH n MATCH (m:W) WHERE m.k = n.k "
                    "RETURN count(*) AS c"),
            "c: Integer(3)");
  EXPECT_EQ(run_mut("UNWIND [4, 5] AS k CREATE (n:V {k: k}) WITH n OPTIONAL MATCH (m:V) WHERE m.k = n.k "
                    "RETURN count(m) AS c"),
            "c: Integer(2)");
  // Its neighbours without the equality: a product.
  EXPECT_EQ(run_mut("UNWIND [1, 2] AS k CREATE (n:U {k: k}) WITH n MATCH (m:U) RETURN count(*) AS c"),
            "c: Integer(4)");
  EXPECT_EQ(run_mut("UNWIND [1, 2] AS k CREATE (n:S {k: k}) WITH n OPTIONAL MATCH (m:S) RETURN count(*) AS c"),
            "c: Integer(4)");
  EXPECT_EQ(run_mut("UNWIND [1, 2] AS k CREATE (n:R {k: k}) WITH n OPTIONAL MATCH (m:R) WHERE m.k > n.k "
                    "RETURN count(m) AS c"),
            "c: Integer(1)");
  EXPECT_EQ(testing::store_problems(store_), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

// A write statement with the rows it gives, then a read of the graph it
// leaves, on a fresh store each.
struct WriteCase {
  const char* setup;      // run first (may be empty)
  const char* statement;  // on the write path; its result, or "!" and the error
  const char* expected;
  const char* check;  // a read of the graph afterwards, and its result
  const char* checked;
};

class WriteTable : public ClauseOrder {
 protected:
  void check_writes(const std::vector<WriteCase>& cases) {
    for (const WriteCase& c : cases) {
      SCOPED_TRACE(c.statement);
      store_.clear();
      if (*c.setup != '\0') write(c.setup);
      EXPECT_EQ(run_mut(c.statement), c.expected);
      EXPECT_EQ(run(c.check), c.checked);
      EXPECT_EQ(testing::store_problems(store_), std::vector<std::string>{});
    }
  }
};

// Every row's writes happen whatever LIMIT keeps, and what a statement
// returns after its writes is what is stored.
TEST_F(WriteTable, RowsReturnedAfterWritesShowTheStore) {
  check_writes({
      {"", "CREATE (n:N {v: 1}) RETURN n.v AS v LIMIT 0", "v:", "MATCH (n:N) RETURN count(*) AS c", "c: Integer(1)"},
      {"", "UNWIND [1, 2, 3] AS x CREATE (n:N {v: x}) RETURN n.v AS v LIMIT 1", "v: Integer(1)",
       "MATCH (n:N) RETURN count(*) AS c", "c: Integer(3)"},
      {"", "UNWIND [1, 2] AS x CREATE (:N) WITH x LIMIT 0 CREATE (:M)", ":",
       "MATCH (n) RETURN labels(n)[0] AS l, count(*) AS c", "l, c: String(\"N\"), Integer(2)"},
      {"", "CREATE (a {nums: [1, 2]}) SET a.nums = a.nums + [3] RETURN a.nums AS nums",
       "nums: Array([Integer(1), Integer(2), Integer(3)])", "MATCH (a) RETURN a.nums AS nums",
       "nums: Array([Integer(1), Integer(2), Integer(3)])"},
      {"", "CREATE (a:A {t: 'x'}) SET a.t = 'y' RETURN properties(a) AS p", "p: Map({\"t\": String(\"y\")})",
       "MATCH (a:A) RETURN a.t AS t", "t: String(\"y\")"},
      // A later row's writes are seen by every row's RETURN.
      {"", "UNWIND [1, 2] AS x CREATE (:P)-[:R]->(:Q) RETURN x, size([(p:P)-->() | p]) AS s",
       "x, s: Integer(1), Integer(2) | Integer(2), Integer(2)", "MATCH (p:P) RETURN count(*) AS c", "c: Integer(2)"},
  });
}

// Entities deleted earlier in the statement keep their id and type; DELETE
// takes any expression that gives a node, relationship or path.
TEST_F(WriteTable, DeletedEntitiesAndDeleteOfExpressions) {
  const char* two = "CREATE (:A {n: 1})-[:R]->(:B {n: 2})";
  check_writes({
      {two, "MATCH ()-[r]->() DELETE r RETURN type(r) AS t", "t: String(\"R\")", "MATCH ()-[r]->() RETURN count(*) AS c",
       "c: Integer(0)"},
      {two, "MATCH (n:A) DETACH DELETE n RETURN id(n) AS i", "i: Integer(1)", "MATCH (n) RETURN count(*) AS c",
       "c: Integer(1)"},
      // A deleted entity's properties read as null.
      {two, "MATCH (n:A) DETACH DELETE n RETURN n.n AS v", "v: null", "MATCH (n) RETURN n.n AS v", "v: Integer(2)"},
      {two, "MATCH (n:B) WITH {k: n} AS m DETACH DELETE m.k", ":", "MATCH (n) RETURN n.n AS v", "v: Integer(1)"},
      {two, "MATCH p = (:A)-->() DELETE relationships(p)[0], nodes(p)[1]", ":", "MATCH (n) RETURN n.n AS v",
       "v: Integer(1)"},
      {two, "MATCH (n) WITH n ORDER BY n.n WITH collect(n) AS ns DETACH DELETE head(ns)", ":",
       "MATCH (n) RETURN n.n AS v", "v: Integer(2)"},
      {two, "MATCH (n:A) DELETE n.n", "!Semantic error: DELETE requires a node, relationship or path: n.n",
       "MATCH (n) RETURN count(*) AS c", "c: Integer(2)"},
      {two, "MATCH (n:A) WITH n, {k: n.n} AS m DELETE m.k",
       "!Type error: DELETE requires a node, relationship or path: m.k", "MATCH (n) RETURN count(*) AS c",
       "c: Integer(2)"},
      // Expressions are quoted as written.
      {two, "MATCH (n) DELETE 1 + 1", "!Semantic error: DELETE requires a node, relationship or path: 1 + 1",
       "MATCH (n) RETURN count(*) AS c", "c: Integer(2)"},
      {two, "MATCH (n:A) WITH n, [n.n] AS l DELETE coalesce(l[0], -(2 * 3), 'x', null)",
       "!Type error: DELETE requires a node, relationship or path: coalesce(l[0], -(2 * 3), 'x', null)",
       "MATCH (n) RETURN count(*) AS c", "c: Integer(2)"},
      {two, "MATCH (n:A) WITH n, [n] AS l DETACH DELETE coalesce(l[0], -(2 * 3), 'x', null)", ":",
       "MATCH (n) RETURN count(*) AS c", "c: Integer(1)"},
  });
}

// A unique constraint refuses a write with one error whichever clause
// writes: the store's, as a "Graph error", from CREATE (alone, a batch of
// rows, a node made with a relationship) as from MERGE and SET.
TEST_F(WriteTable, AUniqueConstraintViolationIsOneGraphErrorWhateverClauseWrites) {
  const char* taken = "CREATE CONSTRAINT FOR (n:W) REQUIRE n.k IS UNIQUE; CREATE (:W {k: 1}), (:V {k: 2})";
  const char* refused = "!Graph error: Constraint violation: Node already exists with label `W` and k = 1";
  const char* count = "MATCH (n) RETURN count(*) AS c";
  check_writes({
      {taken, "CREATE (:W {k: 1})", refused, count, "c: Integer(2)"},
      {taken, "UNWIND [3, 1] AS x CREATE (:W {k: x})", refused, count, "c: Integer(2)"},
      {taken, "MATCH (v:V) CREATE (v)-[:R]->(:W {k: 1})", refused, count, "c: Integer(2)"},
      {taken, "MERGE (:W {k: 1, other: true})", refused, count, "c: Integer(2)"},
      {taken, "MATCH (v:V) SET v:W, v.k = 1", refused, count, "c: Integer(2)"},
      {taken, "MATCH (v:V) SET v.k = 1, v:W", refused, count, "c: Integer(2)"},
      // The neighbour: a value the constraint does not hold is written.
      {taken, "CREATE (:W {k: 3})", ":", count, "c: Integer(3)"},
  });
}

// MERGE matches with "=" (1 = 1.0, as the indexes and constraints do), binds
// every match, and binds a path variable.
TEST_F(WriteTable, MergeMatchesEveryMatchAndBindsPaths) {
  check_writes({
      {"CREATE CONSTRAINT FOR (n:W) REQUIRE n.k IS UNIQUE; CREATE (:W {k: 1})",
       "MERGE (n:W {k: 1.0}) RETURN n.k AS k", "k: Integer(1)", "MATCH (n:W) RETURN count(*) AS c", "c: Integer(1)"},
      {"CREATE (:W {k: 1})", "MERGE (n:W {k: 1.0}) RETURN n.k AS k", "k: Integer(1)",
       "MATCH (n:W) RETURN count(*) AS c", "c: Integer(1)"},
      {"CREATE (:M {a: 1, i: 1}), (:M {a: 1, i: 2}), (:M {a: 2, i: 3})",
       "MERGE (n:M {a: 1}) ON MATCH SET n.hit = true RETURN n.i AS i ORDER BY i", "i: Integer(1) | Integer(2)",
       "MATCH (n:M) RETURN n.i AS i, n.hit AS hit ORDER BY i",
       "i, hit: Integer(1), Boolean(true) | Integer(2), Boolean(true) | Integer(3), null"},
      {"CREATE (:A {i: 1})-[:R]->(:B), (:A {i: 2})-[:R]->(:B), (:A {i: 3})",
       "MERGE (a:A)-[:R]->(b:B) RETURN a.i AS i ORDER BY i", "i: Integer(1) | Integer(2)",
       "MATCH ()-[r]->() RETURN count(r) AS c", "c: Integer(2)"},
      {"", "MERGE p = (a:X {num: 1}) RETURN length(p) AS l", "l: Integer(0)", "MATCH (n:X) RETURN count(*) AS c",
       "c: Integer(1)"},
      {"CREATE (:X {num: 1})-[:R]->(:Y)", "MERGE p = (a:X {num: 1})-[:R]->(:Y) RETURN length(p) AS l, nodes(p)[0].num AS n",
       "l, n: Integer(1), Integer(1)", "MATCH (n) RETURN count(*) AS c", "c: Integer(2)"},
      {"", "MERGE p = (a:X)-[:R]->(b:Y) RETURN length(p) AS l", "l: Integer(1)", "MATCH ()-[r]->() RETURN count(*) AS c",
       "c: Integer(1)"},
      // Each row sees the merges of the rows before it.
      {"", "UNWIND [1, 1, 2] AS x MERGE (n:P {id: x}) ON CREATE SET n.c = 1 ON MATCH SET n.c = n.c + 1 RETURN count(*) AS c",
       "c: Integer(3)", "MATCH (n:P) RETURN n.id AS id, n.c AS c ORDER BY id",
       "id, c: Integer(1), Integer(2) | Integer(2), Integer(1)"},
  });
}

// MERGE matches the whole pattern, the names bound before it fixed; without
// a match it creates every element not bound before it, never binding a
// new element to a node that exists.
TEST_F(WriteTable, MergeOfAPathMatchesOrCreatesItWhole) {
  check_writes({
      // The new end is a new node, not the bound one.
      {"CREATE ({uid: 4})", "MATCH (a {uid: 4}) MERGE (a)-[:S]->(b) ON CREATE SET b.uid = 102 "
                            "RETURN a.uid AS a, b.uid AS b, a = b AS same",
       "a, b, same: Integer(4), Integer(102), Boolean(false)",
       "MATCH (n) OPTIONAL MATCH (n)-[:S]->(m) RETURN n.uid AS n, m.uid AS m ORDER BY n",
       "n, m: Integer(4), Integer(102) | Integer(102), null"},
      // Both ends new: two new nodes, however many fit.
      {"CREATE (:C {i: 1})", "MERGE (x:C)-[:R]->(y:C) RETURN x.i AS x, y.i AS y", "x, y: null, null",
       "MATCH (c:C) RETURN count(*) AS c, sum(size([(c)-[:R]->(c) | 1])) AS loops", "c, loops: Integer(3), Integer(0)"},
      {"CREATE (:C {i: 1})-[:R]->(:C {i: 2})", "MERGE (x:C)-[:R]->(y:C) RETURN x.i AS x, y.i AS y",
       "x, y: Integer(1), Integer(2)", "MATCH (c:C) RETURN count(*) AS c", "c: Integer(2)"},
      {"CREATE (:A {k: 1}), (:B {k: 2})", "MERGE (a:A {k: 1})-[:R]->(b:B {k: 2}) RETURN count(*) AS c", "c: Integer(1)",
       "MATCH (n) RETURN labels(n)[0] AS l, n.k AS k, size([(n)-[:R]->() | 1]) AS r ORDER BY l, r",
       "l, k, r: String(\"A\"), Integer(1), Integer(0) | String(\"A\"), Integer(1), Integer(1) | "
       "String(\"B\"), Integer(2), Integer(0) | String(\"B\"), Integer(2), Integer(0)"},
      // A node written twice is one node: a self-loop as written.
      {"CREATE (:L)", "MERGE (x:L)-[:R]->(x) RETURN count(*) AS c", "c: Integer(1)",
       "MATCH (x:L) RETURN count(*) AS c, sum(size([(x)-[:R]->(x) | 1])) AS loops", "c, loops: Integer(2), Integer(1)"},
      // ON CREATE writes the node bound before the MERGE as well as the one
      // it created; ON MATCH writes every matched element.
      {"CREATE (:A {uid: 4})", "MATCH (a:A) MERGE (a)-[:S]->(b:B) ON CREATE SET a.uid = 5, b.made = true "
                               "RETURN a.uid AS a, b.made AS b",
       "a, b: Integer(5), Boolean(true)", "MATCH (a:A) RETURN a.uid AS uid", "uid: Integer(5)"},
      {"CREATE (:A {uid: 4})-[:S]->(:B)", "MATCH (a:A) MERGE (a)-[s:S]->(b:B) ON CREATE SET a.uid = 5 "
                                          "ON MATCH SET a.uid = 6, b.seen = true, s.w = 1 RETURN a.uid AS a, b.seen AS b",
       "a, b: Integer(6), Boolean(true)", "MATCH (a:A)-[s:S]->(b:B) RETURN a.uid AS a, s.w AS w, b.seen AS b",
       "a, w, b: Integer(6), Integer(1), Boolean(true)"},
      // Both ends bound: the relationship alone, in either direction for an
      // undirected pattern, created as written.
      {"CREATE (:A), (:B)", "MATCH (a:A), (b:B) MERGE (a)-[r:R]->(b) RETURN type(r) AS t", "t: String(\"R\")",
       "MATCH (x)-[:R]->(y) WITH x, y MATCH (n) RETURN labels(x)[0] AS x, labels(y)[0] AS y, count(n) AS n",
       "x, y, n: String(\"A\"), String(\"B\"), Integer(2)"},
      {"CREATE (:A)-[:R]->(:B)", "MATCH (a:A), (b:B) MERGE (b)-[:R]-(a) RETURN count(*) AS c", "c: Integer(1)",
       "MATCH ()-[r]->() RETURN count(*) AS c", "c: Integer(1)"},
      {"CREATE (:A), (:B)", "MATCH (a:A), (b:B) MERGE (b)-[:R]-(a)", ":",
       "MATCH (x)-[:R]->(y) RETURN labels(x)[0] AS x, labels(y)[0] AS y", "x, y: String(\"B\"), String(\"A\")"},
      // Longer paths, a bound start, a bound middle node.
      {"CREATE (:A {i: 1})-[:R]->(:B {i: 2})", "MATCH (a:A) MERGE (a)-[:R]->(b:B)-[:S]->(c:C) RETURN b.i AS b",
       "b: null", "MATCH (n) RETURN labels(n)[0] AS l, count(*) AS c ORDER BY l",
       "l, c: String(\"A\"), Integer(1) | String(\"B\"), Integer(2) | String(\"C\"), Integer(1)"},
      {"CREATE (:A {i: 1})-[:R]->(:B {i: 2})-[:S]->(:C)", "MATCH (a:A) MERGE (a)-[:R]->(b:B)-[:S]->(c:C) RETURN b.i AS b",
       "b: Integer(2)", "MATCH (n) RETURN count(*) AS c", "c: Integer(3)"},
      {"CREATE (:M {k: 1}), (:A), (:B)", "MATCH (m:M) MERGE (a:A)-[:R]->(m)-[:R]->(b:B) RETURN count(*) AS c",
       "c: Integer(1)", "MATCH (a:A)-[:R]->(:M)-[:R]->(b:B) WITH count(*) AS p MATCH (n) RETURN p, count(n) AS n",
       "p, n: Integer(1), Integer(5)"},
      {"", "MERGE p = (:X)-[:R]->()-[:R]->()<-[:S]-(:Y) RETURN length(p) AS l, size(nodes(p)) AS n",
       "l, n: Integer(3), Integer(4)", "MATCH (:X)-[:R]->()-[:R]->(z)<-[:S]-(:Y) WITH count(*) AS c MATCH (n) RETURN c, count(n) AS n",
       "c, n: Integer(1), Integer(4)"},
      {"CREATE (:X)-[:R]->()-[:R]->()<-[:S]-(:Y)", "MERGE p = (:X)-[:R]->()-[:R]->()<-[:S]-(:Y) RETURN length(p) AS l",
       "l: Integer(3)", "MATCH (n) RETURN count(*) AS n", "n: Integer(4)"},
      // Several matches of a path: a row each, ON MATCH on each.
      {"CREATE (:M {i: 1})-[:R]->(:N)<-[:R]-(:M {i: 2}), (:M {i: 3})",
       "MERGE (m:M)-[:R]->(n:N) ON MATCH SET m.hit = true RETURN m.i AS i ORDER BY i", "i: Integer(1) | Integer(2)",
       "MATCH (m:M) RETURN m.i AS i, m.hit AS hit ORDER BY i",
       "i, hit: Integer(1), Boolean(true) | Integer(2), Boolean(true) | Integer(3), null"},
      // Each row sees what the rows before created, whatever the match
      // starts from (label scans and index scans collect again).
      {"CREATE (:N), (:O)", "UNWIND [1, 1] AS x MERGE (a:N)-[:R]->(b:O) RETURN count(*) AS c", "c: Integer(2)",
       "MATCH (n) RETURN count(*) AS n, size([()-[:R]->() | 1]) AS r", "n, r: Integer(4), Integer(1)"},
      {"CREATE INDEX ON :N(k); CREATE (:N {k: 1}), (:O), (:O)",
       "UNWIND [1, 1] AS x MERGE (a:N {k: 1})-[:R]->(:O) RETURN count(*) AS c", "c: Integer(2)",
       "MATCH (n:N) RETURN count(*) AS n, size([()-[:R]->() | 1]) AS r", "n, r: Integer(2), Integer(1)"},
      {"", "UNWIND [1, 1, 2] AS k MERGE (:N {k: k})-[:R]->(:O {k: k}) RETURN count(*) AS c", "c: Integer(3)",
       "MATCH (n:N) RETURN count(*) AS n, size([()-[:R]->() | 1]) AS r", "n, r: Integer(2), Integer(2)"},
      {"", "UNWIND [1, 1, 2] AS k MERGE (:N {k: k})", ":", "MATCH (n:N) RETURN count(*) AS n", "n: Integer(2)"},
      // What cannot be created fails, and nothing stays.
      {"", "MERGE (a:A)-[:R]->(b:B {k: null})", "!Runtime error: MERGE does not support null property value for `k`",
       "MATCH (n) RETURN count(*) AS c", "c: Integer(0)"},
      {"", "WITH null AS v MERGE (a:A)-[:R]->(b:B {k: v})",
       "!Runtime error: MERGE does not support null property value for `k`", "MATCH (n) RETURN count(*) AS c",
       "c: Integer(0)"},
      {"", "OPTIONAL MATCH (z:Nope) MERGE (z)-[:R]->(q:Q)",
       "!Runtime error: Cannot create relationship :R: its end node `z` is null", "MATCH (n) RETURN count(*) AS c",
       "c: Integer(0)"},
      {"CREATE CONSTRAINT FOR (n:P) REQUIRE n.name IS UNIQUE; CREATE (:P {name: 'x'})",
       "MERGE (:Q)-[:R]->(:P {name: 'x'})",
       "!Graph error: Constraint violation: Node already exists with label `P` and name = 'x'",
       "MATCH (n) RETURN count(*) AS c", "c: Integer(1)"},
  });
}

// ON CREATE SET runs on each row where the MERGE created its pattern, ON
// MATCH SET on each row where it matched, and each sets whatever its items
// name: a node bound before the MERGE (in the pattern or not), one the
// MERGE created or matched, a relationship; properties, labels, "=" and "+="
// maps, read against the row after the MERGE bound its pattern. The items
// are the SET clause's: indexes, constraints and vector indexes follow
// them, and a failing item takes the whole statement back.
TEST_F(WriteTable, MergeSetItemsWriteWhateverTheyName) {
  const char* ab = "MATCH (a:A)-[k:KNOWS]->(b:B) RETURN a.x AS x, b.created AS c, a.m AS m, count(k) AS k";
  check_writes({
      // Created: both ends were bound before the MERGE.
      {"CREATE (:A), (:B)",
       "MATCH (a:A), (b:B) MERGE (a)-[:KNOWS]->(b) ON CREATE SET b.created = 1, a.x = 2 ON MATCH SET a.m = 3 "
       "RETURN a.x AS x, b.created AS c",
       "x, c: Integer(2), Integer(1)", ab, "x, c, m, k: Integer(2), Integer(1), null, Integer(1)"},
      // Matched: ON MATCH alone.
      {"CREATE (:A)-[:KNOWS]->(:B)",
       "MATCH (a:A), (b:B) MERGE (a)-[:KNOWS]->(b) ON CREATE SET b.created = 1, a.x = 2 ON MATCH SET a.m = 3", ":",
       ab, "x, c, m, k: null, null, Integer(3), Integer(1)"},
      // Every form, on the bound node, the created node and the relationship;
      // the items read what the MERGE bound (b.k, the path p).
      {"CREATE (:A {v: 0})",
       "MATCH (a:A) MERGE p = (a)-[r:R {w: 1}]->(b:B {k: 7}) ON CREATE SET a:Seen, a += {v: b.k, len: length(p)}, "
       "r.w = r.w + 1, r += {t: 'x'}, b = {k: 8, from: a.v} ON MATCH SET a.wrong = true",
       ":",
       "MATCH (a:A)-[r:R]->(b:B) RETURN labels(a) AS l, properties(a) AS a, properties(r) AS r, properties(b) AS b",
       "l, a, r, b: Array([String(\"A\"), String(\"Seen\")]), Map({\"len\": Integer(1), \"v\": Integer(7)}), "
       "Map({\"w\": Integer(2), \"t\": String(\"x\")}), Map({\"from\": Integer(7), \"k\": Integer(8)})"},
      // The same forms ON MATCH, on the bound node, the matched node and
      // relationship.
      {"CREATE (:A {v: 0})-[:R {w: 1}]->(:B {k: 7, drop: true})",
       "MATCH (a:A) MERGE p = (a)-[r:R {w: 1}]->(b:B {k: 7}) ON CREATE SET a.wrong = true ON MATCH SET a:Seen, "
       "a += {v: b.k, len: length(p)}, r.w = r.w + 1, r += {t: 'x'}, b = {k: 8, from: a.v}",
       ":",
       "MATCH (a:A)-[r:R]->(b:B) RETURN labels(a) AS l, properties(a) AS a, properties(r) AS r, properties(b) AS b",
       "l, a, r, b: Array([String(\"A\"), String(\"Seen\")]), Map({\"len\": Integer(1), \"v\": Integer(7)}), "
       "Map({\"w\": Integer(2), \"t\": String(\"x\")}), Map({\"from\": Integer(7), \"k\": Integer(8)})"},
      // "=" with a node: the bound node takes the created node's properties.
      {"CREATE (:A {v: 0})", "MATCH (a:A) MERGE (a)-[:R]->(b:B {k: 7}) ON CREATE SET a = b", ":",
       "MATCH (a:A) RETURN properties(a) AS p", "p: Map({\"k\": Integer(7)})"},
      // A variable bound before the MERGE and outside its pattern; a MERGE
      // of a single node.
      {"CREATE (:C)", "MATCH (c:C) MERGE (n:N {k: 1}) ON CREATE SET c.made = n.k ON MATCH SET c.seen = n.k", ":",
       "MATCH (c:C) RETURN c.made AS made, c.seen AS seen", "made, seen: Integer(1), null"},
      {"CREATE (:C), (:N {k: 1})",
       "MATCH (c:C) MERGE (n:N {k: 1}) ON CREATE SET c.made = n.k ON MATCH SET c.seen = n.k", ":",
       "MATCH (c:C) RETURN c.made AS made, c.seen AS seen", "made, seen: null, Integer(1)"},
      {"", "MERGE (n:N {k: 1}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 1", ":",
       "MATCH (n:N) RETURN n.c AS c, n.m AS m", "c, m: Integer(1), null"},
      {"CREATE (:N {k: 1})", "MERGE (n:N {k: 1}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 1", ":",
       "MATCH (n:N) RETURN n.c AS c, n.m AS m", "c, m: null, Integer(1)"},
      // Several rows: a row that creates the pattern is followed by rows
      // that match what it created.
      {"CREATE (:A), (:B)",
       "UNWIND [1, 2, 3] AS x MATCH (a:A), (b:B) MERGE (a)-[:KNOWS]->(b) ON CREATE SET a.x = x, b.created = x "
       "ON MATCH SET a.m = coalesce(a.m, 0) + x",
       ":", ab, "x, c, m, k: Integer(1), Integer(1), Integer(5), Integer(1)"},
      {"CREATE (:A)",
       "UNWIND [1, 1, 2] AS x MATCH (a:A) MERGE (a)-[:R]->(:B {k: x}) ON CREATE SET a.made = coalesce(a.made, 0) + 1 "
       "ON MATCH SET a.hit = coalesce(a.hit, 0) + 1",
       ":", "MATCH (a:A) RETURN a.made AS made, a.hit AS hit, size([(a)-->() | 1]) AS r",
       "made, hit, r: Integer(2), Integer(1), Integer(2)"},
      // A property index, a vector index: the items write through them.
      {"CREATE INDEX ON :A(x); CREATE (:A), (:B)",
       "MATCH (a:A), (b:B) MERGE (a)-[:KNOWS]->(b) ON CREATE SET a.x = 2", ":",
       "MATCH (a:A) WHERE a.x = 2 RETURN count(*) AS c", "c: Integer(1)"},
      {"CREATE VECTOR INDEX v FOR (p:V) ON (p.e) OPTIONS {dimensions: 2, similarity: 'l2'}; CREATE (:V), (:B)",
       "MATCH (v:V), (b:B) MERGE (v)-[:R]->(b) ON CREATE SET v.e = [1.0, 0.0]", ":",
       "CALL db.index.vector.queryNodes('V', 'e', [0, 0], 9) YIELD node RETURN count(*) AS c", "c: Integer(1)"},
      // A failing item takes the whole statement back: the creation, the
      // items before it, the rows before it.
      {"CREATE CONSTRAINT FOR (n:W) REQUIRE n.k IS UNIQUE; CREATE (:W {k: 1}), (:A), (:B)",
       "MATCH (a:A), (b:B) MERGE (a)-[:KNOWS]->(b) ON CREATE SET b.created = 1, a:W, a.k = 1",
       "!Graph error: Constraint violation: Node already exists with label `W` and k = 1",
       "MATCH (n) RETURN labels(n) AS l, properties(n) AS p, size([(n)--() | 1]) AS r ORDER BY l",
       "l, p, r: Array([String(\"A\")]), Map({}), Integer(0) | Array([String(\"B\")]), Map({}), Integer(0) | "
       "Array([String(\"W\")]), Map({\"k\": Integer(1)}), Integer(0)"},
      {"CREATE CONSTRAINT FOR (n:W) REQUIRE n.k IS UNIQUE; CREATE (:W {k: 1}), (:A)",
       "UNWIND [2, 1] AS x MATCH (a:A) MERGE (a)-[:R]->(b:B {x: x}) ON CREATE SET a.n = x, b:W, b.k = x",
       "!Graph error: Constraint violation: Node already exists with label `W` and k = 1",
       "MATCH (n) RETURN labels(n) AS l, properties(n) AS p ORDER BY l",
       "l, p: Array([String(\"A\")]), Map({}) | Array([String(\"W\")]), Map({\"k\": Integer(1)})"},
      {"CREATE (:A)-[:R]->(:B)", "MATCH (a:A) MERGE (a)-[:R]->(b:B) ON MATCH SET a.x = 1, b.y = 1 / 0",
       "!Runtime error: Division by zero", "MATCH (n) RETURN properties(n) AS p", "p: Map({}) | Map({})"},
      {"CREATE (:A), (:B)", "MATCH (a:A), (b:B) MERGE (a)-[r:R]->(b) ON CREATE SET a.x = 1, r:L",
       "!Runtime error: Cannot set labels on relationship `r`",
       "MATCH (a:A) RETURN a.x AS x, size([(a)--() | 1]) AS r", "x, r: null, Integer(0)"},
  });
}

// A node lists its labels in the order the graph first met them, whatever
// order they were written in: equal label sets compare equal and group
// together.
TEST_F(WriteTable, LabelsListInTheOrderTheGraphMetThem) {
  check_writes({
      {"", "CREATE (a:A:C), (b:C:A) RETURN labels(a) AS x, labels(b) AS y, labels(a) = labels(b) AS same",
       "x, y, same: Array([String(\"A\"), String(\"C\")]), Array([String(\"A\"), String(\"C\")]), Boolean(true)",
       "MATCH (n) RETURN labels(n) AS l, count(*) AS c", "l, c: Array([String(\"A\"), String(\"C\")]), Integer(2)"},
      {"CREATE (:B)", "CREATE (:A:B), (:B:A:C)", ":",
       "MATCH (n) RETURN labels(n) AS l, count(*) AS c ORDER BY c",
       "l, c: Array([String(\"B\")]), Integer(1) | Array([String(\"B\"), String(\"A\")]), Integer(1) | "
       "Array([String(\"B\"), String(\"A\"), String(\"C\")]), Integer(1)"},
      // A label set later goes to its place.
      {"CREATE (:C), (:A:B)", "MATCH (n) WHERE NOT n:A SET n:B:A RETURN labels(n) AS l",
       "l: Array([String(\"C\"), String(\"A\"), String(\"B\")])",
       "MATCH (n) RETURN labels(n) AS l ORDER BY size(l)",
       "l: Array([String(\"A\"), String(\"B\")]) | Array([String(\"C\"), String(\"A\"), String(\"B\")])"},
      {"CREATE (:A:B)", "MATCH (n) REMOVE n:A SET n:A RETURN labels(n) AS l",
       "l: Array([String(\"A\"), String(\"B\")])", "MATCH (n:A:B) RETURN count(*) AS c", "c: Integer(1)"},
      // Near neighbour: different sets stay apart.
      {"", "CREATE (:A:C), (:C), (:A)", ":", "MATCH (n) RETURN labels(n) AS l ORDER BY size(l), l",
       "l: Array([String(\"A\")]) | Array([String(\"C\")]) | Array([String(\"A\"), String(\"C\")])"},
  });
  // A cleared graph meets its labels again.
  store_.clear();
  write("CREATE (:C:A)");
  EXPECT_EQ(run("MATCH (n) RETURN labels(n) AS l"), "l: Array([String(\"C\"), String(\"A\")])");
}

// Writes that cannot be carried out fail instead of being skipped.
TEST_F(WriteTable, NoSilentNoOps) {
  check_writes({
      {"", "OPTIONAL MATCH (z:Nope) CREATE (q:Q)-[:R]->(z)",
       "!Runtime error: Cannot create relationship :R: its end node `z` is null", "MATCH (q:Q) RETURN count(*) AS c",
       "c: Integer(0)"},
      {"CREATE (:S), (:S2)", "MATCH (n:S), (m:S2) SET n.p = m",
       "!Type error: Property `p` cannot hold a node, relationship or path, nor a list or map holding one",
       "MATCH (n:S) RETURN n.p AS p", "p: null"},
      {"CREATE (:S)-[:R]->(:S2)", "MATCH (n:S)-[r]->() SET n.p = [r]",
       "!Type error: Property `p` cannot hold a node, relationship or path, nor a list or map holding one",
       "MATCH (n:S) RETURN n.p AS p", "p: null"},
      {"CREATE (:S)", "MATCH (n:S) SET n = 1", "!Type error: SET n = 1 needs a map, a node or a relationship",
       "MATCH (n:S) RETURN count(*) AS c", "c: Integer(1)"},
      // The value is quoted as written.
      {"CREATE (:S)", "MATCH (n:S) SET n += coalesce(n.x, 'a' + (1 - 2) * 3)",
       "!Type error: SET n += coalesce(n.x, 'a' + (1 - 2) * 3) needs a map, a node or a relationship",
       "MATCH (n:S) RETURN count(*) AS c", "c: Integer(1)"},
      {"CREATE (:S)", "MATCH (n:S) SET n += coalesce(n.x, {a: 1 - 2})", ":", "MATCH (n:S) RETURN n.a AS a",
       "a: Integer(-1)"},
      {"CREATE (:S)", "MATCH (n:S) SET (n).name = 'x' RETURN n.name AS name", "name: String(\"x\")",
       "MATCH (n:S) RETURN n.name AS name", "name: String(\"x\")"},
      {"CREATE (:S)", "MATCH (m:S) CREATE (n:T {p: m})",
       "!Type error: Property `p` cannot hold a node, relationship or path, nor a list or map holding one",
       "MATCH (n:T) RETURN count(*) AS c", "c: Integer(0)"},
  });
}

// SET and REMOVE write to nodes and relationships: an item whose variable
// holds anything else (a path, a number, a string, a boolean, a list, a
// map) is refused, in every form, naming the item as written: before
// running where the statement tells that every row holds such a value,
// else when the row is met, taking the whole statement back. A null target
// is no target.
class WriteTargets : public WriteTable {
 protected:
  static constexpr const char* kGraph = "CREATE (:A {v: 1})-[:R {w: 1}]->(:B)";
  static constexpr const char* kShow =
      "MATCH (n) OPTIONAL MATCH (n)-[r]->() RETURN labels(n) AS l, properties(n) AS p, properties(r) AS q ORDER BY l";
  static constexpr const char* kUnchanged =
      "l, p, q: Array([String(\"A\")]), Map({\"v\": Integer(1)}), Map({\"w\": Integer(1)}) | "
      "Array([String(\"B\")]), Map({}), null";
  // The six item forms on the variable t, as written and as refusals
  // quote them.
  static constexpr const char* kForms[] = {"SET t.x = 1", "SET t = {}", "SET t += {x: 1}", "SET t:L",
                                           "REMOVE t.v",  "REMOVE t:A"};
  // Runs `statement` on a fresh graph: `expected` (a result, or "!" and the
  // error), then the graph `after`.
  void written(const std::string& statement, const std::string& expected, const std::string& after) {
    SCOPED_TRACE(statement);
    store_.clear();
    write(kGraph);
    EXPECT_EQ(run_mut(statement), expected);
    EXPECT_EQ(run(kShow), after);
    EXPECT_EQ(testing::store_problems(store_), std::vector<std::string>{});
  }
  void refused(const std::string& statement, const std::string& error) { written(statement, "!" + error, kUnchanged); }
};

TEST_F(WriteTargets, AVariableKnownToHoldNoNodeNorRelationshipIsRefusedBeforeRunning) {
  struct Known {
    const char* bind;  // binds t; each form follows
    const char* kind;
  };
  const Known known[] = {
      {"MATCH t = (a:A)-->()", "a path"},
      // The value's own kind, named as the operators name it when they
      // meet it; a plain value where the elements' kinds differ.
      {"MATCH (a:A) WITH a, 1 AS t", "an integer"},
      {"MATCH (a:A) WITH a, 1.5 AS t", "a float"},
      {"MATCH (a:A) WITH a, 'text' AS t", "a string"},
      {"MATCH (a:A) WITH a, true AS t", "a boolean"},
      {"MATCH (a:A) WITH a, [a] AS t", "a list"},
      {"MATCH (a:A) WITH a, {k: a} AS t", "a map"},
      {"MATCH (a:A) WITH a, [1, 2] AS t WITH a, t AS t", "a list"},
      {"MATCH (a:A) UNWIND [1, 2] AS t", "an integer"},
      {"MATCH (a:A) UNWIND [1, 'b'] AS t", "a plain value"},
      {"MATCH (a:A) UNWIND [[1], [2.5]] AS t", "a list"},
      {"MATCH (a:A) UNWIND range(1, 2) AS t", "an integer"},
      {"MATCH (a:A)-[t*]->()", "a list of relationships"},
      {"MATCH (a:A) MERGE t = (a)-[:R]->(:B)", "a path"},
      {"MATCH (a:A) CREATE t = (a)-[:S]->(:C)", "a path"},
  };
  for (const Known& k : known) {
    for (const char* form : kForms) {
      refused(std::string(k.bind) + " " + form + " RETURN a",
              "Semantic error: " + std::string(form) + " needs a node or a relationship, but t is " + k.kind);
    }
  }
  // FOREACH bodies and MERGE's ON CREATE and ON MATCH go through the same
  // rule.
  refused("MATCH (a:A) FOREACH (t IN [1, 2] | SET t.x = 1)",
          "Semantic error: SET t.x = 1 needs a node or a relationship, but t is an integer");
  refused("MATCH (a:A) FOREACH (t IN range(1, 2) | REMOVE t:A)",
          "Semantic error: REMOVE t:A needs a node or a relationship, but t is an integer");
  refused("MATCH t = (a:A)-->() MERGE (a)-[:S]->(:C) ON CREATE SET t += {x: 1}",
          "Semantic error: SET t += {x: 1} needs a node or a relationship, but t is a path");
  refused("MATCH (a:A) WITH a, 'x' AS t MERGE (a)-[:R]->(:B) ON MATCH SET t.x = a.v + 1",
          "Semantic error: SET t.x = a.v + 1 needs a node or a relationship, but t is a string");
}

TEST_F(WriteTargets, AValueMetWhenTheStatementRunsIsRefusedAndTheStatementTakenBack) {
  // Values whose kind only the row tells: an element of a list. The node A
  // is written first, so the refusal takes that back too.
  struct Met {
    const char* value;
    const char* kind;
  };
  const Met met[] = {
      {"p", "a path"},        {"1", "an integer"},    {"1.5", "a float"},
      {"'text'", "a string"}, {"false", "a boolean"}, {"[1, 2]", "a list"},
      {"[r]", "a list"},      {"{k: 1}", "a map"},    {"{k: a}", "a map"},
      {"date", "a datetime"}, {"duration('P1D')", "a duration"},
  };
  for (const Met& m : met) {
    for (const std::string form : kForms) {
      const size_t space = form.find(' ');
      refused("MATCH p = (a:A)-[r]->() WITH a, p, r, datetime('2020-01-01T00:00:00Z') AS date SET a.done = true "
              "WITH a, [a, " + std::string(m.value) + "][1] AS t " + form,
              "Type error: " + form.substr(0, space) + " " + form.substr(space + 1) +
                  " needs a node or a relationship, but t is " + m.kind);
    }
  }
  // A CASE; UNWIND over a list of a node and a path; FOREACH; MERGE, whose
  // creation is taken back too.
  refused("MATCH (n) WITH n, CASE WHEN n:A THEN 1 ELSE n END AS t SET n.x = 1, t.y = 2",
          "Type error: SET t.y = 2 needs a node or a relationship, but t is an integer");
  refused("MATCH p = (a:A)-->() UNWIND [a, p] AS t REMOVE t.v",
          "Type error: REMOVE t.v needs a node or a relationship, but t is a path");
  refused("MATCH (a:A) FOREACH (t IN [a, 1] | SET t.x = 1)",
          "Type error: SET t.x = 1 needs a node or a relationship, but t is an integer");
  refused("MATCH (a:A) WITH a, [a, 'x'][1] AS t MERGE (a)-[:S]->(:C) ON CREATE SET a.y = 1, t.x = 1",
          "Type error: SET t.x = 1 needs a node or a relationship, but t is a string");
  refused("MATCH (a:A)-[r]->() WITH a, [r, [r]][1] AS t MERGE (a)-[:R]->(:B) ON MATCH SET t = {}",
          "Type error: SET t = {} needs a node or a relationship, but t is a list");
  // Variables that may be null on some row (a property, what an OPTIONAL
  // MATCH binds, a function's result, an element of a list holding null):
  // the row tells, here a value other than null. Beside them in the next
  // test, the same statements with null.
  const Met nullable[] = {
      {"MATCH (a:A) WITH a, a.v AS t", "an integer"},
      {"MATCH (a:A) SET a.v = 5 WITH a, a.v AS t", "an integer"},
      {"MATCH (a:A) OPTIONAL MATCH t = (a)-->(:B)", "a path"},
      {"MATCH (a:A) OPTIONAL MATCH (a)-[t*]->(:B)", "a list"},
      {"MATCH p = (a:A)-->() WITH a, relationships(p) AS t", "a list"},
      {"MATCH (a:A) UNWIND [null, 'x'] AS t", "a string"},
  };
  for (const Met& m : nullable) {
    for (const std::string form : kForms) {
      // A label removed from a variable-length relationship's list is
      // refused when planned, as from a relationship.
      if (form == "REMOVE t:A" && std::string_view(m.value).find("[t*]") != std::string_view::npos) continue;
      refused(std::string(m.value) + " " + form + " RETURN a",
              "Type error: " + form + " needs a node or a relationship, but t is " + m.kind);
    }
  }
  refused("MATCH (a:A) FOREACH (t IN [null, 1] | SET t.x = 1)",
          "Type error: SET t.x = 1 needs a node or a relationship, but t is an integer");
}

// The neighbours: nodes and relationships are written however their kind
// is known, and null is no target.
TEST_F(WriteTargets, NodesAndRelationshipsAreWrittenAndNullIsSkipped) {
  written("MATCH (t:A) SET t.x = 1, t += {y: 2}, t:L REMOVE t.v, t:A RETURN t.x AS x", "x: Integer(1)",
          "l, p, q: Array([String(\"B\")]), Map({}), null | Array([String(\"L\")]), "
          "Map({\"x\": Integer(1), \"y\": Integer(2)}), Map({\"w\": Integer(1)})");
  written("MATCH ()-[t:R]->() SET t.x = 1, t += {y: 2} REMOVE t.w", ":",
          "l, p, q: Array([String(\"A\")]), Map({\"v\": Integer(1)}), Map({\"x\": Integer(1), \"y\": Integer(2)}) | "
          "Array([String(\"B\")]), Map({}), null");
  written("MATCH ()-[t:R]->() SET t = {z: 3}", ":",
          "l, p, q: Array([String(\"A\")]), Map({\"v\": Integer(1)}), Map({\"z\": Integer(3)}) | "
          "Array([String(\"B\")]), Map({}), null");
  // Kinds told by the row: a CASE that gives a node or null, a list's
  // element, FOREACH over a path's nodes.
  written("MATCH (n) WITH n, CASE WHEN n:A THEN n END AS t SET t.x = 1", ":",
          "l, p, q: Array([String(\"A\")]), Map({\"v\": Integer(1), \"x\": Integer(1)}), Map({\"w\": Integer(1)}) | "
          "Array([String(\"B\")]), Map({}), null");
  written("MATCH (a:A)-[r]->() WITH [a, r][1] AS t SET t = {}", ":",
          "l, p, q: Array([String(\"A\")]), Map({\"v\": Integer(1)}), Map({}) | Array([String(\"B\")]), Map({}), null");
  written("MATCH p = (:A)-->() FOREACH (t IN nodes(p) | SET t:L)", ":",
          "l, p, q: Array([String(\"A\"), String(\"L\")]), Map({\"v\": Integer(1)}), Map({\"w\": Integer(1)}) | "
          "Array([String(\"B\"), String(\"L\")]), Map({}), null");
  // Null: from an OPTIONAL MATCH that found nothing, a WITH, a list.
  for (const char* form : kForms) {
    written("OPTIONAL MATCH (t:Nope) " + std::string(form) + " RETURN t", "t: null", kUnchanged);
    written("MATCH (a:A) WITH a, null AS t " + std::string(form) + " RETURN a.v AS v", "v: Integer(1)", kUnchanged);
    written("MATCH (a:A) WITH a, [a, null][1] AS t " + std::string(form) + " RETURN a.v AS v", "v: Integer(1)",
            kUnchanged);
    // A property that is missing; an OPTIONAL MATCH path or variable-length
    // relationship that found nothing; a list's null elements.
    written("MATCH (a:B) WITH a, a.v AS t " + std::string(form) + " RETURN a.v AS v", "v: null", kUnchanged);
    written("MATCH (a:A) OPTIONAL MATCH t = (a)-->(:Nope) " + std::string(form) + " RETURN a.v AS v",
            "v: Integer(1)", kUnchanged);
    if (std::string_view(form) != "REMOVE t:A") {  // refused when planned, as above
      written("MATCH (a:A) OPTIONAL MATCH (a)-[t*]->(:Nope) " + std::string(form) + " RETURN a.v AS v",
              "v: Integer(1)", kUnchanged);
    }
    written("MATCH (a:A) UNWIND [null, null] AS t " + std::string(form) + " RETURN a.v AS v",
            "v: Integer(1) | Integer(1)", kUnchanged);
  }
  written("MATCH (a:A) FOREACH (t IN [null] | SET t.x = 1) RETURN a.v AS v", "v: Integer(1)", kUnchanged);
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

// CALL: the arguments are expressions evaluated for each row before the
// CALL, which runs once per row; a CALL on its own without YIELD returns
// the procedure's fields; wrong arguments and options are refused, naming
// the procedure, the argument and what it takes.
class CallTable : public WriteTable {
 protected:
  // a -> b -> c, and d alone; items with embeddings in a cosine index.
  static constexpr const char* kGraph =
      "CREATE (a:P {name: 'a'})-[:R]->(b:P {name: 'b'})-[:R]->(c:P {name: 'c'}), (d:P {name: 'd'})";
  void SetUp() override {
    write(kGraph);
    write("CREATE VECTOR INDEX items FOR (n:Item) ON (n.embedding) OPTIONS {dimensions: 2, similarity: 'cosine'}");
    write("CREATE (:Item {sku: 's1', embedding: [1.0, 0.0]}), (:Item {sku: 's2', embedding: [0.9, 0.1]}), "
          "(:Item {sku: 's3', embedding: [0.0, 1.0]})");
  }
};

TEST_F(CallTable, ArgumentsReadTheRowsBeforeTheCall) {
  PropertyMap params{{"s", PropertyValue("s1")}, {"source", PropertyValue(int64_t{1})},
                     {"target", PropertyValue(int64_t{3})}};
  check(
      {
          {"MATCH (a:P {name: 'a'}), (b:P {name: 'c'}) CALL algo.shortestPath(id(a), id(b)) YIELD path, cost "
           "RETURN path, cost",
           "path, cost: Array([Integer(1), Integer(2), Integer(3)]), Float(2.0)"},
          // Items like this one.
          {"MATCH (x:Item {sku: $s}) CALL db.index.vector.queryNodes('Item', 'embedding', x.embedding, 2) "
           "YIELD node, score RETURN node.sku AS sku, score > 0.9 AS close",
           "sku, close: String(\"s1\"), Boolean(true) | String(\"s2\"), Boolean(true)"},
          // Once per row, each with its own arguments; a row the procedure
          // gives nothing for gives nothing.
          {"MATCH (a:P) CALL algo.shortestPath(id(a), $target) YIELD cost RETURN a.name AS name, cost ORDER BY name",
           "name, cost: String(\"a\"), Float(2.0) | String(\"b\"), Float(1.0) | String(\"c\"), Float(0.0)"},
          {"MATCH (x:Item) CALL db.index.vector.queryNodes('Item', 'embedding', x.embedding, 2) YIELD node "
           "WHERE node <> x RETURN x.sku AS a, node.sku AS b ORDER BY a",
           "a, b: String(\"s1\"), String(\"s2\") | String(\"s2\"), String(\"s1\") | String(\"s3\"), String(\"s2\")"},
          {"UNWIND ['P', 'Q'] AS l CALL algo.wcc(l) YIELD node RETURN l, count(node) AS n",
           "l, n: String(\"P\"), Integer(4)"},
          {"UNWIND [1, 2] AS i CALL test.echo(i * 10) YIELD out RETURN i, out",
           "i, out: Integer(1), Integer(10) | Integer(2), Integer(20)"},
          // Parameters and literals go the same way.
          {"CALL algo.shortestPath($source, $target) YIELD cost RETURN cost", "cost: Float(2.0)"},
          {"WITH 3 AS t CALL algo.shortestPath(1, t) YIELD cost RETURN cost", "cost: Float(2.0)"},
          // A YIELD name binds a new variable: one the rows bind already is
          // refused, not joined on; under a name of its own it is a column.
          {"MATCH (node:P {name: 'b'}) CALL algo.wcc(labels(node)[0]) YIELD node RETURN node.name AS name",
           "!Semantic error: Variable `node` already declared"},
          {"MATCH (n:P {name: 'b'}) CALL algo.wcc(labels(n)[0]) YIELD node WHERE node = n RETURN node.name AS name",
           "name: String(\"b\")"},
          // Arguments that read nothing of the rows: one run, each of its
          // rows with each row.
          {"MATCH (node:P) CALL algo.pageRank('P') YIELD node, score RETURN count(*) AS n",
           "!Semantic error: Variable `node` already declared"},
          {"MATCH (n:P) CALL algo.pageRank('P') YIELD node, score RETURN count(*) AS n", "n: Integer(16)"},
          {"MATCH (n:P) CALL algo.pageRank('P') YIELD node, score WHERE node = n RETURN count(*) AS n",
           "n: Integer(4)"},
          {"MATCH (a:P) CALL algo.triangleCount() YIELD triangles RETURN count(*) AS n, sum(triangles) AS t",
           "n, t: Integer(4), Integer(0)"},
          // Without YIELD in the middle of a statement the procedure's
          // fields are not bound: the names of the rows before keep theirs.
          {"MATCH (node:P {name: 'a'}) CALL algo.wcc() RETURN node.name AS name",
           "name: String(\"a\") | String(\"a\") | String(\"a\") | String(\"a\") | String(\"a\") | String(\"a\") | "
           "String(\"a\")"},
          {"MATCH (label:P {name: 'a'}) CALL db.labels() RETURN label.name AS name",
           "name: String(\"a\") | String(\"a\")"},
          // A value of another kind is refused when the row brings it.
          {"MATCH (a:P {name: 'a'}) CALL algo.shortestPath(a, 1) YIELD cost RETURN cost",
           "!Runtime error: algo.shortestPath: argument source must be an integer node id, got a node"},
          {"MATCH (a:P {name: 'a'}) CALL algo.shortestPath(id(a), a.name) YIELD cost RETURN cost",
           "!Runtime error: algo.shortestPath: argument target must be an integer node id, got 'a'"},
          {"MATCH (x:Item {sku: 's1'}) CALL db.index.vector.queryNodes('Item', 'embedding', x.missing, 2) "
           "YIELD node RETURN node",
           "!Runtime error: db.index.vector.queryNodes: argument query_vector must be a vector or a list of numbers, "
           "got null"},
      },
      params);
}

TEST_F(CallTable, ACallOnItsOwnReturnsTheProcedureFields) {
  check({
      {"CALL db.labels()", "label: String(\"Item\") | String(\"P\")"},
      {"CALL db.labels() YIELD *", "label: String(\"Item\") | String(\"P\")"},
      {"CALL db.relationshipTypes()", "relationshipType: String(\"R\")"},
      {"CALL algo.wcc('P')",
       "node, componentId: #1, Integer(0) | #2, Integer(0) | #3, Integer(0) | #4, Integer(3)"},
      {"CALL algo.triangleCount()", "triangles: Integer(0)"},
      {"CALL algo.mst()",
       "total_weight, source, target, weight: Float(2.0), null, null, null | null, #1, #2, Float(1.0) | "
       "null, #2, #3, Float(1.0)"},
      {"CALL db.index.vector.queryNodes('Item', 'embedding', [1, 0], 1)", "node, score: #5, Float(1.0)"},
      {"CALL test.my.proc('x')", "out: String(\"x\")"},
      // With YIELD, the YIELD names only.
      {"CALL db.labels() YIELD label AS l", "l: String(\"Item\") | String(\"P\")"},
      {"CALL algo.triangleCount() YIELD triangles AS t", "t: Integer(0)"},
  });
  // The write path returns them too.
  EXPECT_EQ(run_mut("CALL db.relationshipTypes()"), "relationshipType: String(\"R\")");
}

// A YIELD of a field the procedure does not have is refused before
// anything runs, on a graph the procedure finds rows in and on an empty
// one alike; a field it has gives its rows (none on an empty graph).
TEST_F(CallTable, UnknownYieldFieldsAreRefusedWhateverTheGraphHolds) {
  struct Procedure {
    const char* call;
    const char* field;
  };
  const Procedure procedures[] = {
      {"db.labels()", "label"},
      {"db.propertyKeys()", "propertyKey"},
      {"db.relationshipTypes()", "relationshipType"},
      {"db.schema.visualization()", "source_label"},
      {"db.index.vector.queryNodes('Item', 'embedding', [1, 0], 2)", "score"},
      {"algo.wcc()", "componentId"},
      {"algo.scc('P')", "node"},
      {"algo.pageRank()", "score"},
      {"algo.triangleCount()", "triangles"},
      {"algo.mst()", "total_weight"},
      {"algo.maxFlow(1, 3)", "max_flow"},
      {"algo.shortestPath(1, 3)", "cost"},
      {"algo.weightedPath(1, 3, 'w')", "path"},
      {"algo.or.solve({label: 'P', property: 'x', max_iterations: 5, population_size: 5})", "fitness"},
  };
  for (bool empty : {false, true}) {
    if (empty) store_.clear();
    for (const Procedure& p : procedures) {
      const std::string call = std::string("CALL ") + p.call;
      SCOPED_TRACE(call + (empty ? " on an empty graph" : ""));
      // The procedure named, and the fields it has.
      const std::string name(std::string_view(p.call).substr(0, std::string_view(p.call).find('(')));
      const std::string refused = "!Planning error: " + name + "() has no field nope; its fields are: ";
      const std::string alone = run_mut(call + " YIELD nope RETURN nope");
      EXPECT_TRUE(alone.starts_with(refused) && alone.find(p.field) != std::string::npos) << alone;
      EXPECT_EQ(run_mut(call + " YIELD " + p.field + ", nope AS x RETURN x"), alone);
      if (!empty) {
        EXPECT_EQ(run_mut(call + " YIELD " + p.field + " AS nope RETURN count(*) >= 0 AS ran"), "ran: Boolean(true)");
      }
    }
  }
  // On an empty graph a known field gives no row, an unknown one the same
  // refusal as on a graph with labels; the read path refuses alike.
  check({
      {"CALL db.labels() YIELD label RETURN label", "label:"},
      {"CALL db.labels() YIELD nope RETURN nope", "!Planning error: db.labels() has no field nope; its fields are: label"},
      {"CALL algo.wcc() YIELD node RETURN node", "node:"},
      {"CALL algo.wcc() YIELD nodes RETURN nodes",
       "!Planning error: algo.wcc() has no field nodes; its fields are: node, componentId"},
      {"MATCH (n) CALL algo.pageRank() YIELD node, rank RETURN node",
       "!Planning error: algo.pageRank() has no field rank; its fields are: node, score"},
      {"CALL algo.mst() YIELD `total weight` RETURN 1",
       "!Planning error: algo.mst() has no field `total weight`; its fields are: total_weight, source, target, weight"},
  });
  write("CREATE (:L1), (:L2)");
  check({
      {"CALL db.labels() YIELD label RETURN label", "label: String(\"L1\") | String(\"L2\")"},
      {"CALL db.labels() YIELD nope RETURN nope", "!Planning error: db.labels() has no field nope; its fields are: label"},
  });
}

TEST_F(CallTable, WrongArgumentsAndOptionsAreRefused) {
  check({
      {"CALL algo.pageRank('P', 'R', {damping: 1.5})",
       "!Runtime error: algo.pageRank: option damping must be a number from 0 to 1, got 1.5"},
      {"CALL algo.pageRank('P', 'R', {iteration: 5})",
       "!Runtime error: algo.pageRank: unknown option iteration (the options are iterations, damping, tolerance)"},
      {"CALL algo.pageRank(42)", "!Runtime error: algo.pageRank: argument label must be a string, got 42"},
      {"CALL algo.pageRank({iterations: -1})",
       "!Runtime error: algo.pageRank: option iterations must be an integer from 0 to 10000, got -1"},
      {"CALL algo.pageRank({iterations: 2.5})",
       "!Runtime error: algo.pageRank: option iterations must be an integer from 0 to 10000, got 2.5"},
      {"CALL algo.pageRank({tolerance: -0.5})",
       "!Runtime error: algo.pageRank: option tolerance must be a number of 0 or more, got -0.5"},
      {"CALL algo.wcc(5, 'R')", "!Runtime error: algo.wcc: argument label must be a string, got 5"},
      {"CALL algo.shortestPath(1, 3, {weight_property: 5})",
       "!Runtime error: algo.shortestPath: option weight_property must be a string, got 5"},
      {"CALL db.index.vector.queryNodes('Item', 'embedding', [1, 0], 0) YIELD node RETURN node",
       "!Runtime error: db.index.vector.queryNodes: argument k must be an integer of 1 or more, got 0"},
      {"CALL db.index.vector.queryNodes('Item', 'embedding', ['x'], 1) YIELD node RETURN node",
       "!Runtime error: db.index.vector.queryNodes: argument query_vector must be a vector or a list of numbers, "
       "got ['x']"},
      {"CALL db.labels(1, 2)", "!Planning error: db.labels() takes no arguments, got 2"},
      {"CALL algo.maxFlow(1)",
       "!Planning error: algo.maxFlow() takes 2 to 3 arguments (source, sink, capacity), got 1"},
      // An Integer where a number is taken counts as that number, a whole
      // Float where an integer is taken as that integer.
      {"CALL algo.pageRank('P', 'R', {damping: 1, iterations: 5.0}) YIELD score RETURN count(score) AS n",
       "n: Integer(4)"},
      {"CALL algo.pageRank({iterations: 0}) YIELD score RETURN min(score) = max(score) AS even",
       "even: Boolean(true)"},
      {"CALL algo.pageRank(null, null, {damping: 0, tolerance: 0}) YIELD score RETURN min(score) = max(score) AS even",
       "even: Boolean(true)"},
      {"CALL db.index.vector.queryNodes('Item', 'embedding', [1, 0], 2.0) YIELD node RETURN count(*) AS n",
       "n: Integer(2)"},
      {"CALL algo.shortestPath(1.0, 3) YIELD cost RETURN cost", "cost: Float(2.0)"},
  });
}

// algo.or.solve takes a number where it takes a Float, refuses what it
// does not take, and writes nothing when it refuses.
TEST_F(CallTable, SolverOptions) {
  const char* plants = "UNWIND range(1, 5) AS i CREATE (:Plant {cost: toFloat(i)})";
  const char* written = "MATCH (p:Plant) RETURN count(p.x) AS n";
  check_writes({
      {plants,
       "CALL algo.or.solve({label: 'Plant', property: 'x', cost_property: 'cost', max: 10, min_total: 50.0, "
       "max_iterations: 20, population_size: 10.0}) YIELD algorithm, iterations RETURN algorithm, iterations",
       "algorithm, iterations: String(\"Jaya\"), Integer(20)",
       "MATCH (p:Plant) RETURN count(p.x) AS n, max(p.x) <= 10.0 AS bounded", "n, bounded: Integer(5), Boolean(true)"},
      // Once per row: the last row's run is what stays.
      {plants,
       "UNWIND [5, 8] AS top CALL algo.or.solve({label: 'Plant', property: 'x', max: top, max_iterations: 5, "
       "population_size: 5}) YIELD iterations RETURN top, iterations",
       "top, iterations: Integer(5), Integer(5) | Integer(8), Integer(5)",
       "MATCH (p:Plant) RETURN count(p.x) AS n, max(p.x) <= 8.0 AS bounded", "n, bounded: Integer(5), Boolean(true)"},
      {plants, "CALL algo.or.solve({label: 'Plant', property: 'x', min: 5, max: 1.0})",
       "!Runtime error: algo.or.solve: option max must be a number of 5 or more, got 1", written, "n: Integer(0)"},
      {plants, "CALL algo.or.solve({label: 'Plant', property: 'x', population_size: 10.5})",
       "!Runtime error: algo.or.solve: option population_size must be an integer of 0 or more, got 10.5", written,
       "n: Integer(0)"},
      {plants, "CALL algo.or.solve({label: 'Plant', property: 'x', maximum: 10.0})",
       "!Runtime error: algo.or.solve: unknown option maximum (the options are label, property, algorithm, min, max, "
       "cost_property, cost_properties, budget, min_total, population_size, max_iterations)",
       written, "n: Integer(0)"},
      {plants, "CALL algo.or.solve({label: 'Plant', property: 'x', algorithm: 'jaya'})",
       "!Runtime error: algo.or.solve: option algorithm must be one of 'Jaya', 'SA', 'HS', 'GA', 'ABC', 'Bat', "
       "'GWO', 'GSA', 'FPA', 'Cuckoo', 'Firefly', 'Rao1', 'Rao2', 'Rao3', 'TLBO', 'NSGA2', 'MOTLBO', got 'jaya'",
       written, "n: Integer(0)"},
      {plants, "CALL algo.or.solve('Plant')",
       "!Runtime error: algo.or.solve: argument config must be a map, got 'Plant'", written, "n: Integer(0)"},
  });
  // On its own without YIELD it returns its fields.
  store_.clear();
  write(plants);
  auto r = engine_.execute_script_mut(
      "CALL algo.or.solve({label: 'Plant', property: 'x', max_iterations: 5, population_size: 5})", store_, "default",
      {});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->columns, (std::vector<std::string>{"fitness", "algorithm", "iterations", "history", "front_size"}));
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(value_text(r->rows[0].get("front_size")), "null");
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

// Functions with optional arguments take each count they allow.
TEST_F(StatementTable, FunctionsTakeEachCountTheyAllow) {
  check({
      {"RETURN substring('abcd', 1) AS a, substring('abcd', 1, 2) AS b", "a, b: String(\"bcd\"), String(\"bc\")"},
      {"RETURN round(2.5) AS a, range(1, 3) AS b, range(5, 1, -2) AS c",
       "a, b, c: Integer(3), Array([Integer(1), Integer(2), Integer(3)]), Array([Integer(5), Integer(3), Integer(1)])"},
      {"RETURN coalesce(null, null, 'x', 'y') AS a, coalesce(null) AS b, datetime.fromepoch(1) AS c",
       "a, b, c: String(\"x\"), null, DateTime(1000)"},
      // An aggregate takes one argument; count(*) none.
      {"UNWIND [1, 2] AS x RETURN count(*) AS a, count(x) AS b, min(x) AS c",
       "a, b, c: Integer(2), Integer(2), Integer(1)"},
      {"UNWIND [1, 2] AS x RETURN count(*) AS a, count(x) AS b, min() AS c",
       "!Semantic error: min() takes 1 argument, got 0"},
      {"UNWIND [] AS x RETURN count(*) AS a, sum(x) AS b, collect(x) AS c, count(DISTINCT x) AS d",
       "a, b, c, d: Integer(0), Integer(0), Array([]), Integer(0)"},
      {"UNWIND [] AS x RETURN sum() AS b", "!Semantic error: sum() takes 1 argument, got 0"},
      {"UNWIND [] AS x RETURN collect() AS c", "!Semantic error: collect() takes 1 argument, got 0"},
      {"UNWIND [] AS x RETURN count(DISTINCT) AS d", "!Semantic error: count() takes 1 argument, got 0"},
  });
}

// A variable bound to a list of relationships, however the list was made,
// makes a variable-length pattern match exactly the path of those
// relationships, in order and in the pattern's direction.
TEST_F(StatementTable, VariableLengthPatternsFollowAGivenList) {
  write("CREATE (:N {n: 1})-[:R {w: 1}]->(:N {n: 2})-[:R {w: 2}]->(:N {n: 3})");
  check({
      {"MATCH ()-[r1]->()-[r2]->() WITH [r1, r2] AS rs LIMIT 1 MATCH (a)-[rs*]->(b) RETURN a.n AS a, b.n AS b",
       "a, b: Integer(1), Integer(3)"},
      {"MATCH p = ()-[*2]->() WITH relationships(p) AS rs MATCH (a)-[rs*]->(b) RETURN a.n AS a, b.n AS b",
       "a, b: Integer(1), Integer(3)"},
      {"MATCH ()-[r]->() WITH r ORDER BY r.w WITH collect(r) AS rs MATCH (a)-[rs*]->(b) RETURN a.n AS a, b.n AS b",
       "a, b: Integer(1), Integer(3)"},
      {"MATCH ()-[r]->() WITH r ORDER BY r.w DESC WITH collect(r) AS rs MATCH (a)-[rs*]->(b) RETURN a.n AS a",
       "a:"},
      {"MATCH p = ()-[*2]->() WITH tail(relationships(p)) AS rs MATCH (a)-[rs*]->(b) RETURN a.n AS a, b.n AS b",
       "a, b: Integer(2), Integer(3)"},
      {"MATCH p = ()-[*2]->() WITH relationships(p)[0..1] AS rs MATCH (a)-[rs*]->(b) RETURN a.n AS a, b.n AS b",
       "a, b: Integer(1), Integer(2)"},
      // The pattern's direction, its range, its other parts and its path.
      {"MATCH ()-[r1 {w: 1}]->(), ()-[r2 {w: 2}]->() WITH [r2, r1] AS rs MATCH (a)<-[rs*]-(b) "
       "RETURN a.n AS a, b.n AS b",
       "a, b: Integer(3), Integer(1)"},
      {"MATCH ()-[r1 {w: 1}]->(), ()-[r2 {w: 2}]->() WITH [r2, r1] AS rs MATCH (a)-[rs*]->(b) RETURN a.n AS a",
       "a:"},
      {"MATCH p = ()-[*2]->() WITH relationships(p) AS rs MATCH (a)-[rs*]-(b) RETURN a.n AS a, b.n AS b",
       "a, b: Integer(1), Integer(3)"},
      {"MATCH p = ()-[*2]->() WITH relationships(p) AS rs MATCH (a)-[rs*..1]->(b) RETURN a.n AS a", "a:"},
      {"MATCH p = ()-[*1]->() WITH relationships(p) AS rs MATCH (a)-[rs*]->(b)-[s]->(c) "
       "RETURN a.n AS a, b.n AS b, c.n AS c",
       "a, b, c: Integer(1), Integer(2), Integer(3)"},
      {"MATCH p = ()-[*2]->() WITH relationships(p) AS rs MATCH q = (a)-[rs*]->(b) "
       "RETURN length(q) AS l, nodes(q)[1].n AS mid",
       "l, mid: Integer(2), Integer(2)"},
      {"MATCH p = ()-[*2]->() WITH relationships(p) AS rs OPTIONAL MATCH (a {n: 2})-[rs*]->(b) "
       "RETURN a.n AS a, b.n AS b",
       "a, b: null, null"},
      // A relationship twice makes no path; a null list none either.
      {"MATCH ()-[r {w: 1}]->() WITH [r, r] AS rs MATCH (a)-[rs*]-(b) RETURN a.n AS a", "a:"},
      {"WITH null AS rs MATCH (a)-[rs*]->(b) RETURN a.n AS a", "a:"},
      // Its elements are checked as the rows come.
      {"MATCH (n {n: 1})-[r]->() WITH [r, n] AS rs MATCH (a)-[rs*]->(b) RETURN a.n AS a",
       "!Type error: rs is not a list of relationships"},
      {"MATCH (n {n: 1}) WITH [n] AS rs MATCH (a)-[rs*]->(b) RETURN a.n AS a",
       "!Semantic error: Variable `rs` is already bound to a plain value and cannot be used as a list of "
       "relationships"},
      // A variable-length variable of an earlier MATCH.
      {"MATCH (a)-[r*]->(b) MATCH (a)-[r*]->(b) RETURN a.n AS a, b.n AS b ORDER BY a, b",
       "a, b: Integer(1), Integer(2) | Integer(1), Integer(3) | Integer(2), Integer(3)"},
  });
}

// The WHERE of a WITH DISTINCT reads what the rows had before the WITH and
// filters them before DISTINCT drops repeats; an aggregating WITH's WHERE
// reads its columns.
TEST_F(ClauseOrder, WhereOfWithDistinctFiltersFirst) {
  write("CREATE (:A {name: 'A', v: 1}), (:B {name: 'B', v: 1}), (:B {name: 'B', v: 2}), (:C {name: 'C', v: 3})");
  check({
      {"MATCH (a) WITH DISTINCT a.name AS name WHERE a.name = 'B' RETURN name", "name: String(\"B\")"},
      // The first B (v: 1) would win a DISTINCT done first.
      {"MATCH (a) WITH a ORDER BY a.v WITH DISTINCT a.name AS name WHERE a.v = 2 RETURN name", "name: String(\"B\")"},
      {"MATCH (a) WITH DISTINCT a.name AS name WHERE name <> 'B' AND a.v < 3 RETURN name", "name: String(\"A\")"},
      {"MATCH (a) WITH DISTINCT a.name AS name, a.v AS v WHERE v > 1 RETURN name, v ORDER BY v",
       "name, v: String(\"B\"), Integer(2) | String(\"C\"), Integer(3)"},
      {"MATCH (a) WITH a.name AS name, count(*) AS c WHERE c > 1 RETURN name", "name: String(\"B\")"},
  });
}

// Every WHERE keeps what is true, drops what is false or null, and refuses
// what is not a Boolean: after an aggregating WITH too.
TEST_F(ClauseOrder, EveryWhereIsAPredicate) {
  check({
      {"UNWIND [1, 2] AS x WITH count(*) AS c WHERE c RETURN c", "!Type error: Predicate must evaluate to boolean"},
      {"UNWIND [1, 2] AS x WITH x, count(*) AS c WHERE x RETURN x", "!Type error: Predicate must evaluate to boolean"},
      {"UNWIND [1, 2] AS x WITH x WHERE x RETURN x", "!Type error: Predicate must evaluate to boolean"},
      {"UNWIND [1, 2] AS x WITH DISTINCT x WHERE x RETURN x", "!Type error: Predicate must evaluate to boolean"},
      {"UNWIND [1, 2] AS x WITH count(*) AS c WHERE c > 1 RETURN c", "c: Integer(2)"},
      {"UNWIND [1, 2] AS x WITH count(*) AS c WHERE null RETURN c", "c:"},
      {"UNWIND [1, 2] AS x WITH x, count(*) AS c WHERE x > 1 RETURN x, c", "x, c: Integer(2), Integer(1)"},
      {"UNWIND [true, null, false] AS x WITH x, count(*) AS c WHERE x RETURN x", "x: Boolean(true)"},
  });
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

// A clock that stands still, counting its readings, for kClockBudget of
// them; every later reading is past the read deadline. A statement reads it
// once every DEADLINE_CHECK_INTERVAL steps or rows (and once per batch), so
// the readings count its work, and work beyond the budget ends in "Query
// timed out".
constexpr uint64_t kClockBudget = 40;
std::atomic<uint64_t> work_clock_reads{0};
DeadlineClock::time_point work_clock() {
  static const DeadlineClock::time_point start = DeadlineClock::now();
  return ++work_clock_reads <= kClockBudget ? start : start + std::chrono::seconds(46);
}

// Statements with their rows and the most clock readings they may take, on
// four nodes (one :A, two :B, one unlabelled) and thirteen relationships
// (every ordered pair and a self-loop): far too many paths of unbounded
// length to enumerate in the budget.
class WorkTable : public ::testing::Test {
 protected:
  struct Case {
    const char* statement;
    const char* expected;
    uint64_t most_reads;
  };

  void SetUp() override {
    auto r = QueryEngine().execute_script_mut(
        "CREATE (a:A {i: 1}), (b:B {i: 1}), (c:B {i: 2}), (d {i: 3}), (a)-[:R]->(a), "
        "(a)-[:R]->(b), (a)-[:R]->(c), (a)-[:R]->(d), (b)-[:R]->(a), (b)-[:R]->(c), (b)-[:R]->(d), "
        "(c)-[:R]->(a), (c)-[:R]->(b), (c)-[:R]->(d), (d)-[:R]->(a), (d)-[:R]->(b), (d)-[:R]->(c)",
        store_, "default", {});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    ASSERT_EQ(store_.edge_count(), 13u);
  }

  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      work_clock_reads = 0;
      QueryEngine engine(&work_clock);
      auto r = engine.execute_script(c.statement, store_, {});
      EXPECT_EQ(r ? result_text(*r) : absl::StrCat("!", r.error().to_string()), c.expected) << c.statement;
      EXPECT_LE(work_clock_reads.load(), c.most_reads) << c.statement;
    }
  }

  GraphStore store_;
};

// The parts of a MATCH are planned by their estimates, a label and property
// test before unbounded paths, and a part without rows ends the product
// before the others are enumerated, wherever it is written and however it
// is joined.
TEST_F(WorkTable, APartWithoutRowsEndsTheProduct) {
  check({
      {"MATCH (x:B {i: 4}), (a:A)-[*]-(b)-[*]->(c:A) RETURN count(*) AS n", "n: Integer(0)", 2},
      {"MATCH (a:A)-[*]-(b)-[*]->(c:A), (x:B {i: 4}) RETURN count(*) AS n", "n: Integer(0)", 2},
      {"MATCH (x:B {i: 4}) MATCH (a:A)-[*]-(b)-[*]->(c:A) RETURN count(*) AS n", "n: Integer(0)", 2},
      {"MATCH (a:A)-[*]-(b)-[*]->(c:A), (x:B {i: 4}) WHERE x.i = c.i RETURN count(*) AS n", "n: Integer(0)", 2},
      {"MATCH (x:B {i: 4}) MATCH (a:A)-[*]-(b)-[*]->(c:A) WHERE c.i = x.i RETURN count(*) AS n", "n: Integer(0)",
       2},
      {"MATCH (x:B {i: 4}) OPTIONAL MATCH (a:A)-[*]-(b)-[*]->(c:A) RETURN count(*) AS n", "n: Integer(0)", 2},
      // Neighbours with rows, the paths bounded: one clause or two, the
      // same rows.
      {"MATCH (x:B {i: 1}), (a:A)-[*1..2]-(b) RETURN count(*) AS n", "n: Integer(43)", 2},
      {"MATCH (x:B {i: 1}) MATCH (a:A)-[*1..2]-(b) RETURN count(*) AS n", "n: Integer(43)", 2},
      {"MATCH (x:B), (a:A)-[*1..2]->(b) WHERE b.i = x.i RETURN count(*) AS n", "n: Integer(12)", 2},
  });
}

}  // namespace
}  // namespace kestravel
