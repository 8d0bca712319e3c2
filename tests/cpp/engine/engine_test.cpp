// The engine's script handling, independent of what the statements do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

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
  EXPECT_EQ(engine.cached_statements(), 0u);
}

TEST(EngineScripts, TheFirstErrorEndsTheScript) {
  QueryEngine engine;
  GraphStore store;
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

TEST(EngineError, TextIsTheHeldErrorsText) {
  EngineError parse(ParseError::semantic("bad"));
  EngineError run(ExecutionError::runtime("Query timed out after 1024 rows"));
  EXPECT_EQ(parse.to_string(), "Semantic error: bad");
  EXPECT_EQ(run.to_string(), "Runtime error: Query timed out after 1024 rows");
  EXPECT_NE(parse.parse_error(), nullptr);
  EXPECT_EQ(parse.execution_error(), nullptr);
  EXPECT_NE(run.execution_error(), nullptr);
}

}  // namespace
}  // namespace kestravel
