#include "client/heap_release.h"

#include <algorithm>
#include <mutex>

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

bool release_free_heap() noexcept {
  using Clock = HeapLookPacer::Clock;
  static std::mutex mutex;
  static HeapLookPacer pacer;
  static HeapReleasePolicy policy;
  {
    std::lock_guard lock(mutex);
    if (!pacer.due(Clock::now())) return false;
  }
  const Clock::time_point start = Clock::now();
  const HeapFigures now = heap_figures();
  const Clock::time_point end = Clock::now();
  {
    std::lock_guard lock(mutex);
    pacer.looked(start, end);
    if (!policy.decide(now)) return false;
  }
#if defined(__GLIBC__)
  malloc_trim(0);
  return true;
#else
  return false;
#endif
}

}  // namespace kestravel
