// Recall@10 of the vector indexes against exact brute force, per metric.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "vector/manager.h"

namespace kestravel {
namespace {

// These sizes set how finely recall is measured: 200 queries times 10 neighbours give 2,000 slots
// per metric, so the 0.95 threshold needs 1,900 hits.
constexpr size_t kDimensions = 64;
constexpr size_t kQueries = 200;
constexpr size_t kK = 10;

// Exact distance in double precision, by the index's metric.
double exact_distance(DistanceMetric metric, const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, sa = 0, sb = 0, l2 = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double x = a[i], y = b[i];
    dot += x * y;
    sa += x * x;
    sb += y * y;
    l2 += (x - y) * (x - y);
  }
  switch (metric) {
    case DistanceMetric::L2:
      return std::sqrt(l2);
    case DistanceMetric::InnerProduct:
      return 1.0 - dot;
    case DistanceMetric::Cosine:
      break;
  }
  // Both vectors must be non-zero here, since a zero norm gives NaN, which has no place in the
  // sort order of the exact list.
  return 1.0 - dot / (std::sqrt(sa) * std::sqrt(sb));
}

double measure_recall(DistanceMetric metric, size_t points) {
  // The fixed seed makes runs repeatable. Data and queries come from this one generator in turn,
  // so changing the number of points changes the queries as well.
  std::mt19937 rng(20240601);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto random_vector = [&] {
    std::vector<float> v(kDimensions);
    for (float& x : v) x = u(rng);
    return v;
  };
  std::vector<std::vector<float>> data(points);
  for (auto& v : data) v = random_vector();

  VectorIndex index(kDimensions, metric);
  for (size_t i = 0; i < points; ++i) {
    // Ids are the position plus one, the same as in the exact pairs below; hits are counted by
    // comparing the two.
    auto added = index.add(NodeId{i + 1}, data[i]);
    if (!added) ADD_FAILURE() << added.error().to_string();
  }

  size_t hits = 0;
  std::vector<std::pair<double, uint64_t>> exact(points);
  for (size_t q = 0; q < kQueries; ++q) {
    std::vector<float> query = random_vector();
    for (size_t i = 0; i < points; ++i) exact[i] = {exact_distance(metric, query, data[i]), i + 1};
    // Needs at least kK points. Equal distances are ordered by the lower node id.
    std::partial_sort(exact.begin(), exact.begin() + kK, exact.end());
    auto found = index.search(query, kK);
    if (!found) {
      ADD_FAILURE() << found.error().to_string();
      // The skipped query still counts in the fixed divisor, so a failed search lowers the recall
      // by up to 10 slots of 2,000.
      continue;
    }
    EXPECT_EQ(found->size(), kK);
    for (const auto& [node, distance] : *found) {
      // Rank plays no part: a result holding 9 of the 10 exact neighbours adds 9, in whatever
      // order they come.
      for (size_t j = 0; j < kK; ++j) hits += exact[j].second == node.value ? 1 : 0;
    }
  }
  return static_cast<double>(hits) / static_cast<double>(kQueries * kK);
}

class Recall : public ::testing::TestWithParam<DistanceMetric> {};

TEST_P(Recall, AtLeast95PercentAt10) {
  // Sanitised builds are several times slower; they check half the set. The full 20,000 points run in
  // optimised builds and in the vector benchmark.
#if defined(__SANITIZE_ADDRESS__)
  const size_t points = 10000;
#else
  const size_t points = 20000;
#endif
  double recall = measure_recall(GetParam(), points);
  RecordProperty("recall", std::to_string(recall));
  EXPECT_GE(recall, 0.95) << metric_name(GetParam()) << " over " << points << " points";
}

INSTANTIATE_TEST_SUITE_P(Metrics, Recall,
                         ::testing::Values(DistanceMetric::Cosine, DistanceMetric::L2,
                                           DistanceMetric::InnerProduct),
                         [](const auto& info) { return std::string(metric_name(info.param)); });

}  // namespace
}  // namespace kestravel
