// Aggregate accumulators: the running state of one aggregate (count, sum,
// avg, min, max, collect, each with or without DISTINCT) for one group of
// rows. The aggregating operators create one accumulator per aggregate and
// group, feed it each row's evaluated argument and read the result at the
// end of the input.
//
// sum is the fold with +: an Integer while every value is an Integer (0 for
// no values), failing with "Integer overflow" when the Integer sum leaves 64
// bits; from the first Float on, a Float. avg is always a Float.
//
// Nulls (either form) are skipped by every kind. min and max compare Integers
// and Floats by their numeric values; other kinds by the total order of
// property values. DISTINCT de-duplicates for every kind that it can change
// (count, sum, avg, collect); node, relationship and property values stay
// apart under it (node 5, relationship 5 and the Integer 5 are three values).
// collect keeps nodes, relationships and paths: its list is an Array when
// it holds property values only, otherwise a List.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "query/eval/value.h"

namespace kestravel {

// The planner's aggregate kind; the code of a kind is its position.
enum class AggregateFunction : uint8_t {
  Count = 0,
  Sum = 1,
  Avg = 2,
  Min = 3,
  Max = 4,
  Collect = 5,
};

// "Count", "Sum", "Avg", "Min", "Max", "Collect".
std::string_view aggregate_function_name(AggregateFunction f);
// The kind of a lower-cased aggregate name ("count", ...), or none.
std::optional<AggregateFunction> aggregate_function_from_name(std::string_view lower);

class Accumulator {
 public:
  // Codes are the positions.
  enum class Kind : uint8_t {
    Count = 0,
    CountDistinct = 1,
    Sum = 2,
    Avg = 3,
    Min = 4,
    Max = 5,
    Collect = 6,
    CollectDistinct = 7,
  };

  Accumulator(AggregateFunction function, bool distinct);

  Kind kind() const { return kind_; }
  bool distinct() const { return distinct_; }

  // Folds one evaluated argument in; a value the kind does not use is
  // skipped. Fails for an Integer sum past 64 bits ("Integer overflow"),
  // for a collected value too deep, and with the call's stop when the walk
  // over a long value (value_steps) reaches a check that says so; each
  // failure leaves the state unchanged.
  EvalResult<void> update(const Value& value);
  // Counts `rows` more rows of a plain count, as `rows` updates with a
  // value that is not null would (the caller knows the kind).
  void add_counted_rows(uint64_t rows) {
    assert(kind_ == Kind::Count);
    count_ += rows;
  }
  // The aggregate's value; leaves the state unchanged. Never fails.
  Value finish() const;

 private:
  // Inserts the member; true when it was new.
  bool insert_member(const Value& value);
  EvalResult<void> add_number(const PropertyValue& p);
  void keep_extreme(const PropertyValue& p);

  Kind kind_;
  bool distinct_;
  uint64_t count_ = 0;
  // sum: the Integer sum until the first Float (is_float_ false), then the
  // Float sum. avg: the Float sum.
  int64_t integer_sum_ = 0;
  double sum_ = 0.0;
  bool is_float_ = false;
  std::optional<PropertyValue> extreme_;
  std::vector<Value> items_;
  // DISTINCT members: two values are one member when the total order of
  // values (Value::cmp) calls them equal (a node and its reference are one
  // member, a node and an Integer two, 0.0 and -0.0 one). Held in a hash
  // set, hashed with key_hash, which gives values that order equal one
  // hash; collect(DISTINCT) puts them in that order when it finishes.
  struct MemberEq {
    bool operator()(const Value& a, const Value& b) const { return Value::cmp(a, b) == 0; }
  };
  // Firm (graph/firm_hash_map.h): whole after a growth that ran out of
  // memory.
  FirmHashSet<Value, ValueHash, MemberEq> members_;
};

// Order of min and max: an Integer and a Float by exact value
// (compare_integer_float; numerically equal ones are equivalent, a NaN
// placed by its sign as the total order of floats places it), every other
// pair by PropertyValue::cmp.
std::weak_ordering aggregate_order(const PropertyValue& a, const PropertyValue& b);

}  // namespace kestravel
