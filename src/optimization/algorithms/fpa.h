// Flower pollination: global pollination by Lévy flights relative to the
// best position seen so far, local pollination between two random flowers.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "optimization/algorithms/levy.h"
#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// Each flower proposes one candidate per iteration and keeps it only when strictly better.
// Replacements take effect at once, so flowers later in the same pass see the new positions and
// the new best.
struct FPASolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  // Chance that a flower takes the global branch; at 0.8 about one candidate in five comes from
  // the local branch.
  double switch_probability = 0.8;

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
    // Two flowers are the minimum here: with a single one, the redraw loop of the local branch
    // could never find j different from k.
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 2, "FPA"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> flowers =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    const std::size_t first_best = first_best_index(flowers);
    Position best = flowers[first_best].position;
    double best_fitness = flowers[first_best].fitness;
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();
    loop.run([&](std::size_t) {
      history.push_back(best_fitness);
      for (std::size_t i = 0; i < n; ++i) {
        const Position& x = flowers[i].position;
        Position candidate(dim);
        if (rng.uniform01() < switch_probability) {
          // The step is scaled by the distance to the best: x = 3, best = 1 and a step of 0.5 give
          // 4, while a step of -0.5 gives 2. A flower sitting on the best therefore does not move
          // in this branch.
          const Position step = levy_step(dim, rng);
          for (std::size_t d = 0; d < dim; ++d)
            candidate[d] = clamp_to(x[d] + step[d] * (x[d] - best[d]), lower[d], upper[d]);
        } else {
          std::size_t j = rng.below(n);
          std::size_t k = rng.below(n);
          // Equal indices would cancel the difference and waste an evaluation on the unchanged
          // position. Either index may still be i itself.
          while (j == k) {
            j = rng.below(n);
            k = rng.below(n);
          }
          // Drawn once for all variables, so before clamping the move runs along the line between
          // the two flowers.
          const double epsilon = rng.uniform01();
          for (std::size_t d = 0; d < dim; ++d)
            candidate[d] = clamp_to(x[d] + epsilon * (flowers[j].position[d] - flowers[k].position[d]),
                                    lower[d], upper[d]);
        }
        const double f = fitness_of(problem, candidate);
        // A tie keeps the old flower. The reference x must not be relied on as the old position
        // after the assignment below.
        if (f < flowers[i].fitness) {
          if (f < best_fitness) {
            best = candidate;
            best_fitness = f;
          }
          flowers[i] = Individual{std::move(candidate), f};
        }
        if (loop.member_done(dim)) return;
      }
    });
    return OptimizationResult{std::move(best), best_fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
