// expression_to_string: the text form of expressions in plan descriptions;
// expression_as_written: the form messages quote.
#include <gtest/gtest.h>

#include <string>

#include "query/parser/expression_text.h"
#include "query/parser/parse_query.h"

namespace kestravel {
namespace {

// Parses short expressions, or builds very deep trees by hand, and compares the text that two
// printers make of them. expression_to_string gives the form for plans: it names the kind of a
// literal, as in Integer(30), and leaves out grouping parentheses, so different trees can print
// alike. expression_as_written gives query syntax, with parentheses where the grouping would
// change without them. Both are also run on trees of 100,000 levels or more, too deep for a
// printer that calls itself for each level.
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
    // (a OR b) AND c prints as a OR b AND c, just as it would without the parentheses, so this
    // form is for reading and does not keep the grouping. count(*) loses its star, and a CASE
    // argument shrinks to dots.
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
  // Each NOT adds four characters with its space, and x is the last one.
  EXPECT_EQ(text.size(), 100'000 * 4 + 1);
  EXPECT_TRUE(text.starts_with("NOT NOT ") && text.ends_with("NOT x"));
}

// An expression written with only the parentheses it needs reads back as
// it was written; others lose the parentheses that change nothing.
TEST(ExpressionText, MessagesQuoteExpressionsAsWritten) {
  struct Case {
    const char* expression;
    const char* written;  // null: as the expression
  };
  for (const Case& c : std::vector<Case>{
           {"1 + 1", nullptr},
           {"n.age > 30 AND NOT n.banned", nullptr},
           {"(a OR b) AND c", nullptr},
           {"a OR b AND c", nullptr},
           {"(a OR b) XOR (c AND d)", "(a OR b) XOR c AND d"},
           {"(1 + 2) * 3 - 4 / (5 % 6)", nullptr},
           {"1 - (2 - 3)", nullptr},
           {"(1 - 2) - 3", "1 - 2 - 3"},
           {"2 ^ 3 ^ 2", nullptr},
           {"(2 ^ 3) ^ 2", nullptr},
           {"-x ^ 2", nullptr},
           {"-(a + b)", nullptr},
           {"-5 + x", nullptr},
           {"NOT (a = b)", "NOT a = b"},
           {"(NOT a) = b", nullptr},
           {"(a + b) IS NULL", "a + b IS NULL"},
           {"(a = b) IS NOT NULL", nullptr},
           {"n.name STARTS WITH 'A' OR n.name ENDS WITH \"b\" OR n.name CONTAINS 'it\\'s'",
            "n.name STARTS WITH 'A' OR n.name ENDS WITH 'b' OR n.name CONTAINS 'it\\'s'"},
           {"x IN [1, 2.5, null, true, 'a']", nullptr},
           {"n.name =~ 'a.*' AND n.v <> 1", nullptr},
           {"{a: 1, b: [x, 'y']}", nullptr},
           {"{`a b`: 1, c: -0.0, `d``e`: [0.0]}", nullptr},
           {"[1.0, -0.0, 2.5e-7]", nullptr},
           {"{`a b`: x}.`a b` + `x y`.k", nullptr},
           {"`a b`:`C d`", nullptr},
           {"[`a b` IN xs | `a b` + 1]", nullptr},
           {"count(*) + count(DISTINCT n.name) + count(n)", nullptr},
           {"f(1, 2.5, null)", nullptr},
           {"n:Person:Admin", nullptr},
           {"(n:Person).name", nullptr},
           {"(a + b).name", nullptr},
           {"xs[0].name", nullptr},
           {"(xs + ys)[1..2]", nullptr},
           {"xs[..2] + xs[1..]", nullptr},
           {"m['k']", nullptr},
           {"$p + $0", nullptr},
           {"CASE WHEN a THEN 1 ELSE 2 END", nullptr},
           {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", nullptr},
           {"[x IN xs WHERE x > 0 | x * 2]", nullptr},
           {"[x IN xs WHERE x > 0]", nullptr},
           {"all(x IN xs WHERE x > 0) AND none(y IN ys WHERE y IS NULL)", nullptr},
           {"reduce(s = 0, x IN xs | s + x)", nullptr},
           {"[(a)-[r:KNOWS*1..3]->(b:B {v: 1}) WHERE b.w > a.w | b.name]", nullptr},
           {"[p = (a)-[*1..]-(b) | length(p)]", nullptr},
           {"EXISTS { (a)<-[:R]-(:C {k: a.k}) WHERE a.v > 1 }", nullptr},
       }) {
    const std::string query = "RETURN " + std::string(c.expression);
    auto q = parse_query(query);
    ASSERT_TRUE(q.has_value()) << query;
    // Binding strength and side decide: (1 - 2) - 3 drops its parentheses because minus groups to
    // the left, while 1 - (2 - 3) and (2 ^ 3) ^ 2 keep theirs. Strings come out in single quotes
    // whichever quotes they had.
    EXPECT_EQ(expression_as_written(q->return_clause()->items.at(0).expression),
              c.written != nullptr ? c.written : c.expression)
        << query;
  }
  // A pattern written alone, as a predicate.
  auto q = parse_query("MATCH (a) WHERE (a)-->(:B) RETURN a");
  ASSERT_TRUE(q.has_value());
  const auto* match = q->clauses.at(0).as<MatchClause>();
  ASSERT_TRUE(match != nullptr && match->where_clause.has_value());
  // The debug dump shows such a predicate as EXISTS { ... }. Here it must come back as the bare
  // pattern, while one written with EXISTS keeps the word.
  EXPECT_EQ(expression_as_written(*match->where_clause), "(a)-->(:B)");
}

TEST(ExpressionText, WrittenFormOfDeepTrees) {
  // The plan form of the same node is path(p); the written form is the bare name.
  EXPECT_EQ(expression_as_written(Expression(Expression::PathVariable{"p"})), "p");
  Expression e = Expression::variable("x");
  for (int i = 0; i < 100'000; ++i) {
    // The sum holds e on its left and the product holds it on its right, so the tree deepens
    // through both operands. After two turns it reads 2 * (2 * (x + 1) + 1).
    e = Expression::binary(std::move(e), BinaryOperator::Add, Expression::literal(PropertyValue(int64_t{1})));
    e = Expression::binary(Expression::literal(PropertyValue(int64_t{2})), BinaryOperator::Mul, std::move(e));
  }
  const std::string text = expression_as_written(e);
  // A turn puts the ten characters of 2 * () + 1 around what was there, and x adds the last one.
  EXPECT_EQ(text.size(), 100'000 * std::string("2 * () + 1").size() + 1);
  EXPECT_TRUE(text.starts_with("2 * (2 * (") && text.ends_with(") + 1) + 1)"));
  // This is the innermost part: a sum needs parentheses inside a product, but the product needs
  // none inside the next sum.
  EXPECT_NE(text.find("(2 * (x + 1) + 1)"), std::string::npos);
}

}  // namespace
}  // namespace kestravel
