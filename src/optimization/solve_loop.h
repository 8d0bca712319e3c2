// How every solver runs its iterations and hears that it must stop: one
// loop for all seventeen, so that they ask the same way.
//
//   SolveLoop loop(problem, max_iterations);
//   loop.run([&](std::size_t it) { ...one iteration... });
//   return OptimizationResult{best, best_fitness, std::move(history), loop.stopped()};
//
// Before each iteration the loop asks the problem whether to stop
// (stop_requested, problem.h) and ends at the first yes. Inside an
// iteration every phase counts its work where it is done: a member moved,
// made or evaluated counts its variables (member_done), a pair of members
// compared the variables of both, a non-dominated sort its comparisons
// (work_done); so does the initial population (initial_population's
// `made`, problem.h, answered by member_done: a population cut short leaves
// the loop stopped, so that run() makes no iteration).
// The loop asks the problem once per kStopAskWork units, so that a long
// iteration is heard within a millisecond or so while a short one costs no
// more questions than one per iteration. A phase that counted a yes gives
// up its iteration at once (the members it moved so far stay moved, each
// with its fitness). The per-member moves spread over the data-parallel
// pool are made in slices (parallel_members), and the loop asks between
// slices, on the calling thread.
//
// Once the problem said yes the loop is stopped for good and asks no more.
// A stopped solve returns the best it had at that moment, marked stopped
// (its caller reports the stop rather than the result). The loop runs on
// the thread that called solve, and so do its questions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "optimization/parallel.h"
#include "optimization/problem.h"

namespace kestravel {

// Units of work (a coordinate of one member compared with, or moved
// towards, another) between two questions inside an iteration.
inline constexpr std::uint64_t kStopAskWork = std::uint64_t{1} << 16;

// Units of work in one slice of members handed to the data-parallel pool
// at once: large enough that handing it over costs nothing measurable
// (a few milliseconds of work per thread), small enough that the questions
// between slices come often.
inline constexpr std::uint64_t kParallelSliceWork = std::uint64_t{1} << 22;

template <class P>
class SolveLoop {
 public:
  SolveLoop(const P& problem, std::size_t max_iterations) : problem_(problem), max_iterations_(max_iterations) {}

  // body(i) for i = 0, 1, ... max_iterations - 1, asking before each; ends
  // at the first yes.
  template <class Body>
  void run(Body&& body) {
    for (std::size_t i = 0; i < max_iterations_; ++i) {
      if (ask()) return;
      body(i);
    }
  }

  // Counts `work` units done inside the current iteration; true when the
  // iteration must be given up (the problem said stop, asked once the
  // units counted since the last question reach kStopAskWork).
  bool work_done(std::uint64_t work) {
    if (stopped_) return true;
    work_ += work;
    if (work_ < kStopAskWork) return false;
    return ask();
  }

  // Counts one member moved, made or evaluated over `dim` variables; true
  // when the iteration must be given up.
  bool member_done(std::size_t dim) { return work_done(std::uint64_t{dim} + 1); }

  // parallel_map(n, f) (parallel.h) for the n members of one phase, each
  // `dim` variables of work, handed to the pool in slices of about
  // kParallelSliceWork units, the loop counting each slice as it comes
  // back: nothing when a question between slices said stop (the slices not
  // made are not made).
  template <class F>
  auto parallel_members(std::size_t n, std::size_t dim, F&& f)
      -> std::optional<std::vector<std::invoke_result_t<F&, std::size_t>>> {
    using R = std::invoke_result_t<F&, std::size_t>;
    const std::uint64_t per_member = std::uint64_t{dim} + 1;
    const auto slice = static_cast<std::size_t>(std::max<std::uint64_t>(1, kParallelSliceWork / per_member));
    if (slice >= n) {
      std::vector<R> out = parallel_map(n, f);
      if (work_done(n * per_member)) return std::nullopt;
      return out;
    }
    std::vector<R> out;
    out.reserve(n);
    for (std::size_t begin = 0; begin < n; begin += slice) {
      const std::size_t count = std::min(slice, n - begin);
      for (R& r : parallel_map(count, [&](std::size_t k) { return f(begin + k); })) out.push_back(std::move(r));
      if (work_done(count * per_member)) return std::nullopt;
    }
    return out;
  }

  // The problem said stop.
  bool stopped() const { return stopped_; }

 private:
  bool ask() {
    work_ = 0;
    if (!stopped_) stopped_ = stop_requested(problem_);
    return stopped_;
  }

  const P& problem_;
  const std::size_t max_iterations_;
  std::uint64_t work_ = 0;
  bool stopped_ = false;
};

}  // namespace kestravel
