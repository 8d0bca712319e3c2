// FirmHashMap and FirmHashSet: flat hash tables whose every change either
// succeeds or leaves the table as it was, when memory runs out too.
//
// Why: the hash tables of the abseil release the build uses are not safe
// against a failing allocation (std::bad_alloc, the memory ran out):
//   - a growth takes the new size before it allocates its memory, so a
//     growth that fails leaves a table whose lookups read past its memory,
//     and whose destruction does too (and so does a failed copy, which
//     grows the new table);
//   - an insertion marks the slot taken before it builds the entry there,
//     so an entry whose construction throws (a copied text or value that
//     allocates) leaves a slot that destruction takes for an entry.
// Any table that can be read or destroyed after a failed change must be
// one of these: the maps that the rollback of a write reads (see
// GraphStore's undo: the entries recorded once per scope, each vector
// index's points of its nodes), and every table a statement's rows and
// operators hold (the names of a row outside its slots, the joins' groups,
// aggregation's groups, DISTINCT's rows seen), which are destroyed as the
// exception leaves the statement.
//
// How: the table itself is never asked to grow, and entries are built
// before they go in. The table counts how many more insertions it takes
// without growing (a lower bound: the table's own count, which it does not
// show, is at least this); when an insertion could need more, reserve()
// builds a new table with the room first (a table whose construction fails
// was never used, and is not destroyed) and moves the entries into it. An
// entry is built (copied) outside the table, then moved in. So every
// insertion either fails before it changes anything, or cannot fail. A copy
// builds a table with the room first and copies the entries in one by one
// (a failing one leaves a whole table, which is destroyed).
//
// An insertion hashes its key once: the probe that finds the key absent
// hands its hash on to the probe that places the entry (firm_detail::Hashed;
// the tables' hash and equality are wrapped to read it).
//
// Keys and values must move without throwing (checked). Erasing, lookups
// and clear() allocate nothing; erasing gives no room back to the count
// (the table may keep the slot as a tombstone), clear() does. Lookups take
// any key type the hash and equality take.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <iterator>
#include <type_traits>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

namespace kestravel {

namespace firm_detail {

// A key with its hash already taken, for the probes of one insertion.
template <typename Q>
struct Hashed {
  const Q& key;
  size_t hash;
};
template <typename T>
struct IsHashed : std::false_type {};
template <typename Q>
struct IsHashed<Hashed<Q>> : std::true_type {};

template <typename Q>
const Q& key_of(const Q& key) {
  return key;
}
template <typename Q>
const Q& key_of(const Hashed<Q>& hashed) {
  return hashed.key;
}

// The tables' hash: `Hash` of a key, and the hash a Hashed key carries.
template <typename Hash>
struct KnownHash : Hash {
  using is_transparent = void;
  template <typename Q>
  size_t operator()(const Q& key) const {
    if constexpr (IsHashed<Q>::value) {
      return key.hash;
    } else {
      return static_cast<const Hash&>(*this)(key);
    }
  }
};

// The tables' equality: `Eq` of the keys, a Hashed one's included.
template <typename Eq>
struct KnownEq : Eq {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return static_cast<const Eq&>(*this)(key_of(a), key_of(b));
  }
};

// A table's entry moved out of its slot (through the const the table's
// iteration shows), as a value that moves into another table.
template <typename K, typename V>
std::pair<K, V> moved_entry(const std::pair<const K, V>& entry) noexcept {
  auto& held = const_cast<std::pair<const K, V>&>(entry);
  return std::pair<K, V>(std::move(const_cast<K&>(held.first)), std::move(held.second));
}
template <typename K>
K&& moved_entry(const K& entry) noexcept {
  return std::move(const_cast<K&>(entry));
}

// Moves every entry of `from` into `to`, which has room for them all, each
// hashed once; `from` then only destroys what is left in its slots. Cannot
// fail: the entries move without throwing (checked).
template <typename Table>
void move_entries(Table& from, Table& to) noexcept {
  static_assert(std::is_nothrow_move_constructible_v<std::remove_cvref_t<decltype(moved_entry(*from.begin()))>>);
  for (const auto& entry : from) {
    [[maybe_unused]] auto moved = to.insert(moved_entry(entry));
    assert(moved.second);
  }
}

// The part common to maps and sets over an abseil table type.
template <typename Table>
class FirmTable {
 public:
  using iterator = typename Table::iterator;
  using const_iterator = typename Table::const_iterator;
  using key_type = typename Table::key_type;

  FirmTable() noexcept = default;
  // Room for the other's entries first, then a copy of each; throws
  // std::bad_alloc (or what copying an entry throws), nothing made then.
  FirmTable(const FirmTable& other) : table_(bucket_count_for(other.size())) {
    for (const auto& entry : other.table_) {
      auto copy = entry_copy(entry);
      table_.insert(std::move(copy));
    }
    room_ = growth_of(table_.capacity()) - table_.size();
  }
  FirmTable(FirmTable&& other) noexcept : table_(std::move(other.table_)), room_(std::exchange(other.room_, 0)) {
    other.table_.clear();
  }
  FirmTable& operator=(const FirmTable& other) {
    if (this != &other) {
      FirmTable copy(other);
      swap(copy);
    }
    return *this;
  }
  FirmTable& operator=(FirmTable&& other) noexcept {
    if (this != &other) {
      FirmTable taken(std::move(other));
      swap(taken);
    }
    return *this;
  }
  void swap(FirmTable& other) noexcept {
    table_.swap(other.table_);
    std::swap(room_, other.room_);
  }

  size_t size() const noexcept { return table_.size(); }
  bool empty() const noexcept { return table_.empty(); }
  size_t capacity() const noexcept { return table_.capacity(); }
  // Insertions of new keys the table takes before it must grow.
  size_t room() const noexcept { return room_; }

  // Makes room for `more` insertions of new keys, growing geometrically;
  // throws std::bad_alloc with the table unchanged.
  void reserve(size_t more) {
    if (room_ < more) [[unlikely]] grow(more);
  }

  template <typename Q>
  iterator find(const Q& key) noexcept {
    return table_.find(key);
  }
  template <typename Q>
  const_iterator find(const Q& key) const noexcept {
    return table_.find(key);
  }
  template <typename Q>
  bool contains(const Q& key) const noexcept {
    return table_.contains(key);
  }
  template <typename Q>
  size_t count(const Q& key) const noexcept {
    return table_.count(key);
  }
  iterator begin() noexcept { return table_.begin(); }
  iterator end() noexcept { return table_.end(); }
  const_iterator begin() const noexcept { return table_.begin(); }
  const_iterator end() const noexcept { return table_.end(); }

  void erase(iterator it) noexcept { table_.erase(it); }
  template <typename Q>
  size_t erase(const Q& key) noexcept {
    return table_.erase(key);
  }

  // The largest capacity whose memory clear() can keep (the tables' own
  // clear() frees a larger one): a small table that is emptied again and
  // again (one search after another) is cheaper emptied than grown anew.
  static constexpr size_t kSmallCapacity = 127;

  // Empties the table; keeps its memory while it holds at most
  // `kept_capacity` slots (kSmallCapacity at most), frees it beyond.
  void clear(size_t kept_capacity = 0) noexcept {
    if (table_.capacity() > kept_capacity) {
      Table().swap(table_);
    } else {
      table_.clear();
    }
    room_ = growth_of(table_.capacity());
  }

 protected:
  // The hash of a key, as the table takes it.
  template <typename Q>
  size_t hash_of(const Q& key) const {
    return table_.hash_function()(key);
  }
  // Puts a built entry in (a key not there yet, `key` in the entry, its
  // hash `hash`), making room first; the entry is placed by that hash.
  template <typename Entry, typename Q>
  iterator insert_new(Entry&& entry, const Q& key, size_t hash) {
    reserve(1);
    bool placed = false;
    auto it = table_.lazy_emplace(Hashed<Q>{key, hash}, [&](const auto& make) {
      make(std::forward<Entry>(entry));
      placed = true;
    });
    assert(placed && "insert_new: the key was there");
    (void)placed;
    --room_;
    return it;
  }

  Table table_;
  size_t room_ = 0;

 private:
  // reserve() when the room is short.
  [[gnu::noinline]] void grow(size_t more) {
    const size_t need = table_.size() + std::max(more, table_.size());
    Table bigger(bucket_count_for(need));
    assert(growth_of(bigger.capacity()) >= need);
    // Cannot fail: the new table has the room.
    move_entries(table_, bigger);
    table_.swap(bigger);
    room_ = growth_of(table_.capacity()) - table_.size();
  }

  // The insertions an empty table of the capacity takes without growing,
  // at most: seven in eight slots (the tables' own rule, rounded down).
  static size_t growth_of(size_t capacity) noexcept { return capacity - capacity / 8 - (capacity % 8 != 0); }
  // A slot count whose table takes `entries` insertions without growing.
  static size_t bucket_count_for(size_t entries) noexcept { return entries == 0 ? 0 : entries + entries / 7 + 1; }
  // A copy of a table's entry as a value that moves into a table.
  template <typename K, typename V>
  static std::pair<K, V> entry_copy(const std::pair<const K, V>& entry) {
    return std::pair<K, V>(entry.first, entry.second);
  }
  template <typename K>
  static K entry_copy(const K& entry) {
    return entry;
  }
};

}  // namespace firm_detail

// Grows a plain abseil table to `bucket_count` slots (rounded up as the
// table rounds) the firm way: a new table with that room is built first (a
// table whose construction fails was never used, and is not destroyed),
// then the entries move over, which cannot fail (as a firm table grows).
// Throws std::bad_alloc with the table unchanged. For the few
// tables that must take entries back without allocating after erasures,
// which a firm table's room count cannot promise (the sparse rows of
// graph/storage/columnar.h, an index key's nodes): they keep the kept-room
// rule below, grow only through here, and insert only where the rule says
// no growth is needed.
template <typename Table>
void grow_whole(Table& table, size_t bucket_count) {
  if (bucket_count <= table.capacity()) return;
  Table bigger(bucket_count);
  firm_detail::move_entries(table, bigger);
  table.swap(bigger);
}

// The kept-room rule, for the plain tables that must take entries back
// after erasures without allocating (see grow_whole): the table's own
// insertion, when it finds no free slot left (erased slots are kept as
// markers that count as used), clears the markers in place, allocating
// nothing, when the table has more than kInPlaceAbove slots and holds at
// most 25/32 of them; else it grows. So a table kept by this rule has more
// than kInPlaceAbove slots and room by it for as many entries as it ever
// held: whatever was erased, putting entries back up to that many never
// allocates.
namespace kept_room {

// The widest group of control bytes the tables use (16, with SSE2).
inline constexpr size_t kInPlaceAbove = 16;

// Whether a table of `slots` slots holds `entries` by the rule.
constexpr bool fits(size_t slots, size_t entries) noexcept {
  return slots > kInPlaceAbove && entries * 32 <= slots * 25;
}
// The slots of a table that holds `entries` by the rule: the tables' slot
// counts are 2^k - 1.
constexpr size_t slots_for(size_t entries) noexcept {
  size_t want = 2 * kInPlaceAbove - 1;
  while (!fits(want, entries)) want = 2 * want + 1;
  return want;
}
// Makes the table hold `entries` by the rule (growing by doubling, through
// grow_whole); throws std::bad_alloc with the table unchanged.
template <typename Table>
void make_room(Table& table, size_t entries) {
  if (fits(table.capacity(), entries)) return;
  grow_whole(table, slots_for(entries));
  assert(fits(table.capacity(), entries));
}

}  // namespace kept_room

template <typename K, typename V, typename Hash = typename absl::flat_hash_map<K, V>::hasher,
          typename Eq = typename absl::flat_hash_map<K, V>::key_equal>
class FirmHashMap : public firm_detail::FirmTable<
                        absl::flat_hash_map<K, V, firm_detail::KnownHash<Hash>, firm_detail::KnownEq<Eq>>> {
  using Base =
      firm_detail::FirmTable<absl::flat_hash_map<K, V, firm_detail::KnownHash<Hash>, firm_detail::KnownEq<Eq>>>;

 public:
  using typename Base::iterator;
  static_assert(std::is_nothrow_move_constructible_v<K> && std::is_nothrow_move_constructible_v<V>);

  // Inserts (key, value made of args) unless the key is there: the entry,
  // and whether it is new. The entry is built first: throws what building
  // it throws, or std::bad_alloc when reserve() made no room for it, the
  // map unchanged either way.
  template <typename Key, typename... Args>
  std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
    const size_t hash = this->hash_of(key);
    if (auto it = this->table_.find(firm_detail::Hashed<std::remove_cvref_t<Key>>{key, hash});
        it != this->table_.end()) {
      return {it, false};
    }
    std::pair<K, V> entry(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {this->insert_new(std::move(entry), entry.first, hash), true};
  }
  FirmHashMap() noexcept = default;
  // The entries of the list, as try_emplace() each.
  FirmHashMap(std::initializer_list<std::pair<K, V>> entries) {
    for (const auto& [key, value] : entries) try_emplace(key, value);
  }

  // The same, as the standard maps name it.
  template <typename Key, typename... Args>
  std::pair<iterator, bool> emplace(Key&& key, Args&&... args) {
    return try_emplace(std::forward<Key>(key), std::forward<Args>(args)...);
  }
  // The key's value, made (value-initialised) when the key is new.
  template <typename Key>
  V& operator[](Key&& key) {
    return try_emplace(std::forward<Key>(key)).first->second;
  }
  // The key's value; the key must be there (std::out_of_range otherwise,
  // as the standard maps).
  template <typename Key>
  const V& at(const Key& key) const {
    auto it = this->table_.find(key);
    if (it == this->table_.end()) throw std::out_of_range("FirmHashMap::at: no such key");
    return it->second;
  }
  template <typename Key>
  V& at(const Key& key) {
    return const_cast<V&>(std::as_const(*this).at(key));
  }
  // Binds the key to the value, replacing an earlier value; as try_emplace
  // on a new key.
  template <typename Key>
  iterator insert_or_assign(Key&& key, V value) {
    const size_t hash = this->hash_of(key);
    if (auto it = this->table_.find(firm_detail::Hashed<std::remove_cvref_t<Key>>{key, hash});
        it != this->table_.end()) {
      it->second = std::move(value);
      return it;
    }
    std::pair<K, V> entry(K(std::forward<Key>(key)), std::move(value));
    return this->insert_new(std::move(entry), entry.first, hash);
  }
};

template <typename K, typename Hash = typename absl::flat_hash_set<K>::hasher,
          typename Eq = typename absl::flat_hash_set<K>::key_equal>
class FirmHashSet
    : public firm_detail::FirmTable<absl::flat_hash_set<K, firm_detail::KnownHash<Hash>, firm_detail::KnownEq<Eq>>> {
  using Base =
      firm_detail::FirmTable<absl::flat_hash_set<K, firm_detail::KnownHash<Hash>, firm_detail::KnownEq<Eq>>>;

 public:
  using typename Base::iterator;
  static_assert(std::is_nothrow_move_constructible_v<K>);

  // Inserts the key unless it is there: the element, and whether it is
  // new. As FirmHashMap::try_emplace.
  template <typename Key>
  std::pair<iterator, bool> insert(Key&& key) {
    if constexpr (std::is_nothrow_constructible_v<K, Key&&>) {
      // An element made without a failure is found or placed by one probe
      // (the key hashed once), once the table has room for it; a full table
      // grows only for a key it lacks.
      if (this->room_ == 0) {
        if (auto it = this->table_.find(key); it != this->table_.end()) return {it, false};
        this->reserve(1);
      }
      bool added = false;
      auto it = this->table_.lazy_emplace(key, [&](const auto& make) {
        make(std::forward<Key>(key));
        added = true;
      });
      this->room_ -= added ? 1 : 0;
      return {it, added};
    } else {
      const size_t hash = this->hash_of(key);
      if (auto it = this->table_.find(firm_detail::Hashed<std::remove_cvref_t<Key>>{key, hash});
          it != this->table_.end()) {
        return {it, false};
      }
      K element(std::forward<Key>(key));
      return {this->insert_new(std::move(element), element, hash), true};
    }
  }
  // Each key of the range, as insert(); a failure keeps the keys inserted
  // before it.
  template <typename It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  // The element made of args, as insert().
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    return insert(K(std::forward<Args>(args)...));
  }

  FirmHashSet() noexcept = default;
  // The keys of the range, as insert() each.
  template <typename It>
  FirmHashSet(It first, It last) {
    insert(first, last);
  }
};

}  // namespace kestravel
