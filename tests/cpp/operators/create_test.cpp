// The CREATE operators: the node chain, relationships over its row, per-row
// creation with expressions, relationships between bound nodes, their
// errors, and that a failing row leaves nothing half-made.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "query/operators/create.h"
#include "query/operators/scans.h"
#include "write_fixture.h"

namespace kestravel::testing {
namespace {

using CreateTest = WriteTest;

// The braces fill CreateNodeSpec in member order, where the computed properties come before the
// variable. The parameters put computed last so that it can default to none. A var of nullopt
// gives a node that no row variable names.
CreateNodeSpec node_spec(std::vector<std::string> labels, PropertyMap props, std::optional<std::string> var,
                         PropertyExpressions computed = {}) {
  return {std::move(labels), std::move(props), std::move(computed), std::move(var)};
}
// The parameter order differs from the member order: var comes before props here so that a test
// can name the relationship without giving properties. The last member stays empty in these specs.
CreateEdgeSpec edge_spec(std::string source, std::string target, std::string type,
                         std::optional<std::string> var = std::nullopt, PropertyMap props = {}) {
  return {std::move(source), std::move(target), std::move(type), std::move(props), std::move(var), {}};
}

// Each case pulls one operator twice with a reset between, on one store that the cases share, so
// nodes of earlier cases are still there when a later case runs.
TEST_F(CreateTest, NodeChainCreatesOnceAndBindsRecords) {
  struct Case {
    const char* name;
    CreateNodeSpec spec;
    std::vector<std::string> labels;
    // Expected values are in printed form with their kind, so an Integer(1) stored as a float or a
    // text would not match.
    std::map<std::string, std::string> props;
  };
  // The maps are compared whole, so in the null case the absence of x is checked along with y. The
  // last case has no literal property: its v is 1 + 1, evaluated when the node is made.
  std::vector<Case> cases = {
      {"label and property", node_spec({"P"}, {{"name", PropertyValue("Ann")}}, "a"), {"P"},
       {{"name", "String(\"Ann\")"}}},
      {"no label", node_spec({}, {}, "a"), {}, {}},
      {"two labels", node_spec({"A", "B"}, {}, "a"), {"A", "B"}, {}},
      {"null property not stored", node_spec({"Q"}, {{"x", PropertyValue()}, {"y", PropertyValue(int64_t{1})}}, "a"),
       {"Q"}, {{"y", "Integer(1)"}}},
      {"computed property", node_spec({"Q"}, {}, "a", {{"v", Expression::binary(lit(1), BinaryOperator::Add, lit(1))}}),
       {"Q"}, {{"v", "Integer(2)"}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken per case because the store keeps the nodes of the cases before; the check below is
    // then for one new node, not for a fixed total.
    const uint64_t before = store.node_count();
    CreateNodeOperator op({c.spec});
    Pulled first = pull_mut(op, store);
    ASSERT_FALSE(first.error) << first.error->to_string();
    ASSERT_EQ(first.rows.size(), 1u);
    // This points into first.rows, not into the operator, so it can still be read after the reset
    // and the second pull below.
    const Value* a = first.rows[0].get("a");
    // The node is bound by reference, so reads see what is stored.
    ASSERT_TRUE(a != nullptr && a->kind() == Value::Kind::NodeRef);
    EXPECT_EQ(labels_of(store, a->node_id()), c.labels);
    EXPECT_EQ(props_of(store, a->node_id()), c.props);
    // reset hands the same row out again without creating.
    op.reset();
    Pulled again = pull_mut(op, store);
    ASSERT_EQ(again.rows.size(), 1u);
    EXPECT_EQ(node_of(again.rows[0], "a"), a->node_id().value);
    // Two pulls ran by now but the count rose by one, which shows that the second row came without
    // a second creation.
    EXPECT_EQ(store.node_count(), before + 1);
  }
  // The vector of a new :P node reaches the vector index at once.
  CreateNodeOperator vec({node_spec({"P"}, {{"emb", PropertyValue(std::vector<float>{1, 0})}}, "v")});
  // at(0) throws if the pull failed and left no row, where plain indexing would read past the end.
  // node_of gives the bare number, so the id is built again from it.
  NodeId id{node_of(pull_mut(vec, store).rows.at(0), "v")};
  // The first case also left a P node, but without an emb, so the single hit asked for has to be
  // the node just made.
  auto hits = store.vector_search("P", "emb", std::vector<float>{1, 0}, 1);
  ASSERT_TRUE(hits && hits->size() == 1);
  EXPECT_EQ((*hits)[0].first, id);
}

// Nothing is bound, yet the pull still gives one row: operators above count rows, and an empty row
// is not the same as no row. Both nodes are created all the same.
TEST_F(CreateTest, UnnamedNodesMakeAnEmptyRow) {
  CreateNodeOperator op({node_spec({"X"}, {}, std::nullopt), node_spec({"Y"}, {}, std::nullopt)});
  Pulled p = pull_mut(op, store);
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_TRUE(p.rows[0].empty());
  EXPECT_EQ(store.node_count(), 2u);
}

// Each creating operator is asked through next and next_batch, the two pulls that get no write
// access. Both must refuse with the same text, and the counts at the end show that nothing was
// written on the way.
TEST_F(CreateTest, ReadPullsFailAndCreateNothing) {
  struct Case {
    std::unique_ptr<PhysicalOperator> op;
    const char* text;
  };
  // Filled by push_back because an initializer list copies its elements, and a unique_ptr can't be
  // copied.
  std::vector<Case> cases;
  cases.push_back({std::make_unique<CreateNodeOperator>(std::vector{node_spec({"X"}, {}, "a")}),
                   "Runtime error: CreateNodeOperator requires mutable store access. Use next_mut instead."});
  cases.push_back({std::make_unique<CreateEdgeOperator>(edge_spec("a", "b", "R"), std::make_unique<SingleRowOperator>()),
                   "Runtime error: CreateEdgeOperator requires mutable store access. Use next_mut instead."});
  // This text ends without the next_mut hint that the other three carry; the comparison is for the
  // whole string, so the difference matters.
  cases.push_back({std::make_unique<PerRowCreateOperator>(std::make_unique<SingleRowOperator>(),
                                                          std::vector{node_spec({"X"}, {}, "a")},
                                                          std::vector<CreateEdgeSpec>{}),
                   "Runtime error: PerRowCreateOperator requires mutable store access"});
  cases.push_back({std::make_unique<MatchCreateEdgeOperator>(std::vector{edge_spec("a", "b", "R")},
                                                             std::make_unique<SingleRowOperator>()),
                   "Runtime error: MatchCreateEdgeOperator requires mutable store access. Use next_mut instead."});
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    RowResult row = c.op->next(store);
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().to_string(), c.text);
    BatchResult batch = c.op->next_batch(store, 8);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().to_string(), c.text);
    EXPECT_TRUE(c.op->is_mutating());
  }
  EXPECT_EQ(store.node_count(), 0u);
  EXPECT_EQ(store.edge_count(), 0u);
}

// The first node, k = 2, breaks no rule by itself; the second, k = 1, clashes with the node made
// beforehand. Both belong to one pull, so the failure of the second has to take the first away
// too.
TEST_F(CreateTest, UniqueViolationLeavesNoNodeOfThePull) {
  node({"P"}, {{"k", PropertyValue(int64_t{1})}});
  CreateNodeOperator op({node_spec({"P"}, {{"k", PropertyValue(int64_t{2})}}, "a"),
                         node_spec({"P", "Q"}, {{"k", PropertyValue(int64_t{1})}}, "b")});
  EXPECT_EQ(error_of(pull_mut(op, store)),
            "Graph error: Constraint violation: Node already exists with label `P` and k = 1");
  // One node is the one made before the pull. A count of 2 would mean that the k = 2 node had
  // stayed behind.
  EXPECT_EQ(store.node_count(), 1u);
  EXPECT_EQ(store.label_node_count("Q"), 0u);
  // Not executed: the next pull tries again (and fails again).
  EXPECT_TRUE(pull_mut(op, store).error.has_value());
}

// The relationship runs from b to a, against the order in which the nodes are created, so an
// operator that took its ends by position instead of by name would fail here.
TEST_F(CreateTest, EdgeChainOverTheNodeRow) {
  auto nodes = std::make_unique<CreateNodeOperator>(
      std::vector{node_spec({"X"}, {}, "a"), node_spec({"Y"}, {}, "b")});
  // The edge operator owns the node chain as its input. One pull on it makes the nodes first and
  // then looks up both ends by name in the row they come in.
  CreateEdgeOperator edge(edge_spec("b", "a", "R", "r", {{"w", PropertyValue(int64_t{2})}}), std::move(nodes));
  PlanDescription d = edge.describe();
  EXPECT_EQ(d.name, "CreateEdge");
  EXPECT_EQ(d.details, "(b)-[:R]->(a)");
  ASSERT_EQ(d.children.size(), 1u);
  EXPECT_EQ(d.children[0].name, "CreateNode");
  EXPECT_EQ(d.children[0].details, "(a:X), (b:Y)");

  Pulled p = pull_mut(edge, store);
  ASSERT_FALSE(p.error) << p.error->to_string();
  ASSERT_EQ(p.rows.size(), 1u);
  const Value* r = p.rows[0].get("r");
  ASSERT_TRUE(r != nullptr && r->kind() == Value::Kind::EdgeRef);
  const Edge* e = store.get_edge(r->edge_id());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->edge_type.name(), "R");
  EXPECT_EQ(e->source.value, node_of(p.rows[0], "b"));
  EXPECT_EQ(e->target.value, node_of(p.rows[0], "a"));
  EXPECT_EQ(edge_props_of(store, e->id), (std::map<std::string, std::string>{{"w", "Integer(2)"}}));
  // The weight was given in the spec, not set afterwards, so creation itself must fill the
  // property column as well.
  EXPECT_EQ(store.edge_columns().get(e->id, "w"), PropertyValue(int64_t{2}));
}

// One real node serves as the good end in each case, so the error can come from the other end
// alone. The cases go from a name the row lacks, through a null and a value of the wrong kind, to
// a reference whose node does not exist.
TEST_F(CreateTest, EdgeChainErrors) {
  NodeId a = node({"X"});
  struct Case {
    const char* name;
    Record row;
    const char* error;
  };
  std::vector<Case> cases = {
      {"missing source", row_of({{"b", Value::node_ref(a)}}), "Variable not found: a"},
      {"missing target", row_of({{"a", Value::node_ref(a)}}), "Variable not found: b"},
      {"null source", row_of({{"a", Value::null()}, {"b", Value::node_ref(a)}}),
       "Runtime error: Cannot create relationship :R: its end node `a` is null"},
      {"number source", row_of({{"a", Value::integer(1)}, {"b", Value::node_ref(a)}}), "Type error: a is not a node"},
      {"gone target", row_of({{"a", Value::node_ref(a)}, {"b", Value::node_ref(NodeId{99})}}),
       "Graph error: Invalid edge: target node 99 does not exist"},
  };
  // The loop variable is not const because each case's row is moved into the scripted input; a
  // case can therefore run once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateEdgeOperator op(edge_spec("a", "b", "R"),
                          std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{std::move(c.row)}));
    EXPECT_EQ(error_of(pull_mut(op, store)), c.error);
  }
  EXPECT_EQ(store.edge_count(), 0u);
}

// The car takes wheels from a literal and make from the owner in the same input row, so Ann's car
// reads Ann and Bob's reads Bob. Both sorts of property must end up on one node.
TEST_F(CreateTest, PerRowCreateEvaluatesAgainstEachRow) {
  NodeId ann = node({"Person"}, {{"name", PropertyValue("Ann")}});
  NodeId bob = node({"Person"}, {{"name", PropertyValue("Bob")}});
  // The edge spec names c, which the input row does not have: it is bound by the node spec of the
  // same operator. The nodes of a row must thus be made before its relationships.
  PerRowCreateOperator op(rows_binding("a", {Value::node_ref(ann), Value::node_ref(bob)}),
                          {node_spec({"Car"}, {{"wheels", PropertyValue(int64_t{4})}}, "c", {{"make", prop("a", "name")}})},
                          {edge_spec("a", "c", "OWNS", "o")});
  EXPECT_EQ(op.describe().details, "1 nodes, 1 edges");
  EXPECT_EQ(op.describe().name, "PerRowCreate");
  Pulled p = pull_mut(op, store);
  ASSERT_FALSE(p.error) << p.error->to_string();
  ASSERT_EQ(p.rows.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const NodeId owner = i == 0 ? ann : bob;
    EXPECT_EQ(node_of(p.rows[i], "a"), owner.value);
    const Value* c = p.rows[i].get("c");
    ASSERT_TRUE(c != nullptr && c->kind() == Value::Kind::NodeRef);
    EXPECT_EQ(props_of(store, c->node_id()),
              (std::map<std::string, std::string>{{"make", i == 0 ? "String(\"Ann\")" : "String(\"Bob\")"},
                                                  {"wheels", "Integer(4)"}}));
    const Value* o = p.rows[i].get("o");
    ASSERT_TRUE(o != nullptr && o->kind() == Value::Kind::EdgeRef);
    // Looked up by its ends and type, the stored relationship must be the very one the row hands
    // out, which also checks its direction from owner to car.
    EXPECT_EQ(store.find_edge(owner, c->node_id(), "OWNS"), o->edge_id());
  }
}

TEST_F(CreateTest, PerRowCreateValuesAndNullEnds) {
  // x = 1, 2, 3: one node per row with v = x, in row order; a null value
  // stores nothing.
  std::vector<ScriptStep> script;
  // z is null in each row and feeds the property gone. Since the property maps are compared whole
  // below, a stored null under that name would fail the test.
  for (int64_t x : {1, 2, 3}) script.emplace_back(row_of({{"x", Value::integer(x)}, {"z", Value::null()}}));
  PerRowCreateOperator op(std::make_unique<ScriptedOperator>(std::move(script)),
                          {node_spec({"N"}, {}, "n", {{"v", var("x")}, {"gone", var("z")}})}, {});
  Pulled p = pull_mut(op, store);
  ASSERT_FALSE(p.error) << p.error->to_string();
  ASSERT_EQ(p.rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(props_of(store, NodeId{node_of(p.rows[i], "n")}),
              (std::map<std::string, std::string>{{"v", "Integer(" + std::to_string(i + 1) + ")"}}));
  }
  // A relationship to a null end fails the row, which keeps nothing.
  PerRowCreateOperator null_end(rows_binding("z", {Value::null()}), {node_spec({"M"}, {}, "m")},
                                {edge_spec("m", "z", "R")});
  // Here the null is the target, and the message matches the one CreateEdgeOperator gives for a
  // null source. The M node has good values of its own, so its absence below comes from the row
  // being given up as a whole.
  EXPECT_EQ(error_of(pull_mut(null_end, store)), "Runtime error: Cannot create relationship :R: its end node `z` is null");
  EXPECT_EQ(store.label_node_count("M"), 0u);
  EXPECT_EQ(store.edge_count(), 0u);
}

// With k = 1 already taken, the row x = 0 makes a T, a P with k = 0 and an R. The row x = 1 makes
// a T and then clashes on its P. What remains is one T, two P (k = 1 and k = 0) and one R.
TEST_F(CreateTest, PerRowCreateRowIsAllOrNothing) {
  node({"P"}, {{"k", PropertyValue(int64_t{1})}});
  // The second row's second node breaks the constraint: its first node
  // and its relationship go again; the first row stays.
  PerRowCreateOperator op(std::make_unique<ScriptedOperator>(counting_rows("x", 0, 2)),
                          {node_spec({"T"}, {}, "t"), node_spec({"P"}, {}, "p", {{"k", var("x")}})},
                          {edge_spec("t", "p", "R")});
  // A Pulled can hold rows and an error together: the row delivered before the failure is kept
  // beside it.
  Pulled p = pull_mut(op, store);
  EXPECT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(error_of(p), "Graph error: Constraint violation: Node already exists with label `P` and k = 1");
  EXPECT_EQ(store.label_node_count("T"), 1u);
  EXPECT_EQ(store.label_node_count("P"), 2u);
  EXPECT_EQ(store.edge_count(), 1u);
}

// Unlike a broken constraint, this failure comes from evaluating an expression: no row binds nope.
// The T node has no fault of its own, but it comes first in the same row and must not remain.
TEST_F(CreateTest, PerRowCreateEvaluationErrorUndoesTheRow) {
  PerRowCreateOperator op(std::make_unique<ScriptedOperator>(counting_rows("x", 0, 1)),
                          {node_spec({"T"}, {}, "t"), node_spec({"U"}, {}, "u", {{"v", var("nope")}})}, {});
  EXPECT_EQ(error_of(pull_mut(op, store)), "Variable not found: nope");
  EXPECT_EQ(store.node_count(), 0u);
}

// The rows pair four nodes as neighbours: 0 and 1, 1 and 2, 2 and 3. Each row gets an R forwards
// and an S backwards, so three rows give six relationships.
TEST_F(CreateTest, MatchCreateEdgeOneRowPerInputRow) {
  std::vector<NodeId> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(node({"X"}));
  std::vector<ScriptStep> script;
  for (int i = 0; i < 3; ++i) {
    script.emplace_back(row_of({{"a", Value::node_ref(ids[i])}, {"b", Value::node_ref(ids[i + 1])}}));
  }
  MatchCreateEdgeOperator op({edge_spec("a", "b", "R", "r"), edge_spec("b", "a", "S", "s")},
                             std::make_unique<ScriptedOperator>(std::move(script)));
  EXPECT_EQ(op.describe().details, "(a)-[:R]->(b), (b)-[:S]->(a)");
  Pulled p = pull_mut(op, store);
  ASSERT_FALSE(p.error) << p.error->to_string();
  ASSERT_EQ(p.rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Value* r = p.rows[i].get("r");
    const Value* s = p.rows[i].get("s");
    ASSERT_TRUE(r != nullptr && s != nullptr);
    EXPECT_EQ(store.find_edge(ids[i], ids[i + 1], "R"), r->edge_id());
    EXPECT_EQ(store.find_edge(ids[i + 1], ids[i], "S"), s->edge_id());
  }
  EXPECT_EQ(store.edge_count(), 6u);
  // reset creates anew.
  op.reset();
  // This differs from CreateNodeOperator, which repeats its row after a reset without creating.
  // Here the input is read again and each row creates again, so a second R and S join the same
  // pairs: 6 + 6 = 12.
  EXPECT_EQ(pull_mut(op, store).rows.size(), 3u);
  EXPECT_EQ(store.edge_count(), 12u);
}

// Needs no store: it checks how patterns turn into the flat node and edge specs that the operators
// above take. Four node patterns give two node specs, because the second a and the b that is
// already in scope make nothing new.
TEST(CreateSpecs, PatternsGiveNodesAndRelationships) {
  // (a:P {x: 1})<-[:R {w: 2}]-(:Q)-[:S]->(a), (b)
  PatternPart part;
  part.start.variable = "a";
  part.start.labels = {"P"};
  part.start.properties = PropertyMap{{"x", PropertyValue(int64_t{1})}};
  PatternStep first;
  first.relationship.types = {"R"};
  // Incoming means that the arrow points at the node on the left, so the spec swaps the ends: the
  // unnamed Q node becomes the source and a the target.
  first.relationship.direction = RelationshipDirection::Incoming;
  first.relationship.properties = PropertyMap{{"w", PropertyValue(int64_t{2})}};
  first.node.labels = {"Q"};
  PatternStep second;
  second.relationship.types = {"S"};
  second.relationship.direction = RelationshipDirection::Outgoing;
  // The name a was introduced by the start of this same part, so this step refers back to that
  // node and adds only a relationship.
  second.node.variable = "a";
  part.chain = {first, second};
  PatternPart lone;
  lone.start.variable = "b";
  // Starts at 3 rather than 0 to show that the generated name uses the caller's current value. One
  // unnamed node takes 3 and leaves the counter at 4, so a later call with the same counter won't
  // repeat the name.
  uint64_t counter = 3;
  FirmHashSet<std::string> scope;
  // b counts as bound before the call, as it would after an earlier clause, so the lone (b) yields
  // no node spec.
  scope.insert(std::string("b"));
  CreateSpecs specs = create_specs_of_patterns({{part, lone}}, counter, scope);
  ASSERT_EQ(specs.nodes.size(), 2u);
  EXPECT_EQ(specs.nodes[0].variable, "a");
  EXPECT_EQ(specs.nodes[0].labels, std::vector<std::string>{"P"});
  EXPECT_EQ(specs.nodes[1].variable, "_create_anon_3");
  EXPECT_EQ(counter, 4u);
  ASSERT_EQ(specs.edges.size(), 2u);
  EXPECT_EQ(specs.edges[0].source, "_create_anon_3");
  EXPECT_EQ(specs.edges[0].target, "a");
  EXPECT_EQ(specs.edges[0].properties.size(), 1u);
  // Each step starts from the node where the step before ended, so the generated name has to be
  // the same in both edge specs.
  EXPECT_EQ(specs.edges[1].source, "_create_anon_3");
  EXPECT_EQ(specs.edges[1].target, "a");
  // The scope is written back as well as read: a pattern handled later with this set would find a
  // bound and reuse it.
  EXPECT_TRUE(scope.contains("a"));
}

// This tests the checking helper itself: it must pass on a sound store and report a broken one, or
// the tests that rely on it would prove nothing.
TEST(StoreConsistency, NoticesAnIndexThatMissesANode) {
  GraphStore store;
  ASSERT_TRUE(store.create_node_with(kGraph, std::vector<Label>{Label("Q")}, {{"name", PropertyValue("x")}}));
  expect_store_consistent(store);
  // An index made after the node, and not filled, misses it.
  store.property_indexes()->create_index("Q", "name");
  // The macro passes if the statement gives exactly one non-fatal failure whose message contains
  // the text. The helper must therefore report through EXPECT rather than ASSERT, and find nothing
  // else wrong with this store.
  EXPECT_NONFATAL_FAILURE(expect_store_consistent(store), "property index Q.name");
}

}  // namespace
}  // namespace kestravel::testing
