// A vector index written through statements, round after round: what its
// graphs store stays within a fixed factor of the live points (the points
// the rewrites replace are rebuilt away while statements run, also those a
// statement replaces again itself), searches agree with brute force, and a
// statement that fails part way, after the index was rebuilt under it,
// leaves every node's vector and every search as they were. Beside it, an
// index whose writes mostly add new nodes keeps every one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "vector/manager.h"

namespace kestravel {
namespace {

constexpr size_t kDims = 8;

// The vector statements write: components in [0, 1) spread by the node's
// number and a seed (no two nodes alike).
std::string vector_expression(const std::string& i, const std::string& seed) {
  return "[x IN range(1, 8) | toFloat((" + i + " * 7919 + x * 104729 + " + seed + " * 15485863) % 1009) / 1009.0]";
}

class VectorRewrites : public ::testing::Test {
 protected:
  void SetUp() override {
    write("CREATE VECTOR INDEX pe FOR (p:P) ON (p.emb) OPTIONS {dimensions: 8, similarity: 'l2'}");
  }

  void write(const std::string& text) {
    auto r = engine_.execute_script_mut(text, store_, "default", {});
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
  }

  std::shared_ptr<VectorIndex> index() const { return store_.vector_indexes()->get_index("P", "emb"); }

  // Every :P node's vector, by node.
  std::vector<std::pair<NodeId, std::vector<float>>> live() const {
    std::vector<std::pair<NodeId, std::vector<float>>> out;
    store_.for_each_node([&](const Node& n) {
      if (!n.has_label("P")) return;
      if (const PropertyValue* v = n.get_property("emb")) out.emplace_back(n.id, *vector_from_value(*v));
    });
    return out;
  }

  static std::vector<float> query(uint32_t q) {
    std::vector<float> out(kDims);
    for (size_t x = 0; x < kDims; ++x) out[x] = static_cast<float>((q * 31 + x * 17) % 23) / 23.0f;
    return out;
  }

  // Searches for the k nearest agree with brute force over the nodes'
  // vectors: k live nodes at their true distances, which are the k
  // smallest (nodes at equal distances may come in either order).
  void expect_searches_agree(const std::string& where) {
    const auto nodes = live();
    ASSERT_EQ(index()->size(), nodes.size()) << where;
    for (uint32_t q = 0; q < 20; ++q) {
      const std::vector<float> v = query(q);
      std::vector<std::pair<double, uint64_t>> exact;
      for (const auto& [id, w] : nodes) {
        double s = 0;
        for (size_t x = 0; x < kDims; ++x) s += (static_cast<double>(v[x]) - w[x]) * (static_cast<double>(v[x]) - w[x]);
        exact.emplace_back(std::sqrt(s), id.value);
      }
      const size_t k = std::min<size_t>(10, exact.size());
      std::partial_sort(exact.begin(), exact.begin() + static_cast<ptrdiff_t>(k), exact.end());
      auto found = store_.vector_search("P", "emb", v, 10);
      ASSERT_TRUE(found) << found.error().to_string();
      ASSERT_EQ(found->size(), k) << where;
      for (size_t i = 0; i < k; ++i) {
        const auto& [id, distance] = (*found)[i];
        auto own = std::find_if(exact.begin(), exact.end(), [&](const auto& e) { return e.second == id.value; });
        ASSERT_NE(own, exact.end()) << where << ": node " << id.value << " has no vector";
        EXPECT_NEAR(distance, own->first, 1e-4) << where << ": query " << q << " hit " << i;
        EXPECT_NEAR(distance, exact[i].first, 1e-4) << where << ": query " << q << " hit " << i;
      }
    }
  }

  // What the serving graph may store with `live` points live: the live
  // ones, those a rollback may ask for (one per node), the replaced ones
  // a rebuild waits for, and those replaced while a rebuild runs.
  static size_t most_points(size_t live) {
    return 3 * live + VectorIndex::kRebuildMinDeleted + 2 * VectorIndex::kRebuildStepVectors;
  }

  GraphStore store_;
  QueryEngine engine_;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kNodes = 200;
#else
constexpr size_t kNodes = 400;
#endif

TEST_F(VectorRewrites, RoundsOfRewritesKeepTheStoredPointsInProportionToTheLiveOnes) {
  write("UNWIND range(1, " + std::to_string(kNodes) + ") AS i CREATE (:P {i: i, emb: " + vector_expression("i", "0") + "})");
  constexpr size_t kRounds = 40;
  for (size_t round = 1; round <= kRounds; ++round) {
    write("MATCH (p:P) SET p.emb = " + vector_expression("p.i", std::to_string(round)));
    const VectorIndex::Maintenance m = index()->maintenance();
    ASSERT_LE(m.graph_points, most_points(kNodes)) << "round " << round;
    ASSERT_LE(m.all_points, 2 * most_points(kNodes)) << "round " << round;
    if (round % 10 == 0) expect_searches_agree("round " + std::to_string(round));
  }
  // The statements replaced kRounds * kNodes points (more than the bounds
  // above): without rebuilds the graph would hold them all.
  static_assert(kRounds * kNodes > 2 * (3 * kNodes + VectorIndex::kRebuildMinDeleted + 2 * VectorIndex::kRebuildStepVectors));
  EXPECT_GE(index()->maintenance().rebuilds_finished, 2u);

  // One statement that rewrites every node many times: the points it
  // replaces again itself are no rollback's, and go too.
  write("UNWIND range(1, 12) AS r MATCH (p:P) SET p.emb = " + vector_expression("p.i", "1000 + r"));
  const VectorIndex::Maintenance m = index()->maintenance();
  EXPECT_LE(m.graph_points, most_points(kNodes));
  EXPECT_LE(m.all_points, 2 * most_points(kNodes));
  expect_searches_agree("after one statement of many rounds");
}

// After rounds of rewrites (a rebuild due or running), statements that
// fail after rewriting many nodes, some of them many times over (so that a
// rebuild takes over while they run), leave every node's vector and every
// search's answer as before.
TEST_F(VectorRewrites, AStatementThatFailsAfterRewritesLeavesTheIndexAsItWas) {
  write("UNWIND range(1, " + std::to_string(kNodes) + ") AS i CREATE (:P {i: i, d: 1, emb: " +
        vector_expression("i", "0") + "})");
  // The last node's d cannot divide.
  write("MATCH (p:P {i: " + std::to_string(kNodes) + "}) SET p.d = 'x'");
  const std::vector<std::string> failing = {
      "MATCH (p:P) WITH p ORDER BY p.i SET p.emb = " + vector_expression("p.i", "777") + " WITH p SET p.f = 10 / p.d",
      "UNWIND range(1, 8) AS r MATCH (p:P) WITH r, p ORDER BY r, p.i SET p.emb = " + vector_expression("p.i", "500 + r") +
          " WITH p, r WHERE r = 8 SET p.f = 10 / p.d",
      "MATCH (p:P) WITH p ORDER BY p.i REMOVE p.emb WITH p SET p.f = 10 / p.d",
  };
  for (size_t round = 1; round <= 12; ++round) {
    write("MATCH (p:P) SET p.emb = " + vector_expression("p.i", std::to_string(round)));
    for (const std::string& text : failing) {
      const auto before = live();
      std::vector<VectorSearchResult> answers;
      for (uint32_t q = 0; q < 10; ++q) answers.push_back(*store_.vector_search("P", "emb", query(q), 10));
      auto r = engine_.execute_script_mut(text, store_, "default", {});
      ASSERT_FALSE(r) << text;
      ASSERT_EQ(live(), before) << text;
      for (const auto& [id, v] : before) ASSERT_EQ(index()->stored_vector(id), v) << text;
      for (uint32_t q = 0; q < 10; ++q) {
        ASSERT_EQ(*store_.vector_search("P", "emb", query(q), 10), answers[q]) << text << " round " << round;
      }
      ASSERT_LE(index()->maintenance().graph_points, most_points(kNodes)) << text << " round " << round;
    }
  }
  EXPECT_GE(index()->maintenance().rebuilds_finished, 1u);
  expect_searches_agree("after the failed statements");
}

// Writes that mostly add new nodes (and rewrite a few): nothing live is
// dropped, and searches agree with brute force.
TEST_F(VectorRewrites, AnIndexOfMostlyNewNodesKeepsThemAll) {
  for (size_t round = 0; round < 20; ++round) {
    const std::string first = std::to_string(round * 100 + 1);
    const std::string last = std::to_string(round * 100 + 100);
    write("UNWIND range(" + first + ", " + last + ") AS i CREATE (:P {i: i, emb: " + vector_expression("i", "0") + "})");
    write("MATCH (p:P) WHERE p.i % 97 = " + std::to_string(round % 97) + " SET p.emb = " +
          vector_expression("p.i", std::to_string(round + 1)));
    ASSERT_EQ(index()->size(), (round + 1) * 100);
  }
  expect_searches_agree("after the adds");
  EXPECT_LE(index()->maintenance().graph_points, most_points(2000));
}

}  // namespace
}  // namespace kestravel
