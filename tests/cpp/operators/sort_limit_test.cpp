// SkipOperator and LimitOperator on scripted children: the rows they pass
// against a model of SKIP and LIMIT, the rows they pull (never more than
// they hand on or drop), batches larger than asked, errors, write pulls and
// descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "graph/store.h"
#include "query/executor/operators/sort_limit.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

bool is_end(const BatchResult& r) { return r.has_value() && !r->has_value(); }

// Hands out fixed batches whatever it is asked for, as a filter may, and
// counts its pulls.
class ChunkOperator final : public PhysicalOperator {
 public:
  explicit ChunkOperator(std::vector<std::vector<int64_t>> chunks, size_t* pulls)
      : chunks_(std::move(chunks)), pulls_(pulls) {}
  RowResult next(const GraphStore& /*store*/) override {
    ADD_FAILURE() << "pulled by row";
    return end_of_rows();
  }
  BatchResult next_batch(const GraphStore& /*store*/, size_t /*n*/) override {
    ++*pulls_;
    if (position_ >= chunks_.size()) return end_of_batches();
    RecordBatch batch;
    for (int64_t x : chunks_[position_]) batch.rows.push_back(row_of({{"x", Value::integer(x)}}));
    batch.columns = {"x"};
    ++position_;
    return std::optional<RecordBatch>(std::move(batch));
  }
  void reset() override { position_ = 0; }
  bool is_mutating() const override { return false; }

 private:
  std::vector<std::vector<int64_t>> chunks_;
  size_t position_ = 0;
  size_t* pulls_;
};

std::vector<int64_t> xs(const std::vector<Record>& rows) {
  std::vector<int64_t> out;
  for (const Record& row : rows) out.push_back(int_of(row, "x"));
  return out;
}

// Skip over the rows (skip none when `skip` is empty), Limit over that
// (no limit when `limit` is empty).
OperatorPtr plan(std::optional<uint64_t> skip, std::optional<uint64_t> limit, OperatorPtr child) {
  if (skip) child = std::make_unique<SkipOperator>(*skip, std::move(child));
  if (limit) child = std::make_unique<LimitOperator>(*limit, std::move(child));
  return child;
}

enum class Pull { Rows, Batches, MutRows, MutBatches };

std::vector<Record> drain(PhysicalOperator& op, GraphStore& store, Pull how, size_t n) {
  if (how == Pull::Rows) return drain_rows(op, store);
  if (how == Pull::Batches) return drain_batches(op, store, n).rows;
  std::vector<Record> out;
  for (size_t guard = 0; guard < 100'000; ++guard) {
    if (how == Pull::MutRows) {
      RowResult row = op.next_mut(store, "default");
      if (!row) ADD_FAILURE() << row.error().to_string();
      if (!row || !row->has_value()) return out;
      out.push_back(std::move(**row));
    } else {
      BatchResult batch = op.next_batch_mut(store, "default", n);
      if (!batch) ADD_FAILURE() << batch.error().to_string();
      if (!batch || !batch->has_value()) return out;
      EXPECT_LE((*batch)->rows.size(), n);
      for (Record& row : (*batch)->rows) out.push_back(std::move(row));
    }
  }
  ADD_FAILURE() << "no end";
  return out;
}

TEST(SkipLimit, RandomPlansAgainstTheModelPullOnlyWhatTheyNeed) {
  GraphStore store;
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const size_t rows = rng() % 40;
    std::optional<uint64_t> skip, limit;
    if (rng() % 3 != 0) skip = rng() % 45;
    if (rng() % 3 != 0) limit = rng() % 45;
    const Pull how = static_cast<Pull>(rng() % 4);
    const size_t n = 1 + rng() % 9;
    SCOPED_TRACE(::testing::Message() << "rows " << rows << " skip " << (skip ? int64_t(*skip) : -1)
                                      << " limit " << (limit ? int64_t(*limit) : -1) << " pull "
                                      << static_cast<int>(how) << " n " << n);
    auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, rows));
    auto counts = child->counts();
    OperatorPtr op = plan(skip, limit, std::move(child));
    std::vector<int64_t> got = xs(drain(*op, store, how, n));
    // The model.
    const uint64_t first = std::min<uint64_t>(skip.value_or(0), rows);
    const uint64_t last = limit ? std::min<uint64_t>(first + *limit, rows) : rows;
    std::vector<int64_t> want;
    for (uint64_t x = first; x < last; ++x) want.push_back(static_cast<int64_t>(x));
    EXPECT_EQ(got, want);
    const bool mut = how == Pull::MutRows || how == Pull::MutBatches;
    EXPECT_EQ(counts->mut_pulls, mut ? counts->pulls : 0u);
    // Rows pulled: exactly those dropped and passed when the limit ends the
    // plan (none for LIMIT 0); every row and the end (once or twice: the
    // plan's final pull asks again) otherwise.
    const uint64_t needed = skip.value_or(0) + limit.value_or(rows + 1);
    if (limit == 0u) {
      EXPECT_EQ(counts->pulls + counts->batch_pulls, 0u);  // never pulled
    } else if (needed <= rows) {
      EXPECT_EQ(counts->pulls, needed);
    } else {
      EXPECT_GE(counts->pulls, rows + 1);
      EXPECT_LE(counts->pulls, rows + 2);
    }
    // The end is final.
    EXPECT_TRUE(is_end(op->next_batch(store, n)));
  }
}

TEST(SkipLimit, Examples) {
  GraphStore store;
  struct Case {
    std::optional<uint64_t> skip, limit;
    size_t rows;
    std::vector<int64_t> want;
  };
  std::vector<Case> cases = {
      {0, std::nullopt, 4, {0, 1, 2, 3}},      // SKIP 0 passes every row
      {9, std::nullopt, 4, {}},                // SKIP beyond the rows
      {1, 2, 5, {1, 2}},                       // SKIP 1 LIMIT 2 over r1 .. r5: r2, r3
      {std::nullopt, 0, 5, {}},                // LIMIT 0
      {std::nullopt, 3, 2, {0, 1}},
  };
  for (const Case& c : cases) {
    for (Pull how : {Pull::Rows, Pull::Batches, Pull::MutRows, Pull::MutBatches}) {
      auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, c.rows));
      auto counts = child->counts();
      OperatorPtr op = plan(c.skip, c.limit, std::move(child));
      EXPECT_EQ(xs(drain(*op, store, how, 1024)), c.want);
      if (c.limit == 0u) EXPECT_EQ(counts->pulls + counts->batch_pulls, 0u);
    }
  }
  // SKIP 2 over a child whose one batch holds five rows: the last three.
  size_t pulls = 0;
  SkipOperator skip(2, std::make_unique<ChunkOperator>(std::vector<std::vector<int64_t>>{{0, 1, 2, 3, 4}}, &pulls));
  auto batch = skip.next_batch(store, 1024);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  EXPECT_EQ(xs((*batch)->rows), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ((*batch)->columns, std::vector<std::string>{"x"});
  // Dropping goes on over as many batches as it takes.
  pulls = 0;
  SkipOperator across(4, std::make_unique<ChunkOperator>(std::vector<std::vector<int64_t>>{{0, 1}, {2}, {3, 4, 5}, {6}},
                                                          &pulls));
  EXPECT_EQ(xs(drain_batches(across, store, 2).rows), (std::vector<int64_t>{4, 5, 6}));
  EXPECT_EQ(pulls, 5u);
}

TEST(SkipLimit, LimitCutsALargerBatchAndStopsPulling) {
  GraphStore store;
  size_t pulls = 0;
  LimitOperator limit(3, std::make_unique<ChunkOperator>(std::vector<std::vector<int64_t>>{{0, 1, 2, 3, 4}, {5}}, &pulls));
  auto batch = limit.next_batch(store, 2);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  EXPECT_EQ(xs((*batch)->rows), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ((*batch)->columns, std::vector<std::string>{"x"});
  EXPECT_TRUE(is_end(limit.next_batch(store, 2)));
  auto row = limit.next(store);
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(row->has_value());
  EXPECT_EQ(pulls, 1u);
  // Reset starts over.
  limit.reset();
  EXPECT_EQ(xs(drain_batches(limit, store, 1024).rows), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(pulls, 2u);
  // The child is asked for no more than the rows still allowed.
  auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, 100));
  auto counts = child->counts();
  LimitOperator five(5, std::move(child));
  auto first = five.next_batch(store, 3);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->rows.size(), 3u);
  auto second = five.next_batch(store, 3);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*second)->rows.size(), 2u);
  EXPECT_EQ(counts->pulls, 5u);
  EXPECT_TRUE(is_end(five.next_batch(store, 0)));
}

TEST(SkipLimit, ErrorsResetsAndDescriptions) {
  GraphStore store;
  for (bool limit : {false, true}) {
    auto child = std::make_unique<ScriptedOperator>(
        std::vector<ScriptStep>{row_of({{"x", Value::integer(0)}}), ExecutionError::runtime("child")},
        /*mutating=*/true);
    auto counts = child->counts();
    OperatorPtr op = limit ? OperatorPtr(std::make_unique<LimitOperator>(5, std::move(child)))
                           : OperatorPtr(std::make_unique<SkipOperator>(0, std::move(child)));
    EXPECT_FALSE(op->is_mutating());
    auto batch = op->next_batch(store, 10);
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error(), ExecutionError::runtime("child"));
    op->reset();
    EXPECT_EQ(counts->resets, 1u);
    auto row = op->next(store);
    ASSERT_TRUE(row.has_value() && row->has_value());
  }
  // An error while dropping.
  SkipOperator skip(3, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                           row_of({}), ExecutionError::runtime("child")}));
  auto row = skip.next(store);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error(), ExecutionError::runtime("child"));
  EXPECT_EQ(plan(7, 12, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}))->describe(),
            (PlanDescription{"Limit", "12", {{"Skip", "7", {{"Scripted", "", {}}}}}}));
}

}  // namespace
}  // namespace kestravel::testing
