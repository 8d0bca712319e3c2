// A countdown of the calling thread's allocations, shared by the files of
// this program: while armed (>= 0), the allocation that finds it at 0
// fails, once, and the countdown disarms itself. The program's allocation
// function asks countdown_fails() first, and adds the bytes of each
// allocation it makes to t_allocated_bytes.
#pragma once

#include <cstddef>

namespace kestravel::testing {

inline thread_local long t_allocations_left = -1;
inline thread_local bool t_allocation_failed = false;
// The bytes of the calling thread's allocations that succeeded, for the
// tests that count the memory a statement asks for.
inline thread_local size_t t_allocated_bytes = 0;

// True when the allocation being made must fail (it is then counted as
// failed and the countdown disarmed).
inline bool countdown_fails() noexcept {
  if (t_allocations_left < 0) return false;
  if (t_allocations_left-- > 0) return false;
  t_allocation_failed = true;
  return true;
}

// Arms the countdown: the n-th allocation from now on (0: the next) fails.
inline void arm_countdown(long n) noexcept {
  t_allocations_left = n;
  t_allocation_failed = false;
}

// Disarms it; whether an allocation failed since it was armed.
inline bool disarm_countdown() noexcept {
  t_allocations_left = -1;
  const bool failed = t_allocation_failed;
  t_allocation_failed = false;
  return failed;
}

}  // namespace kestravel::testing
