/*
 * Builds small expression trees by hand, evaluates them against a row of bindings and a graph
 * store, and compares the outcome with an exact value or an exact error text. The fixture owns the
 * row and the store, and its Eval passes both to evaluate_expression, so what a test inserts or
 * deletes between two calls is seen by the next call. IsValue tells the two nulls apart: PNull is
 * a null property value and VNull is the absence of a value, and expectations depend on which one
 * an operation yields. Some tests call evaluate_predicate, evaluate_index or evaluate_slice
 * directly, and the later suites use their own store and row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/eval_test_util.h"
#include "graph/graph_error.h"
#include "graph/store.h"
#include "query/eval/evaluator.h"
#include "query/eval/functions.h"

namespace kestravel {
namespace {

using namespace kestravel::testing;
using E = Expression;
using BO = BinaryOperator;
using UO = UnaryOperator;

// The argument converts to PropertyValue first, so its C++ type picks the kind: lit(1) is an
// Integer, lit(1.0) a Float and lit("a") a String. The null literal is written
// lit(PropertyValue()).
E lit(PropertyValue v) { return E::literal(std::move(v)); }
E var(std::string n) { return E::variable(std::move(n)); }
E prop(std::string v, std::string k) { return E::property(std::move(v), std::move(k)); }
E bin(E l, BO op, E r) { return E::binary(std::move(l), op, std::move(r)); }

E index_of(E container, E index) {
  return E(E::Index{ExprBox(std::move(container)), ExprBox(std::move(index))});
}

// A bound left out stays an unset box, which is a different tree from a bound whose expression
// evaluates to null. The Slice test needs both forms.
E slice_of(E container, std::optional<E> from, std::optional<E> to) {
  E::Slice s;
  s.container = ExprBox(std::move(container));
  if (from) s.from = ExprBox(std::move(*from));
  if (to) s.to = ExprBox(std::move(*to));
  return E(std::move(s));
}

// Without a subject the alternatives are conditions (CASE WHEN c THEN r); with one they are values
// compared with the subject (CASE s WHEN v THEN r). A missing otherwise leaves else_expr unset,
// for a CASE with no ELSE.
E case_of(std::optional<E> subject, std::vector<std::pair<E, E>> alts, std::optional<E> otherwise) {
  E::Case k;
  if (subject) k.subject = ExprBox(std::move(*subject));
  for (auto& [w, t] : alts) k.alternatives.push_back({ExprBox(std::move(w)), ExprBox(std::move(t))});
  if (otherwise) k.else_expr = ExprBox(std::move(*otherwise));
  return E(std::move(k));
}

// GoogleTest constructs a new fixture for each test, so every TEST_F starts with an empty row and
// an empty store, and bindings cannot leak from one test to the next.
class EvaluatorTest : public ::testing::Test {
 protected:
  EvalResult<Value> Eval(const E& e, EvalMode mode = EvalMode::plain()) {
    return evaluate_expression(e, row_, store_, mode);
  }

  GraphStore store_;
  Record row_;
};

TEST_F(EvaluatorTest, LiteralsAndOperators) {
  EXPECT_TRUE(IsValue(Eval(lit(1)), I(1)));
  EXPECT_TRUE(IsValue(Eval(bin(lit(1), BO::Add, lit(2))), I(3)));
  EXPECT_TRUE(IsError(Eval(bin(lit(7), BO::Div, lit(0))), "Runtime error: Division by zero"));
  // NOT of null gives VNull; a null property value here would fail the strict comparison. IS NULL
  // is the operator that turns null into a Boolean.
  EXPECT_TRUE(IsValue(Eval(E::unary(UO::Not, lit(PropertyValue()))), VNull()));
  EXPECT_TRUE(IsValue(Eval(E::unary(UO::IsNull, lit(PropertyValue()))), B(true)));
  // Both operands are evaluated: an error on the right is the result even
  // when the left alone would decide.
  EXPECT_TRUE(IsError(Eval(bin(lit(false), BO::And, bin(lit(1), BO::Div, lit(0)))),
                      "Runtime error: Division by zero"));
}

// An unbound name is an error in plain and projection mode, gives VNull in aggregation mode, and a
// property read on it gives PNull with the barrier. The checks on unbound names come first because
// the row keeps whatever is inserted later.
TEST_F(EvaluatorTest, VariablesAndEvaluationModes) {
  EXPECT_TRUE(IsError(Eval(var("n")), "Variable not found: n"));
  EXPECT_TRUE(IsError(Eval(var("n"), EvalMode::projection()), "Variable not found: n"));
  EXPECT_TRUE(IsValue(Eval(var("n"), EvalMode::aggregation()), VNull()));
  EXPECT_TRUE(IsError(Eval(prop("n", "name")), "Variable not found: n"));
  EXPECT_TRUE(IsValue(Eval(prop("n", "name"), EvalMode::with_barrier()), PNull()));
  // A path variable is never null for being unbound.
  EXPECT_TRUE(IsError(Eval(E(E::PathVariable{"p"}), EvalMode::aggregation()), "Variable not found: p"));
  row_.insert("p", Value::path({NodeId{1}}, {}));
  EXPECT_TRUE(IsValue(Eval(E(E::PathVariable{"p"})), Value::path({NodeId{1}}, {})));
  row_.insert("x", I(5));
  EXPECT_TRUE(IsValue(Eval(var("x")), I(5)));
  // A property of an Integer is null, not an error.
  EXPECT_TRUE(IsValue(Eval(prop("x", "name")), PNull()));
  // The mode reaches nested operands.
  EXPECT_TRUE(IsValue(Eval(bin(var("missing"), BO::Add, lit(1)), EvalMode::aggregation()), VNull()));
}

// A parameter is looked up in the same row as the variables, under its name with a leading dollar
// sign. That prefix keeps $p and p apart, so binding one leaves the other unbound.
TEST_F(EvaluatorTest, Parameters) {
  EXPECT_TRUE(IsError(Eval(E::parameter("p")), "Runtime error: Unresolved parameter: $p"));
  row_.insert("$p", S("v"));
  EXPECT_TRUE(IsValue(Eval(E::parameter("p")), S("v")));
  // The parameter key does not bind a variable of the same name.
  EXPECT_TRUE(IsError(Eval(var("p")), "Variable not found: p"));
}

TEST_F(EvaluatorTest, PropertyReadsThroughTheStore) {
  NodeId alice = store_.create_node("Person");
  ASSERT_TRUE(store_.set_node_property("default", alice, "name", PropertyValue("Alice")));
  ASSERT_TRUE(store_.set_node_property("default", alice, "tags", PropertyValue(PropertyValue::Array{"a"})));
  row_.insert("n", Value::node_ref(alice));
  EXPECT_TRUE(IsValue(Eval(prop("n", "name")), S("Alice")));
  EXPECT_TRUE(IsValue(Eval(prop("n", "tags")), Arr({"a"})));  // not a column kind
  EXPECT_TRUE(IsValue(Eval(prop("n", "missing")), PNull()));

  // A snapshot still sees values written to the column store later.
  Value snapshot = Value::node(*store_.get_node(alice));
  // The order matters: the snapshot is taken before age is written. The check on its own
  // properties shows that the copy lacks age, so the 41 read through it can only come from the
  // store.
  ASSERT_TRUE(store_.set_node_property("default", alice, "age", PropertyValue(41)));
  row_.insert("s", snapshot);
  EXPECT_FALSE(snapshot.as_node().node->properties().contains("age"));
  EXPECT_TRUE(IsValue(Eval(prop("s", "age")), I(41)));

  // A reference to a node that is gone, or never existed, reads null.
  row_.insert("ghost", Value::node_ref(NodeId{999}));
  EXPECT_TRUE(IsValue(Eval(prop("ghost", "name")), PNull()));
  // The row still binds n to the deleted node. The same expression that gave Alice above now gives
  // null, so a reference left behind by a deletion is no error.
  ASSERT_TRUE(store_.delete_node("default", alice));
  EXPECT_TRUE(IsValue(Eval(prop("n", "name")), PNull()));

  // Relationships.
  NodeId a = store_.create_node("A");
  NodeId b = store_.create_node("B");
  auto e = store_.create_edge(a, b, "KNOWS");
  ASSERT_TRUE(e);
  ASSERT_TRUE(store_.set_edge_property(*e, "since", PropertyValue(2020)));
  // The property is read twice, once through a reference holding the ids and type and once through
  // a full Edge value, and both have to give the stored 2020.
  row_.insert("r", Value::edge_ref(*e, a, b, EdgeType("KNOWS")));
  EXPECT_TRUE(IsValue(Eval(prop("r", "since")), I(2020)));
  row_.insert("re", Value::edge(*store_.get_edge(*e)));
  EXPECT_TRUE(IsValue(Eval(prop("re", "since")), I(2020)));

  // Paths and null have no properties.
  row_.insert("p", Value::path({a}, {}));
  EXPECT_TRUE(IsValue(Eval(prop("p", "x")), PNull()));
  row_.insert("z", VNull());
  EXPECT_TRUE(IsValue(Eval(prop("z", "x")), PNull()));
}

// Property access on a map value returns the entry.
TEST_F(EvaluatorTest, PropertyOfAMapIsItsEntry) {
  row_.insert("m", MapV({{"a", PropertyValue(1)}}));
  EXPECT_TRUE(IsValue(Eval(prop("m", "a")), I(1)));
  EXPECT_TRUE(IsValue(Eval(prop("m", "b")), PNull()));
  // A property access on the value of an expression.
  E::PropertyAccess nested{"", "a", ExprBox(var("m"))};
  EXPECT_TRUE(IsValue(Eval(E(std::move(nested))), I(1)));
}

// Projection mode replaces a NodeRef or EdgeRef by the full Node or Edge from the store, while
// plain mode hands the reference back unchanged.
TEST_F(EvaluatorTest, ProjectionMaterialisesReferences) {
  NodeId id = store_.create_node("Person");
  ASSERT_TRUE(store_.set_node_property("default", id, "name", PropertyValue("Bo")));
  row_.insert("n", Value::node_ref(id));
  auto full = Eval(var("n"), EvalMode::projection());
  ASSERT_TRUE(full);
  ASSERT_EQ(full->kind(), Value::Kind::Node);
  EXPECT_EQ(*full->as_node().node->get_property("name"), PropertyValue("Bo"));
  // Plain mode keeps the reference.
  auto plain = Eval(var("n"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind(), Value::Kind::NodeRef);

  // An entity that is gone (deleted earlier in the statement) stays a
  // reference, so that its id and type can still be read.
  row_.insert("gone", Value::node_ref(NodeId{7}));
  EXPECT_TRUE(IsValue(Eval(var("gone"), EvalMode::projection()), Value::node_ref(NodeId{7})));
  row_.insert("gone_edge", Value::edge_ref(EdgeId{9}, NodeId{1}, NodeId{2}, EdgeType("R")));
  auto gone_edge = Eval(var("gone_edge"), EvalMode::projection());
  ASSERT_TRUE(gone_edge);
  EXPECT_EQ(gone_edge->kind(), Value::Kind::EdgeRef);
  // The type is answered from the EdgeType carried by the reference: the check above has just
  // shown that the store cannot supply this edge.
  EXPECT_TRUE(IsValue(Eval(Expression::call("type", {var("gone_edge")}), EvalMode::projection()), S("R")));

  NodeId other = store_.create_node("X");
  auto e = store_.create_edge(id, other, "R");
  ASSERT_TRUE(e);
  row_.insert("r", Value::edge_ref(*e, id, other, EdgeType("R")));
  auto edge = Eval(var("r"), EvalMode::projection());
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->kind(), Value::Kind::Edge);
  EXPECT_EQ(edge->as_edge().edge->target, other);
}

TEST(ExecutionErrorFromStore, CarriesTheStoreText) {
  EXPECT_EQ(ExecutionError::graph(GraphError::node_not_found(NodeId{5})).to_string(),
            "Graph error: Node 5 not found");
  EXPECT_EQ(ExecutionError::graph(GraphError::node_not_found(NodeId{5})).kind(),
            ExecutionError::Kind::GraphError);
}

// A filter keeps a row only for true. False and null both give false, so 1 < null drops the row
// silently, while a result that is neither Boolean nor null is a type error and an unbound
// variable stays an error.
TEST_F(EvaluatorTest, Predicate) {
  EXPECT_EQ(evaluate_predicate(lit(true), row_, store_), true);
  EXPECT_EQ(evaluate_predicate(lit(false), row_, store_), false);
  EXPECT_EQ(evaluate_predicate(lit(PropertyValue()), row_, store_), false);
  EXPECT_EQ(evaluate_predicate(bin(lit(1), BO::Lt, lit(PropertyValue())), row_, store_), false);
  auto bad = evaluate_predicate(lit(1), row_, store_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Type error: Predicate must evaluate to boolean");
  auto unbound = evaluate_predicate(prop("n", "x"), row_, store_);
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().to_string(), "Variable not found: n");
}

// The subject is compared strictly by kind, so Integer 1 does not match Float 1.0 and the ELSE
// value is taken. The = operator differs: the predicate test further down finds 1 equal to 1.0.
TEST_F(EvaluatorTest, Case) {
  // CASE 1 WHEN 1.0 THEN 'a' ELSE 'b' END
  EXPECT_TRUE(IsValue(Eval(case_of(lit(1), {{lit(1.0), lit("a")}}, lit("b"))), S("b")));
  EXPECT_TRUE(IsValue(Eval(case_of(lit(1), {{lit(2), lit("x")}, {lit(1), lit("a")}}, lit("b"))), S("a")));
  // CASE WHEN null THEN 'a' END
  EXPECT_TRUE(IsValue(Eval(case_of(std::nullopt, {{lit(PropertyValue()), lit("a")}}, std::nullopt)), VNull()));
  // CASE WHEN 1 THEN 'a' ELSE 'b' END
  EXPECT_TRUE(IsValue(Eval(case_of(std::nullopt, {{lit(1), lit("a")}}, lit("b"))), S("b")));
  // CASE null WHEN null THEN 'a' END
  EXPECT_TRUE(IsValue(Eval(case_of(lit(PropertyValue()), {{lit(PropertyValue()), lit("a")}}, std::nullopt)),
                      S("a")));
  // Alternatives after the match are not evaluated.
  E boom = bin(lit(1), BO::Div, lit(0));
  // The two cases share an alternative whose condition fails. With true in front it is never
  // reached; with false in front it is evaluated and its error becomes the result.
  EXPECT_TRUE(IsValue(Eval(case_of(std::nullopt, {{lit(true), lit("a")}, {boom, lit("b")}}, std::nullopt)),
                      S("a")));
  EXPECT_TRUE(IsError(Eval(case_of(std::nullopt, {{lit(false), lit("a")}, {boom, lit("b")}}, std::nullopt)),
                      "Runtime error: Division by zero"));
  // A node subject matches its reference.
  row_.insert("n", Value::node(Node(NodeId{3})));
  row_.insert("m", Value::node_ref(NodeId{3}));
  EXPECT_TRUE(IsValue(Eval(case_of(var("n"), {{var("m"), lit("same")}}, lit("other"))), S("same")));
}

// A negative index counts from the end: with three elements, -1 becomes 3 - 1 = 2 and reads the
// last, while -4 becomes -1 and falls outside. Out of range is VNull, also for kMin and kMax,
// where careless arithmetic on the index would wrap. An index of the wrong kind, such as 0.0 on a
// list, gives null too and is not converted.
TEST_F(EvaluatorTest, Index) {
  Value list = Arr({1, 2, 3});
  EXPECT_TRUE(SameValue(evaluate_index(list, I(0)), I(1)));
  EXPECT_TRUE(SameValue(evaluate_index(list, I(-1)), I(3)));
  EXPECT_TRUE(SameValue(evaluate_index(list, I(3)), VNull()));
  EXPECT_TRUE(SameValue(evaluate_index(list, I(-4)), VNull()));
  EXPECT_TRUE(SameValue(evaluate_index(list, I(kMin)), VNull()));
  EXPECT_TRUE(SameValue(evaluate_index(list, I(kMax)), VNull()));
  EXPECT_TRUE(SameValue(evaluate_index(list, F(0.0)), VNull()));
  EXPECT_TRUE(SameValue(evaluate_index(list, PNull()), VNull()));
  Value map = MapV({{"a", PropertyValue(1)}});
  EXPECT_TRUE(SameValue(evaluate_index(map, S("a")), I(1)));
  EXPECT_TRUE(SameValue(evaluate_index(map, S("b")), VNull()));
  EXPECT_TRUE(SameValue(evaluate_index(map, I(0)), VNull()));
  EXPECT_TRUE(SameValue(evaluate_index(S("abc"), I(0)), VNull()));
  EXPECT_TRUE(SameValue(evaluate_index(Value::node_ref(NodeId{1}), S("a")), VNull()));
  // A stored Vector reads as a list of Floats.
  EXPECT_TRUE(SameValue(evaluate_index(Vec({1.0f, 2.5f}), I(-1)), F(2.5)));
  EXPECT_TRUE(SameValue(evaluate_index(Vec({1.0f}), I(1)), VNull()));
  // Through the evaluator.
  EXPECT_TRUE(IsValue(Eval(index_of(lit(PropertyValue::Array{1, 2, 3}), lit(-1))), I(3)));
}

// The end bound is exclusive and negative bounds count from the end: on three elements, from -2
// becomes 1 and yields the second and third. Bounds beyond the list are clamped, so -10 to kMax
// covers all of it and kMin to kMin is empty. A null or Float bound acts as if it were absent, and
// slicing something other than a list gives VNull.
TEST_F(EvaluatorTest, Slice) {
  auto run = [&](PropertyValue::Array list, std::optional<PropertyValue> from,
                 std::optional<PropertyValue> to) {
    std::optional<E> f, t;
    if (from) f = lit(*from);
    if (to) t = lit(*to);
    return Eval(slice_of(lit(PropertyValue(std::move(list))), std::move(f), std::move(t)));
  };
  EXPECT_TRUE(IsValue(run({1, 2, 3, 4}, 1, 3), Arr({2, 3})));
  EXPECT_TRUE(IsValue(run({1, 2, 3}, -2, std::nullopt), Arr({2, 3})));
  EXPECT_TRUE(IsValue(run({1, 2, 3}, 2, 1), Arr({})));
  EXPECT_TRUE(IsValue(run({1, 2, 3}, std::nullopt, 10), Arr({1, 2, 3})));
  EXPECT_TRUE(IsValue(run({1, 2, 3}, PropertyValue(), 2), Arr({1, 2})));
  EXPECT_TRUE(IsValue(run({1, 2, 3}, -10, kMax), Arr({1, 2, 3})));
  EXPECT_TRUE(IsValue(run({1, 2, 3}, kMin, kMin), Arr({})));
  EXPECT_TRUE(IsValue(run({1, 2, 3}, 1.5, std::nullopt), Arr({1, 2, 3})));
  EXPECT_TRUE(IsValue(Eval(slice_of(lit("abc"), lit(0), lit(1))), VNull()));
  // A stored Vector slices as a list of Floats.
  Value vec = Vec({1.0f, 2.0f, 3.0f});
  Value one = I(1);
  // At this level bounds are pointers to evaluated values, and nullptr stands for an open end.
  EXPECT_TRUE(SameValue(evaluate_slice(vec, &one, nullptr), Arr({2.0, 3.0})));
}

// The expectations fix an order: arguments are evaluated left to right, then a null argument
// decides the result, and the name is looked up last. COUNT is an exception, failing as unknown
// even with a null argument.
TEST_F(EvaluatorTest, FunctionCalls) {
  // An unknown function is an error naming it as written.
  EXPECT_TRUE(IsError(Eval(E::call("noSuchFn", {lit(1)})), "Runtime error: Unknown function: noSuchFn"));
  // ... but a null argument gives null before the name is looked up.
  EXPECT_TRUE(IsValue(Eval(E::call("noSuchFn", {lit(PropertyValue())})), VNull()));
  // count never reaches a function, null or not.
  EXPECT_TRUE(IsError(Eval(E::call("COUNT", {lit(PropertyValue())})), "Runtime error: Unknown function: COUNT"));
  // An error in an argument stops before later arguments and the call.
  EXPECT_TRUE(IsError(Eval(E::call("noSuchFn", {var("a"), bin(lit(1), BO::Div, lit(0))})),
                      "Variable not found: a"));
}

// List and map constructors arrive as calls to internal function names. A list holding an entity
// is a Value::List; one made of property values alone is an Array property.
TEST_F(EvaluatorTest, ListAndMapConstructors) {
  row_.insert("x", I(5));
  row_.insert("n", Value::node_ref(NodeId{1}));
  E list = E::call(std::string(internal_function::kList), {var("x"), lit(PropertyValue()), var("n"), lit("a")});
  // The node stays in the list, which is then a List; the null member is
  // Property(Null).
  EXPECT_TRUE(IsValue(Eval(list), Value::list({I(5), PNull(), Value::node_ref(NodeId{1}), S("a")})));
  EXPECT_EQ(Eval(list)->kind(), Value::Kind::List);
  E plain = E::call(std::string(internal_function::kList), {var("x"), lit(PropertyValue()), lit("a")});
  EXPECT_TRUE(IsValue(Eval(plain), Arr({5, PropertyValue(), "a"})));
  // Arguments alternate between key and value. The key a occurs twice, first with x = 5 and then
  // with 2, and the later entry wins.
  E map = E::call(std::string(internal_function::kMap), {lit("a"), var("x"), lit("b"), lit(1), lit("a"), lit(2)});
  EXPECT_TRUE(IsValue(Eval(map), MapV({{"a", PropertyValue(2)}, {"b", PropertyValue(1)}})));
}

// A chain of one operator is evaluated in a loop, however long; real
// nesting is bounded instead of exhausting the stack.
TEST_F(EvaluatorTest, DeepTreesFailInsteadOfExhaustingTheStack) {
  // The chain grows on its left operand: 1 plus 5000 additions of 1 gives 5001. The NOT trees
  // below have one operand inside the other, so 5000 of them pass the depth limit, while 500, an
  // even number, evaluate back to true.
  E chain = lit(1);
  for (int i = 0; i < 5000; ++i) chain = bin(std::move(chain), BO::Add, lit(1));
  EXPECT_TRUE(IsValue(Eval(chain), I(5001)));
  E nested = lit(true);
  for (int i = 0; i < 5000; ++i) nested = E::unary(UnaryOperator::Not, std::move(nested));
  EXPECT_TRUE(IsError(Eval(nested), "Runtime error: Expression nested too deeply"));
  E ok = lit(true);
  for (int i = 0; i < 500; ++i) ok = E::unary(UnaryOperator::Not, std::move(ok));
  EXPECT_TRUE(IsValue(Eval(ok), B(true)));
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

// The rows cover both sides of the AND: Anna fails on age, Bob on the prefix, and Ada has exactly
// 30, which the strict > rejects. The name A equals the whole prefix and still matches.
TEST(EvaluatorFilter, AgeAndNamePrefix) {
  GraphStore store;
  struct Person {
    int64_t age;
    const char* name;
    bool want;
  };
  std::vector<Person> people = {{40, "Alice", true}, {20, "Anna", false}, {50, "Bob", false},
                                {31, "A", true},     {30, "Ada", false}};
  Expression e = Expression::binary(
      Expression::binary(Expression::property("n", "age"), BinaryOperator::Gt, Expression::literal(30)),
      BinaryOperator::And,
      Expression::binary(Expression::property("n", "name"), BinaryOperator::StartsWith,
                         Expression::literal("A")));
  for (const auto& p : people) {
    NodeId id = store.create_node("Person");
    ASSERT_TRUE(store.set_node_property("default", id, "age", PropertyValue(p.age)));
    ASSERT_TRUE(store.set_node_property("default", id, "name", PropertyValue(p.name)));
    Record row;
    row.insert("n", Value::node_ref(id));
    auto r = evaluate_predicate(e, row, store);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, p.want) << p.name;
  }
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

using namespace kestravel::testing;

// Predicates over nested operators, through the in-place path.
TEST(EvaluatorPredicate, NestedOperatorsAndNulls) {
  GraphStore store;
  Record row;
  // Both properties come from a map in the row, so the store can stay empty. The NaN in f makes
  // every ordering comparison with it unanswerable, which differs from the missing property none.
  row.insert("m", Value::of(PropertyMap{{"x", PropertyValue(1)}, {"f", PropertyValue(std::nan(""))}}));
  auto pred = [&](Expression e) { return evaluate_predicate(e, row, store); };
  auto x = [] { return Expression::property("m", "x"); };
  auto f = [] { return Expression::property("m", "f"); };
  auto lit = [](PropertyValue v) { return Expression::literal(std::move(v)); };
  using BO = BinaryOperator;
  EXPECT_EQ(pred(Expression::binary(x(), BO::Eq, lit(1.0))), true);
  EXPECT_EQ(pred(Expression::binary(x(), BO::Lt, f())), false);  // no answer: null
  // Three-valued logic: null OR true is true. In the next check the outcome is false either way,
  // since a predicate that is null counts as false too.
  EXPECT_EQ(pred(Expression::binary(Expression::binary(x(), BO::Lt, f()), BO::Or, lit(true))), true);
  EXPECT_EQ(pred(Expression::binary(Expression::property("m", "none"), BO::And, lit(false))), false);
  // The error comes from AND, so adding the String to the Integer did produce a value, just not a
  // Boolean. The overflow below, in contrast, is raised by the addition and passes through the
  // comparison unchanged.
  auto err = pred(Expression::binary(Expression::binary(x(), BO::Add, lit("s")), BO::And, lit(true)));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().to_string(), "Type error: AND requires booleans");
  auto overflow = pred(Expression::binary(Expression::binary(lit(kMax), BO::Add, x()), BO::Gt, lit(0)));
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().to_string(), "Runtime error: Integer overflow");
  auto unbound = pred(Expression::binary(Expression::property("zz", "a"), BO::Eq, lit(1)));
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().to_string(), "Variable not found: zz");
  auto not_bool = pred(Expression::binary(x(), BO::Add, lit(1)));
  ASSERT_FALSE(not_bool);
  EXPECT_EQ(not_bool.error().to_string(), "Type error: Predicate must evaluate to boolean");
  // The expression form keeps the two nulls apart.
  auto nan_cmp = evaluate_expression(Expression::binary(x(), BO::Lt, f()), row, store);
  EXPECT_TRUE(IsValue(nan_cmp, PNull()));
  auto null_cmp = evaluate_expression(Expression::binary(Expression::property("m", "none"), BO::Lt, x()), row, store);
  EXPECT_TRUE(IsValue(null_cmp, VNull()));
}

}  // namespace
}  // namespace kestravel
