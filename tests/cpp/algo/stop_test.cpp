// Every graph algorithm hears its StopCheck as it works: asked once per
// kStopCheckSteps steps (and before each PageRank pass), it ends at the
// first yes with Stopped and asks no more; a check that never says yes
// leaves the result as the algorithm without one gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "algo/community.h"
#include "algo/flow.h"
#include "algo/mst.h"
#include "algo/pagerank.h"
#include "algo/pathfinding.h"
#include "algo/pca.h"
#include "view_fixture.h"

namespace kestravel {
namespace {

using testing::first_ids;

// 60,000 nodes: a weighted ring in both directions, chords i -> 7i + 1 and
// triangles (i, i + 1, i + 2) for every fifth i; about 280,000 edges, so
// every algorithm makes many questions while it works.
constexpr uint64_t kNodes = 60'000;

GraphView big_view() {
  std::vector<ViewEdge> edges;
  auto add = [&](uint64_t a, uint64_t b, double w) { edges.push_back({NodeId{a % kNodes + 1}, NodeId{b % kNodes + 1}, w}); };
  for (uint64_t i = 0; i < kNodes; ++i) {
    add(i, i + 1, 1.0 + static_cast<double>(i % 7));
    add(i + 1, i, 2.0);
    add(i, 7 * i + 1, 3.0 + static_cast<double>(i % 5));
    if (i % 5 == 0) add(i, i + 2, 1.5);
  }
  auto view = make_graph_view(first_ids(kNodes), edges, true);
  EXPECT_TRUE(view.has_value());
  return std::move(*view);
}

const GraphView& view() {
  static const GraphView v = big_view();
  return v;
}

// A path 1 -> 2 -> ... -> kNodes: a breadth-first search from one end to
// the other takes every node.
const GraphView& chain() {
  static const GraphView v = [] {
    std::vector<ViewEdge> edges;
    for (uint64_t i = 1; i < kNodes; ++i) edges.push_back({NodeId{i}, NodeId{i + 1}, 1.0});
    auto built = make_graph_view(first_ids(kNodes), edges, true);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }();
  return v;
}

// One run of an algorithm with a check: true when it came back Stopped.
using Run = std::function<bool(const StopCheck&)>;

struct Algorithm {
  std::string name;
  Run run;
};

std::vector<Algorithm> every_algorithm() {
  const NodeId first{1}, last{kNodes / 2 + 3};
  PageRankConfig endless;
  endless.max_iterations = 40;
  endless.tolerance = -1.0;
  return {
      {"wcc", [](const StopCheck& s) { return !weakly_connected_components(view(), s); }},
      {"wcc ids", [](const StopCheck& s) { return !weak_component_ids(view(), s); }},
      {"scc", [](const StopCheck& s) { return !strongly_connected_components(view(), s); }},
      {"scc ids", [](const StopCheck& s) { return !strong_component_ids(view(), s); }},
      {"triangle count", [](const StopCheck& s) { return !count_triangles(view(), s); }},
      {"bfs", [](const StopCheck& s) { return !bfs_shortest_path(chain(), NodeId{1}, NodeId{kNodes}, s); }},
      {"dijkstra", [=](const StopCheck& s) { return !dijkstra_shortest_path(view(), first, last, s); }},
      {"mst", [](const StopCheck& s) { return !minimum_spanning_tree(view(), s); }},
      {"max flow", [=](const StopCheck& s) { return !compute_max_flow(view(), first, last, s); }},
      {"page rank", [endless](const StopCheck& s) { return !page_rank_scores(view(), endless, s); }},
      {"pca", [](const StopCheck& s) {
         // 300,000 rows of 8 features: the covariance is summed in slices.
         std::vector<std::vector<double>> rows(300'000, std::vector<double>(8));
         for (size_t r = 0; r < rows.size(); ++r) {
           for (size_t j = 0; j < 8; ++j) rows[r][j] = static_cast<double>((r * (j + 3)) % 17);
         }
         PcaConfig config;
         config.solver = PcaExact{};
         config.n_components = 8;
         return !run_pca(rows, config, s);
       }},
  };
}

TEST(AlgorithmStop, EveryAlgorithmStopsAtTheFirstYesAtSweptQuestionCounts) {
  for (const Algorithm& algorithm : every_algorithm()) {
    // How many questions an unstopped run asks.
    uint64_t asked = 0;
    EXPECT_FALSE(algorithm.run([&] { return ++asked, false; })) << algorithm.name;
    ASSERT_GE(asked, 4u) << algorithm.name << ": too little work to be asked along the way";
    // Stopped at the first, second, middle and last question: no question
    // after the yes, and the result is Stopped.
    for (uint64_t yes_at : {uint64_t{1}, uint64_t{2}, asked / 2, asked}) {
      uint64_t questions = 0;
      const bool stopped = algorithm.run([&] { return ++questions >= yes_at; });
      EXPECT_TRUE(stopped) << algorithm.name << " yes at question " << yes_at;
      EXPECT_EQ(questions, yes_at) << algorithm.name << " yes at question " << yes_at;
    }
  }
}

TEST(AlgorithmStop, AStepCountFarBelowTheWorkIsWhatARunAsksAbout) {
  // The questions follow the work: a run is asked about once per
  // kStopCheckSteps steps, not per node or edge.
  uint64_t asked = 0;
  ASSERT_TRUE(weak_component_ids(view(), [&] { return ++asked, false; }));
  const uint64_t work = view().node_count + view().out_targets.size();
  EXPECT_GE(asked, work / kStopCheckSteps);
  EXPECT_LE(asked, work / kStopCheckSteps + 1);
}

TEST(AlgorithmStop, ACheckThatNeverSaysYesChangesNoResult) {
  const StopCheck never = [] { return false; };
  const GraphView& v = view();
  EXPECT_EQ(*weak_component_ids(v, never), weak_component_ids(v));
  EXPECT_EQ(*strong_component_ids(v, never), strong_component_ids(v));
  EXPECT_EQ(*count_triangles(v, never), count_triangles(v));
  const NodeId a{1}, b{kNodes / 2 + 3};
  EXPECT_EQ((*bfs_shortest_path(v, a, b, never))->path, bfs_shortest_path(v, a, b)->path);
  EXPECT_EQ((*bfs_shortest_path(chain(), a, NodeId{kNodes}, never))->path.size(), kNodes);
  EXPECT_EQ((*dijkstra_shortest_path(v, a, b, never))->path, dijkstra_shortest_path(v, a, b)->path);
  EXPECT_EQ(minimum_spanning_tree(v, never)->edges, minimum_spanning_tree(v).edges);
  EXPECT_EQ(*compute_max_flow(v, a, b, never), compute_max_flow(v, a, b));
  PageRankConfig config;
  EXPECT_EQ(*page_rank_scores(v, config, never), page_rank_scores(v, config));
}

TEST(AlgorithmStop, AGateAsksOncePerBatchAndStaysStopped) {
  uint64_t asked = 0;
  bool answer = false;
  const StopCheck check = [&] { return ++asked, answer; };
  StopGate gate(check);
  for (uint64_t i = 0; i + 1 < kStopCheckSteps; ++i) EXPECT_FALSE(gate.step());
  EXPECT_EQ(asked, 0u);
  EXPECT_FALSE(gate.step());
  EXPECT_EQ(asked, 1u);
  EXPECT_FALSE(gate.steps(kStopCheckSteps - 1));
  EXPECT_EQ(asked, 1u);
  answer = true;
  EXPECT_TRUE(gate.ask());
  EXPECT_EQ(asked, 2u);
  EXPECT_TRUE(gate.steps(3 * kStopCheckSteps));
  EXPECT_TRUE(gate.ask());
  EXPECT_EQ(asked, 2u);
  EXPECT_TRUE(gate.stopped());
  // Without a check, never stopped and nothing is asked.
  const StopCheck none;
  StopGate open(none);
  EXPECT_FALSE(open.steps(10 * kStopCheckSteps));
  EXPECT_FALSE(open.ask());
}

}  // namespace
}  // namespace kestravel
