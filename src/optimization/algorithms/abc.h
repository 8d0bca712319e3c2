// Artificial bee colony: employed, onlooker and scout phases over food
// sources with failure counters; the best source ever seen is kept apart.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// Onlooker weight of a fitness: 1 / (1 + f) for f >= 0, 1 + |f| below 0.
// A weight that is not finite (NaN or infinite fitness) counts as 0, so such
// sources attract no onlooker.
inline double abc_quality(double f) {
  const double q = f >= 0.0 ? 1.0 / (1.0 + f) : 1.0 + std::abs(f);
  return std::isfinite(q) ? q : 0.0;
}

struct ABCSolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  std::size_t limit = 100;  // 100 means population_size * dim / 2

  std::size_t effective_limit(std::size_t dim) const {
    return limit == 100 ? population_size * dim / 2 : limit;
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
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 2, "ABC"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    const std::size_t max_failures = effective_limit(dim);
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> sources =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    std::vector<std::size_t> failures(n, 0);
    const std::size_t first_best = first_best_index(sources);
    Position best = sources[first_best].position;
    double best_fitness = sources[first_best].fitness;
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();

    auto neighbour_move = [&](std::size_t i) {
      Position candidate = sources[i].position;
      // Without variables there is nothing to change: the unchanged copy is
      // evaluated and counts as a failed attempt unless strictly better.
      const std::size_t j = dim == 0 ? 0 : rng.below(dim);
      std::size_t k = rng.below(n);
      while (k == i) k = rng.below(n);
      const double phi = rng.uniform(-1.0, 1.0);
      if (dim != 0) {
        const double xi = sources[i].position[j];
        candidate[j] = clamp_to(xi + phi * (xi - sources[k].position[j]), lower[j], upper[j]);
      }
      const double f = fitness_of(problem, candidate);
      if (f < sources[i].fitness) {
        sources[i] = Individual{std::move(candidate), f};
        failures[i] = 0;
      } else {
        ++failures[i];
      }
    };

    std::vector<double> probability(n);
    loop.run([&](std::size_t) {
      history.push_back(best_fitness);
      for (std::size_t i = 0; i < n; ++i) {
        neighbour_move(i);
        if (loop.member_done(dim)) return;
      }

      double total = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        probability[i] = abc_quality(sources[i].fitness);
        total += probability[i];
      }
      bool any_chance = false;
      for (std::size_t i = 0; i < n; ++i) {
        probability[i] /= total;
        if (probability[i] > 0.0) any_chance = true;
      }
      // With no positive probability no onlooker can ever be placed: one
      // pass of draws that places nobody ends the phase.
      std::size_t placed = 0;
      std::size_t visits_without_placing = 0;
      std::size_t cursor = 0;
      while (placed < n) {
        if (rng.uniform01() < probability[cursor]) {
          ++placed;
          visits_without_placing = 0;
          neighbour_move(cursor);
          if (loop.member_done(dim)) return;
        } else if (++visits_without_placing >= n && !any_chance) {
          break;
        }
        cursor = cursor + 1 == n ? 0 : cursor + 1;
      }

      for (std::size_t i = 0; i < n; ++i) {
        if (failures[i] > max_failures) {
          Position fresh = random_position(lower, upper, rng);
          const double f = fitness_of(problem, fresh);
          sources[i] = Individual{std::move(fresh), f};
          failures[i] = 0;
          if (loop.member_done(dim)) return;
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (sources[i].fitness < best_fitness) {
          best = sources[i].position;
          best_fitness = sources[i].fitness;
        }
      }
    });
    return OptimizationResult{std::move(best), best_fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
