// Every call of an embedded client that runs out of memory comes back as
// SdkError::OutOfMemory with the text its kind has (what Python raises as
// MemoryError): EXPLAIN and PROFILE (whose statistics fill tables of their
// own), every algo.* procedure, every algorithm method, the vector calls
// (searches, index creation, additions) and the vector procedure. Each call
// runs with its n-th allocation failing, for n = 0, 1, ... until a run makes
// no failing allocation. Each run returns (no exception leaves the client,
// the program survives: no table, view or thread is left half-made and then
// read or freed) either the error or, when the failure was one the call
// could go without, the right answer; the store is as it was, no view of it
// stays cached half-built, and the call answers right afterwards.
//
// The stores are large enough for every phase of these calls to allocate:
// statistics over 24 labels of 20 nodes with 8 keys each (the counts, the
// per-key tallies and the per-(label, key) figures all grow several times),
// views of up to 510 nodes and 600 relationships, a vector index of 300
// vectors. A second store of more than 2^18 relationships has its views
// read by several threads: there the countdown counts the allocations of
// every thread, so that the failing one may be a worker's.
//
// Allocations fail through the program's replaced allocation functions
// (replaced_allocation.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "algo/common.h"
#include "algo/view_cache.h"
#include "client/embedded_client.h"
#include "../../shared/allocation_countdown.h"
#include "../../shared/store_snapshot.h"

namespace kestravel {
namespace {

constexpr std::string_view kStatementText = "Out of memory: the statement changed nothing";
constexpr std::string_view kCallText = "Out of memory: the call changed nothing";
constexpr std::string_view kVectorText = "Out of memory: the vector index is unchanged";
constexpr std::string_view kResultText = "Out of memory: the call completed, but its result could not be made";

// The statistics' store: 24 labels of 20 nodes with 8 keys each.
constexpr int kLabels = 24;
constexpr int kPerLabel = 20;
constexpr int kKeys = 8;

// The algorithms' store: nodes 1 to 200 labelled A and B in turn, with
// three relationships out of each (types R and S, a weight w), then 10
// nodes labelled S with numbers c0, c1 and c2 (for PCA and a solver), then
// 300 nodes labelled V with vectors.
constexpr uint64_t kGraphNodes = 200;
constexpr uint64_t kSolveNodes = 10;
constexpr uint64_t kVectors = 300;
constexpr NodeId kFirstVectorNode{kGraphNodes + kSolveNodes + 1};
std::vector<float> vector_of(uint64_t i) {
  std::vector<float> v(8);
  for (size_t d = 0; d < v.size(); ++d) v[d] = static_cast<float>((i * (d + 3)) % 17) / 16.0f + 0.01f;
  return v;
}

std::vector<std::string> snapshot_keys() {
  std::vector<std::string> keys = {"w", "x", "c0", "c1", "c2"};
  for (int k = 0; k < kKeys; ++k) keys.push_back("k" + std::to_string(k));
  return keys;
}

uint64_t next_random(uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

void fill_statistics(GraphStore& store) {
  uint64_t x = 88172645463325252ULL;
  std::vector<NodeId> ids;
  for (int l = 0; l < kLabels; ++l) {
    for (int i = 0; i < kPerLabel; ++i) {
      const NodeId id = store.create_node("L" + std::to_string(l));
      ids.push_back(id);
      for (int k = 0; k < kKeys; ++k) {
        // Key k holds about 20 / (k + 1) distinct values per label.
        const int64_t value = (i / (k + 1)) * 1000 + l;
        EXPECT_TRUE(store.set_node_property("default", id, "k" + std::to_string(k), PropertyValue(value)));
      }
    }
  }
  for (NodeId id : ids) ASSERT_TRUE(store.create_edge(id, ids[next_random(x) % ids.size()], "R"));
}

void fill_graph(GraphStore& store) {
  uint64_t x = 88172645463325252ULL;
  std::vector<NodeId> ids;
  for (uint64_t i = 0; i < kGraphNodes; ++i) ids.push_back(store.create_node(i % 2 == 0 ? "A" : "B"));
  for (NodeId id : ids) {
    for (int e = 0; e < 3; ++e) {
      // Mostly to near nodes, so that the graph has long paths.
      const uint64_t r = next_random(x);
      auto edge = store.create_edge(id, ids[(id.value + r % 12) % ids.size()], e == 0 ? "R" : "S");
      ASSERT_TRUE(edge);
      EXPECT_TRUE(store.set_edge_property(*edge, "w", PropertyValue(static_cast<double>(r % 97) / 10.0)));
    }
  }
  for (uint64_t i = 0; i < kSolveNodes; ++i) {
    const NodeId id = store.create_node("S");
    for (int64_t c = 0; c < 3; ++c) {
      EXPECT_TRUE(store.set_node_property("default", id, "c" + std::to_string(c),
                                          PropertyValue(static_cast<int64_t>(next_random(x) % 100))));
    }
  }
  for (uint64_t i = 0; i < kVectors; ++i) store.create_node("V");
}

std::string json_text(const QueryResult& r) {
  std::string out;
  for (const std::string& c : r.columns) out += c + " ";
  out += "\n";
  for (const JsonRow& row : r.records) {
    for (const nlohmann::json& v : row) out += v.dump() + " ";
    out += "\n";
  }
  return out;
}

// A query's answer as text; PROFILE's running time left out, and for
// rows that a solver chooses at random only their number.
std::string query_text(const QueryResult& r, bool only_count) {
  if (only_count) return std::to_string(r.records.size()) + " rows";
  std::string text = json_text(r);
  if (auto at = text.find("Execution time: "); at != std::string::npos) {
    text.erase(at, text.find("ms", at) - at);
  }
  return text;
}

std::string path_text(const std::optional<PathResult>& p) {
  if (!p) return "none";
  std::string out;
  for (NodeId id : p->path) out += std::to_string(id.value) + " ";
  return out + "cost " + std::to_string(p->distance);
}

std::string components_text(const ComponentsResult& r) {
  std::vector<std::string> parts;
  for (const auto& [component, members] : r.components) {
    std::vector<uint64_t> ids;
    for (NodeId id : members) ids.push_back(id.value);
    std::sort(ids.begin(), ids.end());
    std::string s;
    for (uint64_t id : ids) s += std::to_string(id) + ",";
    parts.push_back(s);
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const std::string& p : parts) out += p + "\n";
  return out;
}

// One call, its answer as text, or its error. A call that changes the
// store (`changes`) is compared with the store just before each of its
// runs, and `undo` takes a run that succeeded back where the next run
// needs it.
struct Call {
  using Run = std::function<SdkResult<std::string>(EmbeddedClient&)>;
  Call(std::string name_, std::string_view text, Run run_)
      : name(std::move(name_)), out_of_memory_text(text), run(std::move(run_)) {}

  std::string name;
  std::string_view out_of_memory_text;
  Run run;
  bool changes = false;
  std::function<void(EmbeddedClient&)> undo;
};

// Whether an allocation failed in the last call: set as the call returns,
// when the countdowns are disarmed (what follows is the test's own work).
bool g_call_failed = false;

template <typename T, typename Text>
SdkResult<std::string> as_text(SdkResult<T> result, Text&& text) {
  g_call_failed = testing::disarm_countdown();
  if (testing::disarm_shared_countdown()) g_call_failed = true;
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return std::string("done");
  } else {
    return text(*result);
  }
}

Call query_call(std::string statement, bool only_count = false) {
  return Call(statement, kStatementText, [statement, only_count](EmbeddedClient& c) {
    return as_text(c.query("default", statement), [&](const QueryResult& r) { return query_text(r, only_count); });
  });
}

Call bfs_call(uint64_t from, uint64_t to, std::optional<std::string_view> label) {
  return Call(label ? "bfs() of a label" : "bfs()", kCallText, [=](EmbeddedClient& c) {
    return as_text(c.bfs(NodeId{from}, NodeId{to}, label, std::nullopt), path_text);
  });
}

Call dijkstra_call(uint64_t from, uint64_t to) {
  return Call("dijkstra()", kCallText, [=](EmbeddedClient& c) {
    return as_text(c.dijkstra(NodeId{from}, NodeId{to}, std::nullopt, std::nullopt, "w"), path_text);
  });
}

// Jaya spreads its members' updates over the worker pool; its values are
// drawn at random, so only its rows are counted.
Call solve_call(std::string_view label) {
  Call call = query_call("CALL algo.or.solve({label: '" + std::string(label) +
                             "', property: 'x', algorithm: 'Jaya', min: 0.0, max: 10.0, "
                             "population_size: 8, max_iterations: 4}) YIELD fitness RETURN fitness",
                         true);
  call.changes = true;
  return call;
}

const std::vector<float> kQuery = {0.5f, 0.25f, 1.0f, 0.0f, 0.75f, 0.5f, 0.125f, 1.0f};

// EXPLAIN and PROFILE, and the listing that reads the statistics, on the
// statistics' store.
std::vector<Call> statistics_calls() {
  return {
      query_call("EXPLAIN MATCH (a:L3)-[:R]->(b) WHERE a.k1 = 2003 RETURN b.k2"),
      query_call("PROFILE MATCH (a:L3)-[:R]->(b) WHERE a.k1 = 2003 RETURN b.k2"),
      Call("explain()", kStatementText,
           [](EmbeddedClient& c) {
             return as_text(c.explain("default", "MATCH (n:L7) RETURN count(n)"),
                            [](const QueryResult& r) { return query_text(r, false); });
           }),
      Call("profile()", kStatementText,
           [](EmbeddedClient& c) {
             return as_text(c.profile("default", "MATCH (n:L7) RETURN count(n)"),
                            [](const QueryResult& r) { return query_text(r, false); });
           }),
      query_call("CALL db.propertyKeys() YIELD propertyKey RETURN propertyKey ORDER BY propertyKey"),
  };
}

// Every algorithm procedure and method, and the vector calls, on the
// algorithms' store.
std::vector<Call> graph_calls() {
  Call create_index("create_vector_index()", kVectorText, [](EmbeddedClient& c) {
    return as_text(c.create_vector_index("W", "v", 4, DistanceMetric::Cosine), [] { return std::string(); });
  });
  create_index.changes = true;
  create_index.undo = [](EmbeddedClient& c) {
    c.graph()->read([](const GraphStore& store) { store.vector_indexes()->drop_index("W", "v"); });
  };
  // The first vector node's vector replaced, and given back after.
  Call add_vector("add_vector()", kVectorText, [](EmbeddedClient& c) {
    static const std::vector<float> replacement(8, 0.25f);
    return as_text(c.add_vector("V", "v", kFirstVectorNode, replacement), [] { return std::string(); });
  });
  add_vector.changes = true;
  add_vector.undo = [](EmbeddedClient& c) { EXPECT_TRUE(c.add_vector("V", "v", kFirstVectorNode, vector_of(0))); };
  return {
      query_call("CALL algo.wcc('A') YIELD node, componentId RETURN id(node) AS n, componentId ORDER BY n"),
      query_call("CALL algo.scc('B', 'R') YIELD node, componentId RETURN id(node) AS n, componentId ORDER BY n"),
      query_call("CALL algo.pageRank('A', 'S') YIELD node, score RETURN id(node) AS n, score ORDER BY n"),
      query_call("CALL algo.mst('w') YIELD source, target, weight, total_weight "
                 "RETURN id(source) AS s, id(target) AS t, weight, total_weight"),
      query_call("CALL algo.maxFlow(1, 100, 'w') YIELD max_flow RETURN max_flow"),
      query_call("CALL algo.shortestPath(1, 150) YIELD path, cost RETURN path, cost"),
      query_call("CALL algo.shortestPath(1, 150, {weight_property: 'w'}) YIELD path, cost RETURN path, cost"),
      query_call("CALL algo.weightedPath(1, 120, 'w') YIELD path, cost RETURN path, cost"),
      query_call("CALL algo.triangleCount() YIELD triangles RETURN triangles"),
      solve_call("S"),
      query_call("CALL db.index.vector.queryNodes('V', 'v', [0.5, 0.25, 1.0, 0.0, 0.75, 0.5, 0.125, 1.0], 200) "
                 "YIELD node, score RETURN id(node) AS n, score ORDER BY score DESC, n"),
      Call("triangle_count()", kCallText,
           [](EmbeddedClient& c) {
             return as_text(c.triangle_count(std::nullopt, std::nullopt),
                            [](uint64_t n) { return std::to_string(n); });
           }),
      Call("wcc()", kCallText, [](EmbeddedClient& c) { return as_text(c.wcc("A", "R"), components_text); }),
      Call("scc()", kCallText, [](EmbeddedClient& c) { return as_text(c.scc("B", std::nullopt), components_text); }),
      bfs_call(1, 150, std::nullopt),
      dijkstra_call(1, 120),
      Call("page_rank()", kCallText,
       [](EmbeddedClient& c) {
         PageRankConfig config{.damping = 0.85, .max_iterations = 20, .tolerance = 1e-6, .distribute_dangling = true};
         return as_text(c.page_rank(config, "A", std::nullopt), [](const FirmHashMap<NodeId, double>& scores) {
           std::vector<std::pair<uint64_t, double>> sorted;
           for (const auto& [id, score] : scores) sorted.emplace_back(id.value, score);
           std::sort(sorted.begin(), sorted.end());
           std::string s;
           for (const auto& [id, score] : sorted) s += std::to_string(id) + ":" + std::to_string(score) + " ";
           return s;
         });
       }),
      Call("pca()", kCallText,
       [](EmbeddedClient& c) {
         // (Made before the call: the test's own allocations do not count.)
         static const std::vector<std::string> properties = {"c0", "c1", "c2"};
         PcaConfig config;
         config.solver = PcaExact{};
         config.n_components = 2;
         config.max_iterations = 100;
         config.tolerance = 1e-6;
         return as_text(c.pca("S", properties, config), [](const PcaResult& r) {
           std::string s;
           for (double v : r.explained_variance) s += std::to_string(v) + " ";
           return s;
         });
       }),
      Call("vector_search()", kVectorText,
       [](EmbeddedClient& c) {
         return as_text(c.vector_search("V", "v", kQuery, 200), [](const VectorSearchResult& hits) {
           std::string s;
           for (const auto& [id, d] : hits) s += std::to_string(id.value) + ":" + std::to_string(d) + " ";
           return s;
         });
       }),
      create_index,
      add_vector,
  };
}

// A client over a store that `fill` makes, with a snapshot of it.
// Without `snapshots` (a store too large to copy as text for every run)
// the store is not compared.
struct Fixture {
  EmbeddedClient client;
  bool snapshots = true;

  explicit Fixture(const std::function<void(EmbeddedClient&)>& fill, bool with_snapshots = true)
      : snapshots(with_snapshots) {
    fill(client);
  }

  testing::StoreSnapshot snapshot() {
    if (!snapshots) return {};
    return client.graph()->read([](const GraphStore& store) { return testing::snapshot_store(store, snapshot_keys()); });
  }
  uint64_t change_count() {
    return client.graph()->read([](const GraphStore& store) { return store.change_count(); });
  }
  void forget_views() {
    client.graph()->read([](const GraphStore& store) { shared_graph_view_cache().forget(store); });
  }
};

void fill_statistics_store(EmbeddedClient& client) {
  client.graph()->write([](GraphStore& store) { fill_statistics(store); });
}

void fill_graph_store(EmbeddedClient& client) {
  client.graph()->write([](GraphStore& store) { fill_graph(store); });
  EXPECT_TRUE(client.create_vector_index("V", "v", 8, DistanceMetric::Cosine));
  for (uint64_t i = 0; i < kVectors; ++i) {
    EXPECT_TRUE(client.add_vector("V", "v", NodeId{kFirstVectorNode.value + i}, vector_of(i)));
  }
}

struct Outcome {
  size_t failing_runs = 0;
};

// Whose allocations a countdown counts.
enum class Counted { CallingThread, EveryThread, OtherThreads };

// Runs `call` with the n-th allocation (of the threads `counted` names)
// failing for n = 0, 1, ... until a run makes no failing allocation,
// checking each run as the file's comment says.
Outcome each_allocation_failing(Fixture& f, const Call& call, Counted counted) {
  const bool every_thread = counted != Counted::CallingThread;
  Outcome outcome;
  f.forget_views();
  auto clean = call.run(f.client);
  EXPECT_TRUE(clean) << call.name << ": " << clean.error().to_string();
  if (!clean) return outcome;
  const std::string expected = *clean;
  if (call.undo) call.undo(f.client);
  testing::StoreSnapshot before = f.snapshot();
  const uint64_t change_count = f.change_count();
  for (long n = 0;; ++n) {
    if (n >= 10'000'000) {
      ADD_FAILURE() << call.name << ": the call never stopped allocating";
      return outcome;
    }
    const std::string where = call.name + ", allocation " + std::to_string(n);
    // Each run builds its own views.
    f.forget_views();
    SdkResult<std::string> result = std::string();
    bool threw = false;
    g_call_failed = false;
    every_thread ? testing::arm_shared_countdown(n, counted == Counted::OtherThreads) : testing::arm_countdown(n);
    try {
      result = call.run(f.client);
    } catch (...) {
      threw = true;
    }
    // (Disarmed as the call returned, see as_text.)
    const bool failed = (every_thread ? testing::disarm_shared_countdown() : testing::disarm_countdown()) ||
                        g_call_failed;
    EXPECT_FALSE(threw) << where << ": an exception left the client";
    if (threw) return outcome;
    // A write whose statement completed but whose result could not be
    // made says so; its changes stay.
    const bool completed = !result && call.changes && result.error().to_string() == kResultText;
    if (result) {
      EXPECT_EQ(*result, expected) << where << (failed ? ": a call that went on answered wrong" : "");
    } else if (!completed) {
      EXPECT_TRUE(failed) << where << ": " << result.error().to_string();
      EXPECT_EQ(result.error().kind(), SdkError::Kind::OutOfMemory) << where << ": " << result.error().to_string();
      EXPECT_EQ(result.error().to_string(), call.out_of_memory_text) << where;
    }
    if (!failed) {
      if (!call.changes) {
        for (const std::string& d : testing::snapshot_differences(before, f.snapshot())) {
          ADD_FAILURE() << call.name << "\n  changed " << d;
        }
      }
      return outcome;
    }
    ++outcome.failing_runs;
    // A read cannot change the store but for its derived data's count;
    // a write that failed is compared whole.
    if (!call.changes) {
      EXPECT_EQ(f.change_count(), change_count) << where << ": the store changed";
    } else if (!result && !completed) {
      for (const std::string& d : testing::snapshot_differences(before, f.snapshot())) {
        ADD_FAILURE() << where << "\n  changed " << d;
      }
    }
    if ((result || completed) && call.undo) call.undo(f.client);
    // The view the failed call left in the cache, if any, serves this
    // call: a view left half-built would answer wrong.
    auto again = call.run(f.client);
    EXPECT_TRUE(again) << where << ", run again: " << again.error().to_string();
    if (again) {
      EXPECT_EQ(*again, expected) << where << ", run again";
    }
    if (call.undo) call.undo(f.client);
    if (::testing::Test::HasFailure()) return outcome;
    if (call.changes) before = f.snapshot();
  }
}

TEST(CallsOutOfMemory, EachAllocationOfEachCallFailingGivesItsErrorAndChangesNothing) {
  for (const bool statistics : {true, false}) {
    for (const Call& call : statistics ? statistics_calls() : graph_calls()) {
      SCOPED_TRACE(call.name);
      Fixture f(statistics ? fill_statistics_store : fill_graph_store);
      const Outcome outcome = each_allocation_failing(f, call, Counted::CallingThread);
      if (::testing::Test::HasFailure()) return;
      EXPECT_GT(outcome.failing_runs, 0u) << "no allocation was counted";
    }
  }
}

// More than 2^18 relationships: views are read by several threads.
constexpr uint64_t kThreadedNodes = 3000;
constexpr uint64_t kThreadedEdgesPerNode = 90;

void fill_threaded_store(EmbeddedClient& client) {
  client.graph()->write([](GraphStore& store) {
    std::vector<NodeId> ids;
    for (uint64_t i = 0; i < kThreadedNodes; ++i) ids.push_back(store.create_node(i % 2 == 0 ? "P" : "Q"));
    uint64_t x = 88172645463325252ULL;
    for (uint64_t i = 0; i < kThreadedNodes; ++i) {
      for (uint64_t k = 0; k < kThreadedEdgesPerNode; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        auto e = store.create_edge(ids[i], ids[x % kThreadedNodes], "R");
        ASSERT_TRUE(e);
        EXPECT_TRUE(store.set_edge_property(*e, "w", PropertyValue(static_cast<double>(x % 100) / 10.0)));
      }
    }
  });
}

// With one processor a view is read by one thread and the pool has no
// worker: no allocation can be another thread's.
bool threads_run() { return std::thread::hardware_concurrency() > 1; }

TEST(CallsOutOfMemory, AllocationsFailingOnAnyThreadOfALargeViewsBuild) {
  static_assert(kThreadedNodes * kThreadedEdgesPerNode > (uint64_t{1} << 18));
  if (threads_run()) {
    ASSERT_GT(parts_for(kThreadedNodes * kThreadedEdgesPerNode), 1u);
  }
  const std::vector<Call> threaded = {
      bfs_call(1, 2999, std::nullopt),
      dijkstra_call(1, 2998),
      query_call("CALL algo.weightedPath(1, 2998, 'w') YIELD path, cost RETURN path, cost"),
  };
  Fixture f(fill_threaded_store, false);
  for (const Call& call : threaded) {
    SCOPED_TRACE(call.name);
    // Each allocation of the view's other threads failing in turn, then
    // each of every thread's.
    const Outcome others = each_allocation_failing(f, call, Counted::OtherThreads);
    if (::testing::Test::HasFailure()) return;
    if (threads_run()) {
      EXPECT_GT(others.failing_runs, 0u) << "no allocation of another thread was counted";
    }
    const Outcome all = each_allocation_failing(f, call, Counted::EveryThread);
    if (::testing::Test::HasFailure()) return;
    EXPECT_GT(all.failing_runs, 0u) << "no allocation was counted";
  }
}

// The pool's workers take tasks as they come free: whether some failing
// allocation is a worker's is not certain, only that each one comes back.
TEST(CallsOutOfMemory, AllocationsFailingOnAnyThreadOfThePool) {
  Fixture f(fill_graph_store);
  const Outcome outcome = each_allocation_failing(f, solve_call("S"), Counted::EveryThread);
  if (::testing::Test::HasFailure()) return;
  EXPECT_GT(outcome.failing_runs, 0u) << "no allocation was counted";
}

}  // namespace
}  // namespace kestravel
