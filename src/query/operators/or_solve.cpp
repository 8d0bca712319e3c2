#include "query/operators/or_solve.h"

#include <algorithm>
#include <cassert>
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

const PropertyValue* entry_of(const PropertyMap& map, std::string_view key, PropertyKind kind) {
  const PropertyValue* v = property_map_get(map, key);
  return v != nullptr && v->kind() == kind ? v : nullptr;
}

EvalResult<OrSolveConfig> read_config(const ProcedureArguments& arguments) {
  if (arguments.size() == 0) return runtime_error("algo.or.solve requires a config map");
  const PropertyMap* map = arguments.map(0);
  if (map == nullptr) return type_error("First argument must be a map");
  OrSolveConfig config;
  const PropertyValue* label = entry_of(*map, "label", PropertyKind::String);
  if (label == nullptr) return runtime_error("Missing 'label' in config");
  const PropertyValue* property = entry_of(*map, "property", PropertyKind::String);
  if (property == nullptr) return runtime_error("Missing 'property' in config");
  config.label = label->as_string();
  config.property = property->as_string();
  if (const auto* v = entry_of(*map, "algorithm", PropertyKind::String)) config.algorithm = v->as_string();
  if (const auto* v = entry_of(*map, "min", PropertyKind::Float)) config.min = v->as_float();
  if (const auto* v = entry_of(*map, "max", PropertyKind::Float)) config.max = v->as_float();
  if (const auto* v = entry_of(*map, "cost_property", PropertyKind::String)) {
    config.cost_properties.emplace_back(v->as_string());
  } else if (const auto* list = entry_of(*map, "cost_properties", PropertyKind::Array)) {
    for (const PropertyValue& name : list->as_array()) {
      if (name.is_string()) config.cost_properties.emplace_back(name.as_string());
    }
  }
  if (const auto* v = entry_of(*map, "budget", PropertyKind::Float)) config.budget = v->as_float();
  if (const auto* v = entry_of(*map, "min_total", PropertyKind::Float)) config.min_total = v->as_float();
  if (const auto* v = entry_of(*map, "population_size", PropertyKind::Integer)) {
    config.population_size = v->as_integer();
  }
  if (const auto* v = entry_of(*map, "max_iterations", PropertyKind::Integer)) {
    config.max_iterations = v->as_integer();
  }
  return config;
}

double cost_of(const GraphStore& store, NodeId id, std::string_view property) {
  const PropertyValue value = read_node_property(store, id, property).to_property();
  return value.is_float() ? value.as_float() : 1.0;
}

bool multi_objective(const OrSolveConfig& config) { return config.cost_properties.size() >= 2; }

// The limits of the run, checked before anything is solved.
EvalResult<void> check_run(const OrSolveConfig& config, uint64_t nodes) {
  const bool annealing = !multi_objective(config) && config.algorithm == "SA";
  if (config.max_iterations < 0) {
    return refuse("max_iterations must not be negative, got " + std::to_string(config.max_iterations));
  }
  if (config.population_size < 0 && !annealing) {
    return refuse("population_size must not be negative, got " + std::to_string(config.population_size));
  }
  if (!multi_objective(config) && (config.algorithm == "NSGA2" || config.algorithm == "MOTLBO")) {
    return refuse(config.algorithm + " needs at least two cost properties");
  }
  if (config.max_iterations > kMaxSolverIterations) {
    return refuse("max_iterations must be at most " + std::to_string(kMaxSolverIterations) +
                  ", got " + std::to_string(config.max_iterations));
  }
  // Annealing keeps one point whatever the population says.
  const uint64_t population = annealing ? 1 : static_cast<uint64_t>(config.population_size);
  const uint64_t iterations = static_cast<uint64_t>(config.max_iterations);
  if (population != 0 && nodes > kMaxSolverValues / population) {
    return refuse("population_size x nodes must be at most " + std::to_string(kMaxSolverValues) +
                  ", got " + std::to_string(population) + " x " + std::to_string(nodes));
  }
  if (iterations != 0 && population * nodes > kMaxSolverWork / iterations) {
    return refuse("population_size x nodes x max_iterations must be at most " +
                  std::to_string(kMaxSolverWork) + ", got " + std::to_string(population) + " x " +
                  std::to_string(nodes) + " x " + std::to_string(iterations));
  }
  return {};
}

template <class Solver>
Solver configured(const OrSolveConfig& config, Solver solver) {
  solver.population_size = static_cast<size_t>(std::max<int64_t>(config.population_size, 0));
  solver.max_iterations = static_cast<size_t>(config.max_iterations);
  return solver;
}

SolveResult solve_single(const OrSolveConfig& config, const OrSolveProblem& problem) {
  const std::string& name = config.algorithm;
  if (name == "SA") return configured(config, SASolver{.initial_temperature = 1000.0, .cooling_rate = 0.95}).solve(problem);
  if (name == "HS") return configured(config, HSSolver{.hmcr = 0.9, .par = 0.3, .bandwidth = 0.01}).solve(problem);
  if (name == "GA") return configured(config, GASolver{.crossover_rate = 0.8, .mutation_rate = 0.1}).solve(problem);
  if (name == "ABC") return configured(config, ABCSolver{.limit = 100}).solve(problem);
  if (name == "Bat") {
    return configured(config, BatSolver{.f_min = 0.0, .f_max = 2.0, .alpha = 0.9, .gamma = 0.9}).solve(problem);
  }
  if (name == "GWO") return configured(config, GWOSolver{}).solve(problem);
  if (name == "GSA") return configured(config, GSASolver{.g0 = 100.0, .alpha = 20.0}).solve(problem);
  if (name == "FPA") return configured(config, FPASolver{.switch_probability = 0.8}).solve(problem);
  if (name == "Cuckoo") return configured(config, CuckooSolver{.pa = 0.25}).solve(problem);
  if (name == "Firefly") {
    return configured(config, FireflySolver{.alpha = 0.2, .beta0 = 1.0, .gamma = 1.0}).solve(problem);
  }
  if (name == "Rao1") return configured(config, RaoSolver{.variant = 0}).solve(problem);
  if (name == "Rao2") return configured(config, RaoSolver{.variant = 1}).solve(problem);
  if (name == "Rao3") return configured(config, RaoSolver{.variant = 2}).solve(problem);
  if (name == "TLBO") return configured(config, TLBOSolver{}).solve(problem);
  return configured(config, JayaSolver{}).solve(problem);
}

MultiSolveResult solve_multi(const OrSolveConfig& config, const OrSolveProblem& problem) {
  if (config.algorithm == "MOTLBO") return configured(config, MOTLBOSolver{}).solve(problem);
  return configured(config, NSGA2Solver{.mutation_rate = 0.1}).solve(problem);
}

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
  assert(ids.size() == values.size());
  std::vector<std::optional<PropertyValue>> former;
  former.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const Node* node = store.get_node(ids[i]);
    const PropertyValue* old = node != nullptr ? node->get_property(property) : nullptr;
    former.push_back(old != nullptr ? std::optional<PropertyValue>(*old) : std::nullopt);
    auto written = store.set_node_property(graph, ids[i], property, PropertyValue(values[i]));
    if (written) continue;
    for (size_t j = i; j-- > 0;) {
      if (former[j]) {
        (void)store.set_node_property(graph, ids[j], property, *former[j]);
      } else {
        (void)store.remove_node_property(graph, ids[j], property);
      }
    }
    return runtime_error("algo.or.solve could not write " + property + " of node " +
                         std::to_string(ids[i].value) + ": " + written.error().to_string());
  }
  return {};
}

}  // namespace

double OrSolveProblem::objective(std::span<const double> x) const {
  double sum = 0.0;
  for (size_t i = 0; i < dimension; ++i) sum += costs[i] * x[i];
  return sum;
}

double OrSolveProblem::penalty(std::span<const double> x) const {
  double result = 0.0;
  if (budget) {
    const double spent = objective(x);
    if (spent > *budget) result += (spent - *budget) * (spent - *budget);
  }
  if (min_total) {
    double total = 0.0;
    for (size_t i = 0; i < dimension; ++i) total += x[i];
    if (*min_total > total) result += 100.0 * (*min_total - total) * (*min_total - total);
  }
  return result;
}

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

EvalResult<std::vector<Record>> run_or_solve(const ProcedureArguments& arguments, GraphStore& store,
                                             std::string_view graph) {
  auto config = read_config(arguments);
  if (!config) return std::unexpected(config.error());

  std::vector<NodeId> ids;
  for (const Node* node : store.nodes_by_label(config->label)) ids.push_back(node->id);
  if (ids.empty()) return std::vector<Record>();

  OrSolveProblem problem;
  problem.stop = current_query_stop();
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
    for (NodeId id : ids) problem.costs.push_back(costs.empty() ? 1.0 : cost_of(store, id, costs[0]));
  }

  if (auto ok = check_run(*config, ids.size()); !ok) return std::unexpected(ok.error());

  Record row;
  if (multi_objective(*config)) {
    MultiSolveResult result = solve_multi(*config, problem);
    if (auto going = problem.stop.check(); !going) return std::unexpected(std::move(going.error()));
    if (!result) return runtime_error("Solver error: " + result.error().message);
    assert(!result->pareto_front.empty());
    const MultiObjectiveSolution& first = result->pareto_front.front();
    if (auto ok = write_values(store, graph, ids, config->property, first.position); !ok) {
      return std::unexpected(ok.error());
    }
    row.insert("fitness", float_list(first.objectives));
    row.insert("algorithm", Value::string(config->algorithm));
    row.insert("front_size", Value::integer(static_cast<int64_t>(result->pareto_front.size())));
  } else {
    SolveResult result = solve_single(*config, problem);
    if (auto going = problem.stop.check(); !going) return std::unexpected(std::move(going.error()));
    if (!result) return runtime_error("Solver error: " + result.error().message);
    if (auto ok = write_values(store, graph, ids, config->property, result->best_solution); !ok) {
      return std::unexpected(ok.error());
    }
    row.insert("fitness", Value::floating(result->best_fitness));
    row.insert("algorithm", Value::string(config->algorithm));
    row.insert("iterations", Value::integer(config->max_iterations));
    row.insert("history", float_list(result->history));
  }
  std::vector<Record> rows;
  rows.push_back(std::move(row));
  return rows;
}

}  // namespace kestravel
