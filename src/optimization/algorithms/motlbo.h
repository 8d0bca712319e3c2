// Multi-objective teaching-learning-based optimisation: TLBO's two moves make
// children, and the non-dominated sort picks the survivors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "optimization/algorithms/nsga2.h"
#include "optimization/pareto.h"
#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// Indices of the members of rank 0, ascending.
inline std::vector<std::size_t> first_front_members(
    const std::vector<MultiObjectiveSolution>& population) {
  return front_members(population, 0);
}

// Each iteration makes 2n children from an unchanged population of n: n from the teacher move,
// then n from the learner move. Parents and children then compete in one pool of 3n, so no child
// has to beat its own parent to survive.
struct MOTLBOSolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;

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
    // The minimum is 2 because the learner move redraws b until it differs from a, which could
    // never happen with one member.
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 2, "MOTLBO"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    const auto counted = [&](std::uint64_t work) { return loop.work_done(work); };
    std::vector<MultiObjectiveSolution> population =
        initial_solutions(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    // The first iteration picks its teacher from rank 0, so ranks must exist before the loop
    // starts.
    fast_non_dominated_sort(population, counted);
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();
    loop.run([&](std::size_t) {
      const std::vector<std::size_t> front = first_front_members(population);
      const Position teacher = population[front[rng.below(front.size())]].position;
      const Position mean = mean_position(population, dim);
      std::vector<MultiObjectiveSolution> offspring;
      offspring.reserve(2 * n);

      for (std::size_t k = 0; k < n; ++k) {
        const Position& x = population[k].position;
        // One teaching factor, 1 or 2, serves all dimensions of a child, while r is drawn afresh
        // for each.
        const double tf = static_cast<double>(rng.one_or_two());
        Position child(dim);
        for (std::size_t d = 0; d < dim; ++d) {
          const double r = rng.uniform01();
          // With x 2, teacher 5, tf 2, mean 1.5 and r 0.5, the child lands at 2 + 0.5 * (5 - 3) =
          // 3.
          child[d] = clamp_to(x[d] + r * (teacher[d] - tf * mean[d]), lower[d], upper[d]);
        }
        offspring.push_back(make_solution(problem, std::move(child)));
        // Stopping here drops the offspring made so far; the population and history stay as the
        // last full iteration left them.
        if (loop.member_done(dim)) return;
      }

      for (std::size_t a = 0; a < n; ++a) {
        std::size_t b = rng.below(n);
        while (b == a) b = rng.below(n);
        const MultiObjectiveSolution& learner = population[a];
        const MultiObjectiveSolution& partner = population[b];
        // At most one of the two can be true, since an objective smaller on one side is greater on
        // the other. When neither is, the child is a plain copy of the learner's position.
        const bool a_dominates = dominates(learner, partner);
        const bool b_dominates = dominates(partner, learner);
        const Position& xa = learner.position;
        const Position& xb = partner.position;
        Position child(dim);
        for (std::size_t d = 0; d < dim; ++d) {
          const double r = rng.uniform01();
          if (a_dominates) child[d] = clamp_to(xa[d] + r * (xa[d] - xb[d]), lower[d], upper[d]);
          else if (b_dominates) child[d] = clamp_to(xa[d] + r * (xb[d] - xa[d]), lower[d], upper[d]);
          else child[d] = xa[d];
        }
        offspring.push_back(make_solution(problem, std::move(child)));
        if (loop.member_done(dim)) return;
      }

      population.reserve(3 * n);
      for (auto& child : offspring) population.push_back(std::move(child));
      // Survivor selection compares rank and crowding across the whole pool, so the old values of
      // the parents and the unset ones of the children must be replaced first.
      if (!fast_non_dominated_sort(population, counted)) return;
      select_survivors(population, n);
      history.push_back(first_objective_of_first(population));
    });
    return MultiObjectiveResult{rank_zero_members(population), std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
