// NSGA-II: elitist genetic algorithm over non-dominated fronts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "optimization/pareto.h"
#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// Two indices drawn uniformly (possibly equal); smaller rank wins, then the
// strictly larger crowding distance of the first draw; otherwise the second.
std::size_t crowded_tournament(const std::vector<MultiObjectiveSolution>& population, Rng& rng);

// Blend crossover with alpha 0.5. The children are not clamped here.
std::pair<Position, Position> blend_crossover(const Position& a, const Position& b, Rng& rng);

// Moves each gene with probability `mutation_rate` by less than 5 % of its
// range either way, clamped.
void nsga2_mutation(Position& x, const Position& lower, const Position& upper,
                    double mutation_rate, Rng& rng);

// Clamps every coordinate to its bounds.
void clamp_position(Position& x, const Position& lower, const Position& upper);

template <MultiObjectiveProblem P>
MultiObjectiveSolution make_solution(const P& problem, Position position) {
  MultiObjectiveSolution s;
  s.objectives = problem.objectives(std::span<const double>(position));
  s.position = std::move(position);
  return s;
}

// As initial_population (problem.h), for a multi-objective problem.
template <MultiObjectiveProblem P, class Made = NothingCounted>
std::vector<MultiObjectiveSolution> initial_solutions(const P& problem, const Position& lower,
                                                      const Position& upper, std::size_t n, Made made = {}) {
  std::vector<MultiObjectiveSolution> population;
  population.reserve(n);
  Rng& rng = thread_rng();
  for (std::size_t i = 0; i < n; ++i) {
    population.push_back(random_solution(problem, lower, upper, rng));
    if (made()) break;
  }
  return population;
}

struct NSGA2Solver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  double mutation_rate = 0.1;

  template <MultiObjectiveProblem P>
  MultiSolveResult solve(const P& problem) const {
    return guarded_solve([&]() -> MultiSolveResult { return run(problem); });
  }

 private:
  template <MultiObjectiveProblem P>
  MultiSolveResult run(const P& problem) const {
    const std::size_t dim = problem.dim();
    const std::pair<Position, Position> bounds = problem.bounds();
    const Position& lower = bounds.first;
    const Position& upper = bounds.second;
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, "NSGA2"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    const auto counted = [&](std::uint64_t work) { return loop.work_done(work); };
    std::vector<MultiObjectiveSolution> population =
        initial_solutions(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    fast_non_dominated_sort(population, counted);
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();
    loop.run([&](std::size_t) {
      std::vector<MultiObjectiveSolution> offspring;
      offspring.reserve(n);
      while (offspring.size() < n) {
        const std::size_t p1 = crowded_tournament(population, rng);
        const std::size_t p2 = crowded_tournament(population, rng);
        auto [c1, c2] = blend_crossover(population[p1].position, population[p2].position, rng);
        // Blending can reach outside the box; children always stay inside.
        clamp_position(c1, lower, upper);
        clamp_position(c2, lower, upper);
        nsga2_mutation(c1, lower, upper, mutation_rate, rng);
        nsga2_mutation(c2, lower, upper, mutation_rate, rng);
        offspring.push_back(make_solution(problem, std::move(c1)));
        if (offspring.size() < n) offspring.push_back(make_solution(problem, std::move(c2)));
        if (loop.member_done(2 * dim)) return;
      }
      population.reserve(2 * n);
      for (auto& child : offspring) population.push_back(std::move(child));
      if (!fast_non_dominated_sort(population, counted)) return;
      select_survivors(population, n);
      history.push_back(first_objective_of_first(population));
    });
    return MultiObjectiveResult{rank_zero_members(population), std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
