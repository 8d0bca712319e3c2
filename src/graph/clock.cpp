/*
 * Reads the time through one atomic pointer, which each TestClock points at itself and later sets
 * back to the clock it replaced.
 */
#include "graph/clock.h"

#include <cassert>
#include <chrono>

namespace kestravel {
namespace {

// The innermost live TestClock, or null.
std::atomic<const TestClock*> test_clock{nullptr};

}  // namespace

int64_t now_millis() {
  if (const TestClock* clock = test_clock.load(std::memory_order_acquire)) return clock->millis();
  using namespace std::chrono;
  // floor rounds toward negative infinity: -0.5 ms gives -1, where duration_cast would give 0.
  return floor<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TestClock::TestClock(int64_t millis) : millis_(millis), outer_(test_clock.load(std::memory_order_acquire)) {
  // Release pairs with the acquire in now_millis(): a thread that sees this pointer also sees
  // millis_ initialized.
  test_clock.store(this, std::memory_order_release);
}

TestClock::~TestClock() {
  assert(test_clock.load(std::memory_order_acquire) == this);
  test_clock.store(outer_, std::memory_order_release);
}

}  // namespace kestravel
