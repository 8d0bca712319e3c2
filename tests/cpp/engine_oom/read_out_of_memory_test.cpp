// A read statement that runs out of memory comes back as the OutOfMemory
// error, whichever allocation failed: for each operator that combines rows
// (the joins, the optional apply, aggregation, sorting, DISTINCT), a read
// planned with it runs with its n-th allocation failing, for n = 0, 1, ...
// until a run makes no failing allocation. Each run returns (the program
// survives: no operator, row or table is left half-built and then read or
// freed), as "Out of memory: the statement changed nothing" or, when the
// failure was one the statement could go without, with the right rows; the
// store is unchanged and answers the statement right afterwards.
//
// Allocations fail through the program's replaced allocation functions
// (write_out_of_memory_test.cpp, allocation_countdown.h): every operator
// new of the calling thread, and in sanitised builds value memory too.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "algo/view_cache.h"
#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/engine/executor.h"
#include "query/operators/joins.h"
#include "query/planner/planner.h"
#include "../../shared/result_text.h"
#include "../../shared/value_text.h"
#include "../../shared/store_snapshot.h"
#include "../../shared/allocation_countdown.h"

namespace kestravel {
namespace {

// A chain of `clauses` OPTIONAL MATCH clauses after a MATCH, every third
// with the relationship `step`: each clause shares no name with the ones
// before, so each is a left outer join; past 64 names (the anonymous ones
// included) the rows bind names outside their layout's slots.
std::string optional_chain(int clauses, const std::string& step) {
  std::string text = "MATCH (a0 {name: 'n2'})";
  for (int i = 1; i <= clauses; ++i) {
    text += " OPTIONAL MATCH (a" + std::to_string(i) + " {name: 'n2'})";
    if (i % 3 == 0) text += step;
  }
  return text + " RETURN count(*) AS v";
}

struct ReadCase {
  // The operator the statement's plan must show (EXPLAIN).
  std::string plan;
  std::string statement;
  // Planned by the cost-based enumerator, through an executor of its own;
  // else through the engine.
  bool cost_based = false;
};

const std::vector<std::string> kSeed = {
    "UNWIND range(1, 8) AS i CREATE (:P {i: i, g: i % 3, name: 'p' + toString(i), tags: [i, 'x' + toString(i)]})",
    "MATCH (a:P), (b:P) WHERE b.i = a.i + 1 OR b.i = a.i + 3 CREATE (a)-[:R {w: a.i * b.i}]->(b)",
    "CREATE (n {name: 'n2'}), (n)-[:KNOWS]->(:A), (n)-[:LIKES]->(:B)",
};

const std::vector<std::string> kKeys = {"i", "g", "name", "tags", "w"};

const std::vector<ReadCase> kCases = {
    // Two rows (the node has two relationships).
    {"LeftOuterJoin", optional_chain(4, "-->()")},
    // One row of more names than a layout has slots (-->() would double
    // the rows at every third clause).
    {"LeftOuterJoin", optional_chain(45, "-[:KNOWS]->()")},
    {"LeftOuterJoin", "MATCH (a:P) OPTIONAL MATCH (b:P)-[r:R]->(c:P) WHERE a.g = 0 RETURN a.name, b.i, c.tags ORDER BY a.name, b.i"},
    {"OptionalApply", "MATCH (a:P) OPTIONAL MATCH (a)-[r:R]->(b:P) WHERE b.i > a.i + 1 RETURN a.name, b.tags ORDER BY a.name"},
    {"ValueHashJoin", "MATCH (a:P), (b:P) WHERE a.g = b.i RETURN a.name, b.tags ORDER BY a.name"},
    {"OptionalValueHashJoin", "MATCH (a:P) OPTIONAL MATCH (b:P) WHERE b.i = a.g + 1 RETURN a.name, b.name ORDER BY a.name"},
    {"CartesianProduct", "MATCH (a:P), (b:P) RETURN a.name, b.tags, a.i * b.i AS x ORDER BY x, a.name"},
    {"Aggregate", "MATCH (a:P)-[r:R]->(b:P) RETURN a.g AS g, collect(b.name) AS names, sum(r.w) AS s, count(DISTINCT b.g) AS d ORDER BY g"},
    {"Sort", "MATCH (a:P)-[r:R]->(b) RETURN a.tags, b.name, r.w ORDER BY a.g DESC, b.name, r.w"},
    {"WithBarrier", "MATCH (a:P)-[:R]->(b:P) RETURN DISTINCT a.g, b.tags ORDER BY a.g"},
    {"WithBarrier", "MATCH (a:P)-[:R]->(b:P) WITH DISTINCT b, a.g AS g ORDER BY b.name SKIP 1 RETURN b.name, g"},
    // Algorithm procedures: the view's node index and the components are
    // hash tables built during the read.
    {"AlgoProcedure", "CALL algo.wcc() YIELD node, componentId RETURN id(node) AS n, componentId ORDER BY n"},
    {"AlgoProcedure", "CALL algo.scc('P', 'R') YIELD node, componentId RETURN id(node) AS n, componentId ORDER BY n"},
    {"AlgoProcedure", "CALL algo.pageRank('P', 'R') YIELD node, score RETURN id(node) AS n, round(score * 1000.0) AS s ORDER BY n"},
};

struct Seeded {
  GraphStore store;
  QueryEngine engine;
};

// Runs the case's statement (or `text` in its place) on the read path.
EngineResult<ExecutionResult> run_read(const Seeded& s, const ReadCase& c, const std::string& text) {
  if (!c.cost_based) return s.engine.execute_script(text, s.store, {});
  auto parsed = s.engine.parse_statement(text);
  if (!parsed) return std::unexpected(EngineError(parsed.error()));
  Planner planner;
  planner.cost_based = true;
  QueryExecutor executor(s.store);
  executor.with_planner(planner);
  auto result = executor.execute(*parsed->tree);
  if (!result) return std::unexpected(EngineError(result.error()));
  return result;
}

std::unique_ptr<Seeded> seeded_store() {
  auto s = std::make_unique<Seeded>();
  for (const std::string& text : kSeed) {
    auto r = s->engine.execute_script_mut(text, s->store, "default", {});
    EXPECT_TRUE(r) << text << ": " << r.error().to_string();
  }
  return s;
}

// Each case's plan holds its operator.
TEST(ReadOutOfMemory, EachStatementIsPlannedWithItsOperator) {
  auto s = seeded_store();
  for (const ReadCase& c : kCases) {
    auto r = run_read(*s, c, "EXPLAIN " + c.statement);
    ASSERT_TRUE(r) << c.statement << ": " << r.error().to_string();
    const std::string plan = testing::result_text(*r);
    EXPECT_NE(plan.find(c.plan), std::string::npos) << c.statement << "\n" << plan;
  }
}

// Every allocation of each statement failing once in turn.
TEST(ReadOutOfMemory, EachAllocationFailingGivesTheErrorAndChangesNothing) {
  size_t failing_runs = 0;
  for (const ReadCase& c : kCases) {
    auto s = seeded_store();
    const testing::StoreSnapshot before = testing::snapshot_store(s->store, kKeys);
    auto clean = run_read(*s, c, c.statement);
    ASSERT_TRUE(clean) << c.statement << ": " << clean.error().to_string();
    const std::string expected = testing::result_text(*clean);
    for (long n = 0;; ++n) {
      ASSERT_LT(n, 10000000) << c.statement << ": the statement never stopped allocating";
      const std::string where = c.plan + " case, allocation " + std::to_string(n) + ": " + c.statement;
      EngineResult<ExecutionResult> result = ExecutionResult{};
      bool threw = false;
      // Algorithm views are cached across statements: each run builds its own.
      shared_graph_view_cache().forget(s->store);
      testing::arm_countdown(n);
      try {
        result = run_read(*s, c, c.statement);
      } catch (...) {
        threw = true;
      }
      const bool failed = testing::disarm_countdown();
      ASSERT_FALSE(threw) << where << ": an exception left the engine";
      if (!failed) {
        ASSERT_TRUE(result) << where << ": " << result.error().to_string();
        EXPECT_EQ(testing::result_text(*result), expected) << where;
        break;
      }
      ++failing_runs;
      if (result) {
        EXPECT_EQ(testing::result_text(*result), expected) << where << ": a run that went on answered wrong";
      } else {
        EXPECT_EQ(result.error().to_string(), "Out of memory: the statement changed nothing") << where;
      }
      for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(s->store, kKeys))) {
        ADD_FAILURE() << where << "\n  changed " << d;
      }
      auto again = run_read(*s, c, c.statement);
      ASSERT_TRUE(again) << where << ", run again: " << again.error().to_string();
      EXPECT_EQ(testing::result_text(*again), expected) << where << ", run again";
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(failing_runs, 1000u) << "the allocations were not counted";
}

// The root operator of a planned read (the plan's layouts live in its
// operators), or nullptr after a failed expectation.
OperatorPtr planned_root(const Seeded& s, const std::string& text) {
  auto parsed = s.engine.parse_statement(text);
  EXPECT_TRUE(parsed) << text;
  if (!parsed) return nullptr;
  auto planned = plan_query(Planner{}, *parsed->tree, s.store);
  EXPECT_TRUE(planned) << text << ": " << planned.error().to_string();
  if (!planned) return nullptr;
  return std::move(planned->root);
}

// An operator tree made afresh by make() for each run, pulled to its end
// (by next(), or by batches of 3) with each allocation of the pulls failing
// once in turn (making the tree allocates nothing that counts): the failure
// leaves the tree as a std::bad_alloc (which the executor turns into the
// error, as above), the tree is destroyed whole (the sanitised build tells),
// and a fresh tree gives the rows. The rows are compared as the texts of
// the `columns`' values, sorted.
void each_allocation_of_the_pulls_failing(const Seeded& s, const std::function<OperatorPtr()>& make,
                                          const std::vector<std::string>& columns, size_t least_rows) {
  auto pull = [&](PhysicalOperator& op, bool batches) {
    std::vector<std::string> rows;
    auto add = [&](const Record& row) {
      std::string text;
      for (const std::string& name : columns) text += testing::value_text(row.get(name)) + ", ";
      rows.push_back(std::move(text));
    };
    while (true) {
      if (batches) {
        BatchResult batch = op.next_batch(s.store, 3);
        EXPECT_TRUE(batch);
        if (!batch || !*batch) break;
        for (const Record& row : (*batch)->rows) add(row);
      } else {
        RowResult row = op.next(s.store);
        EXPECT_TRUE(row);
        if (!row || !*row) break;
        add(**row);
      }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  size_t failing_runs = 0;
  for (const bool batches : {false, true}) {
    OperatorPtr clean = make();
    ASSERT_NE(clean, nullptr);
    const std::vector<std::string> expected = pull(*clean, batches);
    clean.reset();
    ASSERT_GE(expected.size(), least_rows);
    for (long n = 0;; ++n) {
      ASSERT_LT(n, 10000000) << "the tree never stopped allocating";
      const std::string where = std::string(batches ? "batches" : "rows") + ", allocation " + std::to_string(n);
      OperatorPtr op = make();
      ASSERT_NE(op, nullptr);
      std::vector<std::string> rows;
      bool ran_out = false;
      testing::arm_countdown(n);
      try {
        rows = pull(*op, batches);
      } catch (const std::bad_alloc&) {
        ran_out = true;
      }
      const bool failed = testing::disarm_countdown();
      op.reset();
      if (!failed) {
        EXPECT_EQ(rows, expected) << where;
        break;
      }
      ++failing_runs;
      if (!ran_out) {
        EXPECT_EQ(rows, expected) << where << ": a run that went on answered wrong";
      }
      OperatorPtr fresh = make();
      ASSERT_NE(fresh, nullptr);
      EXPECT_EQ(pull(*fresh, batches), expected) << where << ", a fresh tree";
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(failing_runs, 20u) << "the allocations were not counted";
}

// The inner hash join, which no statement is planned with, over the roots
// of two planned reads joined on b.
TEST(ReadOutOfMemory, AHashJoinWithEachAllocationOfItsPullsFailing) {
  auto s = seeded_store();
  auto join = [&]() -> OperatorPtr {
    OperatorPtr left = planned_root(*s, "MATCH (a:P)-[r:R]->(b:P) RETURN a, r, b, a.tags AS t");
    OperatorPtr right = planned_root(*s, "MATCH (b:P)-[:R]->(c:P) RETURN b, c, c.name AS u");
    if (left == nullptr || right == nullptr) return nullptr;
    return std::make_unique<HashJoinOperator>(std::move(left), std::move(right), std::vector<std::string>{"b"});
  };
  EXPECT_EQ(join()->describe().name, "HashJoin");
  each_allocation_of_the_pulls_failing(*s, join, {"a", "r", "b", "t", "c", "u"}, 4);
}

// The chains of left outer joins, planned once per run, only the pulls
// failing: the joins' own row combinations, without the planner's
// allocations before them.
TEST(ReadOutOfMemory, LeftOuterJoinChainsWithEachAllocationOfTheirPullsFailing) {
  auto s = seeded_store();
  for (const ReadCase& c : kCases) {
    if (c.plan != "LeftOuterJoin") continue;
    SCOPED_TRACE(c.statement);
    each_allocation_of_the_pulls_failing(*s, [&] { return planned_root(*s, c.statement); }, {"v"}, 1);
  }
}

}  // namespace
}  // namespace kestravel
