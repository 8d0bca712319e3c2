// Simulated annealing: one point walks the box, taking worse neighbours with
// a probability that falls as the temperature cools.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// The walk keeps two points: current, which may get worse, and best, which changes only on
// improvement and is what the solver returns.
struct SASolver {
  std::size_t population_size = 50;  // not read: annealing keeps one point
  std::size_t max_iterations = 100;
  double initial_temperature = 1000.0;
  double cooling_rate = 0.95;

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
    // The minimum of 0 lets any population_size through, as it has no effect here.
    if (auto ok = check_solver_run(lower, upper, dim, 0, 0, "SA"); !ok)
      return std::unexpected(ok.error());
    Rng& rng = thread_rng();
    Position current = random_position(lower, upper, rng);
    double current_fitness = fitness_of(problem, current);
    Position best = current;
    double best_fitness = current_fitness;
    double temperature = initial_temperature;
    std::vector<double> history;
    history.reserve(max_iterations);
    Position neighbour(dim);
    SolveLoop loop(problem, max_iterations);
    loop.run([&](std::size_t) {
      // Recorded before the move, so the first entry is the starting fitness and an improvement in
      // the last iteration shows only in the returned best.
      history.push_back(best_fitness);
      for (std::size_t d = 0; d < dim; ++d) {
        const double u = rng.uniform01();
        // With a range of 10 and u = 0.9 the coordinate moves by 0.4 * 10 * 0.1 = 0.4.
        neighbour[d] =
            clamp_to(current[d] + (u - 0.5) * (upper[d] - lower[d]) * 0.1, lower[d], upper[d]);
      }
      const double f = fitness_of(problem, neighbour);
      const double delta = f - current_fitness;
      bool accept = delta < 0.0;
      // A neighbour worse by 10 passes with probability exp(-0.01), about 0.99, at temperature
      // 1000, but exp(-2), about 0.14, at temperature 5. A NaN fitness fails both tests and is
      // rejected.
      if (!accept) accept = std::exp(-delta / temperature) > rng.uniform01();
      if (accept) {
        current = neighbour;
        current_fitness = f;
        if (f < best_fitness) {
          best = current;
          best_fitness = f;
        }
      }
      // Cooling is geometric: 1000 at rate 0.95 becomes 950 after one iteration and about 5.9
      // after 100.
      temperature *= cooling_rate;
    });
    return OptimizationResult{std::move(best), best_fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
