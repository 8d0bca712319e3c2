// The three Rao variants: moves along best minus worst, Rao-2 and Rao-3 with
// an extra step relative to a fresh random point of the box.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "optimization/algorithms/jaya_rao_loop.h"

namespace kestravel {

// Tries one move and returns the better of old and new. r1 and r2 are drawn once and shared by all
// dimensions, unlike the per-dimension draws of TLBO.
template <Problem P>
Individual rao_update(const Individual& member, const Position& best, const Position& worst,
                      const Position& lower, const Position& upper, const P& problem,
                      std::uint8_t variant, Rng& rng) {
  const double r1 = rng.uniform01();
  const double r2 = rng.uniform01();
  const Position& x = member.position;
  const std::size_t dim = x.size();
  Position partner;
  double partner_fitness = 0.0;
  // Rao-1 skips the random partner, so it costs one fitness evaluation per member where the other
  // variants cost two.
  if (variant != 0) {
    partner = random_position(lower, upper, rng);
    partner_fitness = fitness_of(problem, partner);
  }
  const bool partner_worse = variant != 0 && partner_fitness > member.fitness;
  Position candidate(dim);
  for (std::size_t d = 0; d < dim; ++d) {
    double v;
    if (variant == 0) {
      v = x[d] + r1 * (best[d] - worst[d]);
    } else {
      // The step points away from a worse partner and towards one that is better or equal.
      double s = partner_worse ? x[d] - partner[d] : partner[d] - x[d];
      // The variants differ just when worst is negative: with best 1 and worst -3, Rao-2 pulls by
      // 4 and Rao-3 by -2.
      double pull = variant == 1 ? best[d] - worst[d] : best[d] - std::abs(worst[d]);
      v = x[d] + r1 * pull + r2 * s;
    }
    candidate[d] = clamp_to(v, lower[d], upper[d]);
  }
  double f = fitness_of(problem, candidate);
  // A tie or a NaN fitness keeps the old member.
  if (member.fitness > f) return Individual{std::move(candidate), f};
  return member;
}

struct RaoSolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  std::uint8_t variant = 0;  // 0 Rao-1, 1 Rao-2, 2 Rao-3

  template <Problem P>
  SolveResult solve(const P& problem) const {
    // Checked up front because rao_update treats every value other than 0 and 1 as Rao-3.
    if (variant > 2)
      return std::unexpected(
          SolverError{"Rao: unknown variant " + std::to_string(variant) + " (expected 0, 1 or 2)"});
    return guarded_solve([&]() -> SolveResult {
      return run_best_worst_loop(
          problem, population_size, max_iterations, "Rao",
          [&](const Individual& m, const Position& best, const Position& worst,
              const Position& lower, const Position& upper, Rng& rng) {
            return rao_update(m, best, worst, lower, upper, problem, variant, rng);
          });
    });
  }
};

}  // namespace kestravel
