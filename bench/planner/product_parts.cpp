// Products of pattern parts through the query engine: a MATCH of a costly
// part (variable-length paths from every :A node) and a cheap one (:B nodes
// tested on a property), the cheap part without rows or with one row,
// written first or last, joined on a property, and in its two-clause form
// (the cheap part in a MATCH of its own before the costly one).
//
//   bench_product_parts [Google Benchmark flags]
//
// The graph: 2,000 :A and 5,000 :B nodes, each with an "i" (its position
// among the nodes of its label), and 21,000 R relationships between
// uniformly random nodes (seed 7): the costly part gives about 25,000 rows
// per hop count. No node has i = -1; one :B node has i = 7. Each case
// counts its rows; its counter "rows" is the count the statement returns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

constexpr uint64_t kA = 2'000;
constexpr uint64_t kB = 5'000;
constexpr uint64_t kRelationships = 21'000;

struct Fixture {
  GraphStore store;
  QueryEngine engine;

  Fixture() {
    std::vector<NodeId> nodes;
    nodes.reserve(kA + kB);
    auto add = [&](const char* label, uint64_t count) {
      for (uint64_t i = 0; i < count; ++i) {
        const NodeId id = store.create_node(label);
        (void)store.set_node_property("default", id, "i", PropertyValue(static_cast<int64_t>(i)));
        nodes.push_back(id);
      }
    };
    add("A", kA);
    add("B", kB);
    std::mt19937_64 rng(7);
    for (uint64_t i = 0; i < kRelationships; ++i) {
      (void)store.create_edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], "R");
    }
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// The costly part: paths of one to three hops from every :A node.
#define COSTLY "(a:A)-[:R*1..3]->(b)"

void run_statement(benchmark::State& state, const char* statement) {
  Fixture& f = fixture();
  int64_t rows = 0;
  for (auto _ : state) {
    auto r = f.engine.execute_script(statement, f.store, {});
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    const Value* n = r->rows.empty() ? nullptr : r->rows[0].get("n");
    if (n == nullptr || !n->is_property() || !n->as_property().is_integer()) {
      state.SkipWithError("the statement gave no count");
      return;
    }
    rows = n->as_property().as_integer();
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel("count " + std::to_string(rows));
}

void BM_EmptyPartFirst(benchmark::State& state) {
  run_statement(state, "MATCH (x:B {i: -1}), " COSTLY " RETURN count(*) AS n");
}
void BM_EmptyPartLast(benchmark::State& state) {
  run_statement(state, "MATCH " COSTLY ", (x:B {i: -1}) RETURN count(*) AS n");
}
void BM_EmptyPartJoinedOnAProperty(benchmark::State& state) {
  run_statement(state, "MATCH " COSTLY ", (x:B {i: -1}) WHERE x.i = b.i RETURN count(*) AS n");
}
void BM_EmptyPartTwoClauses(benchmark::State& state) {
  run_statement(state, "MATCH (x:B {i: -1}) MATCH " COSTLY " RETURN count(*) AS n");
}
void BM_EmptyPartTwoClausesJoinedOnAProperty(benchmark::State& state) {
  run_statement(state, "MATCH (x:B {i: -1}) MATCH " COSTLY " WHERE b.i = x.i RETURN count(*) AS n");
}
void BM_OneRowPartFirst(benchmark::State& state) {
  run_statement(state, "MATCH (x:B {i: 7}), " COSTLY " RETURN count(*) AS n");
}
void BM_OneRowPartLast(benchmark::State& state) {
  run_statement(state, "MATCH " COSTLY ", (x:B {i: 7}) RETURN count(*) AS n");
}
void BM_OneRowPartTwoClauses(benchmark::State& state) {
  run_statement(state, "MATCH (x:B {i: 7}) MATCH " COSTLY " RETURN count(*) AS n");
}

BENCHMARK(BM_EmptyPartFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyPartLast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyPartJoinedOnAProperty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyPartTwoClauses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyPartTwoClausesJoinedOnAProperty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRowPartFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRowPartLast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneRowPartTwoClauses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestravel

BENCHMARK_MAIN();
