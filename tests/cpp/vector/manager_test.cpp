/*
 * Checks vector search by node id, from value conversion and error texts through to searches that
 * race a writer. Most tests follow one path: create an index under a label and property with fixed
 * dimensions and a metric, add or update node vectors, then search and compare ids, order and
 * distances with values worked out by hand. Some tests build an index directly, or call the
 * graph's distance function, to reach edge cases without the keyed manager. An index has to be
 * created before vectors are added, because adds to a missing one are accepted and dropped.
 * Handles from get_index refer to the live index, so sizes read through them follow later writes.
 */
#include "vector/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <latch>
#include <random>
#include <string>
#include <thread>

#include "vector/hnsw.h"

namespace kestravel {
namespace {

using Vec = std::vector<float>;

// Keeps the order of the results, so comparing the returned ids with a literal list checks the
// ranking as well as the membership.
std::vector<uint64_t> nodes_of(const VectorSearchResult& r) {
  std::vector<uint64_t> out;
  for (const auto& [node, distance] : r) out.push_back(node.value);
  return out;
}

TEST(VectorIndexError, Texts) {
  EXPECT_EQ(VectorIndexError::dimension_mismatch(4, 3).to_string(),
            "Dimension mismatch: expected 4, got 3");
  EXPECT_EQ(VectorIndexError::index_error("boom").to_string(), "Index error: boom");
  EXPECT_EQ(VectorIndexError::io_error("disk").to_string(), "IO error: disk");
  // The expected dimension comes first and the received one second; swapping them would compile,
  // so the text and both accessors are checked with unequal numbers.
  auto e = VectorIndexError::dimension_mismatch(4, 3);
  EXPECT_EQ(e.kind(), VectorIndexError::Kind::DimensionMismatch);
  EXPECT_EQ(e.expected(), 4u);
  EXPECT_EQ(e.got(), 3u);
}

TEST(DistanceMetric, NamesRoundTrip) {
  for (auto m : {DistanceMetric::L2, DistanceMetric::Cosine, DistanceMetric::InnerProduct}) {
    EXPECT_EQ(parse_metric(metric_name(m)), m);
  }
  EXPECT_EQ(metric_name(DistanceMetric::InnerProduct), "InnerProduct");
  // Names parse without regard to case, while an unknown name yields an empty optional instead of
  // falling back to a default metric.
  EXPECT_EQ(parse_metric("COSINE"), DistanceMetric::Cosine);
  EXPECT_EQ(parse_metric("manhattan"), std::nullopt);
}

TEST(VectorValues, VectorsAndNumericArrays) {
  EXPECT_EQ(vector_from_value(PropertyValue(Vec{1.0f, 2.0f})), (Vec{1.0f, 2.0f}));
  // Integers and doubles may be mixed in one list; each element is converted to float, so 1 and
  // 0.5 become {1.0f, 0.5f}.
  PropertyValue list(PropertyValue::Array{PropertyValue(1), PropertyValue(0.5)});
  EXPECT_TRUE(is_vector_value(list));
  EXPECT_EQ(vector_from_value(list), (Vec{1.0f, 0.5f}));
  // An empty array counts as a vector, which fits an index with zero dimensions.
  EXPECT_TRUE(is_vector_value(PropertyValue(PropertyValue::Array{})));
  PropertyValue mixed(PropertyValue::Array{PropertyValue(1), PropertyValue("x")});
  EXPECT_FALSE(is_vector_value(mixed));
  // One non-numeric element disqualifies the whole list; the numeric elements are not kept as a
  // shorter vector.
  EXPECT_FALSE(vector_from_value(mixed));
  // A bare number is not treated as a vector with one component.
  EXPECT_FALSE(vector_from_value(PropertyValue(1.0)));
  EXPECT_FALSE(vector_from_value(PropertyValue::null()));
}

TEST(VectorIndexManager, MissingIndexIsNoError) {
  VectorIndexManager m;
  EXPECT_TRUE(m.list_indexes().empty());
  // Success here means only that nothing went wrong: without an index the vector is discarded, so
  // writes to unindexed properties need no check beforehand.
  EXPECT_TRUE(m.add_vector("Doc", "emb", NodeId{1}, Vec{1, 0}).has_value());
  auto r = m.search("Doc", "emb", Vec{1, 0}, 5);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::Cosine));
  EXPECT_EQ(m.get_index("Doc", "emb")->size(), 0u);  // the earlier add left nothing
  r = m.search("Doc", "emb", Vec{1, 0}, 5);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());  // index without vectors
}

TEST(VectorIndexManager, DimensionMismatch) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("Doc", "emb", 4, DistanceMetric::Cosine));
  auto added = m.add_vector("Doc", "emb", NodeId{1}, Vec{1, 2, 3});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().to_string(), "Dimension mismatch: expected 4, got 3");
  // The dimension check must come before any change to the index, so a refused add leaves the size
  // at 0.
  EXPECT_EQ(m.get_index("Doc", "emb")->size(), 0u);
  auto found = m.search("Doc", "emb", Vec{1, 2, 3}, 1);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().to_string(), "Dimension mismatch: expected 4, got 3");
  // The same through values.
  auto by_value = m.update_node("Doc", "emb", NodeId{1}, PropertyValue(Vec{1, 2}));
  ASSERT_FALSE(by_value);
  EXPECT_EQ(by_value.error().to_string(), "Dimension mismatch: expected 4, got 2");
}

// Cosine distance is 1 minus the cosine, so smaller means nearer. Against (1, 0), the vector (0.7,
// 0.7) has cosine 0.7071 and distance 0.2929, between 0 for node 1 and 1 for node 3.
TEST(VectorIndexManager, NearestFirst) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::Cosine));
  ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{1}, Vec{1, 0}));
  ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{2}, Vec{0.7f, 0.7f}));
  ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{3}, Vec{0, 1}));
  auto r = m.search("Doc", "emb", Vec{1, 0}, 3);
  ASSERT_TRUE(r);
  ASSERT_EQ(nodes_of(*r), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_NEAR((*r)[0].second, 0.0f, 1e-6);
  EXPECT_NEAR((*r)[1].second, 0.2929f, 1e-3);
  EXPECT_NEAR((*r)[2].second, 1.0f, 1e-6);
}

TEST(VectorIndexManager, KIsBoundedByUserAndContents) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::Cosine));
  for (uint64_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{i}, Vec{1.0f, static_cast<float>(i)}));
  }
  // Asking for zero hits is a valid search with an empty answer, not an error.
  EXPECT_TRUE(m.search("Doc", "emb", Vec{1, 0}, 0)->empty());
  EXPECT_EQ(m.search("Doc", "emb", Vec{1, 0}, 3)->size(), 3u);
  EXPECT_EQ(m.search("Doc", "emb", Vec{1, 0}, 100)->size(), 5u);
  // The largest possible k has to be cut to the number of stored vectors before it is used for
  // sizes or arithmetic; a step such as k + 1 would wrap to 0.
  EXPECT_EQ(m.search("Doc", "emb", Vec{1, 0}, std::numeric_limits<uint64_t>::max())->size(), 5u);
}

TEST(VectorIndexManager, CosineEdgeDistances) {
  struct Case {
    Vec stored, query;
    float distance;
  };
  // A zero vector has no direction, and dividing by its length would give NaN. Its distance is
  // fixed at 1, the same as for orthogonal vectors, whether it is the stored side or the query.
  const Case cases[] = {
      {{1, 2}, {2, 4}, 0.0f},   // same direction, magnitude ignored
      {{1, 0}, {-1, 0}, 2.0f},  // opposite
      {{0, 0}, {3, 4}, 1.0f},   // stored zero vector
      {{3, 4}, {0, 0}, 1.0f},   // zero query
      {{1, 0}, {0, 5}, 1.0f},   // orthogonal
      {{0.3f, 0.1f}, {0.3f, 0.1f}, 0.0f},  // itself: never below 0
  };
  for (const auto& c : cases) {
    VectorIndex index(2, DistanceMetric::Cosine);
    ASSERT_TRUE(index.add(NodeId{1}, c.stored));
    auto r = index.search(c.query, 1);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_NEAR((*r)[0].second, c.distance, 1e-6);
    // The tolerance above would accept a tiny negative number. Float rounding can push the cosine
    // of a vector with itself just over 1, so the lower bound is checked separately.
    EXPECT_GE((*r)[0].second, 0.0f);
  }
}

TEST(VectorIndexManager, RanksByItsOwnMetric) {
  const Vec a{1, 0}, b{10, 0}, c{0.5f, 0.5f};
  const Vec query{2, 0};
  struct Case {
    DistanceMetric metric;
    // Node ids by rank, where 0 marks a rank whose node is left open because of a tie.
    std::vector<uint64_t> order;
    std::vector<float> distances;
  };
  // The three vectors are chosen so that each metric orders them differently. L2 distances are
  // reported as true lengths, not squares: the offset from (2, 0) to (0.5, 0.5) is (1.5, -0.5),
  // giving the square root of 2.5.
  const Case cases[] = {
      // Euclidean: |(2,0)-(1,0)| = 1, |(2,0)-(.5,.5)| = 1.58, |(2,0)-(10,0)| = 8.
      {DistanceMetric::L2, {1, 3, 2}, {1.0f, std::sqrt(2.5f), 8.0f}},
      // 1 - dot: 1-20 = -19, 1-2 = -1, 1-1 = 0.
      {DistanceMetric::InnerProduct, {2, 1, 3}, {-19.0f, -1.0f, 0.0f}},
      // 1 - cosine: a and b at 0, c at 1 - 0.7071.
      {DistanceMetric::Cosine, {0, 0, 3}, {0.0f, 0.0f, 1.0f - std::sqrt(0.5f)}},
  };
  for (const auto& cs : cases) {
    VectorIndexManager m;
    ASSERT_TRUE(m.create_index("L", "p", 2, cs.metric));
    ASSERT_TRUE(m.add_vector("L", "p", NodeId{1}, a));
    ASSERT_TRUE(m.add_vector("L", "p", NodeId{2}, b));
    ASSERT_TRUE(m.add_vector("L", "p", NodeId{3}, c));
    auto r = m.search("L", "p", query, 3);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // Under cosine, (1, 0) and (10, 0) point the same way as the query and tie at 0, so either
      // may come first; their distances are still checked below.
      if (cs.order[i] != 0) {
        EXPECT_EQ((*r)[i].first.value, cs.order[i]) << metric_name(cs.metric) << " rank " << i;
      }
      EXPECT_NEAR((*r)[i].second, cs.distances[i], 1e-5) << metric_name(cs.metric) << " rank " << i;
    }
    EXPECT_EQ(m.get_index("L", "p")->metric(), cs.metric);
  }
}

TEST(VectorIndexManager, AddingAgainReplacesTheNodesVector) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::L2));
  ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{7}, Vec{1, 0}));
  ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{8}, Vec{0, 3}));
  ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{7}, Vec{0, 1}));
  auto index = m.get_index("Doc", "emb");
  // Three adds but two nodes: size counts nodes that hold a vector, not the adds made.
  EXPECT_EQ(index->size(), 2u);
  // Found once, at its new place: nearer to (0, 1.75) than node 8.
  auto found = m.search("Doc", "emb", Vec{0, 1.75f}, 5);
  ASSERT_TRUE(found);
  EXPECT_EQ(nodes_of(*found), (std::vector<uint64_t>{7, 8}));
  // Node 7 now lies at (0, 1), so its distance is 1.75 - 1 = 0.75, against 3 - 1.75 = 1.25 for
  // node 8.
  EXPECT_FLOAT_EQ(found->front().second, 0.75f);
  // A vector the index refuses keeps the node's earlier one.
  EXPECT_FALSE(m.add_vector("Doc", "emb", NodeId{7}, Vec{1, 2, 3}));
  EXPECT_FALSE(m.add_vector("Doc", "emb", NodeId{7}, Vec{std::numeric_limits<float>::quiet_NaN(), 0}));
  EXPECT_EQ(index->size(), 2u);
  // Node 7 still answers from (0, 1) at distance 0, which shows that a new vector is validated
  // before the old one is given up.
  EXPECT_EQ(nodes_of(*m.search("Doc", "emb", Vec{0, 1}, 1)), std::vector<uint64_t>{7});
  // Many replacements of one node: still one vector, and the deleted ones
  // are rebuilt away in time.
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{7}, Vec{static_cast<float>(i), 0}));
  EXPECT_EQ(index->size(), 2u);
  // The last write left node 7 at (2999, 0), so node 8 at distance 3 is now the nearer one. A
  // stale copy of node 7 from the first round, at (0, 0), would have come first.
  EXPECT_EQ(nodes_of(*m.search("Doc", "emb", Vec{0, 0}, 5)), (std::vector<uint64_t>{8, 7}));
  // If replaced points were kept for good, the 3000 writes would leave at least that many in the
  // graph; a lower count shows that a rebuild has dropped some.
  EXPECT_LT(index->maintenance().graph_points, 3000u);
}

TEST(VectorIndexManager, CreatingAgainKeepsTheSameIndexAndRefusesAnother) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::Cosine));
  ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{1}, Vec{1, 0}));
  auto first = m.get_index("Doc", "emb");
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::Cosine));
  // The same object is handed back, not an equal new one, so the vector already stored survives
  // and earlier handles stay current.
  EXPECT_EQ(m.get_index("Doc", "emb"), first);
  EXPECT_EQ(first->size(), 1u);
  // Each pair differs from the existing index in one respect only, first the dimensions and then
  // the metric, so either difference alone must cause the refusal. The message describes the index
  // that exists, not the one requested.
  for (auto [dimensions, metric] : {std::pair{uint64_t{3}, DistanceMetric::Cosine}, std::pair{uint64_t{2}, DistanceMetric::L2}}) {
    auto refused = m.create_index("Doc", "emb", dimensions, metric);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Index error: Vector index on :Doc(emb) already exists with 2 dimensions and metric Cosine");
  }
  EXPECT_EQ(m.get_index("Doc", "emb"), first);
  EXPECT_EQ(m.list_indexes().size(), 1u);
  EXPECT_EQ(nodes_of(*m.search("Doc", "emb", Vec{1, 0}, 1)), std::vector<uint64_t>{1});
}

TEST(VectorIndexManager, KeysAreCaseSensitive) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::Cosine));
  // The different metric matters: if keys ignored case, this call would clash with the Cosine
  // index and be refused.
  ASSERT_TRUE(m.create_index("doc", "emb", 2, DistanceMetric::InnerProduct));
  EXPECT_EQ(m.list_indexes().size(), 2u);
  EXPECT_NE(m.get_index("Doc", "emb"), m.get_index("doc", "emb"));
  EXPECT_TRUE(m.has_index("doc", "emb"));
  EXPECT_FALSE(m.has_index("DOC", "emb"));
}

TEST(VectorIndexManager, ReplacedRemovedAndDeletedVectorsLeave) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::Cosine));
  ASSERT_TRUE(m.update_node("Doc", "emb", NodeId{1}, PropertyValue(Vec{1, 0})));
  ASSERT_TRUE(m.update_node("Doc", "emb", NodeId{2}, PropertyValue(Vec{0, 1})));
  auto index = m.get_index("Doc", "emb");

  // Replaced: the stale vector no longer answers.
  ASSERT_TRUE(m.update_node("Doc", "emb", NodeId{1}, PropertyValue(Vec{0, 1})));
  EXPECT_EQ(index->size(), 2u);
  auto r = m.search("Doc", "emb", Vec{1, 0}, 2);
  ASSERT_EQ(r->size(), 2u);
  // Both nodes now hold (0, 1), which is orthogonal to the query, so the best distance is 1. The
  // stale vector of node 1 would have given 0.
  EXPECT_NEAR((*r)[0].second, 1.0f, 1e-6);  // nobody points along (1, 0) any more

  // Replaced by a non-vector: gone.
  ASSERT_TRUE(m.update_node("Doc", "emb", NodeId{1}, PropertyValue("text")));
  // Writing a value that is not a vector succeeds and takes the node out of the index, so the
  // index follows the property's current value.
  EXPECT_EQ(nodes_of(*m.search("Doc", "emb", Vec{0, 1}, 5)), (std::vector<uint64_t>{2}));

  // Deleted node, then its id reused with another vector.
  m.remove_node(NodeId{2});
  // Removal by id alone needs no label or property, as suits a node that is deleted altogether.
  EXPECT_TRUE(m.search("Doc", "emb", Vec{0, 1}, 5)->empty());
  ASSERT_TRUE(m.update_node("Doc", "emb", NodeId{2}, PropertyValue(Vec{-1, 0})));
  r = m.search("Doc", "emb", Vec{0, 1}, 5);
  ASSERT_EQ(r->size(), 1u);
  // The new vector (-1, 0) is orthogonal to the query, giving 1; the old (0, 1) would have given
  // 0.
  EXPECT_NEAR((*r)[0].second, 1.0f, 1e-6);  // the new vector, not the old one

  m.remove_node("Doc", "emb", NodeId{2});
  EXPECT_EQ(index->size(), 0u);
  EXPECT_FALSE(index->contains(NodeId{2}));
  m.remove_node("Doc", "emb", NodeId{2});  // nothing left: no effect
  m.remove_node("Nope", "emb", NodeId{2});
}

TEST(VectorIndexManager, NumericListsServeAsVectors) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::Cosine));
  PropertyValue list(PropertyValue::Array{PropertyValue(0.1), PropertyValue(int64_t{0})});
  ASSERT_TRUE(m.update_node("Doc", "emb", NodeId{3}, list));
  auto r = m.search_value("Doc", "emb", PropertyValue(PropertyValue::Array{PropertyValue(1), PropertyValue(0)}), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(nodes_of(*r), (std::vector<uint64_t>{3}));
  // A query must be a vector, so text is an error here, whereas update_node accepts the same text
  // and removes the node.
  auto bad = m.search_value("Doc", "emb", PropertyValue("x"), 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), VectorIndexError::Kind::IndexError);
}

TEST(VectorIndexManager, NonFiniteComponentsAreRefused) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("Doc", "emb", 2, DistanceMetric::L2));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Vec& v : {Vec{nan, 0}, Vec{0, inf}, Vec{-inf, 1}}) {
    auto r = m.add_vector("Doc", "emb", NodeId{1}, v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), VectorIndexError::Kind::IndexError);
    // Queries go through the same check as stored vectors, since a NaN or infinite query would
    // spoil every distance computed from it.
    ASSERT_FALSE(m.search("Doc", "emb", v, 1));
  }
  EXPECT_EQ(m.get_index("Doc", "emb")->size(), 0u);
  // Huge but finite components stay usable (their distances saturate).
  ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{1}, Vec{FLT_MAX, -FLT_MAX}));
  ASSERT_TRUE(m.add_vector("Doc", "emb", NodeId{2}, Vec{0, 0}));
  // Subtracting these components overflows float, and so does squaring FLT_MAX for node 2. Both
  // distances are capped at the same largest value, hence the tie.
  auto r = m.search("Doc", "emb", Vec{-FLT_MAX, FLT_MAX}, 2);
  ASSERT_TRUE(r);
  // Both at the largest distance: found, in either order.
  std::vector<uint64_t> nodes = nodes_of(*r);
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<uint64_t>{1, 2}));
  // Comparisons with NaN are false, so a single NaN distance would break the ordering that search
  // relies on.
  for (const auto& [node, d] : *r) EXPECT_FALSE(std::isnan(d));
}

TEST(HnswGraph, DistancesAreSanitised) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Vec a{nan, 1}, b{1, 1};
  for (auto d : {HnswGraph::Distance::UnitCosine, HnswGraph::Distance::InnerProduct,
                 HnswGraph::Distance::SquaredL2}) {
    // A distance that comes out as NaN is replaced by the largest finite one, so such a point
    // ranks last under each of the three formulas.
    EXPECT_EQ(HnswGraph::distance_between(d, a.data(), b.data(), 2), FLT_MAX);
  }
  Vec u{0.6f, 0.8f};
  EXPECT_GE(HnswGraph::distance_between(HnswGraph::Distance::UnitCosine, u.data(), u.data(), 2), 0.0f);
  Vec big{FLT_MAX, FLT_MAX};
  // The dot product overflows to infinity, and 1 minus it would be negative infinity. The result
  // is held at the lowest finite float, not at 0, because inner product distances may rightly be
  // negative.
  EXPECT_EQ(HnswGraph::distance_between(HnswGraph::Distance::InnerProduct, big.data(), big.data(), 2),
            -FLT_MAX);
}

TEST(VectorIndex, GrowsPastItsReservation) {
  // Many growth steps of the reservation; the full 100,050-point run is in
  // the vector benchmark.
  VectorIndex index(4, DistanceMetric::Cosine);
  // The fixed seed makes each run insert the same points, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  const uint64_t n = 5000;
  for (uint64_t i = 1; i <= n; ++i) {
    ASSERT_TRUE(index.add(NodeId{i}, Vec{u(rng), u(rng), u(rng), u(rng)}));
  }
  EXPECT_EQ(index.size(), n);
  // Equal to the size only because each id is added once here.
  EXPECT_EQ(index.total_added(), n);
  auto r = index.search(Vec{1, 0, 0, 0}, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 10u);
  // The comparison is strict, so equal neighbouring distances still count as sorted.
  EXPECT_TRUE(std::is_sorted(r->begin(), r->end(),
                             [](const auto& x, const auto& y) { return x.second < y.second; }));
}

TEST(VectorIndex, ManyRemovalsCompactAndStayCorrect) {
  VectorIndex index(3, DistanceMetric::L2);
  const uint64_t n = 3000;
  for (uint64_t i = 1; i <= n; ++i) {
    float x = static_cast<float>(i);
    ASSERT_TRUE(index.add(NodeId{i}, Vec{x, 0, 0}));
  }
  for (uint64_t i = 1; i <= n; ++i) {
    if (i % 10 != 0) {
      // The return value is the number of vectors removed, which is 1 for a node that holds one.
      // Only multiples of 10 stay, leaving 300 of 3000.
      EXPECT_EQ(index.remove(NodeId{i}), 1u);
    }
  }
  EXPECT_EQ(index.size(), n / 10);
  auto r = index.search(Vec{1234, 0, 0}, 3);
  ASSERT_TRUE(r);
  // The surviving places nearest to 1234 are 1230, 1240 and 1220, at distances 4, 6 and 14; the
  // next, 1250, is 16 away. A removed node such as 1234 itself would show up at once.
  EXPECT_EQ(nodes_of(*r), (std::vector<uint64_t>{1230, 1240, 1220}));
  EXPECT_NEAR((*r)[0].second, 4.0f, 1e-3);
  // Adding after compaction continues the numbering without clashes.
  ASSERT_TRUE(index.add(NodeId{99999}, Vec{1234, 0, 0}));
  EXPECT_EQ(nodes_of(*index.search(Vec{1234, 0, 0}, 1)), (std::vector<uint64_t>{99999}));
}

TEST(VectorIndex, ZeroDimensions) {
  VectorIndex index(0, DistanceMetric::Cosine);
  ASSERT_TRUE(index.add(NodeId{1}, Vec{}));
  auto r = index.search(Vec{}, 3);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  // An empty vector has length zero, so it gets the distance 1 used for zero vectors.
  EXPECT_FLOAT_EQ((*r)[0].second, 1.0f);
  EXPECT_FALSE(index.add(NodeId{2}, Vec{1}));
}

// 1 - cosine similarity, in double precision.
double cosine_distance(const Vec& a, const Vec& b) {
  double dot = 0, na = 0, nb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  // Needs two vectors of equal size, neither of them zero, or the division yields NaN. Double
  // precision keeps this reference more exact than the float distances it is compared with.
  return 1.0 - dot / std::sqrt(na * nb);
}

// One writer sets the vectors of nodes 1..120 three times over (the first
// round adds, the later ones replace) while two readers search. Whatever
// the interleaving, each search gives min(5, n) distinct nodes, nearest
// first, where n lies between the index sizes read just before and just
// after it; each distance is the query's distance to one of the vectors
// written for that node; and once the writer is done, the search finds the
// exact five nearest of the final vectors.
TEST(VectorIndex, SearchesRunBesideAdds) {
  VectorIndexManager m;
  ASSERT_TRUE(m.create_index("L", "p", 8, DistanceMetric::Cosine));
  constexpr uint64_t kNodes = 120, kWrites = 360;
  const Vec query(8, 0.5f);
  // Every vector the writer will write, in order: write i sets node i % 120 + 1.
  std::vector<Vec> writes(kWrites, Vec(8));
  // All vectors are drawn before the threads start and are not changed afterwards, so the readers
  // can look into this list without a lock.
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1, 1);
  for (Vec& v : writes) {
    for (float& x : v) x = u(rng);
  }
  // Writes 0, 120 and 240 all set node 1; write 119 sets node 120.
  auto node_of = [](uint64_t write) { return write % kNodes + 1; };

  std::atomic<bool> done{false};
  // One count for the writer and one for each reader, so that none begins before all three are
  // running. A different number of threads needs a different count, or they would wait forever.
  std::latch start(3);
  // Each thread collects its faults in a list of its own, which the main thread reads only after
  // joining it.
  std::vector<std::string> writer_faults;
  std::thread writer([&] {
    start.arrive_and_wait();
    for (uint64_t i = 0; i < kWrites; ++i) {
      if (!m.update_node("L", "p", NodeId{node_of(i)}, PropertyValue(writes[i]))) {
        writer_faults.push_back("write " + std::to_string(i) + " failed");
      }
    }
    done = true;
  });
  auto search = [&](std::vector<std::string>& faults) {
    start.arrive_and_wait();
    auto index = m.get_index("L", "p");
    // Searches until the writer is done and at least 50 times, even if the writer finishes first.
    // Gathering 10 faults ends the loop early and keeps a failing run's output short.
    for (int reads = 0; (!done || reads < 50) && faults.size() < 10; ++reads) {
      size_t before = index->size();
      auto r = m.search("L", "p", query, 5);
      size_t after = index->size();
      std::string at = "search " + std::to_string(reads) + ": ";
      if (!r) {
        faults.push_back(at + r.error().to_string());
        continue;
      }
      // The writer never removes a node, so the size cannot shrink and the two readings bracket
      // the true count. With 2 before and 4 after, 2 to 4 results are right; once 5 nodes are in,
      // exactly 5.
      if (r->size() < std::min<size_t>(5, before) || r->size() > std::min<size_t>(5, after)) {
        faults.push_back(at + std::to_string(r->size()) + " results, sizes " + std::to_string(before) + " then " +
                         std::to_string(after));
      }
      std::vector<uint64_t> nodes = nodes_of(*r);
      // Sorting brings repeated ids together for the check below. It works on a copy, so the
      // ranking in the result stays as it was.
      std::sort(nodes.begin(), nodes.end());
      if (std::adjacent_find(nodes.begin(), nodes.end()) != nodes.end()) faults.push_back(at + "a node twice");
      for (size_t k = 0; k < r->size(); ++k) {
        auto [node, distance] = (*r)[k];
        if (k > 0 && distance < (*r)[k - 1].second) faults.push_back(at + "not nearest first");
        bool written = false;
        // Visits the writes made for this node: node 3 gives writes 2, 122 and 242. The bounds on
        // the id keep an unknown node from matching another's vectors, and for id 0 the
        // subtraction wraps to a huge index that ends the loop.
        for (uint64_t i = node.value - 1; i < kWrites && node.value >= 1 && node.value <= kNodes; i += kNodes) {
          // Any of the three rounds is accepted, because a reader cannot tell which vector was
          // current while its search ran.
          written = written || std::abs(cosine_distance(query, writes[i]) - distance) < 1e-4;
        }
        if (!written) {
          faults.push_back(at + "node " + std::to_string(node.value) + " at distance " + std::to_string(distance) +
                           " matches none of its vectors");
        }
      }
    }
  };
  std::vector<std::string> faults_a, faults_b;
  // std::thread copies its arguments, so the list is wrapped in std::ref to let the reader fill
  // the one checked below.
  std::thread reader_a(search, std::ref(faults_a));
  std::thread reader_b(search, std::ref(faults_b));
  writer.join();
  reader_a.join();
  reader_b.join();
  // Comparing with an empty list, instead of testing for emptiness, makes a failure print the
  // collected messages.
  EXPECT_EQ(writer_faults, std::vector<std::string>{});
  EXPECT_EQ(faults_a, std::vector<std::string>{});
  EXPECT_EQ(faults_b, std::vector<std::string>{});
  EXPECT_EQ(m.get_index("L", "p")->size(), kNodes);

  // The last round's vectors are the ones held.
  std::vector<std::pair<double, uint64_t>> exact;
  // Writes 240 to 359 are the last round and set each node once, so this is a full brute-force
  // ranking of the final vectors.
  for (uint64_t i = kWrites - kNodes; i < kWrites; ++i) exact.emplace_back(cosine_distance(query, writes[i]), node_of(i));
  std::sort(exact.begin(), exact.end());
  auto r = m.search("L", "p", query, 5);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ((*r)[k].first.value, exact[k].second) << k;
    EXPECT_NEAR((*r)[k].second, exact[k].first, 1e-4) << k;
  }
}

}  // namespace
}  // namespace kestravel
