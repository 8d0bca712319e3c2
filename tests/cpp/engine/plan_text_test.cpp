/*
 * Checks the text forms of a query plan: the indented operator tree, the statistics block, and the
 * explain and profile texts that join the two. A hand-built description of four operators feeds
 * the tree and profile tests, and a small fixture store supplies the figures behind one shared
 * statistics string. Texts are compared character by character, so a change to spacing, rounding
 * or line ends in the renderers must be repeated here.
 */
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "operators/scripted_operator.h"
#include "query/engine/plan_text.h"
#include "query/eval/deadline.h"

namespace kestravel {
namespace {

PlanDescription example_plan() {
  return PlanDescription{
      "A", "x", {PlanDescription{"B", "", {PlanDescription{"C", "y", {}}}}, {"D", "", {}}}};
}

TEST(RenderPlan, NestedDescriptions) {
  EXPECT_EQ(render_plan(example_plan()).value(), "A (x)\n+- B\n   +- C (y)\n+- D\n");
  EXPECT_EQ(render_plan(PlanDescription{"Leaf", "", {}}).value(), "Leaf\n");
  // A root given a deeper start is indented as a child of that depth.
  EXPECT_EQ(render_plan(PlanDescription{"C", "y", {{"E", "", {}}}}, 2).value(), "   +- C (y)\n      +- E\n");
}

TEST(RenderPlan, DeepPlansShowTheirDepthPastTheIndentBound) {
  // A chain of 1,000 operators: lines deeper than kMaxPlanIndent write the
  // depth instead of the spaces, so the text grows with the plan.
  PlanDescription chain{"Leaf", "", {}};
  // Each pass wraps the chain so far as the only child, so the last pass makes the root. The "d"
  // of pass 998 therefore lands at depth 1, and the leaf at depth 1000.
  for (int i = 0; i < 1000; ++i) chain = plan_description("Op", i == 998 ? "d" : "", std::move(chain));
  const std::string text = render_plan(chain).value();
  std::vector<std::string> lines;
  // Relies on every line, the last included, ending in a line feed: `at` then lands exactly on
  // text.size().
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[0], "Op");
  EXPECT_EQ(lines[1], "+- Op (d)");
  // Depth d takes 3 * (d - 1) spaces, and the bound itself is still indented; one deeper is the
  // first numbered line.
  EXPECT_EQ(lines[kMaxPlanIndent], std::string(3 * (kMaxPlanIndent - 1), ' ') + "+- Op");
  EXPECT_EQ(lines[kMaxPlanIndent + 1], absl::StrCat("[", kMaxPlanIndent + 1, "] +- Op"));
  EXPECT_EQ(lines[1000], "[1000] +- Leaf");
  // Spaces alone would come to 3 * (0 + 1 + ... + 999), about 1.5 million characters.
  EXPECT_LT(text.size(), 1001 * (3 * kMaxPlanIndent + 16));
}

TEST(RenderPlan, RenderingLooksAtTheCancelFlag) {
  CancelFlag cancelled{true};
  CallCancelScope scope(cancelled);
  // One step short of a check, so that even this four-operator plan reaches one.
  QUERY_STEPS = DEADLINE_CHECK_INTERVAL - 1;
  auto text = render_plan(example_plan());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), ExecutionError::runtime("Query cancelled"));
}

// A store with two :Person nodes, one :City node and one :KNOWS relationship.
class PlanTextStore : public ::testing::Test {
 protected:
  void SetUp() override {
    NodeId a = store_.create_node("Person");
    NodeId b = store_.create_node("Person");
    store_.create_node("City");
    ASSERT_TRUE(store_.create_edge(a, b, "KNOWS").has_value());
  }

  // One edge over three nodes gives 0.33, at two decimals.
  static constexpr const char* kStatistics =
      "Graph Statistics:\n"
      "  Total nodes: 3\n"
      "  Total edges: 1\n"
      "  Avg out-degree: 0.33\n"
      "  Labels:\n"
      "    :Person = 2 nodes\n"
      "    :City = 1 nodes\n"
      "  Edge types:\n"
      "    :KNOWS = 1 edges\n";

  GraphStore store_;
};

TEST_F(PlanTextStore, StatisticsText) { EXPECT_EQ(statistics_text(store_), kStatistics); }

TEST_F(PlanTextStore, ExplainOfOneOperator) {
  testing::ScriptedOperator root(testing::counting_rows("x", 1, 3));
  ExecutionResult result = explain_query(root, store_).value();
  EXPECT_EQ(result.columns, std::vector<std::string>{"plan"});
  ASSERT_EQ(result.rows.size(), 1u);
  const Value* plan = result.rows[0].get("plan");
  ASSERT_TRUE(plan != nullptr && plan->is_property());
  // One empty line between the plan and the statistics heading.
  EXPECT_EQ(plan->as_property().as_string(),
            std::string("Scripted\n\n--- Statistics ---\n") + kStatistics);
  // Nothing was pulled.
  EXPECT_EQ(root.counts()->pulls + root.counts()->batch_pulls, 0u);
}

TEST_F(PlanTextStore, ProfileText) {
  std::string plan = render_plan(example_plan()).value();
  // The plan's own line feed plus two more leave two empty lines before the heading, where explain
  // leaves one.
  EXPECT_EQ(format_profile(plan, 0, 0.1234, statistics_text(store_)),
            "A (x)\n+- B\n   +- C (y)\n+- D\n"
            "\n\n--- Profile ---\nRows: 0, Execution time: 0.123ms\n\n--- Statistics ---\n" +
                std::string(kStatistics));
  EXPECT_EQ(format_profile("P\n", 2048, 12.0, "S\n"),
            "P\n\n\n--- Profile ---\nRows: 2048, Execution time: 12.000ms\n\n--- Statistics ---\nS\n");
}

TEST(PlanResult, OneColumnOneRow) {
  ExecutionResult result = plan_result("text");
  EXPECT_EQ(result.columns, std::vector<std::string>{"plan"});
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0].size(), 1u);
  EXPECT_EQ(result.rows[0].get("plan")->as_property().as_string(), "text");
}

}  // namespace
}  // namespace kestravel
