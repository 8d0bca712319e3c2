// Memory for the store's tables that grow a page at a time and are read at
// random places (node slots, per-node counts): a pool of fixed-size pages.
#pragma once

#include <cstddef>
#include <vector>

namespace kestravel {

// Pages of one size, from the heap, on the system's small pages. Pages go
// back all at once (release_all, or the destructor), never one by one.
//
// Why not huge pages, which would make random reads of a large table cost
// fewer address translations: on a virtual machine that reports free
// memory to its host (free page reporting), the first touch of a huge page
// costs far more than clearing it. The guest takes a free block of 2 MB or
// more, which is just what it reported, and the host has to back it again:
// measured on such a machine, 10 to 45 ms per huge page, against about 1 ms
// for 2 MB of small pages (mostly taken from smaller free blocks the host
// still backs). It is the host's cost, not compaction, so filling a region
// ahead (MADV_POPULATE_WRITE) or collapsing it once filled (MADV_COLLAPSE)
// costs the same. With the node slots on huge pages, a load of a million
// nodes took 1.9 to 2.5 s, against 1.1 to 1.6 s on small pages, and the
// relationships after them took as long on both; 3-hop counts and distinct
// reaches from 100 start nodes over 10 million relationships took the same
// on both (7.4 to 7.9 ms and 47 to 48 ms at best).
//
// A page is raw memory aligned to 64 bytes: the owner constructs what it
// keeps there and destroys it before release_all(). Pages stay valid until
// release_all() or the pool's destruction. No lock: the owner's writers are
// exclusive.
class PagePool {
 public:
  explicit PagePool(size_t page_bytes) noexcept;
  ~PagePool() { release_all(); }
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  void* allocate();
  void release_all() noexcept;

  size_t page_bytes() const { return page_bytes_; }
  // Pages handed out since the last release_all().
  size_t pages() const { return pages_.size(); }

 private:
  size_t page_bytes_;
  std::vector<void*> pages_;
};

}  // namespace kestravel
