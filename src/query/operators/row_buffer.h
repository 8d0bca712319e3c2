// The rows of a materialising operator, computed on its first pull and
// handed out over the following pulls, each row moved out once.
//
// Before fill() the buffer is empty and not filled; after it, next_row and
// next_batch hand the rows out in order (or take_all hands them over at
// once) and then return the end on every further call until clear(). A buffer filled with no rows is filled: it
// answers the end at once and is not computed again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "query/operators/operator.h"

namespace kestravel {

class RowBuffer {
 public:
  bool filled() const { return filled_; }

  void fill(std::vector<Record> rows) {
    rows_ = std::move(rows);
    position_ = 0;
    filled_ = true;
  }
  void clear() {
    rows_.clear();
    position_ = 0;
    filled_ = false;
  }

  // The next row, filling the buffer first with compute() (returning
  // EvalResult<std::vector<Record>>) when it is not filled; compute's error
  // is the result and leaves the buffer unfilled.
  template <typename Compute>
  RowResult next_row(Compute&& compute) {
    if (!filled_) {
      auto rows = compute();
      if (!rows) return std::unexpected(std::move(rows.error()));
      fill(std::move(*rows));
    }
    return next_row();
  }
  // As next_row(compute) for up to n rows; n = 0 gives the end without
  // computing.
  template <typename Compute>
  BatchResult next_batch(size_t n, Compute&& compute) {
    if (n == 0) return end_of_batches();
    if (!filled_) {
      auto rows = compute();
      if (!rows) return std::unexpected(std::move(rows.error()));
      fill(std::move(*rows));
    }
    return next_batch(n);
  }

  // Every row at once (pull_all_mut), filling the buffer first with
  // compute() when it is not filled; nullopt, computing nothing, once a row
  // was handed out. The buffer is then at its end: filled, with no rows.
  template <typename Compute>
  AllRowsResult take_all(Compute&& compute) {
    if (filled_ && position_ != 0) return std::optional<std::vector<Record>>();
    if (!filled_) {
      auto rows = compute();
      if (!rows) return std::unexpected(std::move(rows.error()));
      fill(std::move(*rows));
    }
    std::vector<Record> all;
    all.swap(rows_);
    return std::optional<std::vector<Record>>(std::move(all));
  }

  RowResult next_row() {
    if (position_ >= rows_.size()) return release_and_end(end_of_rows());
    return std::optional<Record>(std::move(rows_[position_++]));
  }
  // Up to n rows with empty `columns`; the end for n = 0 or when none is
  // left, never an empty batch.
  BatchResult next_batch(size_t n) {
    if (position_ >= rows_.size()) return release_and_end(end_of_batches());
    if (n == 0) return end_of_batches();
    const size_t count = std::min(n, rows_.size() - position_);
    RecordBatch batch;
    batch.rows.reserve(count);
    for (size_t i = 0; i < count; ++i) batch.rows.push_back(std::move(rows_[position_ + i]));
    position_ += count;
    return std::optional<RecordBatch>(std::move(batch));
  }

 private:
  // The end, once every row is handed out: the rows' memory goes at once,
  // for the operators that read on while this one is done.
  template <typename End>
  End release_and_end(End end) {
    if (rows_.capacity() != 0) {
      position_ = 0;
      std::vector<Record>().swap(rows_);
    }
    return end;
  }

  std::vector<Record> rows_;
  size_t position_ = 0;
  bool filled_ = false;
};

}  // namespace kestravel
