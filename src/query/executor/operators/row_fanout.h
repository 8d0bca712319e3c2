// The rows one input row fans out into: a copy of the row per value, a
// variable bound to the value. UnwindOperator and NodeByPropertyOperator
// build them for each input row and hand them out one per pull.
//
// fill() builds every row of one input row at once; take() hands them out
// in order, each its own row (a copy, the last one moved out), until done().
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

#include "query/executor/operators/operator.h"

namespace kestravel {

class RowFanOut {
 public:
  // True when every row has been handed out (or none was built).
  bool done() const { return position_ >= rows_.size(); }

  // Replaces the rows with one copy of `input` per value, in order, the
  // variable bound to the value (an earlier binding replaced); the last
  // value takes the input row itself. No values: no rows.
  void fill(Record input, const VariableSlot& variable, std::vector<Value> values) {
    rows_.clear();
    position_ = 0;
    rows_.reserve(values.size());
    append_rows(std::move(input), variable, values.size(), [&](size_t i) { return std::move(values[i]); },
                rows_);
  }

  // Appends the rows fill() would build to `out`, for `count` values given
  // by value_at(i) (i from 0 to count - 1, each asked once, in order).
  template <typename ValueAt>
  static void append_rows(Record input, const VariableSlot& variable, size_t count, ValueAt&& value_at,
                          std::vector<Record>& out) {
    if (count == 0) return;
    for (size_t i = 0; i + 1 < count; ++i) {
      out.push_back(input);
      variable.bind(out.back(), value_at(i));
    }
    out.push_back(std::move(input));
    variable.bind(out.back(), value_at(count - 1));
  }

  // The next row; only while !done(). The last row is never read again: it
  // is moved out.
  Record take() {
    assert(!done());
    Record& row = rows_[position_++];
    if (done()) return std::move(row);
    return row;
  }

  void clear() {
    rows_.clear();
    position_ = 0;
  }

 private:
  std::vector<Record> rows_;
  size_t position_ = 0;
};

}  // namespace kestravel
