/*
 * Checks minimum_spanning_tree and compute_max_flow on small hand-built graphs whose answers can
 * be worked out on paper. A test turns edges written with small integer ids into a GraphView,
 * through view_of or make_graph_view, runs one algorithm on it and compares the result. Tree tests
 * mostly pin the order of the edges and which end comes first, not just the total. Finite totals
 * are small integers, so doubles are compared exactly; infinite and NaN results go through isinf
 * and isnan. The tests share no state.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "algo/flow.h"
#include "algo/mst.h"
#include "view_fixture.h"

namespace kestravel {
namespace {

using testing::E;
using testing::id;
using testing::ids;
using testing::view_of;

TEST(MstTest, EmptyAndDisconnected) {
  MstResult empty = minimum_spanning_tree(view_of(ids({}), {}));
  EXPECT_TRUE(empty.edges.empty());
  EXPECT_EQ(empty.total_weight, 0.0);
  // Two nodes without an edge: the second cannot be reached, and the result is an empty tree
  // rather than an error.
  MstResult apart = minimum_spanning_tree(view_of(2, {}));
  EXPECT_TRUE(apart.edges.empty());
  EXPECT_EQ(apart.total_weight, 0.0);
}

TEST(MstTest, TriangleWhateverTheDirections) {
  // a=1 (dense 0), b=2, c=3; a-b 1, b-c 2, a-c 3.
  const std::vector<std::vector<E>> variants = {
      {{1, 2, 1}, {2, 3, 2}, {1, 3, 3}},
      {{2, 1, 1}, {3, 2, 2}, {3, 1, 3}},
      {{1, 2, 1}, {3, 2, 2}, {3, 1, 3}},
  };
  // The variants are one undirected triangle with its edges turned round, so in-edges have to
  // count as much as out-edges. Each must give 1 + 2 = 3 and leave out the edge of weight 3.
  for (const auto& edges : variants) {
    std::vector<ViewEdge> list;
    for (const E& e : edges) list.push_back({id(e.from), id(e.to), e.weight});
    auto view = make_graph_view(testing::first_ids(3), list, true);
    ASSERT_TRUE(view.has_value());
    MstResult tree = minimum_spanning_tree(*view);
    EXPECT_EQ(tree.edges, (std::vector<MstEdge>{{id(1), id(2), 1.0}, {id(2), id(3), 2.0}}));
    EXPECT_EQ(tree.total_weight, 3.0);
  }
}

TEST(MstTest, TreeNodeComesFirst) {
  // The edge is stored as 2 -> 1, yet the result names 1 first: from is the node already in the
  // tree, to is the node being added.
  GraphView view = view_of(2, {{2, 1, 4.0}}, true);
  MstResult tree = minimum_spanning_tree(view);
  EXPECT_EQ(tree.edges, (std::vector<MstEdge>{{id(1), id(2), 4.0}}));
}

TEST(MstTest, WithoutWeightsEveryEdgeWeighsOne) {
  // Without the weighted flag the weights 1, 2 and 3 are ignored: two tree edges at 1 each give 2,
  // where the same triangle with weights gives 3.
  GraphView view = view_of(3, {{1, 2, 1}, {2, 3, 2}, {1, 3, 3}});
  EXPECT_EQ(minimum_spanning_tree(view).total_weight, 2.0);
}

TEST(MstTest, SelfLoopIsNeverTaken) {
  // The loops are lighter than the real edge, so a choice by weight alone would take them first,
  // adding -5 without reaching a new node.
  GraphView view = view_of(2, {{1, 1, -5.0}, {2, 2, -5.0}, {1, 2, 3.0}}, true);
  MstResult tree = minimum_spanning_tree(view);
  EXPECT_EQ(tree.edges, (std::vector<MstEdge>{{id(1), id(2), 3.0}}));
}

TEST(MstTest, ParallelIncomingEdgesUseTheirOwnWeights) {
  // Two edges b -> a (weights 5 then 2) reach a only through its in-list.
  // Each candidate carries its own edge's weight, so the lighter one is
  // taken and the total is the true minimum.
  GraphView view = view_of(2, {{2, 1, 5.0}, {2, 1, 2.0}}, true);
  MstResult tree = minimum_spanning_tree(view);
  EXPECT_EQ(tree.edges, (std::vector<MstEdge>{{id(1), id(2), 2.0}}));
  EXPECT_EQ(tree.total_weight, 2.0);
}

TEST(MstTest, SpansOnlyTheFirstNodesComponent) {
  // Nodes 3 and 4 have an edge of their own but no link to node 1. A spanning forest would have
  // two edges here.
  GraphView view = view_of(4, {{1, 2, 1.0}, {3, 4, 1.0}}, true);
  MstResult tree = minimum_spanning_tree(view);
  EXPECT_EQ(tree.edges.size(), 1u);
}

TEST(MstTest, PicksLighterEdgesOverChainOrder) {
  // Square 1-2 (4), 2-3 (1), 3-4 (1), 4-1 (1): starting at 1 the tree takes
  // 1-4, 4-3, 3-2.
  GraphView view = view_of(4, {{1, 2, 4}, {2, 3, 1}, {3, 4, 1}, {4, 1, 1}}, true);
  MstResult tree = minimum_spanning_tree(view);
  EXPECT_EQ(tree.edges, (std::vector<MstEdge>{{id(1), id(4), 1.0}, {id(4), id(3), 1.0},
                                              {id(3), id(2), 1.0}}));
  EXPECT_EQ(tree.total_weight, 3.0);
}

TEST(MstTest, NaNWeightsFollowTheHeapRule) {
  // a=1 (dense 0), b=2, c=3, d=4. a's candidates: (a,d) 2, (a,b) 2, (a,c)
  // NaN, (a,d) NaN. After (a,d) leaves, the heap's hole moves towards the
  // second child only when that child's weight is less than or equal to the
  // first's, so (a,b) comes out before (a,c).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only 1-4 with weight 2 is an out-edge of a; the other three are in-edges. The candidate order
  // above relies on the out-list being read first.
  GraphView view = view_of(4, {{1, 4, 2.0}, {2, 1, 2.0}, {3, 1, nan}, {4, 1, nan}}, true);
  MstResult tree = minimum_spanning_tree(view);
  ASSERT_EQ(tree.edges.size(), 3u);
  const std::vector<std::pair<NodeId, NodeId>> expected = {{id(1), id(4)}, {id(1), id(2)},
                                                           {id(1), id(3)}};
  // Only the ends are compared, because a NaN weight is not equal even to itself and would fail a
  // comparison of whole edges.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tree.edges[i].from, expected[i].first) << i;
    EXPECT_EQ(tree.edges[i].to, expected[i].second) << i;
  }
  EXPECT_TRUE(std::isnan(tree.total_weight));
}

struct FlowCase {
  const char* name;
  uint64_t n;
  std::vector<E> edges;
  bool weighted;
  uint64_t source, sink;
  std::optional<double> flow;
};

// In "two routes", min(3, 2) = 2 goes through node 2 and 1 goes directly, 3 in all. In the
// reverse-arc case, if the first path is 1-2-3-4, the second unit has to go 1-3, back over 2-3,
// then 2-4 to reach the total of 2.
TEST(MaxFlowTest, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // s=1, a=2, t=3 unless said otherwise.
  const FlowCase cases[] = {
      {"two routes", 3, {{1, 2, 3}, {2, 3, 2}, {1, 3, 1}}, true, 1, 3, 3.0},
      {"parallel capacities add", 2, {{1, 2, 2}, {1, 2, 5}}, true, 1, 2, 7.0},
      {"sink unreachable", 3, {{1, 2, 3}}, true, 1, 3, 0.0},
      {"sink not in view", 3, {{1, 2, 3}}, true, 1, 9, std::nullopt},
      {"source not in view", 3, {{1, 2, 3}}, true, 9, 2, std::nullopt},
      {"negative capacity closed", 2, {{1, 2, -4}}, true, 1, 2, 0.0},
      {"NaN capacity closed", 2, {{1, 2, nan}}, true, 1, 2, 0.0},
      {"tiny capacity closed", 2, {{1, 2, 1e-10}}, true, 1, 2, 0.0},
      {"source is sink", 2, {{1, 2, 1}, {2, 1, 1}, {1, 1, 1}}, true, 1, 1, 0.0},
      {"against the direction nothing flows", 2, {{2, 1, 5}}, true, 1, 2, 0.0},
      {"edge-disjoint paths without weights", 4,
       {{1, 2}, {1, 3}, {2, 4}, {3, 4}, {2, 3}, {1, 4}}, false, 1, 4, 3.0},
      {"flow is rerouted through a reverse arc", 4,
       {{1, 2, 1}, {1, 3, 1}, {2, 3, 1}, {2, 4, 1}, {3, 4, 1}}, true, 1, 4, 2.0},
  };
  for (const FlowCase& c : cases) {
    std::vector<ViewEdge> list;
    for (const E& e : c.edges) list.push_back({id(e.from), id(e.to), e.weight});
    auto view = make_graph_view(testing::first_ids(c.n), list, c.weighted);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(compute_max_flow(*view, id(c.source), id(c.sink)), c.flow) << c.name;
  }
}

TEST(MaxFlowTest, InfiniteCapacityEnds) {
  const double inf = std::numeric_limits<double>::infinity();
  GraphView view = view_of(3, {{1, 2, inf}, {2, 3, inf}, {1, 3, 2.0}}, true);
  // The route through 2 has no finite limit. Subtracting a finite amount from infinity leaves
  // infinity, so used-up capacity alone cannot be relied on to end the search.
  auto flow = compute_max_flow(view, id(1), id(3));
  ASSERT_TRUE(flow.has_value());
  EXPECT_TRUE(std::isinf(*flow));
}

TEST(MaxFlowTest, ClassicNetwork) {
  // A textbook network whose maximum flow is 23.
  GraphView view = view_of(6, {{1, 2, 16}, {1, 3, 13}, {2, 3, 10}, {3, 2, 4}, {2, 4, 12},
                               {4, 3, 9}, {3, 5, 14}, {5, 4, 7}, {4, 6, 20}, {5, 6, 4}},
                           true);
  // The cut between {1, 2, 3, 5} and {4, 6} is crossed forwards by 2-4 (12), 5-4 (7) and 5-6 (4),
  // which caps the flow at 23.
  EXPECT_EQ(compute_max_flow(view, id(1), id(6)), 23.0);
}

}  // namespace
}  // namespace kestravel
