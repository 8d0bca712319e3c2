// The executors' row collection on hand-built operator trees.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "graph/store.h"
#include "operators/scripted_operator.h"
#include "query/engine/executor.h"

namespace kestravel {
namespace {

using namespace std::chrono_literals;

// A clock the tests move by hand.
DeadlineClock::time_point fake_now;
DeadlineClock::time_point read_fake_clock() { return fake_now; }

// What a TickingOperator saw; shared, as the executor drops the tree.
struct Seen {
  bool deadline = false;
  std::string graph;
  size_t mut_pulls = 0;
  size_t batches = 0;  // batches handed out
};

// Yields `batches` full batches of one-column rows; every pull moves the
// fake clock by `step` and notes what the thread's deadline cell held and
// which graph name a writing pull got.
class TickingOperator final : public PhysicalOperator {
 public:
  TickingOperator(size_t batches, DeadlineClock::duration step)
      : batches_(batches), step_(step), seen_(std::make_shared<Seen>()) {}

  RowResult next(const GraphStore&) override { return end_of_rows(); }
  BatchResult next_batch(const GraphStore&, size_t n) override { return pull(n); }
  BatchResult next_batch_mut(GraphStore&, std::string_view graph, size_t n) override {
    seen_->graph = graph;
    ++seen_->mut_pulls;
    return pull(n);
  }
  void reset() override {}
  bool is_mutating() const override { return false; }

  std::shared_ptr<const Seen> seen() const { return seen_; }

 private:
  BatchResult pull(size_t n) {
    seen_->deadline = seen_->deadline || QUERY_STOP.deadline.has_value();
    if (emitted_ == batches_) return end_of_batches();
    seen_->batches = ++emitted_;
    fake_now += step_;
    RecordBatch batch;
    for (size_t i = 0; i < n; ++i) batch.rows.push_back(testing::row_of({{"x", Value::integer(1)}}));
    return std::optional<RecordBatch>(std::move(batch));
  }

  size_t batches_;
  DeadlineClock::duration step_;
  size_t emitted_ = 0;
  std::shared_ptr<Seen> seen_;
};

PlannedQuery plan_of(OperatorPtr root, std::vector<std::string> columns) {
  return PlannedQuery{std::move(columns), std::move(root), false};
}

class Executors : public ::testing::Test {
 protected:
  void SetUp() override { fake_now = DeadlineClock::now(); }
  GraphStore store_;
};

TEST_F(Executors, ReadCollectsEveryRowInOrder) {
  auto root = std::make_unique<testing::ScriptedOperator>(testing::counting_rows("x", 0, 2500));
  auto counts = root->counts();
  QueryExecutor executor(store_);
  auto result = executor.collect_rows(plan_of(std::move(root), {"x"}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->columns, std::vector<std::string>{"x"});
  ASSERT_EQ(result->rows.size(), 2500u);
  for (size_t i = 0; i < result->rows.size(); ++i) {
    EXPECT_EQ(testing::int_of(result->rows[i], "x"), static_cast<int64_t>(i));
  }
  // Batches of 1024: 1024, 1024, 452, then the end.
  EXPECT_EQ(counts->batch_pulls, 4u);
}

TEST_F(Executors, ReadDeadlineCheckedAfterEveryBatch) {
  auto root = std::make_unique<TickingOperator>(100, 10s);
  auto seen = root->seen();
  QueryExecutor executor(store_, &read_fake_clock);
  executor.with_timeout(45s);
  auto result = executor.collect_rows(plan_of(std::move(root), {"x"}));
  ASSERT_FALSE(result.has_value());
  // The fifth batch ends at 50 s, past the deadline.
  EXPECT_EQ(result.error().to_string(), "Runtime error: Query timed out");
  EXPECT_EQ(seen->batches, 5u);
  EXPECT_TRUE(seen->deadline);
  EXPECT_FALSE(QUERY_STOP.deadline.has_value());
}

TEST_F(Executors, ReadWithoutDeadlineRunsToTheEnd) {
  auto root = std::make_unique<TickingOperator>(3, 1h);
  auto seen = root->seen();
  QueryExecutor executor(store_, &read_fake_clock);
  auto result = executor.collect_rows(plan_of(std::move(root), {"x"}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->rows.size(), 3 * BATCH_SIZE);
  EXPECT_FALSE(seen->deadline);
}

TEST_F(Executors, ReadErrorDropsRowsAndClearsTheDeadline) {
  std::vector<testing::ScriptStep> script = testing::counting_rows("x", 0, 3);
  script.emplace_back(ExecutionError::type("boom"));
  QueryExecutor executor(store_, &read_fake_clock);
  executor.with_timeout(45s);
  auto result = executor.collect_rows(
      plan_of(std::make_unique<testing::ScriptedOperator>(std::move(script)), {"x"}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Type error: boom");
  EXPECT_FALSE(QUERY_STOP.deadline.has_value());
}

TEST_F(Executors, WriteCollectionUsesTheWritingPullWithoutDeadline) {
  auto root = std::make_unique<TickingOperator>(2, 1h);
  auto seen = root->seen();
  MutQueryExecutor executor(store_, "g1");
  auto result = executor.collect_rows(plan_of(std::move(root), {"x"}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->rows.size(), 2 * BATCH_SIZE);
  EXPECT_EQ(seen->graph, "g1");
  EXPECT_EQ(seen->mut_pulls, 3u);
  EXPECT_FALSE(seen->deadline);
}

// A writing statement that gives nothing back is pulled to its end (every
// batch, every error) while none of its rows are kept.
TEST_F(Executors, WriteCollectionWithoutRowsPullsToTheEndAndKeepsNone) {
  struct Case {
    const char* name;
    bool fails;
    size_t batch_pulls;
  };
  // Batches of 1024: 1024, 1024, 452, then the end; the error comes within
  // the third batch.
  for (const Case& c : {Case{"runs to the end", false, 4}, Case{"fails in the third batch", true, 3}}) {
    SCOPED_TRACE(c.name);
    std::vector<testing::ScriptStep> script = testing::counting_rows("x", 0, 2500);
    if (c.fails) script.emplace_back(ExecutionError::type("boom"));
    auto root = std::make_unique<testing::ScriptedOperator>(std::move(script));
    auto counts = root->counts();
    MutQueryExecutor executor(store_, "g1");
    auto result = executor.collect_rows(plan_of(std::move(root), {"x"}), /*keep_rows=*/false);
    if (c.fails) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().to_string(), "Type error: boom");
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_TRUE(result->rows.empty());
      EXPECT_EQ(result->columns, std::vector<std::string>{"x"});
    }
    EXPECT_EQ(counts->batch_pulls, c.batch_pulls);
  }
}

}  // namespace
}  // namespace kestravel
