// Firefly algorithm: every firefly moves towards each strictly brighter one,
// computed in parallel from a snapshot and applied without a test.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "optimization/parallel.h"
#include "optimization/problem.h"
#include "optimization/solve_loop.h"

namespace kestravel {

// Tests: the pulls (a firefly moved towards a brighter one, over every
// variable) that every solve has made so far, on any thread.
inline std::atomic<std::uint64_t> firefly_pulls_made{0};

struct FireflySolver {
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
  double alpha = 0.2;
  double beta0 = 1.0;
  double gamma = 1.0;

  // One firefly's move while it is made: the next firefly of the snapshot
  // it looks at, and once it was pulled, its position so far.
  struct Move {
    std::size_t next = 0;
    bool moved = false;
    Position x;
  };

  // Goes on with the move of firefly i over the snapshot, towards each
  // strictly brighter firefly in index order, for at most `pulls` pulls;
  // true when the move is complete (every firefly looked at).
  bool continue_move(Move& m, const std::vector<Individual>& snapshot, std::size_t i, const Position& lower,
                     const Position& upper, Rng& rng, std::size_t pulls) const {
    Position& x = m.x;
    const double fi = snapshot[i].fitness;
    for (; m.next < snapshot.size(); ++m.next) {
      const std::size_t j = m.next;
      if (j == i || !(snapshot[j].fitness < fi)) continue;
      if (pulls == 0) return false;
      --pulls;
      if (!m.moved) x = snapshot[i].position;
      m.moved = true;
      firefly_pulls_made.fetch_add(1, std::memory_order_relaxed);
      const Position& xj = snapshot[j].position;
      double r2 = 0.0;
      for (std::size_t d = 0; d < x.size(); ++d) r2 += (x[d] - xj[d]) * (x[d] - xj[d]);
      const double beta = beta0 * std::exp(-gamma * r2);
      for (std::size_t d = 0; d < x.size(); ++d) {
        const double u = rng.uniform01();
        x[d] = clamp_to(x[d] + beta * (xj[d] - x[d]) + alpha * (u - 0.5) * (upper[d] - lower[d]),
                        lower[d], upper[d]);
      }
    }
    return true;
  }

  // The moved position of firefly i, or nothing when no firefly of the
  // snapshot is strictly brighter.
  std::optional<Position> firefly_move(const std::vector<Individual>& snapshot, std::size_t i,
                                       const Position& lower, const Position& upper,
                                       Rng& rng) const {
    Move m;
    (void)continue_move(m, snapshot, i, lower, upper, rng, snapshot.size());
    if (!m.moved) return std::nullopt;
    return std::move(m.x);
  }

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
    if (auto ok = check_solver_run(lower, upper, dim, population_size, 1, "Firefly"); !ok)
      return std::unexpected(ok.error());
    const std::size_t n = population_size;
    SolveLoop loop(problem, max_iterations);
    std::vector<Individual> fireflies =
        initial_population(problem, lower, upper, n, [&] { return loop.member_done(dim); });
    std::size_t best = first_best_index(fireflies);
    std::vector<double> history;
    history.reserve(max_iterations);
    loop.run([&](std::size_t) {
      history.push_back(fireflies[best].fitness);
      const std::vector<Individual> snapshot = fireflies;
      // Each move pulls the firefly towards up to n - 1 others, over the dim
      // variables each: the moves are made in rounds of at most `pulls`
      // pulls per firefly, a round's pulls about kParallelSliceWork units in
      // all, so that the loop asks between rounds (and between the slices
      // of one) even when a single move is long.
      const std::size_t pulls = static_cast<std::size_t>(
          std::clamp<std::uint64_t>(kParallelSliceWork / (std::uint64_t{n} * (dim + 1)), 1, n));
      std::vector<Move> moves(n);
      std::vector<std::size_t> going(n);
      for (std::size_t i = 0; i < n; ++i) going[i] = i;
      while (!going.empty()) {
        // Whether each firefly's move is complete (a byte each: the slots
        // are written from several threads).
        auto complete = loop.parallel_members(going.size(), pulls * dim, [&](std::size_t k) -> std::uint8_t {
          return continue_move(moves[going[k]], snapshot, going[k], lower, upper, thread_rng(), pulls);
        });
        if (!complete) return;
        std::size_t kept = 0;
        for (std::size_t k = 0; k < going.size(); ++k) {
          if ((*complete)[k] == 0) going[kept++] = going[k];
        }
        going.resize(kept);
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (!moves[i].moved) continue;
        fireflies[i].position = std::move(moves[i].x);
        fireflies[i].fitness = fitness_of(problem, fireflies[i].position);
        if (loop.member_done(dim)) return;
      }
      for (std::size_t k = 0; k < n; ++k)
        if (fireflies[k].fitness < fireflies[best].fitness) best = k;
    });
    return OptimizationResult{fireflies[best].position, fireflies[best].fitness, std::move(history), loop.stopped()};
  }
};

}  // namespace kestravel
