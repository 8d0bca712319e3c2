// Conversions of literal texts into values, and the constant test used when
// list and map literals are built.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "graph/property.h"
#include "query/parser/ast.h"
#include "query/parser/parse_error.h"

namespace kestravel {

// Decodes a string literal written with its delimiters ('...' or "...").
// Escapes: \\ \' \" \b \f \n \r \t, \u with 4 and \U with 8 hexadecimal
// digits (a number that is no Unicode scalar value, such as a surrogate,
// produces nothing). A backslash before any other character gives that
// character; a \u or \U followed by too few hexadecimal digits is kept as
// written. Never reads outside `text` and never fails.
// `read`, when given, is told the bytes of the literal read, a run of about
// kLiteralRun bytes at a time and the rest at the end, and says whether to
// go on: false ends the decoding there, the text unfinished (a long literal
// so hears its statement's stop while it is decoded; the caller drops it).
inline constexpr size_t kLiteralRun = size_t{1} << 16;
std::string decode_string_literal(std::string_view text, const std::function<bool(size_t bytes)>& read = {});

// An unsigned integer literal: decimal, "0x"/"0X" hexadecimal or "0o"/"0O"
// octal. Values above 2^63 - 1 fail with "Integer overflow: number too large
// to fit in target type"; so does 2^63 (9223372036854775808,
// 0x8000000000000000, 0o1000000000000000000000), which only the unary minus
// can make a value (parse_negated_integer_literal).
std::expected<int64_t, ParseError> parse_integer_literal(std::string_view text);

// An integer literal written right after a unary minus: minus its value.
// Magnitudes up to 2^63 fit, so -9223372036854775808 (and
// -0x8000000000000000) is the smallest Integer; larger ones fail with the
// same overflow message as parse_integer_literal.
std::expected<int64_t, ParseError> parse_negated_integer_literal(std::string_view text);

// A floating-point literal (1.5, .5, 1e10, 2.5E-3). Infinite results fail
// with "Floating point number is too large"; underflow gives 0.0.
std::expected<double, ParseError> parse_float_literal(std::string_view text);

// Reads a non-negative bound of a variable-length range (*2..0x5) with the
// integer literal rules; a value above 2^63 - 1 is an overflow error.
std::expected<uint64_t, ParseError> parse_range_bound(std::string_view text);

// The value of a constant expression: a literal, or unary minus applied to a
// numeric literal. Absent for every other expression, and for the negation
// of the smallest Integer, which has no value (the evaluator's negation
// fails with "Integer overflow").
std::optional<PropertyValue> constant_value(const Expression& e);

// constant_value, with Null for an expression that is not a constant.
PropertyValue expression_to_property_value(const Expression& e);

// Fixed messages.
inline constexpr std::string_view kIntegerOverflowMessage =
    "Integer overflow: number too large to fit in target type";
inline constexpr std::string_view kFloatTooLargeMessage = "Floating point number is too large";

}  // namespace kestravel
