// Statement shapes that combine clauses, each timed beside an equivalent
// form of it in the same run, through the query engine.
//
//   bench_clause_shapes [--persons N] [--knows M] [--cities C] [--runs R] [--seed S] [--only NAME]
//                       [--cost-based 1]
//
// Defaults: 200,000 :Person nodes with an "id" (0..N-1, indexed), 1,000,000
// KNOWS relationships between uniformly random persons, 2,000 :City nodes
// with a "cid" (0..C-1, indexed). Each query runs R times (default 5; once
// when a run takes over two seconds) and its median is printed, planning
// included, with the row count or, for writes, the rows written; a shape and
// its equivalent must give the same answer. The ratio counts a time under
// 1 ms as 1 ms. Write shapes create persons with ids from 10,000,000 and
// delete them again after each run (the deletion is not timed). With
// --cost-based 1 the engine's MATCH planning uses the cost-based enumerator
// where it can.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <absl/strings/str_cat.h>

#include "graph/store.h"
#include "index/manager.h"
#include "query/engine/engine.h"

using namespace kestravel;

namespace {

// Builds one in-memory graph, then runs pairs of statements that should give the same answer and
// compares their times and answers. main passes both texts of each Shape to time_query, which
// returns a Timing with the median and a text form of the answer. All pairs share one store, so a
// write is undone after each run to give the next one the same graph. The exit code is 1 when a
// pair failed or disagreed. Times come from a steady clock, of which only differences have a
// meaning.
double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

struct Options {
  uint64_t persons = 200'000;
  uint64_t knows = 1'000'000;
  uint64_t cities = 2'000;
  uint64_t runs = 5;
  uint64_t seed = 7;
  std::string only;
  bool cost_based = false;
};

// Reads the arguments as flag and value pairs. A last flag without a value is ignored, and an
// unknown flag is skipped along with its value. A later repeat of a flag wins.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    // Parsed for every flag, although --only uses the raw text instead. Text that is not a number
    // gives 0, so "--cost-based yes" leaves the option off.
    const uint64_t v = std::strtoull(value.c_str(), nullptr, 10);
    if (flag == "--persons") o.persons = v;
    else if (flag == "--knows") o.knows = v;
    else if (flag == "--cities") o.cities = v;
    else if (flag == "--runs") o.runs = v;
    else if (flag == "--seed") o.seed = v;
    else if (flag == "--only") o.only = value;
    else if (flag == "--cost-based") o.cost_based = v != 0;
  }
  return o;
}

void build(GraphStore& store, const Options& opt) {
  store.property_indexes()->create_index("Person", "id");
  store.property_indexes()->create_index("City", "cid");
  // persons[i] is the node whose "id" is i; the relationships below draw their ends from it.
  std::vector<NodeId> persons;
  persons.reserve(opt.persons);
  for (uint64_t i = 0; i < opt.persons; ++i) {
    const NodeId id = store.create_node("Person");
    (void)store.set_node_property("default", id, "id", PropertyValue(static_cast<int64_t>(i)));
    persons.push_back(id);
  }
  for (uint64_t i = 0; i < opt.cities; ++i) {
    const NodeId id = store.create_node("City");
    (void)store.set_node_property("default", id, "cid", PropertyValue(static_cast<int64_t>(i)));
  }
  // A fixed seed repeats the same draws on each start of the program. The two ends are drawn
  // independently, so a person may know itself and a pair may be linked more than once.
  std::mt19937_64 rng(opt.seed);
  for (uint64_t i = 0; i < opt.knows; ++i) {
    (void)store.create_edge(persons[rng() % opt.persons], persons[rng() % opt.persons], "KNOWS");
  }
}

// The rows the write shapes create: ids from 10,000,000 on, each in a city.
PropertyMap write_rows(uint64_t count, uint64_t cities) {
  PropertyValue::Array rows;
  for (uint64_t i = 0; i < count; ++i) {
    PropertyMap row;
    // The base must match the bound in time_query's clean-up, which deletes every :Person from
    // 10,000,000 on. The ids that build hands out have to stay below it, or the clean-up would
    // remove them too.
    row.emplace("id", PropertyValue(static_cast<int64_t>(10'000'000 + i)));
    // The remainder stays within the "cid" values 0..cities-1, so each row finds a city. With
    // 2,000 rows and 500 cities, each city is used four times.
    row.emplace("city", PropertyValue(static_cast<int64_t>(i % cities)));
    rows.emplace_back(std::move(row));
  }
  PropertyMap params;
  // The key is the parameter's name in the statements, $rows.
  params.emplace("rows", PropertyValue(std::move(rows)));
  return params;
}

struct Shape {
  std::string name;
  std::string shape;
  std::string equivalent;
  // Applies to both texts: selects the mutating call, the answer made from count differences, and
  // the clean-up.
  bool writes = false;
};

struct Timing {
  double ms = 0;  // median
  // Holds the error text when failed is set; ms is then the time of the failed run.
  std::string answer;
  bool failed = false;
};

// The answer of a read: its rows' values; of a write: the nodes and
// relationships it left (before the clean-up).
std::string answer_of(const ExecutionResult& r) {
  // A value is added only for a single row with a single column, the form count(b) gives. A result
  // of three rows reads "3 rows", so for larger results only the row counts are compared.
  std::string out = std::to_string(r.rows.size()) + " rows";
  if (r.rows.size() == 1 && r.columns.size() == 1) {
    if (const Value* v = r.rows[0].get(r.columns[0])) out += ": " + v->fmt_debug();
  }
  return out;
}

// Runs one text up to runs times and keeps the median time and the last run's answer. The first
// error ends the series and is returned as the answer.
Timing time_query(const QueryEngine& engine, GraphStore& store, const Shape& shape, const std::string& text,
                  const PropertyMap& params, uint64_t runs) {
  Timing t;
  std::vector<double> times;
  for (uint64_t i = 0; i < runs; ++i) {
    // Taken before the clock starts, since a write's answer is the growth of these two counts.
    const uint64_t nodes_before = store.node_count();
    const uint64_t edges_before = store.edge_count();
    const double t0 = now_seconds();
    auto r = shape.writes ? engine.execute_script_mut(text, store, "default", params)
                          : engine.execute_script(text, store, params);
    // The clock stops here, before the answer is formed and the clean-up runs.
    const double ms = (now_seconds() - t0) * 1e3;
    if (!r) {
      t.failed = true;
      t.answer = r.error().to_string();
      t.ms = ms;
      return t;
    }
    // Must be read before the clean-up, which takes the new nodes away again. A statement that
    // only sets properties gives "+0 nodes, +0 relationships".
    t.answer = shape.writes ? absl::StrCat("+", store.node_count() - nodes_before, " nodes, +",
                                           store.edge_count() - edges_before, " relationships")
                            : answer_of(*r);
    times.push_back(ms);
    if (shape.writes) {
      // DETACH also deletes the created persons' relationships, which brings both counts back to
      // where they were. The REMOVE after it clears the "seen" property that the SET shapes leave
      // behind.
      auto cleaned = engine.execute_script_mut("MATCH (p:Person) WHERE p.id >= 10000000 DETACH DELETE p", store,
                                               "default", {});
      if (!cleaned) {
        std::printf("clean-up failed: %s\n", cleaned.error().to_string().c_str());
        // Nodes left over would change the graph for all later measurements, so the program stops.
        std::exit(1);
      }
      (void)engine.execute_script_mut("MATCH (p:Person) WHERE p.seen IS NOT NULL REMOVE p.seen", store, "default",
                                      {});
    }
    // Tested after the time is stored, so a slow run still counts. If the first run takes 2,500
    // ms, it is the only entry and thus the median.
    if (ms > 2000) break;
  }
  std::sort(times.begin(), times.end());
  // Five runs give index 2, the middle one; four runs also give index 2, the upper of the two
  // middle times.
  t.ms = times[times.size() / 2];
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  GraphStore store;
  const double t0 = now_seconds();
  build(store, opt);
  std::printf("graph: %llu persons, %llu KNOWS, %llu cities, built in %.1f s\n",
              static_cast<unsigned long long>(opt.persons), static_cast<unsigned long long>(opt.knows),
              static_cast<unsigned long long>(opt.cities), now_seconds() - t0);

  // Each entry is a name, the shape, its equivalent and, for writes, true. Both texts must give
  // the same answer on any graph build makes. The OPTIONAL expand qualifies because count(b) skips
  // the null of an unmatched row, so both forms give 0 for a person without relationships. The
  // path shapes return length(p), since several shortest paths may exist but share one length. The
  // joins of "cid" with "id" count 2,000 with the default sizes, one per city.
  const std::vector<Shape> shapes = {
      {"shortest path, comma patterns",
       "MATCH (a:Person {id: 1}), (b:Person {id: 2}), p = shortestPath((a)-[:KNOWS*]-(b)) RETURN length(p)",
       "MATCH p = shortestPath((a:Person {id: 1})-[:KNOWS*]-(b:Person {id: 2})) RETURN length(p)"},
      {"shortest path after WITH",
       "MATCH (a:Person {id: 1}), (b:Person {id: 2}) WITH a, b MATCH p = shortestPath((a)-[:KNOWS*]-(b)) "
       "RETURN length(p)",
       "MATCH p = shortestPath((a:Person {id: 1})-[:KNOWS*]-(b:Person {id: 2})) RETURN length(p)"},
      {"expand from an earlier MATCH", "MATCH (a:Person {id: 1}) MATCH (a)-[:KNOWS]->(b) RETURN count(b)",
       "MATCH (a:Person {id: 1})-[:KNOWS]->(b) RETURN count(b)"},
      {"expand, OPTIONAL", "MATCH (a:Person {id: 1}) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN count(b)",
       "MATCH (a:Person {id: 1})-[:KNOWS]->(b) RETURN count(b)"},
      {"expand, write road", "MATCH (a:Person {id: 1}) MATCH (a)-[:KNOWS]->(b) SET b.seen = 1",
       "MATCH (a:Person {id: 1})-[:KNOWS]->(b) SET b.seen = 1", true},
      {"variable length from an earlier MATCH",
       "MATCH (a:Person {id: 1}) MATCH (a)-[:KNOWS*1..3]->(b) RETURN count(b)",
       "MATCH (a:Person {id: 1})-[:KNOWS*1..3]->(b) RETURN count(b)"},
      {"variable length after WITH", "MATCH (a:Person {id: 1}) WITH a MATCH (a)-[:KNOWS*1..3]->(b) RETURN count(b)",
       "MATCH (a:Person {id: 1})-[:KNOWS*1..3]->(b) RETURN count(b)"},
      {"two hops after WITH",
       "MATCH (a:Person {id: 1}) WITH a MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(c)",
       "MATCH (a:Person {id: 1})-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(c)"},
      {"OPTIONAL lookup of a computed id",
       "MATCH (a:Person) WHERE a.id < 300 OPTIONAL MATCH (b:Person) WHERE b.id = a.id + 1 RETURN count(b)",
       "MATCH (a:Person) WHERE a.id < 300 MATCH (b:Person) WHERE b.id = a.id + 1 RETURN count(b)"},
      {"comma patterns joined by a WHERE equality",
       "MATCH (a:Person), (c:City) WHERE c.cid = a.id RETURN count(*)",
       "MATCH (a:Person) MATCH (c:City {cid: a.id}) RETURN count(*)"},
      {"WHERE equality after WITH", "MATCH (a:Person) WITH a MATCH (c:City) WHERE c.cid = a.id RETURN count(*)",
       "MATCH (a:Person) MATCH (c:City {cid: a.id}) RETURN count(*)"},
      {"WHERE equality, OPTIONAL",
       "MATCH (a:Person) WHERE a.id < 5000 OPTIONAL MATCH (c:City) WHERE c.cid = a.id RETURN count(c)",
       "MATCH (a:Person) WHERE a.id < 5000 OPTIONAL MATCH (c:City {cid: a.id}) RETURN count(c)"},
      {"indexed node at the far end", "MATCH (a)-[:KNOWS]->(b:Person {id: 5}) RETURN count(a)",
       "MATCH (b:Person {id: 5})<-[:KNOWS]-(a) RETURN count(a)"},
      {"indexed node at the far end, after WITH",
       "MATCH (b:Person {id: 5}) WITH b MATCH (a)-[:KNOWS]->(b) RETURN count(a)",
       "MATCH (b:Person {id: 5})<-[:KNOWS]-(a) RETURN count(a)"},
      {"create, WITH, then look up (2,000 rows)",
       "UNWIND $rows AS r CREATE (p:Person {id: r.id}) WITH p, r MATCH (c:City {cid: r.city}) "
       "CREATE (p)-[:IN]->(c)",
       "UNWIND $rows AS r MATCH (c:City {cid: r.city}) CREATE (p:Person {id: r.id})-[:IN]->(c)", true},
  };

  QueryEngine engine;
  // Set before the first statement, so both forms of each pair are planned the same way.
  if (opt.cost_based) engine.set_planner(Planner{64, true});
  // Built once and passed to every statement, including those that do not use $rows.
  const PropertyMap params = write_rows(2'000, opt.cities);
  std::printf("%-42s %12s %12s %8s  %s\n", "shape", "shape ms", "equiv. ms", "ratio", "answer");
  bool all_agree = true;
  for (const Shape& shape : shapes) {
    // A case-sensitive substring test: "after WITH" picks five shapes. If nothing matches, only
    // the header is printed and the exit code is 0.
    if (!opt.only.empty() && shape.name.find(opt.only) == std::string::npos) continue;
    const Timing s = time_query(engine, store, shape, shape.shape, params, opt.runs);
    const Timing e = time_query(engine, store, shape, shape.equivalent, params, opt.runs);
    // Above 1 the shape is slower than its equivalent. The floor keeps noise in tiny times out of
    // the ratio: 0.4 ms against 0.1 ms gives 1.00, and 3 ms against 0.5 ms gives 3.00.
    const double ratio = std::max(s.ms, 1.0) / std::max(e.ms, 1.0);
    // The failure flags are tested as well, because two failures with the same message would
    // otherwise pass as equal answers.
    const bool agree = !s.failed && !e.failed && s.answer == e.answer;
    all_agree = all_agree && agree;
    // The joined DIFFERS string is a temporary that lives until the end of this statement, so its
    // c_str() stays valid during the call.
    std::printf("%-42s %12.2f %12.2f %8.2f  %s%s\n", shape.name.c_str(), s.ms, e.ms, ratio, s.answer.c_str(),
                agree ? "" : ("  DIFFERS: " + e.answer).c_str());
  }
  // Decided only after the loop, so one differing pair does not hide the results of the others.
  return all_agree ? 0 : 1;
}
