// Building blocks of the graph store's tables: per-id version lists that hold
// their usual single record inline, paged arrays whose elements never move,
// compact adjacency lists sorted by neighbour id, and the debug-build
// counters that catch views used after what they show has changed.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "graph/ids.h"
#include "graph/page_pool.h"

namespace kestravel {

// Asks the processor to start loading the cache line holding p. The empty
// asm statement marks the call as having an effect: without it GCC 12 may
// find a function that only prefetches free of side effects and drop the
// calls to it.
inline void prefetch_line(const void* p) {
  __builtin_prefetch(p);
  asm volatile("" : : "r"(p));
}

// Asks the processor to start loading every cache line of the range; used
// before searches whose steps would otherwise wait for one line after
// another.
inline void prefetch_range(const void* p, size_t bytes) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~uintptr_t{63};
  const uintptr_t end = reinterpret_cast<uintptr_t>(p) + bytes;
  for (uintptr_t line = begin; line < end; line += 64) {
    prefetch_line(reinterpret_cast<const void*>(line));
  }
}

// ------------------------------------------------------ debug-build checks
//
// A DebugCounter sits beside something the store hands out views of (an
// adjacency list, the slot of an id) and is bumped by every change that
// ends the validity of those views. A view keeps a DebugStamp: the
// counter's address and its value when the view was taken; the view checks
// the stamp when it is used. In release builds (NDEBUG) both are empty
// classes, held as [[no_unique_address]] members: they take no room and
// every bump and check compiles to nothing.

// Reports a broken validity rule and stops the program (debug builds).
[[noreturn]] inline void debug_check_failed(const char* message, uint64_t id = 0) {
  std::fprintf(stderr, "kestravel debug check failed: %s (id %llu)\n", message,
               static_cast<unsigned long long>(id));
  std::abort();
}

class DebugCounter {
 public:
#ifndef NDEBUG
  void bump() noexcept { ++value_; }
  uint32_t value() const noexcept { return value_; }

 private:
  uint32_t value_ = 0;
#else
  void bump() noexcept {}
#endif
};

class DebugStamp {
 public:
  // A stamp of nothing: it never reports a change.
  DebugStamp() noexcept = default;
#ifndef NDEBUG
  explicit DebugStamp(const DebugCounter& counter) noexcept
      : counter_(&counter), seen_(counter.value()) {}
  // The counter's value when the stamp was taken (0 for a stamp of nothing).
  uint32_t seen() const noexcept { return seen_; }
  // How often the counter was bumped since.
  uint32_t moves() const noexcept { return counter_ == nullptr ? 0 : counter_->value() - seen_; }

 private:
  const DebugCounter* counter_ = nullptr;
  uint32_t seen_ = 0;
#else
  explicit DebugStamp(const DebugCounter&) noexcept {}
  static constexpr uint32_t seen() noexcept { return 0; }
  static constexpr uint32_t moves() noexcept { return 0; }
#endif
};

// AddressSanitizer builds: the memory of a deleted record is marked as
// poisoned, so that a read through a record pointer kept past the deletion
// is reported, until a record is stored there again. Nothing in other
// builds.
inline void poison_record(const void* p, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}
inline void unpoison_record(const void* p, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
  (void)p;
  (void)bytes;
#endif
}

// An array of value-initialised elements in fixed pages: growing never
// moves an element, so references into it stay valid until clear() or the
// array's destruction. The pages come from a PagePool.
template <typename T, unsigned PageShift = 12>
class PagedArray {
 public:
  static constexpr size_t kPageSize = size_t{1} << PageShift;
  static_assert(alignof(T) <= 64, "pages are aligned to 64 bytes");

  PagedArray() = default;
  ~PagedArray() { destroy_all(); }
  PagedArray(const PagedArray&) = delete;
  PagedArray& operator=(const PagedArray&) = delete;

  size_t size() const { return size_; }

  T& operator[](size_t i) {
    assert(i < size_);
    return pages_[i >> PageShift][i & (kPageSize - 1)];
  }
  const T& operator[](size_t i) const {
    assert(i < size_);
    return pages_[i >> PageShift][i & (kPageSize - 1)];
  }

  // Grows to at least n elements; new elements are value-initialised.
  void grow_to(size_t n) {
    while (pages_.size() * kPageSize < n) {
      // Room first, so that the push cannot fail once the page is built.
      if (pages_.size() == pages_.capacity()) pages_.reserve(2 * pages_.size() + 1);
      T* page = static_cast<T*>(pool_.allocate());
      std::uninitialized_value_construct_n(page, kPageSize);
      pages_.push_back(page);
    }
    if (n > size_) size_ = n;
  }
  void reserve_pages(size_t n) { pages_.reserve((n + kPageSize - 1) / kPageSize); }

  void clear() {
    destroy_all();
    size_ = 0;
  }

  size_t bytes_reserved() const { return pages_.size() * kPageSize * sizeof(T); }

 private:
  void destroy_all() noexcept {
    for (T* page : pages_) std::destroy_n(page, kPageSize);
    pages_.clear();
    pool_.release_all();
  }

  PagePool pool_{kPageSize * sizeof(T)};
  std::vector<T*> pages_;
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

// The stored form of an entry while both ids fit in 32 bits: half the
// memory, twice the entries per cache line.
struct NarrowAdjEntry {
  uint32_t neighbour;
  uint32_t edge;
};

namespace adj_detail {
inline uint64_t key(const AdjEntry& e) { return e.neighbour.value; }
inline uint64_t key(const NarrowAdjEntry& e) { return e.neighbour; }
inline uint64_t edge_of(const AdjEntry& e) { return e.edge.value; }
inline uint64_t edge_of(const NarrowAdjEntry& e) { return e.edge; }
inline AdjEntry widen(const AdjEntry& e) { return e; }
inline AdjEntry widen(const NarrowAdjEntry& e) { return {NodeId{e.neighbour}, EdgeId{e.edge}}; }
template <typename E>
E make(const AdjEntry& e) {
  if constexpr (std::is_same_v<E, AdjEntry>) {
    return e;
  } else {
    return {static_cast<uint32_t>(e.neighbour.value), static_cast<uint32_t>(e.edge.value)};
  }
}
inline bool fits_narrow(uint64_t id) { return id <= UINT32_MAX; }
}  // namespace adj_detail

// The memory of one store's adjacency blocks: blocks of up to kMaxBytes in
// classes of kGrain bytes, cut from chunks the arena takes from the heap
// (kFirstChunk bytes first, each next one twice the last, up to
// kMaxChunk). A freed block is kept for the next block of its class; the
// chunks go back only when the arena is cleared or destroyed, which frees
// every block at once. No lock: the store's writers are exclusive, and
// readers never allocate.
//
// The chunks are on small pages, as the node slots are (page_pool.h says
// why): the arena grows with every relationship, and on a virtual machine
// that reports free memory to its host a huge page costs 10 to 45 ms at its
// first touch. With chunks on huge pages, loading 10 million relationships
// into a store of a million nodes took 14.3 to 15.9 s, against 12.2 to
// 13.0 s with chunks from the heap; 3-hop counts and distinct reaches from
// 100 start nodes did not move beyond the runs' spread.
//
// Blocks are valid until freed or until clear(); AddressSanitizer builds
// report reads of freed blocks (past the link kept in their first bytes)
// and of room not handed out yet.
class AdjArena {
 public:
  static constexpr size_t kGrain = 16;
  static constexpr size_t kMaxBytes = 2048;
  static constexpr size_t kFirstChunk = size_t{64} << 10;
  static constexpr size_t kMaxChunk = size_t{2} << 20;

  AdjArena() = default;
  ~AdjArena() { clear(); }
  AdjArena(const AdjArena&) = delete;
  AdjArena& operator=(const AdjArena&) = delete;

  // The room a block of `bytes` gets (bytes rounded up to the grain).
  static constexpr size_t room(size_t bytes) { return (bytes + kGrain - 1) / kGrain * kGrain; }

  // A block of at least `bytes` (1 to kMaxBytes), aligned to the grain.
  void* allocate(size_t bytes) {
    assert(bytes > 0 && bytes <= kMaxBytes);
    const size_t c = room(bytes) / kGrain;
    if (FreeBlock* f = free_[c]) {
      unpoison_record(f, room(bytes));
      free_[c] = f->next;
      return f;
    }
    if (static_cast<size_t>(end_ - next_) < room(bytes)) add_chunk();
    void* p = next_;
    next_ += room(bytes);
    unpoison_record(p, room(bytes));
    return p;
  }
  // Gives back a block of `bytes` (the size it was asked for, or any size
  // of the same class); nullptr is ignored.
  void free(void* p, size_t bytes) noexcept {
    if (p == nullptr) return;
    const size_t c = room(bytes) / kGrain;
    auto* f = static_cast<FreeBlock*>(p);
    f->next = free_[c];
    free_[c] = f;
    poison_record(static_cast<char*>(p) + sizeof(FreeBlock), room(bytes) - sizeof(FreeBlock));
  }
  // A block of `bytes` holding the first min(old, new) bytes of p; p is
  // freed.
  void* reallocate(void* p, size_t old_bytes, size_t new_bytes) {
    if (p != nullptr && room(old_bytes) == room(new_bytes)) return p;
    void* q = allocate(new_bytes);
    if (p != nullptr) std::memcpy(q, p, std::min(old_bytes, new_bytes));
    free(p, old_bytes);
    return q;
  }

  // Frees every block and gives the chunks back.
  void clear() noexcept;
  // Bytes taken from the heap.
  size_t bytes_reserved() const { return reserved_; }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct Chunk {
    void* base;
    size_t bytes;
  };
  void add_chunk();

  FreeBlock* free_[kMaxBytes / kGrain + 1] = {};
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::vector<Chunk> chunks_;
  size_t reserved_ = 0;
};

// A read-only view of an adjacency list: its entries in list order, read as
// AdjEntry values. Short lists are one contiguous block; long ones a
// sequence of blocks, which the iterator walks in turn.
//
// The range and every iterator from it are valid until the list changes:
// any insertion or removal, wherever it lands, since an insertion can move,
// widen or split the blocks the range points into. In debug builds the range
// and its iterators carry a stamp of the list's change counter, and using
// them (begin, end, size, dereferencing, advancing) after the list changed
// stops the program. Copy the entries first (to_vector) to write to the
// list while reading it.
class AdjRange {
 public:
  // One block of entries (of the list's width).
  struct Block {
    void* data = nullptr;
    uint32_t size = 0;
    uint32_t cap = 0;
  };

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::forward_iterator_tag;
    using value_type = AdjEntry;
    using difference_type = std::ptrdiff_t;
    using reference = AdjEntry;

    iterator() = default;
    AdjEntry operator*() const {
      check(stamp_);
      if (wide_) [[unlikely]] return *reinterpret_cast<const AdjEntry*>(p_);
      return adj_detail::widen(*reinterpret_cast<const NarrowAdjEntry*>(p_));
    }
    iterator& operator++() {
      check(stamp_);
      p_ += width();
      if (p_ == block_end_) [[unlikely]] next_block();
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
    iterator(const char* p, const char* block_end, const Block* block, const Block* blocks_end,
             bool wide, DebugStamp stamp)
        : p_(p), block_end_(block_end), block_(block), blocks_end_(blocks_end), wide_(wide),
          stamp_(stamp) {}
    size_t width() const { return wide_ ? sizeof(AdjEntry) : sizeof(NarrowAdjEntry); }
    // The next block holding entries (a list whose removals kept their
    // room may hold empty ones), or the end of the last block.
    void next_block() {
      while (block_ != nullptr && block_ + 1 != blocks_end_) {
        ++block_;
        set_block();
        if (p_ != block_end_) return;
      }
    }
    void set_block() {
      p_ = static_cast<const char*>(block_->data);
      block_end_ = p_ + block_->size * width();
    }

    const char* p_ = nullptr;
    const char* block_end_ = nullptr;
    const Block* block_ = nullptr;  // nullptr for a contiguous list
    const Block* blocks_end_ = nullptr;
    bool wide_ = false;
    [[no_unique_address]] DebugStamp stamp_;
  };
  using const_iterator = iterator;
  using value_type = AdjEntry;

  AdjRange() = default;
  // A contiguous run of entries.
  AdjRange(const void* data, size_t size, bool wide, DebugStamp stamp = DebugStamp())
      : data_(data), size_(size), wide_(wide), stamp_(stamp) {}
  // Blocks, in order; `size` entries in all. Empty blocks are skipped.
  AdjRange(const Block* blocks, size_t count, size_t size, bool wide,
           DebugStamp stamp = DebugStamp())
      : blocks_(blocks), block_count_(count), size_(size), wide_(wide), stamp_(stamp) {}

  size_t size() const {
    check(stamp_);
    return size_;
  }
  bool empty() const { return size() == 0; }

  iterator begin() const {
    check(stamp_);
    const auto* d = static_cast<const char*>(data_);
    if (blocks_ == nullptr) return {d, d + size_ * width(), nullptr, nullptr, wide_, stamp_};
    iterator it({}, {}, blocks_, blocks_ + block_count_, wide_, stamp_);
    it.set_block();
    if (it.p_ == it.block_end_) it.next_block();
    return it;
  }
  iterator end() const {
    check(stamp_);
    const auto* d = static_cast<const char*>(data_);
    if (blocks_ == nullptr) {
      return {d + size_ * width(), d + size_ * width(), nullptr, nullptr, wide_, stamp_};
    }
    const Block* last = blocks_ + block_count_ - 1;
    const char* e = static_cast<const char*>(last->data) + last->size * width();
    return {e, e, last, blocks_ + block_count_, wide_, stamp_};
  }
  // Starts loading the entries of a list held in one piece (of a blocked
  // list, its first block), so that a walk soon after finds them in cache.
  void prefetch() const {
    if (blocks_ == nullptr) {
      prefetch_range(data_, size_ * width());
    } else if (block_count_ > 0) {
      prefetch_range(blocks_[0].data, blocks_[0].size * width());
    }
  }
  // The entries copied into a vector.
  std::vector<AdjEntry> to_vector() const {
    std::vector<AdjEntry> out;
    out.reserve(size());
    for (iterator it = begin(), e = end(); it != e; ++it) out.push_back(*it);
    return out;
  }

 private:
  // Stops the program when the list changed after the stamp was taken
  // (debug builds; nothing in release builds).
  static void check(const DebugStamp& stamp) {
    if (stamp.moves() != 0) [[unlikely]] {
      debug_check_failed(
          "adjacency range used after its list changed; copy the entries (to_vector) before "
          "writing to the list being read");
    }
  }
  size_t width() const { return wide_ ? sizeof(AdjEntry) : sizeof(NarrowAdjEntry); }

  const void* data_ = nullptr;
  const Block* blocks_ = nullptr;
  size_t block_count_ = 0;
  size_t size_ = 0;
  bool wide_ = false;
  [[no_unique_address]] DebugStamp stamp_;
};

// A node's outgoing or incoming adjacency: entries sorted ascending by
// neighbour id, with a 16-byte header. Entries are stored in 8 bytes while
// both ids of every entry fit in 32 bits, and in 16 from the first one that
// does not. Up to kListEntries entries live in one heap block that grows
// by half; a longer list is a sequence of blocks of at most kBlockEntries
// entries each (fewer than a short list may hold, so that an insertion
// reads and moves few cache lines), found through a directory that holds
// every block's first neighbour id, so that an insertion moves at most one
// block's entries whatever the list's length.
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
  static constexpr uint32_t kListEntries = 128;
  static constexpr uint32_t kBlockEntries = 64;
  using Block = AdjRange::Block;

  // The entries' blocks come from the arena passed to the changing calls
  // (always the same one for a list), which must outlive the list; the
  // destructor gives back only the block directory of a long list, the
  // blocks go with the arena.
  AdjList() noexcept = default;
  ~AdjList() {
    if (blocked_) std::free(blocked());
  }
  AdjList(const AdjList&) = delete;
  AdjList& operator=(const AdjList&) = delete;

  // The entries; see AdjRange for how long the view stays valid.
  AdjRange entries() const {
    if (!blocked_) return {data_, size_t{size_}, wide_ != 0, DebugStamp(changes_)};
    return {blocked()->blocks(), size_t{size_}, blocked()->size, wide_ != 0, DebugStamp(changes_)};
  }
  size_t size() const { return blocked_ ? blocked()->size : size_; }
  bool empty() const { return size() == 0; }
  bool wide() const { return wide_ != 0; }

  void insert_sorted(AdjEntry entry, AdjArena& arena) {
    changes_.bump();
    if (!wide_ && !(adj_detail::fits_narrow(entry.neighbour.value) &&
                    adj_detail::fits_narrow(entry.edge.value))) {
      widen_all(arena);
    }
    if (wide_) {
      insert_impl<AdjEntry>(entry, arena);
    } else {
      insert_impl<NarrowAdjEntry>(adj_detail::make<NarrowAdjEntry>(entry), arena);
    }
  }

  // Starts loading what an insertion or a search will read, in two steps
  // for a long list, each once the memory the step before asked for has
  // come: first the entries of a short list, or the block directory of a
  // long one (the header must be loaded); then the block that holds the
  // position of neighbour id n (the directory must be loaded).
  void prefetch_start() const {
    if (!blocked_) {
      prefetch_range(data_, size_t{size_} * entry_width());
      return;
    }
    const Blocked* b = blocked();
    const size_t first_bytes = size_t{size_} * sizeof(uint64_t);
    if (sizeof(Blocked) + size_t{size_} * (sizeof(Block) + sizeof(uint64_t)) <=
        kDirectoryPrefetchBytes) {
      prefetch_range(b, sizeof(Blocked) + size_t{size_} * sizeof(Block));
      prefetch_range(firsts(), first_bytes);
    } else {
      // A large directory: the header and the places the search looks at
      // first.
      prefetch_line(b);
      const auto* firsts = reinterpret_cast<const char*>(this->firsts());
      for (size_t q = 0; q < 4; ++q) prefetch_line(firsts + first_bytes * q / 4);
    }
  }
  void prefetch_block(uint64_t n) const {
    if (!blocked_) return;
    const Block& blk = blocked()->blocks()[last_block_at_most(n)];
    prefetch_range(blk.data, size_t{blk.size} * entry_width());
  }

  // The first entry with neighbour id n, or the end of entries() when none;
  // valid as long as entries() is.
  AdjRange::iterator find_first(uint64_t n) const {
    return wide_ ? find_first_impl<AdjEntry>(n) : find_first_impl<NarrowAdjEntry>(n);
  }

  // Removes every entry carrying the relationship id, keeping the order of
  // the others. The neighbour id narrows the search. With `keep_room` the
  // list keeps its blocks (an emptied block stays, a long list stays long)
  // and erasing allocates nothing; inserting the entries again, last erased
  // first, then allocates nothing either: each lands in a block that admits
  // its neighbour id, and every such block has the room it left (a block
  // keeps its room, and blocks split since hold fewer entries than a split
  // leaves room for). tidy() gives the room back.
  void erase_edge(NodeId neighbour, EdgeId edge, AdjArena& arena, bool keep_room = false) {
    changes_.bump();
    if (wide_) {
      erase_impl<AdjEntry>(neighbour.value, edge.value, arena, keep_room);
    } else if (adj_detail::fits_narrow(neighbour.value) && adj_detail::fits_narrow(edge.value)) {
      erase_impl<NarrowAdjEntry>(neighbour.value, edge.value, arena, keep_room);
    }
  }
  // Gives back the room erasures with `keep_room` kept: empty blocks go,
  // and a long list short enough joins into one block. Where the joined
  // block cannot be had the list stays as it is.
  void tidy(AdjArena& arena) noexcept {
    if (!blocked_) return;
    changes_.bump();
    if (wide_) {
      tidy_impl<AdjEntry>(arena);
    } else {
      tidy_impl<NarrowAdjEntry>(arena);
    }
  }

  void clear(AdjArena& arena) {
    changes_.bump();
    const size_t width = entry_width();
    if (blocked_) {
      for (const Block& blk : blocks()) arena.free(blk.data, size_t{blk.cap} * width);
      std::free(blocked());
    } else {
      arena.free(data_, size_t{cap_} * width);
    }
    data_ = nullptr;
    size_ = 0;
    cap_ = 0;
    blocked_ = 0;
    wide_ = 0;
  }

  // Entries of room held, in all blocks.
  size_t capacity() const {
    if (!blocked_) return cap_;
    size_t total = 0;
    for (const Block& blk : blocks()) total += blk.cap;
    return total;
  }
  // Bytes held (blocks and the block directory).
  size_t heap_bytes() const {
    const size_t width = entry_width();
    if (!blocked_) return size_t{cap_} * width;
    return capacity() * width + directory_bytes(blocked()->room);
  }

 private:
  // The directory of a long list, in one heap allocation: this header, then
  // room for `room` blocks, then room for the first neighbour id of each
  // (the search keys, apart so that a search reads only them); the list's
  // size_ of each are in use. No block is empty, except after erasures that
  // kept their room (an empty block keeps the first id it had, which sorts
  // between its neighbours'). Readers need only the blocks, which sit right
  // after the header.
  struct Blocked {
    uint64_t size = 0;  // entries in all blocks
    uint32_t room = 0;
    uint32_t unused = 0;
    Block* blocks() { return reinterpret_cast<Block*>(this + 1); }
    const Block* blocks() const { return reinterpret_cast<const Block*>(this + 1); }
    uint64_t* firsts() { return reinterpret_cast<uint64_t*>(blocks() + room); }
    const uint64_t* firsts() const { return reinterpret_cast<const uint64_t*>(blocks() + room); }
  };
  static_assert(sizeof(Blocked) % alignof(Block) == 0 && sizeof(Block) % alignof(uint64_t) == 0);
  static constexpr size_t directory_bytes(uint32_t room) {
    return sizeof(Blocked) + size_t{room} * (sizeof(Block) + sizeof(uint64_t));
  }
  // Room of each half of a split block.
  static constexpr uint32_t kSplitRoom = kBlockEntries / 2 + kBlockEntries / 4;
  // A directory up to this size is loaded whole before a search.
  static constexpr size_t kDirectoryPrefetchBytes = 512;
  // Blocks a new directory has room for; it doubles when full.
  static constexpr uint32_t kFirstDirectoryRoom = 4;

  Blocked* blocked() const { return static_cast<Blocked*>(data_); }
  // The blocks of a long list.
  std::span<Block> blocks() const { return {blocked()->blocks(), size_t{size_}}; }
  // A directory with room for `room` blocks and none in use.
  static Blocked* new_blocked(uint32_t room) {
    void* p = std::malloc(directory_bytes(room));
    if (p == nullptr) throw std::bad_alloc();
    auto* b = new (p) Blocked();
    b->room = room;
    return b;
  }
  // Makes the directory of a long list hold room for one more block
  // (it may move).
  void reserve_block() {
    Blocked* b = blocked();
    if (size_ == b->room) {
      const uint32_t room = b->room * 2;
      void* p = std::realloc(b, directory_bytes(room));
      if (p == nullptr) throw std::bad_alloc();
      b = static_cast<Blocked*>(p);
      // The first ids move up to where the larger room puts them.
      const uint64_t* old_firsts = b->firsts();
      b->room = room;
      std::memmove(b->firsts(), old_firsts, size_t{size_} * sizeof(uint64_t));
      data_ = b;
      ++cap_;
    }
  }
  // Puts a block, whose first neighbour id is `first`, at index c of a
  // long list's directory, which grows (and may move) when full.
  void insert_block(size_t c, Block blk, uint64_t first) {
    reserve_block();
    Blocked* b = blocked();
    Block* all = b->blocks();
    uint64_t* firsts = b->firsts();
    std::memmove(all + c + 1, all + c, (size_ - c) * sizeof(Block));
    std::memmove(firsts + c + 1, firsts + c, (size_ - c) * sizeof(uint64_t));
    all[c] = blk;
    firsts[c] = first;
    ++size_;
  }
  void erase_block(size_t c) {
    Block* all = blocked()->blocks();
    uint64_t* firsts = blocked()->firsts();
    std::memmove(all + c, all + c + 1, (size_ - c - 1) * sizeof(Block));
    std::memmove(firsts + c, firsts + c + 1, (size_ - c - 1) * sizeof(uint64_t));
    --size_;
  }
  size_t entry_width() const { return wide_ ? sizeof(AdjEntry) : sizeof(NarrowAdjEntry); }

  // The first ids of a long list's blocks, found from the room kept in
  // cap_ without reading the directory's header, so that the header and the
  // ids are loaded side by side rather than one after the other.
  const uint64_t* firsts() const {
    assert(blocked_ && (uint32_t{1} << cap_) == blocked()->room);
    return reinterpret_cast<const uint64_t*>(blocked()->blocks() + (size_t{1} << cap_));
  }
  // The last block whose first id is at most n, or the first block.
  size_t last_block_at_most(uint64_t n) const {
    const uint64_t* firsts = this->firsts();
    const auto c = static_cast<size_t>(std::upper_bound(firsts, firsts + size_, n) - firsts);
    return c > 0 ? c - 1 : 0;
  }
  // The last block whose first id is below n, or the first block.
  size_t last_block_below(uint64_t n) const {
    const uint64_t* firsts = this->firsts();
    const auto c = static_cast<size_t>(std::lower_bound(firsts, firsts + size_, n) - firsts);
    return c > 0 ? c - 1 : 0;
  }

  // Halving search over a contiguous run for the insertion base: the last
  // entry whose neighbour id is at most n (or 0 when there is none).
  template <typename E>
  static size_t search_base(const E* data, size_t count, uint64_t n) {
    size_t base = 0;
    size_t size = count;
    while (size > 1) {
      size_t half = size / 2;
      size_t mid = base + half;
      if (adj_detail::key(data[mid]) <= n) base = mid;
      size -= half;
    }
    return base;
  }
  template <typename E>
  static size_t insert_position(const E* data, size_t count, uint64_t n) {
    if (count == 0) return 0;
    size_t base = search_base(data, count, n);
    return adj_detail::key(data[base]) >= n ? base : base + 1;
  }
  template <typename E>
  static size_t first_not_below(const E* data, size_t count, uint64_t n) {
    return static_cast<size_t>(
        std::partition_point(data, data + count, [n](const E& e) { return adj_detail::key(e) < n; }) -
        data);
  }
  template <typename E>
  static void insert_at(E* data, uint32_t& size, size_t pos, E entry) {
    if (pos < size) std::memmove(data + pos + 1, data + pos, (size - pos) * sizeof(E));
    data[pos] = entry;
    ++size;
  }
  // 4 entries first, then half as much again each time, never above
  // `limit`. The block's room is all of its arena class.
  template <typename E, typename Cap>
  static void grow_block(void*& data, Cap& cap, uint32_t limit, AdjArena& arena) {
    uint32_t want = cap == 0 ? 4 : uint32_t{cap} + uint32_t{cap} / 2;
    if (want > limit) want = limit;
    want = static_cast<uint32_t>(AdjArena::room(size_t{want} * sizeof(E)) / sizeof(E));
    data = arena.reallocate(data, size_t{cap} * sizeof(E), size_t{want} * sizeof(E));
    cap = static_cast<Cap>(want);
  }
  // Gives back the room of a block beyond `cap` entries.
  template <typename E>
  static void shrink_block(Block& blk, uint32_t cap, AdjArena& arena) {
    if (blk.cap <= cap || blk.size > cap) return;
    blk.data = arena.reallocate(blk.data, size_t{blk.cap} * sizeof(E), size_t{cap} * sizeof(E));
    blk.cap = cap;
  }
  template <typename E>
  static void erase_in_run(E* data, uint32_t& size, uint64_t neighbour, uint64_t edge) {
    size_t i = first_not_below(data, size, neighbour);
    size_t out = i;
    for (; i < size && adj_detail::key(data[i]) == neighbour; ++i) {
      if (adj_detail::edge_of(data[i]) != edge) data[out++] = data[i];
    }
    if (out != i) {
      std::memmove(data + out, data + i, (size - i) * sizeof(E));
      size -= static_cast<uint32_t>(i - out);
    }
  }

  template <typename E>
  void insert_impl(E entry, AdjArena& arena) {
    const uint64_t n = adj_detail::key(entry);
    if (!blocked_) {
      auto* data = static_cast<E*>(data_);
      size_t pos = insert_position(data, size_, n);
      if (size_ == cap_) {
        if (cap_ >= kListEntries) {
          to_blocked<E>(arena);
          insert_blocked<E>(entry, arena);
          return;
        }
        grow_block<E>(data_, cap_, kListEntries, arena);
        data = static_cast<E*>(data_);
      }
      insert_at(data, size_, pos, entry);
      return;
    }
    insert_blocked<E>(entry, arena);
  }

  // Cuts the one full block into blocks of half a long list's block each.
  // Should memory run out, the list stays as it was.
  template <typename E>
  void to_blocked(AdjArena& arena) {
    constexpr uint32_t kPiece = kBlockEntries / 2;
    const uint32_t pieces = (size_ + kPiece - 1) / kPiece;
    const uint32_t room = std::max(kFirstDirectoryRoom, std::bit_ceil(pieces));
    Blocked* b = new_blocked(room);
    const auto* data = static_cast<const E*>(data_);
    for (uint32_t p = 0; p < pieces; ++p) {
      const uint32_t at = p * kPiece;
      void* piece;
      try {
        piece = arena.allocate(size_t{kSplitRoom} * sizeof(E));
      } catch (...) {
        for (uint32_t q = 0; q < p; ++q) arena.free(b->blocks()[q].data, size_t{kSplitRoom} * sizeof(E));
        std::free(b);
        throw;
      }
      Block blk{piece, std::min(kPiece, size_ - at), kSplitRoom};
      std::memcpy(blk.data, data + at, size_t{blk.size} * sizeof(E));
      b->blocks()[p] = blk;
      b->firsts()[p] = adj_detail::key(data[at]);
    }
    arena.free(data_, size_t{cap_} * sizeof(E));
    b->size = size_;
    data_ = b;
    size_ = pieces;
    cap_ = static_cast<uint16_t>(std::countr_zero(room));
    blocked_ = 1;
  }

  // Joins the blocks back into one contiguous block.
  template <typename E>
  void to_contiguous(AdjArena& arena) {
    Blocked* b = blocked();
    const auto total = static_cast<uint32_t>(b->size);
    const uint32_t cap = total == 0 ? 0 : total < 4 ? 4 : total;
    auto* data = cap == 0 ? nullptr : static_cast<E*>(arena.allocate(size_t{cap} * sizeof(E)));
    uint32_t at = 0;
    for (const Block& blk : blocks()) {
      if (blk.size != 0) std::memcpy(data + at, blk.data, size_t{blk.size} * sizeof(E));
      at += blk.size;
      arena.free(blk.data, size_t{blk.cap} * sizeof(E));
    }
    std::free(b);
    data_ = data;
    size_ = total;
    cap_ = static_cast<uint16_t>(cap);
    blocked_ = 0;
  }

  template <typename E>
  void insert_blocked(E entry, AdjArena& arena) {
    const uint64_t n = adj_detail::key(entry);
    size_t c = last_block_at_most(n);
    Block* blk = &blocked()->blocks()[c];
    size_t pos = insert_position(static_cast<E*>(blk->data), blk->size, n);
    if (blk->size == blk->cap) {
      if (blk->cap < kBlockEntries) {
        grow_block<E>(blk->data, blk->cap, kBlockEntries, arena);
      } else {
        // Split the full block; the entry goes into the half that holds
        // its position. What may fail for want of memory (the new block,
        // room in the directory) comes before the list changes.
        const uint32_t half = blk->size / 2;
        const auto* old = static_cast<const E*>(blk->data);
        Block high{arena.allocate(size_t{kSplitRoom} * sizeof(E)), blk->size - half, kSplitRoom};
        try {
          reserve_block();
        } catch (...) {
          arena.free(high.data, size_t{kSplitRoom} * sizeof(E));
          throw;
        }
        blk = &blocked()->blocks()[c];
        old = static_cast<const E*>(blk->data);
        const uint64_t high_first = adj_detail::key(old[half]);
        std::memcpy(high.data, old + half, size_t{high.size} * sizeof(E));
        blk->size = half;
        insert_block(c + 1, high, high_first);
        // Giving back the lower half's spare room is only worth it.
        try {
          shrink_block<E>(blocked()->blocks()[c], kSplitRoom, arena);
        } catch (const std::bad_alloc&) {
        }
        if (pos > half) {
          ++c;
          pos -= half;
        }
        blk = &blocked()->blocks()[c];
      }
    }
    auto* data = static_cast<E*>(blk->data);
    insert_at(data, blk->size, pos, entry);
    blocked()->firsts()[c] = adj_detail::key(data[0]);
    ++blocked()->size;
  }

  template <typename E>
  AdjRange::iterator find_first_impl(uint64_t n) const {
    const AdjRange all = entries();
    const bool wide = std::is_same_v<E, AdjEntry>;
    if (!blocked_) {
      const auto* data = static_cast<const E*>(data_);
      const size_t i = first_not_below(data, size_, n);
      if (i == size_ || adj_detail::key(data[i]) != n) return all.end();
      return {reinterpret_cast<const char*>(data + i), reinterpret_cast<const char*>(data + size_),
              nullptr, nullptr, wide, DebugStamp(changes_)};
    }
    const std::span<Block> all_blocks = blocks();
    // The first entry with id n lies in the last block starting below n, or
    // at the start of the block after it.
    for (size_t c = last_block_below(n); c < all_blocks.size(); ++c) {
      const Block& blk = all_blocks[c];
      const auto* data = static_cast<const E*>(blk.data);
      const size_t i = first_not_below(data, blk.size, n);
      if (i == blk.size) continue;
      if (adj_detail::key(data[i]) != n) return all.end();
      return {reinterpret_cast<const char*>(data + i), reinterpret_cast<const char*>(data + blk.size),
              &blk, all_blocks.data() + all_blocks.size(), wide, DebugStamp(changes_)};
    }
    return all.end();
  }

  template <typename E>
  void erase_impl(uint64_t n, uint64_t edge, AdjArena& arena, bool keep_room) {
    if (!blocked_) {
      erase_in_run(static_cast<E*>(data_), size_, n, edge);
      return;
    }
    Blocked* b = blocked();
    size_t c = last_block_below(n);
    while (c < size_) {
      Block& blk = b->blocks()[c];
      auto* data = static_cast<E*>(blk.data);
      // An empty block (kept) holds nothing and ends no run.
      if (blk.size == 0) {
        ++c;
        continue;
      }
      if (adj_detail::key(data[0]) > n) break;
      const uint32_t before = blk.size;
      erase_in_run(data, blk.size, n, edge);
      b->size -= before - blk.size;
      const bool runs_on = blk.size == 0 || adj_detail::key(data[blk.size - 1]) <= n;
      if (blk.size == 0 && !keep_room) {
        arena.free(blk.data, size_t{blk.cap} * sizeof(E));
        erase_block(c);
      } else {
        // An emptied block keeps its first id, which still sorts between
        // its neighbours'.
        if (blk.size != 0) b->firsts()[c] = adj_detail::key(data[0]);
        ++c;
      }
      if (!runs_on) break;
    }
    if (!keep_room && b->size <= kListEntries / 2) to_contiguous<E>(arena);
  }

  template <typename E>
  void tidy_impl(AdjArena& arena) noexcept {
    Blocked* b = blocked();
    for (size_t c = size_; c-- > 0;) {
      Block& blk = b->blocks()[c];
      if (blk.size != 0 || size_ == 1) continue;
      arena.free(blk.data, size_t{blk.cap} * sizeof(E));
      erase_block(c);
    }
    if (b->size <= kListEntries / 2) {
      try {
        to_contiguous<E>(arena);
      } catch (const std::bad_alloc&) {
      }
    }
  }

  // Rewrites every entry in the 16-byte form.
  static void* widen_run(const void* data, uint32_t size, uint32_t cap, AdjArena& arena) {
    if (cap == 0) return nullptr;
    auto* wide = static_cast<AdjEntry*>(arena.allocate(size_t{cap} * sizeof(AdjEntry)));
    const auto* narrow = static_cast<const NarrowAdjEntry*>(data);
    for (uint32_t i = 0; i < size; ++i) wide[i] = adj_detail::widen(narrow[i]);
    return wide;
  }
  // Should memory run out, the list stays as it was.
  void widen_all(AdjArena& arena) {
    if (!blocked_) {
      void* wide = widen_run(data_, size_, cap_, arena);
      arena.free(data_, size_t{cap_} * sizeof(NarrowAdjEntry));
      data_ = wide;
    } else {
      // Every wide block is made before any narrow one goes.
      std::vector<void*> wide(size_, nullptr);
      try {
        for (size_t i = 0; i < wide.size(); ++i) {
          const Block& blk = blocks()[i];
          wide[i] = widen_run(blk.data, blk.size, blk.cap, arena);
        }
      } catch (...) {
        for (size_t i = 0; i < wide.size(); ++i) {
          if (wide[i] != nullptr) arena.free(wide[i], size_t{blocks()[i].cap} * sizeof(AdjEntry));
        }
        throw;
      }
      for (size_t i = 0; i < wide.size(); ++i) {
        Block& blk = blocks()[i];
        arena.free(blk.data, size_t{blk.cap} * sizeof(NarrowAdjEntry));
        blk.data = wide[i];
      }
    }
    wide_ = 1;
  }

  void* data_ = nullptr;  // the entries, or the directory of a long list
  uint32_t size_ = 0;     // entries of a contiguous list, blocks of a long one
  uint16_t cap_ = 0;      // room of a contiguous list; log2 of a long one's directory room
  uint8_t blocked_ = 0;
  uint8_t wide_ = 0;
  // Bumped by every change (debug builds); ranges and iterators stamp it.
  [[no_unique_address]] DebugCounter changes_;
};
static_assert(AdjList::kListEntries * sizeof(AdjEntry) <= AdjArena::kMaxBytes);
static_assert(AdjList::kBlockEntries <= AdjList::kListEntries);
#ifdef NDEBUG
static_assert(sizeof(AdjList) == 16);
static_assert(sizeof(AdjRange) == 40 && sizeof(AdjRange::iterator) == 40);
#endif

}  // namespace kestravel
