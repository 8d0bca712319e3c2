// Write statements whose cost must follow the items they write, not the
// history before them or the square of their size:
//   BM_VectorRewriteRounds  1,000 :P nodes with an 8-dimensional L2 vector
//                           index; every round rewrites every node's vector
//                           in one statement (MATCH (p:P) SET p.emb = ...),
//                           then runs 100 searches for the 10 nearest. The
//                           counters give the statement's time and a
//                           search's at rounds 1, 10, 25 and 50, and the
//                           points the serving graph stores at the end.
//   BM_VectorWritesBesideHeldPoints/N/K
//                           N :P nodes with a 2-dimensional vector index;
//                           one statement drops every node's vector (the
//                           index holds the N points for the statement's
//                           rollback, none live), then sets and removes
//                           node 0's vector K times. The counter write_us is
//                           one such write's time: the statement's, less
//                           that of the same statement with K = 0 on the
//                           same data, over 2K writes; it should not follow N.
//   BM_SetManyLabels/N      MATCH (n:City {id: 1}) SET n:L0, ..., n:L<N-1>
//                           on a fresh store.
//   BM_SetManyProperties/N  the same with N properties, for comparison.
//
//   bench_rewrite_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <absl/strings/str_cat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"

using namespace kestravel;

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool run(QueryEngine& engine, GraphStore& store, const std::string& text) {
  auto r = engine.execute_script_mut(text, store, "default", {});
  if (!r) std::fprintf(stderr, "%s: %s\n", text.substr(0, 80).c_str(), r.error().to_string().c_str());
  return r.has_value();
}

void BM_VectorRewriteRounds(benchmark::State& state) {
  constexpr int kNodes = 1000;
  constexpr int kRounds = 50;
  constexpr int kSearches = 100;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<GraphStore>();
    QueryEngine engine;
    if (!run(engine, *store,
             "CREATE VECTOR INDEX pe FOR (p:P) ON (p.emb) OPTIONS {dimensions: 8, similarity: 'l2'}") ||
        !run(engine, *store,
             "UNWIND range(1, " + std::to_string(kNodes) + ") AS i CREATE (:P {i: i, emb: [x IN range(1, 8) | rand()]})")) {
      state.SkipWithError("setup failed");
      return;
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<std::vector<float>> queries(kSearches, std::vector<float>(8));
    for (auto& q : queries) {
      for (float& x : q) x = u(rng);
    }
    state.ResumeTiming();
    for (int round = 1; round <= kRounds; ++round) {
      const double start = now_seconds();
      if (!run(engine, *store, "MATCH (p:P) SET p.emb = [x IN range(1, 8) | rand()]")) {
        state.SkipWithError("rewrite failed");
        return;
      }
      const double written = now_seconds();
      size_t found = 0;
      for (const auto& q : queries) {
        auto hits = store->vector_search("P", "emb", q, 10);
        found += hits ? hits->size() : 0;
      }
      const double searched = now_seconds();
      benchmark::DoNotOptimize(found);
      if (round == 1 || round == 10 || round == 25 || round == 50) {
        const std::string at = absl::StrCat("r", round);
        state.counters["write_ms_" + at] = (written - start) * 1e3;
        state.counters["search_us_" + at] = (searched - written) * 1e6 / kSearches;
      }
    }
    state.counters["graph_points"] =
        static_cast<double>(store->vector_indexes()->get_index("P", "emb")->maintenance().graph_points);
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VectorRewriteRounds)->Iterations(1)->Unit(benchmark::kSecond);

// The seconds that the statement of BM_VectorWritesBesideHeldPoints takes,
// with `writes` writes, on a fresh store of `nodes` nodes; negative when it
// fails.
double held_points_statement(int64_t nodes, int64_t writes) {
  auto store = std::make_unique<GraphStore>();
  QueryEngine engine;
  if (!run(engine, *store, "CREATE VECTOR INDEX pe FOR (p:P) ON (p.emb) OPTIONS {dimensions: 2, similarity: 'l2'}") ||
      !run(engine, *store,
           "UNWIND range(0, " + std::to_string(nodes - 1) + ") AS i CREATE (:P {i: i, emb: [toFloat(i), 1.0]})")) {
    return -1;
  }
  const double start = now_seconds();
  const bool done = run(engine, *store,
                        "MATCH (p:P) REMOVE p.emb WITH count(*) AS c MATCH (x:P {i: 0}) FOREACH (k IN range(1, " +
                            std::to_string(writes) + ") | SET x.emb = [toFloat(k), 2.0] REMOVE x.emb) RETURN count(*)");
  const double seconds = now_seconds() - start;
  store.reset();
  return done ? seconds : -1;
}

void BM_VectorWritesBesideHeldPoints(benchmark::State& state) {
  const int64_t nodes = state.range(0);
  const int64_t writes = state.range(1);
  for (auto _ : state) {
    state.PauseTiming();
    const double without = held_points_statement(nodes, 0);
    const double with = held_points_statement(nodes, writes);
    if (without < 0 || with < 0) {
      state.SkipWithError("statement failed");
      return;
    }
    state.SetIterationTime(with);
    state.counters["write_us"] = (with - without) * 1e6 / static_cast<double>(2 * writes);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VectorWritesBesideHeldPoints)
    ->Args({1000, 4000})
    ->Args({8000, 4000})
    ->Args({32000, 4000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// MATCH (n:City {id: 1}) SET <item(0)>, ..., <item(n - 1)>, timed on a
// fresh store (the parse included).
template <typename Item>
void set_many(benchmark::State& state, Item item) {
  const auto n = static_cast<size_t>(state.range(0));
  std::string text = "MATCH (n:City {id: 1}) SET ";
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) text += ", ";
    text += item(i);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<GraphStore>();
    QueryEngine engine;
    if (!run(engine, *store, "CREATE (:City {id: 1})")) {
      state.SkipWithError("setup failed");
      return;
    }
    state.ResumeTiming();
    if (!run(engine, *store, text)) {
      state.SkipWithError("SET failed");
      return;
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_SetManyLabels(benchmark::State& state) {
  set_many(state, [](size_t i) { return "n:L" + std::to_string(i); });
}
BENCHMARK(BM_SetManyLabels)->Arg(1000)->Arg(10000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SetManyProperties(benchmark::State& state) {
  set_many(state, [](size_t i) { return "n.k" + std::to_string(i) + " = " + std::to_string(i); });
}
BENCHMARK(BM_SetManyProperties)->Arg(1000)->Arg(10000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
