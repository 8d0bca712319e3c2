/*
 * Tests of Accumulator, which takes in one group's values through update and gives the aggregate
 * through finish. Simple cases go through Fold, which feeds a fresh accumulator and returns its
 * result for comparison with SameValue. Cases about failed updates or repeated finish calls drive
 * an Accumulator directly, since they look at its state between steps. The last test feeds random
 * groups to accumulators with DISTINCT and compares them with ordered sets built from the same
 * values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "eval/eval_test_util.h"
#include "query/eval/aggregate.h"

namespace kestravel::testing {
namespace {

// For inputs where no update should fail. The check inside is an EXPECT, so a refused value is
// reported and the fold still goes on to return a result.
Value Fold(AggregateFunction f, bool distinct, std::initializer_list<Value> values) {
  Accumulator acc(f, distinct);
  for (const Value& v : values) EXPECT_TRUE(acc.update(v).has_value()) << v.fmt_debug();
  return acc.finish();
}

Value NodeV(uint64_t id) { return Value::node_ref(NodeId{id}); }
// Endpoints and type are fixed, so two of these differ by id alone.
Value EdgeV(uint64_t id) { return Value::edge_ref(EdgeId{id}, NodeId{1}, NodeId{2}, EdgeType("R")); }

using AF = AggregateFunction;

// DISTINCT gives a kind of its own to Count and Collect only; Sum and Min built with it report the
// plain kind.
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
  // Node 5 given as a reference and as a full node is one member, while Integer 5 and relationship
  // 5 are two more, which makes 3.
  EXPECT_TRUE(SameValue(Fold(AF::Count, true, {NodeV(5), Value::node(Node(NodeId{5})), I(5), EdgeV(5)}), I(3)));
  // Unlike in min and max, 1 and 1.0 do not tie here: they are two members. The repeated 1 and the
  // nulls add nothing.
  EXPECT_TRUE(SameValue(Fold(AF::Count, true, {I(1), F(1.0), I(1), PNull(), VNull()}), I(2)));
  // Paths are told apart by content, so the two one-node paths are one member.
  EXPECT_TRUE(SameValue(Fold(AF::Count, true, {Value::path({NodeId{1}}, {}), Value::path({NodeId{1}}, {}),
                                              Value::path({NodeId{1}, NodeId{2}}, {EdgeId{3}})}),
                        I(2)));
}

// sum is the fold with +: Integers stay an Integer, the first Float makes
// it a Float.
TEST(AccumulatorTest, Sum) {
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {I(1), I(2)}), I(3)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {}), I(0)));
  // A value that is no number is skipped without an error, so the result is the same as for an
  // empty group.
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {S("a")}), I(0)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {I(1), F(0.5), PNull(), S("x"), NodeV(4)}), F(1.5)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {F(0.5), I(1)}), F(1.5)));
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {I(1), I(1), I(2)}), I(4)));
  // Exact beyond 2^53.
  EXPECT_TRUE(SameValue(Fold(AF::Sum, false, {I(9007199254740993), I(1)}), I(9007199254740994)));
  // The order matters: kMax, kMax - 1, kMax all fit. With 1 ahead of -1 the second step would be
  // refused.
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
    // The refused 1 has left the sum at kMax.
    EXPECT_TRUE(SameValue(acc.finish(), I(kMax)));
    // Refused, so not remembered as seen: DISTINCT refuses it again.
    EXPECT_FALSE(acc.update(I(1)).has_value());
    // A refusal does not end the accumulator: a later value that fits is still added, giving kMax
    // - 2.
    ASSERT_TRUE(acc.update(I(-2)).has_value());
    EXPECT_TRUE(SameValue(acc.finish(), I(kMax - 2)));
  }
  // The lower bound is guarded in the same way.
  Accumulator low(AF::Sum, false);
  ASSERT_TRUE(low.update(I(kMin)).has_value());
  EXPECT_FALSE(low.update(I(-1)).has_value());
  // Starting with a Float makes the state a Float, so adding kMax twice cannot fail. At this size
  // the 0.5 is lost to rounding, in the expected value as well.
  Accumulator floating(AF::Sum, false);
  ASSERT_TRUE(floating.update(F(0.5)).has_value());
  ASSERT_TRUE(floating.update(I(kMax)).has_value());
  ASSERT_TRUE(floating.update(I(kMax)).has_value());
  EXPECT_TRUE(SameValue(floating.finish(), F(0.5 + 2 * static_cast<double>(kMax))));
  // avg never overflows.
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {I(kMax), I(kMax)}), F(static_cast<double>(kMax))));
}

TEST(AccumulatorTest, Avg) {
  // Without a single number there is nothing to divide by, so the result is null, where sum gives
  // 0.
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {}), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {S("a"), PNull()}), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {I(1), I(2)}), F(1.5)));
  // Repeats weigh in plain avg, (1 + 1 + 4) / 3 = 2.0; with DISTINCT it is (1 + 4) / 2 = 2.5.
  EXPECT_TRUE(SameValue(Fold(AF::Avg, false, {I(1), I(1), I(4)}), F(2.0)));
  EXPECT_TRUE(SameValue(Fold(AF::Avg, true, {I(1), I(1), I(4)}), F(2.5)));
}

TEST(AccumulatorTest, MinMaxSkipNullsAndCompareNumbersNumerically) {
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {I(1), PNull(), I(2)}), I(1)));
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {PNull(), I(1), I(2)}), I(2)));
  // The winner comes back as it went in: comparing an Integer with a Float does not convert
  // either.
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {I(3), F(2.0)}), F(2.0)));
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {I(3), F(2.0)}), I(3)));
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {F(2.5), I(3), F(-1.0)}), I(3)));
  // Ties keep the first value.
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {I(1), F(1.0)}), I(1)));
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {F(1.0), I(1)}), F(1.0)));
  // Large Integers are compared exactly, not through a rounded double.
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {F(9007199254740992.0), I(9007199254740993)}), I(9007199254740993)));
  // The literal rounds to 2^63, one above kMax, so the Integer is the smaller.
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {I(kMax), F(9223372036854775807.0)}), I(kMax)));
  // Other kinds by the total order: numbers before strings.
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {I(10), S("a"), F(2.0)}), S("a")));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {S("b"), S("a")}), S("a")));
  // Nodes are skipped by min, which leaves this group as good as empty.
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {NodeV(1)}), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {}), VNull()));
  EXPECT_TRUE(SameValue(Fold(AF::Max, true, {I(1), I(2), I(2)}), I(2)));
}

TEST(AccumulatorTest, MinMaxWithNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN ranks above the numbers: it wins max, and min moves off it even when it came first.
  EXPECT_TRUE(SameValue(Fold(AF::Max, false, {I(1), F(nan)}), F(nan)));
  EXPECT_TRUE(SameValue(Fold(AF::Min, false, {F(nan), I(1), F(0.5)}), F(0.5)));
}

TEST(AccumulatorTest, Collect) {
  // Plain collect keeps the order of input; with DISTINCT the members come out in the total order,
  // so 2, 1, 2 gives 1, 2.
  EXPECT_TRUE(SameValue(Fold(AF::Collect, false, {I(2), PNull(), I(1), VNull()}), Arr({2, 1})));
  EXPECT_TRUE(SameValue(Fold(AF::Collect, true, {I(2), PNull(), I(1), I(2)}), Arr({1, 2})));
  EXPECT_TRUE(SameValue(Fold(AF::Collect, true, {S("b"), I(1), F(1.0), S("b")}), Arr({1, 1.0, "b"})));
  EXPECT_TRUE(SameValue(Fold(AF::Collect, false, {}), Arr({})));
}

TEST(AccumulatorTest, GroupOfOnlyNulls) {
  std::initializer_list<Value> nulls = {VNull(), VNull()};
  // With nothing taken in, count and sum give 0, collect gives an empty array, and avg, min and
  // max give null.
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
  // Reading twice and then adding 4 shows that finish does not divide in place: the last result is
  // (2 + 4) / 2.
  EXPECT_TRUE(SameValue(acc.finish(), F(2.0)));
  EXPECT_TRUE(SameValue(acc.finish(), F(2.0)));
  ASSERT_TRUE(acc.update(I(4)).has_value());
  EXPECT_TRUE(SameValue(acc.finish(), F(3.0)));
}

// DISTINCT against a naive model, an ordered set under the total order of
// values: a table of values that are one member or two only in corner
// cases (NaNs of other signs and payloads, 0.0 and -0.0, 1 and 1.0, a node
// and its reference, a node and a relationship of one id, nested lists and
// maps, texts sharing a prefix), fed in random orders with repeats.
TEST(AccumulatorTest, DistinctMembersAgainstAnOrderedSet) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Set bit by bit, because arithmetic gives no sure way to choose a NaN's payload.
  const double other_nan = std::bit_cast<double>(uint64_t{0x7FF8000000000001});
  const std::vector<Value> pool = {
      I(1), F(1.0), F(0.0), F(-0.0), F(nan), F(-nan), F(other_nan), I(0), I(-1),
      Value::string("a"), Value::string("ab"), Value::string(""), Value::boolean(true),
      NodeV(5), Value::node(Node(NodeId{5})), EdgeV(5), NodeV(6), I(5),
      Arr({PropertyValue(int64_t{1})}), Arr({PropertyValue(1.0)}), Arr({PropertyValue(-0.0)}), Arr({PropertyValue(0.0)}),
      Value::list({NodeV(5), I(1)}), Value::list({Value::node(Node(NodeId{5})), I(1)}), Value::list({NodeV(6)}),
      Value::path({NodeId{1}}, {}), Value::path({NodeId{1}, NodeId{2}}, {EdgeId{3}}),
      PNull(), VNull(),
  };
  // The fixed seed and plain % make every run draw the same groups, so a failing round can be
  // repeated.
  std::mt19937 rng(41);
  for (int round = 0; round < 300; ++round) {
    // From 0 to 39 values, so empty groups occur too.
    const size_t count = rng() % 40;
    std::vector<Value> values;
    for (size_t k = 0; k < count; ++k) values.push_back(pool[rng() % pool.size()]);
    // The model: what count and collect with DISTINCT take in, in the
    // total order of values.
    std::set<Value, ValueLess> counted, collected;
    // Model for avg: sum adds each distinct number once, and the size of summed is the divisor.
    double sum = 0;
    std::set<Value, ValueLess> summed;
    for (const Value& v : values) {
      if (v.is_null()) continue;
      counted.insert(v);
      collected.insert(v);  // collect keeps nodes, relationships and paths too
      // The tests run left to right: only numbers reach insert, and its second is true only for
      // the first of equal members.
      if (v.is_property() && (v.as_property().is_integer() || v.as_property().is_float()) && summed.insert(v).second) {
        sum += v.as_property().is_integer() ? static_cast<double>(v.as_property().as_integer()) : v.as_property().as_float();
      }
    }
    // sum_acc runs Avg, so one result checks both the distinct sum and the number of its members.
    Accumulator count_acc(AF::Count, true), collect_acc(AF::Collect, true), sum_acc(AF::Avg, true);
    for (const Value& v : values) {
      ASSERT_TRUE(count_acc.update(v).has_value());
      ASSERT_TRUE(collect_acc.update(v).has_value());
      ASSERT_TRUE(sum_acc.update(v).has_value());
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    EXPECT_TRUE(SameValue(count_acc.finish(), I(static_cast<int64_t>(counted.size()))));
    const Value list = collect_acc.finish();
    std::vector<Value> want(collected.begin(), collected.end());
    // If the result had neither form, got would stay empty and the size check would fail for a
    // non-empty group.
    std::vector<Value> got;  // a List, or an Array when it holds properties only
    if (list.kind() == Value::Kind::List) got = list.as_list();
    if (list.is_property() && list.as_property().is_array()) {
      for (const PropertyValue& p : list.as_property().as_array()) got.push_back(Value::property(p));
    }
    // Must stop the test on a mismatch, since the loop below indexes got by the size of want.
    ASSERT_EQ(got.size(), want.size()) << list.fmt_debug();
    // Going through both in step checks the order as well as the members. cmp is enough, as equal
    // members may differ in form.
    for (size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(Value::cmp(got[k], want[k]) == 0) << list.fmt_debug();
    if (summed.empty()) {
      EXPECT_TRUE(SameValue(sum_acc.finish(), VNull()));
    } else {
      const Value avg = sum_acc.finish();
      ASSERT_TRUE(avg.is_property() && avg.as_property().is_float());
      const double expected = sum / static_cast<double>(summed.size());
      // The finite numbers in the pool are small whole numbers, so their sum is exact in any order
      // and == needs no tolerance. NaN equals nothing, itself included, hence the second case.
      EXPECT_TRUE(avg.as_property().as_float() == expected ||
                  (std::isnan(avg.as_property().as_float()) && std::isnan(expected)));
    }
  }
}

}  // namespace
}  // namespace kestravel::testing
