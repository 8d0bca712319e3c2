// The executors: one parsed statement in, its rows out.
//
// The engine makes a new executor for every statement. The executor writes
// the parameters and SKIP/LIMIT counts into a copy of the tree when there
// are any (parameters.h; otherwise it plans the tree as given), has it
// planned (plan_query) and pulls the root operator in batches of BATCH_SIZE
// rows until it is exhausted. On the read path a statement may instead run
// from a plan kept from an earlier call (with_plans, plan_cache.h), which
// reads the parameters as it runs; results and errors are the same.
//
// QueryExecutor, the read path: never changes the store. A statement marked
// EXPLAIN returns its plan text (plan_text.h) and runs nothing, also when it
// writes; any other statement (or UNION part) that writes is refused with
// the RuntimeError kReadOnlyRefusal ("Read-only query refused: the
// statement changes the graph"), PROFILE included. PROFILE runs the statement and returns the
// plan, the row count, the running time and the statistics instead of the
// rows (the UNION parts of a PROFILE statement are neither run nor counted).
// With a deadline (with_timeout), the deadline and the executor's clock are
// put in the thread's stop cell (QUERY_STOP) for the whole statement
// (parameter substitution, planning, rendering a plan and pulling rows),
// where the long loops of each find them, and compared with the clock after
// every batch: once passed, the RuntimeError "Query timed out"
// (query_timed_out, the one text of every deadline check) ends the
// statement.
//
// Both paths: the call's cancel flag, when the caller put one in the stop
// cell (CallCancelScope), is checked after every batch and by the long loops
// below; once set, the RuntimeError "Query cancelled" ends the statement.
//
// MutQueryExecutor, the write path: pulls with the writing pull and the
// graph name, without a deadline; EXPLAIN returns the plan and changes
// nothing; PROFILE runs as if unmarked. It returns the rows only when the
// statement has a RETURN clause or ends with a CALL, else the empty
// result. Freed ids are held back from reuse for the whole statement.
// Statements are all-or-nothing: the executor opens an undo scope on the
// store (GraphStore::open_undo) for every statement, EXPLAIN included, and
// commits it only when the statement succeeds. When anything fails
// (planning, an operator, a store write, a UNION part, a write inside
// FOREACH, MERGE or a procedure, a timeout or a cancellation) or memory
// runs out anywhere in the statement (std::bad_alloc), every change the
// statement made is taken back before the error is returned; memory that
// ran out comes back as the OutOfMemory error ("Out of memory: the
// statement changed nothing"), on the read path too. Schema statements
// (index, constraint and vector index creation or removal) are statements
// of their own and make their one change after all their checks, so a
// failing one has changed nothing and they are not recorded.
//
// UNION, on both paths: the parts are planned and run one after the other
// and their rows appended to the first query's. UNION mixed with UNION ALL
// fails with the PlanningError "Invalid combination of UNION and UNION ALL",
// a part with other column names with "All sub queries in a UNION must have
// the same column names"; without ALL, rows equal to an earlier row (same
// names bound to values with the same debug text) are dropped.
//
// Errors of planning and of the operators are returned unchanged; an error
// drops the rows gathered so far and, on the write path, every change the
// statement made (the store is left as it was before the statement). The
// executor holds references to the store (and the graph name it
// was given is copied); it must not outlive the store.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "graph/property.h"
#include "query/engine/execution_result.h"
#include "query/engine/executor_clock.h"
#include "query/planner/planner.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;
class StatementPlans;

class QueryExecutor {
 public:
  explicit QueryExecutor(const GraphStore& store, MonotonicClock clock = &monotonic_now)
      : store_(store), clock_(clock) {}
  // Not copied: it may point at its own parameters.
  QueryExecutor(const QueryExecutor&) = delete;
  QueryExecutor& operator=(const QueryExecutor&) = delete;

  // Replaces the parameters.
  QueryExecutor& with_params(PropertyMap params) {
    owned_params_ = std::move(params);
    params_ = &owned_params_;
    return *this;
  }
  // Replaces the parameters with the caller's map, not copied: it must
  // outlive the executor.
  QueryExecutor& with_params_of(const PropertyMap& params) {
    params_ = &params;
    return *this;
  }
  // Replaces the planner settings (the heuristic planner by default).
  QueryExecutor& with_planner(const Planner& planner) {
    planner_ = planner;
    return *this;
  }
  // Sets the deadline to now (on the executor's clock) plus the duration.
  QueryExecutor& with_timeout(DeadlineClock::duration duration) {
    deadline_ = clock_() + duration;
    return *this;
  }
  // Hands the statement's rows to `sink` (which must outlive the executor)
  // instead of returning them: execute() then returns the columns and no
  // rows. A statement without UNION parts hands each batch over as it is
  // pulled (a timed-out statement has handed over the rows before the
  // deadline); any other hands over its rows once it has them all.
  QueryExecutor& with_row_sink(RowSink* sink) {
    sink_ = sink;
    return *this;
  }
  // Runs the statement from a plan kept in `plans` (plan_cache.h; nullptr:
  // none), which must belong to the statement given to execute() and
  // outlive the executor. When the rows go to a row sink (with_row_sink;
  // so no row of the plan outlives the run) and the statement can be
  // planned without its parameters' values (StatementPlans::reusable, the
  // heuristic planner, every parameter it reads given), it is planned with
  // the parameters left in the tree, once per key, and the tree kept after
  // each run; the
  // parameters are read from the thread's parameter cell
  // (parameter_scope.h) while it plans and runs. Any other call, and a key
  // whose planning fails or writes, takes the ordinary way, so errors are
  // those of planning with the values written in.
  QueryExecutor& with_plans(StatementPlans* plans) {
    plans_ = plans;
    return *this;
  }

  // Runs the statement; `query` is not changed.
  EvalResult<ExecutionResult> execute(const ParsedQuery& query) const;

  // Pulls the planned tree to its end with the read pull under the deadline;
  // the rows and the planned column names. Consumes the plan.
  EvalResult<ExecutionResult> collect_rows(PlannedQuery planned) const;

 private:
  EvalResult<ExecutionResult> profile(PlannedQuery planned) const;
  // execute() without the sink's hand-over of a whole result; the rows
  // pulled go to `stream` when it is not nullptr, and `streamed` tells
  // whether they did (EXPLAIN and PROFILE pull none).
  EvalResult<ExecutionResult> run(const ParsedQuery& query, RowSink* stream, bool& streamed) const;
  // run() from a kept plan; none when the call takes the ordinary way.
  std::optional<EvalResult<ExecutionResult>> run_kept(const ParsedQuery& query, RowSink* stream,
                                                      bool& streamed) const;
  // collect_rows of the tree under `root`, each batch handed to `stream`
  // instead of kept when it is not nullptr; the tree is left pulled.
  EvalResult<ExecutionResult> pull_rows(PhysicalOperator& root, const std::vector<std::string>& columns,
                                        RowSink* stream) const;

  const GraphStore& store_;
  MonotonicClock clock_;
  PropertyMap owned_params_;
  const PropertyMap* params_ = &owned_params_;
  Planner planner_;
  std::optional<DeadlineClock::time_point> deadline_;
  RowSink* sink_ = nullptr;
  StatementPlans* plans_ = nullptr;
};

class MutQueryExecutor {
 public:
  MutQueryExecutor(GraphStore& store, std::string graph) : graph_(std::move(graph)), store_(store) {}

  // Replaces the parameters.
  MutQueryExecutor& with_params(PropertyMap params) {
    params_ = std::move(params);
    return *this;
  }
  // Replaces the planner settings (the heuristic planner by default).
  MutQueryExecutor& with_planner(const Planner& planner) {
    planner_ = planner;
    return *this;
  }

  // Runs the statement; `query` is not changed.
  EvalResult<ExecutionResult> execute(const ParsedQuery& query) const;

  // Pulls the planned tree to its end with the writing pull; every row and
  // the planned column names. Consumes the plan. With `keep_rows` false the
  // rows are dropped batch by batch as they come (a statement that gives
  // none back): the writes and errors are the same, only the columns are
  // returned.
  EvalResult<ExecutionResult> collect_rows(PlannedQuery planned, bool keep_rows = true) const;

 private:
  // execute() without the undo scope.
  EvalResult<ExecutionResult> run(const ParsedQuery& query) const;

  std::string graph_;
  Planner planner_;
  GraphStore& store_;
  PropertyMap params_;
};

}  // namespace kestravel
