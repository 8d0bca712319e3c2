/*
 * Fills a GraphStore with a few nodes, edges and properties, builds a view from it and compares
 * the view's arrays with hand-worked ones. The three optional arguments of the build choose a node
 * label, an edge type and a weight property, and the tests vary them one at a time. Dense indexes
 * follow ascending node id, so nodes created as a, b, c are expected at 0, 1, 2 when all are
 * selected. The last tests pass a store-built view to the algorithms and read node properties from
 * the store as PCA feature rows.
 */
#include "algo/graph_view_builder.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "algo/community.h"
#include "algo/pagerank.h"
#include "algo/pathfinding.h"
#include "algo/pca_features.h"
#include "view_fixture.h"

namespace kestravel {
namespace {

using testing::to_vector;
using V = std::vector<uint64_t>;

// Creates an edge that the test needs to exist and returns its id, so that a property can be set
// on it in the same expression. It checks with EXPECT_TRUE because ASSERT_TRUE returns without a
// value and does not compile in a function that returns one.
EdgeId edge(GraphStore& store, NodeId a, NodeId b, std::string_view type = "R") {
  auto id = store.create_edge(a, b, type);
  EXPECT_TRUE(id.has_value());
  return *id;
}

TEST(GraphViewBuilderTest, EmptyStore) {
  GraphStore store;
  for (bool weighted : {false, true}) {
    // The optional type is spelled out because a string literal and std::nullopt have no common
    // type for the conditional operator.
    GraphView view = build_graph_view(store, std::nullopt, std::nullopt,
                                      weighted ? std::optional<std::string_view>("w") : std::nullopt);
    EXPECT_EQ(view.node_count, 0u);
    // Offsets hold one entry more than there are nodes, so an empty view still has a single 0.
    EXPECT_EQ(view.out_offsets, V{0});
    EXPECT_EQ(view.in_offsets, V{0});
    EXPECT_TRUE(view.out_targets.empty());
    // Asking for weights makes the list present even when there are no edges to fill it, so
    // present and empty differ from absent.
    EXPECT_EQ(view.weights.has_value(), weighted);
  }
}

TEST(GraphViewBuilderTest, AllNodesInAscendingIdOrderAfterDelete) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("A");
  NodeId c = store.create_node("B");
  edge(store, a, b);
  edge(store, b, c);
  edge(store, a, c);
  ASSERT_TRUE(store.delete_node("default", b).has_value());
  GraphView view = build_graph_view(store, std::nullopt, std::nullopt, std::nullopt);
  // With b gone the indexes close up: a stays at 0 and c moves from 2 to 1. Of the three edges
  // only a -> c is left, seen as 0 -> 1 from both sides.
  EXPECT_EQ(view.node_ids, (std::vector<NodeId>{a, c}));
  EXPECT_EQ(to_vector(view.out_neighbors(0)), V{1});
  EXPECT_EQ(to_vector(view.in_neighbors(1)), V{0});
}

TEST(GraphViewBuilderTest, LabelSelectsNodesAndDropsEdgesLeavingTheSelection) {
  GraphStore store;
  NodeId a = store.create_node("Person");
  NodeId b = store.create_node("Person");
  NodeId x = store.create_node("Thing");
  edge(store, a, b);
  edge(store, a, x);  // to an unselected node
  edge(store, x, b);  // from an unselected node
  GraphView view = build_graph_view(store, "Person", std::nullopt, std::nullopt);
  ASSERT_EQ(view.node_count, 2u);
  EXPECT_FALSE(view.index_of(x).has_value());
  // An edge needs both ends in the selection. Losing either one drops it, so only a -> b remains
  // of the three.
  EXPECT_EQ(view.edge_count(), 1u);
  const uint64_t ia = *view.index_of(a), ib = *view.index_of(b);
  EXPECT_EQ(to_vector(view.out_neighbors(ia)), V{ib});

  // A label that no node carries gives a valid empty view, not an error.
  GraphView none = build_graph_view(store, "Nobody", std::nullopt, std::nullopt);
  EXPECT_EQ(none.node_count, 0u);
  EXPECT_EQ(none.out_offsets, V{0});
}

TEST(GraphViewBuilderTest, EdgeTypeFilterIsExact) {
  GraphStore store;
  NodeId a = store.create_node("N");
  NodeId b = store.create_node("N");
  edge(store, a, b, "KNOWS");
  edge(store, a, b, "knows");
  edge(store, b, a, "LIKES");
  // The comparison is case-sensitive: "knows" is another type, so one edge of the three matches.
  EXPECT_EQ(build_graph_view(store, std::nullopt, "KNOWS", std::nullopt).edge_count(), 1u);
  GraphView none = build_graph_view(store, std::nullopt, "MISSING", std::nullopt);
  // The type filter acts on edges alone; both nodes keep their places even when no edge matches.
  EXPECT_EQ(none.node_count, 2u);
  EXPECT_EQ(none.edge_count(), 0u);
  EXPECT_EQ(build_graph_view(store, std::nullopt, std::nullopt, std::nullopt).edge_count(), 3u);
}

TEST(GraphViewBuilderTest, WeightsFromTheProperty) {
  GraphStore store;
  NodeId a = store.create_node("N");
  NodeId b = store.create_node("N");
  NodeId c = store.create_node("N");
  NodeId d = store.create_node("N");
  NodeId e = store.create_node("N");
  NodeId f = store.create_node("N");
  ASSERT_TRUE(store.set_edge_property(edge(store, a, b), "w", PropertyValue(2.5)).has_value());
  ASSERT_TRUE(store.set_edge_property(edge(store, a, c), "w", PropertyValue(int64_t{3})).has_value());
  ASSERT_TRUE(store.set_edge_property(edge(store, a, d), "w", PropertyValue("3")).has_value());
  edge(store, a, e);  // no property
  ASSERT_TRUE(store.set_edge_property(edge(store, a, f), "w", PropertyValue(true)).has_value());
  GraphView view = build_graph_view(store, std::nullopt, std::nullopt, "w");
  ASSERT_TRUE(view.weights.has_value());
  auto w = *view.out_weights(0);
  // Targets come in id order, b to f, so the list reads as the edges were created. The double is
  // taken as it is and the integer 3 becomes 3.0. The string "3" is not parsed and gets 1.0, as do
  // the edge without the property and the one holding a bool.
  EXPECT_EQ(std::vector<double>(w.begin(), w.end()), (std::vector<double>{2.5, 3.0, 1.0, 1.0, 1.0}));
  GraphView plain = build_graph_view(store, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(plain.weights.has_value());
}

TEST(GraphViewBuilderTest, SelfLoopsAndParallelEdgesStay) {
  GraphStore store;
  NodeId a = store.create_node("N");
  NodeId b = store.create_node("N");
  ASSERT_TRUE(store.set_edge_property(edge(store, a, b), "w", PropertyValue(2.0)).has_value());
  ASSERT_TRUE(store.set_edge_property(edge(store, a, b), "w", PropertyValue(5.0)).has_value());
  edge(store, b, b);
  GraphView view = build_graph_view(store, std::nullopt, std::nullopt, "w");
  EXPECT_EQ(to_vector(view.out_neighbors(0)), (V{1, 1}));
  // Node b is entered by both parallel edges from a (source 0 twice) and by its own loop (source
  // 1). The loop shows up once here and once among b's out-neighbours.
  EXPECT_EQ(to_vector(view.in_neighbors(1)), (V{0, 0, 1}));
  EXPECT_EQ(to_vector(view.out_neighbors(1)), V{1});
  auto w = *view.out_weights(0);
  std::vector<double> got(w.begin(), w.end());
  // Both parallel edges have the same target, so target order does not say which comes first.
  // Sorting keeps the test from depending on it.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<double>{2.0, 5.0}));
}

TEST(GraphViewBuilderTest, OutNeighboursFollowTargetIdOrder) {
  GraphStore store;
  NodeId a = store.create_node("N");
  NodeId b = store.create_node("N");
  NodeId c = store.create_node("N");
  edge(store, a, c);
  edge(store, a, b);
  GraphView view = build_graph_view(store, std::nullopt, std::nullopt, std::nullopt);
  // The edge to c was created first but is listed second: a view built from the store orders by
  // target, not by creation.
  EXPECT_EQ(to_vector(view.out_neighbors(0)), (V{1, 2}));
}

TEST(GraphViewBuilderTest, AlgorithmsRunOnAStoreView) {
  GraphStore store;
  NodeId a = store.create_node("N");
  NodeId b = store.create_node("N");
  NodeId c = store.create_node("N");
  ASSERT_TRUE(store.set_edge_property(edge(store, a, b), "w", PropertyValue(1.0)).has_value());
  ASSERT_TRUE(store.set_edge_property(edge(store, b, c), "w", PropertyValue(1.0)).has_value());
  ASSERT_TRUE(store.set_edge_property(edge(store, a, c), "w", PropertyValue(5.0)).has_value());
  GraphView view = build_graph_view(store, std::nullopt, std::nullopt, "w");
  auto path = dijkstra_shortest_path(view, a, c);
  ASSERT_TRUE(path.has_value());
  // The detour through b costs 1.0 + 1.0 = 2.0 and beats the direct edge at 5.0. If the weights
  // were lost, every edge would cost the same and the direct edge would win.
  EXPECT_EQ(path->path, (std::vector<NodeId>{a, b, c}));
  EXPECT_EQ(path->distance, 2.0);
  EXPECT_EQ(weakly_connected_components(view).components.size(), 1u);
  EXPECT_EQ(count_triangles(view), 1u);
}

TEST(PcaFeaturesTest, RowsFromNodeProperties) {
  GraphStore store;
  NodeId a = store.create_node("P");
  NodeId b = store.create_node("P");
  NodeId c = store.create_node("Q");
  ASSERT_TRUE(store.set_node_property("default", a, "x", PropertyValue(int64_t{3})).has_value());
  ASSERT_TRUE(store.set_node_property("default", a, "y", PropertyValue(1.5)).has_value());
  ASSERT_TRUE(store.set_node_property("default", b, "x", PropertyValue("text")).has_value());
  ASSERT_TRUE(store.set_node_property("default", b, "y", PropertyValue(true)).has_value());
  ASSERT_TRUE(store.set_node_property("default", c, "x", PropertyValue(7.0)).has_value());
  const std::vector<std::string> names{"x", "y"};
  auto all = pca_feature_rows(store, std::nullopt, names);
  // One row per node in id order, one column per name in the order given. The integer 3 becomes
  // 3.0, while text, a bool and a missing property all give 0.0. Note the contrast with edge
  // weights, where unusable values fall back to 1.0.
  EXPECT_EQ(all, (std::vector<std::vector<double>>{{3.0, 1.5}, {0.0, 0.0}, {7.0, 0.0}}));
  auto labelled = pca_feature_rows(store, "Q", names);
  EXPECT_EQ(labelled, (std::vector<std::vector<double>>{{7.0, 0.0}}));
}

TEST(PcaFeaturesTest, NoNamesAndNoNodes) {
  GraphStore store;
  const std::vector<std::string> none;
  // An empty list of names is an error in itself, reported here although the store has no nodes
  // either.
  EXPECT_EQ(node_property_pca(store, std::nullopt, none, PcaConfig{}).error(),
            "PCA requires at least one feature");
  const std::vector<std::string> names{"x"};
  // Having no samples is not an error. The result still has an entry per feature, with mean 0.0
  // and deviation 1.0, but no components.
  auto empty = node_property_pca(store, std::nullopt, names, PcaConfig{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->n_samples, 0u);
  EXPECT_EQ(empty->n_features, 1u);
  EXPECT_EQ(empty->mean, std::vector<double>{0.0});
  EXPECT_EQ(empty->std_dev, std::vector<double>{1.0});
  EXPECT_TRUE(empty->components.empty());
  store.create_node("Other");
  auto unlabelled = node_property_pca(store, "Missing", names, PcaConfig{});
  ASSERT_TRUE(unlabelled.has_value());
  EXPECT_EQ(unlabelled->n_samples, 0u);
  auto one = node_property_pca(store, std::nullopt, names, PcaConfig{});
  ASSERT_TRUE(one.has_value());
  // The node has no property "x" but still counts as a sample, since a missing value becomes 0.0
  // and does not drop the row.
  EXPECT_EQ(one->n_samples, 1u);
}

}  // namespace
}  // namespace kestravel
