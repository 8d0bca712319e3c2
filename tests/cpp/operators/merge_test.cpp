// MergeOperator: every match of the inner plan is a row with ON MATCH
// applied; without a match, every element of the pattern the row does not
// bind is created (and only those), ON CREATE reaches every variable of
// the row, the path is bound, and a failure takes the row back; the
// operator's pulls and description. (What matches is the planned MATCH's
// work: see the engine's write statement tables.)
#include <gtest/gtest.h>

#include "query/operators/merge.h"
#include "write_fixture.h"

namespace kestravel::testing {
namespace {

using MergeTest = WriteTest;
using Props = std::map<std::string, std::string>;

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
// A pattern whose elements are all named; `bound` are the names the input
// rows bind.
MergePattern merge_of(NodePattern start, std::vector<PatternStep> steps = {}, std::vector<std::string> bound = {},
                      std::optional<std::string> path = std::nullopt) {
  MergePattern m;
  m.pattern.start = std::move(start);
  m.pattern.chain = std::move(steps);
  m.pattern.variable = std::move(path);
  m.names.push_back(*m.pattern.start.variable);
  for (const PatternStep& s : m.pattern.chain) {
    m.names.push_back(*s.relationship.variable);
    m.names.push_back(*s.node.variable);
  }
  m.bound = std::move(bound);
  return m;
}
PropertyMap one(std::string key, PropertyValue v) { return {{std::move(key), std::move(v)}}; }

std::unique_ptr<ScriptedOperator> no_match() { return std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}); }

// One input row (binding `bound`, or empty), no match: the merge's rows or
// its error.
Pulled merge_without_match(GraphStore& store, const MergePattern& pattern, std::vector<SetItem> on_create = {},
                           std::vector<std::pair<std::string, Value>> bound = {}) {
  MergeOperator op(std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of(std::move(bound))}), no_match(),
                   std::make_shared<ArgumentRow>(), pattern, std::move(on_create), {});
  return pull_mut(op, store);
}

// MERGE (a)-[r:R]->(b:B {k: 1})<-[s:S {w: 2}]-(c:C), a bound: b, c, r and s
// are created, a is only joined; ON CREATE reaches a, b and r alike.
TEST_F(MergeTest, CreatesWhatTheRowDoesNotBindAndOnlyThat) {
  const NodeId a = node({"A"}, one("x", PropertyValue(int64_t{7})));
  node({"B"}, one("k", PropertyValue(int64_t{1})));  // fits b's node pattern: never looked at
  const MergePattern pattern = merge_of(
      node_pattern("a", {}),
      {step("R", RelationshipDirection::Outgoing, node_pattern("b", {"B"}, one("k", PropertyValue(int64_t{1}))), "r"),
       step("S", RelationshipDirection::Incoming, node_pattern("c", {"C"}), "s", one("w", PropertyValue(int64_t{2})))},
      {"a"}, "p");
  Pulled p = merge_without_match(store, pattern, {{"a", "x", lit(1)}, {"b", "y", lit(2)}, {"r", "z", lit(3)}},
                                 {{"a", Value::node_ref(a)}});
  ASSERT_FALSE(p.error) << p.error->to_string();
  ASSERT_EQ(p.rows.size(), 1u);
  const Record& row = p.rows[0];
  const NodeId b{node_of(row, "b")}, c{node_of(row, "c")};
  EXPECT_EQ(node_of(row, "a"), a.value);
  EXPECT_EQ(store.node_count(), 4u);
  EXPECT_EQ(store.edge_count(), 2u);
  EXPECT_EQ(store.find_edge(a, b, "R"), row.get("r")->edge_id());
  EXPECT_EQ(store.find_edge(c, b, "S"), row.get("s")->edge_id());
  EXPECT_EQ(props_of(store, a), (Props{{"x", "Integer(1)"}}));
  EXPECT_EQ(props_of(store, b), (Props{{"k", "Integer(1)"}, {"y", "Integer(2)"}}));
  EXPECT_EQ(props_of(store, c), Props{});
  EXPECT_EQ(labels_of(store, c), std::vector<std::string>{"C"});
  EXPECT_EQ(edge_props_of(store, row.get("r")->edge_id()), (Props{{"z", "Integer(3)"}}));
  EXPECT_EQ(edge_props_of(store, row.get("s")->edge_id()), (Props{{"w", "Integer(2)"}}));
  const Value* path = row.get("p");
  ASSERT_TRUE(path != nullptr && path->is_path());
  EXPECT_EQ(path->fmt_debug(), Value::path({a, b, c}, {row.get("r")->edge_id(), row.get("s")->edge_id()}).fmt_debug());
}

// A node written twice is created once; an undirected relationship runs
// as written.
TEST_F(MergeTest, RepeatedNodesAndUndirectedRelationships) {
  // MERGE (x:L)-[r:R]->(x)
  Pulled loop = merge_without_match(
      store, merge_of(node_pattern("x", {"L"}), {step("R", RelationshipDirection::Outgoing, node_pattern("x", {}), "r")}));
  ASSERT_FALSE(loop.error) << loop.error->to_string();
  const NodeId x{node_of(loop.rows[0], "x")};
  EXPECT_EQ(store.node_count(), 1u);
  EXPECT_EQ(store.find_edge(x, x, "R"), loop.rows[0].get("r")->edge_id());
  // MERGE (u:U)-[e:E]-(v:V)
  Pulled both = merge_without_match(
      store, merge_of(node_pattern("u", {"U"}), {step("E", RelationshipDirection::Both, node_pattern("v", {"V"}), "e")}));
  ASSERT_FALSE(both.error) << both.error->to_string();
  EXPECT_TRUE(store.find_edge(NodeId{node_of(both.rows[0], "u")}, NodeId{node_of(both.rows[0], "v")}, "E").has_value());
}

TEST_F(MergeTest, UppercaseExpressionCreatesWithItsValue) {
  Pulled p = merge_without_match(store, merge_of(node_pattern("n", {"P"}, {}, {{"name", Expression::call("toUpper", {lit("a")})}})));
  ASSERT_FALSE(p.error) << p.error->to_string();
  EXPECT_EQ(props_of(store, NodeId{node_of(p.rows[0], "n")}), (Props{{"name", "String(\"A\")"}}));
}

TEST_F(MergeTest, FailuresTakeTheRowBack) {
  node({"P"}, one("k", PropertyValue(int64_t{1})));
  struct Case {
    const char* name;
    MergePattern pattern;
    std::vector<SetItem> on_create;
    const char* error;
  };
  std::vector<Case> cases = {
      {"null property", merge_of(node_pattern("n", {"T"}, {}, {{"k", lit(PropertyValue())}})), {},
       "Runtime error: MERGE does not support null property value for `k`"},
      {"null literal on a later node",
       merge_of(node_pattern("n", {"T"}),
                {step("R", RelationshipDirection::Outgoing, node_pattern("m", {"U"}, one("k", PropertyValue())), "r")}),
       {}, "Runtime error: MERGE does not support null property value for `k`"},
      {"null relationship property",
       merge_of(node_pattern("n", {"T"}), {step("R", RelationshipDirection::Outgoing, node_pattern("m", {"U"}), "r",
                                                one("w", PropertyValue()))}),
       {}, "Runtime error: MERGE does not support null property value for `w`"},
      {"creation breaks a constraint",
       merge_of(node_pattern("n", {"T"}),
                {step("R", RelationshipDirection::Outgoing, node_pattern("m", {"P"}, one("k", PropertyValue(int64_t{1}))), "r")}),
       {}, "Graph error: Constraint violation: Node already exists with label `P` and k = 1"},
      {"on create breaks a constraint", merge_of(node_pattern("n", {"P"}, one("k", PropertyValue(int64_t{2})))),
       {{"n", "k", lit(1)}}, "Graph error: Constraint violation: Node already exists with label `P` and k = 1"},
      {"on create fails to evaluate",
       merge_of(node_pattern("n", {"T"}), {step("R", RelationshipDirection::Outgoing, node_pattern("m", {"U"}), "r")}),
       {{"n", "v", var("nope")}}, "Variable not found: nope"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(merge_without_match(store, c.pattern, c.on_create)), c.error);
    EXPECT_EQ(store.node_count(), 1u);
    EXPECT_EQ(store.edge_count(), 0u);
  }
}

// The row's writes to a node it bound before the MERGE are taken back with
// the rest when a later item fails.
TEST_F(MergeTest, AFailingItemTakesBackTheWritesToABoundNode) {
  const NodeId a = node({"A"}, one("x", PropertyValue(int64_t{7})));
  const MergePattern pattern =
      merge_of(node_pattern("a", {}), {step("R", RelationshipDirection::Outgoing, node_pattern("m", {"M"}), "r")}, {"a"});
  EXPECT_EQ(error_of(merge_without_match(
                store, pattern,
                {{"a", "x", lit(1)}, {"a", "", lit(PropertyValue(PropertyValue::Array{"Seen"})), SetItem::Form::Labels},
                 {"m", "v", var("nope")}},
                {{"a", Value::node_ref(a)}})),
            "Variable not found: nope");
  EXPECT_EQ(props_of(store, a), (Props{{"x", "Integer(7)"}}));
  EXPECT_EQ(labels_of(store, a), std::vector<std::string>{"A"});
  EXPECT_EQ(store.node_count(), 1u);
  EXPECT_EQ(store.edge_count(), 0u);
}

TEST_F(MergeTest, EndsThatAreNotNodesFail) {
  // The row binds n to null (an OPTIONAL MATCH that found nothing), or to a
  // node deleted since: the relationship cannot be made, and the step node
  // made for it goes again.
  FreedIdHold hold = store.hold_freed_ids();  // as the write executor holds them
  NodeId gone = node({"X"});
  ASSERT_TRUE(store.delete_node(kGraph, gone));
  const MergePattern pattern =
      merge_of(node_pattern("n", {}), {step("R", RelationshipDirection::Outgoing, node_pattern("m", {"M"}), "r")}, {"n"});
  EXPECT_EQ(error_of(merge_without_match(store, pattern, {}, {{"n", Value::null()}})),
            "Runtime error: Cannot create relationship :R: its end node `n` is null");
  EXPECT_EQ(error_of(merge_without_match(store, pattern, {}, {{"n", Value::node_ref(gone)}})),
            "Runtime error: MERGE edge failed: Invalid edge: source node " + std::to_string(gone.value) + " does not exist");
  EXPECT_EQ(store.node_count(), 0u);
}

// Each match the inner plan gives is a row, with ON MATCH applied to it;
// the inner plan is handed each input row; nothing is created.
TEST_F(MergeTest, EveryMatchIsARow) {
  NodeId a = node({"A"});
  NodeId b = node({"A"});
  auto argument = std::make_shared<ArgumentRow>();
  auto matched = [](NodeId id) { return ScriptStep(row_of({{"x", Value::integer(1)}, {"n", Value::node_ref(id)}})); };
  MergeOperator op(rows_binding("x", {Value::integer(1)}),
                   std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{matched(a), matched(b)}), argument,
                   merge_of(node_pattern("n", {"A"})), {{"n", "created", lit(true)}}, {{"n", "seen", lit(true)}});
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

TEST_F(MergeTest, OnMatchItemsUseTheSetForms) {
  NodeId a = node({"A"}, one("age", PropertyValue(int64_t{30})));
  MergeOperator op(
      rows_binding("x", {Value::integer(1)}),
      std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of({{"a", Value::node_ref(a)}})}),
      std::make_shared<ArgumentRow>(), merge_of(node_pattern("a", {"A"})), {},
      {{"a", "age", lit(31)}, {"a", "", lit(PropertyValue(PropertyValue::Array{"Seen"})), SetItem::Form::Labels},
       {"a", "", lit(PropertyValue(one("x", PropertyValue(int64_t{1})))), SetItem::Form::MergeMap}});
  ASSERT_FALSE(pull_mut(op, store).error);
  EXPECT_EQ(props_of(store, a), (Props{{"age", "Integer(31)"}, {"x", "Integer(1)"}}));
  EXPECT_EQ(Value::node_ref(a).get_property("age", store), PropertyValue(int64_t{31}));
  EXPECT_EQ(labels_of(store, a), (std::vector<std::string>{"A", "Seen"}));
}

TEST_F(MergeTest, ReadPullsAndDescriptions) {
  auto argument = std::make_shared<ArgumentRow>();
  MergeOperator op(rows_binding("x", {Value::integer(1)}), no_match(), argument, merge_of(node_pattern("a", {"A", "B"})),
                   {}, {});
  RowResult row = op.next(store);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().to_string(), "Runtime error: MergeOperator requires mutable store access. Use next_mut instead.");
  BatchResult batch = op.next_batch(store, 8);
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->has_value());
  EXPECT_EQ(store.node_count(), 0u);
  EXPECT_EQ(op.describe(), (PlanDescription{"Merge", "(a:A:B)", {{"Scripted", "", {}}, {"Scripted", "", {}}}}));
  // An anonymous start shows "?", not the name the planner gave it.
  MergePattern anonymous = merge_of(node_pattern("_anon_0", {}));
  anonymous.pattern.start.variable.reset();
  EXPECT_EQ(MergeOperator(rows_binding("x", {}), no_match(), argument, anonymous, {}, {}).describe().details, "(?:)");
  ASSERT_EQ(pull_mut(op, store).rows.size(), 1u);
  EXPECT_EQ(store.node_count(), 1u);
}

}  // namespace
}  // namespace kestravel::testing
