// Parse plus syntax-tree build of the grammar benchmark's typical statements,
// beside the grammar parse alone as the reference measured in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "query/grammar/parser.h"
#include "query/parser/parse_query.h"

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

void build_one(benchmark::State& state, const char* q) {
  std::string text = q;
  for (auto _ : state) {
    auto r = kestravel::parse_query(text);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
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
