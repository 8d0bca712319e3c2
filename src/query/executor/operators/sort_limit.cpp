#include "query/executor/operators/sort_limit.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>
#include <vector>

namespace kestravel {

// ---------------------------------------------------------------------------
// SkipOperator

SkipOperator::SkipOperator(uint64_t skip, OperatorPtr child) : skip_(skip), child_(std::move(child)) {}

template <typename Pull>
RowResult SkipOperator::pull_row(Pull&& pull) {
  while (skipped_ < skip_) {
    RowResult row = pull();
    if (!row || !row->has_value()) return row;
    ++skipped_;
  }
  return pull();
}

template <typename Pull>
BatchResult SkipOperator::pull_batch(size_t n, Pull&& pull) {
  if (n == 0) return end_of_batches();
  while (skipped_ < skip_) {
    const uint64_t to_drop = std::min<uint64_t>(skip_ - skipped_, BATCH_SIZE);
    BatchResult batch = pull(static_cast<size_t>(to_drop) + n);
    if (!batch || !batch->has_value()) return batch;
    std::vector<Record>& rows = (*batch)->rows;
    const uint64_t dropped = std::min<uint64_t>(skip_ - skipped_, rows.size());
    skipped_ += dropped;
    if (dropped < rows.size()) {
      rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(dropped));
      return batch;
    }
  }
  return pull(n);
}

RowResult SkipOperator::next(const GraphStore& store) {
  return pull_row([&] { return child_->next(store); });
}

RowResult SkipOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull_row([&] { return child_->next_mut(store, graph); });
}

BatchResult SkipOperator::next_batch(const GraphStore& store, size_t n) {
  return pull_batch(n, [&](size_t want) { return child_->next_batch(store, want); });
}

BatchResult SkipOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  return pull_batch(n, [&](size_t want) { return child_->next_batch_mut(store, graph, want); });
}

void SkipOperator::reset() {
  child_->reset();
  skipped_ = 0;
}

PlanDescription SkipOperator::describe() const {
  return {"Skip", std::to_string(skip_), {child_->describe()}};
}

// ---------------------------------------------------------------------------
// LimitOperator

LimitOperator::LimitOperator(uint64_t limit, OperatorPtr child) : limit_(limit), child_(std::move(child)) {}

template <typename Pull>
RowResult LimitOperator::pull_row(Pull&& pull) {
  if (returned_ >= limit_) return end_of_rows();
  RowResult row = pull();
  if (row && row->has_value()) ++returned_;
  return row;
}

template <typename Pull>
BatchResult LimitOperator::pull_batch(size_t n, Pull&& pull) {
  if (n == 0 || returned_ >= limit_) return end_of_batches();
  const uint64_t allowed = limit_ - returned_;
  BatchResult batch = pull(static_cast<size_t>(std::min<uint64_t>(allowed, n)));
  if (!batch || !batch->has_value()) return batch;
  std::vector<Record>& rows = (*batch)->rows;
  assert(!rows.empty());
  if (rows.size() > allowed) rows.erase(rows.begin() + static_cast<ptrdiff_t>(allowed), rows.end());
  returned_ += rows.size();
  return batch;
}

RowResult LimitOperator::next(const GraphStore& store) {
  return pull_row([&] { return child_->next(store); });
}

RowResult LimitOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull_row([&] { return child_->next_mut(store, graph); });
}

BatchResult LimitOperator::next_batch(const GraphStore& store, size_t n) {
  return pull_batch(n, [&](size_t want) { return child_->next_batch(store, want); });
}

BatchResult LimitOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  return pull_batch(n, [&](size_t want) { return child_->next_batch_mut(store, graph, want); });
}

void LimitOperator::reset() {
  child_->reset();
  returned_ = 0;
}

PlanDescription LimitOperator::describe() const {
  return {"Limit", std::to_string(limit_), {child_->describe()}};
}

}  // namespace kestravel
