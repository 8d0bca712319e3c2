// Planning a variable-length relationship against the lower bound of its
// range: MATCH (a)-[*L..L]->(b) RETURN count(*) for L = 10, 10^3, 10^6 and
// 10^9, planned (plan_query on the parsed statement, nothing run) on a graph
// of 20 :N nodes and one :R relationship, where each hop is estimated to
// branch less than once. Planning takes the same time whatever L is.
//
//   bench_range_planning [Google Benchmark flags]
//
// Each case also runs the statement once, before it is timed, and fails
// unless the count is 0 (no path of L hops).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/parser/parse_query.h"
#include "query/planner/planner.h"

namespace kestravel {
namespace {

struct Fixture {
  GraphStore store;
  QueryEngine engine;

  Fixture() {
    std::vector<NodeId> nodes;
    for (int i = 0; i < 20; ++i) nodes.push_back(store.create_node("N"));
    (void)store.create_edge(nodes[0], nodes[1], "R");
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_PlanRangeByLowerBound(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string bound = std::to_string(state.range(0));
  const std::string text = "MATCH (a)-[*" + bound + ".." + bound + "]->(b) RETURN count(*) AS n";
  auto answer = f.engine.execute(text, f.store);
  const Value* n = answer && answer->rows.size() == 1 ? answer->rows[0].get("n") : nullptr;
  if (n == nullptr || !n->is_property() || !n->as_property().is_integer() || n->as_property().as_integer() != 0) {
    state.SkipWithError(answer ? "the statement did not count 0 paths" : answer.error().to_string().c_str());
    return;
  }
  auto query = parse_query(text);
  if (!query) {
    state.SkipWithError("the statement did not parse");
    return;
  }
  const Planner planner;
  for (auto _ : state) {
    auto planned = plan_query(planner, *query, f.store);
    if (!planned) {
      state.SkipWithError(planned.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(planned->root.get());
  }
}

BENCHMARK(BM_PlanRangeByLowerBound)
    ->Arg(10)
    ->Arg(1'000)
    ->Arg(1'000'000)
    ->Arg(1'000'000'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestravel

BENCHMARK_MAIN();
