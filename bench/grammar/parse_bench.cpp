// Parse time of typical statements (microseconds per query = time / 1000).
#include <benchmark/benchmark.h>

#include <string>

#include "query/grammar/parser.h"

namespace {

const char* kMatch =
    "MATCH (a:Person {name: $name})-[:KNOWS*1..3]->(b:Person) WHERE b.age > 30 AND a <> b "
    "RETURN b.name AS name, count(*) AS friends ORDER BY friends DESC LIMIT 10";
const char* kCreate =
    "CREATE (n:Person {name: 'Bob', age: 42, email: 'bob@example.com', tags: ['a', 'b'], "
    "active: true}) RETURN n";
const char* kUnwind =
    "UNWIND $rows AS row MERGE (n:Item {id: row.id}) ON CREATE SET n.name = row.name, "
    "n.price = row.price ON MATCH SET n.updated = timestamp() RETURN count(n)";
const char* kMultiPart =
    "MATCH (u:User)-[:BOUGHT]->(p:Product) WITH u, collect(p) AS items WHERE size(items) > 2 "
    "UNWIND items AS i RETURN u.id, i.sku ORDER BY u.id";

void parse_one(benchmark::State& state, const char* q) {
  std::string text = q;
  for (auto _ : state) {
    auto r = kestravel::parse_cypher(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_MatchVarLength(benchmark::State& s) { parse_one(s, kMatch); }
void BM_CreateWithMap(benchmark::State& s) { parse_one(s, kCreate); }
void BM_UnwindBatch(benchmark::State& s) { parse_one(s, kUnwind); }
void BM_MultiPart(benchmark::State& s) { parse_one(s, kMultiPart); }
void BM_SyntaxError(benchmark::State& s) { parse_one(s, "MATCH (n) WHERE n.x = RETURN n"); }

}  // namespace

BENCHMARK(BM_MatchVarLength)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateWithMap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnwindBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultiPart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyntaxError)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
