// The rules a statement must keep before anything of it runs (variable
// kinds, rebinding, scope, aggregation, names, functions, the kinds of
// arguments and predicates, write patterns): each with a statement that is
// refused, its exact message, and a near neighbour that runs. Refused
// statements run on the write path and change nothing, even those that
// begin by creating.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

// One row of a table. The two statements do not see each other's writes, since check gives each a
// newly seeded store. The members are plain pointers, so any string behind them has to live until
// check returns.
struct Case {
  const char* refused;
  // Compared by equality with the error's whole text, so the kind in front ("Semantic error: ",
  // "Planning error: ", "Unsupported feature: ") is pinned along with the wording.
  const char* message;
  // Only success is asked of it; its rows are not looked at. Where the rows matter, a test
  // compares them through rows().
  const char* neighbour;  // runs
};

// The engine is shared by all statements of a test, the graph by none: check and rows build a
// local store for each statement, so the order of the cases in a table does not matter and a
// neighbour may delete what it likes.
class RefusedStatements : public ::testing::Test {
 protected:
  // Builds the chain Ann -> Bob -> P, where the last node has the label Q and the name 'P'.
  // Expected rows below rest on this: v is 1 once and 2 twice, only Ann and Bob have a way out,
  // and one node's name equals a label. Changing a value or adding a node changes those rows.
  static void seed(GraphStore& store, const QueryEngine& engine) {
    auto r = engine.execute_script_mut(
        "CREATE (:P {name: 'Ann', v: 1})-[:R {w: 1}]->(:P {name: 'Bob', v: 2})-[:R {w: 2}]->(:Q {name: 'P', v: 2})",
        store, "default", {});
    // A failure here returns from seed only, not from its caller: the test is marked as failed,
    // but the caller goes on with a store that lacks the graph.
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }

  // Runs both halves of each case. An EXPECT that fails lets the table go on, whereas a refused
  // statement that succeeds ends the whole table at the ASSERT, so the cases after it are not
  // reported until it is mended.
  void check(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      {
        GraphStore store;
        seed(store, engine_);
        // Read after seeding, so that the writes of the seed do not count. The comparison below
        // then catches a statement such as CREATE (a:New) SET a.v = nosuch(1) if its CREATE ran
        // before the unknown function was noticed.
        const uint64_t before = store.change_count();
        auto r = engine_.execute_script_mut(c.refused, store, "default", {});
        // This has to be an ASSERT: the next line reads the error, which exists only when the
        // statement failed.
        ASSERT_FALSE(r.has_value()) << c.refused;
        EXPECT_EQ(r.error().to_string(), c.message) << c.refused;
        EXPECT_EQ(store.change_count(), before) << c.refused;
      }
      {
        // Seeded again instead of reusing the store above, so that the neighbour's outcome does
        // not depend on what the refused statement did.
        GraphStore store;
        seed(store, engine_);
        auto r = engine_.execute_script_mut(c.neighbour, store, "default", {});
        // The streamed error text is evaluated only when the expectation fails, which is also the
        // only case in which there is an error to read.
        EXPECT_TRUE(r.has_value()) << c.neighbour << ": " << r.error().to_string();
      }
    }
  }

  // The rows of a read, each row's values in column order joined by ", ",
  // rows joined by " | ".
  std::string rows(std::string_view text) const {
    // The text runs on the read path against its own seeded store. The rows are joined in the
    // order the engine gives them, so a statement with several rows needs an ORDER BY for its
    // expected text to be stable.
    GraphStore store;
    seed(store, engine_);
    auto r = engine_.execute_script(text, store, {});
    // An error becomes text behind a "!", so a statement that fails shows its message in the
    // caller's comparison. A result without rows gives an empty string instead.
    if (!r) return absl::StrCat("!", r.error().to_string());
    std::string out;
    for (size_t k = 0; k < r->rows.size(); ++k) {
      if (k > 0) out += " | ";
      for (size_t i = 0; i < r->columns.size(); ++i) {
        // Values are looked up by column name, in the order of the result's columns. A column
        // missing from the row is written as unbound, which keeps it apart from a value. Two rows
        // of two columns read "v1, v2 | v1, v2".
        const Value* v = r->rows[k].get(r->columns[i]);
        out += (i > 0 ? ", " : "") + (v == nullptr ? std::string("unbound") : v->fmt_debug());
      }
    }
    return out;
  }

  // Holds no graph of its own here: the store is passed with each call. The const methods above
  // can use it because running a statement does not need a mutable engine.
  QueryEngine engine_;
};

// A name takes its kind from where it is first bound, and every later use must fit that kind. In
// MATCH (a)-[r]->(b) MATCH (r) the first pattern makes r a relationship and the second puts it
// where a node stands, so the statement is refused without looking at the graph. Using a again as
// a node is fine and joins the two patterns.
TEST_F(RefusedStatements, VariableKinds) {
  // Kinds also pass through expressions. UNWIND gives the element's kind, so x is a relationship
  // out of relationships(p) and a node out of nodes(p). A variable-length r is a list of
  // relationships: it may be repeated as [r*] but not as [r]. Within one pattern the parts count
  // in order: in (n)-[r]->(r) the relationship comes first, so it is the node that is refused.
  check({
      {"MATCH (a)-[r]->(b) MATCH (r) RETURN r",
       "Semantic error: Variable `r` is already bound to a relationship and cannot be used as a node",
       "MATCH (a)-[r]->(b) MATCH (a)-[r]->(c) RETURN c"},
      {"MATCH (a)-[r]->() MATCH ()-[a]->() RETURN a",
       "Semantic error: Variable `a` is already bound to a node and cannot be used as a relationship",
       "MATCH (a)-[r]->() MATCH ()-[s]->(a) RETURN a"},
      {"WITH 1 AS x MATCH (x) RETURN x",
       "Semantic error: Variable `x` is already bound to a plain value and cannot be used as a node",
       "WITH 1 AS x MATCH (y) RETURN x, y"},
      {"UNWIND [1, 2] AS x MATCH (x) RETURN x",
       "Semantic error: Variable `x` is already bound to a plain value and cannot be used as a node",
       // A list of no known kinds may hold nodes.
       "MATCH (n) WITH collect(n) AS ns UNWIND ns AS x MATCH (x)-->() RETURN x"},
      // A YIELD field holds what the procedure's signature says: a plain
      // value is refused where a node or relationship stands, a node is
      // matched from.
      {"CALL db.labels() YIELD label AS n MATCH (n) RETURN n",
       "Semantic error: Variable `n` is already bound to a plain value and cannot be used as a node",
       "CALL algo.pageRank() YIELD node AS n, score MATCH (n)-->(m) RETURN n, m"},
      {"CALL db.labels() YIELD label AS n MATCH (n:P) RETURN n",
       "Semantic error: Variable `n` is already bound to a plain value and cannot be used as a node",
       "CALL db.labels() YIELD label AS l MATCH (n) WHERE l IN labels(n) RETURN n, l"},
      {"CALL db.labels() YIELD label AS n MATCH (n)-->(m) RETURN m",
       "Semantic error: Variable `n` is already bound to a plain value and cannot be used as a node",
       "CALL algo.wcc() YIELD node AS n MATCH (n)-->(m) RETURN m"},
      {"CALL db.relationshipTypes() YIELD relationshipType AS r MATCH ()-[r]->() RETURN r",
       "Semantic error: Variable `r` is already bound to a plain value and cannot be used as a relationship",
       "CALL db.relationshipTypes() YIELD relationshipType AS t MATCH ()-[r]->() WHERE type(r) = t RETURN r"},
      {"CALL algo.wcc() YIELD node MATCH ()-[node]->() RETURN node",
       "Semantic error: Variable `node` is already bound to a node and cannot be used as a relationship",
       "CALL algo.wcc() YIELD node MATCH (node)-[r]->() RETURN r"},
      {"CALL algo.mst() YIELD source, weight MATCH (weight)-->() RETURN weight",
       "Semantic error: Variable `weight` is already bound to a plain value and cannot be used as a node",
       "CALL algo.mst() YIELD source, weight MATCH (source)-->(m) RETURN m, weight"},
      {"CALL algo.shortestPath(1, 2) YIELD path MATCH (path) RETURN path",
       "Semantic error: Variable `path` is already bound to a plain value and cannot be used as a node",
       "CALL algo.shortestPath(1, 2) YIELD path MATCH (n) WHERE id(n) IN path RETURN n"},
      {"CALL db.labels() YIELD label WITH label AS n MATCH (n) RETURN n",
       "Semantic error: Variable `n` is already bound to a plain value and cannot be used as a node",
       "CALL algo.wcc() YIELD node WITH node AS n MATCH (n) RETURN n"},
      // A procedure without a signature gives fields of no known kind.
      {"CALL test.labels() YIELD label MATCH ()-[label]->(label) RETURN label",
       "Semantic error: Variable `label` is already bound to a relationship and cannot be used as a node",
       "CALL test.labels() YIELD label MATCH (label) RETURN label"},
      {"MATCH p = ()-->() MATCH (p) RETURN p",
       "Semantic error: Variable `p` is already bound to a path and cannot be used as a node",
       "MATCH p = ()-->() RETURN p"},
      {"MATCH (a)-[r*]->(b) MATCH ()-[r]->() RETURN a",
       "Semantic error: Variable `r` is already bound to a list of relationships and cannot be used as a "
       "relationship",
       "MATCH (a)-[r*]->(b) MATCH (a)-[r*]->(b) RETURN a"},
      {"MATCH p = ()-->() UNWIND relationships(p) AS x MATCH (x) RETURN x",
       "Semantic error: Variable `x` is already bound to a relationship and cannot be used as a node",
       "MATCH p = ()-->() UNWIND nodes(p) AS x MATCH (x) RETURN x"},
      // A WITH carries the kind under the new name; OPTIONAL MATCH binds
      // kinds as MATCH does.
      {"MATCH (a) WITH a AS m MATCH ()-[m]->() RETURN m",
       "Semantic error: Variable `m` is already bound to a node and cannot be used as a relationship",
       "MATCH (a) WITH a AS m MATCH (m)-->() RETURN m"},
      {"OPTIONAL MATCH ()-[r]->() MATCH (r) RETURN r",
       "Semantic error: Variable `r` is already bound to a relationship and cannot be used as a node",
       "OPTIONAL MATCH ()-[r]->() MATCH ()-[r]->() RETURN r"},
      {"CREATE (a:New) WITH a MATCH ()-[a]->() RETURN a",
       "Semantic error: Variable `a` is already bound to a node and cannot be used as a relationship",
       "CREATE (a:New) WITH a MATCH (a) RETURN a"},
      {"MATCH (n) RETURN [(n)-[r]->(r) | 1] AS l",
       "Semantic error: Variable `r` is already bound to a relationship and cannot be used as a node",
       "MATCH (n) RETURN [(n)-[r]->(m) | type(r)] AS l"},
  });
}

// Whether a bound name may appear again depends on the clause. CREATE and MERGE may use a bound
// node as an end of a new relationship, but not give it labels or properties, and the relationship
// itself needs a new name. UNWIND, FOREACH, YIELD and a path assignment each need a name that is
// still free.
TEST_F(RefusedStatements, Rebinding) {
  // Writing to a bound node has two texts: CREATE right after MATCH gives the planning error
  // "already declared in MATCH", and CREATE after a WITH gives the semantic error that names the
  // clause. Both are pinned. A YIELD can also collide with itself: in YIELD label, label the
  // second field meets the first, and the alias again is enough to part them.
  check({
      {"MATCH (p)-->() MATCH p = ()-->() RETURN p",
       "Semantic error: Variable `p` is already bound: MATCH cannot bind it to a path",
       "MATCH (q)-->() MATCH p = ()-->() RETURN p"},
      {"CREATE (a:Foo) MERGE (a)-[:KNOWS]->(a:Bar)",
       "Semantic error: Variable `a` is already bound: MERGE cannot give it labels or properties",
       "CREATE (a:Foo) MERGE (a)-[:KNOWS]->(a)"},
      {"MATCH (a) CREATE (a {v: 1})", "Planning error: Variable `a` already declared in MATCH",
       "MATCH (a) CREATE (a)-[:R]->(b {v: 1})"},
      {"CREATE (a:New) WITH a CREATE (a {v: 1})",
       "Semantic error: Variable `a` is already bound: CREATE cannot give it labels or properties",
       "CREATE (a:New) WITH a CREATE (a)-[:R]->(:B {v: 1})"},
      {"CREATE ()-[r:R]->() WITH r CREATE ()-[r:S]->()",
       "Semantic error: Variable `r` is already bound: CREATE cannot bind it to a new relationship",
       "CREATE ()-[r:R]->() WITH r CREATE ()-[s:S]->()"},
      {"MATCH ()-[r]->() MERGE (a)-[r:T]->(b)",
       "Semantic error: Variable `r` is already bound: MERGE cannot bind it to a new relationship",
       "MATCH ()-[r]->() MERGE (a)-[s:T]->(b)"},
      {"MATCH (n) UNWIND [1] AS n RETURN n", "Semantic error: Variable `n` is already bound: UNWIND cannot bind it again",
       "MATCH (n) UNWIND [1] AS m RETURN n, m"},
      // A YIELD name binds a new variable.
      {"MATCH (n) CALL db.labels() YIELD label AS n RETURN n", "Semantic error: Variable `n` already declared",
       "MATCH (n) CALL db.labels() YIELD label AS l RETURN n, l"},
      {"MATCH (label) CALL db.labels() YIELD label RETURN label", "Semantic error: Variable `label` already declared",
       "MATCH (label) CALL db.labels() YIELD label AS name RETURN label, name"},
      {"WITH 1 AS label CALL db.labels() YIELD label RETURN label", "Semantic error: Variable `label` already declared",
       "WITH 1 AS x CALL db.labels() YIELD label RETURN x, label"},
      {"CALL db.labels() YIELD label, label RETURN label", "Semantic error: Variable `label` already declared",
       "CALL db.labels() YIELD label, label AS again RETURN label, again"},
      {"MATCH (a:P) CALL algo.shortestPath(id(a), 2) YIELD cost AS a RETURN a",
       "Semantic error: Variable `a` already declared",
       "MATCH (a:P) CALL algo.shortestPath(id(a), 2) YIELD cost AS c RETURN a, c"},
      {"MATCH (n) FOREACH (n IN [1] | CREATE (:F))",
       "Semantic error: Variable `n` is already bound: FOREACH cannot bind it again",
       "MATCH (n) FOREACH (x IN [1] | CREATE (:F {v: x}))"},
  });
}

// Every place that can read a variable is tried, among them filters, sort keys, write targets,
// property maps, function arguments and CASE branches. The refused name is mostly one that was
// never bound; in the others it was bound, but its scope has ended.
TEST_F(RefusedStatements, UndefinedVariablesAnywhere) {
  // Local names end with their construct: in [x IN [1, 2] | x] + x the first x belongs to the
  // comprehension and the one after the bracket is undefined. In the same way a node created
  // inside FOREACH cannot be read by the RETURN after it. Where a name exists but is out of reach,
  // the message goes on after "not defined" with the reason, so both the short and the long form
  // need a case.
  check({
      {"MATCH (n) WHERE n.name = nope RETURN n", "Semantic error: Variable `nope` not defined",
       "MATCH (n) WHERE n.name = 'nope' RETURN n"},
      {"MATCH (n) RETURN n.name AS name ORDER BY nope", "Semantic error: Variable `nope` not defined",
       "MATCH (n) RETURN n.name AS name ORDER BY name"},
      {"MATCH (n) SET n.v = nope", "Semantic error: Variable `nope` not defined", "MATCH (n) SET n.v = n.name"},
      {"MATCH (n) SET m.v = 1", "Semantic error: Variable `m` not defined", "MATCH (n) SET n.w = 1"},
      {"MATCH (n) REMOVE m.v", "Semantic error: Variable `m` not defined", "MATCH (n) REMOVE n.v"},
      {"MATCH (n) DETACH DELETE m", "Semantic error: Variable `m` not defined", "MATCH (n) DETACH DELETE n"},
      {"CREATE (a:New {v: nope})", "Semantic error: Variable `nope` not defined",
       "UNWIND [1] AS nope CREATE (a:New {v: nope})"},
      {"MATCH (n) RETURN toUpper(nope) AS u", "Semantic error: Variable `nope` not defined",
       "MATCH (n) RETURN toUpper(n.name) AS u"},
      {"MATCH (n) RETURN CASE WHEN nope THEN 1 END AS c", "Semantic error: Variable `nope` not defined",
       "MATCH (n) RETURN CASE WHEN n.v > 1 THEN 1 END AS c"},
      {"RETURN [x IN [1, 2] | y] AS l", "Semantic error: Variable `y` not defined", "RETURN [x IN [1, 2] | x] AS l"},
      {"RETURN [x IN [1, 2] | x] + x AS l", "Semantic error: Variable `x` not defined",
       "RETURN reduce(s = 0, x IN [1, 2] | s + x) AS l"},
      {"MATCH (n) RETURN [(n)-->(m) | k.name] AS l", "Semantic error: Variable `k` not defined",
       "MATCH (n) RETURN [(n)-->(m) | m.name] AS l"},
      {"MATCH (n) WHERE (n)-->(m) AND m.v > 1 RETURN n",
       "Semantic error: Variable `m` not defined: a pattern used as a predicate cannot introduce new variables "
       "(EXISTS { MATCH ... } can)",
       "MATCH (n) WHERE (n)-->(:X) OR EXISTS { MATCH (n)-->(m) WHERE m.v > 1 } RETURN n"},
      {"CALL db.labels() YIELD label RETURN labels", "Semantic error: Variable `labels` not defined",
       "CALL db.labels() YIELD label RETURN label"},
      {"MATCH (n) FOREACH (x IN [1] | CREATE (m:F)) RETURN m.name", "Semantic error: Variable `m` not defined",
       "MATCH (n) FOREACH (x IN [1] | CREATE (m:F {v: x}) CREATE (m)-[:R]->(n)) RETURN n"},
      // A WITH ends the scope of what it does not pass on; its own WHERE
      // still sees its input unless it aggregates, its ORDER BY unless it is
      // DISTINCT or aggregates.
      {"MATCH (a), (b) WITH a RETURN b.name", "Semantic error: Variable `b` not defined",
       "MATCH (a), (b) WITH a, b RETURN b.name"},
      {"CREATE (c:New) WITH 1 AS one RETURN c.name", "Semantic error: Variable `c` not defined",
       "CREATE (c:New) WITH c, 1 AS one RETURN c.name"},
      {"MATCH (n) WITH n.name AS name, count(*) AS c WHERE n.v > 0 RETURN name",
       "Semantic error: Variable `n` not defined: after DISTINCT or an aggregation, WHERE reads only the columns "
       "of the WITH",
       "MATCH (n) WITH DISTINCT n.name AS name WHERE n.v > 0 RETURN name"},
      {"MATCH (n) WITH DISTINCT n.name AS name ORDER BY n.v RETURN name",
       "Semantic error: Variable `n` not defined: after DISTINCT or an aggregation, ORDER BY reads only the "
       "columns of the WITH",
       "MATCH (n) WITH DISTINCT n.name AS name ORDER BY name WHERE n.v > 0 RETURN name"},
      {"MATCH (n) WITH n.name AS name, count(*) AS c ORDER BY n.v RETURN name",
       "Semantic error: Variable `n` not defined: after DISTINCT or an aggregation, ORDER BY reads only the "
       "columns of the WITH",
       "MATCH (n) WITH n.name AS name ORDER BY n.v RETURN name"},
  });
}

// An item without an aggregate is a grouping key, and what stands beside an aggregate must have
// one value for each group. RETURN a.v, a.v + count(*) keeps this, since a.v is the key. RETURN
// a.name, a.v + count(*) does not: nodes of one name could differ in v. Passing a itself is enough
// for a.v, because the node fixes its properties.
TEST_F(RefusedStatements, Aggregation) {
  // The ORDER BY cases have different refusals for similar mistakes. Where the items compute me.v
  // + you.v, sorting by that sum plus count(*) is reported as mixing with `me`, and an alias for
  // the sum makes it work. Where no item mentions `you`, sorting by you.v * count(*) reports `you`
  // as not defined. An aggregate that is no column, such as sum(a.v), has a third text.
  check({
      {"MATCH (n) WITH n.v AS v ORDER BY count(*) RETURN v",
       "Semantic error: Aggregation expressions are not allowed in ORDER BY of a WITH that does not aggregate: "
       "count(*)",
       "MATCH (n) WITH n.v AS v, count(*) AS c ORDER BY c RETURN v"},
      {"MATCH (a) RETURN a.name, a.v + count(*)",
       "Semantic error: Expression a.v + count(*) mixes an aggregate with `a`, which is not a grouping key",
       "MATCH (a) RETURN a.v, a.v + count(*)"},
      {"MATCH (a) WITH a.name AS k, a.v + count(*) AS s RETURN k, s",
       "Semantic error: Expression a.v + count(*) mixes an aggregate with `a`, which is not a grouping key",
       "MATCH (a) WITH a, a.v + count(*) AS s RETURN a, s"},
      {"MATCH (a) RETURN count(count(*))", "Semantic error: Aggregates cannot be nested: count(count(*))",
       "MATCH (a) RETURN count(*), count(a)"},
      {"MATCH (a) RETURN count(rand())",
       "Semantic error: Non-deterministic function rand() cannot be used in the aggregate count(rand())",
       "MATCH (a) RETURN count(*) + rand() AS r"},
      // What a comprehension, quantifier, reduce or pattern expression
      // evaluates for each element holds no aggregate; its list may.
      {"RETURN [x IN [1] | count(x)] AS z",
       "Semantic error: Aggregation expressions are not allowed inside a list comprehension: count(x)",
       "UNWIND [1, 2] AS y RETURN [x IN collect(y) | x + 1] AS z"},
      {"UNWIND [1, 2] AS y RETURN [x IN [1] | x + count(y)] AS z",
       "Semantic error: Aggregation expressions are not allowed inside a list comprehension: count(y)",
       "UNWIND [1, 2] AS y RETURN [x IN [1] | x] + count(y) AS z"},
      {"UNWIND [1, 2] AS y RETURN [x IN [1] WHERE x < count(*)] AS z",
       "Semantic error: Aggregation expressions are not allowed inside a list comprehension: count(*)",
       "UNWIND [1, 2] AS y RETURN [x IN [1] WHERE x < 2] AS z, count(*) AS c"},
      {"UNWIND [1, 2] AS y RETURN any(x IN [1] WHERE x = sum(y)) AS z",
       "Semantic error: Aggregation expressions are not allowed inside any(): sum(y)",
       "UNWIND [1, 2] AS y RETURN any(x IN collect(y) WHERE x = 2) AS z"},
      {"UNWIND [1, 2] AS y RETURN reduce(s = 0, x IN [1] | s + max(y)) AS z",
       "Semantic error: Aggregation expressions are not allowed inside reduce(): max(y)",
       "UNWIND [1, 2] AS y RETURN reduce(s = 0, x IN collect(y) | s + x) AS z"},
      {"MATCH (a) RETURN [(a)-->(b) | collect(b)] AS z",
       "Semantic error: Aggregation expressions are not allowed inside a pattern comprehension: collect(b)",
       "MATCH (a) RETURN collect([(a)-->(b) | b.name]) AS z"},
      {"MATCH (a) SET a.c = count(*)", "Semantic error: Aggregation expressions are not allowed in SET: count(*)",
       "MATCH (a) WITH a, count(*) AS c SET a.c = c"},
      {"UNWIND [count(*)] AS x RETURN x", "Semantic error: Aggregation expressions are not allowed in UNWIND: count(*)",
       "UNWIND [1] AS x RETURN count(x)"},
      {"MATCH (a) WITH a WHERE count(*) > 1 RETURN a", "Semantic error: Aggregation expressions are not allowed in WHERE",
       "MATCH (a) WITH a, count(*) AS c WHERE c > 1 RETURN a"},
      // A computed item is no grouping key for another item: only a
      // variable or a property passed on is.
      {"MATCH (me:P)-->(you:P) RETURN me.v + you.v, me.v + you.v + count(*)",
       "Semantic error: Expression me.v + you.v + count(*) mixes an aggregate with `me`, which is not a grouping key",
       "MATCH (me:P)-->(you:P) RETURN me.v, you.v, me.v + you.v + count(*)"},
      {"MATCH (me:P)-->(you:P) WITH me.v + you.v AS s, me.v + you.v + count(*) AS t RETURN s, t",
       "Semantic error: Expression me.v + you.v + count(*) mixes an aggregate with `me`, which is not a grouping key",
       "MATCH (me:P)-->(you:P) WITH me.v + you.v AS s, count(*) AS c RETURN s, s + c AS t"},
      // An ORDER BY key after aggregation reads beside its aggregates what
      // an item could, and the items' names: a computed item is no key.
      {"MATCH (me:P)--(you:P) RETURN me.v + you.v, count(*) AS cnt ORDER BY me.v + you.v + count(*)",
       "Semantic error: Expression me.v + you.v + count(*) mixes an aggregate with `me`, which is not a grouping key",
       "MATCH (me:P)--(you:P) RETURN me.v + you.v AS s, count(*) AS cnt ORDER BY s + count(*)"},
      {"MATCH (me:P)--(you:P) WITH me.v + you.v AS s, count(*) AS cnt ORDER BY me.v + you.v + count(*) RETURN s",
       "Semantic error: Expression me.v + you.v + count(*) mixes an aggregate with `me`, which is not a grouping key",
       "MATCH (me:P)--(you:P) WITH me.v + you.v AS s, count(*) AS cnt ORDER BY s + cnt RETURN s"},
      {"MATCH (me:P)--(you:P) RETURN me.v + you.v, count(*) ORDER BY me.v + you.v + count(*)",
       "Semantic error: Expression me.v + you.v + count(*) mixes an aggregate with `me`, which is not a grouping key",
       "MATCH (me:P)--(you:P) RETURN me.v, count(*) ORDER BY me.v + count(*)"},
      {"MATCH (me:P)--(you:P) RETURN me.v AS v, count(*) ORDER BY you.v * count(*)",
       "Semantic error: Variable `you` not defined: after DISTINCT or an aggregation, ORDER BY reads only the columns "
       "of the RETURN",
       "MATCH (me:P)--(you:P) RETURN me, count(*) ORDER BY me.v * count(*)"},
      {"MATCH (a) RETURN a.v AS v, count(*) AS c ORDER BY sum(a.v)",
       "Semantic error: Aggregate sum(a.v) in ORDER BY is not a column of the RETURN",
       "MATCH (a) RETURN a.v AS v, count(*) AS c ORDER BY count(*) DESC, v"},
  });
}

// A call with more arguments than its function takes, or fewer, is refused
// before anything runs; optional arguments stay optional. The name is the
// one written.
TEST_F(RefusedStatements, FunctionArgumentCounts) {
  // The wording follows the range a function takes: "1 argument", "2 or 3 arguments", "at most 1
  // argument" or "no arguments". One function can have two texts: range with four arguments gets
  // the general one, range with one gets "requires at least 2 arguments". COUNT(DISTINCT) counts
  // as no argument, since DISTINCT is not one. ROUND and COUNT show that the message keeps the
  // written case.
  check({
      {"RETURN round(3.14159, 2) AS r", "Semantic error: round() takes 1 argument, got 2", "RETURN round(3.14159) AS r"},
      {"RETURN toUpper('a', 'b') AS u", "Semantic error: toUpper() takes 1 argument, got 2", "RETURN toUpper('a') AS u"},
      {"RETURN substring('abc', 1, 1, 9) AS s", "Semantic error: substring() takes 2 or 3 arguments, got 4",
       "RETURN substring('abc', 1, 1) AS s"},
      {"RETURN range(1, 9, 2, 2) AS r", "Semantic error: range() takes 2 or 3 arguments, got 4",
       "RETURN range(1, 9, 2) AS r"},
      {"RETURN abs() AS a", "Semantic error: abs() takes 1 argument, got 0", "RETURN abs(-1) AS a"},
      {"RETURN left('abc') AS l", "Semantic error: left() takes 2 arguments, got 1", "RETURN left('abc', 2) AS l"},
      {"RETURN rand(7) AS r", "Semantic error: rand() takes no arguments, got 1", "RETURN rand() AS r"},
      {"RETURN datetime('2024-01-01', 1) AS d", "Semantic error: datetime() takes at most 1 argument, got 2",
       "RETURN datetime() AS d"},
      {"RETURN toString() AS s", "Semantic error: toString() takes 1 argument, got 0",
       "RETURN coalesce(null, null, 1, 2, 3) AS c"},
      // A count rule with a text of its own keeps it.
      {"RETURN range(1) AS r", "Semantic error: range() requires at least 2 arguments", "RETURN range(1, 5) AS r"},
      {"RETURN substring('abc') AS s", "Semantic error: substring() requires at least 2 arguments",
       "RETURN substring('abc', 1) AS s"},
      // Aggregates read one argument.
      {"MATCH (n) RETURN sum(n.v, 2) AS s", "Semantic error: sum() takes 1 argument, got 2",
       "MATCH (n) RETURN sum(n.v) AS s, count(*) AS c"},
      // ... and none is not one: only count(*) counts without one.
      {"RETURN sum() AS s", "Semantic error: sum() takes 1 argument, got 0", "RETURN sum(1) AS s"},
      {"MATCH (n) RETURN min() AS m", "Semantic error: min() takes 1 argument, got 0", "MATCH (n) RETURN min(n.v) AS m"},
      {"MATCH (n) RETURN max() AS m", "Semantic error: max() takes 1 argument, got 0", "MATCH (n) RETURN max(n.v) AS m"},
      {"MATCH (n) RETURN avg() AS m", "Semantic error: avg() takes 1 argument, got 0", "MATCH (n) RETURN avg(n.v) AS m"},
      {"RETURN collect() AS c", "Semantic error: collect() takes 1 argument, got 0", "RETURN collect(1) AS c"},
      {"MATCH (n) RETURN count() AS c", "Semantic error: count() takes 1 argument, got 0",
       "MATCH (n) RETURN count(*) AS c"},
      {"MATCH (n) RETURN COUNT(DISTINCT) AS c", "Semantic error: COUNT() takes 1 argument, got 0",
       "MATCH (n) RETURN COUNT(DISTINCT n) AS c, COUNT(*) AS d"},
      {"MATCH (n) WITH n, sum() AS s RETURN n", "Semantic error: sum() takes 1 argument, got 0",
       "MATCH (n) WITH n, count(*) AS s RETURN n"},
      {"MATCH (n) RETURN n.v AS v, count() + 1 AS c ORDER BY v", "Semantic error: count() takes 1 argument, got 0",
       "MATCH (n) RETURN n.v AS v, count(*) + 1 AS c ORDER BY v"},
      // Refused before the writes written before the call.
      {"MATCH (n) SET n.w = 1 SET n.v = ROUND(n.v, 1)", "Semantic error: ROUND() takes 1 argument, got 2",
       "MATCH (n) SET n.w = 1 SET n.v = ROUND(n.v)"},
      {"CREATE (a:New) SET a.u = toUpper('a', 'b')", "Semantic error: toUpper() takes 1 argument, got 2",
       "CREATE (a:New) SET a.u = toUpper('a')"},
  });
}

// A pattern written alone is a predicate: it stands only where one does,
// over names bound before it.
TEST_F(RefusedStatements, PatternsAsPredicates) {
  // The table below needs c_str() because Case holds pointers; these named strings own the texts
  // until check has returned. This one is for a pattern standing where a value is wanted: a RETURN
  // or WITH item, the right side of SET, the subject of CASE or the argument of count. After CASE
  // WHEN a condition is wanted, so the pattern is accepted there.
  const std::string value =
      "Semantic error: A pattern can only be used as a predicate (in WHERE, or under NOT, AND, OR or XOR); write "
      "EXISTS { ... } for whether it matches, or a pattern comprehension for its matches";
  // The tail shared by the three messages that follow. It starts with a blank because the name in
  // backticks comes directly before it.
  const std::string introduces =
      " not defined: a pattern used as a predicate cannot introduce new variables (EXISTS { MATCH ... } can)";
  // WHERE (n)-[r]->(a) after MATCH (n) has two unknown names, and the message is about r, which is
  // written first. Only when the MATCH binds r, as in the second case, is a reported.
  const std::string r = "Semantic error: Variable `r`" + introduces;
  const std::string a = "Semantic error: Variable `a`" + introduces;
  // Inside a pattern comprehension, n and m are bound before its WHERE is read, so (m)-->() is
  // accepted there. The name k appears in the predicate alone and is refused as it would be in the
  // WHERE of a MATCH.
  const std::string k = "Semantic error: Variable `k`" + introduces;
  check({
      {"MATCH (n) WHERE (n)-[r]->(a) RETURN n", r.c_str(), "MATCH (n)-[r]->(a) WHERE (n)-[r]->(a) RETURN n"},
      {"MATCH (n)-[r]->() WHERE (n)-[r]->(a) RETURN n", a.c_str(), "MATCH (n) WHERE EXISTS { (n)-[r]->(a) } RETURN n"},
      {"MATCH (n) RETURN [(n)-->(m) WHERE (m)-->(k) | m.name] AS l", k.c_str(),
       "MATCH (n) RETURN [(n)-->(m) WHERE (m)-->() | m.name] AS l"},
      {"MATCH (n) RETURN (n)-->() AS x", value.c_str(), "MATCH (n) RETURN EXISTS { (n)-->() } AS x"},
      {"MATCH (n) WITH (n)-->() AS x RETURN x", value.c_str(), "MATCH (n) WITH n WHERE NOT (n)-->() RETURN n"},
      {"MATCH (n) SET n.out = (n)-->()", value.c_str(), "MATCH (n) SET n.out = EXISTS { (n)-->() }"},
      {"MATCH (n) RETURN CASE (n)-->() WHEN true THEN 1 END AS c", value.c_str(),
       "MATCH (n) RETURN CASE WHEN (n)-->() AND n.v > 1 THEN 1 ELSE 0 END AS c"},
      {"MATCH (n) RETURN count((n)-->()) AS c", value.c_str(), "MATCH (n) RETURN count(*) AS c"},
  });
}

// DELETE takes what can be a node, a relationship or a path.
TEST_F(RefusedStatements, DeleteOfValues) {
  // Refusal goes by what the expression can be, not by what it turns out to hold. n.name and m.k
  // have the same form, but n is known to be a node, whose property is never a node, while the map
  // m may hold one. The last neighbour finds three paths in the chain, and two of them start with
  // the same relationship, so deleting one relationship twice in a statement has to succeed.
  check({
      {"MATCH (n) DELETE 1 + 1", "Semantic error: DELETE requires a node, relationship or path: 1 + 1",
       "MATCH (n) DETACH DELETE n"},
      {"MATCH (n:P) DETACH DELETE n.name", "Semantic error: DELETE requires a node, relationship or path: n.name",
       "MATCH (n:Q) WITH {k: n} AS m DETACH DELETE m.k"},
      {"UNWIND [1] AS x MATCH (n) DELETE x", "Semantic error: DELETE requires a node, relationship or path: x",
       "UNWIND [1] AS x MATCH (n) DETACH DELETE n"},
      {"MATCH ()-[r*]->() DELETE r", "Semantic error: DELETE requires a node, relationship or path: r",
       "MATCH p = ()-[r*]->() DELETE relationships(p)[0]"},
  });
}

// EXISTS { ... } holds one MATCH (with its WHERE), whether or not a RETURN
// ends the body; anything else is refused by name.
TEST_F(RefusedStatements, ExistsBodies) {
  // The first clause that does not fit gives the message: MATCH (n) WITH n MATCH (n)-->() is
  // refused for its WITH, not for its second MATCH. Most neighbours show how to say the same thing
  // in one MATCH, either by a longer pattern, (n)-->(m)-->(), or by a pattern in the inner WHERE.
  check({
      {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) MATCH (m)-->() } RETURN n",
       "Unsupported feature: more than one MATCH clause inside EXISTS { ... }",
       "MATCH (n) WHERE EXISTS { MATCH (n)-->(m)-->() } RETURN n"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) MATCH (m)-->() RETURN m } RETURN n",
       "Unsupported feature: more than one MATCH clause inside EXISTS { ... }",
       "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE (m)-->() RETURN m } RETURN n"},
      {"MATCH (n) WHERE EXISTS { UNWIND [1] AS x MATCH (n) } RETURN n",
       "Unsupported feature: UNWIND inside EXISTS { ... }", "MATCH (n) WHERE EXISTS { MATCH (n) } RETURN n"},
      {"MATCH (n) WHERE EXISTS { UNWIND [1] AS x } RETURN n", "Unsupported feature: UNWIND inside EXISTS { ... }",
       "MATCH (n) WHERE EXISTS { (n)-->() } RETURN n"},
      {"MATCH (n) WHERE EXISTS { MATCH (n) WITH n MATCH (n)-->() } RETURN n",
       "Unsupported feature: WITH inside EXISTS { ... }",
       "MATCH (n) WHERE EXISTS { MATCH (n)-->() WHERE n.v > 0 } RETURN n"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-->(m) CALL db.labels() YIELD label } RETURN n",
       "Unsupported feature: CALL inside EXISTS { ... }",
       "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m:Q } RETURN n"},
      {"MATCH (n) WHERE EXISTS { OPTIONAL MATCH (n)-->(m) } RETURN n",
       "Unsupported feature: OPTIONAL MATCH inside EXISTS { ... }",
       "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN m } RETURN n"},
  });
  // The inner WHERE has to be applied: Ann reaches Bob, who has a way out, so Ann stays. Bob
  // reaches only the node named P, which has none, so Bob is dropped.
  EXPECT_EQ(rows("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE (m)-->() } RETURN n.name"),
            "Property(String(\"Ann\"))");
  // Without the inner WHERE one step out is enough, which holds for Ann and Bob but not for the
  // last node of the chain.
  EXPECT_EQ(rows("MATCH (n) WHERE EXISTS { MATCH (n)-->(m) } RETURN n.name ORDER BY n.name"),
            "Property(String(\"Ann\")) | Property(String(\"Bob\"))");
}

// These are mistakes in names, not in values: a WITH item without a name to pass on, two columns
// of one name, and a function that does not exist.
TEST_F(RefusedStatements, NamesAndFunctions) {
  // An item without AS is named by its text in RETURN, so count(a) twice gives one name twice, and
  // RETURN * brings in x before 2 AS x repeats it. The unknown function stands behind MATCH
  // (a:NoSuch), which matches nothing in the seeded graph: it is refused although no row would
  // ever have called it.
  check({
      {"MATCH (a) WITH a, count(*) RETURN a", "Semantic error: Expression in WITH must be aliased (use AS): count(*)",
       "MATCH (a) WITH a, count(*) AS c RETURN a, c"},
      {"MATCH (a) WITH a.name RETURN 1 AS one", "Semantic error: Expression in WITH must be aliased (use AS): a.name",
       "MATCH (a) WITH a.name AS name RETURN name"},
      {"MATCH (a) RETURN count(a), count(a)", "Planning error: Column name 'count(a)' appears more than once in RETURN",
       "MATCH (a) RETURN count(a), count(a) AS again"},
      {"WITH 1 AS x RETURN *, 2 AS x", "Planning error: Column name 'x' appears more than once in RETURN",
       "RETURN 1 AS col_1, 2"},
      {"MATCH (a:NoSuch) RETURN nosuch(a)", "Semantic error: Unknown function: nosuch",
       "MATCH (a:NoSuch) RETURN toString(a.v)"},
      {"CREATE (a:New) SET a.v = nosuch(1)", "Semantic error: Unknown function: nosuch",
       "CREATE (a:New) SET a.v = toUpper('x')"},
  });
}

// Arguments and conditions are judged by the kinds that the patterns already settle, so these
// statements fail without a value being read. A property such as n.v has no kind known beforehand
// and passes, which is why most neighbours can compare one.
TEST_F(RefusedStatements, StaticKinds) {
  // Kinds follow function results and elements too: startNode(r) is a node, so labels() accepts
  // it, and the x of [x IN r | type(x)] is a single relationship although r is a list of them. For
  // a condition, the message names the construct nearest to it: AND where r is one side of an AND,
  // WHERE where n is the whole condition.
  check({
      {"MATCH (n) RETURN type(n)", "Semantic error: Type mismatch: type() expects a relationship, but n is a node",
       "MATCH ()-[r]->() RETURN type(r)"},
      {"MATCH (n) RETURN length(n)",
       "Semantic error: Type mismatch: length() expects a string, a list, a map or a path, but n is a node",
       "MATCH p = ()-->() RETURN length(p)"},
      {"MATCH ()-[r]->() RETURN labels(r)", "Semantic error: Type mismatch: labels() expects a node, but r is a relationship",
       "MATCH ()-[r]->() RETURN labels(startNode(r))"},
      {"MATCH (a)-[r*]->() RETURN type(r)",
       "Semantic error: Type mismatch: type() expects a relationship, but r is a list of relationships",
       "MATCH (a)-[r*]->() RETURN [x IN r | type(x)] AS types"},
      {"MATCH (n) WHERE n RETURN n", "Semantic error: Type mismatch: WHERE expects a boolean, but n is a node",
       "MATCH (n) WHERE n:P RETURN n"},
      {"MATCH (n)-[r]->() WHERE n.v > 0 AND r RETURN n",
       "Semantic error: Type mismatch: AND expects a boolean, but r is a relationship",
       "MATCH (n)-[r]->() WHERE n.v > 0 AND r.w > 0 RETURN n"},
      {"MATCH (n) RETURN [x IN [1] WHERE n] AS l", "Semantic error: Type mismatch: WHERE expects a boolean, but n is a node",
       "MATCH (n) RETURN [x IN [1] WHERE n.v > x] AS l"},
  });
}

// A pattern to be written must stand for one relationship at each step. The fixed length *2 is
// refused just like the open * and the range *1..2. Inside FOREACH the message names the inner
// CREATE, since that is the clause that writes.
TEST_F(RefusedStatements, VariableLengthWrites) {
  // The UNION cases depend on the change count in check: their first part creates a node, so an
  // error found only on reaching the second part could leave a trace. Their neighbours keep the
  // same first part and differ only in the second.
  check({
      {"CREATE (a:New) WITH a CREATE (a)-[:R*2]->(b)",
       "Planning error: Variable length relationships cannot be used in CREATE",
       "CREATE (a:New) WITH a CREATE (a)-[:R]->(b)"},
      {"MATCH (a) WITH a MERGE (a)-[:R*]->(b)", "Planning error: Variable length relationships cannot be used in MERGE",
       "MATCH (a) WITH a MERGE (a)-[:R]->(b)"},
      {"MATCH (a) FOREACH (x IN [1] | CREATE (a)-[:R*1..2]->(:B))",
       "Planning error: Variable length relationships cannot be used in CREATE",
       "MATCH (a) FOREACH (x IN [1] | CREATE (a)-[:R]->(:B))"},
      // A UNION part is checked before the first part runs.
      {"CREATE (a:New) RETURN 1 AS x UNION MERGE (a)-[:R*2]->(b) RETURN 2 AS x",
       "Planning error: Variable length relationships cannot be used in MERGE",
       "CREATE (a:New) RETURN 1 AS x UNION MERGE (a)-[:R]->(b) RETURN 2 AS x"},
      {"CREATE (a:New) RETURN 1 AS x UNION RETURN nosuch(1) AS x", "Semantic error: Unknown function: nosuch",
       "CREATE (a:New) RETURN 1 AS x UNION RETURN 2 AS x"},
  });
}

// Valid statements whose plans had to read a grouping key's column or the
// rows before a CALL, and neighbours of refusals with their rows.
TEST_F(RefusedStatements, NeighboursGiveTheirRows) {
  // Ann is alone in the group v = 1, which gives 1 * 10 + 1 = 11. Bob and the node named P share v
  // = 2, which gives 2 * 10 + 2 = 22.
  EXPECT_EQ(rows("MATCH (a) RETURN a.v AS v, a.v * 10 + count(*) AS s ORDER BY v"),
            "Property(Integer(1)), Property(Integer(11)) | Property(Integer(2)), Property(Integer(22))");
  // The same grouping through a WITH has to give the same rows; here the sort belongs to the
  // RETURN and reads the column v that the WITH passed on.
  EXPECT_EQ(rows("MATCH (a) WITH a.v AS v, a.v * 10 + count(*) AS s RETURN v, s ORDER BY v"),
            "Property(Integer(1)), Property(Integer(11)) | Property(Integer(2)), Property(Integer(22))");
  // The key is renamed to k, yet the second item still reads it as a.name. One node has that name,
  // so the count is 1 and the text becomes "Ann1".
  EXPECT_EQ(rows("MATCH (a {name: 'Ann'}) RETURN a.name AS k, a.name + toString(count(*)) AS s"),
            "Property(String(\"Ann\")), Property(String(\"Ann1\"))");
  // The WHERE after YIELD compares a column of the procedure with a variable bound before the
  // CALL. Of the labels P and Q only P equals the node's name, so one row is left.
  EXPECT_EQ(rows("MATCH (a {name: 'P'}) CALL db.labels() YIELD label WHERE label = a.name RETURN label"),
            "Property(String(\"P\"))");
  // ORDER BY after aggregation over a key or an alias and an aggregate.
  EXPECT_EQ(rows("MATCH (a) RETURN a.v AS v, count(*) AS c ORDER BY a.v + count(*) DESC"),
            "Property(Integer(2)), Property(Integer(2)) | Property(Integer(1)), Property(Integer(1))");
  // Here v is the alias, ten times the property. The sort keys are 0 - 20 - 2 = -22 and 0 - 10 - 1
  // = -11, so the group of 20 comes first in ascending order. Reading the property or leaving out
  // the alias would not give these keys.
  EXPECT_EQ(rows("MATCH (a) RETURN a.v * 10 AS v, count(*) AS c ORDER BY 0 - v - count(*)"),
            "Property(Integer(20)), Property(Integer(2)) | Property(Integer(10)), Property(Integer(1))");
  // A YIELD under a new name: each procedure row with each row.
  EXPECT_EQ(rows("MATCH (a {name: 'P'}) CALL db.labels() YIELD label AS l RETURN a.name, l ORDER BY l"),
            "Property(String(\"P\")), Property(String(\"P\")) | Property(String(\"P\")), Property(String(\"Q\"))");
  // A YIELD node is matched from: PageRank's nodes that have a way out.
  EXPECT_EQ(rows("CALL algo.pageRank() YIELD node AS n, score MATCH (n)-->(m) RETURN n.name, m.name ORDER BY n.name"),
            "Property(String(\"Ann\")), Property(String(\"Bob\")) | "
            "Property(String(\"Bob\")), Property(String(\"P\"))");
  // A spanning tree of a chain of three nodes needs both relationships, so there are two procedure
  // rows. Their sources are matched from as nodes: one step out of Ann gives Bob, and one step out
  // of Bob gives P.
  EXPECT_EQ(rows("CALL algo.mst() YIELD source MATCH (source)-->(m) RETURN m.name ORDER BY m.name"),
            "Property(String(\"Bob\")) | Property(String(\"P\"))");
  // The aggregate is worked out first, over both rows, and gives [1, 2]. The comprehension then
  // runs once over that list and adds 10 to each element, so there is one row and not two.
  EXPECT_EQ(rows("UNWIND [1, 2] AS y RETURN [x IN collect(y) | x + 10] AS z"),
            "Property(Array([Integer(11), Integer(12)]))");
}

}  // namespace
}  // namespace kestravel
