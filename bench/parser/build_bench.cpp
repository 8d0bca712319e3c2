// Parse plus syntax-tree build of the grammar benchmark's typical statements,
// beside the grammar parse alone as the reference measured in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "query/grammar/parser.h"
#include "typical_queries.h"
#include "query/parser/parse_query.h"

namespace {

// Measures two routes over the same four query texts: build_one times parse_query and grammar_only
// times parse_cypher. Each BM_ function ties one text to one route, and the BENCHMARK lines
// register them all in microseconds. A Build case and the GrammarOnly case with the same suffix
// share their text, so their two times can be compared directly.
const char* kMatch = kestravel::bench::kMatchQuery;
const char* kCreate = kestravel::bench::kCreateQuery;
const char* kUnwind = kestravel::bench::kUnwindQuery;
const char* kMultiPart = kestravel::bench::kMultiPartQuery;

void build_one(benchmark::State& state, const char* q) {
  // Copied once before the loop, so building the string is not timed.
  std::string text = q;
  for (auto _ : state) {
    auto r = kestravel::parse_query(text);
    // Marks the case as failed, so a rejected statement is not reported as a quick parse.
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    // Keeps the compiler from dropping the unused result. r is destroyed at the end of each
    // iteration, so its release is timed too.
    benchmark::DoNotOptimize(r);
  }
}

void grammar_only(benchmark::State& state, const char* q) {
  std::string text = q;
  for (auto _ : state) {
    auto r = kestravel::parse_cypher(text);
    benchmark::DoNotOptimize(r);
  }
}

void BM_Build_MatchVarLength(benchmark::State& s) { build_one(s, kMatch); }
void BM_Build_CreateWithMap(benchmark::State& s) { build_one(s, kCreate); }
void BM_Build_UnwindBatch(benchmark::State& s) { build_one(s, kUnwind); }
void BM_Build_MultiPart(benchmark::State& s) { build_one(s, kMultiPart); }
void BM_GrammarOnly_MatchVarLength(benchmark::State& s) { grammar_only(s, kMatch); }
void BM_GrammarOnly_CreateWithMap(benchmark::State& s) { grammar_only(s, kCreate); }
void BM_GrammarOnly_UnwindBatch(benchmark::State& s) { grammar_only(s, kUnwind); }
void BM_GrammarOnly_MultiPart(benchmark::State& s) { grammar_only(s, kMultiPart); }

}  // namespace

BENCHMARK(BM_Build_MatchVarLength)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build_CreateWithMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build_UnwindBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build_MultiPart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrammarOnly_MatchVarLength)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrammarOnly_CreateWithMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrammarOnly_UnwindBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrammarOnly_MultiPart)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
