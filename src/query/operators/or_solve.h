// CALL algo.or.solve({config}): chooses a number for one property of every
// node of a label by minimising a linear cost with one of the solvers of
// optimization/solvers.h, writes the best values into the nodes and returns
// one summary row. Runs on the write path only (AlgoProcedureOperator).
//
// The configuration map (first argument; later arguments are ignored).
// Keys are exact; a value of another kind than the one listed counts as
// absent (an Integer for "max" leaves 100.0):
//   "label" String (required: "Missing 'label' in config")
//   "property" String (required: "Missing 'property' in config")
//   "algorithm" String, default "Jaya"
//   "min" Float 0.0, "max" Float 100.0: the bounds of every value
//   "cost_property" String, else "cost_properties" Array (its String
//       elements, in order): the K cost properties
//   "budget" Float, "min_total" Float: soft limits (single objective only)
//   "population_size" Integer 50, "max_iterations" Integer 100
// A node's cost for a property is its Float value there, else 1.0 (an
// Integer included); with K = 0 every cost is 1.0.
//
// With K < 2 the problem minimises sum(cost[i] * x[i]) plus the penalty
// (s - budget)^2 when the sum s exceeds the budget and 100 * (min_total -
// t)^2 when the sum t of the values is below min_total. The solver is
// chosen by name: SA, HS, GA, ABC, Bat, GWO, GSA, FPA, Cuckoo, Firefly,
// Rao1, Rao2, Rao3, TLBO, and Jaya for "Jaya" and any other name. Row:
// {fitness: Float, algorithm: the name as given, iterations: Integer,
// history: list of Floats}.
// With K >= 2 each cost property is one objective; "MOTLBO" runs MOTLBO,
// any other name NSGA-II. The first member of the front is written. Row:
// {fitness: its objectives, algorithm, front_size}.
//
// Order of work: read the configuration; list the label's nodes (none: no
// row, nothing written, no error whatever the rest says); read every cost;
// check the run can go ahead; solve; write. Errors, all before any write:
// "algo.or.solve requires a config map" (RuntimeError), "First argument
// must be a map" (TypeError), the two missing-key errors, a negative
// max_iterations or (but for SA) population_size, NSGA2 or MOTLBO named
// with fewer than two cost properties, more than kMaxSolverIterations
// iterations, a population x nodes above kMaxSolverValues or a population
// x nodes x iterations above kMaxSolverWork (RuntimeErrors; SA counts a
// population of 1), and a solver's refusal ("Solver error: {}"). The
// writes go through GraphStore::set_node_property in node order; when one
// fails (a unique constraint), the nodes already written get their former
// values back and the call fails with "algo.or.solve could not write {}
// of node {}: {}" (property, node id, the store's error text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "optimization/problem.h"
#include "query/eval/deadline.h"
#include "query/eval/value.h"
#include "query/operators/algo_procedures_args.h"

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
  // The statement's stop (a copy: the solvers may ask from their own
  // threads); asked once per solver iteration.
  QueryStop stop;

  bool stop_requested() const { return stop.stop_requested(); }
  size_t dim() const { return dimension; }
  std::pair<Position, Position> bounds() const {
    return {Position(dimension, min), Position(dimension, max)};
  }
  double objective(std::span<const double> x) const;
  double penalty(std::span<const double> x) const;
  std::vector<double> objectives(std::span<const double> x) const;
};

EvalResult<std::vector<Record>> run_or_solve(const ProcedureArguments& arguments, GraphStore& store,
                                             std::string_view graph);

}  // namespace kestravel
