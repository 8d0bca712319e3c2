// WithBarrierOperator on scripted children: only the items pass, grouping
// and aggregates only over no rows, WHERE dropping non-Booleans and
// failures, DISTINCT without aggregation, ORDER BY (stable, NaN after every
// number, failing and unbound keys as null), SKIP and LIMIT, the plan text,
// is_mutating, errors and write pulls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "graph/store.h"
#include "query/operators/with_barrier.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

Expression var(const char* name) { return Expression::variable(name); }
Expression lit(PropertyValue v) { return Expression::literal(std::move(v)); }

// Rows binding x to the values and i to the row's position.
std::unique_ptr<ScriptedOperator> numbered(std::vector<Value> xs) {
  std::vector<ScriptStep> script;
  for (size_t i = 0; i < xs.size(); ++i) {
    // xs is the function's own copy, so moving its elements out leaves a caller's vector whole;
    // the streaming test passes the same one twice. i is fixed before the operator drops or sorts
    // anything, so a test can name the surviving rows by input position.
    script.emplace_back(row_of({{"x", std::move(xs[i])}, {"i", Value::integer(static_cast<int64_t>(i))}}));
  }
  return std::make_unique<ScriptedOperator>(std::move(script));
}
std::vector<int64_t> ints(const std::vector<Record>& rows, const char* name) {
  std::vector<int64_t> out;
  for (const Record& row : rows) out.push_back(int_of(row, name));
  return out;
}
// WITH x AS x, i AS i plus the clause parts the test sets.
WithBarrierOperator::Spec pass_through() {
  WithBarrierOperator::Spec spec;
  spec.items.push_back({var("x"), "x"});
  spec.items.push_back({var("i"), "i"});
  return spec;
}

// A read of a barrier that neither groups, dedups nor sorts streams: it
// skips and limits as the rows come and stops pulling at the LIMIT; a write
// pull still gathers the whole input first.
TEST(WithBarrier, ReadsStreamAndStopAtTheLimit) {
  GraphStore store;
  std::vector<Value> xs;
  for (int64_t x = 0; x < 20; ++x) xs.push_back(Value::integer(x));
  auto child = numbered(xs);
  auto counts = child->counts();
  WithBarrierOperator::Spec spec = pass_through();
  // x > 2 lets 3, 4, 5 and on through; SKIP 1 then drops 3 and LIMIT 2 keeps 4 and 5. SKIP and
  // LIMIT therefore count rows that passed the WHERE, not input rows.
  spec.predicate = Expression::binary(var("x"), BinaryOperator::Gt, lit(int64_t{2}));
  spec.skip = 1;
  spec.limit = 2;
  WithBarrierOperator op(std::move(child), std::move(spec));
  RowResult first = op.next(store);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(int_of(**first, "x"), 4);
  // The rows 0 to 4 are enough to find the first result. The check asks only that the 20 inputs
  // are not used up, which leaves room for some reading ahead.
  EXPECT_LT(counts->pulls, 20u);
  EXPECT_EQ(ints(drain_rows(op, store), "x"), (std::vector<int64_t>{5}));
  EXPECT_LT(counts->pulls, 20u);

  auto gathered_child = numbered(xs);
  auto gathered = gathered_child->counts();
  WithBarrierOperator writing(std::move(gathered_child), pass_through());
  ASSERT_TRUE(writing.next_mut(store, "default").has_value());
  EXPECT_GE(gathered->mut_pulls, 20u);
}

TEST(WithBarrier, OnlyTheItemsPassAndTheLaterOfTwoNamesWins) {
  GraphStore store;
  WithBarrierOperator::Spec spec;
  spec.items.push_back({var("x"), "y"});
  // i is 0 for the only row, so y reads 0 if this item wins and 7 if the first one does.
  spec.items.push_back({var("i"), "y"});
  spec.items.push_back({var("missing"), "z"});
  WithBarrierOperator op(numbered({Value::integer(7)}), std::move(spec));
  std::vector<Record> rows = drain_rows(op, store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 2u);
  // get returns a null pointer for a name the row lacks. That differs from z below, which is
  // present and holds a null value.
  EXPECT_EQ(rows[0].get("x"), nullptr);
  EXPECT_EQ(int_of(rows[0], "y"), 0);
  // An unbound variable reads as null.
  ASSERT_NE(rows[0].get("z"), nullptr);
  EXPECT_TRUE(rows[0].get("z")->is_null());
}

TEST(WithBarrier, Aggregation) {
  GraphStore store;
  // Builds a row count times ten, with or without a grouping key. The aggregate is stored under
  // __agg_0 and the item reads that name like a variable, so an aggregate can sit inside a larger
  // expression.
  auto count_spec = [](bool grouped) {
    WithBarrierOperator::Spec spec;
    spec.has_aggregates = true;
    if (grouped) {
      // The key reads x from the input row and stores it as city; the item below reads city, the
      // grouped name, not x.
      spec.group_by.push_back({var("x"), "city"});
      spec.items.push_back({var("city"), "city"});
    }
    spec.aggregates.push_back({"__agg_0", lit(int64_t{1}), false, AggregateFunction::Count});
    spec.items.push_back({Expression::binary(var("__agg_0"), BinaryOperator::Mul, lit(int64_t{10})), "c"});
    return spec;
  };
  {
    // Aggregates only over no rows still give one row.
    WithBarrierOperator op(numbered({}), count_spec(false));
    std::vector<Record> rows = drain_rows(op, store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(int_of(rows[0], "c"), 0);
    EXPECT_EQ(rows[0].size(), 1u);
  }
  {
    WithBarrierOperator op(numbered({}), count_spec(true));
    // With a grouping key, no rows means no groups, so nothing comes out, unlike the single row
    // above.
    EXPECT_TRUE(drain_rows(op, store).empty());
  }
  {
    WithBarrierOperator op(numbered({Value::string("Oslo"), Value::string("Rome"), Value::string("Oslo")}),
                           count_spec(true));
    std::vector<Record> rows = drain_rows(op, store);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].get("city")->as_property().as_string(), "Oslo");
    // Groups come out in the order their keys first appear: Oslo with 2 rows gives 20, Rome with 1
    // gives 10.
    EXPECT_EQ(ints(rows, "c"), (std::vector<int64_t>{20, 10}));
    EXPECT_EQ(rows[0].get("__agg_0"), nullptr);
  }
}

// The WHERE is every WHERE's test: true keeps the row, false and null drop
// it, anything else fails the pull, and so does an evaluation error.
TEST(WithBarrier, WhereKeepsOnlyTrue) {
  GraphStore store;
  struct Case {
    const char* name;
    Expression predicate;
    std::vector<Value> xs;
    std::vector<int64_t> kept;  // positions
    std::optional<ExecutionError> error;
  };
  std::vector<Case> cases;
  cases.push_back({"null drops, true keeps", var("x"), {Value::null(), Value::boolean(true), Value::boolean(false)}, {1},
                   std::nullopt});
  // The true row ahead of the integer would be kept on its own, so this also shows that a batch
  // with one bad row fails whole.
  cases.push_back({"an integer is not a Boolean", var("x"), {Value::boolean(true), Value::integer(1)}, {},
                   ExecutionError::type("Predicate must evaluate to boolean")});
  // 1 / 1 > 0 is true for the first row, and 1 / 0 fails on the second. A WHERE does not turn the
  // failure into null, as ORDER BY does with its keys.
  cases.push_back({"an error fails the pull",
                   Expression::binary(Expression::binary(lit(int64_t{1}), BinaryOperator::Div, var("x")),
                                      BinaryOperator::Gt, lit(int64_t{0})),
                   {Value::integer(1), Value::integer(0)},
                   {},
                   ExecutionError::runtime("Division by zero")});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithBarrierOperator::Spec spec = pass_through();
    spec.predicate = std::move(c.predicate);
    WithBarrierOperator op(numbered(std::move(c.xs)), std::move(spec));
    if (c.error) {
      // A batch pull is needed here: a read streams, so next would return the first, passing row
      // before meeting the bad one.
      auto batch = op.next_batch(store, BATCH_SIZE);
      ASSERT_FALSE(batch.has_value());
      EXPECT_EQ(batch.error(), *c.error);
    } else {
      EXPECT_EQ(ints(drain_rows(op, store), "i"), c.kept);
    }
  }
  // Also when the rows are grouped first.
  WithBarrierOperator::Spec spec;
  spec.items.push_back({var("__agg_0"), "c"});
  spec.has_aggregates = true;
  spec.aggregates.push_back({"__agg_0", lit(int64_t{1}), false, AggregateFunction::Count});
  // The predicate names c, the item's output, so it runs on the finished row after grouping. The
  // count of 1 is an integer, which is not accepted as true.
  spec.predicate = var("c");
  WithBarrierOperator grouped(numbered({Value::integer(1)}), std::move(spec));
  EXPECT_EQ(grouped.next(store).error(), ExecutionError::type("Predicate must evaluate to boolean"));
}

TEST(WithBarrier, DistinctWithoutAggregation) {
  GraphStore store;
  WithBarrierOperator::Spec spec;
  spec.items.push_back({var("x"), "x"});
  spec.distinct = true;
  // The rows differ in i only, which is not an item; NaNs are one value.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  WithBarrierOperator op(numbered({Value::integer(1), Value::integer(2), Value::integer(1), Value::floating(1.0),
                                   Value::floating(nan), Value::floating(nan)}),
                         std::move(spec));
  std::vector<Record> rows = drain_rows(op, store);
  // Left are 1, 2, 1.0 and one NaN. The third row repeats the first, but integer 1 and floating
  // 1.0 count as different values even though they are numerically equal.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].get("x")->as_property().as_integer(), 1);
  EXPECT_EQ(rows[1].get("x")->as_property().as_integer(), 2);
  EXPECT_TRUE(rows[2].get("x")->as_property().is_float());
  EXPECT_TRUE(std::isnan(rows[3].get("x")->as_property().as_float()));
}

TEST(WithBarrier, OrderBy) {
  GraphStore store;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Expression key;
    bool ascending;
    std::vector<Value> xs;
    std::vector<int64_t> order;  // positions
  };
  std::vector<Case> cases;
  // The sorted values are 1, 2, 3.0, infinity, then the two NaNs. The sign of a NaN plays no part:
  // positions 1 and 3 tie and stay in input order.
  cases.push_back({"NaN after every number, either sign",
                   var("x"),
                   true,
                   {Value::floating(3.0), Value::floating(nan), Value::integer(1), Value::floating(-nan),
                    Value::floating(std::numeric_limits<double>::infinity()), Value::integer(2)},
                   {2, 5, 0, 4, 1, 3}});
  cases.push_back({"descending puts NaN first",
                   var("x"),
                   false,
                   {Value::floating(3.0), Value::floating(nan), Value::integer(1)},
                   {1, 0, 2}});
  // The keys are 1, 0, 1, 0, so the even values at positions 1 and 3 come first, each pair in
  // input order.
  cases.push_back({"equal keys keep their order",
                   Expression::binary(var("x"), BinaryOperator::Mod, lit(int64_t{2})),
                   true,
                   {Value::integer(3), Value::integer(2), Value::integer(5), Value::integer(4)},
                   {1, 3, 0, 2}});
  // The keys are 5, null and 10. Null sorts before the numbers when ascending, and the division by
  // zero does not fail the pull.
  cases.push_back({"a failing key counts as null",
                   Expression::binary(lit(int64_t{10}), BinaryOperator::Div, var("x")),
                   true,
                   {Value::integer(2), Value::integer(0), Value::integer(1)},
                   {1, 0, 2}});
  // Each key is null, so the rows tie and keep their input order; sorting by x would give 1, 0
  // instead.
  cases.push_back({"a variable that is not an item counts as null", var("gone"), true,
                   {Value::integer(2), Value::integer(1)}, {0, 1}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithBarrierOperator::Spec spec = pass_through();
    spec.order_by.push_back({std::move(c.key), c.ascending});
    WithBarrierOperator op(numbered(std::move(c.xs)), std::move(spec));
    EXPECT_EQ(ints(drain_batches(op, store, 2).rows, "i"), c.order);
  }
}

TEST(WithBarrier, SkipAndLimitAfterOrder) {
  GraphStore store;
  struct Case {
    std::optional<uint64_t> skip;
    std::optional<uint64_t> limit;
    std::vector<int64_t> kept;
  };
  // x equals i, and sorting down gives 3, 2, 1, 0 before anything is cut, so SKIP 1 LIMIT 2 leaves
  // 2, 1. A SKIP past the end gives no rows, and LIMIT 0 means none rather than no limit.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {3, 2, 1, 0}}, {1, std::nullopt, {2, 1, 0}}, {9, std::nullopt, {}},
      {std::nullopt, 0, {}},                      {std::nullopt, 9, {3, 2, 1, 0}}, {1, 2, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.kept));
    WithBarrierOperator::Spec spec = pass_through();
    spec.order_by.push_back({var("x"), false});
    spec.skip = c.skip;
    spec.limit = c.limit;
    WithBarrierOperator op(numbered({Value::integer(0), Value::integer(1), Value::integer(2), Value::integer(3)}),
                           std::move(spec));
    EXPECT_EQ(ints(drain_rows(op, store), "i"), c.kept);
    // Pulling again after the end is a successful result with nothing in it, not an error and not
    // a restart.
    EXPECT_FALSE(op.next_batch(store, 5)->has_value());
  }
}

TEST(WithBarrier, DescribeAndMutating) {
  WithBarrierOperator::Spec spec;
  spec.items.push_back({var("city"), "city"});
  spec.items.push_back({var("__agg_0"), "c"});
  spec.has_aggregates = true;
  spec.group_by.push_back({Expression::property("n", "city"), "city"});
  spec.aggregates.push_back({"__agg_0", lit(int64_t{1}), false, AggregateFunction::Count});
  spec.order_by.push_back({var("c"), false});
  spec.predicate = var("c");
  spec.distinct = true;
  spec.skip = 1;
  spec.limit = 2;
  WithBarrierOperator op(std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}, true), std::move(spec));
  // The grouping, the aggregates and the WHERE set above leave no trace in the text, and ORDER BY
  // appears without its keys.
  EXPECT_EQ(op.describe(), (PlanDescription{"WithBarrier",
                                            "items=[city AS city, __agg_0 AS c], DISTINCT, ORDER BY, SKIP 1, LIMIT 2",
                                            {{"Scripted", "", {}}}}));
  EXPECT_TRUE(op.is_mutating());
  WithBarrierOperator plain(numbered({}), pass_through());
  EXPECT_EQ(plain.describe().details, "items=[x AS x, i AS i]");
  EXPECT_FALSE(plain.is_mutating());
}

TEST(WithBarrier, ErrorsPassUpAndWritePullsPullTheChildForWrite) {
  GraphStore store;
  {
    WithBarrierOperator::Spec spec;
    // 1 / x gives 1 for the first row and fails on the second. The spec is copied into the first
    // operator so that the second can take the same one.
    spec.items.push_back({Expression::binary(lit(int64_t{1}), BinaryOperator::Div, var("x")), "y"});
    // A read streams: the first row comes, the second fails.
    WithBarrierOperator op(numbered({Value::integer(1), Value::integer(0)}), spec);
    RowResult row = op.next(store);
    ASSERT_TRUE(row.has_value() && row->has_value());
    row = op.next(store);
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().to_string(), "Runtime error: Division by zero");
    // A write pull gathers every row first: it fails before handing out any.
    WithBarrierOperator gathering(numbered({Value::integer(1), Value::integer(0)}), std::move(spec));
    row = gathering.next_mut(store, "default");
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().to_string(), "Runtime error: Division by zero");
  }
  {
    std::vector<ScriptStep> script = counting_rows("x", 0, 2);
    script.emplace_back(ExecutionError::runtime("boom"));
    WithBarrierOperator op(std::make_unique<ScriptedOperator>(std::move(script)), pass_through());
    BatchResult batch = op.next_batch(store, 4);
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().to_string(), "Runtime error: boom");
  }
  {
    auto child = numbered({Value::integer(4), Value::integer(5)});
    auto counts = child->counts();
    WithBarrierOperator op(std::move(child), pass_through());
    RowResult row = op.next_mut(store, "default");
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ(int_of(**row, "x"), 4);
    // Two rows and the pull that finds the end make three.
    EXPECT_GE(counts->mut_pulls, 3u);
    // pulls counts reads and writes together, so equality means that no read pull was mixed in.
    EXPECT_EQ(counts->pulls, counts->mut_pulls);
    // reset pulls again.
    op.reset();
    // 4 had already been handed out, so getting both rows shows that the output starts over from
    // the first one.
    EXPECT_EQ(ints(drain_rows(op, store), "x"), (std::vector<int64_t>{4, 5}));
  }
}

}  // namespace
}  // namespace kestravel::testing
