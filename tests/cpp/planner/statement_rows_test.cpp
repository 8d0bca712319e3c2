// Statements planned and run on a small graph: the rows they give.
#include <gtest/gtest.h>

#include "statement_test_support.h"

namespace kestravel {
namespace {


// (:Person {name, age, city}) x3, (:City {name}); Ann-KNOWS->Bob-KNOWS->Cid,
// Ann-LIVES_IN->Paris, Cid-LIVES_IN->Paris.
class StatementRows : public ::testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so each test gets a graph of its own. A failed
  // ASSERT here is fatal, and the test body is then skipped.
  void SetUp() override {
    // Creation order matters: the RETURN * case expects Ann, Bob and Cid as nodes #1, #2 and #3,
    // so the people are made before the city and in this order. Their ages put them in another
    // order, Bob, Ann, Cid, which tells a sort by age from a sort by name.
    ann_ = person("Ann", 30, "Paris");
    // Bob's city is only a property: Rome has no City node, and he gets no LIVES_IN edge. That is
    // why the OPTIONAL MATCH case gives him a null and the joins on c.name leave him out.
    bob_ = person("Bob", 25, "Rome");
    cid_ = person("Cid", 35, "Paris");
    std::vector<Label> labels{Label("City")};
    paris_ = *store_.create_node_with("default", labels, PropertyMap{{"name", PropertyValue("Paris")}});
    // The two KNOWS edges come first because the RETURN * case expects them as -1- and -2-.
    ASSERT_TRUE(store_.create_edge(ann_, bob_, "KNOWS"));
    ASSERT_TRUE(store_.create_edge(bob_, cid_, "KNOWS"));
    ASSERT_TRUE(store_.create_edge(ann_, paris_, "LIVES_IN"));
    ASSERT_TRUE(store_.create_edge(cid_, paris_, "LIVES_IN"));
  }

  // The city is stored as plain text on the person. Nothing here links it to a City node, so SetUp
  // adds the LIVES_IN edges itself.
  NodeId person(const char* name, int64_t age, const char* city) {
    std::vector<Label> labels{Label("Person")};
    PropertyMap props{{"name", PropertyValue(name)}, {"age", PropertyValue(age)}, {"city", PropertyValue(city)}};
    return *store_.create_node_with("default", labels, std::move(props));
  }

  // The queries below only read, so the cases of one test can share this store without changing
  // each other's rows.
  GraphStore store_;
  NodeId ann_, bob_, cid_, paris_;
};

// One statement with the text it must give. The loop puts columns and rows together as "columns:
// rows" before comparing.
struct RowCase {
  const char* query;
  // Names in output order, joined by ", ". Without AS, n.name keeps its text and count(*) shows as
  // count(), while RETURN 1 + 2, toUpper('a') gets names by position, col_0 and col_1.
  const char* columns;
  // Rows are joined by " | " and the values in a row by ", ". Values carry their kind, as in
  // Integer(30), except null; a node shows as #1 and an edge as -1-.
  const char* rows;
  // True where the order of the rows is part of the check. With false the rows are compared in
  // sorted order and must be written that way here: WITH n ORDER BY n.age DESC LIMIT 2 picks Cid
  // and then Ann, yet the case lists Ann | Cid.
  bool ordered;
};

// Two results on empty input are easy to break: count over no matches still gives one row,
// Integer(0), and an OPTIONAL MATCH that finds nothing gives one row of null. For a chain of
// steps, take UNWIND [1, 2, 3, 4]: WHERE x > 1 leaves 2, 3, 4, the descending sort gives 4, 3, 2,
// and SKIP 1 leaves 3 | 2.
TEST_F(StatementRows, QueriesGiveTheirRows) {
  const RowCase cases[] = {
      {"MATCH (n:Person) RETURN n.name", "n.name",
       "String(\"Ann\") | String(\"Bob\") | String(\"Cid\")", false},
      {"MATCH (n:Person) RETURN n.name AS name ORDER BY name DESC", "name",
       "String(\"Cid\") | String(\"Bob\") | String(\"Ann\")", true},
      {"MATCH (n:Person) RETURN n.name ORDER BY n.age", "n.name",
       "String(\"Bob\") | String(\"Ann\") | String(\"Cid\")", true},
      {"MATCH (n:Person) RETURN n.name AS who, n.age AS a ORDER BY a SKIP 1 LIMIT 1", "who, a",
       "String(\"Ann\"), Integer(30)", true},
      {"MATCH (n:Person) RETURN n.city AS city, count(*) AS c ORDER BY c DESC, city", "city, c",
       "String(\"Paris\"), Integer(2) | String(\"Rome\"), Integer(1)", true},
      {"MATCH (n:Person) RETURN n.city, count(*) ORDER BY count(*)", "n.city, count()",
       "String(\"Rome\"), Integer(1) | String(\"Paris\"), Integer(2)", true},
      {"MATCH (n:Person) RETURN count(n) + 1 AS x", "x", "Integer(4)", false},
      {"MATCH (n:Nobody) RETURN count(n) AS c", "c", "Integer(0)", false},
      {"MATCH (n:Nobody) WITH count(n) AS c RETURN c", "c", "Integer(0)", false},
      {"MATCH (n:Person) RETURN DISTINCT n.city AS city ORDER BY city", "city",
       "String(\"Paris\") | String(\"Rome\")", true},
      {"MATCH (n:Person) WITH DISTINCT n.city AS city RETURN city", "city",
       "String(\"Paris\") | String(\"Rome\")", false},
      {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name, b.name", "a.name, b.name",
       "String(\"Ann\"), String(\"Bob\") | String(\"Bob\"), String(\"Cid\")", false},
      {"MATCH (a)-[:KNOWS]->(b) MATCH (b)-[:KNOWS]->(c) RETURN c.name", "c.name", "String(\"Cid\")", false},
      {"MATCH (a:Person), (c:City) WHERE a.city = c.name RETURN a.name", "a.name",
       "String(\"Ann\") | String(\"Cid\")", false},
      {"MATCH (a:Person) MATCH (c:City) WHERE a.age > 26 AND c.name = 'Paris' AND a.city = c.name RETURN a.name",
       "a.name", "String(\"Ann\") | String(\"Cid\")", false},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) RETURN a.name, c.name", "a.name, c.name",
       "String(\"Ann\"), String(\"Paris\") | String(\"Bob\"), null | String(\"Cid\"), String(\"Paris\")", false},
      {"OPTIONAL MATCH (x:Nobody) RETURN x", "x", "null", false},
      {"MATCH (n:Person) WITH n ORDER BY n.age DESC LIMIT 2 RETURN n.name", "n.name",
       "String(\"Ann\") | String(\"Cid\")", false},
      // The WITH sorts by what it does not pass on; the order carries over.
      {"MATCH (n:Person) WITH n.name AS name ORDER BY n.age DESC RETURN name", "name",
       "String(\"Cid\") | String(\"Ann\") | String(\"Bob\")", true},
      {"MATCH (n:Person) WITH n.name AS name ORDER BY name LIMIT 2 RETURN name", "name",
       "String(\"Ann\") | String(\"Bob\")", true},
      {"MATCH (n:Person) WITH n.city AS city, count(*) AS c WHERE c > 1 RETURN city, c", "city, c",
       "String(\"Paris\"), Integer(2)", false},
      {"MATCH (n:Person) WITH n MATCH (n)-[:LIVES_IN]->(c) RETURN n.name, c.name", "n.name, c.name",
       "String(\"Ann\"), String(\"Paris\") | String(\"Cid\"), String(\"Paris\")", false},
      {"MATCH (n:Person) WITH n WHERE n.age > 26 WITH n.name AS name RETURN name", "name",
       "String(\"Ann\") | String(\"Cid\")", false},
      {"MATCH (n:Person) UNWIND [1, 2] AS x RETURN n.name, x", "n.name, x",
       "String(\"Ann\"), Integer(1) | String(\"Ann\"), Integer(2) | String(\"Bob\"), Integer(1) | "
       "String(\"Bob\"), Integer(2) | String(\"Cid\"), Integer(1) | String(\"Cid\"), Integer(2)",
       false},
      {"UNWIND [25, 35] AS a MATCH (n:Person) WHERE n.age = a RETURN n.name", "n.name",
       "String(\"Bob\") | String(\"Cid\")", false},
      // Property maps that read earlier rows are checked after the join.
      {"MATCH (a:Person {name: 'Ann'}) WITH a.age AS age MATCH (b:Person {age: age}) RETURN b.name", "b.name",
       "String(\"Ann\")", false},
      {"UNWIND ['Bob', 'Cid'] AS who MATCH (n:Person {name: who}) RETURN who, n.age", "who, n.age",
       "String(\"Bob\"), Integer(25) | String(\"Cid\"), Integer(35)", false},
      {"WITH 'Paris' AS c MATCH (:City {name: c})<-[:LIVES_IN]-(p) RETURN p.name", "p.name",
       "String(\"Ann\") | String(\"Cid\")", false},
      {"MATCH (a:Person) MATCH (b:Person {age: a.age}) RETURN count(*) AS c", "c", "Integer(3)", false},
      {"MATCH (a)-[r:KNOWS]->(b) RETURN *", "a, b, r", "#1, #2, -1- | #2, #3, -2-", false},
      {"RETURN 1 AS x", "x", "Integer(1)", false},
      {"RETURN 1 + 2, toUpper('a')", "col_0, col_1", "Integer(3), String(\"A\")", false},
      {"UNWIND [3, 1, 2] AS x RETURN x ORDER BY x", "x", "Integer(1) | Integer(2) | Integer(3)", true},
      {"UNWIND [1, 2, 2] AS x RETURN count(x) AS c", "c", "Integer(3)", false},
      {"UNWIND [1, 2, 2] AS x RETURN DISTINCT x", "x", "Integer(1) | Integer(2)", false},
      {"UNWIND [1, 2] AS a UNWIND [3] AS b RETURN *", "a, b", "Integer(1), Integer(3) | Integer(2), Integer(3)",
       false},
      {"WITH 1 AS a RETURN *", "a", "Integer(1)", false},
      {"WITH [1, 2] AS l UNWIND l AS x RETURN x", "x", "Integer(1) | Integer(2)", false},
      {"UNWIND [1, 2, 3, 4] AS x WITH x WHERE x > 1 WITH x ORDER BY x DESC SKIP 1 RETURN x", "x",
       "Integer(3) | Integer(2)", true},
      {"UNWIND [1, 2, 3] AS x WITH sum(x) AS s RETURN s * 2 AS d", "d", "Integer(12)", false},
      {"UNWIND [3, 1, 2] AS x RETURN x AS y ORDER BY y DESC LIMIT 2", "y", "Integer(3) | Integer(2)", true},
  };
  for (const auto& c : cases) {
    // The cases share one EXPECT line, so the trace is what names the failing query.
    SCOPED_TRACE(c.query);
    // EXPECT lets the later cases run after a mismatch. A query that fails to plan or run comes
    // back as text starting with "error: ", so it shows up here as a plain difference.
    EXPECT_EQ(planner_test::run_text(c.query, store_, c.ordered), std::string(c.columns) + ": " + c.rows);
  }
}

// The rows of a plan hold its names in the statement's slots.
TEST_F(StatementRows, RowsUseTheStatementsSlots) {
  // A projection over a scan, a statement with no MATCH, and an aggregate passed through WITH.
  // Each gives at least one row on this graph, which the front() below relies on.
  for (const char* query : {"MATCH (n:Person) RETURN n.name AS name", "UNWIND [1] AS x RETURN x",
                            "MATCH (n:Person) WITH n.city AS city, count(*) AS c RETURN city, c"}) {
    SCOPED_TRACE(query);
    auto planned = planner_test::plan_text(query, store_);
    ASSERT_TRUE(planned);
    auto batch = planned->root->next_batch(store_, BATCH_SIZE);
    // Two checks in one: the pull itself succeeded, and it returned a batch rather than the end of
    // the rows.
    ASSERT_TRUE(batch && *batch);
    // The row is a reference into the batch, so the batch has to stay alive while it is used.
    const Record& row = (*batch)->rows.front();
    // This must stop the test when it fails, since the next line goes through the pointer.
    ASSERT_NE(row.layout(), nullptr);
    // The first output column is looked up by name in the row's layout; finding it shows that the
    // row has a slot under the name the plan reports.
    EXPECT_TRUE(row.layout()->find(planned->columns.front()).has_value());
  }
}

}  // namespace
}  // namespace kestravel
