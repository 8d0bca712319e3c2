#include "query/operators/algo_procedures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "algo/community.h"
#include "algo/flow.h"
#include "algo/mst.h"
#include "algo/pagerank.h"
#include "algo/pathfinding.h"
#include "algo/view_cache.h"
#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/functions_support.h"
#include "query/operators/algo_procedures_args.h"
#include "query/operators/apply.h"
#include "query/operators/or_solve.h"
#include "query/operators/procedure_signatures.h"

namespace kestravel {

namespace {

using Rows = std::vector<Record>;
using Results = AlgoProcedureOperator::Results;
using NodeRows = AlgoProcedureOperator::NodeRows;
using NodeRowShape = AlgoProcedureOperator::NodeRowShape;

// The node's current record as a Node value, or nothing when it is gone.
std::optional<Value> node_value(const GraphStore& store, NodeId id) {
  const Node* node = store.get_node(id);
  if (node == nullptr) return std::nullopt;
  return Value::node(*node);
}

Value node_or_null(const GraphStore& store, NodeId id) {
  return node_value(store, id).value_or(Value::null());
}

// The name of the number a one-row-per-node procedure gives, or nullptr.
const char* node_row_number_name(std::string_view procedure_name) {
  if (procedure_name == "algo.wcc" || procedure_name == "algo.scc") return "componentId";
  if (procedure_name == "algo.pageRank") return "score";
  return nullptr;
}

// The names the rows bind the field under: the field's own name without
// chosen bindings.
std::vector<std::string_view> names_of_field(const AlgoProcedureOperator::Output& output, std::string_view field) {
  if (!output.bindings) return {field};
  std::vector<std::string_view> names;
  for (const auto& [f, name] : *output.bindings) {
    if (f == field) names.emplace_back(name);
  }
  return names;
}

// The slots of the names "node" and the number are bound under.
NodeRowShape node_row_shape(std::string_view procedure_name, const AlgoProcedureOperator::Output& output) {
  const char* number = node_row_number_name(procedure_name);
  if (number == nullptr) return {};
  auto layout = std::make_shared<SlotLayout>();
  NodeRowShape shape;
  // A procedure binds at most a handful of names, far below the layout's bound.
  for (std::string_view name : names_of_field(output, "node")) shape.node_slots.push_back(*layout->add(name));
  for (std::string_view name : names_of_field(output, number)) shape.number_slots.push_back(*layout->add(name));
  shape.layout = std::move(layout);
  return shape;
}

// The first row of a one-row batch, the end, or the error.
RowResult first_row(BatchResult batch) {
  if (!batch) return std::unexpected(std::move(batch.error()));
  if (!batch->has_value()) return end_of_rows();
  return std::optional<Record>(std::move((*batch)->rows.front()));
}

Record node_row(const NodeRowShape& shape, const Value& node, const Value& number) {
  Record row(shape.layout);
  for (uint32_t slot : shape.node_slots) row.set_slot(slot, node);
  for (uint32_t slot : shape.number_slots) row.set_slot(slot, number);
  return row;
}

// The positions 0..n-1 in ascending key order, ties in ascending position.
// Keys below 4n (component ids) are placed by one counting pass; others by
// a stable least-significant-byte-first radix sort that skips the bytes
// every key shares.
std::vector<uint64_t> order_by_key(std::span<const uint64_t> keys) {
  const uint64_t n = keys.size();
  const uint64_t largest = n == 0 ? 0 : *std::max_element(keys.begin(), keys.end());
  if (largest < 4 * n) {
    std::vector<uint64_t> start(largest + 2, 0);
    for (uint64_t key : keys) ++start[key + 1];
    for (uint64_t k = 0; k <= largest; ++k) start[k + 1] += start[k];
    std::vector<uint64_t> order(n);
    for (uint64_t i = 0; i < n; ++i) order[start[keys[i]]++] = i;
    return order;
  }
  struct Keyed {
    uint64_t key;
    uint64_t position;
  };
  std::vector<Keyed> items(n);
  for (uint64_t i = 0; i < n; ++i) items[i] = {keys[i], i};
  constexpr int kBytes = 8;
  std::vector<std::array<uint64_t, 256>> counts(kBytes);
  for (auto& count : counts) count.fill(0);
  for (const Keyed& item : items) {
    for (int b = 0; b < kBytes; ++b) ++counts[b][(item.key >> (8 * b)) & 0xff];
  }
  std::vector<Keyed> scratch(n);
  for (int b = 0; b < kBytes; ++b) {
    auto& count = counts[b];
    if (std::any_of(count.begin(), count.end(), [&](uint64_t c) { return c == n; })) continue;
    uint64_t at = 0;
    for (uint64_t& c : count) at += std::exchange(c, at);
    for (const Keyed& item : items) scratch[count[(item.key >> (8 * b)) & 0xff]++] = item;
    items.swap(scratch);
  }
  std::vector<uint64_t> order(n);
  for (uint64_t i = 0; i < n; ++i) order[i] = items[i].position;
  return order;
}

// Ascending order of these keys is highest score first, NaN after every
// number; 0.0 and -0.0 tie.
uint64_t descending_score_key(double score) {
  if (std::isnan(score)) return std::numeric_limits<uint64_t>::max();
  const uint64_t bits = std::bit_cast<uint64_t>(canonical_float(score));
  const uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  return ~ascending;
}

// Every node of a view the cache hands out has a visible record: the
// builder takes only such nodes, and the view is handed out only while the
// store is unchanged.
[[maybe_unused]] bool every_node_present(const GraphStore& store, const GraphView& view) {
  return std::all_of(view.node_ids.begin(), view.node_ids.end(), [&](NodeId id) { return store.contains_node(id); });
}

// A NodeId position; the signature requires it and takes ids of 0 or more.
NodeId node_id_at(const ProcedureArguments& args, size_t i) {
  const std::optional<int64_t> id = args.integer(i);
  assert(id.has_value() && *id >= 0);
  return NodeId{static_cast<uint64_t>(id.value_or(0))};
}

// The value of an algorithm the call's stop may end, or the stop's error.
template <typename T>
EvalResult<T> unless_stopped(Stoppable<T> outcome) {
  if (!outcome) return std::unexpected(stopped_work_error());
  return std::move(*outcome);
}

// The rows of algo.mst for a spanning tree: first the one with the tree's
// total weight, then one per edge in the order taken (its ends as the
// nodes' current records, null for one gone, and its weight); every row
// binds the four fields, under the names `output` chooses. Each row is a
// step of the call's stop (count_query_step): the stop's error once it
// said so.
EvalResult<std::vector<Record>> spanning_tree_rows(const MstResult& tree, const GraphStore& store,
                                                   const AlgoProcedureOutput& output) {
  std::vector<Record> rows;
  rows.reserve(tree.edges.size() + 1);
  // Every row binds the four names, so that YIELD can name any of them.
  auto add = [&](Value source, Value target, Value weight, Value total) {
    Record& row = rows.emplace_back();
    for (auto [field, value] : {std::pair{"source", &source}, std::pair{"target", &target},
                                std::pair{"weight", &weight}, std::pair{"total_weight", &total}}) {
      for (std::string_view name : names_of_field(output, field)) row.insert(std::string(name), *value);
    }
  };
  add(Value::null(), Value::null(), Value::null(), Value::floating(tree.total_weight));
  for (const MstEdge& edge : tree.edges) {
    // A row of four bindings and two copied node records: a step.
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    add(node_or_null(store, edge.from), node_or_null(store, edge.to), Value::floating(edge.weight), Value::null());
  }
  return rows;
}

struct Runner {
  const ProcedureArguments& args;
  const GraphStore& store;
  GraphViewCache& cache;
  const AlgoProcedureOperator::Output& output;
  const NodeRowShape& shape;
  // The call's stop, asked by the algorithms as they work.
  const StopCheck stop = query_stop_callback();

  // The view, built (when the cache has none) hearing the call's stop: the
  // stop's error when it said so.
  EvalResult<std::shared_ptr<const GraphView>> view(std::optional<std::string_view> label = std::nullopt,
                                                    std::optional<std::string_view> type = std::nullopt,
                                                    std::optional<std::string_view> weight = std::nullopt) const {
    return unless_stopped(cache.view(store, label, type, weight, stop));
  }

  // Binds the field under each of its names.
  void bind(Record& row, std::string_view field, const Value& value) const {
    for (std::string_view name : names_of_field(output, field)) row.insert(std::string(name), value);
  }

  Results single_row(const char* field, Value value) const {
    Results results;
    bind(results.records.emplace_back(), field, std::move(value));
    return results;
  }

  Results path_rows(const std::optional<PathResult>& path) const {
    if (!path) return {};
    PropertyValue::Array ids;
    ids.reserve(path->path.size());
    for (NodeId id : path->path) ids.emplace_back(static_cast<int64_t>(id.value));
    Results results;
    Record& row = results.records.emplace_back();
    bind(row, "path", Value::property(PropertyValue(std::move(ids))));
    bind(row, "cost", Value::floating(path->distance));
    return results;
  }

  // One row per node of the view, in `order` (dense indexes), with
  // number(i) for node i: kept as arrays when nodes are bound as
  // references, else made into rows now (each with a copy of the node's
  // record).
  template <typename Number>
  EvalResult<Results> node_rows(const GraphView& v, const std::vector<uint64_t>& order, Number&& number) const {
    assert(every_node_present(store, v));
    Results results;
    if (output.node_references) {
      NodeRows& rows = results.per_node;
      rows.nodes.reserve(order.size());
      for (uint64_t i : order) {
        rows.nodes.push_back(v.node_ids[i]);
        using N = std::decay_t<decltype(number(i))>;
        if constexpr (std::is_same_v<N, double>) rows.floats.push_back(number(i));
        else rows.integers.push_back(number(i));
      }
      return results;
    }
    results.records.reserve(order.size());
    for (uint64_t i : order) {
      // Each row copies its node's record: a step of the call's stop.
      if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
      Value node;
      if (!shape.node_slots.empty()) {
        auto record = node_value(store, v.node_ids[i]);
        assert(record.has_value());
        node = std::move(*record);
      }
      const auto n = number(i);
      Value value;
      if constexpr (std::is_same_v<std::decay_t<decltype(n)>, double>) value = Value::floating(n);
      else value = Value::integer(n);
      results.records.push_back(node_row(shape, node, value));
    }
    return results;
  }

  // Rows ordered by component id; the nodes of one component in view order.
  EvalResult<Results> component_rows(const GraphView& v, const std::vector<uint64_t>& component) const {
    const std::vector<uint64_t> order = order_by_key(component);
    return node_rows(v, order, [&](uint64_t i) { return static_cast<int64_t>(component[i]); });
  }

  EvalResult<Results> wcc() const {
    auto v = view(args.text(0), args.text(1));
    if (!v) return std::unexpected(std::move(v.error()));
    auto component = unless_stopped(weak_component_ids(**v, stop));
    if (!component) return std::unexpected(std::move(component.error()));
    return component_rows(**v, *component);
  }

  EvalResult<Results> scc() const {
    auto v = view(args.text(0), args.text(1));
    if (!v) return std::unexpected(std::move(v.error()));
    auto component = unless_stopped(strong_component_ids(**v, stop));
    if (!component) return std::unexpected(std::move(component.error()));
    return component_rows(**v, *component);
  }

  EvalResult<Results> page_rank() const {
    PageRankConfig config{.damping = 0.85, .max_iterations = 20, .tolerance = 0.0001,
                          .distribute_dangling = true};
    const PropertyMap& options = args.options();
    if (const PropertyValue* v = property_map_get(options, "iterations")) {
      config.max_iterations = static_cast<uint64_t>(v->as_integer());
    }
    if (const PropertyValue* v = property_map_get(options, "damping")) config.damping = v->as_float();
    if (const PropertyValue* v = property_map_get(options, "tolerance")) config.tolerance = v->as_float();
    assert(check_page_rank_config("algo.pageRank", ArgumentPlace::Option, config).has_value());
    auto v = view(args.text(0), args.text(1));
    if (!v) return std::unexpected(std::move(v.error()));
    auto ranked = unless_stopped(page_rank_scores(**v, config, stop));
    if (!ranked) return std::unexpected(std::move(ranked.error()));
    const std::vector<double>& scores = *ranked;
    std::vector<uint64_t> keys(scores.size());
    for (size_t i = 0; i < scores.size(); ++i) keys[i] = descending_score_key(scores[i]);
    const std::vector<uint64_t> order = order_by_key(keys);
    return node_rows(**v, order, [&](uint64_t i) { return scores[i]; });
  }

  EvalResult<Results> mst() const {
    auto v = view(std::nullopt, std::nullopt, args.text(0));
    if (!v) return std::unexpected(std::move(v.error()));
    auto spanning = unless_stopped(minimum_spanning_tree(**v, stop));
    if (!spanning) return std::unexpected(std::move(spanning.error()));
    auto rows = spanning_tree_rows(*spanning, store, output);
    if (!rows) return std::unexpected(std::move(rows.error()));
    Results results;
    results.records = std::move(*rows);
    return results;
  }

  EvalResult<Results> max_flow() const {
    auto v = view(std::nullopt, std::nullopt, args.text(2));
    if (!v) return std::unexpected(std::move(v.error()));
    auto flow = unless_stopped(compute_max_flow(**v, node_id_at(args, 0), node_id_at(args, 1), stop));
    if (!flow) return std::unexpected(std::move(flow.error()));
    return single_row("max_flow", Value::floating(flow->value_or(0.0)));
  }

  EvalResult<Results> found_path_rows(Stoppable<std::optional<PathResult>> found) const {
    auto path = unless_stopped(std::move(found));
    if (!path) return std::unexpected(std::move(path.error()));
    return path_rows(*path);
  }

  EvalResult<Results> shortest_path() const {
    std::optional<std::string_view> weight;
    if (const PropertyValue* v = property_map_get(args.options(), "weight_property")) weight = v->as_string();
    auto v = view(std::nullopt, std::nullopt, weight);
    if (!v) return std::unexpected(std::move(v.error()));
    const NodeId source = node_id_at(args, 0);
    const NodeId target = node_id_at(args, 1);
    return found_path_rows(weight ? dijkstra_shortest_path(**v, source, target, stop)
                                  : bfs_shortest_path(**v, source, target, stop));
  }

  EvalResult<Results> weighted_path() const {
    assert(args.text(2).has_value());
    auto v = view(std::nullopt, std::nullopt, args.text(2));
    if (!v) return std::unexpected(std::move(v.error()));
    return found_path_rows(dijkstra_shortest_path(**v, node_id_at(args, 0), node_id_at(args, 1), stop));
  }

  // Rows made whole by a procedure under its field names, bound under the
  // chosen names (null for a field a row lacks).
  Results field_rows(std::vector<Record> rows) const {
    Results results;
    if (!output.bindings) {
      results.records = std::move(rows);
      return results;
    }
    results.records.reserve(rows.size());
    for (const Record& fields : rows) {
      Record& row = results.records.emplace_back();
      for (const auto& [field, name] : *output.bindings) {
        const Value* value = fields.get(field);
        row.insert(name, value != nullptr ? *value : Value::null());
      }
    }
    return results;
  }

  EvalResult<Results> triangle_count() const {
    auto v = view(args.text(0), args.text(1));
    if (!v) return std::unexpected(std::move(v.error()));
    auto triangles = unless_stopped(count_triangles(**v, stop));
    if (!triangles) return std::unexpected(std::move(triangles.error()));
    return single_row("triangles", Value::integer(static_cast<int64_t>(*triangles)));
  }
};

}  // namespace

AlgoProcedureOperator::AlgoProcedureOperator(std::string procedure_name, std::vector<Expression> arguments,
                                             GraphViewCache* cache, Output output,
                                             std::shared_ptr<const ArgumentRow> argument)
    : procedure_name_(std::move(procedure_name)),
      procedure_(Procedure::Unknown),
      signature_(procedure_signature(procedure_name_)),
      arguments_(std::move(arguments)),
      argument_(std::move(argument)),
      cache_(cache != nullptr ? cache : &shared_graph_view_cache()),
      output_(std::move(output)),
      node_row_shape_(node_row_shape(procedure_name_, output_)) {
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
    if (procedure_name_ == name) procedure_ = procedure;
  }
}

bool AlgoProcedureOperator::is_mutating() const { return procedure_ == Procedure::OrSolve; }

void AlgoProcedureOperator::reset() {
  executed_ = false;
  results_ = Results{};
  cursor_ = 0;
}

RowResult AlgoProcedureOperator::next(const GraphStore& store) { return first_row(pull(store, nullptr, {}, 1)); }

RowResult AlgoProcedureOperator::next_mut(GraphStore& store, std::string_view graph) {
  return first_row(pull(store, &store, graph, 1));
}

BatchResult AlgoProcedureOperator::next_batch(const GraphStore& store, size_t n) {
  return pull(store, nullptr, {}, n);
}

BatchResult AlgoProcedureOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  return pull(store, &store, graph, n);
}

BatchResult AlgoProcedureOperator::pull(const GraphStore& store, GraphStore* writable, std::string_view graph,
                                        size_t n) {
  if (n == 0) return end_of_batches();
  if (!executed_) {
    auto results = run(store, writable, graph);
    if (!results) return std::unexpected(std::move(results.error()));
    results_ = std::move(*results);
    cursor_ = 0;
    executed_ = true;
  }
  const size_t count = std::min<size_t>(n, results_.size() - cursor_);
  if (count == 0) return end_of_batches();
  RecordBatch batch;
  batch.rows.reserve(count);
  for (size_t i = 0; i < count; ++i) batch.rows.push_back(take_row(cursor_++));
  return std::optional<RecordBatch>(std::move(batch));
}

// Each row is handed out once: reset() drops the buffer and runs the
// procedure again.
Record AlgoProcedureOperator::take_row(size_t i) {
  if (i < results_.records.size()) return std::move(results_.records[i]);
  const NodeRows& rows = results_.per_node;
  const size_t at = i - results_.records.size();
  assert(at < rows.nodes.size());
  const Value number = rows.floats.empty() ? Value::integer(rows.integers[at]) : Value::floating(rows.floats[at]);
  return node_row(node_row_shape_, Value::node_ref(rows.nodes[at]), number);
}

EvalResult<AlgoProcedureOperator::Results> AlgoProcedureOperator::run(const GraphStore& store, GraphStore* writable,
                                                                      std::string_view graph) const {
  if (procedure_ == Procedure::Unknown) return runtime_error("Unknown algorithm: " + procedure_name_);
  if (procedure_ == Procedure::OrSolve && writable == nullptr) {
    return runtime_error("algo.or.solve requires write access (MutQueryExecutor)");
  }
  assert(signature_ != nullptr);
  const Record empty;
  const Record& row = argument_ != nullptr && argument_->row ? *argument_->row : empty;
  auto args = ProcedureArguments::evaluate(*signature_, arguments_, row, store);
  if (!args) return std::unexpected(std::move(args.error()));
  const Runner runner{*args, store, *cache_, output_, node_row_shape_};
  switch (procedure_) {
    case Procedure::Wcc: return runner.wcc();
    case Procedure::Scc: return runner.scc();
    case Procedure::PageRank: return runner.page_rank();
    case Procedure::Mst: return runner.mst();
    case Procedure::MaxFlow: return runner.max_flow();
    case Procedure::ShortestPath: return runner.shortest_path();
    case Procedure::WeightedPath: return runner.weighted_path();
    case Procedure::TriangleCount: return runner.triangle_count();
    case Procedure::OrSolve: {
      auto rows = run_or_solve(args->options(), *writable, graph);
      if (!rows) return std::unexpected(std::move(rows.error()));
      return runner.field_rows(std::move(*rows));
    }
    case Procedure::Unknown: break;
  }
  return runtime_error("Unknown algorithm: " + procedure_name_);
}

OperatorPtr make_algo_procedure(std::string procedure_name, std::vector<Expression> arguments,
                                AlgoProcedureOperator::Output output, std::shared_ptr<const ArgumentRow> argument) {
  return std::make_unique<AlgoProcedureOperator>(std::move(procedure_name), std::move(arguments), nullptr,
                                                 std::move(output), std::move(argument));
}

}  // namespace kestravel
