// A vector index written through statements, round after round: what its
// graphs store stays within a fixed factor of the live points (the points
// the rewrites replace are rebuilt away while statements run, also those a
// statement replaces again itself), searches agree with brute force, and a
// statement that fails part way, after the index was rebuilt under it,
// leaves every node's vector and every search as they were: at sizes where
// searches walk the graph, every node is found by its own vector afterwards
// and every answer is the one before, whichever way the statement fails
// (an error, a constraint violation, a cancel), in random histories too.
// Beside it, an index whose writes mostly add new nodes keeps every one of
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"
#include "vector/hnsw.h"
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

// Larger indexes, where searches walk the graph: more stored vectors than
// a search of the narrowest breadth reads one by one.

// Distinct vectors for many nodes and seeds: component x is a residue of
// i * a(x) + seed * b(x) with a different ratio a(x) / b(x) for each x, so no
// two (node, seed) pairs give the same vector.
std::string spread_vector(const std::string& i, const std::string& seed) {
  return "[x IN range(1, 8) | toFloat(((" + i + ") * (7919 + 104729 * x) + (" + seed +
         ") * (1000003 + 31 * x * x)) % 100003) / 100003.0]";
}

// How a statement that rewrote vectors ends.
enum class Ending { Commit, Error, ConstraintViolation, Cancel };

const char* ending_name(Ending e) {
  switch (e) {
    case Ending::Commit:
      return "commit";
    case Ending::Error:
      return "error";
    case Ending::ConstraintViolation:
      return "constraint violation";
    case Ending::Cancel:
      return "cancel";
  }
  return "?";
}

// Stops the statement at its next check once `stop()` says so.
class ProbeStop final : public StopProbe {
 public:
  explicit ProbeStop(std::function<bool()> stop) : stop_(std::move(stop)) {}
  bool poll() override { return stop_(); }

 private:
  std::function<bool()> stop_;
};

class VectorRollback : public VectorRewrites {
 protected:
  // Nodes 0 .. n - 1, each with its own vector, i and u (unique).
  void create_nodes(size_t n) {
    write("CREATE CONSTRAINT ON (p:P) ASSERT p.u IS UNIQUE");
    write("UNWIND range(0, " + std::to_string(n - 1) + ") AS i CREATE (:P {i: i, u: i, emb: " +
          spread_vector("i", "0") + "})");
  }

  // Runs `rewrite` (a statement part that ends in a row stream) and ends it
  // as `ending` says. The cancel comes once the index has taken
  // `cancel_after` more vectors and (when `cancel_after_rebuild`) finished
  // a rebuild since the start, or once the statement's writes are over (no
  // vector came in since the check before, or in a hundred checks).
  EngineResult<ExecutionResult> run(const std::string& rewrite, Ending ending, uint64_t cancel_after = 0,
                                    bool cancel_after_rebuild = true) {
    std::string text = rewrite + " WITH count(*) AS c ";
    switch (ending) {
      case Ending::Commit:
        text += "RETURN c";
        break;
      case Ending::Error:
        text += "RETURN c / (c - c)";
        break;
      case Ending::ConstraintViolation:
        text += "CREATE (:P {u: -1}), (:P {u: -1}) RETURN c";  // violated whatever the statement deleted
        break;
      case Ending::Cancel:
        text += "UNWIND range(1, 100000) AS x UNWIND range(1, 100000) AS y WITH x WHERE x > y RETURN count(*)";
        break;
    }
    if (ending != Ending::Cancel) return engine_.execute_script_mut(text, store_, "default", {});
    const uint64_t added = index()->total_added();
    const uint64_t rebuilds = index()->maintenance().rebuilds_finished;
    uint64_t seen = added;
    size_t quiet_checks = 0;  // in a row
    CancelFlag cancelled{false};
    ProbeStop probe([&] {
      const uint64_t now = index()->total_added();
      quiet_checks = now == std::exchange(seen, now) ? quiet_checks + 1 : 0;
      const bool writes_over = quiet_checks != 0 && (now != added || quiet_checks > 100);
      return writes_over || (now >= added + cancel_after &&
                             (!cancel_after_rebuild || index()->maintenance().rebuilds_finished > rebuilds));
    });
    CallCancelScope scope(cancelled, &probe);
    return engine_.execute_script_mut(text, store_, "default", {});
  }

  static std::vector<float> spread_query(uint32_t q) {
    std::vector<float> out(kDims);
    for (size_t x = 0; x < kDims; ++x) out[x] = static_cast<float>((q * 7331 + (x + 1) * 2851 * (q + 3)) % 997) / 997.0f;
    return out;
  }

  // The answers of searches for the k nearest: of queries at random
  // places, and of every 25th node's own vector.
  std::vector<VectorSearchResult> answers(size_t k) const {
    std::vector<VectorSearchResult> out;
    for (uint32_t q = 0; q < 30; ++q) out.push_back(*store_.vector_search("P", "emb", spread_query(q), k));
    const auto nodes = live();
    for (size_t n = 0; n < nodes.size(); n += 25) out.push_back(*store_.vector_search("P", "emb", nodes[n].second, k));
    return out;
  }

  // The distances of each answer's hits, nearest first: nodes at equal
  // distances may come in either order.
  static std::vector<std::vector<float>> distances(const std::vector<VectorSearchResult>& answers) {
    std::vector<std::vector<float>> out;
    for (const VectorSearchResult& hits : answers) {
      std::vector<float>& d = out.emplace_back();
      for (const auto& hit : hits) d.push_back(hit.second);
    }
    return out;
  }

  // Every node with a vector is found by it: among the hits of a search
  // for as many as hold that very vector (none but itself here). Counts the
  // nodes missed over all of them.
  void expect_every_node_found(const std::string& where) {
    // More stored than a search reads one by one: the searches walk.
    ASSERT_GT(index()->maintenance().graph_vectors, HnswGraph::kExactScanPerBreadth * VectorIndex::kMinSearchBreadth)
        << where;
    const auto nodes = live();
    std::map<std::vector<float>, size_t> copies;
    for (const auto& [id, v] : nodes) ++copies[v];
    size_t missed = 0;
    std::string first_missed;
    for (const auto& [id, v] : nodes) {
      auto found = store_.vector_search("P", "emb", v, copies[v]);
      ASSERT_TRUE(found) << found.error().to_string();
      if (std::none_of(found->begin(), found->end(), [&](const auto& hit) { return hit.first == id; })) {
        if (missed++ == 0) {
          first_missed = "node " + std::to_string(id.value) + " finds node " +
                         (found->empty() ? std::string("none") : std::to_string(found->front().first.value));
        }
      }
    }
    EXPECT_EQ(missed, 0u) << where << ": " << missed << " of " << nodes.size()
                          << " nodes are not found by their own vector (" << first_missed << ")";
  }

  // Searches for the k nearest of spread_query() agree with brute force.
  void expect_answers_exact(size_t k, const std::string& where) {
    const auto nodes = live();
    ASSERT_EQ(index()->size(), nodes.size()) << where;
    for (uint32_t q = 0; q < 30; ++q) {
      const std::vector<float> v = spread_query(q);
      std::vector<double> exact;
      for (const auto& [id, w] : nodes) {
        double s = 0;
        for (size_t x = 0; x < kDims; ++x) s += (static_cast<double>(v[x]) - w[x]) * (static_cast<double>(v[x]) - w[x]);
        exact.push_back(std::sqrt(s));
      }
      const size_t n = std::min(k, exact.size());
      std::partial_sort(exact.begin(), exact.begin() + static_cast<ptrdiff_t>(n), exact.end());
      auto found = store_.vector_search("P", "emb", v, k);
      ASSERT_TRUE(found) << found.error().to_string();
      ASSERT_EQ(found->size(), n) << where;
      for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR((*found)[i].second, exact[i], 1e-4) << where << ": query " << q << " hit " << i << " of " << k;
      }
    }
  }

  // Runs the statement and checks the index after it: on a failure, every
  // node's vector and every answer as before; in any case every node found
  // by its own vector and the answers those of brute force.
  void run_and_check(const std::string& rewrite, Ending ending, const std::string& where, uint64_t cancel_after = 0,
                     bool cancel_after_rebuild = true) {
    const auto before = live();
    const auto answers10 = answers(10);
    const auto answers50 = answers(50);
    const uint64_t rebuilds = index()->maintenance().rebuilds_finished;
    auto r = run(rewrite, ending, cancel_after, cancel_after_rebuild);
    ASSERT_EQ(r.has_value(), ending == Ending::Commit) << where << ": " << (r ? "" : r.error().to_string());
    if (ending == Ending::Cancel) {
      ASSERT_EQ(r.error().to_string(), "Runtime error: Query cancelled") << where;
      if (cancel_after_rebuild) {
        ASSERT_GT(index()->maintenance().rebuilds_finished, rebuilds) << where;
      }
    }
    if (ending != Ending::Commit) {
      ASSERT_EQ(live(), before) << where;
      for (const auto& [id, v] : before) ASSERT_EQ(index()->stored_vector(id), v) << where;
    }
    ASSERT_NO_FATAL_FAILURE(expect_every_node_found(where));
    ASSERT_NO_FATAL_FAILURE(expect_answers_exact(10, where));
    ASSERT_NO_FATAL_FAILURE(expect_answers_exact(50, where));
    if (ending != Ending::Commit) {
      EXPECT_EQ(distances(answers(10)), distances(answers10)) << where;
      EXPECT_EQ(distances(answers(50)), distances(answers50)) << where;
    }
  }
};

struct RewriteCase {
  size_t nodes;
  size_t rewritten;  // nodes 0 .. rewritten - 1, the first stored
  size_t times;      // each rewritten so many times in a row
  Ending ending;
};

// The nodes stored first are rewritten so many times that a rebuild starts
// and takes over while the statement runs (copying their replaced points,
// which the rollback may ask for, first); then the statement fails (or
// commits). Afterwards every node is found by its own vector and every
// answer is as before.
TEST_F(VectorRollback, AStatementThatFailsAfterARebuildTookOverLeavesEveryNodeFound) {
  const std::vector<RewriteCase> cases = {
      {2500, 100, 40, Ending::Error},
      {2500, 100, 40, Ending::Commit},
      {3000, 300, 12, Ending::ConstraintViolation},
  };
  for (const RewriteCase& c : cases) {
    const std::string where = std::to_string(c.nodes) + " nodes, " + std::to_string(c.rewritten) + " rewritten " +
                              std::to_string(c.times) + " times, " + ending_name(c.ending);
    store_.clear();
    SetUp();
    create_nodes(c.nodes);
    ASSERT_NO_FATAL_FAILURE(expect_every_node_found(where + ", before"));
    const uint64_t rebuilds = index()->maintenance().rebuilds_finished;
    const std::string rewrite = "MATCH (p:P) WHERE p.i < " + std::to_string(c.rewritten) +
                                " WITH p ORDER BY p.i FOREACH (k IN range(1, " + std::to_string(c.times) +
                                ") | SET p.emb = " + spread_vector("p.i", "k") + ")";
    ASSERT_NO_FATAL_FAILURE(run_and_check(rewrite, c.ending, where));
    // A rebuild took over while the statement ran.
    EXPECT_GT(index()->maintenance().rebuilds_finished, rebuilds) << where;
  }
}

// Random histories of statements that rewrite, remove, create and delete
// vectors and then commit, fail with an error or a constraint violation, or
// are cancelled part way: after each, the index answers as brute force over
// the nodes' vectors does, and a failed one changed no answer.
TEST_F(VectorRollback, RandomHistoriesWithFailingStatementsAgreeWithBruteForce) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr size_t kSteps = 10;
#else
  constexpr size_t kSteps = 24;
#endif
  constexpr size_t kNodes = 2400;
  create_nodes(kNodes);
  std::mt19937 rng(20261217);
  size_t next_seed = 1;
  size_t next_node = kNodes;
  for (size_t step = 0; step < kSteps; ++step) {
    // Which nodes: the first stored, the last, or every m-th.
    const size_t m = 2 + rng() % 9;
    const size_t r = rng() % m;
    const size_t edge = 50 + rng() % 600;
    std::string which;
    switch (rng() % 3) {
      case 0:
        which = "p.i < " + std::to_string(edge);
        break;
      case 1:
        which = "p.i >= " + std::to_string(kNodes - edge);
        break;
      default:
        which = "p.i % " + std::to_string(m) + " = " + std::to_string(r);
        break;
    }
    const size_t times = 1 + rng() % 8;
    const std::string seed = std::to_string(next_seed);
    next_seed += times;
    std::string rewrite = "MATCH (p:P) WHERE " + which + " WITH p ORDER BY p.i FOREACH (k IN range(1, " +
                          std::to_string(times) + ") | SET p.emb = " + spread_vector("p.i", seed + " + k") + ")";
    switch (rng() % 4) {
      case 0:  // some lose their vector
        rewrite += " WITH p WHERE p.i % 7 = " + std::to_string(rng() % 7) + " REMOVE p.emb";
        break;
      case 1:  // new nodes, written over too
        rewrite += " WITH count(*) AS c UNWIND range(" + std::to_string(next_node) + ", " +
                   std::to_string(next_node + 49) + ") AS j CREATE (q:P {i: j, u: j, emb: " +
                   spread_vector("j", seed) + "}) SET q.emb = " + spread_vector("j", seed + " + 1");
        break;
      case 2:  // some are deleted
        rewrite += " WITH p WHERE p.i % 11 = " + std::to_string(rng() % 11) + " DETACH DELETE p";
        break;
      default:
        break;
    }
    const Ending ending = static_cast<Ending>(rng() % 3);  // a cancel is covered at the index level
    const uint64_t cancel_after = 1 + rng() % 3000;
    const std::string where = "step " + std::to_string(step) + " (" + ending_name(ending) + "): " + rewrite;
    ASSERT_NO_FATAL_FAILURE(run_and_check(rewrite, ending, where, cancel_after, false));
    if (ending == Ending::Commit) next_node += 50;
    // The nodes lost in this history come back, so that the graph stays
    // larger than a search reads one by one.
    if (live().size() < 2200) {
      write("MATCH (p:P) WHERE p.emb IS NULL SET p.emb = " + spread_vector("p.i", std::to_string(next_seed++)));
      write("UNWIND range(" + std::to_string(next_node) + ", " + std::to_string(next_node + 299) +
            ") AS j CREATE (:P {i: j, u: j, emb: " + spread_vector("j", "0") + "})");
      next_node += 300;
    }
  }
  EXPECT_GE(index()->maintenance().rebuilds_finished, 1u);
}


// A client gives some nodes their vectors apart from their values
// (add_vector, each a node's own vector halved), then a statement rewrites
// those nodes' vectors round after round, near where they were, and fails:
// every search answers after the failure exactly as before it, the same
// nodes at the same distances in the same order. Each node's search for its
// own vector, and searches for 10 and 50 from many places, at 2,000 nodes
// (the statement's writes make the graph larger than a search reads one by
// one) and at 20,000 (searches walk the graph before and after), in 8
// dimensions and in 32.
TEST(VectorRollbackExact, AFailedRewriteOfVectorsAddedApartChangesNoAnswer) {
  struct Case {
    size_t dimensions;
    size_t nodes;
    float lowest;  // components drawn from [lowest, 1)
    int rounds;
  };
  constexpr size_t kRewritten = 200;
  constexpr int kQueries = 200;
  for (const Case c : {Case{8, 2000, 0, 5}, Case{8, 20000, 0, 5}, Case{32, 20000, -1, 10}}) {
    const std::string where = std::to_string(c.nodes) + " nodes of " + std::to_string(c.dimensions) + " dimensions";
    GraphStore store;
    QueryEngine engine;
    auto write = [&](const std::string& text, const PropertyMap& params = {}) {
      auto r = engine.execute_script_mut(text, store, "default", params);
      ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
    };
    std::mt19937 rng(static_cast<uint32_t>(c.nodes + c.dimensions));
    std::uniform_real_distribution<float> u(c.lowest, 1);
    auto random_vector = [&] {
      std::vector<float> v(c.dimensions);
      for (float& x : v) x = u(rng);
      return v;
    };
    auto rows = [](const std::vector<std::pair<int64_t, std::vector<float>>>& of) {
      PropertyValue::Array out;
      for (const auto& [k, v] : of) {
        PropertyValue::Array components;
        for (float x : v) components.emplace_back(static_cast<double>(x));
        PropertyMap row;
        row.emplace("k", PropertyValue(k));
        row.emplace("v", PropertyValue(std::move(components)));
        out.emplace_back(std::move(row));
      }
      return PropertyValue(std::move(out));
    };
    ASSERT_NO_FATAL_FAILURE(write("CREATE VECTOR INDEX vv FOR (n:V) ON (n.v) OPTIONS {dimensions: " +
                                  std::to_string(c.dimensions) + ", similarity: 'cosine'}"));
    ASSERT_NO_FATAL_FAILURE(write("CREATE CONSTRAINT ON (n:V) ASSERT n.k IS UNIQUE"));
    std::vector<std::pair<int64_t, std::vector<float>>> all;
    for (size_t k = 0; k < c.nodes; ++k) all.emplace_back(static_cast<int64_t>(k), random_vector());
    ASSERT_NO_FATAL_FAILURE(write("UNWIND $rows AS row CREATE (:V {k: row.k, v: row.v})", {{"rows", rows(all)}}));
    std::vector<NodeId> by_k(c.nodes);
    store.for_each_node([&](const Node& n) { by_k[static_cast<size_t>(n.get_property("k")->as_integer())] = n.id; });
    // Every (nodes / kRewritten)-th node: its vector halved by the client,
    // and rewritten by the statement to 1000 times it plus the round (so
    // near where it was, a little farther each round).
    std::vector<std::pair<int64_t, std::vector<float>>> rewritten;
    for (size_t i = 0; i < kRewritten; ++i) {
      const size_t k = i * (c.nodes / kRewritten);
      std::vector<float> half = all[k].second;
      for (float& x : half) x /= 2;
      ASSERT_TRUE(store.vector_indexes()->add_vector("V", "v", by_k[k], half));
      std::vector<float> scaled = all[k].second;
      for (float& x : scaled) x *= 1000;
      rewritten.emplace_back(static_cast<int64_t>(k), std::move(scaled));
    }
    std::vector<std::vector<float>> queries;
    for (int q = 0; q < kQueries; ++q) queries.push_back(random_vector());
    auto answers = [&] {
      std::vector<VectorSearchResult> out;
      for (const auto& [k, v] : all) out.push_back(*store.vector_search("V", "v", v, 10));
      for (const auto& q : queries) {
        out.push_back(*store.vector_search("V", "v", q, 10));
        out.push_back(*store.vector_search("V", "v", q, 50));
      }
      return out;
    };
    const std::vector<VectorSearchResult> before = answers();
    const std::shared_ptr<VectorIndex> index = store.vector_indexes()->get_index("V", "v");
    const size_t stored_before = index->maintenance().graph_vectors;
    auto r = engine.execute_script_mut(
        "UNWIND range(1, " + std::to_string(c.rounds) +
            ") AS r UNWIND $rows AS row MATCH (n:V {k: row.k}) SET n.v = [x IN row.v | x + r] "
            "WITH count(*) AS cnt RETURN 1 / (cnt - cnt)",
        store, "default", {{"rows", rows(rewritten)}});
    ASSERT_FALSE(r.has_value()) << where;
    ASSERT_EQ(r.error().to_string(), "Runtime error: Division by zero") << where;
    // The statement stored more than a search reads one by one.
    ASSERT_GT(stored_before + kRewritten * static_cast<size_t>(c.rounds),
              HnswGraph::kExactScanPerBreadth * VectorIndex::kMinSearchBreadth);
    const std::vector<VectorSearchResult> after = answers();
    ASSERT_EQ(after.size(), before.size());
    // Searches answering otherwise, and those of them whose distances
    // differ too (a node gone, a farther one listed).
    size_t changed = 0;
    size_t lost = 0;
    std::string first;
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] == before[i]) continue;
      ++changed;
      const bool same_distances =
          after[i].size() == before[i].size() &&
          std::equal(after[i].begin(), after[i].end(), before[i].begin(),
                     [](const auto& a, const auto& b) { return a.second == b.second; });
      if (same_distances) continue;
      if (lost++ != 0) continue;
      for (size_t h = 0; h < std::min(before[i].size(), after[i].size()); ++h) {
        if (before[i][h].second == after[i][h].second) continue;
        first = "search " + std::to_string(i) + ", hit " + std::to_string(h) + ": node " +
                std::to_string(before[i][h].first.value) + " at " + std::to_string(before[i][h].second) +
                " before, node " + std::to_string(after[i][h].first.value) + " at " +
                std::to_string(after[i][h].second) + " after";
        break;
      }
    }
    EXPECT_EQ(changed, 0u) << where << ": " << changed << " of " << after.size()
                           << " searches answer otherwise after the failed statement, " << lost
                           << " of them with other distances (" << first << ")";
  }
}

}  // namespace
}  // namespace kestravel
