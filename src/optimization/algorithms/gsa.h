// Gravitational search: agents attract each other with forces that grow with
// their masses (better fitness, heavier) under a decaying constant.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// Normalised masses from fitness values, the best-so-far and the worst
// fitness. Equal masses 1/N when the spread is tiny or not a number, and
// when the raw masses sum to 0 or to a value that is not finite (all agents
// as bad as the worst while the best so far lies below them, or NaN fitness).
std::vector<double> gsa_masses(const std::vector<Individual>& agents, double best, double worst);

struct GSASolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  double g0 = 100.0;
  double alpha = 20.0;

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
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, "GSA"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> agents =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    std::vector<Position> velocity(n, Position(dim, 0.0));
    Position best = agents[0].position;
    double best_fitness = agents[0].fitness;
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();
    const double total = static_cast<double>(max_iterations);
    std::vector<Position> acceleration(n, Position(dim, 0.0));
    loop.run([&](std::size_t t) {
      double worst = agents[0].fitness;
      for (const Individual& agent : agents) {
        if (agent.fitness < best_fitness) {
          best = agent.position;
          best_fitness = agent.fitness;
        }
        if (agent.fitness > worst) worst = agent.fitness;
      }
      history.push_back(best_fitness);
      const std::vector<double> mass = gsa_masses(agents, best_fitness, worst);
      const double g = g0 * std::exp(-alpha * static_cast<double>(t) / total);
      for (auto& acc : acceleration) std::fill(acc.begin(), acc.end(), 0.0);
      for (std::size_t i = 0; i < n; ++i) {
        const Position& xi = agents[i].position;
        for (std::size_t j = 0; j < n; ++j) {
          if (j == i) continue;
          const Position& xj = agents[j].position;
          double squared = 0.0;
          for (std::size_t d = 0; d < dim; ++d) squared += (xi[d] - xj[d]) * (xi[d] - xj[d]);
          const double r = std::sqrt(squared) + 1e-6;
          const double pull = mass[i] * mass[j] / r * g;
          for (std::size_t d = 0; d < dim; ++d)
            acceleration[i][d] += rng.uniform01() * (xj[d] - xi[d]) * pull;
          // Pairs of agents: an iteration grows with the square of the
          // population, so it may be given up between pairs.
          if (loop.work_done(2 * std::uint64_t{dim} + 1)) return;
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        Individual& agent = agents[i];
        for (std::size_t d = 0; d < dim; ++d) {
          velocity[i][d] = rng.uniform01() * velocity[i][d] + acceleration[i][d];
          agent.position[d] = clamp_to(agent.position[d] + velocity[i][d], lower[d], upper[d]);
        }
        agent.fitness = fitness_of(problem, agent.position);
        if (loop.member_done(dim)) return;
      }
    });
    return OptimizationResult{std::move(best), best_fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
