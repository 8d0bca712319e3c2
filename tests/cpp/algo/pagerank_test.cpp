/*
 * Checks PageRank on graphs small enough to work out by hand, through two entry points:
 * page_rank_scores gives scores by dense index and compute_page_rank gives them keyed by node id.
 * Most tests fix the number of iterations and compare with a worked score or with the sum of all
 * scores. The rest cover when a run ends: at the iteration limit, on a change below the tolerance,
 * or when a callback asks for it.
 */
#include "algo/pagerank.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "view_fixture.h"

namespace kestravel {
namespace {

using testing::id;
using testing::ids;
using testing::view_of;

// A tolerance of 0.0 turns early stopping off: the change must be strictly below it, and a sum of
// absolute values never is. Such a run does exactly the iterations asked for.
PageRankConfig config(uint64_t iterations, bool dangling, double tolerance = 0.0) {
  return PageRankConfig{0.85, iterations, tolerance, dangling};
}

TEST(PageRankTest, EmptyViewGivesEmptyMap) {
  EXPECT_TRUE(compute_page_rank(view_of(ids({}), {}), PageRankConfig{}).empty());
}

TEST(PageRankTest, SingleNodeKeepsEverything) {
  // The node has no out-edges, so its whole score is handed back to it: 0.85 * 1 + 0.15 = 1 in
  // every iteration.
  GraphView view = view_of(1, {});
  for (uint64_t iterations : {1u, 5u, 100u}) {
    auto scores = compute_page_rank(view, config(iterations, true, 1e-6));
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_DOUBLE_EQ(scores.at(id(1)), 1.0);
  }
}

TEST(PageRankTest, TwoNodesOneIteration) {
  GraphView view = view_of(2, {{1, 2}});
  auto on = compute_page_rank(view, config(1, true));
  // Both start at 0.5 and get 0.15 / 2 = 0.075. Node 2 is dangling, so its 0.85 * 0.5 is split,
  // 0.2125 each, which gives node 1 0.2875. Node 2 also gets 0.425 over the edge: 0.7125.
  EXPECT_DOUBLE_EQ(on.at(id(1)), 0.2875);
  EXPECT_DOUBLE_EQ(on.at(id(2)), 0.7125);
  auto off = compute_page_rank(view, config(1, false));
  // Without redistribution node 2's share is lost: 0.075 and 0.075 + 0.425 = 0.5, a sum of only
  // 0.575.
  EXPECT_DOUBLE_EQ(off.at(id(1)), 0.075);
  EXPECT_DOUBLE_EQ(off.at(id(2)), 0.5);
}

TEST(PageRankTest, ZeroIterationsLeavesTheStart) {
  GraphView view = view_of(4, {{1, 2}, {2, 3}});
  auto scores = compute_page_rank(view, config(0, true));
  for (const auto& [node, score] : scores) EXPECT_EQ(score, 0.25);
}

TEST(PageRankTest, ChangeEqualToToleranceDoesNotStop) {
  // One iteration on a -> b changes the scores by |0.2875-0.5| + |0.7125-0.5|
  // = 0.425. A tolerance of exactly that keeps going; anything above stops.
  GraphView view = view_of(2, {{1, 2}});
  const std::vector<double> one = page_rank_scores(view, config(1, true));
  // Computed from real scores rather than written as 0.425, because the test turns on the last bit
  // of the double.
  const double change = std::abs(one[0] - 0.5) + std::abs(one[1] - 0.5);
  const std::vector<double> equal = page_rank_scores(view, config(5, true, change));
  const std::vector<double> above = page_rank_scores(view, config(5, true, std::nextafter(change, 1.0)));
  EXPECT_EQ(above, one);
  EXPECT_NE(equal, one);
}

TEST(PageRankTest, DanglingRedistributionKeepsTheSum) {
  // Node 4 is the dangling one; node 5 is not, since its self-loop is an out-edge.
  GraphView view = view_of(5, {{1, 2}, {2, 3}, {3, 1}, {3, 4}, {5, 5}});
  const auto on = page_rank_scores(view, config(50, true));
  EXPECT_NEAR(std::accumulate(on.begin(), on.end(), 0.0), 1.0, 1e-12);
  const auto off = page_rank_scores(view, config(50, false));
  EXPECT_LT(std::accumulate(off.begin(), off.end(), 0.0), 1.0 - 1e-3);
}

TEST(PageRankTest, SelfLoopKeepsPartOfTheScore) {
  // a has a self-loop and an edge to b: a keeps half of its share.
  GraphView view = view_of(2, {{1, 1}, {1, 2}});
  auto scores = page_rank_scores(view, config(1, false));
  EXPECT_DOUBLE_EQ(scores[0], 0.25 * 0.85 + 0.075);
  EXPECT_DOUBLE_EQ(scores[1], 0.25 * 0.85 + 0.075);
}

TEST(PageRankTest, ParallelEdgesCountOncePerEdge) {
  GraphView view = view_of(3, {{1, 2}, {1, 2}, {1, 3}});
  auto scores = page_rank_scores(view, config(1, false));
  const double share = 1.0 / 3.0;  // a's score
  // Two of node 1's three out-edges lead to node 2, so it gets two thirds of the share; 0.05 is
  // 0.15 / 3.
  EXPECT_DOUBLE_EQ(scores[1], (2.0 / 3.0) * share * 0.85 + 0.05);
  EXPECT_DOUBLE_EQ(scores[2], (1.0 / 3.0) * share * 0.85 + 0.05);
}

TEST(PageRankTest, MapMatchesDenseScores) {
  GraphView view = view_of(ids({10, 20, 30}), {{10, 20}, {20, 30}, {30, 10}, {30, 20}});
  const auto dense = page_rank_scores(view, PageRankConfig{});
  const auto map = compute_page_rank(view, PageRankConfig{});
  ASSERT_EQ(map.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(map.at(view.node_ids[i]), dense[i]);
}

TEST(PageRankTest, NaNDampingStillEnds) {
  GraphView view = view_of(3, {{1, 2}, {2, 3}});
  PageRankConfig odd{std::nan(""), 10000, 1e-6, true};
  auto scores = page_rank_scores(view, odd);  // NaN change never stops early
  EXPECT_EQ(scores.size(), 3u);
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

TEST(PageRankTest, TheStopCheckEndsTheIterationsAndTheRunIsStopped) {
  GraphView view = testing::view_of(2, {{1, 2}});
  int asked = 0;
  // Neither 2^62 iterations nor a change below -1 can be reached, so only the callback can end
  // this run.
  PageRankConfig endless = config(uint64_t{1} << 62, true, -1.0);
  // Asked before each iteration: the second question ends the run.
  const auto stopped = page_rank_scores(view, endless, [&] { return ++asked > 1; });
  EXPECT_EQ(asked, 2);
  // A stopped run yields the error value, not the scores of the iteration already done.
  EXPECT_EQ(stopped, std::unexpected(Stopped{}));
}

}  // namespace
}  // namespace kestravel
