// HeapReleasePolicy: when the free heap pages go back after a large
// statement. Cases in a table, a random walk against a plain model of the
// bounds the rule promises, the pacing of the looks, and the allocator's
// own figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "client/heap_release.h"

namespace kestravel {
namespace {

constexpr size_t MB = size_t{1} << 20;

struct Step {
  size_t held_mb;
  size_t free_mb;
  bool release;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(HeapReleasePolicy, DecidesAsTheTableSays) {
  const std::vector<Case> cases = {
      {"nothing free", {{0, 0, false}, {100, 0, false}}},
      {"a small heap gives back every time",
       {{16, 5, true}, {20, 5, true}, {30, 5, true}, {40, 5, true}}},
      {"a batch's room in a large heap is kept",
       {{20, 5, true}, {200, 5, false}, {300, 5, false}, {420, 6, false}}},
      {"room that keeps growing goes back at 1/32 of the heap",
       {{64, 6, true}, {384, 2, false}, {384, 13, false}, {384, 14, true}, {480, 15, false}}},
      {"growth counts from the least free room since the last release",
       {{64, 6, true}, {384, 2, false}, {384, 14, true}, {384, 3, false}, {384, 14, false}}},
      {"at 1/24 of the heap the room goes back whatever its growth",
       {{64, 6, true}, {240, 7, false}, {240, 10, true}, {240, 10, true}}},
      {"growth is capped at 64 MB where 1/32 of the heap is more",
       {{4096, 10, false}, {4096, 63, false}, {4096, 64, true}, {4096, 100, false}}},
      {"the first large statement counts growth from nothing",
       {{1024, 31, false}, {1024, 32, true}}},
  };
  for (const Case& c : cases) {
    HeapReleasePolicy policy;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(policy.decide({s.held_mb * MB, s.free_mb * MB, std::nullopt}), s.release) << c.name << ", step " << i;
    }
  }
}

// Where the resident part of the free room is known, the share rule counts
// that part alone; growth still counts all free room.
TEST(HeapReleasePolicy, TheShareCountsTheResidentRoom) {
  struct ResidentStep {
    size_t held_mb;
    size_t free_mb;
    std::optional<size_t> resident_mb;
    bool release;
  };
  const std::vector<std::pair<const char*, std::vector<ResidentStep>>> cases = {
      {"room handed back before and not taken again is kept",
       {{64, 12, 12, true}, {200, 13, 4, false}, {210, 14, 5, false}, {215, 13, 4, false}}},
      {"resident room past the share goes back",
       {{64, 12, 12, true}, {200, 13, 9, true}, {200, 13, 2, false}}},
      {"resident room is counted no higher than the free room",
       {{64, 6, 6, true}, {200, 2, 50, false}}},
      {"unknown residency counts all free room, as before",
       {{64, 6, 6, true}, {200, 13, std::nullopt, true}}},
      {"growth still counts all free room",
       {{64, 6, 6, true}, {384, 2, 0, false}, {384, 14, 0, true}}},
      {"a small heap's resident room goes back every time",
       {{16, 5, 4, true}, {20, 5, 3, true}, {30, 5, 3, true}}},
  };
  for (const auto& [name, steps] : cases) {
    HeapReleasePolicy policy;
    for (size_t i = 0; i < steps.size(); ++i) {
      const ResidentStep& s = steps[i];
      HeapFigures figures{s.held_mb * MB, s.free_mb * MB, std::nullopt};
      if (s.resident_mb) figures.free_resident = *s.resident_mb * MB;
      EXPECT_EQ(policy.decide(figures), s.release) << name << ", step " << i;
    }
  }
}

// Whatever the figures, a "keep" leaves the free room under 1/24 of the heap
// and its growth since the last release, counted from the least room seen
// in between, under 1/32 of the heap and under the fixed cap; and a release
// never happens when none of that is passed.
TEST(HeapReleasePolicy, KeepsOnlyWhatTheBoundsAllow) {
  std::mt19937_64 rng(20261215);
  size_t releases = 0, keeps = 0;
  for (int walk = 0; walk < 200; ++walk) {
    HeapReleasePolicy policy;
    std::vector<size_t> since_release;  // free figures seen since the last release
    size_t held = MB * (1 + rng() % 64);
    size_t free = 0;
    bool ever_released = false;
    for (int step = 0; step < 300; ++step) {
      held += (rng() % 4) * MB / 2;
      if (rng() % 16 == 0 && held < (size_t{1} << 40)) held *= 4;
      const int64_t change = static_cast<int64_t>(rng() % (4 * MB)) - static_cast<int64_t>(MB);
      free = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(free) + change, 0,
                                                     static_cast<int64_t>(held)));
      since_release.push_back(free);
      // The resident part: unknown, or any part of the free room (now and
      // then more, which counts as all of it).
      std::optional<size_t> resident;
      if (rng() % 3 != 0) resident = free == 0 ? rng() % 2 * MB : rng() % (free + free / 8 + 1);
      const bool released = policy.decide({held, free, resident});
      // The model: growth from the least free room since the last release,
      // from nothing before the first; the share of the resident room.
      const size_t low = ever_released ? *std::min_element(since_release.begin(), since_release.end()) : 0;
      const size_t grown = free - low;
      const size_t counted = resident ? std::min(*resident, free) : free;
      const bool over = free > 0 && ((counted > 0 && counted >= held / HeapReleasePolicy::kReleaseShare) ||
                                     (grown > 0 && (grown >= held / HeapReleasePolicy::kGrowthShare ||
                                                    grown >= HeapReleasePolicy::kGrowthBytes)));
      ASSERT_EQ(released, over) << "walk " << walk << ", step " << step;
      ++(released ? releases : keeps);
      if (!released) {
        EXPECT_TRUE(counted == 0 || counted < held / HeapReleasePolicy::kReleaseShare) << walk << ", " << step;
        EXPECT_TRUE(grown == 0 || (grown < held / HeapReleasePolicy::kGrowthShare &&
                                   grown < HeapReleasePolicy::kGrowthBytes))
            << walk << ", " << step;
      } else {
        since_release.assign(1, free);
        ever_released = true;
      }
    }
  }
  // Both answers came up often enough for the walk to mean something.
  EXPECT_GT(releases, 1000u);
  EXPECT_GT(keeps, 1000u);
}

// Looks at the heap are spaced by kLookSpacing times what the last one
// took, counted from its end; the first is due at once.
TEST(HeapLookPacer, SpacesLooksByTheirCost) {
  using Clock = HeapLookPacer::Clock;
  using us = std::chrono::microseconds;
  const Clock::time_point t0{};
  const int k = HeapLookPacer::kLookSpacing;
  struct Check {
    const char* name;
    int look_us;    // the last look cost this much, ending at t0 + 1 s
    bool released;  // and the free pages were handed back after it
    int after_us;   // asked this long after it ended
    bool due;
  };
  const std::vector<Check> checks = {
      {"a free look leaves the next due at once", 0, false, 0, true},
      {"just before the spacing", 1000, false, k * 1000 - 1, false},
      {"at the spacing", 1000, false, k * 1000, true},
      {"a short look, soon after", 10, false, k * 10 + 1, true},
      {"a long look, soon after", 3000, false, k * 1000, false},
      {"a long look that released, at once after", 3000, true, 0, true},
  };
  for (const Check& c : checks) {
    HeapLookPacer pacer;
    EXPECT_TRUE(pacer.due(t0)) << c.name;
    const Clock::time_point end = t0 + std::chrono::seconds(1);
    pacer.looked(us(c.look_us), end, c.released);
    EXPECT_EQ(pacer.due(end + us(c.after_us)), c.due) << c.name;
  }
  // Over a run of statements of 10 ms, looks of 1 ms that release nothing
  // take at most their share of the time, and none is skipped when they
  // are cheap or when each one releases.
  struct Run {
    int look_us;
    bool released;
    int most_looks;
  };
  for (const Run& run : std::vector<Run>{{1000, false, 1000 / (k + 1) + 1}, {100, false, 100}, {1000, true, 100}}) {
    HeapLookPacer pacer;
    Clock::time_point now = t0;
    int looks = 0;
    for (int statement = 0; statement < 100; ++statement) {
      now += us(10'000);
      if (!pacer.due(now)) continue;
      now += us(run.look_us);
      pacer.looked(us(run.look_us), now, run.released);
      ++looks;
    }
    EXPECT_LE(looks, run.most_looks) << run.look_us << " " << run.released;
    if (run.released || run.look_us * k <= 10'000) {
      EXPECT_EQ(looks, 100) << run.look_us << " " << run.released;
    }
  }
}

// A look's cost is the processor time it took: time the thread spends off
// the processor (here asleep, on a busy machine put aside) is not counted.
TEST(HeapLookPacer, ThreadCpuTimeCountsWorkNotWaiting) {
  using namespace std::chrono_literals;
  const auto before_sleep = thread_cpu_time();
  std::this_thread::sleep_for(50ms);
  const auto slept = thread_cpu_time() - before_sleep;
  EXPECT_LT(slept, 20ms);
  // A fixed amount of work (tens of milliseconds of processor time however
  // busy the machine: it is not bounded by a clock).
  const auto before_work = thread_cpu_time();
  volatile uint64_t sink = 0;
  for (uint64_t i = 0; i < 50'000'000; ++i) sink = sink + 1;
  EXPECT_GT(thread_cpu_time() - before_work, 1ms);
}

// The allocator's figures see blocks freed between blocks still held: as
// free room, and, where residency is told, as free room on resident pages
// until their pages are handed back.
TEST(HeapFigures, CountTheRoomFreedBetweenHeldBlocks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizer's allocator, not glibc's, serves this build";
#else
  constexpr size_t kBlocks = 1024;
  constexpr size_t kBlockBytes = 16384;
  constexpr size_t kFreed = kBlocks * kBlockBytes;
  // Each freed block is followed by a small one that stays held.
  std::vector<void*> freed(kBlocks), kept(kBlocks);
  for (size_t i = 0; i < kBlocks; ++i) {
    freed[i] = std::malloc(kBlockBytes);
    kept[i] = std::malloc(64);
    ASSERT_NE(freed[i], nullptr);
    ASSERT_NE(kept[i], nullptr);
    std::memset(freed[i], 1, kBlockBytes);
  }
  const HeapFigures before = heap_figures();
  for (void* p : freed) std::free(p);
  const HeapFigures after = heap_figures();
  malloc_trim(0);
  const HeapFigures trimmed = heap_figures();
  for (void* p : kept) std::free(p);

  EXPECT_GE(after.free, before.free + kFreed * 9 / 10);
  EXPECT_GE(after.held, after.free);
  if (!before.free_resident) GTEST_SKIP() << "another thread's heap: residency is not told";
  ASSERT_TRUE(after.free_resident && trimmed.free_resident);
  EXPECT_LE(*after.free_resident, after.free);
  EXPECT_GE(*after.free_resident, *before.free_resident + kFreed * 9 / 10);
  // Handed back, the pages no longer count (each freed block keeps the page
  // its header sits on).
  EXPECT_LE(*trimmed.free_resident + kFreed * 2 / 3, *after.free_resident);
#endif
}

// Once the module has taken the decision over, blocks below the mapping
// threshold come from the heap, and freeing one at the heap's end leaves the
// end in place: the next block of that size faults in no new pages.
TEST(HeapFigures, AfterTheTakeOverLargeBlocksStayInTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
  GTEST_SKIP() << "the sanitizer's allocator, not glibc's, serves this build";
#else
  ASSERT_TRUE(take_over_heap_release());
  constexpr size_t kBytes = size_t{16} << 20;
  const size_t mapped_before = mallinfo2().hblkhd;
  void* block = std::malloc(kBytes);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kBytes);
  EXPECT_EQ(mallinfo2().hblkhd, mapped_before) << "the block was mapped on its own";
  const size_t held = heap_figures().held;
  std::free(block);
  EXPECT_EQ(heap_figures().held, held) << "freeing the block shrank the heap";
  EXPECT_GE(heap_figures().free, kBytes);
#endif
}

}  // namespace
}  // namespace kestravel
