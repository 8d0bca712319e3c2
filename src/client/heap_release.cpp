#include "client/heap_release.h"

#include <algorithm>
#include <mutex>

#include <time.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestravel {

bool HeapReleasePolicy::decide(const HeapFigures& now) noexcept {
  low_free_ = std::min(low_free_, now.free);
  const size_t grown = now.free - low_free_;
  const bool release = now.free > 0 && (now.free >= now.held / kReleaseShare ||
                                        (grown > 0 && (grown >= now.held / kGrowthShare || grown >= kGrowthBytes)));
  if (release) low_free_ = now.free;
  return release;
}

bool take_over_heap_release() noexcept {
#if defined(__GLIBC__)
  const bool trim = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)) == 1;
  const bool map = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold)) == 1;
  return trim && map;
#else
  return false;
#endif
}

HeapFigures heap_figures() noexcept {
#if defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  return {info.arena, info.fordblks};
#else
  return {};
#endif
}

HeapLookPacer::Clock::duration thread_cpu_time() noexcept {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return {};
  return std::chrono::duration_cast<HeapLookPacer::Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                     std::chrono::nanoseconds(t.tv_nsec));
}

bool release_free_heap() noexcept {
  using Clock = HeapLookPacer::Clock;
  static std::mutex mutex;
  static HeapLookPacer pacer;
  static HeapReleasePolicy policy;
  {
    std::lock_guard lock(mutex);
    if (!pacer.due(Clock::now())) return false;
  }
  const Clock::duration before = thread_cpu_time();
  const HeapFigures now = heap_figures();
  const Clock::duration cost = std::max(thread_cpu_time() - before, Clock::duration::zero());
  bool release = false;
  {
    std::lock_guard lock(mutex);
    release = policy.decide(now);
    pacer.looked(cost, Clock::now(), release);
  }
  if (!release) return false;
#if defined(__GLIBC__)
  malloc_trim(0);
  return true;
#else
  return false;
#endif
}

}  // namespace kestravel
