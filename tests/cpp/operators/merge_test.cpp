// MERGE: matching and creating nodes and paths, ON CREATE and ON MATCH,
// expressions in the pattern, relationship properties, per-row merges and
// the errors.
#include <gtest/gtest.h>

#include "query/executor/operators/merge.h"
#include "write_fixture.h"

namespace kestravel::testing {
namespace {

using MergeTest = WriteTest;

NodePattern node_pattern(std::optional<std::string> variable, std::vector<std::string> labels, PropertyMap props = {},
                         PropertyExpressions computed = {}) {
  NodePattern n;
  n.variable = std::move(variable);
  n.labels = std::move(labels);
  if (!props.empty()) n.properties = std::move(props);
  n.property_expressions = std::move(computed);
  return n;
}
PatternStep step(std::string type, RelationshipDirection direction, NodePattern node,
                 std::optional<std::string> variable = std::nullopt, PropertyMap props = {}) {
  PatternStep s;
  s.relationship.types = {std::move(type)};
  s.relationship.direction = direction;
  s.relationship.variable = std::move(variable);
  if (!props.empty()) s.relationship.properties = std::move(props);
  s.node = std::move(node);
  return s;
}
PatternPart path(NodePattern start, std::vector<PatternStep> steps = {}) {
  PatternPart p;
  p.start = std::move(start);
  p.chain = std::move(steps);
  return p;
}
PropertyMap one(std::string key, PropertyValue v) { return {{std::move(key), std::move(v)}}; }
using Props = std::map<std::string, std::string>;

// Runs a MergeOperator once; its one row.
Record merge_once(GraphStore& store, PatternPart pattern, std::vector<SetItem> on_create = {},
                  std::vector<SetItem> on_match = {}) {
  MergeOperator op({std::move(pattern)}, std::move(on_create), std::move(on_match));
  Pulled p = pull_mut(op, store);
  EXPECT_FALSE(p.error) << p.error->to_string();
  EXPECT_EQ(p.rows.size(), 1u);
  return p.rows.empty() ? Record() : std::move(p.rows[0]);
}

TEST_F(MergeTest, CreatesThenMatches) {
  const PatternPart ann = path(node_pattern("p", {"P"}, one("name", PropertyValue("Ann"))));
  const std::vector<SetItem> on_create = {{"p", "created", lit(true)}};
  const std::vector<SetItem> on_match = {{"p", "matched", lit(true)}};
  Record first = merge_once(store, ann, on_create, on_match);
  NodeId id{node_of(first, "p")};
  EXPECT_EQ(props_of(store, id), (Props{{"created", "Boolean(true)"}, {"name", "String(\"Ann\")"}}));
  Record second = merge_once(store, ann, on_create, on_match);
  EXPECT_EQ(node_of(second, "p"), id.value);
  EXPECT_EQ(props_of(store, id), (Props{{"created", "Boolean(true)"}, {"matched", "Boolean(true)"}, {"name", "String(\"Ann\")"}}));
  EXPECT_EQ(store.node_count(), 1u);
  // The new node went through the index.
  EXPECT_EQ(store.property_indexes()->get_index("P", "name")->lookup(PropertyValue("Ann")), std::vector<NodeId>{id});
}

TEST_F(MergeTest, NodeMatching) {
  struct Case {
    const char* name;
    NodePattern pattern;
    bool matches;  // the stored node (:P:Q {k: 1, name: 'Ann'})
    std::vector<std::string> created_labels;
  };
  std::vector<Case> cases = {
      {"label and property", node_pattern("n", {"Q"}, one("name", PropertyValue("Ann"))), true, {}},
      {"all labels", node_pattern("n", {"Q", "P"}), true, {}},
      {"missing label", node_pattern("n", {"P", "R"}), false, {"P", "R"}},
      {"integer is not float", node_pattern("n", {"X"}, one("k", PropertyValue(1.0))), false, {"X"}},
      {"expression value", node_pattern("n", {"Q"}, {}, {{"name", Expression::call("toUpper", {lit("ann")})}}), false, {"Q"}},
      {"expression value matching",
       node_pattern("n", {"Q"}, {}, {{"name", Expression::binary(lit("An"), BinaryOperator::Add, lit("n"))}}), true, {}},
      {"no label matches any node", node_pattern("n", {}, one("name", PropertyValue("Ann"))), true, {}},
      {"no label creates an unlabelled node", node_pattern("n", {}, one("name", PropertyValue("Zed"))), false, {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.clear();
    NodeId stored = node({"P", "Q"}, {{"k", PropertyValue(int64_t{1})}, {"name", PropertyValue("Ann")}});
    node({"Other"}, {{"name", PropertyValue("Bob")}});
    Record row = merge_once(store, path(c.pattern));
    if (c.matches) {
      EXPECT_EQ(node_of(row, "n"), stored.value);
      EXPECT_EQ(store.node_count(), 2u);
    } else {
      NodeId made{node_of(row, "n")};
      EXPECT_NE(made, stored);
      EXPECT_EQ(store.node_count(), 3u);
      EXPECT_EQ(labels_of(store, made), c.created_labels);
    }
    expect_store_consistent(store);
  }
}

TEST_F(MergeTest, UppercaseExpressionCreatesWithItsValue) {
  Record row = merge_once(store, path(node_pattern("n", {"P"}, {}, {{"name", Expression::call("toUpper", {lit("a")})}})));
  EXPECT_EQ(props_of(store, NodeId{node_of(row, "n")}), (Props{{"name", "String(\"A\")"}}));
  Record again = merge_once(store, path(node_pattern("n", {"P"}, one("name", PropertyValue("A")))));
  EXPECT_EQ(node_of(again, "n"), node_of(row, "n"));
}

TEST_F(MergeTest, PathsChainFromThePreviousNode) {
  // MERGE (a:A)-[r:R]->(b:B)<-[s:S {w: 1}]-(c:C)
  auto pattern = [] {
    return path(node_pattern("a", {"A"}), {step("R", RelationshipDirection::Outgoing, node_pattern("b", {"B"}), "r"),
                                            step("S", RelationshipDirection::Incoming, node_pattern("c", {"C"}), "s",
                                                 one("w", PropertyValue(int64_t{1})))});
  };
  Record first = merge_once(store, pattern(), {{"a", "n", lit(1)}, {"c", "n", lit(2)}}, {{"b", "seen", lit(true)}});
  const NodeId a{node_of(first, "a")}, b{node_of(first, "b")}, c{node_of(first, "c")};
  EXPECT_EQ(store.node_count(), 3u);
  EXPECT_EQ(store.find_edge(a, b, "R"), first.get("r")->edge_id());
  EXPECT_EQ(store.find_edge(c, b, "S"), first.get("s")->edge_id());
  EXPECT_FALSE(store.find_edge(a, c).has_value());
  EXPECT_EQ(edge_props_of(store, first.get("s")->edge_id()), (Props{{"w", "Integer(1)"}}));
  // ON CREATE reached every variable it names.
  EXPECT_EQ(props_of(store, a), (Props{{"n", "Integer(1)"}}));
  EXPECT_EQ(props_of(store, c), (Props{{"n", "Integer(2)"}}));

  Record second = merge_once(store, pattern(), {{"a", "n", lit(9)}}, {{"b", "seen", lit(true)}});
  EXPECT_EQ(node_of(second, "c"), c.value);
  EXPECT_EQ(store.edge_count(), 2u);
  EXPECT_EQ(props_of(store, b), (Props{{"seen", "Boolean(true)"}}));
  EXPECT_EQ(props_of(store, a), (Props{{"n", "Integer(1)"}}));
}

TEST_F(MergeTest, RelationshipPropertiesAreCompared) {
  NodeId a = node({"A"});
  NodeId b = node({"B"});
  ASSERT_TRUE(store.create_edge_with(a, b, EdgeType("R"), one("w", PropertyValue(int64_t{1}))));
  auto pattern = [](int64_t w) {
    return path(node_pattern("a", {"A"}),
                {step("R", RelationshipDirection::Outgoing, node_pattern("b", {"B"}), "r", one("w", PropertyValue(w)))});
  };
  Record same = merge_once(store, pattern(1));
  EXPECT_EQ(store.edge_count(), 1u);
  Record other = merge_once(store, pattern(2));
  EXPECT_EQ(store.edge_count(), 2u);
  EXPECT_EQ(node_of(other, "b"), b.value);
  EXPECT_EQ(edge_props_of(store, other.get("r")->edge_id()), (Props{{"w", "Integer(2)"}}));
}

TEST_F(MergeTest, StepPrefersAConnectedNode) {
  // Two B nodes; a is joined to the second: MERGE (a:A)-[:R]->(b:B) takes
  // it rather than joining a to the first.
  NodeId a = node({"A"});
  node({"B"});
  NodeId b2 = node({"B"});
  ASSERT_TRUE(store.create_edge(a, b2, "R"));
  Record row = merge_once(store, path(node_pattern("a", {"A"}), {step("R", RelationshipDirection::Outgoing, node_pattern("b", {"B"}))}));
  EXPECT_EQ(node_of(row, "b"), b2.value);
  EXPECT_EQ(store.edge_count(), 1u);
  // Stored but not joined: only the relationship is created.
  NodeId c = node({"C"});
  Record joined = merge_once(store, path(node_pattern("a", {"A"}), {step("T", RelationshipDirection::Outgoing, node_pattern("c", {"C"}))}));
  EXPECT_EQ(node_of(joined, "c"), c.value);
  EXPECT_TRUE(store.find_edge(a, c, "T").has_value());
  EXPECT_EQ(store.node_count(), 4u);
}

TEST_F(MergeTest, OnMatchItemsUseTheSetForms) {
  NodeId a = node({"A"}, one("age", PropertyValue(int64_t{30})));
  merge_once(store, path(node_pattern("a", {"A"})), {},
             {{"a", "age", lit(31)}, {"a", "__labels__", lit(PropertyValue(PropertyValue::Array{"Seen"}))},
              {"a", "__map_merge__", lit(PropertyValue(one("x", PropertyValue(int64_t{1}))))}});
  EXPECT_EQ(props_of(store, a), (Props{{"age", "Integer(31)"}, {"x", "Integer(1)"}}));
  EXPECT_EQ(Value::node_ref(a).get_property("age", store), PropertyValue(int64_t{31}));
  EXPECT_EQ(labels_of(store, a), (std::vector<std::string>{"A", "Seen"}));
}

TEST_F(MergeTest, FailuresTakeTheRowBack) {
  node({"P"}, one("k", PropertyValue(int64_t{1})));
  struct Case {
    const char* name;
    PatternPart pattern;
    std::vector<SetItem> on_create;
    const char* error;
  };
  std::vector<Case> cases = {
      {"null property", path(node_pattern("n", {"T"}, {}, {{"k", lit(PropertyValue())}})), {},
       "Runtime error: MERGE does not support null property value for 'k'"},
      {"on create breaks a constraint", path(node_pattern("n", {"P"}, one("k", PropertyValue(int64_t{2})))),
       {{"n", "k", lit(1)}}, "Graph error: Constraint violation: Node already exists with label 'P' and k = Integer(1)"},
      {"on create fails to evaluate", path(node_pattern("n", {"T"}), {step("R", RelationshipDirection::Outgoing, node_pattern("m", {"U"}))}),
       {{"n", "v", var("nope")}}, "Variable not found: nope"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    MergeOperator op({c.pattern}, c.on_create, {});
    EXPECT_EQ(error_of(pull_mut(op, store)), c.error);
    EXPECT_EQ(store.node_count(), 1u);
    EXPECT_EQ(store.edge_count(), 0u);
  }
  MergeOperator empty({}, {}, {});
  EXPECT_EQ(error_of(pull_mut(empty, store)), "Planning error: MERGE pattern has no paths");
}

TEST_F(MergeTest, PerRowMerge) {
  NodeId other = node({"X"});
  // Three rows describing the same node: created once, matched twice.
  std::vector<ScriptStep> script;
  for (int i = 0; i < 3; ++i) {
    script.emplace_back(row_of({{"id", Value::integer(7)}, {"n", Value::node_ref(other)}}));
  }
  PerRowMergeOperator op(std::make_unique<ScriptedOperator>(std::move(script)),
                         {path(node_pattern("p", {"P"}, {}, {{"name", var("id")}})),
                          path(node_pattern(std::nullopt, {"B"}))},
                         {{"p", "c", lit(1)}}, {{"p", "m", Expression::binary(Expression::call("coalesce", {prop("p", "m"), lit(0)}), BinaryOperator::Add, lit(1))}});
  EXPECT_EQ(op.describe(), (PlanDescription{"PerRowMerge", "2 paths", {{"Scripted", "", {}}}}));
  Pulled p = pull_mut(op, store);
  ASSERT_FALSE(p.error) << p.error->to_string();
  ASSERT_EQ(p.rows.size(), 3u);
  const NodeId made = only_node(store, "P");
  for (const Record& r : p.rows) {
    EXPECT_EQ(node_of(r, "p"), made.value);
    EXPECT_EQ(node_of(r, "n"), other.value);  // an unnamed node binds nothing
  }
  EXPECT_EQ(props_of(store, made), (Props{{"c", "Integer(1)"}, {"m", "Integer(2)"}, {"name", "Integer(7)"}}));

  // A bound start node is taken as it is.
  PerRowMergeOperator bound(rows_binding("n", {Value::node_ref(other)}),
                            {path(node_pattern("n", {"Zzz"}), {step("R", RelationshipDirection::Outgoing, node_pattern("q", {"Q"}))})},
                            {}, {});
  Pulled b = pull_mut(bound, store);
  ASSERT_FALSE(b.error);
  EXPECT_EQ(store.label_node_count("Zzz"), 0u);
  EXPECT_TRUE(store.find_edge(other, NodeId{node_of(b.rows.at(0), "q")}, "R").has_value());
}

TEST_F(MergeTest, ReadPullsAndDescriptions) {
  MergeOperator op({path(node_pattern("a", {"A", "B"}))}, {}, {});
  RowResult row = op.next(store);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().to_string(), "Runtime error: MergeOperator requires mutable store access. Use next_mut instead.");
  BatchResult batch = op.next_batch(store, 8);
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->has_value());
  EXPECT_EQ(store.node_count(), 0u);
  EXPECT_EQ(op.describe(), (PlanDescription{"Merge", "(a:A:B)", {}}));
  EXPECT_EQ(MergeOperator({path(node_pattern(std::nullopt, {}))}, {}, {}).describe().details, "(?:)");
  PerRowMergeOperator per_row(rows_binding("x", {Value::integer(1)}), {path(node_pattern("a", {"A"}))}, {}, {});
  RowResult r = per_row.next(store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Runtime error: PerRowMergeOperator requires mutable store access");
  // reset merges again, now matching.
  ASSERT_EQ(pull_mut(op, store).rows.size(), 1u);
  op.reset();
  ASSERT_EQ(pull_mut(op, store).rows.size(), 1u);
  EXPECT_EQ(store.node_count(), 1u);
}

}  // namespace
}  // namespace kestravel::testing
