// SET and REMOVE on nodes and relationships: the four SET forms, null
// values, labels, unique constraints, all-or-nothing rows, read pulls and
// descriptions.
#include <gtest/gtest.h>

#include "query/operators/set_remove.h"
#include "write_fixture.h"

namespace kestravel::testing {
namespace {

using SetRemoveTest = WriteTest;

SetItem item(std::string variable, std::string key, Expression value) {
  return {std::move(variable), std::move(key), std::move(value)};
}
SetItem form_item(std::string variable, SetItem::Form form, Expression value) {
  return {std::move(variable), std::string(), std::move(value), form};
}
SetItem replace_map(std::string variable, Expression value) {
  return form_item(std::move(variable), SetItem::Form::ReplaceMap, std::move(value));
}
SetItem merge_map(std::string variable, Expression value) {
  return form_item(std::move(variable), SetItem::Form::MergeMap, std::move(value));
}
SetItem set_labels(std::string variable, Expression value) {
  return form_item(std::move(variable), SetItem::Form::Labels, std::move(value));
}
PropertyValue map_of(PropertyMap m) { return PropertyValue(std::move(m)); }
RemoveItem remove_property(std::string v, std::string k) { return {RemoveItem::Property{std::move(v), std::move(k)}}; }
RemoveItem remove_label(std::string v, std::string l) { return {RemoveItem::Label{std::move(v), std::move(l)}}; }

using Props = std::map<std::string, std::string>;
using Labels = std::vector<std::string>;

TEST_F(SetRemoveTest, SetFormsOnANode) {
  struct Case {
    const char* name;
    std::vector<SetItem> items;
    Props props;
    Labels labels;
  };
  const Props start = {{"a", "Integer(1)"}, {"c", "Integer(4)"}, {"name", "String(\"Ann\")"}};
  std::vector<Case> cases = {
      {"property", {item("n", "v", lit(7))}, {{"a", "Integer(1)"}, {"c", "Integer(4)"}, {"name", "String(\"Ann\")"}, {"v", "Integer(7)"}}, {"P"}},
      {"null removes", {item("n", "a", lit(PropertyValue()))}, {{"c", "Integer(4)"}, {"name", "String(\"Ann\")"}}, {"P"}},
      {"replace", {replace_map("n", lit(map_of({{"a", PropertyValue(int64_t{2})}, {"b", PropertyValue()}})))},
       {{"a", "Integer(2)"}}, {"P"}},
      {"merge", {merge_map("n", lit(map_of({{"a", PropertyValue()}, {"b", PropertyValue(int64_t{3})}})))},
       {{"b", "Integer(3)"}, {"c", "Integer(4)"}, {"name", "String(\"Ann\")"}}, {"P"}},
      {"labels", {set_labels("n", lit(PropertyValue(PropertyValue::Array{"A", "P", int64_t{3}, "B"})))}, start,
       {"A", "B", "P"}},
      {"items see earlier items", {item("n", "a", lit(9)), item("n", "b", prop("n", "a"))},
       {{"a", "Integer(9)"}, {"b", "Integer(9)"}, {"c", "Integer(4)"}, {"name", "String(\"Ann\")"}}, {"P"}},
      {"increment", {item("n", "c", Expression::binary(prop("n", "c"), BinaryOperator::Add, lit(1)))},
       {{"a", "Integer(1)"}, {"c", "Integer(5)"}, {"name", "String(\"Ann\")"}}, {"P"}},
      {"unbound target skips", {item("x", "d", lit(1))}, start, {"P"}},
      {"null target skips", {item("z", "d", lit(1))}, start, {"P"}},
      {"null map changes nothing", {replace_map("n", lit(PropertyValue())), merge_map("n", var("z"))}, start, {"P"}},
      {"map copied from a node", {replace_map("n", var("m"))}, {{"w", "Integer(8)"}}, {"P"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeId n = node({"P"}, {{"a", PropertyValue(int64_t{1})}, {"c", PropertyValue(int64_t{4})},
                            {"name", PropertyValue("Ann")}});
    NodeId m = node({"M"}, {{"w", PropertyValue(int64_t{8})}});
    SetPropertyOperator op(std::move(c.items),
                           std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of(
                               {{"n", Value::node_ref(n)}, {"m", Value::node_ref(m)}, {"z", Value::null()}})}));
    Pulled p = pull_mut(op, store);
    ASSERT_FALSE(p.error) << p.error->to_string();
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(props_of(store, n), c.props);
    EXPECT_EQ(labels_of(store, n), c.labels);
    // Every form is read back through the column store as well.
    for (const auto& [key, text] : c.props) EXPECT_EQ(Value::node_ref(n).get_property(key, store).fmt_debug(), text);
    EXPECT_TRUE(Value::node_ref(n).get_property("gone", store).is_null());
    expect_store_consistent(store, {"a", "b", "c", "v", "name"});
    (void)store.delete_node(kGraph, n);
    (void)store.delete_node(kGraph, m);
  }
}

TEST_F(SetRemoveTest, IndexesFollowSetAndRemove) {
  NodeId n = node({"P"}, {{"name", PropertyValue("Ann")}});
  SetPropertyOperator set({item("n", "name", lit("Bea")), item("n", "emb", lit(PropertyValue(std::vector<float>{0, 1})))},
                          rows_binding("n", {Value::node_ref(n)}));
  ASSERT_FALSE(pull_mut(set, store).error);
  auto index = store.property_indexes()->get_index("P", "name");
  EXPECT_FALSE(index->lookup(PropertyValue("Ann")).has_value());
  EXPECT_EQ(index->lookup(PropertyValue("Bea")), std::vector<NodeId>{n});
  auto hits = store.vector_search("P", "emb", std::vector<float>{0, 1}, 1);
  ASSERT_TRUE(hits && hits->size() == 1);
  EXPECT_EQ((*hits)[0].first, n);

  RemovePropertyOperator remove({remove_property("n", "name"), remove_property("n", "emb"), remove_label("n", "P")},
                                rows_binding("n", {Value::node_ref(n)}));
  ASSERT_FALSE(pull_mut(remove, store).error);
  EXPECT_FALSE(index->lookup(PropertyValue("Bea")).has_value());
  EXPECT_TRUE(store.vector_search("P", "emb", std::vector<float>{0, 1}, 1)->empty());
  EXPECT_EQ(store.label_node_count("P"), 0u);
  EXPECT_TRUE(props_of(store, n).empty());
}

TEST_F(SetRemoveTest, UniqueViolationsLeaveTheRowUnchanged) {
  NodeId one = node({"P"}, {{"k", PropertyValue(int64_t{1})}});
  NodeId two = node({"P"}, {{"k", PropertyValue(int64_t{2})}});
  NodeId free = node({"Q"}, {{"k", PropertyValue(int64_t{1})}});
  const std::string violation = "Graph error: Constraint violation: Node already exists with label `P` and k = 1";
  struct Case {
    const char* name;
    NodeId target;
    std::vector<SetItem> items;
  };
  std::vector<Case> cases = {
      {"property", two, {item("n", "z", lit(5)), item("n", "k", lit(1))}},
      {"merge", two, {item("n", "z", lit(5)), merge_map("n", lit(map_of({{"k", PropertyValue(int64_t{1})}})))}},
      {"replace", two, {item("n", "z", lit(5)), replace_map("n", lit(map_of({{"k", PropertyValue(int64_t{1})}})))}},
      {"label", free, {item("n", "z", lit(5)), set_labels("n", lit(PropertyValue(PropertyValue::Array{"R", "P"})))}},
      {"labels alone", free, {set_labels("n", lit(PropertyValue(PropertyValue::Array{"R", "P"})))}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Props before = props_of(store, c.target);
    const Labels labels_before = labels_of(store, c.target);
    SetPropertyOperator op(std::move(c.items), rows_binding("n", {Value::node_ref(c.target)}));
    EXPECT_EQ(error_of(pull_mut(op, store)), violation);
    EXPECT_EQ(props_of(store, c.target), before);
    EXPECT_EQ(labels_of(store, c.target), labels_before);
    EXPECT_EQ(store.label_node_count("R"), 0u);
  }
  EXPECT_EQ(props_of(store, one), (Props{{"k", "Integer(1)"}}));
}

TEST_F(SetRemoveTest, ValuesThatCannotBeWrittenFailTheRow) {
  NodeId n = node({"P"}, {{"a", PropertyValue(int64_t{1})}});
  NodeId m = node({"M"});
  struct Case {
    const char* name;
    SetItem item;
    const char* error;
  };
  const std::string stored = "Type error: Property `d` cannot hold a node, relationship or path, nor a list or map holding one";
  std::vector<Case> cases = {
      {"node as a property", item("n", "d", var("m")), stored.c_str()},
      {"list of nodes as a property", item("n", "d", Expression::call(std::string(internal_function::kList), {var("m")})),
       stored.c_str()},
      {"replace with a number", replace_map("n", lit(5)), "Type error: SET n = 5 needs a map, a node or a relationship"},
      {"merge with a string", merge_map("n", lit("x")), "Type error: SET n += 'x' needs a map, a node or a relationship"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPropertyOperator op({item("n", "a", lit(2)), std::move(c.item)},
                           std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                               row_of({{"n", Value::node_ref(n)}, {"m", Value::node_ref(m)}})}));
    EXPECT_EQ(error_of(pull_mut(op, store)), c.error);
    EXPECT_EQ(props_of(store, n), (Props{{"a", "Integer(1)"}}));
  }
}

TEST_F(SetRemoveTest, EvaluationErrorUndoesEarlierItems) {
  NodeId n = node({"P"}, {{"a", PropertyValue(int64_t{1})}});
  SetPropertyOperator op({item("n", "a", lit(2)), set_labels("n", lit(PropertyValue(PropertyValue::Array{"L"}))),
                          item("n", "b", var("nope"))},
                         rows_binding("n", {Value::node_ref(n)}));
  EXPECT_EQ(error_of(pull_mut(op, store)), "Variable not found: nope");
  EXPECT_EQ(props_of(store, n), (Props{{"a", "Integer(1)"}}));
  EXPECT_EQ(labels_of(store, n), Labels{"P"});
}

TEST_F(SetRemoveTest, RelationshipProperties) {
  NodeId a = node({"X"});
  auto e = store.create_edge_with(a, a, EdgeType("R"), {{"w", PropertyValue(int64_t{1})}, {"x", PropertyValue(int64_t{2})}});
  ASSERT_TRUE(e);
  const Value r = Value::edge_ref(*e, a, a, EdgeType("R"));
  struct Case {
    const char* name;
    std::vector<SetItem> items;
    Props props;
  };
  std::vector<Case> cases = {
      {"property", {item("r", "v", lit(3))}, {{"v", "Integer(3)"}, {"w", "Integer(1)"}, {"x", "Integer(2)"}}},
      {"null removes", {item("r", "w", lit(PropertyValue()))}, {{"v", "Integer(3)"}, {"x", "Integer(2)"}}},
      {"merge", {merge_map("r", lit(map_of({{"x", PropertyValue()}, {"y", PropertyValue(int64_t{5})}})))},
       {{"v", "Integer(3)"}, {"y", "Integer(5)"}}},
      {"replace", {replace_map("r", lit(map_of({{"a", PropertyValue(int64_t{1})}})))}, {{"a", "Integer(1)"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetPropertyOperator op(std::move(c.items), rows_binding("r", {r}));
    ASSERT_FALSE(pull_mut(op, store).error);
    EXPECT_EQ(edge_props_of(store, *e), c.props);
    for (const auto& [key, text] : c.props) EXPECT_EQ(r.get_property(key, store).fmt_debug(), text);
    EXPECT_TRUE(r.get_property("w", store).is_null() || c.props.contains("w"));
  }
  RemovePropertyOperator remove({remove_property("r", "a"), remove_property("r", "missing")}, rows_binding("r", {r}));
  ASSERT_FALSE(pull_mut(remove, store).error);
  EXPECT_TRUE(edge_props_of(store, *e).empty());
}

TEST_F(SetRemoveTest, LabelsOnRelationshipsAreRefused) {
  NodeId a = node({"X"});
  EdgeId e = *store.create_edge(a, a, "R");
  const Value r = Value::edge_ref(e, a, a, EdgeType("R"));
  SetPropertyOperator set({set_labels("r", lit(PropertyValue(PropertyValue::Array{"L"})))}, rows_binding("r", {r}));
  EXPECT_EQ(error_of(pull_mut(set, store)), "Runtime error: Cannot set labels on relationship `r`");
  RemovePropertyOperator remove({remove_label("r", "L")}, rows_binding("r", {r}));
  EXPECT_EQ(error_of(pull_mut(remove, store)), "Runtime error: Cannot remove labels from relationship `r`");
  EXPECT_TRUE(edge_props_of(store, e).empty());
}

TEST_F(SetRemoveTest, RemoveSkipsWhatIsNotThere) {
  NodeId n = node({"P", "Q"}, {{"a", PropertyValue(int64_t{1})}});
  RemovePropertyOperator op({remove_property("n", "zz"), remove_label("n", "Z"), remove_property("x", "a"),
                             remove_property("z", "a"), remove_label("n", "Q")},
                            std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                                row_of({{"n", Value::node_ref(n)}, {"z", Value::null()}})}));
  ASSERT_FALSE(pull_mut(op, store).error);
  EXPECT_EQ(props_of(store, n), (Props{{"a", "Integer(1)"}}));
  EXPECT_EQ(labels_of(store, n), Labels{"P"});
}

// A target that is neither a node nor a relationship (nor null) fails the
// row, naming the item as written and what the variable holds; the items
// before it on the row are taken back.
TEST_F(SetRemoveTest, TargetsThatAreNoEntityFailTheRow) {
  NodeId n = node({"P"}, {{"a", PropertyValue(int64_t{1})}});
  struct Case {
    Value target;
    const char* kind;
  };
  std::vector<Case> cases = {
      {Value::path({n}, {}), "a path"},
      {Value::integer(3), "an integer"},
      {Value::floating(0.5), "a float"},
      {Value::string("s"), "a string"},
      {Value::boolean(true), "a boolean"},
      {Value::of(PropertyValue::Array{int64_t{1}}), "a list"},
      {Value::list({Value::node_ref(n)}), "a list"},
      {Value::of(map_of({{"k", PropertyValue(int64_t{1})}})), "a map"},
      {Value::map({{"k", Value::node_ref(n)}}), "a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto row = [&] {
      return std::make_unique<ScriptedOperator>(
          std::vector<ScriptStep>{row_of({{"n", Value::node_ref(n)}, {"t", c.target}})});
    };
    const std::string holds = std::string(" needs a node or a relationship, but t is ") + c.kind;
    SetPropertyOperator set({item("n", "a", lit(2)), merge_map("t", lit(map_of({})))}, row());
    EXPECT_EQ(error_of(pull_mut(set, store)), "Type error: SET t += {}" + holds);
    RemovePropertyOperator remove({remove_property("n", "a"), remove_label("t", "L")}, row());
    EXPECT_EQ(error_of(pull_mut(remove, store)), "Type error: REMOVE t:L" + holds);
    EXPECT_EQ(props_of(store, n), (Props{{"a", "Integer(1)"}}));
  }
}

TEST_F(SetRemoveTest, ReadPullsPassRowsThrough) {
  NodeId n = node({"P"}, {{"a", PropertyValue(int64_t{1})}});
  SetPropertyOperator set({item("n", "a", lit(2))}, rows_binding("n", {Value::node_ref(n), Value::node_ref(n)}));
  EXPECT_EQ(drain_batches(set, store, 8).rows.size(), 2u);
  RemovePropertyOperator remove({remove_property("n", "a")}, rows_binding("n", {Value::node_ref(n)}));
  EXPECT_EQ(drain_rows(remove, store).size(), 1u);
  EXPECT_EQ(props_of(store, n), (Props{{"a", "Integer(1)"}}));
  EXPECT_TRUE(set.is_mutating());
  EXPECT_TRUE(remove.is_mutating());
}

TEST_F(SetRemoveTest, Descriptions) {
  SetPropertyOperator set({item("n", "a", lit(1)), set_labels("n", lit(PropertyValue(PropertyValue::Array{"A", "B"})))},
                          std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}));
  EXPECT_EQ(set.describe(), (PlanDescription{"SetProperty", "n.a = Integer(1), n:A:B", {{"Scripted", "", {}}}}));
  RemovePropertyOperator remove({remove_property("n", "a"), remove_label("n", "L")},
                                std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}));
  EXPECT_EQ(remove.describe(), (PlanDescription{"RemoveProperty", "n.a, n:L", {{"Scripted", "", {}}}}));
}

}  // namespace
}  // namespace kestravel::testing
