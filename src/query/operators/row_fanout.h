// The rows one input row fans out into: a copy of the row per value, a
// variable bound to the value. UnwindOperator and NodeByPropertyOperator
// fill in the values of each input row and hand the rows out one per pull.
//
// fill() keeps the input row and the values (or the list they are the
// elements of); take() makes the rows in order, each its own row (a copy,
// the last one the input row itself), until done(). A list is read element
// by element as its rows are taken: a list of a parameter's rows is held
// once, shared with the parameter, not copied element by element first.
#pragma once

#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

#include "query/operators/operator.h"

namespace kestravel {

class RowFanOut {
 public:
  // True when every row has been handed out (or none was built).
  bool done() const { return position_ >= count_; }
  // The rows take() still hands out.
  size_t remaining() const { return done() ? 0 : count_ - position_; }

  // Replaces the rows with one copy of `input` per value, in order, the
  // variable bound to the value (an earlier binding replaced); the last
  // value takes the input row itself. No values: no rows. Each row is made
  // when take() hands it out.
  void fill(Record input, const VariableSlot& variable, std::vector<Value> values) {
    input_ = std::move(input);
    variable_ = &variable;
    count_ = values.size();
    values_ = std::move(values);
    list_ = Value();
    from_list_ = false;
    position_ = 0;
  }
  // The same for the elements of `list`, taken one by one as their rows are
  // (take_list_element); a value that is not a list makes no rows.
  void fill_from_list(Record input, const VariableSlot& variable, Value list) {
    input_ = std::move(input);
    variable_ = &variable;
    count_ = is_list_value(list) ? list_size(list) : 0;
    values_.clear();
    list_ = std::move(list);
    from_list_ = true;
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
    const size_t at = position_++;
    Value value = from_list_ ? take_list_element(list_, at) : std::move(values_[at]);
    Record row = done() ? std::move(input_) : input_;
    variable_->bind(row, std::move(value));
    return row;
  }

  void clear() {
    values_.clear();
    list_ = Value();
    count_ = 0;
    position_ = 0;
    input_ = Record();
  }

 private:
  Record input_;
  const VariableSlot* variable_ = nullptr;
  std::vector<Value> values_;
  Value list_;
  bool from_list_ = false;
  size_t count_ = 0;
  size_t position_ = 0;
};

}  // namespace kestravel
