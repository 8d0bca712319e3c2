// Bulk load of relationships by id, the statement loaders send most:
//
//   UNWIND $rels AS r MATCH (a:Person {id: r.a}), (b:Person {id: r.b})
//   CREATE (a)-[:KNOWS]->(b)
//
// over N persons with an index on :Person(id) (or without, --no-index 1)
// and M relationships with uniform random ends. Prints the plan, the
// relationships created and the rate (rels/s), the write included.
//
//   bench_bulk_load_bench [--persons N] [--rels M] [--seed S] [--no-index 0|1]
//
// Defaults: 20,000 persons, 20,000 relationships.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "graph/store.h"
#include "index/manager.h"
#include "query/engine/engine.h"

using namespace kestravel;

namespace {

double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

struct Options {
  uint64_t persons = 20'000;
  uint64_t rels = 20'000;
  uint64_t seed = 42;
  bool no_index = false;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    uint64_t v = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--persons") o.persons = v;
    else if (flag == "--rels") o.rels = v;
    else if (flag == "--seed") o.seed = v;
    else if (flag == "--no-index") o.no_index = v != 0;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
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
  auto plan = engine.execute("EXPLAIN " + statement, store);
  if (plan) {
    for (const Record& row : plan->rows) {
      for (const auto& column : plan->columns) {
        const Value* v = row.get(column);
        if (v != nullptr && v->is_property() && v->as_property().is_string()) {
          std::printf("%s\n", v->as_property().as_string().c_str());
        }
      }
    }
  }
  const double start = now_seconds();
  auto r = engine.execute_script_mut(statement, store, "default", params);
  const double seconds = now_seconds() - start;
  if (!r) {
    std::printf("error: %s\n", r.error().to_string().c_str());
    return 1;
  }
  std::printf("persons=%llu rels=%llu index=%s created=%llu time=%.3fs rate=%.0f rels/s\n",
              static_cast<unsigned long long>(opt.persons), static_cast<unsigned long long>(opt.rels),
              opt.no_index ? "no" : "yes", static_cast<unsigned long long>(store.edge_count()), seconds,
              static_cast<double>(opt.rels) / seconds);
  return 0;
}
