/*
 * Decides when free heap memory is worth handing back to the system, and hands it back.
 * release_free_heap drives the rest: it asks the pacer whether a look is due, reads the heap's
 * figures, puts them to the policy and trims on a yes. Pacer and policy are one pair for the whole
 * process, touched under a mutex that is let go while the heap is examined. Without glibc the
 * figures are zero and the policy answers no.
 */
#include "client/heap_release.h"

#include "graph/value_memory.h"

#include <algorithm>
#include <mutex>

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestravel {

bool HeapReleasePolicy::decide(const HeapFigures& now) noexcept {
  low_free_ = std::min(low_free_, now.free);
  // Cannot wrap, since low_free_ was just lowered to at most now.free. It starts at 0, so at the
  // first look the whole free room counts as growth.
  const size_t grown = now.free - low_free_;
  const size_t resident = std::min(now.free, now.free_resident.value_or(now.free));
  // With 240 MB held, 10 MB of resident free room or 7.5 MB of growth is enough. The tests against
  // 0 matter for a tiny heap, where the divided bound itself becomes 0.
  const bool release = now.free > 0 && ((resident > 0 && resident >= now.held / kReleaseShare) ||
                                        (grown > 0 && (grown >= now.held / kGrowthShare || grown >= kGrowthBytes)));
  // This is the figure from before the trim, because trimmed pages still count as free; a smaller
  // later reading lowers it again.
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

namespace {

#if defined(__GLIBC__) && defined(__linux__)
// The start of the main heap (the "[heap]" mapping), read once; nullptr
// when the process has none.
char* main_heap_start() noexcept {
  static char* const start = []() -> char* {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Lines are read through a fixed buffer: nothing here allocates.
    char buffer[4096];
    char line[512];
    // Kept across reads, so a line split between two buffers is joined.
    size_t used = 0;
    char* found = nullptr;
    ssize_t got;
    while (found == nullptr && (got = read(fd, buffer, sizeof buffer)) > 0) {
      for (ssize_t i = 0; i < got && found == nullptr; ++i) {
        const char c = buffer[i];
        if (c != '\n') {
          if (used + 1 < sizeof line) line[used++] = c;
          continue;
        }
        line[used] = '\0';
        used = 0;
        if (std::strstr(line, "[heap]") != nullptr) {
          // A maps line opens with the start address in hex and a dash, where strtoull stops.
          found = reinterpret_cast<char*>(std::strtoull(line, nullptr, 16));
        }
      }
    }
    close(fd);
    return found;
  }();
  return start;
}

// Bytes of [start, end) on resident pages.
std::optional<size_t> resident_bytes(char* start, char* end) noexcept {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  unsigned char pages[4096];
  size_t resident = 0;
  for (char* at = start; at < end;) {
    // Steps of whole pages keep `at` page-aligned, as mincore demands. With 4 KB pages one call
    // covers up to 16 MB.
    const size_t span = std::min(static_cast<size_t>(end - at), sizeof pages * page);
    if (mincore(at, span, pages) != 0) return std::nullopt;
    const size_t count = (span + page - 1) / page;
    for (size_t i = 0; i < count; ++i) resident += pages[i] & 1u;
    at += span;
  }
  return resident * page;
}
#endif

}  // namespace

HeapFigures heap_figures() noexcept {
#if defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  HeapFigures figures{info.arena, info.fordblks, std::nullopt};
#if defined(__linux__)
  // The main heap alone holds all that the heaps hold: its resident pages
  // less what is in use are the free room on resident pages.
  char* const start = main_heap_start();
  char* const end = static_cast<char*>(sbrk(0));
  if (start != nullptr && end != reinterpret_cast<char*>(-1) && end >= start &&
      static_cast<size_t>(end - start) == info.arena) {
    if (std::optional<size_t> resident = resident_bytes(start, end)) {
      // With 200 MB in the arena, 16 MB of it free and 188 MB resident, 184 MB is in use and 4 MB
      // of the free room is resident.
      const size_t in_use = info.arena - info.fordblks;
      figures.free_resident = *resident > in_use ? std::min(*resident - in_use, info.fordblks) : 0;
    }
  }
#endif
  return figures;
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
  // A failed clock reads as zero, which could make the difference negative and trip the assert in
  // looked().
  const Clock::duration cost = std::max(thread_cpu_time() - before, Clock::duration::zero());
  bool release = false;
  {
    std::lock_guard lock(mutex);
    release = policy.decide(now);
    pacer.looked(cost, Clock::now(), release);
  }
  if (!release) return false;
  release_free_value_memory();
#if defined(__GLIBC__)
  malloc_trim(0);
  return true;
#else
  return false;
#endif
}

}  // namespace kestravel
