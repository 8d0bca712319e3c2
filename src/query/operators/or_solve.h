// CALL algo.or.solve({config}): chooses a number for one property of every
// node of a label by minimising a linear cost with one of the solvers of
// optimization/solvers.h, writes the best values into the nodes and returns
// one summary row. Runs on the write path only (AlgoProcedureOperator).
//
// The configuration map, its one argument, holds the options of
// kOrSolveOptions, checked by the procedure's signature before the call
// runs (procedure_signatures.h, algo/arguments.h): a key it does not list,
// a value of another kind and one out of bounds are refused there. An
// Integer counts as that number where a number is taken, a whole Float as
// that integer where an integer is; a null counts as left out.
//   "label" string (required): the label whose nodes are the variables
//   "property" string (required): the property that receives the values
//   "algorithm" one of kOrSolveAlgorithms, default "Jaya"
//   "min" number 0.0, "max" number 100.0: the bounds of every value; a max
//       below min is refused ("algo.or.solve: option max must be a number
//       of {min} or more, got {max}")
//   "cost_property" string, else "cost_properties" list of strings: the K
//       cost properties
//   "budget", "min_total" numbers: soft limits (single objective only)
//   "population_size" integer of 0 or more, default 50
//   "max_iterations" integer from 0 to kMaxSolverIterations, default 100
// A node's cost for a property is its number there (an Integer counts as
// that number), else 1.0; with K = 0 every cost is 1.0.
//
// With K < 2 the problem minimises sum(cost[i] * x[i]) plus the penalty
// (s - budget)^2 when the sum s exceeds the budget and 100 * (min_total -
// t)^2 when the sum t of the values is below min_total, with the solver of
// that name (Jaya by default). Row: {fitness: Float, algorithm: the name,
// iterations: Integer, history: list of Floats, front_size: null}.
// With K >= 2 each cost property is one objective; "MOTLBO" runs MOTLBO,
// any other name NSGA-II. The first member of the front is written. Row:
// {fitness: its objectives, algorithm, iterations: null, history: null,
// front_size}.
//
// Order of work: check max against min; list the label's nodes (none: no
// row, nothing written, no error); read every cost; check the run can go
// ahead; solve; write. Errors, all before any write (RuntimeErrors): a
// max below min, NSGA2 or MOTLBO named with fewer than two cost properties, a population
// x nodes above kMaxSolverValues or a population x nodes x iterations
// above kMaxSolverWork (SA counts a population of 1), and a solver's
// refusal ("Solver error: {}"). The writes go through
// GraphStore::set_node_property in node order; when one fails (a unique
// constraint), the nodes already written get their former values back and
// the call fails with "algo.or.solve could not write {} of node {}: {}"
// (property, node id, the store's error text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "algo/arguments.h"
#include "graph/property.h"
#include "optimization/problem.h"
#include "query/eval/deadline.h"
#include "query/eval/value.h"

namespace kestravel {

class GraphStore;

// Refusal limits, checked before solving.
inline constexpr int64_t kMaxSolverIterations = 100'000;
inline constexpr uint64_t kMaxSolverValues = 100'000'000;
inline constexpr uint64_t kMaxSolverWork = 100'000'000'000;

// The problem the solvers see. Immutable once built, so the solvers that
// spread work over the data-parallel pool may read it from any thread.
struct OrSolveProblem {
  std::optional<double> budget;
  std::optional<double> min_total;
  // One cost per node (single objective); empty with two or more cost
  // properties.
  std::vector<double> costs;
  // One list per cost property, one cost per node (two or more cost
  // properties only).
  std::vector<std::vector<double>> cost_lists;
  size_t dimension = 0;
  double min = 0.0;
  double max = 100.0;
  // The call's stop (query_stop_callback: its cancel flag, its deadline,
  // and the probe that hears Ctrl-C on the calling thread); the solvers ask
  // it on the thread that runs the procedure, between iterations and inside
  // long ones (SolveLoop, optimization/solve_loop.h). Empty: never stops.
  std::function<bool()> stop;

  bool stop_requested() const { return stop && stop(); }
  size_t dim() const { return dimension; }
  std::pair<Position, Position> bounds() const {
    return {Position(dimension, min), Position(dimension, max)};
  }
  double objective(std::span<const double> x) const;
  double penalty(std::span<const double> x) const;
  std::vector<double> objectives(std::span<const double> x) const;
};

// The solver names "algorithm" takes.
inline constexpr std::string_view kOrSolveAlgorithms[] = {"Jaya", "SA",      "HS",   "GA",   "ABC",  "Bat",
                                                          "GWO",  "GSA",     "FPA",  "Cuckoo", "Firefly",
                                                          "Rao1", "Rao2",    "Rao3", "TLBO", "NSGA2", "MOTLBO"};

// The options of the configuration map.
inline constexpr ArgumentSpec kOrSolveOptions[] = {
    {.name = "label", .required = true},
    {.name = "property", .required = true},
    {.name = "algorithm", .choices = kOrSolveAlgorithms},
    {.name = "min", .kind = ArgumentKind::Number},
    {.name = "max", .kind = ArgumentKind::Number},
    {.name = "cost_property"},
    {.name = "cost_properties", .kind = ArgumentKind::TextList},
    {.name = "budget", .kind = ArgumentKind::Number},
    {.name = "min_total", .kind = ArgumentKind::Number},
    {.name = "population_size", .kind = ArgumentKind::Integer, .min = 0},
    {.name = "max_iterations", .kind = ArgumentKind::Integer, .min = 0, .max = kMaxSolverIterations},
};

// Runs the procedure with its checked configuration (the options of
// kOrSolveOptions, as ProcedureArguments::options() gives them).
EvalResult<std::vector<Record>> run_or_solve(const PropertyMap& config, GraphStore& store, std::string_view graph);

}  // namespace kestravel
