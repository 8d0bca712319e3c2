#include "query/operators/sort_limit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>
#include <ranges>
#include <string_view>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/parser/expression_text.h"

namespace kestravel {

// ---------------------------------------------------------------------------
// The ORDER BY order

namespace {

// Whether a List, Map or nested property value holds a NaN anywhere: read
// before anything is changed, so that a key without one (most keys) stays
// as it is, its blocks still shared with the row it was read from.
bool holds_nan(const Value& key) {
  absl::InlinedVector<const Value*, 8> values = {&key};
  absl::InlinedVector<const PropertyValue*, 8> properties;
  while (!values.empty()) {
    const Value* v = values.back();
    values.pop_back();
    if (v->kind() == Value::Kind::List) {
      for (const Value& item : v->as_list()) values.push_back(&item);
    } else if (v->kind() == Value::Kind::Map) {
      for (const auto& entry : v->as_map()) values.push_back(&entry.second);
    } else if (v->is_property()) {
      properties.push_back(&v->as_property());
    }
  }
  while (!properties.empty()) {
    const PropertyValue* p = properties.back();
    properties.pop_back();
    switch (p->kind()) {
      case PropertyKind::Float:
        if (std::isnan(p->as_float())) return true;
        break;
      case PropertyKind::Array:
        for (const PropertyValue& item : p->as_array()) properties.push_back(&item);
        break;
      case PropertyKind::Map:
        for (const auto& entry : p->as_map()) properties.push_back(&entry.second);
        break;
      case PropertyKind::Vector: {
        const PropertyValue::Vector& components = p->as_vector();
        if (std::any_of(components.begin(), components.end(), [](float f) { return std::isnan(f); })) return true;
        break;
      }
      default:
        break;
    }
  }
  return false;
}

}  // namespace

void normalize_sort_key(Value& key) {
  // The positive quiet NaNs, spelled out: their place in the IEEE total
  // order is after +inf.
  static const double kNaN = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
  static const float kNaN32 = std::bit_cast<float>(uint32_t{0x7FC00000});
  if (key.kind() == Value::Kind::Null) {
    key = Value::property_null();
    return;
  }
  // Most keys hold no NaN and nothing nested: left as they are, without
  // the walk's lists.
  if (key.is_property()) {
    const PropertyValue& p = key.as_property();
    switch (p.kind()) {
      case PropertyKind::Float:
        if (std::isnan(p.as_float())) key = Value::property(PropertyValue(kNaN));
        return;
      case PropertyKind::Array:
      case PropertyKind::Map:
      case PropertyKind::Vector:
        break;
      default:
        return;
    }
  } else if (key.kind() != Value::Kind::List && key.kind() != Value::Kind::Map) {
    return;
  }
  // The walk below reaches lists and maps through their writable
  // accessors, which give the key blocks of its own: only for a NaN.
  if (!holds_nan(key)) return;
  std::vector<Value*> values = {&key};
  std::vector<PropertyValue*> properties;
  while (!values.empty()) {
    Value* v = values.back();
    values.pop_back();
    if (v->kind() == Value::Kind::List) {
      for (Value& item : v->as_list()) values.push_back(&item);
    } else if (v->kind() == Value::Kind::Map) {
      for (auto& entry : v->as_map()) values.push_back(&entry.second);
    } else if (v->is_property()) {
      properties.push_back(&v->as_property());
    }
  }
  while (!properties.empty()) {
    PropertyValue* p = properties.back();
    properties.pop_back();
    switch (p->kind()) {
      case PropertyKind::Float:
        if (std::isnan(p->as_float())) *p = PropertyValue(kNaN);
        break;
      case PropertyKind::Array:
        for (PropertyValue& item : p->as_array()) properties.push_back(&item);
        break;
      case PropertyKind::Map:
        for (auto& entry : p->as_map()) properties.push_back(&entry.second);
        break;
      case PropertyKind::Vector: {
        const PropertyValue::Vector& components = p->as_vector();
        if (std::none_of(components.begin(), components.end(), [](float f) { return std::isnan(f); })) break;
        PropertyValue::Vector copy = components;
        for (float& f : copy) {
          if (std::isnan(f)) f = kNaN32;
        }
        *p = PropertyValue(std::move(copy));
        break;
      }
      default:
        break;
    }
  }
}

static_assert(std::is_trivially_copyable_v<KeyedRows::Item>);

void KeyedRows::grow(size_t at_least) {
  const size_t capacity = std::max({at_least, 2 * capacity_, size_t{64}});
  if (capacity > SIZE_MAX / sizeof(Item)) throw std::bad_alloc();
  // Items are trivially copyable: the C allocator may move them with the
  // block (a large block is remapped rather than copied).
  void* grown = std::realloc(static_cast<void*>(items_), capacity * sizeof(Item));
  if (grown == nullptr) throw std::bad_alloc();
  items_ = static_cast<Item*>(grown);
  capacity_ = capacity;
}

SortKeys::SortKeys(std::vector<SortItem> order_by, std::shared_ptr<const SlotLayout> layout)
    : items_(std::move(order_by)), layout_(std::move(layout)) {
  bindings_.reserve(items_.size());
  for (const SortItem& item : items_) {
    const auto* access = item.expression.as<Expression::PropertyAccess>();
    if (item.expression.is<Expression::Variable>() || (access != nullptr && !access->base)) {
      bindings_.emplace_back(VariableSlot(expression_to_string(item.expression), layout_));
    } else {
      bindings_.emplace_back(std::nullopt);
    }
  }
}

EvalResult<void> SortKeys::append_keys(const Record& row, const GraphStore& store,
                                       std::vector<Value>& out) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    const Value* bound = bound_key(row, i);
    if (bound != nullptr) {
      out.push_back(*bound);
    } else {
      auto value = evaluate_expression(items_[i].expression, row, store);
      if (!value) return std::unexpected(std::move(value.error()));
      out.push_back(std::move(*value));
    }
    normalize_sort_key(out.back());
  }
  return {};
}

bool SortKeys::before(std::span<const Value> a, std::span<const Value> b) const {
  assert(a.size() == items_.size() && b.size() == items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    std::weak_ordering c = compare_sort_keys(a[i], b[i]);
    if (c != 0) return items_[i].ascending ? c < 0 : c > 0;
  }
  return false;
}

namespace {

// Items sorted in one piece between two looks at the call's stop.
constexpr size_t kSortRun = size_t{1} << 15;

// Thrown by the comparison of sort_first once the call's stop is asked
// for, and caught there: a sort's comparisons cannot carry an error.
struct SortStopped {};

// Sorts `items` by `less`, a strict total order, keeping the first `keep`.
// A long sort is cut into runs of kSortRun items sorted one by one, then
// merged pairwise, with the call's stop looked at between two pieces of
// work; and inside a piece, once its comparisons have counted
// DEADLINE_CHECK_INTERVAL steps (keys that are long nested lists compare
// element by element, counting the elements, graph/walk_steps.h). Once the
// stop is asked for, the items are left in some order (the same items, or
// for items that are positions, possibly some twice) and the caller's check
// (check_query_deadline) reports the stop. False when stopped: then the
// items are left in some order, and when a comparison was cut off, one
// item may have taken another's place (the caller that needs the same
// items puts them back, see restart_positions).
template <typename T, typename Less>
[[nodiscard]] bool sort_first(std::vector<T>& items, size_t keep, Less less) {
  // The thread's step count, its address taken once (each access to a
  // thread-local of a shared library is a call).
  uint64_t& steps = QUERY_STEPS;
  auto checked = [&less, &steps](const T& a, const T& b) {
    const bool before = less(a, b);
    if (steps >= DEADLINE_CHECK_INTERVAL) {
      steps = 0;
      if (QUERY_STOP.stop_requested()) throw SortStopped{};
    }
    return before;
  };
  const size_t n = items.size();
  auto at = [&](size_t i) { return items.begin() + static_cast<ptrdiff_t>(i); };
  try {
    if (keep < n) {
      std::partial_sort(items.begin(), at(keep), items.end(), checked);
      items.resize(keep);
      return true;
    }
    for (size_t begin = 0; begin < n; begin += kSortRun) {
      if (QUERY_STOP.stop_requested()) return false;
      std::sort(at(begin), at(std::min(begin + kSortRun, n)), checked);
    }
    for (size_t width = kSortRun; width < n; width *= 2) {
      for (size_t begin = 0; begin + width < n; begin += 2 * width) {
        if (QUERY_STOP.stop_requested()) return false;
        std::inplace_merge(at(begin), at(begin + width), at(std::min(begin + 2 * width, n)), checked);
      }
    }
  } catch (const SortStopped&) {
    return false;  // the stop is asked for: the caller's check says so
  }
  return true;
}

// The positions 0 .. min(count, keep) - 1, in `positions`: the order
// given back by a sort that was stopped (sort_first), so that what
// follows it moves each row once before the caller's check reports the
// stop.
void restart_positions(std::vector<size_t>& positions, size_t count, size_t keep) {
  positions.resize(std::min(count, keep));
  std::iota(positions.begin(), positions.end(), size_t{0});
}

// The digit counts of a radix sort of 64-bit keys, digits of kRadixBits,
// gathered key by key.
class RadixCounts {
 public:
  static constexpr unsigned kRadixBits = 11;
  static constexpr size_t kBuckets = size_t{1} << kRadixBits;
  static constexpr uint64_t kMask = kBuckets - 1;
  static constexpr unsigned kDigits = (64 + kRadixBits - 1) / kRadixBits;

  void add(uint64_t key) {
    for (unsigned d = 0; d < kDigits; ++d) ++counts_[d * kBuckets + ((key >> (d * kRadixBits)) & kMask)];
  }
  // The counts of digit d.
  size_t* digit(unsigned d) { return counts_.data() + d * kBuckets; }

 private:
  std::vector<size_t> counts_ = std::vector<size_t>(kDigits * kBuckets);
};

// The digits of a radix sort of `n` items whose keys `counts` holds that
// are not the same in every item (`any_key`: one item's key), least
// significant first: each takes a pass, the others none.
struct RadixPasses {
  std::array<unsigned, RadixCounts::kDigits> digits{};
  unsigned count = 0;
};

RadixPasses radix_passes(RadixCounts& counts, uint64_t any_key, size_t n) {
  RadixPasses passes;
  for (unsigned d = 0; d < RadixCounts::kDigits; ++d) {
    if (n > 0 && counts.digit(d)[(any_key >> (d * RadixCounts::kRadixBits)) & RadixCounts::kMask] != n) {
      passes.digits[passes.count++] = d;
    }
  }
  return passes;
}

// One pass of a radix sort by digit d: turns the digit's counts into first
// positions and hands the items from[0, n), in order, with their places to
// put(position, item), so that equal digits keep their order. Looks at the
// call's stop between pieces of kSortRun items, as sort_first does: once
// it is asked for, it stops and answers false.
template <typename T, typename Put>
bool radix_pass(const T* from, size_t n, RadixCounts& counts, unsigned d, Put&& put) {
  size_t* offsets = counts.digit(d);
  const unsigned shift = d * RadixCounts::kRadixBits;
  size_t total = 0;
  for (size_t b = 0; b < RadixCounts::kBuckets; ++b) total += std::exchange(offsets[b], total);
  for (size_t begin = 0; begin < n; begin += kSortRun) {
    if (QUERY_STOP.stop_requested()) return false;
    const size_t end = std::min(begin + kSortRun, n);
    for (size_t i = begin; i < end; ++i) put(offsets[(from[i].key >> shift) & RadixCounts::kMask]++, from[i]);
  }
  return true;
}

// Sorts `items` stably by `key`, least significant digit first (a radix
// sort: every pass keeps the order of equal digits), and hands the items
// to emit(position, item) in their sorted order; `counts` holds exactly
// the items' keys. A digit all items share takes no pass, and the last
// pass hands the items to emit rather than moving them. Looks at the
// call's stop between pieces of kSortRun items, as sort_first does: once it
// is asked for, it stops and answers false, some positions never emitted
// (`items` then still holds every item, in some order).
template <typename T, typename Emit>
bool radix_sort_counted(std::vector<T>& items, RadixCounts& counts, Emit&& emit) {
  const size_t n = items.size();
  const RadixPasses passes = radix_passes(counts, n > 0 ? items[0].key : 0, n);
  std::vector<T> moved;
  for (unsigned p = 0; p < passes.count; ++p) {
    if (p + 1 == passes.count) return radix_pass(items.data(), n, counts, passes.digits[p], emit);
    if (moved.empty()) moved.resize(n);
    if (!radix_pass(items.data(), n, counts, passes.digits[p], [&](size_t at, const T& item) { moved[at] = item; })) {
      return false;
    }
    items.swap(moved);
  }
  for (size_t i = 0; i < n; ++i) emit(i, items[i]);
  return true;
}

// Below this many items a comparison sort beats the radix sort's counts.
constexpr size_t kRadixMin = 4096;

// Sorts `items` stably by `key` and hands them to emit(position, item) in
// that order: radix_sort_counted, or for fewer than kRadixMin items (too
// few to need a look at the stop) a stable comparison sort. False when
// the call's stop cut it short (see radix_sort_counted).
template <typename T, typename Emit>
bool sort_by_key_stably(std::vector<T>& items, Emit&& emit) {
  if (items.size() < kRadixMin) {
    std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.key < b.key; });
    for (size_t i = 0; i < items.size(); ++i) emit(i, items[i]);
    return true;
  }
  RadixCounts counts;
  for (size_t begin = 0; begin < items.size(); begin += kSortRun) {
    if (QUERY_STOP.stop_requested()) return false;
    for (size_t i = begin; i < std::min(begin + kSortRun, items.size()); ++i) counts.add(items[i].key);
  }
  return radix_sort_counted(items, counts, emit);
}

// Sorts `items` stably by `key`: a radix sort whose digit counts `counts`
// holds (nullptr: fewer than kRadixMin items, put in order by a stable
// comparison sort instead). The passes go back and forth between `items`
// and one more block of the same size, so that nothing else is written.
// Cut short by the call's stop, it leaves every item in `items`, in some
// order, and answers false.
bool sort_keyed_rows(KeyedRows& items, RadixCounts* counts) {
  using Item = KeyedRows::Item;
  const size_t n = items.size();
  if (counts == nullptr) {
    assert(n < kRadixMin);
    std::stable_sort(items.data(), items.data() + n, [](const Item& a, const Item& b) { return a.key < b.key; });
    return true;
  }
  const RadixPasses passes = radix_passes(*counts, n > 0 ? items[0].key : 0, n);
  KeyedRows moved;
  for (unsigned p = 0; p < passes.count; ++p) {
    if (moved.size() != n) moved.resize_unwritten(n);
    Item* to = moved.data();
    if (!radix_pass(items.data(), n, *counts, passes.digits[p], [to](size_t at, const Item& item) { to[at] = item; })) {
      return false;
    }
    items.swap(moved);
  }
  return true;
}

// Sorts `items` stably by `key`. Cut short by the call's stop, it leaves
// every item in `items`, in some order, and answers false.
template <typename T>
bool radix_sort(std::vector<T>& items) {
  std::vector<T> sorted(items.size());
  if (!sort_by_key_stably(items, [&](size_t at, const T& item) { sorted[at] = item; })) return false;
  items.swap(sorted);
  return true;
}

// Sorts items[begin, end) stably by `key`: the radix sort for a long range,
// a stable comparison sort for a short one. False when the call's stop cut
// it short (the range then holds its items in some order).
template <typename T>
bool sort_range_by_key(std::vector<T>& items, size_t begin, size_t end) {
  auto first = items.begin() + static_cast<ptrdiff_t>(begin);
  auto last = items.begin() + static_cast<ptrdiff_t>(end);
  if (begin == 0 && end == items.size()) return radix_sort(items);
  if (end - begin < kRadixMin) {
    std::stable_sort(first, last, [](const T& a, const T& b) { return a.key < b.key; });
    return true;
  }
  std::vector<T> part(first, last);
  if (!radix_sort(part)) return false;
  std::copy(part.begin(), part.end(), first);
  return true;
}

// Texts in byte order (unsigned bytes, a proper prefix first), seven bytes
// at a time. The code of a text at `depth` holds its bytes [depth, depth +
// 7), zero past its end, in the high 56 bits, the first byte highest, and
// in the low byte how many bytes it has from `depth` on, at most 8. Two
// texts whose first `depth` bytes are equal are in the order of their
// codes, except when the codes are equal and end in 8: both texts go on
// past depth + 7, and their codes there decide. (When the windows are
// equal and a text ends inside its window, the other text holds zeros
// where it has none: it is a prefix of the other, and the smaller count
// puts it first.)
constexpr size_t kTextStep = 7;
constexpr uint64_t kTextGoesOn = kTextStep + 1;

inline uint64_t text_code(std::string_view text, size_t depth) {
  const size_t left = text.size() > depth ? text.size() - depth : 0;
  unsigned char window[8] = {};
  if (left > 0) std::memcpy(window, text.data() + depth, std::min(left, kTextStep));
  uint64_t word;
  std::memcpy(&word, window, sizeof word);
  return __builtin_bswap64(word) | std::min<uint64_t>(left, kTextGoesOn);
}

// The sort key of a text's code: all bits flipped for descending.
inline uint64_t text_key(std::string_view text, size_t depth, bool ascending) {
  const uint64_t code = text_code(text, depth);
  return ascending ? code : ~code;
}

// Ranges of texts this short are put in order by comparing their texts.
constexpr size_t kTextCompareMax = 16;

// Sorts `items` stably in the order of their texts, text_at(item) (a
// std::string_view), ascending or descending: equal texts keep their order.
// Each item's `key` holds text_key(text, 0, ascending) on entry and is
// overwritten. The items go in order of their first seven bytes by the
// radix sort; every range of items that still tie and go on is then put
// in order by the next seven bytes, and so on (a range of at most
// kTextCompareMax items by comparing the rest of the texts), the ranges
// left to do on an explicit stack. Looks at the call's stop between
// pieces of work, as sort_first does: once it is asked for, it answers
// false and leaves the items in some order.
template <typename T, typename TextAt>
bool sort_by_text_stably(std::vector<T>& items, TextAt&& text_at, bool ascending) {
  struct Range {
    size_t begin, end, depth;
  };
  std::vector<Range> ranges;
  // Pushes the ranges of items[begin, end), sorted by their codes at
  // `depth`, that tie and go on.
  auto push_ties = [&](size_t begin, size_t end, size_t depth) {
    for (size_t i = begin; i < end;) {
      size_t j = i + 1;
      while (j < end && items[j].key == items[i].key) ++j;
      const uint64_t code = ascending ? items[i].key : ~items[i].key;
      if (j - i > 1 && (code & 0xFF) == kTextGoesOn) ranges.push_back({i, j, depth + kTextStep});
      i = j;
    }
  };
  if (!sort_range_by_key(items, 0, items.size())) return false;
  push_ties(0, items.size(), 0);
  size_t work = 0;
  while (!ranges.empty()) {
    const Range r = ranges.back();
    ranges.pop_back();
    work += r.end - r.begin;
    if (work >= kSortRun) {
      work = 0;
      if (QUERY_STOP.stop_requested()) return false;
    }
    auto first = items.begin() + static_cast<ptrdiff_t>(r.begin);
    auto last = items.begin() + static_cast<ptrdiff_t>(r.end);
    if (r.end - r.begin <= kTextCompareMax) {
      // Every text here has more than r.depth bytes (its code ended in
      // kTextGoesOn at the depth before).
      std::stable_sort(first, last, [&](const T& a, const T& b) {
        // char_traits<char> compares as unsigned char: byte by byte.
        const int c = text_at(a).substr(r.depth).compare(text_at(b).substr(r.depth));
        return ascending ? c < 0 : c > 0;
      });
      continue;
    }
    for (auto it = first; it != last; ++it) it->key = text_key(text_at(*it), r.depth, ascending);
    if (!sort_range_by_key(items, r.begin, r.end)) return false;
    push_ties(r.begin, r.end, r.depth);
  }
  return true;
}

// An Integer key as an unsigned number in the same order (the sign bit
// flipped), every bit flipped again for descending.
inline uint64_t radix_flip(bool ascending) { return ascending ? uint64_t{1} << 63 : ~(uint64_t{1} << 63); }
inline uint64_t radix_key(int64_t key, bool ascending) { return static_cast<uint64_t>(key) ^ radix_flip(ascending); }
// The Integer of a radix_key.
inline int64_t integer_of_radix_key(uint64_t key, bool ascending) {
  return static_cast<int64_t>(key ^ radix_flip(ascending));
}

// The two kinds of a single key that are sorted by their plain values,
// which compare_sort_keys compares directly and which need no normalising:
// every row's key an Integer, or every row's key a String.
enum class PlainKind : uint8_t { Integer, String };

// The plain kind of a key's value (nullptr: a row without one), or nullopt.
inline std::optional<PlainKind> plain_kind(const PropertyValue* p) {
  if (p == nullptr) return std::nullopt;
  if (p->is_integer()) return PlainKind::Integer;
  if (p->is_string()) return PlainKind::String;
  return std::nullopt;
}

// The sort key of a plain value of `kind`: radix_key for an Integer, the
// text_key of a String's first bytes; nullopt when the value is of another
// kind (or nullptr).
inline std::optional<uint64_t> plain_key(const PropertyValue* p, PlainKind kind, bool ascending) {
  if (p == nullptr) return std::nullopt;
  if (kind == PlainKind::Integer) {
    if (!p->is_integer()) return std::nullopt;
    return radix_key(p->as_integer(), ascending);
  }
  if (!p->is_string()) return std::nullopt;
  return text_key(p->as_string(), 0, ascending);
}

// Sorts `entries`, in arrival order and each with its plain_key, stably in
// the order of their values (text_at(entry) gives the String of an entry
// of kind String), and hands them to emit(position, entry) in that order.
// False when the call's stop cut it short: some positions are then never
// emitted, and `entries` still holds every entry, in some order.
template <typename T, typename TextAt, typename Emit>
bool sort_plain_entries(std::vector<T>& entries, PlainKind kind, bool ascending, TextAt&& text_at, Emit&& emit) {
  if (kind == PlainKind::Integer) return sort_by_key_stably(entries, emit);
  if (!sort_by_text_stably(entries, text_at, ascending)) return false;
  for (size_t i = 0; i < entries.size(); ++i) emit(i, entries[i]);
  return true;
}

// The first `keep` of `count` row numbers in the order of a single key whose
// values are all Integers or all Strings (PlainKind), ties by row number,
// so that the order is the stable sort's; nullopt when a key is anything
// else. key_at(i) gives row i's key, normalised, or nullptr for a row
// without one (then nullopt); the keys are read where they are, never
// copied. Cut short by the call's stop, the numbers are all there, in some
// order.
template <typename KeyAt>
std::optional<std::vector<size_t>> positions_by_plain_key(size_t count, KeyAt&& key_at, bool ascending,
                                                          size_t keep) {
  auto property_at = [&](size_t i) -> const PropertyValue* {
    const Value* v = key_at(i);
    return v != nullptr && v->is_property() ? &v->as_property() : nullptr;
  };
  const std::optional<PlainKind> kind = count > 0 ? plain_kind(property_at(0)) : std::nullopt;
  if (!kind) return std::nullopt;
  struct Entry {
    uint64_t key;
    size_t position;
  };
  std::vector<Entry> entries(count);
  for (size_t i = 0; i < count; ++i) {
    const std::optional<uint64_t> key = plain_key(property_at(i), *kind, ascending);
    if (!key) return std::nullopt;
    entries[i] = {*key, i};
  }
  auto text_at = [&](const Entry& e) { return property_at(e.position)->as_string(); };
  if (keep < count) {
    // Equal keys by row number: a total order, so that any sort gives the
    // stable order.
    const bool sorted = sort_first(entries, keep, [&](const Entry& a, const Entry& b) {
      if (a.key != b.key) return a.key < b.key;
      if (*kind == PlainKind::String) {
        // char_traits<char> compares as unsigned char: byte by byte.
        const int c = text_at(a).compare(text_at(b));
        if (c != 0) return ascending ? c < 0 : c > 0;
      }
      return a.position < b.position;
    });
    if (!sorted) {
      std::vector<size_t> positions;
      restart_positions(positions, count, keep);
      return positions;
    }
  } else {
    std::vector<Entry> sorted(count);
    if (sort_plain_entries(entries, *kind, ascending, text_at, [&](size_t at, const Entry& e) { sorted[at] = e; })) {
      entries.swap(sorted);
    }
  }
  std::vector<size_t> positions;
  positions.reserve(entries.size());
  for (const Entry& e : entries) positions.push_back(e.position);
  return positions;
}

// The order of rows by a single key that every row binds to an Integer or
// every row to a String (PlainKind), read where the rows hold it: (key,
// row) pairs gathered batch by batch as the rows arrive (while their rows
// are still in the cache), then put in order by the stable radix sort
// (texts by their first bytes, then ties by the bytes after), which leaves
// equal keys in arrival order. Integer keys are counted digit by digit as
// they arrive, once there are enough of them for the radix sort, so that
// the sort reads the pairs only to move them. Gives up, for good, at the
// first row whose key is of another kind than the first row's.
class PlainKeyOrder {
 public:
  // `possible` only for a single key.
  PlainKeyOrder(const SortKeys& keys, bool possible)
      : keys_(keys), ascending_(possible && keys.items().front().ascending), possible_(possible) {
    assert(!possible || keys.size() == 1);
  }

  bool possible() const { return possible_; }
  // Reads the keys of a batch of rows, and keeps the batch at the end of
  // `kept` unless every row of it holds nothing but its Integer key (in
  // the keys' layout, the key's slot its one binding, a plain value): such
  // a batch is let go, its rows standing as items without a row. Giving
  // up puts the rows let go back into `kept`, made again from their keys,
  // so that `kept` holds every row in arrival order.
  void add(std::vector<Record>& rows, std::vector<std::vector<Record>>& kept) {
    if (!possible_) {
      kept.push_back(std::move(rows));
      return;
    }
    if (!kind_) kind_ = plain_kind(property_of(rows.front()));
    if (kind_ == PlainKind::Integer) {
      keyed_.reserve_more(rows.size());
      if (!counts_ && keyed_.size() + rows.size() >= kRadixMin) {
        counts_.emplace();
        for (size_t i = 0; i < keyed_.size(); ++i) counts_->add(keyed_[i].key);
      }
    }
    const size_t first = kind_ == PlainKind::Integer ? keyed_.size() : 0;
    bool only_keys = kind_ == PlainKind::Integer && keys_.layout() != nullptr;
    // The rows are read in turn: the row a few places ahead is fetched
    // early.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i + kAhead < rows.size()) {
        const auto* ahead = reinterpret_cast<const char*>(&rows[i + kAhead]);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      Record& row = rows[i];
      const std::optional<uint64_t> key = kind_ ? plain_key(property_of(row), *kind_, ascending_) : std::nullopt;
      if (!key) {
        give_up(kept, first);
        kept.push_back(std::move(rows));
        return;
      }
      if (kind_ == PlainKind::Integer) {
        if (only_keys) only_keys = holds_only_its_key(row);
        keyed_.push_back({*key, &row});
        if (counts_) counts_->add(*key);
      } else {
        texts_.push_back({*key, &row});
      }
    }
    if (!only_keys) {
      kept.push_back(std::move(rows));
      return;
    }
    for (size_t i = first; i < keyed_.size(); ++i) keyed_[i].row = nullptr;
    rows = {};
  }
  // The slot of the rows that hold nothing but their key (see add); valid
  // once such a row has been read.
  uint32_t key_slot() const { return key_slot_; }
  // The rows in order, in `keyed` for Integer keys, else in `order`; once.
  // Cut short by the call's stop, the rows are all there, in some order.
  void take(std::vector<Record*>& order, KeyedRows& keyed) {
    assert(possible_);
    if (kind_ == PlainKind::Integer) {
      sort_keyed_rows(keyed_, counts_ ? &*counts_ : nullptr);
      keyed = std::move(keyed_);
      counts_.reset();
      return;
    }
    order.resize(texts_.size());
    if (!texts_.empty()) {
      auto text_at = [&](const TextEntry& e) { return property_of(*e.row)->as_string(); };
      if (!sort_plain_entries(texts_, PlainKind::String, ascending_, text_at,
                              [&](size_t at, const TextEntry& e) { order[at] = e.row; })) {
        for (size_t i = 0; i < texts_.size(); ++i) order[i] = texts_[i].row;
      }
    }
    texts_ = {};
  }

 private:
  struct TextEntry {
    uint64_t key;
    Record* row;
  };
  // The key's property value as the row binds it, or nullptr.
  const PropertyValue* property_of(const Record& row) const {
    const Value* v = keys_.bound_key(row, 0);
    return v != nullptr && v->is_property() ? &v->as_property() : nullptr;
  }
  // True when the row holds nothing but its key, a plain value in a slot of
  // the keys' layout, so that the row is made again from its key alone.
  bool holds_only_its_key(const Record& row) {
    const uint32_t* slot = keys_.key_slot(row, 0);
    if (slot == nullptr || !row.copies_by_bytes() || row.size() != 1) return false;
    key_slot_ = *slot;
    return true;
  }
  // Gives up the order by plain keys; the rows of the first `read` items,
  // arrived before the batch being read, go back into `kept` in arrival
  // order, those let go made again from their keys. Looks at the call's
  // stop between pieces of kSortRun rows made: once it is asked for, the
  // rows not yet made are dropped (the caller's check reports the stop).
  void give_up(std::vector<std::vector<Record>>& kept, size_t read) {
    possible_ = false;
    if (kind_ == PlainKind::Integer) {
      std::vector<std::vector<Record>> all;
      size_t next_kept = 0;
      bool stopped = false;
      for (size_t i = 0; i < read && !stopped;) {
        if (keyed_[i].row != nullptr) {
          // A kept batch, whole: its rows are the next items.
          assert(next_kept < kept.size() && !kept[next_kept].empty() && &kept[next_kept].front() == keyed_[i].row);
          i += kept[next_kept].size();
          all.push_back(std::move(kept[next_kept++]));
          continue;
        }
        std::vector<Record> made;
        for (; i < read && keyed_[i].row == nullptr; ++i) {
          if (made.size() % kSortRun == kSortRun - 1 && QUERY_STOP.stop_requested()) {
            stopped = true;
            break;
          }
          made.emplace_back(keys_.layout());
          made.back().set_slot(key_slot_, Value::integer(integer_of_radix_key(keyed_[i].key, ascending_)));
        }
        all.push_back(std::move(made));
      }
      assert(stopped || next_kept == kept.size());
      while (next_kept < kept.size()) all.push_back(std::move(kept[next_kept++]));
      kept = std::move(all);
    }
    keyed_ = {};
    counts_.reset();
    texts_ = {};
  }

  const SortKeys& keys_;
  bool ascending_;
  bool possible_;
  std::optional<PlainKind> kind_;  // set by the first row
  KeyedRows keyed_;                // Integer keys
  std::optional<RadixCounts> counts_;  // keyed_'s digits, once kRadixMin are near
  std::vector<TextEntry> texts_;   // String keys
  uint32_t key_slot_ = 0;          // see holds_only_its_key
};

// The numbers of the first `keep` of `count` rows in the stable order of
// their keys (order.size() > 0 keys per row in `keys`).
std::vector<size_t> sorted_positions(size_t count, std::span<const Value> keys, const SortKeys& order, size_t keep) {
  const size_t width = order.size();
  assert(width > 0 && keys.size() == count * width);
  if (width == 1) {
    if (auto plain = positions_by_plain_key(
            count, [&](size_t i) { return &keys[i]; }, order.items().front().ascending, keep)) {
      return std::move(*plain);
    }
  }
  std::vector<size_t> positions(count);
  std::iota(positions.begin(), positions.end(), size_t{0});
  // Equal keys by row number: a total order, so that any sort gives the
  // stable order.
  const bool sorted = sort_first(positions, keep, [&](size_t x, size_t y) {
    std::span<const Value> a = keys.subspan(x * width, width), b = keys.subspan(y * width, width);
    if (order.before(a, b)) return true;
    if (order.before(b, a)) return false;
    return x < y;
  });
  if (!sorted) restart_positions(positions, count, keep);
  return positions;
}

// Keeps the first `keep` rows in the order of their keys, with their keys,
// in that order.
void keep_first_rows(std::vector<Record>& rows, std::vector<Value>& keys, const SortKeys& order, size_t keep) {
  const size_t width = order.size();
  const std::vector<size_t> positions = sorted_positions(rows.size(), keys, order, keep);
  std::vector<Record> kept_rows;
  std::vector<Value> kept_keys;
  kept_rows.reserve(positions.size());
  kept_keys.reserve(positions.size() * width);
  for (size_t i : positions) {
    kept_rows.push_back(std::move(rows[i]));
    for (size_t k = 0; k < width; ++k) kept_keys.push_back(std::move(keys[i * width + k]));
  }
  rows = std::move(kept_rows);
  keys = std::move(kept_keys);
}

// Appends the rows row_at(from) .. row_at(from + count - 1) to `out`, of
// the `total` that row_at reaches; where row_at(i) is nullptr, make(out, i)
// appends the row instead. A row that copies by its bytes is copied, so
// that its place is only read, never written; the others are moved. The
// rows are scattered over their batches: the row a few places ahead is
// fetched early, as many bytes as a copy of it reads.
template <typename RowAt, typename Make>
void append_in_order(std::vector<Record>& out, size_t from, size_t count, size_t total, RowAt&& row_at,
                     Make&& make) {
  constexpr size_t kAhead = 24;
  size_t span = 0;  // from the first row held
  for (size_t i = from; i < from + count; ++i) {
    if (i + kAhead < total) {
      if (const Record* ahead_row = row_at(i + kAhead); ahead_row != nullptr) {
        if (span == 0) span = ahead_row->bytes_read_by_copy();
        const auto* ahead = reinterpret_cast<const char*>(ahead_row);
        for (size_t at = 0; at < span; at += 64) __builtin_prefetch(ahead + at);
        __builtin_prefetch(ahead + span - 1);
      }
    }
    Record* row = row_at(i);
    if (row == nullptr) {
      make(out, i);
    } else if (row->copies_by_bytes()) {
      out.push_back(*row);
    } else {
      out.push_back(std::move(*row));
    }
  }
}

}  // namespace

void sort_rows_by_keys(std::vector<Record>& rows, std::span<const Value> keys, const SortKeys& order, size_t keep) {
  const size_t width = order.size();
  assert(keys.size() == rows.size() * width);
  if (width == 0) {
    if (keep < rows.size()) rows.resize(keep);
    return;
  }
  std::vector<size_t> positions = sorted_positions(rows.size(), keys, order, keep);
  if (positions.size() < rows.size()) {
    std::vector<Record> kept;
    kept.reserve(positions.size());
    for (size_t i : positions) kept.push_back(std::move(rows[i]));
    rows = std::move(kept);
    return;
  }
  // The rows go to their places in place, one cycle of the permutation
  // at a time (row positions[i] belongs at i), so no second list of rows
  // is built; a placed position is marked by pointing at itself.
  for (size_t start = 0; start < rows.size(); ++start) {
    if (positions[start] == start) continue;
    Record held = std::move(rows[start]);
    size_t at = start;
    while (positions[at] != start) {
      const size_t from = positions[at];
      rows[at] = std::move(rows[from]);
      positions[at] = at;
      at = from;
    }
    rows[at] = std::move(held);
    positions[at] = at;
  }
}

EvalResult<bool> compare_order_by(const Record& a, const Record& b, const std::vector<SortItem>& order_by,
                                  const GraphStore& store) {
  SortKeys keys(order_by, nullptr);
  std::vector<Value> values;
  values.reserve(2 * keys.size());
  if (auto r = keys.append_keys(a, store, values); !r) return std::unexpected(std::move(r.error()));
  if (auto r = keys.append_keys(b, store, values); !r) return std::unexpected(std::move(r.error()));
  std::span<const Value> all(values);
  return keys.before(all.first(keys.size()), all.subspan(keys.size()));
}

bool compare_strings(const ProjectionItem& a, const ProjectionItem& b) {
  auto text = [](const ProjectionItem& item) -> std::string_view {
    const auto* variable = item.expression.as<Expression::Variable>();
    return variable != nullptr ? std::string_view(variable->name) : std::string_view();
  };
  // char_traits<char> compares as unsigned char: byte by byte.
  return text(a) < text(b);
}

// ---------------------------------------------------------------------------
// SortOperator

SortOperator::SortOperator(std::vector<SortItem> order_by, OperatorPtr child,
                           std::shared_ptr<const SlotLayout> layout)
    : keys_(std::move(order_by), std::move(layout)), child_(std::move(child)) {}

template <typename PullBatch>
EvalResult<SortOperator::Sorted> SortOperator::materialize(const GraphStore& store, bool writes_below,
                                                           PullBatch&& pull) {
  const size_t width = keys_.size();
  // Read pulls under a small bound evaluate each batch's keys as it comes
  // and drop the rows that can no longer be among the first keep_ whenever
  // twice that many are held, so memory follows keep_, not the input. Pulls
  // for write wait for the child's end, so that the keys see every write
  // below. Either way the first failing key in arrival order is the error,
  // and the child's own error, if it has one, comes first.
  const bool early = !writes_below && width > 0 && keep_ <= SIZE_MAX / 4;
  const size_t prune_at = early ? std::max<size_t>(2 * keep_, BATCH_SIZE) : SIZE_MAX;
  Sorted sorted;
  // A whole sort by one key read from the rows as they arrive.
  PlainKeyOrder by_plain(keys_, !early && width == 1 && keep_ == SIZE_MAX);
  std::vector<Record> rows;  // the early path's rows, kept in order
  std::vector<Value> keys;
  std::optional<ExecutionError> key_error;
  while (true) {
    BatchResult batch = pull();
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (!batch->has_value()) break;
    if (key_error) continue;
    std::vector<Record>& more = (*batch)->rows;
    if (auto going = count_query_steps(more.size()); !going) return std::unexpected(std::move(going.error()));
    if (!early) {
      // Kept as they come: no row moves again before it is handed out.
      if (!more.empty()) {
        // The rows kept stay where they are.
        by_plain.add(more, sorted.batches);
      }
      continue;
    }
    if (rows.empty()) {
      rows = std::move(more);
    } else {
      rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    for (size_t i = keys.size() / width; i < rows.size(); ++i) {
      if (auto r = keys_.append_keys(rows[i], store, keys); !r) {
        key_error = std::move(r.error());
        break;
      }
    }
    if (!key_error && rows.size() >= prune_at) keep_first_rows(rows, keys, keys_, keep_);
  }
  if (key_error) return std::unexpected(std::move(*key_error));
  if (early) {
    // Every row's keys are read; the rows held are sorted like any other.
    if (!rows.empty()) sort_rows_by_keys(rows, keys, keys_, keep_);
    if (auto going = check_query_deadline(); !going) return std::unexpected(std::move(going.error()));
    sorted.order.reserve(rows.size());
    for (Record& row : rows) sorted.order.push_back(&row);
    if (!rows.empty()) sorted.batches.push_back(std::move(rows));  // the rows stay where they are
    return sorted;
  }
  size_t count = 0;
  for (const auto& b : sorted.batches) count += b.size();
  if (by_plain.possible()) {
    by_plain.take(sorted.order, sorted.keyed);
    sorted.key_slot = by_plain.key_slot();
    if (auto going = check_query_deadline(); !going) return std::unexpected(std::move(going.error()));
    return sorted;
  }
  std::vector<Record*> arrival;
  arrival.reserve(count);
  for (auto& b : sorted.batches) {
    for (Record& row : b) arrival.push_back(&row);
  }
  if (width == 0) {
    if (keep_ < arrival.size()) arrival.resize(keep_);
    sorted.order = std::move(arrival);
    return sorted;
  }
  // A single key every row binds, all Integers or all Strings (which need
  // no normalising), is sorted where the rows hold it: nothing is copied,
  // and nothing evaluated, so nothing can fail.
  if (width == 1) {
    auto bound = [&](size_t i) { return keys_.bound_key(*arrival[i], 0); };
    if (auto plain = positions_by_plain_key(count, bound, keys_.items().front().ascending, keep_)) {
      if (auto going = check_query_deadline(); !going) return std::unexpected(std::move(going.error()));
      sorted.order.reserve(plain->size());
      for (size_t i : *plain) sorted.order.push_back(arrival[i]);
      return sorted;
    }
  }
  // Every row's keys once, in one flat list (a single row's too: a key
  // that fails is an error whatever the row count); then a stable sort of
  // the row numbers.
  keys.reserve(count * width);
  for (const Record* row : arrival) {
    if (auto r = keys_.append_keys(*row, store, keys); !r) return std::unexpected(std::move(r.error()));
  }
  const std::vector<size_t> positions = sorted_positions(count, keys, keys_, keep_);
  if (auto going = check_query_deadline(); !going) return std::unexpected(std::move(going.error()));
  sorted.order.reserve(positions.size());
  for (size_t i : positions) sorted.order.push_back(arrival[i]);
  return sorted;
}

template <typename Compute>
BatchResult SortOperator::next_sorted(size_t n, Compute&& compute) {
  if (n == 0) return end_of_batches();
  if (!sorted_) {
    EvalResult<Sorted> made = compute();
    if (!made) return std::unexpected(std::move(made.error()));
    sorted_ = std::move(*made);
    position_ = 0;
  }
  const size_t total = sorted_->size();
  if (position_ >= total) return end_of_batches();
  const size_t count = std::min(n, total - position_);
  RecordBatch batch;
  batch.rows.reserve(count);
  if (sorted_->keyed.empty()) {
    append_in_order(batch.rows, position_, count, total, [&](size_t i) { return sorted_->order[i]; },
                    [](std::vector<Record>&, size_t) { assert(false && "every row is held"); });
  } else {
    const bool ascending = keys_.items().front().ascending;
    append_in_order(batch.rows, position_, count, total, [&](size_t i) { return sorted_->keyed[i].row; },
                    [&](std::vector<Record>& out, size_t i) {
                      out.emplace_back(keys_.layout());
                      out.back().set_slot(sorted_->key_slot,
                                          Value::integer(integer_of_radix_key(sorted_->keyed[i].key, ascending)));
                    });
  }
  position_ += count;
  return std::optional<RecordBatch>(std::move(batch));
}

RowResult SortOperator::next(const GraphStore& store) {
  BatchResult batch =
      next_sorted(1, [&] { return materialize(store, false, [&] { return deeper_next_batch(*child_, store, BATCH_SIZE); }); });
  if (!batch) return std::unexpected(std::move(batch.error()));
  if (!*batch) return end_of_rows();
  return std::optional<Record>(std::move((*batch)->rows.front()));
}

RowResult SortOperator::next_mut(GraphStore& store, std::string_view graph) {
  BatchResult batch = next_sorted(
      1, [&] { return materialize(store, true, [&] { return deeper_next_batch_mut(*child_, store, graph, BATCH_SIZE); }); });
  if (!batch) return std::unexpected(std::move(batch.error()));
  if (!*batch) return end_of_rows();
  return std::optional<Record>(std::move((*batch)->rows.front()));
}

BatchResult SortOperator::next_batch(const GraphStore& store, size_t n) {
  return next_sorted(
      n, [&] { return materialize(store, false, [&] { return deeper_next_batch(*child_, store, BATCH_SIZE); }); });
}

BatchResult SortOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  return next_sorted(
      n, [&] { return materialize(store, true, [&] { return deeper_next_batch_mut(*child_, store, graph, BATCH_SIZE); }); });
}

void SortOperator::reset() {
  deeper_reset(*child_);
  sorted_.reset();
  position_ = 0;
}

bool SortOperator::rearm() {
  sorted_.reset();
  position_ = 0;
  return deeper_rearm(*child_);
}

PlanDescription SortOperator::describe() const {
  std::string details;
  for (const SortItem& item : keys_.items()) {
    if (!details.empty()) details += ", ";
    details += plan_expression_text(item.expression);
    details += item.ascending ? " ASC" : " DESC";
  }
  return plan_description("Sort", std::move(details), deeper_describe(*child_));
}

// ---------------------------------------------------------------------------
// SkipOperator

SkipOperator::SkipOperator(uint64_t skip, OperatorPtr child) : skip_(skip), child_(std::move(child)) {}

template <typename Pull>
RowResult SkipOperator::pull_row(Pull&& pull) {
  while (skipped_ < skip_) {
    RowResult row = pull();
    if (!row || !row->has_value()) return row;
    ++skipped_;
  }
  return pull();
}

template <typename Pull>
BatchResult SkipOperator::pull_batch(size_t n, Pull&& pull) {
  if (n == 0) return end_of_batches();
  while (skipped_ < skip_) {
    const uint64_t to_drop = std::min<uint64_t>(skip_ - skipped_, BATCH_SIZE);
    BatchResult batch = pull(static_cast<size_t>(to_drop) + n);
    if (!batch || !batch->has_value()) return batch;
    std::vector<Record>& rows = (*batch)->rows;
    const uint64_t dropped = std::min<uint64_t>(skip_ - skipped_, rows.size());
    skipped_ += dropped;
    if (dropped < rows.size()) {
      rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(dropped));
      return batch;
    }
  }
  return pull(n);
}

RowResult SkipOperator::next(const GraphStore& store) {
  return pull_row([&] { return deeper_next(*child_, store); });
}

RowResult SkipOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull_row([&] { return deeper_next_mut(*child_, store, graph); });
}

BatchResult SkipOperator::next_batch(const GraphStore& store, size_t n) {
  return pull_batch(n, [&](size_t want) { return deeper_next_batch(*child_, store, want); });
}

BatchResult SkipOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  return pull_batch(n, [&](size_t want) { return deeper_next_batch_mut(*child_, store, graph, want); });
}

void SkipOperator::reset() {
  deeper_reset(*child_);
  skipped_ = 0;
}

bool SkipOperator::rearm() {
  skipped_ = 0;
  return deeper_rearm(*child_);
}

PlanDescription SkipOperator::describe() const {
  return plan_description("Skip", std::to_string(skip_), deeper_describe(*child_));
}

// ---------------------------------------------------------------------------
// LimitOperator

LimitOperator::LimitOperator(uint64_t limit, OperatorPtr child) : limit_(limit), child_(std::move(child)) {}

template <typename Pull>
RowResult LimitOperator::pull_row(Pull&& pull) {
  if (returned_ >= limit_) return end_of_rows();
  RowResult row = pull();
  if (row && row->has_value()) ++returned_;
  return row;
}

template <typename Pull>
BatchResult LimitOperator::pull_batch(size_t n, Pull&& pull) {
  if (n == 0 || returned_ >= limit_) return end_of_batches();
  const uint64_t allowed = limit_ - returned_;
  BatchResult batch = pull(static_cast<size_t>(std::min<uint64_t>(allowed, n)));
  if (!batch || !batch->has_value()) return batch;
  std::vector<Record>& rows = (*batch)->rows;
  assert(!rows.empty());
  if (rows.size() > allowed) rows.erase(rows.begin() + static_cast<ptrdiff_t>(allowed), rows.end());
  returned_ += rows.size();
  return batch;
}

RowResult LimitOperator::next(const GraphStore& store) {
  return pull_row([&] { return deeper_next(*child_, store); });
}

EvalResult<void> LimitOperator::finish_writes(GraphStore& store, std::string_view graph) {
  if (returned_ < limit_ || drained_) return {};
  drained_ = true;
  while (true) {
    BatchResult batch = deeper_next_batch_mut(*child_, store, graph, BATCH_SIZE);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (!batch->has_value()) return {};
    if (auto going = count_query_steps((*batch)->rows.size()); !going) return going;
  }
}

RowResult LimitOperator::next_mut(GraphStore& store, std::string_view graph) {
  if (auto done = finish_writes(store, graph); !done) return std::unexpected(std::move(done.error()));
  return pull_row([&] { return deeper_next_mut(*child_, store, graph); });
}

BatchResult LimitOperator::next_batch(const GraphStore& store, size_t n) {
  return pull_batch(n, [&](size_t want) { return deeper_next_batch(*child_, store, want); });
}

BatchResult LimitOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  if (auto done = finish_writes(store, graph); !done) return std::unexpected(std::move(done.error()));
  return pull_batch(n, [&](size_t want) { return deeper_next_batch_mut(*child_, store, graph, want); });
}

void LimitOperator::reset() {
  deeper_reset(*child_);
  returned_ = 0;
  drained_ = false;
}

bool LimitOperator::rearm() {
  returned_ = 0;
  drained_ = false;
  return deeper_rearm(*child_);
}

PlanDescription LimitOperator::describe() const {
  return plan_description("Limit", std::to_string(limit_), deeper_describe(*child_));
}

}  // namespace kestravel
