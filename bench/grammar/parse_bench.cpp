// Parse time of typical statements (microseconds per query = time / 1000).
#include <benchmark/benchmark.h>

#include <string>

#include "query/grammar/parser.h"
#include "typical_queries.h"

namespace {

// The statement texts live in typical_queries.h, so an edit there changes what the matching
// benchmark here measures.
const char* kMatch = kestravel::bench::kMatchQuery;
const char* kCreate = kestravel::bench::kCreateQuery;
const char* kUnwind = kestravel::bench::kUnwindQuery;
const char* kMultiPart = kestravel::bench::kMultiPartQuery;

// The text is copied into a string once, before timing starts, while each result is destroyed
// inside the loop, so freeing it counts towards the time. The result is not checked for failure,
// which lets the syntax error case share this loop.
void parse_one(benchmark::State& state, const char* q) {
  std::string text = q;
  for (auto _ : state) {
    auto r = kestravel::parse_cypher(text);
    benchmark::DoNotOptimize(r);
  }
  // Throughput counts query text: 1,000 parses of a 30-byte statement make 30,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MatchVarLength(benchmark::State& s) { parse_one(s, kMatch); }
void BM_CreateWithMap(benchmark::State& s) { parse_one(s, kCreate); }
void BM_UnwindBatch(benchmark::State& s) { parse_one(s, kUnwind); }
void BM_MultiPart(benchmark::State& s) { parse_one(s, kMultiPart); }
// The = has no right operand before RETURN, so this case times the path that ends in an error.
void BM_SyntaxError(benchmark::State& s) { parse_one(s, "MATCH (n) WHERE n.x = RETURN n"); }

}  // namespace

BENCHMARK(BM_MatchVarLength)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateWithMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnwindBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultiPart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyntaxError)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
