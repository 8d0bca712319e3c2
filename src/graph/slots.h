// Building blocks of the graph store's tables: per-id version lists that hold
// their usual single record inline, paged arrays whose elements never move,
// and compact adjacency lists sorted by neighbour id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/ids.h"

namespace kestravel {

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

// A node's outgoing or incoming adjacency: entries sorted ascending by
// neighbour id, in a 16-byte header and one heap block that grows by half.
class AdjList {
 public:
  AdjList() noexcept = default;
  ~AdjList() { std::free(data_); }
  AdjList(const AdjList&) = delete;
  AdjList& operator=(const AdjList&) = delete;

  std::span<const AdjEntry> entries() const { return {data_, size_}; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Halving search for the insertion base: the last entry whose neighbour id
  // is at most n (or 0 when there is none).
  size_t search_base(uint64_t n) const {
    size_t base = 0;
    size_t size = size_;
    while (size > 1) {
      size_t half = size / 2;
      size_t mid = base + half;
      if (data_[mid].neighbour.value <= n) base = mid;
      size -= half;
    }
    return base;
  }

  // Inserts the pair at the base position when the entry there has neighbour
  // id n or greater, else right after it. A new entry for a neighbour that
  // already has entries thus lands just before the last of them.
  void insert_sorted(AdjEntry entry) {
    size_t pos = 0;
    if (size_ > 0) {
      size_t base = search_base(entry.neighbour.value);
      pos = data_[base].neighbour.value >= entry.neighbour.value ? base : base + 1;
    }
    if (size_ == cap_) grow();
    if (pos < size_) std::memmove(data_ + pos + 1, data_ + pos, (size_ - pos) * sizeof(AdjEntry));
    data_[pos] = entry;
    ++size_;
  }

  // Index of the first entry with neighbour id n, or size() when none.
  size_t find_first(uint64_t n) const {
    if (size_ == 0) return size_;
    size_t i = search_base(n);
    if (data_[i].neighbour.value != n) return size_;
    while (i > 0 && data_[i - 1].neighbour.value == n) --i;
    return i;
  }

  // Removes every entry carrying the relationship id, keeping the order of
  // the others. The neighbour id narrows the search.
  void erase_edge(NodeId neighbour, EdgeId edge) {
    size_t i = find_first(neighbour.value);
    size_t out = i;
    for (; i < size_ && data_[i].neighbour == neighbour; ++i) {
      if (data_[i].edge != edge) data_[out++] = data_[i];
    }
    if (out != i) {
      std::memmove(data_ + out, data_ + i, (size_ - i) * sizeof(AdjEntry));
      size_ -= static_cast<uint32_t>(i - out);
    }
  }

  void clear() {
    std::free(data_);
    data_ = nullptr;
    size_ = cap_ = 0;
  }

  size_t capacity() const { return cap_; }

 private:
  void grow() {
    // 4 entries first (one 64-byte block), then half as much again each time.
    uint64_t want = cap_ == 0 ? 4 : uint64_t{cap_} + cap_ / 2;
    if (want > UINT32_MAX) want = UINT32_MAX;
    if (want <= cap_) throw std::bad_alloc();
    void* p = std::realloc(data_, want * sizeof(AdjEntry));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<AdjEntry*>(p);
    cap_ = static_cast<uint32_t>(want);
  }

  AdjEntry* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
};
static_assert(sizeof(AdjList) == 16);

}  // namespace kestravel
