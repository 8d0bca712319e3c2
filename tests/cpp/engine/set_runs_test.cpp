// SET items on one variable whose values after the first are literals or
// parameters are written to a node at once. Each statement of the table is
// run with its items in one SET and again with each item in a SET of its
// own, after a WITH (written in turn): both must give the same rows or the same error and
// leave the same graph (every part of the store, times included, under a
// fixed clock), and a consistent store; a failing statement leaves the
// store as it was before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "../../shared/store_invariants.h"
#include "../../shared/store_snapshot.h"
#include "graph/clock.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

const std::vector<std::string> kKeys = {"a", "b", "c", "u", "x", "emb"};

struct Outcome {
  std::string result;
  testing::StoreSnapshot snapshot;
  testing::StoreSnapshot before;
};

const std::vector<std::string> kSetup = {
    "CREATE CONSTRAINT FOR (t:T) REQUIRE t.u IS UNIQUE",
    "CREATE INDEX FOR (t:T) ON (t.a)",
    "CREATE INDEX FOR (t:T) ON (t.c)",
    "CREATE VECTOR INDEX v FOR (t:T) ON (t.emb) OPTIONS {indexConfig: {`vector.dimensions`: 2}}",
    "CREATE (:T {x: 1, b: 'held', c: 0}), (:T {x: 2, u: 5}), (:T {x: 3})-[:R {w: 1}]->(:T {x: 4})",
};

// `match` + SET + the items (joined in one SET, or each in its own after
// WITH n) + `tail`.
Outcome run(const std::string& match, const std::vector<std::string>& items, const std::string& tail, bool one_set) {
  TestClock clock(1'700'000'000'000);
  QueryEngine engine;
  GraphStore store;
  for (const std::string& s : kSetup) {
    auto r = engine.execute_script_mut(s, store, "default", {});
    EXPECT_TRUE(r) << s << ": " << r.error().to_string();
  }
  std::string statement = match;
  for (size_t i = 0; i < items.size(); ++i) {
    statement += (i == 0 ? " SET " : one_set ? ", " : " WITH n SET ") + items[i];
  }
  statement += tail;
  PropertyMap params;
  params.emplace("p", PropertyValue(int64_t{7}));
  params.emplace("q", PropertyValue("text"));
  params.emplace("nothing", PropertyValue());
  PropertyMap map;
  map.emplace("k", PropertyValue(int64_t{1}));
  params.emplace("m", PropertyValue(std::move(map)));
  const testing::StoreSnapshot before = testing::snapshot_store(store, kKeys);
  auto r = engine.execute_script_mut(statement, store, "default", params);
  for (const std::string& p : testing::store_problems(store, kKeys)) ADD_FAILURE() << statement << ": " << p;
  return {r ? testing::result_text(*r) : "!" + r.error().to_string(), testing::snapshot_store(store, kKeys), before};
}

TEST(SetRuns, AtOnceAndInTurnAgree) {
  struct Case {
    std::string match;
    std::vector<std::string> items;
    std::string tail;
  };
  const std::string each = "MATCH (n:T)";
  const std::string ret = " RETURN n.x AS x, n.a AS a, n.b AS b, n.c AS c ORDER BY x";
  const std::vector<Case> cases = {
      // New keys, held keys, a key twice (the last wins).
      {each, {"n.a = 1", "n.b = 'new'", "n.c = 2", "n.a = 3"}, ret},
      {each, {"n.zz = 1", "n.a = 2", "n.aa = [1, 2]", "n.c = 1.5"}, ret},
      // Null removes: a run holding one is written in turn.
      {each, {"n.a = 1", "n.b = null", "n.c = 3"}, ret},
      {each, {"n.b = null", "n.a = $nothing", "n.c = $p"}, ret},
      // The first value reads the node; the others are parameters.
      {each, {"n.a = n.x * 10", "n.b = $q", "n.c = $p"}, ret},
      // A value that reads the graph after the first ends the run.
      {each, {"n.a = 1", "n.b = n.a + 1", "n.c = 3"}, ret},
      // Maps and lists of mixed kinds, written and given.
      {each, {"n.a = 1", "n.b = {k: 1}", "n.c = [1, 'a']", "n.zz = $m"}, ret},
      // A first value that cannot be stored: the same error.
      {each, {"n.a = n", "n.b = 1", "n.c = 3"}, ret},
      // A unique value another node holds: the first refused item's error.
      {"MATCH (n:T {x: 1})", {"n.a = 1", "n.u = 5", "n.c = 3"}, ret},
      {"MATCH (n:T {x: 1})", {"n.a = 1", "n.u = 6", "n.u = 5", "n.c = $m"}, ret},
      // Vectors into the index, beside other keys.
      {each, {"n.emb = [1.0, 2.0]", "n.a = 1"}, ret},
      {"MATCH (n:T {x: 3})", {"n.a = 5", "n.emb = [0.5, 0.5]", "n.emb = [2.0, 1.0]"}, ret},
      // A relationship, a null variable, a variable of another kind.
      {"MATCH ()-[n:R]->()", {"n.a = 1", "n.w = 2", "n.b = null"}, " RETURN n.a AS a, n.w AS w, n.b AS b"},
      {"OPTIONAL MATCH (n:Missing)", {"n.a = 1", "n.b = 2"}, " RETURN n"},
      {"WITH 1 AS n", {"n.a = 1", "n.b = 2"}, " RETURN n"},
      // Then failing: everything taken back.
      {each, {"n.a = 1", "n.b = 'new'", "n.zz = 2"}, " WITH n SET n.f = 1 / (n.x - 4)"},
      {each, {"n.emb = [1.0, 2.0]", "n.a = 1", "n.c = 5"}, " WITH n SET n.f = 1 / (n.x - 4)"},
  };
  for (const Case& c : cases) {
    const Outcome at_once = run(c.match, c.items, c.tail, true);
    const Outcome in_turn = run(c.match, c.items, c.tail, false);
    const std::string name = c.match + " SET " + c.items.front() + ", ..." + c.tail;
    EXPECT_EQ(at_once.result, in_turn.result) << name;
    for (const std::string& d : testing::snapshot_differences(in_turn.snapshot, at_once.snapshot)) {
      ADD_FAILURE() << name << "\n  differs " << d;
    }
    if (at_once.result.starts_with("!")) {
      for (const std::string& d : testing::snapshot_differences(at_once.before, at_once.snapshot)) {
        ADD_FAILURE() << name << " failed and changed the store\n  " << d;
      }
    }
  }
}

}  // namespace
}  // namespace kestravel
