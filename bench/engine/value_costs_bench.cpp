// Statements whose every row builds or groups a value, for comparing the
// cost of the value checks (nesting) and walks (grouping hash) across
// builds: DISTINCT and grouping over Integer and map keys, and building a
// list or map per element. Each statement runs `rounds` times through the
// query engine; the program prints the best and the median time of each.
//
//   bench_value_costs_bench [rounds] [case]
//
// With a case number only that statement runs (one round for an
// instruction count under callgrind: rounds 1).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"

using namespace kestravel;

namespace {

const char* const kStatements[] = {
    "UNWIND range(1, 1000000) AS i RETURN count(DISTINCT i % 50000)",
    "UNWIND range(1, 1000000) AS i RETURN count(DISTINCT {a: i % 50000})",
    "UNWIND range(1, 1000000) AS i WITH i % 50000 AS k, count(*) AS c RETURN count(*)",
    "UNWIND range(1, 1000000) AS i WITH {a: i % 50000} AS k, count(*) AS c RETURN count(*)",
    "RETURN size([x IN range(1, 1000000) | [x]])",
    "RETURN size([x IN range(1, 1000000) | {a: x}])",
    "RETURN size([x IN range(1, 1000000) | [x, [x]]])",
};

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;
  QueryEngine engine;
  GraphStore store;
  const int count = static_cast<int>(std::size(kStatements));
  for (int i = 0; i < count; ++i) {
    if (only >= 0 && i != only) continue;
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      const double start = now_seconds();
      auto result = engine.execute(kStatements[i], store);
      times.push_back(now_seconds() - start);
      if (!result) {
        std::fprintf(stderr, "%s: %s\n", kStatements[i], result.error().to_string().c_str());
        return 1;
      }
    }
    std::sort(times.begin(), times.end());
    std::printf("%d  best %7.1f ms  median %7.1f ms  %s\n", i, times.front() * 1e3, times[times.size() / 2] * 1e3,
                kStatements[i]);
  }
  return 0;
}
