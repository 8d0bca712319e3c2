// OPTIONAL MATCH with its own WHERE, joins on several shared names, and
// optional patterns reading earlier rows: the rows they give, on both the
// reading and the writing roads.
#include <gtest/gtest.h>

#include <span>

#include "statement_test_support.h"
#include "write_planning_support.h"

namespace kestravel {
namespace {

using namespace planner_test;

// A statement and the rows it gives, rows joined by " | ".
struct RowCase {
  const char* query;
  const char* rows;
};

// (:A {id: 1})-[:R]->(:B {x: 1}), (:A {id: 2})-[:R]->(:B {x: 2}), (:A {id: 3});
// both A 1 and A 2 -[:S]-> B 2.
class OptionalMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto node = [&](const char* label, const char* key, int64_t v) {
      std::vector<Label> labels{Label(label)};
      return *store_.create_node_with("default", labels, PropertyMap{{key, PropertyValue(v)}});
    };
    const NodeId a1 = node("A", "id", 1), a2 = node("A", "id", 2);
    node("A", "id", 3);
    const NodeId b1 = node("B", "x", 1), b2 = node("B", "x", 2);
    ASSERT_TRUE(store_.create_edge(a1, b1, "R"));
    ASSERT_TRUE(store_.create_edge(a2, b2, "R"));
    ASSERT_TRUE(store_.create_edge(a1, b2, "S"));
    ASSERT_TRUE(store_.create_edge(a2, b2, "S"));
  }

  std::string rows(const std::string& query) {
    auto planned = plan_text(query, store_);
    if (!planned) return planned.error().to_string();
    auto got = run_rows(*planned, store_);
    if (!got) return got.error().to_string();
    return joined(*got, " | ");
  }

  void expect_rows(std::span<const RowCase> cases) {
    for (const RowCase& c : cases) {
      SCOPED_TRACE(c.query);
      EXPECT_EQ(rows(c.query), c.rows);
    }
  }

  // Runs on the writing road; each row as "id x" in debug texts.
  std::string written_rows(const char* query) {
    auto got = write_test::execute(query, store_);
    if (!got) return got.error().to_string();
    std::vector<std::string> seen;
    for (const Record& row : *got) seen.push_back(row.get("id")->fmt_debug() + " " + row.get("x")->fmt_debug());
    return joined(seen, " | ");
  }

  GraphStore store_;
};

TEST_F(OptionalMatch, ItsWhereChoosesMatchesAndKeepsEveryRow) {
  const RowCase cases[] = {
      // A condition on the earlier rows' names alone: rows it fails keep
      // their nulls instead of disappearing.
      {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) WHERE a.id = 1 RETURN a.id, b.x ORDER BY a.id",
       "Integer(1), Integer(1) | Integer(2), null | Integer(3), null"},
      {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x = 1 RETURN a.id, b.x ORDER BY a.id",
       "Integer(1), Integer(1) | Integer(2), null | Integer(3), null"},
      {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) WHERE b IS NULL RETURN a.id, b.x ORDER BY a.id",
       "Integer(1), null | Integer(2), null | Integer(3), null"},
      // Reading a name the optional pattern does not bind: tested on each
      // combined row.
      {"MATCH (a:A), (c:B) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x = c.x "
       "RETURN a.id, c.x, b.x ORDER BY a.id, c.x",
       "Integer(1), Integer(1), Integer(1) | Integer(1), Integer(2), null | Integer(2), Integer(1), null | "
       "Integer(2), Integer(2), Integer(2) | Integer(3), Integer(1), null | Integer(3), Integer(2), null"},
      {"MATCH (a:A) OPTIONAL MATCH (b:B {x: a.id}) RETURN a.id, b.x ORDER BY a.id",
       "Integer(1), Integer(1) | Integer(2), Integer(2) | Integer(3), null"},
      {"WITH 2 AS k OPTIONAL MATCH (b:B {x: k}) RETURN k, b.x", "Integer(2), Integer(2)"},
      // The WHERE of a later plain MATCH filters rows, the nulls included.
      {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) MATCH (c:B {x: 1}) WHERE b IS NULL RETURN a.id ORDER BY a.id",
       "Integer(3)"},
      {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) WITH a, b WHERE b IS NULL RETURN a.id", "Integer(3)"},
  };
  expect_rows(cases);
}

TEST_F(OptionalMatch, JoinsHoldOnEverySharedName) {
  const RowCase cases[] = {
      // b is bound by both clauses: A 1's R goes to B 1, not to its S target.
      {"MATCH (a:A)-[:S]->(b) OPTIONAL MATCH (a)-[r:R]->(b) RETURN a.id, b.x, type(r) ORDER BY a.id",
       "Integer(1), Integer(2), null | Integer(2), Integer(2), String(\"R\")"},
      {"MATCH (a:A)-[:S]->(b) MATCH (a)-[:R]->(b) RETURN a.id, b.x", "Integer(2), Integer(2)"},
      {"MATCH (a:A)-[:S]->(b) MATCH (b)<-[:R]-(a) RETURN a.id", "Integer(2)"},
  };
  expect_rows(cases);
}

TEST_F(OptionalMatch, PlanShowsJoinNamesAndCondition) {
  auto planned = plan_text("MATCH (a:A)-[:S]->(b), (c:B) OPTIONAL MATCH (a)-[:R]->(b)-[:T]->(d) "
                           "WHERE d.x = c.x AND d.x > 0 RETURN d", store_);
  ASSERT_TRUE(planned) << planned.error().to_string();
  // The clause shares a and b with the rows: it runs once per row, from
  // the row's nodes, its WHERE inside. (The rows: the part of a and b,
  // three :A nodes times 0.4 S relationships per node, before the two :B
  // nodes.)
  EXPECT_EQ(explain(*planned),
            "Project(d)\n"
            "  OptionalApply(d)\n"
            "    CartesianProduct\n"
            "      Expand((a)-[:S]->(b))\n"
            "        NodeScan(var=a, labels=[A])\n"
            "      NodeScan(var=c, labels=[B])\n"
            "    Filter(d.x = c.x AND d.x > Integer(0))\n"
            "      Expand((b)-[:T]->(d))\n"
            "        ExpandInto((a)-[:R]->(b))\n"
            "          Argument");
  // One that shares nothing is joined: on the values of its equalities with
  // the rows, the rest of its WHERE the join's condition.
  auto joined = plan_text("MATCH (c:B) OPTIONAL MATCH (d:A) WHERE d.id = c.x AND d.id > 0 RETURN d", store_);
  ASSERT_TRUE(joined) << joined.error().to_string();
  EXPECT_EQ(explain(*joined),
            "Project(d)\n"
            "  OptionalValueHashJoin(c.x = d.id)\n"
            "    NodeScan(var=c, labels=[B])\n"
            "    Filter(d.id > Integer(0))\n"
            "      NodeScan(var=d, labels=[A])");
}

TEST_F(OptionalMatch, WriteRoadAfterWith) {
  EXPECT_EQ(written_rows("MATCH (n:A) SET n.t = 1 WITH n OPTIONAL MATCH (m:B {x: n.id}) "
                         "RETURN n.id AS id, m.x AS x ORDER BY id"),
            "Property(Integer(1)) Property(Integer(1)) | Property(Integer(2)) Property(Integer(2)) | "
            "Property(Integer(3)) Property(Null)");
  EXPECT_EQ(written_rows("MATCH (n:A) SET n.t = 2 WITH n OPTIONAL MATCH (n)-[:R]->(m) WHERE n.id = 1 "
                         "RETURN n.id AS id, m.x AS x ORDER BY id"),
            "Property(Integer(1)) Property(Integer(1)) | Property(Integer(2)) Property(Null) | "
            "Property(Integer(3)) Property(Null)");
}

}  // namespace
}  // namespace kestravel
