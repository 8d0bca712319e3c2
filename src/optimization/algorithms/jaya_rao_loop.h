// The loop shared by Jaya and the Rao variants: every member moves relative
// to the best and the worst member of the population at the start of the
// iteration, on the data-parallel pool, and keeps a move only when it is
// strictly better.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "optimization/parallel.h"
#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// (best, worst) in one scan: first index of the smallest and first index of
// the largest fitness.
inline std::pair<std::size_t, std::size_t> best_and_worst(const std::vector<Individual>& population) {
  std::size_t best = 0, worst = 0;
  for (std::size_t i = 1; i < population.size(); ++i) {
    if (population[i].fitness < population[best].fitness) best = i;
    if (population[i].fitness > population[worst].fitness) worst = i;
  }
  return {best, worst};
}

// `update(member, best, worst, rng)` returns the member's successor.
template <Problem P, class Update>
SolveResult run_best_worst_loop(const P& problem, std::size_t population_size,
                                std::size_t max_iterations, const char* name, Update update) {
  const std::size_t dim = problem.dim();
  const std::pair<Position, Position> bounds = problem.bounds();
  const Position& lower = bounds.first;
  const Position& upper = bounds.second;
  if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, name); !ok)
    return std::unexpected(ok.error());
  const std::size_t n = population_size;
  SolveLoop loop(problem, max_iterations);
  std::vector<Individual> population =
      initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
  std::vector<double> history;
  history.reserve(max_iterations);
  loop.run([&](std::size_t i) {
    if (i % 10 == 0) print_progress(name, i, max_iterations);
    auto [b, w] = best_and_worst(population);
    const Position best = population[b].position;
    const Position worst = population[w].position;
    history.push_back(population[b].fitness);
    auto moved = loop.parallel_members(n, dim, [&](std::size_t k) {
      return update(population[k], best, worst, lower, upper, thread_rng());
    });
    if (moved) population = std::move(*moved);
  });
  const std::size_t b = best_and_worst(population).first;
  return OptimizationResult{population[b].position, population[b].fitness, std::move(history), loop.stopped()};
}

}  // namespace kestravel
