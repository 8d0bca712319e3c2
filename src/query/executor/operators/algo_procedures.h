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
//   algo.scc()                   the same over the whole graph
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
//   algo.triangleCount()         one row {triangles}
//   algo.or.solve({config})      write pulls only: see or_solve.h
// Nodes are bound as Node values (a copy of the record); ids of nodes that
// no longer exist are skipped. Rows that tie keep the algorithm's order,
// which is not defined; NaN scores come after every number.
//
// Errors (ExecutionError): "Unknown algorithm: {}" (RuntimeError) for any
// other name; "algo.or.solve requires write access (MutQueryExecutor)"
// (RuntimeError) when algo.or.solve is pulled read-only; "maxFlow requires
// source and sink", "shortestPath requires source and target",
// "weightedPath requires source, target, and weight property"
// (RuntimeError); "Source must be integer ID", "Sink must be integer ID",
// "Target must be integer ID", "Weight property must be a string"
// (TypeError); "PageRank iterations must be at most 10000, got {}"
// (RuntimeError). Checks run in that order: count, source, the second id,
// the weight.
//
// Views: the procedures take their GraphView from a GraphViewCache
// (algo/view_cache.h; the process-wide one unless another is given), built
// under the caller's store lock; the algorithm then runs on the view alone.
// EXPLAIN: "Unknown", no details.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "query/executor/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphViewCache;

// The most PageRank iterations a call may ask for.
inline constexpr int64_t kMaxPageRankIterations = 10000;

class AlgoProcedureOperator final : public PhysicalOperator {
 public:
  // `cache` must outlive the operator; nullptr means the process-wide one.
  AlgoProcedureOperator(std::string procedure_name, std::vector<Expression> arguments,
                        GraphViewCache* cache = nullptr);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  // True for algo.or.solve only.
  bool is_mutating() const override;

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

  // Runs the procedure unless it has run; then hands out the next row.
  // `writable` is the store on the write path, nullptr on the read path.
  RowResult pull(const GraphStore& store, GraphStore* writable, std::string_view graph);
  EvalResult<std::vector<Record>> run(const GraphStore& store, GraphStore* writable,
                                      std::string_view graph) const;

  std::string procedure_name_;
  Procedure procedure_;
  std::vector<Expression> arguments_;
  GraphViewCache* cache_;
  std::vector<Record> results_;
  uint64_t cursor_ = 0;
  bool executed_ = false;
};

// What the planner builds for CALL algo.<name>(arguments): an operator in
// its initial state. Every name beginning with "algo." is accepted; an
// unknown one fails when pulled.
OperatorPtr make_algo_procedure(std::string procedure_name, std::vector<Expression> arguments);

}  // namespace kestravel
