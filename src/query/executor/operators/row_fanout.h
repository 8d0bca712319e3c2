// The rows one input row fans out into: a copy of the row per value, a
// variable bound to the value. UnwindOperator and NodeByPropertyOperator
// fill in the values of each input row and hand the rows out one per pull.
//
// fill() keeps the input row and the values; take() makes the rows in
// order, each its own row (a copy, the last one the input row itself),
// until done().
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
  bool done() const { return position_ >= values_.size(); }
  // The rows take() still hands out.
  size_t remaining() const { return done() ? 0 : values_.size() - position_; }

  // Replaces the rows with one copy of `input` per value, in order, the
  // variable bound to the value (an earlier binding replaced); the last
  // value takes the input row itself. No values: no rows. Each row is made
  // when take() hands it out.
  void fill(Record input, const VariableSlot& variable, std::vector<Value> values) {
    input_ = std::move(input);
    variable_ = &variable;
    values_ = std::move(values);
    position_ = 0;
  }

  // Appends the rows fill() would make to `out`, for `count` values given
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

  // The next row; only while !done(). The last row takes the input row.
  Record take() {
    assert(!done());
    Value& value = values_[position_++];
    Record row = done() ? std::move(input_) : input_;
    variable_->bind(row, std::move(value));
    return row;
  }

  void clear() {
    values_.clear();
    position_ = 0;
    input_ = Record();
  }

 private:
  Record input_;
  const VariableSlot* variable_ = nullptr;
  std::vector<Value> values_;
  size_t position_ = 0;
};

}  // namespace kestravel
