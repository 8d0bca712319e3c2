/*
 * Turns evaluated arguments and raw texts into plain C++ values for the built-in functions. The
 * argument helpers return an EvalResult whose error the caller passes on, while the number parsers
 * return an empty optional and leave the error to the caller. Text conversion is the one path here
 * that counts query work, and it does so before it builds the text. Number parsing checks the
 * whole text against its own grammar first, so a valid number followed by other characters is
 * refused.
 */
#include "query/eval/functions_support.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "query/eval/deadline.h"
#include "query/eval/operators.h"

namespace kestravel {

EvalResult<int64_t> expect_integer_argument(const Value& value) {
  if (value.is_property() && value.as_property().is_integer()) return value.as_property().as_integer();
  return type_error("Expected integer argument");
}

namespace {

// Elements are 32-bit floats and go through format_float32, not the format_float used for a Float
// property. The separator is written before each element but the first, so an empty vector gives
// "[]".
std::string vector_text(const PropertyValue::Vector& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ", ";
    out += format_float32(v[i]);
  }
  return out + "]";
}

}  // namespace

EvalResult<std::string> coerce_to_string(const Value& value) {
  // A Null value is answered before the is_property test, which would otherwise turn it into a
  // type error. A property that holds Null is caught by the switch below, with the same text.
  if (value.kind() == Value::Kind::Null) return std::string("null");
  if (!value.is_property()) return type_error("Expected string argument");
  const PropertyValue& p = value.as_property();
  // The copy, or the text of a list or map, and the function's walk over it.
  if (auto going = count_query_work(value_steps(p)); !going) return std::unexpected(std::move(going.error()));
  // There is no default case; the two temporal kinds break out to the type error after the switch.
  // Their steps have been counted by then.
  switch (p.kind()) {
    case PropertyKind::String: return std::string(p.as_string());
    case PropertyKind::Integer: return std::to_string(p.as_integer());
    case PropertyKind::Float: return format_float(p.as_float());
    case PropertyKind::Boolean: return std::string(p.as_boolean() ? "true" : "false");
    case PropertyKind::Array:
    case PropertyKind::Map: return value_text(p);
    case PropertyKind::Vector: return vector_text(p.as_vector());
    case PropertyKind::Null: return std::string("null");
    case PropertyKind::DateTime:
    case PropertyKind::Duration: break;
  }
  return type_error("Expected string argument");
}

const PropertyValue* property_map_get(const PropertyMap& map, std::string_view key) {
  auto it = map.find(key);
  // The pointer leads into the map itself, so it is valid only while the map lives and the entry
  // stays in it.
  return it == map.end() ? nullptr : &it->second;
}

std::unexpected<ExecutionError> missing_arguments(std::string_view function, size_t required) {
  std::string text(function);
  text += "() requires ";
  text += std::to_string(required);
  text += required == 1 ? " argument" : " arguments";
  return runtime_error(std::move(text));
}

std::optional<int64_t> parse_integer_text(std::string_view text) {
  bool negative = false;
  size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    i = 1;
  }
  // Refuses an empty text and a sign with nothing after it.
  if (i == text.size()) return std::nullopt;
  // Magnitude in unsigned arithmetic so that the smallest Integer fits.
  uint64_t magnitude = 0;
  // The negative side reaches one further than the positive: 2^63 against 2^63 - 1.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so magnitude * 10 + digit never passes the limit. For a positive
    // text at 922337203685477580, a next digit 7 gives (limit - 7) / 10 = 922337203685477580 and
    // is accepted, while 8 gives one less and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic keeps 2^63 as it is, and the cast then gives the smallest
  // int64_t. Negating a signed value could not reach it.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

namespace {

// Folds a alone, so b must be given in lower case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    // The sign is taken off here and put back at the end, because std::from_chars does not accept
    // a leading plus.
    body.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  // digits [. digits] [e [sign] digits], with at least one mantissa digit.
  size_t i = 0, n = body.size();
  size_t int_digits = 0, frac_digits = 0;
  size_t first_nonzero = std::string_view::npos;  // position in the digit run
  int64_t point_position = 0;                     // digits before the point
  // Runs on across the point, so first_nonzero counts digits of both parts together. For "0.005"
  // it ends as 3, with point_position 1.
  size_t digit_index = 0;
  while (i < n && body[i] >= '0' && body[i] <= '9') {
    if (body[i] != '0' && first_nonzero == std::string_view::npos) first_nonzero = digit_index;
    ++i, ++int_digits, ++digit_index;
  }
  point_position = static_cast<int64_t>(int_digits);
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && body[i] >= '0' && body[i] <= '9') {
      if (body[i] != '0' && first_nonzero == std::string_view::npos) first_nonzero = digit_index;
      ++i, ++frac_digits, ++digit_index;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    size_t exp_digits = 0;
    while (i < n && body[i] >= '0' && body[i] <= '9') {
      // Stops adding digits once the exponent reaches 1,000,000,000. A long run of digits is still
      // read to its end but cannot overflow int64_t.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  // Text left over after the number is refused, as in "1.5x" or "1 ".
  if (i != n) return std::nullopt;
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + n, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Decimal magnitude of the leading digit decides between overflow and
    // underflow.
    int64_t magnitude = point_position - static_cast<int64_t>(first_nonzero) + exponent;
    // from_chars leaves value unchanged when out of range, so the result is chosen here. "1e400"
    // gives 1 - 0 + 400 = 401 and reads as infinity; "0.001e-400" gives 1 - 3 - 400 = -402 and
    // reads as zero.
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + n) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

int64_t saturating_trunc(double value) {
  // NaN has to be answered first: both comparisons below are false for it, and casting it to an
  // integer is undefined.
  if (std::isnan(value)) return 0;
  double t = std::trunc(value);
  // 2^63 is exactly representable; anything at or above it saturates.
  if (t >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  // The comparison is strict because -2^63 is itself an int64_t; that value passes on to the cast.
  if (t < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

bool is_unicode_space(char32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  // Settles the rest of ASCII at once, so the switch sees only code points from 0x80 up.
  if (cp < 0x80) return cp == 0x20;
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // The range ends at 0x200A; the zero width space 0x200B is not White_Space and is not trimmed.
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace kestravel
