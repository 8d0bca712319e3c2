// The graph-algorithm procedures: CALL algo.<name>(...).
//
// AlgoProcedureOperator is a leaf. On its first pull it runs the named
// procedure, buffers every row it gives and then hands them out one per
// pull; the end follows the last row and stays until reset(), which drops
// the rows so that the next pull runs the procedure again over the store as
// it is then. A failing run returns its error and keeps nothing: the next
// pull runs again. Nothing here checks the query deadline.
//
// The procedures (names compared exactly; arguments by position, from 1,
// read as algo_procedures_args.h says; later arguments are ignored):
//   algo.wcc(label?, type?)      rows {node, componentId}, by componentId
//   algo.scc(label?, type?)      the same, strongly connected
//   algo.pageRank(label?, type?, {iterations, damping}...)
//                                rows {node, score}, highest score first;
//                                every map argument is read, later maps
//                                overriding earlier ones key by key; damping
//                                must be a Float and iterations an Integer
//                                (negative means 0, above 10000 refused);
//                                tolerance 0.0001, dangling rank spread
//   algo.mst(weight?)            {total_weight} first, then one row per tree
//                                edge {source, target, weight} in the order
//                                taken; every row binds all four names, null
//                                where it has none
//   algo.maxFlow(source, sink, capacity?)   one row {max_flow}, 0.0 when an
//                                id is not in the graph
//   algo.shortestPath(source, target, {weight_property}?)  breadth-first, or
//                                Dijkstra with a weight property
//   algo.weightedPath(source, target, weight)   Dijkstra
//                                both: one row {path, cost} (path a list of
//                                Integer ids, source first) or none
//   algo.triangleCount(label?, type?)   one row {triangles}
//   algo.or.solve({config})      write pulls only: see or_solve.h
// Nodes are bound as Node values (a copy of the record) unless the
// operator is told to bind references (NodeRef, the id; what the planner
// asks for). Every node of the view has a record: views come from the cache,
// which hands out only views of the store as it is. The operator
// can also be told which fields its rows carry (the planner names the
// YIELD's fields), so that a field nobody reads is never made. Rows that
// tie keep the view's node order; NaN scores come after every number.
//
// Rows of one per node (wcc, scc, pageRank) bound as references are kept
// as (node, number) arrays in output order and made into Records only when
// pulled; the other rows are made whole when the procedure runs.
//
// Errors (ExecutionError): "Unknown algorithm: {}" (RuntimeError) for any
// other name; "algo.or.solve requires write access (MutQueryExecutor)"
// (RuntimeError) when algo.or.solve is pulled read-only; "maxFlow requires
// source and sink", "shortestPath requires source and target",
// "weightedPath requires source, target, and weight property"
// (RuntimeError); "Source must be integer ID", "Sink must be integer ID",
// "Target must be integer ID", "Weight property must be a string"
// (TypeError); the refusals of check_page_rank_config (algo/pagerank.h),
// "PageRank iterations must be at most 10000, got {}" among them
// (RuntimeError). Checks run in that order: count, source, the second id,
// the weight.
//
// Views: the procedures take their GraphView from a GraphViewCache
// (algo/view_cache.h; the process-wide one unless another is given), built
// under the caller's store lock; the algorithm then runs on the view alone.
// EXPLAIN: "Unknown", no details.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphViewCache;

// What the rows of an algorithm procedure carry. By default every field of
// the procedure under its own name, nodes as Node values.
struct AlgoProcedureOutput {
  // (field, name) pairs: each field the rows bind and the name it is bound
  // under (a field may be bound under several names; fields not listed are
  // left out); nullopt: every field under its own name.
  std::optional<std::vector<std::pair<std::string, std::string>>> bindings;
  // Nodes as NodeRef values instead of copies of their records.
  bool node_references = false;
};

// The fields the named procedure's rows bind, in the order of the table
// above; empty for a name no procedure has and for algo.or.solve.
std::vector<std::string_view> algo_procedure_fields(std::string_view procedure_name);

class AlgoProcedureOperator final : public PhysicalOperator {
 public:
  using Output = AlgoProcedureOutput;

  // `cache` must outlive the operator; nullptr means the process-wide one.
  AlgoProcedureOperator(std::string procedure_name, std::vector<Expression> arguments,
                        GraphViewCache* cache = nullptr, Output output = {});

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  void reset() override;
  // True for algo.or.solve only.
  bool is_mutating() const override;

  // The operator's buffers, public only so that its helpers can name them.
  //
  // One row per node: the nodes in output order and each one's number (the
  // component id, or the score).
  struct NodeRows {
    std::vector<NodeId> nodes;
    std::vector<int64_t> integers;  // componentId, aligned with nodes
    std::vector<double> floats;     // score, aligned with nodes
  };
  // The rows of one run: `records` made whole, then `per_node`'s rows.
  struct Results {
    std::vector<Record> records;
    NodeRows per_node;
    size_t size() const { return records.size() + per_node.nodes.size(); }
  };
  // The layout and slots of the rows made from NodeRows (each node and
  // number bound in every slot listed); fixed at construction.
  struct NodeRowShape {
    std::shared_ptr<const SlotLayout> layout;
    std::vector<uint32_t> node_slots;
    std::vector<uint32_t> number_slots;
  };

 private:
  enum class Procedure : uint8_t {
    Wcc,
    Scc,
    PageRank,
    Mst,
    MaxFlow,
    ShortestPath,
    WeightedPath,
    TriangleCount,
    OrSolve,
    Unknown,
  };

  // Runs the procedure unless it has run (`writable` is the store on the
  // write path, nullptr on the read path); then hands out up to n rows.
  BatchResult pull(const GraphStore& store, GraphStore* writable, std::string_view graph, size_t n);
  EvalResult<Results> run(const GraphStore& store, GraphStore* writable, std::string_view graph) const;
  // Row i of the results: moved out of `records`, or made from `per_node`.
  Record take_row(size_t i);

  std::string procedure_name_;
  Procedure procedure_;
  std::vector<Expression> arguments_;
  GraphViewCache* cache_;
  Output output_;
  NodeRowShape node_row_shape_;
  Results results_;
  uint64_t cursor_ = 0;
  bool executed_ = false;
};

// What the planner builds for CALL algo.<name>(arguments): an operator in
// its initial state. Every name beginning with "algo." is accepted; an
// unknown one fails when pulled.
OperatorPtr make_algo_procedure(std::string procedure_name, std::vector<Expression> arguments,
                                AlgoProcedureOutput output = {});

}  // namespace kestravel
