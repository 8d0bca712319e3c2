// How every solver runs its iterations and hears that it must stop: one
// loop for all seventeen, so that they ask the same way.
//
//   SolveLoop loop(problem, max_iterations);
//   loop.run([&](std::size_t it) { ...one iteration... });
//   return OptimizationResult{best, best_fitness, std::move(history), loop.stopped()};
//
// Before each iteration the loop asks the problem whether to stop
// (stop_requested, problem.h) and ends at the first yes. An iteration whose
// work grows faster than population x variables (GSA's and the firefly
// algorithm's pairs of members) also counts that work with work_done() and
// gives up the iteration when it answers yes; it asks the problem once per
// kStopAskWork units, so that a long iteration is heard within a few
// milliseconds while a short one costs no more questions than before.
//
// Once the problem said yes the loop is stopped for good and asks no more.
// A stopped solve returns the best it had at that moment, marked stopped
// (its caller reports the stop rather than the result). The loop runs on
// the thread that called solve, and so do its questions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "optimization/problem.h"

namespace kestravel {

// Units of work (a coordinate of one member compared with, or moved
// towards, another) between two questions inside an iteration.
inline constexpr std::uint64_t kStopAskWork = std::uint64_t{1} << 22;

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
