// Random MATCH patterns with WHERE conjuncts over small random graphs: every
// candidate of the cost-based planner, converted into operators, must give
// exactly the rows of the heuristic planner's plan.
#include <gtest/gtest.h>

#include "graph/store.h"
#include "index/manager.h"
#include "match_random_support.h"
#include "match_test_support.h"
#include "query/planner/match_start.h"
#include "query/planner/plan_enumerator.h"

namespace kestravel::testing {
namespace {

TEST(PlanEnumeratorRandom, EveryCandidateGivesTheHeuristicRows) {
  constexpr int kGraphs = 16;
  constexpr int kQueriesPerGraph = 250;
  size_t compared = 0;
  for (int g = 0; g < kGraphs; ++g) {
    Generator gen(static_cast<uint32_t>(7000 + g));
    gen.variable_length = false;
    gen.path_variables = false;
    GraphStore store;
    Model model;
    fill_graph(gen, store, model, g % 2 == 1);
    for (int q = 0; q < kQueriesPerGraph; ++q) {
      GeneratedQuery query = generate_query(gen);
      std::vector<std::string> expected = rows_of(query.text, store, query.columns);
      ParsedMatch m = parse_match(query.text);
      ASSERT_TRUE(enumerable(m.clause)) << query.text;
      QueryGraph graph = build_query_graph(m.clause.patterns);
      auto enumerated = enumerate_plans(graph, m.where ? &*m.where : nullptr, store.catalog(), 64);
      ASSERT_TRUE(enumerated.has_value()) << query.text;
      std::vector<CandidatePlan> plans = std::move(*enumerated);
      for (size_t i = 0; i < plans.size(); ++i) {
        const bool slots = (q + i) % 2 == 1;
        MatchPlanContext context{store, slots ? std::make_shared<SlotLayout>() : nullptr};
        context.anonymous_count = graph.anonymous_count;
        OperatorPtr op = build_operator_tree(*plans[i].plan, context);
        ASSERT_EQ(rows_of_plan(*op, store, query.columns), expected)
            << "graph " << g << ", candidate " << i << ": " << query.text << "\n"
            << render(op->describe());
        ++compared;
      }
    }
  }
  // Most queries name at least one node, so most have candidates.
  EXPECT_GT(compared, static_cast<size_t>(kGraphs * kQueriesPerGraph));
}

}  // namespace
}  // namespace kestravel::testing
