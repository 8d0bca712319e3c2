// `id(n) = <integer>` starts a pattern from that one node instead of a scan.
#include <gtest/gtest.h>

#include "statement_test_support.h"

namespace kestravel {
namespace {

using namespace planner_test;

// Builds a two-node graph, Ann (Person) with a LIVES_IN edge to Paris (City), then plans each
// query, searches the explained plan for the lookup operator and runs the same plan to compare its
// rows. Both checks matter: the City query must look up Ann by id and still return nothing,
// because her label does not match.
TEST(NodeById, StartsFromTheOneNodeAndKeepsTheFilterRule) {
  GraphStore store;
  std::vector<Label> person{Label("Person")};
  std::vector<Label> city{Label("City")};
  const NodeId ann = *store.create_node_with("default", person, PropertyMap{{"name", PropertyValue("Ann")}});
  const NodeId paris = *store.create_node_with("default", city, PropertyMap{{"name", PropertyValue("Paris")}});
  ASSERT_TRUE(store.create_edge(ann, paris, "LIVES_IN"));
  // The store assigns the ids, so they are spliced into the query texts instead of being written
  // as literals.
  const std::string a = std::to_string(ann.value), p = std::to_string(paris.value);

  const struct {
    std::string query;
    const char* plan_start;  // the start operator's line, or "" when a scan is expected
    // The result rows in debug form, joined by " | "; empty when the query must give no rows.
    const char* rows;
  } cases[] = {
      {"MATCH (n) WHERE id(n) = " + a + " RETURN n.name", "NodeById(var=n, id=" , "String(\"Ann\")"},
      {"MATCH (n:Person) WHERE " + a + " = ID(n) RETURN n.name", "NodeById(var=n, id=", "String(\"Ann\")"},
      {"MATCH (n:City) WHERE id(n) = " + a + " RETURN n.name", "NodeById(var=n, id=", ""},
      {"MATCH (n) WHERE id(n) = 999 RETURN n.name", "NodeById(var=n, id=999)", ""},
      {"MATCH (n)-[:LIVES_IN]->(c) WHERE id(n) = " + a + " AND c.name = 'Paris' RETURN c.name",
       "NodeById(var=n, id=", "String(\"Paris\")"},
      // Not an integer literal: looked up with the comparison's own rule.
      {"MATCH (n) WHERE id(n) = " + a + ".0 RETURN n.name", "NodeById(var=n, id=Float(", "String(\"Ann\")"},
      {"MATCH (n) WHERE id(n) = -1 RETURN n.name", "NodeById(var=n, id=Integer(-1))", ""},
      {"MATCH (n) WHERE id(n) = 'x' RETURN n.name", "NodeById(var=n, id=String(", ""},
      // The ends of a shortest path are looked up too.
      {"MATCH p = shortestPath((x)-[:LIVES_IN*]->(y)) WHERE id(x) = " + a + " AND id(y) = " + p +
           " RETURN length(p)",
       "NodeById(var=y, id=", "Integer(1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto planned = plan_text(c.query, store);
    // Stops the whole test here, since the plan is dereferenced below.
    ASSERT_TRUE(planned) << planned.error().to_string();
    const std::string text = explain(*planned);
    if (*c.plan_start != '\0') {
      EXPECT_NE(text.find(c.plan_start), std::string::npos) << text;
      // Covers the whole plan, so in the shortest path case x must not be scanned either, although
      // only y's lookup is named.
      EXPECT_EQ(text.find("NodeScan"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("NodeById"), std::string::npos) << text;
    }
    auto rows = run_rows(*planned, store);
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(joined(*rows, " | "), c.rows);
  }
}

}  // namespace
}  // namespace kestravel
