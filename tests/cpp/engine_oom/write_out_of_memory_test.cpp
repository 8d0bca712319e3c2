// A write statement that runs out of memory changes nothing: whichever
// value allocation fails (or every one from it on, until the statement
// returns), the statement comes back as an error value and the store equals
// a snapshot taken before it. And the rollback allocates nothing: this
// program replaces the global allocation functions so that every allocation
// made while a scope is taken back fails (the rollback runs in a
// destructor, so one would end the program).
//
// Failures are injected into value memory (property values, lists, maps,
// texts, the nodes' property blocks: the most of what a load or a write
// allocates), and, for the writes whose rollback reads hash tables that
// grow with the data (the entries recorded once per scope, the vector
// indexes' points), into every allocation the statement makes: those
// tables stay whole when their growth fails (graph/firm_hash_map.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "graph/value_memory.h"
#include "index/manager.h"
#include "query/engine/engine.h"
#include "vector/hnsw.h"
#include "vector/manager.h"
#include "../../shared/replaced_allocation.h"
#include "../../shared/allocation_countdown.h"
#include "../../shared/statement_seed.h"
#include "../../shared/store_invariants.h"
#include "../../shared/store_snapshot.h"

namespace {

// Allocations made while a rollback runs: counted, and failed.
thread_local long g_rollback_allocations = 0;

// While armed (>= 0), the allocation that finds it at 0 fails (and, with
// g_keep_failing, every later one until disarmed); g_failed tells that one
// did. With g_recording_store set, only allocations made while that store
// holds recorded changes count: those of the statement's writes (the
// planner's and the evaluator's own hash tables, made before, are of the
// same abseil release, and are not the rollback's).
thread_local long g_allocations_left = -1;
thread_local const kestravel::GraphStore* g_recording_store = nullptr;
thread_local bool g_keep_failing = false;
thread_local bool g_failed = false;

// Every allocation of the thread: how many, and their bytes; and how many
// of them counted toward g_allocations_left.
thread_local size_t g_allocations = 0;
thread_local size_t g_counted_allocations = 0;
thread_local size_t g_allocated_bytes = 0;

}  // namespace

void* kestravel_test_allocate(std::size_t n, std::size_t align) {
  if (kestravel::rollback_running()) {
    ++g_rollback_allocations;
    throw std::bad_alloc();
  }
  if (kestravel::testing::countdown_fails()) throw std::bad_alloc();
  const bool counted = g_recording_store == nullptr || g_recording_store->recorded_changes() != 0;
  if (counted && g_allocations_left == 0) {
    g_failed = true;
    if (!g_keep_failing) g_allocations_left = -1;
    throw std::bad_alloc();
  }
  if (counted && g_allocations_left > 0) --g_allocations_left;
  if (counted) ++g_counted_allocations;
  ++g_allocations;
  g_allocated_bytes += n;
  void* p = kestravel::testing::heap_allocate(n, align);
  kestravel::testing::t_allocated_bytes += n;
  return p;
}

namespace kestravel {
namespace {

// Statements that succeed on the seeded store, between them making and
// taking back every kind of change: creations (new labels and types
// included), property, label and relationship property writes and
// removals, a column's kind changing, deletions, MERGE, FOREACH, and the
// writes of vector-indexed values and labels.
const std::vector<std::string> kStatements = {
    "UNWIND range(1, 3) AS i CREATE (a:W {v: i, name: 'w'})-[:T {i: i}]->(b:NewL)",
    "CREATE (:U {k: 7}), (:P {name: 'z', d: 3})",
    "MATCH (n:P) SET n.v = 1, n.name = n.name + 'x', n:Seen REMOVE n.d",
    "MATCH (n:P) SET n = {only: 1}",
    "MATCH (n:P) REMOVE n:P",
    "MATCH (n:P) SET n.d = 'text'",
    "MATCH ()-[r:R]->() SET r.w = 5, r.z = 'q' REMOVE r.w",
    "MATCH ()-[r:R]->() SET r = {q: 1}",
    "MATCH (n) DETACH DELETE n",
    "MATCH ()-[r]->() DELETE r",
    "UNWIND [1, 2, 1] AS v MERGE (m:M {v: v}) ON CREATE SET m.c = 1 ON MATCH SET m.seen = true",
    "MATCH (p:P) FOREACH (x IN range(1, 3) | SET p.v = x)",
    "MATCH (n:V) SET n.e = [0.5, 0.25], n.d = 'y'",
    "MATCH (p:P) SET p:V, p.e = [7.0, 8.0]",
    "MATCH (n:V) REMOVE n:V",
    "MATCH (n:V) DETACH DELETE n",
};

struct Seeded {
  GraphStore store;
  QueryEngine engine;
};

// The snapshot without the records' times (stores seeded apart differ in
// them).
testing::StoreSnapshot without_times(testing::StoreSnapshot snapshot) {
  for (auto& [part, text] : snapshot) {
    if (const size_t at = text.find("| created "); at != std::string::npos) text.resize(at);
  }
  return snapshot;
}

// Runs the statement with value allocation n failing (and, when
// `keep_failing`, every one after it until the statement returns); whether
// an allocation failed, and the result.
struct FailingRun {
  bool failed = false;
  bool threw = false;
  EngineResult<ExecutionResult> result = ExecutionResult{};
};

FailingRun run_failing(Seeded& s, const std::string& text, long n, bool keep_failing) {
  FailingRun run;
  arm_value_memory_failure(n, keep_failing);
  try {
    run.result = s.engine.execute_script_mut(text, s.store, "default", {});
  } catch (...) {
    run.threw = true;
  }
  run.failed = disarm_value_memory_failure();
  return run;
}

// Runs the statement with counted allocation n failing (and, when
// `keep_failing`, every one after it until the statement returns), the
// store's rollback allocations counted; whether an allocation failed, and
// the result.
FailingRun run_counting(Seeded& s, const std::string& text, const PropertyMap& params, long n, bool keep_failing) {
  FailingRun run;
  g_failed = false;
  g_keep_failing = keep_failing;
  g_recording_store = &s.store;
  g_allocations_left = n;
  try {
    run.result = s.engine.execute_script_mut(text, s.store, "default", params);
  } catch (...) {
    run.threw = true;
  }
  g_allocations_left = -1;
  g_keep_failing = false;
  g_recording_store = nullptr;
  run.failed = g_failed;
  return run;
}

// For each statement, value allocation n failing for n = 0, 1, ... (fewer
// past the first few hundred) until a run makes no failing allocation: each
// run returns, as an error when an allocation failed and the statement could
// not go on, and leaves the store as before (or, when the failure was one
// the store could go without, as the statement leaves it); no rollback
// allocated.
void every_allocation_fails_in_turn(bool keep_failing) {
  if (!arm_value_memory_failure(-1, false)) GTEST_SKIP() << "the failure hook exists in debug builds only";
  size_t failing_runs = 0;
  for (const std::string& text : kStatements) {
    // The statement's effect (times aside), from a run without failures.
    testing::StoreSnapshot after;
    {
      Seeded clean;
      ASSERT_FALSE(testing::seed_statement_store(clean.store, clean.engine));
      const testing::StoreSnapshot start = testing::snapshot_store(clean.store, testing::kSeedKeys);
      auto r = clean.engine.execute_script_mut(text, clean.store, "default", {});
      ASSERT_TRUE(r) << text << ": " << r.error().to_string();
      after = without_times(testing::snapshot_store(clean.store, testing::kSeedKeys));
      ASSERT_FALSE(testing::snapshot_differences(without_times(start), after).empty()) << text << " changes nothing";
    }
    // A seeded store whose engine holds the statement's parse.
    std::unique_ptr<Seeded> seeded;
    testing::StoreSnapshot before;
    auto seed = [&] {
      seeded = std::make_unique<Seeded>();
      ASSERT_FALSE(testing::seed_statement_store(seeded->store, seeded->engine));
      ASSERT_TRUE(seeded->engine.parse_statement(text));
      before = testing::snapshot_store(seeded->store, testing::kSeedKeys);
    };
    seed();
    for (long n = 0;; n += n < 400 ? 1 : 1 + n / 64) {
      ASSERT_LT(n, 1000000) << text << ": the statement never stopped allocating";
      const FailingRun run = run_failing(*seeded, text, n, keep_failing);
      const std::string where = text + " (allocation " + std::to_string(n) + (keep_failing ? " on" : "") + ")";
      ASSERT_FALSE(run.threw) << where << ": an exception left the engine";
      ASSERT_EQ(g_rollback_allocations, 0) << where << ": the rollback allocated";
      if (!run.failed) {
        ASSERT_TRUE(run.result) << where << ": " << run.result.error().to_string();
        break;
      }
      ++failing_runs;
      const testing::StoreSnapshot now = testing::snapshot_store(seeded->store, testing::kSeedKeys);
      const std::vector<std::string> differences =
          run.result ? testing::snapshot_differences(after, without_times(now)) : testing::snapshot_differences(before, now);
      for (const std::string& d : differences) {
        ADD_FAILURE() << where << (run.result ? " succeeded" : " failed: " + run.result.error().to_string())
                      << "\n  changed " << d;
      }
      for (const std::string& p : testing::store_problems(seeded->store, testing::kSeedKeys)) {
        ADD_FAILURE() << where << "\n  " << p;
      }
      if (::testing::Test::HasFailure()) return;
      if (run.result) seed();
    }
  }
  EXPECT_GT(failing_runs, 20u) << "the allocations were not counted";
}

TEST(WriteOutOfMemory, EachAllocationFailingLeavesTheStoreAsItWas) { every_allocation_fails_in_turn(false); }

// Every value allocation from the n-th on fails, until the statement
// returns: also while the statement is taken back.
TEST(WriteOutOfMemory, AllocationsKeepFailing) { every_allocation_fails_in_turn(true); }

// One random change of any kind the store records, on the seeded store's
// labels and keys (a change the store refuses changes nothing).
void random_change(GraphStore& store, std::mt19937_64& rng) {
  static const char* kLabels[] = {"P", "V", "U", "W", "New"};
  static const char* kKeys[] = {"d", "name", "e", "k", "v", "w", "q"};
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto value = [&]() -> PropertyValue {
    switch (pick(6)) {
      case 0: return PropertyValue(static_cast<int64_t>(pick(5)));
      case 1: return PropertyValue(std::string(pick(2) == 0 ? "t" : "a text longer than inline"));
      case 2: return PropertyValue(0.5 * static_cast<double>(pick(4)));
      case 3: return PropertyValue(std::vector<float>{static_cast<float>(pick(3)), 1.0f});
      case 4: return PropertyValue(pick(2) == 0);
      default: return PropertyValue();
    }
  };
  std::vector<const Node*> nodes = store.all_nodes();
  std::vector<const Edge*> edges = store.all_edges();
  const NodeId node = nodes.empty() ? NodeId{1} : nodes[pick(nodes.size())]->id;
  const NodeId other = nodes.empty() ? NodeId{1} : nodes[pick(nodes.size())]->id;
  const EdgeId edge = edges.empty() ? EdgeId{1} : edges[pick(edges.size())]->id;
  const std::string key = kKeys[pick(7)];
  const std::string label = kLabels[pick(5)];
  switch (pick(16)) {
    case 0: (void)store.create_node(label); break;
    case 1: (void)store.create_node_with("g", std::vector<Label>{Label(label)}, {{key, value()}, {"d", value()}}); break;
    case 2: {
      std::vector<NodeId> ids;
      std::vector<std::string> keys = {"d", "k"};
      std::vector<PropertyValue> values = {value(), value(), value(), value(), value(), value()};
      (void)store.create_nodes("g", std::vector<Label>{Label(label)}, keys, 3, values, ids);
      break;
    }
    case 3: (void)store.delete_node("g", node); break;
    case 4: (void)store.add_label("g", node, Label(label)); break;
    case 5: (void)store.remove_label("g", node, label); break;
    case 6:
    case 7: (void)store.set_node_property("g", node, key, value()); break;
    case 8: (void)store.remove_node_property("g", node, key); break;
    case 9: (void)store.replace_node_properties("g", node, {{key, value()}, {"v", value()}}); break;
    case 10: (void)store.merge_node_properties("g", node, {{key, value()}, {"d", PropertyValue()}}); break;
    case 11: (void)store.create_edge_with(node, other, EdgeType(pick(2) == 0 ? "R" : "NewType"), {{"w", value()}}); break;
    case 12: (void)store.delete_edge(edge); break;
    case 13: (void)store.set_edge_property(edge, key, value()); break;
    case 14: (void)store.remove_edge_property(edge, key); break;
    default:
      if (pick(2) == 0) {
        (void)store.replace_edge_properties(edge, {{key, value()}});
      } else {
        (void)store.merge_edge_properties(edge, {{key, value()}, {"w", PropertyValue()}});
      }
      break;
  }
}

// A relationship property removed, then the whole map rewritten, in one
// scope: taking it back restores the map and puts the entry back into the
// room the removal kept, allocating nothing.
TEST(WriteOutOfMemory, TakingBackARemovalUnderAMapRewriteAllocatesNothing) {
  for (const bool merge : {false, true}) {
    Seeded s;
    ASSERT_FALSE(testing::seed_statement_store(s.store, s.engine));
    const Edge* weighted = nullptr;
    for (const Edge* e : s.store.all_edges()) {
      if (e->get_property("w") != nullptr) weighted = e;
    }
    ASSERT_NE(weighted, nullptr);
    const EdgeId edge = weighted->id;
    const testing::StoreSnapshot before = testing::snapshot_store(s.store, testing::kSeedKeys);
    {
      ChangeUndo scope = s.store.open_undo();
      ASSERT_TRUE(s.store.remove_edge_property(edge, "w"));
      if (merge) {
        ASSERT_TRUE(s.store.merge_edge_properties(edge, {{"q", PropertyValue(int64_t{1})}}));
      } else {
        ASSERT_TRUE(s.store.replace_edge_properties(edge, {{"q", PropertyValue(int64_t{1})}}));
      }
    }
    ASSERT_EQ(g_rollback_allocations, 0) << "merge " << merge;
    for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(s.store, testing::kSeedKeys))) {
      ADD_FAILURE() << "merge " << merge << ": changed " << d;
    }
  }
}

// Scopes whose changes reach one thing (a column, a node's keys, an index
// key, a vector index, a relationship's map) in an order that taking them
// back one by one, newest first, would not retrace (a scope records the
// first write of each value alone), each taken back: the rollback allocates
// nothing and the store is as before.
struct Retrace {
  const char* name;
  std::function<void(GraphStore&)> build;
  std::function<void(GraphStore&)> change;
};

TEST(WriteOutOfMemory, TakingBackChangesOutOfOrderAllocatesNothing) {
  const PropertyValue one(int64_t{1});
  const std::vector<Retrace> cases = {
      {"a column turned sparse beside rows a deletion erased",
       [&](GraphStore& s) {
         for (int i = 0; i < 8; ++i) ASSERT_TRUE(s.create_node_with("g", std::vector<Label>{Label("A")}, {{"x", one}}));
       },
       [&](GraphStore& s) {
         for (uint64_t id = 1; id <= 7; ++id) ASSERT_TRUE(s.delete_node("g", NodeId{id}));
         NodeId last{0};
         for (int i = 0; i < 200; ++i) last = s.create_node("A");
         ASSERT_TRUE(s.set_node_property("g", last, "x", one));
       }},
      {"a node's key put back beside keys written after its removal",
       [&](GraphStore& s) { ASSERT_TRUE(s.create_node_with("g", std::vector<Label>{Label("A")}, {{"d", one}})); },
       [&](GraphStore& s) {
         const NodeId n{1};
         ASSERT_TRUE(s.set_node_property("g", n, "a", one));
         ASSERT_TRUE(s.remove_node_property("g", n, "a"));
         ASSERT_TRUE(s.set_node_property("g", n, "b", one));
         ASSERT_TRUE(s.remove_node_property("g", n, "b"));
         ASSERT_TRUE(s.remove_node_property("g", n, "d"));
         ASSERT_TRUE(s.set_node_property("g", n, "a", one));
         ASSERT_TRUE(s.set_node_property("g", n, "b", one));
       }},
      {"an index key given back its node while a node written later holds it",
       [&](GraphStore& s) {
         s.property_indexes()->create_index("L", "k");
         ASSERT_TRUE(s.create_node_with("g", std::vector<Label>{Label("L")}, {{"k", PropertyValue("x")}}));
         ASSERT_TRUE(s.create_node_with("g", std::vector<Label>{Label("L")}, {{"k", PropertyValue("z")}}));
       },
       [&](GraphStore& s) {
         ASSERT_TRUE(s.set_node_property("g", NodeId{2}, "k", PropertyValue("y")));
         ASSERT_TRUE(s.set_node_property("g", NodeId{1}, "k", PropertyValue("w")));
         ASSERT_TRUE(s.set_node_property("g", NodeId{2}, "k", PropertyValue("x")));
       }},
      {"an index key its nodes leave, then come back to",
       [&](GraphStore& s) {
         s.property_indexes()->create_index("L", "k");
         for (int i = 0; i < 2; ++i) ASSERT_TRUE(s.create_node_with("g", std::vector<Label>{Label("L")}, {{"k", one}}));
       },
       [&](GraphStore& s) {
         ASSERT_TRUE(s.set_node_property("g", NodeId{1}, "k", PropertyValue(int64_t{2})));
         ASSERT_TRUE(s.create_node_with("g", std::vector<Label>{Label("L")}, {{"k", one}}));
         ASSERT_TRUE(s.set_node_property("g", NodeId{2}, "k", PropertyValue(int64_t{3})));
       }},
      {"a vector point given back while a point added later serves",
       [&](GraphStore& s) {
         ASSERT_TRUE(s.create_vector_index("V", "e", 2, DistanceMetric::Cosine));
         ASSERT_TRUE(s.create_node_with("g", std::vector<Label>{Label("V")}, {{"e", PropertyValue(std::vector<float>{1, 0})}}));
         (void)s.create_node("V");
       },
       [&](GraphStore& s) {
         ASSERT_TRUE(s.set_node_property("g", NodeId{2}, "e", PropertyValue(std::vector<float>{0, 1})));
         ASSERT_TRUE(s.remove_node_property("g", NodeId{2}, "e"));
         ASSERT_TRUE(s.remove_node_property("g", NodeId{1}, "e"));
         ASSERT_TRUE(s.set_node_property("g", NodeId{2}, "e", PropertyValue(std::vector<float>{1, 1})));
       }},
      {"a relationship's key put back after its whole map was written again",
       [&](GraphStore& s) {
         const NodeId a = s.create_node("A");
         ASSERT_TRUE(s.create_edge_with(a, a, EdgeType("R"), {{"w", one}}));
       },
       [&](GraphStore& s) {
         const EdgeId r{1};
         ASSERT_TRUE(s.set_edge_property(r, "e", one));
         ASSERT_TRUE(s.replace_edge_properties(r, {{"q", one}}));
         ASSERT_TRUE(s.remove_edge_property(r, "q"));
         ASSERT_TRUE(s.replace_edge_properties(r, {{"v", one}}));
         ASSERT_TRUE(s.remove_edge_property(r, "v"));
         ASSERT_TRUE(s.set_edge_property(r, "e", PropertyValue(int64_t{2})));
       }},
  };
  const std::vector<std::string> keys = {"x", "a", "b", "d", "k", "e", "w", "q", "v"};
  for (const Retrace& c : cases) {
    GraphStore store;
    c.build(store);
    const testing::StoreSnapshot before = testing::snapshot_store(store, keys);
    {
      ChangeUndo scope = store.open_undo();
      c.change(store);
    }
    EXPECT_EQ(g_rollback_allocations, 0) << c.name;
    g_rollback_allocations = 0;
    for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(store, keys))) {
      ADD_FAILURE() << c.name << ": changed " << d;
    }
    for (const std::string& p : testing::store_problems(store, keys)) ADD_FAILURE() << c.name << ": " << p;
  }
}

// Random changes of every kind taken back, now and then in an inner scope
// taken back or committed: the store equals its snapshot, and no rollback
// allocated (each allocation made while one runs fails).
TEST(WriteOutOfMemory, TakingBackAnyChangesAllocatesNothing) {
  for (uint64_t round = 1; round <= 300; ++round) {
    Seeded s;
    ASSERT_FALSE(testing::seed_statement_store(s.store, s.engine));
    std::mt19937_64 rng(round);
    const testing::StoreSnapshot before = testing::snapshot_store(s.store, testing::kSeedKeys);
    {
      ChangeUndo scope = s.store.open_undo();
      for (int step = 0; step < 120; ++step) {
        if (step % 40 == 39) {
          const testing::StoreSnapshot middle = testing::snapshot_store(s.store, testing::kSeedKeys);
          ChangeUndo inner = s.store.open_undo();
          for (int i = 0; i < 20; ++i) random_change(s.store, rng);
          if (rng() % 2 == 0) {
            inner.commit();
          } else {
            inner.rollback();
            for (const std::string& d : testing::snapshot_differences(middle, testing::snapshot_store(s.store, testing::kSeedKeys))) {
              ADD_FAILURE() << "round " << round << ", inner scope: changed " << d;
            }
          }
        }
        random_change(s.store, rng);
      }
      // Ends without commit: taken back.
    }
    ASSERT_EQ(g_rollback_allocations, 0) << "round " << round;
    for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(s.store, testing::kSeedKeys))) {
      ADD_FAILURE() << "round " << round << ": changed " << d;
    }
    for (const std::string& p : testing::store_problems(s.store, testing::kSeedKeys)) {
      ADD_FAILURE() << "round " << round << ": " << p;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// An index key shared by many nodes, some leaving it while others come, as
// the writes of a scope do (Keep removals), then taken back as the store's
// rollback does (the new nodes taken out by Replay removals, then the
// nodes that left put back): putting them back allocates nothing, at every
// size of key, in rounds that follow one another on the same keys (their
// sets keep what earlier rounds left in them). Each key starts at its own
// size, from one node (held in place) to sizes whose set is nearly full.
TEST(WriteOutOfMemory, PuttingBackAnIndexKeysNodesAllocatesNothing) {
  std::mt19937_64 rng(11);
  PropertyIndex index;
  constexpr int64_t kKeys = 120;
  std::vector<std::vector<uint64_t>> held(kKeys);
  uint64_t next_id = 1;
  for (int64_t k = 0; k < kKeys; ++k) {
    for (int64_t i = 0; i <= k; ++i) {
      held[k].push_back(next_id);
      index.insert(PropertyValue(k), NodeId{next_id++});
    }
  }
  for (int round = 0; round < 3000; ++round) {
    const int64_t k = static_cast<int64_t>(rng() % kKeys);
    const PropertyValue key(k);
    std::vector<uint64_t> now = held[k];
    std::vector<uint64_t> left, came;
    const int steps = 1 + static_cast<int>(rng() % 24);
    for (int step = 0; step < steps; ++step) {
      if (!now.empty() && rng() % 2 == 0) {
        const size_t at = rng() % now.size();
        index.remove(key, NodeId{now[at]}, PropertyIndex::Removal::Keep);
        (at < held[k].size() && std::find(held[k].begin(), held[k].end(), now[at]) != held[k].end() ? left : came)
            .push_back(now[at]);
        now[at] = now.back();
        now.pop_back();
      } else {
        index.insert(key, NodeId{next_id});
        now.push_back(next_id++);
      }
    }
    for (uint64_t id : now) {
      if (std::find(held[k].begin(), held[k].end(), id) == held[k].end()) {
        index.remove(key, NodeId{id}, PropertyIndex::Removal::Replay);
      }
    }
    const size_t bytes = testing::t_allocated_bytes;
    for (auto it = left.rbegin(); it != left.rend(); ++it) index.insert(key, NodeId{*it});
    ASSERT_EQ(testing::t_allocated_bytes, bytes)
        << "round " << round << ": putting back " << left.size() << " of the " << held[k].size()
        << " nodes of a key allocated";
    index.sweep();
    std::vector<NodeId> found;
    index.lookup_into(key, found);
    std::vector<uint64_t> ids;
    for (NodeId n : found) ids.push_back(n.value);
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids, held[k]) << "round " << round;
  }
  EXPECT_EQ(index.key_count(), static_cast<size_t>(kKeys));
}

// MERGE on a label with a unique constraint and a vector index, creating
// nodes and changing the nodes it finds (which hold vectors), with every
// allocation made once the statement has begun to write failing in turn
// (not only value memory; or every one from it on): each run returns, as
// an error when an allocation failed, the store equals its snapshot after
// a failed run, and no rollback allocated. (The rollback reads the entries
// recorded once per scope and the vector indexes' points, hash tables that
// grow as the statement goes.)
TEST(WriteOutOfMemory, MergeOnAConstrainedVectorIndexedLabelWithEachAllocationFailing) {
  if (!arm_value_memory_failure(-1, false)) GTEST_SKIP() << "the rollback check exists in debug builds only";
  const std::vector<std::string> keys = {"email", "age", "emb", "id"};
  auto seed = [](GraphStore& store, QueryEngine& engine) {
    for (const char* s : {
             "CREATE CONSTRAINT FOR (p:P) REQUIRE p.email IS UNIQUE",
             "CREATE VECTOR INDEX pe FOR (p:P) ON (p.emb) OPTIONS {dimensions: 4, similarity: 'cosine'}",
             "CREATE (:P {id: 9999, email: 'special', age: 7})",
             "UNWIND range(1, 12) AS i CREATE (:P {email: 'm' + toString(i), emb: [1.0, i, 0.0, i % 3]})",
         }) {
      auto r = engine.execute_script_mut(s, store, "default", {});
      ASSERT_TRUE(r) << s << ": " << r.error().to_string();
    }
  };
  const std::string text =
      "UNWIND range(1, 40) AS i MERGE (p:P {email: 'm' + toString(i)}) "
      "ON CREATE SET p.age = i % 50 ON MATCH SET p.age = -i";
  size_t failing_runs = 0;
  for (const bool keep_failing : {false, true}) {
    std::unique_ptr<Seeded> s;
    testing::StoreSnapshot before;
    auto reseed = [&] {
      s = std::make_unique<Seeded>();
      seed(s->store, s->engine);
      ASSERT_TRUE(s->engine.parse_statement(text));
      before = testing::snapshot_store(s->store, keys);
    };
    reseed();
    for (long n = 0;; n += n < 300 ? 1 : 1 + n / 32) {
      ASSERT_LT(n, 1000000) << "the statement never stopped allocating";
      const std::string where = "allocation " + std::to_string(n) + (keep_failing ? " on" : "");
      const auto [failed, threw, result] = run_counting(*s, text, PropertyMap{}, n, keep_failing);
      ASSERT_FALSE(threw) << where << ": an exception left the engine";
      ASSERT_EQ(g_rollback_allocations, 0) << where << ": the rollback allocated";
      if (!failed) {
        ASSERT_TRUE(result) << where << ": " << result.error().to_string();
        break;
      }
      ++failing_runs;
      if (result) {
        reseed();
        continue;
      }
      for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(s->store, keys))) {
        ADD_FAILURE() << where << " failed (" << result.error().to_string() << ")\n  changed " << d;
      }
      for (const std::string& p : testing::store_problems(s->store, keys)) ADD_FAILURE() << where << "\n  " << p;
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(failing_runs, 100u) << "the allocations were not counted";
}

// SET of many items on one record: what the statement allocates (its
// parse aside) grows in proportion to its items, whether they write a
// node's properties, a relationship's properties or a node's labels (the
// undo records each (record, property) and (node, label) once, not the
// record per item); and with a failing last item the statement is taken
// back whole, properties in their order, without the rollback allocating.
TEST(WriteOutOfMemory, SetOfManyItemsAllocatesInProportionToItsItems) {
  struct Case {
    const char* name;
    const char* seed;
    const char* head;
    std::function<std::string(size_t)> item;
  };
  const std::vector<Case> cases = {
      {"node properties", "CREATE (:City {id: 1, k3: 'old', a: 1})", "MATCH (n:City {id: 1}) SET ",
       [](size_t i) { return "n.k" + std::to_string(i) + " = " + std::to_string(i); }},
      {"relationship properties", "CREATE (:City {id: 1})-[:ROAD {k3: 'old', a: 1}]->(:City {id: 2})",
       "MATCH (:City {id: 1})-[n:ROAD]->() SET ",
       [](size_t i) { return "n.k" + std::to_string(i) + " = " + std::to_string(i); }},
      {"labels", "CREATE (:City:L3 {id: 1, a: 1})", "MATCH (n:City {id: 1}) SET ",
       [](size_t i) { return "n:L" + std::to_string(i); }},
  };
  const std::vector<std::string> keys = {"id", "a", "k3", "k7", "k999"};
  // The keys of every record, in the order the store lists them.
  auto key_order = [](const GraphStore& store) {
    std::string out;
    for (const Node* n : store.all_nodes()) {
      for (const auto& [key, value] : n->properties()) out += key + " ";
      out += "| ";
    }
    for (const Edge* e : store.all_edges()) {
      for (const auto& [key, value] : e->properties) out += key + " ";
      out += "| ";
    }
    return out;
  };
  for (const Case& c : cases) {
    size_t bytes[2] = {0, 0};
    size_t counts[2] = {0, 0};
    const size_t sizes[2] = {1000, 4000};
    for (int k = 0; k < 2; ++k) {
      std::string text = c.head;
      for (size_t i = 0; i < sizes[k]; ++i) text += (i ? ", " : "") + c.item(i);
      for (const bool failing : {false, true}) {
        const std::string statement = failing ? text + ", n.z = 1 / 0" : text;
        Seeded s;
        ASSERT_TRUE(s.engine.execute_script_mut(c.seed, s.store, "default", {}));
        ASSERT_TRUE(s.engine.parse_statement(statement));
        const testing::StoreSnapshot before = testing::snapshot_store(s.store, keys);
        const std::string order = key_order(s.store);
        g_allocations = 0;
        g_allocated_bytes = 0;
        auto r = s.engine.execute_script_mut(statement, s.store, "default", {});
        const size_t allocated = g_allocated_bytes;
        const std::string where = std::string(c.name) + ", " + std::to_string(sizes[k]) + " items";
        if (!failing) {
          ASSERT_TRUE(r) << where << ": " << r.error().to_string();
          bytes[k] = allocated;
          counts[k] = g_allocations;
          continue;
        }
        ASSERT_FALSE(r) << where;
        EXPECT_EQ(g_rollback_allocations, 0) << where << ": the rollback allocated";
        g_rollback_allocations = 0;
        for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(s.store, keys))) {
          ADD_FAILURE() << where << ", failing: changed " << d;
        }
        EXPECT_EQ(key_order(s.store), order) << where;
      }
    }
    // Four times the items: about four times the bytes and allocations
    // (a copy of the record per item would make it sixteen).
    EXPECT_LT(bytes[1], 6 * bytes[0]) << c.name << ": " << bytes[0] << " then " << bytes[1] << " bytes";
    EXPECT_LT(counts[1], 6 * counts[0]) << c.name << ": " << counts[0] << " then " << counts[1] << " allocations";
  }
}

// The error a statement that ran out of memory comes back with.
TEST(WriteOutOfMemory, TheErrorSaysSo) {
  Seeded s;
  ASSERT_FALSE(testing::seed_statement_store(s.store, s.engine));
  const std::string text = "UNWIND range(1, 100) AS i CREATE (:W {v: i})";
  (void)s.engine.parse_statement(text);
  if (!arm_value_memory_failure(-1, false)) GTEST_SKIP() << "the failure hook exists in debug builds only";
  const FailingRun run = run_failing(s, text, 50, false);
  ASSERT_TRUE(run.failed);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().to_string(), "Out of memory: the statement changed nothing");
}


// A rewrite of every node's vector on an index that many rewrites before
// left due for a rebuild, which so starts and takes over while the
// statement runs, with one allocation failing (or every one from it on) at
// points spread over the statement, each on a freshly seeded store: each
// run returns, as an error when an allocation failed; a failed run leaves
// the store equal to its snapshot (each node with the very vector it had in
// the index, every one found by a search) and no rollback allocated.
TEST(WriteOutOfMemory, ARewriteDuringAVectorIndexRebuildWithAllocationsFailing) {
  if (!arm_value_memory_failure(-1, false)) GTEST_SKIP() << "the rollback check exists in debug builds only";
  const std::vector<std::string> keys = {"i", "emb"};
  auto rewrite = [](int round) {
    return "MATCH (p:P) SET p.emb = [x IN range(1, 4) | toFloat((p.i * 7919 + x * 104729 + " + std::to_string(round) +
           " * 15485863) % 1009)]";
  };
  // 40 nodes given vectors, then rewritten 25 times: 1,000 replaced
  // points, short of a rebuild (1,024); the statement's 24th write finds
  // one due, and it takes over a few writes later (16 vectors copied per
  // write).
  constexpr int kSeedRounds = 26;
  auto seed = [&](GraphStore& store, QueryEngine& engine) {
    std::vector<std::string> statements = {
        "CREATE VECTOR INDEX pe FOR (p:P) ON (p.emb) OPTIONS {dimensions: 4, similarity: 'l2'}",
        "UNWIND range(1, 40) AS i CREATE (:P {i: i})",
    };
    for (int round = 1; round <= kSeedRounds; ++round) statements.push_back(rewrite(round));
    for (const std::string& s : statements) {
      auto r = engine.execute_script_mut(s, store, "default", {});
      ASSERT_TRUE(r) << s << ": " << r.error().to_string();
    }
  };
  const std::string text = rewrite(kSeedRounds + 1);
  std::unique_ptr<Seeded> s;
  testing::StoreSnapshot before;
  auto reseed = [&] {
    s = std::make_unique<Seeded>();
    seed(s->store, s->engine);
    ASSERT_TRUE(s->engine.parse_statement(text));
    before = testing::snapshot_store(s->store, keys);
  };
  // A clean run: what it allocates, and that a rebuild finished in it.
  reseed();
  const auto index = s->store.vector_indexes()->get_index("P", "emb");
  const uint64_t rebuilds = index->maintenance().rebuilds_finished;
  const size_t allocations = g_counted_allocations;
  g_recording_store = &s->store;
  ASSERT_TRUE(s->engine.execute_script_mut(text, s->store, "default", {}));
  g_recording_store = nullptr;
  const long made = static_cast<long>(g_counted_allocations - allocations);
  ASSERT_EQ(index->maintenance().rebuilds_finished, rebuilds + 1) << "no rebuild took over in the statement";
  ASSERT_GT(made, 40);
  size_t failing_runs = 0;
  constexpr long kPlaces = 24;
  for (const bool keep_failing : {false, true}) {
    for (long place = 0; place < kPlaces; ++place) {
      reseed();
      const long n = place * made / kPlaces;
      const std::string where = "allocation " + std::to_string(n) + " of " + std::to_string(made) + (keep_failing ? " on" : "");
      const auto [failed, threw, result] = run_counting(*s, text, PropertyMap{}, n, keep_failing);
      ASSERT_FALSE(threw) << where << ": an exception left the engine";
      ASSERT_EQ(g_rollback_allocations, 0) << where << ": the rollback allocated";
      if (!failed || result) continue;
      ++failing_runs;
      for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(s->store, keys))) {
        ADD_FAILURE() << where << " failed (" << result.error().to_string() << ")\n  changed " << d;
      }
      for (const std::string& p : testing::store_problems(s->store, keys)) ADD_FAILURE() << where << "\n  " << p;
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(failing_runs, kPlaces) << "the allocations were not counted";
}


// Nodes given vectors apart from their values (add_vector, each its own
// vector halved), then a statement rewriting every tenth node's vector
// round after round, with one allocation failing (or every one from it on)
// at places spread over the statement: each failed run leaves every search
// answering as it did before, the same nodes at the same distances in the
// same order, and no rollback allocated. At 2,000 nodes (searches read
// every stored vector before; the statement's insertions make the graph
// larger than that) and at 3,000 (searches walk the graph before too).
void rewrite_of_vectors_added_apart_with_allocations_failing(int64_t nodes) {
  constexpr size_t kDims = 8;
  const int64_t kNodes = nodes;
  constexpr int64_t kEvery = 10;
  constexpr int kRounds = 5;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> component(0.0f, 1.0f);
  auto random_vector = [&] {
    std::vector<float> v(kDims);
    for (float& x : v) x = component(random);
    return v;
  };
  std::vector<std::vector<float>> vectors(kNodes);
  for (auto& v : vectors) v = random_vector();
  std::vector<std::vector<float>> queries(100);
  for (auto& q : queries) q = random_vector();
  auto rows = [&](int64_t every) {
    PropertyValue::Array out;
    for (int64_t k = 0; k < kNodes; k += every) {
      PropertyValue::Array components;
      for (float x : vectors[static_cast<size_t>(k)]) components.emplace_back(static_cast<double>(x));
      PropertyMap row;
      row.emplace("k", PropertyValue(k));
      row.emplace("v", PropertyValue(std::move(components)));
      out.emplace_back(std::move(row));
    }
    return PropertyMap{{"rows", PropertyValue(std::move(out))}};
  };
  const PropertyMap rewritten = rows(kEvery);
  const std::string text = "UNWIND range(1, " + std::to_string(kRounds) +
                           ") AS r UNWIND $rows AS row MATCH (n:V {k: row.k}) SET n.v = [x IN row.v | x + r]";
  std::unique_ptr<Seeded> s;
  auto reseed = [&] {
    s = std::make_unique<Seeded>();
    for (const std::string& statement :
         {std::string("CREATE VECTOR INDEX vv FOR (n:V) ON (n.v) OPTIONS {dimensions: 8, similarity: 'cosine'}"),
          std::string("CREATE CONSTRAINT ON (n:V) ASSERT n.k IS UNIQUE"),
          std::string("UNWIND $rows AS row CREATE (:V {k: row.k, v: row.v})")}) {
      auto r = s->engine.execute_script_mut(statement, s->store, "default", rows(1));
      ASSERT_TRUE(r) << statement << ": " << r.error().to_string();
    }
    std::vector<NodeId> by_k(kNodes);
    s->store.for_each_node([&](const Node& n) { by_k[static_cast<size_t>(n.get_property("k")->as_integer())] = n.id; });
    for (int64_t k = 0; k < kNodes; k += kEvery) {
      std::vector<float> half = vectors[static_cast<size_t>(k)];
      for (float& x : half) x /= 2;
      ASSERT_TRUE(s->store.vector_indexes()->add_vector("V", "v", by_k[static_cast<size_t>(k)], half));
    }
    ASSERT_TRUE(s->engine.parse_statement(text));
  };
  auto answers = [&] {
    std::vector<VectorSearchResult> out;
    for (const auto& q : queries) {
      for (size_t k : {size_t{10}, size_t{50}}) out.push_back(*s->store.vector_search("V", "v", q, k));
    }
    for (int64_t k = 0; k < kNodes; k += kEvery) out.push_back(*s->store.vector_search("V", "v", vectors[static_cast<size_t>(k)], 10));
    return out;
  };
  // A clean run: what it allocates.
  ASSERT_NO_FATAL_FAILURE(reseed());
  const std::vector<VectorSearchResult> before = answers();
  const size_t allocations = g_counted_allocations;
  g_recording_store = &s->store;
  ASSERT_TRUE(s->engine.execute_script_mut(text, s->store, "default", rewritten));
  g_recording_store = nullptr;
  const long made = static_cast<long>(g_counted_allocations - allocations);
  ASSERT_GT(made, kNodes / kEvery);
  ASSERT_NO_FATAL_FAILURE(reseed());
  ASSERT_EQ(answers(), before);
  size_t failing_runs = 0;
  constexpr long kPlaces = 24;
  for (const bool keep_failing : {false, true}) {
    for (long place = 0; place < kPlaces; ++place) {
      const long n = place * made / kPlaces;
      const std::string where = std::to_string(nodes) + " nodes, allocation " + std::to_string(n) + " of " +
                                std::to_string(made) + (keep_failing ? " on" : "");
      const auto [failed, threw, result] = run_counting(*s, text, rewritten, n, keep_failing);
      ASSERT_FALSE(threw) << where << ": an exception left the engine";
      ASSERT_EQ(g_rollback_allocations, 0) << where << ": the rollback allocated";
      if (!failed || result) {
        // The statement went on: a fresh store for the next run.
        ASSERT_NO_FATAL_FAILURE(reseed());
        continue;
      }
      ++failing_runs;
      const std::vector<VectorSearchResult> after = answers();
      size_t changed = 0;
      for (size_t i = 0; i < after.size(); ++i) changed += after[i] == before[i] ? 0 : 1;
      ASSERT_EQ(changed, 0u) << where << " failed (" << result.error().to_string() << "): " << changed << " of "
                             << after.size() << " searches answer otherwise";
    }
  }
  EXPECT_GT(failing_runs, kPlaces) << "the allocations were not counted";
}

TEST(WriteOutOfMemory, AFailedRewriteOfVectorsAddedApartChangesNoSearch) {
  if (!arm_value_memory_failure(-1, false)) GTEST_SKIP() << "the rollback check exists in debug builds only";
  for (const int64_t nodes : {int64_t{2000}, int64_t{3000}}) {
    ASSERT_NO_FATAL_FAILURE(rewrite_of_vectors_added_apart_with_allocations_failing(nodes));
  }
}

// A vector graph keeps nothing of a step that ran out of memory: each
// allocation of making a graph, and of adding a point to one that holds a
// few hundred (so that the insertion searches its layers), fails in turn.
// A failed insertion leaves the graph's points as they were (the leak check
// of sanitised builds tells that nothing it allocated was lost).
TEST(WriteOutOfMemory, AVectorGraphKeepsNothingOfAFailedStep) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> component(-1.0f, 1.0f);
  auto random_vector = [&] {
    std::vector<float> v(4);
    for (float& x : v) x = component(random);
    return v;
  };
  auto create = [] { return HnswGraph::create(4, HnswGraph::Distance::SquaredL2, 8, 40); };
  size_t failing_creations = 0;
  for (long n = 0;; ++n) {
    g_failed = false;
    g_allocations_left = n;
    // Memory that runs out comes back as std::bad_alloc (or as the
    // library's failure): no graph either way.
    bool threw = false;
    std::expected<std::unique_ptr<HnswGraph>, std::string> graph = std::unexpected(std::string("not made"));
    try {
      graph = create();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    g_allocations_left = -1;
    if (!g_failed) {
      ASSERT_FALSE(threw);
      ASSERT_TRUE(graph) << graph.error();
      break;
    }
    ++failing_creations;
    EXPECT_TRUE(threw || !graph) << "allocation " << n << " failed, yet a graph was made";
  }
  EXPECT_GT(failing_creations, 3u) << "the allocations were not counted";

  auto made = create();
  ASSERT_TRUE(made) << made.error();
  HnswGraph& graph = **made;
  constexpr size_t kPoints = 300;
  for (uint64_t label = 1; label <= kPoints; ++label) ASSERT_TRUE(graph.add(random_vector().data(), label));
  const std::vector<float> query = random_vector();
  // Every live point (a search this broad reads every stored vector).
  const auto before = graph.search(query.data(), kPoints + 1, 1);
  ASSERT_TRUE(before) << before.error();
  ASSERT_EQ(before->size(), kPoints);
  const std::vector<float> added = random_vector();
  size_t failing_adds = 0;
  for (long n = 0;; ++n) {
    const uint64_t label = 1000 + static_cast<uint64_t>(n);
    const std::string where = "allocation " + std::to_string(n);
    g_failed = false;
    g_allocations_left = n;
    std::expected<size_t, std::string> result = 0;
    bool threw = false;
    try {
      result = graph.add(added.data(), label);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    g_allocations_left = -1;
    if (!g_failed) {
      ASSERT_FALSE(threw) << where;
      ASSERT_TRUE(result) << where << ": " << result.error();
      EXPECT_TRUE(graph.has_label(label));
      break;
    }
    ++failing_adds;
    ASSERT_TRUE(threw) << where << " failed, yet the point was " << (result ? "added" : "refused");
    EXPECT_FALSE(graph.has_label(label)) << where;
    EXPECT_EQ(graph.point_count(), kPoints) << where;
    EXPECT_EQ(graph.deleted_count(), 0u) << where;
    const auto after = graph.search(query.data(), kPoints + 1, 1);
    ASSERT_TRUE(after) << where << ": " << after.error();
    EXPECT_EQ(*after, *before) << where;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(failing_adds, 3u) << "the allocations were not counted";
}

}  // namespace
}  // namespace kestravel
