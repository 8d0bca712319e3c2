// Cuckoo search: eggs laid one Lévy step from each nest replace random worse
// nests; the worst fraction of the nests is rebuilt every iteration.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "optimization/algorithms/levy.h"
#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// ⌊n × pa⌋ truncated towards zero, 0 for a negative or NaN product, and never
// more than the n nests that exist.
std::size_t cuckoo_rebuild_count(std::size_t n, double pa);

// Each iteration has two phases that share the nest list: n eggs first compete with randomly drawn
// nests, then the tail of the sorted list is rebuilt. The best position is held outside the list,
// so both phases may overwrite nests freely.
struct CuckooSolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  // Fraction of the nests rebuilt per iteration: 50 nests at 0.25 give 12.5, cut to 12.
  double pa = 0.25;

  // Share of a variable's range covered by one unit of Lévy step: with a range of 10, a step of 2
  // moves the egg by 0.2.
  static constexpr double kStepScale = 0.01;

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
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, "Cuckoo"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    const std::size_t rebuilt = cuckoo_rebuild_count(n, pa);
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> nests =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    const std::size_t first_best = first_best_index(nests);
    // A copy, not an index: sorting reorders the nests, and a rebuild with pa of 1 or more also
    // reaches the best one.
    Position best = nests[first_best].position;
    double best_fitness = nests[first_best].fitness;
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();
    loop.run([&](std::size_t) {
      // Recorded before the moves, so an improvement made in the last iteration shows in the
      // result's fitness but not in the history.
      history.push_back(best_fitness);
      for (std::size_t i = 0; i < n; ++i) {
        const Position step = levy_step(dim, rng);
        Position egg(dim);
        for (std::size_t d = 0; d < dim; ++d)
          egg[d] = clamp_to(nests[i].position[d] + step[d] * kStepScale * (upper[d] - lower[d]),
                            lower[d], upper[d]);
        const double f = fitness_of(problem, egg);
        // The egg challenges a random nest, not its parent i, though j may equal i. Later eggs of
        // the same iteration already start from the replaced nests.
        const std::size_t j = rng.below(n);
        if (f < nests[j].fitness) {
          if (f < best_fitness) {
            // Has to be a copy made here, because egg is moved into the nest below.
            best = egg;
            best_fitness = f;
          }
          nests[j] = Individual{std::move(egg), f};
        }
        if (loop.member_done(dim)) return;
      }
      stable_sort_by(nests, [](const Individual& a, const Individual& b) { return a.fitness < b.fitness; });
      // Relies on the ascending sort above: with n = 50 and 12 rebuilt, indices 38 to 49 hold the
      // worst nests.
      for (std::size_t i = n - rebuilt; i < n; ++i) {
        // When j equals k the difference is zero and the nest stays where it is. Nests already
        // rebuilt in this pass can be drawn too.
        const std::size_t j = rng.below(n);
        const std::size_t k = rng.below(n);
        Position fresh(dim);
        for (std::size_t d = 0; d < dim; ++d)
          fresh[d] = clamp_to(nests[i].position[d] +
                                  rng.uniform01() * (nests[j].position[d] - nests[k].position[d]),
                              lower[d], upper[d]);
        const double f = fitness_of(problem, fresh);
        if (f < best_fitness) {
          best = fresh;
          best_fitness = f;
        }
        // Stored without comparing it to the old nest, so a rebuilt nest may get worse; only the
        // separate best is protected by a test.
        nests[i] = Individual{std::move(fresh), f};
        if (loop.member_done(dim)) return;
      }
    });
    return OptimizationResult{std::move(best), best_fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
