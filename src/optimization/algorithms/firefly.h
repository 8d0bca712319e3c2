// Firefly algorithm: every firefly moves towards each strictly brighter one,
// computed in parallel from a snapshot and applied without a test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "optimization/parallel.h"
#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

struct FireflySolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  double alpha = 0.2;
  double beta0 = 1.0;
  double gamma = 1.0;

  // The moved position of firefly i, or nothing when no firefly of the
  // snapshot is strictly brighter.
  std::optional<Position> firefly_move(const std::vector<Individual>& snapshot, std::size_t i,
                                       const Position& lower, const Position& upper,
                                       Rng& rng) const {
    Position x = snapshot[i].position;
    const double fi = snapshot[i].fitness;
    bool moved = false;
    for (std::size_t j = 0; j < snapshot.size(); ++j) {
      if (j == i || !(snapshot[j].fitness < fi)) continue;
      moved = true;
      const Position& xj = snapshot[j].position;
      double r2 = 0.0;
      for (std::size_t d = 0; d < x.size(); ++d) r2 += (x[d] - xj[d]) * (x[d] - xj[d]);
      const double beta = beta0 * std::exp(-gamma * r2);
      for (std::size_t d = 0; d < x.size(); ++d) {
        const double u = rng.uniform01();
        x[d] = clamp_to(x[d] + beta * (xj[d] - x[d]) + alpha * (u - 0.5) * (upper[d] - lower[d]),
                        lower[d], upper[d]);
      }
    }
    if (!moved) return std::nullopt;
    return x;
  }

  template <Problem P>
  SolveResult solve(const P& problem) const {
    return guarded_solve([&]() -> SolveResult { return run(problem); });
  }

 private:
  template <Problem P>
  SolveResult run(const P& problem) const {
    const std::size_t dim = problem.dim();
    const std::pair<Position, Position> bounds = problem.bounds();
    const Position& lower = bounds.first;
    const Position& upper = bounds.second;
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, "Firefly"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> fireflies =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    std::size_t best = first_best_index(fireflies);
    std::vector<double> history;
    history.reserve(max_iterations);
    loop.run([&](std::size_t) {
      history.push_back(fireflies[best].fitness);
      const std::vector<Individual> snapshot = fireflies;
      // Each move compares the firefly with every other: n x dim units.
      auto moves = loop.parallel_members(n, n * dim, [&](std::size_t i) {
        return firefly_move(snapshot, i, lower, upper, thread_rng());
      });
      if (!moves) return;
      for (std::size_t i = 0; i < n; ++i) {
        if (!(*moves)[i]) continue;
        fireflies[i].position = std::move(*(*moves)[i]);
        fireflies[i].fitness = fitness_of(problem, fireflies[i].position);
        if (loop.member_done(dim)) return;
      }
      for (std::size_t k = 0; k < n; ++k)
        if (fireflies[k].fitness < fireflies[best].fitness) best = k;
    });
    return OptimizationResult{fireflies[best].position, fireflies[best].fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
