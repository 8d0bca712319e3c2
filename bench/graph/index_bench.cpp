// Property index reads and writes as loads make them. Lookups as a
// relationship load makes them: batches of
// 10,000 random Integer keys looked up in ascending order under one reader,
// in an index of N keys 0..N-1, with and without the prefetch of later
// keys. The cost per lookup should not grow much with N.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "index/manager.h"

namespace kestravel {
namespace {

constexpr size_t kBatch = 10'000;

// 64 batches of kBatch random keys below n, each sorted.
std::vector<std::vector<PropertyValue>> sorted_batches(int64_t n) {
  std::mt19937_64 rng(41);
  std::vector<std::vector<PropertyValue>> batches(64);
  for (auto& batch : batches) {
    std::vector<int64_t> keys(kBatch);
    for (auto& k : keys) k = static_cast<int64_t>(rng() % static_cast<uint64_t>(n));
    std::sort(keys.begin(), keys.end());
    for (int64_t k : keys) batch.emplace_back(k);
  }
  return batches;
}

// `ahead` > 0: each key prefetched that many lookups before its own, as
// the by-property lookups of a load do.
void sorted_batch(benchmark::State& state, size_t ahead) {
  const auto n = static_cast<int64_t>(state.range(0));
  PropertyIndex index;
  for (int64_t i = 0; i < n; ++i) index.insert(PropertyValue(i), NodeId{static_cast<uint64_t>(i + 1)});
  const auto batches = sorted_batches(n);
  std::vector<NodeId> out;
  size_t b = 0;
  for (auto _ : state) {
    out.clear();
    PropertyIndex::Reader reader(index);
    const std::vector<PropertyValue>& keys = batches[b];
    for (size_t k = 0; k < std::min(ahead, keys.size()); ++k) reader.prefetch(keys[k]);
    for (size_t k = 0; k < keys.size(); ++k) {
      if (ahead != 0 && k + ahead < keys.size()) reader.prefetch(keys[k + ahead]);
      reader.lookup_into(keys[k], out);
    }
    benchmark::DoNotOptimize(out.data());
    b = (b + 1) % batches.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}
void BM_IndexSortedBatch(benchmark::State& state) { sorted_batch(state, 0); }
void BM_IndexSortedBatchPrefetched(benchmark::State& state) { sorted_batch(state, 8); }
BENCHMARK(BM_IndexSortedBatch)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000);
BENCHMARK(BM_IndexSortedBatchPrefetched)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000);

// Filling an index as a node load does: ascending Integer keys, inserted in
// batches of 1,024 under one lock each. Time per key.
void BM_IndexFillAscending(benchmark::State& state) {
  const auto n = static_cast<int64_t>(state.range(0));
  std::vector<PropertyValue> values;
  values.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) values.emplace_back(i);
  std::vector<IndexEntry> entries;
  for (auto _ : state) {
    PropertyIndex index;
    for (int64_t lo = 0; lo < n; lo += 1024) {
      entries.clear();
      for (int64_t i = lo; i < std::min(n, lo + 1024); ++i) {
        entries.push_back({&values[static_cast<size_t>(i)], NodeId{static_cast<uint64_t>(i + 1)}});
      }
      index.insert_many(entries);
    }
    benchmark::DoNotOptimize(index.key_count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_IndexFillAscending)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Filling an index in random key order (keys 0..N-1 shuffled), one insert
// each. Time per key.
void BM_IndexFillRandom(benchmark::State& state) {
  const auto n = static_cast<int64_t>(state.range(0));
  std::vector<int64_t> keys(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = i;
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
  for (auto _ : state) {
    PropertyIndex index;
    for (int64_t k : keys) index.insert(PropertyValue(k), NodeId{static_cast<uint64_t>(k + 1)});
    benchmark::DoNotOptimize(index.key_count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_IndexFillRandom)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestravel

BENCHMARK_MAIN();
