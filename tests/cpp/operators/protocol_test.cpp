// The pull protocol's default bodies, on the scripted operator.
#include <gtest/gtest.h>

#include "graph/store.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

// Checks the bodies an operator inherits when it supplies little more than a single-row pull:
// batches built by repeated pulls, the write forms, and the default description. ScriptedOperator
// plays a fixed list of rows, errors and ends, and its counts show what a batch cost in pulls. A
// result has two layers: the outer one fails on an error, the inner one is empty at the end of the
// rows. The final test turns to VariableSlot, which must give the same answers whether a record
// shares its layout, has none or has another one.
TEST(PullProtocol, DefaultBatchesSplitTheRowsAndEndOnTheNextPull) {
  struct Case {
    size_t rows;
    size_t n;
    std::vector<size_t> sizes;
  };
  // Seven rows by 3 give batches of 3, 3 and 1. Six by 3 give just 3 and 3: the end is an empty
  // optional, not a batch of no rows.
  for (const Case& c : std::vector<Case>{{7, 3, {3, 3, 1}}, {6, 3, {3, 3}}, {0, 3, {}},
                                         {1, 1024, {1}}, {2048, 1024, {1024, 1024}}}) {
    GraphStore store;
    ScriptedOperator op(counting_rows("x", 0, c.rows));
    Drained d = drain_batches(op, store, c.n);
    EXPECT_EQ(d.sizes, c.sizes) << c.rows << " rows by " << c.n;
    // The values count up from 0, so value equals position if no row is lost, repeated or moved at
    // a batch border.
    for (size_t i = 0; i < d.rows.size(); ++i) EXPECT_EQ(int_of(d.rows[i], "x"), static_cast<int64_t>(i));
    // The end stays.
    auto again = op.next_batch(store, c.n);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->has_value());
  }
}

TEST(PullProtocol, DefaultBatchOfZeroIsTheEndWithoutPulling) {
  GraphStore store;
  ScriptedOperator op(counting_rows("x", 0, 3));
  auto batch = op.next_batch(store, 0);
  ASSERT_TRUE(batch.has_value());
  EXPECT_FALSE(batch->has_value());
  // Three rows were waiting, so the end came from the size alone, and no row was taken and lost.
  EXPECT_EQ(op.counts()->pulls, 0u);
}

TEST(PullProtocol, AnErrorDropsTheRowsOfTheBatch) {
  GraphStore store;
  auto script = counting_rows("x", 0, 4);
  script.emplace_back(ExecutionError::runtime("boom"));
  script.emplace_back(row_of({{"x", Value::integer(9)}}));
  ScriptedOperator op(std::move(script));
  auto batch = op.next_batch(store, BATCH_SIZE);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), ExecutionError::runtime("boom"));
  EXPECT_EQ(batch.error().to_string(), "Runtime error: boom");
  // Four rows and the error make five pulls. The row with 9 stays unread, and the four rows
  // already pulled are not handed out.
  EXPECT_EQ(op.counts()->pulls, 5u);
}

TEST(PullProtocol, WriteBatchesLoopOverNextMut) {
  GraphStore store;
  ScriptedOperator op(counting_rows("x", 0, 5));
  auto batch = op.next_batch_mut(store, "default", 4);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  EXPECT_EQ((*batch)->rows.size(), 4u);
  // Four pulls for four rows: a full batch does not look ahead for a fifth.
  EXPECT_EQ(op.counts()->mut_pulls, 4u);
  EXPECT_TRUE((*batch)->columns.empty());
}

TEST(PullProtocol, DefaultDescriptionIsUnknown) {
  // Bare leaves describe and next_mut alone, so the checks below reach the base class's own
  // bodies.
  struct Bare final : PhysicalOperator {
    RowResult next(const GraphStore&) override { return end_of_rows(); }
    void reset() override {}
    bool is_mutating() const override { return false; }
  };
  Bare bare;
  EXPECT_EQ(bare.describe(), (PlanDescription{"Unknown", "", {}}));
  GraphStore store;
  auto row = bare.next_mut(store, "default");
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(row->has_value());
}

TEST(PullProtocol, ScriptedOperatorReplaysAfterReset) {
  GraphStore store;
  // The end in the middle stops the first drain after one row, though another row stands behind
  // it.
  ScriptedOperator op({row_of({{"x", Value::integer(1)}}), ScriptEnd{}, row_of({{"x", Value::integer(2)}})});
  auto first = drain_rows(op, store);
  ASSERT_EQ(first.size(), 1u);
  op.reset();
  EXPECT_EQ(drain_rows(op, store).size(), 1u);
  EXPECT_EQ(op.counts()->resets, 1u);
}

TEST(VariableSlotTest, BindsInTheSlotOrByName) {
  auto layout = std::make_shared<SlotLayout>();
  // The layout has a slot for n and none for m, so m's value must be held outside the slots.
  layout->add("n");
  std::shared_ptr<const SlotLayout> shared = layout;
  VariableSlot n("n", shared);
  VariableSlot m("m", shared);
  Record slotted(shared);
  n.bind(slotted, Value::integer(1));
  m.bind(slotted, Value::integer(2));
  EXPECT_EQ(slotted.unslotted_count(), 1u);
  slotted.for_each_unslotted([](std::string_view name, const Value&) { EXPECT_EQ(name, "m"); });
  EXPECT_EQ(int_of(slotted, "n"), 1);
  EXPECT_EQ(n.read(slotted)->as_property().as_integer(), 1);
  Record plain;
  n.bind(plain, Value::integer(3));
  EXPECT_EQ(n.read(plain)->as_property().as_integer(), 3);
  // A name that was not bound reads as a null pointer, which differs from a bound null value.
  EXPECT_EQ(m.read(plain), nullptr);
  // A row of another layout, where slot 0 is another name, goes by name.
  auto other = std::make_shared<SlotLayout>();
  other->add("x");
  other->add("n");
  Record foreign{std::shared_ptr<const SlotLayout>(other)};
  // Writing to slot 0 by number would store 4 under x here, so the slot must notice that the
  // layout is not its own.
  n.bind(foreign, Value::integer(4));
  EXPECT_EQ(foreign.get("x"), nullptr);
  EXPECT_EQ(int_of(foreign, "n"), 4);
  EXPECT_EQ(n.read(foreign)->as_property().as_integer(), 4);
}

}  // namespace
}  // namespace kestravel::testing
