// UnwindOperator on scripted children: the element lists of every kind of
// value, row copies, batches, errors, write pulls and the description.
#include <gtest/gtest.h>

#include <random>

#include "graph/store.h"
#include "query/operators/unwind.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

// Runs UnwindOperator over scripted input rows and compares what comes out with rows worked out
// beforehand. Each test hands a list expression, a variable name and a child to the operator,
// pulls rows singly, in batches or as a write, and reads the variable back from the records. The
// child is moved into the operator, so a test that checks pulls or resets takes the child's counts
// first. Tests that call reset also check that a second run starts from the first input row.
Expression lit(PropertyValue v) { return Expression::literal(std::move(v)); }
PropertyValue ints(std::vector<int64_t> values) {
  PropertyValue::Array out;
  for (int64_t v : values) out.emplace_back(v);
  return PropertyValue(std::move(out));
}
// A result has two layers: the outer one is empty on an error, the inner one at the end of the
// rows. The outer test must come first, since an error has no inner value to look at.
bool is_end(const BatchResult& r) { return r.has_value() && !r->has_value(); }

TEST(Unwind, ElementsOfEveryKindOfValue) {
  GraphStore store;
  NodeId a = store.create_node("P");
  NodeId b = store.create_node("P");
  struct Case {
    const char* name;
    Value list;               // bound to "l" in the one input row
    std::vector<Value> rows;  // x in the output rows
  };
  // Scalars, a node and both nulls give no row and no error. Unwinding goes one level deep: [[1,
  // 2], [3]] gives two rows, each holding a list. 0.5 and -1.25 are exact in binary, but 0.1f
  // widened to double differs from 0.1, so the expected value is cast from the float.
  std::vector<Case> cases = {
      {"array", Value::property(ints({1, 2, 3})), {Value::integer(1), Value::integer(2), Value::integer(3)}},
      {"empty", Value::property(ints({})), {}},
      {"null", Value::null(), {}},
      {"property null", Value::property_null(), {}},
      {"integer", Value::integer(5), {}},
      {"string", Value::string("abc"), {}},
      {"node", Value::node_ref(a), {}},
      {"nested", Value::property(PropertyValue(PropertyValue::Array{ints({1, 2}), ints({3})})),
       {Value::property(ints({1, 2})), Value::property(ints({3}))}},
      {"vector", Value::property(PropertyValue(PropertyValue::Vector{0.5f, -1.25f, 0.1f})),
       {Value::floating(0.5), Value::floating(-1.25), Value::floating(static_cast<double>(0.1f))}},
      {"nodes", Value::list({Value::node_ref(a), Value::integer(7), Value::node_ref(b)}),
       {Value::node_ref(a), Value::integer(7), Value::node_ref(b)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnwindOperator unwind(Expression::variable("l"), "x",
                          std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                              row_of({{"l", c.list}, {"k", Value::integer(42)}})}));
    std::vector<Record> rows = drain_rows(unwind, store);
    // Stops the test on a wrong count, because the loop below indexes the expected rows by the
    // same i.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const Value* x = rows[i].get("x");
      ASSERT_NE(x, nullptr);
      EXPECT_EQ(x->kind(), c.rows[i].kind());
      EXPECT_TRUE(Value::eq(*x, c.rows[i])) << x->fmt_debug();
      EXPECT_EQ(int_of(rows[i], "k"), 42);  // the other bindings are kept
      // The three bindings are l, k and x: the list itself stays in the row beside its element.
      EXPECT_EQ(rows[i].size(), 3u);
    }
  }
}

TEST(Unwind, RowsWithoutElementsAreSkippedAndBindingsReplaced) {
  GraphStore store;
  // x already bound; the rows with no element give nothing.
  std::vector<ScriptStep> script = {
      row_of({{"l", Value::property(ints({}))}, {"x", Value::integer(-1)}}),
      row_of({{"l", Value::null()}, {"x", Value::integer(-2)}}),
      row_of({{"l", Value::property(ints({7}))}, {"x", Value::integer(-3)}}),
      row_of({{"l", Value::integer(5)}, {"x", Value::integer(-4)}}),
      row_of({{"l", Value::property(ints({8, 9}))}, {"x", Value::integer(-5)}}),
  };
  // The same rows are run without a layout and with one that has slots for l and x, since
  // replacing a binding must work for both forms of record.
  for (auto layout : {std::shared_ptr<SlotLayout>(), std::make_shared<SlotLayout>()}) {
    if (layout) {
      layout->add("l");
      layout->add("x");
    }
    std::vector<ScriptStep> steps;
    for (const ScriptStep& s : script) {
      Record row(layout);
      // Copies each binding into a record made with the layout under test. std::get throws if a
      // step is an error, so the script here may hold only rows.
      std::get<Record>(s).for_each([&](std::string_view name, const Value& v) { row.insert(std::string(name), v); });
      steps.emplace_back(std::move(row));
    }
    auto child = std::make_unique<ScriptedOperator>(std::move(steps));
    auto counts = child->counts();
    UnwindOperator unwind(Expression::variable("l"), "x", std::move(child), layout);
    std::vector<Record> rows = drain_rows(unwind, store);
    // The five lists give 0, 0, 1, 0 and 2 rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(int_of(rows[0], "x"), 7);
    EXPECT_EQ(int_of(rows[1], "x"), 8);
    EXPECT_EQ(int_of(rows[2], "x"), 9);
    // Two bindings, l and x: the element takes the place of the old x and is not added beside it.
    for (const Record& row : rows) EXPECT_EQ(row.size(), 2u);
    EXPECT_EQ(counts->pulls, 6u);  // five rows and the end, each pulled once
    // The end is final.
    auto again = unwind.next(store);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
  }
}

TEST(Unwind, BatchesHoldAtMostNRowsAndNameTheVariable) {
  GraphStore store;
  std::vector<ScriptStep> script;
  std::vector<int64_t> expected;
  // A fixed seed gives the same lists in every run.
  std::mt19937 rng(7);
  for (int64_t r = 0; r < 40; ++r) {
    // Lengths run from 0 to 5, so empty lists fall among the full ones and a batch has to be
    // filled across them.
    std::vector<int64_t> list(rng() % 6);
    for (int64_t& v : list) {
      v = static_cast<int64_t>(rng() % 1000);
      expected.push_back(v);
    }
    script.emplace_back(row_of({{"l", Value::property(ints(list))}}));
  }
  // Small sizes cut lists in the middle, while 1024 is more than the 200 elements that 40 lists of
  // at most 5 can hold, so one batch takes everything.
  for (size_t n : {1u, 3u, 7u, 1024u}) {
    SCOPED_TRACE(n);
    UnwindOperator unwind(Expression::variable("l"), "x", std::make_unique<ScriptedOperator>(script));
    // The first batch is pulled by hand to read its column names; the drain below carries on from
    // where it stopped.
    auto first = unwind.next_batch(store, n);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->columns, std::vector<std::string>{"x"});
    std::vector<Record> rows = std::move((*first)->rows);
    Drained rest = drain_batches(unwind, store, n);
    for (size_t size : rest.sizes) EXPECT_LE(size, n);
    EXPECT_LE(rows.size(), n);
    for (Record& row : rest.rows) rows.push_back(std::move(row));
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(int_of(rows[i], "x"), expected[i]);
    // Every batch but the last is full.
    for (size_t i = 0; i + 1 < rest.sizes.size(); ++i) EXPECT_EQ(rest.sizes[i], n);
  }
  UnwindOperator unwind(Expression::variable("l"), "x", std::make_unique<ScriptedOperator>(script));
  // A batch of no rows reports the end, even though the child still has input.
  EXPECT_TRUE(is_end(unwind.next_batch(store, 0)));
}

TEST(Unwind, ErrorsArePassedUpAndDropTheBatch) {
  GraphStore store;
  // An evaluation error: the unbound variable.
  std::vector<ScriptStep> script = {row_of({{"l", Value::property(ints({1, 2}))}}), row_of({})};
  // The first input row gives two of the ten rows asked for, then l is missing in the second. The
  // call returns the error alone, without those two rows.
  UnwindOperator unbound(Expression::variable("l"), "x", std::make_unique<ScriptedOperator>(script));
  auto batch = unbound.next_batch(store, 10);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), ExecutionError::variable_not_found("l"));
  // A child error after rows.
  UnwindOperator failing(lit(ints({1, 2})), "x",
                         std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                             row_of({}), ExecutionError::runtime("child")}));
  // The two elements of the first input row fill this batch exactly, so the child's error shows
  // only in the next one.
  auto first = failing.next_batch(store, 2);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->rows.size(), 2u);
  auto second = failing.next_batch(store, 2);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), ExecutionError::runtime("child"));
}

// A list another value holds (a parameter's rows, a literal of the plan) is
// read in place: each row shares its element, the list stays whole for the
// next input row and the next run; a list made for the row alone gives its
// elements up.
TEST(Unwind, AHeldListIsSharedElementByElementAndStaysWhole) {
  GraphStore store;
  PropertyValue::Array maps;
  for (int64_t i = 0; i < 3; ++i) maps.emplace_back(PropertyValue::Map{{"id", PropertyValue(i)}});
  const PropertyValue held(std::move(maps));
  const PropertyValue before = held;
  UnwindOperator unwind(lit(held), "r", std::make_unique<ScriptedOperator>(counting_rows("k", 0, 2)));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::vector<Record> rows = drain_rows(unwind, store);
    // Two input rows times three maps.
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < rows.size(); ++i) {
      const Value* r = rows[i].get("r");
      ASSERT_TRUE(r != nullptr && r->is_property());
      // The list starts again for each input row: row 4 is element 1 of the second pass.
      EXPECT_EQ(r->as_property(), held.as_array()[i % 3]);
      EXPECT_TRUE(r->as_property().shares_payload());  // the held map itself, not a copy
    }
    EXPECT_EQ(held, before);
    unwind.reset();
  }
  // A list of the row's own (nothing else holds it): its elements are moved
  // into the rows.
  PropertyValue::Array own;
  own.emplace_back(PropertyValue::Map{{"id", PropertyValue(int64_t{7})}});
  Value list = Value::property(PropertyValue(std::move(own)));
  // Checks the precondition of the move: the array was moved at each step, so no second holder
  // exists.
  ASSERT_FALSE(list.as_property().shares_payload());
  Value taken = take_list_element(list, 0);
  // Had the element been shared instead of moved, the list would still hold it and this would be
  // true.
  EXPECT_FALSE(taken.as_property().shares_payload());
  EXPECT_EQ(taken.as_property(), PropertyValue(PropertyValue::Map{{"id", PropertyValue(int64_t{7})}}));
}

TEST(Unwind, WritePullsGoDownResetsAndDescribes) {
  GraphStore store;
  for (bool mutating : {false, true}) {
    auto child = std::make_unique<ScriptedOperator>(counting_rows("k", 0, 2), mutating);
    auto counts = child->counts();
    UnwindOperator unwind(lit(ints({1, 2, 3})), "x", std::move(child));
    EXPECT_EQ(unwind.is_mutating(), mutating);
    // Four rows take all three elements of the first input row and one of the second, hence two
    // write pulls and a last row with k 1 and x 1. Two elements are still waiting when reset is
    // called.
    auto batch = unwind.next_batch_mut(store, "default", 4);
    ASSERT_TRUE(batch.has_value() && batch->has_value());
    EXPECT_EQ((*batch)->rows.size(), 4u);
    EXPECT_EQ(counts->mut_pulls, 2u);
    EXPECT_EQ(int_of((*batch)->rows[3], "k"), 1);
    EXPECT_EQ(int_of((*batch)->rows[3], "x"), 1);
    unwind.reset();
    EXPECT_EQ(counts->resets, 1u);
    // Starts over: the buffered rows of the second input row are gone.
    std::vector<Record> rows = drain_rows(unwind, store);
    // Rows left over from before the reset would come first, starting with k 1 and x 2.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(int_of(rows[0], "k"), 0);
    EXPECT_EQ(int_of(rows[0], "x"), 1);
  }
  // An empty child is enough, as describing the plan pulls no rows.
  UnwindOperator unwind(lit(ints({1, 2})), "x", std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}));
  EXPECT_EQ(unwind.describe(),
            (PlanDescription{"Unwind", "Array([Integer(1), Integer(2)]) AS x", {{"Scripted", "", {}}}}));
}

}  // namespace
}  // namespace kestravel::testing
