// PropertyValue: the value of one property of a node or a relationship, with
// its total order, equality, hash and text, debug and JSON forms.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "graph/hasher.h"
#include "graph/ids.h"

namespace kestravel {

// Milliseconds since the Unix epoch, UTC.
struct DateTime {
  int64_t millis = 0;
  friend constexpr bool operator==(DateTime, DateTime) = default;
};

// A calendar duration; the fields are kept exactly as set and never
// normalised (90 seconds are not 1 minute 30 seconds).
struct Duration {
  int64_t months = 0;
  int64_t days = 0;
  int64_t seconds = 0;
  int32_t nanos = 0;
  friend constexpr bool operator==(const Duration&, const Duration&) = default;
};

// The kinds in declaration order; the code of a kind is its position.
enum class PropertyKind : uint8_t {
  String = 0,
  Integer = 1,
  Float = 2,
  Boolean = 3,
  DateTime = 4,
  Array = 5,
  Map = 6,
  Vector = 7,
  Duration = 8,
  Null = 9,
};

class PropertyValue;

// A property map: text key to value, keys unique and case-sensitive, no
// defined iteration order. Lookups accept a std::string_view.
using PropertyMap = std::unordered_map<std::string, PropertyValue, StringHash, std::equal_to<>>;

class PropertyValue {
 public:
  using Array = std::vector<PropertyValue>;
  using Map = PropertyMap;
  using Vector = std::vector<float>;
  // Alternatives in kind order, so variant::index() is the kind code.
  using Variant = std::variant<std::string, int64_t, double, bool, DateTime, Array, Map, Vector,
                               Duration, std::monostate>;

  PropertyValue() : v_(std::monostate{}) {}
  PropertyValue(std::string s) : v_(std::move(s)) {}
  PropertyValue(std::string_view s) : v_(std::string(s)) {}
  PropertyValue(const char* s) : v_(std::string(s)) {}
  PropertyValue(int64_t i) : v_(i) {}
  PropertyValue(int i) : v_(int64_t{i}) {}
  PropertyValue(double d) : v_(d) {}
  PropertyValue(bool b) : v_(b) {}
  PropertyValue(DateTime t) : v_(t) {}
  PropertyValue(Array a) : v_(std::move(a)) {}
  PropertyValue(Map m) : v_(std::move(m)) {}
  PropertyValue(Vector f) : v_(std::move(f)) {}
  PropertyValue(Duration d) : v_(d) {}
  PropertyValue(std::nullptr_t) : v_(std::monostate{}) {}

  static PropertyValue null() { return PropertyValue(); }

  PropertyKind kind() const { return static_cast<PropertyKind>(v_.index()); }
  bool is_null() const { return kind() == PropertyKind::Null; }
  bool is_string() const { return kind() == PropertyKind::String; }
  bool is_integer() const { return kind() == PropertyKind::Integer; }
  bool is_float() const { return kind() == PropertyKind::Float; }
  bool is_boolean() const { return kind() == PropertyKind::Boolean; }
  bool is_datetime() const { return kind() == PropertyKind::DateTime; }
  bool is_array() const { return kind() == PropertyKind::Array; }
  bool is_map() const { return kind() == PropertyKind::Map; }
  bool is_vector() const { return kind() == PropertyKind::Vector; }
  bool is_duration() const { return kind() == PropertyKind::Duration; }

  // Payload access; the caller has checked the kind.
  const std::string& as_string() const { return std::get<std::string>(v_); }
  int64_t as_integer() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  bool as_boolean() const { return std::get<bool>(v_); }
  DateTime as_datetime() const { return std::get<DateTime>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Map& as_map() const { return std::get<Map>(v_); }
  Map& as_map() { return std::get<Map>(v_); }
  const Vector& as_vector() const { return std::get<Vector>(v_); }
  const Duration& as_duration() const { return std::get<Duration>(v_); }

  const Variant& variant() const { return v_; }

  // The total order: kinds rank Null, Boolean, Integer, Float, String,
  // DateTime, Array, Map, Vector, Duration; floats by IEEE total order.
  // Every Integer ranks below every Float, so the two never meet by number
  // here (the numeric meeting is compare_integer_float).
  static std::strong_ordering cmp(const PropertyValue& a, const PropertyValue& b);
  // Strict equality: kinds never equal across, floats by IEEE equality.
  static bool eq(const PropertyValue& a, const PropertyValue& b);

  // Feeds the value's bytes into the hasher: the kind code, then the payload.
  // Equal values feed equal bytes (-0.0 feeds the bytes of +0.0).
  void hash(FixedHasher& hasher) const;
  uint64_t hash_value() const;

  std::string fmt() const;        // text form
  std::string fmt_debug() const;  // debug form
  nlohmann::json to_json() const;

  friend bool operator==(const PropertyValue& a, const PropertyValue& b) { return eq(a, b); }

 private:
  Variant v_;
};

// Same number of entries, and every key of `a` present in `b` with an equal
// value.
bool property_map_eq(const PropertyMap& a, const PropertyMap& b);

// The one comparison of an Integer with a Float, exact: the order of the two
// mathematical values, neither rounded (9007199254740993 is greater than
// 9007199254740992.0, 2^63 as a Float is greater than every Integer, 0.5
// lies between 0 and 1). -0.0 and 0.0 both equal the Integer 0; the
// infinities lie beyond every Integer; a NaN is unordered. Everything that
// compares an Integer with a Float (index keys and lookups, the unique
// check, the evaluator's comparison and equality operators, min and max)
// goes through this function, so that the answer never depends on the
// path that asked.
std::partial_ordering compare_integer_float(int64_t i, double d);

// The numeric order of two numbers, each an Integer or a Float: Integers
// with each other exactly, Floats by IEEE comparison (-0.0 equals 0.0, a
// NaN is unordered with everything, itself included), an Integer with a
// Float by compare_integer_float. The caller has checked both kinds.
std::partial_ordering compare_numbers(const PropertyValue& a, const PropertyValue& b);

// Orders values by PropertyValue::cmp; for ordered containers and sorts.
struct PropertyValueLess {
  bool operator()(const PropertyValue& a, const PropertyValue& b) const {
    return PropertyValue::cmp(a, b) < 0;
  }
};

// Shortest round-trip digits of a float in positional notation, never with an
// exponent ("1", "-0", "10000000000000000", "NaN", "inf", "-inf").
std::string format_float(double value);
std::string format_float32(float value);
// Debug form of a float: positional with at least one fractional digit when
// the magnitude is 0 or in [1e-4, 1e16), exponent form otherwise.
std::string format_float_debug(double value);
std::string format_float32_debug(float value);
// Text form of a duration; negative components keep their sign.
std::string format_duration(const Duration& d);
std::string debug_map(const PropertyMap& map);

}  // namespace kestravel

template <>
struct std::hash<kestravel::PropertyValue> {
  size_t operator()(const kestravel::PropertyValue& v) const noexcept { return v.hash_value(); }
};
