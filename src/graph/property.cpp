#include "graph/property.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <new>
#include <cmath>
#include <cstdio>
#include <variant>
#include <vector>
#include <nlohmann/json.hpp>

#include "graph/utf8.h"
#include "graph/message_text.h"

namespace kestravel {
namespace {

// Rank of each kind in the total order, indexed by kind code.
constexpr int kRank[] = {
    /*String*/ 4, /*Integer*/ 2, /*Float*/ 3, /*Boolean*/ 1, /*DateTime*/ 5,
    /*Array*/ 6,  /*Map*/ 7,     /*Vector*/ 8, /*Duration*/ 9, /*Null*/ 0,
};

// The IEEE total order as signed integers, of the canonical float.
int64_t total_order_key(double d) {
  auto b = std::bit_cast<int64_t>(canonical_float(d));
  return b ^ static_cast<int64_t>(static_cast<uint64_t>(b >> 63) >> 1);
}

int32_t total_order_key(float f) {
  auto b = std::bit_cast<int32_t>(canonical_float(f));
  return b ^ static_cast<int32_t>(static_cast<uint32_t>(b >> 31) >> 1);
}

std::strong_ordering cmp_bytes(std::string_view a, std::string_view b) {
  // std::string_view compares with char_traits<char>, which compares as
  // unsigned char.
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::vector<const PropertyMap::value_type*> sorted_entries(const PropertyMap& m) {
  std::vector<const PropertyMap::value_type*> out;
  out.reserve(m.size());
  for (const auto& e : m) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return cmp_bytes(x->first, y->first) < 0; });
  return out;
}

std::strong_ordering cmp_maps(const PropertyMap& a, const PropertyMap& b) {
  auto ka = sorted_entries(a);
  auto kb = sorted_entries(b);
  size_t common = std::min(ka.size(), kb.size());
  for (size_t i = 0; i < common; ++i) {
    if (auto c = cmp_bytes(ka[i]->first, kb[i]->first); c != 0) return c;
  }
  if (ka.size() != kb.size()) return ka.size() <=> kb.size();
  for (size_t i = 0; i < common; ++i) {
    if (auto c = PropertyValue::cmp(ka[i]->second, kb[i]->second); c != 0) return c;
  }
  return std::strong_ordering::equal;
}

template <typename T, typename A, typename Cmp>
std::strong_ordering cmp_lists(const std::vector<T, A>& a, const std::vector<T, A>& b, Cmp cmp) {
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (auto c = cmp(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string shortest(double v, std::chars_format fmt) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
  return std::string(buf, r.ptr);
}
std::string shortest(float v, std::chars_format fmt) {
  char buf[100];
  auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
  return std::string(buf, r.ptr);
}

// The shortest round-trip digits of a finite value, laid out positionally:
// the digits that read back as the same value, padded with zeros, never the
// exact binary expansion (1e23 gives 1 and 23 zeros, not 99999999999999991611392).
template <typename F>
std::string positional(F v) {
  std::string s = shortest(v, std::chars_format::scientific);  // "-1.25e+02"
  std::string out;
  size_t i = 0;
  if (s[0] == '-') {
    out += '-';
    i = 1;
  }
  size_t e = s.find('e');
  std::string digits;
  for (size_t k = i; k < e; ++k) {
    if (s[k] != '.') digits += s[k];
  }
  int exp = std::stoi(s.substr(e + 1));
  // Number of digits before the decimal point.
  long point = static_cast<long>(exp) + 1;
  long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= n) {
    out += digits + std::string(static_cast<size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

template <typename F>
std::string float_text(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return positional(v);
}

template <typename F>
std::string float_debug(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  F mag = std::fabs(v);
  if (mag == 0 || (mag >= F(1e-4) && mag < F(1e16))) {
    std::string s = positional(v);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // "2.5e-07" -> "2.5e-7", "1e+16" -> "1e16"
  std::string s = shortest(v, std::chars_format::scientific);
  size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool negative = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
  size_t nz = exp.find_first_not_of('0');
  exp = nz == std::string::npos ? "0" : exp.substr(nz);
  return mantissa + "e" + (negative ? "-" : "") + exp;
}

}  // namespace

std::string format_float(double v) { return float_text(v); }
std::string format_float32(float v) { return float_text(v); }
std::string format_float_debug(double v) { return float_debug(v); }
std::string format_float32_debug(float v) { return float_debug(v); }

std::strong_ordering float_order(double a, double b) noexcept { return total_order_key(a) <=> total_order_key(b); }
std::strong_ordering float_order(float a, float b) noexcept { return total_order_key(a) <=> total_order_key(b); }

std::partial_ordering compare_integer_float(int64_t i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  // Every Integer lies in [-2^63, 2^63); both bounds are exact doubles.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return std::partial_ordering::less;      // +inf included
  if (d < -kTwo63) return std::partial_ordering::greater;   // -inf included
  // Here the integral part of d fits in 64 bits, and both the truncation and
  // the fraction d - whole are exact.
  double whole = std::trunc(d);
  auto w = static_cast<int64_t>(whole);
  if (i != w) return i < w ? std::partial_ordering::less : std::partial_ordering::greater;
  double fraction = d - whole;
  if (fraction > 0) return std::partial_ordering::less;
  if (fraction < 0) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

std::partial_ordering compare_numbers(const PropertyValue& a, const PropertyValue& b) {
  assert((a.is_integer() || a.is_float()) && (b.is_integer() || b.is_float()));
  if (a.is_integer()) {
    if (b.is_integer()) return a.as_integer() <=> b.as_integer();
    return compare_integer_float(a.as_integer(), b.as_float());
  }
  if (b.is_float()) return a.as_float() <=> b.as_float();
  return 0 <=> compare_integer_float(b.as_integer(), a.as_float());
}

PropertyValue::PropertyValue(std::string_view s) {
  init(PropertyKind::String);
  if (s.size() <= kInlineText) {
    bytes_[kPlaceAt] = static_cast<unsigned char>(s.size());
    if (!s.empty()) std::memcpy(bytes_ + kTextAt, s.data(), s.size());
    return;
  }
  assert(s.size() >> (8 * (kWordAt - kTextAt)) == 0);
  static_assert(sizeof(Block) == 8 && alignof(Block) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  void* raw = allocate_value_memory(sizeof(Block) + s.size());
  Block* block = ::new (raw) Block();
  std::memcpy(static_cast<char*>(raw) + sizeof(Block), s.data(), s.size());
  init_heap(PropertyKind::String, block);
  const uint64_t size = s.size();
  std::memcpy(bytes_ + kTextAt, &size, kWordAt - kTextAt);  // little-endian: the low bytes
}

namespace {

// A Box in value memory; destroyed by drop_box.
template <typename T, typename V>
PropertyValue::Box<T>* make_box(V&& value) {
  static_assert(alignof(PropertyValue::Box<T>) <= 8, "value memory is aligned to 8 bytes");
  void* raw = allocate_value_memory(sizeof(PropertyValue::Box<T>));
  try {
    return ::new (raw) PropertyValue::Box<T>(T(std::forward<V>(value)));
  } catch (...) {
    free_value_memory(raw);
    throw;
  }
}

template <typename T>
void drop_box(PropertyValue::Block* b) noexcept {
  auto* box = static_cast<PropertyValue::Box<T>*>(b);
  box->~Box();
  free_value_memory(box);
}

}  // namespace

PropertyValue::PropertyValue(Array a) { init_heap(PropertyKind::Array, make_box<Array>(std::move(a))); }
PropertyValue::PropertyValue(Map m) { init_heap(PropertyKind::Map, make_box<Map>(std::move(m))); }
PropertyValue::PropertyValue(Vector f) { init_heap(PropertyKind::Vector, make_box<Vector>(std::move(f))); }
PropertyValue::PropertyValue(Duration d) { init_heap(PropertyKind::Duration, make_box<Duration>(d)); }

void PropertyValue::unshare() {
  // Only Arrays and Maps are handed out writable.
  assert(is_array() || is_map());
  const PropertyValue& self = *this;
  PropertyValue copy = is_array() ? PropertyValue(self.as_array()) : PropertyValue(self.as_map());
  swap(copy);  // `copy` drops the old share
}

size_t PropertyValue::nesting_within(size_t room) const noexcept {
  switch (kind()) {
    case PropertyKind::Vector: return 1;
    case PropertyKind::Array:
    case PropertyKind::Map: break;
    default: return 0;
  }
  static_assert(kMaxValueNesting + 2 <= 0xFF, "a block keeps its nesting in one byte");
  const uint8_t known = block()->nesting.load(std::memory_order_relaxed);
  if (known != 0) return std::min<size_t>(known - 1u, room + 1);
  if (room == 0) return 1;  // at least one level: more than room
  // Elements are asked with one level less room, so the walk stops at the
  // bound however deep the value is.
  size_t deepest = 0;
  auto element = [&](const PropertyValue& e) {
    deepest = std::max(deepest, e.nesting_within(room - 1));
    return deepest < room;  // false: deeper than room already
  };
  if (is_array()) {
    for (const PropertyValue& e : as_array()) {
      if (!element(e)) break;
    }
  } else {
    for (const auto& entry : as_map()) {
      if (!element(entry.second)) break;
    }
  }
  const size_t levels = 1 + deepest;
  // Exact only within room; a deeper value is not told how deep.
  if (levels <= room) block()->nesting.store(static_cast<uint8_t>(levels + 1), std::memory_order_relaxed);
  return levels;
}

void PropertyValue::free_block(PropertyKind kind, Block* b) noexcept {
  switch (kind) {
    case PropertyKind::String:
      b->~Block();
      free_value_memory(b);
      break;
    case PropertyKind::Array: drop_box<Array>(b); break;
    case PropertyKind::Map: drop_box<Map>(b); break;
    case PropertyKind::Vector: drop_box<Vector>(b); break;
    case PropertyKind::Duration: drop_box<Duration>(b); break;
    default: assert(false && "no other kind is held on the heap");
  }
}

std::strong_ordering PropertyValue::cmp(const PropertyValue& a, const PropertyValue& b) {
  const auto ka = static_cast<size_t>(a.kind()), kb = static_cast<size_t>(b.kind());
  if (ka != kb) return kRank[ka] <=> kRank[kb];
  switch (a.kind()) {
    case PropertyKind::String:
      return cmp_bytes(a.as_string(), b.as_string());
    case PropertyKind::Integer:
      return a.as_integer() <=> b.as_integer();
    case PropertyKind::Float:
      return float_order(a.as_float(), b.as_float());
    case PropertyKind::Boolean:
      return a.as_boolean() <=> b.as_boolean();
    case PropertyKind::DateTime:
      return a.as_datetime().millis <=> b.as_datetime().millis;
    case PropertyKind::Array:
      return cmp_lists(a.as_array(), b.as_array(), &PropertyValue::cmp);
    case PropertyKind::Map:
      return cmp_maps(a.as_map(), b.as_map());
    case PropertyKind::Vector:
      return cmp_lists(a.as_vector(), b.as_vector(), [](float x, float y) { return float_order(x, y); });
    case PropertyKind::Duration: {
      const Duration &x = a.as_duration(), &y = b.as_duration();
      if (auto c = x.months <=> y.months; c != 0) return c;
      if (auto c = x.days <=> y.days; c != 0) return c;
      if (auto c = x.seconds <=> y.seconds; c != 0) return c;
      return x.nanos <=> y.nanos;
    }
    case PropertyKind::Null:
      return std::strong_ordering::equal;
  }
  return std::strong_ordering::equal;
}

bool PropertyValue::eq(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case PropertyKind::String: return a.as_string() == b.as_string();
    case PropertyKind::Integer: return a.as_integer() == b.as_integer();
    case PropertyKind::Float: return a.as_float() == b.as_float();
    case PropertyKind::Boolean: return a.as_boolean() == b.as_boolean();
    case PropertyKind::DateTime: return a.as_datetime() == b.as_datetime();
    case PropertyKind::Array: {
      const Array &x = a.as_array(), &y = b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!eq(x[i], y[i])) return false;
      return true;
    }
    case PropertyKind::Map: return property_map_eq(a.as_map(), b.as_map());
    case PropertyKind::Vector: return a.as_vector() == b.as_vector();  // IEEE per element
    case PropertyKind::Duration: return a.as_duration() == b.as_duration();
    case PropertyKind::Null: return true;
  }
  return false;
}

bool property_map_eq(const PropertyMap& a, const PropertyMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end() || !PropertyValue::eq(v, it->second)) return false;
  }
  return true;
}

bool operator==(const PropertyMap& a, const PropertyMap& b) { return property_map_eq(a, b); }

const PropertyValue& PropertyMap::at(std::string_view key) const {
  const size_t at = position(key);
  if (at == kAbsent) throw std::out_of_range("PropertyMap::at: no such key");
  return entries_[at].second;
}

size_t PropertyMap::indexed_position(std::string_view key) const noexcept {
  const std::vector<uint32_t>& cells = *index_;
  const size_t mask = cells.size() - 1;
  for (size_t cell = StringHash{}(key) & mask;; cell = (cell + 1) & mask) {
    const uint32_t held = cells[cell];
    if (held == 0) return kAbsent;
    if (entries_[held - 1].first == key) return held - 1;
  }
}

void PropertyMap::index_last() {
  // At most half full after this entry; else the table doubles.
  if (!index_ || 2 * entries_.size() > index_->size()) {
    rebuild_index();
    return;
  }
  index_entry(entries_.size() - 1);
}

void PropertyMap::index_entry(size_t at) {
  std::vector<uint32_t>& cells = *index_;
  const size_t mask = cells.size() - 1;
  size_t cell = StringHash{}(entries_[at].first) & mask;
  while (cells[cell] != 0) cell = (cell + 1) & mask;
  cells[cell] = static_cast<uint32_t>(at + 1);
}

void PropertyMap::rebuild_index() {
  if (entries_.size() <= kScanUpTo) {
    index_.reset();
    return;
  }
  assert(entries_.size() < std::numeric_limits<uint32_t>::max());
  const size_t size = std::bit_ceil(4 * entries_.size());
  if (!index_) index_ = std::make_unique<std::vector<uint32_t>>();
  index_->assign(size, 0);
  for (size_t at = 0; at < entries_.size(); ++at) index_entry(at);
}

void PropertyMap::erase_at(size_t at) {
  assert(at < entries_.size());
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  if (index_) rebuild_index();
}

std::optional<PropertyMap::value_type> PropertyMap::extract(std::string_view key, bool keep_room) {
  const size_t at = position(key);
  if (at == kAbsent) return std::nullopt;
  std::optional<value_type> out(std::move(entries_[at]));
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  if (!keep_room || !index_) {
    if (index_) rebuild_index();
    return out;
  }
  // The table keeps its size and is filled anew for the entries left.
  std::fill(index_->begin(), index_->end(), 0);
  for (size_t i = 0; i < entries_.size(); ++i) index_entry(i);
  return out;
}

void PropertyMap::put_back(value_type entry) {
  assert(!contains(entry.first));
  entries_.push_back(std::move(entry));
  if (!index_ && entries_.size() <= kScanUpTo) return;
  if (index_ && 2 * entries_.size() <= index_->size()) {
    index_entry(entries_.size() - 1);
  } else {
    rebuild_index();
  }
}

void PropertyValue::hash(FixedHasher& h) const {
  h.write_u32(static_cast<uint32_t>(kind()));
  switch (kind()) {
    case PropertyKind::String:
      h.write(as_string().data(), as_string().size());
      h.write_u8(0xFF);
      break;
    case PropertyKind::Integer: h.write_i64(as_integer()); break;
    case PropertyKind::Float: {
      h.write_u64(std::bit_cast<uint64_t>(canonical_float(as_float())));
      break;
    }
    case PropertyKind::Boolean: h.write_u8(as_boolean() ? 1 : 0); break;
    case PropertyKind::DateTime: h.write_i64(as_datetime().millis); break;
    case PropertyKind::Array:
      h.write_u64(as_array().size());
      for (const auto& e : as_array()) e.hash(h);
      break;
    case PropertyKind::Map:
      for (const auto* e : sorted_entries(as_map())) {
        h.write(e->first.data(), e->first.size());
        h.write_u8(0xFF);
        e->second.hash(h);
      }
      break;
    case PropertyKind::Vector:
      for (float f : as_vector()) h.write_u32(std::bit_cast<uint32_t>(canonical_float(f)));
      break;
    case PropertyKind::Duration: {
      const Duration& d = as_duration();
      h.write_i64(d.months);
      h.write_i64(d.days);
      h.write_i64(d.seconds);
      h.write_u32(static_cast<uint32_t>(d.nanos));
      break;
    }
    case PropertyKind::Null: break;
  }
}

uint64_t PropertyValue::hash_value() const {
  FixedHasher h;
  hash(h);
  return h.finish();
}

std::string format_duration(const Duration& d) {
  // Components are written when non-zero, negative ones with their sign.
  // The nanoseconds are never written; only a positive count of them makes
  // the seconds part appear (as 0S when the seconds are 0).
  std::string out = "P";
  if (d.months != 0) {
    int64_t years = d.months / 12, rest = d.months % 12;
    if (years != 0) out += std::to_string(years) + "Y";
    if (rest != 0) out += std::to_string(rest) + "M";
  }
  if (d.days != 0) out += std::to_string(d.days) + "D";
  if (d.seconds != 0 || d.nanos > 0) {
    out += "T";
    int64_t hours = d.seconds / 3600, minutes = (d.seconds % 3600) / 60, secs = d.seconds % 60;
    if (hours != 0) out += std::to_string(hours) + "H";
    if (minutes != 0) out += std::to_string(minutes) + "M";
    if (secs != 0 || d.nanos > 0) out += std::to_string(secs) + "S";
  }
  return out;
}

std::string duration_literal(const Duration& d) {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  // Nanoseconds past a whole second go into terms of their own, each just
  // under a second, with the nanoseconds' sign.
  constexpr int64_t kTermNanos = kNanosPerSecond - 1;
  int64_t nanos = d.nanos;
  int64_t extra_terms = 0;
  if (nanos >= kNanosPerSecond || nanos <= -kNanosPerSecond) {
    extra_terms = (nanos < 0 ? -nanos : nanos) / kTermNanos;
    nanos -= (nanos < 0 ? -kTermNanos : kTermNanos) * extra_terms;
  }
  std::string text = "P";
  if (d.months != 0) {
    const int64_t years = d.months / 12, rest = d.months % 12;
    if (years != 0) text += std::to_string(years) + "Y";
    if (rest != 0) text += std::to_string(rest) + "M";
  }
  if (d.days != 0) text += std::to_string(d.days) + "D";
  int64_t hours = d.seconds / 3600, minutes = (d.seconds % 3600) / 60, secs = d.seconds % 60;
  // The seconds' number carries the fraction, so it takes the nanoseconds'
  // sign: borrow a minute when the two differ.
  if (secs > 0 && nanos < 0) {
    secs -= 60;
    minutes += 1;
  } else if (secs < 0 && nanos > 0) {
    secs += 60;
    minutes -= 1;
  }
  if (hours != 0 || minutes != 0 || secs != 0 || nanos != 0 || text == "P") {
    text += "T";
    if (hours != 0) text += std::to_string(hours) + "H";
    if (minutes != 0) text += std::to_string(minutes) + "M";
    if (secs != 0 || nanos != 0 || (hours == 0 && minutes == 0)) {
      if (secs < 0 || nanos < 0) text += "-";
      text += std::to_string(secs < 0 ? -secs : secs);
      if (nanos != 0) {
        std::string fraction = std::to_string(nanos < 0 ? -nanos : nanos);
        fraction.insert(0, 9 - fraction.size(), '0');
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
      }
      text += "S";
    }
  }
  std::string out = "duration('" + text + "')";
  const std::string_view term = d.nanos < 0 ? " + duration('PT-0.999999999S')" : " + duration('PT0.999999999S')";
  for (int64_t i = 0; i < extra_terms; ++i) out += term;
  return out;
}

std::string_view kind_phrase(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::String: return "a string";
    case PropertyKind::Integer: return "an integer";
    case PropertyKind::Float: return "a float";
    case PropertyKind::Boolean: return "a boolean";
    case PropertyKind::DateTime: return "a datetime";
    case PropertyKind::Array:
    case PropertyKind::Vector: return "a list";
    case PropertyKind::Map: return "a map";
    case PropertyKind::Duration: return "a duration";
    case PropertyKind::Null: return "null";
  }
  return "a value";
}

std::string shown_value(const PropertyValue& value) {
  // A long text, list or map is not written out to learn its length.
  if (value.is_string() && value.as_string().size() > kShownLiteralBytes) return std::string(kind_phrase(value.kind()));
  if (value.is_array() && value.as_array().size() > kShownLiteralBytes / 3) return std::string(kind_phrase(value.kind()));
  if (value.is_vector() && value.as_vector().size() > kShownLiteralBytes / 3) return std::string(kind_phrase(value.kind()));
  if (value.is_map() && value.as_map().size() > kShownLiteralBytes / 4) return std::string(kind_phrase(value.kind()));
  std::string literal = value.fmt_literal();
  if (literal.size() > kShownLiteralBytes) return std::string(kind_phrase(value.kind()));
  return literal;
}

std::string PropertyValue::fmt() const {
  switch (kind()) {
    case PropertyKind::String: return "\"" + std::string(as_string()) + "\"";
    case PropertyKind::Integer: return std::to_string(as_integer());
    case PropertyKind::Float: return format_float(as_float());
    case PropertyKind::Boolean: return as_boolean() ? "true" : "false";
    case PropertyKind::DateTime: return "DateTime(" + std::to_string(as_datetime().millis) + ")";
    case PropertyKind::Array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : as_array()) {
        if (!first) out += ", ";
        first = false;
        out += e.fmt();
      }
      return out + "]";
    }
    case PropertyKind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : as_map()) {
        if (!first) out += ", ";
        first = false;
        out += k + ": " + v.fmt();
      }
      return out + "}";
    }
    case PropertyKind::Vector: {
      std::string out = "Vector([";
      bool first = true;
      for (float f : as_vector()) {
        if (!first) out += ", ";
        first = false;
        out += format_float32(f);
      }
      return out + "])";
    }
    case PropertyKind::Duration: return format_duration(as_duration());
    case PropertyKind::Null: return "null";
  }
  return "null";
}

std::string debug_map(const PropertyMap& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(k) + ": " + v.fmt_debug();
  }
  return out + "}";
}

std::string PropertyValue::fmt_debug() const {
  switch (kind()) {
    case PropertyKind::String: return "String(" + debug_quote(as_string()) + ")";
    case PropertyKind::Integer: return "Integer(" + std::to_string(as_integer()) + ")";
    case PropertyKind::Float: return "Float(" + format_float_debug(as_float()) + ")";
    case PropertyKind::Boolean: return as_boolean() ? "Boolean(true)" : "Boolean(false)";
    case PropertyKind::DateTime: return "DateTime(" + std::to_string(as_datetime().millis) + ")";
    case PropertyKind::Array: {
      std::string out = "Array([";
      bool first = true;
      for (const auto& e : as_array()) {
        if (!first) out += ", ";
        first = false;
        out += e.fmt_debug();
      }
      return out + "])";
    }
    case PropertyKind::Map: return "Map(" + debug_map(as_map()) + ")";
    case PropertyKind::Vector: {
      std::string out = "Vector([";
      bool first = true;
      for (float f : as_vector()) {
        if (!first) out += ", ";
        first = false;
        out += format_float32_debug(f);
      }
      return out + "])";
    }
    case PropertyKind::Duration: {
      const Duration& d = as_duration();
      return "Duration { months: " + std::to_string(d.months) + ", days: " + std::to_string(d.days) +
             ", seconds: " + std::to_string(d.seconds) + ", nanos: " + std::to_string(d.nanos) + " }";
    }
    case PropertyKind::Null: return "Null";
  }
  return "Null";
}

namespace {

// A String as a literal: between single quotes, with quotes, backslashes
// and the characters debug_quote escapes written as escapes that read back.
std::string string_literal(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t cp = utf8::decode(text, i);
    switch (cp) {
      case U'\'': out += "\\'"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\b': out += "\\b"; continue;
      case U'\f': out += "\\f"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F || (cp == 0xFFFD && text.substr(start, i - start) != "\uFFFD")) {
      // Controls, and a byte that starts no character (shown as U+FFFD).
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out + "'";
}

// A Float as a literal: the debug digits (-0.0, 1.0, 2.5e-7), which the
// grammar reads as a float; NaN and the infinities as divisions.
template <typename F>
std::string float_literal(F v) {
  if (std::isnan(v)) return "0.0 / 0.0";
  if (std::isinf(v)) return v < 0 ? "-1.0 / 0.0" : "1.0 / 0.0";
  return float_debug(v);
}

}  // namespace

std::string PropertyValue::fmt_literal() const {
  // Texts to write and values still to write, last first.
  using Step = std::variant<std::string_view, std::string, const PropertyValue*>;
  std::vector<Step> stack;
  stack.emplace_back(this);
  std::string out;
  while (!stack.empty()) {
    Step step = std::move(stack.back());
    stack.pop_back();
    if (const auto* text = std::get_if<std::string_view>(&step)) {
      out += *text;
      continue;
    }
    if (auto* owned = std::get_if<std::string>(&step)) {
      out += *owned;
      continue;
    }
    const PropertyValue& v = *std::get<const PropertyValue*>(step);
    switch (v.kind()) {
      case PropertyKind::Null: out += "null"; break;
      case PropertyKind::Boolean: out += v.as_boolean() ? "true" : "false"; break;
      case PropertyKind::Integer: out += std::to_string(v.as_integer()); break;
      case PropertyKind::Float: out += float_literal(v.as_float()); break;
      case PropertyKind::String: out += string_literal(v.as_string()); break;
      case PropertyKind::DateTime: {
        // Whole seconds rounded down, and the milliseconds left over.
        const int64_t millis = v.as_datetime().millis;
        int64_t seconds = millis / 1000, rest = millis % 1000;
        if (rest < 0) {
          seconds -= 1;
          rest += 1000;
        }
        out += "datetime.fromepoch(" + std::to_string(seconds);
        if (rest != 0) out += ", " + std::to_string(rest * 1'000'000);
        out += ")";
        break;
      }
      case PropertyKind::Duration: out += duration_literal(v.as_duration()); break;
      case PropertyKind::Vector: {
        out += "[";
        bool first = true;
        // Each element as the number a statement reads it as: the float
        // widened exactly (there is no 32-bit float literal).
        for (float f : v.as_vector()) {
          if (!first) out += ", ";
          first = false;
          out += float_literal(static_cast<double>(f));
        }
        out += "]";
        break;
      }
      case PropertyKind::Array: {
        const Array& items = v.as_array();
        out += "[";
        stack.emplace_back(std::string_view("]"));
        for (size_t i = items.size(); i-- > 0;) {
          stack.emplace_back(&items[i]);
          if (i > 0) stack.emplace_back(std::string_view(", "));
        }
        break;
      }
      case PropertyKind::Map: {
        const PropertyMap& map = v.as_map();
        out += "{";
        stack.emplace_back(std::string_view("}"));
        for (size_t i = map.size(); i-- > 0;) {
          const auto& [key, value] = *(map.begin() + static_cast<std::ptrdiff_t>(i));
          stack.emplace_back(&value);
          stack.emplace_back(name_as_written(key) + ": ");
          if (i > 0) stack.emplace_back(std::string_view(", "));
        }
        break;
      }
    }
  }
  return out;
}

nlohmann::json PropertyValue::to_json() const {
  using json = nlohmann::json;
  switch (kind()) {
    case PropertyKind::String: return std::string(as_string());
    case PropertyKind::Integer: return as_integer();
    case PropertyKind::Float: return as_float();
    case PropertyKind::Boolean: return as_boolean();
    case PropertyKind::DateTime: return as_datetime().millis;
    case PropertyKind::Array: {
      json out = json::array();
      for (const auto& e : as_array()) out.push_back(e.to_json());
      return out;
    }
    case PropertyKind::Map: {
      json out = json::object();
      for (const auto& [k, v] : as_map()) out[k] = v.to_json();
      return out;
    }
    case PropertyKind::Vector: {
      json out = json::array();
      for (float f : as_vector()) out.push_back(static_cast<double>(f));
      return out;
    }
    case PropertyKind::Duration: {
      const Duration& d = as_duration();
      return json{{"months", d.months}, {"days", d.days}, {"seconds", d.seconds}, {"nanos", d.nanos}};
    }
    case PropertyKind::Null: return nullptr;
  }
  return nullptr;
}

std::optional<std::vector<float>> stored_vector_of(const PropertyValue& value) {
  if (value.is_vector()) return value.as_vector();
  if (!value.is_array()) return std::nullopt;
  std::vector<float> out;
  for (const PropertyValue& element : value.as_array()) {
    if (element.is_integer()) out.push_back(static_cast<float>(element.as_integer()));
    if (element.is_float()) out.push_back(static_cast<float>(element.as_float()));
  }
  return out;
}

}  // namespace kestravel
