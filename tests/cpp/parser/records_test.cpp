// The syntax-tree records, independent of the grammar: copies, destruction
// of deep trees, errors, literal decoding, SKIP/LIMIT counts and the dump.
#include <gtest/gtest.h>

#include <limits>

#include "query/parser/ast.h"
#include "query/parser/dump.h"
#include "query/parser/literals.h"
#include "query/parser/parse_error.h"
#include "query/parser/row_count.h"

namespace kestravel {
namespace {

// Builds syntax-tree records by hand, with no query text parsed, and checks how they copy, move,
// compare, release, measure and print. The dump functions serve as the main probe: a test changes
// one tree, then compares the printed text of it and its neighbour. Literal decoders are fed raw
// token text, quotes and radix prefixes included. SKIP and LIMIT counts are followed from the
// build-time check, through an optional evaluator callback, to resolution over a whole query with
// its union parts. Results that may fail are tested with ASSERT before their value or error is
// read.
Expression var(const char* n) { return Expression::variable(n); }
Expression lit(PropertyValue v) { return Expression::literal(std::move(v)); }

// Pins the first and last expression codes, so an enumerator added, removed or moved between them
// shifts Parameter off 15 and fails here. A default-built Expression is a Literal, not an empty
// state of its own.
TEST(ExpressionRecord, KindCodesFollowDeclarationOrder) {
  EXPECT_EQ(static_cast<int>(ExpressionKind::PropertyAccess), 0);
  EXPECT_EQ(static_cast<int>(ExpressionKind::Parameter), 15);
  EXPECT_EQ(var("x").kind(), ExpressionKind::Variable);
  EXPECT_EQ(Expression::parameter("p").kind(), ExpressionKind::Parameter);
  EXPECT_EQ(Expression().kind(), ExpressionKind::Literal);
  EXPECT_EQ(static_cast<int>(BinaryOperator::RegexMatch), 19);
  EXPECT_EQ(static_cast<int>(UnaryOperator::IsNotNull), 3);
  EXPECT_EQ(binary_operator_text(BinaryOperator::StartsWith), "STARTS WITH");
  EXPECT_EQ(binary_operator_text(BinaryOperator::Neq), "<>");
  EXPECT_EQ(unary_operator_text(UnaryOperator::IsNotNull), "IS NOT NULL");
  EXPECT_TRUE(is_ordering_comparison(BinaryOperator::Lt));
  EXPECT_TRUE(is_ordering_comparison(BinaryOperator::Ge));
  EXPECT_FALSE(is_ordering_comparison(BinaryOperator::Eq));
  EXPECT_FALSE(is_ordering_comparison(BinaryOperator::RegexMatch));
}

TEST(ExpressionRecord, CopyIsDeepAndIndependent) {
  Expression e = Expression::binary(var("a"), BinaryOperator::Lt, var("b"));
  Expression copy = e;
  // Writes through the copy's left operand. If the two trees shared that child, e would print as
  // (z < b) too.
  copy.as<Expression::BinaryOp>()->left->as<Expression::Variable>()->name = "z";
  EXPECT_EQ(dump_expression(e), "(a < b)");
  EXPECT_EQ(dump_expression(copy), "(z < b)");
  {
    // The block ends the life of the moved tree before e is dumped again, so e must not depend on
    // any node the copy owned.
    Expression moved = std::move(copy);
    EXPECT_EQ(dump_expression(moved), "(z < b)");
  }
  EXPECT_EQ(dump_expression(e), "(a < b)");
  // Compares e with a fresh copy at other addresses, so equality has to go by structure and not by
  // identity.
  EXPECT_TRUE(expression_eq(e, Expression(e)));
}

// The source of each assignment lives inside the target. The assignment must secure the source
// before it releases the old tree, or it would read freed nodes. The value shrinks from ((a + b) *
// c) to (a + b) and then to b.
TEST(ExpressionRecord, AssignFromOwnDescendant) {
  Expression e = Expression::binary(Expression::binary(var("a"), BinaryOperator::Add, var("b")),
                                    BinaryOperator::Mul, var("c"));
  e = *e.as<Expression::BinaryOp>()->left;  // copy from a descendant
  EXPECT_EQ(dump_expression(e), "(a + b)");
  e = std::move(*e.as<Expression::BinaryOp>()->right);  // move from a descendant
  EXPECT_EQ(dump_expression(e), "b");
  std::vector<Expression> args;
  args.push_back(Expression::call("g", {var("x")}));
  Expression f = Expression::call("f", std::move(args));
  // The same hazard with the source held in a vector of call arguments instead of an operand box.
  f = std::move(f.as<Expression::FunctionCall>()->args[0]);
  EXPECT_EQ(dump_expression(f), "g(x)");
}

TEST(ExpressionRecord, DeepTreesAreReleasedWithoutDeepRecursion) {
  // Far deeper than any native stack would take with one frame per level.
  Expression e = lit(int64_t{1});
  for (int i = 0; i < 200'000; ++i) {
    // The old tree becomes the left child of the new one. Moving it keeps each pass cheap; a copy
    // would duplicate the whole chain every time.
    e = Expression::binary(std::move(e), BinaryOperator::Add, lit(int64_t{1}));
  }
  Expression n = var("x");
  // This chain is not measured. It is there so that release is also exercised through unary
  // operands.
  for (int i = 0; i < 200'000; ++i) n = Expression::unary(UnaryOperator::Not, std::move(n));
  Expression f = var("x");
  for (int i = 0; i < 300'000; ++i) {
    // Filled by push_back because a braced list would copy its elements, which means a deep copy
    // of the growing chain on every pass.
    std::vector<Expression> args;
    args.push_back(std::move(f));
    f = Expression::call("f", std::move(args));
  }
  // A leaf counts as one level and each wrap adds one, so 200,000 additions over one literal give
  // 200,001.
  EXPECT_EQ(expression_depth(e), 200'001u);
  EXPECT_EQ(expression_depth(f), 300'001u);
  // Destructors run at the end of scope.
}

TEST(ExpressionRecord, DepthCountsPatternExpressions) {
  NodePattern node;
  node.property_expressions.emplace_back("k", Expression::binary(var("a"), BinaryOperator::Add, var("b")));
  PatternPart part;
  part.start = node;
  Expression exists(Expression::PatternExists{{part}, {}});
  // The levels are the exists expression, the addition in the node's property, and its operands a
  // and b. The pattern records in between add none.
  EXPECT_EQ(expression_depth(exists), 3u);
  Expression copy = exists;
  EXPECT_TRUE(expression_eq(copy, exists));
}

TEST(ExpressionRecord, SliceBoundsAbsentAndNullDiffer) {
  // Empty braces leave the lower bound out, while the next slice has a bound whose value is null.
  // The two must stay distinct in the dump and in comparison.
  Expression absent(Expression::Slice{ExprBox(var("xs")), {}, ExprBox(lit(int64_t{2}))});
  Expression null_from(Expression::Slice{ExprBox(var("xs")), ExprBox(lit(PropertyValue())),
                                         ExprBox(lit(int64_t{2}))});
  EXPECT_EQ(dump_expression(absent), "xs[..2]");
  EXPECT_EQ(dump_expression(null_from), "xs[null..2]");
  EXPECT_FALSE(expression_eq(absent, null_from));
}

TEST(ParsedQueryRecord, DefaultIsEmptyAndCopiesAreDeep) {
  ParsedQuery q;
  EXPECT_EQ(dump_query(q), "");
  q.show_constraints = true;
  EXPECT_EQ(dump_query(q), "show_constraints: true\n");

  ParsedQuery outer;
  ReturnClause ret;
  ret.items.push_back(ProjectionItem{var("n"), std::nullopt});
  SubqueryClause sub;
  // A default-built SubqueryClause already owns a query, so it can be filled without allocating
  // one first.
  sub.query->clauses.push_back(Clause{ret});
  outer.clauses.push_back(Clause{std::move(sub)});
  outer.union_parts.emplace_back(ParsedQuery(), true);
  ParsedQuery copy = outer;
  // Returns a borrowed pointer to the nested query, so its address can be compared and its
  // contents edited in place. The ParsedQuery passed in keeps ownership.
  auto inner = [](ParsedQuery& q) { return q.clauses[0].as<SubqueryClause>()->query.get(); };
  ASSERT_NE(inner(copy), inner(outer));
  inner(copy)->return_clause()->items[0].alias = "m";
  EXPECT_FALSE(inner(outer)->return_clause()->items[0].alias.has_value());
  ASSERT_EQ(copy.union_parts.size(), 1u);
  EXPECT_NE(copy.union_parts[0].query.get(), outer.union_parts[0].query.get());
  // The nested clause is indented by two spaces below its CALL. The union part holds an empty
  // query, so only its header line appears, and the flag true given above prints as ALL.
  EXPECT_EQ(dump_query(copy), "clause: CALL { ... }\n  clause: RETURN n AS m\nunion_parts: UNION ALL\n");
}

TEST(ParseErrorRecord, DisplayAndDebugForms) {
  EXPECT_EQ(ParseError::semantic("Missing label").to_string(), "Semantic error: Missing label");
  EXPECT_EQ(ParseError::unsupported("FOREACH before WITH").to_string(),
            "Unsupported feature: FOREACH before WITH");
  // The syntax form keeps the structured grammar error beside the message, so a caller can still
  // read the expected rules after conversion.
  SyntaxError grammar_error;
  grammar_error.expected = {Rule::EOI};
  ParseError syntax = ParseError::syntax(grammar_error);
  EXPECT_EQ(syntax.to_string(), "Parse error: " + grammar_error.to_string());
  ASSERT_TRUE(syntax.syntax_error.has_value());
  EXPECT_EQ(syntax.syntax_error->expected, std::vector<Rule>{Rule::EOI});
  EXPECT_EQ(ParseError::semantic("x").fmt_debug(), "SemanticError(\"x\")");
  EXPECT_EQ(ParseError::unsupported("y").fmt_debug(), "UnsupportedFeature(\"y\")");
}

// The literal is given with its quotes, as written in a query. The decoded text is a C string, so
// a result with an embedded NUL cannot be expressed as a case here.
struct StringCase {
  const char* literal;
  const char* decoded;
};

TEST(StringLiteral, Decodes) {
  const StringCase cases[] = {
      {"'it\\'s'", "it's"},
      {"\"a\\tb\"", "a\tb"},
      {"'\\u0041'", "A"},
      {"'\\U0001F600'", "\xF0\x9F\x98\x80"},
      {"'x\\uD800y'", "xy"},
      {"'x\\U00110000y'", "xy"},
      {"''", ""},
      {"\"\\\"q\\\"\"", "\"q\""},
      {"'\\\"'", "\""},
      {"\"\\'\"", "'"},
      {"'\\b\\f\\n\\r\\\\'", "\b\f\n\r\\"},
      {"'caf\\u00e9'", "caf\xC3\xA9"},
      // Unknown escapes give the escaped character, multi-byte ones whole.
      {"'\\q'", "q"},
      {"'\\N'", "N"},
      {"'a\\\xC3\xA9'", "a\xC3\xA9"},
      // Too few hexadecimal digits: kept as written.
      {"'\\u12'", "\\u12"},
      {"'\\u12g4'", "\\u12g4"},
      {"'\\U0001F60'", "\\U0001F60"},
      {"'\\u'", "\\u"},
      // Raw line breaks and the other quote stay.
      {"'a\nb\"c'", "a\nb\"c"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_string_literal(c.literal), c.decoded) << c.literal;
  // Malformed input from outside the grammar never reads past the text.
  EXPECT_EQ(decode_string_literal("'\\"), "");
  // A single quote is both the first and the last character, so stripping one from each end must
  // not give a negative length.
  EXPECT_EQ(decode_string_literal("'"), "");
  EXPECT_EQ(decode_string_literal("'ab\\'"), "ab\\");
  // F0 announces a four-byte UTF-8 character, but only that byte is left before the quote. The
  // copy must be bounded by the remaining text and not by the announced length.
  EXPECT_EQ(decode_string_literal("'\\\xF0'"), "\xF0");
}

TEST(NumberLiteral, Integers) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // Prefix letters and hexadecimal digits are accepted in either case. For example, 0xff is 15 *
  // 16 + 15 = 255 and 0o17 is 8 + 7 = 15.
  const Case ok[] = {
      {"0", 0},
      {"42", 42},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"0xff", 255},
      {"0XFF", 255},
      {"0x7FFFFFFFFFFFFFFF", std::numeric_limits<int64_t>::max()},
      {"0o17", 15},
  };
  for (const auto& c : ok) {
    auto v = parse_integer_literal(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // 2^63 has no Integer of its own: only its negation fits.
  for (const char* bad : {"9223372036854775808", "0x8000000000000000", "0X8000000000000000",
                          "0o1000000000000000000000", "0O1000000000000000000000",
                          "9223372036854775809", "18446744073709551616", "0x8000000000000001",
                          "99999999999999999999999999999"}) {
    // The inputs include 2^63 in three bases, values just above it, and 2^64. The last would wrap
    // to 0 in an unsigned 64-bit accumulator, so overflow has to be noticed while digits are read
    // and not from the final value.
    auto v = parse_integer_literal(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_EQ(v.error().to_string(),
              "Semantic error: Integer overflow: number too large to fit in target type");
  }
}

// The text comes without its minus sign and the result is already negated. That lets the magnitude
// 2^63 through, which has a negative Integer but no positive one. The octal case is 1 followed by
// 21 zeros, or 8^21 = 2^63.
TEST(NumberLiteral, NegatedIntegers) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case negated[] = {
      {"0", 0},
      {"5", -5},
      {"9223372036854775807", -std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"0x8000000000000000", std::numeric_limits<int64_t>::min()},
      {"0O1000000000000000000000", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : negated) {
    auto v = parse_negated_integer_literal(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // One past 2^63 is already too large, since the negative range ends exactly there.
  for (const char* bad : {"9223372036854775809", "0x8000000000000001", "18446744073709551616"}) {
    auto v = parse_negated_integer_literal(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_EQ(v.error().to_string(),
              "Semantic error: Integer overflow: number too large to fit in target type");
  }
}

TEST(NumberLiteral, Floats) {
  EXPECT_EQ(parse_float_literal("1.5").value(), 1.5);
  EXPECT_EQ(parse_float_literal(".5").value(), 0.5);
  EXPECT_EQ(parse_float_literal("2.5E-3").value(), 2.5e-3);
  EXPECT_EQ(parse_float_literal("1e308").value(), 1e308);
  // Too small for a double is not an error: the value underflows to zero, unlike the overflow
  // cases below.
  EXPECT_EQ(parse_float_literal("1e-400").value(), 0.0);
  EXPECT_EQ(parse_float_literal("0.000001e-330").value(), 0.0);
  EXPECT_EQ(parse_float_literal("007.5").value(), 7.5);
  // The value decides, not the written exponent. 123.0e307 is 1.23e309 and 1000000000e300 is
  // 1e309, both above the double maximum of about 1.8e308 although their exponents look harmless.
  for (const char* big : {"1e309", "123.0e307", "1000000000e300"}) {
    auto v = parse_float_literal(big);
    ASSERT_FALSE(v.has_value()) << big;
    EXPECT_EQ(v.error().to_string(), "Semantic error: Floating point number is too large");
  }
}

// Only a literal, or a minus sign over a numeric literal, yields a constant here. Other input
// gives an empty result and not an error, so the caller must handle absence.
TEST(NumberLiteral, ConstantValue) {
  EXPECT_EQ(constant_value(lit(int64_t{3})).value(), PropertyValue(int64_t{3}));
  EXPECT_EQ(constant_value(Expression::unary(UnaryOperator::Negate, lit(int64_t{3}))).value(),
            PropertyValue(int64_t{-3}));
  // The smallest Integer has no negation: left to the evaluator.
  EXPECT_FALSE(constant_value(Expression::unary(UnaryOperator::Negate, lit(std::numeric_limits<int64_t>::min())))
                   .has_value());
  EXPECT_EQ(constant_value(Expression::unary(UnaryOperator::Negate, lit(1.5))).value(), PropertyValue(-1.5));
  EXPECT_FALSE(constant_value(Expression::unary(UnaryOperator::Negate, lit("a"))).has_value());
  EXPECT_FALSE(constant_value(var("x")).has_value());
  EXPECT_FALSE(constant_value(Expression::parameter("p")).has_value());
  // This variant gives null where constant_value gives nothing, so a null from it does not show
  // that a null literal was written.
  EXPECT_TRUE(expression_to_property_value(var("x")).is_null());
}

TEST(RowCount, BuildTimeChecks) {
  // The result has two layers. An error means the count is refused, an empty optional means it is
  // deferred, and a number is the final count. Calling value() strips only the error layer.
  auto count = [](const Expression& e) { return check_skip_limit(e, "LIMIT"); };
  EXPECT_EQ(count(lit(int64_t{0})).value(), std::optional<uint64_t>(0));
  EXPECT_EQ(count(lit(int64_t{10})).value(), std::optional<uint64_t>(10));
  // Arithmetic on literals is folded at once: 1 + 1 gives 2, and 7 / 2 below gives 3 by integer
  // division.
  EXPECT_EQ(count(Expression::binary(lit(int64_t{1}), BinaryOperator::Add, lit(int64_t{1}))).value(),
            std::optional<uint64_t>(2));
  EXPECT_EQ(count(Expression::binary(lit(int64_t{7}), BinaryOperator::Div, lit(int64_t{2}))).value(),
            std::optional<uint64_t>(3));
  // A parameter, or a part only the evaluator computes, defers the count.
  EXPECT_EQ(count(Expression::parameter("n")).value(), std::nullopt);
  // A function call defers the count even when its argument is a literal; the check does not
  // compute it.
  EXPECT_EQ(count(Expression::call("toInteger", {lit("5")})).value(), std::nullopt);
  EXPECT_EQ(count(Expression::binary(lit(int64_t{1}), BinaryOperator::Add, Expression::call("abs", {lit(int64_t{-2})})))
                .value(),
            std::nullopt);
  EXPECT_EQ(count(Expression::binary(Expression::parameter("n"), BinaryOperator::Add, lit(int64_t{1})))
                .value(),
            std::nullopt);

  struct Bad {
    Expression e;
    const char* message;
  };
  std::vector<Bad> bad;
  bad.push_back({var("n"), "Semantic error: LIMIT value cannot refer to variables"});
  bad.push_back({Expression::property("n", "x"), "Semantic error: LIMIT value cannot refer to variables"});
  // The variable wins over the parameter. Deferring because of $p alone would let the reference to
  // n slip past the build-time check.
  bad.push_back({Expression::binary(Expression::parameter("p"), BinaryOperator::Add, var("n")),
                 "Semantic error: LIMIT value cannot refer to variables"});
  // The search for variables also goes into call arguments, so the call does not lead to a
  // deferral here.
  bad.push_back({Expression::call("size", {var("xs")}), "Semantic error: LIMIT value cannot refer to variables"});
  bad.push_back({lit(2.5), "Semantic error: Floating point value for LIMIT is not allowed"});
  bad.push_back({lit(int64_t{-1}), "Semantic error: Negative value for LIMIT: -1"});
  // The sign is checked on the folded result: both operands are non-negative, yet 1 - 3 = -2 is
  // refused and reported with that value.
  bad.push_back({Expression::binary(lit(int64_t{1}), BinaryOperator::Sub, lit(int64_t{3})),
                 "Semantic error: Negative value for LIMIT: -2"});
  bad.push_back({lit("5"), "Semantic error: LIMIT value must be a non-negative integer"});
  bad.push_back({lit(PropertyValue()), "Semantic error: LIMIT value must be a non-negative integer"});
  bad.push_back({Expression::binary(lit(std::numeric_limits<int64_t>::max()), BinaryOperator::Add,
                                    lit(int64_t{1})),
                 "Semantic error: Integer overflow in LIMIT value"});
  bad.push_back({Expression::binary(lit(int64_t{1}), BinaryOperator::Mod, lit(int64_t{0})),
                 "Semantic error: Division by zero in LIMIT value"});
  for (const auto& b : bad) {
    auto r = count(b.e);
    ASSERT_FALSE(r.has_value()) << dump_expression(b.e);
    EXPECT_EQ(r.error().to_string(), b.message) << dump_expression(b.e);
  }
}

// A count only the evaluator computes is evaluated once, whole, and its
// value checked as a literal's would be.
TEST(RowCount, ComputedCountsGoThroughTheEvaluator) {
  // The call to f makes the sum impossible to fold. The evaluator below supplies the value of the
  // whole sum, so f needs no definition.
  const Expression e = Expression::binary(Expression::call("f", {}), BinaryOperator::Add, lit(int64_t{1}));
  struct Outcome {
    // Either the evaluated value or the evaluator's error text, which comes back with the semantic
    // error prefix in front.
    std::expected<PropertyValue, std::string> value;
    const char* message;  // nullptr: the count 4
  };
  const Outcome outcomes[] = {
      {PropertyValue(int64_t{4}), nullptr},
      {PropertyValue(int64_t{-3}), "Semantic error: Negative value for LIMIT: -3"},
      {PropertyValue(2.5), "Semantic error: Floating point value for LIMIT is not allowed"},
      {PropertyValue("4"), "Semantic error: LIMIT value must be a non-negative integer"},
      {PropertyValue(), "Semantic error: LIMIT value must be a non-negative integer"},
      {std::unexpected(std::string("Division by zero")), "Semantic error: Division by zero"},
  };
  for (const Outcome& o : outcomes) {
    // Reset for each outcome, so the check below proves one evaluation per resolution, including
    // those that end in an error.
    int calls = 0;
    RowCountEvaluator evaluate = [&](const Expression& given) {
      ++calls;
      // Comparing addresses shows that the evaluator receives the caller's whole expression,
      // neither a copy nor just the call inside it.
      EXPECT_EQ(&given, &e);
      return o.value;
    };
    auto r = resolve_row_count(e, "LIMIT", evaluate);
    EXPECT_EQ(calls, 1);
    if (o.message == nullptr) {
      EXPECT_EQ(r.value(), 4u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().to_string(), o.message);
    }
  }
  // Without an evaluator it is no count; a parameter left is never evaluated.
  EXPECT_EQ(resolve_row_count(e, "LIMIT").error().to_string(), "Semantic error: LIMIT value must be a non-negative integer");
  // The next expression holds both a call and a parameter. The counter must stay at 0, because the
  // unresolved parameter has to be found before the evaluator is asked.
  int calls = 0;
  auto r = resolve_row_count(Expression::binary(Expression::call("f", {}), BinaryOperator::Add, Expression::parameter("n")),
                             "SKIP", [&](const Expression&) -> std::expected<PropertyValue, std::string> {
                               ++calls;
                               return PropertyValue(int64_t{1});
                             });
  EXPECT_EQ(r.error().to_string(), "Semantic error: Unresolved parameter in SKIP value: $n");
  EXPECT_EQ(calls, 0);
}

TEST(RowCount, ResolvesKeptExpressionsAfterSubstitution) {
  ParsedQuery q;
  WithClause with;
  // Until resolution the count lives in skip_expression; the numeric skip field is filled from it
  // later.
  with.skip_expression = Expression::binary(lit(int64_t{2}), BinaryOperator::Mul, Expression::parameter("page"));
  q.clauses.push_back(Clause{std::move(with)});
  ReturnClause ret;
  ret.limit_expression = Expression::parameter("n");
  q.clauses.push_back(Clause{std::move(ret)});
  auto with_of = [](ParsedQuery& p) { return p.clauses[0].as<WithClause>(); };
  // Unsubstituted parameters are refused, the first in written order.
  auto r = resolve_row_counts(q);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Semantic error: Unresolved parameter in SKIP value: $page");
  // Plays the part of parameter substitution by putting 3 in place of $page. The SKIP of WITH now
  // passes, so the next error comes from the LIMIT of RETURN.
  with_of(q)->skip_expression = Expression::binary(lit(int64_t{2}), BinaryOperator::Mul, lit(int64_t{3}));
  r = resolve_row_counts(q);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Semantic error: Unresolved parameter in LIMIT value: $n");

  q.return_clause()->limit_expression = lit(int64_t{5});
  ParsedQuery sub;
  ReturnClause sub_return;
  sub_return.skip_expression = lit(int64_t{-4});
  sub.clauses.push_back(Clause{std::move(sub_return)});
  // The bad count sits in a union part, so resolution must descend into those as well as the main
  // clauses.
  q.union_parts.emplace_back(sub, false);
  r = resolve_row_counts(q);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Semantic error: Negative value for SKIP: -4");

  // Edits the query held by the union part; the local sub is no longer the one being resolved.
  q.union_parts[0].query->return_clause()->skip_expression = lit(int64_t{4});
  ASSERT_TRUE(resolve_row_counts(q).has_value());
  // Success stores the number in limit and clears limit_expression. The WITH clause gets 2 * 3 = 6
  // and the union part gets 4.
  EXPECT_EQ(q.return_clause()->limit, std::optional<uint64_t>(5));
  EXPECT_FALSE(q.return_clause()->limit_expression.has_value());
  EXPECT_EQ(with_of(q)->skip, std::optional<uint64_t>(6));
  EXPECT_EQ(q.union_parts[0].query->return_clause()->skip, std::optional<uint64_t>(4));
}

TEST(Dump, ValuesAndPatterns) {
  PropertyMap m;
  // The keys go in as b, then a, but print as a, then b, which keeps the dump independent of
  // insertion order.
  m["b"] = PropertyValue(int64_t{2});
  m["a"] = PropertyValue("x");
  EXPECT_EQ(dump_value(PropertyValue(m)), "{a: \"x\", b: 2}");
  EXPECT_EQ(dump_value(PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1}), PropertyValue(2.5)})),
            "[1, 2.5]");
  // The trailing .0 keeps a whole float distinct from the integer 1 in dumps.
  EXPECT_EQ(dump_value(PropertyValue(1.0)), "1.0");

  PatternPart part;
  part.variable = "p";
  part.start.variable = "a";
  part.start.labels = {"A", "B"};
  // An empty map that is present prints as {}, so the dump can tell it from an unset one.
  // Properties given as expressions follow separately after a plus sign.
  part.start.properties = PropertyMap{};
  part.start.property_expressions.emplace_back("k", Expression::parameter("x"));
  PatternStep step;
  step.relationship.variable = "r";
  step.relationship.types = {"T", "U"};
  step.relationship.direction = RelationshipDirection::Incoming;
  // A lower bound of 1 with no upper bound prints as *1.. with the end left open.
  step.relationship.range = HopRange{1, std::nullopt};
  step.node.properties_expression = ExprBox(Expression::parameter("props"));
  part.chain.push_back(std::move(step));
  // With no variable, types or range, the relationship prints as a bare arrow without brackets,
  // and its default node prints as ().
  PatternStep plain;
  plain.relationship.direction = RelationshipDirection::Outgoing;
  part.chain.push_back(std::move(plain));
  // The path kind wraps the whole chain in the output, while the path variable p stays outside the
  // call.
  part.shortest_path = ShortestPathKind::Shortest;
  EXPECT_EQ(dump_pattern({part}), "p = shortestPath((a:A:B {} +{k: $x})<-[r:T|U*1..]-($props)-->())");
}

}  // namespace
}  // namespace kestravel
