// Every message writes values as literals of the query language and ids as
// plain numbers, never in the engine's own forms (String("x"), Float(-0.0),
// NodeId(1)): a few exact texts, then a walk over statements that provoke
// every kind of error with values of every kind, each checked for such
// forms. Each literal reads back, in a statement, as the value it was
// written for (durations with fractions of a second among them); each name
// is written as a statement writes it (backticks where it needs them); and
// one mistake reads alike whether it is caught before the statement runs or
// while it runs.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

using testing::result_text;

// The engine's own text forms: a value's debug form, an id's, a record's.
const RE2 kInternalForm(
    R"(\b(String|Integer|Float|Boolean|DateTime|Array|Map|Vector|Duration|NodeId|EdgeId|NodeRef|EdgeRef|Property|Label|EdgeType|Path)\(|\b(Node|Edge|Duration|EdgeRef) \{)");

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
       "!Graph error: Constraint violation: Node already exists with label `U` and f = 'x'"},
      {"CREATE (:U {f: 0.0}), (:U {f: -0.0})",
       "!Graph error: Constraint violation: Node already exists with label `U` and f = -0.0"},
      {"CREATE (:U {f: 0}), (:U {f: 0})",
       "!Graph error: Constraint violation: Node already exists with label `U` and f = 0"},
      {"CREATE (:U {f: [0.0]}), (:U {f: [-0.0]})",
       "!Graph error: Constraint violation: Node already exists with label `U` and f = [-0.0]"},
      {"CREATE (:U {f: ['it\\'s', true]}), (:U {f: ['it\\'s', true]})",
       "!Graph error: Constraint violation: Node already exists with label `U` and f = ['it\\'s', true]"},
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
                              "datetime.fromepoch(-1, 999000000)", "duration('P1Y2M-2DT3S')",
                              "duration('PT-1.5S')"}) {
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
      "CALL algo.shortestPath($V, 2) YIELD path RETURN path",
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
      EXPECT_FALSE(RE2::PartialMatch(got, kInternalForm)) << statement << "\n" << got;
    }
  }
  // The walk meets errors of most statements.
  EXPECT_GT(errors, templates.size() * values.size() / 2);
}

// The same value, kind and all: -0.0 is not 0.0, a NaN is a NaN. A Vector
// reads back as the list of its numbers (a list written out is one), each
// float widened.
bool same_value(const PropertyValue& written, const PropertyValue& read) {
  // A list or map holding a Vector reads back with a list of floats in its
  // place: compared element by element.
  if (written.is_array()) {
    if (!read.is_array() || read.as_array().size() != written.as_array().size()) return false;
    for (size_t i = 0; i < read.as_array().size(); ++i) {
      if (!same_value(written.as_array()[i], read.as_array()[i])) return false;
    }
    return true;
  }
  if (written.is_map()) {
    if (!read.is_map() || read.as_map().size() != written.as_map().size()) return false;
    for (const auto& [key, value] : written.as_map()) {
      const auto other = read.as_map().find(key);
      if (other == read.as_map().end() || !same_value(value, other->second)) return false;
    }
    return true;
  }
  if (written.is_vector()) {
    if (!read.is_array() || read.as_array().size() != written.as_vector().size()) return false;
    for (size_t i = 0; i < read.as_array().size(); ++i) {
      const PropertyValue& x = read.as_array()[i];
      if (!x.is_float() || !same_value(PropertyValue(static_cast<double>(written.as_vector()[i])), x)) return false;
    }
    return true;
  }
  if (written.is_float() && std::isnan(written.as_float())) return read.is_float() && std::isnan(read.as_float());
  return written.kind() == read.kind() && PropertyValue::cmp(written, read) == 0;
}

// The value a statement gives for `literal`, or the error's text.
std::string read_back(QueryEngine& engine, const std::string& literal, PropertyValue& out) {
  GraphStore store;
  auto r = engine.execute("RETURN " + literal + " AS v", store);
  if (!r) return r.error().to_string();
  const Value* v = r->rows.at(0).get("v");
  if (v == nullptr) return "no value";
  out = v->is_property() ? v->as_property() : PropertyValue();
  return {};
}

// Durations of every sign and size in each of their four parts, the
// nanoseconds past a whole second (a sum keeps them so) and the 64- and
// 32-bit ends included.
std::vector<Duration> durations() {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  const int64_t months[] = {0, 1, -1, 11, 12, -13, 25, kMax, kMin};
  const int64_t days[] = {0, 1, -1, 30, kMax, kMin};
  const int64_t seconds[] = {0, 1, -1, 59, 60, 61, -61, 3599, 3600, 3661, -3661, 86400, kMax, kMin};
  const int32_t nanos[] = {0,          1,           -1,          500000000,   -500000000, 999999999, -999999999,
                           1000000000, -1000000000, 1999999998,  2000000000,  std::numeric_limits<int32_t>::max(),
                           std::numeric_limits<int32_t>::min()};
  std::vector<Duration> out;
  for (int64_t m : months) {
    for (int64_t d : days) {
      for (int64_t s : seconds) {
        for (int32_t n : nanos) {
          // Every part against every other near zero; the ends one at a time.
          const int ends = (m == kMax || m == kMin) + (d == kMax || d == kMin) + (s == kMax || s == kMin);
          if (ends > 1) continue;
          out.push_back(Duration{m, d, s, n});
        }
      }
    }
  }
  return out;
}

// Value -> literal -> value: each value of every kind, written as a message
// writes it, read back by a statement, is the same value; inside a list and
// a map too.
TEST_F(MessageForms, EveryValueReadsBackFromItsLiteral) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<PropertyValue> values = {
      PropertyValue(),
      PropertyValue(true),
      PropertyValue(false),
      PropertyValue(int64_t{0}),
      PropertyValue(int64_t{-7}),
      PropertyValue(std::numeric_limits<int64_t>::max()),
      PropertyValue(std::numeric_limits<int64_t>::min()),
      PropertyValue(0.0),
      PropertyValue(-0.0),
      PropertyValue(1.5),
      PropertyValue(0.1),
      PropertyValue(1e16),
      PropertyValue(2.5e-7),
      PropertyValue(5e-324),
      PropertyValue(std::numeric_limits<double>::max()),
      PropertyValue(std::nan("")),
      PropertyValue(kInf),
      PropertyValue(-kInf),
      PropertyValue(""),
      PropertyValue("it's \"a\" \\ b\n\t\r\b\f\x01\x7f"),
      PropertyValue("\u00e9 \u65e5\u672c \U0001F600 \u200b \u0301"),
      PropertyValue(DateTime{0}),
      PropertyValue(DateTime{-1}),
      PropertyValue(DateTime{1577923200123}),
      PropertyValue(DateTime{-86400001}),
      PropertyValue(PropertyValue::Array{}),
      PropertyValue(PropertyValue::Array{int64_t{1}, "a", PropertyValue(), -0.0}),
      PropertyValue(PropertyValue::Array{PropertyValue(PropertyValue::Array{1.5}), PropertyValue(Duration{0, 0, 0, 5})}),
      PropertyValue(PropertyValue::Vector{0.5f, 0.1f, -0.0f}),
      PropertyValue(PropertyMap{}),
      PropertyValue(PropertyMap{{"a b", PropertyValue(int64_t{1})}, {"a`b", PropertyValue()},
                                {"match", PropertyValue(DateTime{5})}, {"k", PropertyValue(Duration{1, 0, 0, -1})}}),
  };
  for (const Duration& d : durations()) values.emplace_back(d);
  const size_t plain = values.size();
  for (size_t i = 0; i < plain; i += 7) {
    values.emplace_back(PropertyValue::Array{values[i], PropertyValue("x")});
    values.emplace_back(PropertyMap{{"k", values[i]}});
  }
  size_t checked = 0;
  for (const PropertyValue& value : values) {
    const std::string literal = value.fmt_literal();
    PropertyValue read;
    const std::string error = read_back(engine_, literal, read);
    ASSERT_EQ(error, "") << literal;
    EXPECT_TRUE(same_value(value, read)) << literal << " read back as " << read.fmt_literal();
    ++checked;
  }
  EXPECT_GT(checked, 2000u);
}

// A duration with a fraction of a second, as the unique constraint's
// refusal writes it: the literal in the message reads back as the stored
// value (the map form read no nanoseconds, so it named another duration).
TEST_F(MessageForms, ADurationInARefusalReadsBackAsTheStoredOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"duration('PT0.5S')", "duration('PT0.5S')"},
      {"duration('PT-0.5S')", "duration('PT-0.5S')"},
      {"duration('P1Y2M3DT4H5M6.000000007S')", "duration('P1Y2M3DT4H5M6.000000007S')"},
      {"duration('PT61S') - duration('PT0.5S')", "duration('PT2M-59.5S')"},
      {"duration('PT0.9S') + duration('PT0.9S')", "duration('PT0.800000001S') + duration('PT0.999999999S')"},
      {"duration.between(datetime('2024-01-02T00:00:00Z'), datetime('2024-01-01T00:00:01.5Z'))",
       "duration('PT-23H-59M-58.5S')"},
      // The neighbour: whole seconds.
      {"duration('P1D')", "duration('P1D')"},
  };
  for (const auto& [made, shown] : cases) {
    GraphStore store;
    fill(engine_, store);
    const std::string got =
        outcome(engine_.execute_script_mut("CREATE (:U {f: " + made + "}) WITH 1 AS one CREATE (:U {f: " + made + "})",
                                           store, "default", {}));
    EXPECT_EQ(got, "!Graph error: Constraint violation: Node already exists with label `U` and f = " + shown) << made;
    // The literal the message holds, read back against what is stored.
    const std::string literal = got.substr(got.find(" f = ") + 5);
    auto same = engine_.execute_script_mut(
        "CREATE (:U {f: " + made + "}) WITH 1 AS one MATCH (u:U) RETURN u.f = " + literal + " AS same", store,
        "default", {});
    ASSERT_TRUE(same.has_value()) << same.error().to_string();
    EXPECT_EQ(result_text(*same), "same: Boolean(true)") << literal;
  }
}

// Names in messages as a statement writes them: backticks around a name
// that is no plain identifier, or that spells a reserved word, a backtick
// inside doubled; a plain name as it is (the neighbours). Each name written
// reads back, in a statement, as the name.
TEST_F(MessageForms, NamesAreWrittenAsAStatementWritesThem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"WITH 1 AS `a b` REMOVE `a b`.p RETURN 1",
       "!Semantic error: REMOVE `a b`.p needs a node or a relationship, but `a b` is an integer"},
      {"WITH 1 AS v REMOVE v.`p q` RETURN 1",
       "!Semantic error: REMOVE v.`p q` needs a node or a relationship, but v is an integer"},
      {"WITH 'x' AS `match` SET `match`.p = 1", "!Semantic error: SET `match`.p = 1 needs a node or a relationship, "
                                                "but `match` is a string"},
      {"RETURN `a``b`", "!Semantic error: Variable `a``b` not defined"},
      {"RETURN nope", "!Semantic error: Variable `nope` not defined"},
      {"MATCH ()-[`r s`:R]->() SET `r s`:X", "!Runtime error: Cannot set labels on relationship `r s`"},
      {"MATCH ()-[r:R]->() SET r:X", "!Runtime error: Cannot set labels on relationship `r`"},
      {"MATCH ()-[`r``s`:R]->() REMOVE `r``s`:X", "!Planning error: Cannot remove labels from relationship `r``s`"},
      {"MERGE (a)-[:R {`k k`: null}]->(b)", "!Runtime error: MERGE does not support null property value for `k k`"},
      {"MATCH (`a b`) MERGE (`a b`)", "!Planning error: Variable `a b` already declared in MATCH"},
      {"MATCH (a)-[`r s`]->(b), (b)-[`r s`]->(c) RETURN a",
       "!Planning error: Cannot use the same relationship variable `r s` for multiple patterns"},
      {"CALL db.labels() YIELD `la bel` RETURN 1",
       "!Planning error: db.labels() has no field `la bel`; its fields are: label"},
      {"CALL db.index.vector.queryNodes('a b', 'c', [1.0], 1) YIELD node RETURN node",
       "!Runtime error: No vector index on :`a b`(c)"},
  };
  for (const auto& [statement, expected] : cases) EXPECT_EQ(run(statement), expected) << statement;
  // A label and a key that need backticks, in the unique constraint's
  // refusal and in the duplicate CREATE CONSTRAINT meets.
  GraphStore store;
  for (const char* text : {"CREATE CONSTRAINT FOR (u:`a'b`) REQUIRE u.`k k` IS UNIQUE",
                           "CREATE (:`a'b` {`k k`: 1}), (:`c``d` {`k k`: 2}), (:`c``d` {`k k`: 2})"}) {
    ASSERT_TRUE(engine_.execute_script_mut(text, store, "default", {})) << text;
  }
  EXPECT_EQ(outcome(engine_.execute_script_mut("CREATE (:`a'b` {`k k`: 1})", store, "default", {})),
            "!Graph error: Constraint violation: Node already exists with label `a'b` and `k k` = 1");
  EXPECT_EQ(outcome(engine_.execute_script_mut("CREATE CONSTRAINT FOR (u:`c``d`) REQUIRE u.`k k` IS UNIQUE", store,
                                               "default", {})),
            "!Runtime error: Cannot create unique constraint: duplicate value 2 for :`c``d`(`k k`)");
  // Each written name, used in a statement, is the name.
  for (const char* written : {"`a b`", "`a``b`", "`match`", "`r s`", "v"}) {
    GraphStore empty;
    auto r = engine_.execute(std::string("WITH 5 AS ") + written + " RETURN " + written + " AS n", empty);
    ASSERT_TRUE(r.has_value()) << written << ": " << r.error().to_string();
    EXPECT_EQ(result_text(*r), "n: Integer(5)") << written;
  }
}

// One mistake, one wording: a SET or REMOVE on a value caught before the
// statement runs names its kind as the refusal met while it runs does; a
// procedure's argument or option of the wrong kind is shown as the value
// written, or by its kind where it has no literal.
TEST_F(MessageForms, AMistakeReadsAlikeBeforeAndWhileRunning) {
  // (value written, the same value read from a property while running)
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"5", "SET n.x = 5"}, {"2.5", "SET n.x = 2.5"}, {"'s'", "SET n.x = 's'"}, {"true", "SET n.x = true"},
      {"[1, 2]", "SET n.x = [1, 2]"},
  };
  for (const auto& [value, write] : kinds) {
    for (const char* item : {"SET v.p = 1", "REMOVE v.p", "SET v += {p: 1}"}) {
      const std::string before = run("MATCH (n:N {i: 1}) WITH n, " + value + " AS v " + item);
      const std::string running = run("MATCH (n:N {i: 1}) " + write + " WITH n, n.x AS v " + item);
      ASSERT_TRUE(before.starts_with("!Semantic error: ")) << before;
      ASSERT_TRUE(running.starts_with("!Type error: ")) << running;
      EXPECT_EQ(before.substr(before.find(": ") + 2), running.substr(running.find(": ") + 2)) << value << " " << item;
      EXPECT_EQ(before.find("plain value"), std::string::npos) << before;
    }
  }
  const std::vector<std::pair<std::string, std::string>> arguments = {
      {"CALL algo.pageRank({iterations: 'x'})",
       "!Runtime error: algo.pageRank: option iterations must be an integer from 0 to 10000, got 'x'"},
      {"CALL algo.pageRank({iterations: [1]})",
       "!Runtime error: algo.pageRank: option iterations must be an integer from 0 to 10000, got [1]"},
      {"CALL algo.pageRank({iterations: duration('PT0.5S')})",
       "!Runtime error: algo.pageRank: option iterations must be an integer from 0 to 10000, got "
       "duration('PT0.5S')"},
      {"CALL algo.pageRank({iterations: range(1, 1000)})",
       "!Runtime error: algo.pageRank: option iterations must be an integer from 0 to 10000, got a list"},
      {"CALL algo.wcc(['a', 1])", "!Runtime error: algo.wcc: argument label must be a string, got ['a', 1]"},
      {"MATCH (a:N {i: 1}) CALL algo.shortestPath(a, 2) YIELD cost RETURN cost",
       "!Runtime error: algo.shortestPath: argument source must be an integer node id, got a node"},
      // The neighbour: a number out of range, as it was.
      {"CALL algo.pageRank({iterations: -1})",
       "!Runtime error: algo.pageRank: option iterations must be an integer from 0 to 10000, got -1"},
  };
  for (const auto& [statement, expected] : arguments) EXPECT_EQ(run(statement), expected) << statement;
}

}  // namespace
}  // namespace kestravel
