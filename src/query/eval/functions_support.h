// Helpers shared by the families of built-in functions: argument checks, the
// text form of string-function arguments, number parsing, and the tables of
// each family that the builtin table joins.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "query/eval/functions.h"
#include "query/eval/value.h"

namespace kestravel {

// The tables of the function families (lower-case names).
std::span<const BuiltinEntry> scalar_functions();
std::span<const BuiltinEntry> string_functions();
std::span<const BuiltinEntry> temporal_functions();

// A Value::Property holding an Integer gives the Integer; anything else is
// the TypeError "Expected integer argument". Never converts.
EvalResult<int64_t> expect_integer_argument(const Value& value);

// The text of a string-function argument: a String itself, an Integer in
// decimal, a Float in its shortest text, a Boolean as true/false, a list or
// map in its display form (a Vector as its list of Floats), either null as
// "null"; anything else is the TypeError "Expected string argument".
// The steps of the text (query/eval/deadline.h, value_steps) are counted
// first, for the copy and for the walk of the function that asked: a long
// text fails with the call's stop when it says so.
EvalResult<std::string> coerce_to_string(const Value& value);

// The value stored under the key, or nullptr. Never copies.
const PropertyValue* property_map_get(const PropertyMap& map, std::string_view key);

// The RuntimeError of a call that lacks arguments: "{name}() requires {n}
// argument(s)".
std::unexpected<ExecutionError> missing_arguments(std::string_view function, size_t required);

// Integer text: an optional sign and ASCII digits only, within 64 bits.
std::optional<int64_t> parse_integer_text(std::string_view text);
// Float text: an optional sign, digits with an optional fraction (at least one
// digit in all), an optional exponent; or inf, infinity, nan in any case.
// Magnitudes beyond the double range read as infinity, tiny ones as zero.
std::optional<double> parse_float_text(std::string_view text);
// Rounds toward zero and saturates at the Integer limits; NaN gives 0.
int64_t saturating_trunc(double value);

// Unicode White_Space.
bool is_unicode_space(char32_t cp);

}  // namespace kestravel
