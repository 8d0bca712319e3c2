#include "client/classification.h"

#include <gtest/gtest.h>

#include <string>

namespace kestravel {
namespace {

struct Case {
  std::string text;
  bool writes;
  bool parses = true;
};

// Every statement of the text parses: a case that failed to parse would
// pass vacuously as a read.
void expect_parses(const QueryEngine& engine, const std::string& text) {
  const std::string stripped = strip_comments(text);
  for (std::string_view statement : split_statements(stripped)) {
    auto tree = engine.parse_cached(statement);
    EXPECT_TRUE(tree.has_value()) << statement << ": " << tree.error().to_string();
  }
}

TEST(WriteClassification, FollowsTheParsedStatementsNotTheWords) {
  const Case cases[] = {
      // Updating clauses, however the text is laid out.
      {"CREATE (n)", true},
      {"  match (n) create (m)", true},
      {"MATCH (n)\nSET n.x = 1", true},
      {"MATCH (n)\tSET n.x = 1", true},
      {"MATCH (n) SET n:Tag", true},
      {"MERGE (n:A {k: 1})", true},
      {"MATCH (n) DETACH DELETE n", true},
      {"MATCH (n) DELETE n", true},
      {"MATCH (n) REMOVE n.x", true},
      {"MATCH (n) REMOVE n:A", true},
      {"UNWIND [1, 2] AS x CREATE (n {v: x})", true},
      {"FOREACH (x IN [1, 2] | CREATE (n {v: x}))", true},
      {"MATCH (n) WITH n SET n.x = 1 RETURN n", true},
      {"MATCH (n) SET n.x = 1 WITH n MATCH (m) RETURN m", true},
      {"PROFILE CREATE (n)", true},
      // Schema changes.
      {"CREATE INDEX ON :Person(name)", true},
      {"CREATE INDEX FOR (n:Person) ON (n.name)", true},
      {"CREATE CONSTRAINT FOR (p:Person) REQUIRE p.email IS UNIQUE", true},
      // The writing procedure, also in a subquery.
      {"CALL algo.or.solve('Task', 'x', 'cost')", true},
      {"MATCH (n) CALL algo.or.solve('Task', 'x', 'cost') RETURN n", true},
      {"CALL { CREATE (n) RETURN n } RETURN 1", true},
      {"MATCH (n) RETURN n.x AS x UNION MATCH (m) SET m.y = 1 RETURN m.x AS x", true},
      // A later statement of a script.
      {"RETURN 1; CREATE (n)", true},
      {"MATCH (n) RETURN n;\nMATCH (m)\nDELETE m", true},

      // Words inside strings, names and comments.
      {"MATCH (n) RETURN 'a set b'", false},
      {"RETURN ' CREATE '", false},
      {"MATCH (n) WHERE n.name = 'x DELETE y' RETURN n", false},
      {"MATCH (settings) RETURN settings", false},
      {"MATCH (caller) RETURN caller.remove", false},
      {"// CREATE (n)\nRETURN 1", false},
      {"RETURN 1 /* SET n.x = 1 */", false},
      {"MATCH (n:`CREATE`) RETURN n", false},
      // Reading procedures and shown-only plans.
      {"CALL db.labels()", false},
      {"CALL algo.pageRank()", false},
      {"EXPLAIN CREATE (n)", false},
      {"EXPLAIN MATCH (n) DETACH DELETE n", false},
      // Nothing to run, or nothing that runs past a parse failure.
      {"", false},
      {";;", false},
      {"MATCH (n) RETURN n; garbage (", false, false},
      {"garbage (; CREATE (n)", false, false},
      // A writing statement before the failure runs.
      {"CREATE (n); garbage (", true, false},
  };
  QueryEngine engine;
  for (const Case& c : cases) {
    EXPECT_EQ(is_write_query(engine, c.text), c.writes) << c.text;
    EXPECT_EQ(script_writes(engine.parse_script(c.text)), c.writes) << c.text;
    if (c.parses) expect_parses(engine, c.text);
  }
}

TEST(WriteClassification, ExplainMarksOnlyShowTheStatement) {
  QueryEngine engine;
  auto shown = engine.parse_cached("EXPLAIN CREATE (n)");
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(statement_writes(*shown));
  shown->explain = false;
  EXPECT_TRUE(statement_writes(*shown));
}

}  // namespace
}  // namespace kestravel
