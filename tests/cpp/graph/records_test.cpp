#include <gtest/gtest.h>

#include "graph/clock.h"
#include "graph/edge.h"
#include "graph/node.h"

namespace kestravel {
namespace {

TEST(NodeRecord, NewNode) {
  int64_t before = now_millis();
  Node n(NodeId{3}, Label("Person"));
  EXPECT_EQ(n.id, NodeId{3});
  EXPECT_EQ(n.version, 1u);
  EXPECT_EQ(n.labels().to_vector(), std::vector<Label>{Label("Person")});
  EXPECT_TRUE(n.properties().empty());
  EXPECT_GE(n.created_at, before);
  EXPECT_EQ(n.created_at, n.updated_at);
  EXPECT_TRUE(Node(NodeId{4}).labels().empty());
}

TEST(NodeRecord, SetAndRemoveProperty) {
  Node n(NodeId{1}, Label("A"));
  n.updated_at = 0;
  EXPECT_FALSE(n.set_property("age", PropertyValue(int64_t{30})).has_value());
  EXPECT_GT(n.updated_at, 0);

  // Same value again: the previous value comes back and the time is stamped.
  n.updated_at = 0;
  auto previous = n.set_property(std::string("age"), PropertyValue(int64_t{30}));
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->as_integer(), 30);
  EXPECT_GT(n.updated_at, 0);
  ASSERT_NE(n.get_property("age"), nullptr);
  EXPECT_EQ(n.get_property("missing"), nullptr);

  // Removing an absent key returns nothing and leaves the time alone.
  n.updated_at = 0;
  EXPECT_FALSE(n.remove_property("missing").has_value());
  EXPECT_EQ(n.updated_at, 0);
  auto removed = n.remove_property("age");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->as_integer(), 30);
  EXPECT_GT(n.updated_at, 0);
  EXPECT_EQ(n.get_property("age"), nullptr);
}

TEST(EdgeRecord, NewEdgeAndProperties) {
  Edge e(EdgeId{7}, NodeId{1}, NodeId{2}, EdgeType("KNOWS"));
  EXPECT_EQ(e.version, 1u);
  EXPECT_EQ(e.source, NodeId{1});
  EXPECT_EQ(e.target, NodeId{2});
  EXPECT_EQ(e.edge_type, EdgeType("KNOWS"));
  int64_t created = e.created_at;
  e.properties["since"] = PropertyValue(int64_t{2020});
  EXPECT_EQ(e.created_at, created);
  ASSERT_NE(e.get_property("since"), nullptr);
}

TEST(Records, DebugForms) {
  Node n(NodeId{1}, Label("A"));
  n.set_property("k", PropertyValue(true));
  n.created_at = n.updated_at = 5;
  EXPECT_EQ(n.fmt_debug(),
            "Node { id: NodeId(1), version: 1, labels: {Label(\"A\")}, properties: {\"k\": Boolean(true)}, "
            "created_at: 5, updated_at: 5 }");
  Edge e(EdgeId{2}, NodeId{1}, NodeId{1}, EdgeType("T"));
  e.created_at = 9;
  EXPECT_EQ(e.fmt_debug(),
            "Edge { id: EdgeId(2), version: 1, source: NodeId(1), target: NodeId(1), edge_type: EdgeType(\"T\"), "
            "properties: {}, created_at: 9 }");
}

}  // namespace
}  // namespace kestravel
