// Operators on evaluated values: comparison and ordering, three-valued logic,
// arithmetic, string and list concatenation, date arithmetic, the string
// predicates, regular-expression matching and list membership.
//
// Every function takes its operands over and reads nothing else (no row, no
// store). The null rules run before any kind check, so an operator with a
// null operand never raises a type error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "query/eval/deadline.h"
#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

// The steps (query/eval/deadline.h) that one walk over a value is worth:
// a list's elements, a map's entries, a text's text_steps; 0 for a value
// of fixed size. Only the value's own level is counted: a walk into nested
// lists and maps is counted by the steps of its outer elements. (Inline:
// asked of every value an aggregate or operator takes.)
inline uint64_t value_steps(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::String: return text_steps(value.as_string().size());
    case PropertyKind::Array: return value.as_array().size();
    case PropertyKind::Vector: return value.as_vector().size();
    case PropertyKind::Map: return value.as_map().size();
    default: return 0;
  }
}
inline uint64_t value_steps(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Property: return value_steps(value.as_property());
    case Value::Kind::List: return value.as_list().size();
    case Value::Kind::Map: return value.as_map().size();
    case Value::Kind::Path: return value.as_path().nodes.size();
    default: return 0;
  }
}

// The operators count their walks over long operands (membership, "+" of
// lists and texts, comparisons, string predicates, regular expressions) as
// steps of the call (count_query_work) before they make them, and so fail
// with the call's stop ("Query cancelled", "Query timed out").
EvalResult<Value> evaluate_binary_op(BinaryOperator op, Value left, Value right);
EvalResult<Value> evaluate_unary_op(UnaryOperator op, Value operand);
// evaluate_binary_op on two property operands (no node, relationship or path
// values), read in place.
EvalResult<Value> apply_binary_op_to_properties(BinaryOperator op, const PropertyValue& left,
                                                const PropertyValue& right);
// The same with the result as a property value: a null result is the
// property Null whichever null the operator gives.
EvalResult<PropertyValue> apply_binary_op_to_property(BinaryOperator op, const PropertyValue& left,
                                                      const PropertyValue& right);

// Arithmetic and comparison on two non-null property values (after the
// identity, reduction and null steps of evaluate_binary_op). Exposed for the
// functions and accumulators that reuse them.
EvalResult<Value> add_values(const PropertyValue& left, const PropertyValue& right);
// compare_values gives "<", "<=", ">" or ">=": an Integer and a Float by
// exact value (compare_integer_float); any other pair by the total order of
// property values, Arrays element by element under it; a NaN operand, or a
// NaN met inside two lists before they differ, gives null whatever its
// sign bit.
EvalResult<Value> compare_values(BinaryOperator op, const PropertyValue& left,
                                 const PropertyValue& right);

// A comparison operator (=, <>, <, <=, >, >=) on two Integers: the one
// rule the quick conditions of the evaluator and of the filters share.
inline bool compare_integers(BinaryOperator op, int64_t x, int64_t y) {
  switch (op) {
    case BinaryOperator::Eq: return x == y;
    case BinaryOperator::Neq: return x != y;
    case BinaryOperator::Lt: return x < y;
    case BinaryOperator::Le: return x <= y;
    case BinaryOperator::Gt: return x > y;
    default: return x >= y;
  }
}

// Text that "+" contributes for a value: a String's own characters, the
// display text of any other kind (value_text).
EvalResult<std::string> concat_text(const PropertyValue& value);

// The display text of a value (PropertyValue::fmt), written with the call's
// stop heard as it goes: the elements it writes, at every nesting level,
// are steps of the call (write_text_form), so the text of long nested
// lists fails with the stop's error ("Query cancelled", "Query timed out")
// while it is written.
EvalResult<std::string> value_text(const PropertyValue& value);

// DateTime t plus months, days, seconds and nanoseconds (the nanoseconds
// rounded to whole milliseconds, halves away from zero). A start or a
// result outside the calendar's range is the RuntimeError "DateTime out of
// range". Months are added as calendar months, a day the
// target month lacks becoming its last day.
EvalResult<PropertyValue> add_duration_to_datetime(int64_t millis, int64_t months, int64_t days,
                                                   int64_t seconds, int64_t nanos = 0);

// True when the pattern matches anywhere in the text; a pattern that does not
// compile is the RuntimeError "Invalid regex: {}". Compiled patterns are kept
// in a small per-thread cache.
EvalResult<bool> regex_search(std::string_view pattern, std::string_view text);

// The calendar's range as epoch milliseconds (years -32767 to 32767).
int64_t min_datetime_millis();
int64_t max_datetime_millis();

// The DateTime of the epoch milliseconds; outside the calendar's range the
// RuntimeError "DateTime out of range". Every DateTime a function computes
// from numbers comes through here.
EvalResult<Value> datetime_value(int64_t millis);

}  // namespace kestravel
