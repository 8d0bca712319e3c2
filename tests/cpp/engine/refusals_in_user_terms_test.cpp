// Refusals and plans say what the user wrote, in the user's terms: a
// parameter missing in place of a property map is unresolved as any other
// missing parameter is, DROP CONSTRAINT says why it finds no constraint, a
// writing statement on the read path is refused without naming executors,
// and EXPLAIN names every operator.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

using testing::result_text;

std::string outcome(const EngineResult<ExecutionResult>& r) {
  return r ? result_text(*r) : absl::StrCat("!", r.error().to_string());
}

struct Case {
  const char* statement;
  // The result's text, or the error's when it starts with "!".
  const char* expected;
};

class RefusalTexts : public ::testing::Test {
 protected:
  void SetUp() override { write("CREATE (:N {i: 1})-[:R {w: 2}]->(:N {i: 2})"); }

  void write(std::string_view text) {
    auto r = engine_.execute_script_mut(text, store_, "default", {});
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
  }
  // Each statement on the write path, on a copy of the store's statements
  // (so that what one case writes is not seen by the next), and, when
  // `read`, on the read path too.
  void check(const std::vector<Case>& cases, const PropertyMap& params, bool read) {
    for (const Case& c : cases) {
      if (read) {
        EXPECT_EQ(outcome(engine_.execute_script(c.statement, store_, params)), c.expected) << c.statement;
      }
      GraphStore fresh;
      ASSERT_TRUE(engine_.execute_script_mut("CREATE (:N {i: 1})-[:R {w: 2}]->(:N {i: 2})", fresh, "default", {}));
      EXPECT_EQ(outcome(engine_.execute_script_mut(c.statement, fresh, "default", params)), c.expected)
          << c.statement << " (write)";
    }
  }

  QueryEngine engine_;
  GraphStore store_;
};

TEST_F(RefusalTexts, AMissingParameterInPlaceOfAPropertyMapIsUnresolved) {
  const char* unresolved = "!Runtime error: Unresolved parameter: $props";
  const std::vector<Case> reads = {
      {"MATCH (n $props) RETURN n.i AS i", unresolved},
      {"MATCH ()-[r $props]->() RETURN r.w AS w", unresolved},
      {"MATCH (a)-[r:R*1..2 $props]->(b) RETURN b.i AS i", unresolved},
      {"OPTIONAL MATCH (n $props) RETURN n.i AS i", unresolved},
      // As elsewhere.
      {"MATCH (n) WHERE n.i = $props RETURN n.i AS i", unresolved},
  };
  const std::vector<Case> writes = {
      {"CREATE (n $props) RETURN n.i AS i", unresolved},
      {"MATCH (a {i: 1}) CREATE (a)-[r:T $props]->(b) RETURN r.w AS w", unresolved},
      {"MERGE (n $props) RETURN n.i AS i", unresolved},
  };
  check(reads, {}, true);
  check(writes, {}, false);
  // Another parameter given, this one missing.
  check(reads, {{"other", PropertyValue(int64_t{1})}}, true);
  check(writes, {{"other", PropertyValue(int64_t{1})}}, false);
  // Given, each works.
  PropertyMap params{{"props", PropertyValue(PropertyMap{{"i", PropertyValue(int64_t{1})}})}};
  check({{"MATCH (n $props) RETURN n.i AS i", "i: Integer(1)"},
         {"OPTIONAL MATCH (n $props) RETURN n.i AS i", "i: Integer(1)"}},
        params, true);
  check({{"CREATE (n $props) RETURN n.i AS i", "i: Integer(1)"},
         {"MERGE (n:N $props) RETURN n.i AS i", "i: Integer(1)"}},
        params, false);
  check({{"MATCH ()-[r $props]->() RETURN r.w AS w", "w:"}}, params, true);
}

TEST_F(RefusalTexts, DropConstraintSaysConstraintsHaveNoNames) {
  const char* refused =
      "!Runtime error: Constraint c1 does not exist: constraints have no names here, and none can be dropped";
  check({{"DROP CONSTRAINT c1", refused}, {"DROP CONSTRAINT c1 IF EXISTS", refused}}, {}, false);
  // The index beside it keeps its own refusal.
  check({{"DROP INDEX ON :N(i)", "!Runtime error: Index on :N(i) does not exist"}}, {}, false);
  auto plan = engine_.execute_mut("EXPLAIN DROP CONSTRAINT c1", store_, "default");
  ASSERT_TRUE(plan.has_value());
  const std::string text(plan->rows.at(0).get("plan")->as_property().as_string());
  EXPECT_TRUE(text.starts_with("DropConstraint (c1)\n")) << text;
}

TEST_F(RefusalTexts, AWritingStatementOnTheReadPath) {
  EXPECT_EQ(outcome(engine_.execute("CREATE (:X)", store_)),
            "!Runtime error: Read-only query refused: the statement changes the graph");
  EXPECT_EQ(outcome(engine_.execute("PROFILE CREATE (:X)", store_)),
            "!Runtime error: Read-only query refused: the statement changes the graph");
  // EXPLAIN of one shows its plan.
  EXPECT_TRUE(engine_.execute("EXPLAIN CREATE (:X)", store_).has_value());
}

TEST_F(RefusalTexts, ExplainNamesEveryOperator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EXPLAIN CREATE (a:X {v: 1}), (:Y:Z)", "CreateNode ((a:X), (:Y:Z))\n"},
      {"EXPLAIN CREATE (a:X)-[:R]->(b)", "CreateEdge ((a)-[:R]->(b))\n+- CreateNode ((a:X), (b))\n"},
      {"EXPLAIN CREATE INDEX FOR (n:X) ON (n.p)", "CreateIndex (:X(p))\n"},
      {"EXPLAIN CREATE VECTOR INDEX w FOR (n:X) ON (n.p) OPTIONS {dimensions: 2}", "CreateVectorIndex (:X(p))\n"},
      {"EXPLAIN CALL algo.wcc()", "AlgoProcedure (algo.wcc)\n"},
  };
  for (const auto& [statement, head] : cases) {
    auto plan = engine_.execute_mut(statement, store_, "default");
    ASSERT_TRUE(plan.has_value()) << statement << ": " << plan.error().to_string();
    const std::string text(plan->rows.at(0).get("plan")->as_property().as_string());
    EXPECT_EQ(text.substr(0, text.find("\n\n") + 1), head) << statement;
  }
}

}  // namespace
}  // namespace kestravel
