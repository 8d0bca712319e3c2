// Grey wolf optimiser: every wolf moves to the mean of three points steered by
// the three best positions seen so far (alpha, beta, delta).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// Each iteration first scans the pack to update the three leaders, then moves every wolf relative
// to them. The leaders stay fixed during the moves, so the order of the wolves affects only which
// random numbers they get.
struct GWOSolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;

  template <Problem P>
  SolveResult solve(const P& problem) const {
    return guarded_solve([&]() -> SolveResult { return run(problem); });
  }

 private:
  // Holds its own copy of a position, so a leader survives when the wolf it came from moves on to
  // a worse place.
  struct Leader {
    Position position;
    double score = std::numeric_limits<double>::infinity();
  };

  template <Problem P>
  SolveResult run(const P& problem) const {
    const std::size_t dim = problem.dim();
    const std::pair<Position, Position> bounds = problem.bounds();
    const Position& lower = bounds.first;
    const Position& upper = bounds.second;
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, "GWO"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> wolves =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    if (max_iterations == 0) {
      // No scan runs: report the best initial wolf with its real fitness
      // rather than the unscanned leaders' +inf.
      const std::size_t b = first_best_index(wolves);
      return OptimizationResult{wolves[b].position, wolves[b].fitness, {}};
    }
    // All three start from wolf 0 with an infinite score. The position matters: with one wolf, or
    // when all scores are equal, beta and delta are never filled by the scan but are still read by
    // the moves.
    Leader alpha{wolves[0].position}, beta{wolves[0].position}, delta{wolves[0].position};
    std::vector<double> history;
    history.reserve(max_iterations);
    Rng& rng = thread_rng();
    const double total = static_cast<double>(max_iterations);
    loop.run([&](std::size_t t) {
      for (const Individual& wolf : wolves) {
        const double f = wolf.fitness;
        // The strict tests skip a score equal to a leader's, so wolves with the same fitness
        // cannot take up two ranks.
        if (f < alpha.score) {
          // Shifts from the bottom up, as the reverse order would overwrite beta before delta
          // received it. Scores 1, 3, 5 and a new 0.5 become 0.5, 1, 3.
          delta = std::move(beta);
          beta = std::move(alpha);
          alpha = Leader{wolf.position, f};
        } else if (alpha.score < f && f < beta.score) {
          delta = std::move(beta);
          beta = Leader{wolf.position, f};
        } else if (beta.score < f && f < delta.score) {
          delta = Leader{wolf.position, f};
        }
      }
      history.push_back(alpha.score);
      // Falls linearly from 2: with 100 iterations it is 1 at t = 50 and 0.02 at t = 99. It limits
      // the size of A below, so the wolves close in on the leaders over time.
      const double a = 2.0 - 2.0 * static_cast<double>(t) / total;
      for (Individual& wolf : wolves) {
        Position next(dim);
        for (std::size_t d = 0; d < dim; ++d) {
          const double x = wolf.position[d];
          double sum = 0.0;
          for (const Leader* leader : {&alpha, &beta, &delta}) {
            const double r1 = rng.uniform01();
            const double r2 = rng.uniform01();
            // A lies between -a and a. With leader 4, x = 1, C = 1 and A = 0.5, D is 3 and the
            // point is 4 - 1.5 = 2.5; a negative A would put it beyond the leader.
            const double A = r1 * 2.0 * a - a;
            const double C = 2.0 * r2;
            const double D = std::abs(C * leader->position[d] - x);
            sum += leader->position[d] - A * D;
          }
          next[d] = clamp_to(sum / 3.0, lower[d], upper[d]);
        }
        // Taken whether better or worse than the old position.
        wolf.position = std::move(next);
        wolf.fitness = fitness_of(problem, wolf.position);
        if (loop.member_done(dim)) return;
      }
    });
    return OptimizationResult{alpha.position, alpha.score, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
