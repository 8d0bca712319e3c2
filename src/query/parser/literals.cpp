/*
 * Turns the text of literals into values. The string decoder walks the body once; the integer
 * readers share one routine that yields an unsigned magnitude, and each then decides which
 * magnitudes fit its sign. Floats go through std::from_chars, with extra work to tell overflow
 * from underflow. constant_value works on a finished expression instead of text and accepts a
 * literal, or one minus over a numeric literal.
 */
#include "query/parser/literals.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "graph/utf8.h"

namespace kestravel {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length in bytes of the UTF-8 sequence whose lead byte is c (1 for a stray
// byte).
size_t utf8_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::string decode_string_literal(std::string_view text, const std::function<bool(size_t bytes)>& read) {
  std::string_view body = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view{};
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  size_t told = 0;  // bytes `read` was told of
  while (i < body.size()) {
    // An escape can move i by up to 10 bytes at once, so a run may pass kLiteralRun slightly, to
    // 65545 bytes at the furthest.
    if (i - told >= kLiteralRun && read) {
      if (!read(i - told)) return out;
      told = i;
    }
    char c = body[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) {  // a lone backslash at the end: keep it
      out += c;
      ++i;
      continue;
    }
    char e = body[i + 1];
    switch (e) {
      case '\\': out += '\\'; i += 2; continue;
      case '\'': out += '\''; i += 2; continue;
      case '"': out += '"'; i += 2; continue;
      case 'b': out += '\b'; i += 2; continue;
      case 'f': out += '\f'; i += 2; continue;
      case 'n': out += '\n'; i += 2; continue;
      case 'r': out += '\r'; i += 2; continue;
      case 't': out += '\t'; i += 2; continue;
      case 'u':
      case 'U': {
        size_t digits = e == 'u' ? 4 : 8;
        bool complete = i + 2 + digits <= body.size();
        uint32_t cp = 0;
        for (size_t k = 0; complete && k < digits; ++k) {
          int h = hex_value(body[i + 2 + k]);
          if (h < 0) complete = false;
          cp = cp * 16 + static_cast<uint32_t>(h < 0 ? 0 : h);
        }
        if (!complete) {  // too few digits: keep the backslash and letter
          out += '\\';
          out += e;
          i += 2;
          continue;
        }
        if (cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
          utf8::append(out, static_cast<char32_t>(cp));
        }
        i += 2 + digits;
        continue;
      }
      default: {  // any other character stands for itself
        size_t len = utf8_length(static_cast<unsigned char>(e));
        if (i + 1 + len > body.size()) len = body.size() - (i + 1);
        out.append(body.substr(i + 1, len));
        i += 1 + len;
        continue;
      }
    }
  }
  // The answer no longer matters here, because the whole body has been decoded.
  if (read) (void)read(body.size() - told);
  return out;
}

namespace {

// The magnitude of an unsigned integer literal, or nullopt when it does not
// fit in 64 unsigned bits; an ill-formed text is its own error.
std::expected<std::optional<uint64_t>, ParseError> literal_magnitude(std::string_view text) {
  unsigned base = 10;
  std::string_view digits = text;
  // Only an x or o after the zero changes the base: 017 stays decimal and means 17.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text.substr(2);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O')) {
    base = 8;
    digits = text.substr(2);
  }
  if (digits.empty()) return std::unexpected(ParseError::semantic("Invalid integer literal: " + std::string(text)));
  uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    int d = hex_value(c);
    // hex_value knows a to f whatever the base, so the comparison is what refuses 12a (10 >= 10)
    // and 0o8 (8 >= 8).
    if (d < 0 || static_cast<unsigned>(d) >= base) {
      return std::unexpected(ParseError::semantic("Invalid integer literal: " + std::string(text)));
    }
    // Asks before multiplying whether value * base + d would wrap. In base 10 with value
    // 1844674407370955161, the digit 5 still fits, while 6 lowers the quotient to
    // 1844674407370955160 and overflows. The loop runs on, so that a later bad digit is still
    // reported as an invalid literal.
    if (value > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
      overflow = true;
    } else {
      value = value * base + static_cast<uint64_t>(d);
    }
  }
  if (overflow) return std::optional<uint64_t>();
  return std::optional<uint64_t>(value);
}

std::unexpected<ParseError> integer_overflow() {
  return std::unexpected(ParseError::semantic(std::string(kIntegerOverflowMessage)));
}

}  // namespace

std::expected<int64_t, ParseError> parse_integer_literal(std::string_view text) {
  auto magnitude = literal_magnitude(text);
  if (!magnitude) return std::unexpected(std::move(magnitude.error()));
  if (!*magnitude || **magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return integer_overflow();
  }
  return static_cast<int64_t>(**magnitude);
}

std::expected<int64_t, ParseError> parse_negated_integer_literal(std::string_view text) {
  auto magnitude = literal_magnitude(text);
  if (!magnitude) return std::unexpected(std::move(magnitude.error()));
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (!*magnitude || **magnitude > kMinMagnitude) return integer_overflow();
  // 0 - m in unsigned arithmetic is the two's-complement pattern of -m, for
  // m = 2^63 too.
  return static_cast<int64_t>(uint64_t{0} - **magnitude);
}

std::expected<double, ParseError> parse_float_literal(std::string_view text) {
  double value = 0.0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // from_chars leaves value untouched in this case, so the text itself has to show which way the
  // number went out of range.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the decimal magnitude, the
    // position of the first significant digit relative to the point, plus
    // the exponent.
    size_t e_pos = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e_pos);
    long long exponent = 0;
    if (e_pos != std::string_view::npos) {
      std::string_view ex = text.substr(e_pos + 1);
      bool neg = !ex.empty() && ex[0] == '-';
      if (neg || (!ex.empty() && ex[0] == '+')) ex.remove_prefix(1);
      for (char c : ex) {
        if (c < '0' || c > '9') break;
        // Growth stops once the exponent reaches 1000000000, so a very long run of digits cannot
        // overflow it.
        if (exponent < 1000000000LL) exponent = exponent * 10 + (c - '0');
      }
      if (neg) exponent = -exponent;
    }
    size_t point = mantissa.find('.');
    if (point == std::string_view::npos) point = mantissa.size();
    long long magnitude = 0;
    bool found = false;
    for (size_t k = 0; k < mantissa.size(); ++k) {
      char c = mantissa[k];
      if (c >= '1' && c <= '9') {
        // Gives the power of ten just above the number: 123.4 gives 3, and 0.05 gives -1 (point 1,
        // k 3).
        magnitude = k < point ? static_cast<long long>(point - k) : -static_cast<long long>(k - point) + 1;
        found = true;
        break;
      }
    }
    // 1e400 has 1 + 400 = 401 and is too large; 1e-400 has 1 - 400 = -399 and becomes 0.0. The
    // sign is enough, because a number near 1 is never out of range.
    if (!found || magnitude + exponent <= 0) return 0.0;
    return std::unexpected(ParseError::semantic(std::string(kFloatTooLargeMessage)));
  }
  if (ec != std::errc() || ptr != last) {
    return std::unexpected(ParseError::semantic("Invalid floating point literal: " + std::string(text)));
  }
  if (std::isinf(value)) return std::unexpected(ParseError::semantic(std::string(kFloatTooLargeMessage)));
  return value;
}

std::expected<uint64_t, ParseError> parse_range_bound(std::string_view text) {
  auto v = parse_integer_literal(text);
  if (!v) return std::unexpected(v.error());
  if (*v < 0) return std::unexpected(ParseError::semantic(std::string(kIntegerOverflowMessage)));
  return static_cast<uint64_t>(*v);
}

std::optional<PropertyValue> constant_value(const Expression& e) {
  if (const auto* lit = e.as<Expression::Literal>()) return lit->value;
  if (const auto* un = e.as<Expression::UnaryOp>()) {
    // Only a single minus is looked through: in a doubled one the operand is itself a UnaryOp, and
    // the result is absent.
    if (un->op != UnaryOperator::Negate || !un->operand) return std::nullopt;
    const auto* lit = un->operand->as<Expression::Literal>();
    if (!lit) return std::nullopt;
    if (lit->value.is_integer()) {
      // The smallest Integer has no negation: not a constant, so that the
      // evaluator reports the overflow.
      if (lit->value.as_integer() == std::numeric_limits<int64_t>::min()) return std::nullopt;
      return PropertyValue(-lit->value.as_integer());
    }
    if (lit->value.is_float()) return PropertyValue(-lit->value.as_float());
  }
  return std::nullopt;
}

PropertyValue expression_to_property_value(const Expression& e) {
  auto v = constant_value(e);
  // A literal null and an expression that is no constant look the same to the caller;
  // constant_value tells them apart.
  return v ? std::move(*v) : PropertyValue::null();
}

}  // namespace kestravel
