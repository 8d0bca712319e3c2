/*
 * Runs graph algorithms as a source of query rows. The constructor maps the procedure name to an
 * enum value, and the first pull evaluates the arguments, runs the algorithm and buffers its whole
 * result; later pulls move rows out of that buffer one by one. A short-lived runner ties together
 * the arguments, the store and the view cache: algorithms work on a view, and node records are
 * then fetched from the store by id. algo.or.solve stands apart, as it needs a writable store and
 * so works only through the mutating pull.
 */
#include "query/executor/operators/algo_procedures.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "algo/community.h"
#include "algo/flow.h"
#include "algo/mst.h"
#include "algo/pagerank.h"
#include "algo/pathfinding.h"
#include "algo/view_cache.h"
#include "graph/store.h"
#include "query/executor/operators/algo_procedures_args.h"
#include "query/executor/operators/or_solve.h"

namespace kestravel {

namespace {

using Rows = std::vector<Record>;

// The layout of the one-row-per-node results: slots instead of a hash map
// per row. Shared by every run; lives until the process ends.
std::shared_ptr<const SlotLayout> node_rows_layout(std::string_view value_name) {
  auto layout = std::make_shared<SlotLayout>();
  layout->add("node");
  layout->add(value_name);
  return layout;
}

// The node's current record as a Node value, or nothing when it is gone.
std::optional<Value> node_value(const GraphStore& store, NodeId id) {
  const Node* node = store.get_node(id);
  if (node == nullptr) return std::nullopt;
  return Value::node(*node);
}

// For rows that must stay even when the node is gone, such as the edges of a spanning tree; the
// one-row-per-node results skip such a node instead.
Value node_or_null(const GraphStore& store, NodeId id) {
  return node_value(store, id).value_or(Value::null());
}

// One row per node of the components, ordered by component id. The order is
// settled on (id, component) pairs before any row is made.
Rows component_rows(const GraphStore& store, const ComponentsResult& result) {
  std::vector<std::pair<NodeId, uint64_t>> order(result.node_to_component.begin(),
                                                 result.node_to_component.end());
  // Being stable, the sort keeps the map's iteration order within a component: (7,1), (3,0), (5,1)
  // becomes (3,0), (7,1), (5,1).
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  static const std::shared_ptr<const SlotLayout> layout = node_rows_layout("componentId");
  Rows rows;
  rows.reserve(order.size());
  for (const auto& [id, component] : order) {
    auto node = node_value(store, id);
    // Skipped nodes make the result shorter than order, so its size is only an upper bound for the
    // reserve.
    if (!node) continue;
    Record row(layout);
    row.insert("node", std::move(*node));
    row.insert("componentId", Value::integer(static_cast<int64_t>(component)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Highest score first; NaN scores after every number (a total order).
bool score_before(double a, double b) {
  // Testing a first makes two NaNs compare as equal, which the strict ordering required by the
  // sort depends on. Scores 0.5, NaN, 0.9 come out as 0.9, 0.5, NaN.
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

// No path gives no rows, not a row of nulls. The path is a list of integer ids, not of node
// values, and the cost is a float for both kinds of search.
Rows path_rows(const std::optional<PathResult>& path) {
  if (!path) return {};
  PropertyValue::Array ids;
  ids.reserve(path->path.size());
  for (NodeId id : path->path) ids.emplace_back(static_cast<int64_t>(id.value));
  Record row;
  row.insert("path", Value::property(PropertyValue(std::move(ids))));
  row.insert("cost", Value::floating(path->distance));
  Rows rows;
  rows.push_back(std::move(row));
  return rows;
}

Rows single_row(std::string name, Value value) {
  Record row;
  row.insert(std::move(name), std::move(value));
  Rows rows;
  rows.push_back(std::move(row));
  return rows;
}

// The two node ids of maxFlow, shortestPath and weightedPath, checked in
// order: the count, the source, the second id.
struct Endpoints {
  NodeId source;
  NodeId target;
};
// The count is checked before any argument is read, so positions 0 and 1 exist once it passes.
// required can be above 2: weightedPath asks for 3, so a missing weight is reported as a count
// error even if the source has the wrong type.
EvalResult<Endpoints> read_endpoints(const ProcedureArguments& args, size_t required,
                                     const char* count_message, const char* second_message) {
  if (args.size() < required) return runtime_error(count_message);
  auto source = args.integer(0);
  if (!source) return type_error("Source must be integer ID");
  auto target = args.integer(1);
  if (!target) return type_error(second_message);
  return Endpoints{NodeId{static_cast<uint64_t>(*source)}, NodeId{static_cast<uint64_t>(*target)}};
}

// Holds references only, so it must not outlive the run() call that owns the arguments. Its
// methods return complete row sets and keep nothing between calls.
struct Runner {
  const ProcedureArguments& args;
  const GraphStore& store;
  GraphViewCache& cache;

  // The returned pointer keeps the view alive while an algorithm reads it. Where a caller
  // dereferences the temporary directly, it lasts until the end of that full expression, which
  // covers the algorithm call.
  std::shared_ptr<const GraphView> view(std::optional<std::string_view> label = std::nullopt,
                                        std::optional<std::string_view> type = std::nullopt,
                                        std::optional<std::string_view> weight = std::nullopt) const {
    return cache.view(store, label, type, weight);
  }

  Rows wcc() const {
    auto v = view(args.text(0), args.text(1));
    return component_rows(store, weakly_connected_components(*v));
  }

  // Reads no arguments, unlike wcc(), which passes its first two as label and edge type.
  Rows scc() const { return component_rows(store, strongly_connected_components(*view())); }

  // Options may come in a map at any argument position, and a later map overrides an earlier one.
  // A value of another type is ignored without an error: an integer damping of 1 leaves 0.85 in
  // place, and a float iterations leaves 20.
  EvalResult<Rows> page_rank() const {
    PageRankConfig config{.damping = 0.85, .max_iterations = 20, .tolerance = 0.0001,
                          .distribute_dangling = true};
    int64_t iterations = static_cast<int64_t>(config.max_iterations);
    for (size_t i = 0; i < args.size(); ++i) {
      const PropertyMap* map = args.map(i);
      if (map == nullptr) continue;
      if (auto it = map->find("iterations"); it != map->end() && it->second.is_integer()) {
        iterations = it->second.as_integer();
      }
      if (auto it = map->find("damping"); it != map->end() && it->second.is_float()) {
        config.damping = it->second.as_float();
      }
    }
    // Checked while the count is still signed, and before a view is fetched or any scoring starts.
    // A negative count passes here and is left to iteration_count_from_signed().
    if (iterations > kMaxPageRankIterations) {
      return runtime_error("PageRank iterations must be at most " +
                           std::to_string(kMaxPageRankIterations) + ", got " + std::to_string(iterations));
    }
    config.max_iterations = iteration_count_from_signed(iterations);
    auto v = view(args.text(0), args.text(1));
    const std::vector<double> scores = page_rank_scores(*v, config);
    // The order is settled on view positions before any row is made.
    std::vector<size_t> order(scores.size());
    // Sorting positions instead of scores keeps the link to node_ids, which is read at the same
    // index. Scores 0.1, 0.5, 0.3 give the order 1, 2, 0, and equal scores stay in view order.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return score_before(scores[a], scores[b]); });
    static const std::shared_ptr<const SlotLayout> layout = node_rows_layout("score");
    Rows rows;
    rows.reserve(scores.size());
    for (size_t i : order) {
      auto node = node_value(store, v->node_ids[i]);
      if (!node) continue;
      Record row(layout);
      row.insert("node", std::move(*node));
      row.insert("score", Value::floating(scores[i]));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // The first argument names the weight property. The total comes first in a row of its own, so a
  // tree of two edges gives three rows, and an empty tree still gives one.
  Rows mst() const {
    const MstResult tree = minimum_spanning_tree(*view(std::nullopt, std::nullopt, args.text(0)));
    Rows rows;
    rows.reserve(tree.edges.size() + 1);
    // Every row binds the four names, so that YIELD can name any of them.
    auto add = [&](Value source, Value target, Value weight, Value total) {
      Record row;
      row.insert("source", std::move(source));
      row.insert("target", std::move(target));
      row.insert("weight", std::move(weight));
      row.insert("total_weight", std::move(total));
      rows.push_back(std::move(row));
    };
    add(Value::null(), Value::null(), Value::null(), Value::floating(tree.total_weight));
    for (const MstEdge& edge : tree.edges) {
      // A missing endpoint becomes null and the row stays, so there is one row for each tree edge.
      add(node_or_null(store, edge.from), node_or_null(store, edge.to), Value::floating(edge.weight),
          Value::null());
    }
    return rows;
  }

  // The third argument, the name of the capacity property, is optional. When the algorithm gives
  // no result the flow is reported as 0.0, so a successful call has exactly one row.
  EvalResult<Rows> max_flow() const {
    auto ends = read_endpoints(args, 2, "maxFlow requires source and sink", "Sink must be integer ID");
    if (!ends) return std::unexpected(ends.error());
    auto v = view(std::nullopt, std::nullopt, args.size() > 2 ? args.text(2) : std::nullopt);
    const double flow = compute_max_flow(*v, ends->source, ends->target).value_or(0.0);
    return single_row("max_flow", Value::floating(flow));
  }

  // The weight decides the algorithm: a third argument such as {weight_property: "km"} selects
  // Dijkstra, and without one the search is breadth-first. A map without that key, or with a value
  // that is not a string, also falls back to breadth-first.
  EvalResult<Rows> shortest_path() const {
    auto ends = read_endpoints(args, 2, "shortestPath requires source and target", "Target must be integer ID");
    if (!ends) return std::unexpected(ends.error());
    std::optional<std::string_view> weight;
    if (const PropertyMap* map = args.size() > 2 ? args.map(2) : nullptr) {
      if (auto it = map->find("weight_property"); it != map->end() && it->second.is_string()) {
        // This view points into the string held by the arguments, which outlive the runner.
        weight = it->second.as_string();
      }
    }
    auto v = view(std::nullopt, std::nullopt, weight);
    return path_rows(weight ? dijkstra_shortest_path(*v, ends->source, ends->target)
                            : bfs_shortest_path(*v, ends->source, ends->target));
  }

  // Unlike shortestPath, the weight is a plain string and is required. Errors come in the order
  // count, source, target, weight.
  EvalResult<Rows> weighted_path() const {
    auto ends = read_endpoints(args, 3, "weightedPath requires source, target, and weight property",
                               "Target must be integer ID");
    if (!ends) return std::unexpected(ends.error());
    const std::optional<std::string_view> weight = args.text(2);
    if (!weight) return type_error("Weight property must be a string");
    auto v = view(std::nullopt, std::nullopt, *weight);
    return path_rows(dijkstra_shortest_path(*v, ends->source, ends->target));
  }

  Rows triangle_count() const {
    return single_row("triangles", Value::integer(static_cast<int64_t>(count_triangles(*view()))));
  }
};

}  // namespace

// An unknown name does not fail here; it stays Unknown and becomes an error when the procedure
// runs. A null cache selects the shared one, and a cache passed in is only borrowed, so it must
// outlive the operator.
AlgoProcedureOperator::AlgoProcedureOperator(std::string procedure_name, std::vector<Expression> arguments,
                                             GraphViewCache* cache)
    : procedure_name_(std::move(procedure_name)),
      procedure_(Procedure::Unknown),
      arguments_(std::move(arguments)),
      cache_(cache != nullptr ? cache : &shared_graph_view_cache()) {
  static constexpr std::pair<std::string_view, Procedure> kNames[] = {
      {"algo.wcc", Procedure::Wcc},
      {"algo.scc", Procedure::Scc},
      {"algo.pageRank", Procedure::PageRank},
      {"algo.mst", Procedure::Mst},
      {"algo.maxFlow", Procedure::MaxFlow},
      {"algo.shortestPath", Procedure::ShortestPath},
      {"algo.weightedPath", Procedure::WeightedPath},
      {"algo.triangleCount", Procedure::TriangleCount},
      {"algo.or.solve", Procedure::OrSolve},
  };
  for (const auto& [name, procedure] : kNames) {
    // The match is exact, including case: "algo.pagerank" stays Unknown. It reads the member
    // because the parameter has been moved from.
    if (procedure_name_ == name) procedure_ = procedure;
  }
}

bool AlgoProcedureOperator::is_mutating() const { return procedure_ == Procedure::OrSolve; }

// Clearing executed_ is what makes the next pull evaluate the arguments and run again; for
// algo.or.solve that means another solve.
void AlgoProcedureOperator::reset() {
  executed_ = false;
  results_.clear();
  cursor_ = 0;
}

// The null pointer marks the pull as read-only, which makes run() refuse algo.or.solve.
RowResult AlgoProcedureOperator::next(const GraphStore& store) { return pull(store, nullptr, {}); }

RowResult AlgoProcedureOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull(store, &store, graph);
}

// When writable is set it is the same store as the first parameter. executed_ is set only after
// success, so a pull after an error runs the procedure again, while an empty result counts as done
// and just reports the end.
RowResult AlgoProcedureOperator::pull(const GraphStore& store, GraphStore* writable, std::string_view graph) {
  if (!executed_) {
    auto rows = run(store, writable, graph);
    if (!rows) return std::unexpected(rows.error());
    results_ = std::move(*rows);
    cursor_ = 0;
    executed_ = true;
  }
  if (cursor_ >= results_.size()) return end_of_rows();
  // Handed out once: reset() drops the buffer and runs the procedure again.
  return std::optional<Record>(std::move(results_[cursor_++]));
}

// The name and write access are checked before the arguments are evaluated, so those errors come
// first and cost no work. The arguments are evaluated against the store alone, without an input
// row.
EvalResult<std::vector<Record>> AlgoProcedureOperator::run(const GraphStore& store, GraphStore* writable,
                                                           std::string_view graph) const {
  if (procedure_ == Procedure::Unknown) return runtime_error("Unknown algorithm: " + procedure_name_);
  if (procedure_ == Procedure::OrSolve && writable == nullptr) {
    return runtime_error("algo.or.solve requires write access (MutQueryExecutor)");
  }
  const ProcedureArguments args = ProcedureArguments::evaluate(arguments_, store);
  const Runner runner{args, store, *cache_};
  switch (procedure_) {
    case Procedure::Wcc: return runner.wcc();
    case Procedure::Scc: return runner.scc();
    case Procedure::PageRank: return runner.page_rank();
    case Procedure::Mst: return runner.mst();
    case Procedure::MaxFlow: return runner.max_flow();
    case Procedure::ShortestPath: return runner.shortest_path();
    case Procedure::WeightedPath: return runner.weighted_path();
    case Procedure::TriangleCount: return runner.triangle_count();
    // The check above guarantees that writable is not null here.
    case Procedure::OrSolve: return run_or_solve(args, *writable, graph);
    case Procedure::Unknown: break;
  }
  return runtime_error("Unknown algorithm: " + procedure_name_);
}

OperatorPtr make_algo_procedure(std::string procedure_name, std::vector<Expression> arguments) {
  return std::make_unique<AlgoProcedureOperator>(std::move(procedure_name), std::move(arguments));
}

}  // namespace kestravel
