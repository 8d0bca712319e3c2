/*
 * Checks the unary and binary operators by calling them directly on values, with no query text or
 * store. Most tests are tables of operands and a wanted value or error text, run by two shared
 * loops; the rest cover the regex cache, the agreement of the two evaluation paths, and date
 * arithmetic. Together they fix how null, NaN, mixed kinds, overflow and calendar limits come out.
 * Date tests state moments as milliseconds since 1970, computed by a small helper.
 */
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "eval/eval_test_util.h"
#include "query/eval/operators.h"

namespace kestravel {
namespace {

using namespace kestravel::testing;
using Op = BinaryOperator;
using U = UnaryOperator;

// The name only labels a failure; op, left and right alone decide what is evaluated, so a name and
// its operands must be kept in step by hand.
struct BinCase {
  const char* name;
  Op op;
  Value left;
  Value right;
  Value want;
};

// EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells which
// row it was.
void RunValueCases(const std::vector<BinCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_TRUE(IsValue(evaluate_binary_op(c.op, c.left, c.right), c.want)) << c.name;
  }
}

// The error is the full display text with its kind prefix, such as "Type error: ", so a change of
// kind or wording fails the row.
struct ErrCase {
  const char* name;
  Op op;
  Value left;
  Value right;
  const char* error;
};

void RunErrorCases(const std::vector<ErrCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_TRUE(IsError(evaluate_binary_op(c.op, c.left, c.right), c.error)) << c.name;
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Wraps a whole Node, where Value::node_ref holds just an id. Tests mix both forms to show that
// they compare alike.
Value node_value(uint64_t id) { return Value::node(Node(NodeId{id})); }

TEST(BinaryOps, Comparison) {
  // Operands of different kinds still have an order: a Boolean sorts before a number and a number
  // before a string. A string equals a Boolean when it spells it in any of the tested cases, so
  // 'yes' equals neither true nor false. Durations compare by component, not by length: one day
  // against 90,000 seconds is not less, although a day has 86,400 seconds, because days are looked
  // at before seconds.
  RunValueCases({
      {"1 = 1.0", Op::Eq, I(1), F(1.0), B(true)},
      {"1 <> 1.0", Op::Neq, I(1), F(1.0), B(false)},
      {"1 = 'a'", Op::Eq, I(1), S("a"), B(false)},
      {"'TRUE' = true", Op::Eq, S("TRUE"), B(true), B(true)},
      {"'False' = false", Op::Eq, S("False"), B(false), B(true)},
      {"'yes' = true", Op::Eq, S("yes"), B(true), B(false)},
      {"'yes' = false", Op::Eq, S("yes"), B(false), B(false)},
      {"1 = DateTime(1)", Op::Eq, I(1), DT(1), B(true)},
      {"'1' = 1", Op::Eq, S("1"), I(1), B(false)},
      {"NaN = NaN", Op::Eq, F(kNaN), F(kNaN), B(false)},
      {"1 < 'a'", Op::Lt, I(1), S("a"), B(true)},
      {"'a' < 1", Op::Lt, S("a"), I(1), B(false)},
      {"true < 0", Op::Lt, B(true), I(0), B(true)},
      {"'B' < 'a'", Op::Lt, S("B"), S("a"), B(true)},
      {"1 < 1.5", Op::Lt, I(1), F(1.5), B(true)},
      {"2 >= 2", Op::Ge, I(2), I(2), B(true)},
      {"2 <= 1", Op::Le, I(2), I(1), B(false)},
      {"3 > 2.5", Op::Gt, I(3), F(2.5), B(true)},
      // -0.0 is 0.0 to every comparison.
      {"-0.0 < 0.0", Op::Lt, F(-0.0), F(0.0), B(false)},
      {"-0.0 >= 0.0", Op::Ge, F(-0.0), F(0.0), B(true)},
      {"0.0 > -0.0", Op::Gt, F(0.0), F(-0.0), B(false)},
      {"-0.0 < 0.5", Op::Lt, F(-0.0), F(0.5), B(true)},
      {"0 < -0.0", Op::Lt, I(0), F(-0.0), B(false)},
      {"1 < NaN", Op::Lt, I(1), F(kNaN), PNull()},
      {"NaN >= 1", Op::Ge, F(kNaN), I(1), PNull()},
      {"1.0 < NaN", Op::Lt, F(1.0), F(kNaN), PNull()},
      {"'ab' < 'abc'", Op::Lt, S("ab"), S("abc"), B(true)},
      {"[1] < [1, 0]", Op::Lt, Arr({1}), Arr({1, 0}), B(true)},
      {"Duration order", Op::Lt, Dur(0, 1, 0), Dur(0, 0, 90000), B(false)},
      {"null = null", Op::Eq, PNull(), PNull(), VNull()},
      {"1 < null", Op::Lt, I(1), PNull(), VNull()},
      {"Value::Null <> 1", Op::Neq, VNull(), I(1), VNull()},
  });
}

// A NaN operand of "<", "<=", ">" or ">=" gives null whatever its sign bit,
// also when met inside two lists before they differ; "=" and "<>" stay IEEE.
TEST(BinaryOps, NaNHasNoOrder) {
  // Negation flips the sign bit. A total order would put the two NaNs at opposite ends, so both
  // signs are needed to show that neither gets a place here.
  const double neg_nan = -kNaN;
  // Lists are walked from the front and the first differing pair decides. In [1, NaN] < [2, NaN]
  // that is 1 against 2, so the NaN is not reached; in [NaN] < [NaN, 1] the NaN comes before the
  // length matters. Inside lists an Integer ranks before a Float whatever their sizes, hence [2] <
  // [1.5] is true, though bare numbers compare by value. A null element also has a rank and does
  // not make the result null.
  RunValueCases({
      {"NaN < 1.0", Op::Lt, F(kNaN), F(1.0), PNull()},
      {"-NaN < 1.0", Op::Lt, F(neg_nan), F(1.0), PNull()},
      {"1.0 > -NaN", Op::Gt, F(1.0), F(neg_nan), PNull()},
      {"NaN >= NaN", Op::Ge, F(kNaN), F(kNaN), PNull()},
      {"-NaN <= -NaN", Op::Le, F(neg_nan), F(neg_nan), PNull()},
      {"NaN > -inf", Op::Gt, F(kNaN), F(-kInf), PNull()},
      {"-NaN < inf", Op::Lt, F(neg_nan), F(kInf), PNull()},
      {"1 > -NaN", Op::Gt, I(1), F(neg_nan), PNull()},
      {"NaN < 'a'", Op::Lt, F(kNaN), S("a"), PNull()},
      {"NaN = NaN", Op::Eq, F(kNaN), F(kNaN), B(false)},
      {"-NaN <> -NaN", Op::Neq, F(neg_nan), F(neg_nan), B(true)},
      {"[1.0, NaN] < [1.0, 2.0]", Op::Lt, Arr({1.0, kNaN}), Arr({1.0, 2.0}), PNull()},
      {"[-NaN] < [1]", Op::Lt, Arr({neg_nan}), Arr({1}), PNull()},
      {"[[NaN]] >= [[NaN]]", Op::Ge, Arr({PropertyValue::Array{kNaN}}), Arr({PropertyValue::Array{kNaN}}),
       PNull()},
      {"[1, NaN] < [2, NaN] (decided first)", Op::Lt, Arr({1, kNaN}), Arr({2, kNaN}), B(true)},
      {"[NaN] < [NaN, 1] (NaN met first)", Op::Lt, Arr({kNaN}), Arr({kNaN, 1}), PNull()},
      {"Vector [NaN] < [1]", Op::Lt, Vec({std::nanf("")}), Vec({1.0f}), PNull()},
      {"Vector [1, NaN] < [2, NaN]", Op::Lt, Vec({1.0f, std::nanf("")}), Vec({2.0f, std::nanf("")}), B(true)},
      {"List [n, NaN] < [n, 1.0]", Op::Lt, Value::list({Value::node_ref(NodeId{1}), F(kNaN)}),
       Value::list({Value::node_ref(NodeId{1}), F(1.0)}), PNull()},
      // Neighbours that keep their answers.
      {"1.0 < 2.0", Op::Lt, F(1.0), F(2.0), B(true)},
      {"-inf < inf", Op::Lt, F(-kInf), F(kInf), B(true)},
      {"[1.0, 2.0] < [1.0, 3.0]", Op::Lt, Arr({1.0, 2.0}), Arr({1.0, 3.0}), B(true)},
      {"[[1], 2] > [[1]]", Op::Gt, Arr({PropertyValue::Array{1}, 2}), Arr({PropertyValue::Array{1}}), B(true)},
      {"[2] < [1.5] (Integer elements rank first)", Op::Lt, Arr({2}), Arr({1.5}), B(true)},
      {"Vector [-0.0] < [0.0]", Op::Lt, Vec({-0.0f}), Vec({0.0f}), B(false)},
      {"Vector [-0.0] <= [0.0]", Op::Le, Vec({-0.0f}), Vec({0.0f}), B(true)},
      {"Vector [-0.0, 1] < [0.0, 2]", Op::Lt, Vec({-0.0f, 1.0f}), Vec({0.0f, 2.0f}), B(true)},
      {"[-0.0] < [0.0]", Op::Lt, Arr({-0.0}), Arr({0.0}), B(false)},
      {"[-0.0] >= [0.0]", Op::Ge, Arr({-0.0}), Arr({0.0}), B(true)},
      {"[null] < [1]", Op::Lt, Arr({PropertyValue()}), Arr({1}), B(true)},
  });
}

TEST(BinaryOps, GraphIdentity) {
  // Nodes and edges are equal when their ids are: edge 3 matches another edge 3 with different
  // ends and type. A node and an edge with the same id give null, not false. Beside a plain value
  // a node acts like null: node = 5 and node + 1 are null, and node AND false is false, just as
  // null AND false is.
  RunValueCases({
      {"node = its ref", Op::Eq, node_value(5), Value::node_ref(NodeId{5}), B(true)},
      {"node <> other ref", Op::Neq, node_value(5), Value::node_ref(NodeId{6}), B(true)},
      {"edge ref = edge ref", Op::Eq, Value::edge_ref(EdgeId{3}, NodeId{1}, NodeId{2}, EdgeType("R")),
       Value::edge(Edge(EdgeId{3}, NodeId{9}, NodeId{9}, EdgeType("X"))), B(true)},
      {"path = path", Op::Eq, Value::path({NodeId{1}, NodeId{2}}, {EdgeId{1}}),
       Value::path({NodeId{1}, NodeId{2}}, {EdgeId{1}}), B(true)},
      {"path <> other path", Op::Neq, Value::path({NodeId{1}}, {}), Value::path({NodeId{2}}, {}),
       B(true)},
      {"node = edge (same id)", Op::Eq, Value::node_ref(NodeId{3}),
       Value::edge_ref(EdgeId{3}, NodeId{1}, NodeId{2}, EdgeType("R")), VNull()},
      {"node = 5", Op::Eq, node_value(5), I(5), VNull()},
      {"node + 1", Op::Add, node_value(5), I(1), VNull()},
      {"node AND false", Op::And, node_value(5), B(false), B(false)},
  });
}

TEST(BinaryOps, ThreeValuedLogic) {
  // Null means unknown, so the result is null unless the other operand settles it: false settles
  // AND, true settles OR, and nothing settles XOR. A null also comes before the type check, so
  // null AND 1 is null rather than an error.
  RunValueCases({
      {"null AND false", Op::And, PNull(), B(false), B(false)},
      {"false AND null", Op::And, B(false), VNull(), B(false)},
      {"null AND true", Op::And, PNull(), B(true), VNull()},
      {"null OR true", Op::Or, PNull(), B(true), B(true)},
      {"null OR false", Op::Or, VNull(), B(false), VNull()},
      {"null AND 1", Op::And, PNull(), I(1), VNull()},
      {"null XOR true", Op::Xor, PNull(), B(true), VNull()},
      {"true XOR true", Op::Xor, B(true), B(true), B(false)},
      {"true XOR false", Op::Xor, B(true), B(false), B(true)},
      {"true AND true", Op::And, B(true), B(true), B(true)},
      {"false OR true", Op::Or, B(false), B(true), B(true)},
  });
  // The row false AND 1 shows that a false left side does not skip the check of the right side.
  // With no null present, both operands must be Booleans.
  RunErrorCases({
      {"1 AND true", Op::And, I(1), B(true), "Type error: AND requires booleans"},
      {"false AND 1", Op::And, B(false), I(1), "Type error: AND requires booleans"},
      {"1 OR true", Op::Or, I(1), B(true), "Type error: OR requires booleans"},
      {"'a' XOR true", Op::Xor, S("a"), B(true), "Type error: XOR requires booleans"},
  });
}

TEST(BinaryOps, Addition) {
  // A list on either side wins over text, so 'a' + [1] is the list ['a', 1], not a string. Two
  // lists are joined rather than nested, and a Vector joins as Floats. Null is not appended: [] +
  // null is null. Text drops the fraction of a whole Float, so 1.0 becomes "1". Durations add
  // component by component: 86,399 + 1 seconds stays 86,400 seconds and does not become a day.
  RunValueCases({
      {"1 + 2", Op::Add, I(1), I(2), I(3)},
      {"1 + 2.5", Op::Add, I(1), F(2.5), F(3.5)},
      {"1.5 + 1.5", Op::Add, F(1.5), F(1.5), F(3.0)},
      {"'a' + 1", Op::Add, S("a"), I(1), S("a1")},
      {"1 + 'a'", Op::Add, I(1), S("a"), S("1a")},
      {"'a' + 1.0", Op::Add, S("a"), F(1.0), S("a1")},
      {"'a' + 0.1", Op::Add, S("a"), F(0.1), S("a0.1")},
      {"'x' + true", Op::Add, S("x"), B(true), S("xtrue")},
      {"'t' + DateTime", Op::Add, S("t"), DT(5), S("tDateTime(5)")},
      {"'d' + Duration", Op::Add, S("d"), Dur(14, 0, 0), S("dP1Y2M")},
      {"Map + 'x'", Op::Add, MapV({{"k", PropertyValue("v")}}), S("x"), S("{k: \"v\"}x")},
      {"[1] + 2", Op::Add, Arr({1}), I(2), Arr({1, 2})},
      {"1 + [2]", Op::Add, I(1), Arr({2}), Arr({1, 2})},
      {"[1] + [2]", Op::Add, Arr({1}), Arr({2}), Arr({1, 2})},
      {"'a' + [1]", Op::Add, S("a"), Arr({1}), Arr({"a", 1})},
      {"[1] + 'a'", Op::Add, Arr({1}), S("a"), Arr({1, "a"})},
      {"Vector[1] + 2", Op::Add, Vec({1.0f}), I(2), Arr({1.0, 2})},
      {"Vector + Vector", Op::Add, Vec({1.0f}), Vec({2.5f}), Arr({1.0, 2.5})},
      {"true + [1]", Op::Add, B(true), Arr({1}), Arr({true, 1})},
      {"[] + null", Op::Add, Arr({}), PNull(), VNull()},
      {"Duration + Duration", Op::Add, Dur(1, 40, 0), Dur(1, 30, 0), Dur(2, 70, 0)},
      {"Duration components are not carried", Op::Add, Dur(0, 0, 86399, 999999999),
       Dur(0, 0, 1, 1), Dur(0, 0, 86400, 1000000000)},
  });
  // Booleans and Maps can be joined to a string but not added to a number, and a DateTime cannot
  // be added to an Integer or to another DateTime.
  RunErrorCases({
      {"true + 1", Op::Add, B(true), I(1), "Type error: Add requires numeric or string operands"},
      {"1 + DateTime", Op::Add, I(1), DT(0), "Type error: Add requires numeric or string operands"},
      {"Map + 1", Op::Add, MapV({}), I(1), "Type error: Add requires numeric or string operands"},
      {"DateTime + DateTime", Op::Add, DT(0), DT(0),
       "Type error: Add requires numeric or string operands"},
  });
}

TEST(BinaryOps, Arithmetic) {
  // Integer division truncates toward zero and the remainder follows it: -7 / 2 is -3 and -7 % 2
  // is -1, since -3 * 2 - 1 = -7. One Float operand switches to IEEE rules, where a zero divisor
  // gives infinity or NaN. The row min % -1 needs care in the operator, as C++ leaves that
  // expression undefined for int64_t. In the Float row with max, 2^63 - 1 first rounds to 2^63,
  // and adding 1 does not change it.
  RunValueCases({
      {"7 / 2", Op::Div, I(7), I(2), I(3)},
      {"-7 / 2", Op::Div, I(-7), I(2), I(-3)},
      {"-7 % 2", Op::Mod, I(-7), I(2), I(-1)},
      {"7.0 / 0", Op::Div, F(7.0), I(0), F(kInf)},
      {"0.0 / 0", Op::Div, F(0.0), I(0), F(kNaN)},
      {"7.5 % 2", Op::Mod, F(7.5), I(2), F(1.5)},
      {"-7.5 % 2", Op::Mod, F(-7.5), I(2), F(-1.5)},
      {"1.0 % 0", Op::Mod, F(1.0), I(0), F(kNaN)},
      {"2 ^ 3", Op::Power, I(2), I(3), F(8.0)},
      {"2 ^ -1", Op::Power, I(2), I(-1), F(0.5)},
      {"5 - 7", Op::Sub, I(5), I(7), I(-2)},
      {"5 - 0.5", Op::Sub, I(5), F(0.5), F(4.5)},
      {"3 * 4", Op::Mul, I(3), I(4), I(12)},
      {"3 * 0.5", Op::Mul, I(3), F(0.5), F(1.5)},
      {"min % -1", Op::Mod, I(kMin), I(-1), I(0)},
      {"max - -1 in float", Op::Sub, I(kMax), F(-1.0), F(9223372036854775808.0)},
      {"null / 0", Op::Div, PNull(), I(0), VNull()},
      {"Duration - Duration", Op::Sub, Dur(2, 70, 5, 10), Dur(1, 30, 6, 20), Dur(1, 40, -1, -10)},
  });
  // A zero divisor is an error when both operands are Integers; null / 0 above is null because
  // null is handled first.
  RunErrorCases({
      {"7 / 0", Op::Div, I(7), I(0), "Runtime error: Division by zero"},
      {"7 % 0", Op::Mod, I(7), I(0), "Runtime error: Modulo by zero"},
      {"'a' - 1", Op::Sub, S("a"), I(1), "Type error: Sub requires numeric operands"},
      {"Duration - DateTime", Op::Sub, Dur(0, 1, 0), DT(0), "Type error: Sub requires numeric operands"},
      {"'a' * 1", Op::Mul, S("a"), I(1), "Type error: Mul requires numeric operands"},
      {"'a' / 1", Op::Div, S("a"), I(1), "Type error: Div requires numeric operands"},
      {"'a' % 1", Op::Mod, S("a"), I(1), "Type error: Mod requires numeric operands"},
      {"'a' ^ 1", Op::Power, S("a"), I(1), "Type error: Power requires numeric operands"},
  });
}

// Integer overflow is an error instead of a silent wrap-around.
TEST(BinaryOps, IntegerOverflowIsAnError) {
  // Negating or dividing min by -1 would give 2^63, one more than the largest Integer. A
  // difference of DateTimes is subject to the same 64-bit limit. The nanosecond part of a Duration
  // has a 32-bit limit of its own, so its smallest value minus 1 fails.
  RunErrorCases({
      {"max + 1", Op::Add, I(kMax), I(1), "Runtime error: Integer overflow"},
      {"min - 1", Op::Sub, I(kMin), I(1), "Runtime error: Integer overflow"},
      {"max * 2", Op::Mul, I(kMax), I(2), "Runtime error: Integer overflow"},
      {"min * -1", Op::Mul, I(kMin), I(-1), "Runtime error: Integer overflow"},
      {"min / -1", Op::Div, I(kMin), I(-1), "Runtime error: Integer overflow"},
      {"DateTime - DateTime", Op::Sub, DT(kMax), DT(-1), "Runtime error: Integer overflow"},
      {"Duration + Duration", Op::Add, Dur(kMax, 0, 0), Dur(1, 0, 0), "Runtime error: Duration overflow"},
      {"Duration nanos", Op::Sub, Dur(0, 0, 0, std::numeric_limits<int32_t>::min()), Dur(0, 0, 0, 1),
       "Runtime error: Duration overflow"},
  });
  // Results that land exactly on or just inside the limits must still come through, which catches
  // a check that is too strict.
  RunValueCases({
      {"max + 0", Op::Add, I(kMax), I(0), I(kMax)},
      {"min / 1", Op::Div, I(kMin), I(1), I(kMin)},
      {"max + -1", Op::Add, I(kMax), I(-1), I(kMax - 1)},
  });
}

TEST(BinaryOps, StringPredicates) {
  // An empty string is a prefix, a suffix and a part of any string, itself included. Null is
  // handled before the type check, so null CONTAINS 1 is null while 'abc' CONTAINS 1 below is an
  // error.
  RunValueCases({
      {"'abc' STARTS WITH ''", Op::StartsWith, S("abc"), S(""), B(true)},
      {"'abc' STARTS WITH 'ab'", Op::StartsWith, S("abc"), S("ab"), B(true)},
      {"'abc' STARTS WITH 'b'", Op::StartsWith, S("abc"), S("b"), B(false)},
      {"'abc' ENDS WITH 'bc'", Op::EndsWith, S("abc"), S("bc"), B(true)},
      {"'abc' ENDS WITH ''", Op::EndsWith, S("abc"), S(""), B(true)},
      {"'abc' CONTAINS 'b'", Op::Contains, S("abc"), S("b"), B(true)},
      {"'abc' CONTAINS 'x'", Op::Contains, S("abc"), S("x"), B(false)},
      {"'' CONTAINS ''", Op::Contains, S(""), S(""), B(true)},
      {"null CONTAINS 1", Op::Contains, PNull(), I(1), VNull()},
  });
  RunErrorCases({
      {"'abc' CONTAINS 1", Op::Contains, S("abc"), I(1), "Type error: CONTAINS requires strings"},
      {"1 STARTS WITH 'a'", Op::StartsWith, I(1), S("a"), "Type error: STARTS WITH requires strings"},
      {"'a' ENDS WITH true", Op::EndsWith, S("a"), B(true), "Type error: ENDS WITH requires strings"},
  });
}

TEST(BinaryOps, Regex) {
  // The pattern may match anywhere in the text, so a full match needs ^ and $. The two bytes C3 A9
  // encode one character in UTF-8, and one dot must cover both.
  RunValueCases({
      {"'abc' =~ 'b'", Op::RegexMatch, S("abc"), S("b"), B(true)},
      {"'abc' =~ '^b'", Op::RegexMatch, S("abc"), S("^b"), B(false)},
      {"'abc' =~ '^a.c$'", Op::RegexMatch, S("abc"), S("^a.c$"), B(true)},
      {"'ABC' =~ '(?i)abc'", Op::RegexMatch, S("ABC"), S("(?i)abc"), B(true)},
      {"'é' =~ '^.$'", Op::RegexMatch, S("\xC3\xA9"), S("^.$"), B(true)},
      {"null =~ 'a'", Op::RegexMatch, PNull(), S("a"), VNull()},
  });
  auto r = evaluate_binary_op(Op::RegexMatch, S("abc"), S("("));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ExecutionError::Kind::RuntimeError);
  // Only the start of the message is compared, since the rest describes the pattern's fault in
  // detail.
  EXPECT_TRUE(r.error().to_string().starts_with("Runtime error: Invalid regex: ")) << r.error().to_string();
  // The failure is reported again from the cache.
  auto again = evaluate_binary_op(Op::RegexMatch, S("xyz"), S("("));
  ASSERT_FALSE(again);
  // The text differs from the first call but the pattern is the same, so the same error must come
  // back.
  EXPECT_EQ(again.error(), r.error());
  RunErrorCases({
      {"1 =~ 'a'", Op::RegexMatch, I(1), S("a"), "Type error: =~ requires string operands"},
  });
}

TEST(BinaryOps, RegexCacheKeepsWorkingPastItsCapacity) {
  // The 1,000 patterns are all different, so entries keep being added. Each is tried at once with
  // a text that matches and one that does not; a pattern mixed up with another would show, as x7
  // matches ^x7$ and not ^x8$.
  for (int i = 0; i < 1000; ++i) {
    std::string pattern = "^x" + std::to_string(i) + "$";
    ASSERT_TRUE(IsValue(evaluate_binary_op(Op::RegexMatch, S(absl::StrCat("x", i)), S(pattern)), B(true)));
    ASSERT_TRUE(IsValue(evaluate_binary_op(Op::RegexMatch, S("y"), S(pattern)), B(false)));
  }
}

TEST(BinaryOps, RegexPathologicalPatternRunsInLinearTime) {
  // The nested + can split a run of a's in exponentially many ways, and the final b makes them all
  // fail. A backtracking matcher would try them one by one, so the test would in practice not
  // finish; there is no explicit time limit.
  std::string text(5000, 'a');
  auto r = evaluate_binary_op(Op::RegexMatch, S(text + "b"), S("^(a+)+$"));
  EXPECT_TRUE(IsValue(r, B(false)));
}

TEST(BinaryOps, Membership) {
  // Elements are compared as = does, so 1.0 is found in [1] and 'true' in [true]. A null element
  // matters only when nothing matches: 1 IN [1, null] is true, but 3 IN [1, null] is null because
  // the unknown element might be 3. Null on the left gives null even for an empty list, and a
  // right side that is no list gives false, not an error.
  RunValueCases({
      {"2 IN [1, 2]", Op::In, I(2), Arr({1, 2}), B(true)},
      {"3 IN [1, null]", Op::In, I(3), Arr({1, PropertyValue()}), PNull()},
      {"1 IN [1, null]", Op::In, I(1), Arr({1, PropertyValue()}), B(true)},
      {"3 IN [1, 2]", Op::In, I(3), Arr({1, 2}), B(false)},
      {"1.0 IN [1]", Op::In, F(1.0), Arr({1}), B(true)},
      {"'true' IN [true]", Op::In, S("true"), Arr({true}), B(true)},
      {"1 IN 1", Op::In, I(1), I(1), B(false)},
      {"1 IN 'abc'", Op::In, I(1), S("abc"), B(false)},
      {"null IN []", Op::In, PNull(), Arr({}), VNull()},
      {"1 IN null", Op::In, I(1), VNull(), VNull()},
      {"1 IN Vector[1.0]", Op::In, I(1), Vec({1.0f}), B(true)},
      {"1.5 IN Vector[1.5]", Op::In, F(1.5), Vec({1.5f}), B(true)},
      {"'a' IN Vector[1.0]", Op::In, S("a"), Vec({1.0f}), B(false)},
      {"[1] IN [[1]]", Op::In, Arr({1}), Arr({PropertyValue(PropertyValue::Array{1})}), B(true)},
  });
}

TEST(UnaryOps, Table) {
  struct Case {
    const char* name;
    U op;
    Value operand;
    Value want;
  };
  // IS NULL and IS NOT NULL answer with a Boolean even for null, unlike NOT and minus, which pass
  // null on. Graph values count as not null, even a path without nodes.
  std::vector<Case> cases = {
      {"NOT true", U::Not, B(true), B(false)},
      {"NOT null", U::Not, PNull(), VNull()},
      {"NOT Value::Null", U::Not, VNull(), VNull()},
      {"-5", U::Negate, I(5), I(-5)},
      {"-max", U::Negate, I(kMax), I(-kMax)},
      {"-0.0", U::Negate, F(0.0), F(-0.0)},
      {"-(-1.5)", U::Negate, F(-1.5), F(1.5)},
      {"-null", U::Negate, PNull(), VNull()},
      {"null IS NULL", U::IsNull, PNull(), B(true)},
      {"Value::Null IS NULL", U::IsNull, VNull(), B(true)},
      {"node IS NULL", U::IsNull, node_value(1), B(false)},
      {"path IS NOT NULL", U::IsNotNull, Value::path({}, {}), B(true)},
      {"1 IS NOT NULL", U::IsNotNull, I(1), B(true)},
      {"null IS NOT NULL", U::IsNotNull, VNull(), B(false)},
  };
  for (const auto& c : cases) EXPECT_TRUE(IsValue(evaluate_unary_op(c.op, c.operand), c.want)) << c.name;
  EXPECT_TRUE(IsError(evaluate_unary_op(U::Not, I(1)), "Type error: NOT requires boolean"));
  // A node is a type error here, although node AND false treats it like null.
  EXPECT_TRUE(IsError(evaluate_unary_op(U::Not, node_value(1)), "Type error: NOT requires boolean"));
  EXPECT_TRUE(IsError(evaluate_unary_op(U::Negate, S("a")), "Type error: Negation requires numeric type"));
  // The smallest Integer has no positive counterpart: 2^63 does not fit, while -max does.
  EXPECT_TRUE(IsError(evaluate_unary_op(U::Negate, I(kMin)), "Runtime error: Integer overflow"));
  auto nan = evaluate_unary_op(U::Negate, F(kNaN));
  ASSERT_TRUE(nan);
  // A NaN equals nothing, so the sign bit is checked to see that negation took effect.
  EXPECT_TRUE(std::signbit(nan->as_property().as_float()));
}

// The in-place path for property operands agrees with the general one on
// every operator and a spread of operand kinds.
TEST(BinaryOps, PropertyPathAgreesWithValuePath) {
  // The fifteen operands include null, a NaN, kMax for overflow with 1, and strings that contain
  // one another. Paired with each other under twenty operator codes they give 4,500 combinations,
  // many of them errors.
  std::vector<PropertyValue> operands = {
      PropertyValue(),  1,      -3,    kMax,  0.5, kNaN, "abc", "a",  "TRUE", true, false,
      DateTime{5},      PropertyValue::Array{1, PropertyValue()}, PropertyValue::Vector{1.0f},
      Duration{0, 1, 0, 0}};
  // Operators are reached by casting their numeric codes, so one with a code above 19 is not
  // covered until this bound is raised.
  for (int code = 0; code <= 19; ++code) {
    auto op = static_cast<Op>(code);
    for (const auto& l : operands) {
      for (const auto& r : operands) {
        auto general = evaluate_binary_op(op, Value::property(l), Value::property(r));
        auto direct = apply_binary_op_to_property(op, l, r);
        // Both paths must succeed or fail together. ASSERT is needed because the code below reads
        // the error or the value of both results.
        ASSERT_EQ(general.has_value(), direct.has_value()) << code << " " << l.fmt() << " " << r.fmt();
        if (!general) {
          EXPECT_EQ(general.error(), direct.error());
          continue;
        }
        PropertyValue want = general->to_property();
        // Some results are NaN, such as NaN + 1, so the comparison must accept a NaN as equal to
        // itself, which = does not.
        bool same = property_key_eq(want, *direct);
        EXPECT_TRUE(same) << code << " " << l.fmt() << " " << r.fmt() << ": " << want.fmt() << " vs "
                          << direct->fmt();
      }
    }
  }
}

// --- Date arithmetic ---------------------------------------------------------

int64_t millis_of(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0, int ms = 0) {
  using namespace std::chrono;
  // Counts days from 1 January 1970, negative for earlier dates.
  auto dn = sys_days(year(y) / month(m) / day(d)).time_since_epoch().count();
  // The day count is widened to 64 bits before it is multiplied. For 31 January 1970 23:59:59.999
  // it is 30 days: 743 hours, 44,639 minutes, then 2,678,399,999 milliseconds.
  return ((static_cast<int64_t>(dn) * 24 + hh) * 60 + mm) * 60000 + ss * 1000 + ms;
}

TEST(DateArithmetic, DateTimeMinusDateTime) {
  // The gap of 86,401,500 ms splits into 1 day, 1 second and 500,000,000 ns. With the operands
  // swapped each part turns negative; the split truncates rather than borrowing from the days.
  int64_t earlier = millis_of(2024, 3, 1, 10, 0, 0);
  int64_t later = earlier + 86'400'000 + 1'500;
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Sub, DT(later), DT(earlier)), Dur(0, 1, 1, 500'000'000)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Sub, DT(earlier), DT(later)), Dur(0, -1, -1, -500'000'000)));
}

TEST(DateArithmetic, CalendarMonths) {
  // Day 31 shows the clamping to the end of a shorter month: one month on is 29 February 2024,
  // thirteen months on is 28 February 2025. December has 31 days, so one month back keeps the day.
  // Going back 25 months reaches 31 December 2021, to which a day and an hour are added.
  int64_t jan31 = millis_of(2024, 1, 31, 13, 14, 15, 16);
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(jan31), Dur(1, 0, 0)),
                      DT(millis_of(2024, 2, 29, 13, 14, 15, 16))));
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Sub, DT(jan31), Dur(1, 0, 0)),
                      DT(millis_of(2023, 12, 31, 13, 14, 15, 16))));
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, Dur(13, 0, 0), DT(jan31)),
                      DT(millis_of(2025, 2, 28, 13, 14, 15, 16))));
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(jan31), Dur(-25, 1, 3600)),
                      DT(millis_of(2021, 12, 31, 14, 14, 15, 16) + 86'400'000)));
}

// Splitting -1 ms by truncation would give day 0, 1 January 1970. Floor division gives day -1, 31
// December 1969, with 86,399,999 ms into the day, and the month is added to that date.
TEST(DateArithmetic, BeforeTheEpochUsesFloorDivision) {
  // One millisecond before the epoch, plus a month: 31 Jan 1970 23:59:59.999.
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(-1), Dur(1, 0, 0)),
                      DT(millis_of(1970, 1, 31, 23, 59, 59, 999))));
}

// A step that would leave the calendar is an error, not silently skipped.
TEST(DateArithmetic, OutOfRangeStepsAreErrors) {
  // 10^12 days are 8.64 * 10^19 ms, more than 64 bits hold, so the conversion itself must be
  // checked and not just the resulting date.
  EXPECT_TRUE(IsError(evaluate_binary_op(Op::Add, DT(0), Dur(0, 1'000'000'000'000, 0)),
                      "Runtime error: DateTime out of range"));
  EXPECT_TRUE(IsError(evaluate_binary_op(Op::Add, DT(0), Dur(kMax, 0, 0)),
                      "Runtime error: DateTime out of range"));
  // Subtracting kMin months cannot be done by negating first, because -kMin does not fit in 64
  // bits.
  EXPECT_TRUE(IsError(evaluate_binary_op(Op::Sub, DT(0), Dur(kMin, 0, 0)),
                      "Runtime error: DateTime out of range"));
  EXPECT_TRUE(IsError(evaluate_binary_op(Op::Add, DT(0), Dur(0, kMax, kMax)),
                      "Runtime error: DateTime out of range"));
  // 2^32 + 1 months is not read as one month.
  EXPECT_TRUE(IsError(evaluate_binary_op(Op::Add, DT(0), Dur((int64_t{1} << 32) + 1, 0, 0)),
                      "Runtime error: DateTime out of range"));
  // 1,000,000 ns is one millisecond, just past the last valid moment. The 400,000 ns in the next
  // check round to 0 ms, so the maximum stays as it is.
  EXPECT_TRUE(IsError(evaluate_binary_op(Op::Add, DT(max_datetime_millis()), Dur(0, 0, 0, 1'000'000)),
                      "Runtime error: DateTime out of range"));
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(max_datetime_millis()), Dur(0, 0, 0, 400'000)),
                      DT(max_datetime_millis())));
}

// A DateTime out of range is an error, never a value.
TEST(DateArithmetic, StartOutsideTheCalendarIsAnError) {
  // The step of one day is harmless; the start alone makes these fail. Even a zero Duration does
  // not skip the check, as the third case shows.
  EXPECT_TRUE(IsError(evaluate_binary_op(Op::Add, DT(kMax), Dur(0, 1, 0)), "Runtime error: DateTime out of range"));
  EXPECT_TRUE(IsError(evaluate_binary_op(Op::Sub, DT(kMin), Dur(0, 1, 0)), "Runtime error: DateTime out of range"));
  EXPECT_TRUE(IsError(evaluate_binary_op(Op::Add, Dur(0, 0, 0), DT(max_datetime_millis() + 1)),
                      "Runtime error: DateTime out of range"));
  // Both limits belong to the valid range.
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(max_datetime_millis()), Dur(0, 0, 0)), DT(max_datetime_millis())));
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(min_datetime_millis()), Dur(0, 0, 0)), DT(min_datetime_millis())));
}

// The nanoseconds of a Duration count, rounded to whole milliseconds.
TEST(DateArithmetic, NanosAreApplied) {
  // 1.5 ms rounds up to 2, and one nanosecond less rounds down to 1.
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(1000), Dur(0, 0, 0, 1'500'000)), DT(1002)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(1000), Dur(0, 0, 0, 1'499'999)), DT(1001)));
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Sub, DT(1000), Dur(0, 0, 0, 2'000'000)), DT(998)));
  // The nanoseconds are rounded on their own, halves away from zero: -0.5 ms becomes -1, and 1000
  // + 1000 - 1 = 1999. Rounding the sum 1999.5 the same way would give 2000.
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(1000), Dur(0, 0, 1, -500'000)), DT(1999)));
}

TEST(DateArithmetic, RoundTripOfSubtraction) {
  // The two moments lie 60 days and 2 ms apart, across the 29 February of 2000. Both are whole
  // milliseconds, so the difference carries no fraction to round and adding it to a must give
  // exactly b.
  int64_t a = millis_of(1999, 12, 31, 23, 59, 59, 999);
  int64_t b = millis_of(2000, 3, 1, 0, 0, 0, 1);
  auto d = evaluate_binary_op(Op::Sub, DT(b), DT(a));
  ASSERT_TRUE(d);
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::Add, DT(a), *d), DT(b)));
}

}  // namespace
}  // namespace kestravel
