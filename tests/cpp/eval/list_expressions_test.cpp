/*
 * Builds list comprehensions, quantifiers and reduce calls as expression trees, without the
 * parser, and evaluates them against a fixture's row and store. Small builders box the operands
 * and the tests compare the outcome with a value or an error text. Beyond plain results, the tests
 * pin how a loop variable hides a row binding and gives it back, how an error ends the loop, and
 * how nesting of mixed kinds uses one depth limit.
 */
#include <gtest/gtest.h>

#include "eval/functions_test_util.h"
#include "query/eval/evaluator.h"
#include "query/eval/list_expressions.h"

namespace kestravel::testing {
namespace {

Expression Var(const char* name) { return Expression::variable(name); }
Expression Lit(PropertyValue v) { return Expression::literal(std::move(v)); }
Expression Bin(Expression l, BinaryOperator op, Expression r) { return Expression::binary(std::move(l), op, std::move(r)); }
// Both ends are included: Range(1, 3) yields 1, 2, 3.
Expression Range(int64_t a, int64_t b) { return Expression::call("range", {Lit(a), Lit(b)}); }

// The loop variable is fixed as "x", so projection and filter must refer to Var("x"). Without a
// filter the field stays unset, which differs from a filter that evaluates to null.
Expression Comprehension(Expression list, Expression projection, std::optional<Expression> filter = {}) {
  Expression::ListComprehension c;
  c.variable = "x";
  c.list = ExprBox(std::move(list));
  if (filter) c.filter = ExprBox(std::move(*filter));
  c.projection = ExprBox(std::move(projection));
  return Expression(std::move(c));
}

// The kind goes in exactly as spelled, which lets a test pass "ALL" in upper case.
Expression Quantifier(const char* kind, Expression list, Expression predicate) {
  Expression::ListPredicate p;
  p.kind = kind;
  p.variable = "x";
  p.list = ExprBox(std::move(list));
  p.predicate = ExprBox(std::move(predicate));
  return Expression(std::move(p));
}

// Both names can be chosen, so a test can make the accumulator and the element collide.
Expression Reduce(Expression init, Expression list, Expression body, const char* acc = "acc",
                  const char* var = "x") {
  Expression::Reduce r;
  r.accumulator = acc;
  r.init = ExprBox(std::move(init));
  r.variable = var;
  r.list = ExprBox(std::move(list));
  r.expression = ExprBox(std::move(body));
  return Expression(std::move(r));
}

// GoogleTest builds a new fixture for each test, so names inserted into row in one test are not
// seen by the next.
class ListExpressionsTest : public ::testing::Test {
 protected:
  EvalResult<Value> eval(const Expression& e) { return evaluate_expression(e, row, store); }
  GraphStore store;
  Record row;
};

TEST_F(ListExpressionsTest, Comprehension) {
  EXPECT_TRUE(IsValue(eval(Comprehension(Range(1, 3), Bin(Var("x"), BinaryOperator::Mul, Lit(2)))),
                      Arr(Ints({2, 4, 6}))));
  EXPECT_TRUE(IsValue(eval(Comprehension(Range(1, 5), Var("x"), Bin(Var("x"), BinaryOperator::Gt, Lit(3)))),
                      Arr(Ints({4, 5}))));
  // A null list, like the non-list 5 below, gives an empty list rather than null or an error.
  EXPECT_TRUE(IsValue(eval(Comprehension(Lit(PropertyValue()), Var("x"))), Arr({})));
  EXPECT_TRUE(IsValue(eval(Comprehension(Lit(5), Var("x"))), Arr({})));
  EXPECT_TRUE(IsValue(eval(Comprehension(Lit(PropertyValue::Array{1, "a"}), Var("x"))), Arr({1, "a"})));
  // A stored Vector reads as a list of Floats.
  EXPECT_TRUE(IsValue(eval(Comprehension(Lit(PropertyValue::Vector{1, 2}), Var("x"))), Arr({1.0, 2.0})));
  // A filter that is not true (null, a number) skips the element.
  EXPECT_TRUE(IsValue(eval(Comprehension(Range(1, 3), Var("x"), Lit(PropertyValue()))), Arr({})));
}

TEST_F(ListExpressionsTest, ComprehensionDoesNotLeakItsVariable) {
  // The row already holds x = 100, so the loop variable has something to hide. Afterwards the row
  // is read directly and through the evaluator, as a leftover binding could show in either.
  row.insert("x", I(100));
  EXPECT_TRUE(IsValue(eval(Comprehension(Range(1, 2), Var("x"))), Arr(Ints({1, 2}))));
  EXPECT_TRUE(SameValue(*row.get("x"), I(100)));
  EXPECT_TRUE(IsValue(eval(Var("x")), I(100)));
}

TEST_F(ListExpressionsTest, ComprehensionErrorEndsIt) {
  // The first element is 0, so 1 / 0 fails at once. The elements 1 and 2 would succeed, yet no
  // partial list comes back.
  auto r = eval(Comprehension(Range(0, 2), Bin(Lit(1), BinaryOperator::Div, Var("x"))));
  EXPECT_TRUE(IsError(r, "Runtime error: Division by zero"));
}

TEST_F(ListExpressionsTest, Quantifiers) {
  Expression gt1 = Bin(Var("x"), BinaryOperator::Gt, Lit(1));
  Expression empty = Lit(PropertyValue::Array{});
  // With no elements, "all" and "none" hold vacuously, while "any" and "single" lack the match
  // they need.
  EXPECT_TRUE(IsValue(eval(Quantifier("all", empty, gt1)), B(true)));
  EXPECT_TRUE(IsValue(eval(Quantifier("any", empty, gt1)), B(false)));
  EXPECT_TRUE(IsValue(eval(Quantifier("none", empty, gt1)), B(true)));
  EXPECT_TRUE(IsValue(eval(Quantifier("single", empty, gt1)), B(false)));
  // A null list gives false for all four kinds, so "none" differs here from its answer on an empty
  // list.
  Expression nul = Lit(PropertyValue());
  for (const char* k : {"all", "any", "none", "single"}) {
    EXPECT_TRUE(IsValue(eval(Quantifier(k, nul, gt1)), B(false))) << k;
  }
  // Against x > 1 the elements give false, true and null. The null is no match, so "single" still
  // counts exactly one; "all" already fails on 1.
  Expression mixed = Lit(PropertyValue::Array{1, 2, PropertyValue()});
  EXPECT_TRUE(IsValue(eval(Quantifier("single", mixed, gt1)), B(true)));
  EXPECT_TRUE(IsValue(eval(Quantifier("all", mixed, gt1)), B(false)));
  EXPECT_TRUE(IsValue(eval(Quantifier("any", mixed, gt1)), B(true)));
  EXPECT_TRUE(IsValue(eval(Quantifier("none", mixed, gt1)), B(false)));
  EXPECT_TRUE(IsValue(eval(Quantifier("ALL", mixed, gt1)), B(false)));
  EXPECT_TRUE(IsValue(eval(Quantifier("any", Lit(PropertyValue::Vector{1, 2}), gt1)), B(true)));
}

TEST_F(ListExpressionsTest, Reduce) {
  Expression sum = Bin(Var("acc"), BinaryOperator::Add, Var("x"));
  EXPECT_TRUE(IsValue(eval(Reduce(Lit(0), Range(1, 3), sum)), I(6)));
  // With nothing to fold, the initial value is the result.
  EXPECT_TRUE(IsValue(eval(Reduce(Lit(0), Lit(PropertyValue()), sum)), I(0)));
  EXPECT_TRUE(IsValue(eval(Reduce(Lit("a"), Lit(PropertyValue::Array{"b", "c"}), sum)), S("abc")));
  // The element wins when both names are equal.
  EXPECT_TRUE(IsValue(eval(Reduce(Lit(0), Range(1, 3), Var("x"), "x", "x")), I(3)));
  // An error on the second element is the result.
  Expression body = Bin(Var("acc"), BinaryOperator::Div, Bin(Var("x"), BinaryOperator::Sub, Lit(2)));
  // The body is acc / (x - 2): the first element gives 10 / -1 = -10, the second divides by zero.
  EXPECT_TRUE(IsError(eval(Reduce(Lit(10), Range(1, 3), body)), "Runtime error: Division by zero"));
  auto e = eval(Reduce(Lit(0), Range(1, 2), Var("nope")));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "Variable not found: nope");
}

TEST_F(ListExpressionsTest, InnerExpressionsUseThePlainMode) {
  // An unbound variable inside a comprehension fails even in the
  // aggregation mode.
  auto r = evaluate_expression(Comprehension(Range(1, 2), Var("y")), row, store, EvalMode::aggregation());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ExecutionError::Kind::VariableNotFound);
}


Expression Named(const char* var, Expression list, Expression projection) {
  Expression::ListComprehension c;
  c.variable = var;
  c.list = ExprBox(std::move(list));
  c.projection = ExprBox(std::move(projection));
  return Expression(std::move(c));
}

// Builds the list at evaluation time from expressions, so its items can be variables bound to
// nodes, which Lit, taking a PropertyValue, is not given here.
Expression List(std::vector<Expression> items) {
  return Expression::call(std::string(internal_function::kList), std::move(items));
}

TEST_F(ListExpressionsTest, NestedBindingsSeeOuterOnesAndShadowTheRow) {
  // [x IN [1, 2] | [y IN [10, 20] | x + y]]
  EXPECT_TRUE(IsValue(eval(Named("x", Lit(PropertyValue::Array{1, 2}),
                                 Named("y", Lit(PropertyValue::Array{10, 20}), Bin(Var("x"), BinaryOperator::Add, Var("y"))))),
                      Arr({PropertyValue::Array{11, 21}, PropertyValue::Array{12, 22}})));
  // [x IN [1, 2] | [x IN [10] | x]]: the inner binding wins.
  EXPECT_TRUE(IsValue(eval(Named("x", Lit(PropertyValue::Array{1, 2}), Named("x", Lit(PropertyValue::Array{10}), Var("x")))),
                      Arr({PropertyValue::Array{10}, PropertyValue::Array{10}})));
  // [n.name, [n IN [b, c] | n.name], n.name]: a property read of the row's
  // n before, the element's inside, the row's again after.
  NodeId a = store.create_node(), b = store.create_node(), c = store.create_node();
  ASSERT_TRUE(store.set_node_property("default", a, "name", "a"));
  ASSERT_TRUE(store.set_node_property("default", b, "name", "b"));
  ASSERT_TRUE(store.set_node_property("default", c, "name", "c"));
  row.insert("n", Value::node_ref(a));
  row.insert("b", Value::node_ref(b));
  row.insert("c", Value::node_ref(c));
  Expression name = Expression::property("n", "name");
  EXPECT_TRUE(IsValue(eval(List({name, Named("n", List({Var("b"), Var("c")}), name), name})),
                      Arr({"a", PropertyValue::Array{"b", "c"}, "a"})));
  // reduce(s = '', n IN [b, c] | s + n.name + [m IN [a] | n.name][0])
  Expression inner = Expression(Expression::Index{ExprBox(Named("m", List({Var("n")}), name)), ExprBox(Lit(0))});
  // Each step adds the element's name twice, once directly and once through the inner
  // comprehension, which must still see reduce's n: "" becomes "bb", then "bbcc".
  Expression body = Bin(Bin(Var("s"), BinaryOperator::Add, name), BinaryOperator::Add, std::move(inner));
  EXPECT_TRUE(IsValue(eval(Reduce(Lit(""), List({Var("b"), Var("c")}), std::move(body), "s", "n")), S("bbcc")));
  // After the reduce, n means the row's node a again.
  EXPECT_TRUE(IsValue(eval(name), S("a")));
}

// Comprehensions, reduce and list predicates nested in one another count
// against one depth budget: no kind alone is nested 1,000 deep here.
TEST_F(ListExpressionsTest, NestedListExpressionsShareTheDepthBudget) {
  // Wraps x in the three kinds by turns, each over the list [1], so every level runs its body.
  // 1,200 levels hold 400 of each kind.
  auto nested = [](int levels) {
    Expression e = Var("x");
    for (int i = 0; i < levels; ++i) {
      Expression one = Lit(PropertyValue::Array{1});
      switch (i % 3) {
        case 0: e = Comprehension(std::move(one), std::move(e)); break;
        case 1: e = Reduce(Lit(0), std::move(one), std::move(e), "acc", "x"); break;
        default: e = Quantifier("any", std::move(one), Bin(std::move(e), BinaryOperator::Eq, Var("x"))); break;
      }
    }
    return e;
  };
  // The evaluation runs on a stack of 64 << 20 = 67,108,864, so that the depth limit is what stops
  // the deep tree.
  RunOnLargeStack(64 << 20, [&] {
    EXPECT_TRUE(eval(nested(300)));
    EXPECT_TRUE(IsError(eval(nested(1200)), "Runtime error: Expression nested too deeply"));
  });
}

}  // namespace
}  // namespace kestravel::testing
