// AggregateOperator on scripted children: a table of inputs, keys and
// aggregates against the rows they give (no input with and without keys,
// Integer and Float keys apart, count(*) over nulls, empty aggregates), the
// plan text, batches after the end, reset, the deadline check every 10th
// batch, errors and write pulls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/operators/aggregate.h"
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

// The naive model of grouping: each row's key evaluated, groups found by a
// scan with key_eq, in first-met order; per group the rows counted and the
// row numbers y summed (so that a row put in the wrong group shows).
struct ModelGroup {
  Value key;
  int64_t rows = 0;
  int64_t y_sum = 0;
};
std::vector<std::string> model_groups(const std::vector<Record>& input, const Expression& key,
                                      const GraphStore& store) {
  std::vector<ModelGroup> groups;
  for (const Record& row : input) {
    auto value = evaluate_expression(key, row, store, EvalMode::aggregation());
    EXPECT_TRUE(value.has_value());
    if (!value) return {};
    auto found = std::find_if(groups.begin(), groups.end(), [&](const ModelGroup& g) { return key_eq(g.key, *value); });
    if (found == groups.end()) found = groups.insert(groups.end(), ModelGroup{*value});
    ++found->rows;
    found->y_sum += row.get("y")->as_property().as_integer();
  }
  std::vector<std::string> out;
  for (const ModelGroup& g : groups) {
    out.push_back(g.key.fmt_debug() + " rows=" + std::to_string(g.rows) + " y=" + std::to_string(g.y_sum));
  }
  return out;
}
// The same texts from the operator's rows (key "k", count(*) and sum(y)).
std::vector<std::string> operator_groups(std::vector<Record> input, Expression key, const GraphStore& store,
                                         const std::shared_ptr<const SlotLayout>& layout) {
  std::vector<ScriptStep> script;
  for (Record& row : input) script.emplace_back(std::move(row));
  std::vector<NamedExpression> keys;
  keys.push_back({std::move(key), "k"});
  AggregateOperator op(std::move(keys),
                       {spec("__agg_0", AggregateFunction::Count, one()), spec("__agg_1", AggregateFunction::Sum, var("y"))},
                       std::make_unique<ScriptedOperator>(std::move(script)), layout);
  std::vector<std::string> out;
  for (const Record& row : drain_batches(op, store, 1024).rows) {
    out.push_back(row.get("k")->fmt_debug() + " rows=" + std::to_string(int_of(row, "__agg_0")) +
                  " y=" + std::to_string(int_of(row, "__agg_1")));
  }
  return out;
}

// The two ways operator_groups' rows may bind: by name (no layout), and in
// the slots of a layout holding the input's `variable`, y, and the
// grouping's outputs.
std::vector<std::shared_ptr<const SlotLayout>> row_layouts(const std::string& variable) {
  auto layout = std::make_shared<SlotLayout>();
  for (const std::string& name : {variable, std::string("y"), std::string("k"), std::string("__agg_0"),
                                  std::string("__agg_1")}) {
    layout->add(name);
  }
  return {nullptr, layout};
}

// Single keys of every kind, grouped as the naive model groups them: the
// Integers and short Strings found by their bytes, long Strings by their
// text, everything else by the generic key; texts that share prefixes, the
// longest text held in place and one byte more, a NUL byte, Integer and
// Float apart, NaNs together, -0.0 with 0.0, and enough distinct Integers
// and texts to make the tables grow.
TEST(Aggregate, SingleKeysOfEveryKindGroupAsTheNaiveModel) {
  GraphStore store;
  const std::string nul("a\0", 2);
  std::vector<Value> tricky = {
      Value::integer(0), Value::integer(-1), Value::integer(INT64_MIN), Value::integer(INT64_MAX),
      Value::integer(1), Value::floating(1.0), Value::floating(0.0), Value::floating(-0.0),
      Value::floating(std::nan("")), Value::floating(-std::nan("")), Value::string(""), Value::string("a"),
      Value::string(nul), Value::string("ab"), Value::string("abcdefghijklmn"), Value::string("abcdefghijklmo"),
      Value::string("abcdefghijklmno"), Value::string("abcdefghijklmnp"),
      Value::string("a text of thirty bytes, long!!"), Value::string("a text of thirty bytes, long!?"),
      Value::boolean(false), Value::boolean(true), Value::null(), Value::property_null(), Value::node_ref(NodeId{0}),
      Value::list({Value::integer(1)}), Value::list({Value::floating(1.0)}), Value::string("0"),
  };
  std::vector<Value> keys;
  for (int round = 0; round < 3; ++round) {
    for (const Value& v : tricky) keys.push_back(v);
    for (int64_t i = 0; i < 40; ++i) keys.push_back(Value::integer((i * 7919 + round) % 53 - 26));
    for (int64_t i = 0; i < 40; ++i) keys.push_back(Value::string("city" + std::to_string((i * 31 + round) % 37)));
  }
  for (const auto& row_layout : row_layouts("x")) {
    SCOPED_TRACE(row_layout ? "slots" : "names");
    std::vector<Record> input;
    for (size_t i = 0; i < keys.size(); ++i) {
      input.push_back(row_of({{"x", keys[i]}, {"y", Value::integer(static_cast<int64_t>(i))}}, row_layout));
    }
    const std::vector<std::string> expected = model_groups(input, var("x"), store);
    EXPECT_GT(expected.size(), 64u);
    EXPECT_EQ(operator_groups(std::move(input), var("x"), store, row_layout), expected);
  }
}

// A single key `n.city` read in place for nodes, against the evaluator:
// Strings short and long in the column, values of other kinds held in the
// record (the column keeps one kind), a missing property, a deleted node,
// n bound to the node's record copy, to a map, to an Integer, or unbound.
TEST(Aggregate, NodePropertyKeyGroupsAsTheEvaluatorReadsIt) {
  GraphStore store;
  const std::vector<PropertyValue> cities = {
      PropertyValue("city01"), PropertyValue("city02"), PropertyValue("abcdefghijklmn"),
      PropertyValue("abcdefghijklmno"), PropertyValue(int64_t{7}), PropertyValue(7.0),
      PropertyValue(true), PropertyValue(""), PropertyValue("city01"), PropertyValue(int64_t{7}),
      PropertyValue("abcdefghijklmno"), PropertyValue("a much longer city name, not in place"),
  };
  std::vector<NodeId> nodes;
  for (const PropertyValue& city : cities) {
    nodes.push_back(store.create_node("Person"));
    ASSERT_TRUE(store.set_node_property("default", nodes.back(), "city", city).has_value());
  }
  nodes.push_back(store.create_node("Person"));  // no city
  const NodeId gone = store.create_node("Person");
  ASSERT_TRUE(store.set_node_property("default", gone, "city", PropertyValue("city02")).has_value());
  ASSERT_TRUE(store.delete_node("default", gone).has_value());
  std::vector<Value> bindings;
  for (NodeId id : nodes) bindings.push_back(Value::node_ref(id));
  bindings.push_back(Value::node_ref(gone));
  bindings.push_back(Value::node(*store.get_node(nodes[1])));
  bindings.push_back(Value::node(*store.get_node(nodes[4])));
  bindings.push_back(Value::map({{"city", Value::string("city01")}}));
  bindings.push_back(Value::integer(3));
  bindings.push_back(Value());  // a row where n is unbound
  for (const auto& row_layout : row_layouts("n")) {
    SCOPED_TRACE(row_layout ? "slots" : "names");
    std::vector<Record> input;
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < bindings.size(); ++i) {
        const auto y = static_cast<int64_t>(round * 100 + i);
        if (bindings[i].kind() == Value::Kind::Null) {
          input.push_back(row_of({{"y", Value::integer(y)}}, row_layout));
        } else {
          input.push_back(row_of({{"n", bindings[i]}, {"y", Value::integer(y)}}, row_layout));
        }
      }
    }
    const Expression key = Expression::property("n", "city");
    const std::vector<std::string> expected = model_groups(input, key, store);
    // city01, city02, the two texts of 14 and 15 bytes, 7, 7.0, true, "",
    // the long text and null.
    EXPECT_EQ(expected.size(), 10u);
    EXPECT_EQ(operator_groups(std::move(input), key, store, row_layout), expected);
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
