// Teaching-learning-based optimisation.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "optimization/parallel.h"
#include "optimization/pareto.h"
#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// The first index holding the smallest fitness (ties keep the lowest index).
inline std::size_t teacher_index(const std::vector<Individual>& population) {
  return first_best_index(population);
}

// Teacher-phase move of one learner: towards the teacher, away from TF times
// the class mean. Kept only when strictly better.
template <Problem P>
Individual tlbo_teacher_update(const Individual& learner, const Position& teacher,
                               const Position& mean, const Position& lower, const Position& upper,
                               const P& problem, Rng& rng) {
  // The factor, 1 or 2, is fixed for the whole learner; r varies by dimension.
  const double tf = static_cast<double>(rng.one_or_two());
  Position candidate(learner.position.size());
  for (std::size_t d = 0; d < candidate.size(); ++d) {
    double r = rng.uniform01();
    // A learner at 4 with teacher 1, tf 2, mean 2 and r 0.5 moves to 4 + 0.5 * (1 - 4) = 2.5.
    candidate[d] = clamp_to(learner.position[d] + r * (teacher[d] - tf * mean[d]), lower[d], upper[d]);
  }
  double f = fitness_of(problem, candidate);
  if (learner.fitness > f) return Individual{std::move(candidate), f};
  return learner;
}

// Each iteration runs two phases. The teacher phase works in parallel from one snapshot of the
// class; the learner phase then runs in order and in place, so later learners can meet partners
// already improved in the same pass.
struct TLBOSolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;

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
    // At least 2 members are needed, or the search for a partner other than the learner would
    // never end.
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 2, "TLBO"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> population =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    std::vector<double> history;
    history.reserve(max_iterations);
    loop.run([&](std::size_t i) {
      if (i % 10 == 0) print_progress("TLBO", i, max_iterations);
      const std::size_t t = teacher_index(population);
      const Position teacher = population[t].position;
      // This is the best fitness before the iteration's moves, so the first entry describes the
      // initial population.
      history.push_back(population[t].fitness);
      const Position mean = mean_position(population, dim);

      // Tasks only read the population and return new members, so every learner sees the same
      // class whatever the thread order. Each asks for thread_rng() itself because a generator
      // must not be shared between threads.
      auto taught = loop.parallel_members(n, dim, [&](std::size_t k) {
        return tlbo_teacher_update(population[k], teacher, mean, lower, upper, problem,
                                   thread_rng());
      });
      // Without a result the old population stays whole, and the learner phase is skipped.
      if (!taught) return;
      population = std::move(*taught);

      Rng& rng = thread_rng();
      for (std::size_t a = 0; a < n; ++a) {
        std::size_t b = rng.below(n);
        while (b == a) b = rng.below(n);
        const Individual& learner = population[a];
        const Individual& partner = population[b];
        const bool partner_worse = partner.fitness > learner.fitness;
        Position candidate(dim);
        for (std::size_t d = 0; d < dim; ++d) {
          double r = rng.uniform01();
          // Moves away from a worse partner, otherwise towards it: a learner at 3 with a worse
          // partner at 5 gets step -2 and ends between 1 and 3 before clamping.
          double step = partner_worse ? learner.position[d] - partner.position[d]
                                      : partner.position[d] - learner.position[d];
          candidate[d] = clamp_to(learner.position[d] + r * step, lower[d], upper[d]);
        }
        double f = fitness_of(problem, candidate);
        // The references above alias this slot, so it is overwritten only once the candidate is
        // complete. A tie keeps the learner.
        if (population[a].fitness > f) population[a] = Individual{std::move(candidate), f};
        // Stopping midway keeps the moves made so far, since each replacement leaves a complete
        // member behind.
        if (loop.member_done(dim)) return;
      }
    });
    // Searched again because the last moves came after the last history entry.
    const std::size_t t = teacher_index(population);
    return OptimizationResult{population[t].position, population[t].fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
