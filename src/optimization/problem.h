// What the solvers minimise and what they hand back.
//
// A problem is any type with the operations below; the solvers are templates
// over it (no virtual calls per evaluation). Problems are read from several
// threads at once by the solvers that use the data-parallel pool, so their
// operations must be safe to call concurrently.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <new>
#include <vector>

#include "optimization/random.h"

namespace kestravel {

using Position = std::vector<double>;

// Single-objective problem: fitness = objective + penalty, smaller is better.
template <class P>
concept Problem = requires(const P& p, std::span<const double> x) {
  { p.dim() } -> std::convertible_to<std::size_t>;
  { p.bounds() } -> std::convertible_to<std::pair<Position, Position>>;
  { p.objective(x) } -> std::convertible_to<double>;
  { p.penalty(x) } -> std::convertible_to<double>;
};

// Multi-objective problem: every objective is minimised; no penalty.
template <class P>
concept MultiObjectiveProblem = requires(const P& p, std::span<const double> x) {
  { p.dim() } -> std::convertible_to<std::size_t>;
  { p.bounds() } -> std::convertible_to<std::pair<Position, Position>>;
  { p.objectives(x) } -> std::convertible_to<std::vector<double>>;
};

// True when the problem asks the solver to stop before its iterations are
// done (the caller gave up waiting): a problem may offer `bool
// stop_requested() const`; one without it never stops. The solvers ask
// only on the thread that called solve, through SolveLoop (solve_loop.h):
// once per iteration, and inside long iterations; asked to stop, they
// return the best they have so far, marked `stopped`.
template <class P>
bool stop_requested(const P& problem) {
  if constexpr (requires { { problem.stop_requested() } -> std::convertible_to<bool>; }) {
    return problem.stop_requested();
  } else {
    return false;
  }
}

struct Individual {
  Position position;
  double fitness = 0.0;
};

struct MultiObjectiveSolution {
  std::vector<double> objectives;
  Position position;
  std::size_t rank = 0;
  double crowding_distance = 0.0;
};

struct OptimizationResult {
  Position best_solution;
  double best_fitness = 0.0;
  std::vector<double> history;
  // The problem asked the solve to stop before its iterations were done:
  // the rest is what it had then, which the caller does not report.
  bool stopped = false;
};

struct MultiObjectiveResult {
  std::vector<MultiObjectiveSolution> pareto_front;
  std::vector<double> history;
  bool stopped = false;  // as OptimizationResult's
};

// The one failure of a solve: the run is impossible with these settings.
struct SolverError {
  std::string message;
};

using SolveResult = std::expected<OptimizationResult, SolverError>;
using MultiSolveResult = std::expected<MultiObjectiveResult, SolverError>;

template <Problem P>
double fitness_of(const P& problem, std::span<const double> x) {
  return static_cast<double>(problem.objective(x)) + static_cast<double>(problem.penalty(x));
}

// v below lo becomes lo, above hi becomes hi; anything else (NaN included)
// is kept.
inline double clamp_to(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Checks made before a solve draws anything: bounds of the right length,
// every interval non-empty with a finite width, and at least
// `min_population` members (0 for a solver without a population).
std::expected<void, SolverError> check_solver_run(const Position& lower, const Position& upper,
                                                  std::size_t dim, std::size_t population_size,
                                                  std::size_t min_population,
                                                  const char* solver_name);

// A position with one uniform draw in [lower[j], upper[j]) per dimension, in
// ascending order.
Position random_position(const Position& lower, const Position& upper, Rng& rng);

template <Problem P>
Individual random_individual(const P& problem, const Position& lower, const Position& upper,
                             Rng& rng) {
  Individual ind;
  ind.position = random_position(lower, upper, rng);
  ind.fitness = fitness_of(problem, ind.position);
  return ind;
}

template <MultiObjectiveProblem P>
MultiObjectiveSolution random_solution(const P& problem, const Position& lower,
                                       const Position& upper, Rng& rng) {
  MultiObjectiveSolution sol;
  sol.position = random_position(lower, upper, rng);
  sol.objectives = problem.objectives(std::span<const double>(sol.position));
  return sol;
}

// Never asks to stop (initial_population's default `made`).
struct NothingCounted {
  bool operator()() const { return false; }
};

// n random individuals in creation order. `made()` is asked after each:
// true ends the population there, with at least one member (a solve its
// stop ended, solve_loop.h).
template <Problem P, class Made = NothingCounted>
std::vector<Individual> initial_population(const P& problem, const Position& lower,
                                           const Position& upper, std::size_t n, Made made = {}) {
  std::vector<Individual> population;
  population.reserve(n);
  Rng& rng = thread_rng();
  for (std::size_t i = 0; i < n; ++i) {
    population.push_back(random_individual(problem, lower, upper, rng));
    if (made()) break;
  }
  return population;
}

// The first index holding the smallest fitness; a later member replaces the
// choice only when strictly smaller, so NaN never wins. 0 for an empty list.
std::size_t first_best_index(const std::vector<Individual>& population);

// Writes "<name> Solver: Iteration <i>/<total>" and a newline to standard
// output. A failed write is ignored.
void print_progress(const char* name, std::size_t iteration, std::size_t total);

// Stable merge sort that needs only `less` to be callable: values that do not
// compare (NaN) count as equal and never make it misbehave.
template <class T, class Less>
void stable_sort_by(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &buffer;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n);
      std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right only when strictly before the left: stability.
        if (less((*from)[j], (*from)[i])) (*to)[k++] = std::move((*from)[j++]);
        else (*to)[k++] = std::move((*from)[i++]);
      }
      while (i < mid) (*to)[k++] = std::move((*from)[i++]);
      while (j < hi) (*to)[k++] = std::move((*from)[j++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}

// Runs a solve body and turns any exception escaping it (a throwing
// problem) into the solver error. Memory that runs out (std::bad_alloc, on
// the calling thread or a pool worker's) goes on to the caller, which
// reports it as every call does that runs out of memory.
template <class F>
auto guarded_solve(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return std::unexpected(SolverError{std::string("solver failed: ") + e.what()});
  } catch (...) {
    return std::unexpected(SolverError{"solver failed: unknown exception"});
  }
}

}  // namespace kestravel
