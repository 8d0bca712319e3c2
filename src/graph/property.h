// PropertyValue: the value of one property of a node or a relationship, with
// its total order, equality, hash and text, debug and JSON forms.
#pragma once

#include <atomic>
#include <bit>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <nlohmann/json_fwd.hpp>

#include "graph/hasher.h"
#include "graph/ids.h"
#include "graph/value_memory.h"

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

// The deepest that lists and maps may nest inside one value: a scalar nests
// 0 levels, [] and {} 1, [[1]] and [{a: []}] 2, a Vector 1. The one bound of
// every path that makes values: query parameters are refused past it, and
// an expression that would build a deeper list or map fails with
// nesting_refusal() (query/eval/value.h), so no deeper value is ever
// returned or stored. The walks of a value (order, equality, hash, text,
// JSON, nesting, freeing) keep the lists and maps they are in on a stack of
// their own, not one frame per level, so a value as deep as this is walked
// on the smallest stack a statement runs on.
inline constexpr size_t kMaxValueNesting = 127;

// A property map (defined below, once PropertyValue is complete).
class PropertyMap;

// A value is 16 bytes: the kind, and its payload in place or behind one
// pointer. Integer, Float, Boolean, DateTime, Null and Strings of up to
// kInlineText bytes are held in place; longer Strings, Arrays, Maps,
// Vectors and Durations on the heap, in one block with a count of the
// values sharing it. A copy shares the block (one atomic increment, however
// large the list or map); a move hands it over (and leaves the source
// Null). The block is never changed while shared: the writable accessors
// (as_array(), as_map() on a non-const value) first give the value a block
// of its own, a copy of the shared one, so every copy still behaves as an
// independent value. Values sharing a block may be copied and destroyed on
// several threads at once; changing one is the usual single writer.
//
// Texts, arrays, maps, vectors and durations handed out by the accessors
// are valid until the value is next assigned, moved from or destroyed, or
// (for the writable accessors' results and what was read before) until a
// writable accessor is next called on it (a String held in place lives
// inside the value itself).
class PropertyValue {
 public:
  // The head of a heap block: the number of values sharing it. A String's
  // bytes follow it; the other kinds' objects are Boxes.
  struct alignas(8) Block {
    std::atomic<uint32_t> refs{1};
    // An Array's or Map's nesting() plus one, once known; 0 until then,
    // and again after a writable accessor hands the payload out. Written
    // by the readers that learn it (all learn the same number).
    mutable std::atomic<uint8_t> nesting{0};
    // `nesting` of a list or map known to hold no list or map.
    static constexpr uint8_t kFlat = 2;
  };
  template <typename T>
  struct Box : Block {
    explicit Box(T v) : value(std::move(v)) {}
    T value;
  };

  // Lists keep their elements in value memory (graph/value_memory.h), as
  // the blocks themselves are.
  using Array = std::vector<PropertyValue, ValueAllocator<PropertyValue>>;
  using Map = PropertyMap;
  using Vector = std::vector<float>;

  // The longest String held in place.
  static constexpr size_t kInlineText = 14;

  PropertyValue() noexcept { init(PropertyKind::Null); }
  PropertyValue(std::string_view s);
  PropertyValue(const std::string& s) : PropertyValue(std::string_view(s)) {}
  PropertyValue(const char* s) : PropertyValue(std::string_view(s)) {}
  PropertyValue(int64_t i) noexcept { init(PropertyKind::Integer, i); }
  PropertyValue(int i) noexcept { init(PropertyKind::Integer, int64_t{i}); }
  PropertyValue(double d) noexcept { init(PropertyKind::Float, d); }
  PropertyValue(bool b) noexcept { init(PropertyKind::Boolean, b); }
  PropertyValue(DateTime t) noexcept { init(PropertyKind::DateTime, t.millis); }
  PropertyValue(Array a);
  PropertyValue(Map m);
  PropertyValue(Vector f);
  PropertyValue(Duration d);
  PropertyValue(std::nullptr_t) noexcept { init(PropertyKind::Null); }

  PropertyValue(const PropertyValue& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    if (on_heap()) share();
  }
  PropertyValue(PropertyValue&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.init(PropertyKind::Null);
  }
  // Both assignments build the new value before they release the old one,
  // so a value may be assigned a part of itself (v = v.as_array()[0]).
  PropertyValue& operator=(const PropertyValue& other) {
    PropertyValue copy(other);
    swap(copy);
    return *this;
  }
  PropertyValue& operator=(PropertyValue&& other) noexcept {
    PropertyValue taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~PropertyValue() {
    if (on_heap()) release();
  }
  void swap(PropertyValue& other) noexcept {
    unsigned char t[sizeof bytes_];
    std::memcpy(t, bytes_, sizeof bytes_);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memcpy(other.bytes_, t, sizeof bytes_);
  }

  static PropertyValue null() { return PropertyValue(); }

  PropertyKind kind() const noexcept { return static_cast<PropertyKind>(bytes_[kKindAt]); }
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
  std::string_view as_string() const {
    assert(is_string());
    if (!on_heap()) {
      return {reinterpret_cast<const char*>(bytes_ + kTextAt), bytes_[kPlaceAt]};
    }
    return {reinterpret_cast<const char*>(block() + 1), long_text_size()};
  }
  int64_t as_integer() const { return word<int64_t>(PropertyKind::Integer); }
  double as_float() const { return word<double>(PropertyKind::Float); }
  bool as_boolean() const { return word<bool>(PropertyKind::Boolean); }
  DateTime as_datetime() const { return DateTime{word<int64_t>(PropertyKind::DateTime)}; }
  const Array& as_array() const { return payload<Array>(PropertyKind::Array); }
  // Writable: the value's own list (a copy of a shared one).
  Array& as_array() {
    own();
    forget_nesting();
    return const_cast<Array&>(payload<Array>(PropertyKind::Array));
  }
  const Map& as_map() const { return payload<Map>(PropertyKind::Map); }
  Map& as_map() {
    own();
    forget_nesting();
    return const_cast<Map&>(payload<Map>(PropertyKind::Map));
  }
  const Vector& as_vector() const { return payload<Vector>(PropertyKind::Vector); }
  const Duration& as_duration() const { return payload<Duration>(PropertyKind::Duration); }
  // True when the payload is held in the value itself (no heap block):
  // its 16 bytes are then its whole state.
  bool held_in_place() const noexcept { return !on_heap(); }
  // Whether another value shares this one's heap block (for tests).
  bool shares_payload() const noexcept {
    return on_heap() && block()->refs.load(std::memory_order_acquire) != 1;
  }

  // How deep lists and maps nest in the value (see kMaxValueNesting),
  // counted up to kMaxValueNesting + 1: a deeper value answers
  // kMaxValueNesting + 1 or + 2. An Array or Map keeps the number in its
  // block once it is known, so asking again costs nothing, and learning it
  // reads each element once (each inner list or map answering from its own
  // block); it never goes deeper than the bound, whatever the value.
  size_t nesting() const noexcept {
    switch (kind()) {
      case PropertyKind::Vector: return 1;
      case PropertyKind::Array:
      case PropertyKind::Map: break;
      default: return 0;
    }
    const uint8_t known = block()->nesting.load(std::memory_order_relaxed);
    if (known != 0) return known - 1u;
    return nesting_within(kMaxValueNesting + 1);
  }
  // An Array or a Map whose nesting its maker already knows: `deepest` is
  // the largest nesting() of its elements (0 when it has none), read as
  // they were put in. The value keeps the number, so nesting() then reads
  // no element. Debug builds check it against the elements.
  static PropertyValue array_of(Array&& a, size_t deepest) {
    PropertyValue out(std::move(a));
    out.keep_deepest(deepest);
    return out;
  }
  static PropertyValue map_of(Map&& m, size_t deepest);
  // Moves element i out of an Array held by this value alone, leaving Null
  // in its place (the list's other elements, and its known flatness, stay).
  PropertyValue take_element(size_t i) noexcept {
    assert(is_array() && !shares_payload());
    Array& a = const_cast<Array&>(payload<Array>(PropertyKind::Array));
    assert(i < a.size());
    // A Null in a flat list leaves it flat; in a deeper one its nesting may
    // drop, and is learnt anew.
    if (known_nesting() != Block::kFlat) forget_nesting();
    return std::move(a[i]);
  }

  // The total order: kinds rank Null, Boolean, Integer, Float, String,
  // DateTime, Array, Map, Vector, Duration; floats (and Vector elements)
  // by float_order, so -0.0 and 0.0 are equal and a NaN equals a NaN of
  // the same bits. Every Integer ranks below every Float, so the two never
  // meet by number here (the numeric meeting is compare_integer_float).
  static std::strong_ordering cmp(const PropertyValue& a, const PropertyValue& b);
  // Strict equality: kinds never equal across, floats by IEEE equality.
  static bool eq(const PropertyValue& a, const PropertyValue& b);

  // Feeds the value's bytes into the hasher: the kind code, then the payload.
  // Values equal under cmp or eq feed equal bytes: floats and Vector
  // elements go in as canonical_float gives them (-0.0 as 0.0).
  void hash(FixedHasher& hasher) const;
  uint64_t hash_value() const;
  // What hash() feeds for a value that is neither an Array nor a Map (the
  // leaf hash_by's callers fall back on).
  static void hash_scalar(const PropertyValue& v, FixedHasher& hasher);
  // The same walk with other rules for what is fed (the hashes of grouping
  // keys): `leaf` feeds each value that is neither an Array nor a Map; an
  // Array feeds its kind code, its element count and its elements; a Map
  // its kind code, its entry count when `count_entries`, and each entry's
  // key bytes, 0xFF and value, in key order. Allocates nothing for a value
  // that is no Array or Map, nor for lists and maps a few levels deep.
  using HashLeaf = void (*)(const PropertyValue&, FixedHasher&);
  static void hash_by(const PropertyValue& v, FixedHasher& hasher, HashLeaf leaf, bool count_entries);
  // The walk of eq with another rule for two values of one kind that are
  // neither Arrays nor Maps (the equality of grouping keys).
  using EqLeaf = bool (*)(const PropertyValue&, const PropertyValue&);
  static bool eq_by(const PropertyValue& a, const PropertyValue& b, EqLeaf leaf);

  std::string fmt() const;        // text form
  std::string fmt_debug() const;  // debug form
  // The value as a literal of the query language: the one form in which
  // every message shows a value, and that reads back as the same value.
  // null, true, 42, -0.0, 1.5, 2.5e-7, 'it\'s' (quotes, backslashes and
  // control characters escaped), [1, 'a'], {name: 'x', `a b`: 1} (keys as
  // name_as_written gives them, in the map's order); a Vector as the list
  // of its numbers, each float widened exactly ([0.5, 0.10000000149011612]);
  // NaN and the infinities as the divisions
  // that give them (0.0 / 0.0, 1.0 / 0.0, -1.0 / 0.0); a DateTime as
  // datetime.fromepoch(seconds[, nanoseconds]); a Duration as the ISO
  // text duration() reads back into the same four parts
  // (duration_literal, graph/message_text.h: duration('P1Y2DT0.5S')).
  // Walks nested lists and maps with an explicit stack.
  std::string fmt_literal() const;
  // The JSON value: a String a string, an Integer or a DateTime (its epoch
  // milliseconds) an integer, a Float or a Vector's element a float number
  // (NaN and the infinities too: the in-memory JSON value holds them, JSON
  // text writes them as null), an Array an array, a Map an object, a
  // Duration an object of its four parts, Null null.
  nlohmann::json to_json() const;

  friend bool operator==(const PropertyValue& a, const PropertyValue& b) { return eq(a, b); }

 private:
  // The bytes: [0] the kind code; [1] kOnHeap when the payload is on the
  // heap, else the length of a String held in place (0 for other kinds);
  // [2, 16) a String's bytes held in place; or [2, 8) the length of a
  // String on the heap and [8, 16) the word: an Integer, Float, Boolean or
  // DateTime, or the pointer to the heap payload (a String's bytes, or an
  // Array, Map, Vector or Duration object).
  static constexpr size_t kKindAt = 0, kPlaceAt = 1, kTextAt = 2, kWordAt = 8;
  static constexpr unsigned char kOnHeap = 0xFF;
  static_assert(kInlineText == 16 - kTextAt && kInlineText < kOnHeap);

  bool on_heap() const noexcept { return bytes_[kPlaceAt] == kOnHeap; }
  // The nesting when it is at most `room`, else room + 1 or + 2, for an
  // Array or Map whose block does not know it yet (out of line).
  size_t nesting_within(size_t room) const noexcept;
  // The nesting the block keeps, or 0 while it does not know it; for an
  // Array or a Map only.
  uint8_t known_nesting() const noexcept { return block()->nesting.load(std::memory_order_relaxed); }
  void keep_nesting(size_t levels) const noexcept {
    if (levels <= kMaxValueNesting + 1) block()->nesting.store(static_cast<uint8_t>(levels + 1), std::memory_order_relaxed);
  }
  // A payload handed out writable may change: its nesting is learnt anew.
  void forget_nesting() noexcept { block()->nesting.store(0, std::memory_order_relaxed); }
  // Debug builds: asserts that `deepest` is the largest nesting() of the
  // Array's or Map's elements.
  void check_deepest(size_t deepest) const;
  // Keeps the nesting of an Array or Map whose maker knows the largest
  // nesting() of its elements, `deepest` (checked in debug builds).
  void keep_deepest(size_t deepest) const noexcept {
    keep_nesting(deepest + 1);
#ifndef NDEBUG
    check_deepest(deepest);
#endif
  }

  void init(PropertyKind kind) noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
    bytes_[kKindAt] = static_cast<unsigned char>(kind);
  }
  template <typename T>
  void init(PropertyKind kind, T word) noexcept {
    init(kind);
    std::memcpy(bytes_ + kWordAt, &word, sizeof word);
  }
  // Takes ownership of the heap block `p` (made for `kind`).
  void init_heap(PropertyKind kind, Block* p) noexcept {
    init(kind, p);
    bytes_[kPlaceAt] = kOnHeap;
  }
  template <typename T>
  T word(PropertyKind expected) const {
    assert(kind() == expected);
    (void)expected;
    T out;
    std::memcpy(&out, bytes_ + kWordAt, sizeof out);
    return out;
  }
 private:
  Block* block() const noexcept {
    assert(on_heap());
    Block* p;
    std::memcpy(&p, bytes_ + kWordAt, sizeof p);
    return p;
  }
  template <typename T>
  const T& payload(PropertyKind expected) const {
    assert(kind() == expected);
    (void)expected;
    return static_cast<const Box<T>*>(block())->value;
  }
  // One more value shares the block.
  void share() const noexcept { block()->refs.fetch_add(1, std::memory_order_relaxed); }
  // Gives this value a block of its own when it shares one (out of line).
  void own() {
    if (on_heap() && block()->refs.load(std::memory_order_acquire) != 1) unshare();
  }
  void unshare();
  size_t long_text_size() const noexcept {
    uint64_t head;
    std::memcpy(&head, bytes_, sizeof head);
    return static_cast<size_t>(head >> (8 * kTextAt));  // little-endian: bytes [2, 8)
  }
  // Drops this value's share of the heap block, freeing it with the last.
  void release() noexcept {
    Block* b = block();
    if (b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block(kind(), b);
  }
  static void free_block(PropertyKind kind, Block* b) noexcept;
  // free_block of an Array or a Map (no frame per level of the value).
  static void free_nested(PropertyKind kind, Block* b) noexcept;
  // free_block of an Array or a Map, T its payload type (property.cpp).
  template <typename T>
  static void free_array_or_map(PropertyKind kind, Block* b) noexcept;
  // Whether free_nested enters `e`, an element of a list or map it frees:
  // an Array or a Map held by no other value, not empty, and not known to
  // hold nothing deeper than flat lists and maps (such a one is freed by
  // its own destructors).
  static bool frees_by_walk(const PropertyValue& e) noexcept;

  alignas(8) unsigned char bytes_[16];
};
static_assert(sizeof(PropertyValue) == 16);
static_assert(std::endian::native == std::endian::little);

// A property map: text key to value, keys unique and case-sensitive.
// Lookups accept a std::string_view. Iteration yields the entries in the
// order their keys were first inserted (assigning a key again keeps its
// place, erasing one closes the gap); callers must not read more into it
// than that. The entries sit in one block: an insertion that grows the map
// moves them (reserve first to keep their addresses), and an erasure moves
// the entries after the erased one.
//
// Most maps are small (a parameter row's few columns, a node's few
// properties, a literal), so up to kScanUpTo entries a lookup compares the
// keys in turn and the map is its block alone: no hashing, no second
// allocation. Past that, an index of entry positions by key hash is kept
// beside the block, so lookups stay constant time in maps of any size;
// erasing from such a map rebuilds the index (linear, as the move of the
// entries after it already is).
class PropertyMap {
 public:
  using key_type = std::string;
  using mapped_type = PropertyValue;
  using value_type = std::pair<std::string, PropertyValue>;
  using size_type = size_t;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  static constexpr size_t kScanUpTo = 8;

  PropertyMap() noexcept = default;
  PropertyMap(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }
  template <typename It>
  PropertyMap(It first, It last) {
    insert(first, last);
  }
  PropertyMap(const PropertyMap& other)
      : entries_(other.entries_),
        index_(other.index_ ? std::make_unique<std::vector<uint32_t>>(*other.index_) : nullptr) {}
  PropertyMap(PropertyMap&&) noexcept = default;
  // Copy, move and a braced list alike: the new entries are made (into the
  // argument) before the old ones are released, so a map may be assigned a
  // map held in one of its own values.
  PropertyMap& operator=(PropertyMap other) noexcept {
    swap(other);
    return *this;
  }
  void swap(PropertyMap& other) noexcept {
    entries_.swap(other.entries_);
    index_.swap(other.index_);
  }
  friend void swap(PropertyMap& a, PropertyMap& b) noexcept { a.swap(b); }

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Room for n entries in all, so that inserting up to n moves nothing.
  void reserve(size_t n) { entries_.reserve(n); }
  // A copy that keeps this map's room as well as its entries (its block's
  // capacity and its lookup table's size), so that putting back into it
  // what extract() took from this map with `keep_room` allocates nothing.
  PropertyMap copy_with_room() const {
    PropertyMap out;
    out.entries_.reserve(entries_.capacity());
    out.entries_.insert(out.entries_.end(), entries_.begin(), entries_.end());
    if (index_) out.index_ = std::make_unique<std::vector<uint32_t>>(*index_);
    return out;
  }
  void clear() noexcept {
    entries_.clear();
    index_.reset();
  }

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const_iterator cbegin() const noexcept { return entries_.begin(); }
  const_iterator cend() const noexcept { return entries_.end(); }

  iterator find(std::string_view key) noexcept {
    const size_t at = position(key);
    return at == kAbsent ? end() : begin() + static_cast<std::ptrdiff_t>(at);
  }
  const_iterator find(std::string_view key) const noexcept {
    const size_t at = position(key);
    return at == kAbsent ? end() : begin() + static_cast<std::ptrdiff_t>(at);
  }
  bool contains(std::string_view key) const noexcept { return position(key) != kAbsent; }
  size_t count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }

  // The key's value; std::out_of_range when the map lacks the key.
  const PropertyValue& at(std::string_view key) const;
  PropertyValue& at(std::string_view key) {
    return const_cast<PropertyValue&>(std::as_const(*this).at(key));
  }
  // The key's value, a Null one added when the map lacks the key.
  PropertyValue& operator[](std::string_view key) { return try_emplace(key).first->second; }

  // Adds the key with a value made of `args` when the map lacks it (the
  // arguments untouched otherwise); the entry, and whether it was added.
  template <typename K, typename... A>
  std::pair<iterator, bool> try_emplace(K&& key, A&&... args) {
    const size_t at = position(std::string_view(key));
    if (at != kAbsent) return {begin() + static_cast<std::ptrdiff_t>(at), false};
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<A>(args)...));
    added();
    return {end() - 1, true};
  }
  template <typename K, typename V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return try_emplace(std::forward<K>(key), std::forward<V>(value));
  }
  std::pair<iterator, bool> insert(value_type entry) {
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) try_emplace(first->first, first->second);
  }
  void insert(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }
  // Adds an entry whose key the map does not hold, with no search: for a
  // caller whose keys are distinct by construction (the keys of a dict).
  template <typename K, typename V>
  iterator emplace_new(K&& key, V&& value) {
    assert(!contains(std::string_view(key)));
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<V>(value)));
    added();
    return end() - 1;
  }
  // Sets the key's value, adding the key when the map lacks it.
  template <typename K, typename V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    auto [it, added] = try_emplace(std::forward<K>(key));
    it->second = std::forward<V>(value);
    return {it, added};
  }

  // Removes the key's entry; how many were removed (0 or 1).
  size_t erase(std::string_view key) {
    const size_t at = position(key);
    if (at == kAbsent) return 0;
    erase_at(at);
    return 1;
  }
  // Removes the key's entry and hands it over (nullopt when the map lacks
  // the key). With `keep_room` the map keeps its memory, its lookup table
  // included, so that put_back() of the entry allocates nothing.
  std::optional<value_type> extract(std::string_view key, bool keep_room = false);
  // Adds an entry whose key the map lacks (one extract() gave), into the
  // room extract() kept when it kept it.
  void put_back(value_type entry);
  // Removes the entry; the entry that followed it.
  iterator erase(const_iterator it) {
    const auto at = static_cast<size_t>(it - cbegin());
    erase_at(at);
    return begin() + static_cast<std::ptrdiff_t>(at);
  }

  // Same keys, each with an equal value (PropertyValue::eq), whatever the
  // order.
  friend bool operator==(const PropertyMap& a, const PropertyMap& b);

 private:
  static constexpr size_t kAbsent = static_cast<size_t>(-1);

  size_t position(std::string_view key) const noexcept {
    if (!index_) {
      for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == key) return i;
      }
      return kAbsent;
    }
    return indexed_position(key);
  }
  size_t indexed_position(std::string_view key) const noexcept;
  // Indexes the entry just appended (a table kept by extract() for fewer
  // entries is kept up too).
  void added() {
    if (index_ || entries_.size() > kScanUpTo) index_last();
  }
  void index_last();
  // Puts entry `at` into the index, which has room for it.
  void index_entry(size_t at);
  void erase_at(size_t at);
  // Makes the index anew for the current entries (none while they are few
  // enough to scan).
  void rebuild_index();

  std::vector<value_type> entries_;
  // Past kScanUpTo entries: a table of (entry position + 1), 0 for a free
  // cell, open addressing by key hash, at most half full.
  std::unique_ptr<std::vector<uint32_t>> index_;
};

// Same number of entries, and every key of `a` present in `b` with an equal
// value.
bool property_map_eq(const PropertyMap& a, const PropertyMap& b);

// The one rule of floats as values: -0.0 is 0.0. Every order and hash of
// values takes a float through here first (PropertyValue::cmp and
// PropertyValue::hash, the hashes of grouping and DISTINCT, the
// evaluator's comparisons, the index keys), so that the two zeros are one
// value wherever values meet; only their text keeps the sign ("-0"). A NaN
// is left as it is: its bits place it in the total order.
constexpr double canonical_float(double d) noexcept { return d == 0.0 ? 0.0 : d; }
constexpr float canonical_float(float f) noexcept { return f == 0.0f ? 0.0f : f; }

// The total order of floats, of PropertyValue::cmp: the IEEE total order of
// the canonical floats (negative NaNs, -inf, negative numbers, 0, positive
// numbers, +inf, positive NaNs; NaNs with the same bits equal).
std::strong_ordering float_order(double a, double b) noexcept;
std::strong_ordering float_order(float a, float b) noexcept;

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

// The vector a stored value gives a vector index (when the index is made
// over the values already stored, and when a statement's changes are taken
// back): a Vector as it is, an Array's Integer and Float elements as floats
// (other elements left out); nothing for any other kind.
std::optional<std::vector<float>> stored_vector_of(const PropertyValue& value);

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

// The text forms of values, written a part at a time.
//
// Every text form (PropertyValue::fmt, fmt_debug, fmt_literal, debug_map)
// walks nested lists and maps with a stack of its own, and counts the
// elements it writes (list elements, map entries, a Vector's numbers) into
// the calling thread's step count (walk_steps.h) once it is done, so that
// the next stop check of the statement that wrote it sees its work. A
// writer that must hear its stop while it writes (a statement's text forms,
// query/eval) or that needs only the start of the text (a message) gives a
// pace: asked with the text so far once every kTextPaceSteps elements
// (after the element that reaches them: a String or a Vector is written
// whole first), each time after the elements so far were counted, it says
// whether to go on.
enum class TextForm : uint8_t { Text, Debug, Literal };

class TextPace {
 public:
  virtual bool go_on(const std::string& written) = 0;

 protected:
  ~TextPace() = default;
};

inline constexpr uint64_t kTextPaceSteps = 4096;

// Appends `value`'s text in `form` to `out`; false when `pace` said to stop
// (out then holds a start of the text).
bool write_text_form(const PropertyValue& value, TextForm form, std::string& out, TextPace& pace);

}  // namespace kestravel

template <>
struct std::hash<kestravel::PropertyValue> {
  size_t operator()(const kestravel::PropertyValue& v) const noexcept { return v.hash_value(); }
};
