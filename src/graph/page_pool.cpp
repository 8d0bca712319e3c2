#include "graph/page_pool.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdint>
#include <new>

namespace kestravel {

void* map_huge_region(size_t bytes) {
  // One huge page more than asked for; the parts before the aligned start
  // and after the aligned end go back.
  void* p = mmap(nullptr, bytes + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (begin + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned != begin) munmap(p, aligned - begin);
  const uintptr_t tail = aligned + bytes;
  const uintptr_t map_end = begin + bytes + kHugePageBytes;
  if (map_end != tail) munmap(reinterpret_cast<void*>(tail), map_end - tail);
#ifdef MADV_HUGEPAGE
  (void)madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(aligned);
}

void unmap_huge_region(void* base, size_t bytes) noexcept { munmap(base, bytes); }

namespace {

constexpr size_t kPageAlign = 64;

// Pages keep coming from the heap until the pool holds this much: a huge
// page is resident whole once touched, so a table of a few huge pages would
// carry up to one of them unused, a large share of the table.
constexpr size_t kHeapBytes = size_t{16} << 20;

}  // namespace

PagePool::PagePool(size_t page_bytes, PageMemory memory) noexcept
    : page_bytes_((page_bytes + kPageAlign - 1) / kPageAlign * kPageAlign),
      region_bytes_(region_bytes_for(page_bytes_)),
      memory_(memory) {
  assert(page_bytes > 0);
}

size_t PagePool::region_bytes_for(size_t page_bytes) noexcept {
  auto round_up = [](size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes; };
  size_t best = round_up(page_bytes * kRegionPages);
  for (size_t pages = kRegionPages + 1; pages <= 4 * kRegionPages; ++pages) {
    const size_t bytes = round_up(page_bytes * pages);
    // Compared as fractions of the region: waste / bytes.
    if ((bytes % page_bytes) * best < (best % page_bytes) * bytes) best = bytes;
  }
  return best;
}

void* PagePool::allocate() {
  void* page;
  if (pages_ < kHeapPages || pages_ * page_bytes_ < kHeapBytes || memory_ == PageMemory::heap) {
    // Room first, so that the push cannot fail once the page is taken.
    if (heap_pages_.size() == heap_pages_.capacity()) heap_pages_.reserve(2 * heap_pages_.size() + 1);
    page = ::operator new(page_bytes_, std::align_val_t{kPageAlign});
    heap_pages_.push_back(page);
  } else {
    if (static_cast<size_t>(end_ - next_) < page_bytes_) {
      if (regions_.size() == regions_.capacity()) regions_.reserve(2 * regions_.size() + 1);
      auto* base = static_cast<char*>(map_huge_region(region_bytes_));
      regions_.push_back({base, region_bytes_});
      next_ = base;
      end_ = base + region_bytes_;
    }
    page = next_;
    next_ += page_bytes_;
  }
  ++pages_;
  return page;
}

void PagePool::release_all() noexcept {
  for (void* page : heap_pages_) ::operator delete(page, std::align_val_t{kPageAlign});
  for (const Region& r : regions_) unmap_huge_region(r.base, r.bytes);
  heap_pages_.clear();
  regions_.clear();
  next_ = end_ = nullptr;
  pages_ = 0;
}

}  // namespace kestravel
