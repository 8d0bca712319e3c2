#include "graph/property.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <new>
#include <cmath>
#include <cstdio>
#include <variant>
#include <vector>
#include <absl/container/inlined_vector.h>
#include <nlohmann/json.hpp>

#include "graph/utf8.h"
#include "graph/message_text.h"
#include "graph/walk_steps.h"

namespace kestravel {

constinit thread_local uint64_t QUERY_STEPS = 0;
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

using Entry = PropertyMap::value_type;

// The walks of values keep the lists and maps they are in on a stack of
// their own; it is held in place for values up to this deep, the depth of
// nearly every value, so that those walks allocate nothing for it.
constexpr size_t kLevelsInPlace = 8;

// The entries of maps met by one walk, each map's in key order: a map's
// entries take a run at the end, given back when the walk leaves the map,
// so that the runs of the maps the walk is in are stacked as they are.
class SortedRuns {
 public:
  // Appends the entries of `m` sorted by key bytes; the run's start.
  size_t push(const PropertyMap& m) {
    const size_t first = entries_.size();
    for (const Entry& e : m) entries_.push_back(&e);
    std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end(),
              [](const Entry* x, const Entry* y) { return cmp_bytes(x->first, y->first) < 0; });
    return first;
  }
  void pop(size_t first) { entries_.resize(first); }
  const Entry& operator[](size_t i) const { return *entries_[i]; }

 private:
  absl::InlinedVector<const Entry*, 16> entries_;
};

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

PropertyValue PropertyValue::map_of(Map&& m, size_t deepest) {
  PropertyValue out(std::move(m));
  out.keep_deepest(deepest);
  return out;
}

void PropertyValue::check_deepest(size_t deepest) const {
  size_t check = 0;
  if (is_array()) {
    for (const PropertyValue& e : as_array()) check = std::max(check, e.nesting());
  } else {
    for (const auto& e : as_map()) check = std::max(check, e.second.nesting());
  }
  assert(check == deepest && "array_of, map_of: the deepest element's nesting");
  (void)check;
  (void)deepest;
}

namespace {

size_t element_count(const PropertyValue& v) { return v.is_array() ? v.as_array().size() : v.as_map().size(); }

const PropertyValue& element_at(const PropertyValue& v, size_t i) {
  if (v.is_array()) return v.as_array()[i];
  return (v.as_map().begin() + static_cast<std::ptrdiff_t>(i))->second;
}

}  // namespace

size_t PropertyValue::nesting_within(size_t room) const noexcept {
  assert(is_array() || is_map());
  static_assert(kMaxValueNesting + 2 <= 0xFF, "a block keeps its nesting in one byte");
  assert(room <= kMaxValueNesting + 1);
  if (const uint8_t known = known_nesting(); known != 0) return std::min<size_t>(known - 1u, room + 1);
  if (room == 0) return 1;  // at least one level: more than room
  // The lists and maps being read, outermost first: frame d reads a value
  // with room - d levels of room, and enters an element only while that
  // leaves room, so the walk stops at the bound however deep the value is
  // (and never needs more frames than room).
  struct Frame {
    const PropertyValue* value;
    size_t next;
    size_t deepest;
  };
  Frame frames[kMaxValueNesting + 1];
  size_t depth = 1;
  frames[0] = {this, 0, 0};
  for (;;) {
    Frame& f = frames[depth - 1];
    const size_t left = room - (depth - 1);  // f's value's room
    const size_t count = element_count(*f.value);
    bool entered = false;
    while (f.next < count && f.deepest < left) {
      const PropertyValue& e = element_at(*f.value, f.next++);
      size_t levels = 0;
      switch (e.kind()) {
        case PropertyKind::Vector: levels = 1; break;
        case PropertyKind::Array:
        case PropertyKind::Map:
          if (const uint8_t known = e.known_nesting(); known != 0) {
            levels = std::min<size_t>(known - 1u, left);  // e's room is left - 1
          } else if (left == 1) {
            levels = 1;  // more than e's room
          } else {
            frames[depth++] = {&e, 0, 0};
            entered = true;
          }
          break;
        default: break;
      }
      if (entered) break;
      f.deepest = std::max(f.deepest, levels);
    }
    if (entered) continue;
    const size_t levels = 1 + f.deepest;
    // Exact only within room; a deeper value is not told how deep.
    if (levels <= left) f.value->keep_nesting(levels);
    if (--depth == 0) return levels;
    Frame& parent = frames[depth - 1];
    parent.deepest = std::max(parent.deepest, levels);
  }
}

namespace {

// The largest block nesting byte of a list or map freed by its own
// destructors: one whose elements are at most flat lists or maps (nesting
// 2), whose frees reach no further than their own elements.
constexpr uint8_t kFreedInPlace = 3;

bool freed_in_place(const PropertyValue::Block* b) {
  const uint8_t known = b->nesting.load(std::memory_order_relaxed);
  return known != 0 && known <= kFreedInPlace;
}

}  // namespace

// free_block of an Array or a Map (T): one known to hold nothing deeper
// than flat lists and maps is freed by its own destructors, a plain loop
// over its elements (those that are lists or maps, each a plain loop of its
// own: two frames at most); any other by free_nested.
template <typename T>
void PropertyValue::free_array_or_map(PropertyKind kind, Block* b) noexcept {
  if (freed_in_place(b)) {
    drop_box<T>(b);
  } else {
    free_nested(kind, b);
  }
}

void PropertyValue::free_block(PropertyKind kind, Block* b) noexcept {
  switch (kind) {
    case PropertyKind::String:
      b->~Block();
      free_value_memory(b);
      break;
    case PropertyKind::Array: free_array_or_map<Array>(kind, b); break;
    case PropertyKind::Map: free_array_or_map<Map>(kind, b); break;
    case PropertyKind::Vector: drop_box<Vector>(b); break;
    case PropertyKind::Duration: drop_box<Duration>(b); break;
    default: assert(false && "no other kind is held on the heap");
  }
}

[[gnu::always_inline]] inline bool PropertyValue::frees_by_walk(const PropertyValue& e) noexcept {
  if (!e.is_array() && !e.is_map()) return false;
  const Block* b = e.block();
  // One freed in place frees nothing deeper than its elements' elements;
  // one shared with another value is not freed now.
  return !freed_in_place(b) && b->refs.load(std::memory_order_acquire) == 1 && element_count(e) != 0;
}

void PropertyValue::free_nested(PropertyKind kind, Block* b) noexcept {
  // Lists and maps inside are emptied from the innermost out before each
  // is freed, so that freeing one frees no more than the blocks of its own
  // elements, which are empty or hold no list or map: no frame per level.
  // Only the lists and maps held by this value alone, and not known to
  // hold nothing deeper than flat lists and maps (their destructors free
  // them), are entered (another value sharing one frees it later). Deeper
  // than the frames reach (no value is: values nest at most
  // kMaxValueNesting deep) the rest is freed by the destructors as they
  // come.
  //
  // A flat list or map, the commonest kind, is freed by the plain loop of
  // its destructors: free_block sees that its block says so (freed_in_place),
  // or one look at each element here finds none to enter.
  struct Frame {
    Block* block;
    PropertyKind kind;
    size_t next;
  };
  auto count = [](const Frame& f) {
    return f.kind == PropertyKind::Array ? static_cast<Box<Array>*>(f.block)->value.size()
                                         : static_cast<Box<Map>*>(f.block)->value.size();
  };
  auto element = [](const Frame& f, size_t i) -> PropertyValue& {
    if (f.kind == PropertyKind::Array) return static_cast<Box<Array>*>(f.block)->value[i];
    return (static_cast<Box<Map>*>(f.block)->value.begin() + static_cast<std::ptrdiff_t>(i))->second;
  };
  const size_t elements = count(Frame{b, kind, 0});
  size_t first = 0;  // the root's first element to enter, if any
  if (kind == PropertyKind::Array) {
    const Array& a = static_cast<Box<Array>*>(b)->value;
    while (first < elements && !frees_by_walk(a[first])) ++first;
  } else {
    const Map& m = static_cast<Box<Map>*>(b)->value;
    for (auto it = m.begin(); it != m.end() && !frees_by_walk(it->second); ++it) ++first;
  }
  if (first < elements) {
    Frame frames[kMaxValueNesting + 2];
    constexpr size_t kFrames = std::size(frames);
    size_t depth = 1;
    frames[0] = {b, kind, first};
    while (depth > 0) {
      Frame& f = frames[depth - 1];
      const size_t n = count(f);
      bool entered = false;
      while (f.next < n && depth < kFrames) {
        const PropertyValue& e = element(f, f.next++);
        if (frees_by_walk(e)) {
          frames[depth++] = {e.block(), e.kind(), 0};
          entered = true;
          break;
        }
      }
      if (entered) continue;
      if (f.kind == PropertyKind::Array) {
        static_cast<Box<Array>*>(f.block)->value.clear();
      } else {
        static_cast<Box<Map>*>(f.block)->value.clear();
      }
      --depth;
    }
  }
  if (kind == PropertyKind::Array) {
    drop_box<Array>(b);
  } else {
    drop_box<Map>(b);
  }
}

namespace {

// The order of two values of one kind that is neither Array nor Map.
[[gnu::always_inline]] inline std::strong_ordering cmp_leaf(const PropertyValue& a, const PropertyValue& b) {
  switch (a.kind()) {
    case PropertyKind::String: return cmp_bytes(a.as_string(), b.as_string());
    case PropertyKind::Integer: return a.as_integer() <=> b.as_integer();
    case PropertyKind::Float: return float_order(a.as_float(), b.as_float());
    case PropertyKind::Boolean: return a.as_boolean() <=> b.as_boolean();
    case PropertyKind::DateTime: return a.as_datetime().millis <=> b.as_datetime().millis;
    case PropertyKind::Vector: {
      const PropertyValue::Vector &x = a.as_vector(), &y = b.as_vector();
      const size_t common = std::min(x.size(), y.size());
      for (size_t i = 0; i < common; ++i) {
        if (auto c = float_order(x[i], y[i]); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case PropertyKind::Duration: {
      const Duration &x = a.as_duration(), &y = b.as_duration();
      if (auto c = x.months <=> y.months; c != 0) return c;
      if (auto c = x.days <=> y.days; c != 0) return c;
      if (auto c = x.seconds <=> y.seconds; c != 0) return c;
      return x.nanos <=> y.nanos;
    }
    case PropertyKind::Array:
    case PropertyKind::Map:
    case PropertyKind::Null: break;
  }
  return std::strong_ordering::equal;
}

bool is_nested(const PropertyValue& v) { return v.is_array() || v.is_map(); }

// Two Arrays or two Maps being compared: the pairs of elements (or of
// values in key order, from their maps' sorted runs) up to `common`, and
// the order that decides when all those are equal.
struct CmpLevel {
  const PropertyValue::Array* a;
  const PropertyValue::Array* b;
  size_t run_a, run_b;
  size_t common;
  size_t next;
  std::strong_ordering tail;
};

// The walk of cmp_nested, from element `first` of two Arrays (whose
// elements before it are equal, and were counted), or from the start of
// two Maps.
[[gnu::noinline]] std::strong_ordering cmp_walk(const PropertyValue& root_a, const PropertyValue& root_b,
                                                size_t first) {
  absl::InlinedVector<CmpLevel, kLevelsInPlace> levels;
  SortedRuns runs;
  WalkSteps steps;
  // Starts comparing two Arrays or two Maps; a Map's keys decide at once
  // when they differ.
  auto enter = [&](const PropertyValue& x, const PropertyValue& y) {
    if (x.is_array()) {
      const auto &xa = x.as_array(), &ya = y.as_array();
      levels.push_back({&xa, &ya, 0, 0, std::min(xa.size(), ya.size()), 0, xa.size() <=> ya.size()});
      return std::strong_ordering::equal;
    }
    const PropertyMap &xm = x.as_map(), &ym = y.as_map();
    const size_t ra = runs.push(xm), rb = runs.push(ym);
    const size_t common = std::min(xm.size(), ym.size());
    for (size_t i = 0; i < common; ++i) {
      if (auto c = cmp_bytes(runs[ra + i].first, runs[rb + i].first); c != 0) return c;
    }
    if (xm.size() != ym.size()) return xm.size() <=> ym.size();
    levels.push_back({nullptr, nullptr, ra, rb, common, 0, std::strong_ordering::equal});
    return std::strong_ordering::equal;
  };
  if (auto c = enter(root_a, root_b); c != 0) return c;
  levels.back().next = first;
  while (!levels.empty()) {
    CmpLevel& l = levels.back();
    if (l.next == l.common) {
      if (l.tail != 0) return l.tail;
      if (l.a == nullptr) runs.pop(l.run_a);
      levels.pop_back();
      continue;
    }
    const size_t i = l.next++;
    steps.visit();
    const PropertyValue& x = l.a != nullptr ? (*l.a)[i] : runs[l.run_a + i].second;
    const PropertyValue& y = l.a != nullptr ? (*l.b)[i] : runs[l.run_b + i].second;
    const auto kx = static_cast<size_t>(x.kind()), ky = static_cast<size_t>(y.kind());
    if (kx != ky) return kRank[kx] <=> kRank[ky];
    // `l` is not used past here: entering may move the levels.
    const std::strong_ordering c = is_nested(x) ? enter(x, y) : cmp_leaf(x, y);
    if (c != 0) return c;
  }
  return std::strong_ordering::equal;
}

// The order of two Arrays or two Maps. Two Arrays are compared by a plain
// loop up to their first pair of lists or maps (a flat list has none),
// where the walk takes over.
std::strong_ordering cmp_nested(const PropertyValue& root_a, const PropertyValue& root_b) {
  if (!root_a.is_array()) return cmp_walk(root_a, root_b, 0);
  const PropertyValue::Array &a = root_a.as_array(), &b = root_b.as_array();
  const size_t common = std::min(a.size(), b.size());
  WalkSteps steps;
  for (size_t i = 0; i < common; ++i) {
    const PropertyValue &x = a[i], &y = b[i];
    const auto kx = static_cast<size_t>(x.kind()), ky = static_cast<size_t>(y.kind());
    if (kx != ky) {
      steps.visit(i + 1);
      return kRank[kx] <=> kRank[ky];
    }
    if (is_nested(x)) {
      steps.visit(i);
      return cmp_walk(root_a, root_b, i);
    }
    if (const std::strong_ordering c = cmp_leaf(x, y); c != 0) {
      steps.visit(i + 1);
      return c;
    }
  }
  steps.visit(common);
  return a.size() <=> b.size();
}

// Two Arrays of one length, or two Maps of one size, being compared for
// equality: the next element (or entry of `ma`, looked up in `mb`).
struct EqLevel {
  const PropertyValue::Array* a;
  const PropertyValue::Array* b;
  const PropertyMap* ma;
  const PropertyMap* mb;
  size_t count;
  size_t next;
};

[[gnu::noinline]] bool eq_levels(EqLevel root, PropertyValue::EqLeaf leaf) {
  // Made holding the root: a push_back onto a new InlinedVector reads, to
  // g++ 12, as a read of its unset heap pointer (-Wmaybe-uninitialized).
  absl::InlinedVector<EqLevel, kLevelsInPlace> levels = {root};
  WalkSteps steps;
  while (!levels.empty()) {
    EqLevel& l = levels.back();
    if (l.next == l.count) {
      levels.pop_back();
      continue;
    }
    const size_t i = l.next++;
    steps.visit();
    const PropertyValue* x;
    const PropertyValue* y;
    if (l.a != nullptr) {
      x = &(*l.a)[i];
      y = &(*l.b)[i];
    } else {
      const Entry& e = *(l.ma->begin() + static_cast<std::ptrdiff_t>(i));
      auto it = l.mb->find(e.first);
      if (it == l.mb->end()) return false;
      x = &e.second;
      y = &it->second;
    }
    if (x->kind() != y->kind()) return false;
    if (x->is_array()) {
      const auto &xa = x->as_array(), &ya = y->as_array();
      if (xa.size() != ya.size()) return false;
      levels.push_back({&xa, &ya, nullptr, nullptr, xa.size(), 0});
    } else if (x->is_map()) {
      const PropertyMap &xm = x->as_map(), &ym = y->as_map();
      if (xm.size() != ym.size()) return false;
      levels.push_back({nullptr, nullptr, &xm, &ym, xm.size(), 0});
    } else if (!leaf(*x, *y)) {
      return false;
    }
  }
  return true;
}

// Strict equality of two values of one kind that is neither Array nor Map.
bool eq_leaf(const PropertyValue& a, const PropertyValue& b) {
  switch (a.kind()) {
    case PropertyKind::String: return a.as_string() == b.as_string();
    case PropertyKind::Integer: return a.as_integer() == b.as_integer();
    case PropertyKind::Float: return a.as_float() == b.as_float();
    case PropertyKind::Boolean: return a.as_boolean() == b.as_boolean();
    case PropertyKind::DateTime: return a.as_datetime() == b.as_datetime();
    case PropertyKind::Vector: return a.as_vector() == b.as_vector();  // IEEE per element
    case PropertyKind::Duration: return a.as_duration() == b.as_duration();
    case PropertyKind::Null: return true;
    case PropertyKind::Array:
    case PropertyKind::Map: break;
  }
  return false;
}

}  // namespace

std::strong_ordering PropertyValue::cmp(const PropertyValue& a, const PropertyValue& b) {
  const auto ka = static_cast<size_t>(a.kind()), kb = static_cast<size_t>(b.kind());
  if (ka != kb) return kRank[ka] <=> kRank[kb];
  return is_nested(a) ? cmp_nested(a, b) : cmp_leaf(a, b);
}

namespace {

// Equality of two Arrays by a plain loop up to their first pair of lists
// or maps (a flat list has none), where the walk takes over; `leaf` is
// `walk_leaf` or a function object that calls it.
template <typename Leaf>
bool eq_arrays(const PropertyValue::Array& x, const PropertyValue::Array& y, Leaf leaf,
               PropertyValue::EqLeaf walk_leaf) {
  if (x.size() != y.size()) return false;
  WalkSteps steps;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].kind() != y[i].kind()) {
      steps.visit(i + 1);
      return false;
    }
    if (is_nested(x[i])) {
      steps.visit(i);
      return eq_levels({&x, &y, nullptr, nullptr, x.size(), i}, walk_leaf);
    }
    if (!leaf(x[i], y[i])) {
      steps.visit(i + 1);
      return false;
    }
  }
  steps.visit(x.size());
  return true;
}

}  // namespace

bool PropertyValue::eq_by(const PropertyValue& a, const PropertyValue& b, EqLeaf leaf) {
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) return eq_arrays(a.as_array(), b.as_array(), leaf, leaf);
  if (a.is_map()) {
    const PropertyMap &x = a.as_map(), &y = b.as_map();
    return x.size() == y.size() && eq_levels({nullptr, nullptr, &x, &y, x.size(), 0}, leaf);
  }
  return leaf(a, b);
}

bool PropertyValue::eq(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    return eq_arrays(
        a.as_array(), b.as_array(), [](const PropertyValue& x, const PropertyValue& y) { return eq_leaf(x, y); },
        &eq_leaf);
  }
  return a.is_map() ? eq_by(a, b, &eq_leaf) : eq_leaf(a, b);
}

bool property_map_eq(const PropertyMap& a, const PropertyMap& b) {
  return a.size() == b.size() && eq_levels({nullptr, nullptr, &a, &b, a.size(), 0}, &eq_leaf);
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

namespace {

// The bytes of a value that is neither Array nor Map.
[[gnu::always_inline]] inline void hash_leaf(const PropertyValue& v, FixedHasher& h) {
  h.write_u32(static_cast<uint32_t>(v.kind()));
  switch (v.kind()) {
    case PropertyKind::String:
      h.write(v.as_string().data(), v.as_string().size());
      h.write_u8(0xFF);
      break;
    case PropertyKind::Integer: h.write_i64(v.as_integer()); break;
    case PropertyKind::Float: h.write_u64(std::bit_cast<uint64_t>(canonical_float(v.as_float()))); break;
    case PropertyKind::Boolean: h.write_u8(v.as_boolean() ? 1 : 0); break;
    case PropertyKind::DateTime: h.write_i64(v.as_datetime().millis); break;
    case PropertyKind::Vector:
      for (float f : v.as_vector()) h.write_u32(std::bit_cast<uint32_t>(canonical_float(f)));
      break;
    case PropertyKind::Duration: {
      const Duration& d = v.as_duration();
      h.write_i64(d.months);
      h.write_i64(d.days);
      h.write_i64(d.seconds);
      h.write_u32(static_cast<uint32_t>(d.nanos));
      break;
    }
    case PropertyKind::Array:
    case PropertyKind::Map:
    case PropertyKind::Null: break;
  }
}

}  // namespace

namespace {

// The walk of hash_by over `v`: a Map, not fed yet; or an Array whose kind
// code, length and elements before `resume` are fed (and were counted).
[[gnu::noinline]] void hash_walk(const PropertyValue& v, FixedHasher& h, PropertyValue::HashLeaf leaf,
                                 bool count_entries, size_t resume) {
  // An Array being fed (its elements), or a Map (its sorted run).
  struct Level {
    const PropertyValue::Array* array;
    size_t run;
    size_t count;
    size_t next;
  };
  absl::InlinedVector<Level, kLevelsInPlace> levels;
  SortedRuns runs;
  WalkSteps steps;
  auto enter = [&](const PropertyValue& x) {
    h.write_u32(static_cast<uint32_t>(x.kind()));
    if (x.is_array()) {
      h.write_u64(x.as_array().size());
      levels.push_back({&x.as_array(), 0, x.as_array().size(), 0});
      return;
    }
    const PropertyMap& m = x.as_map();
    if (count_entries) h.write_u64(m.size());
    levels.push_back({nullptr, runs.push(m), m.size(), 0});
  };
  if (v.is_array()) {
    levels.push_back({&v.as_array(), 0, v.as_array().size(), resume});
  } else {
    enter(v);
  }
  while (!levels.empty()) {
    Level& l = levels.back();
    if (l.next == l.count) {
      if (l.array == nullptr) runs.pop(l.run);
      levels.pop_back();
      continue;
    }
    const size_t i = l.next++;
    steps.visit();
    const PropertyValue* x;
    if (l.array != nullptr) {
      x = &(*l.array)[i];
    } else {
      const Entry& e = runs[l.run + i];
      h.write(e.first.data(), e.first.size());
      h.write_u8(0xFF);
      x = &e.second;
    }
    // `l` is not used past here: entering may move the levels.
    if (is_nested(*x)) {
      enter(*x);
    } else {
      leaf(*x, h);
    }
  }
}

// hash_by with `leaf` a function object that calls `walk_leaf`: an Array
// is fed by a plain loop up to its first list or map (a flat list has
// none), where the walk takes over.
template <typename Leaf>
void hash_value_by(const PropertyValue& v, FixedHasher& h, Leaf leaf, PropertyValue::HashLeaf walk_leaf,
                   bool count_entries) {
  if (v.is_map()) {
    hash_walk(v, h, walk_leaf, count_entries, 0);
    return;
  }
  if (!v.is_array()) {
    leaf(v, h);
    return;
  }
  const PropertyValue::Array& a = v.as_array();
  h.write_u32(static_cast<uint32_t>(PropertyKind::Array));
  h.write_u64(a.size());
  WalkSteps steps;
  for (size_t i = 0; i < a.size(); ++i) {
    if (is_nested(a[i])) {
      steps.visit(i);
      hash_walk(v, h, walk_leaf, count_entries, i);
      return;
    }
    leaf(a[i], h);
  }
  steps.visit(a.size());
}

}  // namespace

void PropertyValue::hash_by(const PropertyValue& v, FixedHasher& h, HashLeaf leaf, bool count_entries) {
  hash_value_by(v, h, leaf, leaf, count_entries);
}

void PropertyValue::hash_scalar(const PropertyValue& v, FixedHasher& h) {
  assert(!is_nested(v));
  hash_leaf(v, h);
}

void PropertyValue::hash(FixedHasher& h) const {
  hash_value_by(
      *this, h, [](const PropertyValue& x, FixedHasher& into) { hash_leaf(x, into); }, &hash_leaf, false);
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
  // A long text, list or map is not written out to learn its length: a
  // value longer at its top level than a shown literal can be is not
  // written at all, and the writing of any other stops soon after its text
  // passes the bound (nested lists and maps may hold many elements).
  if (value.is_string() && value.as_string().size() > kShownLiteralBytes) return std::string(kind_phrase(value.kind()));
  if (value.is_array() && value.as_array().size() > kShownLiteralBytes / 3) return std::string(kind_phrase(value.kind()));
  if (value.is_vector() && value.as_vector().size() > kShownLiteralBytes / 3) return std::string(kind_phrase(value.kind()));
  if (value.is_map() && value.as_map().size() > kShownLiteralBytes / 4) return std::string(kind_phrase(value.kind()));
  struct WithinBound final : TextPace {
    bool go_on(const std::string& written) override { return written.size() <= kShownLiteralBytes; }
  } within;
  std::string literal;
  if (!write_text_form(value, TextForm::Literal, literal, within) || literal.size() > kShownLiteralBytes) {
    return std::string(kind_phrase(value.kind()));
  }
  return literal;
}

namespace {

// One of the text forms of values: how a list and a map open and close,
// what precedes a map entry's value, and the text of every other value.
struct TextRules {
  std::string_view array_open, array_close, map_open, map_close;
  void (*key)(std::string_view key, std::string& out);
  void (*leaf)(const PropertyValue& v, std::string& out);
};

// Writes `root` (or, when `root` is null, the entries of `root_map` between
// braces) by `rules`, keeping the lists and maps it is in on a stack of its
// own; elements and entries separated by ", ", entries in the map's order.
// Counts the elements written in a local and adds them to QUERY_STEPS
// once: when done, or before each question to `pace` (when given), which
// comes once kTextPaceSteps elements were written since the last one.
// False when the pace said to stop.
bool write_text(const PropertyValue* root, const PropertyMap* root_map, const TextRules& rules, std::string& out,
                TextPace* pace) {
  struct Level {
    const PropertyValue::Array* array;
    const PropertyMap* map;
    std::string_view close;
    size_t next;
  };
  absl::InlinedVector<Level, kLevelsInPlace> levels;
  uint64_t steps = 0;
  const uint64_t pace_at = pace != nullptr ? kTextPaceSteps : std::numeric_limits<uint64_t>::max();
  // Writes `v`, or opens it when it is a list or map.
  auto write = [&](const PropertyValue& v) {
    if (v.is_array()) {
      out += rules.array_open;
      levels.push_back({&v.as_array(), nullptr, rules.array_close, 0});
    } else if (v.is_map()) {
      out += rules.map_open;
      levels.push_back({nullptr, &v.as_map(), rules.map_close, 0});
    } else {
      rules.leaf(v, out);
      if (v.is_vector()) steps += v.as_vector().size();
    }
  };
  if (root != nullptr) {
    write(*root);
  } else {
    out += "{";
    levels.push_back({nullptr, root_map, "}", 0});
  }
  bool going = true;
  while (!levels.empty()) {
    if (steps >= pace_at) {
      QUERY_STEPS += std::exchange(steps, 0);
      if (!pace->go_on(out)) {
        going = false;
        break;
      }
    }
    Level& l = levels.back();
    const size_t count = l.array != nullptr ? l.array->size() : l.map->size();
    if (l.next == count) {
      out += l.close;
      levels.pop_back();
      continue;
    }
    const size_t i = l.next++;
    ++steps;
    if (i > 0) out += ", ";
    if (l.array != nullptr) {
      write((*l.array)[i]);  // `l` is not used past here: writing may move the levels
    } else {
      const Entry& e = *(l.map->begin() + static_cast<std::ptrdiff_t>(i));
      rules.key(e.first, out);
      write(e.second);
    }
  }
  if (steps != 0) QUERY_STEPS += steps;
  return going;
}

void text_leaf(const PropertyValue& v, std::string& out) {
  switch (v.kind()) {
    case PropertyKind::String:
      out += '"';
      out += v.as_string();
      out += '"';
      return;
    case PropertyKind::Integer: out += std::to_string(v.as_integer()); return;
    case PropertyKind::Float: out += format_float(v.as_float()); return;
    case PropertyKind::Boolean: out += v.as_boolean() ? "true" : "false"; return;
    case PropertyKind::DateTime: out += "DateTime(" + std::to_string(v.as_datetime().millis) + ")"; return;
    case PropertyKind::Vector: {
      out += "Vector([";
      bool first = true;
      for (float f : v.as_vector()) {
        if (!first) out += ", ";
        first = false;
        out += format_float32(f);
      }
      out += "])";
      return;
    }
    case PropertyKind::Duration: out += format_duration(v.as_duration()); return;
    case PropertyKind::Array:
    case PropertyKind::Map:
    case PropertyKind::Null: break;
  }
  out += "null";
}

void text_key(std::string_view key, std::string& out) {
  out += key;
  out += ": ";
}

constexpr TextRules kTextRules{"[", "]", "{", "}", &text_key, &text_leaf};

void debug_leaf(const PropertyValue& v, std::string& out) {
  switch (v.kind()) {
    case PropertyKind::String: out += "String(" + debug_quote(v.as_string()) + ")"; return;
    case PropertyKind::Integer: out += "Integer(" + std::to_string(v.as_integer()) + ")"; return;
    case PropertyKind::Float: out += "Float(" + format_float_debug(v.as_float()) + ")"; return;
    case PropertyKind::Boolean: out += v.as_boolean() ? "Boolean(true)" : "Boolean(false)"; return;
    case PropertyKind::DateTime: out += "DateTime(" + std::to_string(v.as_datetime().millis) + ")"; return;
    case PropertyKind::Vector: {
      out += "Vector([";
      bool first = true;
      for (float f : v.as_vector()) {
        if (!first) out += ", ";
        first = false;
        out += format_float32_debug(f);
      }
      out += "])";
      return;
    }
    case PropertyKind::Duration: {
      const Duration& d = v.as_duration();
      out += "Duration { months: " + std::to_string(d.months) + ", days: " + std::to_string(d.days) +
             ", seconds: " + std::to_string(d.seconds) + ", nanos: " + std::to_string(d.nanos) + " }";
      return;
    }
    case PropertyKind::Array:
    case PropertyKind::Map:
    case PropertyKind::Null: break;
  }
  out += "Null";
}

void debug_key(std::string_view key, std::string& out) {
  out += debug_quote(key);
  out += ": ";
}

constexpr TextRules kDebugRules{"Array([", "])", "Map({", "})", &debug_key, &debug_leaf};

}  // namespace

std::string PropertyValue::fmt() const {
  std::string out;
  write_text(this, nullptr, kTextRules, out, nullptr);
  return out;
}

std::string debug_map(const PropertyMap& map) {
  std::string out;
  write_text(nullptr, &map, kDebugRules, out, nullptr);
  return out;
}

std::string PropertyValue::fmt_debug() const {
  std::string out;
  write_text(this, nullptr, kDebugRules, out, nullptr);
  return out;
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

namespace {

void literal_leaf(const PropertyValue& v, std::string& out) {
  switch (v.kind()) {
    case PropertyKind::Null: out += "null"; return;
    case PropertyKind::Boolean: out += v.as_boolean() ? "true" : "false"; return;
    case PropertyKind::Integer: out += std::to_string(v.as_integer()); return;
    case PropertyKind::Float: out += float_literal(v.as_float()); return;
    case PropertyKind::String: out += string_literal(v.as_string()); return;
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
      return;
    }
    case PropertyKind::Duration: out += duration_literal(v.as_duration()); return;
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
      return;
    }
    case PropertyKind::Array:
    case PropertyKind::Map: break;
  }
}

void literal_key(std::string_view key, std::string& out) {
  out += name_as_written(key);
  out += ": ";
}

constexpr TextRules kLiteralRules{"[", "]", "{", "}", &literal_key, &literal_leaf};

}  // namespace

std::string PropertyValue::fmt_literal() const {
  std::string out;
  write_text(this, nullptr, kLiteralRules, out, nullptr);
  return out;
}

bool write_text_form(const PropertyValue& value, TextForm form, std::string& out, TextPace& pace) {
  switch (form) {
    case TextForm::Text: return write_text(&value, nullptr, kTextRules, out, &pace);
    case TextForm::Debug: return write_text(&value, nullptr, kDebugRules, out, &pace);
    case TextForm::Literal: break;
  }
  return write_text(&value, nullptr, kLiteralRules, out, &pace);
}

nlohmann::json PropertyValue::to_json() const {
  using json = nlohmann::json;
  // Every value that is neither Array nor Map.
  auto leaf = [](const PropertyValue& v) -> json {
    switch (v.kind()) {
      case PropertyKind::String: return std::string(v.as_string());
      case PropertyKind::Integer: return v.as_integer();
      case PropertyKind::Float: return v.as_float();
      case PropertyKind::Boolean: return v.as_boolean();
      case PropertyKind::DateTime: return v.as_datetime().millis;
      case PropertyKind::Vector: {
        json out = json::array();
        for (float f : v.as_vector()) out.push_back(static_cast<double>(f));
        return out;
      }
      case PropertyKind::Duration: {
        const Duration& d = v.as_duration();
        return json{{"months", d.months}, {"days", d.days}, {"seconds", d.seconds}, {"nanos", d.nanos}};
      }
      case PropertyKind::Array:
      case PropertyKind::Map:
      case PropertyKind::Null: break;
    }
    return nullptr;
  };
  if (!is_nested(*this)) return leaf(*this);
  // The lists and maps being converted, each with the JSON value it fills:
  // an element of its parent's, which does not change while it is filled.
  struct Level {
    const PropertyValue* value;
    json* target;
    size_t next;
  };
  absl::InlinedVector<Level, kLevelsInPlace> levels;
  json out;
  auto start = [&](const PropertyValue& v, json& target) {
    if (!is_nested(v)) {
      target = leaf(v);
      return;
    }
    if (v.is_array()) {
      target = json::array();
      target.get_ref<json::array_t&>().reserve(v.as_array().size());
    } else {
      target = json::object();
    }
    levels.push_back({&v, &target, 0});
  };
  start(*this, out);
  while (!levels.empty()) {
    Level& l = levels.back();
    const PropertyValue& v = *l.value;
    json& target = *l.target;
    if (l.next == element_count(v)) {
      levels.pop_back();
      continue;
    }
    const size_t i = l.next++;
    // `l` is not used past here: starting an element may move the levels.
    if (v.is_array()) {
      target.push_back(nullptr);
      start(v.as_array()[i], target.back());
    } else {
      const Entry& e = *(v.as_map().begin() + static_cast<std::ptrdiff_t>(i));
      start(e.second, target[e.first]);
    }
  }
  return out;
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
