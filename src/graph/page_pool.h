// Memory for the store's large tables: regions mapped on huge pages, and a
// pool of fixed-size pages cut from them for tables that grow a page at a
// time and are read at random places (node slots, per-node counts).
#pragma once

#include <cstddef>
#include <vector>

namespace kestravel {

// Memory mapped at an address aligned to kHugePageBytes, `bytes` long (a
// multiple of kHugePageBytes), asked to be backed by huge pages; given back
// with unmap_huge_region. Throws std::bad_alloc when the system has none.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;
void* map_huge_region(size_t bytes);
void unmap_huge_region(void* base, size_t bytes) noexcept;

// Where a pool's pages come from: all from the heap, or, once the first
// kHeapPages and at least 16 MB are out, from regions on huge pages, so that reads at random
// places of a large table cost few address translations. Huge pages cost
// more on first touch (a whole huge page is cleared at once), so they suit
// tables read at random more than they are grown.
//
// On a virtual machine that reports free memory to its host (free page
// reporting), the first touch of a huge page can cost far more: the guest
// takes a free block of 2 MB or more, which is just what it reported, and
// the host has to back it again. Measured on such a machine: 10 to 45 ms per
// huge page, against about 1 ms for 2 MB of small pages (mostly taken from
// smaller free blocks the host still backs) and for huge pages the guest
// had freed moments before. It is the host's cost, not compaction (the
// kernel's compaction stalls did not move), so filling a region with
// MADV_POPULATE_WRITE or collapsing it after it was filled (MADV_COLLAPSE)
// costs the same; only small pages avoid it, and they make random reads of
// a million-node store slower (3-hop counts 17%, a distinct reach 45%).
enum class PageMemory { heap, huge_when_large };

// Pages of one size. The first kHeapPages, and more up to 16 MB in all
// (page_pool.cpp), come from the heap, so that a small store takes little
// memory; with PageMemory::huge_when_large, later
// ones are cut from regions on huge pages. A region is a multiple of
// kHugePageBytes holding at least kRegionPages pages, the one (up to four
// times that many pages) that leaves the least room past its last page: a
// huge page is resident whole once touched, so room that no page can use
// would be resident for nothing. Pages go back all at once
// (release_all, or the destructor), never one by one.
//
// A page is raw memory aligned to 64 bytes: the owner constructs what it
// keeps there and destroys it before release_all(). Pages stay valid until
// release_all() or the pool's destruction. No lock: the owner's writers are
// exclusive.
class PagePool {
 public:
  static constexpr size_t kHeapPages = 2;
  static constexpr size_t kRegionPages = 8;

  PagePool(size_t page_bytes, PageMemory memory) noexcept;
  ~PagePool() { release_all(); }
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  void* allocate();
  void release_all() noexcept;

  size_t page_bytes() const { return page_bytes_; }
  // Pages handed out since the last release_all().
  size_t pages() const { return pages_; }
  // Bytes of the regions mapped apart from the heap.
  size_t mapped_bytes() const { return regions_.size() * region_bytes_; }

 private:
  // See the class comment.
  static size_t region_bytes_for(size_t page_bytes) noexcept;

  struct Region {
    char* base;
    size_t bytes;
  };

  size_t page_bytes_;
  size_t region_bytes_;
  PageMemory memory_;
  size_t pages_ = 0;
  std::vector<void*> heap_pages_;
  std::vector<Region> regions_;
  char* next_ = nullptr;  // the next page's room in the newest region
  char* end_ = nullptr;
};

}  // namespace kestravel
