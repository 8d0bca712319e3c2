/*
 * Tests the catalog's bookkeeping on small cases worked out by hand: counts per label, and
 * statistics per triple of source label, relationship type and target label. Each test builds its
 * own catalog, feeds it through the record calls, then reads back label counts, triple statistics
 * or degree estimates. Recording a relationship touches one triple for each pair of a source label
 * and a target label, and deleting it with the same labels undoes those. The degree estimates are
 * derived from the triples, so they follow creations and deletions.
 */
#include "graph/catalog.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestravel {
namespace {

std::vector<Label> labels(std::initializer_list<const char*> names) {
  std::vector<Label> out;
  for (const char* n : names) out.emplace_back(n);
  return out;
}

TEST(GraphCatalog, LabelCountsNeverFallBelowZero) {
  GraphCatalog c;
  c.record_label_added("Person");
  c.record_label_added("Person");
  EXPECT_EQ(c.label_count("Person"), 2u);
  c.record_label_removed("Person");
  c.record_label_removed("Person");
  c.record_label_removed("Person");
  // The third removal finds the count at 0 and leaves it there instead of wrapping round. A known
  // label at 0 reads as 0, while one that was not added reads as nullopt.
  EXPECT_EQ(c.label_count("Person"), 0u);  // stays at 0, entry kept
  c.record_label_removed("Never");
  EXPECT_EQ(c.label_count("Never"), std::nullopt);
  EXPECT_EQ(c.label_counts().size(), 1u);
}

// Triples come from pairing labels of both ends, so an empty list on either side gives no pairs.
TEST(GraphCatalog, EdgeWithUnlabelledEndRecordsNothing) {
  GraphCatalog c;
  c.record_edge_created(NodeId{1}, labels({}), "KNOWS", NodeId{2}, labels({"Person"}));
  c.record_edge_created(NodeId{1}, labels({"Person"}), "KNOWS", NodeId{2}, labels({}));
  EXPECT_TRUE(c.all_triple_stats().empty());
  c.record_edge_deleted(NodeId{1}, labels({}), "KNOWS", NodeId{2}, labels({"Person"}));
  EXPECT_TRUE(c.all_triple_stats().empty());
}

TEST(GraphCatalog, AveragesAndEstimates) {
  GraphCatalog c;
  auto person = labels({"Person"});
  c.record_edge_created(NodeId{1}, person, "KNOWS", NodeId{2}, person);
  c.record_edge_created(NodeId{1}, person, "KNOWS", NodeId{3}, person);
  auto stats = c.triple_stats("Person", "KNOWS", "Person");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->count, 2u);
  EXPECT_EQ(stats->distinct_sources, 1u);
  EXPECT_EQ(stats->distinct_targets, 2u);
  // Two relationships over one source give 2 / 1 = 2, and over two targets 2 / 2 = 1.
  EXPECT_DOUBLE_EQ(stats->avg_out_degree, 2.0);
  EXPECT_DOUBLE_EQ(stats->avg_in_degree, 1.0);
  EXPECT_DOUBLE_EQ(c.estimate_out_degree("Person", "KNOWS"), 2.0);
  EXPECT_DOUBLE_EQ(c.estimate_in_degree("Person", "KNOWS"), 1.0);
  // With no matching triple, an estimate falls back to 1, not 0.
  EXPECT_DOUBLE_EQ(c.estimate_out_degree("Person", "LIKES"), 1.0);
  EXPECT_DOUBLE_EQ(c.estimate_in_degree("Robot", "KNOWS"), 1.0);
}

TEST(GraphCatalog, EstimatesSumOverOtherEnd) {
  GraphCatalog c;
  c.record_edge_created(NodeId{1}, labels({"A"}), "T", NodeId{2}, labels({"B"}));
  c.record_edge_created(NodeId{1}, labels({"A"}), "T", NodeId{3}, labels({"C"}));
  c.record_edge_created(NodeId{1}, labels({"A"}), "T", NodeId{4}, labels({"C"}));
  // (A,T,B) avg out 1, (A,T,C) avg out 2.
  EXPECT_DOUBLE_EQ(c.estimate_out_degree("A", "T"), 3.0);
  // Nodes 3 and 4 each receive one of the two relationships into C, so 2 / 2 = 1.
  EXPECT_DOUBLE_EQ(c.estimate_in_degree("C", "T"), 1.0);
}

TEST(GraphCatalog, MultiLabelNodesRecordEveryPair) {
  GraphCatalog c;
  c.record_edge_created(NodeId{1}, labels({"A", "B"}), "R", NodeId{2}, labels({"C"}));
  EXPECT_EQ(c.all_triple_stats().size(), 2u);
  EXPECT_EQ(c.triple_stats("A", "R", "C")->count, 1u);
  EXPECT_EQ(c.triple_stats("B", "R", "C")->count, 1u);
  EXPECT_FALSE(c.triple_stats("A", "R", "B"));

  LabelSet source{Label("X"), Label("Y")};
  LabelSet target{Label("Z")};
  c.record_edge_created(NodeId{3}, source, "R", NodeId{4}, target);
  EXPECT_EQ(c.triple_stats("X", "R", "Z")->count, 1u);
  EXPECT_EQ(c.triple_stats("Y", "R", "Z")->count, 1u);
  c.record_edge_deleted(NodeId{3}, source, "R", NodeId{4}, target);
  EXPECT_FALSE(c.triple_stats("X", "R", "Z"));
}

TEST(GraphCatalog, DeletionUpdatesAveragesAndRemovesEmptyTriples) {
  GraphCatalog c;
  auto p = labels({"Person"});
  c.record_edge_created(NodeId{1}, p, "KNOWS", NodeId{2}, p);
  c.record_edge_created(NodeId{1}, p, "KNOWS", NodeId{3}, p);
  c.record_edge_created(NodeId{4}, p, "KNOWS", NodeId{3}, p);
  // This copies the statistics, so s must be read again after each deletion.
  auto s = *c.triple_stats("Person", "KNOWS", "Person");
  EXPECT_EQ(s.count, 3u);
  EXPECT_DOUBLE_EQ(s.avg_out_degree, 1.5);
  EXPECT_DOUBLE_EQ(s.avg_in_degree, 1.5);

  c.record_edge_deleted(NodeId{1}, p, "KNOWS", NodeId{3}, p);
  s = *c.triple_stats("Person", "KNOWS", "Person");
  EXPECT_EQ(s.count, 2u);
  // Node 1 remains a source through its relationship to 2, and node 3 a target through the one
  // from 4, so both distinct counts stay at 2.
  EXPECT_EQ(s.distinct_sources, 2u);
  EXPECT_EQ(s.distinct_targets, 2u);
  EXPECT_DOUBLE_EQ(s.avg_out_degree, 1.0);

  c.record_edge_deleted(NodeId{1}, p, "KNOWS", NodeId{2}, p);
  c.record_edge_deleted(NodeId{4}, p, "KNOWS", NodeId{3}, p);
  EXPECT_FALSE(c.triple_stats("Person", "KNOWS", "Person"));
  EXPECT_DOUBLE_EQ(c.estimate_out_degree("Person", "KNOWS"), 1.0);

  // Deleting what was never recorded changes nothing.
  c.record_edge_deleted(NodeId{9}, p, "KNOWS", NodeId{8}, p);
  EXPECT_TRUE(c.all_triple_stats().empty());
}

TEST(GraphCatalog, ClearEmptiesEverything) {
  GraphCatalog c;
  c.record_label_added("A");
  c.record_edge_created(NodeId{1}, labels({"A"}), "R", NodeId{2}, labels({"A"}));
  c.clear();
  EXPECT_TRUE(c.label_counts().empty());
  EXPECT_TRUE(c.all_triple_stats().empty());
  // A relationship recorded after the clear starts from scratch.
  c.record_edge_created(NodeId{1}, labels({"A"}), "R", NodeId{2}, labels({"A"}));
  // Statistics surviving the clear would make this count 2.
  EXPECT_EQ(c.triple_stats("A", "R", "A")->count, 1u);
  EXPECT_EQ(c.triple_stats("A", "R", "A")->distinct_sources, 1u);
}

}  // namespace
}  // namespace kestravel
