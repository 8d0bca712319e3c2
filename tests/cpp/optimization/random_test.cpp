/*
 * These tests check the generator's ranges, repeatability and rough distributions, then the
 * parallel map that relies on it. Each thread has its own generator, which stays seeded until it
 * is reseeded, so tests that depend on its mode set it first. The mode of the calling thread
 * decides how the map behaves: under a seed each task gets a repeatable stream of its own,
 * otherwise tasks see unseeded generators.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "optimization/parallel.h"
#include "optimization/random.h"

namespace kestravel {
namespace {

TEST(Rng, SeededGeneratorsRepeat) {
  Rng a = Rng::from_seed(42);
  Rng b = Rng::from_seed(42);
  Rng c = Rng::from_seed(43);
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    std::uint64_t x = a.next_u64();
    EXPECT_EQ(x, b.next_u64());
    if (x != c.next_u64()) differs = true;
  }
  EXPECT_TRUE(differs);
  EXPECT_TRUE(a.is_seeded());
}

TEST(Rng, OsSeededGeneratorsDifferAndKeepRunningPastRekey) {
  Rng a;
  Rng b;
  EXPECT_FALSE(a.is_seeded());
  EXPECT_NE(a.next_u64(), b.next_u64());
  // Well past the rekey threshold.
  for (std::uint64_t i = 0; i < Rng::kReseedBytes; ++i) a.next_u32();
  EXPECT_FALSE(a.is_seeded());
}

TEST(Rng, ThreadHookSeedsOnlyTheCallingThread) {
  seed_thread_rng_for_testing(7);
  std::uint64_t first = thread_rng().next_u64();
  // Seeding again restarts the stream, so the next draw must equal the first one.
  seed_thread_rng_for_testing(7);
  EXPECT_EQ(first, thread_rng().next_u64());
  // The flag starts true so that the test fails if the thread does not write it. The join makes
  // reading it free of a data race.
  bool other_seeded = true;
  std::thread t([&] { other_seeded = thread_rng().is_seeded(); });
  t.join();
  EXPECT_FALSE(other_seeded);
  // Later tests on this thread would otherwise inherit the seed.
  reseed_thread_rng_from_os();
  EXPECT_FALSE(thread_rng().is_seeded());
}

TEST(Rng, Uniform01IsHalfOpenAt53Bits) {
  Rng r = Rng::from_seed(1);
  for (int i = 0; i < 100000; ++i) {
    double u = r.uniform01();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    // Scaling by 2^53 must give a whole number, so the floor changes nothing exactly when u is a
    // multiple of 2^-53.
    ASSERT_EQ(u, std::ldexp(std::floor(std::ldexp(u, 53)), -53));
  }
}

TEST(Rng, UniformIntervalNeverReachesUpperBound) {
  Rng r = Rng::from_seed(2);
  double lo = 1e300, hi = 0.0;
  for (int i = 0; i < 200000; ++i) {
    double v = r.uniform(0.0, 100.0);
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 100.0);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // About 20 of the 200000 draws should fall in each outer 0.01 of the interval.
  EXPECT_LT(lo, 0.01);
  EXPECT_GT(hi, 99.99);
  // Adjacent doubles: only the lower one can come out.
  double a = 1.0, b = std::nextafter(1.0, 2.0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(r.uniform(a, b), a);
}

TEST(Rng, UniformDegenerateAndHugeIntervalsStaySafe) {
  Rng r = Rng::from_seed(3);
  EXPECT_EQ(r.uniform(5.0, 5.0), 5.0);
  // Reversed bounds give back the first argument.
  EXPECT_EQ(r.uniform(6.0, 5.0), 6.0);
  EXPECT_TRUE(std::isnan(r.uniform(std::nan(""), 1.0)));
  const double big = std::numeric_limits<double>::max();
  for (int i = 0; i < 1000; ++i) {
    double v = r.uniform(-big, big);  // width overflows to +inf
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_GE(v, -big);
    ASSERT_LT(v, big);
  }
}

TEST(Rng, BelowIsInRangeAndCoversIt) {
  Rng r = Rng::from_seed(4);
  std::vector<int> counts(7, 0);
  for (int i = 0; i < 70000; ++i) {
    auto k = r.below(7);
    ASSERT_LT(k, 7u);
    ++counts[k];
  }
  // The standard deviation of a count is about 93, so 600 leaves more than six of them.
  for (int c : counts) EXPECT_NEAR(c, 10000, 600);
  EXPECT_EQ(r.below(1), 0u);
  // No value lies below 0, yet the call returns 0, so a caller indexing an empty range must check
  // for that itself.
  EXPECT_EQ(r.below(0), 0u);
}

TEST(Rng, CoinFactorAndNormalHaveTheirDistributions) {
  Rng r = Rng::from_seed(5);
  int heads = 0, twos = 0;
  double sum = 0.0, sq = 0.0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    heads += r.coin();
    int tf = r.one_or_two();
    ASSERT_TRUE(tf == 1 || tf == 2);
    twos += tf == 2;
    double z = r.normal(3.0, 2.0);
    sum += z;
    // The deviation is taken from the requested mean 3, not the sample mean, so sq / n estimates
    // the variance 4.
    sq += (z - 3.0) * (z - 3.0);
  }
  EXPECT_NEAR(heads, n / 2, 1000);
  EXPECT_NEAR(twos, n / 2, 1000);
  EXPECT_NEAR(sum / n, 3.0, 0.05);
  EXPECT_NEAR(std::sqrt(sq / n), 2.0, 0.05);
}

TEST(ParallelMap, KeepsOrderAndRepeatsUnderASeed) {
  auto run = [] {
    // Seeding inside the lambda starts both runs from the same state.
    seed_thread_rng_for_testing(99);
    return parallel_map(1000, [](std::size_t i) {
      return std::pair<std::size_t, std::uint64_t>{i, thread_rng().next_u64()};
    });
  };
  auto a = run();
  auto b = run();
  ASSERT_EQ(a.size(), 1000u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].first, i);
  EXPECT_EQ(a, b);
  std::set<std::uint64_t> distinct;
  for (auto& [i, v] : a) distinct.insert(v);
  EXPECT_EQ(distinct.size(), a.size());  // every task has its own stream
  // The task generators were scoped: the caller has its own back.
  EXPECT_TRUE(thread_rng().is_seeded());
}

TEST(ParallelMap, UsesWorkerGeneratorsWhenNotSeeded) {
  reseed_thread_rng_from_os();
  // The counter is atomic because tasks may run on several threads.
  std::atomic<int> seeded{0};
  auto out = parallel_map(64, [&](std::size_t i) {
    if (thread_rng().is_seeded()) ++seeded;
    return i * 2;
  });
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i * 2);
  EXPECT_EQ(seeded.load(), 0);
  EXPECT_TRUE(parallel_map(0, [](std::size_t i) { return i; }).empty());
}

}  // namespace
}  // namespace kestravel
