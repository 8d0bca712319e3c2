// Jaya: towards the best member, away from the worst.
#pragma once

#include <cmath>
#include <cstddef>

#include "optimization/algorithms/jaya_rao_loop.h"

namespace kestravel {

// Returns the member's successor without changing shared state, as the loop calls it for many
// members against the same best and worst.
template <Problem P>
Individual jaya_update(const Individual& member, const Position& best, const Position& worst,
                       const Position& lower, const Position& upper, const P& problem, Rng& rng) {
  // Both factors are drawn once and shared by all variables.
  const double r1 = rng.uniform01();
  const double r2 = rng.uniform01();
  const Position& x = member.position;
  Position candidate(x.size());
  for (std::size_t d = 0; d < x.size(); ++d) {
    // Distances are taken from |x|, which matters for negative values: x = -2, best = 1, worst = 5
    // and both factors 0.5 give -2 - 0.5 - 1.5 = -4 before clamping.
    double ax = std::abs(x[d]);
    candidate[d] = clamp_to(x[d] + r1 * (best[d] - ax) - r2 * (worst[d] - ax), lower[d], upper[d]);
  }
  double f = fitness_of(problem, candidate);
  // A tie or a NaN candidate keeps the old member.
  if (member.fitness > f) return Individual{std::move(candidate), f};
  return member;
}

// Binds the problem to jaya_update and leaves the iteration to the shared loop, so the problem may
// be evaluated from several threads at once.
struct JayaSolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;

  template <Problem P>
  SolveResult solve(const P& problem) const {
    return guarded_solve([&]() -> SolveResult {
      return run_best_worst_loop(
          problem, population_size, max_iterations, "Jaya",
          [&](const Individual& m, const Position& best, const Position& worst,
              const Position& lower, const Position& upper, Rng& rng) {
            return jaya_update(m, best, worst, lower, upper, problem, rng);
          });
    });
  }
};

}  // namespace kestravel
