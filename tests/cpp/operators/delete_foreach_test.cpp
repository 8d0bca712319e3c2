// DELETE and FOREACH: what is deleted for which bindings, the refusal of a
// node that keeps relationships, and FOREACH bodies of SET items and whole
// CREATE paths, all-or-nothing per row.
#include <gtest/gtest.h>

#include "query/executor/operators/delete_foreach.h"
#include "write_fixture.h"

namespace kestravel::testing {
namespace {

using DeleteTest = WriteTest;
using ForeachTest = WriteTest;

// Turns records into a scripted input for the operator under test, one step per record in the same
// order. The records are moved along, so a caller that passes its own vector with std::move must
// read the row count first. An empty vector gives a script with no steps.
std::unique_ptr<ScriptedOperator> rows(std::vector<Record> records) {
  std::vector<ScriptStep> script;
  for (Record& r : records) script.emplace_back(std::move(r));
  return std::make_unique<ScriptedOperator>(std::move(script));
}

// Runs a table of deletes against one small graph. The ids in the table are captured once, before
// the loop, while the graph is built anew between cases. The test therefore relies on the store
// handing out the same ids after clear(), and on both builds creating nodes and relationships in
// the same order.
TEST_F(DeleteTest, WhatEachBindingDeletes) {
  // a -R-> b, b -S-> c, c -T-> c (a self-loop), d alone.
  NodeId a = node({"P"}, {{"name", PropertyValue("a")}});
  NodeId b = node({"P"}, {{"k", PropertyValue(int64_t{1})}});
  NodeId c = node({"Q"});
  NodeId d = node({"Q"});
  EdgeId ab = *store.create_edge(a, b, "R");
  EdgeId bc = *store.create_edge(b, c, "S");
  EdgeId cc = *store.create_edge(c, c, "T");
  struct Case {
    const char* name;
    std::vector<std::string> variables;
    bool detach;
    std::vector<Record> rows;
    // The survivors are checked by id and by count, so a leftover entity fails the case just as a
    // missing one does.
    std::vector<NodeId> nodes_left;
    std::vector<EdgeId> edges_left;
  };
  // In "node with relationships of other rows", b has ab and bc, but the first row names only ab
  // and the second only bc. The plain DELETE passes only if the relationships of both rows are
  // counted before b is judged. The null, the integer and the unbound name delete nothing and
  // raise no error.
  std::vector<Case> cases = {
      {"relationship", {"r"}, false, {row_of({{"r", Value::edge_ref(ab, a, b, EdgeType("R"))}})}, {a, b, c, d}, {bc, cc}},
      {"lone node", {"n"}, false, {row_of({{"n", Value::node_ref(d)}})}, {a, b, c}, {ab, bc, cc}},
      {"node with its relationship in the same row", {"r", "n"}, false,
       {row_of({{"r", Value::edge_ref(ab, a, b, EdgeType("R"))}, {"n", Value::node_ref(a)}})}, {b, c, d}, {bc, cc}},
      {"node with relationships of other rows", {"n", "r"}, false,
       {row_of({{"n", Value::node_ref(b)}, {"r", Value::edge_ref(ab, a, b, EdgeType("R"))}}),
        row_of({{"n", Value::node_ref(b)}, {"r", Value::edge_ref(bc, b, c, EdgeType("S"))}})},
       {a, c, d}, {cc}},
      {"detach with a self-loop", {"n"}, true, {row_of({{"n", Value::node_ref(c)}})}, {a, b, d}, {ab}},
      {"same node twice", {"n"}, true, {row_of({{"n", Value::node_ref(d)}}), row_of({{"n", Value::node_ref(d)}})},
       {a, b, c}, {ab, bc, cc}},
      {"null, property and unbound", {"n", "x", "missing"}, false,
       {row_of({{"n", Value::null()}, {"x", Value::integer(1)}})}, {a, b, c, d}, {ab, bc, cc}},
      {"path", {"p"}, false, {row_of({{"p", Value::path({a, b}, {ab})}})}, {c, d}, {bc, cc}},
  };
  // Each case runs on a copy of the same graph, rebuilt by detaching all.
  for (Case& c_ : cases) {
    SCOPED_TRACE(c_.name);
    // Read before the next line moves the rows out of the case.
    const size_t row_count = c_.rows.size();
    DeleteOperator op(c_.variables, rows(std::move(c_.rows)), c_.detach);
    Pulled p = pull_mut(op, store);
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    if (std::string(c_.name) == "path") {
      // b keeps b -S-> c: refused, nothing deleted.
      EXPECT_EQ(error_of(p), "Runtime error: Cannot delete node NodeId(2) ('p'): it still has relationships; "
                             "use DETACH DELETE to delete them with it");
      // The path also holds ab, whose removal would free a. Since b is refused because of bc, ab
      // and a must stay too, which gives the full 4 nodes and 3 relationships.
      EXPECT_EQ(store.node_count(), 4u);
      EXPECT_EQ(store.edge_count(), 3u);
      continue;
    }
    ASSERT_FALSE(p.error) << p.error->to_string();
    // DELETE hands its input rows on, so two rows naming the same node still come out as two.
    EXPECT_EQ(p.rows.size(), row_count);
    for (NodeId n : c_.nodes_left) EXPECT_TRUE(store.contains_node(n)) << n.value;
    for (EdgeId e : c_.edges_left) EXPECT_TRUE(store.contains_edge(e)) << e.value;
    // Together with the lookups above, equal counts prove that nothing outside the expected lists
    // is left.
    EXPECT_EQ(store.node_count(), c_.nodes_left.size());
    EXPECT_EQ(store.edge_count(), c_.edges_left.size());
    expect_store_consistent(store);
    // Rebuild the graph for the next case.
    store.clear();
    // The indexes and the constraint are declared before the nodes, so that a and b are created
    // with them in place.
    store.property_indexes()->create_index("P", "name");
    store.property_indexes()->create_unique_constraint("P", "k");
    ASSERT_TRUE(store.create_vector_index("P", "emb", 2, DistanceMetric::Cosine));
    a = node({"P"}, {{"name", PropertyValue("a")}});
    b = node({"P"}, {{"k", PropertyValue(int64_t{1})}});
    c = node({"Q"});
    d = node({"Q"});
    ab = *store.create_edge(a, b, "R");
    bc = *store.create_edge(b, c, "S");
    cc = *store.create_edge(c, c, "T");
  }
}

// Puts a deletable node in the first row and a refused one in the second, to show that the refusal
// covers the whole statement and not just its own row.
TEST_F(DeleteTest, NodeWithRelationshipsIsRefusedAndNothingDeleted) {
  NodeId a = node({"P"});
  NodeId b = node({"P"});
  NodeId lone = node({"Q"});
  ASSERT_TRUE(store.create_edge(a, b, "R"));
  // b is only the target of the relationship, so incoming relationships must count for the refusal
  // as well as outgoing ones.
  DeleteOperator op({"n"}, rows({row_of({{"n", Value::node_ref(lone)}}), row_of({{"n", Value::node_ref(b)}})}), false);
  EXPECT_EQ(error_of(pull_mut(op, store)),
            "Runtime error: Cannot delete node NodeId(2) ('n'): it still has relationships; "
            "use DETACH DELETE to delete them with it");
  // The lone node is still among the three, although its row came before the refused one.
  EXPECT_EQ(store.node_count(), 3u);
  EXPECT_EQ(store.edge_count(), 1u);
  // DETACH DELETE removes the relationships first.
  DeleteOperator detach({"n"}, rows({row_of({{"n", Value::node_ref(b)}})}), true);
  ASSERT_FALSE(pull_mut(detach, store).error);
  EXPECT_EQ(store.node_count(), 2u);
  EXPECT_EQ(store.edge_count(), 0u);
  // Only a is left with label P: the label count has to follow the delete, not just the node
  // count.
  EXPECT_EQ(store.label_node_count("P"), 1u);
}

// Pulling through the read interface passes the row on and leaves its node in the store. The name
// m is bound by no row; it is there to show how several variables are joined in the description.
TEST_F(DeleteTest, ReadPullsAndDescription) {
  NodeId a = node({"P"});
  DeleteOperator op({"n", "m"}, rows({row_of({{"n", Value::node_ref(a)}})}), true);
  EXPECT_EQ(drain_rows(op, store).size(), 1u);
  EXPECT_TRUE(store.contains_node(a));
  EXPECT_EQ(op.describe(), (PlanDescription{"DetachDelete", "n, m", {{"Scripted", "", {}}}}));
  DeleteOperator plain({"n"}, rows({}), false);
  EXPECT_EQ(plain.describe().name, "Delete");
  EXPECT_TRUE(plain.is_mutating());
}

// FOREACH (x IN list | SET ... CREATE ...) over one row binding n.
struct Body {
  Expression list;
  std::vector<SetItem> sets;
  // Applied before the sets of the same iteration, so that a SET item can name a node that its own
  // iteration created.
  std::vector<Pattern> creates;
};

// Builds a pattern of a single start node; a caller that wants a longer path adds steps to its
// chain. Values in props are fixed, while those in computed are expressions worked out per
// iteration, such as k = x.
PatternPart node_pattern(std::optional<std::string> variable, std::vector<std::string> labels,
                         PropertyMap props = {}, PropertyExpressions computed = {}) {
  PatternPart p;
  p.start.variable = std::move(variable);
  p.start.labels = std::move(labels);
  // With no fixed properties the field keeps its default state and is not assigned an empty map.
  if (!props.empty()) p.start.properties = std::move(props);
  p.start.property_expressions = std::move(computed);
  return p;
}

// Runs different bodies over one row binding n, and compares the properties of n and the number of
// T nodes afterwards.
TEST_F(ForeachTest, BodiesOfSetAndCreate) {
  struct Case {
    const char* name;
    Body body;
    std::map<std::string, std::string> n_props;
    uint64_t t_nodes;
  };
  // The start names n without labels or properties, so it stands for the bound node and the
  // created paths hang from it.
  PatternPart path = node_pattern("n", {});
  PatternStep step;
  step.relationship.types = {"HAS"};
  step.relationship.direction = RelationshipDirection::Outgoing;
  step.relationship.property_expressions.emplace_back("i", var("x"));
  step.node.labels = {"T"};
  step.node.property_expressions.emplace_back("v", var("x"));
  path.chain.push_back(step);
  // For [1, 2, 3] the last write wins, leaving v = 3. The item named "__map_merge__" adds the
  // entries of its map to n and stores no property of that name. Empty and null lists run no
  // iteration, so neither SET nor CREATE acts. A SET on x, here the integer 1, is passed over
  // without an error.
  std::vector<Case> cases = {
      {"set each element", {lit(int_list({1, 2, 3})), {{"n", "v", var("x")}}, {}}, {{"v", "Integer(3)"}}, 0},
      {"merge map", {lit(int_list({1})), {{"n", "__map_merge__", lit(PropertyValue(PropertyMap{{"a", PropertyValue(int64_t{2})}}))}}, {}},
       {{"a", "Integer(2)"}}, 0},
      {"empty list", {lit(int_list({})), {{"n", "v", var("x")}}, {{node_pattern(std::nullopt, {"T"})}}}, {}, 0},
      {"null list", {lit(PropertyValue()), {{"n", "v", var("x")}}, {{node_pattern(std::nullopt, {"T"})}}}, {}, 0},
      {"set on the loop variable", {lit(int_list({1})), {{"x", "v", lit(1)}}, {}}, {}, 0},
      {"create nodes", {lit(int_list({1, 2})), {}, {{node_pattern(std::nullopt, {"T"}, {{"a", PropertyValue(int64_t{1})}})}}}, {}, 2},
      {"create paths from the bound node", {lit(int_list({5, 6})), {}, {{path}}}, {}, 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing at the start, not the end, leaves the last case's graph for the checks after the
    // loop. The path case must therefore stay last in the table.
    store.clear();
    NodeId n = node({"N"});
    ForeachOperator op("x", c.body.list, c.body.sets, c.body.creates, rows_binding("n", {Value::node_ref(n)}));
    Pulled p = pull_mut(op, store);
    ASSERT_FALSE(p.error) << p.error->to_string();
    ASSERT_EQ(p.rows.size(), 1u);
    // The loop variable is local to the body: the row comes out with n as its only binding.
    EXPECT_EQ(p.rows[0].get("x"), nullptr);
    EXPECT_EQ(p.rows[0].size(), 1u);
    EXPECT_EQ(props_of(store, n), c.n_props);
    EXPECT_EQ(store.label_node_count("T"), c.t_nodes);
    expect_store_consistent(store, {"v", "a"});
  }
  // The paths: n -HAS {i: x}-> (:T {v: x}) for x = 5 and 6.
  std::vector<std::pair<std::string, std::string>> made;
  for (const Node* t : store.nodes_by_label("T")) {
    // Stops the test before the next line takes the first incoming entry of a node that has none.
    ASSERT_EQ(store.in_degree(t->id), 1u);
    const Edge* e = store.get_edge(store.incoming(t->id).to_vector()[0].edge);
    // Pairs the two values of one path, which shows that the relationship and its end node were
    // computed from the same x.
    made.emplace_back(t->get_property("v")->fmt_debug(), e->get_property("i")->fmt_debug());
  }
  // Sorted so that the check does not depend on the order in which the label lists its nodes.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::pair<std::string, std::string>>{{"Integer(5)", "Integer(5)"},
                                                                     {"Integer(6)", "Integer(6)"}}));
}

// Covers a SET on a node created in the same iteration, and a list of nodes taken from a row
// binding.
TEST_F(ForeachTest, CreatedNodesCanBeSetAndNodeListsIterate) {
  NodeId a = node({"N"});
  NodeId b = node({"N"});
  // FOREACH (x IN [1, 2] | CREATE (t:T) SET t.v = x)
  ForeachOperator create_then_set("x", lit(int_list({1, 2})), {{"t", "v", var("x")}}, {{node_pattern("t", {"T"})}},
                                  std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{Record()}));
  // The input is one row without bindings, which is enough to run the body. A fresh t per
  // iteration is what gives two nodes with values 1 and 2, not one node overwritten.
  ASSERT_FALSE(pull_mut(create_then_set, store).error);
  std::vector<std::string> values;
  for (const Node* t : store.nodes_by_label("T")) values.push_back(t->get_property("v")->fmt_debug());
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"Integer(1)", "Integer(2)"}));
  // FOREACH (m IN [a, b] | SET m.seen = true)
  ForeachOperator mark("m", var("l"), {{"m", "seen", lit(true)}}, {},
                       rows_binding("l", {Value::list({Value::node_ref(a), Value::node_ref(b)})}));
  ASSERT_FALSE(pull_mut(mark, store).error);
  EXPECT_EQ(props_of(store, a), (std::map<std::string, std::string>{{"seen", "Boolean(true)"}}));
  EXPECT_EQ(props_of(store, b), (std::map<std::string, std::string>{{"seen", "Boolean(true)"}}));
}

// A pattern without labels must create nodes without labels, and the label index must gain no
// "Node" entry for them.
TEST_F(ForeachTest, UnlabelledNodesGetNoLabel) {
  // FOREACH (x IN [1, 2] | CREATE ({a: 1}))
  ForeachOperator op("x", lit(int_list({1, 2})), {}, {{node_pattern(std::nullopt, {}, {{"a", PropertyValue(int64_t{1})}})}},
                     std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{Record()}));
  ASSERT_FALSE(pull_mut(op, store).error);
  EXPECT_EQ(store.node_count(), 2u);
  store.for_each_node([&](const Node& n) {
    EXPECT_TRUE(n.labels().empty());
    EXPECT_EQ(props_of(store, n.id), (std::map<std::string, std::string>{{"a", "Integer(1)"}}));
  });
  EXPECT_FALSE(store.label_index().contains("Node"));
}

// Shows that a row is undone as a whole when a late iteration fails.
TEST_F(ForeachTest, FailingIterationUndoesTheRow) {
  // This node already holds k = 3, so x = 1 and x = 2 succeed and x = 3 collides with it.
  node({"P"}, {{"k", PropertyValue(int64_t{3})}});
  NodeId n = node({"N"}, {{"v", PropertyValue(int64_t{0})}});
  // FOREACH (x IN [1, 2, 3] | SET n.v = x CREATE (:P {k: x})): x = 3 breaks
  // the constraint; the nodes of x = 1 and 2 and the writes to n go.
  ForeachOperator op("x", lit(int_list({1, 2, 3})), {{"n", "v", var("x")}},
                     {{node_pattern(std::nullopt, {"P"}, {}, {{"k", var("x")}})}},
                     rows_binding("n", {Value::node_ref(n)}));
  EXPECT_EQ(error_of(pull_mut(op, store)),
            "Runtime error: Constraint violation: Node already exists with label 'P' and k = Integer(3)");
  // The one P node left is the one created above, and n.v is back to 0 from the value the
  // iterations gave it.
  EXPECT_EQ(store.label_node_count("P"), 1u);
  EXPECT_EQ(props_of(store, n), (std::map<std::string, std::string>{{"v", "Integer(0)"}}));
}

// The two read pulls answer differently: next() gives an error, while next_batch() succeeds with
// no batch. Neither may write to n.
TEST_F(ForeachTest, ReadPullsAndDescription) {
  NodeId n = node({"N"});
  ForeachOperator op("x", lit(int_list({1})), {{"n", "v", var("x")}, {"n", "w", var("x")}},
                     {{node_pattern(std::nullopt, {"T"})}}, rows_binding("n", {Value::node_ref(n)}));
  RowResult row = op.next(store);
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().to_string(), "Runtime error: ForeachOperator requires mutable store access. Use next_mut instead.");
  BatchResult batch = op.next_batch(store, 8);
  ASSERT_TRUE(batch);
  EXPECT_FALSE(batch->has_value());
  // The description gives only the numbers of SET items and CREATE patterns, and shows the list as
  // "...".
  EXPECT_EQ(op.describe(), (PlanDescription{"Foreach", "x IN ... | 2 SETs, 1 CREATEs", {{"Scripted", "", {}}}}));
  EXPECT_TRUE(props_of(store, n).empty());
}

// A bound variable may start a created path only when it is bare, as in the path case above. With
// a label it would ask for a new node under a taken name, so the pull fails and the store keeps
// its one node.
TEST_F(ForeachTest, ABoundNodeWithLabelsIsRefused) {
  NodeId n = node({"N"});
  ForeachOperator op("x", lit(int_list({1})), {}, {{node_pattern("n", {"T"})}}, rows_binding("n", {Value::node_ref(n)}));
  EXPECT_EQ(error_of(pull_mut(op, store)),
            "Planning error: Can't create node 'n' with labels or properties here — already bound");
  EXPECT_EQ(store.node_count(), 1u);
}

}  // namespace
}  // namespace kestravel::testing
