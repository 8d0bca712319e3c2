// expression_to_string: the text form of expressions in plan descriptions.
#include <gtest/gtest.h>

#include <string>

#include "query/parser/expression_text.h"
#include "query/parser/parse_query.h"

namespace kestravel {
namespace {

TEST(ExpressionText, ParsedExpressionsReadAsInPlans) {
  struct Case {
    const char* query;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {"RETURN n.age > 30 AND NOT n.banned", "n.age > Integer(30) AND NOT n.banned"},
           {"RETURN (a OR b) AND c", "a OR b AND c"},
           {"RETURN count(DISTINCT n.name)", "count(DISTINCT n.name)"},
           {"RETURN count(*)", "count()"},
           {"RETURN -x", "- x"},
           {"RETURN f(CASE WHEN a THEN 1 END)", "f(...)"},
           {"RETURN x IS NULL, y IS NOT NULL", "x IS NULL"},
           {"RETURN n.name STARTS WITH 'A'", "n.name STARTS WITH String(\"A\")"},
           {"RETURN f(1, 2.5, null)", "f(Integer(1), Float(2.5), Null)"},
       }) {
    auto q = parse_query(c.query);
    ASSERT_TRUE(q.has_value()) << c.query;
    EXPECT_EQ(expression_to_string(q->return_clause()->items.at(0).expression), c.text) << c.query;
  }
  auto q = parse_query("RETURN x IS NULL, y IS NOT NULL");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(expression_to_string(q->return_clause()->items.at(1).expression), "y IS NOT NULL");
}

TEST(ExpressionText, PathVariableAndDeepTrees) {
  EXPECT_EQ(expression_to_string(Expression(Expression::PathVariable{"p"})), "path(p)");
  EXPECT_EQ(expression_to_string(Expression::parameter("limit")), "$limit");
  // A chain far deeper than any call stack would take.
  Expression e = Expression::variable("x");
  std::string want = "x";
  for (int i = 0; i < 100'000; ++i) e = Expression::unary(UnaryOperator::Not, std::move(e));
  std::string text = expression_to_string(e);
  EXPECT_EQ(text.size(), 100'000 * 4 + 1);
  EXPECT_TRUE(text.starts_with("NOT NOT ") && text.ends_with("NOT x"));
}

}  // namespace
}  // namespace kestravel
