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

// Grows over 3000 pages (36 MB), many times the pool's page list's first
// room, so that the list of pages grows while elements are held.
TEST(PagedArray, GrowthKeepsElementsInPlace) {
  using Array = PagedArray<Counted, 8>;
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
    a.clear();
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.bytes_reserved(), 0u);
    EXPECT_EQ(Counted::live, 0);
    a.grow_to(Array::kPageSize * 10);
    EXPECT_EQ(a[Array::kPageSize * 10 - 1].value, 7u);
  }
  EXPECT_EQ(Counted::live, 0);
}

// Pages are aligned to 64 bytes whatever their size, and never overlap.
TEST(PagePool, PagesAreAlignedAndApart) {
  for (size_t page_bytes : {size_t{96} << 12, size_t{4160}, size_t{100}}) {
    PagePool pool(page_bytes);
    std::vector<char*> pages;
    for (int i = 0; i < 40; ++i) {
      pages.push_back(static_cast<char*>(pool.allocate()));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(pages.back()) % 64, 0u) << page_bytes;
    }
    EXPECT_EQ(pool.pages(), pages.size());
    std::sort(pages.begin(), pages.end());
    for (size_t i = 1; i < pages.size(); ++i) {
      ASSERT_GE(pages[i] - pages[i - 1], static_cast<ptrdiff_t>(pool.page_bytes())) << page_bytes;
    }
    for (char* p : pages) std::memset(p, 1, pool.page_bytes());
    pool.release_all();
    EXPECT_EQ(pool.pages(), 0u);
  }
}

}  // namespace
}  // namespace kestravel
