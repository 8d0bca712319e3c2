// SkipOperator and LimitOperator: SKIP and LIMIT over one child, counting
// rows and handing the child's rows and batches on without copying them.
// Both pass the kind of pull they receive down to the child (next_mut pulls
// the child with next_mut), report is_mutating() false whatever the child
// is, and pass the child's errors up unchanged. Neither pulls a row it will
// not hand on or need to drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "query/executor/operators/operator.h"

namespace kestravel {

// Drops the child's first `skip` rows, then passes the rest on.
//
// next_batch(n): the end at once for n = 0. While rows remain to be
// dropped, asks the child for those rows (at most BATCH_SIZE of them at a
// time) plus n, drops them from the front of each batch and returns what
// is left of it, so the batch after the dropped rows is full when the
// child gives what it is asked for. Once every row is dropped, returns the
// child's batch of n as it comes, `columns` included. next_batch_mut does
// the same with the child's next_batch_mut.
// reset() resets the child and forgets the rows dropped.
// EXPLAIN: "Skip" with the count in decimal.
class SkipOperator final : public PhysicalOperator {
 public:
  SkipOperator(uint64_t skip, OperatorPtr child);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  template <typename Pull>
  RowResult pull_row(Pull&& pull);
  template <typename Pull>
  BatchResult pull_batch(size_t n, Pull&& pull);

  uint64_t skip_;
  OperatorPtr child_;
  uint64_t skipped_ = 0;
};

// Passes on at most `limit` of the child's rows. Once `limit` rows are
// handed on it returns the end without pulling the child until reset();
// LIMIT 0 never pulls it.
//
// next_batch(n): the end at once for n = 0; otherwise asks the child for
// the smaller of n and the rows still allowed, and cuts a batch holding
// more (a filter may hand on more than asked) to the rows allowed, the
// rest being dropped; `columns` is the child's. next_batch_mut does the
// same with the child's next_batch_mut.
// reset() resets the child and the count.
// EXPLAIN: "Limit" with the count in decimal.
class LimitOperator final : public PhysicalOperator {
 public:
  LimitOperator(uint64_t limit, OperatorPtr child);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  template <typename Pull>
  RowResult pull_row(Pull&& pull);
  template <typename Pull>
  BatchResult pull_batch(size_t n, Pull&& pull);

  uint64_t limit_;
  OperatorPtr child_;
  uint64_t returned_ = 0;
};

}  // namespace kestravel
