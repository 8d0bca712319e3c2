/*
 * Gives one property of every node of a label the value found by a numeric solver. run_or_solve
 * turns the options into an OrSolveConfig, lists the node ids, and builds an OrSolveProblem from
 * their costs. After check_run has bounded the size of the run, solve_single or solve_multi
 * searches for values and write_values stores them. Index i means the same node throughout: in the
 * ids, in the cost vectors and in the position a solver returns. Nothing is written until the
 * solver has finished without an error or a stop.
 */
#include "query/operators/or_solve.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <string>
#include <utility>

#include "graph/property_read.h"
#include "graph/store.h"
#include "optimization/solvers.h"
#include "query/eval/functions_support.h"

namespace kestravel {

namespace {

constexpr std::string_view kPrefix = "algo.or.solve: ";

std::unexpected<ExecutionError> refuse(std::string message) {
  return runtime_error(std::string(kPrefix) + message);
}

// The initial values stand for options left out. budget and min_total are optional because 0 is a
// real limit: a budget of 0.0 penalises any positive sum, while no budget adds no term at all.
struct OrSolveConfig {
  std::string label;
  std::string property;
  std::string algorithm = "Jaya";
  double min = 0.0;
  double max = 100.0;
  std::vector<std::string> cost_properties;
  std::optional<double> budget;
  std::optional<double> min_total;
  int64_t population_size = 50;
  int64_t max_iterations = 100;
};

// The solvers, in the order of kOrSolveAlgorithms.
enum class Solver : uint8_t {
  Jaya, SA, HS, GA, ABC, Bat, GWO, GSA, FPA, Cuckoo, Firefly, Rao1, Rao2, Rao3, TLBO, NSGA2, MOTLBO
};
// This compares only the counts. Swapping two names still compiles but pairs each with the other's
// solver, so the enum and the list must be edited together.
static_assert(std::size(kOrSolveAlgorithms) == static_cast<size_t>(Solver::MOTLBO) + 1);

// Turns a name into its enumerator by its index in the list: "GA" is at index 3, which is
// Solver::GA.
Solver solver_named(std::string_view name) {
  const auto* at = std::find(std::begin(kOrSolveAlgorithms), std::end(kOrSolveAlgorithms), name);
  assert(at != std::end(kOrSolveAlgorithms) && "the procedure's signature takes only these names");
  // Where asserts are compiled out, an unknown name becomes Jaya, because casting the end index
  // would give a value outside the enum.
  return at == std::end(kOrSolveAlgorithms) ? Solver::Jaya
                                            : static_cast<Solver>(at - std::begin(kOrSolveAlgorithms));
}

// The configuration from options checked against kOrSolveOptions: each
// present value is of its option's kind (an Integer for an integer, a Float
// for a number).
EvalResult<OrSolveConfig> read_config(const PropertyMap& options) {
  OrSolveConfig config;
  // Calls take only when the key is present, so a missing option keeps the default set in
  // OrSolveConfig.
  auto read = [&](std::string_view key, auto&& take) {
    if (const PropertyValue* v = property_map_get(options, key)) take(*v);
  };
  read("label", [&](const PropertyValue& v) { config.label = v.as_string(); });
  read("property", [&](const PropertyValue& v) { config.property = v.as_string(); });
  read("algorithm", [&](const PropertyValue& v) { config.algorithm = v.as_string(); });
  read("min", [&](const PropertyValue& v) { config.min = v.as_float(); });
  read("max", [&](const PropertyValue& v) { config.max = v.as_float(); });
  // Must be read before cost_property, whose assign replaces the whole list. With cost_properties
  // ["b", "c"] and cost_property "a" the result is ["a"], a single objective. The list's order is
  // also the order of the objectives in the result.
  read("cost_properties", [&](const PropertyValue& v) {
    for (const PropertyValue& name : v.as_array()) config.cost_properties.emplace_back(name.as_string());
  });
  // One cost property given by name wins over a list.
  read("cost_property", [&](const PropertyValue& v) { config.cost_properties.assign(1, std::string(v.as_string())); });
  read("budget", [&](const PropertyValue& v) { config.budget = v.as_float(); });
  read("min_total", [&](const PropertyValue& v) { config.min_total = v.as_float(); });
  read("population_size", [&](const PropertyValue& v) { config.population_size = v.as_integer(); });
  read("max_iterations", [&](const PropertyValue& v) { config.max_iterations = v.as_integer(); });
  // max below min: refused as the bound it breaks, by the one rule.
  const ArgumentSpec max_above_min{.name = "max", .kind = ArgumentKind::Number, .min = config.min};
  // Both sides are compared after defaults are filled in, so giving only min = 150 is refused
  // against the default max of 100.
  if (auto ok = check_bounds("algo.or.solve", ArgumentPlace::Option, max_above_min, config.max); !ok) {
    return runtime_error(std::move(ok.error()));
  }
  return config;
}

// A number held there (an Integer counts as that number), else 1.0.
double cost_of(const GraphStore& store, NodeId id, std::string_view property) {
  const PropertyValue value = read_node_property(store, id, property).to_property();
  if (value.is_float()) return value.as_float();
  return value.is_integer() ? static_cast<double>(value.as_integer()) : 1.0;
}

// Decides both which cost vectors run_or_solve fills and which family of solvers runs, so the two
// choices must keep using this one test. It counts names without comparing them: ["a", "a"] is two
// objectives.
bool multi_objective(const OrSolveConfig& config) { return config.cost_properties.size() >= 2; }

// The limits of the run, checked before anything is solved. The options'
// own bounds were checked with the procedure's arguments.
EvalResult<void> check_run(const OrSolveConfig& config, uint64_t nodes) {
  // The casts to unsigned below rely on these ranges; a negative number would turn into a huge
  // one.
  assert(config.max_iterations >= 0 && config.max_iterations <= kMaxSolverIterations);
  assert(config.population_size >= 0);
  const Solver solver = solver_named(config.algorithm);
  // SA named with two or more cost properties does not anneal, since solve_multi then runs
  // NSGA-II, so the full population is counted for it.
  const bool annealing = !multi_objective(config) && solver == Solver::SA;
  if (!multi_objective(config) && (solver == Solver::NSGA2 || solver == Solver::MOTLBO)) {
    return refuse(config.algorithm + " needs at least two cost properties");
  }
  // Annealing keeps one point whatever the population says.
  const uint64_t population = annealing ? 1 : static_cast<uint64_t>(config.population_size);
  const uint64_t iterations = static_cast<uint64_t>(config.max_iterations);
  // Dividing the limit avoids a product that could overflow, and the zero test avoids dividing by
  // zero. With a population of 50 the quotient is 2,000,000: that many nodes pass and one more is
  // refused.
  if (population != 0 && nodes > kMaxSolverValues / population) {
    return refuse("population_size x nodes must be at most " + std::to_string(kMaxSolverValues) +
                  ", got " + std::to_string(population) + " x " + std::to_string(nodes));
  }
  // population * nodes cannot overflow here, because the check above has held it to
  // kMaxSolverValues. With 100,000 iterations the quotient is 1,000,000, so a population of 50
  // allows 20,000 nodes. Up to 1,000 iterations this limit cannot be hit, as the first one is
  // tighter.
  if (iterations != 0 && population * nodes > kMaxSolverWork / iterations) {
    return refuse("population_size x nodes x max_iterations must be at most " +
                  std::to_string(kMaxSolverWork) + ", got " + std::to_string(population) + " x " +
                  std::to_string(nodes) + " x " + std::to_string(iterations));
  }
  return {};
}

// Works on its own copy of the solver and fills in the two settings that all solvers here share,
// so S must have both fields. The casts need the non-negative values that check_run asserts.
template <class S>
S configured(const OrSolveConfig& config, S solver) {
  solver.population_size = static_cast<size_t>(config.population_size);
  solver.max_iterations = static_cast<size_t>(config.max_iterations);
  return solver;
}

// Each case sets the parameters particular to its solver, and configured adds the shared sizes.
// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new one.
SolveResult solve_single(const OrSolveConfig& config, const OrSolveProblem& problem) {
  switch (solver_named(config.algorithm)) {
    case Solver::SA:
      return configured(config, SASolver{.initial_temperature = 1000.0, .cooling_rate = 0.95}).solve(problem);
    case Solver::HS: return configured(config, HSSolver{.hmcr = 0.9, .par = 0.3, .bandwidth = 0.01}).solve(problem);
    case Solver::GA: return configured(config, GASolver{.crossover_rate = 0.8, .mutation_rate = 0.1}).solve(problem);
    case Solver::ABC: return configured(config, ABCSolver{.limit = 100}).solve(problem);
    case Solver::Bat:
      return configured(config, BatSolver{.f_min = 0.0, .f_max = 2.0, .alpha = 0.9, .gamma = 0.9}).solve(problem);
    case Solver::GWO: return configured(config, GWOSolver{}).solve(problem);
    case Solver::GSA: return configured(config, GSASolver{.g0 = 100.0, .alpha = 20.0}).solve(problem);
    case Solver::FPA: return configured(config, FPASolver{.switch_probability = 0.8}).solve(problem);
    case Solver::Cuckoo: return configured(config, CuckooSolver{.pa = 0.25}).solve(problem);
    case Solver::Firefly:
      return configured(config, FireflySolver{.alpha = 0.2, .beta0 = 1.0, .gamma = 1.0}).solve(problem);
    // The variant counts from 0, one less than the number in the name.
    case Solver::Rao1: return configured(config, RaoSolver{.variant = 0}).solve(problem);
    case Solver::Rao2: return configured(config, RaoSolver{.variant = 1}).solve(problem);
    case Solver::Rao3: return configured(config, RaoSolver{.variant = 2}).solve(problem);
    case Solver::TLBO: return configured(config, TLBOSolver{}).solve(problem);
    // NSGA2 and MOTLBO are refused with one cost property (check_run).
    case Solver::Jaya:
    case Solver::NSGA2:
    case Solver::MOTLBO: break;
  }
  // Jaya runs after the switch, so that every path through the function returns a result.
  return configured(config, JayaSolver{}).solve(problem);
}

// With two or more cost properties: MOTLBO by that name, NSGA-II otherwise.
MultiSolveResult solve_multi(const OrSolveConfig& config, const OrSolveProblem& problem) {
  if (solver_named(config.algorithm) == Solver::MOTLBO) return configured(config, MOTLBOSolver{}).solve(problem);
  return configured(config, NSGA2Solver{.mutation_rate = 0.1}).solve(problem);
}

// The result is a single property value that holds an array of Floats.
Value float_list(const std::vector<double>& values) {
  PropertyValue::Array items;
  items.reserve(values.size());
  for (double v : values) items.emplace_back(v);
  return Value::property(PropertyValue(std::move(items)));
}

// Writes values[i] into node ids[i], in order. When a write fails, the
// nodes written before it get their former values back and the failure is
// returned, so the call changes nothing.
EvalResult<void> write_values(GraphStore& store, std::string_view graph, const std::vector<NodeId>& ids,
                              const std::string& property, const Position& values) {
  // values[i] belongs to ids[i], so a position of another length would be read out of range or
  // leave nodes unwritten.
  assert(ids.size() == values.size());
  std::vector<std::optional<PropertyValue>> former;
  former.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const Node* node = store.get_node(ids[i]);
    const PropertyValue* old = node != nullptr ? node->get_property(property) : nullptr;
    // The old value is copied before the write, since the pointer leads into the node that is
    // about to change. nullopt records that the node had no such property.
    former.push_back(old != nullptr ? std::optional<PropertyValue>(*old) : std::nullopt);
    auto written = store.set_node_property(graph, ids[i], property, PropertyValue(values[i]));
    if (written) continue;
    // Counts down from i - 1 to 0 without letting the unsigned index wrap: a failure at i = 3
    // undoes 2, 1 and 0, and one at i = 0 undoes nothing. Going backwards retraces the states the
    // forward loop passed through, so a value is given back only after later nodes have let go of
    // theirs, which matters under a unique constraint.
    for (size_t j = i; j-- > 0;) {
      // A node that lacked the property has it removed again, so the undo does not leave a value
      // behind.
      if (former[j]) {
        (void)store.set_node_property(graph, ids[j], property, *former[j]);
      } else {
        (void)store.remove_node_property(graph, ids[j], property);
      }
    }
    return runtime_error("algo.or.solve could not write " + name_as_written(property) + " of node " +
                         std::to_string(ids[i].value) + ": " + written.error().to_string());
  }
  return {};
}

}  // namespace

// The cost-weighted sum for a single objective. It reads costs, which is filled only with fewer
// than two cost properties, and needs at least dimension entries in x.
double OrSolveProblem::objective(std::span<const double> x) const {
  double sum = 0.0;
  for (size_t i = 0; i < dimension; ++i) sum += costs[i] * x[i];
  return sum;
}

// Adds up the squared breaches of the limits that are set, and is 0 when both are met. With a
// budget of 10 and a spend of 13 it gives 9; with a min_total of 5 and a total of 3 it adds 100 *
// 4 = 400. A solution that breaks a limit is made worse, not ruled out.
double OrSolveProblem::penalty(std::span<const double> x) const {
  double result = 0.0;
  if (budget) {
    const double spent = objective(x);
    if (spent > *budget) result += (spent - *budget) * (spent - *budget);
  }
  if (min_total) {
    // The total adds the plain values, unlike spent, which weights each by its cost.
    double total = 0.0;
    for (size_t i = 0; i < dimension; ++i) total += x[i];
    // The factor makes falling short by 1 weigh as much as overspending by 10.
    if (*min_total > total) result += 100.0 * (*min_total - total) * (*min_total - total);
  }
  return result;
}

// Gives one weighted sum per cost list, in list order. Lists {1, 2} and {3, 0} at x = {4, 5} give
// {14, 12}. Neither budget nor min_total plays a part here.
std::vector<double> OrSolveProblem::objectives(std::span<const double> x) const {
  std::vector<double> out;
  out.reserve(cost_lists.size());
  for (const std::vector<double>& list : cost_lists) {
    double sum = 0.0;
    for (size_t i = 0; i < dimension; ++i) sum += list[i] * x[i];
    out.push_back(sum);
  }
  return out;
}

EvalResult<std::vector<Record>> run_or_solve(const PropertyMap& options, GraphStore& store, std::string_view graph) {
  auto config = read_config(options);
  if (!config) return std::unexpected(config.error());

  std::vector<NodeId> ids;
  // The order of this loop fixes which variable is which node for the costs and for the writes, so
  // ids must not be reordered or filtered later.
  for (const Node* node : store.nodes_by_label(config->label)) ids.push_back(node->id);
  // This return comes before check_run, so a label without nodes gives no row even when the
  // algorithm would be refused.
  if (ids.empty()) return std::vector<Record>();

  OrSolveProblem problem;
  problem.stop = query_stop_callback();
  problem.dimension = ids.size();
  problem.min = config->min;
  problem.max = config->max;
  problem.budget = config->budget;
  problem.min_total = config->min_total;
  const std::vector<std::string>& costs = config->cost_properties;
  if (multi_objective(*config)) {
    problem.cost_lists.resize(costs.size());
    for (size_t k = 0; k < costs.size(); ++k) {
      problem.cost_lists[k].reserve(ids.size());
      for (NodeId id : ids) problem.cost_lists[k].push_back(cost_of(store, id, costs[k]));
    }
  } else {
    problem.costs.reserve(ids.size());
    // With no cost property every weight is 1.0, and the objective is the plain sum of the values.
    for (NodeId id : ids) problem.costs.push_back(costs.empty() ? 1.0 : cost_of(store, id, costs[0]));
  }

  if (auto ok = check_run(*config, ids.size()); !ok) return std::unexpected(ok.error());

  Record row;
  if (multi_objective(*config)) {
    MultiSolveResult result = solve_multi(*config, problem);
    if (!result) return runtime_error("Solver error: " + result.error().message);
    // A stopped run may hold values from an unfinished search, so it ends as an error before any
    // node is written.
    if (result->stopped) return std::unexpected(stopped_work_error());
    // front() on an empty vector is undefined, so a successful, unstopped run has to give at least
    // one solution.
    assert(!result->pareto_front.empty());
    const MultiObjectiveSolution& first = result->pareto_front.front();
    if (auto ok = write_values(store, graph, ids, config->property, first.position); !ok) {
      return std::unexpected(ok.error());
    }
    row.insert("fitness", float_list(first.objectives));
    // This is the name as configured, not the solver that ran: "GA" with two cost properties runs
    // NSGA-II and still reports "GA".
    row.insert("algorithm", Value::string(config->algorithm));
    // Null fills the columns that do not apply, so both branches give rows with the same five
    // keys.
    row.insert("iterations", Value::null());
    row.insert("history", Value::null());
    row.insert("front_size", Value::integer(static_cast<int64_t>(result->pareto_front.size())));
  } else {
    SolveResult result = solve_single(*config, problem);
    if (!result) return runtime_error("Solver error: " + result.error().message);
    if (result->stopped) return std::unexpected(stopped_work_error());
    if (auto ok = write_values(store, graph, ids, config->property, result->best_solution); !ok) {
      return std::unexpected(ok.error());
    }
    row.insert("fitness", Value::floating(result->best_fitness));
    row.insert("algorithm", Value::string(config->algorithm));
    // Reports the configured limit, not a count taken from the solver.
    row.insert("iterations", Value::integer(config->max_iterations));
    row.insert("history", float_list(result->history));
    row.insert("front_size", Value::null());
  }
  std::vector<Record> rows;
  rows.push_back(std::move(row));
  return rows;
}

}  // namespace kestravel
