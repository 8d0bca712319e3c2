// Statements over a list of N nodes, relationships, paths or maps that a
// WITH collected, each beside the same statement over a list of N integers:
// every row made after the WITH (by UNWIND, FOREACH, a comprehension, a
// quantifier, a pattern comprehension, CALL ... YIELD, OPTIONAL MATCH,
// ORDER BY, DISTINCT, grouping) holds the list, so a row copy that copied
// it would make the statement quadratic in N. The store holds N :P nodes,
// each with one :R relationship to a :Q node.
//
//   bench_entity_lists_bench [sizes] [--cases FIRST-LAST] [--only CASE] [--against PROGRAM]
//
// sizes: comma-separated N (default 5000,20000,100000); --cases: the cases
// from FIRST to LAST (from 0; default all; the first six are the ones of
// the 6x rule: --cases 0-5). Prints, per case
// and size, the processor time of the entity statement and of its integer
// counterpart (CLOCK_PROCESS_CPUTIME_ID), and their ratio; each statement
// runs once, on a store of its own. Reads run on the read path with a
// clock that never passes the deadline, so that a slow build's runs finish
// too.
//
// --only CASE runs only that case's entity statement (CASE from 0; CASE + 100
// its integer counterpart), once per size: for an instruction count of the
// statement alone under callgrind, counting only run_measured:
//   valgrind --tool=callgrind --collect-atstart=no \
//     --toggle-collect='*run_measured*' bench_entity_lists_bench 5000 --only 0
//
// --against PROGRAM (this benchmark built from another tree) runs every
// statement in both programs, one child process per statement and size,
// the two programs in turn, and prints the two times side by side.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"

using namespace kestravel;

namespace {

struct Case {
  const char* name;
  const char* entities;
  const char* integers;
};

// The six statements that must cost at most 6x from 5,000 to 20,000, then
// the other places rows holding the list are made.
const Case kCases[] = {
    {"UNWIND nodes", "MATCH (a:P) WITH collect(a) AS ns UNWIND ns AS n RETURN count(n)",
     "MATCH (a:P) WITH collect(a.id) AS ns UNWIND ns AS n RETURN count(n)"},
    {"UNWIND relationships", "MATCH ()-[r:R]->() WITH collect(r) AS rs UNWIND rs AS r RETURN count(r)",
     "MATCH ()-[r:R]->() WITH collect(id(r)) AS rs UNWIND rs AS r RETURN count(r)"},
    {"UNWIND paths", "MATCH p = (:P)-[:R]->() WITH collect(p) AS ps UNWIND ps AS p RETURN count(p)",
     "MATCH p = (:P)-[:R]->() WITH collect(length(p)) AS ps UNWIND ps AS p RETURN count(p)"},
    {"index by UNWIND", "MATCH (a:P) WITH collect(a) AS ns UNWIND range(0, size(ns) - 1) AS i RETURN count(ns[i])",
     "MATCH (a:P) WITH collect(a.id) AS ns UNWIND range(0, size(ns) - 1) AS i RETURN count(ns[i])"},
    {"FOREACH", "MATCH (a:P) WITH collect(a) AS ns FOREACH (n IN ns | SET n.z = 1) RETURN size(ns)",
     "MATCH (a:P) WITH collect(a.id) AS ns MATCH (q:Q {id: 0}) FOREACH (i IN ns | SET q.z = i) RETURN size(ns)"},
    {"UNWIND maps", "MATCH (a:P) WITH collect({n: a}) AS ms UNWIND ms AS m RETURN count(m)",
     "MATCH (a:P) WITH collect({n: a.id}) AS ms UNWIND ms AS m RETURN count(m)"},
    {"list comprehension", "MATCH (a:P) WITH collect(a) AS ns RETURN size([x IN ns | ns[0]])",
     "MATCH (a:P) WITH collect(a.id) AS ns RETURN size([x IN ns | ns[0]])"},
    {"any / all", "MATCH (a:P) WITH collect(a) AS ns RETURN any(x IN ns WHERE x = ns[-1]), all(x IN ns WHERE size(ns) > 0)",
     "MATCH (a:P) WITH collect(a.id) AS ns RETURN any(x IN ns WHERE x = ns[-1]), all(x IN ns WHERE size(ns) > 0)"},
    {"pattern comprehension", "MATCH (a:P) WITH collect(a) AS ns RETURN size([(x:P)-[:R]->(q) | ns[0]])",
     "MATCH (a:P) WITH collect(a.id) AS ns RETURN size([(x:P)-[:R]->(q) | ns[0]])"},
    {"CALL ... YIELD", "MATCH (a:P) WITH collect(a) AS ns CALL algo.wcc() YIELD node RETURN count(node)",
     "MATCH (a:P) WITH collect(a.id) AS ns CALL algo.wcc() YIELD node RETURN count(node)"},
    {"OPTIONAL MATCH", "MATCH (a:P) WITH collect(a) AS ns UNWIND ns AS n OPTIONAL MATCH (n)-[:R]->(q) RETURN count(q)",
     "MATCH (a:P) WITH collect(a.id) AS ns UNWIND ns AS i MATCH (n:P {id: i}) OPTIONAL MATCH (n)-[:R]->(q) RETURN count(q)"},
    {"ORDER BY", "MATCH (a:P) WITH collect(a) AS ns UNWIND ns AS n WITH n, ns ORDER BY n.id DESC RETURN count(*)",
     "MATCH (a:P) WITH collect(a.id) AS ns UNWIND ns AS n WITH n, ns ORDER BY n DESC RETURN count(*)"},
    {"DISTINCT", "MATCH (a:P) WITH collect(a) AS ns UNWIND ns AS n WITH DISTINCT n, ns RETURN count(*)",
     "MATCH (a:P) WITH collect(a.id) AS ns UNWIND ns AS n WITH DISTINCT n, ns RETURN count(*)"},
    {"grouping", "MATCH (a:P) WITH collect(a) AS ns UNWIND ns AS n WITH ns, count(n) AS c RETURN c",
     "MATCH (a:P) WITH collect(a.id) AS ns UNWIND ns AS n WITH ns, count(n) AS c RETURN c"},
};
constexpr int kCaseCount = static_cast<int>(std::size(kCases));

// A clock that stays at the epoch: the read path's deadline never passes.
DeadlineClock::time_point frozen_clock() { return DeadlineClock::time_point{}; }

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool writes(const std::string& text) { return text.find(" SET ") != std::string::npos; }

// The statement measured; a function of its own, so that callgrind counts it alone.
[[gnu::noinline]] EngineResult<ExecutionResult> run_measured(const QueryEngine& engine, GraphStore& store,
                                                             const std::string& text) {
  if (writes(text)) return engine.execute_script_mut(text, store, "default", {});
  return engine.execute_script(text, store, {});
}

// The processor time of `text` on a fresh store of n nodes, or nullopt
// after printing its error.
std::optional<double> time_statement(const std::string& text, long n) {
  QueryEngine engine(&frozen_clock);
  GraphStore store;
  const std::string seed =
      "UNWIND range(0, " + std::to_string(n - 1) + ") AS i CREATE (:P {id: i})-[:R]->(:Q {id: i})";
  if (auto made = engine.execute_script_mut(seed, store, "default", {}); !made) {
    std::fprintf(stderr, "%s: %s\n", seed.c_str(), made.error().to_string().c_str());
    return std::nullopt;
  }
  const double start = cpu_seconds();
  auto result = run_measured(engine, store, text);
  const double spent = cpu_seconds() - start;
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), result.error().to_string().c_str());
    return std::nullopt;
  }
  return spent;
}

const char* statement_of(int which) { return which >= 100 ? kCases[which - 100].integers : kCases[which].entities; }

// The time another program (or this one) prints for `--only which` at n.
std::optional<double> time_in_child(const std::string& program, int which, long n) {
  const std::string command = program + " " + std::to_string(n) + " --only " + std::to_string(which);
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  double seconds = -1;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    double s = 0;
    if (std::sscanf(line, "seconds %lf", &s) == 1) seconds = s;
  }
  if (pclose(out) != 0 || seconds < 0) return std::nullopt;
  return seconds;
}

std::string shown(std::optional<double> s) {
  if (!s) return "failed";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", *s);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  std::optional<int> only;
  std::optional<std::string> against;
  int first = 0, last = kCaseCount - 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--only" && i + 1 < argc) {
      only = std::atoi(argv[++i]);
    } else if (arg == "--cases" && i + 1 < argc) {
      const std::string range = argv[++i];
      const size_t dash = range.find('-');
      first = std::atoi(range.substr(0, dash).c_str());
      last = dash == std::string::npos ? first : std::atoi(range.substr(dash + 1).c_str());
      if (first < 0 || last >= kCaseCount || first > last) {
        std::fprintf(stderr, "no cases %s\n", range.c_str());
        return 2;
      }
    } else if (arg == "--against" && i + 1 < argc) {
      against = argv[++i];
    } else {
      for (size_t at = 0; at < arg.size();) {
        const size_t comma = arg.find(',', at);
        sizes.push_back(std::atol(arg.substr(at, comma - at).c_str()));
        at = comma == std::string::npos ? arg.size() : comma + 1;
      }
    }
  }
  if (sizes.empty()) sizes = {5000, 20000, 100000};
  if (only) {
    if (*only < 0 || *only % 100 >= kCaseCount || *only >= 200) {
      std::fprintf(stderr, "no case %d\n", *only);
      return 2;
    }
    for (long n : sizes) {
      auto s = time_statement(statement_of(*only), n);
      if (!s) return 1;
      std::printf("seconds %.6f  N %ld  %s\n", *s, n, statement_of(*only));
    }
    return 0;
  }
  if (against) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    std::printf("%-22s %8s  %12s %12s  %12s %12s\n", "case", "N", "other", "this", "other ints", "this ints");
    for (int c = first; c <= last; ++c) {
      for (long n : sizes) {
        const auto other = time_in_child(*against, c, n);
        const auto mine = time_in_child(self, c, n);
        const auto other_ints = time_in_child(*against, c + 100, n);
        const auto mine_ints = time_in_child(self, c + 100, n);
        std::printf("%-22s %8ld  %12s %12s  %12s %12s\n", kCases[c].name, n, shown(other).c_str(),
                    shown(mine).c_str(), shown(other_ints).c_str(), shown(mine_ints).c_str());
        std::fflush(stdout);
      }
    }
    return 0;
  }
  std::printf("%-22s %8s  %12s %12s %8s\n", "case", "N", "entities", "integers", "ratio");
  for (int c = first; c <= last; ++c) {
    for (long n : sizes) {
      const auto entities = time_statement(kCases[c].entities, n);
      const auto integers = time_statement(kCases[c].integers, n);
      std::printf("%-22s %8ld  %12s %12s %8.1f\n", kCases[c].name, n, shown(entities).c_str(),
                  shown(integers).c_str(), entities && integers && *integers > 0 ? *entities / *integers : 0.0);
      std::fflush(stdout);
    }
  }
  return 0;
}
