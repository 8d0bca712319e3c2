// Lists that hold nodes, relationships and paths: the List value, its
// equality, hash and order, the operators on it, the list constructor, list
// and pattern comprehensions, quantifiers, reduce, the list functions and
// collect.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "eval/functions_test_util.h"
#include "graph/store.h"
#include "query/eval/aggregate.h"
#include "query/eval/evaluator.h"
#include "query/parser/parse_query.h"

namespace kestravel::testing {
namespace {

using BO = BinaryOperator;

// Holds only an id, so no store is needed and the node need not exist; the checks built on it can
// depend on kind and id alone.
Value NRef(uint64_t id) { return Value::node_ref(NodeId{id}); }
// End points and type are the same for each reference made here, so two of them differ in the edge
// id and nothing else.
Value ERef(uint64_t id) { return Value::edge_ref(EdgeId{id}, NodeId{1}, NodeId{2}, EdgeType("R")); }
// Goes through Value::list, which picks the form of the result: an Array when the items are
// property values alone, a List as soon as one of them holds a graph value. Expected values built
// with this helper follow the same choice, so checks that must pin the form use kind(),
// is_property() or Arr instead.
Value L(std::vector<Value> items) { return Value::list(std::move(items)); }

// The hash used with key_eq, where NaN counts as equal to NaN. It is a separate function from
// hash_value(), so the tests below check the two separately.
uint64_t KeyHash(const Value& v) { return ValueHash{}(v); }

// ---------------------------------------------------------------------------
// The value

TEST(EntityListValue, OneRepresentationPerList) {
  // Property values alone: an Array, as before.
  Value plain = L({I(1), S("a"), VNull()});
  ASSERT_TRUE(plain.is_property());
  EXPECT_TRUE(SameValue(plain, Arr({1, "a", PropertyValue()})));
  // With no items there is no graph value, so the empty list is an Array. Later checks for empty
  // results therefore compare with Arr({}).
  EXPECT_TRUE(SameValue(L({}), Arr({})));
  // A node anywhere makes a List; Value::Null elements read as Property(Null).
  Value mixed = L({I(1), NRef(3), VNull()});
  ASSERT_EQ(mixed.kind(), Value::Kind::List);
  EXPECT_EQ(mixed.as_list()[2].kind(), Value::Kind::Property);
  EXPECT_TRUE(mixed.as_list()[2].is_null());
  // A List inside a list makes the outer list a List too.
  Value nested = L({I(1), L({ERef(4)})});
  // The outer items are an integer and a list, with no graph value directly among them; the
  // relationship one level down decides the outer kind.
  ASSERT_EQ(nested.kind(), Value::Kind::List);
  EXPECT_EQ(nested.as_list()[1].kind(), Value::Kind::List);
  EXPECT_EQ(L({Value::path({NodeId{1}}, {})}).kind(), Value::Kind::List);
  // The new kind comes after the seven others.
  EXPECT_EQ(static_cast<int>(Value::Kind::List), 7);
  // The last element went in as Value::Null and prints as Property(Null), so the string also pins
  // the conversion of nulls.
  EXPECT_EQ(mixed.fmt_debug(), "List([Property(Integer(1)), NodeRef(NodeId(3)), Property(Null)])");
}

TEST(EntityListValue, EqualityAndHash) {
  GraphStore store;
  NodeId a = store.create_node();
  // This value carries the node itself, read from the store, while the reference below carries
  // just its id. The pair must be interchangeable in equality and in both hashes.
  Value full = Value::node(*store.get_node(a));
  Value ref = Value::node_ref(a);
  // A node and its reference are one value inside lists too.
  EXPECT_TRUE(Value::eq(L({full, I(1)}), L({ref, I(1)})));
  // Equal values must hash alike, or a hash table would keep the full node and its reference as
  // two entries.
  EXPECT_EQ(L({full, I(1)}).hash_value(), L({ref, I(1)}).hash_value());
  EXPECT_EQ(KeyHash(L({full, I(1)})), KeyHash(L({ref, I(1)})));
  EXPECT_TRUE(key_eq(L({full}), L({ref})));
  // Different ids, kinds, order or length.
  EXPECT_FALSE(Value::eq(L({NRef(1)}), L({NRef(2)})));
  // Both ids are 1, so only the kind of the element can tell the two lists apart.
  EXPECT_FALSE(Value::eq(L({NRef(1)}), L({ERef(1)})));
  EXPECT_FALSE(Value::eq(L({NRef(1), I(2)}), L({I(2), NRef(1)})));
  EXPECT_FALSE(Value::eq(L({NRef(1)}), L({NRef(1), NRef(1)})));
  // A List never equals a property; nor Value::Null.
  EXPECT_FALSE(Value::eq(L({NRef(1)}), Arr({1})));
  EXPECT_FALSE(Value::eq(Arr({}), L({NRef(1)})));
  EXPECT_FALSE(Value::eq(L({NRef(1)}), VNull()));
  // Strict within properties: 1 and 1.0 differ, NaN differs from itself...
  EXPECT_FALSE(Value::eq(L({NRef(1), I(1)}), L({NRef(1), F(1.0)})));
  double nan = std::numeric_limits<double>::quiet_NaN();
  // The node elements match, so the NaN alone makes the lists unequal, although both sides are
  // written identically.
  EXPECT_FALSE(Value::eq(L({NRef(1), F(nan)}), L({NRef(1), F(nan)})));
  // ... but as keys every NaN equals every NaN, also nested, and 0.0 and
  // -0.0 hash alike.
  EXPECT_TRUE(key_eq(L({NRef(1), L({ERef(2), F(nan)})}), L({NRef(1), L({ERef(2), F(-nan)})})));
  // Negating NaN flips its sign bit, so a hash over the raw bits would differ. Keys that key_eq
  // calls equal have to share a hash.
  EXPECT_EQ(KeyHash(L({NRef(1), F(nan)})), KeyHash(L({NRef(1), F(-nan)})));
  EXPECT_EQ(KeyHash(L({NRef(1), F(0.0)})), KeyHash(L({NRef(1), F(-0.0)})));
  // The outer braces are a sequence of keys with one entry, and the list is that entry. Comparing
  // sequences must use key equality for each entry, otherwise the NaN would make this false.
  EXPECT_TRUE(ValueListEq{}({L({NRef(1), F(nan)})}, {L({NRef(1), F(nan)})}));
  EXPECT_EQ(ValueListHash{}({L({NRef(1), F(nan)})}), ValueListHash{}({L({NRef(1), F(nan)})}));
}

TEST(EntityListValue, TotalOrder) {
  // Wraps the three-way result of cmp; a value below zero means the left side sorts first.
  auto less = [](const Value& a, const Value& b) { return Value::cmp(a, b) < 0; };
  // Properties (null, of either form, lowest), then nodes, relationships,
  // paths, Lists.
  EXPECT_TRUE(less(VNull(), I(0)));
  EXPECT_TRUE(less(S("z"), NRef(0)));
  // The ids run against the expected order, 9 on the left and 0 on the right, so the check fails
  // if ids are compared before kinds. The next two lines use the same trick.
  EXPECT_TRUE(less(NRef(9), ERef(0)));
  EXPECT_TRUE(less(ERef(9), Value::path({NodeId{0}}, {})));
  EXPECT_TRUE(less(Value::path({NodeId{9}}, {}), L({NRef(0)})));
  EXPECT_TRUE(less(VNull(), L({NRef(9)})));
  // Lists element by element, a prefix first.
  EXPECT_TRUE(less(L({NRef(1), I(5)}), L({NRef(2)})));
  // The shared first element ties and the left list then runs out, so it sorts first even though
  // the extra element is only 0.
  EXPECT_TRUE(less(L({NRef(1)}), L({NRef(1), I(0)})));
  // 1 against 2 settles the order at the first element; the node ids, 1 against 0, would give the
  // opposite answer.
  EXPECT_TRUE(less(L({I(1), NRef(1)}), L({I(2), NRef(0)})));
  // The order must agree with equality: a result other than 0 would let sorting separate a node
  // from its own reference.
  EXPECT_TRUE(Value::cmp(L({NRef(1)}), L({Value::node(Node(NodeId{1}))})) == 0);
}

TEST(EntityListValue, PropertyConversionAndListAccess) {
  Value list = L({I(1), NRef(2), L({ERef(3), S("x")})});
  // Where a property value is needed, graph values become Null.
  EXPECT_TRUE(SameValue(Value::property(list.to_property()),
                        Arr({1, PropertyValue(), PropertyValue(PropertyValue::Array{PropertyValue(), "x"})})));
  EXPECT_TRUE(is_list_value(list));
  EXPECT_EQ(list_size(list), 3u);
  EXPECT_TRUE(SameValue(list_at(list, 1), NRef(2)));
  // UNWIND-style iteration: the elements themselves.
  auto items = list_elements(Value(list));
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_TRUE(SameValue((*items)[1], NRef(2)));
  // A value that is not a list gives no result at all, which callers can tell apart from an empty
  // list. Null is treated the same way on the next line.
  EXPECT_FALSE(list_elements(NRef(1)).has_value());
  EXPECT_FALSE(list_elements(VNull()).has_value());
  auto floats = list_elements(Vec({0.5f}));
  ASSERT_TRUE(floats.has_value());
  // The vector stores 32-bit floats and its element comes out as a Float value. 0.5 is exact in
  // both widths, so the comparison needs no tolerance.
  EXPECT_TRUE(SameValue((*floats)[0], F(0.5)));
}

// ---------------------------------------------------------------------------
// Operators

TEST(EntityListOperators, IndexAndSlice) {
  Value list = L({NRef(1), I(2), NRef(3)});
  EXPECT_TRUE(SameValue(evaluate_index(list, I(0)), NRef(1)));
  // A negative index counts from the end: -1 plus the length 3 is position 2, the last element.
  EXPECT_TRUE(SameValue(evaluate_index(list, I(-1)), NRef(3)));
  EXPECT_TRUE(SameValue(evaluate_index(list, I(3)), VNull()));
  // -4 plus 3 is still below zero, so the index falls before the list and gives null, as index 3
  // does past its end.
  EXPECT_TRUE(SameValue(evaluate_index(list, I(-4)), VNull()));
  // An index that is not an integer gives null here, not an error.
  EXPECT_TRUE(SameValue(evaluate_index(list, S("a")), VNull()));
  EXPECT_TRUE(SameValue(evaluate_index(list, NRef(0)), VNull()));
  // The slice bounds are passed by pointer, with nullptr for an open end, so they need named
  // variables whose addresses can be taken.
  Value one = I(1), two = I(2), minus = I(-1);
  EXPECT_TRUE(SameValue(evaluate_slice(list, &one, nullptr), L({I(2), NRef(3)})));
  // The upper bound is exclusive: -1 becomes position 2, which leaves positions 0 and 1.
  EXPECT_TRUE(SameValue(evaluate_slice(list, nullptr, &minus), L({NRef(1), I(2)})));
  // A slice left with property values only is an Array.
  EXPECT_TRUE(SameValue(evaluate_slice(list, &one, &two), Arr({2})));
  // The start, 2, lies past the end, 1. The result is an empty list, neither null nor an error.
  EXPECT_TRUE(SameValue(evaluate_slice(list, &two, &one), Arr({})));
}

TEST(EntityListOperators, AdditionKeepsGraphValues) {
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, L({NRef(1)}), NRef(2)), L({NRef(1), NRef(2)})));
  // Only one operand has to be a list. The other becomes a single element on its own side, so a
  // node on the left is put in front.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, NRef(1), Arr({2})), L({NRef(1), I(2)})));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, Arr({1}), ERef(2)), L({I(1), ERef(2)})));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, Arr({1}), L({NRef(2)})), L({I(1), NRef(2)})));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, L({NRef(1)}), L({NRef(2)})), L({NRef(1), NRef(2)})));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, S("a"), L({NRef(2)})), L({S("a"), NRef(2)})));
  // A vector operand is joined element by element like any list, its 0.5f arriving as a Float.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, L({NRef(1)}), Vec({0.5f})), L({NRef(1), F(0.5)})));
  // A list nested as one element stays one element.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, L({NRef(1)}), Arr({})), L({NRef(1)})));
  // Nulls and graph values outside lists keep their rules.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, L({NRef(1)}), VNull()), VNull()));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, PNull(), L({NRef(1)})), VNull()));
  // A graph value joins an addition only when the other operand is a list. With a number, or with
  // a second node as below, the sum is null.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, NRef(1), I(1)), VNull()));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Add, NRef(1), NRef(2)), VNull()));
}

TEST(EntityListOperators, Membership) {
  Value list = L({NRef(1), ERef(2), I(3)});
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, NRef(1), list), B(true)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, Value::node(Node(NodeId{1})), list), B(true)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, NRef(2), list), B(false)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, ERef(2), list), B(true)));
  // Membership compares numbers by value, so 3.0 finds the integer 3, unlike Value::eq, which
  // keeps 1 and 1.0 apart.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, F(3.0), list), B(true)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, I(4), list), B(false)));
  // 4 does not match the node, and the comparison with null is unknown, so the answer is null.
  // Without the null element it would be false, as on the line above.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, I(4), L({NRef(1), PNull()})), PNull()));
  // The list on the left is looked for as one element; its own members are not searched for
  // separately.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, L({NRef(1)}), L({L({NRef(1)}), I(0)})), B(true)));
  // A node looked for in a list of property values.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, NRef(1), Arr({})), B(false)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, NRef(1), Arr({1})), B(false)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, NRef(1), Arr({1, PropertyValue()})), PNull()));
  // Not a list on the right; null on either side.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, L({NRef(1)}), I(1)), B(false)));
  // A graph value on the right gives null, whereas the plain integer on the right just above gives
  // false.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, NRef(1), NRef(1)), VNull()));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, VNull(), list), VNull()));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::In, NRef(1), VNull()), VNull()));
}

TEST(EntityListOperators, EqualityAndComparison) {
  Value full = Value::node(Node(NodeId{1}));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Eq, L({NRef(1), I(2)}), L({full, I(2)})), B(true)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Eq, L({NRef(1)}), L({NRef(2)})), B(false)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Neq, L({NRef(1)}), L({NRef(2)})), B(true)));
  // A List against an Array is a definite false, not null, even though a node and a number are
  // being compared inside.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Eq, L({NRef(1)}), Arr({1})), B(false)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Eq, L({NRef(1)}), I(1)), B(false)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Neq, Arr({}), L({NRef(1)})), B(true)));
  // A graph value outside a list and a null operand give null.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Eq, L({NRef(1)}), NRef(1)), VNull()));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Eq, L({NRef(1)}), PNull()), VNull()));

  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Lt, L({NRef(1), I(1)}), L({NRef(1), I(2)})), B(true)));
  // Both elements tie, the reference matching the full node, and Ge accepts equality.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Ge, L({NRef(1), I(1)}), L({full, I(1)})), B(true)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Lt, L({NRef(1)}), L({NRef(1), I(0)})), B(true)));
  // 2 against 1 decides at the first element, so the node and the 5 behind it, which have no
  // order, do not turn the result into null.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Gt, L({I(2), NRef(1)}), Arr({1, 5})), B(true)));
  // Two different graph values have no order.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Lt, L({NRef(1)}), L({NRef(2)})), PNull()));
  // A node and a number have no order either. The operators differ here from Value::cmp, which
  // must place every pair and so ranks kinds and ids.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Lt, L({NRef(1)}), Arr({1})), PNull()));
  // Against a property of another kind, a List ranks as an Array.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Gt, L({NRef(1)}), I(1)), B(true)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Lt, S("a"), L({NRef(1)})), B(true)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Lt, L({NRef(1)}), NRef(1)), VNull()));
}

TEST(EntityListOperators, OtherOperatorsTreatAListAsAList) {
  EXPECT_TRUE(IsError(evaluate_binary_op(BO::Sub, L({NRef(1)}), I(1)), "Type error: Sub requires numeric operands"));
  EXPECT_TRUE(IsError(evaluate_binary_op(BO::StartsWith, L({NRef(1)}), S("a")),
                      "Type error: STARTS WITH requires strings"));
  EXPECT_TRUE(IsError(evaluate_binary_op(BO::And, L({NRef(1)}), B(true)), "Type error: AND requires booleans"));
  // The null operand wins here: the result is null, while a List beside a boolean is a type error
  // in the check above.
  EXPECT_TRUE(IsValue(evaluate_binary_op(BO::Or, L({NRef(1)}), VNull()), VNull()));
  EXPECT_TRUE(IsValue(evaluate_unary_op(UnaryOperator::IsNull, L({NRef(1)})), B(false)));
}

// ---------------------------------------------------------------------------
// Expressions over a small graph

// ann(30) -KNOWS-> bob(40) -KNOWS-> cy(50), ann -KNOWS-> cy.
class EntityListQueries : public ::testing::Test {
 protected:
  // Builds the graph and the variables the expressions read. Ages 30, 40 and 50 are spaced so that
  // the limits in the filters, such as 35 or 45, split the people without ambiguity.
  void SetUp() override {
    Label person("Person");
    auto labels = std::span<const Label>(&person, 1);
    ann = *store.create_node_with("default", labels, {{"name", "Ann"}, {"age", 30}});
    bob = *store.create_node_with("default", labels, {{"name", "Bob"}, {"age", 40}});
    cy = *store.create_node_with("default", labels, {{"name", "Cy"}, {"age", 50}});
    ab = *store.create_edge(ann, bob, "KNOWS");
    bc = *store.create_edge(bob, cy, "KNOWS");
    ac = *store.create_edge(ann, cy, "KNOWS");
    // The row holds references, not full nodes, so an expression such as a.name has to fetch the
    // property from the store.
    row.insert("a", Value::node_ref(ann));
    row.insert("ns", L({Value::node_ref(ann), Value::node_ref(bob), Value::node_ref(cy)}));
    // Three nodes need two relationships between them, listed in walking order: ab joins ann to
    // bob and bc joins bob to cy.
    row.insert("p", Value::path({ann, bob, cy}, {ab, bc}));
  }

  // The parser takes whole queries, so the text is wrapped in a RETURN clause and its first item
  // is moved out. A parse failure is recorded with ADD_FAILURE, since the fatal assertions of
  // GoogleTest need a function that returns void; the null literal then lets the test run on to
  // its own check.
  static Expression Parse(const std::string& text) {
    auto q = parse_query("RETURN " + text);
    if (!q) {
      ADD_FAILURE() << text << ": " << q.error().to_string();
      return Expression::literal(PropertyValue());
    }
    return std::move(q->return_clause()->items[0].expression);
  }
  // Plain mode is the default and leaves references as they are; the projection test passes its
  // own mode to have them replaced by nodes.
  EvalResult<Value> Eval(const std::string& text, EvalMode mode = EvalMode::plain()) {
    return evaluate_expression(Parse(text), row, store, mode);
  }
  Value Nodes(std::initializer_list<NodeId> ids) {
    std::vector<Value> out;
    for (NodeId id : ids) out.push_back(Value::node_ref(id));
    return L(std::move(out));
  }
  Value Names(std::initializer_list<const char*> names) { return Arr(Strs(names)); }

  GraphStore store;
  // GoogleTest builds a new fixture for each test, so variables that a test adds to the row do not
  // reach the others.
  Record row;
  NodeId ann, bob, cy;
  EdgeId ab, bc, ac;
};

TEST_F(EntityListQueries, ListComprehensionKeepsNodes) {
  EXPECT_TRUE(IsValue(Eval("[x IN ns | x]"), Nodes({ann, bob, cy})));
  EXPECT_TRUE(IsValue(Eval("[x IN ns WHERE x.age > 35 | x]"), Nodes({bob, cy})));
  // Without a projection the element itself is the result, so this must equal the form with "| x"
  // above.
  EXPECT_TRUE(IsValue(Eval("[x IN ns WHERE x.age > 35]"), Nodes({bob, cy})));
  EXPECT_TRUE(IsValue(Eval("[x IN ns | x.name]"), Names({"Ann", "Bob", "Cy"})));
  EXPECT_TRUE(IsValue(Eval("[x IN ns WHERE x.age > 99 | x]"), Arr({})));
  // Mixed projections and the nodes of a path.
  EXPECT_TRUE(IsValue(Eval("[x IN ns | CASE WHEN x.age > 35 THEN x ELSE x.age END]"),
                      L({I(30), Value::node_ref(bob), Value::node_ref(cy)})));
  EXPECT_TRUE(IsValue(Eval("[x IN nodes(p) | x.name]"), Names({"Ann", "Bob", "Cy"})));
  EXPECT_TRUE(IsValue(Eval("[r IN relationships(p) | type(r)]"), Names({"KNOWS", "KNOWS"})));
  // The null element is kept as a member of the result; only collect, further down, drops nulls.
  EXPECT_TRUE(IsValue(Eval("[x IN [a, null] | x]"), L({Value::node_ref(ann), PNull()})));
}

TEST_F(EntityListQueries, PatternComprehensionKeepsNodes) {
  // The row already binds a, so the pattern starts at ann and does not range over the graph. b is
  // free and takes the ends of her two outgoing relationships.
  EXPECT_TRUE(IsValue(Eval("[(a)-->(b) | b]"), Nodes({bob, cy})));
  EXPECT_TRUE(IsValue(Eval("[(a)-->(b) WHERE b.age > 45 | b]"), Nodes({cy})));
  EXPECT_TRUE(IsValue(Eval("[(a)-->(b) | b.name]"), Names({"Bob", "Cy"})));
  auto rels = Eval("[(a)-[r]->(b) | r]");
  ASSERT_TRUE(rels.has_value()) << rels.error().to_string();
  ASSERT_EQ(rels->kind(), Value::Kind::List);
  ASSERT_EQ(rels->as_list().size(), 2u);
  // The ids are checked in a fixed order: ab was created before ac.
  EXPECT_EQ(rels->as_list()[0].edge_id(), ab);
  EXPECT_EQ(rels->as_list()[1].edge_id(), ac);
  EXPECT_TRUE(IsValue(Eval("size([(a)-->(b) | b])"), I(2)));
  EXPECT_TRUE(IsValue(Eval("[(a)-->(b) | b][1].name"), S("Cy")));
}

TEST_F(EntityListQueries, QuantifiersAndReduceSeeTheNodes) {
  EXPECT_TRUE(IsValue(Eval("any(x IN ns WHERE x.name = 'Bob')"), B(true)));
  EXPECT_TRUE(IsValue(Eval("all(x IN ns WHERE x.age >= 30)"), B(true)));
  EXPECT_TRUE(IsValue(Eval("single(x IN ns WHERE x = a)"), B(true)));
  // The highest age is 50, so no element passes the limit of 60.
  EXPECT_TRUE(IsValue(Eval("none(x IN ns WHERE x.age > 60)"), B(true)));
  // Runs 0 + 30 + 40 + 50. The ages can be read only if x is still a node inside the loop.
  EXPECT_TRUE(IsValue(Eval("reduce(s = 0, x IN ns | s + x.age)"), I(120)));
  // The accumulator starts as an empty Array and must turn into a List at the first step, when a
  // node is added to it.
  EXPECT_TRUE(IsValue(Eval("reduce(acc = [], x IN ns | acc + x)"), Nodes({ann, bob, cy})));
}

TEST_F(EntityListQueries, ListFunctionsAndOperators) {
  EXPECT_TRUE(IsValue(Eval("size(ns)"), I(3)));
  EXPECT_TRUE(IsValue(Eval("head(ns).name"), S("Ann")));
  EXPECT_TRUE(IsValue(Eval("last(ns).name"), S("Cy")));
  EXPECT_TRUE(IsValue(Eval("tail(ns)"), Nodes({bob, cy})));
  // Dropping the head removes the only node, so the form is chosen anew and the rest is an Array.
  EXPECT_TRUE(IsValue(Eval("tail([a, 1])"), Arr({1})));
  EXPECT_TRUE(IsValue(Eval("reverse(ns)"), Nodes({cy, bob, ann})));
  EXPECT_TRUE(IsValue(Eval("ns[1..]"), Nodes({bob, cy})));
  EXPECT_TRUE(IsValue(Eval("ns[-1].age"), I(50)));
  EXPECT_TRUE(IsValue(Eval("a IN ns"), B(true)));
  EXPECT_TRUE(IsValue(Eval("a IN tail(ns)"), B(false)));
  // No age passes 99, so the comprehension yields an empty Array; membership in it is false, not
  // null, and NOT makes it true.
  EXPECT_TRUE(IsValue(Eval("NOT a IN [x IN ns WHERE x.age > 99]"), B(true)));
  EXPECT_TRUE(IsValue(Eval("[a] + tail(ns) = ns"), B(true)));
  EXPECT_TRUE(IsValue(Eval("[a, 1] + 2"), L({Value::node_ref(ann), I(1), I(2)})));
  // Addition groups from the left: [a] + [1] gives a two-element list, then 2 is appended as its
  // third.
  EXPECT_TRUE(IsValue(Eval("[a] + [1] + 2"), L({Value::node_ref(ann), I(1), I(2)})));
  EXPECT_TRUE(IsValue(Eval("([a] + [1] + 2)[0].name"), S("Ann")));
  EXPECT_TRUE(IsValue(Eval("[a] = [a]"), B(true)));
  EXPECT_TRUE(IsValue(Eval("[a] <> tail(ns)"), B(true)));
  EXPECT_TRUE(IsValue(Eval("nodes(p) = ns"), B(true)));
  EXPECT_TRUE(IsValue(Eval("coalesce(null, ns)"), Nodes({ann, bob, cy})));
  // A map keeps them too.
  EXPECT_TRUE(IsValue(Eval("{k: ns}.k"), Nodes({ann, bob, cy})));
}

TEST_F(EntityListQueries, ProjectionMaterialisesListElements) {
  auto v = Eval("ns", EvalMode::projection());
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  ASSERT_EQ(v->kind(), Value::Kind::List);
  // The size is asserted before the elements are indexed, because ASSERT stops the test while
  // EXPECT would carry on into a missing element.
  ASSERT_EQ(v->as_list().size(), 3u);
  EXPECT_EQ(v->as_list()[0].kind(), Value::Kind::Node);
  EXPECT_EQ(v->as_list()[0].as_node().node->id, ann);
  // A reference in a list whose node is gone stays one, as a bare one does.
  row.insert("gone", L({Value::node_ref(NodeId{999})}));
  auto gone = Eval("gone", EvalMode::projection());
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->as_list()[0].kind(), Value::Kind::NodeRef);
  // The plain mode keeps references.
  EXPECT_EQ(Eval("ns")->as_list()[0].kind(), Value::Kind::NodeRef);
}

TEST_F(EntityListQueries, CollectKeepsNodes) {
  // Runs one aggregate from start to finish. The accumulator is local, so no state passes between
  // calls.
  auto fold = [](bool distinct, std::initializer_list<Value> values) {
    Accumulator acc(AggregateFunction::Collect, distinct);
    for (const Value& v : values) acc.update(v);
    return acc.finish();
  };
  Value full_bob = Value::node(*store.get_node(bob));
  // Three values go in and two come out: collect skips nulls, where the list constructor would
  // keep one as an element.
  EXPECT_TRUE(SameValue(fold(false, {Value::node_ref(ann), VNull(), full_bob}), Nodes({ann, bob})));
  // The property form of null is skipped in the same way as Value::Null.
  EXPECT_TRUE(SameValue(fold(false, {I(1), Value::node_ref(ann), PNull()}), L({I(1), Value::node_ref(ann)})));
  EXPECT_TRUE(SameValue(fold(false, {Value::path({ann}, {})}), L({Value::path({ann}, {})})));
  // DISTINCT: a node and its reference are one member; members in the
  // order of values (properties before nodes, nodes by id).
  EXPECT_TRUE(SameValue(fold(true, {Value::node_ref(bob), full_bob, Value::node_ref(ann), I(7), I(7)}),
                        L({I(7), Value::node_ref(ann), Value::node_ref(bob)})));
  // Property values alone still give an Array.
  EXPECT_TRUE(SameValue(fold(false, {I(2), I(1)}), Arr({2, 1})));
  // count(DISTINCT) over lists of nodes.
  Accumulator count(AggregateFunction::Count, true);
  count.update(Nodes({ann, bob}));
  // As keys, this list and the next are equal, since the full node matches its reference. Three
  // updates therefore make two distinct lists.
  count.update(L({full_bob}));
  count.update(L({Value::node_ref(bob)}));
  EXPECT_TRUE(SameValue(count.finish(), I(2)));
  // The collected list feeds the list expressions.
  row.insert("people", fold(false, {Value::node_ref(cy), Value::node_ref(ann)}));
  // Without DISTINCT the values stay in the order they arrived, so Cy comes before Ann. Reading
  // the names also shows that the collected references still resolve through the store.
  EXPECT_TRUE(IsValue(Eval("[x IN people | x.name]"), Names({"Cy", "Ann"})));
}

}  // namespace
}  // namespace kestravel::testing
