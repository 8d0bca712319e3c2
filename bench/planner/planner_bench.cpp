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
//
// Then the bulk load of relationships by id that loaders send most,
//   UNWIND $rels AS r MATCH (a:Person {id: r.a}), (b:Person {id: r.b})
//   CREATE (a)-[:KNOWS]->(b)
// over P persons (--persons, default 20,000) with an index on :Person(id)
// (none with --no-index 1) and R relationships (--rels, default 20,000)
// with uniform random ends: its plan, the relationships created and the
// rate, the writes included. --bulk-only 1 runs only this part.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "index/manager.h"
#include "query/engine/engine.h"
#include "query/planner/match_planner.h"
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
  uint64_t persons = 20'000;
  uint64_t rels = 20'000;
  bool no_index = false;
  bool bulk_only = false;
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
    else if (flag == "--persons") o.persons = v;
    else if (flag == "--rels") o.rels = v;
    else if (flag == "--no-index") o.no_index = v != 0;
    else if (flag == "--bulk-only") o.bulk_only = v != 0;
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
  const MatchClause& match = *q.clauses.front().as<MatchClause>();
  const double t0 = now_seconds();
  auto plan = plan_match(planner, match, nullptr, store, nullptr);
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
  const MatchClause& match = *q.clauses.front().as<MatchClause>();
  const double t0 = now_seconds();
  for (uint64_t i = 0; i < n; ++i) {
    auto plan = plan_match(planner, match, nullptr, store, nullptr);
    if (!plan) std::exit(1);
  }
  return (now_seconds() - t0) * 1e6 / static_cast<double>(n);
}

// The bulk load described above; false when it fails.
bool bulk_load(const Options& opt) {
  GraphStore store;
  if (!opt.no_index) store.property_indexes()->create_index("Person", "id");
  for (uint64_t i = 0; i < opt.persons; ++i) {
    NodeId id = store.create_node("Person");
    (void)store.set_node_property("default", id, "id", PropertyValue(static_cast<int64_t>(i)));
  }
  std::mt19937_64 rng(opt.seed);
  PropertyValue::Array rels;
  rels.reserve(opt.rels);
  for (uint64_t i = 0; i < opt.rels; ++i) {
    const auto a = static_cast<int64_t>(rng() % opt.persons);
    const auto b = static_cast<int64_t>(rng() % opt.persons);
    rels.push_back(PropertyValue(PropertyValue::Map{{"a", PropertyValue(a)}, {"b", PropertyValue(b)}}));
  }
  const PropertyMap params{{"rels", PropertyValue(std::move(rels))}};
  const std::string statement =
      "UNWIND $rels AS r MATCH (a:Person {id: r.a}), (b:Person {id: r.b}) CREATE (a)-[:KNOWS]->(b)";
  QueryEngine engine;
  if (auto plan = engine.execute("EXPLAIN " + statement, store); plan && !plan->rows.empty()) {
    const Value* text = plan->rows.front().get(plan->columns.front());
    if (text != nullptr && text->is_property() && text->as_property().is_string()) {
      std::printf("%s\n", std::string(text->as_property().as_string()).c_str());
    }
  }
  const double t0 = now_seconds();
  auto r = engine.execute_script_mut(statement, store, "default", params);
  const double seconds = now_seconds() - t0;
  if (!r) {
    std::printf("bulk load failed: %s\n", r.error().to_string().c_str());
    return false;
  }
  std::printf("bulk load: %llu persons (index: %s), %llu rels, %llu created in %.3f s: %.0f rels/s\n",
              static_cast<unsigned long long>(opt.persons), opt.no_index ? "no" : "yes",
              static_cast<unsigned long long>(opt.rels), static_cast<unsigned long long>(store.edge_count()),
              seconds, static_cast<double>(opt.rels) / seconds);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse(argc, argv);
  if (opt.bulk_only) return bulk_load(opt) ? 0 : 1;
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
  return bulk_load(opt) ? 0 : 1;
}
