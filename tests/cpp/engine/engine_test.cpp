// The engine's script handling, independent of what the statements do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

// Covers input with nothing to run: blank text, bare separators, and comments both closed and left
// open. Each must succeed on the read and the write path with neither rows nor columns.
TEST(EngineScripts, NoStatementGivesTheEmptyResult) {
  const std::vector<std::string> scripts = {"", "   \n\t", ";;", "; ;\n;", "// only a note",
                                            "/* block */", "/* open"};
  QueryEngine engine;
  GraphStore store;
  for (const auto& script : scripts) {
    auto read = engine.execute(script, store);
    ASSERT_TRUE(read.has_value()) << script;
    EXPECT_TRUE(read->rows.empty() && read->columns.empty()) << script;
    auto write = engine.execute_mut(script, store, "default");
    ASSERT_TRUE(write.has_value()) << script;
    EXPECT_TRUE(write->rows.empty() && write->columns.empty()) << script;
  }
  // One engine served all fourteen calls, seven scripts on two paths, so zero here means no blank
  // piece took a cache entry.
  EXPECT_EQ(engine.cached_statements(), 0u);
}

TEST(EngineScripts, TheFirstErrorEndsTheScript) {
  QueryEngine engine;
  GraphStore store;
  // Both passes share the engine, so a statement cached by the read pass would still show up in
  // the write pass.
  for (bool write : {false, true}) {
    auto result = write ? engine.execute_mut("RETURN (; RETURN 1", store, "default")
                        : engine.execute("RETURN (; RETURN 1", store);
    ASSERT_FALSE(result.has_value());
    ASSERT_NE(result.error().parse_error(), nullptr);
    EXPECT_TRUE(result.error().to_string().starts_with("Parse error: "));
    // The statement after the failure was never parsed.
    EXPECT_FALSE(engine.is_cached("RETURN 1"));
  }
}

TEST(EngineScripts, AParsedScriptRunsAsItsText) {
  // Each script run from its text on one store and from parse_script on
  // another, on both paths: the same rows, columns or error, and the same
  // changes (statements before a failing one keep theirs).
  const std::vector<std::string> scripts = {
      "CREATE (:A) RETURN 1 AS x",
      "CREATE (:A); RETURN (",
      "RETURN (; CREATE (:A)",
      "CREATE (:A); MATCH (a:A) RETURN count(a) AS n",
      "// note\nRETURN 1 AS one; /* block */ RETURN 2 AS two",
      "UNWIND [1, 2, 3] AS i RETURN i",
      "RETURN 1 / 0",
      "",
      "; ;",
  };
  QueryEngine engine;
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    // Parsed once but run twice, first reading and then writing, so a run must leave the parsed
    // script fit for another.
    const ParsedScript parsed = engine.parse_script(script);
    for (bool write : {false, true}) {
      // Fresh stores for each pass keep a node created by one run out of the counts of the next.
      GraphStore from_text;
      GraphStore from_parsed;
      auto expected = write ? engine.execute_mut(script, from_text, "default") : engine.execute(script, from_text);
      auto got = write ? engine.execute_script_mut(parsed, from_parsed, "default", PropertyMap{})
                       : engine.execute_script(parsed, from_parsed, PropertyMap{});
      // This must stop the test on a mismatch, because the branches below read the value or the
      // error of both results.
      ASSERT_EQ(got.has_value(), expected.has_value()) << write;
      if (expected) {
        EXPECT_EQ(got->columns, expected->columns);
        EXPECT_EQ(got->rows.size(), expected->rows.size());
      } else {
        EXPECT_EQ(got.error().to_string(), expected.error().to_string());
      }
      // Checked after failures too: for "CREATE (:A); RETURN (" both stores must hold the same
      // number of nodes when the error comes back.
      EXPECT_EQ(from_parsed.node_count(), from_text.node_count());
    }
  }
}

TEST(EngineScripts, ParseScriptStopsAtTheFirstFailure) {
  struct Case {
    std::string script;
    size_t statements;
    bool fails;
  };
  // A failing statement is not counted: "RETURN 1; RETURN (; RETURN 3" gives 1 and a failure. A
  // trailing separator adds no statement, and commented-out text cannot cause a failure.
  const Case cases[] = {
      {"", 0, false}, {"RETURN 1", 1, false}, {"RETURN 1; RETURN 2;", 2, false},
      {"RETURN 1; RETURN (; RETURN 3", 1, true}, {"RETURN (", 0, true}, {"/* RETURN ( */ RETURN 1", 1, false},
  };
  QueryEngine engine;
  for (const Case& c : cases) {
    const ParsedScript parsed = engine.parse_script(c.script);
    EXPECT_EQ(parsed.statements.size(), c.statements) << c.script;
    EXPECT_EQ(parsed.failure.has_value(), c.fails) << c.script;
  }
  // That text occurs only behind a failing statement, so finding it cached would mean parsing had
  // gone on.
  EXPECT_FALSE(engine.is_cached("RETURN 3"));
}

TEST(EngineError, TextIsTheHeldErrorsText) {
  EngineError parse(ParseError::semantic("bad"));
  EngineError run(ExecutionError::runtime("Query timed out"));
  EXPECT_EQ(parse.to_string(), "Semantic error: bad");
  EXPECT_EQ(run.to_string(), "Runtime error: Query timed out");
  // The accessor for the kind not held returns null, which lets callers tell the two kinds apart.
  EXPECT_NE(parse.parse_error(), nullptr);
  EXPECT_EQ(parse.execution_error(), nullptr);
  EXPECT_NE(run.execution_error(), nullptr);
}

}  // namespace
}  // namespace kestravel
