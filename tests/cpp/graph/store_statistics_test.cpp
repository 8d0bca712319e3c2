// GraphStore::compute_statistics and the statistics text.
#include <gtest/gtest.h>

#include <string>

#include "graph/store.h"

namespace kestravel {
namespace {

// Builds small graphs and checks the numbers compute_statistics returns and the text to_string
// makes of them: totals, average out-degree, counts per label and type, and property statistics
// per label and key. Several tests name nodes by literal ids, which works because a fresh store
// numbers them from 1 in order of creation.
TEST(StoreStatistics, EmptyStore) {
  GraphStore store;
  GraphStatistics stats = store.compute_statistics();
  EXPECT_EQ(stats.total_nodes, 0u);
  EXPECT_EQ(stats.total_edges, 0u);
  EXPECT_EQ(stats.avg_out_degree, 0.0);
  EXPECT_EQ(stats.to_string(),
            "Graph Statistics:\n"
            "  Total nodes: 0\n"
            "  Total edges: 0\n"
            "  Avg out-degree: 0.00\n"
            "  Labels:\n"
            "  Edge types:\n");
  EXPECT_EQ(stats.label_count("Any"), 0u);
}

TEST(StoreStatistics, SmallGraphText) {
  GraphStore store;
  NodeId a1 = store.create_node("A");
  for (int i = 0; i < 2; ++i) store.create_node("A");
  for (int i = 0; i < 5; ++i) store.create_node("B");
  // The A nodes are 1 to 3 and the B nodes 4 to 8, so this is 9. Deleting it leaves C known with a
  // count of zero, which the text still lists.
  NodeId gone = store.create_node("C");
  ASSERT_TRUE(store.delete_node("default", gone));
  ASSERT_TRUE(store.create_edge(a1, NodeId{4}, "KNOWS"));
  ASSERT_TRUE(store.create_edge(a1, NodeId{5}, "KNOWS"));
  ASSERT_TRUE(store.create_edge(a1, NodeId{6}, "KNOWS"));
  ASSERT_TRUE(store.create_edge(NodeId{4}, NodeId{5}, "LIKES"));
  GraphStatistics stats = store.compute_statistics();
  // Labels come with the largest count first, hence B before A. The average is 4 edges over 8
  // nodes.
  EXPECT_EQ(stats.to_string(),
            "Graph Statistics:\n"
            "  Total nodes: 8\n"
            "  Total edges: 4\n"
            "  Avg out-degree: 0.50\n"
            "  Labels:\n"
            "    :B = 5 nodes\n"
            "    :A = 3 nodes\n"
            "    :C = 0 nodes\n"
            "  Edge types:\n"
            "    :KNOWS = 3 edges\n"
            "    :LIKES = 1 edges\n");
  EXPECT_EQ(stats.label_count("B"), 5u);
  EXPECT_EQ(stats.label_count("C"), 0u);
  // A label the statistics don't know yields the total node count, unlike C, which is known and
  // has 0.
  EXPECT_EQ(stats.label_count("Missing"), 8u);
  EXPECT_TRUE(stats.property_stats.empty());
}

struct AverageCase {
  int nodes;
  int edges;
  const char* line;
};

class StoreStatisticsAverage : public ::testing::TestWithParam<AverageCase> {};

TEST_P(StoreStatisticsAverage, TwoDecimals) {
  GraphStore store;
  for (int i = 0; i < GetParam().nodes; ++i) store.create_node("N");
  // All edges run from node 1 to node 2, so a case with edges needs at least two nodes. The
  // average depends only on the totals: 1 edge over 3 nodes prints 0.33.
  for (int i = 0; i < GetParam().edges; ++i) ASSERT_TRUE(store.create_edge(NodeId{1}, NodeId{2}, "T"));
  std::string text = store.compute_statistics().to_string();
  // The expected line ends in a newline, so a third decimal would not match.
  EXPECT_NE(text.find(GetParam().line), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreStatisticsAverage,
                         ::testing::Values(AverageCase{3, 6, "  Avg out-degree: 2.00\n"},
                                           AverageCase{3, 1, "  Avg out-degree: 0.33\n"},
                                           AverageCase{2, 0, "  Avg out-degree: 0.00\n"}));

TEST(StoreStatistics, PropertyStatsFromASample) {
  GraphStore store;
  for (int i = 0; i < 2500; ++i) {
    NodeId id = store.create_node("Big");
    // 625 of the 2500 nodes get the key, with values 0, 1 and 2 in turn.
    if (i % 4 == 0) {
      ASSERT_TRUE(store.set_node_property("default", id, "k", PropertyValue(int64_t{i % 3})));
    }
  }
  GraphStatistics stats = store.compute_statistics();
  auto it = stats.property_stats.find(std::make_pair(std::string("Big"), std::string("k")));
  ASSERT_NE(it, stats.property_stats.end());
  // 1000 of 2500 nodes are sampled in no defined order; about a quarter hold
  // the key.
  EXPECT_GT(it->second.null_fraction, 0.6);
  // The bounds leave room around the true share of 0.75, as the sample varies.
  EXPECT_LT(it->second.null_fraction, 0.9);
  EXPECT_EQ(it->second.distinct_count, 3u);
  EXPECT_DOUBLE_EQ(it->second.selectivity, 1.0 / 3.0);
}

TEST(StoreStatistics, ExactNullFraction) {
  GraphStore store;
  for (int i = 0; i < 8; ++i) {
    NodeId id = store.create_node("S");
    if (i < 2) {
      ASSERT_TRUE(store.set_node_property("default", id, "name", PropertyValue("x")));
    }
  }
  // Node 3 is the first one without a name, and the only one to hold v.
  ASSERT_TRUE(store.set_node_property("default", NodeId{3}, "v", PropertyValue(1.5)));
  GraphStatistics stats = store.compute_statistics();
  const PropertyStats& name = stats.property_stats.at(std::make_pair(std::string("S"), std::string("name")));
  // 6 of 8 nodes lack the name. Both holders have the same value, so there is one distinct value
  // and the selectivity is 1.
  EXPECT_DOUBLE_EQ(name.null_fraction, 0.75);
  EXPECT_EQ(name.distinct_count, 1u);
  EXPECT_DOUBLE_EQ(name.selectivity, 1.0);
  const PropertyStats& v = stats.property_stats.at(std::make_pair(std::string("S"), std::string("v")));
  // 7 of 8 nodes lack v.
  EXPECT_DOUBLE_EQ(v.null_fraction, 0.875);
}

}  // namespace
}  // namespace kestravel
