// The rules a statement must keep before anything of it runs (variable
// kinds, rebinding, scope, aggregation, names, functions, the kinds of
// arguments and predicates, write patterns): each with a statement that is
// refused, its exact message, and a near neighbour that runs. Refused
// statements run on the write path and change nothing, even those that
// begin by creating.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

struct Case {
  const char* refused;
  const char* message;
  const char* neighbour;  // runs
};

class RefusedStatements : public ::testing::Test {
 protected:
  static void seed(GraphStore& store, const QueryEngine& engine) {
    auto r = engine.execute_script_mut(
        "CREATE (:P {name: 'Ann', v: 1})-[:R {w: 1}]->(:P {name: 'Bob', v: 2})-[:R {w: 2}]->(:Q {name: 'P', v: 2})",
        store, "default", {});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }

  void check(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      {
        GraphStore store;
        seed(store, engine_);
        const uint64_t before = store.change_count();
        auto r = engine_.execute_script_mut(c.refused, store, "default", {});
        ASSERT_FALSE(r.has_value()) << c.refused;
        EXPECT_EQ(r.error().to_string(), c.message) << c.refused;
        EXPECT_EQ(store.change_count(), before) << c.refused;
      }
      {
        GraphStore store;
        seed(store, engine_);
        auto r = engine_.execute_script_mut(c.neighbour, store, "default", {});
        EXPECT_TRUE(r.has_value()) << c.neighbour << ": " << r.error().to_string();
      }
    }
  }

  // The rows of a read, each row's values in column order joined by ", ",
  // rows joined by " | ".
  std::string rows(std::string_view text) const {
    GraphStore store;
    seed(store, engine_);
    auto r = engine_.execute_script(text, store, {});
    if (!r) return "!" + r.error().to_string();
    std::string out;
    for (size_t k = 0; k < r->rows.size(); ++k) {
      if (k > 0) out += " | ";
      for (size_t i = 0; i < r->columns.size(); ++i) {
        const Value* v = r->rows[k].get(r->columns[i]);
        out += (i > 0 ? ", " : "") + (v == nullptr ? std::string("unbound") : v->fmt_debug());
      }
    }
    return out;
  }

  QueryEngine engine_;
};

TEST_F(RefusedStatements, VariableKinds) {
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

TEST_F(RefusedStatements, Rebinding) {
  check({
      {"MATCH (p)-->() MATCH p = ()-->() RETURN p",
       "Semantic error: Variable `p` is already bound: MATCH cannot bind it to a path",
       "MATCH (q)-->() MATCH p = ()-->() RETURN p"},
      {"CREATE (a:Foo) MERGE (a)-[:KNOWS]->(a:Bar)",
       "Semantic error: Variable `a` is already bound: MERGE cannot give it labels or properties",
       "CREATE (a:Foo) MERGE (a)-[:KNOWS]->(a)"},
      {"MATCH (a) CREATE (a {v: 1})", "Planning error: Variable 'a' already declared in MATCH",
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
      {"MATCH (n) FOREACH (n IN [1] | CREATE (:F))",
       "Semantic error: Variable `n` is already bound: FOREACH cannot bind it again",
       "MATCH (n) FOREACH (x IN [1] | CREATE (:F {v: x}))"},
  });
}

TEST_F(RefusedStatements, UndefinedVariablesAnywhere) {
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
      {"MATCH (n) WHERE (n)-->(m) AND m.v > 1 RETURN n", "Semantic error: Variable `m` not defined",
       "MATCH (n) WHERE (n)-->(:X) OR EXISTS { MATCH (n)-->(m) WHERE m.v > 1 } RETURN n"},
      {"CALL db.labels() YIELD label RETURN labels", "Semantic error: Variable `labels` not defined",
       "CALL db.labels() YIELD label RETURN label"},
      {"MATCH (n) FOREACH (x IN [1] | CREATE (m:F)) RETURN m.name", "Semantic error: Variable `m` not defined",
       "MATCH (n) FOREACH (x IN [1] | CREATE (m:F {v: x}) CREATE (m)-[:R]->(n)) RETURN n"},
      // A WITH ends the scope of what it does not pass on; its own WHERE and
      // ORDER BY still see its input, unless it is DISTINCT or aggregates.
      {"MATCH (a), (b) WITH a RETURN b.name", "Semantic error: Variable `b` not defined",
       "MATCH (a), (b) WITH a, b RETURN b.name"},
      {"CREATE (c:New) WITH 1 AS one RETURN c.name", "Semantic error: Variable `c` not defined",
       "CREATE (c:New) WITH c, 1 AS one RETURN c.name"},
      {"MATCH (n) WITH DISTINCT n.name AS name WHERE n.v > 0 RETURN name",
       "Semantic error: Variable `n` not defined: after DISTINCT or an aggregation, WHERE reads only the columns "
       "of the WITH",
       "MATCH (n) WITH n.name AS name WHERE n.v > 0 RETURN name"},
      {"MATCH (n) WITH n.name AS name, count(*) AS c ORDER BY n.v RETURN name",
       "Semantic error: Variable `n` not defined: after DISTINCT or an aggregation, ORDER BY reads only the "
       "columns of the WITH",
       "MATCH (n) WITH n.name AS name ORDER BY n.v RETURN name"},
  });
}

TEST_F(RefusedStatements, Aggregation) {
  check({
      {"MATCH (n) WITH n.v AS v ORDER BY count(*) RETURN v",
       "Semantic error: Aggregation expressions are not allowed in ORDER BY of a WITH that does not aggregate: "
       "count()",
       "MATCH (n) WITH n.v AS v, count(*) AS c ORDER BY c RETURN v"},
      {"MATCH (a) RETURN a.name, a.v + count(*)",
       "Semantic error: Expression a.v + count() mixes an aggregate with `a`, which is not a grouping key",
       "MATCH (a) RETURN a.v, a.v + count(*)"},
      {"MATCH (a) WITH a.name AS k, a.v + count(*) AS s RETURN k, s",
       "Semantic error: Expression a.v + count() mixes an aggregate with `a`, which is not a grouping key",
       "MATCH (a) WITH a, a.v + count(*) AS s RETURN a, s"},
      {"MATCH (a) RETURN count(count(*))", "Semantic error: Aggregates cannot be nested: count(count())",
       "MATCH (a) RETURN count(*), count(a)"},
      {"MATCH (a) RETURN count(rand())",
       "Semantic error: Non-deterministic function rand() cannot be used in the aggregate count(rand())",
       "MATCH (a) RETURN count(*) + rand() AS r"},
      {"RETURN [x IN [1] | count(x)] AS z",
       "Semantic error: Aggregate count(x) cannot read `x`, which the expression around it binds",
       "UNWIND [1, 2] AS y RETURN [x IN [1] | x + count(y)] AS z"},
      {"MATCH (a) RETURN [(a)-->(b) | collect(b)] AS z",
       "Semantic error: Aggregate collect(b) cannot read `b`, which the expression around it binds",
       "MATCH (a) RETURN collect([(a)-->(b) | b.name]) AS z"},
      {"MATCH (a) SET a.c = count(*)", "Semantic error: Aggregation expressions are not allowed in SET: count()",
       "MATCH (a) WITH a, count(*) AS c SET a.c = c"},
      {"UNWIND [count(*)] AS x RETURN x", "Semantic error: Aggregation expressions are not allowed in UNWIND: count()",
       "UNWIND [1] AS x RETURN count(x)"},
      {"MATCH (a) WITH a WHERE count(*) > 1 RETURN a", "Planning error: Aggregation expressions are not allowed in WHERE",
       "MATCH (a) WITH a, count(*) AS c WHERE c > 1 RETURN a"},
      {"MATCH (a) RETURN a.v AS v, count(*) AS c ORDER BY sum(a.v)",
       "Semantic error: Aggregate sum(a.v) in ORDER BY is not a column of the RETURN",
       "MATCH (a) RETURN a.v AS v, count(*) AS c ORDER BY count(*) DESC, v"},
  });
}

TEST_F(RefusedStatements, NamesAndFunctions) {
  check({
      {"MATCH (a) WITH a, count(*) RETURN a", "Semantic error: Expression in WITH must be aliased (use AS): count()",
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

TEST_F(RefusedStatements, StaticKinds) {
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

TEST_F(RefusedStatements, VariableLengthWrites) {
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
// rows before a CALL.
TEST_F(RefusedStatements, NeighboursGiveTheirRows) {
  EXPECT_EQ(rows("MATCH (a) RETURN a.v AS v, a.v * 10 + count(*) AS s ORDER BY v"),
            "Property(Integer(1)), Property(Integer(11)) | Property(Integer(2)), Property(Integer(22))");
  EXPECT_EQ(rows("MATCH (a) WITH a.v AS v, a.v * 10 + count(*) AS s RETURN v, s ORDER BY v"),
            "Property(Integer(1)), Property(Integer(11)) | Property(Integer(2)), Property(Integer(22))");
  EXPECT_EQ(rows("MATCH (a {name: 'Ann'}) RETURN a.name AS k, a.name + toString(count(*)) AS s"),
            "Property(String(\"Ann\")), Property(String(\"Ann1\"))");
  EXPECT_EQ(rows("MATCH (a {name: 'P'}) CALL db.labels() YIELD label WHERE label = a.name RETURN label"),
            "Property(String(\"P\"))");
  EXPECT_EQ(rows("UNWIND [1, 2] AS y RETURN [x IN [10] | x + count(y)] AS z"), "Property(Array([Integer(12)]))");
}

}  // namespace
}  // namespace kestravel
