// Updating clauses run in the order they were written: a clause sees what
// the clauses before it in the same part wrote.
#include <gtest/gtest.h>

#include "write_planning_support.h"

namespace kestravel::write_test {
namespace {

struct OrderCase {
  const char* query;
  const char* column;
  const char* value;  // debug text of the column in the one result row
  const char* label;  // a label whose nodes are then counted
  size_t count;
};

TEST(WriteOrder, ClausesSeeTheWritesBeforeThem) {
  const OrderCase cases[] = {
      {"MATCH (n:A) SET n.x = 2 CREATE (m:B {x: n.x}) RETURN m.x AS v", "v", "Property(Integer(2))", "B", 1},
      {"MATCH (n:A) CREATE (m:B {x: n.x}) SET n.x = 2 RETURN m.x AS v", "v", "Property(Integer(1))", "B", 1},
      {"MATCH (n:A) SET n.x = 3 MERGE (m:C {x: n.x}) RETURN m.x AS v", "v", "Property(Integer(3))", "C", 1},
      {"MATCH (n:A) REMOVE n.x SET n.y = coalesce(n.x, -1) RETURN n.y AS v", "v", "Property(Integer(-1))", "A", 1},
      {"MATCH (n:A) SET n.y = coalesce(n.x, -1) REMOVE n.x RETURN n.y AS v", "v", "Property(Integer(1))", "A", 1},
      {"CREATE (a:D {v: 1}) SET a.v = 2 CREATE (b:D {v: a.v}) RETURN b.v AS v", "v", "Property(Integer(2))", "D", 2},
      // MERGE after CREATE finds the created node instead of making another.
      {"CREATE (:X {k: 1}) MERGE (x:X {k: 1}) RETURN x.k AS v", "v", "Property(Integer(1))", "X", 1},
      {"MATCH (n:A) SET n.x = 7 CREATE (m:E {x: n.x}) WITH m RETURN m.x AS v", "v", "Property(Integer(7))", "E", 1},
      {"MATCH (n:A) CREATE (m:E {x: n.x}) SET n.x = 7 WITH m RETURN m.x AS v", "v", "Property(Integer(1))", "E", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    GraphStore store;
    std::vector<Label> labels{Label("A")};
    ASSERT_TRUE(store.create_node_with("default", labels, PropertyMap{{"x", PropertyValue(int64_t{1})}}));
    auto rows = execute(c.query, store);
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].get(c.column)->fmt_debug(), c.value);
    EXPECT_EQ(store.nodes_by_label(c.label).size(), c.count);
  }
}

}  // namespace
}  // namespace kestravel::write_test
