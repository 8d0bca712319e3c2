// Algorithm and vector operations of the embedded client, over a shared
// graph filled through the store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/algorithm_ext.h"
#include "client/vector_ext.h"

namespace kestravel {
namespace {

using Vec = std::vector<float>;

// Runs graph algorithms and vector index operations against one store that the fixture shares with
// both wrappers. What node() and edge() write through the graph's write call is therefore what
// algo and vectors see next. GoogleTest builds a new fixture object for each test, so nodes and
// indexes do not carry over from one test to another. The tests fill the store first, then call a
// wrapper and compare results or exact error texts.
class GraphOpsTest : public ::testing::Test {
 protected:
  // Must stay declared before algo and vectors: members are initialised in declaration order, and
  // both are built from this pointer.
  std::shared_ptr<SharedGraph> graph = std::make_shared<SharedGraph>();
  AlgorithmExt algo{graph};
  VectorExt vectors{graph};

  // An empty label creates a node with no labels at all, not one whose label is the empty string.
  NodeId node(std::string_view label, PropertyMap props = {}) {
    return graph->write([&](GraphStore& store) {
      std::vector<Label> labels;
      if (!label.empty()) labels.emplace_back(std::string(label));
      return *store.create_node_with("default", labels, std::move(props));
    });
  }
  void edge(NodeId a, NodeId b, std::string_view type, PropertyMap props = {}) {
    graph->write([&](GraphStore& store) {
      // ASSERT_TRUE returns from the lambda only, so a refused edge is recorded as a failure but
      // the calling test runs on.
      ASSERT_TRUE(store.create_edge_with(a, b, EdgeType(std::string(type)), std::move(props)));
    });
  }
};

TEST_F(GraphOpsTest, TrianglesComponentsAndRanksFollowLabelAndType) {
  const NodeId a = node("P"), b = node("P"), c = node("P"), d = node("Q");
  // R closes the directed cycle a, b, c; S only hangs d on it. Each count below follows from
  // leaving out one part of this shape.
  edge(a, b, "R");
  edge(b, c, "R");
  edge(c, a, "R");
  edge(c, d, "S");
  EXPECT_EQ(algo.triangle_count(std::nullopt, std::nullopt).value(), 1u);
  EXPECT_EQ(algo.triangle_count("P", "R").value(), 1u);
  EXPECT_EQ(algo.triangle_count("Nobody", std::nullopt).value(), 0u);
  // With only c to d left there is nothing to close a triangle.
  EXPECT_EQ(algo.triangle_count(std::nullopt, "S").value(), 0u);

  EXPECT_EQ(algo.wcc(std::nullopt, std::nullopt)->components.size(), 1u);
  EXPECT_EQ(algo.wcc(std::nullopt, "R")->components.size(), 2u);  // d alone
  // The cycle is one component. Nothing leads back from d, so it is a second one, though wcc,
  // which ignores direction, joined all four.
  EXPECT_EQ(algo.scc(std::nullopt, std::nullopt)->components.size(), 2u);
  EXPECT_TRUE(algo.scc("Nobody", std::nullopt)->components.empty());

  const auto ranks = algo.page_rank(PageRankConfig{}, "P", std::nullopt);
  ASSERT_TRUE(ranks.has_value());
  EXPECT_EQ(ranks->size(), 3u);
  // The label filter drops d even though the edge from c reaches it.
  EXPECT_FALSE(ranks->contains(d));
}

TEST_F(GraphOpsTest, PageRankRefusesWhatTheProcedureRefuses) {
  node("P");
  struct Case {
    uint64_t iterations;
    double tolerance;
    const char* refusal;  // nullptr: runs
  };
  // The upper bound is inclusive: 10000 runs, 10001 does not. UINT64_MAX must be printed unsigned,
  // not as -1. NaN needs its own care because a plain "less than 0" test is false for it. The last
  // case breaks both rules and shows that iterations are checked first.
  const Case cases[] = {
      {10000, 0.0, nullptr},
      {10001, 1e-6, "Algorithm error: page_rank: argument iterations must be an integer from 0 to 10000, got 10001"},
      {UINT64_MAX, 1e-6,
       "Algorithm error: page_rank: argument iterations must be an integer from 0 to 10000, got 18446744073709551615"},
      {20, -1.0, "Algorithm error: page_rank: argument tolerance must be a number of 0 or more, got -1"},
      {20, -0.5, "Algorithm error: page_rank: argument tolerance must be a number of 0 or more, got -0.5"},
      {20, std::nan(""), "Algorithm error: page_rank: argument tolerance must be a number of 0 or more, got nan"},
      {10001, -1.0, "Algorithm error: page_rank: argument iterations must be an integer from 0 to 10000, got 10001"},
  };
  for (const Case& c : cases) {
    PageRankConfig config;
    config.max_iterations = c.iterations;
    config.tolerance = c.tolerance;
    const auto ranks = algo.page_rank(config, std::nullopt, std::nullopt);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(ranks.has_value()) << c.iterations;
    } else {
      // Must stop the test here on failure, since error() below may be read only when there is no
      // value.
      ASSERT_FALSE(ranks.has_value()) << c.refusal;
      EXPECT_EQ(ranks.error().to_string(), c.refusal);
    }
  }
}

TEST_F(GraphOpsTest, ShortestPathsFollowDirectionAndWeights) {
  const NodeId a = node("P"), b = node("P"), c = node("P"), x = node("P");
  // The weights make the two searches disagree: the direct edge is one hop but costs 10, the
  // detour is two hops but costs 5 + 1.5 = 6.5. Integer and float weights are mixed on purpose.
  edge(a, b, "R", {{"w", 5}});
  edge(b, c, "R", {{"w", 1.5}});
  edge(a, c, "R", {{"w", 10}});

  // The outer value() says the search ran; the inner optional says whether a path exists.
  auto hop = algo.bfs(a, c, std::nullopt, std::nullopt).value();
  ASSERT_TRUE(hop.has_value());
  EXPECT_EQ(hop->path, (std::vector<NodeId>{a, c}));
  EXPECT_DOUBLE_EQ(hop->distance, 1.0);
  EXPECT_FALSE(algo.bfs(c, a, std::nullopt, std::nullopt).value().has_value());  // against the direction
  EXPECT_FALSE(algo.bfs(a, x, std::nullopt, std::nullopt).value().has_value());
  // An id that no node has gives "no path", not an error.
  EXPECT_FALSE(algo.bfs(a, NodeId{99}, std::nullopt, std::nullopt).value().has_value());

  auto weighted = algo.dijkstra(a, c, std::nullopt, std::nullopt, "w").value();
  ASSERT_TRUE(weighted.has_value());
  EXPECT_EQ(weighted->path, (std::vector<NodeId>{a, b, c}));
  EXPECT_DOUBLE_EQ(weighted->distance, 6.5);
  // A weight property nothing carries weighs every relationship 1.0.
  auto unweighted = algo.dijkstra(a, c, std::nullopt, std::nullopt, "missing").value();
  ASSERT_TRUE(unweighted.has_value());
  EXPECT_EQ(unweighted->path, (std::vector<NodeId>{a, c}));
  EXPECT_DOUBLE_EQ(unweighted->distance, 1.0);
  EXPECT_FALSE(algo.dijkstra(a, c, std::nullopt, "OTHER", "w").value().has_value());
}

TEST_F(GraphOpsTest, PcaWithoutFeaturesFailsWhateverTheStore) {
  const std::vector<std::string> none;
  for (int round = 0; round < 2; ++round) {
    auto r = algo.pca(std::nullopt, none, PcaConfig{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Algorithm error: PCA requires at least one feature");
    // The first round sees an empty store, the second one with a usable row; the error must be the
    // same.
    node("P", {{"x", 1}});
  }
}

TEST_F(GraphOpsTest, PcaWithoutRowsGivesTheEmptyResult) {
  const std::vector<std::string> x{"x"};
  // Has a graph of its own, so the node added to the fixture's graph next does not reach it.
  AlgorithmExt on_empty(std::make_shared<SharedGraph>());
  node("P", {{"x", 1}});
  // An empty store, and a label no node carries.
  for (auto r : {on_empty.pca(std::nullopt, x, PcaConfig{}), algo.pca("Nobody", x, PcaConfig{})}) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->n_samples, 0u);
    EXPECT_EQ(r->n_features, 1u);
    // With no rows, each requested feature still gets a mean of 0 and a deviation of 1.
    EXPECT_EQ(r->mean, std::vector<double>{0.0});
    EXPECT_EQ(r->std_dev, std::vector<double>{1.0});
    EXPECT_TRUE(r->components.empty());
    EXPECT_TRUE(r->explained_variance.empty());
    EXPECT_TRUE(r->explained_variance_ratio.empty());
    EXPECT_EQ(r->n_iterations, 0u);
  }
}

TEST_F(GraphOpsTest, PcaCountsOtherKindsAsZeroAndIntegersAsFloats) {
  const std::vector<std::string> props{"x", "y"};
  node("P", {{"x", 3}, {"y", "text"}});
  node("P", {{"x", 1.0}, {"y", true}});
  node("P", {{"x", 2.0}});
  PcaConfig config;
  config.n_components = 1;
  auto r = algo.pca("P", props, config);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // The node without y still counts as a sample.
  EXPECT_EQ(r->n_samples, 3u);
  EXPECT_EQ(r->n_features, 2u);
  ASSERT_EQ(r->mean.size(), 2u);
  EXPECT_DOUBLE_EQ(r->mean[0], 2.0);  // (3 + 1 + 2) / 3
  // Text, true and a missing value each add 0; were true counted as 1, the mean would be 1/3.
  EXPECT_DOUBLE_EQ(r->mean[1], 0.0);
}

TEST_F(GraphOpsTest, VectorIndexLifecycle) {
  const NodeId a = node("Doc"), b = node("Doc");
  // No index: adding succeeds and changes nothing; searching finds nothing.
  ASSERT_TRUE(vectors.add_vector("Doc", "emb", a, Vec{1, 0, 0}));
  auto none = vectors.vector_search("Doc", "emb", Vec{1, 0, 0}, 5);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(vectors.create_vector_index("Doc", "emb", 3, DistanceMetric::Cosine));
  ASSERT_TRUE(vectors.add_vector("Doc", "emb", a, Vec{1, 0, 0}));
  ASSERT_TRUE(vectors.add_vector("Doc", "emb", b, Vec{0, 1, 0}));
  // The query leans towards a: its cosine with a is about 0.995, with b about 0.1.
  auto found = vectors.vector_search("Doc", "emb", Vec{1, 0.1f, 0}, 1);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].first, a);

  auto wrong = vectors.add_vector("Doc", "emb", a, Vec{1, 0});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(), "Vector error: Dimension mismatch: expected 3, got 2");
  auto wrong_query = vectors.vector_search("Doc", "emb", Vec{1, 0}, 1);
  ASSERT_FALSE(wrong_query.has_value());
  EXPECT_EQ(wrong_query.error().to_string(), "Vector error: Dimension mismatch: expected 3, got 2");
  EXPECT_EQ(vectors.vector_search("Doc", "emb", Vec{1, 0, 0}, 5)->size(), 2u);  // unchanged

  // A node's vector added again replaces its earlier one: found once.
  ASSERT_TRUE(vectors.add_vector("Doc", "emb", a, Vec{0, 0, 1}));
  auto again = vectors.vector_search("Doc", "emb", Vec{0, 0, 1}, 5);
  ASSERT_TRUE(again.has_value());
  // Two, not three, although k is 5: the old vector of a is gone.
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[0].first, a);
  EXPECT_EQ((*again)[1].first, b);

  // The same index again keeps its vectors; another one is refused.
  ASSERT_TRUE(vectors.create_vector_index("Doc", "emb", 3, DistanceMetric::Cosine));
  EXPECT_EQ(vectors.vector_search("Doc", "emb", Vec{1, 0, 0}, 5)->size(), 2u);
  // Same dimensions, but the metric alone makes it a different index.
  auto refused = vectors.create_vector_index("Doc", "emb", 3, DistanceMetric::L2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Vector error: Index error: Vector index on :Doc(emb) already exists with 3 dimensions and metric Cosine");
  EXPECT_EQ(vectors.vector_search("Doc", "emb", Vec{1, 0, 0}, 5)->size(), 2u);
}

TEST_F(GraphOpsTest, AddVectorRefusesMissingNodesAndNodesWithoutTheLabel) {
  const NodeId other = node("Other");
  // The index has to exist first, because adding without one is a no-op that succeeds.
  ASSERT_TRUE(vectors.create_vector_index("Doc", "emb", 2, DistanceMetric::Cosine));
  auto missing = vectors.add_vector("Doc", "emb", NodeId{42}, Vec{1, 0});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Vector error: Node 42 not found");
  auto unlabelled = vectors.add_vector("Doc", "emb", other, Vec{1, 0});
  ASSERT_FALSE(unlabelled.has_value());
  EXPECT_EQ(unlabelled.error().to_string(),
            "Vector error: Node " + std::to_string(other.value) + " does not have label Doc");
  EXPECT_TRUE(vectors.vector_search("Doc", "emb", Vec{1, 0}, 5)->empty());
}

TEST_F(GraphOpsTest, SearchNeverReturnsDeletedNodesOrNodesThatLostTheLabel) {
  // L2 is needed here: the vectors (i, 0) with i above 0 share one direction, so cosine could not
  // rank them.
  ASSERT_TRUE(vectors.create_vector_index("Doc", "emb", 2, DistanceMetric::L2));
  std::vector<NodeId> docs;
  for (int i = 0; i < 6; ++i) {
    docs.push_back(node("Doc"));
    ASSERT_TRUE(vectors.add_vector("Doc", "emb", docs.back(), Vec{static_cast<float>(i), 0}));
  }
  // Removes the two members nearest to the query below, at distances 0 and 1. Cutting to k = 3
  // before filtering would leave docs[2] alone.
  graph->write([&](GraphStore& store) {
    ASSERT_TRUE(store.delete_node("default", docs[0]));
    ASSERT_TRUE(store.remove_label("default", docs[1], "Doc"));
  });
  auto found = vectors.vector_search("Doc", "emb", Vec{0, 0}, 3);
  ASSERT_TRUE(found.has_value());
  std::vector<NodeId> ids;
  for (const auto& [id, distance] : *found) ids.push_back(id);
  // The nearest live members, still k of them.
  EXPECT_EQ(ids, (std::vector<NodeId>{docs[2], docs[3], docs[4]}));
  auto all = vectors.vector_search("Doc", "emb", Vec{0, 0}, 10);
  // Six added less the two removed; a k above the number of live members returns just those.
  EXPECT_EQ(all->size(), 4u);
}

}  // namespace
}  // namespace kestravel
