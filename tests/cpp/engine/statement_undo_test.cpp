// A write statement that fails leaves the store exactly as it was before it
// started: records, ids and free lists, label and type indexes, property
// indexes and unique constraints, vector indexes, columns and catalog,
// compared part by part with a snapshot taken before the statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/operators/write_support.h"
#include "../../shared/store_invariants.h"
#include "../../shared/statement_seed.h"
#include "../../shared/store_snapshot.h"

namespace kestravel {
namespace {

const std::vector<std::string>& kKeys = testing::kSeedKeys;

void seed(GraphStore& store, const QueryEngine& engine) {
  const std::optional<std::string> failed = testing::seed_statement_store(store, engine);
  ASSERT_FALSE(failed) << *failed;
}

void expect_unchanged(const GraphStore& store, const testing::StoreSnapshot& before, const std::string& text) {
  for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(store, kKeys))) {
    ADD_FAILURE() << text << "\n  changed " << d;
  }
  for (const std::string& p : testing::store_problems(store, kKeys)) ADD_FAILURE() << text << "\n  " << p;
}

// Statements that fail after some of their rows have written.
TEST(StatementUndo, FailingStatementsLeaveTheStoreAsItWas) {
  const std::vector<std::string> failing = {
      // A unique constraint broken half way.
      "UNWIND range(1, 1000) AS i CREATE (:U {k: i})",
      // A row's value that cannot be computed.
      "UNWIND [1, 2, 'x'] AS v CREATE (:A {v: 10 / v})",
      "FOREACH (x IN [1, 2, 'x'] | CREATE (:F {v: 10 / x}))",
      "FOREACH (x IN [1, 2] | CREATE (:F {v: x})) WITH 1 AS one UNWIND [1, 'x'] AS v RETURN 10 / v",
      // SET, REMOVE, DELETE, DETACH DELETE, then a failure.
      "MATCH (n:P) SET n.v = 10 / n.d, n:Seen",
      "MATCH (n:P) WITH n, n.d AS d SET n = {only: 1} WITH n, d SET n.f = 10 / d",
      "MATCH (n:P) SET n += {only: 1, name: null}, n:Seen WITH n UNWIND [1, 'x'] AS v RETURN 10 / v",
      "MATCH (n:P) REMOVE n:P, n.d WITH n UNWIND [1, 'x'] AS v RETURN 10 / v",
      "MATCH (n:P) WHERE n.name <> 'c' SET n:P WITH n UNWIND [1, 'x'] AS v RETURN 10 / v",
      "MATCH ()-[r:R]->() DELETE r WITH r UNWIND [1, 'x'] AS v RETURN 10 / v",
      "MATCH (n:P) DETACH DELETE n WITH n UNWIND [1, 'x'] AS v RETURN 10 / v",
      "MATCH (n) DETACH DELETE n WITH n UNWIND [1, 'x'] AS v RETURN 10 / v",
      "MATCH (n:P {name: 'a'}) DETACH DELETE n CREATE (:P {d: 5}) WITH 1 AS one UNWIND [1, 'x'] AS v RETURN 10 / v",
      // Relationship properties.
      "MATCH ()-[r:R]->() SET r.w = 5, r += {z: 1} WITH r SET r = {q: 1} WITH r UNWIND [1, 'x'] AS v "
      "RETURN 10 / v",
      "MATCH ()-[r:R]->() REMOVE r.w WITH r UNWIND [1, 'x'] AS v RETURN 10 / v",
      // MERGE creating, then matching and setting, then a failure.
      "UNWIND [1, 2, 'x'] AS v MERGE (m:M {v: 10 / v}) ON CREATE SET m.created = true",
      "UNWIND [1, 1, 'x', 'x'] AS v MERGE (m:M {v: v}) ON MATCH SET m.seen = 10 / v",
      "MATCH (a:P {name: 'a'}) MERGE (a)-[:NEWT]->(b:NewL {w: 1}) WITH b UNWIND [1, 'x'] AS v RETURN 10 / v",
      // New labels and relationship types introduced, then a failure.
      "CREATE (a:NewL)-[:NEWT {w: 1}]->(b:NewL:Other) WITH a UNWIND [1, 'x'] AS v RETURN 10 / v",
      // Vector-indexed properties and labels changed, then a failure.
      "MATCH (n:V) SET n.e = [5.0, 6.0] WITH n SET n.f = 10 / n.d",
      "MATCH (n:V) REMOVE n.e WITH n SET n.f = 10 / n.d",
      "MATCH (n:V) REMOVE n:V WITH n SET n.f = 10 / n.d",
      "MATCH (n:V) DETACH DELETE n WITH n UNWIND [1, 'x'] AS v RETURN 10 / v",
      "MATCH (p:P) SET p:V, p.e = [7.0, 8.0] WITH p SET p.f = 10 / p.d",
      // A write in the first part of a UNION, the failure in the second.
      "CREATE (:X {v: 1}) RETURN 1 AS a UNION ALL UNWIND [1, 'x'] AS v RETURN 10 / v AS a",
  };
  for (const std::string& text : failing) {
    GraphStore store;
    QueryEngine engine;
    seed(store, engine);
    const testing::StoreSnapshot before = testing::snapshot_store(store, kKeys);
    auto r = engine.execute_script_mut(text, store, "default", {});
    EXPECT_FALSE(r) << text;
    expect_unchanged(store, before, text);
  }
}

// The same statements with their failure taken out succeed and change the
// store, so the comparison above would see changes left behind.
TEST(StatementUndo, TheStatementsChangeTheStoreWhenTheySucceed) {
  for (const std::string& text : std::vector<std::string>{
           "UNWIND range(1, 499) AS i CREATE (:U {k: i})",
           "MATCH (n:P) WHERE n.d <> 'x' SET n.v = 10 / n.d, n:Seen",
           "MATCH (n:P) DETACH DELETE n",
           "MATCH (n:V) SET n.e = [5.0, 6.0]",
       }) {
    GraphStore store;
    QueryEngine engine;
    seed(store, engine);
    const testing::StoreSnapshot before = testing::snapshot_store(store, kKeys);
    auto r = engine.execute_script_mut(text, store, "default", {});
    ASSERT_TRUE(r) << text << ": " << r.error().to_string();
    EXPECT_FALSE(testing::snapshot_differences(before, testing::snapshot_store(store, kKeys)).empty()) << text;
  }
}

// A failure injected after the n-th row written, for every n the statement
// reaches: each run leaves the store as it was.
TEST(StatementUndo, AFailureAfterAnyRowTakesEveryRowBack) {
  if (!arm_write_failure(0)) GTEST_SKIP() << "the failure hook exists in debug builds only";
  for (const std::string& text : std::vector<std::string>{
           "UNWIND range(1, 5) AS i CREATE (a:W {v: i})-[:T {i: i}]->(b:W)",
           "MATCH (n:P) SET n.v = 1, n:Seen REMOVE n.name",
           "MATCH (n) DETACH DELETE n",
           "MATCH ()-[r]->() DELETE r",
           "UNWIND [1, 2, 1] AS v MERGE (m:M {v: v}) ON MATCH SET m.seen = true",
           "MATCH (a:P), (b:V) CREATE (a)-[:S]->(b)",
           "FOREACH (x IN range(1, 4) | CREATE (:F {v: x}))",
           "MATCH (p:P) FOREACH (x IN range(1, 2) | SET p.v = x CREATE (:F {v: x}))",
           "MATCH (n:V) SET n.e = [0.5, 0.25] WITH n MATCH (m:P) SET m.k = 1",
       }) {
    bool fired = true;
    for (uint64_t n = 1; fired; ++n) {
      GraphStore store;
      QueryEngine engine;
      seed(store, engine);
      const testing::StoreSnapshot before = testing::snapshot_store(store, kKeys);
      arm_write_failure(n);
      auto r = engine.execute_script_mut(text, store, "default", {});
      arm_write_failure(0);
      const std::string where = text + " (failing at row " + std::to_string(n) + ")";
      fired = !r;
      if (fired) {
        ASSERT_NE(r.error().to_string().find("Injected write failure"), std::string::npos)
            << where << ": " << r.error().to_string();
        expect_unchanged(store, before, where);
      } else {
        EXPECT_GT(n, 1u) << text << ": no row failed";
      }
      ASSERT_LT(n, 100u) << text;
    }
  }
}

// Statements before a failing one in a script stay; the failing one
// leaves nothing.
TEST(StatementUndo, EarlierStatementsOfAScriptStay) {
  GraphStore store;
  QueryEngine engine;
  seed(store, engine);
  ASSERT_TRUE(engine.execute_script_mut("CREATE (:Kept {v: 1})", store, "default", {}));
  const testing::StoreSnapshot after_first = testing::snapshot_store(store, kKeys);
  GraphStore other;
  seed(other, engine);
  auto r = engine.execute_script_mut("CREATE (:Kept {v: 1}); UNWIND [1, 'x'] AS v CREATE (:Lost {v: 10 / v})", other,
                                     "default", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(other.label_node_count("Kept"), 1u);
  EXPECT_EQ(other.label_node_count("Lost"), 0u);
  EXPECT_FALSE(other.label_index().contains("Lost"));
  EXPECT_EQ(other.node_count(), store.node_count());
  EXPECT_EQ(other.free_node_ids(), store.free_node_ids());
  EXPECT_EQ(other.next_node_id(), store.next_node_id());
}

}  // namespace
}  // namespace kestravel
