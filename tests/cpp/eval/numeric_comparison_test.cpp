// Integer against Float: one exact comparison, whichever path asks (the
// evaluator's operators, index lookups and range reads, the unique check,
// min and max), checked on a table of edge pairs and against a long double
// reference on random pairs. Then query texts for the literal, NaN and
// duration edges with their unchanged neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "eval/eval_test_util.h"
#include "graph/store.h"
#include "index/manager.h"
#include "query/eval/aggregate.h"
#include "query/eval/evaluator.h"
#include "query/parser/parse_query.h"

namespace kestravel::testing {
namespace {

using Op = BinaryOperator;
enum class Ord { Less, Equal, Greater, Unordered };

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kTwo63 = 9223372036854775808.0;

Ord of(std::partial_ordering o) {
  if (o < 0) return Ord::Less;
  if (o > 0) return Ord::Greater;
  if (o == 0) return Ord::Equal;
  return Ord::Unordered;
}

Ord flip(Ord o) { return o == Ord::Less ? Ord::Greater : (o == Ord::Greater ? Ord::Less : o); }

// What the six comparison operators must give for a pair in this order.
Value want(Op op, Ord o) {
  switch (op) {
    case Op::Eq: return B(o == Ord::Equal);
    case Op::Neq: return B(o != Ord::Equal);
    default: break;
  }
  if (o == Ord::Unordered) return PNull();
  switch (op) {
    case Op::Lt: return B(o == Ord::Less);
    case Op::Le: return B(o != Ord::Greater);
    case Op::Gt: return B(o == Ord::Greater);
    default: return B(o != Ord::Less);
  }
}

// The evaluator's operators on (a, b) and (b, a), with IN as equality.
void check_operators(const Value& a, const Value& b, Ord o, const std::string& label) {
  for (Op op : {Op::Eq, Op::Neq, Op::Lt, Op::Le, Op::Gt, Op::Ge}) {
    EXPECT_TRUE(IsValue(evaluate_binary_op(op, a, b), want(op, o))) << label << " op " << int(op);
    EXPECT_TRUE(IsValue(evaluate_binary_op(op, b, a), want(op, flip(o)))) << label << " reversed op " << int(op);
  }
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::In, a, Arr({b.as_property()})), B(o == Ord::Equal))) << label;
  EXPECT_TRUE(IsValue(evaluate_binary_op(Op::In, b, Arr({a.as_property()})), B(o == Ord::Equal))) << label;
}

// Lookups of each value in an index holding the other, and range reads
// bounded by the Float.
void check_index(int64_t i, double d, Ord o, const std::string& label) {
  PropertyIndex ints, floats;
  ints.insert(PropertyValue(i), NodeId{1});
  floats.insert(PropertyValue(d), NodeId{2});
  EXPECT_EQ(ints.lookup(PropertyValue(d)).has_value(), o == Ord::Equal) << label;
  EXPECT_EQ(floats.lookup(PropertyValue(i)).has_value(), o == Ord::Equal) << label;
  // i >= d and i < d through range reads over the Integer key.
  bool at_or_above = !ints.range(RangeBound{PropertyValue(d), true}, std::nullopt).empty();
  bool below = !ints.range(std::nullopt, RangeBound{PropertyValue(d), false}).empty();
  EXPECT_EQ(at_or_above, o == Ord::Equal || o == Ord::Greater) << label;
  EXPECT_EQ(below, o == Ord::Less) << label;
}

// A second node may take the value only when it differs from the first
// node's, in both directions.
void check_unique(int64_t i, double d, Ord o, const std::string& label) {
  for (bool int_first : {true, false}) {
    GraphStore store;
    store.property_indexes()->create_unique_constraint("L", "k");
    NodeId a = store.create_node("L");
    NodeId b = store.create_node("L");
    PropertyValue first = int_first ? PropertyValue(i) : PropertyValue(d);
    PropertyValue second = int_first ? PropertyValue(d) : PropertyValue(i);
    ASSERT_TRUE(store.set_node_property("default", a, "k", first)) << label;
    auto r = store.set_node_property("default", b, "k", second);
    EXPECT_EQ(r.has_value(), o != Ord::Equal) << label << (int_first ? " integer first" : " float first");
  }
}

Value fold(AggregateFunction f, std::initializer_list<Value> values) {
  Accumulator acc(f, false);
  for (const Value& v : values) acc.update(v);
  return acc.finish();
}

// min and max of {i, d}: the smaller and the larger, the first on a tie.
void check_min_max(int64_t i, double d, Ord o, const std::string& label) {
  Value x = I(i), y = F(d);
  Value lo = o == Ord::Greater ? y : x;
  Value hi = o == Ord::Less ? y : x;
  EXPECT_TRUE(SameValue(fold(AggregateFunction::Min, {x, y}), lo)) << label;
  EXPECT_TRUE(SameValue(fold(AggregateFunction::Max, {x, y}), hi)) << label;
  // Reversed input: on a tie the Float comes first.
  Value lo2 = o == Ord::Less ? x : y;
  Value hi2 = o == Ord::Greater ? x : y;
  EXPECT_TRUE(SameValue(fold(AggregateFunction::Min, {y, x}), lo2)) << label;
  EXPECT_TRUE(SameValue(fold(AggregateFunction::Max, {y, x}), hi2)) << label;
}

struct Pair {
  int64_t i;
  double d;
  Ord o;  // i against d
};

std::string label_of(const Pair& p) {
  return std::to_string(p.i) + " vs " + PropertyValue(p.d).fmt_debug();
}

TEST(IntegerFloatComparison, EveryPathGivesTheSameAnswer) {
  const int64_t two53 = int64_t{1} << 53;
  const Pair pairs[] = {
      // Around 2^53, where doubles stop holding every integer.
      {two53, kTwo53, Ord::Equal},
      {two53 + 1, kTwo53, Ord::Greater},
      {two53 - 1, kTwo53, Ord::Less},
      {two53 + 1, kTwo53 + 2, Ord::Less},
      {-(two53 + 1), -kTwo53, Ord::Less},
      {(int64_t{1} << 62) + 1, 4611686018427387904.0, Ord::Greater},
      // Around 2^63 and -2^63.
      {kMax, kTwo63, Ord::Less},
      {kMax, 9223372036854774784.0, Ord::Greater},  // the largest double below 2^63
      {9223372036854774784, 9223372036854774784.0, Ord::Equal},
      {kMin, -kTwo63, Ord::Equal},
      {kMin + 1, -kTwo63, Ord::Greater},
      {kMin, -9223372036854777856.0, Ord::Greater},  // the next double below -2^63
      {kMax, 1e300, Ord::Less},
      {kMin, -1e300, Ord::Greater},
      // Zeros and fractions.
      {0, 0.0, Ord::Equal},
      {0, -0.0, Ord::Equal},
      {1, 0.5, Ord::Greater},
      {0, 0.5, Ord::Less},
      {0, -0.5, Ord::Greater},
      {-1, -0.5, Ord::Less},
      {3, 2.9999999999999996, Ord::Greater},
      {3, 3.0000000000000004, Ord::Less},
      {2251799813685248, 2251799813685248.5, Ord::Less},
      {2251799813685249, 2251799813685248.5, Ord::Greater},
      {-2251799813685248, -2251799813685248.5, Ord::Greater},
      // Infinities and NaN of both signs.
      {kMax, kInf, Ord::Less},
      {kMin, -kInf, Ord::Greater},
      {0, kNaN, Ord::Unordered},
      {1, -kNaN, Ord::Unordered},
  };
  for (const Pair& p : pairs) {
    std::string label = label_of(p);
    EXPECT_EQ(of(compare_integer_float(p.i, p.d)), p.o) << label;
    check_operators(I(p.i), F(p.d), p.o, label);
    check_index(p.i, p.d, p.o, label);
    check_unique(p.i, p.d, p.o, label);
    if (p.o != Ord::Unordered) check_min_max(p.i, p.d, p.o, label);
  }
}

// The exact answer, by long double arithmetic: its 64-bit (or wider)
// significand holds every Integer and every double exactly.
Ord reference(int64_t i, double d) {
  if (std::isnan(d)) return Ord::Unordered;
  long double x = static_cast<long double>(i), y = static_cast<long double>(d);
  return x < y ? Ord::Less : (x > y ? Ord::Greater : Ord::Equal);
}

TEST(IntegerFloatComparison, AgreesWithExactReferenceOnRandomPairs) {
  if constexpr (std::numeric_limits<long double>::digits < 64) {
    GTEST_SKIP() << "long double cannot hold every Integer here";
  }
  std::mt19937_64 rng(20261214);
  auto integer = [&]() -> int64_t {
    switch (rng() % 5) {
      case 0: return static_cast<int64_t>(rng());
      case 1: return (int64_t{1} << 53) + static_cast<int64_t>(rng() % 2001) - 1000;
      case 2: return -(int64_t{1} << 53) + static_cast<int64_t>(rng() % 2001) - 1000;
      case 3: return rng() % 2 ? kMax - static_cast<int64_t>(rng() % 5000) : kMin + static_cast<int64_t>(rng() % 5000);
      default: return static_cast<int64_t>(rng() % 201) - 100;
    }
  };
  auto near = [&](int64_t i) -> double {
    double d = static_cast<double>(i);  // rounded: may lie either side of i
    switch (rng() % 6) {
      case 0: return d;
      case 1: return std::nextafter(d, kInf);
      case 2: return std::nextafter(d, -kInf);
      case 3: return d + static_cast<double>(rng() % 1000) / 997.0 - 0.5;
      case 4: {  // any bit pattern: huge, tiny, subnormal, infinite or NaN
        return std::bit_cast<double>(rng());
      }
      default: return static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 8.0;
    }
  };
  int disagreements = 0;
  for (int n = 0; n < 200000; ++n) {
    int64_t i = integer();
    double d = near(i);
    Ord want_ord = reference(i, d);
    if (of(compare_integer_float(i, d)) != want_ord) {
      if (++disagreements <= 10) ADD_FAILURE() << i << " vs " << PropertyValue(d).fmt_debug();
    }
    if (n % 50 == 0) check_operators(I(i), F(d), want_ord, std::to_string(i) + " vs " + PropertyValue(d).fmt_debug());
    if (n % 200 == 0) check_index(i, d, want_ord, std::to_string(i) + " vs " + PropertyValue(d).fmt_debug());
  }
  EXPECT_EQ(disagreements, 0);
}

// ---------------------------------------------------------------------------
// Query texts

// "RETURN <text>" parsed and evaluated: the value's debug form, or "ERR "
// and the error's display text.
std::string run(const std::string& text) {
  auto q = parse_query("RETURN " + text);
  if (!q) return "ERR " + q.error().to_string();
  GraphStore store;
  Record row;
  auto v = evaluate_expression(q->return_clause()->items[0].expression, row, store, EvalMode::plain());
  if (!v) return "ERR " + v.error().to_string();
  return v->fmt_debug();
}

TEST(NumericEdgesFromText, LiteralsComparisonsAndDurations) {
  const std::string kOverflow = "ERR Semantic error: Integer overflow: number too large to fit in target type";
  const std::string kTrue = "Property(Boolean(true))", kFalse = "Property(Boolean(false))";
  const std::string kNull = "Property(Null)";
  struct Case {
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      // Integer literals: 2^63 only under a unary minus.
      {"9223372036854775808", kOverflow},
      {"0x8000000000000000", kOverflow},
      {"0o1000000000000000000000", kOverflow},
      {"9223372036854775809", kOverflow},
      {"-9223372036854775809", kOverflow},
      {"-(9223372036854775808)", kOverflow},
      {"[9223372036854775808]", kOverflow},
      {"1 + 9223372036854775808", kOverflow},
      {"-9223372036854775808", "Property(Integer(-9223372036854775808))"},
      {"- 9223372036854775808", "Property(Integer(-9223372036854775808))"},
      {"-0x8000000000000000", "Property(Integer(-9223372036854775808))"},
      {"-0o1000000000000000000000", "Property(Integer(-9223372036854775808))"},
      {"[-9223372036854775808]", "Property(Array([Integer(-9223372036854775808)]))"},
      {"9223372036854775807", "Property(Integer(9223372036854775807))"},
      {"-9223372036854775807", "Property(Integer(-9223372036854775807))"},
      {"0x7FFFFFFFFFFFFFFF", "Property(Integer(9223372036854775807))"},
      {"-5", "Property(Integer(-5))"},
      // Integer against Float, exactly.
      {"9007199254740993 = 9007199254740992.0", kFalse},
      {"9007199254740993 <> 9007199254740992.0", kTrue},
      {"9007199254740993 > 9007199254740992.0", kTrue},
      {"9007199254740993 IN [9007199254740992.0]", kFalse},
      {"9223372036854775807 < 9223372036854775808.0", kTrue},
      {"1 = 1.0", kTrue},
      {"1.0 < 2.0", kTrue},
      // NaN has no order, whatever its sign bit; equality stays IEEE.
      {"0.0 / 0.0 < 1.0", kNull},
      {"-(0.0 / 0.0) < 1.0", kNull},
      {"1.0 > 0.0 / 0.0", kNull},
      {"0.0 / 0.0 >= 0.0 / 0.0", kNull},
      {"-(0.0 / 0.0) <= -(0.0 / 0.0)", kNull},
      {"1 < 0.0 / 0.0", kNull},
      {"0.0 / 0.0 = 0.0 / 0.0", kFalse},
      {"0.0 / 0.0 <> 0.0 / 0.0", kTrue},
      {"[1.0, 0.0 / 0.0] < [1.0, 2.0]", kNull},
      {"[-(0.0 / 0.0)] > [1.0]", kNull},
      {"[1.0, 0.0 / 0.0] < [2.0, 0.0 / 0.0]", kTrue},  // decided before the NaN
      // -0.0 is 0.0; a bound beside it keeps its answer.
      {"-0.0 < 0.0", kFalse},
      {"-0.0 >= 0.0", kTrue},
      {"-0.0 < 5e-324", kTrue},
      // The alternative form of a period.
      {"duration('P2012-02-02T14:37:21')", "Property(Duration { months: 24146, days: 2, seconds: 52641, nanos: 0 })"},
      {"duration('P2012-02-02T14:37:21') = duration('P2012Y2M2DT14H37M21S')", kTrue},
      {"duration('P2012-13-02T14:37:21')", "ERR Runtime error: Invalid duration format: P2012-13-02T14:37:21"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.text), c.want) << c.text;
}

// Sorting and min/max keep the total order: Integers rank before Floats, a
// positive NaN after +inf, a negative one before -inf.
TEST(NumericEdgesFromText, TotalOrderKeepsNaNPlaces) {
  std::vector<Value> values = {F(kNaN), F(2.0), I(3), F(kInf), F(-kInf), F(-0.0), F(0.0), F(-kNaN)};
  std::stable_sort(values.begin(), values.end(), ValueLess{});
  std::vector<Value> sorted = {I(3), F(-kNaN), F(-kInf), F(-0.0), F(0.0), F(2.0), F(kInf), F(kNaN)};
  ASSERT_EQ(values.size(), sorted.size());
  for (size_t k = 0; k < sorted.size(); ++k) {
    EXPECT_TRUE(SameValue(values[k], sorted[k])) << k;
    if (sorted[k].as_property().is_float() && std::isnan(sorted[k].as_property().as_float())) {
      EXPECT_EQ(std::signbit(values[k].as_property().as_float()),
                std::signbit(sorted[k].as_property().as_float()))
          << k;
    }
  }
  EXPECT_TRUE(SameValue(fold(AggregateFunction::Max, {I(1), F(kNaN), F(kInf)}), F(kNaN)));
  EXPECT_TRUE(SameValue(fold(AggregateFunction::Min, {F(kNaN), I(1), F(0.5)}), F(0.5)));
  Value low = fold(AggregateFunction::Min, {I(1), F(-kNaN), F(-kInf)});
  ASSERT_TRUE(low.is_property() && low.as_property().is_float());
  EXPECT_TRUE(std::isnan(low.as_property().as_float()) && std::signbit(low.as_property().as_float()));
  EXPECT_TRUE(SameValue(fold(AggregateFunction::Max, {I(1), F(-kNaN)}), I(1)));
}

}  // namespace
}  // namespace kestravel::testing
