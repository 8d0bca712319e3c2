#include <gtest/gtest.h>

#include <string>

#include "graph/store.h"
#include "operators/scripted_operator.h"
#include "query/engine/plan_text.h"

namespace kestravel {
namespace {

PlanDescription example_plan() {
  return PlanDescription{
      "A", "x", {PlanDescription{"B", "", {PlanDescription{"C", "y", {}}}}, {"D", "", {}}}};
}

TEST(RenderPlan, NestedDescriptions) {
  EXPECT_EQ(render_plan(example_plan()), "A (x)\n+- B\n   +- C (y)\n+- D\n");
  EXPECT_EQ(render_plan(PlanDescription{"Leaf", "", {}}), "Leaf\n");
  // A root given a deeper start is indented as a child of that depth.
  EXPECT_EQ(render_plan(PlanDescription{"C", "y", {{"E", "", {}}}}, 2), "   +- C (y)\n      +- E\n");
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
  ExecutionResult result = explain_query(root, store_);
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
  std::string plan = render_plan(example_plan());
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
