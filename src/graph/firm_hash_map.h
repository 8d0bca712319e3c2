// FirmHashMap: a flat hash map whose growth either succeeds or leaves the
// map as it was.
//
// Why: the hash tables of the abseil release the build uses take their new
// size before they allocate its memory, so a growth that fails
// (std::bad_alloc, the memory ran out) leaves a table whose lookups read
// past its memory, and whose destruction does too. The maps that the
// rollback of a write reads (see GraphStore's undo: the entries recorded
// once per scope, each vector index's points of its nodes) must stay whole
// whatever allocation of the write failed: the rollback runs right after.
//
// How: the table itself is never asked to grow. The map counts how many
// more insertions the table takes without growing (a lower bound: the
// table's own count, which it does not show, is at least this); when an
// insertion could need more, reserve() builds a new table with the room
// first (a table whose construction fails was never used, and is not
// destroyed) and moves the entries into it. So every insertion either
// fails before it changes anything, or cannot fail.
//
// Keys and values must move without throwing (checked). Erasing, lookups
// and clear() allocate nothing; erasing gives no room back to the count
// (the table may keep the slot as a tombstone), clear() does.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <absl/container/flat_hash_map.h>

namespace kestravel {

template <typename K, typename V, typename Hash = typename absl::flat_hash_map<K, V>::hasher,
          typename Eq = typename absl::flat_hash_map<K, V>::key_equal>
class FirmHashMap {
 public:
  using Table = absl::flat_hash_map<K, V, Hash, Eq>;
  using iterator = typename Table::iterator;
  using const_iterator = typename Table::const_iterator;
  static_assert(std::is_nothrow_move_constructible_v<K> && std::is_nothrow_move_constructible_v<V>);

  FirmHashMap() noexcept = default;
  FirmHashMap(const FirmHashMap&) = delete;
  FirmHashMap& operator=(const FirmHashMap&) = delete;

  size_t size() const noexcept { return table_.size(); }
  bool empty() const noexcept { return table_.empty(); }
  size_t capacity() const noexcept { return table_.capacity(); }
  // Insertions of new keys the map takes before it must grow.
  size_t room() const noexcept { return room_; }

  // Makes room for `more` insertions of new keys, growing geometrically;
  // throws std::bad_alloc with the map unchanged.
  void reserve(size_t more) {
    if (room_ >= more) return;
    const size_t need = table_.size() + std::max(more, table_.size());
    Table bigger(need + need / 7 + 1);
    assert(growth_of(bigger.capacity()) >= need);
    // Cannot fail: the new table has the room, and entries move without
    // throwing.
    for (auto& entry : table_) bigger.emplace(std::move(entry.first), std::move(entry.second));
    table_.swap(bigger);
    room_ = growth_of(table_.capacity()) - table_.size();
  }

  // Inserts (key, value) unless the key is there: the entry, and whether it
  // is new. Throws std::bad_alloc (the map unchanged) only when the key is
  // new and reserve() did not make room for it.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    if (auto it = table_.find(key); it != table_.end()) return {it, false};
    reserve(1);
    auto inserted = table_.try_emplace(key, std::forward<Args>(args)...);
    assert(inserted.second);
    --room_;
    return inserted;
  }

  iterator find(const K& key) noexcept { return table_.find(key); }
  const_iterator find(const K& key) const noexcept { return table_.find(key); }
  bool contains(const K& key) const noexcept { return table_.contains(key); }
  iterator begin() noexcept { return table_.begin(); }
  iterator end() noexcept { return table_.end(); }
  const_iterator begin() const noexcept { return table_.begin(); }
  const_iterator end() const noexcept { return table_.end(); }

  void erase(iterator it) noexcept { table_.erase(it); }
  size_t erase(const K& key) noexcept { return table_.erase(key); }

  // Empties the map; keeps the table's memory while it holds at most
  // `kept_capacity` slots, frees it beyond.
  void clear(size_t kept_capacity) noexcept {
    if (table_.capacity() > kept_capacity) {
      Table().swap(table_);
    } else {
      table_.clear();
    }
    room_ = growth_of(table_.capacity());
  }

 private:
  // The insertions an empty table of the capacity takes without growing,
  // at most: seven in eight slots (the tables' own rule, rounded down).
  static size_t growth_of(size_t capacity) noexcept { return capacity - capacity / 8 - (capacity % 8 != 0); }

  Table table_;
  size_t room_ = 0;
};

}  // namespace kestravel
