// IntegerKeyMap: the Integer keys of a property index, each with the nodes
// under it, in ascending key order.
//
// Layout: the keys sit in leaves of up to kLeafKeys keys (the keys side by
// side, then the node sets). The leaves are found through a directory of
// two levels: chunks of up to kChunkLeaves leaves, each holding its leaves'
// first keys in one array, and the first key of every chunk in one array.
// For a million keys the directory is about 400 KB and stays in the
// processor's caches, so a lookup reads one leaf from memory; since the
// leaf of a key is known before the leaf is read, a batch of lookups can
// ask for the places of later keys while it searches the current one
// (spot_of, prefetch). A new leaf moves at most one chunk's entries, and a
// new chunk the chunk list's, so an insertion costs little however many
// keys are held.
//
// Rules:
//   - every leaf holds at least one key and every chunk at least one leaf;
//     keys strictly ascending across leaves and chunks in order; a chunk's
//     firsts[i] is its leaf i's first key, and chunk_firsts_[c] chunk c's
//     first key;
//   - a key above every key held goes at the end of the last leaf, or in a
//     new leaf when that one is full (ascending loads fill leaves whole);
//     elsewhere a full leaf splits in two halves, and a full chunk likewise;
//   - an erase that leaves a leaf (a chunk) with few keys (leaves) merges it
//     with a neighbour in the same chunk (the next chunk) when both fit in
//     half of one; an empty leaf or chunk goes.
//
// Iterators: (chunk, leaf, position) triples, valid until the next
// insertion or erase; end() is (chunk count, 0, 0). No lock: the owning
// PropertyIndex locks.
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
  static constexpr uint32_t kChunkLeaves = 128;

  IntegerKeyMap() = default;
  IntegerKeyMap(const IntegerKeyMap&) = delete;
  IntegerKeyMap& operator=(const IntegerKeyMap&) = delete;

 private:
  struct alignas(64) Leaf {
    int64_t keys[kLeafKeys];
    NodeSet sets[kLeafKeys];
  };
  struct Chunk {
    uint32_t count = 0;  // leaves in use
    int64_t firsts[kChunkLeaves] = {};
    uint32_t sizes[kChunkLeaves] = {};
    std::unique_ptr<Leaf> leaves[kChunkLeaves];
  };

 public:
  class iterator {
   public:
    iterator() = default;
    int64_t key() const { return leaf().keys[pos_]; }
    const NodeSet& nodes() const { return leaf().sets[pos_]; }
    iterator& operator++() {
      const Chunk& c = *map_->chunks_[chunk_];
      if (++pos_ == c.sizes[leaf_]) {
        pos_ = 0;
        if (++leaf_ == c.count) {
          leaf_ = 0;
          ++chunk_;
        }
      }
      return *this;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.chunk_ == b.chunk_ && a.leaf_ == b.leaf_ && a.pos_ == b.pos_;
    }

   private:
    friend class IntegerKeyMap;
    iterator(const IntegerKeyMap* map, size_t chunk, uint32_t leaf, uint32_t pos)
        : map_(map), chunk_(chunk), leaf_(leaf), pos_(pos) {}
    const Leaf& leaf() const { return *map_->chunks_[chunk_]->leaves[leaf_]; }
    const IntegerKeyMap* map_ = nullptr;
    size_t chunk_ = 0;
    uint32_t leaf_ = 0;
    uint32_t pos_ = 0;
  };

  bool empty() const { return chunks_.empty(); }
  size_t size() const { return size_; }
  iterator begin() const { return {this, 0, 0, 0}; }
  iterator end() const { return {this, chunks_.size(), 0, 0}; }

  // The nodes under the key an iterator (not end()) points at, to change.
  NodeSet& nodes(iterator it) {
    assert(it.map_ == this && it.chunk_ < chunks_.size());
    Chunk& c = *chunks_[it.chunk_];
    assert(it.leaf_ < c.count && it.pos_ < c.sizes[it.leaf_]);
    return c.leaves[it.leaf_]->sets[it.pos_];
  }

  // The first key not below the probe: `less(key, probe)` tells whether a
  // key (int64_t) is below it, and must be monotone over ascending keys.
  template <typename Probe, typename Less>
  iterator lower_bound(const Probe& probe, Less less) const {
    auto below = [&](int64_t k) { return less(k, probe); };
    // The first chunk (leaf) whose first key is not below the probe: the
    // key sought is in the one before it, or is its first key.
    const size_t chunk_after =
        static_cast<size_t>(std::partition_point(chunk_firsts_.begin(), chunk_firsts_.end(), below) -
                            chunk_firsts_.begin());
    if (chunk_after == 0) return begin();
    const size_t c = chunk_after - 1;
    const Chunk& chunk = *chunks_[c];
    const auto leaf_after =
        static_cast<uint32_t>(std::partition_point(chunk.firsts, chunk.firsts + chunk.count, below) - chunk.firsts);
    assert(leaf_after > 0);
    const uint32_t l = leaf_after - 1;
    const int64_t* keys = chunk.leaves[l]->keys;
    const auto pos = static_cast<uint32_t>(std::partition_point(keys, keys + chunk.sizes[l], below) - keys);
    return normal(c, l, pos);
  }
  iterator lower_bound(int64_t key) const {
    return lower_bound(key, [](int64_t a, int64_t b) { return a < b; });
  }
  iterator find(int64_t key) const {
    const iterator it = lower_bound(key);
    return it != end() && it.key() == key ? it : end();
  }

  // Where a key is or would be: its chunk and leaf, and a guess of its
  // position there from the key's place between the leaf's first key and
  // the next leaf's (exact when the keys are consecutive integers), made
  // without reading the leaf.
  struct Spot {
    size_t chunk = 0;
    uint32_t leaf = 0;
    uint32_t guess = 0;
  };
  // The key's spot, searching forward from the spot `hint` when the key is
  // not below the first key there (ascending lookups then take a few
  // steps), else from the start. Meaningless on an empty map.
  Spot spot_of(int64_t key, Spot hint) const {
    assert(!chunks_.empty());
    const size_t n = chunk_firsts_.size();
    const bool ahead = hint.chunk < n && chunk_firsts_[hint.chunk] <= key;
    const auto [clo, chi] = ahead ? gallop(chunk_firsts_.data(), n, hint.chunk, key) : std::pair<size_t, size_t>(0, n);
    const size_t chunk_after = static_cast<size_t>(
        std::upper_bound(chunk_firsts_.begin() + static_cast<std::ptrdiff_t>(clo),
                         chunk_firsts_.begin() + static_cast<std::ptrdiff_t>(chi), key) -
        chunk_firsts_.begin());
    Spot spot;
    spot.chunk = chunk_after == 0 ? 0 : chunk_after - 1;
    const Chunk& chunk = *chunks_[spot.chunk];
    const bool near = ahead && spot.chunk == hint.chunk && hint.leaf < chunk.count && chunk.firsts[hint.leaf] <= key;
    const auto [llo, lhi] =
        near ? gallop(chunk.firsts, chunk.count, hint.leaf, key) : std::pair<size_t, size_t>(0, chunk.count);
    const auto leaf_after =
        static_cast<uint32_t>(std::upper_bound(chunk.firsts + llo, chunk.firsts + lhi, key) - chunk.firsts);
    spot.leaf = leaf_after == 0 ? 0 : leaf_after - 1;
    const int64_t first = chunk.firsts[spot.leaf];
    if (key <= first) return spot;
    const uint32_t size = chunk.sizes[spot.leaf];
    // The keys of the leaf span [first, next leaf's first); the last
    // leaf's are taken to be consecutive.
    double span = static_cast<double>(size);
    if (spot.leaf + 1 < chunk.count) {
      span = static_cast<double>(static_cast<uint64_t>(chunk.firsts[spot.leaf + 1]) - static_cast<uint64_t>(first));
    } else if (spot.chunk + 1 < n) {
      span = static_cast<double>(static_cast<uint64_t>(chunk_firsts_[spot.chunk + 1]) - static_cast<uint64_t>(first));
    }
    const double offset = static_cast<double>(static_cast<uint64_t>(key) - static_cast<uint64_t>(first));
    const double guess = offset / span * static_cast<double>(size);
    spot.guess = guess >= static_cast<double>(size - 1) ? size - 1 : static_cast<uint32_t>(guess);
    return spot;
  }
  Spot spot_of(int64_t key) const { return spot_of(key, Spot{chunks_.size(), 0, 0}); }
  // Starts loading the key and the node set at a spot's guess.
  void prefetch(Spot spot) const {
    const Leaf& l = *chunks_[spot.chunk]->leaves[spot.leaf];
    prefetch_line(&l.keys[spot.guess]);
    prefetch_line(&l.sets[spot.guess]);
  }
  // The key, found in the leaf of its spot (looked at the guess first), or
  // end().
  iterator find_at(Spot spot, int64_t key) const {
    const Chunk& chunk = *chunks_[spot.chunk];
    const Leaf& l = *chunk.leaves[spot.leaf];
    const uint32_t size = chunk.sizes[spot.leaf];
    uint32_t pos = spot.guess;
    if (pos >= size || l.keys[pos] != key) pos = static_cast<uint32_t>(std::lower_bound(l.keys, l.keys + size, key) - l.keys);
    return pos < size && l.keys[pos] == key ? iterator(this, spot.chunk, spot.leaf, pos) : end();
  }

  // The key's entry, made (with an empty set) when missing; whether it was
  // made.
  std::pair<iterator, bool> try_emplace(int64_t key) {
    size_t c;
    uint32_t l;
    uint32_t pos;
    if (chunks_.empty()) {
      add_chunk(0);
      add_leaf(0, 0);
      c = 0;
      l = 0;
      pos = 0;
    } else if (last_key() < key) {
      // Above every key: the end of the last leaf.
      c = chunks_.size() - 1;
      l = chunks_[c]->count - 1;
      pos = chunks_[c]->sizes[l];
    } else {
      const Spot spot = spot_of(key);
      c = spot.chunk;
      l = spot.leaf;
      const Leaf& leaf = *chunks_[c]->leaves[l];
      const uint32_t size = chunks_[c]->sizes[l];
      pos = static_cast<uint32_t>(std::lower_bound(leaf.keys, leaf.keys + size, key) - leaf.keys);
      if (pos < size && leaf.keys[pos] == key) return {iterator(this, c, l, pos), false};
    }
    if (chunks_[c]->sizes[l] == kLeafKeys) {
      // A new leaf after leaf l: room for it in the chunk first.
      const bool at_end = c + 1 == chunks_.size() && l + 1 == chunks_[c]->count && pos == kLeafKeys;
      if (chunks_[c]->count == kChunkLeaves && at_end) {
        // An ascending load: a new chunk, the full one kept whole.
        add_chunk(c + 1);
        add_leaf(c + 1, 0);
        ++c;
        l = 0;
        pos = 0;
      } else if (chunks_[c]->count == kChunkLeaves) {
        split_chunk(c);
        if (l >= chunks_[c]->count) {
          l -= chunks_[c]->count;
          ++c;
        }
      }
      Chunk& chunk = *chunks_[c];
      if (chunk.sizes[l] == 0) {
        // The new chunk's empty leaf.
      } else if (c + 1 == chunks_.size() && l + 1 == chunk.count && pos == kLeafKeys) {
        // An ascending load: a new leaf, the full one kept whole.
        add_leaf(c, l + 1);
      } else {
        split_leaf(c, l);
      }
      if (chunk.sizes[l] != 0 && pos >= chunk.sizes[l]) {
        pos -= chunk.sizes[l];
        ++l;
      }
    }
    Chunk& chunk = *chunks_[c];
    Leaf& leaf = *chunk.leaves[l];
    const uint32_t n = chunk.sizes[l];
    std::move_backward(leaf.keys + pos, leaf.keys + n, leaf.keys + n + 1);
    // Node sets move by swapping: the empty set past the end travels down
    // to the new key's place.
    std::move_backward(leaf.sets + pos, leaf.sets + n, leaf.sets + n + 1);
    assert(leaf.sets[pos].empty());
    leaf.keys[pos] = key;
    ++chunk.sizes[l];
    ++size_;
    if (pos == 0) set_first(c, l);
    return {iterator(this, c, l, pos), true};
  }

  // Removes the entry an iterator (not end()) points at; its node set must
  // be empty.
  void erase(iterator it) {
    assert(it.map_ == this && it.chunk_ < chunks_.size());
    const size_t c = it.chunk_;
    const uint32_t l = it.leaf_;
    const uint32_t pos = it.pos_;
    Chunk& chunk = *chunks_[c];
    assert(l < chunk.count && pos < chunk.sizes[l]);
    Leaf& leaf = *chunk.leaves[l];
    const uint32_t n = chunk.sizes[l];
    std::move(leaf.keys + pos + 1, leaf.keys + n, leaf.keys + pos);
    std::move(leaf.sets + pos + 1, leaf.sets + n, leaf.sets + pos);
    leaf.sets[n - 1] = NodeSet();
    --chunk.sizes[l];
    --size_;
    if (chunk.sizes[l] == 0) {
      remove_leaf(c, l);
    } else {
      set_first(c, l);
      if (chunk.sizes[l] < kLeafKeys / 4) {
        if (l + 1 < chunk.count && chunk.sizes[l] + chunk.sizes[l + 1] <= kLeafKeys / 2) {
          merge_leaves(c, l);
        } else if (l > 0 && chunk.sizes[l - 1] + chunk.sizes[l] <= kLeafKeys / 2) {
          merge_leaves(c, l - 1);
        }
      }
    }
    if (c >= chunks_.size()) return;  // the chunk went with its last leaf
    // A chunk left with few leaves joins a neighbour.
    if (chunks_[c]->count < kChunkLeaves / 4) {
      if (c + 1 < chunks_.size() && chunks_[c]->count + chunks_[c + 1]->count <= kChunkLeaves / 2) {
        merge_chunks(c);
      } else if (c > 0 && chunks_[c - 1]->count + chunks_[c]->count <= kChunkLeaves / 2) {
        merge_chunks(c - 1);
      }
    }
  }

  void clear() {
    chunks_.clear();
    chunk_firsts_.clear();
    size_ = 0;
  }

  // Checks the rules above (for tests); false at the first one broken.
  bool well_formed() const {
    size_t total = 0;
    if (chunks_.size() != chunk_firsts_.size()) return false;
    const int64_t* previous = nullptr;
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const Chunk& chunk = *chunks_[c];
      if (chunk.count == 0 || chunk.count > kChunkLeaves || chunk_firsts_[c] != chunk.firsts[0]) return false;
      for (uint32_t i = 0; i < kChunkLeaves; ++i) {
        if ((i < chunk.count) != (chunk.leaves[i] != nullptr)) return false;
      }
      for (uint32_t i = 0; i < chunk.count; ++i) {
        const Leaf& l = *chunk.leaves[i];
        const uint32_t size = chunk.sizes[i];
        if (size == 0 || size > kLeafKeys || chunk.firsts[i] != l.keys[0]) return false;
        for (uint32_t p = 0; p < size; ++p) {
          if (previous != nullptr && *previous >= l.keys[p]) return false;
          previous = &l.keys[p];
        }
        for (uint32_t p = size; p < kLeafKeys; ++p) {
          if (!l.sets[p].empty()) return false;
        }
        total += size;
      }
    }
    return total == size_;
  }

 private:
  // From index `from` of an ascending array of n firsts, where
  // firsts[from] <= key: a range [lo, hi) holding the first index whose
  // first is above the key, or hi == n when none is; found in steps that
  // double.
  static std::pair<size_t, size_t> gallop(const int64_t* firsts, size_t n, size_t from, int64_t key) {
    size_t lo = from;
    size_t step = 1;
    while (lo + step < n && firsts[lo + step] <= key) {
      lo += step;
      step *= 2;
    }
    return {lo, std::min(n, lo + step)};
  }
  int64_t last_key() const {
    const Chunk& chunk = *chunks_.back();
    return chunk.leaves[chunk.count - 1]->keys[chunk.sizes[chunk.count - 1] - 1];
  }
  // The iterator of (chunk, leaf, pos), where pos may be one past the
  // leaf's last key: then the next leaf's first.
  iterator normal(size_t c, uint32_t l, uint32_t pos) const {
    const Chunk& chunk = *chunks_[c];
    if (pos < chunk.sizes[l]) return {this, c, l, pos};
    if (l + 1 < chunk.count) return {this, c, l + 1, 0};
    return {this, c + 1, 0, 0};
  }
  // Records the first key of leaf l after a change at its front.
  void set_first(size_t c, uint32_t l) {
    Chunk& chunk = *chunks_[c];
    chunk.firsts[l] = chunk.leaves[l]->keys[0];
    if (l == 0) chunk_firsts_[c] = chunk.firsts[0];
  }

  void add_chunk(size_t at) {
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(at), std::make_unique<Chunk>());
    chunk_firsts_.insert(chunk_firsts_.begin() + static_cast<std::ptrdiff_t>(at), 0);
  }
  void remove_chunk(size_t at) {
    chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(at));
    chunk_firsts_.erase(chunk_firsts_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // An empty leaf at index `at` of a chunk that has room; its first key is
  // set when it gets its first key.
  void add_leaf(size_t c, uint32_t at) {
    Chunk& chunk = *chunks_[c];
    assert(chunk.count < kChunkLeaves && at <= chunk.count);
    std::move_backward(chunk.firsts + at, chunk.firsts + chunk.count, chunk.firsts + chunk.count + 1);
    std::move_backward(chunk.sizes + at, chunk.sizes + chunk.count, chunk.sizes + chunk.count + 1);
    std::move_backward(chunk.leaves + at, chunk.leaves + chunk.count, chunk.leaves + chunk.count + 1);
    chunk.leaves[at] = std::make_unique<Leaf>();
    chunk.sizes[at] = 0;
    ++chunk.count;
  }
  // Drops leaf l (its keys gone or moved), and its chunk when it was the
  // last.
  void remove_leaf(size_t c, uint32_t l) {
    Chunk& chunk = *chunks_[c];
    std::move(chunk.firsts + l + 1, chunk.firsts + chunk.count, chunk.firsts + l);
    std::move(chunk.sizes + l + 1, chunk.sizes + chunk.count, chunk.sizes + l);
    std::move(chunk.leaves + l + 1, chunk.leaves + chunk.count, chunk.leaves + l);
    --chunk.count;
    chunk.leaves[chunk.count].reset();
    if (chunk.count == 0) {
      remove_chunk(c);
    } else if (l == 0) {
      chunk_firsts_[c] = chunk.firsts[0];
    }
  }
  // Moves the upper half of a full leaf to a new leaf right after it (the
  // chunk has room).
  void split_leaf(size_t c, uint32_t l) {
    add_leaf(c, l + 1);
    Chunk& chunk = *chunks_[c];
    Leaf& from = *chunk.leaves[l];
    Leaf& to = *chunk.leaves[l + 1];
    const uint32_t keep = kLeafKeys / 2;
    const uint32_t moved = chunk.sizes[l] - keep;
    std::move(from.keys + keep, from.keys + chunk.sizes[l], to.keys);
    std::move(from.sets + keep, from.sets + chunk.sizes[l], to.sets);
    chunk.sizes[l] = keep;
    chunk.sizes[l + 1] = moved;
    chunk.firsts[l + 1] = to.keys[0];
  }
  // Moves every key of leaf l + 1 into leaf l, then drops leaf l + 1.
  void merge_leaves(size_t c, uint32_t l) {
    Chunk& chunk = *chunks_[c];
    Leaf& to = *chunk.leaves[l];
    Leaf& from = *chunk.leaves[l + 1];
    const uint32_t n = chunk.sizes[l];
    assert(n + chunk.sizes[l + 1] <= kLeafKeys);
    std::move(from.keys, from.keys + chunk.sizes[l + 1], to.keys + n);
    std::move(from.sets, from.sets + chunk.sizes[l + 1], to.sets + n);
    chunk.sizes[l] += chunk.sizes[l + 1];
    chunk.sizes[l + 1] = 0;
    remove_leaf(c, l + 1);
  }
  // Moves the upper half of a full chunk's leaves to a new chunk right
  // after it.
  void split_chunk(size_t c) {
    add_chunk(c + 1);
    Chunk& from = *chunks_[c];
    Chunk& to = *chunks_[c + 1];
    const uint32_t keep = kChunkLeaves / 2;
    const uint32_t moved = from.count - keep;
    std::move(from.firsts + keep, from.firsts + from.count, to.firsts);
    std::move(from.sizes + keep, from.sizes + from.count, to.sizes);
    std::move(from.leaves + keep, from.leaves + from.count, to.leaves);
    from.count = keep;
    to.count = moved;
    chunk_firsts_[c + 1] = to.firsts[0];
  }
  // Moves every leaf of chunk c + 1 into chunk c, then drops chunk c + 1.
  void merge_chunks(size_t c) {
    Chunk& to = *chunks_[c];
    Chunk& from = *chunks_[c + 1];
    assert(to.count + from.count <= kChunkLeaves);
    std::move(from.firsts, from.firsts + from.count, to.firsts + to.count);
    std::move(from.sizes, from.sizes + from.count, to.sizes + to.count);
    std::move(from.leaves, from.leaves + from.count, to.leaves + to.count);
    to.count += from.count;
    remove_chunk(c + 1);
  }

  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<int64_t> chunk_firsts_;
  size_t size_ = 0;
};

}  // namespace kestravel
