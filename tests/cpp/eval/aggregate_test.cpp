#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "eval/eval_test_util.h"
#include "query/executor/eval/aggregate.h"

namespace kestravel::testing {
namespace {

Value Fold(AggregateFunction f, bool distinct, std::initializer_list<Value> values) {
  Accumulator acc(f, distinct);
  for (const Value& v : values) EXPECT_TRUE(acc.update(v).has_value()) << v.fmt_debug();
  return acc.finish();
}

Value NodeV(uint64_t id) { return Value::node_ref(NodeId{id}); }
Value EdgeV(uint64_t id) { return Value::edge_ref(EdgeId{id}, NodeId{1}, NodeId{2}, EdgeType("R")); }

using AF = AggregateFunction;

TEST(AccumulatorTest, KindsFromFunctionAndDistinct) {
  EXPECT_EQ(Accumulator(AF::Count, false).kind(), Accumulator::Kind::Count);
  EXPECT_EQ(Accumulator(AF::Count, true).kind(), Accumulator::Kind::CountDistinct);
  EXPECT_EQ(Accumulator(AF::Sum, true).kind(), Accumulator::Kind::Sum);
  EXPECT_EQ(Accumulator(AF::Avg, false).kind(), Accumulator::Kind::Avg);
  EXPECT_EQ(Accumulator(AF::Min, true).kind(), Accumulator::Kind::Min);
  EXPECT_EQ(Accumulator(AF::Max, false).kind(), Accumulator::Kind::Max);
  EXPECT_EQ(Accumulator(AF::Collect, false).kind(), Accumulator::Kind::Collect);
  EXPECT_EQ(Accumulator(AF::Collect, true).kind(), Accumulator::Kind::CollectDistinct);
  EXPECT_EQ(aggregate_function_name(AF::Collect), "Collect");
  EXPECT_EQ(aggregate_function_from_name("avg"), AF::Avg);
  EXPECT_EQ(aggregate_function_from_name("median"), std::nullopt);
}

TEST(AccumulatorTest, CountSkipsBothNulls) {
  EXPECT_TRUE(SameValue(Fold(AF::Count, false, {I(1), PNull(), VNull()}), I(1)));
  EXPECT_TRUE(SameValue(Fold(AF::Count, false, {NodeV(1), EdgeV(1), Value::path({NodeId{1}}, {})}), I(3)));
  EXPECT_TRUE(SameValue(Fold(AF::Count, false, {}), I(0)));
}

TEST(AccumulatorTest, CountDistinctKeepsNodesRelationshipsAndIntegersApart) {
  EXPECT_TRUE(SameValue(Fold(AF::Count, true, {NodeV(5), Value::node(Node(NodeId{5})), I(5), EdgeV(5)}), I(3)));
  EXPECT_TRUE(SameValue(Fold(AF::Count, true, {I(1), F(1.0), I(1), PNull(), VNull()}), I(2)));
  EXPECT_TRUE(SameValue(Fold(AF::Count, true, {Value::path({NodeId{1}}, {}), Value::path({NodeId{1}}, {}),
                                              Value::path({NodeId{1}, NodeId{2}}, {EdgeId{3}})}),
                        I(2)));
}

// sum is the fold with +: Integers stay an Integer, the first Float makes
// it a Float.
TEST(AccumulatorTest, Sum) {
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {I(1), I(2)}), I(3)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {}), I(0)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {S("a")}), I(0)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {I(1), F(0.5), PNull(), S("x"), NodeV(4)}), F(1.5)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {F(0.5), I(1)}), F(1.5)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {I(1), I(1), I(2)}), I(4)));
  // Exact beyond 2^53.
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {I(9007199254740993), I(1)}), I(9007199254740994)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {I(kMax), I(-1), I(1)}), I(kMax)));
  // DISTINCT de-duplicates.
  EXPECT_TRUE(SameValue(Fold(AF::Sum, true, {I(1), I(1), I(2)}), I(3)));
}

// An Integer sum past 64 bits fails and leaves the state as it was; a
// Float sum goes on.
TEST(AccumulatorTest, IntegerSumOverflowIsAnError) {
  for (bool distinct : {false, true}) {
    Accumulator acc(AF::Sum, distinct);
    ASSERT_TRUE(acc.update(I(kMax)).has_value());
    auto past = acc.update(I(1));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error(), ExecutionError::runtime("Integer overflow"));
    EXPECT_TRUE(SameValue(acc.finish(), I(kMax)));
    // Refused, so not remembered as seen: DISTINCT refuses it again.
    EXPECT_FALSE(acc.update(I(1)).has_value());
    ASSERT_TRUE(acc.update(I(-2)).has_value());
    EXPECT_TRUE(SameValue(acc.finish(), I(kMax - 2)));
  }
  Accumulator low(AF::Sum, false);
  ASSERT_TRUE(low.update(I(kMin)).has_value());
  EXPECT_FALSE(low.update(I(-1)).has_value());
  Accumulator floating(AF::Sum, false);
  ASSERT_TRUE(floating.update(F(0.5)).has_value());
  ASSERT_TRUE(floating.update(I(kMax)).has_value());
  ASSERT_TRUE(floating.update(I(kMax)).has_value());
  EXPECT_TRUE(SameValue(floating.finish(), F(0.5 + 2 * static_cast<double>(kMax))));
  // avg never overflows.
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {I(kMax), I(kMax)}), F(static_cast<double>(kMax))));
}

TEST(AccumulatorTest, Avg) {
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {}), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {S("a"), PNull()}), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {I(1), I(2)}), F(1.5)));
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {I(1), I(1), I(4)}), F(2.0)));
  EXPECT_TRUE(SameValue(Fold(AF::Avg, true, {I(1), I(1), I(4)}), F(2.5)));
}

TEST(AccumulatorTest, MinMaxSkipNullsAndCompareNumbersNumerically) {
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {I(1), PNull(), I(2)}), I(1)));
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {PNull(), I(1), I(2)}), I(2)));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {I(3), F(2.0)}), F(2.0)));
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {I(3), F(2.0)}), I(3)));
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {F(2.5), I(3), F(-1.0)}), I(3)));
  // Ties keep the first value.
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {I(1), F(1.0)}), I(1)));
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {F(1.0), I(1)}), F(1.0)));
  // Large Integers are compared exactly, not through a rounded double.
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {F(9007199254740992.0), I(9007199254740993)}), I(9007199254740993)));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {I(kMax), F(9223372036854775807.0)}), I(kMax)));
  // Other kinds by the total order: numbers before strings.
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {I(10), S("a"), F(2.0)}), S("a")));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {S("b"), S("a")}), S("a")));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {NodeV(1)}), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {}), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Max, true, {I(1), I(2), I(2)}), I(2)));
}

TEST(AccumulatorTest, MinMaxWithNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {I(1), F(nan)}), F(nan)));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {F(nan), I(1), F(0.5)}), F(0.5)));
}

TEST(AccumulatorTest, Collect) {
  EXPECT_TRUE(SameValue(Fold(AF::Collect, false, {I(2), PNull(), I(1), VNull()}), Arr({2, 1})));
  EXPECT_TRUE(SameValue(Fold(AF::Collect, true, {I(2), PNull(), I(1), I(2)}), Arr({1, 2})));
  EXPECT_TRUE(SameValue(Fold(AF::Collect, true, {S("b"), I(1), F(1.0), S("b")}), Arr({1, 1.0, "b"})));
  EXPECT_TRUE(SameValue(Fold(AF::Collect, false, {}), Arr({})));
}

TEST(AccumulatorTest, GroupOfOnlyNulls) {
  std::initializer_list<Value> nulls = {VNull(), VNull()};
  EXPECT_TRUE(SameValue(Fold(AF::Count, false, nulls), I(0)));
  EXPECT_TRUE(SameValue(Fold(AF::Count, true, nulls), I(0)));
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, nulls), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, nulls), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, nulls), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, nulls), I(0)));
  EXPECT_TRUE(SameValue(Fold(AF::Collect, false, nulls), Arr({})));
  EXPECT_TRUE(SameValue(Fold(AF::Collect, true, nulls), Arr({})));
}

TEST(AccumulatorTest, FinishLeavesStateUnchanged) {
  Accumulator acc(AF::Avg, false);
  ASSERT_TRUE(acc.update(I(2)).has_value());
  EXPECT_TRUE(SameValue(acc.finish(), F(2.0)));
  EXPECT_TRUE(SameValue(acc.finish(), F(2.0)));
  ASSERT_TRUE(acc.update(I(4)).has_value());
  EXPECT_TRUE(SameValue(acc.finish(), F(3.0)));
}

}  // namespace
}  // namespace kestravel::testing
