// The system clock as the records and the current-time functions read it,
// and the seam through which tests put a clock of their own in its place.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestravel {

// Milliseconds since the Unix epoch: whole seconds times 1000 plus the
// milliseconds of the current second, rounded down. Reads the clock of the
// innermost live TestClock when there is one, else the system clock.
int64_t now_millis();

// A clock for tests: while it lives, now_millis() gives its reading, which
// changes only through set() and advance(), so stamps and the current-time
// functions can be checked exactly, whatever the system clock does. Create
// it before starting threads that read the clock; instances nest (the
// innermost one is read) and must end in reverse order of creation.
class TestClock {
 public:
  explicit TestClock(int64_t millis);
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  int64_t millis() const { return millis_.load(std::memory_order_relaxed); }
  void set(int64_t millis) { millis_.store(millis, std::memory_order_relaxed); }
  void advance(int64_t millis) { millis_.fetch_add(millis, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> millis_;
  const TestClock* outer_;
};

}  // namespace kestravel
