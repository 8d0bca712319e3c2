/*
 * Checks a solver's input and provides the random start points, best-member search and progress
 * output that solvers share. check_solver_run has to pass before positions are drawn, because
 * random_position indexes both bounds without checking their lengths.
 */
#include "optimization/problem.h"

#include <cmath>
#include <cstdio>
#include <charconv>
#include <string>

namespace kestravel {

namespace {

// Writes the shortest text that reads back as the same double, which fits easily in 64 characters.
std::string num(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), v);
  return std::string(buf, res.ptr);
}

}  // namespace

std::expected<void, SolverError> check_solver_run(const Position& lower, const Position& upper,
                                                  std::size_t dim, std::size_t population_size,
                                                  std::size_t min_population,
                                                  const char* solver_name) {
  // Lengths come first, since the loop below indexes both bounds up to dim.
  if (lower.size() != dim || upper.size() != dim) {
    return std::unexpected(SolverError{std::string(solver_name) + ": the bounds have " +
                                       std::to_string(lower.size()) + " and " +
                                       std::to_string(upper.size()) + " entries for " +
                                       std::to_string(dim) + " variables"});
  }
  for (std::size_t j = 0; j < dim; ++j) {
    double width = upper[j] - lower[j];
    // The negated comparison also rejects NaN bounds. The width test catches infinite bounds and
    // overflow: -1e308 to 1e308 are finite, but their difference is not.
    if (!(lower[j] < upper[j]) || !std::isfinite(width)) {
      return std::unexpected(SolverError{
          std::string(solver_name) + ": invalid bounds for variable " + std::to_string(j) +
          ": lower " + num(lower[j]) + " must be below upper " + num(upper[j]) +
          " with a finite range"});
    }
  }
  if (population_size < min_population) {
    return std::unexpected(SolverError{std::string(solver_name) +
                                       ": population_size must be at least " +
                                       std::to_string(min_population) + ", got " +
                                       std::to_string(population_size)});
  }
  return {};
}

Position random_position(const Position& lower, const Position& upper, Rng& rng) {
  Position x(lower.size());
  for (std::size_t j = 0; j < x.size(); ++j) x[j] = rng.uniform(lower[j], upper[j]);
  return x;
}

// The strict comparison keeps the lowest index on a tie. An empty population also gives 0, so
// callers must have a member before indexing with it.
std::size_t first_best_index(const std::vector<Individual>& population) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < population.size(); ++i) {
    if (population[i].fitness < population[best].fitness) best = i;
  }
  return best;
}

void print_progress(const char* name, std::size_t iteration, std::size_t total) {
  std::string line = std::string(name) + " Solver: Iteration " + std::to_string(iteration) +
                     "/" + std::to_string(total) + "\n";
  // The line is built first and written in one call to keep it in one piece, then flushed so
  // progress appears at once even when output is buffered.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kestravel
