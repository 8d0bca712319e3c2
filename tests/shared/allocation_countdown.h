// A countdown of allocations, shared by the files of a test program whose
// allocation function (replaced_allocation.h) asks countdown_fails() first.
//
// The calling thread's countdown: while armed (>= 0), the allocation of
// that thread that finds it at 0 fails, once, and the countdown disarms
// itself. The process-wide countdown counts the allocations of every
// thread alike (threads a call starts, a pool's workers), so that an
// allocation on any of them can be the one that fails (which one is then
// up to the threads' interleaving), or of every thread but the arming one,
// so that the one that fails is another thread's. The allocation function
// also adds the bytes of each allocation it makes to t_allocated_bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace kestravel::testing {

inline thread_local long t_allocations_left = -1;
inline thread_local bool t_allocation_failed = false;
// The bytes of the calling thread's allocations that succeeded, for the
// tests that count the memory a statement asks for.
inline thread_local size_t t_allocated_bytes = 0;

inline std::atomic<long> g_shared_allocations_left{-1};
inline std::atomic<bool> g_shared_allocation_failed{false};
// The thread that armed the process-wide countdown, and whether the
// countdown leaves its allocations out.
inline std::atomic<std::thread::id> g_shared_arming_thread{};
inline std::atomic<bool> g_shared_other_threads_only{false};

// True when the allocation being made must fail (it is then counted as
// failed and the countdown disarmed).
inline bool countdown_fails() noexcept {
  if (g_shared_allocations_left.load(std::memory_order_relaxed) >= 0 &&
      (!g_shared_other_threads_only.load(std::memory_order_relaxed) ||
       std::this_thread::get_id() != g_shared_arming_thread.load())) {
    long left = g_shared_allocations_left.load(std::memory_order_relaxed);
    while (left >= 0 && !g_shared_allocations_left.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
      g_shared_allocation_failed = true;
      return true;
    }
  }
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

// The same for the process-wide countdown; with `other_threads_only` it
// counts the allocations of every thread but the calling one.
inline void arm_shared_countdown(long n, bool other_threads_only = false) noexcept {
  g_shared_arming_thread = std::this_thread::get_id();
  g_shared_allocation_failed = false;
  g_shared_other_threads_only = other_threads_only;
  g_shared_allocations_left = n;
}

inline bool disarm_shared_countdown() noexcept {
  g_shared_allocations_left = -1;
  return g_shared_allocation_failed.exchange(false);
}

}  // namespace kestravel::testing
