#include <gtest/gtest.h>

#include "graph/clock.h"
#include "graph/edge.h"
#include "graph/node.h"

namespace kestravel {
namespace {

// The records stamp the time from a test clock, so the stamps are checked
// exactly and never depend on the system clock.
constexpr int64_t kT0 = 1'700'000'000'123;

TEST(NodeRecord, NewNode) {
  TestClock clock(kT0);
  Node n(NodeId{3}, Label("Person"));
  EXPECT_EQ(n.id, NodeId{3});
  EXPECT_EQ(n.version, 1u);
  EXPECT_EQ(n.labels().to_vector(), std::vector<Label>{Label("Person")});
  EXPECT_TRUE(n.properties().empty());
  EXPECT_EQ(n.created_at, kT0);
  EXPECT_EQ(n.updated_at, kT0);
  clock.advance(5);
  Node m(NodeId{4});
  EXPECT_TRUE(m.labels().empty());
  EXPECT_EQ(m.created_at, kT0 + 5);
  EXPECT_EQ(m.updated_at, kT0 + 5);
}

TEST(NodeRecord, SetAndRemoveProperty) {
  TestClock clock(kT0);
  Node n(NodeId{1}, Label("A"));
  clock.set(kT0 + 10);
  EXPECT_FALSE(n.set_property("age", PropertyValue(int64_t{30})).has_value());
  EXPECT_EQ(n.updated_at, kT0 + 10);
  EXPECT_EQ(n.created_at, kT0);

  // Same value again: the previous value comes back and the time is stamped.
  clock.set(kT0 + 20);
  auto previous = n.set_property(std::string("age"), PropertyValue(int64_t{30}));
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->as_integer(), 30);
  EXPECT_EQ(n.updated_at, kT0 + 20);
  ASSERT_NE(n.get_property("age"), nullptr);
  EXPECT_EQ(n.get_property("missing"), nullptr);

  // Removing an absent key returns nothing and leaves the time alone.
  clock.set(kT0 + 30);
  EXPECT_FALSE(n.remove_property("missing").has_value());
  EXPECT_EQ(n.updated_at, kT0 + 20);
  auto removed = n.remove_property("age");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->as_integer(), 30);
  EXPECT_EQ(n.updated_at, kT0 + 30);
  EXPECT_EQ(n.get_property("age"), nullptr);
  EXPECT_EQ(n.created_at, kT0);

  // A clock set back is taken as it is.
  clock.set(kT0 - 1000);
  n.set_property("age", PropertyValue(int64_t{31}));
  EXPECT_EQ(n.updated_at, kT0 - 1000);
}

TEST(EdgeRecord, NewEdgeAndProperties) {
  TestClock clock(kT0);
  Edge e(EdgeId{7}, NodeId{1}, NodeId{2}, EdgeType("KNOWS"));
  EXPECT_EQ(e.version, 1u);
  EXPECT_EQ(e.source, NodeId{1});
  EXPECT_EQ(e.target, NodeId{2});
  EXPECT_EQ(e.edge_type, EdgeType("KNOWS"));
  EXPECT_EQ(e.created_at, kT0);
  clock.advance(1);
  e.properties["since"] = PropertyValue(int64_t{2020});
  EXPECT_EQ(e.created_at, kT0);
  ASSERT_NE(e.get_property("since"), nullptr);
}

TEST(TestClock, NestsAndGivesBackTheSystemClock) {
  {
    TestClock outer(5);
    EXPECT_EQ(now_millis(), 5);
    {
      TestClock inner(7);
      EXPECT_EQ(now_millis(), 7);
      outer.set(6);
      EXPECT_EQ(now_millis(), 7);
    }
    EXPECT_EQ(now_millis(), 6);
  }
  // The system clock again: far from the test readings.
  EXPECT_GT(now_millis(), kT0);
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
