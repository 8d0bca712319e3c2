// MATCH planner benchmark: 2- and 3-hop patterns whose far end carries a
// selective predicate, planned by the heuristic planner and by the
// cost-based enumerator. Prints, per query and planner, the rows, the run
// time (planning included, all rows pulled in batches of 1024) and the
// planning time per query.
//
//   bench_planner_bench [--nodes N] [--edges M] [--seed S] [--plans K]
//
// Defaults: 100,000 nodes, 1,000,000 relationships with uniform endpoints.
// Labels: 70% Person, 25% Company, 4% Item, 1% City; each node has an "id"
// (its position), indexed on City and Company. A relationship's type follows
// its target's label: KNOWS to a Person, WORKS_AT to a Company, LIKES to an
// Item, LIVES_IN to a City. K (default 20,000) is the number of planning
// calls timed per query and planner.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "index/manager.h"
#include "query/executor/planner/match_planner.h"
#include "query/parser/parse_query.h"

using namespace kestravel;

namespace {

double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

struct Options {
  uint64_t nodes = 100'000;
  uint64_t edges = 1'000'000;
  uint64_t seed = 42;
  uint64_t plans = 20'000;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    uint64_t v = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--nodes") o.nodes = v;
    else if (flag == "--edges") o.edges = v;
    else if (flag == "--seed") o.seed = v;
    else if (flag == "--plans") o.plans = v;
  }
  return o;
}

size_t label_of(uint64_t i) {
  const uint64_t bucket = i % 100;
  return bucket < 70 ? 0 : bucket < 95 ? 1 : bucket < 99 ? 2 : 3;
}

void build(GraphStore& store, const Options& opt) {
  const char* labels[] = {"Person", "Company", "Item", "City"};
  const char* types[] = {"KNOWS", "WORKS_AT", "LIKES", "LIVES_IN"};
  store.property_indexes()->create_index("City", "id");
  store.property_indexes()->create_index("Company", "id");
  std::vector<NodeId> ids;
  ids.reserve(opt.nodes);
  for (uint64_t i = 0; i < opt.nodes; ++i) {
    NodeId id = store.create_node(labels[label_of(i)]);
    (void)store.set_node_property("default", id, "id", PropertyValue(static_cast<int64_t>(i)));
    ids.push_back(id);
  }
  std::mt19937_64 rng(opt.seed);
  for (uint64_t i = 0; i < opt.edges; ++i) {
    uint64_t s = rng() % opt.nodes;
    uint64_t t = rng() % opt.nodes;
    (void)store.create_edge(ids[s], ids[t], types[label_of(t)]);
  }
}

struct Query {
  const char* name;
  std::string text;
};

// Rows of one planning and run; the times go to the out parameters.
uint64_t run(const Planner& planner, const ParsedQuery& q, const GraphStore& store, double& seconds) {
  const Expression* where = q.where_clause ? &*q.where_clause : nullptr;
  const double t0 = now_seconds();
  auto plan = plan_match(planner, q.match_clauses.front(), where, store, nullptr);
  if (!plan) {
    std::printf("planning failed: %s\n", plan.error().to_string().c_str());
    std::exit(1);
  }
  uint64_t rows = 0;
  for (;;) {
    auto batch = (*plan)->next_batch(store, 1024);
    if (!batch) {
      std::printf("run failed: %s\n", batch.error().to_string().c_str());
      std::exit(1);
    }
    if (!batch->has_value()) break;
    rows += (*batch)->rows.size();
  }
  seconds = now_seconds() - t0;
  return rows;
}

double planning_micros(const Planner& planner, const ParsedQuery& q, const GraphStore& store, uint64_t n) {
  const Expression* where = q.where_clause ? &*q.where_clause : nullptr;
  const double t0 = now_seconds();
  for (uint64_t i = 0; i < n; ++i) {
    auto plan = plan_match(planner, q.match_clauses.front(), where, store, nullptr);
    if (!plan) std::exit(1);
  }
  return (now_seconds() - t0) * 1e6 / static_cast<double>(n);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse(argc, argv);
  std::printf("planner benchmark: %llu nodes, %llu relationships (uniform endpoints)\n",
              static_cast<unsigned long long>(opt.nodes), static_cast<unsigned long long>(opt.edges));
  GraphStore store;
  const double t0 = now_seconds();
  build(store, opt);
  std::printf("graph built in %.1f s\n", now_seconds() - t0);

  // The far end is one City or Company by its indexed id.
  const std::string city = std::to_string(99 + 100 * (opt.nodes / 200));  // bucket 99: a City
  const std::string company = std::to_string(70 + 100 * (opt.nodes / 300));
  std::vector<Query> queries = {
      {"2-hop, labels only", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:LIVES_IN]->(c:City) RETURN 1"},
      {"2-hop, far City by id",
       "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:LIVES_IN]->(c:City) WHERE c.id = " + city + " RETURN 1"},
      {"2-hop, far Company by id",
       "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:WORKS_AT]->(c:Company) WHERE c.id = " + company + " RETURN 1"},
      {"3-hop, far City by id",
       "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(d:Person)-[:LIVES_IN]->(c:City) WHERE c.id = " + city +
           " RETURN 1"},
      {"3-hop, far Company by id",
       "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(d:Person)-[:WORKS_AT]->(c:Company) WHERE c.id = " +
           company + " RETURN 1"},
  };
  const Planner heuristic{64, false};
  const Planner cost_based{64, true};
  for (const Query& query : queries) {
    auto parsed = parse_query(query.text);
    if (!parsed) {
      std::printf("parse failed: %s\n", parsed.error().to_string().c_str());
      return 1;
    }
    double h_seconds = 0;
    double c_seconds = 0;
    const uint64_t h_rows = run(heuristic, *parsed, store, h_seconds);
    const uint64_t c_rows = run(cost_based, *parsed, store, c_seconds);
    const double h_plan = planning_micros(heuristic, *parsed, store, opt.plans);
    const double c_plan = planning_micros(cost_based, *parsed, store, opt.plans);
    std::printf("%-26s heuristic: %8llu rows %10.2f ms, planning %6.1f us | cost-based: %8llu rows %10.2f ms, "
                "planning %6.1f us | speedup %.1fx\n",
                query.name, static_cast<unsigned long long>(h_rows), h_seconds * 1e3, h_plan,
                static_cast<unsigned long long>(c_rows), c_seconds * 1e3, c_plan, h_seconds / c_seconds);
    if (h_rows != c_rows) {
      std::printf("row counts differ\n");
      return 1;
    }
  }
  return 0;
}
