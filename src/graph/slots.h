// Building blocks of the graph store's tables: per-id version lists that hold
// their usual single record inline, paged arrays whose elements never move,
// and compact adjacency lists sorted by neighbour id.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/ids.h"

namespace kestravel {

// Asks the processor to start loading every cache line of the range; used
// before searches whose steps would otherwise wait for one line after
// another.
inline void prefetch_range(const void* p, size_t bytes) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{63};
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
  for (uintptr_t line = begin; line < end; line += 64) {
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  }
}

// The records of one id, oldest first. One record lives inline; only a second
// version moves the records to the heap.
template <typename T>
class VersionList {
 public:
  VersionList() noexcept {}
  ~VersionList() { clear(); }
  VersionList(const VersionList&) = delete;
  VersionList& operator=(const VersionList&) = delete;

  bool empty() const { return tag_ == kEmpty; }
  size_t size() const {
    if (tag_ == kEmpty) return 0;
    if (tag_ == kInline) return 1;
    return heap()->size();
  }

  std::span<T> records() {
    if (tag_ == kEmpty) return {};
    if (tag_ == kInline) return {&one_, 1};
    return {heap()->data(), heap()->size()};
  }
  std::span<const T> records() const {
    if (tag_ == kEmpty) return {};
    if (tag_ == kInline) return {&one_, 1};
    return {heap()->data(), heap()->size()};
  }

  // The newest record, or nullptr.
  T* newest() {
    auto r = records();
    return r.empty() ? nullptr : &r.back();
  }
  const T* newest() const {
    auto r = records();
    return r.empty() ? nullptr : &r.back();
  }

  // The newest record whose version is at most `version`, or nullptr.
  const T* visible(uint64_t version) const {
    auto r = records();
    for (size_t i = r.size(); i > 0; --i) {
      if (r[i - 1].version <= version) return &r[i - 1];
    }
    return nullptr;
  }
  T* visible(uint64_t version) {
    return const_cast<T*>(std::as_const(*this).visible(version));
  }

  void push(T record) {
    if (tag_ == kEmpty) {
      new (&one_) T(std::move(record));
      tag_ = kInline;
      return;
    }
    if (tag_ == kInline) {
      auto* v = new std::vector<T>();
      v->reserve(2);
      v->push_back(std::move(one_));
      one_.~T();
      v->push_back(std::move(record));
      tag_ = reinterpret_cast<uintptr_t>(v);
      return;
    }
    heap()->push_back(std::move(record));
  }

  // Removes and returns the newest record; the list must not be empty.
  T pop_newest() {
    if (tag_ == kInline) {
      T out(std::move(one_));
      one_.~T();
      tag_ = kEmpty;
      return out;
    }
    auto* v = heap();
    T out(std::move(v->back()));
    v->pop_back();
    if (v->empty()) {
      delete v;
      tag_ = kEmpty;
    }
    return out;
  }

  void clear() {
    if (tag_ == kInline) {
      one_.~T();
    } else if (tag_ != kEmpty) {
      delete heap();
    }
    tag_ = kEmpty;
  }

 private:
  static constexpr uintptr_t kEmpty = 0;
  static constexpr uintptr_t kInline = 1;
  std::vector<T>* heap() const { return reinterpret_cast<std::vector<T>*>(tag_); }

  union {
    T one_;
  };
  uintptr_t tag_ = kEmpty;  // kEmpty, kInline, or the heap vector's address
};

// An array of default-constructed elements in fixed pages: growing never
// moves an element, so references into it stay valid until clear().
template <typename T, unsigned PageShift = 12>
class PagedArray {
 public:
  static constexpr size_t kPageSize = size_t{1} << PageShift;

  size_t size() const { return size_; }

  T& operator[](size_t i) { return pages_[i >> PageShift][i & (kPageSize - 1)]; }
  const T& operator[](size_t i) const { return pages_[i >> PageShift][i & (kPageSize - 1)]; }

  // Grows to at least n elements; new elements are default-constructed.
  void grow_to(size_t n) {
    while (pages_.size() * kPageSize < n) pages_.push_back(std::make_unique<T[]>(kPageSize));
    if (n > size_) size_ = n;
  }
  void reserve_pages(size_t n) { pages_.reserve((n + kPageSize - 1) / kPageSize); }

  void clear() {
    pages_.clear();
    size_ = 0;
  }

  size_t bytes_reserved() const { return pages_.size() * kPageSize * sizeof(T); }

 private:
  std::vector<std::unique_ptr<T[]>> pages_;
  size_t size_ = 0;
};

// One entry of an adjacency list: the node at the other end and the
// relationship that joins them.
struct AdjEntry {
  NodeId neighbour;
  EdgeId edge;
  friend bool operator==(const AdjEntry&, const AdjEntry&) = default;
};
static_assert(std::is_trivially_copyable_v<AdjEntry>);

// A read-only view of an adjacency list: its entries in list order. Short
// lists are one contiguous block; long ones are a sequence of blocks, which
// the iterator walks in turn. Valid until the list changes.
class AdjRange {
 public:
  // One block of entries.
  struct Block {
    AdjEntry* data = nullptr;
    uint32_t size = 0;
    uint32_t cap = 0;
  };

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = AdjEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const AdjEntry*;
    using reference = const AdjEntry&;

    iterator() = default;
    reference operator*() const { return *p_; }
    pointer operator->() const { return p_; }
    iterator& operator++() {
      if (++p_ == block_end_ && block_ != nullptr && block_ + 1 != blocks_end_) {
        ++block_;
        p_ = block_->data;
        block_end_ = p_ + block_->size;
      }
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.p_ == b.p_ && a.block_ == b.block_;
    }

   private:
    friend class AdjRange;
    friend class AdjList;
    iterator(const AdjEntry* p, const AdjEntry* block_end, const Block* block, const Block* blocks_end)
        : p_(p), block_end_(block_end), block_(block), blocks_end_(blocks_end) {}

    const AdjEntry* p_ = nullptr;
    const AdjEntry* block_end_ = nullptr;
    const Block* block_ = nullptr;       // nullptr for a contiguous list
    const Block* blocks_end_ = nullptr;
  };
  using const_iterator = iterator;
  using value_type = AdjEntry;

  AdjRange() = default;
  // A contiguous run of entries.
  AdjRange(const AdjEntry* data, size_t size) : data_(data), size_(size) {}
  // Non-empty blocks, in order.
  AdjRange(const Block* blocks, size_t count, size_t size)
      : blocks_(blocks), block_count_(count), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator begin() const {
    if (blocks_ == nullptr) return {data_, data_ + size_, nullptr, nullptr};
    return {blocks_->data, blocks_->data + blocks_->size, blocks_, blocks_ + block_count_};
  }
  iterator end() const {
    if (blocks_ == nullptr) return {data_ + size_, data_ + size_, nullptr, nullptr};
    const Block* last = blocks_ + block_count_ - 1;
    const AdjEntry* e = last->data + last->size;
    return {e, e, last, blocks_ + block_count_};
  }
  // Calls f(const AdjEntry*, size_t) for each contiguous run, in order.
  template <typename F>
  void for_each_run(F&& f) const {
    if (blocks_ == nullptr) {
      if (size_ != 0) f(data_, size_);
      return;
    }
    for (size_t i = 0; i < block_count_; ++i) f(blocks_[i].data, size_t{blocks_[i].size});
  }
  // The entries copied into a vector.
  std::vector<AdjEntry> to_vector() const { return std::vector<AdjEntry>(begin(), end()); }

 private:
  const AdjEntry* data_ = nullptr;
  const Block* blocks_ = nullptr;
  size_t block_count_ = 0;
  size_t size_ = 0;
};

// A node's outgoing or incoming adjacency: entries sorted ascending by
// neighbour id, with a 16-byte header. Up to kBlockEntries entries live in one
// heap block that grows by half; a longer list is a sequence of blocks of at
// most kBlockEntries entries each, with the first neighbour id of every block
// kept apart for the search, so that an insertion moves at most one block's
// entries whatever the list's length.
//
// Insertion rule: a halving search over the whole list finds the last entry
// whose neighbour id is at most n (or the first entry when there is none);
// the new entry goes there when that entry's id is n or greater, else right
// after it. A new entry for a neighbour that already has entries thus lands
// just before the last of them. Long lists give the same positions: the
// search first picks the last block whose first id is at most n, which holds
// the entry the halving search ends on.
class AdjList {
 public:
  static constexpr uint32_t kBlockEntries = 128;
  using Block = AdjRange::Block;

  AdjList() noexcept = default;
  ~AdjList() { clear(); }
  AdjList(const AdjList&) = delete;
  AdjList& operator=(const AdjList&) = delete;

  AdjRange entries() const {
    if (!is_blocked()) return {data_, size_};
    return {blocked()->blocks.data(), blocked()->blocks.size(), blocked()->size};
  }
  size_t size() const { return is_blocked() ? blocked()->size : size_; }
  bool empty() const { return size() == 0; }

  // Halving search over a contiguous run for the insertion base: the last
  // entry whose neighbour id is at most n (or 0 when there is none).
  static size_t search_base(const AdjEntry* data, size_t count, uint64_t n) {
    size_t base = 0;
    size_t size = count;
    while (size > 1) {
      size_t half = size / 2;
      size_t mid = base + half;
      if (data[mid].neighbour.value <= n) base = mid;
      size -= half;
    }
    return base;
  }

  void insert_sorted(AdjEntry entry) {
    const uint64_t n = entry.neighbour.value;
    if (!is_blocked()) {
      size_t pos = insert_position(data_, size_, n);
      if (size_ == cap_) {
        if (cap_ >= kBlockEntries) {
          to_blocked();
          insert_blocked(entry);
          return;
        }
        grow_block(data_, cap_);
      }
      insert_at(data_, size_, pos, entry);
      return;
    }
    insert_blocked(entry);
  }

  // Starts loading what an insertion or a search for neighbour id n will
  // read: the whole block (at most kBlockEntries entries) that holds its
  // position.
  void prefetch_for(uint64_t n) const {
    if (!is_blocked()) {
      prefetch_range(data_, size_t{size_} * sizeof(AdjEntry));
      return;
    }
    const Blocked* b = blocked();
    size_t c = static_cast<size_t>(std::upper_bound(b->firsts.begin(), b->firsts.end(), n) -
                                   b->firsts.begin());
    if (c > 0) --c;
    prefetch_range(b->blocks[c].data, size_t{b->blocks[c].size} * sizeof(AdjEntry));
  }

  // The first entry with neighbour id n, or the end of entries() when none.
  AdjRange::iterator find_first(uint64_t n) const {
    AdjRange all = entries();
    if (!is_blocked()) {
      if (size_ == 0) return all.end();
      size_t i = search_base(data_, size_, n);
      if (data_[i].neighbour.value != n) return all.end();
      while (i > 0 && data_[i - 1].neighbour.value == n) --i;
      return {data_ + i, data_ + size_, nullptr, nullptr};
    }
    const Blocked* b = blocked();
    // The first entry with id n lies in the last block starting below n, or
    // at the start of the block after it.
    size_t c = static_cast<size_t>(std::lower_bound(b->firsts.begin(), b->firsts.end(), n) -
                                   b->firsts.begin());
    if (c > 0) --c;
    for (; c < b->blocks.size(); ++c) {
      const Block& blk = b->blocks[c];
      const AdjEntry* first = std::partition_point(
          blk.data, blk.data + blk.size, [n](const AdjEntry& e) { return e.neighbour.value < n; });
      if (first == blk.data + blk.size) continue;
      if (first->neighbour.value != n) return all.end();
      const Block* blocks_end = b->blocks.data() + b->blocks.size();
      return {first, blk.data + blk.size, &blk, blocks_end};
    }
    return all.end();
  }

  // Removes every entry carrying the relationship id, keeping the order of
  // the others. The neighbour id narrows the search.
  void erase_edge(NodeId neighbour, EdgeId edge) {
    if (!is_blocked()) {
      erase_in_run(data_, size_, neighbour, edge, 0);
      return;
    }
    Blocked* b = blocked();
    const uint64_t n = neighbour.value;
    size_t c = static_cast<size_t>(std::lower_bound(b->firsts.begin(), b->firsts.end(), n) -
                                   b->firsts.begin());
    if (c > 0) --c;
    while (c < b->blocks.size()) {
      Block& blk = b->blocks[c];
      if (blk.size > 0 && blk.data[0].neighbour.value > n) break;
      const uint32_t before = blk.size;
      size_t start = static_cast<size_t>(
          std::partition_point(blk.data, blk.data + blk.size,
                               [n](const AdjEntry& e) { return e.neighbour.value < n; }) -
          blk.data);
      erase_in_run(blk.data, blk.size, neighbour, edge, start);
      b->size -= before - blk.size;
      const bool runs_on = blk.size == 0 || blk.data[blk.size - 1].neighbour.value <= n;
      if (blk.size == 0) {
        std::free(blk.data);
        b->blocks.erase(b->blocks.begin() + static_cast<std::ptrdiff_t>(c));
        b->firsts.erase(b->firsts.begin() + static_cast<std::ptrdiff_t>(c));
      } else {
        b->firsts[c] = blk.data[0].neighbour.value;
        ++c;
      }
      if (!runs_on) break;
    }
    if (b->size <= kBlockEntries / 2) to_contiguous();
  }

  void clear() {
    if (is_blocked()) {
      for (Block& blk : blocked()->blocks) std::free(blk.data);
      delete blocked();
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    size_ = cap_ = 0;
  }

  // Entries of room held, in all blocks.
  size_t capacity() const {
    if (!is_blocked()) return cap_;
    size_t total = 0;
    for (const Block& blk : blocked()->blocks) total += blk.cap;
    return total;
  }
  // Heap bytes held, block directory included.
  size_t heap_bytes() const {
    if (!is_blocked()) return size_t{cap_} * sizeof(AdjEntry);
    const Blocked* b = blocked();
    return capacity() * sizeof(AdjEntry) + sizeof(Blocked) +
           b->blocks.capacity() * sizeof(Block) + b->firsts.capacity() * sizeof(uint64_t);
  }

 private:
  // A long list: its blocks (none empty) and the first neighbour id of each.
  struct Blocked {
    std::vector<Block> blocks;
    std::vector<uint64_t> firsts;
    uint64_t size = 0;
  };
  static constexpr uint32_t kBlockedTag = UINT32_MAX;
  // Room of each half of a split block.
  static constexpr uint32_t kSplitRoom = kBlockEntries / 2 + kBlockEntries / 4;

  bool is_blocked() const { return cap_ == kBlockedTag; }
  Blocked* blocked() const { return static_cast<Blocked*>(static_cast<void*>(data_)); }

  static size_t insert_position(const AdjEntry* data, size_t count, uint64_t n) {
    if (count == 0) return 0;
    size_t base = search_base(data, count, n);
    return data[base].neighbour.value >= n ? base : base + 1;
  }
  static void insert_at(AdjEntry* data, uint32_t& size, size_t pos, AdjEntry entry) {
    if (pos < size) std::memmove(data + pos + 1, data + pos, (size - pos) * sizeof(AdjEntry));
    data[pos] = entry;
    ++size;
  }
  // 4 entries first (one 64-byte block), then half as much again each time,
  // never above kBlockEntries.
  static void grow_block(AdjEntry*& data, uint32_t& cap) {
    uint32_t want = cap == 0 ? 4 : cap + cap / 2;
    if (want > kBlockEntries) want = kBlockEntries;
    void* p = std::realloc(data, size_t{want} * sizeof(AdjEntry));
    if (p == nullptr) throw std::bad_alloc();
    data = static_cast<AdjEntry*>(p);
    cap = want;
  }
  static void erase_in_run(AdjEntry* data, uint32_t& size, NodeId neighbour, EdgeId edge,
                           size_t start) {
    size_t i = start;
    while (i < size && data[i].neighbour.value < neighbour.value) ++i;
    size_t out = i;
    for (; i < size && data[i].neighbour == neighbour; ++i) {
      if (data[i].edge != edge) data[out++] = data[i];
    }
    if (out != i) {
      std::memmove(data + out, data + i, (size - i) * sizeof(AdjEntry));
      size -= static_cast<uint32_t>(i - out);
    }
  }
  // Gives back the room of a block beyond `cap` entries.
  static void shrink_block(Block& blk, uint32_t cap) {
    if (blk.cap <= cap || blk.size > cap) return;
    if (void* p = std::realloc(blk.data, size_t{cap} * sizeof(AdjEntry))) {
      blk.data = static_cast<AdjEntry*>(p);
      blk.cap = cap;
    }
  }
  static AdjEntry* allocate(uint32_t cap) {
    void* p = std::malloc(size_t{cap} * sizeof(AdjEntry));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<AdjEntry*>(p);
  }

  // Splits the one full block into two halves.
  void to_blocked() {
    auto* b = new Blocked();
    const uint32_t half = size_ / 2;
    Block low{data_, half, cap_};
    Block high{allocate(kSplitRoom), size_ - half, kSplitRoom};
    std::memcpy(high.data, data_ + half, size_t{high.size} * sizeof(AdjEntry));
    shrink_block(low, kSplitRoom);
    b->blocks = {low, high};
    b->firsts = {low.data[0].neighbour.value, high.data[0].neighbour.value};
    b->size = size_;
    data_ = static_cast<AdjEntry*>(static_cast<void*>(b));
    size_ = 0;
    cap_ = kBlockedTag;
  }

  // Joins the blocks back into one contiguous block.
  void to_contiguous() {
    Blocked* b = blocked();
    const uint32_t total = static_cast<uint32_t>(b->size);
    uint32_t cap = total == 0 ? 0 : total < 4 ? 4 : total;
    AdjEntry* data = cap == 0 ? nullptr : allocate(cap);
    uint32_t at = 0;
    for (Block& blk : b->blocks) {
      std::memcpy(data + at, blk.data, size_t{blk.size} * sizeof(AdjEntry));
      at += blk.size;
      std::free(blk.data);
    }
    delete b;
    data_ = data;
    size_ = total;
    cap_ = cap;
  }

  void insert_blocked(AdjEntry entry) {
    Blocked* b = blocked();
    const uint64_t n = entry.neighbour.value;
    // The last block whose first id is at most n, or the first block.
    size_t c = static_cast<size_t>(std::upper_bound(b->firsts.begin(), b->firsts.end(), n) -
                                   b->firsts.begin());
    if (c > 0) --c;
    Block* blk = &b->blocks[c];
    size_t pos = insert_position(blk->data, blk->size, n);
    if (blk->size == blk->cap) {
      if (blk->cap < kBlockEntries) {
        grow_block(blk->data, blk->cap);
      } else {
        // Split the full block; the entry goes into the half that holds
        // its position.
        const uint32_t half = blk->size / 2;
        Block high{allocate(kSplitRoom), blk->size - half, kSplitRoom};
        std::memcpy(high.data, blk->data + half, size_t{high.size} * sizeof(AdjEntry));
        blk->size = half;
        shrink_block(*blk, kSplitRoom);
        b->blocks.insert(b->blocks.begin() + static_cast<std::ptrdiff_t>(c + 1), high);
        b->firsts.insert(b->firsts.begin() + static_cast<std::ptrdiff_t>(c + 1),
                         high.data[0].neighbour.value);
        blk = &b->blocks[c];
        if (pos > half) {
          ++c;
          blk = &b->blocks[c];
          pos -= half;
        }
      }
    }
    insert_at(blk->data, blk->size, pos, entry);
    b->firsts[c] = blk->data[0].neighbour.value;
    ++b->size;
  }

  AdjEntry* data_ = nullptr;  // the entries, or the Blocked record of a long list
  uint32_t size_ = 0;         // entries of a contiguous list
  uint32_t cap_ = 0;          // room of a contiguous list, or kBlockedTag
};
static_assert(sizeof(AdjList) == 16);

// A set of ids that the store hands out densely (relationship ids of one
// type): ids are grouped by their upper bits into pages of 65536; a page
// holds a sorted array of 16-bit offsets while it has at most 4096 members
// and a bitmap (8 KB) beyond, so a member costs at most 2 bytes. Iteration
// is in ascending id order.
template <typename Id>
class DenseIdSet {
 public:
  bool insert(Id id) {
    const uint64_t page = id.value >> kPageShift;
    const auto off = static_cast<uint16_t>(id.value & kPageMask);
    if (page >= pages_.size()) pages_.resize(page + 1);
    Page& p = pages_[page];
    if (p.bits) {
      uint64_t& word = p.bits[off >> 6];
      const uint64_t bit = uint64_t{1} << (off & 63);
      if (word & bit) return false;
      word |= bit;
    } else {
      auto it = p.array.empty() || p.array.back() < off
                    ? p.array.end()
                    : std::lower_bound(p.array.begin(), p.array.end(), off);
      if (it != p.array.end() && *it == off) return false;
      p.array.insert(it, off);
      if (p.array.size() > kArrayMax) to_bitmap(p);
    }
    ++p.count;
    ++size_;
    return true;
  }

  bool erase(Id id) {
    const uint64_t page = id.value >> kPageShift;
    if (page >= pages_.size()) return false;
    const auto off = static_cast<uint16_t>(id.value & kPageMask);
    Page& p = pages_[page];
    if (p.bits) {
      uint64_t& word = p.bits[off >> 6];
      const uint64_t bit = uint64_t{1} << (off & 63);
      if (!(word & bit)) return false;
      word &= ~bit;
      --p.count;
      if (p.count <= kArrayMax / 2) to_array(p);
    } else {
      auto it = std::lower_bound(p.array.begin(), p.array.end(), off);
      if (it == p.array.end() || *it != off) return false;
      p.array.erase(it);
      --p.count;
      if (p.array.empty()) p.array = std::vector<uint16_t>();
    }
    --size_;
    return true;
  }

  bool contains(Id id) const {
    const uint64_t page = id.value >> kPageShift;
    if (page >= pages_.size()) return false;
    const auto off = static_cast<uint16_t>(id.value & kPageMask);
    const Page& p = pages_[page];
    if (p.bits) return (p.bits[off >> 6] >> (off & 63)) & 1;
    return std::binary_search(p.array.begin(), p.array.end(), off);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls f(Id) for every member, ascending.
  template <typename F>
  void for_each(F&& f) const {
    for (uint64_t page = 0; page < pages_.size(); ++page) {
      const Page& p = pages_[page];
      const uint64_t base = page << kPageShift;
      if (p.bits) {
        for (uint64_t w = 0; w < kWords; ++w) {
          for (uint64_t word = p.bits[w]; word != 0; word &= word - 1) {
            f(Id{base + w * 64 + static_cast<uint64_t>(std::countr_zero(word))});
          }
        }
      } else {
        for (uint16_t off : p.array) f(Id{base + off});
      }
    }
  }

  void clear() {
    pages_.clear();
    size_ = 0;
  }

  size_t bytes() const {
    size_t total = pages_.capacity() * sizeof(Page);
    for (const Page& p : pages_) {
      total += p.bits ? kWords * sizeof(uint64_t) : p.array.capacity() * sizeof(uint16_t);
    }
    return total;
  }

 private:
  static constexpr unsigned kPageShift = 16;
  static constexpr uint64_t kPageMask = (uint64_t{1} << kPageShift) - 1;
  static constexpr size_t kWords = (size_t{1} << kPageShift) / 64;
  static constexpr size_t kArrayMax = 4096;

  struct Page {
    std::vector<uint16_t> array;
    std::unique_ptr<uint64_t[]> bits;
    uint32_t count = 0;
  };

  static void to_bitmap(Page& p) {
    p.bits = std::make_unique<uint64_t[]>(kWords);
    for (uint16_t off : p.array) p.bits[off >> 6] |= uint64_t{1} << (off & 63);
    p.array = std::vector<uint16_t>();
  }
  static void to_array(Page& p) {
    std::vector<uint16_t> array;
    array.reserve(p.count);
    for (size_t w = 0; w < kWords; ++w) {
      for (uint64_t word = p.bits[w]; word != 0; word &= word - 1) {
        array.push_back(static_cast<uint16_t>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
      }
    }
    p.array = std::move(array);
    p.bits.reset();
  }

  std::vector<Page> pages_;
  size_t size_ = 0;
};

}  // namespace kestravel
