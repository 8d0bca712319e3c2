// DELETE and FOREACH: what is deleted for which bindings, the refusal of a
// node that keeps relationships, and FOREACH bodies of SET items and whole
// CREATE paths, all-or-nothing per row.
#include <gtest/gtest.h>

#include "query/operators/delete.h"
#include "write_fixture.h"

namespace kestravel::testing {
namespace {

using DeleteTest = WriteTest;

// Wraps plain names as variable expressions, for the cases that delete whole bindings. Property,
// index and function expressions are written out where they are used.
std::vector<Expression> vars(std::vector<std::string> names) {
  std::vector<Expression> out;
  for (std::string& n : names) out.push_back(var(std::move(n)));
  return out;
}

// Makes a scripted input with one step per record, keeping their order. The records are moved
// through, and an empty vector gives an input without rows.
std::unique_ptr<ScriptedOperator> rows(std::vector<Record> records) {
  std::vector<ScriptStep> script;
  for (Record& r : records) script.emplace_back(std::move(r));
  return std::make_unique<ScriptedOperator>(std::move(script));
}

// Runs deletes given as expressions against one small graph that is rebuilt between cases. The ids
// inside the cases date from the first build, so the rebuild has to create nodes and relationships
// in the same order and get the same ids back.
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
    // Evaluated against the input rows, so a target may be a variable, a map entry, a list element
    // or the result of a function.
    std::vector<Expression> expressions;
    bool detach;
    std::vector<Record> rows;
    std::vector<NodeId> nodes_left;
    std::vector<EdgeId> edges_left;
  };
  // With l = [a, d], index 1 counts from zero and gives d, while head gives a. Both go, and
  // detaching a takes ab along, which leaves b, c, bc and cc. Null and an unbound variable delete
  // nothing and raise no error.
  std::vector<Case> cases = {
      {"relationship", vars({"r"}), false, {row_of({{"r", Value::edge_ref(ab, a, b, EdgeType("R"))}})}, {a, b, c, d}, {bc, cc}},
      {"lone node", vars({"n"}), false, {row_of({{"n", Value::node_ref(d)}})}, {a, b, c}, {ab, bc, cc}},
      {"node with its relationship in the same row", vars({"r", "n"}), false,
       {row_of({{"r", Value::edge_ref(ab, a, b, EdgeType("R"))}, {"n", Value::node_ref(a)}})}, {b, c, d}, {bc, cc}},
      {"node with relationships of other rows", vars({"n", "r"}), false,
       {row_of({{"n", Value::node_ref(b)}, {"r", Value::edge_ref(ab, a, b, EdgeType("R"))}}),
        row_of({{"n", Value::node_ref(b)}, {"r", Value::edge_ref(bc, b, c, EdgeType("S"))}})},
       {a, c, d}, {cc}},
      {"detach with a self-loop", vars({"n"}), true, {row_of({{"n", Value::node_ref(c)}})}, {a, b, d}, {ab}},
      {"same node twice", vars({"n"}), true, {row_of({{"n", Value::node_ref(d)}}), row_of({{"n", Value::node_ref(d)}})},
       {a, b, c}, {ab, bc, cc}},
      {"null and unbound", vars({"n", "missing"}), false, {row_of({{"n", Value::null()}})}, {a, b, c, d},
       {ab, bc, cc}},
      {"map entry", {Expression::property("m", "k")}, false,
       {row_of({{"m", Value::map({{"k", Value::node_ref(d)}})}})}, {a, b, c}, {ab, bc, cc}},
      {"list element and head", {Expression(Expression::Index{ExprBox(var("l")), ExprBox(lit(1))}), Expression::call("head", {var("l")})}, true,
       {row_of({{"l", Value::list({Value::node_ref(a), Value::node_ref(d)})}})}, {b, c}, {bc, cc}},
      {"path", vars({"p"}), false, {row_of({{"p", Value::path({a, b}, {ab})}})}, {c, d}, {bc, cc}},
  };
  // Each case runs on a copy of the same graph, rebuilt by detaching all.
  for (Case& c_ : cases) {
    SCOPED_TRACE(c_.name);
    // Taken here because the operator's constructor call below moves the rows away.
    const size_t row_count = c_.rows.size();
    DeleteOperator op(std::move(c_.expressions), rows(std::move(c_.rows)), c_.detach);
    Pulled p = pull_mut(op, store);
    // This case ends in its own branch, so its lists of survivors are not compared. The counts
    // below are those of the untouched graph, ab included.
    if (std::string(c_.name) == "path") {
      // b keeps b -S-> c: refused, nothing deleted.
      EXPECT_EQ(error_of(p), "Runtime error: Cannot delete node 2 ('p'): it still has relationships; "
                             "use DETACH DELETE to delete them with it");
      EXPECT_EQ(store.node_count(), 4u);
      EXPECT_EQ(store.edge_count(), 3u);
      continue;
    }
    ASSERT_FALSE(p.error) << p.error->to_string();
    EXPECT_EQ(p.rows.size(), row_count);
    for (NodeId n : c_.nodes_left) EXPECT_TRUE(store.contains_node(n)) << n.value;
    for (EdgeId e : c_.edges_left) EXPECT_TRUE(store.contains_edge(e)) << e.value;
    // The lookups above find missing entities; the counts find ones that should have gone.
    EXPECT_EQ(store.node_count(), c_.nodes_left.size());
    EXPECT_EQ(store.edge_count(), c_.edges_left.size());
    expect_store_consistent(store);
    // Rebuild the graph for the next case.
    store.clear();
    // Declared before the nodes are created, so that a and b are added with the indexes and the
    // constraint in place.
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

// The first row's node could be deleted alone, but the second row's cannot, and the refusal must
// keep both.
TEST_F(DeleteTest, NodeWithRelationshipsIsRefusedAndNothingDeleted) {
  NodeId a = node({"P"});
  NodeId b = node({"P"});
  NodeId lone = node({"Q"});
  ASSERT_TRUE(store.create_edge(a, b, "R"));
  // b is at the receiving end of the relationship; an incoming one is enough to refuse the delete.
  DeleteOperator op(vars({"n"}), rows({row_of({{"n", Value::node_ref(lone)}}), row_of({{"n", Value::node_ref(b)}})}), false);
  EXPECT_EQ(error_of(pull_mut(op, store)),
            "Runtime error: Cannot delete node 2 ('n'): it still has relationships; "
            "use DETACH DELETE to delete them with it");
  EXPECT_EQ(store.node_count(), 3u);
  EXPECT_EQ(store.edge_count(), 1u);
  // DETACH DELETE removes the relationships first.
  DeleteOperator detach(vars({"n"}), rows({row_of({{"n", Value::node_ref(b)}})}), true);
  ASSERT_FALSE(pull_mut(detach, store).error);
  EXPECT_EQ(store.node_count(), 2u);
  EXPECT_EQ(store.edge_count(), 0u);
  // Of the two P nodes only a remains, so the label count must drop along with the node.
  EXPECT_EQ(store.label_node_count("P"), 1u);
}

// The row holds a valid node first and an integer second. The type error must leave the node in
// place although its expression comes earlier, and even DETACH does not soften it. The message
// ends with the expression at fault, x.
TEST_F(DeleteTest, ValuesThatAreNoEntityFailAndDeleteNothing) {
  NodeId a = node({"Q"});
  DeleteOperator op({var("n"), var("x")}, rows({row_of({{"n", Value::node_ref(a)}, {"x", Value::integer(1)}})}), true);
  EXPECT_EQ(error_of(pull_mut(op, store)), "Type error: DELETE requires a node, relationship or path: x");
  EXPECT_TRUE(store.contains_node(a));
}

// Read pulls pass the row on without deleting, even though m is bound by no row. The description
// prints the expressions as written, a property as m.k, and its name tells the detaching form from
// the plain one.
TEST_F(DeleteTest, ReadPullsAndDescription) {
  NodeId a = node({"P"});
  DeleteOperator op({var("n"), Expression::property("m", "k")}, rows({row_of({{"n", Value::node_ref(a)}})}), true);
  EXPECT_EQ(drain_rows(op, store).size(), 1u);
  EXPECT_TRUE(store.contains_node(a));
  EXPECT_EQ(op.describe(), (PlanDescription{"DetachDelete", "n, m.k", {{"Scripted", "", {}}}}));
  DeleteOperator plain(vars({"n"}), rows({}), false);
  EXPECT_EQ(plain.describe().name, "Delete");
  EXPECT_TRUE(plain.is_mutating());
}

}  // namespace
}  // namespace kestravel::testing
