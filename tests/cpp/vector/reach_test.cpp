// Every live vector stays reachable: random histories of adds, replacements,
// removals and scopes that commit or roll back (as the store's undo drives
// the index), over vectors repeated many times, outliers far from the rest
// and scattered ones, under cosine and L2, checked against a brute-force
// model: a search for k at most the live count brings k hits whose
// distances are the k smallest, and every live vector is found by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vector/hnsw.h"
#include "vector/manager.h"

namespace kestravel {
namespace {

using Vec = std::vector<float>;

// The true distance the index reports, in double precision.
double true_distance(DistanceMetric metric, const Vec& a, const Vec& b) {
  double dot = 0, aa = 0, bb = 0, l2 = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
    l2 += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
  }
  if (metric == DistanceMetric::L2) return std::sqrt(l2);
  return std::max(0.0, 1.0 - dot / (std::sqrt(aa) * std::sqrt(bb)));
}

// Distances agree up to the float rounding of both sides.
bool near(double a, double b) { return std::abs(a - b) <= 1e-4 * std::max(1.0, std::abs(b)); }

struct History {
  std::mt19937 rng;
  DistanceMetric metric;
  size_t nodes;           // node ids 1..nodes
  double scattered_share;  // of the vectors written, drawn at random
  VectorIndex index;
  std::map<uint64_t, Vec> live;  // the model: node -> its vector

  History(uint32_t seed, DistanceMetric m, size_t n, double scattered)
      : rng(seed), metric(m), nodes(n), scattered_share(scattered), index(4, m) {}

  // Few distinct vectors, each many times (data that can split the graph into groups); a few
  // outliers; some vectors scattered at random.
  Vec draw() {
    std::uniform_real_distribution<double> u(0, 1);
    double r = u(rng);
    if (r < 0.02) {
      static const Vec kOutliers[] = {{-1, -1, 0, 0}, {0, -3, -1, 0}, {-2, 0, 0, -5}};
      return kOutliers[rng() % 3];
    }
    if (r < 0.02 + scattered_share) {
      std::uniform_real_distribution<float> c(-4, 4);
      return {c(rng), c(rng), c(rng) + 5, c(rng)};
    }
    uint32_t i = rng() % 300;
    return {static_cast<float>(i % 7), static_cast<float>(i % 5), 1, static_cast<float>(i % 3)};
  }
  uint64_t pick_node() { return 1 + rng() % nodes; }

  // One write, as the store makes it (`keep` inside a scope, of depth 1).
  void write(bool keep, std::vector<std::pair<uint64_t, std::optional<uint64_t>>>* touched,
             std::map<uint64_t, std::optional<Vec>>* before) {
    uint64_t node = pick_node();
    if (touched && !before->contains(node)) {
      touched->emplace_back(node, index.point_of(NodeId{node}));
      auto it = live.find(node);
      (*before)[node] = it == live.end() ? std::nullopt : std::optional<Vec>(it->second);
    }
    if (rng() % 5 == 0) {
      index.remove(NodeId{node}, keep);
      live.erase(node);
      return;
    }
    Vec v = draw();
    auto added = index.add(NodeId{node}, v, keep ? 1 : 0);
    ASSERT_TRUE(added) << added.error().to_string();
    live[node] = v;
  }

  // Every live node written again with its own vector, or all with one
  // vector (`SET p.emb = p.emb`, `SET p.emb = [2, 2, 2, 2]`).
  void write_all(bool same, bool keep, std::vector<std::pair<uint64_t, std::optional<uint64_t>>>* touched,
                 std::map<uint64_t, std::optional<Vec>>* before) {
    const Vec one = draw();
    std::vector<uint64_t> nodes;
    for (const auto& [node, v] : live) nodes.push_back(node);
    for (uint64_t node : nodes) {
      if (touched && !before->contains(node)) {
        touched->emplace_back(node, index.point_of(NodeId{node}));
        (*before)[node] = live[node];
      }
      const Vec v = same ? live[node] : one;
      auto added = index.add(NodeId{node}, v, keep ? 1 : 0);
      ASSERT_TRUE(added) << added.error().to_string();
      live[node] = v;
    }
  }

  // The answers of searches at a few fixed places, for 1, 10 and every
  // live node.
  std::vector<VectorSearchResult> answers() const {
    std::vector<VectorSearchResult> out;
    for (const Vec& q : {Vec{1, 0, 1, 0}, Vec{-1, -1, 0, 0}, Vec{0, 1, 1, 1}, Vec{3, -2, 5, 1}}) {
      for (size_t k : {size_t{1}, size_t{10}, live.size()}) out.push_back(*index.search(q, k));
    }
    return out;
  }

  // A scope of writes with `keep`, then the store's rollback (every node
  // touched loses its point, then gets back the one it had, and the scope
  // closes) or commit. Rolled back, every answer is the one before.
  // `all`: 0 single writes, 1 every node its own vector again, 2 every node
  // one vector.
  void scope(size_t writes, bool roll_back, int all = 0) {
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> touched;
    std::map<uint64_t, std::optional<Vec>> before;
    const std::vector<VectorSearchResult> answered = answers();
    if (all != 0) {
      write_all(all == 1, true, &touched, &before);
    } else {
      for (size_t w = 0; w < writes; ++w) write(true, &touched, &before);
    }
    if (roll_back) {
      for (auto it = touched.rbegin(); it != touched.rend(); ++it) index.restore(NodeId{it->first}, std::nullopt);
      for (const auto& [node, point] : touched) {
        if (point) index.restore(NodeId{node}, point);
      }
      for (const auto& [node, vector] : before) {
        if (vector) {
          live[node] = *vector;
        } else {
          live.erase(node);
        }
      }
    }
    index.close_scope(1, roll_back);
    index.release_kept();
    if (roll_back) {
      ASSERT_EQ(answers(), answered) << "a rolled back scope changed an answer";
    }
  }

  // The model's distances from q, nearest first.
  std::vector<double> exact(const Vec& q) const {
    std::vector<double> out;
    for (const auto& [node, v] : live) out.push_back(true_distance(metric, q, v));
    std::sort(out.begin(), out.end());
    return out;
  }

  // A search for k brings k live hits, at their true distances, nearest
  // first, the k smallest distances of the model.
  void expect_search(const Vec& q, size_t k, const std::string& where) {
    auto found = index.search(q, k);
    ASSERT_TRUE(found) << found.error().to_string();
    std::vector<double> truth = exact(q);
    ASSERT_EQ(found->size(), std::min(k, truth.size())) << where << " k " << k;
    for (size_t i = 0; i < found->size(); ++i) {
      const auto& [node, distance] = (*found)[i];
      auto it = live.find(node.value);
      ASSERT_NE(it, live.end()) << where << ": node " << node.value << " is not live";
      EXPECT_TRUE(near(distance, true_distance(metric, q, it->second))) << where;
      EXPECT_TRUE(near(distance, truth[i])) << where << " hit " << i << " of " << k << ": " << distance
                                            << " where the nearest at that rank is " << truth[i];
    }
  }

  // Every live node is found by its own vector: among the hits of a search
  // for as many as hold that vector's direction or place (ties).
  void expect_every_node_found(const std::string& where) {
    for (const auto& [node, v] : live) {
      size_t ties = 0;
      for (const auto& [other, w] : live) ties += near(true_distance(metric, v, w), 0) ? 1 : 0;
      auto found = index.search(v, ties);
      ASSERT_TRUE(found) << found.error().to_string();
      bool seen = std::any_of(found->begin(), found->end(), [&](const auto& hit) { return hit.first.value == node; });
      ASSERT_TRUE(seen) << where << ": node " << node << " is not found by its own vector (" << ties
                        << " ties, " << found->size() << " hits)";
    }
  }

  void check(const std::string& where) {
    ASSERT_EQ(index.size(), live.size()) << where;
    if (live.empty()) return;
    for (size_t k : {size_t{1}, size_t{3}, size_t{10}, live.size() / 2 + 1, live.size()}) {
      expect_search(draw(), k, where);
    }
    expect_search({-1, -1, 0, 0}, 3, where);
  }
};

struct Case {
  DistanceMetric metric;
  size_t nodes;
  size_t steps;
  double scattered;
};

class Reach : public ::testing::TestWithParam<Case> {};

TEST_P(Reach, RandomHistoriesAgreeWithBruteForce) {
  const Case c = GetParam();
  for (uint32_t seed : {1u, 2u, 3u}) {
    History h(seed, c.metric, c.nodes, c.scattered);
    // Every node first (the outlier among the first, as the last, or both),
    // then single writes, scopes and writes of every node.
    for (size_t i = 0; i < c.nodes; ++i) {
      Vec v = (i == seed || i + seed == c.nodes) ? Vec{-1, -1, 0, 0} : h.draw();
      ASSERT_TRUE(h.index.add(NodeId{i + 1}, v));
      h.live[i + 1] = v;
    }
    size_t most_vectors = 0;
    for (size_t step = 0; step < c.steps; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      switch (h.rng() % 8) {
        case 0:
          for (size_t w = 0; w < 10; ++w) ASSERT_NO_FATAL_FAILURE(h.write(false, nullptr, nullptr));
          break;
        case 1:
          ASSERT_NO_FATAL_FAILURE(h.scope(1 + h.rng() % c.nodes, false));
          break;
        case 2:
        case 3:
          ASSERT_NO_FATAL_FAILURE(h.scope(1 + h.rng() % c.nodes, true));
          break;
        case 4:
          ASSERT_NO_FATAL_FAILURE(h.write_all(true, false, nullptr, nullptr));
          break;
        default:
          ASSERT_NO_FATAL_FAILURE(h.scope(0, h.rng() % 3 != 0, 1 + static_cast<int>(h.rng() % 2)));
          break;
      }
      ASSERT_NO_FATAL_FAILURE(h.check(where));
      most_vectors = std::max(most_vectors, h.index.maintenance().graph_vectors);
    }
    // Equal vectors share one in the graph; the scattered histories store
    // more than a search reads one by one.
    if (c.scattered > 0.5) {
      EXPECT_GT(most_vectors, HnswGraph::kExactScanPerBreadth * VectorIndex::kMinSearchBreadth);
    } else if (c.nodes >= 2000) {
      EXPECT_LT(most_vectors, c.nodes / 2);
    }
    ASSERT_NO_FATAL_FAILURE(h.expect_every_node_found("seed " + std::to_string(seed)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Histories, Reach,
    ::testing::Values(Case{DistanceMetric::Cosine, 40, 60, 0.1}, Case{DistanceMetric::L2, 40, 60, 0.1},
                      Case{DistanceMetric::Cosine, 300, 30, 0.05}, Case{DistanceMetric::L2, 300, 30, 0.05},
                      Case{DistanceMetric::Cosine, 2000, 8, 0.02}, Case{DistanceMetric::L2, 2000, 8, 0.02},
                      // Many scattered vectors: more stored than a search
                      // reads one by one, so that it goes through the graph.
                      Case{DistanceMetric::Cosine, 2600, 6, 0.95}, Case{DistanceMetric::L2, 2600, 6, 0.95}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return std::string(metric_name(info.param.metric)) + std::to_string(info.param.nodes) +
             (info.param.scattered > 0.5 ? "Scattered" : "");
    });

// Points the graph's walk cannot reach are found all the same. Under inner
// product on one dimension the nearest of every point are the largest
// values, so points inserted from the largest value down link upwards, and
// the links to each new, smaller point are pruned from the fuller lists of
// the larger ones: many points end up with no link to them. With all but a
// few points deleted, the walk brings fewer than k of those few, and the
// search reads every stored vector instead.
TEST(HnswGraph, FindsThePointsItsWalkCannotReach) {
  constexpr uint64_t kPoints = 2000;
  constexpr size_t kLive = 5;
  constexpr size_t kBreadth = 10;
  auto made = HnswGraph::create(1, HnswGraph::Distance::InnerProduct, 4, 20);
  ASSERT_TRUE(made);
  HnswGraph& graph = **made;
  auto value_of = [&](uint64_t label) { return 2.0f - static_cast<float>(label) / kPoints; };
  for (uint64_t label = 0; label < kPoints; ++label) {
    const float v = value_of(label);
    ASSERT_TRUE(graph.add(&v, label));
  }
  // More stored vectors than a search reads one by one: it walks the graph.
  ASSERT_GT(graph.vector_count(), HnswGraph::kExactScanPerBreadth * kBreadth);

  // The neighbour: with every point live, the largest values are found.
  const float up = 1.0f;
  auto top = graph.search(&up, kLive, kBreadth);
  ASSERT_TRUE(top) << top.error();
  ASSERT_EQ(top->size(), kLive);
  for (size_t i = 0; i < kLive; ++i) EXPECT_EQ((*top)[i].second, i);

  for (uint64_t label = 0; label < kPoints; ++label) ASSERT_TRUE(graph.mark_deleted(label));
  // Each run of kLive points in turn is the only one live: a search for
  // kLive brings exactly those, nearest first.
  const float down = -1.0f;
  for (uint64_t first = 0; first + kLive <= kPoints; first += kLive) {
    for (uint64_t label = first; label < first + kLive; ++label) ASSERT_TRUE(graph.unmark_deleted(label));
    auto found = graph.search(&down, kLive, kBreadth);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), kLive) << "points " << first << " to " << first + kLive - 1;
    for (size_t i = 0; i < kLive; ++i) {
      EXPECT_EQ((*found)[i].second, first + kLive - 1 - i) << first;
      EXPECT_FLOAT_EQ((*found)[i].first,
                      HnswGraph::distance_between(HnswGraph::Distance::InnerProduct, &down,
                                                  std::vector<float>{value_of((*found)[i].second)}.data(), 1));
    }
    for (uint64_t label = first; label < first + kLive; ++label) ASSERT_TRUE(graph.mark_deleted(label));
  }
}

}  // namespace
}  // namespace kestravel
