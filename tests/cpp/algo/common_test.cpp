#include "algo/common.h"

#include <atomic>
#include <limits>
#include <new>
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

// A pass split into parts, one of which runs out of memory (throws
// std::bad_alloc) on a thread of its own or on the calling thread: the
// exception reaches the caller once every part is done (none may leave a
// thread's body, which would end the process), and only the first one of
// several. With a StopGate, a failing part ends the others as a stop does.
TEST(PartFailure, APartThatThrowsOnAnyThreadThrowsInTheCallerOnceEveryPartIsDone) {
  constexpr unsigned kParts = 4;
  constexpr uint64_t kItems = 1'000'000;
  const StopCheck never = [] { return false; };
  for (const bool stoppable : {false, true}) {
    for (unsigned failing = 0; failing < kParts; ++failing) {
      for (const bool all_fail : {false, true}) {
        SCOPED_TRACE(std::string(stoppable ? "stoppable" : "plain") + ", failing part " + std::to_string(failing) +
                     (all_fail ? ", every part failing" : ""));
        std::atomic<unsigned> running{0};
        std::atomic<unsigned> finished{0};
        bool caught = false;
        try {
          if (stoppable) {
            StopGate gate(never);
            for_each_stoppable_part(kItems, kParts, gate,
                                    [&](unsigned part, uint64_t low, uint64_t high, PartSteps& steps) {
                                      running.fetch_add(1);
                                      if (part == failing || all_fail) throw std::bad_alloc();
                                      for (uint64_t i = low; i < high; ++i) {
                                        if (steps.steps(1)) break;
                                      }
                                      finished.fetch_add(1);
                                    });
          } else {
            for_each_part(kItems, kParts, [&](unsigned part, uint64_t low, uint64_t high) {
              running.fetch_add(1);
              if (part == failing || all_fail) throw std::bad_alloc();
              (void)low;
              (void)high;
              finished.fetch_add(1);
            });
          }
        } catch (const std::bad_alloc&) {
          caught = true;
        }
        EXPECT_TRUE(caught);
        if (all_fail) {
          EXPECT_EQ(finished.load(), 0u);
          continue;
        }
        // Every part ran, and every other one returned before the call did.
        EXPECT_EQ(running.load(), kParts);
        EXPECT_EQ(finished.load(), kParts - 1);
      }
    }
  }
}

}  // namespace
}  // namespace kestravel
