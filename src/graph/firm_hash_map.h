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
// Keys and values must move without throwing (checked). Erasing, lookups
// and clear() allocate nothing; erasing gives no room back to the count
// (the table may keep the slot as a tombstone), clear() does. Lookups take
// any key type the hash and equality take (heterogeneous when both are
// transparent).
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
    if (room_ >= more) return;
    const size_t need = table_.size() + std::max(more, table_.size());
    Table bigger(bucket_count_for(need));
    assert(growth_of(bigger.capacity()) >= need);
    // Cannot fail: the new table has the room, and the entries move over
    // (by the table's own node transfer) without throwing.
    for (auto it = table_.begin(); it != table_.end();) {
      auto at = it++;
      auto moved = bigger.insert(table_.extract(at));
      assert(moved.inserted);
      (void)moved;
    }
    table_.swap(bigger);
    room_ = growth_of(table_.capacity()) - table_.size();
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

  // Empties the table; keeps its memory while it holds at most
  // `kept_capacity` slots, frees it beyond.
  void clear(size_t kept_capacity = 0) noexcept {
    if (table_.capacity() > kept_capacity) {
      Table().swap(table_);
    } else {
      table_.clear();
    }
    room_ = growth_of(table_.capacity());
  }

 protected:
  // Puts a built entry in (a key not there yet), making room first.
  template <typename Entry>
  iterator insert_new(Entry&& entry) {
    reserve(1);
    auto inserted = table_.insert(std::forward<Entry>(entry));
    assert(inserted.second);
    --room_;
    return inserted.first;
  }

  Table table_;
  size_t room_ = 0;

 private:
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
// then the entries move over by the table's own node transfer, which
// cannot fail. Throws std::bad_alloc with the table unchanged. For the few
// tables that keep a room rule of their own and so cannot be firm tables
// (the sparse rows of graph/storage/columnar.h, which must take rows back
// without allocating after erasures): they grow only through here, and
// insert only where their rule says no growth is needed.
template <typename Table>
void grow_whole(Table& table, size_t bucket_count) {
  if (bucket_count <= table.capacity()) return;
  Table bigger(bucket_count);
  for (auto it = table.begin(); it != table.end();) {
    auto at = it++;
    auto moved = bigger.insert(table.extract(at));
    assert(moved.inserted);
    (void)moved;
  }
  table.swap(bigger);
}

template <typename K, typename V, typename Hash = typename absl::flat_hash_map<K, V>::hasher,
          typename Eq = typename absl::flat_hash_map<K, V>::key_equal>
class FirmHashMap : public firm_detail::FirmTable<absl::flat_hash_map<K, V, Hash, Eq>> {
  using Base = firm_detail::FirmTable<absl::flat_hash_map<K, V, Hash, Eq>>;

 public:
  using Table = absl::flat_hash_map<K, V, Hash, Eq>;
  using typename Base::iterator;
  static_assert(std::is_nothrow_move_constructible_v<K> && std::is_nothrow_move_constructible_v<V>);

  // Inserts (key, value made of args) unless the key is there: the entry,
  // and whether it is new. The entry is built first: throws what building
  // it throws, or std::bad_alloc when reserve() made no room for it, the
  // map unchanged either way.
  template <typename Key, typename... Args>
  std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
    if (auto it = this->table_.find(key); it != this->table_.end()) return {it, false};
    std::pair<K, V> entry(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    return {this->insert_new(std::move(entry)), true};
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
    if (auto it = this->table_.find(key); it != this->table_.end()) {
      it->second = std::move(value);
      return it;
    }
    return this->insert_new(std::pair<K, V>(K(std::forward<Key>(key)), std::move(value)));
  }
};

template <typename K, typename Hash = typename absl::flat_hash_set<K>::hasher,
          typename Eq = typename absl::flat_hash_set<K>::key_equal>
class FirmHashSet : public firm_detail::FirmTable<absl::flat_hash_set<K, Hash, Eq>> {
  using Base = firm_detail::FirmTable<absl::flat_hash_set<K, Hash, Eq>>;

 public:
  using typename Base::iterator;
  static_assert(std::is_nothrow_move_constructible_v<K>);

  // Inserts the key unless it is there: the element, and whether it is
  // new. As FirmHashMap::try_emplace.
  template <typename Key>
  std::pair<iterator, bool> insert(Key&& key) {
    if (auto it = this->table_.find(key); it != this->table_.end()) return {it, false};
    K element(std::forward<Key>(key));
    return {this->insert_new(std::move(element)), true};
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
