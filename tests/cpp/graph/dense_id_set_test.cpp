// DenseIdSet against std::set: sparse and dense pages, the switch from
// offset arrays to bitmaps and back, ascending iteration, evenly spread
// samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "graph/dense_id_set.h"
#include "graph/ids.h"

namespace kestravel {
namespace {

// Keeps the ids in the order for_each yields them, without sorting, so comparing the result with a
// sorted vector checks the iteration order as well as the contents.
std::vector<uint64_t> members(const DenseIdSet<EdgeId>& set) {
  std::vector<uint64_t> out;
  set.for_each([&](EdgeId id) { out.push_back(id.value); });
  return out;
}

struct Shape {
  const char* name;
  uint64_t range;  // ids drawn from 1..range
  int steps;
  // Chance in 100 that a step erases rather than inserts. Both draw from the same range, so erases
  // of absent ids and repeated inserts occur too.
  int erase_percent;
};

class DenseIdSetModel : public ::testing::TestWithParam<Shape> {};

TEST_P(DenseIdSetModel, AgreesWithAnOrderedSet) {
  const Shape shape = GetParam();
  std::mt19937_64 rng(11);
  DenseIdSet<EdgeId> set;
  std::set<uint64_t> model;
  for (int step = 0; step < shape.steps; ++step) {
    const uint64_t id = 1 + rng() % shape.range;
    if (static_cast<int>(rng() % 100) < shape.erase_percent) {
      EXPECT_EQ(set.erase(EdgeId{id}), model.erase(id) == 1);
    } else {
      EXPECT_EQ(set.insert(EdgeId{id}), model.insert(id).second);
    }
    if (step % 1000 == 0) {
      // Reaches past the range, and can be 0, so ids that were never inserted are probed as well.
      const uint64_t probe = rng() % (shape.range + 70000);
      EXPECT_EQ(set.contains(EdgeId{probe}), model.contains(probe)) << probe;
    }
  }
  EXPECT_EQ(set.size(), model.size());
  const std::vector<uint64_t> sorted(model.begin(), model.end());
  EXPECT_EQ(members(set), sorted);
  // A spread sample holds the members of rank floor(j * size / k).
  for (size_t k : {size_t{1}, size_t{7}, size_t{1000}, sorted.size() - 1, sorted.size() + 5}) {
    std::vector<uint64_t> want;
    for (size_t j = 0; j < std::min(k, sorted.size()); ++j) {
      // With 10 members and k = 7 the ranks are 0, 1, 2, 4, 5, 7, 8; a k of at least the size
      // takes every member once.
      want.push_back(sorted[k >= sorted.size() ? j : j * sorted.size() / k]);
    }
    std::vector<uint64_t> got;
    set.for_each_spread(k, [&](EdgeId id) { got.push_back(id.value); });
    EXPECT_EQ(got, want) << "k = " << k;
  }
}

// Sparse makes about 16,000 inserts over a billion ids, so erases rarely hit. DenseThenEmptied
// erases in 60% of steps, which pulls it towards 40% occupancy, about 28,000 ids.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DenseIdSetModel,
    ::testing::Values(Shape{"Sparse", 1'000'000'000, 20000, 20}, Shape{"DensePages", 150'000, 120000, 10},
                      Shape{"DenseThenEmptied", 70'000, 100000, 60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DenseIdSet, BitmapPageTurnsBackIntoAnArray) {
  DenseIdSet<EdgeId> set;
  for (uint64_t i = 1; i <= 10000; ++i) set.insert(EdgeId{i});
  const size_t dense_bytes = set.bytes();
  // Leaves only 9991 to 10000, the ten members counted below.
  for (uint64_t i = 1; i <= 9990; ++i) ASSERT_TRUE(set.erase(EdgeId{i}));
  EXPECT_LT(set.bytes(), dense_bytes);
  EXPECT_EQ(members(set).size(), 10u);
  EXPECT_TRUE(set.contains(EdgeId{10000}));
  EXPECT_FALSE(set.contains(EdgeId{5}));
  EXPECT_FALSE(set.erase(EdgeId{UINT64_MAX}));
  EXPECT_FALSE(set.contains(EdgeId{UINT64_MAX}));
}

}  // namespace
}  // namespace kestravel
