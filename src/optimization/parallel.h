// The data-parallel map that the population solvers use for their per-member
// updates: oneTBB's shared work-stealing pool (one worker per processor),
// created once per process and shared by every solve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "optimization/random.h"

namespace kestravel {

// Returns {f(0), ..., f(n-1)}: result i lands in slot i whatever thread ran
// it. The caller waits for every task. Each task draws from thread_rng() of
// the thread running it; when the calling thread's generator was seeded for a
// test, every task instead gets its own generator derived from one draw of
// the caller's, so a seeded run repeats exactly however the tasks are spread.
template <class F>
auto parallel_map(std::size_t n, F&& f) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using R = std::invoke_result_t<F&, std::size_t>;
  std::vector<R> out(n);
  Rng& caller = thread_rng();
  const bool seeded = caller.is_seeded();
  const std::uint64_t key = seeded ? caller.next_u64() : 0;
  oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n),
                            [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                              // The worker's exception state made before
                              // the task can use up the memory (as
                              // PartFailure::make_thread_exception_state
                              // of the algorithms' parts does, and why).
                              [[maybe_unused]] volatile int in_flight = std::uncaught_exceptions();
                              for (std::size_t i = range.begin(); i != range.end(); ++i) {
                                if (seeded) {
                                  Rng task_rng = derive_task_rng(key, i);
                                  ScopedThreadRng guard(task_rng);
                                  out[i] = f(i);
                                } else {
                                  out[i] = f(i);
                                }
                              }
                            });
  return out;
}

}  // namespace kestravel
