// AggregateOperator on scripted children: a table of inputs, keys and
// aggregates against the rows they give (no input with and without keys,
// Integer and Float keys apart, count(*) over nulls, empty aggregates), the
// plan text, batches after the end, reset, the deadline check every 10th
// batch, errors and write pulls.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "graph/store.h"
#include "query/executor/eval/deadline.h"
#include "query/executor/operators/aggregate.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

AggregateSpec spec(std::string alias, AggregateFunction function, Expression argument, bool distinct = false) {
  return AggregateSpec{std::move(alias), std::move(argument), distinct, function};
}
Expression var(const char* name) { return Expression::variable(name); }
Expression one() { return Expression::literal(PropertyValue(int64_t{1})); }

// The row's bindings as "name=debug" texts, sorted, joined by "; ".
std::string text_of(const Record& row) {
  std::vector<std::string> parts;
  row.for_each([&](std::string_view name, const Value& v) { parts.push_back(std::string(name) + "=" + v.fmt_debug()); });
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}
std::vector<std::string> texts(const std::vector<Record>& rows) {
  std::vector<std::string> out;
  for (const Record& row : rows) out.push_back(text_of(row));
  return out;
}

struct Case {
  const char* name;
  std::vector<Value> xs;  // rows binding x
  bool group_by_x;
  std::vector<AggregateSpec> (*aggregates)();
  // The rows expected, as text_of gives them, written through the
  // debug texts of the expected values.
  std::vector<std::vector<std::pair<std::string, Value>>> expected;
};

TEST(Aggregate, TableOfInputsKeysAndAggregates) {
  GraphStore store;
  const std::vector<Case> cases = {
      {"no rows, no keys: one row of empty aggregates",
       {},
       false,
       [] {
         return std::vector<AggregateSpec>{
             spec("__agg_0", AggregateFunction::Count, one()), spec("__agg_1", AggregateFunction::Count, var("x"), true),
             spec("__agg_2", AggregateFunction::Sum, var("x")), spec("__agg_3", AggregateFunction::Avg, var("x")),
             spec("__agg_4", AggregateFunction::Min, var("x")), spec("__agg_5", AggregateFunction::Max, var("x")),
             spec("__agg_6", AggregateFunction::Collect, var("x")),
             spec("__agg_7", AggregateFunction::Collect, var("x"), true)};
       },
       {{{"__agg_0", Value::integer(0)},
         {"__agg_1", Value::integer(0)},
         {"__agg_2", Value::integer(0)},
         {"__agg_3", Value::null()},
         {"__agg_4", Value::null()},
         {"__agg_5", Value::null()},
         {"__agg_6", Value::list({})},
         {"__agg_7", Value::list({})}}}},
      {"no rows with a key: no row",
       {},
       true,
       [] { return std::vector<AggregateSpec>{spec("__agg_0", AggregateFunction::Count, one())}; },
       {}},
      {"rows without keys: exactly one row",
       {Value::integer(1), Value::integer(2), Value::integer(3)},
       false,
       [] {
         return std::vector<AggregateSpec>{spec("__agg_0", AggregateFunction::Count, one()),
                                           spec("__agg_1", AggregateFunction::Sum, var("x"))};
       },
       {{{"__agg_0", Value::integer(3)}, {"__agg_1", Value::integer(6)}}}},
      {"Integer 1 and Float 1.0 are two groups, met order",
       {Value::integer(1), Value::floating(1.0), Value::integer(1)},
       true,
       [] { return std::vector<AggregateSpec>{spec("__agg_0", AggregateFunction::Count, one())}; },
       {{{"x", Value::integer(1)}, {"__agg_0", Value::integer(2)}},
        {{"x", Value::floating(1.0)}, {"__agg_0", Value::integer(1)}}}},
      {"count(*) counts rows of nulls, count(x) does not",
       {Value::null(), Value::property_null()},
       false,
       [] {
         return std::vector<AggregateSpec>{spec("__agg_0", AggregateFunction::Count, one()),
                                           spec("__agg_1", AggregateFunction::Count, var("x"))};
       },
       {{{"__agg_0", Value::integer(2)}, {"__agg_1", Value::integer(0)}}}},
      {"avg, min and max of a group without usable values are null",
       {Value::string("a")},
       true,
       [] {
         return std::vector<AggregateSpec>{spec("__agg_0", AggregateFunction::Avg, var("x")),
                                           spec("__agg_1", AggregateFunction::Max, var("missing"))};
       },
       {{{"x", Value::string("a")}, {"__agg_0", Value::null()}, {"__agg_1", Value::null()}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NamedExpression> keys;
    if (c.group_by_x) keys.push_back({var("x"), "x"});
    AggregateOperator op(std::move(keys), c.aggregates(), rows_binding("x", c.xs));
    std::vector<std::string> expected;
    for (const auto& bindings : c.expected) expected.push_back(text_of(row_of(bindings)));
    EXPECT_EQ(texts(drain_batches(op, store, 1024).rows), expected);
    // The end stays the end, by row and by batch.
    EXPECT_FALSE(op.next(store)->has_value());
    EXPECT_FALSE(op.next_batch(store, 10)->has_value());
    // After reset the same rows again.
    op.reset();
    EXPECT_EQ(texts(drain_rows(op, store)), expected);
  }
}

TEST(Aggregate, RowsOfALayoutBindKeysAndAliasesInSlots) {
  GraphStore store;
  auto layout = std::make_shared<SlotLayout>();
  layout->add("x");
  layout->add("__agg_0");
  std::vector<NamedExpression> keys;
  keys.push_back({var("x"), "x"});
  AggregateOperator op(std::move(keys), {spec("__agg_0", AggregateFunction::Sum, var("x"))},
                       rows_binding("x", {Value::integer(2), Value::integer(2), Value::integer(5)}), layout);
  std::vector<Record> rows = drain_rows(op, store);
  ASSERT_EQ(rows.size(), 2u);
  for (const Record& row : rows) {
    EXPECT_EQ(row.layout(), layout.get());
    EXPECT_EQ(row.unslotted_count(), 0u);
  }
  EXPECT_EQ(int_of(rows[0], "x"), 2);
  EXPECT_EQ(int_of(rows[0], "__agg_0"), 4);
  EXPECT_EQ(int_of(rows[1], "__agg_0"), 5);
}

TEST(Aggregate, Describe) {
  std::vector<NamedExpression> keys;
  keys.push_back({Expression::property("n", "city"), "city"});
  AggregateOperator grouped(std::move(keys),
                            {spec("__agg_0", AggregateFunction::Count, one(), true),
                             spec("__agg_1", AggregateFunction::Collect, Expression::property("n", "name"))},
                            rows_binding("x", {}));
  EXPECT_EQ(grouped.describe(),
            (PlanDescription{"Aggregate",
                             "group_by=[n.city AS city], aggs=[count(Integer(1)) AS __agg_0, collect(n.name) AS __agg_1]",
                             {{"Scripted", "", {}}}}));
  AggregateOperator plain({}, {spec("__agg_0", AggregateFunction::Avg, var("x"))}, rows_binding("x", {}));
  EXPECT_EQ(plain.describe().details, "aggs=[avg(x) AS __agg_0]");
  EXPECT_FALSE(plain.is_mutating());
}

// count(*) with nothing grouped only counts the rows; every other mix is
// evaluated row by row. Both give what evaluating each row would: over
// 2,500 rows (three batches) binding x = 0, 1, 2, ... with every third x
// null.
TEST(Aggregate, CountingRowsAloneAgreesWithEvaluatingThem) {
  GraphStore store;
  struct CountCase {
    const char* name;
    std::vector<AggregateSpec> aggregates;
    std::vector<int64_t> expected;
  };
  const Expression null_literal = Expression::literal(PropertyValue());
  const CountCase cases[] = {
      {"count(*)", {spec("__agg_0", AggregateFunction::Count, one())}, {2500}},
      {"twice", {spec("__agg_0", AggregateFunction::Count, one()), spec("__agg_1", AggregateFunction::Count, one())},
       {2500, 2500}},
      {"count(null)", {spec("__agg_0", AggregateFunction::Count, null_literal)}, {0}},
      {"count(DISTINCT 1)", {spec("__agg_0", AggregateFunction::Count, one(), true)}, {1}},
      {"count(*) and count(x)",
       {spec("__agg_0", AggregateFunction::Count, one()), spec("__agg_1", AggregateFunction::Count, var("x"))},
       {2500, 1667}},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Value> xs;
    for (int64_t i = 0; i < 2500; ++i) xs.push_back(i % 3 == 2 ? Value::null() : Value::integer(i));
    AggregateOperator op({}, c.aggregates, rows_binding("x", std::move(xs)));
    const std::vector<Record> rows = drain_rows(op, store);
    ASSERT_EQ(rows.size(), 1u);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(int_of(rows[0], "__agg_" + std::to_string(i)), c.expected[i]);
    }
  }
}

TEST(Aggregate, DeadlineIsCheckedAtEveryTenthBatchOnly) {
  GraphStore store;
  struct Run {
    size_t rows;
    bool times_out;
  };
  for (const Run& run : {Run{9 * BATCH_SIZE, false}, Run{10 * BATCH_SIZE, true}}) {
    SCOPED_TRACE(run.rows);
    AggregateOperator op({}, {spec("__agg_0", AggregateFunction::Count, one())},
                         std::make_unique<ScriptedOperator>(counting_rows("x", 0, run.rows)));
    QueryDeadlineScope deadline(DeadlineClock::now() - std::chrono::seconds(1));
    RowResult row = op.next(store);
    if (run.times_out) {
      ASSERT_FALSE(row.has_value());
      EXPECT_EQ(row.error().to_string(), "Runtime error: Query timed out");
    } else {
      ASSERT_TRUE(row.has_value() && row->has_value());
      EXPECT_EQ(int_of(**row, "__agg_0"), static_cast<int64_t>(run.rows));
    }
  }
}

TEST(Aggregate, ErrorsPassUpAndWritePullsPullTheChildForWrite) {
  GraphStore store;
  {
    std::vector<ScriptStep> script = counting_rows("x", 0, 3);
    script.emplace_back(ExecutionError::runtime("boom"));
    AggregateOperator op({}, {spec("__agg_0", AggregateFunction::Count, one())},
                         std::make_unique<ScriptedOperator>(std::move(script)));
    RowResult row = op.next(store);
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().to_string(), "Runtime error: boom");
  }
  {
    // An argument that fails to evaluate.
    AggregateOperator op({}, {spec("__agg_0", AggregateFunction::Sum,
                                   Expression::binary(var("x"), BinaryOperator::Div, Expression::literal(int64_t{0})))},
                         rows_binding("x", {Value::integer(1)}));
    RowResult row = op.next(store);
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().to_string(), "Runtime error: Division by zero");
  }
  {
    auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, 5));
    auto counts = child->counts();
    AggregateOperator op({}, {spec("__agg_0", AggregateFunction::Count, one())}, std::move(child));
    BatchResult batch = op.next_batch_mut(store, "default", 10);
    ASSERT_TRUE(batch.has_value() && batch->has_value());
    EXPECT_EQ(int_of((*batch)->rows.at(0), "__agg_0"), 5);
    // Every child pull was a write pull.
    EXPECT_GE(counts->mut_pulls, 6u);
    EXPECT_EQ(counts->pulls, counts->mut_pulls);
    EXPECT_FALSE(op.next_batch_mut(store, "default", 10)->has_value());
  }
}

}  // namespace
}  // namespace kestravel::testing
