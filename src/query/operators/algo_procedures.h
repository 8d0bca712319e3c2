// The graph-algorithm procedures: CALL algo.<name>(...).
//
// AlgoProcedureOperator is a leaf. On its first pull it runs the named
// procedure, buffers every row it gives and then hands them out one per
// pull; the end follows the last row and stays until reset(), which drops
// the rows so that the next pull runs the procedure again over the store as
// it is then. A failing run returns its error and keeps nothing: the next
// pull runs again. Nothing here checks the query deadline.
//
// The procedures (names compared exactly), with the arguments and fields of
// their signatures (procedure_signatures.h); the arguments are evaluated
// and checked on each run (ProcedureArguments, algo_procedures_args.h)
// against the argument row the operator is given (the row before the CALL
// that an apply hands in), or an empty row:
//   algo.wcc(label?, type?)      rows {node, componentId}, by componentId
//   algo.scc(label?, type?)      the same, strongly connected
//   algo.pageRank(label?, type?, {iterations, damping, tolerance}?)
//                                rows {node, score}, highest score first;
//                                the options (kPageRankOptions) may stand in
//                                any position, later maps overriding earlier
//                                ones key by key; defaults 20 iterations,
//                                damping 0.85, tolerance 0.0001; dangling
//                                rank spread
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
//   algo.or.solve({config})      write pulls only: see or_solve.h; its row
//                                binds all five fields, null where it has
//                                none
// Direction: shortestPath, weightedPath, maxFlow, scc and pageRank follow
// each relationship from its start node to its end node only (as stored;
// no row when that finds no path); wcc, triangleCount and mst take
// relationships either way.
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
// (RuntimeError) when algo.or.solve is pulled read-only; the refusals of
// the arguments (RuntimeErrors, algo_procedures_args.h), "algo.pageRank:
// option iterations must be an integer from 0 to 10000, got 10001" among
// them; an argument's evaluation error unchanged.
//
// Views: the procedures take their GraphView from a GraphViewCache
// (algo/view_cache.h; the process-wide one unless another is given), built
// under the caller's store lock; the algorithm then runs on the view alone.
// EXPLAIN: "AlgoProcedure" with the procedure's name.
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
struct ArgumentRow;
struct ProcedureSignature;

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

class AlgoProcedureOperator final : public PhysicalOperator {
 public:
  using Output = AlgoProcedureOutput;

  // `cache` must outlive the operator; nullptr means the process-wide one.
  // `argument`: the row the arguments are evaluated against while it holds
  // one; none, or an empty one, means an empty row.
  AlgoProcedureOperator(std::string procedure_name, std::vector<Expression> arguments,
                        GraphViewCache* cache = nullptr, Output output = {},
                        std::shared_ptr<const ArgumentRow> argument = nullptr);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  void reset() override;
  // True for algo.or.solve only.
  bool is_mutating() const override;
  PlanDescription describe() const override { return {"AlgoProcedure", procedure_name_, {}}; }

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
  // Null for a name no procedure has.
  const ProcedureSignature* signature_;
  std::vector<Expression> arguments_;
  std::shared_ptr<const ArgumentRow> argument_;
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
                                AlgoProcedureOutput output = {},
                                std::shared_ptr<const ArgumentRow> argument = nullptr);

}  // namespace kestravel
