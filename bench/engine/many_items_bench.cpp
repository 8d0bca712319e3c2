// One statement that writes many labels or removes many properties of one
// node that has relationships; its cost must follow the items, whatever the
// node's relationships (each counts in the catalog's per-label relationship
// counts):
//   BM_SetLabels/L/R        MATCH (n:City {id: 1}) SET n:L0, ..., n:L<L-1>,
//                           on a City with R relationships to R :Other nodes.
//   BM_SetLabelsFailing/L/R the same, then failing (a division by zero), so
//                           that every label is taken back.
//   BM_RemoveLabels/L/R     REMOVE of the L labels set before, in the order
//                           set.
//   BM_RemoveProperties/P/R REMOVE n.p0, ..., n.p<P-1> of a City holding
//                           them.
//   BM_RemovePropertiesFailing/P/R
//                           the same, then failing, so that every property
//                           is put back.
//   BM_SetProperties/P/R    SET n.p0 = 0, ..., n.p<P-1> = P-1 (each key
//                           sorting before those written before it).
//   BM_SetPropertiesFailing/P/R
//                           the same, then failing.
//   BM_MergeMap/P/R         SET n += {p0: 0, ...} of P keys.
// Each times the one statement (its parse included) on a fresh store.
//
//   bench_many_items_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <absl/strings/str_cat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "graph/store.h"
#include "query/engine/engine.h"

using namespace kestravel;

namespace {

bool run(QueryEngine& engine, GraphStore& store, const std::string& text) {
  auto r = engine.execute_script_mut(text, store, "default", {});
  return r.has_value();
}

// `<item(0)>, ..., <item(n - 1)>`.
template <typename Item>
std::string joined(size_t n, Item item) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out += ", ";
    out += item(i);
  }
  return out;
}

std::string label(size_t i) { return "n:L" + std::to_string(i); }

// A key that sorts before the keys of smaller i.
std::string key(size_t i) { return absl::StrCat("p", 1000000 - i); }
std::string property(size_t i) { return "n." + key(i); }
std::string assignment(size_t i) { return property(i) + " = " + std::to_string(i); }

enum class Kind {
  SetLabels,
  SetLabelsFailing,
  RemoveLabels,
  RemoveProperties,
  RemovePropertiesFailing,
  SetProperties,
  SetPropertiesFailing,
  MergeMap,
};

void many_items(benchmark::State& state, Kind kind) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto rels = static_cast<size_t>(state.range(1));
  const std::string match = "MATCH (n:City {id: 1}) ";
  std::string prepare;
  std::string timed;
  switch (kind) {
    case Kind::SetLabels: timed = match + "SET " + joined(n, label); break;
    case Kind::SetLabelsFailing: timed = match + "SET " + joined(n, label) + " WITH n SET n.f = 1 / n.zero"; break;
    case Kind::RemoveLabels:
      prepare = match + "SET " + joined(n, label);
      timed = match + "REMOVE " + joined(n, label);
      break;
    case Kind::RemoveProperties:
    case Kind::RemovePropertiesFailing:
      prepare = match + "SET " + joined(n, assignment);
      timed = match + "REMOVE " + joined(n, property);
      if (kind == Kind::RemovePropertiesFailing) timed += " WITH n SET n.f = 1 / n.zero";
      break;
    case Kind::SetProperties: timed = match + "SET " + joined(n, assignment); break;
    case Kind::SetPropertiesFailing: timed = match + "SET " + joined(n, assignment) + " WITH n SET n.f = 1 / n.zero"; break;
    case Kind::MergeMap:
      timed = match + "SET n += {" + joined(n, [](size_t i) { return key(i) + ": " + std::to_string(i); }) + "}";
      break;
  }
  const bool fails = kind == Kind::SetLabelsFailing || kind == Kind::RemovePropertiesFailing ||
                     kind == Kind::SetPropertiesFailing;
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<GraphStore>();
    QueryEngine engine;
    bool ready = run(engine, *store, "CREATE (:City {id: 1, zero: 0})");
    if (rels != 0) {
      ready = ready && run(engine, *store,
                           "MATCH (c:City {id: 1}) UNWIND range(1, " + std::to_string(rels) +
                               ") AS i CREATE (c)-[:ROAD]->(:Other {i: i})");
    }
    if (!prepare.empty()) ready = ready && run(engine, *store, prepare);
    if (!ready) {
      state.SkipWithError("setup failed");
      return;
    }
    state.ResumeTiming();
    if (run(engine, *store, timed) == fails) {
      state.SkipWithError(fails ? "the statement did not fail" : "the statement failed");
      return;
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void labels_and_relationships(benchmark::internal::Benchmark* b) {
  for (int64_t rels : {1, 100}) {
    for (int64_t labels : {10000, 40000, 80000}) b->Args({labels, rels});
  }
}

void BM_SetLabels(benchmark::State& state) { many_items(state, Kind::SetLabels); }
BENCHMARK(BM_SetLabels)->Apply(labels_and_relationships)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SetLabelsFailing(benchmark::State& state) { many_items(state, Kind::SetLabelsFailing); }
BENCHMARK(BM_SetLabelsFailing)->Apply(labels_and_relationships)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RemoveLabels(benchmark::State& state) { many_items(state, Kind::RemoveLabels); }
BENCHMARK(BM_RemoveLabels)->Apply(labels_and_relationships)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RemoveProperties(benchmark::State& state) { many_items(state, Kind::RemoveProperties); }
void properties(benchmark::internal::Benchmark* b) {
  for (int64_t count : {10000, 40000, 80000}) b->Args({count, 1});
}

BENCHMARK(BM_RemoveProperties)->Apply(properties)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RemovePropertiesFailing(benchmark::State& state) { many_items(state, Kind::RemovePropertiesFailing); }
BENCHMARK(BM_RemovePropertiesFailing)->Apply(properties)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SetProperties(benchmark::State& state) { many_items(state, Kind::SetProperties); }
BENCHMARK(BM_SetProperties)->Apply(properties)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SetPropertiesFailing(benchmark::State& state) { many_items(state, Kind::SetPropertiesFailing); }
BENCHMARK(BM_SetPropertiesFailing)->Apply(properties)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MergeMap(benchmark::State& state) { many_items(state, Kind::MergeMap); }
BENCHMARK(BM_MergeMap)->Apply(properties)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
