// The graph rebuild after many deletions: bounded work per write (through
// the index's work counters, not timing), results right against brute force
// throughout; the graph's bounded copy step and its revert to a mark; the
// distance kernels of every length against a scalar reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "vector/hnsw.h"
#include "vector/manager.h"

namespace kestravel {
namespace {

using Vec = std::vector<float>;

double exact_l2(const Vec& a, const Vec& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    s += d * d;
  }
  return std::sqrt(s);
}

// Checks searches of `index` against brute force over `live` (node -> its
// one vector): every result is live, at its true distance, nearest first,
// and recall@10 over the queries is at least 0.98.
void expect_searches_right(const VectorIndex& index, const std::unordered_map<uint64_t, Vec>& live,
                           std::mt19937& rng, size_t dims) {
  constexpr size_t kK = 10;
  constexpr size_t kQueries = 50;
  std::uniform_real_distribution<float> u(-1, 1);
  size_t hits = 0, wanted = 0;
  std::vector<std::pair<double, uint64_t>> exact;
  for (size_t q = 0; q < kQueries; ++q) {
    Vec query(dims);
    for (float& x : query) x = u(rng);
    exact.clear();
    for (const auto& [node, v] : live) exact.emplace_back(exact_l2(query, v), node);
    size_t k = std::min(kK, exact.size());
    std::partial_sort(exact.begin(), exact.begin() + static_cast<ptrdiff_t>(k), exact.end());
    auto found = index.search(query, kK);
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_EQ(found->size(), k);
    float previous = 0;
    for (const auto& [node, distance] : *found) {
      auto it = live.find(node.value);
      ASSERT_NE(it, live.end()) << "node " << node.value << " was removed but is still found";
      EXPECT_NEAR(distance, exact_l2(query, it->second), 1e-4);
      EXPECT_GE(distance, previous);
      previous = distance;
      for (size_t j = 0; j < k; ++j) hits += exact[j].second == node.value ? 1 : 0;
    }
    wanted += k;
  }
  EXPECT_GE(static_cast<double>(hits) / static_cast<double>(wanted), 0.98);
}

TEST(VectorIndexRebuild, BoundedWorkPerWriteAndRightResults) {
  constexpr size_t kDims = 16;
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t kPoints = 3000;
#else
  constexpr uint64_t kPoints = 6000;
#endif
  constexpr size_t kMaxInsertions = 1 + VectorIndex::kRebuildStepVectors;
  VectorIndex index(kDims, DistanceMetric::L2);
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-1, 1);
  auto random_vector = [&] {
    Vec v(kDims);
    for (float& x : v) x = u(rng);
    return v;
  };
  std::unordered_map<uint64_t, Vec> live;
  auto check_write = [&] {
    auto m = index.maintenance();
    EXPECT_LE(m.last_write.insertions, kMaxInsertions);
    EXPECT_LE(m.last_write.looked_at, VectorIndex::kRebuildStepLookedAt);
  };
  for (uint64_t i = 1; i <= kPoints; ++i) {
    live[i] = random_vector();
    ASSERT_TRUE(index.add(NodeId{i}, live[i]));
    check_write();
  }
  EXPECT_EQ(index.maintenance().rebuilds_started, 0u);

  // Remove three points in four, in random order, with an add after every
  // fourth removal and a replacement after every tenth; searches are checked
  // while a rebuild runs.
  std::vector<uint64_t> order;
  for (uint64_t i = 1; i <= kPoints; ++i) order.push_back(i);
  std::shuffle(order.begin(), order.end(), rng);
  order.resize(kPoints * 3 / 4);
  uint64_t next_node = kPoints + 1;
  bool checked_while_rebuilding = false;
  for (size_t r = 0; r < order.size(); ++r) {
    EXPECT_EQ(index.remove(NodeId{order[r]}), 1u);
    live.erase(order[r]);
    check_write();
    if (r % 4 == 3) {
      live[next_node] = random_vector();
      ASSERT_TRUE(index.add(NodeId{next_node}, live[next_node]));
      ++next_node;
      check_write();
    }
    if (r % 10 == 9 && !live.empty()) {
      uint64_t node = live.begin()->first;
      live[node] = random_vector();
      ASSERT_TRUE(index.add(NodeId{node}, live[node]));
      check_write();
    }
    if (!checked_while_rebuilding && index.maintenance().rebuilding &&
        index.maintenance().rebuilds_started == 1) {
      auto m = index.maintenance();
      EXPECT_GT(m.graph_deleted, m.graph_points - m.graph_deleted);
      expect_searches_right(index, live, rng, kDims);
      checked_while_rebuilding = true;
    }
  }
  EXPECT_TRUE(checked_while_rebuilding);
  // Writes until any rebuild still running is through.
  for (int i = 0; i < 10000 && index.maintenance().rebuilding; ++i) {
    live[next_node] = random_vector();
    ASSERT_TRUE(index.add(NodeId{next_node}, live[next_node]));
    ++next_node;
    check_write();
  }

  auto m = index.maintenance();
  EXPECT_FALSE(m.rebuilding);
  EXPECT_GE(m.rebuilds_finished, 1u);
  EXPECT_EQ(m.rebuilds_finished, m.rebuilds_started);
  // The bound held, and was reached: the rebuild was spread over writes.
  EXPECT_LE(m.most_in_one_write.insertions, kMaxInsertions);
  EXPECT_EQ(m.most_in_one_write.insertions, kMaxInsertions);
  EXPECT_LE(m.most_in_one_write.looked_at, VectorIndex::kRebuildStepLookedAt);
  // The serving graph is the rebuilt one: few deleted points left.
  EXPECT_EQ(index.size(), live.size());
  EXPECT_EQ(m.graph_points - m.graph_deleted, live.size());
  EXPECT_LT(m.graph_deleted, live.size());
  expect_searches_right(index, live, rng, kDims);
}

TEST(VectorIndexRebuild, RemovingEverythingLeavesAnEmptyIndex) {
  VectorIndex index(4, DistanceMetric::Cosine);
  const uint64_t n = 2500;
  for (uint64_t i = 1; i <= n; ++i) {
    float x = static_cast<float>(i);
    ASSERT_TRUE(index.add(NodeId{i}, Vec{x, 1, 0, 0}));
  }
  for (uint64_t i = 1; i <= n; ++i) {
    EXPECT_EQ(index.remove(NodeId{i}), 1u);
    EXPECT_LE(index.maintenance().last_write.insertions, VectorIndex::kRebuildStepVectors);
  }
  EXPECT_EQ(index.size(), 0u);
  EXPECT_GE(index.maintenance().rebuilds_started, 1u);
  auto r = index.search(Vec{1, 1, 0, 0}, 5);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  ASSERT_TRUE(index.add(NodeId{7}, Vec{1, 1, 0, 0}));
  r = index.search(Vec{1, 1, 0, 0}, 5);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].first.value, 7u);
}

// A scope (as the store's undo drives the index) rewrites the nodes stored
// first so many times that a rebuild takes over while it runs, then rolls
// back: every node is found by its own vector by a search that walks the
// graph, and every answer is the one before the scope.
TEST(VectorIndexRebuild, ARollbackAfterARebuildTookOverLeavesEveryNodeFound) {
  constexpr size_t kDims = 8;
  struct Case {
    uint64_t nodes;
    uint64_t rewritten;  // nodes 0 .. rewritten - 1, the first stored
    size_t times;
  };
  for (const Case c : {Case{2500, 100, 40}, Case{3000, 300, 12}, Case{2500, 1000, 5}}) {
    const std::string where = std::to_string(c.nodes) + " nodes, " + std::to_string(c.rewritten) + " rewritten " +
                              std::to_string(c.times) + " times";
    VectorIndex index(kDims, DistanceMetric::L2);
    std::mt19937 rng(static_cast<uint32_t>(c.nodes));
    std::uniform_real_distribution<float> u(0, 1);
    auto random_vector = [&] {
      Vec v(kDims);
      for (float& x : v) x = u(rng);
      return v;
    };
    std::vector<Vec> vectors;
    for (uint64_t i = 0; i < c.nodes; ++i) {
      vectors.push_back(random_vector());
      ASSERT_TRUE(index.add(NodeId{i}, vectors.back()));
    }
    std::vector<Vec> queries;
    for (size_t q = 0; q < 30; ++q) queries.push_back(random_vector());
    auto answers = [&](size_t k) {
      std::vector<VectorSearchResult> out;
      for (const Vec& q : queries) out.push_back(*index.search(q, k));
      return out;
    };
    const auto answers10 = answers(10);
    const auto answers50 = answers(50);
    const uint64_t rebuilds = index.maintenance().rebuilds_finished;
    std::vector<std::optional<uint64_t>> held;
    for (uint64_t i = 0; i < c.rewritten; ++i) {
      held.push_back(index.point_of(NodeId{i}));
      for (size_t t = 0; t < c.times; ++t) ASSERT_TRUE(index.add(NodeId{i}, random_vector(), 1));
    }
    ASSERT_GT(index.maintenance().rebuilds_finished, rebuilds) << where << ": no rebuild took over";
    for (uint64_t i = c.rewritten; i-- > 0;) index.restore(NodeId{i}, std::nullopt);
    for (uint64_t i = 0; i < c.rewritten; ++i) index.restore(NodeId{i}, held[i]);
    index.close_scope(1, true);
    index.release_kept();
    ASSERT_EQ(index.size(), c.nodes) << where;
    ASSERT_GT(index.maintenance().graph_vectors, HnswGraph::kExactScanPerBreadth * VectorIndex::kMinSearchBreadth);
    size_t missed = 0;
    for (uint64_t i = 0; i < c.nodes; ++i) {
      auto found = index.search(vectors[i], 1);
      ASSERT_TRUE(found);
      missed += found->empty() || found->front().first != NodeId{i} ? 1 : 0;
    }
    EXPECT_EQ(missed, 0u) << where << ": nodes not found by their own vector";
    EXPECT_EQ(answers(10), answers10) << where;
    EXPECT_EQ(answers(50), answers50) << where;
  }
}

// One node written and dropped again and again while the index holds no
// other live point: within a scope whose rollback may ask for the many
// points it dropped first (held), and outside any scope. No write makes a
// new graph, and every write looks at as many points (counted where the
// graph looks at them) with 20,000 held as with 10, a few; the rollback
// then brings every held point back.
TEST(VectorIndexRebuild, AWriteCostsTheSameHoweverManyPointsAreHeld) {
  constexpr uint64_t kWrites = 300;
  // At its own point, its node's earlier one, and a stored vector it
  // compares with.
  constexpr size_t kFewLooks = 4;
  for (const bool in_scope : {true, false}) {
    // The most points one write looked at, with 10 held and with 20,000.
    std::vector<size_t> most_looked_at;
    for (const uint64_t held : {uint64_t{10}, uint64_t{20000}}) {
      const std::string where = std::string(in_scope ? "in a scope, " : "outside a scope, ") + std::to_string(held) + " points";
      VectorIndex index(2, DistanceMetric::L2);
      for (uint64_t i = 1; i <= held; ++i) ASSERT_TRUE(index.add(NodeId{i}, Vec{static_cast<float>(i), 1}));
      // Every node's point noted (in a scope, for its rollback) and dropped.
      const uint32_t scope = in_scope ? 1 : 0;
      std::vector<std::optional<uint64_t>> points(held + 1);
      for (uint64_t i = 1; i <= held; ++i) {
        if (in_scope) points[i] = index.point_of(NodeId{i});
        EXPECT_EQ(index.remove(NodeId{i}, in_scope), 1u);
      }
      ASSERT_EQ(index.size(), 0u);
      const uint64_t graphs = index.maintenance().graphs_made;
      size_t most = 0;
      for (uint64_t k = 1; k <= kWrites; ++k) {
        ASSERT_TRUE(index.add(NodeId{1}, Vec{static_cast<float>(k), 2}, scope));
        most = std::max(most, index.maintenance().last_write.looked_at);
        auto found = index.search(Vec{static_cast<float>(k), 2}, 5);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u) << where;
        EXPECT_EQ((*found)[0].first, NodeId{1}) << where;
        EXPECT_EQ(index.remove(NodeId{1}, in_scope), 1u);
        most = std::max(most, index.maintenance().last_write.looked_at);
      }
      EXPECT_LE(most, kFewLooks) << where << ": points one write looked at";
      most_looked_at.push_back(most);
      // One graph at most for all of them (the first one after the many
      // points had to make way).
      EXPECT_LE(index.maintenance().graphs_made - graphs, 1u) << where;
      if (!in_scope) continue;
      // The rollback: node 1 loses the point it has, and every node gets
      // its held point back.
      index.restore(NodeId{1}, std::nullopt);
      for (uint64_t i = 1; i <= held; ++i) index.restore(NodeId{i}, points[i]);
      index.close_scope(1, true);
      index.release_kept();
      ASSERT_EQ(index.size(), held) << where;
      for (uint64_t i = 1; i <= held; i += held / 10) {
        auto found = index.search(Vec{static_cast<float>(i), 1}, 1);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1u) << where;
        EXPECT_EQ((*found)[0].first, NodeId{i}) << where;
      }
    }
    ASSERT_EQ(most_looked_at.size(), 2u);
    EXPECT_EQ(most_looked_at[1], most_looked_at[0])
        << (in_scope ? "in a scope" : "outside a scope")
        << ": the points a write looks at with 20,000 held and with 10";
  }
}

TEST(HnswGraph, CopiesLivePointsInBoundedSteps) {
  auto source = HnswGraph::create(3, HnswGraph::Distance::SquaredL2, 16, 100);
  auto target = HnswGraph::create(3, HnswGraph::Distance::SquaredL2, 16, 100);
  ASSERT_TRUE(source && target);
  for (uint64_t label = 0; label < 300; ++label) {
    float v[3] = {static_cast<float>(label), 0, 0};
    ASSERT_TRUE((*source)->add(v, label));
  }
  for (uint64_t label = 0; label < 300; ++label) {
    if (label % 3 != 0) {
      ASSERT_TRUE((*source)->mark_deleted(label));
    }
  }
  size_t cursor = 0, copied = 0;
  int steps = 0;
  while (cursor < (*source)->vector_count()) {
    size_t before = cursor;
    auto step = (*source)->copy_live_points(**target, &cursor, 7, 15);
    ASSERT_TRUE(step) << step.error();
    EXPECT_LE(*step, 7u);
    EXPECT_LE(cursor - before, 15u);
    EXPECT_GT(cursor, before);
    copied += *step;
    ASSERT_LT(++steps, 1000);
  }
  EXPECT_EQ(copied, 100u);
  EXPECT_EQ((*target)->point_count(), 100u);
  EXPECT_EQ((*target)->deleted_count(), 0u);
  for (uint64_t label = 0; label < 300; ++label) {
    EXPECT_EQ((*target)->has_label(label), label % 3 == 0) << label;
  }
  float query[3] = {151, 0, 0};
  auto found = (*target)->search(query, 2, 50);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].second, 150u);
  EXPECT_EQ((*found)[1].second, 153u);
  // Not into itself, nor into a graph of another kind.
  size_t again = 0;
  EXPECT_FALSE((*source)->copy_live_points(**source, &again, 1, 1));
  auto other = HnswGraph::create(4, HnswGraph::Distance::SquaredL2, 16, 100);
  ASSERT_TRUE(other);
  EXPECT_FALSE((*source)->copy_live_points(**other, &again, 1, 1));
}

// A graph brought back to its mark is the graph it was. Two graphs are
// filled alike; one is marked and changed (points deleted, vectors added
// near the stored ones and equal to them, under a nested mark that is
// reverted, and one that is forgotten), has its deleted points brought back
// and is reverted. Then both answer every search alike (through their
// walks: more stored than a search reads one by one), each point's own
// vector included, and go on alike: the same vectors added to both later
// give the same answers again.
TEST(HnswGraph, RevertsToTheGraphItWasAtItsMark) {
  constexpr size_t kDims = 8;
  constexpr uint64_t kPoints = 3000;
  constexpr size_t kBreadth = 256;
  static_assert(kPoints > HnswGraph::kExactScanPerBreadth * kBreadth);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0, 1);
  auto random_vector = [&] {
    Vec v(kDims);
    for (float& x : v) x = u(rng);
    return v;
  };
  std::vector<Vec> vectors(kPoints);
  for (auto& v : vectors) v = random_vector();
  auto made = [&] {
    auto graph = HnswGraph::create(kDims, HnswGraph::Distance::SquaredL2, VectorIndex::kM, VectorIndex::kEfConstruction);
    EXPECT_TRUE(graph);
    for (uint64_t label = 0; label < kPoints; ++label) EXPECT_TRUE((*graph)->add(vectors[label].data(), label, label));
    // Every fifth deleted before the mark: they stay deleted.
    for (uint64_t label = 0; label < kPoints; label += 5) EXPECT_TRUE((*graph)->mark_deleted(label));
    return std::move(*graph);
  };
  std::unique_ptr<HnswGraph> reverted = made();
  std::unique_ptr<HnswGraph> untouched = made();
  std::vector<Vec> queries;
  for (int q = 0; q < 30; ++q) queries.push_back(random_vector());
  auto answers = [&](const HnswGraph& graph) {
    std::vector<std::vector<std::pair<float, uint64_t>>> out;
    for (const Vec& q : queries) {
      for (size_t k : {size_t{10}, size_t{50}}) out.push_back(*graph.search(q.data(), k, kBreadth));
    }
    for (const Vec& v : vectors) out.push_back(*graph.search(v.data(), 10, kBreadth));
    return out;
  };
  const auto before = answers(*untouched);
  ASSERT_EQ(answers(*reverted), before);

  // Changes under the mark: live points deleted, vectors added beside them
  // (and some equal to stored ones, which join them).
  uint64_t next_label = kPoints;
  size_t round = 0;
  std::vector<uint64_t> deleted;
  auto change = [&](size_t rounds) {
    for (size_t r = 0; r < rounds; ++r, ++round) {
      for (uint64_t label = 1; label < kPoints; label += 7) {
        if (label % 5 == 0) continue;
        if (round == 0 && reverted->mark_deleted(label)) deleted.push_back(label);
        Vec near = vectors[label];
        for (float& x : near) x += 0.001f * static_cast<float>(round + 1);
        const Vec& v = label % 3 == 0 ? vectors[label] : near;
        ASSERT_TRUE(reverted->add(v.data(), next_label, next_label));
        ++next_label;
      }
    }
  };
  reverted->mark();
  ASSERT_NO_FATAL_FAILURE(change(2));
  const auto changed = answers(*reverted);
  const size_t vectors_then = reverted->vector_count();
  // A nested mark, reverted: the graph as at that mark.
  reverted->mark();
  ASSERT_NO_FATAL_FAILURE(change(2));
  reverted->revert();
  EXPECT_EQ(reverted->vector_count(), vectors_then);
  EXPECT_EQ(answers(*reverted), changed);
  // One forgotten: its changes stay under the first mark.
  reverted->mark();
  ASSERT_NO_FATAL_FAILURE(change(1));
  reverted->forget_mark();
  ASSERT_EQ(reverted->marks(), 1u);
  ASSERT_GT(reverted->vector_count(), vectors_then);

  // The deleted points brought back (the caller's part), then the revert.
  for (uint64_t label : deleted) ASSERT_TRUE(reverted->unmark_deleted(label));
  reverted->revert();
  EXPECT_EQ(reverted->marks(), 0u);
  EXPECT_EQ(reverted->vector_count(), untouched->vector_count());
  EXPECT_EQ(reverted->point_count(), untouched->point_count());
  EXPECT_EQ(reverted->deleted_count(), untouched->deleted_count());
  for (uint64_t label = kPoints; label < next_label; ++label) EXPECT_FALSE(reverted->has_label(label));
  EXPECT_EQ(answers(*reverted), before);

  // Both go on alike.
  for (uint64_t label = 0; label < 200; ++label) {
    const Vec v = random_vector();
    ASSERT_TRUE(reverted->add(v.data(), next_label + label, label));
    ASSERT_TRUE(untouched->add(v.data(), next_label + label, label));
  }
  EXPECT_EQ(answers(*reverted), answers(*untouched));
}

// Every length exercises the wide kernels' main loops and their tails.
TEST(HnswGraph, DistanceKernelsMatchAScalarReference) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 140; ++n) lengths.push_back(n);
  for (size_t n : {255, 256, 257, 768, 1000, 1536}) lengths.push_back(n);
  for (size_t n : lengths) {
    Vec a(n + 1), b(n + 1);  // one more, so that no kernel may read past n
    for (size_t i = 0; i < n; ++i) {
      a[i] = u(rng);
      b[i] = u(rng);
    }
    a[n] = b[n] = std::numeric_limits<float>::quiet_NaN();
    double dot = 0, l2 = 0, scale = 0;
    for (size_t i = 0; i < n; ++i) {
      dot += static_cast<double>(a[i]) * b[i];
      l2 += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
      scale += std::abs(static_cast<double>(a[i]) * b[i]);
    }
    const double tolerance = 1e-5 * (1 + scale);
    EXPECT_NEAR(HnswGraph::distance_between(HnswGraph::Distance::InnerProduct, a.data(), b.data(), n),
                1 - dot, tolerance)
        << n;
    EXPECT_NEAR(HnswGraph::distance_between(HnswGraph::Distance::SquaredL2, a.data(), b.data(), n),
                l2, 1e-5 * (1 + l2))
        << n;
    EXPECT_NEAR(HnswGraph::distance_between(HnswGraph::Distance::UnitCosine, a.data(), b.data(), n),
                std::clamp(1 - dot, 0.0, 2.0), tolerance)
        << n;
  }
}

TEST(VectorIndex, NamesItsInstructionSet) {
  auto name = vector_instruction_set();
  EXPECT_TRUE(name == "AVX-512 (x86-64-v4)" || name == "AVX2 (x86-64-v3)" || name == "baseline")
      << name;
  RecordProperty("instruction_set", std::string(name));
  // It runs here (configure tried it on this machine).
  VectorIndex index(3, DistanceMetric::Cosine);
  EXPECT_TRUE(index.add(NodeId{1}, Vec{1, 0, 0}));
}

}  // namespace
}  // namespace kestravel
