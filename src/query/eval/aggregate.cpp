/*
 * Folds values one at a time into a count, a sum, an extreme, a list or a set, then turns that
 * state into a result. The constructor fixes kind_, and update and finish both switch on it, so a
 * new kind needs a case in each. After dropping nulls, update hands numbers to add_number,
 * candidates for min and max to keep_extreme, and DISTINCT members to insert_member. Its failures
 * return before the aggregate's state changes, and finish only reads that state.
 */
#include "query/eval/aggregate.h"

#include "query/parser/ast.h"

#include <algorithm>
#include <cmath>

#include "query/eval/deadline.h"
#include "query/eval/operators.h"

namespace kestravel {

std::string_view aggregate_function_name(AggregateFunction f) {
  switch (f) {
    case AggregateFunction::Count: return "Count";
    case AggregateFunction::Sum: return "Sum";
    case AggregateFunction::Avg: return "Avg";
    case AggregateFunction::Min: return "Min";
    case AggregateFunction::Max: return "Max";
    case AggregateFunction::Collect: return "Collect";
  }
  return "Count";
}

std::optional<AggregateFunction> aggregate_function_from_name(std::string_view lower) {
  // The cast below needs a name's position to equal its enum value; this check catches a length
  // mismatch, not a different order, and relies on Collect staying last.
  static_assert(std::size(kAggregateNames) == static_cast<size_t>(AggregateFunction::Collect) + 1);
  const std::optional<uint8_t> code = aggregate_name_code(lower);
  if (!code) return std::nullopt;
  return static_cast<AggregateFunction>(*code);
}

namespace {

// An Integer against a Float: by exact value (compare_integer_float). A NaN
// sits where the total order of floats puts it: above every number when
// its sign is positive, below when negative.
std::weak_ordering order_integer_float(int64_t i, double d) {
  // Handled before the comparison, because an unordered result would fall through both tests below
  // and come out as equivalent.
  if (std::isnan(d)) return std::signbit(d) ? std::weak_ordering::greater : std::weak_ordering::less;
  std::partial_ordering c = compare_integer_float(i, d);
  return c < 0 ? std::weak_ordering::less
               : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

}  // namespace

std::weak_ordering aggregate_order(const PropertyValue& a, const PropertyValue& b) {
  if (a.is_integer() && b.is_float()) return order_integer_float(a.as_integer(), b.as_float());
  // The helper takes the Integer first, so the result is reversed: for a = 2.5 and b = 3 it
  // answers greater, and 0 <=> greater gives less.
  if (a.is_float() && b.is_integer()) return 0 <=> order_integer_float(b.as_integer(), a.as_float());
  return PropertyValue::cmp(a, b);
}

Accumulator::Accumulator(AggregateFunction function, bool distinct) : distinct_(distinct) {
  switch (function) {
    // Only count and collect get a separate DISTINCT kind; sum and avg consult distinct_ in
    // update, and a duplicate cannot change min or max.
    case AggregateFunction::Count: kind_ = distinct ? Kind::CountDistinct : Kind::Count; break;
    case AggregateFunction::Sum: kind_ = Kind::Sum; break;
    case AggregateFunction::Avg: kind_ = Kind::Avg; break;
    case AggregateFunction::Min: kind_ = Kind::Min; break;
    case AggregateFunction::Max: kind_ = Kind::Max; break;
    case AggregateFunction::Collect: kind_ = distinct ? Kind::CollectDistinct : Kind::Collect; break;
    default: kind_ = Kind::Count; break;
  }
}

bool Accumulator::insert_member(const Value& value) {
  if (value.is_null()) return false;
  return members_.insert(value).second;
}

EvalResult<void> Accumulator::add_number(const PropertyValue& p) {
  if (kind_ == Kind::Sum && !is_float_) {
    if (p.is_integer()) {
      int64_t sum = 0;
      // The addition writes to a local, so integer_sum_ keeps its last good value on overflow.
      if (__builtin_add_overflow(integer_sum_, p.as_integer(), &sum)) return runtime_error("Integer overflow");
      integer_sum_ = sum;
      return {};
    }
    // The first Float: the sum goes on as a Float.
    is_float_ = true;
    // Carries the Integer part over once: after 1 and 2, a 0.5 makes sum_ 3.0 and then 3.5. Avg
    // never takes this branch and adds to sum_ from the start.
    sum_ = static_cast<double>(integer_sum_);
  }
  sum_ += p.is_integer() ? static_cast<double>(p.as_integer()) : p.as_float();
  ++count_;
  return {};
}

void Accumulator::keep_extreme(const PropertyValue& p) {
  if (!extreme_) {
    extreme_ = p;
    return;
  }
  std::weak_ordering c = aggregate_order(p, *extreme_);
  // Ties keep the value that came first.
  if ((kind_ == Kind::Min && c < 0) || (kind_ == Kind::Max && c > 0)) extreme_ = p;
}

EvalResult<void> Accumulator::update(const Value& value) {
  if (value.is_null()) return {};
  if (kind_ == Kind::Count) {
    ++count_;
    return {};
  }
  // A member is hashed and compared, an extreme compared, a List copied
  // (a property value shares its payload): a walk over a long value.
  if (auto going = count_query_work(value_steps(value)); !going) return going;
  switch (kind_) {
    case Kind::Count: ++count_; return {};
    case Kind::CountDistinct: insert_member(value); return {};
    case Kind::Sum:
    case Kind::Avg: {
      if (!value.is_property()) return {};
      const PropertyValue& p = value.as_property();
      // Values that are not numbers are skipped without an error and stay out of avg's divisor: 1,
      // a string and 2 average to 1.5.
      if (!p.is_integer() && !p.is_float()) return {};
      if (distinct_ && members_.contains(value)) return {};
      // Added before it is remembered: an overflow leaves the state as it was.
      if (auto added = add_number(p); !added) return added;
      if (distinct_) insert_member(value);
      return {};
    }
    case Kind::Min:
    case Kind::Max:
      if (value.is_property()) keep_extreme(value.as_property());
      return {};
    case Kind::Collect:
      // Checked before the value is stored, so a refused element leaves the list as it was.
      if (!may_hold_element(value)) return nesting_refusal();
      items_.push_back(value);
      return {};
    case Kind::CollectDistinct:
      if (!may_hold_element(value)) return nesting_refusal();
      insert_member(value);
      return {};
  }
  return {};
}

Value Accumulator::finish() const {
  switch (kind_) {
    case Kind::Count: return Value::integer(static_cast<int64_t>(count_));
    case Kind::CountDistinct: return Value::integer(static_cast<int64_t>(members_.size()));
    case Kind::Sum: return is_float_ ? Value::floating(sum_) : Value::integer(integer_sum_);
    case Kind::Avg:
      // No number was folded in, and dividing would give 0.0 / 0, a NaN.
      if (count_ == 0) return Value::null();
      return Value::floating(sum_ / static_cast<double>(count_));
    case Kind::Min:
    case Kind::Max:
      if (!extreme_) return Value::null();
      return Value::property(*extreme_);
    case Kind::Collect: return Value::list(items_);
    case Kind::CollectDistinct: {
      std::vector<Value> members(members_.begin(), members_.end());
      // A hash set has no useful iteration order; sorting a copy makes the list's order
      // independent of hashing.
      std::sort(members.begin(), members.end(), ValueLess());
      return Value::list(std::move(members));
    }
  }
  return Value::null();
}

}  // namespace kestravel
