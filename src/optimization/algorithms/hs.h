// Harmony search: one new harmony per iteration, built coordinate by
// coordinate from the memory or from the box; it replaces the worst member
// when strictly better.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// The memory keeps its size and changes by at most one member per iteration, so max_iterations
// also counts the new harmonies evaluated, unlike in solvers that move the whole population.
struct HSSolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  // Chance per coordinate of recalling a value from the memory instead of drawing one from the
  // box.
  double hmcr = 0.9;
  // Applies only to recalled coordinates: with the defaults, about 27% are recalled and shifted,
  // 63% recalled as they are and 10% drawn anew.
  double par = 0.3;
  // Largest shift as a fraction of the variable's range.
  double bandwidth = 0.01;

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
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, "HS"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> memory =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();
    loop.run([&](std::size_t) {
      // With n = 1, or when all members tie, both indices stay 0.
      std::size_t best = 0, worst = 0;
      for (std::size_t i = 1; i < n; ++i) {
        if (memory[i].fitness < memory[best].fitness) best = i;
        if (memory[i].fitness > memory[worst].fitness) worst = i;
      }
      history.push_back(memory[best].fitness);
      Position harmony(dim);
      for (std::size_t d = 0; d < dim; ++d) {
        if (rng.uniform01() < hmcr) {
          // A member is drawn afresh for every coordinate, so one harmony can mix values of many
          // members.
          harmony[d] = memory[rng.below(n)].position[d];
          if (rng.uniform01() < par) {
            // Centred to shift both ways: range 10, bandwidth 0.01 and u = 0.75 give 10 * 0.5 *
            // 0.01 = 0.05, while u = 0.25 gives -0.05.
            const double u = rng.uniform01();
            harmony[d] = clamp_to(harmony[d] + (upper[d] - lower[d]) * (2.0 * (u - 0.5) * bandwidth),
                                  lower[d], upper[d]);
          }
        } else {
          harmony[d] = rng.uniform(lower[d], upper[d]);
        }
      }
      const double f = fitness_of(problem, harmony);
      // The index is still valid, as the memory has not changed since the scan. Only a strictly
      // better harmony gets in, so the best fitness in memory never rises.
      if (f < memory[worst].fitness) memory[worst] = Individual{std::move(harmony), f};
    });
    // The memory is unsorted during the run; this brings the best to the front, the earliest one
    // on a tie.
    stable_sort_by(memory, [](const Individual& a, const Individual& b) { return a.fitness < b.fitness; });
    return OptimizationResult{memory[0].position, memory[0].fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
