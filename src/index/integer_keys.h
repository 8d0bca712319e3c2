// IntegerKeyMap: the Integer keys of a property index, each with the nodes
// under it, in ascending key order.
//
// Layout: the keys sit in leaves of up to kLeafKeys keys (the keys side by
// side, then the node sets), found through a directory that holds every
// leaf's first key in one array. For a million keys the directory is about
// 250 KB and stays in the processor's caches, so a lookup reads one leaf
// from memory; and since the leaf of a key is known before the leaf is
// read, a batch of lookups can ask for the places of later keys while it
// searches the current one (spot_of, prefetch).
//
// Rules:
//   - every leaf holds at least one key, keys strictly ascending across
//     leaves in directory order; firsts_[i] is leaf i's first key;
//   - a key above every key held goes at the end of the last leaf, or in a
//     new leaf when that one is full (ascending loads fill leaves whole);
//     elsewhere a full leaf splits in two halves;
//   - an erase that leaves a leaf with few keys merges it with its right
//     neighbour when both fit in one leaf; an empty leaf goes.
//
// Iterators: (leaf, position) pairs, valid until the next insertion or
// erase; end() is (leaf count, 0). No lock: the owning PropertyIndex locks.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "graph/slots.h"

namespace kestravel {

template <typename NodeSet>
class IntegerKeyMap {
 public:
  static constexpr uint32_t kLeafKeys = 32;

  IntegerKeyMap() = default;
  IntegerKeyMap(const IntegerKeyMap&) = delete;
  IntegerKeyMap& operator=(const IntegerKeyMap&) = delete;

  class iterator {
   public:
    iterator() = default;
    int64_t key() const { return map_->leaves_[leaf_]->keys[pos_]; }
    const NodeSet& nodes() const { return map_->leaves_[leaf_]->sets[pos_]; }
    iterator& operator++() {
      if (++pos_ == map_->sizes_[leaf_]) {
        ++leaf_;
        pos_ = 0;
      }
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.leaf_ == b.leaf_ && a.pos_ == b.pos_;
    }

   private:
    friend class IntegerKeyMap;
    iterator(const IntegerKeyMap* map, size_t leaf, uint32_t pos) : map_(map), leaf_(leaf), pos_(pos) {}
    const IntegerKeyMap* map_ = nullptr;
    size_t leaf_ = 0;
    uint32_t pos_ = 0;
  };

  bool empty() const { return leaves_.empty(); }
  size_t size() const { return size_; }
  iterator begin() const { return {this, 0, 0}; }
  iterator end() const { return {this, leaves_.size(), 0}; }

  // The nodes under the key an iterator (not end()) points at, to change.
  NodeSet& nodes(iterator it) {
    assert(it.map_ == this && it.leaf_ < leaves_.size() && it.pos_ < sizes_[it.leaf_]);
    return leaves_[it.leaf_]->sets[it.pos_];
  }

  // The first key not below the probe: `less(key, probe)` tells whether a
  // key (int64_t) is below it, and must be monotone over ascending keys.
  template <typename Probe, typename Less>
  iterator lower_bound(const Probe& probe, Less less) const {
    // The first leaf whose first key is not below the probe; the key
    // sought is in the leaf before it, or is that leaf's first key.
    const size_t after = static_cast<size_t>(
        std::partition_point(firsts_.begin(), firsts_.end(), [&](int64_t k) { return less(k, probe); }) -
        firsts_.begin());
    if (after == 0) return begin();
    return normal(after - 1, position_in(after - 1, probe, less));
  }
  iterator lower_bound(int64_t key) const {
    return lower_bound(key, [](int64_t a, int64_t b) { return a < b; });
  }
  iterator find(int64_t key) const {
    const iterator it = lower_bound(key);
    return it != end() && it.key() == key ? it : end();
  }

  // Where a key is or would be: its leaf, and a guess of its position
  // there from the key's place between the leaf's first key and the next
  // leaf's (exact when the keys are consecutive integers), made without
  // reading the leaf.
  struct Spot {
    size_t leaf = 0;
    uint32_t guess = 0;
  };
  // The key's spot, searching forward from leaf `hint` when the key is not
  // below that leaf's first key (ascending lookups then take a few steps),
  // else from the start. Meaningless on an empty map.
  Spot spot_of(int64_t key, size_t hint) const {
    assert(!leaves_.empty());
    size_t lo = 0;
    size_t hi = firsts_.size();  // the leaf after the key's is in [lo, hi]
    if (hint < firsts_.size() && firsts_[hint] <= key) {
      // Gallop: the first leaf past the hint whose first key is above.
      lo = hint;
      size_t step = 1;
      while (lo + step < firsts_.size() && firsts_[lo + step] <= key) {
        lo += step;
        step *= 2;
      }
      hi = std::min(firsts_.size(), lo + step);
    }
    const auto after =
        std::upper_bound(firsts_.begin() + static_cast<std::ptrdiff_t>(lo),
                         firsts_.begin() + static_cast<std::ptrdiff_t>(hi), key);
    const size_t at = static_cast<size_t>(after - firsts_.begin());
    Spot spot;
    spot.leaf = at == 0 ? 0 : at - 1;
    const int64_t first = firsts_[spot.leaf];
    if (key <= first) return spot;
    const uint32_t n = sizes_[spot.leaf];
    // The keys of the leaf span [first, next first); the last leaf's are
    // taken to be consecutive.
    const double span = spot.leaf + 1 < firsts_.size()
                            ? static_cast<double>(static_cast<uint64_t>(firsts_[spot.leaf + 1]) -
                                                  static_cast<uint64_t>(first))
                            : static_cast<double>(n);
    const double offset = static_cast<double>(static_cast<uint64_t>(key) - static_cast<uint64_t>(first));
    const double guess = offset / span * static_cast<double>(n);
    spot.guess = guess >= static_cast<double>(n - 1) ? n - 1 : static_cast<uint32_t>(guess);
    return spot;
  }
  // Starts loading the key and the node set at a spot's guess.
  void prefetch(Spot spot) const {
    if (spot.leaf >= leaves_.size()) return;
    const Leaf& l = *leaves_[spot.leaf];
    prefetch_line(&l.keys[spot.guess]);
    prefetch_line(&l.sets[spot.guess]);
  }
  // The key, found in the leaf of its spot (looked at the guess first), or
  // end().
  iterator find_at(Spot spot, int64_t key) const {
    if (spot.leaf >= leaves_.size()) return end();
    const Leaf& l = *leaves_[spot.leaf];
    uint32_t pos = spot.guess;
    if (pos >= sizes_[spot.leaf] || l.keys[pos] != key) {
      pos = position_in(spot.leaf, key, [](int64_t a, int64_t b) { return a < b; });
    }
    return pos < sizes_[spot.leaf] && l.keys[pos] == key ? iterator(this, spot.leaf, pos) : end();
  }

  // The key's entry, made (with an empty set) when missing; whether it was
  // made.
  std::pair<iterator, bool> try_emplace(int64_t key) {
    size_t leaf;
    uint32_t pos;
    if (leaves_.empty()) {
      leaves_.push_back(std::make_unique<Leaf>());
      sizes_.push_back(0);
      firsts_.push_back(key);
      leaf = 0;
      pos = 0;
    } else if (last_key() < key) {
      // Above every key: the end of the last leaf.
      leaf = leaves_.size() - 1;
      pos = sizes_[leaf];
    } else {
      leaf = spot_of(key, 0).leaf;
      pos = position_in(leaf, key, [](int64_t a, int64_t b) { return a < b; });
      if (pos < sizes_[leaf] && leaves_[leaf]->keys[pos] == key) return {iterator(this, leaf, pos), false};
    }
    if (sizes_[leaf] == kLeafKeys) {
      if (leaf + 1 == leaves_.size() && pos == kLeafKeys) {
        // An ascending load: a new leaf, the full one kept whole.
        add_leaf(leaf + 1);
      } else {
        split(leaf);
      }
      if (pos >= sizes_[leaf]) {
        pos -= sizes_[leaf];
        ++leaf;
      }
    }
    Leaf& l = *leaves_[leaf];
    const uint32_t n = sizes_[leaf];
    std::move_backward(l.keys + pos, l.keys + n, l.keys + n + 1);
    // Node sets move by swapping: the empty set past the end travels down
    // to the new key's place.
    std::move_backward(l.sets + pos, l.sets + n, l.sets + n + 1);
    assert(l.sets[pos].empty());
    l.keys[pos] = key;
    ++sizes_[leaf];
    if (pos == 0) firsts_[leaf] = key;
    ++size_;
    return {iterator(this, leaf, pos), true};
  }

  // Removes the entry an iterator (not end()) points at; its node set must
  // be empty.
  void erase(iterator it) {
    assert(it.map_ == this && it.leaf_ < leaves_.size() && it.pos_ < sizes_[it.leaf_]);
    const size_t leaf = it.leaf_;
    const uint32_t pos = it.pos_;
    Leaf& l = *leaves_[leaf];
    const uint32_t n = sizes_[leaf];
    std::move(l.keys + pos + 1, l.keys + n, l.keys + pos);
    std::move(l.sets + pos + 1, l.sets + n, l.sets + pos);
    l.sets[n - 1] = NodeSet();
    --sizes_[leaf];
    --size_;
    if (sizes_[leaf] == 0) {
      remove_leaf(leaf);
      return;
    }
    firsts_[leaf] = l.keys[0];
    if (sizes_[leaf] < kLeafKeys / 4 && leaf + 1 < leaves_.size() &&
        sizes_[leaf] + sizes_[leaf + 1] <= kLeafKeys / 2) {
      merge_next(leaf);
    } else if (sizes_[leaf] < kLeafKeys / 4 && leaf > 0 && sizes_[leaf - 1] + sizes_[leaf] <= kLeafKeys / 2) {
      merge_next(leaf - 1);
    }
  }

  void clear() {
    leaves_.clear();
    sizes_.clear();
    firsts_.clear();
    size_ = 0;
  }

  // Bytes held by the leaves and the directory.
  size_t heap_bytes() const {
    return leaves_.size() * sizeof(Leaf) + firsts_.capacity() * sizeof(int64_t) +
           sizes_.capacity() * sizeof(uint32_t) + leaves_.capacity() * sizeof(void*);
  }

  // Checks the rules above (for tests); false at the first one broken.
  bool well_formed() const {
    size_t total = 0;
    if (leaves_.size() != sizes_.size() || leaves_.size() != firsts_.size()) return false;
    for (size_t i = 0; i < leaves_.size(); ++i) {
      const Leaf& l = *leaves_[i];
      if (sizes_[i] == 0 || sizes_[i] > kLeafKeys || firsts_[i] != l.keys[0]) return false;
      for (uint32_t p = 0; p < sizes_[i]; ++p) {
        if (p > 0 && l.keys[p - 1] >= l.keys[p]) return false;
      }
      for (uint32_t p = sizes_[i]; p < kLeafKeys; ++p) {
        if (!l.sets[p].empty()) return false;
      }
      if (i > 0 && leaves_[i - 1]->keys[sizes_[i - 1] - 1] >= l.keys[0]) return false;
      total += sizes_[i];
    }
    return total == size_;
  }

 private:
  struct alignas(64) Leaf {
    int64_t keys[kLeafKeys];
    NodeSet sets[kLeafKeys];
  };

  int64_t last_key() const { return leaves_.back()->keys[sizes_.back() - 1]; }

  // The first position in the leaf whose key is not below the probe
  // (sizes_[leaf] when none).
  template <typename Probe, typename Less>
  uint32_t position_in(size_t leaf, const Probe& probe, Less less) const {
    const int64_t* keys = leaves_[leaf]->keys;
    return static_cast<uint32_t>(
        std::partition_point(keys, keys + sizes_[leaf], [&](int64_t k) { return less(k, probe); }) - keys);
  }
  // The iterator of (leaf, pos), where pos may be one past the leaf's last
  // key: then the next leaf's first.
  iterator normal(size_t leaf, uint32_t pos) const {
    if (pos == sizes_[leaf]) return {this, leaf + 1, 0};
    return {this, leaf, pos};
  }

  void add_leaf(size_t at) {
    const auto i = static_cast<std::ptrdiff_t>(at);
    leaves_.insert(leaves_.begin() + i, std::make_unique<Leaf>());
    sizes_.insert(sizes_.begin() + i, 0);
    firsts_.insert(firsts_.begin() + i, 0);
  }
  void remove_leaf(size_t at) {
    const auto i = static_cast<std::ptrdiff_t>(at);
    leaves_.erase(leaves_.begin() + i);
    sizes_.erase(sizes_.begin() + i);
    firsts_.erase(firsts_.begin() + i);
  }
  // Moves the upper half of a full leaf to a new leaf right after it.
  void split(size_t leaf) {
    add_leaf(leaf + 1);
    Leaf& from = *leaves_[leaf];
    Leaf& to = *leaves_[leaf + 1];
    const uint32_t keep = kLeafKeys / 2;
    const uint32_t moved = sizes_[leaf] - keep;
    std::move(from.keys + keep, from.keys + sizes_[leaf], to.keys);
    std::move(from.sets + keep, from.sets + sizes_[leaf], to.sets);
    sizes_[leaf] = keep;
    sizes_[leaf + 1] = moved;
    firsts_[leaf + 1] = to.keys[0];
  }
  // Moves every key of the leaf after `leaf` into it, then drops that leaf.
  void merge_next(size_t leaf) {
    Leaf& to = *leaves_[leaf];
    Leaf& from = *leaves_[leaf + 1];
    const uint32_t n = sizes_[leaf];
    assert(n + sizes_[leaf + 1] <= kLeafKeys);
    std::move(from.keys, from.keys + sizes_[leaf + 1], to.keys + n);
    std::move(from.sets, from.sets + sizes_[leaf + 1], to.sets + n);
    sizes_[leaf] += sizes_[leaf + 1];
    remove_leaf(leaf + 1);
  }

  std::vector<std::unique_ptr<Leaf>> leaves_;
  std::vector<uint32_t> sizes_;
  std::vector<int64_t> firsts_;
  size_t size_ = 0;
};

}  // namespace kestravel
