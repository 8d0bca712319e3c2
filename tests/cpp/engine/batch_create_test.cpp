// CREATE fed by rows, run with nodes created a batch at a time and again
// row by row (allow_batch_create(false)): each statement of the table must
// leave the same graph (every part of the store, times included, under a
// fixed clock), give the same rows or the same error, and leave a
// consistent store. A failing statement leaves nothing behind on either
// path.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <memory>
#include <string>
#include <vector>

#include "../../shared/store_invariants.h"
#include "../../shared/store_snapshot.h"
#include "../../shared/value_text.h"
#include "graph/clock.h"
#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"
#include "query/operators/create.h"
#include "query/planner/planner.h"
#include "query/parser/parse_query.h"

namespace kestravel {
namespace {

const std::vector<std::string> kKeys = {"id", "name", "v", "w", "k", "tag", "lit", "n"};

// Rows of a load: id, name and v for every row; every seventh row without
// v, every eleventh with a null name.
PropertyValue load_rows(int64_t count) {
  PropertyValue::Array rows;
  for (int64_t i = 0; i < count; ++i) {
    PropertyMap row;
    row.emplace("id", PropertyValue(i));
    row.emplace("name", i % 11 == 0 ? PropertyValue() : PropertyValue("name" + std::to_string(i)));
    if (i % 7 != 0) row.emplace("v", PropertyValue(i % 5 == 0 ? PropertyValue(1.5 * static_cast<double>(i)) : PropertyValue(i)));
    rows.emplace_back(std::move(row));
  }
  return PropertyValue(std::move(rows));
}

std::string rows_text(const ExecutionResult& r) {
  std::string out;
  for (const std::string& c : r.columns) out += c + " ";
  for (const Record& row : r.rows) {
    out += "|";
    for (const std::string& c : r.columns) absl::StrAppend(&out, " ", testing::value_text(row.get(c)));
  }
  return out;
}

// The outcome of a statement on a store made by `setup`: the result's rows
// or the error, and the snapshot of the store afterwards.
struct Outcome {
  std::string result;
  testing::StoreSnapshot snapshot;
};

Outcome run(const std::vector<std::string>& setup, const std::string& statement, const PropertyMap& params,
            bool batches) {
  TestClock clock(1'700'000'000'000);
  allow_batch_create(batches);
  QueryEngine engine;
  GraphStore store;
  for (const std::string& s : setup) {
    auto r = engine.execute_script_mut(s, store, "default", {});
    EXPECT_TRUE(r) << s << ": " << r.error().to_string();
  }
  auto r = engine.execute_script_mut(statement, store, "default", params);
  allow_batch_create(true);
  for (const std::string& p : testing::store_problems(store, kKeys)) ADD_FAILURE() << statement << ": " << p;
  return {r ? rows_text(*r) : "!" + r.error().to_string(), testing::snapshot_store(store, kKeys)};
}

struct Case {
  std::vector<std::string> setup;
  std::string statement;
  int64_t rows;  // size of $rows
};

TEST(BatchCreate, BatchesAndRowsMakeTheSameGraph) {
  const std::vector<Case> cases = {
      // The load, with null and missing keys.
      {{"CREATE INDEX FOR (n:Person) ON (n.id)"},
       "UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name, v: r.v})", 3000},
      // Rows come back.
      {{}, "UNWIND $rows AS r CREATE (p:P {id: r.id, v: r.v}) RETURN p.id AS id, p.v AS v, id(p) AS node", 2100},
      // Several labels, one with a unique constraint; literal and computed
      // properties of the same key (the computed one wins, a null one
      // removes it).
      {{"CREATE CONSTRAINT ON (b:B) ASSERT b.id IS UNIQUE", "CREATE INDEX ON :A(v)"},
       "UNWIND $rows AS r CREATE (:A:B {id: r.id, v: 0, lit: 'x', v: r.v})", 1500},
      // No labels, no properties; reused ids.
      {{"CREATE (:Gone), (:Gone), (:Gone)", "MATCH (g:Gone) DELETE g"}, "UNWIND $rows AS r CREATE ()", 50},
      {{"CREATE (:Gone), (:Gone)", "MATCH (g:Gone) DELETE g"},
       "UNWIND $rows AS r CREATE (n:Q {n: r.id + 1, tag: toUpper(r.name)}) RETURN n", 40},
      // A node and a relationship in one CREATE (made row by row).
      {{}, "UNWIND $rows AS r CREATE (a:A {id: r.id})-[:R {w: r.id}]->(b:B {name: r.name})", 300},
      // SET after CREATE.
      {{}, "UNWIND $rows AS r CREATE (n:S {id: r.id}) SET n.w = r.id * 2, n.k = r.v", 1200},
      // A value that cannot be stored fails the statement.
      {{}, "UNWIND $rows AS r WITH r, CASE WHEN r.id = 900 THEN [1, 'a'] ELSE r.id END AS x "
           "CREATE (:E {v: x, w: 10 / (r.id - 1300)})", 1400},
      // A pattern comprehension in a property sees earlier rows' nodes: row
      // by row.
      {{}, "UNWIND $rows AS r CREATE (:T {id: r.id, k: size([(t:T)-->() | t])})", 20},
      // Fed by MATCH.
      {{"UNWIND range(1, 30) AS i CREATE (:M {k: i})"}, "MATCH (m:M) CREATE (:C {k: m.k * 10})", 0},
      // `r.x` where r is a map with and without the key, a map entry that
      // is a list, null, or no map at all.
      {{}, "UNWIND [{id: 1, k: [1, 2]}, {k: 'x'}, null, {id: 4}] AS r CREATE (:N {id: r.id, k: r.k})", 0},
      {{}, "UNWIND [{id: 1}, 5, {id: 3}] AS r CREATE (:N {id: r.id})", 0},
      {{}, "UNWIND [{id: 1}, {id: {a: 1}}] AS r CREATE (:N {id: r.id})", 0},
  };
  for (const Case& c : cases) {
    PropertyMap params;
    params.emplace("rows", load_rows(c.rows));
    const Outcome batched = run(c.setup, c.statement, params, true);
    const Outcome by_row = run(c.setup, c.statement, params, false);
    EXPECT_EQ(batched.result, by_row.result) << c.statement;
    for (const std::string& d : testing::snapshot_differences(by_row.snapshot, batched.snapshot)) {
      ADD_FAILURE() << c.statement << "\n  differs " << d;
    }
  }
}

// A unique value repeated in row 5,000 of 10,000 (and one already stored):
// the statement fails with the row path's error and leaves the store as it
// was.
TEST(BatchCreate, AConstraintViolationLeavesNothing) {
  const std::vector<std::string> setup = {"CREATE CONSTRAINT ON (p:P) ASSERT p.k IS UNIQUE", "CREATE (:P {k: -1})"};
  const std::vector<std::string> statements = {
      "UNWIND $rows AS r CREATE (:P {k: CASE WHEN r.id = 5000 THEN 17 ELSE r.id END})",
      "UNWIND $rows AS r CREATE (:P {k: CASE WHEN r.id = 5000 THEN -1 ELSE r.id END})",
      "UNWIND $rows AS r CREATE (:P {k: CASE WHEN r.id = 5000 THEN 17.0 ELSE r.id END})",
  };
  PropertyMap params;
  params.emplace("rows", load_rows(10'000));
  for (const std::string& statement : statements) {
    const Outcome before = run(setup, "MATCH (n) RETURN count(n) AS n", {}, true);
    const Outcome batched = run(setup, statement, params, true);
    const Outcome by_row = run(setup, statement, params, false);
    EXPECT_EQ(batched.result.rfind("!Graph error: Constraint violation: Node already exists with label `P`", 0), 0u)
        << batched.result;
    EXPECT_EQ(batched.result, by_row.result) << statement;
    for (const std::string& d : testing::snapshot_differences(before.snapshot, batched.snapshot)) {
      ADD_FAILURE() << statement << "\n  changed " << d;
    }
  }
}

// A cancelled call stops a load part way through (the flag is looked at
// between batches) and leaves nothing.
TEST(BatchCreate, CancelStopsALoadAndLeavesNothing) {
  QueryEngine engine;
  GraphStore store;
  ASSERT_TRUE(engine.execute_script_mut("CREATE INDEX FOR (n:Person) ON (n.id)", store, "default", {}));
  const testing::StoreSnapshot before = testing::snapshot_store(store, kKeys);
  PropertyMap params;
  params.emplace("rows", load_rows(30'000));
  CancelFlag cancelled{true};
  CallCancelScope scope(cancelled);
  auto r = engine.execute_script_mut("UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name})", store,
                                     "default", params);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled");
  for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(store, kKeys))) {
    ADD_FAILURE() << "changed " << d;
  }
}

// The load's CREATE is planned for batches; a CREATE whose rows could see
// what earlier rows made is not.
TEST(BatchCreate, WhichCreatesAreBatched) {
  GraphStore store;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"UNWIND $rows AS r CREATE (:Person {id: r.id, name: r.name})", true},
      {"UNWIND $rows AS r CREATE (n:P {id: r.id})", true},
      {"UNWIND $rows AS r CREATE (:P {id: r.id}), (:Q {id: r.id})", false},
      {"UNWIND $rows AS r CREATE (:P {id: r.id})-[:R]->(:Q)", false},
      {"UNWIND $rows AS r CREATE (:P {k: size([(x)--() | x])})", false},
  };
  for (const auto& [text, batched] : cases) {
    auto parsed = parse_query(text);
    ASSERT_TRUE(parsed) << text;
    auto planned = plan_query(Planner{}, *parsed, store);
    ASSERT_TRUE(planned) << text << ": " << planned.error().to_string();
    const auto* create = dynamic_cast<const PerRowCreateOperator*>(planned->root.get());
    ASSERT_NE(create, nullptr) << text;
    EXPECT_EQ(create->creates_in_batches(), batched) << text;
  }
}

}  // namespace
}  // namespace kestravel
