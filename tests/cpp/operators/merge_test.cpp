// MERGE without a match of the whole pattern: the step-by-step merge of
// nodes and paths, ON CREATE and ON MATCH, expressions in the pattern,
// relationship properties and the errors; the operator's pulls and
// description. (Matches of the whole pattern, several at once, come from
// the planned MATCH: see the engine's write statement tests.)
#include <gtest/gtest.h>

#include "query/operators/merge.h"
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

// Merges the pattern into an empty row; the row, or the error.
EvalResult<Record> try_merge(GraphStore& store, const PatternPart& pattern, std::vector<SetItem> on_create = {},
                             std::vector<SetItem> on_match = {}) {
  PatternMerger merger(pattern, std::move(on_create), std::move(on_match), nullptr);
  Record row;
  RowUndo undo;
  if (auto merged = merger.merge(store, kGraph, row, undo); !merged) {
    undo.undo(store, kGraph);
    return std::unexpected(merged.error());
  }
  return row;
}

Record merge_once(GraphStore& store, const PatternPart& pattern, std::vector<SetItem> on_create = {},
                  std::vector<SetItem> on_match = {}) {
  auto row = try_merge(store, pattern, std::move(on_create), std::move(on_match));
  EXPECT_TRUE(row) << row.error().to_string();
  return row ? std::move(*row) : Record();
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
      {"a float equal to the integer", node_pattern("n", {"Q"}, one("k", PropertyValue(1.0))), true, {}},
      {"a float not equal", node_pattern("n", {"X"}, one("k", PropertyValue(1.5))), false, {"X"}},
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
             {{"a", "age", lit(31)}, {"a", "", lit(PropertyValue(PropertyValue::Array{"Seen"})), SetItem::Form::Labels},
              {"a", "", lit(PropertyValue(one("x", PropertyValue(int64_t{1})))), SetItem::Form::MergeMap}});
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
    auto row = try_merge(store, c.pattern, c.on_create);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().to_string(), c.error);
    EXPECT_EQ(store.node_count(), 1u);
    EXPECT_EQ(store.edge_count(), 0u);
  }
}

TEST_F(MergeTest, FailedRelationshipCreationIsReported) {
  // The row binds n to a node deleted since: the relationship from it
  // cannot be created, and the step node made for it goes again.
  FreedIdHold hold = store.hold_freed_ids();  // as the write executor holds them
  NodeId gone = node({"X"});
  ASSERT_TRUE(store.delete_node(kGraph, gone));
  auto argument = std::make_shared<ArgumentRow>();
  MergeOperator op(rows_binding("n", {Value::node_ref(gone)}), std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}),
                   argument, path(node_pattern("n", {}), {step("R", RelationshipDirection::Outgoing, node_pattern("m", {"M"}))}),
                   {}, {});
  EXPECT_EQ(error_of(pull_mut(op, store)),
            "Graph error: Invalid edge: source node " + gone.to_string() + " does not exist");
  EXPECT_EQ(store.node_count(), 0u);
}

// Each match the inner plan gives is a row, with ON MATCH applied to it;
// the inner plan is handed each input row.
TEST_F(MergeTest, EveryMatchIsARow) {
  NodeId a = node({"A"});
  NodeId b = node({"A"});
  auto argument = std::make_shared<ArgumentRow>();
  auto matched = [](NodeId id) { return ScriptStep(row_of({{"x", Value::integer(1)}, {"n", Value::node_ref(id)}})); };
  MergeOperator op(rows_binding("x", {Value::integer(1)}),
                   std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{matched(a), matched(b)}), argument,
                   path(node_pattern("n", {"A"})), {{"n", "created", lit(true)}}, {{"n", "seen", lit(true)}});
  Pulled p = pull_mut(op, store);
  ASSERT_FALSE(p.error) << p.error->to_string();
  ASSERT_EQ(p.rows.size(), 2u);
  EXPECT_EQ(node_of(p.rows[0], "n"), a.value);
  EXPECT_EQ(node_of(p.rows[1], "n"), b.value);
  ASSERT_TRUE(argument->row.has_value());
  EXPECT_EQ(argument->row->get("x")->as_property(), PropertyValue(int64_t{1}));
  EXPECT_EQ(props_of(store, a), (Props{{"seen", "Boolean(true)"}}));
  EXPECT_EQ(props_of(store, b), (Props{{"seen", "Boolean(true)"}}));
  EXPECT_EQ(store.node_count(), 2u);
}

TEST_F(MergeTest, ReadPullsAndDescriptions) {
  auto argument = std::make_shared<ArgumentRow>();
  MergeOperator op(rows_binding("x", {Value::integer(1)}), std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}),
                   argument, path(node_pattern("a", {"A", "B"})), {}, {});
  RowResult row = op.next(store);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().to_string(), "Runtime error: MergeOperator requires mutable store access. Use next_mut instead.");
  BatchResult batch = op.next_batch(store, 8);
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->has_value());
  EXPECT_EQ(store.node_count(), 0u);
  EXPECT_EQ(op.describe(), (PlanDescription{"Merge", "(a:A:B)", {{"Scripted", "", {}}, {"Scripted", "", {}}}}));
  EXPECT_EQ(PatternMerger(path(node_pattern(std::nullopt, {})), {}, {}, nullptr).start_text(), "?:");
  ASSERT_EQ(pull_mut(op, store).rows.size(), 1u);
  EXPECT_EQ(store.node_count(), 1u);
}

}  // namespace
}  // namespace kestravel::testing
