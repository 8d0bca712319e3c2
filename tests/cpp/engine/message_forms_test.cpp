// Every message writes values as literals of the query language and ids as
// plain numbers, never in the engine's own forms (String("x"), Float(-0.0),
// NodeId(1)): a few exact texts, then a walk over statements that provoke
// every kind of error with values of every kind, each checked for such
// forms.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

using testing::result_text;

// The engine's own text forms: a value's debug form, an id's, a record's.
const std::regex kInternalForm(
    R"((String|Integer|Float|Boolean|DateTime|Array|Map|Vector|Duration|NodeId|EdgeId|NodeRef|EdgeRef|Property|Label|EdgeType|Path)\(|(Node|Edge|Duration|EdgeRef) \{)");

std::string outcome(const EngineResult<ExecutionResult>& r) {
  return r ? result_text(*r) : "!" + r.error().to_string();
}

class MessageForms : public ::testing::Test {
 protected:
  // A store with a unique constraint on :U(f), a vector index on :V(e),
  // (:N {i: 1})-[:R]->(:N {i: 2}) (node ids 1 and 2) and a :V node.
  static void fill(QueryEngine& engine, GraphStore& store) {
    for (const char* text : {"CREATE CONSTRAINT FOR (u:U) REQUIRE u.f IS UNIQUE",
                             "CREATE VECTOR INDEX V_e FOR (p:V) ON (p.e) OPTIONS {dimensions: 2, similarity: 'l2'}",
                             "CREATE (:N {i: 1})-[:R {w: 2}]->(:N {i: 2}), (:V {e: [1.0, 0.0]})"}) {
      auto r = engine.execute_script_mut(text, store, "default", {});
      ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
    }
  }
  // The statement's outcome on the write path, on a fresh store.
  std::string run(const std::string& statement) {
    GraphStore store;
    fill(engine_, store);
    return outcome(engine_.execute_script_mut(statement, store, "default", {}));
  }

  QueryEngine engine_;
};

TEST_F(MessageForms, ValuesAreLiteralsAndIdsNumbers) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE (:U {f: 'x'}), (:U {f: 'x'})",
       "!Graph error: Constraint violation: Node already exists with label 'U' and f = 'x'"},
      {"CREATE (:U {f: 0.0}), (:U {f: -0.0})",
       "!Graph error: Constraint violation: Node already exists with label 'U' and f = -0.0"},
      {"CREATE (:U {f: 0}), (:U {f: 0})",
       "!Graph error: Constraint violation: Node already exists with label 'U' and f = 0"},
      {"CREATE (:U {f: [0.0]}), (:U {f: [-0.0]})",
       "!Graph error: Constraint violation: Node already exists with label 'U' and f = [-0.0]"},
      {"CREATE (:U {f: ['it\\'s', true]}), (:U {f: ['it\\'s', true]})",
       "!Graph error: Constraint violation: Node already exists with label 'U' and f = ['it\\'s', true]"},
      {"MATCH (a:N {i: 1}) DELETE a",
       "!Runtime error: Cannot delete node 1 ('a'): it still has relationships; use DETACH DELETE to delete them "
       "with it"},
      {"DELETE {`a b`: 1}", "!Semantic error: DELETE requires a node, relationship or path: {`a b`: 1}"},
      {"WITH {`a b`: 1, c: [1.5]} AS m DELETE m",
       "!Semantic error: DELETE requires a node, relationship or path: m"},
      {"MATCH (n:N {i: 1}) SET n = [-0.0, 'a']",
       "!Type error: SET n = [-0.0, 'a'] needs a map, a node or a relationship"},
      {"MATCH (n:N {i: 1}) SET n += {`a b`: 1}.`a b`",
       "!Type error: SET n += {`a b`: 1}.`a b` needs a map, a node or a relationship"},
      {"CALL algo.pageRank({damping: -1.5e-7}) YIELD node RETURN node",
       "!Runtime error: algo.pageRank: option damping must be a number from 0 to 1, got -1.5e-7"},
      {"CALL algo.pageRank({damping: 1.5}) YIELD node RETURN node",
       "!Runtime error: algo.pageRank: option damping must be a number from 0 to 1, got 1.5"},
  };
  for (const auto& [statement, expected] : cases) EXPECT_EQ(run(statement), expected) << statement;
  // A duplicate met by CREATE CONSTRAINT.
  GraphStore store;
  fill(engine_, store);
  ASSERT_TRUE(engine_.execute_script_mut("CREATE (:D {p: 'it\\'s'}), (:D {p: 'it\\'s'})", store, "default", {}));
  EXPECT_EQ(outcome(engine_.execute_script_mut("CREATE CONSTRAINT FOR (d:D) REQUIRE d.p IS UNIQUE", store,
                                               "default", {})),
            "!Runtime error: Cannot create unique constraint: duplicate value 'it\\'s' for :D(p)");
}

// Each literal a message writes reads back as the value it was written for.
TEST_F(MessageForms, LiteralsReadBack) {
  GraphStore store;
  for (const char* literal : {"-0.0", "'it\\'s a\\\\b\\n'", "[-0.0, [1, 'a']]", "{`a b`: 1, c: null}",
                              "[0.5, 1.0]", "2.5e-7", "1e16", "-9223372036854775808",
                              "datetime.fromepoch(-1, 999000000)", "duration({months: 14, days: -2, seconds: 3})"}) {
    auto r = engine_.execute_script_mut(std::string("RETURN ") + literal + " AS v", store, "default", {});
    ASSERT_TRUE(r.has_value()) << literal << ": " << r.error().to_string();
    EXPECT_EQ(r->rows.at(0).get("v")->as_property().fmt_literal(), literal);
  }
  auto nan = engine_.execute_script_mut("RETURN 0.0 / 0.0 AS v", store, "default", {});
  ASSERT_TRUE(nan.has_value());
  EXPECT_EQ(nan->rows.at(0).get("v")->as_property().fmt_literal(), "0.0 / 0.0");
}

// Statements that provoke each kind of error (constraints, deletes, SET,
// property writes, type errors of operators and functions, procedure and
// algorithm arguments, vector search), each with values of every kind:
// no message shows an internal form.
TEST_F(MessageForms, NoMessageShowsAnInternalForm) {
  const std::vector<std::string> values = {
      "'x'", "-0.0", "0", "1.5", "true", "null", "[-0.0]", "[1, 'a']", "{`a b`: 1}", "{k: [0.0]}",
      "date('2020-01-02')", "duration('P1D')", "[0.5, 1.0]", "0.0 / 0.0", "a", "r", "p", "[a]", "{n: r}"};
  const std::vector<std::string> templates = {
      "CREATE (:U {f: $V}), (:U {f: $V})",
      "MERGE (:U {f: $V}) MERGE (:U {f: $V}) WITH 1 AS one CREATE (:U {f: $V})",
      "CREATE (:W {f: $V})",
      "MATCH (n:N {i: 2}) SET n.f = $V",
      "MATCH (n:N {i: 2}) SET n = $V",
      "MATCH (n:N {i: 2}) SET n += $V",
      "MATCH ()-[s:R]->() SET s = $V",
      "WITH $V AS v DELETE v",
      "WITH $V AS v DETACH DELETE v",
      "DELETE $V",
      "UNWIND $V AS x RETURN x",
      "RETURN $V + 1 AS x", "RETURN $V - 'a' AS x", "RETURN $V * [1] AS x", "RETURN $V / 0 AS x",
      "RETURN $V % 0 AS x", "RETURN $V ^ 'a' AS x", "RETURN -$V AS x", "RETURN NOT $V AS x",
      "RETURN $V AND 1 AS x", "RETURN $V < 1 AS x", "RETURN $V =~ 'a' AS x", "RETURN 'a' =~ $V AS x",
      "RETURN $V STARTS WITH 'a' AS x", "RETURN 1 IN $V AS x", "RETURN $V[0] AS x", "RETURN $V['k'] AS x",
      "RETURN $V[0..1] AS x", "RETURN $V.k AS x", "RETURN size($V) AS x", "RETURN toInteger($V) AS x",
      "RETURN toFloat($V) AS x", "RETURN toString($V) AS x", "RETURN toBoolean($V) AS x", "RETURN abs($V) AS x",
      "RETURN range($V, 2) AS x", "RETURN range(0, 2, $V) AS x", "RETURN substring('abc', $V) AS x",
      "RETURN split($V, ',') AS x", "RETURN keys($V) AS x", "RETURN labels($V) AS x", "RETURN type($V) AS x",
      "RETURN id($V) AS x", "RETURN nodes($V) AS x", "RETURN length($V) AS x", "RETURN head($V) AS x",
      "RETURN date($V) AS x", "RETURN datetime($V) AS x", "RETURN duration($V) AS x",
      "RETURN [y IN $V | y] AS x", "RETURN reduce(s = 0, y IN $V | s + y) AS x", "RETURN all(y IN $V WHERE y) AS x",
      "RETURN sum($V) AS x", "RETURN avg($V) AS x", "RETURN $V AS x ORDER BY x SKIP $V",
      "RETURN 1 AS x LIMIT $V",
      "MATCH (m:N) WHERE m.i = $V RETURN m",
      "MATCH (m:N {i: $V}) RETURN m",
      "FOREACH (y IN $V | CREATE (:F {y: y}))",
      "CALL db.index.vector.queryNodes('V', 'e', $V, 1) YIELD node RETURN node",
      "CALL db.index.vector.queryNodes('V', 'e', [1.0, 0.0], $V) YIELD node RETURN node",
      "CALL db.index.vector.queryNodes($V, 'e', [1.0, 0.0], 1) YIELD node RETURN node",
      "MATCH (m:V) SEARCH m IN (VECTOR INDEX V_e FOR $V LIMIT 1) RETURN m",
      "CALL algo.pageRank({damping: $V}) YIELD node RETURN node",
      "CALL algo.pageRank({iterations: $V}) YIELD node RETURN node",
      "CALL algo.pageRank($V) YIELD node RETURN node",
      "CALL algo.shortestPath($V, 2) YIELD node RETURN node",
      "CALL algo.wcc({label: $V}) YIELD node RETURN node",
      "CALL algo.or.solve({label: 'N', property: 'x', algorithm: $V}) YIELD fitness RETURN fitness",
      "CALL db.labels($V) YIELD label RETURN label",
  };
  size_t errors = 0;
  for (const std::string& t : templates) {
    for (const std::string& v : values) {
      std::string statement = "MATCH p = (a:N {i: 1})-[r:R]->(b) WITH a, r, p " + t;
      for (size_t at = statement.find("$V"); at != std::string::npos; at = statement.find("$V", at)) {
        statement.replace(at, 2, v);
      }
      const std::string got = run(statement);
      if (!got.starts_with("!")) continue;
      ++errors;
      EXPECT_FALSE(std::regex_search(got, kInternalForm)) << statement << "\n" << got;
    }
  }
  // The walk meets errors of most statements.
  EXPECT_GT(errors, templates.size() * values.size() / 2);
}

}  // namespace
}  // namespace kestravel
