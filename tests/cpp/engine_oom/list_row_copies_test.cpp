// Rows that hold a collected list of nodes, relationships, paths or maps
// cost nothing in proportion to the list when they are copied: for each
// place that makes rows from a row (UNWIND, FOREACH, the list and pattern
// comprehensions, a quantifier's scope, CALL ... YIELD, the applies,
// OPTIONAL MATCH, MATCH after a WITH, sorting, DISTINCT, grouping), a
// statement whose every row made there holds the list asks for memory in
// proportion to N, not N times the list: four times the nodes, at most six
// times the bytes (a copy of the list per row would ask for sixteen times).
//
// The bytes are counted by this program's allocation function
// (write_out_of_memory_test.cpp, allocation_countdown.h).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "../../shared/result_text.h"
#include "../../shared/allocation_countdown.h"

namespace kestravel {
namespace {

struct Place {
  const char* place;
  // An operator the statement's plan shows (EXPLAIN).
  const char* plan;
  // Reads the list `ns` of the N :P nodes (or a list built from them); the
  // answer is the column v.
  std::string statement;
  // v for N nodes.
  std::string (*answer)(long n);
};

std::string integer(long i) { return "Integer(" + std::to_string(i) + ")"; }
std::string n_of(long n) { return integer(n); }
std::string twice_n(long n) { return integer(2 * n); }
std::string last_id(long n) { return integer(n - 1); }
std::string yes(long) { return "Boolean(true)"; }

const std::string kNodes = "MATCH (a:P) WITH collect(a) AS ns ";

const std::vector<Place> kPlaces = {
    {"UNWIND of nodes", "Unwind", kNodes + "UNWIND ns AS n RETURN count(n) AS v", n_of},
    {"UNWIND of relationships", "Unwind",
     "MATCH ()-[r:R]->() WITH collect(r) AS rs UNWIND rs AS r RETURN count(r) AS v", n_of},
    {"UNWIND of paths", "Unwind",
     "MATCH p = (:P)-[:R]->() WITH collect(p) AS ps UNWIND ps AS p RETURN count(p) AS v", n_of},
    {"UNWIND of maps", "Unwind",
     "MATCH (a:P) WITH collect({n: a}) AS ms UNWIND ms AS m RETURN count(m) AS v", n_of},
    {"indexing per UNWIND row", "Unwind", kNodes + "UNWIND range(0, size(ns) - 1) AS i RETURN count(ns[i]) AS v",
     n_of},
    // Each run of a FOREACH body asks for a few hundred kilobytes of its
    // own (its write reads its one argument row in a batch of room for
    // BATCH_SIZE rows), so the rows here also hold a list whose every
    // element is a list of 32: copying it per run would show past that.
    {"FOREACH", "Foreach",
     "MATCH (a:P) WITH collect(a) AS ns, collect([x IN range(1, 32) | a]) AS wide "
     "FOREACH (n IN ns | SET n.z = 1) RETURN size(wide) AS v",
     n_of},
    {"list comprehension", "Project", kNodes + "RETURN size([x IN ns | ns[0]]) AS v", n_of},
    {"quantifier's scope", "Project", kNodes + "RETURN all(x IN ns WHERE size(ns) > 0) AS v", yes},
    {"pattern comprehension", "Project", kNodes + "RETURN size([(x:P)-[:R]->(q) | ns[0]]) AS v", n_of},
    {"CALL ... YIELD rows", "AlgoProcedure", kNodes + "CALL algo.wcc() YIELD node RETURN count(node) AS v", twice_n},
    {"CALL apply's rows", "CallApply", kNodes + "UNWIND ns AS n CALL test.echo(n) YIELD out RETURN count(out) AS v",
     n_of},
    {"OPTIONAL MATCH's rows", "Optional",
     kNodes + "UNWIND ns AS n OPTIONAL MATCH (n)-[:R]->(q) RETURN count(q) AS v", n_of},
    {"MATCH after the list", "Expand", kNodes + "UNWIND ns AS n MATCH (n)-[:R]->(q) RETURN count(q) AS v", n_of},
    {"WITH ... ORDER BY", "WithBarrier",
     kNodes + "UNWIND ns AS n WITH n, ns ORDER BY n.id DESC RETURN count(*) AS v", n_of},
    {"ORDER BY of rows", "Sort",
     kNodes + "UNWIND ns AS n RETURN n.id AS v, size(ns) AS s ORDER BY v DESC LIMIT 1", last_id},
    {"DISTINCT", "WithBarrier", kNodes + "UNWIND ns AS n WITH DISTINCT n, ns RETURN count(*) AS v", n_of},
    {"grouping by the list", "WithBarrier", kNodes + "UNWIND ns AS n WITH ns, count(n) AS c RETURN c AS v", n_of},
};

constexpr long kSmall = 200;
constexpr long kLarge = 4 * kSmall;

bool writes(const std::string& text) { return text.find(" SET ") != std::string::npos; }

struct Measured {
  std::string answer;
  std::string plan;
  size_t bytes = 0;
};

// Runs the statement on a fresh store of n :P nodes, each with one :R
// relationship to a :Q node: the bytes allocated while it ran, its v, and
// its plan.
Measured measure(const Place& p, long n) {
  Measured out;
  QueryEngine engine;
  GraphStore store;
  const std::string seed =
      "UNWIND range(0, " + std::to_string(n - 1) + ") AS i CREATE (:P {id: i})-[:R]->(:Q {id: i})";
  auto made = engine.execute_script_mut(seed, store, "default", {});
  EXPECT_TRUE(made) << made.error().to_string();
  const size_t before = testing::t_allocated_bytes;
  auto result = writes(p.statement) ? engine.execute_script_mut(p.statement, store, "default", {})
                                    : engine.execute_script(p.statement, store, {});
  out.bytes = testing::t_allocated_bytes - before;
  if (!result) {
    ADD_FAILURE() << p.statement << ": " << result.error().to_string();
    return out;
  }
  if (!result->rows.empty()) out.answer = testing::value_text(result->rows.front().get("v"));
  auto plan = engine.execute_script("EXPLAIN " + p.statement, store, {});
  if (plan) out.plan = testing::result_text(*plan);
  return out;
}

TEST(ListRowCopies, RowsHoldingAListCostNothingInProportionToIt) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(std::string(p.place) + ": " + p.statement);
    const Measured small = measure(p, kSmall);
    const Measured large = measure(p, kLarge);
    EXPECT_EQ(small.answer, p.answer(kSmall));
    EXPECT_EQ(large.answer, p.answer(kLarge));
    EXPECT_NE(large.plan.find(p.plan), std::string::npos) << large.plan;
    EXPECT_LE(large.bytes, 6 * small.bytes)
        << p.place << ": " << small.bytes << " bytes at " << kSmall << " nodes, " << large.bytes << " at "
        << kLarge;
  }
}

}  // namespace
}  // namespace kestravel
