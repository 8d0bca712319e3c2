#include "algo/common.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestravel {
namespace {

struct Item {
  double key;
  char name;
};
struct KeyOf {
  double operator()(const Item& i) const { return i.key; }
};

std::string drain(MinHeap<Item, KeyOf>& heap) {
  std::string order;
  while (!heap.empty()) order += heap.pop().name;
  return order;
}

TEST(MinHeapTest, PopsInKeyOrder) {
  MinHeap<Item, KeyOf> heap;
  for (auto [k, c] : std::vector<std::pair<double, char>>{{5, 'e'}, {1, 'a'}, {4, 'd'}, {2, 'b'}, {3, 'c'}}) {
    heap.push({k, c});
  }
  EXPECT_EQ(drain(heap), "abcde");
}

TEST(MinHeapTest, EqualKeysFollowTheSinkToBottomRule) {
  // Pushing four equal keys keeps them in place. Popping moves the hole into
  // the second child on ties, so c comes out before b.
  MinHeap<Item, KeyOf> heap;
  for (char c : std::string("abcd")) heap.push({1.0, c});
  EXPECT_EQ(drain(heap), "acbd");
}

TEST(MinHeapTest, NaNKeysDoNotBreakThePops) {
  MinHeap<Item, KeyOf> heap;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  heap.push({2, 'b'});
  heap.push({nan, 'x'});
  heap.push({1, 'a'});
  heap.push({nan, 'y'});
  // The hole moves into the second child only when that child's key is
  // less than or equal to the first's, which a NaN never is.
  EXPECT_EQ(drain(heap), "axyb");
}

TEST(IterationCountTest, NegativeCountsMeanNoIteration) {
  EXPECT_EQ(iteration_count_from_signed(-1), 0u);
  EXPECT_EQ(iteration_count_from_signed(std::numeric_limits<int64_t>::min()), 0u);
  EXPECT_EQ(iteration_count_from_signed(0), 0u);
  EXPECT_EQ(iteration_count_from_signed(20), 20u);
  EXPECT_EQ(iteration_count_from_signed(std::numeric_limits<int64_t>::max()),
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

}  // namespace
}  // namespace kestravel
