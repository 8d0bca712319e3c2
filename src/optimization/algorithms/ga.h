// Generational genetic algorithm on real genes: elitism of one, tournaments
// of two, uniform crossover, Gaussian mutation.
#pragma once

#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// Draws i then j (possibly equal); i wins only when strictly fitter.
std::size_t tournament_select(const std::vector<Individual>& generation, Rng& rng);

// Per gene, a fair coin decides whether the children exchange it.
std::pair<Position, Position> uniform_crossover(const Position& parent1, const Position& parent2,
                                                Rng& rng);

// Per gene with probability `mutation_rate`: add N(0, 0.1 * range), clamped.
void gaussian_mutation(Position& child, const Position& lower, const Position& upper,
                       double mutation_rate, Rng& rng);

// Every iteration builds a complete new generation beside the old one and swaps it in at the end.
// Parents are only read from the old generation, so children never breed within the iteration that
// made them.
struct GASolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  // Chance per pair of parents; a pair that is not crossed passes on plain copies, which are still
  // mutated.
  double crossover_rate = 0.8;
  // Chance per gene, not per child: with 10 genes at 0.1, a child has one mutated gene on average.
  double mutation_rate = 0.1;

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
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, "GA"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> generation =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();
    loop.run([&](std::size_t) {
      const std::size_t best = first_best_index(generation);
      history.push_back(generation[best].fitness);
      std::vector<Individual> next;
      next.reserve(n);
      // The elite goes in unchanged with its known fitness, so it costs no evaluation and the best
      // of the population cannot get worse from one generation to the next.
      next.push_back(generation[best]);
      while (next.size() < n) {
        // The two tournaments are independent and may pick the same parent. The references stay
        // valid because generation is not touched until next is complete.
        const Individual& p1 = generation[tournament_select(generation, rng)];
        const Individual& p2 = generation[tournament_select(generation, rng)];
        Position c1, c2;
        if (rng.uniform01() < crossover_rate) {
          std::tie(c1, c2) = uniform_crossover(p1.position, p2.position, rng);
        } else {
          c1 = p1.position;
          c2 = p2.position;
        }
        gaussian_mutation(c1, lower, upper, mutation_rate, rng);
        gaussian_mutation(c2, lower, upper, mutation_rate, rng);
        const double f1 = fitness_of(problem, c1);
        next.push_back(Individual{std::move(c1), f1});
        // The second child may not fit: with n = 50 the elite and 24 pairs make 49, so the 25th
        // pair adds only its first child and the other is dropped unevaluated.
        if (next.size() < n) {
          const double f2 = fitness_of(problem, c2);
          next.push_back(Individual{std::move(c2), f2});
        }
        // Two parents copied, crossed, mutated and their children evaluated.
        if (loop.member_done(2 * dim)) return;
      }
      // Reached only with a full generation. When the loop gives up earlier, the partial next is
      // discarded and the old generation, elite included, remains the one reported.
      generation = std::move(next);
    });
    // A new scan is needed, since the last generation was bred after the last history entry was
    // written.
    const std::size_t best = first_best_index(generation);
    return OptimizationResult{generation[best].position, generation[best].fitness,
                              std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
