// Property indexes and unique constraints over node properties, one per
// (label, property key) pair.
//
// A PropertyIndex maps each value to the set of nodes holding it, ordered so
// that lookups and range reads agree with the query language's comparison:
//   - Integer and Float keys are one numeric domain: a lookup of 30.0 finds
//     the nodes holding 30 and the reverse, and a range read with a numeric
//     bound yields every Integer and Float key inside it, compared by value;
//   - a range read with a bound of another kind yields keys of that kind
//     only (a range on a string returns strings);
//   - Null keys are never returned by a lookup or a range read, nor are NaN
//     keys (NaN compares with nothing).
// Keys stay exact: 30 and 30.0 are separate keys that compare equal; -0.0
// and 0.0 are one value, so one key.
//
// IndexManager owns every index and unique constraint of one store. A
// constraint keeps a PropertyIndex of its own; insert() and remove() keep it
// in step with the regular index, so the value of a node that changes it or
// is deleted is free again. Dropping the regular index of a constrained pair
// leaves the constraint working.
//
// Locks: one reader-writer lock per map (constraints, indexes) and one per
// PropertyIndex, taken in the order constraint map, index map, one index.
// Handles given out by get_index() stay valid after a drop. Until the first
// constraint is made, the constraint calls answer without taking the
// constraint map's lock (a flag set once, never cleared: constraints are
// never dropped), so the upkeep of a store without constraints costs one
// map probe per (label, key) pair.
//
// How the store keeps the indexes in step (every call is a no-op for pairs
// without an index or constraint):
//   - node created / label added: insert(label, key, value, id) for each of
//     the node's (key, value) pairs and each (new) label;
//   - property set: remove(label, key, old, id) when there was an old value,
//     then insert(label, key, new, id), for each label;
//   - property removed: remove(label, key, old, id) for each label;
//   - node deleted: remove(label, key, value, id) for each label and pair;
//   - before a property write: for each label with
//     has_unique_constraint(label, key), lookup_unique(label, key, value);
//     an id other than the written node's is a violation.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <absl/container/btree_map.h>
#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_set.h>

#include "graph/firm_hash_map.h"
#include "graph/ids.h"
#include "graph/property.h"
#include "index/integer_keys.h"

namespace kestravel {

// One end of a range read.
struct RangeBound {
  PropertyValue value;
  bool inclusive = true;
};

// Orders index keys: kinds rank Null, Boolean, numbers (Integer and Float
// together, by numeric value, NaN last; numerically equal keys Integer
// first, NaNs by bit pattern; -0.0 and 0.0 are one key), String, DateTime,
// Array, Map, Vector, Duration; within a kind by PropertyValue::cmp. Two
// keys are equivalent exactly when PropertyValue::cmp finds them equal.
struct IndexKeyLess {
  using is_transparent = void;
  bool operator()(const PropertyValue& a, const PropertyValue& b) const;
  // Heterogeneous comparison with search probes (see manager.cpp).
  struct Probe;
  bool operator()(const PropertyValue& a, const Probe& b) const;
  bool operator()(const Probe& a, const PropertyValue& b) const;
};

// The nodes under one index key: one id held in place (the usual case of a
// key that few nodes share), a short list on the heap from the second on,
// a hash set beyond kListedMost. One word, so that an index entry is the
// key and a word: the id shifted up with the low bit set, or the list's
// pointer, or the set's pointer with bit 1 set (both aligned, so their low
// bit is clear), or 0 for none.
//
// Putting nodes back allocates nothing (what GraphStore's rollback needs):
// while an undo scope is open (erase with `keep_room`) a form on the heap
// stays on the heap, a list keeps its length, and a set keeps room by the
// kept-room rule (graph/firm_hash_map.h) for as many nodes as it ever held;
// so every node taken out since can go back, in any order, into room that
// is already there. Every insertion that needs more room makes it (may
// throw std::bad_alloc) before it changes anything.
class IndexNodeSet {
 public:
  // Nodes a list holds at most; a key with more has a set.
  static constexpr uint32_t kListedMost = 16;

  IndexNodeSet() noexcept = default;
  IndexNodeSet(IndexNodeSet&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  IndexNodeSet& operator=(IndexNodeSet&& other) noexcept {
    std::swap(word_, other.word_);
    return *this;
  }
  ~IndexNodeSet() { release(); }

  // False when the node was there already / was absent. With `keep_room`
  // a form on the heap stays there (also with one id or none), keeping its
  // room, so that inserting the ids again allocates nothing.
  bool insert(NodeId node);
  bool erase(NodeId node, bool keep_room = false);
  bool contains(NodeId node) const;
  // Whether the node is the one id held.
  bool holds_only(NodeId node) const;
  bool empty() const noexcept;
  // Appends the ids, in no defined order.
  void append_to(std::vector<NodeId>& out) const;
  // Moves a form on the heap that holds one id or none back in place
  // (frees, allocates nothing).
  void settle() noexcept;

 private:
  // A list: its length and room, then the ids.
  struct Listed {
    uint32_t size;
    uint32_t room;
    NodeId* ids() noexcept { return reinterpret_cast<NodeId*>(this + 1); }
    const NodeId* ids() const noexcept { return reinterpret_cast<const NodeId*>(this + 1); }
    // An empty list with room for `room` ids; throws std::bad_alloc.
    static Listed* make(uint32_t room);
    static void free(Listed* list) noexcept;
  };
  using Hashed = absl::flat_hash_set<NodeId>;

  static constexpr uintptr_t kOne = 1;
  static constexpr uintptr_t kHashed = 2;
  // Ids start at 1 and stay below 2^63, so a held id is never 0.
  static uintptr_t one_word(NodeId node) noexcept { return (uintptr_t{node.value} << 1) | kOne; }
  bool holds_one() const noexcept { return (word_ & kOne) != 0; }
  NodeId one() const noexcept { return NodeId{word_ >> 1}; }
  Listed* listed() const noexcept {
    return word_ != 0 && (word_ & (kOne | kHashed)) == 0 ? reinterpret_cast<Listed*>(word_) : nullptr;
  }
  Hashed* hashed() const noexcept {
    return (word_ & (kOne | kHashed)) == kHashed ? reinterpret_cast<Hashed*>(word_ & ~kHashed) : nullptr;
  }
  // How many ids a form on the heap holds; 0 or 1 in place.
  size_t count() const noexcept;
  // Inserts into a full list: a longer one, or a set.
  void grow_listed(NodeId node);
  // Frees a form on the heap; the word is then to be set.
  void release() noexcept;

  uintptr_t word_ = 0;
};
static_assert(sizeof(IndexNodeSet) == 8);

// One (value, node) pair handed to a batch insert; the value is copied.
struct IndexEntry {
  const PropertyValue* value;
  NodeId node;
};

class PropertyIndex {
 public:
  using NodeSet = IndexNodeSet;

  PropertyIndex() = default;
  PropertyIndex(const PropertyIndex&) = delete;
  PropertyIndex& operator=(const PropertyIndex&) = delete;

  // How a removal treats the room of the index (see GraphStore's undo):
  //   Free    the value's entry goes when its set empties;
  //   Keep    for removals while an undo scope is open: an entry whose set
  //           empties stays, holding no node, and is listed as kept until
  //           sweep(); a set on the heap stays there, with its room.
  //           Inserting the nodes removed since again, in any order, while
  //           the nodes added since are removed (Replay), allocates
  //           nothing;
  //   Replay  for the removals of the undo itself: an entry whose set
  //           empties stays, unlisted (the undo puts values back once it
  //           ends); sweep() takes the entries left empty. Allocates
  //           nothing.
  // Reads never see an entry that holds no node.
  enum class Removal : uint8_t { Free, Keep, Replay };

  // Adds the node under the value (once; a repeated insert changes nothing).
  void insert(PropertyValue value, NodeId node);
  // insert() of each entry in order, under one lock.
  void insert_many(std::span<const IndexEntry> entries);
  // Removes the node from under exactly this value (see Removal). A missing
  // value or node changes nothing. Keep may throw std::bad_alloc (listing
  // the entry) before it changes anything; Free and Replay allocate
  // nothing.
  void remove(const PropertyValue& value, NodeId node, Removal removal = Removal::Free);
  // Removes the entries kept empty by Keep removals, forgets the list and
  // moves the kept entries' sets of one id back in place. Allocates
  // nothing.
  void sweep() noexcept;

  // Keys of every kind but Integer in a B-tree: keys side by side in
  // blocks, so a lookup touches a few cache lines rather than one tree node
  // per level. Integer keys, the usual kind of an indexed property, have a
  // map of their own (IntegerKeyMap): 16 bytes a key, searched with plain
  // integer comparisons through a directory small enough to stay in the
  // caches, so that a lookup reads one block from memory and a batch of
  // lookups can ask for later keys' blocks early. Every read that spans
  // keys merges the two in IndexKeyLess order.
 private:
  using Map = absl::btree_map<PropertyValue, NodeSet, IndexKeyLess>;
  using IntegerMap = IntegerKeyMap<NodeSet>;

 public:
  // Reads under one hold of the index's read lock, for a caller that makes
  // many (a batch of lookups): the same answers as the index's own reads,
  // which each take the lock for themselves. The index must outlive the
  // reader, and the thread holding a reader must not write the index nor
  // make a second reader of it meanwhile.
  class Reader {
   public:
    explicit Reader(const PropertyIndex& index) : index_(index), lock_(index.mutex_) {}
    // As PropertyIndex::lookup_into. When `same_kind` is given, it is set
    // to whether every key found is of the value's own kind (an Integer
    // value found no Float key); left unchanged when nothing is found.
    bool lookup_into(const PropertyValue& value, std::vector<NodeId>& out, bool* same_kind = nullptr) const;
    // Starts loading what a later lookup_into of the value will read (an
    // Integer's block); changes no answer. Values prefetched and looked up
    // in ascending order cost the fewest steps.
    void prefetch(const PropertyValue& value) const;
    bool holds_kind(PropertyKind kind) const {
      return index_.kind_keys_[static_cast<size_t>(kind)] != 0;
    }
    // As PropertyIndex::range.
    std::vector<NodeId> range(const std::optional<RangeBound>& lower,
                              const std::optional<RangeBound>& upper) const;

   private:
    const PropertyIndex& index_;
    std::shared_lock<std::shared_mutex> lock_;
    // Where the last Integer looked up and the last prefetched are: the
    // searches of Integers in ascending order start from
    // there. The map does not change while the reader holds the lock.
    mutable IntegerKeyMap<NodeSet>::Spot last_;
    mutable IntegerKeyMap<NodeSet>::Spot prefetched_;
  };

  // The ids of every key equal to the value under the query language's
  // equality (30 and 30.0 alike); nullopt when none. Null and NaN find
  // nothing.
  std::optional<std::vector<NodeId>> lookup(const PropertyValue& value) const;
  // The same ids appended to `out`; false when none.
  bool lookup_into(const PropertyValue& value, std::vector<NodeId>& out) const {
    return Reader(*this).lookup_into(value, out);
  }
  // Whether some key is of this kind (Integer and Float counted apart).
  bool holds_kind(PropertyKind kind) const { return Reader(*this).holds_kind(kind); }
  // The ids of every key inside the bounds, keys ascending, ids of one key in
  // no defined order. Only keys comparable with the bounds are returned
  // (numbers with a numeric bound, strings with a string bound, ...); a Null
  // or NaN bound, or bounds of two incomparable kinds, give nothing. With
  // no bound at all every non-null, non-NaN key is returned.
  std::vector<NodeId> range(const std::optional<RangeBound>& lower,
                            const std::optional<RangeBound>& upper) const;

  // The ids of every key whose kind group ranks below (`below`) or above
  // the value's group, Null and NaN keys left out: the keys that an
  // ordering comparison with the value decides by the rank of kinds alone
  // (true < 3.0, "a" > 3.0), keys ascending.
  std::vector<NodeId> beyond_group(const PropertyValue& value, bool below) const;

  // Whether the node is held under exactly this value.
  bool contains(const PropertyValue& value, NodeId node) const;
  size_t key_count() const;    // distinct values held by a node
  size_t entry_count() const;  // (value, node) pairs
  // A copy of every (value, ids) entry in key order; for listings and tests.
  std::vector<std::pair<PropertyValue, std::vector<NodeId>>> entries() const;

 private:
  // insert() with the lock held.
  void insert_locked(PropertyValue value, NodeId node);
  // Calls f(key, nodes) for every key from the first not below `start` up
  // to, not including, the first not below `end`, in key order across both
  // maps; the lock is the caller's.
  template <typename F>
  void for_each_key(const IndexKeyLess::Probe& start, const IndexKeyLess::Probe& end, F&& f) const;

  // After a removal from the key's set: counts the key out when the set is
  // left empty.
  void count_removal(const PropertyValue& key, const NodeSet& nodes);

  mutable std::shared_mutex mutex_;
  Map map_;            // keys of every kind but Integer
  IntegerMap integers_;  // Integer keys
  size_t entries_ = 0;
  // Keys per kind, by kind code, and keys held empty: only keys holding a
  // node are counted by kind.
  std::array<size_t, static_cast<size_t>(PropertyKind::Null) + 1> kind_keys_{};
  size_t empty_keys_ = 0;
  // The keys Keep removals left empty (and keep), for Replay removals and
  // sweep().
  absl::btree_set<PropertyValue, IndexKeyLess> kept_keys_;
};

using PropertyIndexKey = std::pair<std::string, std::string>;  // (label, property key)

// Transparent hashing of (label, property key) pairs, so lookups need not
// copy the texts.
struct PropertyIndexKeyHash {
  using is_transparent = void;
  size_t operator()(const PropertyIndexKey& k) const {
    return (*this)(std::pair<std::string_view, std::string_view>(k.first, k.second));
  }
  size_t operator()(std::pair<std::string_view, std::string_view> k) const;
};
struct PropertyIndexKeyEq {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return std::string_view(a.first) == std::string_view(b.first) &&
           std::string_view(a.second) == std::string_view(b.second);
  }
};

class IndexManager {
 public:
  IndexManager() = default;
  IndexManager(const IndexManager&) = delete;
  IndexManager& operator=(const IndexManager&) = delete;

  // --- indexes --------------------------------------------------------------

  // Adds an empty index for the pair; an existing one stays as it is. Filling
  // it from existing nodes is the caller's task (insert()).
  void create_index(std::string_view label, std::string_view property);
  // Removes the pair's index; the constraint of the pair, if any, stays.
  void drop_index(std::string_view label, std::string_view property);
  bool has_index(std::string_view label, std::string_view property) const;
  std::shared_ptr<PropertyIndex> get_index(std::string_view label, std::string_view property) const;
  // Every indexed pair, once each, in no defined order.
  std::vector<PropertyIndexKey> list_indexes() const;

  // Index upkeep: adds the node under the value in the pair's index and in
  // the pair's constraint index, whichever exist.
  void insert(std::string_view label, std::string_view property, PropertyValue value, NodeId node);
  // insert() of every entry in order, the pair's indexes found once and
  // each locked once (a batch of new nodes).
  void insert_many(std::string_view label, std::string_view property, std::span<const IndexEntry> entries);
  // Takes the node out from under the value in the pair's index and
  // constraint index, whichever exist (see PropertyIndex::Removal).
  void remove(std::string_view label, std::string_view property, const PropertyValue& value,
              NodeId node, PropertyIndex::Removal removal = PropertyIndex::Removal::Free);
  // PropertyIndex::sweep() of every index and constraint index that a Keep
  // removal touched since the last sweep. Allocates nothing.
  void sweep() noexcept;

  // --- unique constraints ------------------------------------------------

  // Adds an empty constraint for the pair (an existing one keeps its
  // entries), then creates the pair's index when missing. Checking existing
  // nodes for duplicates and filling (insert_unique()) is the caller's task.
  void create_unique_constraint(std::string_view label, std::string_view property);
  bool has_unique_constraint(std::string_view label, std::string_view property) const;
  // Adds the node under the value in the pair's constraint index only.
  void insert_unique(std::string_view label, std::string_view property, PropertyValue value,
                     NodeId node);
  std::vector<PropertyIndexKey> list_unique_constraints() const;
  // The constraint's own index, if the pair has a constraint.
  std::shared_ptr<PropertyIndex> get_unique_index(std::string_view label,
                                                  std::string_view property) const;

  // The nodes holding the value under the pair: from the constraint's index
  // first, then from the regular index; nullopt when neither has it. Equality
  // is the query language's (30 and 30.0 are the same value; Null and NaN
  // are never held).
  std::optional<std::vector<NodeId>> lookup_unique(std::string_view label, std::string_view property,
                                                   const PropertyValue& value) const;

 private:
  // Firm (graph/firm_hash_map.h), as the index sets: an index made when
  // memory runs out leaves the table whole.
  using IndexMap = FirmHashMap<PropertyIndexKey, std::shared_ptr<PropertyIndex>, PropertyIndexKeyHash,
                               PropertyIndexKeyEq>;
  static std::shared_ptr<PropertyIndex> find(const IndexMap& map, std::string_view label,
                                             std::string_view property);

  // Whether unique_constraints_ may hold anything (set under the lock by
  // the first create_unique_constraint, read without it).
  bool may_have_constraints() const { return any_constraint_.load(std::memory_order_acquire); }

  mutable std::shared_mutex constraints_mutex_;
  // Whether a Keep or Replay removal ran since the last sweep (the store's writer
  // sets and reads it under the store's exclusive lock).
  std::atomic<bool> unswept_{false};
  IndexMap unique_constraints_;
  std::atomic<bool> any_constraint_{false};
  mutable std::shared_mutex indexes_mutex_;
  IndexMap indexes_;
};

}  // namespace kestravel
