/*
 * Checks bfs_shortest_path and dijkstra_shortest_path: whether a path is found, its nodes and its
 * distance. Rules that hold for both run through kSearches; the other tests call a search by name,
 * since breadth-first search counts hops and ignores weights, while Dijkstra adds weights up and
 * passes over negative, NaN and infinite edges. Where several paths are equally good, the expected
 * one follows from the order of the edge lists and of the heap, so reordering a test's edges can
 * change the right answer.
 */
#include "algo/pathfinding.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "view_fixture.h"

namespace kestravel {
namespace {

using testing::E;
using testing::id;
using testing::ids;
using testing::view_of;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Search = std::optional<PathResult> (*)(const GraphView&, NodeId, NodeId);
// Both searches have the same signature, so one loop can hold them to the same rules.
constexpr Search kSearches[] = {&bfs_shortest_path, &dijkstra_shortest_path};

TEST(ShortestPathTest, SourceEqualsTargetIsTheOneNodePath) {
  // Node 1 has a self-loop of weight 3. It must not be walked: the distance to itself stays 0 and
  // the path holds the node once.
  GraphView view = view_of(2, {{1, 1, 3.0}, {1, 2}}, true);
  for (auto* search : kSearches) {
    auto result = search(view, id(1), id(1));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->path, ids({1}));
    EXPECT_EQ(result->distance, 0.0);
    EXPECT_EQ(result->source, id(1));
    EXPECT_EQ(result->target, id(1));
  }
}

TEST(ShortestPathTest, UnknownIdsAndUnreachableTargetsGiveNone) {
  GraphView view = view_of(3, {{1, 2}, {2, 3}});
  for (auto* search : kSearches) {
    EXPECT_FALSE(search(view, id(9), id(1)).has_value());
    EXPECT_FALSE(search(view, id(9), id(8)).has_value());
    EXPECT_FALSE(search(view, id(1), id(8)).has_value());
    // Edges are not followed backwards.
    EXPECT_FALSE(search(view, id(3), id(1)).has_value());
  }
  // Source equals target here, but the view does not hold that id. The one-node path is given only
  // for a node that exists, so this must be none.
  GraphView empty = view_of(ids({}), {});
  EXPECT_FALSE(bfs_shortest_path(empty, id(1), id(1)).has_value());
  EXPECT_FALSE(dijkstra_shortest_path(empty, id(1), id(1)).has_value());
}

TEST(ShortestPathTest, BfsTakesTheFirstDiscoverer) {
  // a=1, b=2, c=3, d=4; a's list is [b, c]; b discovers d first.
  GraphView view = view_of(4, {{1, 2}, {1, 3}, {2, 4}, {3, 4}});
  auto result = bfs_shortest_path(view, id(1), id(4));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->path, ids({1, 2, 4}));
  EXPECT_EQ(result->distance, 2.0);
}

TEST(ShortestPathTest, BfsCountsHopsEvenWithWeights) {
  GraphView view = view_of(3, {{1, 2, 10.0}, {2, 3, 10.0}}, true);
  auto result = bfs_shortest_path(view, id(1), id(3));
  ASSERT_TRUE(result.has_value());
  // Two hops, although the weights on the path add up to 20.
  EXPECT_EQ(result->distance, 2.0);
}

// One search from 1 to 3 in a view of four nodes; node 4 is isolated in the rows that do not name
// it.
struct DijkstraCase {
  const char* name;
  std::vector<E> edges;
  std::vector<NodeId> path;
  double distance;
};

// The detour costs 1 + 1 = 2 against 5 for the direct edge. In the negative, NaN and infinite rows
// the direct edge is listed first, so it is met before the detour and has to be passed over.
TEST(ShortestPathTest, DijkstraCases) {
  const DijkstraCase cases[] = {
      {"lighter detour", {{1, 2, 1}, {2, 3, 1}, {1, 3, 5}}, ids({1, 2, 3}), 2.0},
      {"negative edge ignored", {{1, 3, -1}, {1, 2, 1}, {2, 3, 1}}, ids({1, 2, 3}), 2.0},
      {"parallel edges take the lighter", {{1, 3, 4}, {1, 3, 2}}, ids({1, 3}), 2.0},
      {"NaN edge never used", {{1, 3, kNaN}, {1, 2, 1}, {2, 3, 1}}, ids({1, 2, 3}), 2.0},
      {"infinite edge never used", {{1, 3, kInf}, {1, 2, 1}, {2, 3, 1}}, ids({1, 2, 3}), 2.0},
      {"zero weights", {{1, 2, 0}, {2, 3, 0}}, ids({1, 2, 3}), 0.0},
      // Two routes of total 2: 2 is settled before 4 and reaches 3 first;
      // 4's equal distance does not replace that predecessor.
      {"equal totals keep the first", {{1, 2, 1}, {1, 4, 1}, {2, 3, 1}, {4, 3, 1}},
       ids({1, 2, 3}), 2.0},
  };
  for (const auto& c : cases) {
    std::vector<ViewEdge> list;
    for (const E& e : c.edges) list.push_back({id(e.from), id(e.to), e.weight});
    auto view = make_graph_view(testing::first_ids(4), list, true);
    ASSERT_TRUE(view.has_value());
    auto result = dijkstra_shortest_path(*view, id(1), id(3));
    ASSERT_TRUE(result.has_value()) << c.name;
    EXPECT_EQ(result->path, c.path) << c.name;
    EXPECT_EQ(result->distance, c.distance) << c.name;
  }
}

TEST(ShortestPathTest, OnlyNegativeOrNaNRouteMeansNoPath) {
  // Both parallel edges are unusable for Dijkstra, yet breadth-first search still finds the hop
  // because it does not look at weights.
  GraphView view = view_of(2, {{1, 2, -1.0}, {1, 2, kNaN}}, true);
  EXPECT_FALSE(dijkstra_shortest_path(view, id(1), id(2)).has_value());
  EXPECT_TRUE(bfs_shortest_path(view, id(1), id(2)).has_value());
}

TEST(ShortestPathTest, DijkstraWithoutWeightsEqualsHopCount) {
  // Each edge counts as 1, so 1-4-5 costs 2 while the chain through 2 and 3 costs 4.
  GraphView view = view_of(5, {{1, 2}, {2, 3}, {3, 4}, {1, 4}, {4, 5}});
  auto bfs = bfs_shortest_path(view, id(1), id(5));
  auto dijkstra = dijkstra_shortest_path(view, id(1), id(5));
  ASSERT_TRUE(bfs && dijkstra);
  EXPECT_EQ(bfs->distance, 2.0);
  EXPECT_EQ(dijkstra->distance, 2.0);
  EXPECT_EQ(dijkstra->path, ids({1, 4, 5}));
}

TEST(ShortestPathTest, DijkstraEqualDistanceTieFollowsHeapOrder) {
  // 1 -> 2 (1), 1 -> 3 (1), 2 -> 4 (1), 3 -> 4 (1). Both 2 and 3 sit at
  // distance 1. The pop rule prefers the second child on ties, but with the
  // two entries (1,2) then (1,3) the root after popping 1 is (1,2): it was
  // pushed first onto an empty heap, and (1,3) does not rise above an equal
  // parent. So 2 is settled first and becomes 4's predecessor.
  GraphView view = view_of(4, {{1, 2}, {1, 3}, {2, 4}, {3, 4}}, true);
  auto result = dijkstra_shortest_path(view, id(1), id(4));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->path, ids({1, 2, 4}));
}

TEST(ShortestPathTest, LongChainNeedsNoRecursion) {
  // A search or path rebuild that called itself once per node would need 100000 nested calls here
  // and could exhaust the stack.
  const uint64_t n = 100000;
  std::vector<ViewEdge> list;
  // 0.5 is exact in binary, so adding it 99999 times brings no rounding and the total, 49999.5,
  // can be compared with EXPECT_EQ.
  for (uint64_t i = 1; i < n; ++i) list.push_back({id(i), id(i + 1), 0.5});
  auto view = make_graph_view(testing::first_ids(n), list, true);
  ASSERT_TRUE(view.has_value());
  auto bfs = bfs_shortest_path(*view, id(1), id(n));
  auto dijkstra = dijkstra_shortest_path(*view, id(1), id(n));
  ASSERT_TRUE(bfs && dijkstra);
  EXPECT_EQ(bfs->distance, static_cast<double>(n - 1));
  EXPECT_EQ(dijkstra->distance, 0.5 * static_cast<double>(n - 1));
  // A path lists both of its ends, so n - 1 edges give n nodes.
  EXPECT_EQ(dijkstra->path.size(), n);
}

}  // namespace
}  // namespace kestravel
