// The paged array of the store's slot tables: elements value-initialised,
// never moved by growth over many pages, destroyed once each by clear() and
// by the destructor.
#include <gtest/gtest.h>

#include <cstdint>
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

// Grows over 300 pages, past the pages a pool takes from the heap, so that
// with huge_when_large most pages come from mapped regions.
template <PageMemory M>
void check_growth_keeps_elements_in_place() {
  using Array = PagedArray<Counted, 8, M>;
  {
    Array a;
    const size_t n = Array::kPageSize * 300 + 5;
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
      EXPECT_GE(a.bytes_mapped(), (300 - PagePool::kHeapPages) * Array::kPageSize * sizeof(Counted));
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

}  // namespace
}  // namespace kestravel
