// The paged array of the store's slot tables: elements value-initialised,
// never moved by growth over many pages, destroyed once each by clear() and
// by the destructor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graph/slots.h"

namespace kestravel {
namespace {

struct Counted {
  static inline int64_t live = 0;
  uint64_t value = 7;
  uint64_t pad[5] = {};
  Counted() { ++live; }
  ~Counted() { --live; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

// Grows over 3000 pages (36 MB), well past the 16 MB a pool takes from the
// heap, so that with huge_when_large most pages come from mapped regions.
template <PageMemory M>
void check_growth_keeps_elements_in_place() {
  using Array = PagedArray<Counted, 8, M>;
  {
    Array a;
    constexpr size_t kPages = 3000;
    const size_t n = Array::kPageSize * kPages + 5;
    std::vector<Counted*> seen;
    for (size_t size = 1; size <= n; size += Array::kPageSize / 2 + 1) {
      a.grow_to(size);
      ASSERT_EQ(a.size(), size);
      for (size_t i = seen.size(); i < size; ++i) {
        ASSERT_EQ(a[i].value, 7u) << i;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(&a[i]) % alignof(Counted), 0u) << i;
        a[i].value = i;
        seen.push_back(&a[i]);
      }
    }
    for (size_t i = 0; i < seen.size(); ++i) {
      ASSERT_EQ(&a[i], seen[i]) << i;
      ASSERT_EQ(a[i].value, i) << i;
    }
    EXPECT_EQ(static_cast<size_t>(Counted::live), a.bytes_reserved() / sizeof(Counted));
    if constexpr (M == PageMemory::heap) {
      EXPECT_EQ(a.bytes_mapped(), 0u);
    } else {
      // All but the heap's 16 MB (and the page that crosses it) are mapped.
      const size_t page_bytes = Array::kPageSize * sizeof(Counted);
      EXPECT_GE(a.bytes_mapped(), kPages * page_bytes - (size_t{16} << 20) - page_bytes);
    }
    a.clear();
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.bytes_mapped(), 0u);
    EXPECT_EQ(Counted::live, 0);
    a.grow_to(Array::kPageSize * 10);
    EXPECT_EQ(a[Array::kPageSize * 10 - 1].value, 7u);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(PagedArray, GrowthKeepsElementsInPlace) {
  check_growth_keeps_elements_in_place<PageMemory::heap>();
  check_growth_keeps_elements_in_place<PageMemory::huge_when_large>();
}

// Pages from the heap up to 16 MB, then regions on huge pages: whole huge
// pages, at least kRegionPages pages each, and no more room past the last
// page than the smallest fitting region would leave (none for the node slot
// pages, 4096 slots of 96 bytes); the pages cut from them never overlap.
TEST(PagePool, RegionsLeaveLittleRoomPastTheirPages) {
  for (size_t page_bytes :
       {size_t{96} << 12, size_t{64} << 12, size_t{40} << 12, size_t{24} << 12, size_t{4160}}) {
    PagePool pool(page_bytes, PageMemory::huge_when_large);
    std::vector<char*> pages;
    while (pool.mapped_bytes() == 0) pages.push_back(static_cast<char*>(pool.allocate()));
    const size_t region = pool.mapped_bytes();
    // The heap's pages came first: at least kHeapPages and 16 MB.
    const size_t heap_pages = pages.size() - 1;
    EXPECT_GE(heap_pages, PagePool::kHeapPages) << page_bytes;
    EXPECT_GE(heap_pages * page_bytes, size_t{16} << 20) << page_bytes;
    EXPECT_LT((heap_pages - 1) * page_bytes, size_t{16} << 20) << page_bytes;
    EXPECT_EQ(region % kHugePageBytes, 0u) << page_bytes;
    EXPECT_GE(region / page_bytes, PagePool::kRegionPages) << page_bytes;
    const size_t smallest = (page_bytes * PagePool::kRegionPages + kHugePageBytes - 1) / kHugePageBytes *
                            kHugePageBytes;
    EXPECT_LE(static_cast<double>(region % page_bytes) / static_cast<double>(region),
              static_cast<double>(smallest % page_bytes) / static_cast<double>(smallest))
        << page_bytes;
    if (page_bytes == size_t{96} << 12) {
      EXPECT_EQ(region % page_bytes, 0u);
    }
    // Every page of the first region and the first of the next.
    for (size_t i = 1; i < region / page_bytes + 1; ++i) pages.push_back(static_cast<char*>(pool.allocate()));
    EXPECT_EQ(pool.mapped_bytes(), 2 * region) << page_bytes;
    std::sort(pages.begin(), pages.end());
    for (size_t i = 1; i < pages.size(); ++i) ASSERT_GE(pages[i] - pages[i - 1], static_cast<ptrdiff_t>(page_bytes));
    for (char* p : pages) std::memset(p, 1, page_bytes);
  }
}

}  // namespace
}  // namespace kestravel
