// The node record kept by the store, with its label and property containers.
//
// Labels and property keys are held as ids of the process-wide symbol
// tables (graph/symbols.h): a node's labels are a small array of label ids
// (two inline, in the order they were added), its properties one heap block
// of key ids and values sorted by key text. Code outside the store reads
// both through the accessors below; texts handed out by them stay valid for
// the life of the process, values until the record changes.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "graph/ids.h"
#include "graph/property.h"
#include "graph/symbols.h"

namespace kestravel {

// A set of label texts, as callers outside the records pass labels around.
using LabelSet = std::unordered_set<Label>;

// A node's labels: distinct label ids, in the order they were added unless
// reordered (the store lists a stored node's labels in the order its graph
// first met them, see GraphStore). Two are kept inline; more move to the
// heap. Iteration yields the label texts.
class NodeLabels {
 public:
  using Id = SymbolTable::Id;

  NodeLabels() noexcept : inline_{} {}
  NodeLabels(const NodeLabels& other);
  NodeLabels(NodeLabels&& other) noexcept;
  NodeLabels& operator=(const NodeLabels& other);
  NodeLabels& operator=(NodeLabels&& other) noexcept;
  ~NodeLabels() { release(); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const Id> ids() const noexcept { return {data(), size_}; }

  bool contains(Id id) const noexcept;
  // Compares texts, so it never interns (safe under a shared lock).
  bool contains(std::string_view text) const noexcept;
  bool contains(const Label& label) const noexcept { return contains(std::string_view(label.name)); }

  // Adds the id; false when it was there already.
  bool insert(Id id);
  // Removes the id, keeping the others' order; false when it was absent.
  bool erase(Id id) noexcept;
  // Puts the ids in ascending order of rank(id), ranks being distinct.
  template <typename Rank>
  void order_by(Rank&& rank) {
    Id* d = data();
    std::sort(d, d + size_, [&](Id a, Id b) { return rank(a) < rank(b); });
  }
  // The same operations on ids kept in that order (order_by), by binary
  // search on the rank: logarithmic time, and an insertion or removal moves
  // only the ids ranked after it (none for an id ranked after all others).
  template <typename Rank>
  bool contains_ranked(Id id, Rank&& rank) const noexcept {
    const Id* at = lower_bound_ranked(id, rank);
    return at != data() + size_ && *at == id;
  }
  template <typename Rank>
  bool insert_ranked(Id id, Rank&& rank) {
    const size_t at = static_cast<size_t>(lower_bound_ranked(id, rank) - data());
    if (at != size_ && data()[at] == id) return false;
    make_room();
    Id* d = data();
    moved(size_ - at);
    std::memmove(d + at + 1, d + at, sizeof(Id) * (size_ - at));
    d[at] = id;
    ++size_;
    return true;
  }
  template <typename Rank>
  bool erase_ranked(Id id, Rank&& rank) noexcept {
    Id* d = data();
    Id* at = d + (lower_bound_ranked(id, rank) - d);
    if (at == d + size_ || *at != id) return false;
    moved(static_cast<size_t>(d + size_ - at - 1));
    std::memmove(at, at + 1, sizeof(Id) * static_cast<size_t>(d + size_ - at - 1));
    --size_;
    return true;
  }
  // Many ids at once, for ids kept in rank order, in one pass over the ids
  // (where one insertion or removal each would move the ids after it, for
  // each):
  //   the position of the id (by binary search), or none when absent;
  template <typename Rank>
  std::optional<uint32_t> position_ranked(Id id, Rank&& rank) const noexcept {
    const Id* at = lower_bound_ranked(id, rank);
    if (at == data() + size_ || *at != id) return std::nullopt;
    return static_cast<uint32_t>(at - data());
  }
  //   removes the ids at `positions` (ascending, distinct), or those
  //   `gone` says;
  void erase_positions(std::span<const uint32_t> positions) noexcept;
  template <typename Gone>
  void erase_if(Gone&& gone) noexcept {
    Id* d = data();
    Id* kept = std::remove_if(d, d + size_, gone);
    moved(size_);
    size_ = static_cast<uint32_t>(kept - d);
  }
  //   room for `more` more ids (may throw std::bad_alloc; nothing changes
  //   then), so that adding them cannot fail;
  void reserve(size_t more) { make_room(more); }
  //   adds each id of `ids` that is not there yet: room for them first (may
  //   throw std::bad_alloc; nothing changes then), then one sort by rank.
  template <typename Rank, typename Ids>
  void insert_all_ranked(const Ids& ids, Rank&& rank) {
    const uint32_t sorted = size_;
    size_t fresh = 0;
    for (Id id : ids) fresh += !contains_ranked(id, rank);
    make_room(fresh);
    Id* d = data();
    for (Id id : ids) {
      if (std::binary_search(d, d + sorted, id, [&](Id a, Id b) { return rank(a) < rank(b); })) continue;
      d[size_++] = id;
    }
    moved(size_);
    std::sort(d, d + size_, [&](Id a, Id b) { return rank(a) < rank(b); });
    // (An id named twice went in twice.)
    size_ = static_cast<uint32_t>(std::unique(d, d + size_) - d);
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using reference = const std::string&;
    using pointer = const std::string*;
    const_iterator() = default;
    explicit const_iterator(const Id* p) : p_(p) {}
    reference operator*() const noexcept { return label_symbols().text(*p_); }
    const_iterator& operator++() noexcept {
      ++p_;
      return *this;
    }
    const_iterator operator++(int) noexcept { return const_iterator(p_++); }
    friend bool operator==(const_iterator a, const_iterator b) noexcept { return a.p_ == b.p_; }

   private:
    const Id* p_ = nullptr;
  };
  const_iterator begin() const noexcept { return const_iterator(data()); }
  const_iterator end() const noexcept { return const_iterator(data() + size_); }

  // The labels as Label values, in order.
  std::vector<Label> to_vector() const;

 private:
  static constexpr uint32_t kInline = 2;
  const Id* data() const noexcept { return cap_ == 0 ? inline_ : heap_; }
  Id* data() noexcept { return cap_ == 0 ? inline_ : heap_; }
  void release() noexcept;
  // Room for `more` more ids (may throw std::bad_alloc; nothing changes
  // then).
  void make_room(size_t more = 1);
  // Counts ids moved to open or close a gap (node_label_moves).
  static void moved(size_t ids) noexcept;
  template <typename Rank>
  const Id* lower_bound_ranked(Id id, Rank& rank) const noexcept {
    const Id* d = data();
    // (Checked while short, so that debug builds keep the time logarithmic.)
    assert(size_ > 64 || std::is_sorted(d, d + size_, [&](Id a, Id b) { return rank(a) < rank(b); }));
    const auto wanted = rank(id);
    return std::lower_bound(d, d + size_, wanted, [&](Id a, auto r) { return rank(a) < r; });
  }
  // Takes other's ids (other is left empty); this must hold none.
  void take(NodeLabels& other) noexcept;

  uint32_t size_ = 0;
  uint32_t cap_ = 0;  // 0 while the ids are inline
  union {
    Id inline_[kInline];
    Id* heap_;
  };
};
static_assert(sizeof(NodeLabels) == 16);

// One property as iteration yields it.
struct PropertyEntry {
  const std::string& key;
  const PropertyValue& value;
};

// Tests: the entries the calling thread's property maps have moved to open
// or close a gap (an insertion or removal in the middle moves those after
// it), so far.
uint64_t node_property_moves() noexcept;
// Tests: the same of the calling thread's label lists (NodeLabels): ids
// moved by an insertion or removal, and those a change of many ids at once
// passes over.
uint64_t node_label_moves() noexcept;

// A node's properties: one block of value memory (graph/value_memory.h)
// holding the key ids, then the values, sorted by key text (byte order);
// the count and capacity are kept inline, and no block is held while empty.
// Lookups by text compare texts, so they never intern.
class NodeProperties {
 public:
  using Id = SymbolTable::Id;

  NodeProperties() noexcept = default;
  NodeProperties(const NodeProperties& other);
  NodeProperties(NodeProperties&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        cap_(other.cap_),
        loose_(other.loose_) {
    other.cap_ = 0;
    other.loose_ = 0;
  }
  NodeProperties& operator=(const NodeProperties& other);
  NodeProperties& operator=(NodeProperties&& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(size_, other.size_);
    const uint32_t cap = cap_, loose = loose_;
    cap_ = other.cap_;
    loose_ = other.loose_;
    other.cap_ = cap;
    other.loose_ = loose;
    return *this;
  }
  ~NodeProperties() { clear(); }

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size() == 0; }

  const PropertyValue* find(std::string_view key) const noexcept;
  const PropertyValue* find(Id key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }
  // The key's symbol when the map holds the key.
  std::optional<Id> key_id(std::string_view key) const noexcept;

  // Inserts or replaces; the previous value.
  std::optional<PropertyValue> set(std::string_view key, PropertyValue value);
  // The same for a key already interned in key_symbols() (no interning).
  std::optional<PropertyValue> set(Id key, PropertyValue value);
  // Adds a key whose text sorts after every key held (the caller fills a
  // map in key order), with no search.
  void append(Id key, PropertyValue value);
  // Removes the entry; its value, if any. The last entry's removal frees the
  // block, unless `keep_room` asks to keep it (so that setting the key again
  // allocates nothing; see GraphStore's undo).
  std::optional<PropertyValue> erase(std::string_view key, bool keep_room = false);
  // Removes the entries of the keys (key ids the map holds, each once) in
  // one pass over the entries after the first of them: removed[i] receives
  // the value of keys[i]. May throw std::bad_alloc before it changes
  // anything (many keys); keep_room as for erase.
  void erase_many(std::span<const Id> keys, std::span<PropertyValue> removed, bool keep_room = false);
  // Sets many keys in one pass: keys[i] (interned ids, each once, in key
  // text order) to values[i]; previous[i] receives the value it replaced.
  // Grows the block (may throw std::bad_alloc) before it changes anything.
  void set_many(std::span<const Id> keys, std::span<PropertyValue> values,
                std::span<std::optional<PropertyValue>> previous);

  // For the store's undo replay alone, which runs without allocating into
  // the room its scope kept and settles the map before anything else reads
  // it. Between these calls and settle() the map is in a loose state
  // (entries removed in place, entries out of order) that only find(Id),
  // take_in_place, fill_in_place and append_loose read or change.
  //
  // Removes the key's entry in place, leaving a hole where it was (the key
  // marked, no value): no entry moves. Lookups do not see a hole. True when
  // the key had an entry.
  bool take_in_place(Id key) noexcept;
  // Puts a value back into the key's hole, if it has one; false when the
  // key has no entry.
  bool fill_in_place(Id key, PropertyValue& value) noexcept;
  // Adds an entry for a key the map does not hold, after the others,
  // whatever its text; the room was kept for it.
  void append_loose(Id key, PropertyValue value) noexcept;
  // Drops the holes and puts the entries back in key text order, in one
  // pass and one sort; nothing when the map is settled. The block stays,
  // also when the map is left empty (as erase with keep_room).
  void settle() noexcept;
  bool settled() const noexcept { return loose_ == 0; }

  // Frees the block of a map left empty with its room kept.
  void release_if_empty() noexcept {
    if (size_ == 0) clear();
  }
  void clear() noexcept;
  // Room for n entries in all, so that n inserts allocate once.
  void reserve(size_t n);

  // The key ids and values, position by position, in key text order.
  std::span<const Id> key_ids() const noexcept {
    assert(settled());
    return {keys(), size_};
  }
  std::span<const PropertyValue> values() const noexcept {
    assert(settled());
    return {vals(), size_};
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PropertyEntry;
    using difference_type = std::ptrdiff_t;
    using reference = PropertyEntry;
    const_iterator() = default;
    const_iterator(const Id* k, const PropertyValue* v) : k_(k), v_(v) {}
    PropertyEntry operator*() const noexcept { return {key_symbols().text(*k_), *v_}; }
    const_iterator& operator++() noexcept {
      ++k_;
      ++v_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const_iterator a, const_iterator b) noexcept { return a.k_ == b.k_; }

   private:
    const Id* k_ = nullptr;
    const PropertyValue* v_ = nullptr;
  };
  const_iterator begin() const noexcept {
    assert(settled());
    return const_iterator(keys(), vals());
  }
  const_iterator end() const noexcept {
    return const_iterator(keys() + size_, vals() + size_);
  }

  // A copy of the entries as a PropertyMap.
  PropertyMap to_map() const;

 private:
  static size_t values_offset(uint32_t cap) noexcept {
    const size_t end_of_keys = size_t{cap} * sizeof(Id);
    return (end_of_keys + alignof(PropertyValue) - 1) & ~(alignof(PropertyValue) - 1);
  }
  Id* keys() noexcept { return static_cast<Id*>(block_); }
  const Id* keys() const noexcept { return static_cast<const Id*>(block_); }
  PropertyValue* vals() noexcept {
    return reinterpret_cast<PropertyValue*>(static_cast<char*>(block_) + values_offset(cap_));
  }
  const PropertyValue* vals() const noexcept {
    return reinterpret_cast<const PropertyValue*>(static_cast<const char*>(block_) + values_offset(cap_));
  }
  // Up to this many keys, find(Id) compares ids in turn (cheaper than a
  // search by text among a few).
  static constexpr uint32_t kScanIds = 16;
  // Position of the first key whose text is not below `key`.
  size_t lower_bound(std::string_view key) const noexcept;
  // Moves the entries into a new block of capacity `cap`.
  void regrow(uint32_t cap);
  // Makes room for one more entry: an exact fit while small (most nodes
  // hold a few properties), then by half again.
  void grow_for_one() {
    if (size_ == cap_) regrow(size_ < 8 ? size_ + 1 : size_ + size_ / 2);
  }
  // The two halves of settle(), each nothing when its flag is clear.
  void drop_holes() noexcept;
  void restore_order() noexcept;
  // set() once the key's place is known: `at` is lower_bound of its text.
  std::optional<PropertyValue> set_at(size_t at, std::string_view key, std::optional<Id> id,
                                      PropertyValue value);

  void* block_ = nullptr;  // cap_ key ids, then cap_ values
  uint32_t size_ = 0;
  uint32_t cap_ : 30 = 0;
  // The replay's loose state (see take_in_place): holes, entries out of
  // order.
  uint32_t loose_ : 2 = 0;
  static constexpr uint32_t kHoles = 1;
  static constexpr uint32_t kUnordered = 2;
  static constexpr uint32_t kMaxCapacity = (uint32_t{1} << 30) - 1;
  // Marks the key id of a hole (key ids stay far below it).
  static constexpr Id kHole = Id{1} << 31;
};
static_assert(sizeof(NodeProperties) == 16);

struct Node {
  NodeId id;
  uint64_t version = 1;  // store version at which this record was written

 private:
  NodeLabels labels_;
  NodeProperties properties_;

 public:
  int64_t created_at = 0;  // epoch milliseconds
  int64_t updated_at = 0;  // last change of a label or a property

  // A node with no labels; version 1, both times the current time.
  explicit Node(NodeId id);
  // The same, both times `created` (epoch milliseconds): the nodes of one
  // batch share the time read once for it.
  Node(NodeId id, int64_t created) : id(id), created_at(created), updated_at(created) {}
  // A node with exactly one label.
  Node(NodeId id, Label label);

  const NodeLabels& labels() const noexcept { return labels_; }
  const NodeProperties& properties() const noexcept { return properties_; }

  const PropertyValue* get_property(std::string_view key) const { return properties_.find(key); }
  // Inserts or replaces; returns the previous value. Always stamps updated_at,
  // also when the new value equals the old one.
  std::optional<PropertyValue> set_property(std::string_view key, PropertyValue value);
  // Removes the entry; stamps updated_at only when there was one.
  std::optional<PropertyValue> remove_property(std::string_view key);
  // Adds a label and stamps updated_at; false when the node already had it.
  bool add_label(const Label& label);
  // Removes a label; stamps updated_at only when the node had it.
  bool remove_label(std::string_view label);

  bool has_label(const Label& label) const { return labels_.contains(label); }
  bool has_label(std::string_view label) const { return labels_.contains(label); }
  // The properties as a PropertyMap (a copy).
  PropertyMap property_map() const { return properties_.to_map(); }
  std::string fmt_debug() const;

 private:
  friend class GraphStore;
  // Store-only writes that leave the times alone.
  NodeLabels& mutable_labels() noexcept { return labels_; }
  NodeProperties& mutable_properties() noexcept { return properties_; }
};

}  // namespace kestravel
