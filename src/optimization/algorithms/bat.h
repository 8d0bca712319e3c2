// Bat algorithm: frequency-driven flights relative to the best position seen
// so far, with loudness and pulse rate controlling local search near it.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// Minimises a problem's fitness with a swarm whose members each carry a position, velocity,
// loudness and pulse rate. solve() runs run() inside guarded_solve; run() checks its inputs,
// evaluates a starting population, then iterates until the SolveLoop ends or member_done() asks to
// stop. In an iteration each bat flies, then is either evaluated where it landed or tries a
// candidate near the shared best position.
struct BatSolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  double f_min = 0.0;
  double f_max = 2.0;
  double alpha = 0.9;
  double gamma = 0.9;

  static constexpr double kInitialLoudness = 1.0;
  static constexpr double kInitialPulseRate = 0.5;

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
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, "Bat"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> bats =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    std::vector<Position> velocity(n, Position(dim, 0.0));
    std::vector<double> loudness(n, kInitialLoudness);
    std::vector<double> pulse_rate(n, kInitialPulseRate);
    const std::size_t first_best = first_best_index(bats);
    Position best = bats[first_best].position;
    double best_fitness = bats[first_best].fitness;
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();
    loop.run([&](std::size_t t) {
      // Recorded before any bat moves, so what the last iteration improves shows only in the
      // returned best fitness.
      history.push_back(best_fitness);
      // Nears 0.5 from below as t grows: gamma 0.9 and t = 1 give 0.5 * (1 - 0.407), about 0.30.
      const double granted_rate = 0.5 * (1.0 - std::exp(-gamma * static_cast<double>(t)));
      for (std::size_t i = 0; i < n; ++i) {
        Individual& bat = bats[i];
        const double frequency = f_min + (f_max - f_min) * rng.uniform01();
        for (std::size_t d = 0; d < dim; ++d) {
          velocity[i][d] += (bat.position[d] - best[d]) * frequency;
          bat.position[d] = clamp_to(bat.position[d] + velocity[i][d], lower[d], upper[d]);
        }
        if (rng.uniform01() > pulse_rate[i]) {
          // Averaged anew for each bat, since an earlier bat's accepted candidate may have lowered
          // its loudness in this same iteration.
          double mean_loudness = 0.0;
          for (double l : loudness) mean_loudness += l;
          mean_loudness /= static_cast<double>(n);
          Position candidate = best;
          for (std::size_t d = 0; d < dim; ++d) {
            const double u = rng.uniform01();
            // The step is in the variable's own units, not scaled to its bounds: u = 0.75 with
            // mean loudness 0.8 adds 0.4.
            candidate[d] = clamp_to(candidate[d] + 2.0 * (u - 0.5) * mean_loudness, lower[d], upper[d]);
          }
          const double f = fitness_of(problem, candidate);
          // The second number is drawn only for a better candidate, so swapping the tests would
          // change the random sequence.
          if (f < bat.fitness && rng.uniform01() < loudness[i]) {
            bat.position = std::move(candidate);
            bat.fitness = f;
            loudness[i] *= alpha;
            pulse_rate[i] = granted_rate;
          }
        } else {
          // Taken even when worse than before, which is why the best is kept apart.
          bat.fitness = fitness_of(problem, bat.position);
        }
        if (bat.fitness < best_fitness) {
          best = bat.position;
          best_fitness = bat.fitness;
        }
        if (loop.member_done(dim)) return;
      }
    });
    return OptimizationResult{std::move(best), best_fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
