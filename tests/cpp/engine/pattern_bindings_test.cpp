// What a pattern does with a variable the rows bind before it, when the
// variable's kind shows only when the statement runs (the elements of a
// list unwound, a YIELD field, a computed WITH item): a node, a
// relationship or a list of relationships in its position is matched, null
// matches nothing, and any other value is refused the same way in every
// kind of pattern (MATCH, OPTIONAL MATCH, pattern predicates and
// comprehensions, EXISTS, shortestPath, MERGE, CREATE). Beside them: SET
// and REMOVE on the elements of an empty list, a YIELD field of plain
// values as their target, and EXISTS with an aggregating RETURN.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "../../shared/store_invariants.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

using testing::result_text;

struct Case {
  const char* statement;
  // The result's text, or the error's when it starts with "!".
  const char* expected;
};

// (:A {i: 1, x: 1})-[:R {w: 5}]->(:B {x: 2}), (:C {x: 3}).
class PatternBindings : public ::testing::Test {
 protected:
  void SetUp() override { write("CREATE (:A {i: 1, x: 1})-[:R {w: 5}]->(:B {x: 2}), (:C {x: 3})"); }
  void write(std::string_view text) {
    auto r = engine_.execute_script_mut(text, store_, "default", {});
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
  }
  std::string run(std::string_view text) {
    auto r = engine_.execute_script(text, store_, {});
    return r ? result_text(*r) : absl::StrCat("!", r.error().to_string());
  }
  // On the write path; a refused statement leaves the graph as it was.
  std::string run_mut(std::string_view text) {
    const size_t nodes = store_.node_count();
    const size_t edges = store_.edge_count();
    auto r = engine_.execute_script_mut(text, store_, "default", {});
    if (!r) {
      EXPECT_EQ(store_.node_count(), nodes) << text;
      EXPECT_EQ(store_.edge_count(), edges) << text;
    }
    for (const std::string& p : testing::store_problems(store_)) ADD_FAILURE() << text << ": " << p;
    return r ? result_text(*r) : absl::StrCat("!", r.error().to_string());
  }
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.statement), c.expected) << c.statement;
  }
  void check_mut(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(run_mut(c.statement), c.expected) << c.statement;
  }

  QueryEngine engine_;
  GraphStore store_;
};

constexpr const char* kNotANode = "!Type error: n is not a node";

// A list holding an integer, unwound into a variable that a pattern reads
// as a node: refused by every kind of pattern, whatever else the pattern
// asks and whether or not the graph could match it.
TEST_F(PatternBindings, APlainValueInANodePositionIsRefused) {
  check({
      {"WITH [1] AS l UNWIND l AS n MATCH (n) RETURN n", kNotANode},
      {"WITH [1] AS l UNWIND l AS n MATCH (n:A) RETURN n", kNotANode},
      {"WITH [1] AS l UNWIND l AS n MATCH (n {x: 1}) RETURN n", kNotANode},
      {"WITH [1] AS l UNWIND l AS n MATCH (n) WHERE n.x = 1 RETURN n", kNotANode},
      {"MATCH (a) WITH collect(a) + [1] AS l UNWIND l AS n MATCH (n) RETURN count(*) AS c", kNotANode},
      {"WITH [1] AS l UNWIND l AS n MATCH (n)-->(m) RETURN m", kNotANode},
      {"WITH [1] AS l UNWIND l AS n MATCH (m:A)-->(n) RETURN m", kNotANode},
      {"WITH [1] AS l UNWIND l AS n MATCH (n)-[*]->(m) RETURN m", kNotANode},
      {"WITH [1] AS l UNWIND l AS n OPTIONAL MATCH (n)-->(m) RETURN m", kNotANode},
      {"WITH [1] AS l UNWIND l AS n OPTIONAL MATCH (n:A) RETURN n", kNotANode},
      {"WITH [1] AS l UNWIND l AS n MATCH p = shortestPath((n)-[*]->(m)) RETURN p", kNotANode},
      {"WITH [1] AS l UNWIND l AS n RETURN [(n)-->(m) | m] AS ms", kNotANode},
      {"WITH [1] AS l UNWIND l AS n RETURN [(m)-->(n) | m] AS ms", kNotANode},
      {"WITH [1] AS l UNWIND l AS n RETURN EXISTS { MATCH (n)-->() } AS e", kNotANode},
      {"WITH [1] AS l UNWIND l AS n MATCH (x) WHERE (n)-->(x) RETURN x", kNotANode},
      {"CALL db.labels() YIELD label MATCH (label) RETURN label", "!Semantic error: Variable `label` is already "
                                                                   "bound to a plain value and cannot be used as a node"},
      {"WITH ['A'] AS l UNWIND l AS `a b` MATCH (`a b`) RETURN 1 AS one", "!Type error: `a b` is not a node"},
  });
  check_mut({
      {"WITH [1] AS l UNWIND l AS n MERGE (n) RETURN n", kNotANode},
      {"WITH [1] AS l UNWIND l AS n MERGE (n)-[:R]->(m) RETURN m", kNotANode},
      {"WITH [1] AS l UNWIND l AS n CREATE (n) RETURN n", kNotANode},
      {"WITH [1] AS l UNWIND l AS n CREATE (n)-[:R]->(:D) RETURN n", kNotANode},
      {"WITH [1] AS l UNWIND l AS n FOREACH (k IN [1] | CREATE (n)-[:R]->(:D))", kNotANode},
  });
}

// The same in relationship positions: a single relationship takes a
// relationship, a variable-length one a list of them.
TEST_F(PatternBindings, APlainValueInARelationshipPositionIsRefused) {
  check({
      {"WITH [1] AS l UNWIND l AS r MATCH ()-[r]->() RETURN count(*) AS c", "!Type error: r is not a relationship"},
      {"WITH [1] AS l UNWIND l AS r MATCH ()-[r]-() RETURN count(*) AS c", "!Type error: r is not a relationship"},
      {"WITH [1] AS l UNWIND l AS r MATCH (a)-[r:R]->(b) RETURN a", "!Type error: r is not a relationship"},
      {"WITH [1] AS l UNWIND l AS r OPTIONAL MATCH ()-[r]->() RETURN r", "!Type error: r is not a relationship"},
      {"WITH [1] AS l UNWIND l AS r RETURN [(a)-[r]->(b) | b] AS bs", "!Type error: r is not a relationship"},
      {"WITH [1] AS l UNWIND l AS r RETURN EXISTS { MATCH ()-[r]->() } AS e", "!Type error: r is not a relationship"},
      {"MATCH (a:A) WITH [a] AS l UNWIND l AS r MATCH ()-[r]->() RETURN r", "!Type error: r is not a relationship"},
      {"WITH [1] AS l UNWIND l AS r MATCH ()-[r*]->() RETURN count(*) AS c",
       "!Type error: r is not a list of relationships"},
      {"WITH [[1]] AS l UNWIND l AS r MATCH ()-[r*]->() RETURN count(*) AS c",
       "!Type error: r is not a list of relationships"},
  });
}

// The neighbours: the same patterns over nodes and relationships reached
// through lists match as the values they are, and null matches nothing.
TEST_F(PatternBindings, NodesRelationshipsAndNullFromListsStillMatch) {
  check({
      {"MATCH (a) WITH collect(a) AS l UNWIND l AS n MATCH (n) RETURN count(*) AS c", "c: Integer(3)"},
      {"MATCH (a) WITH collect(a) AS l UNWIND l AS n MATCH (n:A) RETURN n.i AS i", "i: Integer(1)"},
      {"MATCH (a) WITH collect(a) AS l UNWIND l AS n MATCH (n {x: 2}) RETURN n.x AS x", "x: Integer(2)"},
      {"MATCH (a) WITH collect(a) AS l UNWIND l AS n MATCH (n)-->(m) RETURN m.x AS x", "x: Integer(2)"},
      {"MATCH (a) WITH collect(a) AS l UNWIND l AS n MATCH (m:A)-->(n) RETURN n.x AS x", "x: Integer(2)"},
      {"MATCH (a) WITH collect(a) AS l UNWIND l AS n OPTIONAL MATCH (n)-->(m) RETURN n.x AS n, m.x AS m ORDER BY n",
       "n, m: Integer(1), Integer(2) | Integer(2), null | Integer(3), null"},
      {"MATCH (a:A) WITH collect(a) AS l UNWIND l AS n RETURN [(n)-->(m) | m.x] AS xs", "xs: Array([Integer(2)])"},
      {"MATCH (a) WITH collect(a) AS l UNWIND l AS n RETURN n.x AS x, EXISTS { MATCH (n)-->() } AS e ORDER BY x",
       "x, e: Integer(1), Boolean(true) | Integer(2), Boolean(false) | Integer(3), Boolean(false)"},
      {"MATCH (a) WITH collect(a) AS l UNWIND l AS n MATCH p = shortestPath((n)-[*]->(m:B)) RETURN n.x AS x",
       "x: Integer(1)"},
      {"MATCH ()-[r]->() WITH collect(r) AS l UNWIND l AS r MATCH (a)-[r]->(b) RETURN a.i AS i, b.x AS x",
       "i, x: Integer(1), Integer(2)"},
      {"MATCH ()-[r]->() WITH collect(r) AS l UNWIND l AS r RETURN [(a)-[r]->(b) | b.x] AS xs", "xs: Array([Integer(2)])"},
      {"MATCH ()-[r]->() WITH collect(r) AS rs MATCH (a)-[rs*]->(b) RETURN a.i AS i, b.x AS x",
       "i, x: Integer(1), Integer(2)"},
      {"MATCH ()-[r]->() WITH r MATCH (a)-[r]->(b) RETURN a.i AS i", "i: Integer(1)"},
      // Null: no match, and no refusal.
      {"WITH [null] AS l UNWIND l AS n MATCH (n) RETURN n", "n:"},
      {"WITH [null] AS l UNWIND l AS n MATCH (n)-->(m) RETURN m", "m:"},
      {"WITH [null] AS l UNWIND l AS n MATCH p = shortestPath((n)-[*]->(m)) RETURN p", "p:"},
      {"WITH [null] AS l UNWIND l AS n OPTIONAL MATCH (n)-->(m) RETURN m", "m: null"},
      {"WITH [null] AS l UNWIND l AS r MATCH ()-[r]->() RETURN count(*) AS c", "c: Integer(0)"},
      {"WITH [null] AS l UNWIND l AS r MATCH ()-[r*]->() RETURN count(*) AS c", "c: Integer(0)"},
      {"WITH [null] AS l UNWIND l AS n RETURN [(n)-->(m) | m] AS ms", "ms: Array([])"},
      {"WITH [null] AS l UNWIND l AS n RETURN EXISTS { MATCH (n)-->() } AS e", "e: Boolean(false)"},
  });
  check_mut({
      {"MATCH (a:C) WITH collect(a) AS l UNWIND l AS n MERGE (n)-[:S]->(m:D) RETURN n.x AS x", "x: Integer(3)"},
      {"MATCH (a:C) WITH collect(a) AS l UNWIND l AS n CREATE (n)-[:S]->(:D) RETURN n.x AS x", "x: Integer(3)"},
  });
  EXPECT_EQ(run("MATCH (:C)-[:S]->(d:D) RETURN count(d) AS c"), "c: Integer(2)");
}

// SET and REMOVE on the elements of an empty list have nothing to write:
// they run. A list that surely has plain values is still refused before
// anything runs.
TEST_F(PatternBindings, WritesToTheElementsOfAnEmptyListRun) {
  check_mut({
      {"MATCH (a:A) FOREACH (x IN [] | SET x.p = 1) RETURN a.i AS i", "i: Integer(1)"},
      {"MATCH (a:A) UNWIND [] AS x SET x.p = 1 RETURN count(*) AS c", "c: Integer(0)"},
      {"MATCH (a:A) UNWIND [] AS x REMOVE x.p RETURN count(*) AS c", "c: Integer(0)"},
      {"MATCH (a:A) UNWIND range(1, 0) AS x SET x.p = 1 RETURN count(*) AS c", "c: Integer(0)"},
      {"MATCH (a:A) FOREACH (x IN range(3, 1) | REMOVE x.p) RETURN a.i AS i", "i: Integer(1)"},
      {"MATCH (a:A) UNWIND [1] AS x SET x.p = 1 RETURN count(*) AS c",
       "!Semantic error: SET x.p = 1 needs a node or a relationship, but x is an integer"},
      {"MATCH (a:A) FOREACH (x IN [1, 2] | SET x.p = 1) RETURN a.i AS i",
       "!Semantic error: SET x.p = 1 needs a node or a relationship, but x is an integer"},
      {"MATCH (a:A) UNWIND range(1, 3) AS x REMOVE x.p RETURN count(*) AS c",
       "!Semantic error: REMOVE x.p needs a node or a relationship, but x is an integer"},
      {"MATCH (a:A) UNWIND range(3, 1, -1) AS x SET x.p = 1 RETURN count(*) AS c",
       "!Semantic error: SET x.p = 1 needs a node or a relationship, but x is an integer"},
  });
}

// One rule for every check: a constant (written out, or a parameter's
// value) tells the kind of a name bound to its elements only when one of
// them is a plain value, and of a name bound to it whole unless it is null
// or the empty list (which a variable-length relationship matches as a
// path of none). So patterns and DELETE over the elements of [], [null] or
// an empty range() run, as SET and REMOVE do above: no row, or rows of
// null that match nothing and delete nothing. A list with a plain element
// is still refused before anything runs, whatever else it holds.
TEST_F(PatternBindings, PatternsAndDeletesOverAListWithoutValuesRun) {
  const char* node = "!Semantic error: Variable `n` is already bound to a plain value and cannot be used as a node";
  const char* relationships =
      "!Semantic error: Variable `rs` is already bound to a plain value and cannot be used as a list of relationships";
  const char* delete_x = "!Semantic error: DELETE requires a node, relationship or path: x";
  check({
      {"UNWIND [] AS n MATCH (n) RETURN n", "n:"},
      {"UNWIND [null] AS n MATCH (n) RETURN n", "n:"},
      {"UNWIND [null, null] AS n MATCH (n)-->(m) RETURN m", "m:"},
      {"UNWIND [] AS n OPTIONAL MATCH (n:A) RETURN count(*) AS c", "c: Integer(0)"},
      {"UNWIND [null] AS n OPTIONAL MATCH (n)-->(m) RETURN m", "m: null"},
      {"UNWIND [null] AS n RETURN [(n)-->(m) | m] AS ms", "ms: Array([])"},
      {"UNWIND [null] AS n RETURN EXISTS { MATCH (n)-->() } AS e", "e: Boolean(false)"},
      {"UNWIND range(1, 0) AS n MATCH (n) RETURN n", "n:"},
      {"UNWIND [null] AS r MATCH ()-[r]->() RETURN count(*) AS c", "c: Integer(0)"},
      {"UNWIND [[], null] AS rs MATCH ()-[rs*]->() RETURN count(*) AS c", "c: Integer(0)"},
      // The empty list whole: a path of no relationships, from each node to
      // itself, as when the rows bring it (head([[]])).
      {"WITH [] AS rs MATCH (a)-[rs*0..]->(b) RETURN count(*) AS c", "c: Integer(3)"},
      {"WITH head([[]]) AS rs MATCH (a)-[rs*0..]->(b) RETURN count(*) AS c", "c: Integer(3)"},
      {"WITH [] AS rs MATCH (a)-[rs*]->(b) RETURN count(*) AS c", "c: Integer(0)"},
      {"UNWIND [[]] AS rs MATCH (a:A)-[rs*0..]->(b) RETURN b.x AS x", "x: Integer(1)"},
      // Refused: a list with a plain value among its elements, a list
      // holding null whole, a range that surely gives integers.
      {"UNWIND [1] AS n MATCH (n) RETURN n", node},
      {"UNWIND [null, 1] AS n MATCH (n) RETURN n", node},
      {"UNWIND [[], 'a'] AS n MATCH (n)-->(m) RETURN m", node},
      {"UNWIND range(1, 2) AS n MATCH (n) RETURN n", node},
      {"UNWIND [[null]] AS rs MATCH ()-[rs*]->() RETURN count(*) AS c", relationships},
      {"WITH [null] AS rs MATCH (a)-[rs*0..]->(b) RETURN count(*) AS c", relationships},
      {"WITH [1] AS rs MATCH (a)-[rs*0..]->(b) RETURN count(*) AS c", relationships},
  });
  check_mut({
      {"MATCH (a:A) UNWIND [] AS x DELETE x RETURN count(*) AS c", "c: Integer(0)"},
      {"MATCH (a:A) UNWIND [null] AS x DETACH DELETE x RETURN count(*) AS c", "c: Integer(1)"},
      {"MATCH (a:A) FOREACH (x IN [] | DELETE x) RETURN a.i AS i", "i: Integer(1)"},
      {"MATCH (a:A) FOREACH (x IN [null, null] | DETACH DELETE x) RETURN a.i AS i", "i: Integer(1)"},
      {"MATCH (a:A) UNWIND range(3, 1) AS x DELETE x RETURN count(*) AS c", "c: Integer(0)"},
      {"MATCH (a:A) UNWIND [] AS n MERGE (n)-[:S]->(a) RETURN count(*) AS c", "c: Integer(0)"},
      {"MATCH (a:A) UNWIND [1] AS x DELETE x RETURN count(*) AS c", delete_x},
      {"MATCH (a:A) UNWIND [null, 1] AS x DELETE x RETURN count(*) AS c", delete_x},
      {"MATCH (a:A) FOREACH (x IN [1] | DELETE x) RETURN a.i AS i", delete_x},
      // The empty list whole is no node: refused when the row brings it.
      {"MATCH (a:A) WITH [] AS x DELETE x RETURN count(*) AS c",
       "!Type error: DELETE requires a node, relationship or path: x"},
  });
  // A parameter's value is taken as the same list written out would be.
  auto with_list = [&](std::string_view text, PropertyValue::Array list) {
    PropertyMap params;
    params.emplace("l", PropertyValue(std::move(list)));
    auto r = engine_.execute_script(text, store_, params);
    return r ? result_text(*r) : std::string("!").append(r.error().to_string());
  };
  EXPECT_EQ(with_list("UNWIND $l AS n MATCH (n) RETURN n", {}), "n:");
  EXPECT_EQ(with_list("UNWIND $l AS n MATCH (n) RETURN n", {PropertyValue()}), "n:");
  EXPECT_EQ(with_list("WITH $l AS rs MATCH (a)-[rs*]->(b) RETURN count(*) AS c", {}), "c: Integer(0)");
  EXPECT_EQ(with_list("UNWIND $l AS n MATCH (n) RETURN n", {PropertyValue(), PropertyValue(int64_t{1})}), node);
  // Nothing was deleted or made.
  EXPECT_EQ(run("MATCH (n) RETURN count(n) AS c"), "c: Integer(3)");
  EXPECT_EQ(run("MATCH ()-[r]->() RETURN count(r) AS c"), "c: Integer(1)");
}

// A YIELD field of plain values as a SET or REMOVE target is refused before
// anything runs, on an empty graph as on one with labels; a field of nodes
// still takes the write.
TEST(PatternBindingsYield, AFieldOfPlainValuesIsNoWriteTarget) {
  QueryEngine engine;
  GraphStore store;
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* text : {"CALL db.labels() YIELD label AS t SET t.p = 1",
                             "CALL db.labels() YIELD label AS t REMOVE t.p"}) {
      auto r = engine.execute_script_mut(text, store, "default", {});
      ASSERT_FALSE(r.has_value()) << text << " (pass " << pass << ")";
      const std::string item = std::string(text).substr(std::string(text).find(" YIELD label AS t ") + 18);
      EXPECT_EQ(r.error().to_string(),
                "Semantic error: " + item + " needs a node or a relationship, but t is a plain value")
          << text;
    }
    ASSERT_TRUE(engine.execute_script_mut("CREATE (:P)-[:K]->(:P)", store, "default", {}).has_value());
  }
  // Two passes made four :P nodes.
  auto r = engine.execute_script_mut(
      "CALL algo.pageRank('P', 'K') YIELD node SET node.p = 1 RETURN count(*) AS c", store, "default", {});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(result_text(*r), "c: Integer(4)");
}

// EXISTS over a body whose RETURN aggregates without a grouping key would
// always find its one row: refused by name. A plain RETURN, or one that
// groups, still answers.
TEST_F(PatternBindings, ExistsWithAnAggregatingReturnIsRefused) {
  const std::string refused =
      "!Unsupported feature: a RETURN that aggregates without grouping keys inside EXISTS { ... }";
  for (const char* text : {
           "MATCH (n) RETURN n.x AS x, EXISTS { MATCH (n)-->(m) RETURN count(*) AS c } AS e",
           "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN collect(m) AS ms } RETURN n",
           "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN count(*) + 1 AS c, max(m.x) AS x } RETURN n",
       }) {
    EXPECT_EQ(run(text), refused) << text;
  }
  check({
      {"MATCH (n) RETURN n.x AS x, EXISTS { MATCH (n)-->(m) RETURN m } AS e ORDER BY x",
       "x, e: Integer(1), Boolean(true) | Integer(2), Boolean(false) | Integer(3), Boolean(false)"},
      {"MATCH (n) RETURN n.x AS x, EXISTS { MATCH (n)-->(m) RETURN m.x AS k, count(*) AS c } AS e ORDER BY x",
       "x, e: Integer(1), Boolean(true) | Integer(2), Boolean(false) | Integer(3), Boolean(false)"},
  });
}

}  // namespace
}  // namespace kestravel
