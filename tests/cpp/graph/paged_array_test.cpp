// The paged array of the store's slot tables: elements default-constructed,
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

TEST(PagedArray, GrowthKeepsElementsInPlace) {
  using Array = PagedArray<Counted, 8>;
  {
    Array a;
    const size_t n = Array::kPageSize * 300 + 5;
    std::vector<Counted*> seen;
    for (size_t size = 1; size <= n; size += Array::kPageSize / 2 + 1) {
      a.grow_to(size);
      ASSERT_EQ(a.size(), size);
      for (size_t i = seen.size(); i < size; ++i) {
        ASSERT_EQ(a[i].value, 7u) << i;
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
    EXPECT_EQ(Counted::live, 0);
    a.grow_to(Array::kPageSize * 10);
    EXPECT_EQ(a[Array::kPageSize * 10 - 1].value, 7u);
  }
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
}  // namespace kestravel
