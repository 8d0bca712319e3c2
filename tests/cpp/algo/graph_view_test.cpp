/*
 * Checks the view's layout directly: both builders, the lookups by node, and how the out and in
 * directions agree. Out-edges sit in one array cut up by offsets, in-edges in a second one, and a
 * position list ties each in-edge to the out-edge it mirrors. Most tests build a small view, pass
 * it to a shared invariant check and then compare individual lists. The last one does the same on
 * a large random graph, against lists rebuilt with a simple loop.
 */
#include "algo/graph_view.h"

#include <gtest/gtest.h>

#include <random>

#include "view_fixture.h"

namespace kestravel {
namespace {

using testing::E;
using testing::ids;
using testing::to_vector;
using testing::view_of;
using V = std::vector<uint64_t>;

// Tests the rules that hold for a view of whatever size. The size checks are ASSERTs because the
// code after them indexes by those sizes. A failed ASSERT leaves only this function, so the
// calling test carries on after it.
void expect_invariants(const GraphView& view) {
  ASSERT_EQ(view.node_count, view.node_ids.size());
  ASSERT_EQ(view.node_index.size(), view.node_ids.size());
  // With equal sizes checked above, this makes node_index the exact inverse of node_ids: no id is
  // missing, extra or mapped to a wrong place.
  for (uint64_t i = 0; i < view.node_count; ++i) EXPECT_EQ(view.node_index.at(view.node_ids[i]), i);
  const uint64_t m = view.out_targets.size();
  ASSERT_EQ(view.out_offsets.size(), view.node_count + 1);
  ASSERT_EQ(view.in_offsets.size(), view.node_count + 1);
  // The edges of node i lie from offsets[i] up to but not including offsets[i + 1]. That is why
  // there is one offset more than nodes, the first is 0 and the last equals the edge count.
  EXPECT_EQ(view.out_offsets.front(), 0u);
  EXPECT_EQ(view.in_offsets.front(), 0u);
  EXPECT_EQ(view.out_offsets.back(), m);
  EXPECT_EQ(view.in_offsets.back(), m);
  EXPECT_EQ(view.in_sources.size(), m);
  EXPECT_EQ(view.in_edge_positions.size(), m);
  // Weights are stored once, in out-edge order. In-edges have no list of their own and find their
  // weight through their out-position.
  if (view.weights) {
    EXPECT_EQ(view.weights->size(), m);
  }
  // Each in-edge points back at the out-edge it mirrors.
  for (uint64_t v = 0; v < view.node_count; ++v) {
    auto sources = view.in_neighbors(v);
    auto positions = view.in_edge_positions_of(v);
    for (size_t k = 0; k < sources.size(); ++k) {
      // The position counts across the whole out_targets array, not within the source's own list.
      // It must fall inside the source's range, and the target stored there must be v.
      const uint64_t p = positions[k];
      EXPECT_GE(p, view.out_offsets[sources[k]]);
      EXPECT_LT(p, view.out_offsets[sources[k] + 1]);
      EXPECT_EQ(view.out_targets[p], v);
    }
  }
}

TEST(GraphViewTest, EmptyViewHasSingleZeroOffsets) {
  for (bool weighted : {false, true}) {
    GraphView view = view_of(ids({}), {}, weighted);
    expect_invariants(view);
    EXPECT_EQ(view.node_count, 0u);
    EXPECT_EQ(view.out_offsets, V{0});
    EXPECT_EQ(view.in_offsets, V{0});
    EXPECT_TRUE(view.out_targets.empty());
    EXPECT_TRUE(view.in_sources.empty());
    EXPECT_EQ(view.weights.has_value(), weighted);
    if (weighted) {
      EXPECT_TRUE(view.weights->empty());
    }
  }
}

TEST(GraphViewTest, DefaultConstructedViewIsEmpty) {
  GraphView view;
  // A view made without a builder must already hold the single 0 in both offset lists, because the
  // check reads their first and last entries.
  expect_invariants(view);
  EXPECT_FALSE(view.weights.has_value());
}

TEST(GraphViewTest, EdgesToNodesOutsideTheViewAreDropped) {
  // Nodes 1 and 3 selected; 2 is not.
  GraphView view = view_of(ids({1, 3}), {{1, 2}, {2, 3}, {1, 3}, {3, 9}});
  expect_invariants(view);
  // Only 1 -> 3 has both ends in the view, and it becomes dense 0 -> 1. The id 9 is treated like
  // 2: an unknown end drops the edge without an error.
  EXPECT_EQ(view.edge_count(), 1u);
  EXPECT_EQ(to_vector(view.out_neighbors(0)), V{1});
  EXPECT_EQ(to_vector(view.in_neighbors(1)), V{0});
}

TEST(GraphViewTest, NodesWithoutEdgesKeepTheirPlaces) {
  GraphView view = view_of(4, {});
  expect_invariants(view);
  EXPECT_EQ(view.node_count, 4u);
  // Four nodes need five offsets; equal neighbours mean an empty list.
  EXPECT_EQ(view.out_offsets, (V{0, 0, 0, 0, 0}));
}

TEST(GraphViewTest, SelfLoopAppearsOnceInEachDirection) {
  GraphView view = view_of(2, {{1, 1}, {1, 2}});
  expect_invariants(view);
  EXPECT_EQ(to_vector(view.out_neighbors(0)), (V{0, 1}));
  EXPECT_EQ(to_vector(view.in_neighbors(0)), V{0});
  // The loop adds one to the out-degree, not two: 1 -> 1 and 1 -> 2 make 2.
  EXPECT_EQ(view.out_degree(0), 2u);
}

TEST(GraphViewTest, ParallelEdgesKeepTheirOwnWeights) {
  GraphView view = view_of(2, {{1, 2, 2.0}, {1, 2, 5.0}}, true);
  expect_invariants(view);
  EXPECT_EQ(to_vector(view.out_neighbors(0)), (V{1, 1}));
  EXPECT_EQ(to_vector(view.in_neighbors(1)), (V{0, 0}));
  auto weights = view.out_weights(0);
  ASSERT_TRUE(weights.has_value());
  EXPECT_EQ(std::vector<double>(weights->begin(), weights->end()), (std::vector<double>{2.0, 5.0}));
  // Each in-edge reaches the weight of its own edge.
  auto positions = view.in_edge_positions_of(1);
  // The lookup takes an out-position. Node 2's two in-edges both come from node 1 and sit at
  // positions 0 and 1, so they reach 2.0 and 5.0 separately.
  EXPECT_EQ(view.edge_weight(positions[0]), 2.0);
  EXPECT_EQ(view.edge_weight(positions[1]), 5.0);
}

TEST(GraphViewTest, WithoutWeightsTheListIsAbsentNotOnes) {
  GraphView view = view_of(2, {{1, 2, 7.0}});
  EXPECT_FALSE(view.weights.has_value());
  EXPECT_FALSE(view.out_weights(0).has_value());
  // The 7.0 given with the edge is discarded because the view was not asked to be weighted. A
  // single lookup then answers 1.0, so callers can treat unweighted edges as having unit cost.
  EXPECT_EQ(view.edge_weight(0), 1.0);
}

TEST(GraphViewTest, OutOrderFollowsInputAndInOrderFollowsSourceIndex) {
  // Dense order is the order given: ids 30, 10, 20.
  GraphView view = view_of(ids({30, 10, 20}), {{20, 30}, {10, 30}, {30, 20}, {30, 10}, {20, 10}});
  expect_invariants(view);
  EXPECT_EQ(view.node_ids, ids({30, 10, 20}));
  EXPECT_EQ(*view.index_of(NodeId{10}), 1u);
  EXPECT_FALSE(view.index_of(NodeId{99}).has_value());
  EXPECT_EQ(to_vector(view.out_neighbors(0)), (V{2, 1}));  // 30 -> 20, 30 -> 10 as given
  EXPECT_EQ(to_vector(view.out_neighbors(2)), (V{0, 1}));
  // In-neighbours of 30 (dense 0): sources 10 (dense 1) and 20 (dense 2),
  // ascending dense index although 20's edge was given first.
  EXPECT_EQ(to_vector(view.in_neighbors(0)), (V{1, 2}));
  // Id 10 is dense 1. Its sources are 30 (dense 0) and 20 (dense 2), listed by index and not by id
  // value, which would put 20 first.
  EXPECT_EQ(to_vector(view.in_neighbors(1)), (V{0, 2}));
}

TEST(GraphViewTest, RepeatedNodeIdIsRefused) {
  std::vector<ViewEdge> none;
  // The edge list is empty, so the refusal comes from the node list alone. Accepting the second 1
  // would leave one id with two dense indexes.
  auto view = make_graph_view(ids({1, 2, 1}), none, false);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error(), "Duplicate node id in graph view: 1");
}

TEST(GraphViewTest, DenseBuilderChecksItsInput) {
  std::vector<uint64_t> sources{0, 1};
  std::vector<uint64_t> targets{1, 2};
  std::vector<uint64_t> short_targets{1};
  // With two nodes the valid indexes are 0 and 1, so target 2 is refused; the dense builder does
  // not drop such an edge as the id-based one does.
  EXPECT_FALSE(make_graph_view_dense(ids({1, 2}), sources, targets, std::nullopt).has_value());
  // Two sources against one target: the lists describe edges pairwise and must have equal length.
  EXPECT_FALSE(make_graph_view_dense(ids({1, 2, 3}), sources, short_targets, std::nullopt));
  std::vector<double> weights{1.5, 2.5};
  auto view = make_graph_view_dense(ids({1, 2, 3}), sources, targets, std::span<const double>(weights));
  ASSERT_TRUE(view.has_value());
  expect_invariants(*view);
  // The sources are already ascending, so out-positions match input order and position 1 is the
  // edge 1 -> 2 with 2.5.
  EXPECT_EQ(view->edge_weight(1), 2.5);
}

// A view large enough that its in-lists are filled in several target
// ranges at once: the same lists as filling them in one pass would give
// (each target's sources ascending, each with its out-position).
TEST(GraphViewTest, LargeViewInListsMatchOnePass) {
  const uint64_t n = 50'000, m = 400'000;
  // The fixed seed yields the same graph on every run, so a failure can be repeated.
  std::mt19937_64 rng(5);
  std::vector<NodeId> nodes(n);
  for (uint64_t i = 0; i < n; ++i) nodes[i] = NodeId{i + 1};
  V sources(m), targets(m);
  for (uint64_t e = 0; e < m; ++e) {
    sources[e] = rng() % n;
    // Every seventh edge goes to the last node, which gives it at least 57,143 of the 400,000. The
    // in-edges are thus very unevenly spread over the targets.
    targets[e] = e % 7 == 0 ? n - 1 : rng() % n;  // one node with many in-edges
  }
  auto view = make_graph_view_dense(nodes, sources, targets, std::nullopt);
  ASSERT_TRUE(view.has_value());
  expect_invariants(*view);
  // The expected lists come from the out-edges alone. Walking sources and positions upwards
  // appends to each target's lists in ascending order, which is the order the view must have.
  std::vector<V> in_sources(n), in_positions(n);
  for (uint64_t u = 0; u < n; ++u) {
    for (uint64_t p = view->out_offsets[u]; p < view->out_offsets[u + 1]; ++p) {
      in_sources[view->out_targets[p]].push_back(u);
      in_positions[view->out_targets[p]].push_back(p);
    }
  }
  for (uint64_t v = 0; v < n; ++v) {
    // ASSERT stops at the first node that differs, so a broken layout does not print a failure for
    // thousands of nodes.
    ASSERT_EQ(to_vector(view->in_neighbors(v)), in_sources[v]) << v;
    ASSERT_EQ(to_vector(view->in_edge_positions_of(v)), in_positions[v]) << v;
  }
}

}  // namespace
}  // namespace kestravel
