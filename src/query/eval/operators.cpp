/*
 * Applies the query language's binary and unary operators to values, and holds the text forms,
 * calendar arithmetic and regex search they need. evaluate_binary_op first settles "=" between two
 * nodes, two relationships or two paths, then sends operands that involve lists or Maps of general
 * values to apply_with_lists, and reads anything else that is not a property as null for
 * apply_reduced. apply_with_lists also ends in apply_reduced for operators it does not answer
 * itself. apply_reduced settles nulls, counts the work and only then dispatches, so the helpers it
 * calls see two non-null operands. Unknown results are null values, while wrong types, overflow
 * and a stopped query come back as errors in EvalResult.
 */
#include "query/eval/operators.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <re2/re2.h>

#include "query/eval/deadline.h"
#include "query/eval/text_search.h"

namespace kestravel {
namespace {

using K = PropertyKind;

// Has static lifetime, so evaluate_binary_op can bind a reference to it in place of an operand
// that is not a property.
const PropertyValue kNullProperty{};

Value boolean(bool b) { return Value::boolean(b); }

std::unexpected<ExecutionError> integer_overflow() { return runtime_error("Integer overflow"); }
std::unexpected<ExecutionError> duration_overflow() { return runtime_error("Duration overflow"); }

bool is_number(const PropertyValue& v) { return v.is_integer() || v.is_float(); }
bool is_list(const PropertyValue& v) { return v.is_array() || v.is_vector(); }

// The caller has checked is_number. An Integer beyond 2^53 may round: 9007199254740993 becomes
// 9007199254740992. That is accepted in mixed arithmetic, but comparisons go through
// compare_numbers instead.
double as_double(const PropertyValue& v) {
  return v.is_integer() ? static_cast<double>(v.as_integer()) : v.as_float();
}

// The elements of an Array, or of a Vector as Floats, appended to out.
void append_list(PropertyValue::Array& out, const PropertyValue& list) {
  // Whatever is not an Array is read as a Vector, so callers must have checked is_list first;
  // list_size has the same precondition.
  if (list.is_array()) {
    out.insert(out.end(), list.as_array().begin(), list.as_array().end());
  } else {
    for (float f : list.as_vector()) out.emplace_back(static_cast<double>(f));
  }
}

size_t list_size(const PropertyValue& list) {
  return list.is_array() ? list.as_array().size() : list.as_vector().size();
}

// The deepest nesting of a list's elements (a Vector's are Floats): what
// the lists made of them keep, so that they are freed, compared and hashed
// by plain loops when flat (PropertyValue::array_of).
size_t elements_nesting(const PropertyValue& list) { return list.is_array() ? list.nesting() - 1 : 0; }

// A list of `item` and the list's elements (an item as deep as values may
// be is refused: the list would be deeper).
EvalResult<Value> prepend(const PropertyValue& item, const PropertyValue& list) {
  if (!may_hold_element(item)) return nesting_refusal();
  PropertyValue::Array out;
  out.reserve(list_size(list) + 1);
  out.push_back(item);
  append_list(out, list);
  // array_of is given the deepest nesting among the elements. A number put before [[1]] brings 0
  // and the list's own elements bring 2 - 1 = 1, so 1 is passed. Too low a figure would have
  // nested values handled as flat ones.
  return Value::property(PropertyValue::array_of(std::move(out), std::max(item.nesting(), elements_nesting(list))));
}

// The same with `item` last.
EvalResult<Value> append(const PropertyValue& list, const PropertyValue& item) {
  if (!may_hold_element(item)) return nesting_refusal();
  PropertyValue::Array out;
  out.reserve(list_size(list) + 1);
  append_list(out, list);
  out.push_back(item);
  return Value::property(PropertyValue::array_of(std::move(out), std::max(item.nesting(), elements_nesting(list))));
}

// Needs no nesting check, unlike prepend and append: the elements keep their level, so the result
// is no deeper than the deeper operand. The result is an Array even when both operands are
// Vectors, and duplicates stay.
Value concat(const PropertyValue& a, const PropertyValue& b) {
  PropertyValue::Array out;
  out.reserve(list_size(a) + list_size(b));
  append_list(out, a);
  append_list(out, b);
  return Value::property(PropertyValue::array_of(std::move(out), std::max(elements_nesting(a), elements_nesting(b))));
}

// Reached from add_values when at least one side is a String and neither is a list: "a" + 1 gives
// "a1". An error from either side ends the concatenation.
EvalResult<Value> text(const PropertyValue& a, const PropertyValue& b) {
  EvalResult<std::string> out = concat_text(a);
  if (!out) return std::unexpected(std::move(out.error()));
  EvalResult<std::string> more = concat_text(b);
  if (!more) return std::unexpected(std::move(more.error()));
  *out += *more;
  return Value::property(PropertyValue(std::move(*out)));
}

// Works field by field with no carry between fields, each checked against its own width. Two
// durations of 999,999,999 nanos add up to 1,999,999,998 nanos, which still fits 32 bits and is
// not turned into a second. When a field overflows, the partly filled result is dropped.
EvalResult<Duration> add_durations(const Duration& a, const Duration& b, bool subtract) {
  Duration out;
  int32_t nanos = 0;
  bool overflow;
  if (subtract) {
    overflow = __builtin_sub_overflow(a.months, b.months, &out.months) ||
               __builtin_sub_overflow(a.days, b.days, &out.days) ||
               __builtin_sub_overflow(a.seconds, b.seconds, &out.seconds) ||
               __builtin_sub_overflow(a.nanos, b.nanos, &nanos);
  } else {
    overflow = __builtin_add_overflow(a.months, b.months, &out.months) ||
               __builtin_add_overflow(a.days, b.days, &out.days) ||
               __builtin_add_overflow(a.seconds, b.seconds, &out.seconds) ||
               __builtin_add_overflow(a.nanos, b.nanos, &nanos);
  }
  if (overflow) return duration_overflow();
  out.nanos = nanos;
  return out;
}

// Turns a subtraction into an addition of negated counts, so that both directions share the
// calendar rules and the range check of add_duration_to_datetime.
EvalResult<Value> datetime_plus(DateTime t, const Duration& d, bool subtract) {
  // Negation in 128 bits: the smallest 64-bit count has no 64-bit negation,
  // but it lies far outside the calendar anyway.
  __int128 sign = subtract ? -1 : 1;
  // Brings a negated count back into 64 bits: -(-2^63) is 2^63, one more than int64_t holds, and
  // becomes 2^63 - 1.
  auto clamp = [](__int128 v) -> int64_t {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
  };
  auto r = add_duration_to_datetime(t.millis, clamp(sign * d.months), clamp(sign * d.days),
                                    clamp(sign * d.seconds), static_cast<int64_t>(sign * d.nanos));
  if (!r) return std::unexpected(std::move(r.error()));
  return Value::property(std::move(*r));
}

// Two Integers are tried first, so their difference stays exact and overflow is an error; a Float
// on either side makes the result a Float. A Duration minus a DateTime matches no case and ends in
// the type error.
EvalResult<Value> subtract(const PropertyValue& l, const PropertyValue& r) {
  if (l.is_integer() && r.is_integer()) {
    int64_t out;
    if (__builtin_sub_overflow(l.as_integer(), r.as_integer(), &out)) return integer_overflow();
    return Value::property(PropertyValue(out));
  }
  if (is_number(l) && is_number(r)) return Value::property(PropertyValue(as_double(l) - as_double(r)));
  if (l.is_datetime() && r.is_datetime()) {
    int64_t d;
    if (__builtin_sub_overflow(l.as_datetime().millis, r.as_datetime().millis, &d)) {
      return integer_overflow();
    }
    // Splits the milliseconds with division that truncates towards zero, so the parts share the
    // sign of the difference. For d = -90,061,001 this gives -1 day, -3,661 seconds and -1,000,000
    // nanos. Months stay 0, as a count of milliseconds does not say which months it spans.
    Duration out;
    out.months = 0;
    out.days = d / 86'400'000;
    out.seconds = (d / 1000) % 86'400;
    out.nanos = static_cast<int32_t>((d % 1000) * 1'000'000);
    return Value::property(PropertyValue(out));
  }
  if (l.is_datetime() && r.is_duration()) return datetime_plus(l.as_datetime(), r.as_duration(), true);
  if (l.is_duration() && r.is_duration()) {
    auto d = add_durations(l.as_duration(), r.as_duration(), true);
    if (!d) return std::unexpected(std::move(d.error()));
    return Value::property(PropertyValue(*d));
  }
  return type_error("Sub requires numeric operands");
}

// Two Integers give an Integer or an error: 3037000500 times itself is just above 2^63 - 1 and is
// refused. With a Float on either side the product is a Float and there is no overflow error.
EvalResult<Value> multiply(const PropertyValue& l, const PropertyValue& r) {
  if (l.is_integer() && r.is_integer()) {
    int64_t out;
    if (__builtin_mul_overflow(l.as_integer(), r.as_integer(), &out)) return integer_overflow();
    return Value::property(PropertyValue(out));
  }
  if (is_number(l) && is_number(r)) return Value::property(PropertyValue(as_double(l) * as_double(r)));
  return type_error("Mul requires numeric operands");
}

// Integer division truncates towards zero, so -7 / 2 is -3, while -7 / 2.0 is -3.5. Only an
// Integer zero divisor under an Integer is an error; with a Float involved the division follows
// floating-point rules, and 1 / 0.0 is infinity.
EvalResult<Value> divide(const PropertyValue& l, const PropertyValue& r) {
  if (l.is_integer() && r.is_integer()) {
    int64_t a = l.as_integer(), b = r.as_integer();
    if (b == 0) return runtime_error("Division by zero");
    // The quotient would be 2^63, which has no 64-bit form; C++ leaves that division undefined, so
    // it has to be caught beforehand.
    if (a == std::numeric_limits<int64_t>::min() && b == -1) return integer_overflow();
    return Value::property(PropertyValue(a / b));
  }
  if (is_number(l) && is_number(r)) return Value::property(PropertyValue(as_double(l) / as_double(r)));
  return type_error("Div requires numeric operands");
}

// The remainder takes the sign of the left operand, for Integers and for fmod alike: -7 % 3 is -1.
// A zero divisor is an error between Integers, but gives NaN once a Float takes part.
EvalResult<Value> modulo(const PropertyValue& l, const PropertyValue& r) {
  if (l.is_integer() && r.is_integer()) {
    int64_t a = l.as_integer(), b = r.as_integer();
    if (b == 0) return runtime_error("Modulo by zero");
    // Every Integer leaves 0 here. It is answered without the % operator because the smallest
    // Integer % -1 is undefined in C++.
    if (b == -1) return Value::property(PropertyValue(int64_t{0}));
    return Value::property(PropertyValue(a % b));
  }
  if (is_number(l) && is_number(r)) {
    return Value::property(PropertyValue(std::fmod(as_double(l), as_double(r))));
  }
  return type_error("Mod requires numeric operands");
}

// The result is a Float even for two Integers: 2 to the power 3 is 8.0, and large results round or
// become infinite instead of raising an overflow error.
EvalResult<Value> power(const PropertyValue& l, const PropertyValue& r) {
  if (is_number(l) && is_number(r)) {
    return Value::property(PropertyValue(std::pow(as_double(l), as_double(r))));
  }
  return type_error("Power requires numeric operands");
}

// IN with three outcomes: 1 IN [null, 1] is true, 2 IN [null, 1] is null because the null might
// have been a 2, and 2 IN [1] is false. So a null element is only remembered and the search goes
// on. A right side that is no list gives false, not an error.
Value membership(const PropertyValue& item, const PropertyValue& collection) {
  if (collection.is_array()) {
    bool saw_null = false;
    for (const auto& e : collection.as_array()) {
      if (loose_eq(item, e)) return boolean(true);
      if (e.is_null()) saw_null = true;
    }
    return saw_null ? Value::property_null() : boolean(false);
  }
  if (collection.is_vector()) {
    // Elements take part as Floats; only numbers can equal a Float.
    if (!is_number(item)) return boolean(false);
    // Elements are widened from single precision before the comparison. A Float 0.5 finds an
    // element 0.5, but a Float 0.1 does not find an element stored from 0.1, which widens to about
    // 0.1000000015.
    for (float f : collection.as_vector()) {
      if (compare_numbers(item, PropertyValue(static_cast<double>(f))) == 0) return boolean(true);
    }
    return boolean(false);
  }
  return boolean(false);
}

// The default branches stand for CONTAINS, the one other operator apply_reduced sends here. An
// empty right side is a prefix and a suffix of any string, so STARTS WITH and ENDS WITH are then
// true.
EvalResult<Value> string_predicate(BinaryOperator op, const PropertyValue& l, const PropertyValue& r) {
  if (!l.is_string() || !r.is_string()) {
    switch (op) {
      case BinaryOperator::StartsWith:
        return type_error("STARTS WITH requires strings");
      case BinaryOperator::EndsWith:
        return type_error("ENDS WITH requires strings");
      default:
        return type_error("CONTAINS requires strings");
    }
  }
  std::string_view a = l.as_string(), b = r.as_string();
  switch (op) {
    case BinaryOperator::StartsWith:
      return boolean(a.starts_with(b));
    case BinaryOperator::EndsWith:
      return boolean(a.ends_with(b));
    default:
      return boolean(contains_text(a, b));
  }
}

// Both operands are evaluated and non-null by now; apply_reduced has already decided the cases
// with a null. The default branches stand for XOR.
EvalResult<Value> logic(BinaryOperator op, const PropertyValue& l, const PropertyValue& r) {
  if (!l.is_boolean() || !r.is_boolean()) {
    switch (op) {
      case BinaryOperator::And:
        return type_error("AND requires booleans");
      case BinaryOperator::Or:
        return type_error("OR requires booleans");
      default:
        return type_error("XOR requires booleans");
    }
  }
  bool a = l.as_boolean(), b = r.as_boolean();
  switch (op) {
    case BinaryOperator::And:
      return boolean(a && b);
    case BinaryOperator::Or:
      return boolean(a || b);
    default:
      return boolean(a != b);
  }
}

// ---------------------------------------------------------------------------
// Order of "<", "<=", ">" and ">="

bool is_nan(const PropertyValue& v) { return v.is_float() && std::isnan(v.as_float()); }

// Two values that are not both Arrays: the total order of property values,
// except that a NaN has no order with anything (a NaN Float, or a NaN
// element of a Vector reached before the Vectors differ).
std::partial_ordering order_scalars(const PropertyValue& a, const PropertyValue& b) {
  if (is_nan(a) || is_nan(b)) return std::partial_ordering::unordered;
  if (a.is_vector() && b.is_vector()) {
    const PropertyValue::Vector &x = a.as_vector(), &y = b.as_vector();
    // The first difference decides, so a NaN behind it does no harm: [1.0, NaN] lies below [2.0,
    // NaN], whereas [1.0, NaN] and [1.0, 2.0] have no order.
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (std::isnan(x[i]) || std::isnan(y[i])) return std::partial_ordering::unordered;
      if (auto c = float_order(x[i], y[i]); c != 0) return c;
    }
    return x.size() <=> y.size();
  }
  return PropertyValue::cmp(a, b);
}

// The order of two values as elements of lists: Arrays element by element
// (nested Arrays likewise, walked with an explicit stack), the shorter
// first when one is a prefix of the other; every other pair by
// order_scalars, so a NaN met before the lists differ makes them
// unordered. Kinds rank as in the total order, so an Integer element lies
// below a Float element whatever the numbers.
std::partial_ordering order_in_lists(const PropertyValue& a, const PropertyValue& b) {
  // One pair of Arrays being walked and the index of their next pair of elements. The pointers
  // lead into the operands, which must stay unchanged during the walk.
  struct Frame {
    const PropertyValue::Array* a;
    const PropertyValue::Array* b;
    size_t next;
  };
  if (!a.is_array() || !b.is_array()) return order_scalars(a, b);  // no walk
  std::vector<Frame> open;
  const PropertyValue* x = &a;
  const PropertyValue* y = &b;
  WalkSteps steps;
  // Each round compares the pair x and y or opens it when both are Arrays. For [1, [2, 3]] and [1,
  // [2, 4]]: 1 and 1 are equal, the inner Arrays are pushed, 2 and 2 are equal, and 3 against 4
  // returns less without closing the open frames.
  for (;;) {
    if (x->is_array() && y->is_array()) {
      open.push_back({&x->as_array(), &y->as_array(), 0});
    } else if (std::partial_ordering c = order_scalars(*x, *y); c != 0) {
      return c;  // less, greater or unordered
    }
    // The next pair of elements, closing the Arrays that are done.
    for (;;) {
      // With the stack empty, the outermost Arrays have ended together without a difference.
      if (open.empty()) return std::partial_ordering::equivalent;
      Frame& f = open.back();
      if (f.next < f.a->size() && f.next < f.b->size()) {
        x = &(*f.a)[f.next];
        y = &(*f.b)[f.next];
        ++f.next;
        steps.visit();
        break;
      }
      // One of the two Arrays is used up. The sizes must be compared before pop_back, which ends
      // the life of the frame f refers to. Equal sizes mean this pair is equal, and the loop goes
      // on in the enclosing Arrays.
      std::partial_ordering c = f.a->size() <=> f.b->size();
      open.pop_back();
      if (c != 0) return c;
    }
  }
}

// The order of the comparison operators between two non-null property
// values: an Integer and a Float by exact value, every other pair as list
// elements are ordered. Any NaN operand makes the pair unordered.
std::partial_ordering operator_order(const PropertyValue& a, const PropertyValue& b) {
  // This case makes bare numbers differ from list elements: 2 < 1.5 is false here, but [2] < [1.5]
  // is true, since there the kind ranks before the number.
  if ((a.is_integer() && b.is_float()) || (a.is_float() && b.is_integer())) return compare_numbers(a, b);
  if (a.is_integer() && b.is_integer()) return a.as_integer() <=> b.as_integer();
  return order_in_lists(a, b);
}

// ---------------------------------------------------------------------------
// Lists holding nodes, relationships or paths

Value compare_result(BinaryOperator op, std::partial_ordering ord) {
  // Having no order gives null rather than false, so negating the comparison gives null as well.
  // Whatever operator is not Lt, Le or Gt is answered as Ge, so callers must pass one of these
  // four.
  if (ord == std::partial_ordering::unordered) return Value::property_null();
  switch (op) {
    case BinaryOperator::Lt:
      return boolean(ord < 0);
    case BinaryOperator::Le:
      return boolean(ord <= 0);
    case BinaryOperator::Gt:
      return boolean(ord > 0);
    default:
      return boolean(ord >= 0);
  }
}

// Declared ahead because order_elements and order_lists call each other. These Lists are walked by
// native recursion, one pair of calls for each level of nesting, unlike the explicit stack of
// order_in_lists.
std::partial_ordering order_lists(const Value& a, const Value& b);

// Two property elements compare as inside Arrays, two lists element by
// element, equal graph values are equivalent; any other pair has no order.
std::partial_ordering order_elements(const Value& x, const Value& y) {
  if (x.is_property() && y.is_property()) return order_in_lists(x.as_property(), y.as_property());
  if (is_list_value(x) && is_list_value(y)) return order_lists(x, y);
  if (Value::eq(x, y)) return std::partial_ordering::equivalent;
  return std::partial_ordering::unordered;
}

// Element by element, then the shorter list first.
std::partial_ordering order_lists(const Value& a, const Value& b) {
  size_t na = list_size(a), nb = list_size(b);
  WalkSteps steps;
  for (size_t i = 0; i < na && i < nb; ++i) {
    steps.visit();
    std::partial_ordering c = order_elements(list_at(a, i), list_at(b, i));
    // An unordered pair also compares as not equal to 0, so it ends the walk and leaves the lists
    // without order, whatever follows it.
    if (c != 0) return c;
  }
  return na <=> nb;
}

// "=" and "IN" between a candidate and one list element: properties by
// loose equality, graph values and Lists by identity.
bool element_matches(const Value& candidate, const Value& element) {
  if (candidate.is_property() && element.is_property()) {
    return loose_eq(candidate.as_property(), element.as_property());
  }
  return Value::eq(candidate, element);
}

// Follows the same three outcomes as membership, for lists that may hold graph values. A null
// candidate does not get here, as apply_with_lists has answered it with null.
Value list_membership(const Value& candidate, const Value& list) {
  bool saw_null = false;
  size_t n = list_size(list);
  for (size_t i = 0; i < n; ++i) {
    Value e = list_at(list, i);
    if (element_matches(candidate, e)) return boolean(true);
    if (e.is_null()) saw_null = true;
  }
  return saw_null ? Value::property_null() : boolean(false);
}

// Decides whether an operand would lose its meaning if it were read as a plain property. A node +
// [1] must become a list of the node and 1, and a node IN a list must look for that node;
// elsewhere a graph value may be read as null, so node + node stays off this path and gives null.
bool takes_list_path(BinaryOperator op, const Value& l, const Value& r) {
  if (l.kind() == Value::Kind::List || r.kind() == Value::Kind::List) return true;
  if (l.kind() == Value::Kind::Map || r.kind() == Value::Kind::Map) return true;
  if (op == BinaryOperator::Add) {
    return (l.is_entity() && is_list_value(r)) || (is_list_value(l) && r.is_entity());
  }
  if (op == BinaryOperator::In) return l.is_entity() && is_list_value(r);
  return false;
}

// The steps of an operator's walks over its two operands; two operands of
// fixed size (the commonest) are told apart by their kinds alone.
EvalResult<void> count_operands(const PropertyValue& l, const PropertyValue& r) {
  // One bit for each kind whose values vary in size. OR-ing the bits of both operands lets a
  // single test tell that neither needs a walk.
  constexpr unsigned kWalked = (1u << static_cast<unsigned>(K::String)) | (1u << static_cast<unsigned>(K::Array)) |
                               (1u << static_cast<unsigned>(K::Vector)) | (1u << static_cast<unsigned>(K::Map));
  if ((((1u << static_cast<unsigned>(l.kind())) | (1u << static_cast<unsigned>(r.kind()))) & kWalked) == 0) return {};
  // Charged before the operator runs, so a query that is to stop does so before it walks large
  // operands.
  return count_query_work(value_steps(l) + value_steps(r));
}

// Steps 3 and 4 on reduced operands.
EvalResult<Value> apply_reduced(BinaryOperator op, const PropertyValue& l, const PropertyValue& r) {
  // A null leaves the result open unless the other side settles it: false AND null is false, true
  // OR null is true, and true AND null is null. With two nulls, other is null too and fails the
  // boolean test. Nulls come before the type checks, so 5 AND null is null and not a type error.
  if (l.is_null() || r.is_null()) {
    if (op == BinaryOperator::And) {
      const PropertyValue& other = l.is_null() ? r : l;
      if (other.is_boolean() && !other.as_boolean()) return boolean(false);
      return Value::null();
    }
    if (op == BinaryOperator::Or) {
      const PropertyValue& other = l.is_null() ? r : l;
      if (other.is_boolean() && other.as_boolean()) return boolean(true);
      return Value::null();
    }
    return Value::null();
  }
  if (auto going = count_operands(l, r); !going) return std::unexpected(std::move(going.error()));
  switch (op) {
    case BinaryOperator::Eq:
      return boolean(loose_eq(l, r));
    case BinaryOperator::Neq:
      return boolean(!loose_eq(l, r));
    case BinaryOperator::Lt:
    case BinaryOperator::Le:
    case BinaryOperator::Gt:
    case BinaryOperator::Ge:
      return compare_values(op, l, r);
    case BinaryOperator::And:
    case BinaryOperator::Or:
    case BinaryOperator::Xor:
      return logic(op, l, r);
    case BinaryOperator::Add:
      return add_values(l, r);
    case BinaryOperator::Sub:
      return subtract(l, r);
    case BinaryOperator::Mul:
      return multiply(l, r);
    case BinaryOperator::Div:
      return divide(l, r);
    case BinaryOperator::Mod:
      return modulo(l, r);
    case BinaryOperator::Power:
      return power(l, r);
    case BinaryOperator::StartsWith:
    case BinaryOperator::EndsWith:
    case BinaryOperator::Contains:
      return string_predicate(op, l, r);
    case BinaryOperator::In:
      return membership(l, r);
    case BinaryOperator::RegexMatch: {
      if (!l.is_string() || !r.is_string()) return type_error("=~ requires string operands");
      // The operands swap places: the pattern stands on the right of =~, while regex_search takes
      // it first.
      auto m = regex_search(r.as_string(), l.as_string());
      if (!m) return std::unexpected(std::move(m.error()));
      return boolean(*m);
    }
  }
  return runtime_error("Unknown operator");
}

// The operators where a List or Map takes part, or a node, relationship or
// path meets a list under "+" or IN. Graph values elsewhere read as null, as
// they do outside lists; a List in any other operator takes part as the
// Array of its property values, so it raises the Array's errors.
EvalResult<Value> apply_with_lists(BinaryOperator op, const Value& l, const Value& r) {
  // The three logical operators are left out because a null need not decide them; they fall
  // through to apply_reduced, which has the rules for that.
  if (op != BinaryOperator::And && op != BinaryOperator::Or && op != BinaryOperator::Xor &&
      (l.is_null() || r.is_null())) {
    return Value::null();
  }
  if (auto going = count_query_work(value_steps(l) + value_steps(r)); !going) {
    return std::unexpected(std::move(going.error()));
  }
  switch (op) {
    case BinaryOperator::Eq:
    case BinaryOperator::Neq: {
      // A node, relationship or path against a List or Map reads as null, so the comparison is
      // null and not false.
      if (l.is_entity() || r.is_entity()) return Value::null();
      // A List never equals a property value: lists of property values
      // alone are Arrays.
      bool same = Value::eq(l, r);
      return boolean(op == BinaryOperator::Eq ? same : !same);
    }
    case BinaryOperator::Lt:
    case BinaryOperator::Le:
    case BinaryOperator::Gt:
    case BinaryOperator::Ge: {
      if (l.is_entity() || r.is_entity()) return Value::null();
      // With nodes n and m, [n, 1] < [n, 2] is true, since equal nodes are passed over and 1 < 2
      // decides. [n] < [m] is null, because two different nodes have no order.
      if (is_list_value(l) && is_list_value(r)) return compare_result(op, order_lists(l, r));
      // A List or Map against another value: as the property values they
      // stand for, their graph values as null.
      return compare_result(op, order_in_lists(l.to_property(), r.to_property()));
    }
    case BinaryOperator::Add: {
      // A Map meeting no list adds as its property Map.
      if (!is_list_value(l) && !is_list_value(r)) break;
      std::vector<Value> out;
      // At most one operand is not a list at this point; the extra place is for it.
      out.reserve(list_size(l) + list_size(r) + 1);
      // A list's elements are taken over; another value becomes an element.
      for (const Value* v : {&l, &r}) {
        if (!is_list_value(*v) && !may_hold_element(*v)) return nesting_refusal();
      }
      // Takes a list apart by one level only: [a, [b]] + c gives [a, [b], c].
      auto take = [&out](const Value& v) {
        if (!is_list_value(v)) {
          out.push_back(v);
          return;
        }
        size_t n = list_size(v);
        for (size_t i = 0; i < n; ++i) out.push_back(list_at(v, i));
      };
      take(l);
      take(r);
      return Value::list(std::move(out));
    }
    case BinaryOperator::In:
      // Only a graph value on the right reads as null. One on the left is a candidate, compared
      // with the elements by identity.
      if (r.is_entity()) return Value::null();
      if (!is_list_value(r)) return boolean(false);
      return list_membership(l, r);
    default:
      break;
  }
  // What is left takes part as property values, so that the usual errors arise: a list holding a
  // node, times 2, becomes an Array and fails as a non-numeric operand. A graph value as the
  // operand itself becomes null instead.
  PropertyValue left = l.is_entity() ? PropertyValue() : l.to_property();
  PropertyValue right = r.is_entity() ? PropertyValue() : r.to_property();
  return apply_reduced(op, left, right);
}

// ---------------------------------------------------------------------------
// Calendar

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;
using std::chrono::year_month_day_last;

// These are the smallest and largest years std::chrono::year can represent, so dates in this range
// can pass through the chrono types.
constexpr int kMinYear = -32767;
constexpr int kMaxYear = 32767;
constexpr int64_t kMillisPerDay = 86'400'000;

// The first day of the calendar as a count of days from 1970-01-01, negative for earlier days;
// max_day is the last one, inclusive. Both are worked out on the first call and kept.
int64_t min_day() {
  static const int64_t d =
      sys_days(year(kMinYear) / std::chrono::January / 1).time_since_epoch().count();
  return d;
}
int64_t max_day() {
  static const int64_t d =
      sys_days(year(kMaxYear) / std::chrono::December / 31).time_since_epoch().count();
  return d;
}

// Rounds towards negative infinity where C++ division truncates: -1 / 86,400,000 is 0, but
// floor_div gives -1, the day before 1970-01-01. The divisor must not be 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::unexpected<ExecutionError> out_of_range() { return runtime_error("DateTime out of range"); }

// ---------------------------------------------------------------------------
// Regular expressions

class RegexCache {
 public:
  // The returned reference is valid only until a later call clears the full cache, so use it
  // before asking for another pattern. Patterns that fail to compile are kept as well, so the
  // caller has to check ok() each time.
  const RE2& get(std::string_view pattern) {
    auto it = cache_.find(pattern);
    if (it != cache_.end()) return *it->second;
    // Only a pattern not yet held gets here: the 65th distinct one drops the 64 before it, and
    // each of those is compiled again when next needed.
    if (cache_.size() >= kCapacity) cache_.clear();
    RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    // Taken before the move below, which leaves re empty. The RE2 object itself stays where it is
    // on the heap, so the reference remains good.
    const RE2& ref = *re;
    cache_.emplace(std::string(pattern), std::move(re));
    return ref;
  }

 private:
  // A compiled pattern may hold several megabytes of matcher state, so only
  // a few dozen are kept; a full cache starts over.
  static constexpr size_t kCapacity = 64;
  FirmHashMap<std::string, std::unique_ptr<RE2>, StringHash, std::equal_to<>> cache_;
};

}  // namespace

// ---------------------------------------------------------------------------

EvalResult<std::string> concat_text(const PropertyValue& value) {
  // Strings, Integers and Floats are rendered directly and return no error. The other kinds go
  // through value_text, which can end early when the query has to stop.
  switch (value.kind()) {
    case K::String:
      return std::string(value.as_string());
    case K::Integer:
      return std::to_string(value.as_integer());
    case K::Float:
      return format_float(value.as_float());
    default:
      return value_text(value);
  }
}

namespace {

// Hears the call's stop between the parts of a text form.
class StopPace final : public TextPace {
 public:
  // Returning false tells the writer to give up; the reason is kept in error_, since the return
  // value cannot carry it.
  bool go_on(const std::string&) override {
    // The elements written so far are counted already.
    auto going = count_query_steps(0);
    if (!going) error_ = std::move(going.error());
    return going.has_value();
  }
  // May be called only after go_on has returned false; before that error_ is empty and must not be
  // dereferenced.
  ExecutionError take_error() { return std::move(*error_); }

 private:
  std::optional<ExecutionError> error_;
};

}  // namespace

// When the writing is cut short, the partial text is dropped and the stop's error returned. This
// relies on write_text_form failing only after go_on has returned false.
EvalResult<std::string> value_text(const PropertyValue& value) {
  std::string out;
  StopPace pace;
  if (!write_text_form(value, TextForm::Text, out, pace)) return std::unexpected(pace.take_error());
  return out;
}

// The order of the tests fixes the meaning of mixed operands. Lists come before Strings, so "a" +
// [1] is ["a", 1] and not a text; Strings come before numbers, so 1 + "a" is "1a". Two lists are
// joined, not nested: [1] + [2, 3] is [1, 2, 3]. Nulls must be settled before the call, or a list
// would simply take one in as an element.
EvalResult<Value> add_values(const PropertyValue& l, const PropertyValue& r) {
  switch (l.kind()) {
    case K::Array:
    case K::Vector:
      if (is_list(r)) return concat(l, r);
      return append(l, r);
    default:
      break;
  }
  if (is_list(r)) return prepend(l, r);
  if (l.is_string() || r.is_string()) return text(l, r);
  if (l.is_integer() && r.is_integer()) {
    int64_t out;
    if (__builtin_add_overflow(l.as_integer(), r.as_integer(), &out)) return integer_overflow();
    return Value::property(PropertyValue(out));
  }
  if (is_number(l) && is_number(r)) return Value::property(PropertyValue(as_double(l) + as_double(r)));
  if (l.is_datetime() && r.is_duration()) return datetime_plus(l.as_datetime(), r.as_duration(), false);
  // The operands are swapped, so Duration + DateTime gives the same as DateTime + Duration.
  if (l.is_duration() && r.is_datetime()) return datetime_plus(r.as_datetime(), l.as_duration(), false);
  if (l.is_duration() && r.is_duration()) {
    auto d = add_durations(l.as_duration(), r.as_duration(), false);
    if (!d) return std::unexpected(std::move(d.error()));
    return Value::property(PropertyValue(*d));
  }
  return type_error("Add requires numeric or string operands");
}

// Both operands must be non-null. The result can still be null, as for a NaN against 1.
EvalResult<Value> compare_values(BinaryOperator op, const PropertyValue& l, const PropertyValue& r) {
  return compare_result(op, operator_order(l, r));
}

EvalResult<Value> evaluate_binary_op(BinaryOperator op, Value left, Value right) {
  // Identity comparison of graph values.
  if (op == BinaryOperator::Eq || op == BinaryOperator::Neq) {
    // Stays empty unless both sides are the same kind of graph value. A node against a
    // relationship is left undecided here and comes out as null further down.
    std::optional<bool> same;
    if (left.is_node() && right.is_node()) {
      same = left.node_id() == right.node_id();
    } else if (left.is_edge() && right.is_edge()) {
      same = left.edge_id() == right.edge_id();
    } else if (left.is_path() && right.is_path()) {
      if (auto going = count_query_work(value_steps(left)); !going) return std::unexpected(std::move(going.error()));
      same = left.as_path().nodes == right.as_path().nodes &&
             left.as_path().edges == right.as_path().edges;
    }
    if (same) return boolean(op == BinaryOperator::Eq ? *same : !*same);
  }
  // Must come before the reduction below, which would turn a List or a graph value into null and
  // lose the list's elements.
  if (takes_list_path(op, left, right)) return apply_with_lists(op, left, right);
  // Every value that is not a property takes part as null.
  const PropertyValue& l = left.is_property() ? left.as_property() : kNullProperty;
  const PropertyValue& r = right.is_property() ? right.as_property() : kNullProperty;
  return apply_reduced(op, l, r);
}

// Two property values need neither the identity check nor the list path of evaluate_binary_op, so
// this entry starts at apply_reduced.
EvalResult<Value> apply_binary_op_to_properties(BinaryOperator op, const PropertyValue& left,
                                                const PropertyValue& right) {
  return apply_reduced(op, left, right);
}

// Answers common cases directly as a PropertyValue, without wrapping the result in a Value first.
// Each shortcut must agree with what apply_reduced would give, since that answers everything the
// shortcuts leave, including all operands with a null.
EvalResult<PropertyValue> apply_binary_op_to_property(BinaryOperator op, const PropertyValue& l,
                                                      const PropertyValue& r) {
  if (!l.is_null() && !r.is_null()) {
    switch (op) {
      case BinaryOperator::Eq:
      case BinaryOperator::Neq:
      case BinaryOperator::StartsWith:
      case BinaryOperator::EndsWith:
        // Answered here, without apply_reduced's count.
        if (auto going = count_operands(l, r); !going) return std::unexpected(std::move(going.error()));
        break;
      default:
        break;
    }
    // A case whose operand kinds do not fit breaks out to apply_reduced, which compares them in
    // general or raises the type error: 1 < 2 is answered here, 1 < 2.5 there.
    switch (op) {
      case BinaryOperator::Eq:
        return PropertyValue(loose_eq(l, r));
      case BinaryOperator::Neq:
        return PropertyValue(!loose_eq(l, r));
      case BinaryOperator::Lt:
      case BinaryOperator::Le:
      case BinaryOperator::Gt:
      case BinaryOperator::Ge:
        // Two Integers have a fixed size, so no work needs counting here; the same holds for the
        // two booleans below.
        if (l.is_integer() && r.is_integer()) {
          int64_t a = l.as_integer(), b = r.as_integer();
          switch (op) {
            case BinaryOperator::Lt:
              return PropertyValue(a < b);
            case BinaryOperator::Le:
              return PropertyValue(a <= b);
            case BinaryOperator::Gt:
              return PropertyValue(a > b);
            default:
              return PropertyValue(a >= b);
          }
        }
        break;
      case BinaryOperator::And:
      case BinaryOperator::Or:
      case BinaryOperator::Xor:
        if (l.is_boolean() && r.is_boolean()) {
          bool a = l.as_boolean(), b = r.as_boolean();
          if (op == BinaryOperator::And) return PropertyValue(a && b);
          if (op == BinaryOperator::Or) return PropertyValue(a || b);
          return PropertyValue(a != b);
        }
        break;
      case BinaryOperator::StartsWith:
        if (l.is_string() && r.is_string()) return PropertyValue(l.as_string().starts_with(r.as_string()));
        break;
      case BinaryOperator::EndsWith:
        if (l.is_string() && r.is_string()) return PropertyValue(l.as_string().ends_with(r.as_string()));
        break;
      default:
        break;
    }
  }
  auto v = apply_reduced(op, l, r);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::move(*v).to_property();
}

// IS NULL and IS NOT NULL give a boolean even for null, while NOT and negation pass a null on
// before they check the type.
EvalResult<Value> evaluate_unary_op(UnaryOperator op, Value operand) {
  switch (op) {
    case UnaryOperator::IsNull:
      return boolean(operand.is_null());
    case UnaryOperator::IsNotNull:
      return boolean(!operand.is_null());
    case UnaryOperator::Not:
      if (operand.is_null()) return Value::null();
      if (operand.is_property() && operand.as_property().is_boolean()) {
        return boolean(!operand.as_property().as_boolean());
      }
      return type_error("NOT requires boolean");
    case UnaryOperator::Negate:
      if (operand.is_null()) return Value::null();
      if (operand.is_property()) {
        const auto& p = operand.as_property();
        if (p.is_integer()) {
          int64_t out;
          // Negation as a checked 0 - x catches the one Integer without a counterpart: -(-2^63)
          // would be 2^63.
          if (__builtin_sub_overflow(int64_t{0}, p.as_integer(), &out)) return integer_overflow();
          return Value::property(PropertyValue(out));
        }
        if (p.is_float()) return Value::property(PropertyValue(-p.as_float()));
      }
      return type_error("Negation requires numeric type");
  }
  return runtime_error("Unknown operator");
}

int64_t min_datetime_millis() { return min_day() * kMillisPerDay; }
// The last millisecond of the last day, so both limits are inclusive.
int64_t max_datetime_millis() { return (max_day() + 1) * kMillisPerDay - 1; }

EvalResult<Value> datetime_value(int64_t millis) {
  if (millis < min_datetime_millis() || millis > max_datetime_millis()) return out_of_range();
  return Value::of(DateTime{millis});
}

// Moves by months on the calendar first, then adds days, seconds and nanos as fixed lengths. The
// order matters: 30 January 2023 plus one month and one day goes to 28 February and then 1 March,
// whereas adding the day first would end on 28 February.
EvalResult<PropertyValue> add_duration_to_datetime(int64_t millis, int64_t months, int64_t day_count,
                                                   int64_t seconds, int64_t nanos) {
  // The day is rounded down and the rest kept from 0 to 86,399,999, also before 1970: a millis of
  // -1 is day -1 with 86,399,999 ms.
  int64_t day = floor_div(millis, kMillisPerDay);
  int64_t ms_of_day = millis % kMillisPerDay;
  if (ms_of_day < 0) ms_of_day += kMillisPerDay;
  // Checked before the conversion to a chrono date, whose year has a narrow range. A start outside
  // the calendar is thus refused even if the duration would lead back into it.
  if (day < min_day() || day > max_day()) return out_of_range();

  if (months != 0) {
    year_month_day ymd{sys_days(days(day))};
    // Months counted from January of year 0, in 128 bits as months may be any 64-bit count.
    // November 2023 plus 3 is 2023 * 12 + 10 + 3 = 24,289, which divides into year 2024 and month
    // index 1, February.
    __int128 total = static_cast<__int128>(static_cast<int>(ymd.year())) * 12 +
                     (static_cast<unsigned>(ymd.month()) - 1) + months;
    __int128 y = total / 12;
    __int128 m = total % 12;
    // Truncating division leaves a negative remainder before year 0. A total of -1 gives y = 0 and
    // m = -1, corrected to year -1 and index 11, December.
    if (m < 0) {
      m += 12;
      y -= 1;
    }
    // Has to precede the casts below, which would cut a large 128-bit year down to a wrong one.
    if (y < kMinYear || y > kMaxYear) return out_of_range();
    year target_year(static_cast<int>(y));
    std::chrono::month target_month(static_cast<unsigned>(m) + 1);
    std::chrono::day last = year_month_day_last(target_year, std::chrono::month_day_last(target_month)).day();
    // A day the target month lacks becomes its last day: 31 January 2024 plus one month is 29
    // February.
    std::chrono::day d = ymd.day() > last ? last : ymd.day();
    day = sys_days(year_month_day(target_year, target_month, d)).time_since_epoch().count();
  }

  // Nanoseconds count in whole milliseconds, halves away from zero.
  int64_t nano_ms = (nanos >= 0 ? nanos + 500'000 : nanos - 500'000) / 1'000'000;
  // Summed in 128 bits, where even the largest 64-bit day count fits once turned into
  // milliseconds. Only the sum is checked, so large days and seconds of opposite sign may cancel
  // out. Rounded nanos of -500,000 take away 1 ms, and 499,999 add nothing.
  __int128 total_ms = static_cast<__int128>(day) * kMillisPerDay + ms_of_day +
                      (static_cast<__int128>(day_count) * 86'400 + seconds) * 1000 + nano_ms;
  if (total_ms < min_datetime_millis() || total_ms > max_datetime_millis()) return out_of_range();
  return PropertyValue(DateTime{static_cast<int64_t>(total_ms)});
}

// Finds the pattern anywhere in the text: "b" matches "abc", and a match of the whole text needs
// anchors in the pattern. A pattern that does not compile is an error, not a mismatch.
EvalResult<bool> regex_search(std::string_view pattern, std::string_view text) {
  // Each thread has its own cache, so lookups need no lock and no other thread can clear the
  // pattern while it is matched.
  thread_local RegexCache cache;
  const RE2& re = cache.get(pattern);
  if (!re.ok()) return runtime_error("Invalid regex: " + re.error());
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace kestravel
