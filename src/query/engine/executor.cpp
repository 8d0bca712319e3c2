#include "query/engine/executor.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "graph/store.h"
#include "query/engine/parameters.h"
#include "query/engine/plan_cache.h"
#include "query/engine/plan_text.h"
#include "query/eval/deadline.h"
#include "query/eval/parameter_scope.h"
#include "query/operators/schema_ops.h"

namespace kestravel {

namespace {

std::unexpected<ExecutionError> write_refused() { return std::unexpected(read_only_refusal()); }

// Keeps the first of each set of equal rows: rows whose values are equal as
// keys (key_eq, the equality of DISTINCT and grouping) column by column, a
// column the row does not bind counting as null.
void drop_duplicate_rows(std::vector<Record>& rows, const std::vector<std::string>& columns) {
  FirmHashSet<std::vector<Value>, ValueListHash, ValueListEq> seen;
  std::vector<Record> kept;
  for (auto& row : rows) {
    std::vector<Value> key;
    key.reserve(columns.size());
    for (const std::string& column : columns) {
      const Value* value = row.get(column);
      key.push_back(value != nullptr ? *value : Value::null());
    }
    if (seen.insert(std::move(key)).second) kept.push_back(std::move(row));
  }
  rows = std::move(kept);
}

// Plans and runs the UNION parts of `query`, appending their rows to
// `result` (the first query's); plan(part) plans a part, collect(planned)
// runs it.
template <typename Plan, typename Collect>
EvalResult<void> append_union_parts(const ParsedQuery& query, ExecutionResult& result, Plan&& plan,
                                    Collect&& collect) {
  if (query.union_parts.empty()) return {};
  bool any_all = std::ranges::any_of(query.union_parts, [](const UnionPart& p) { return p.all; });
  bool any_distinct =
      std::ranges::any_of(query.union_parts, [](const UnionPart& p) { return !p.all; });
  if (any_all && any_distinct) {
    return std::unexpected(ExecutionError::planning("Invalid combination of UNION and UNION ALL"));
  }
  for (const auto& part : query.union_parts) {
    EvalResult<PlannedQuery> planned = plan(*part.query);
    if (!planned) return std::unexpected(std::move(planned.error()));
    if (!result.columns.empty() && !planned->columns.empty() &&
        result.columns != planned->columns) {
      return std::unexpected(
          ExecutionError::planning("All sub queries in a UNION must have the same column names"));
    }
    EvalResult<ExecutionResult> rows = collect(std::move(*planned));
    if (!rows) return std::unexpected(std::move(rows.error()));
    result.append(std::move(*rows));
  }
  if (any_distinct) drop_duplicate_rows(result.rows, result.columns);
  return {};
}

// The tree an executor plans: `query` itself when preparing would not
// change it, else the prepared copy, held by `copy`.
EvalResult<const ParsedQuery*> prepared_tree(const ParsedQuery& query, const PropertyMap& params,
                                             const GraphStore& store, std::optional<ParsedQuery>& copy) {
  if (!statement_needs_preparing(query, params)) return &query;
  EvalResult<ParsedQuery> prepared = prepare_statement(query, params, store);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  copy = std::move(*prepared);
  return &*copy;
}

// True when the statement gives rows back on the write path: it returns
// them, or ends with a CALL (the YIELD names, or without YIELD the
// procedure's fields).
bool returns_rows(const ParsedQuery& query) {
  if (query.return_clause() != nullptr) return true;
  return !query.clauses.empty() && query.clauses.back().as<CallClause>() != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- read path

EvalResult<ExecutionResult> QueryExecutor::execute(const ParsedQuery& query) const {
  try {
    bool streamed = false;
    if (sink_ == nullptr) return run(query, nullptr, streamed);
    // Rows stream only from a statement without UNION parts: the parts'
    // rows are checked against each other before any is final.
    RowSink* stream = query.union_parts.empty() ? sink_ : nullptr;
    EvalResult<ExecutionResult> result = run(query, stream, streamed);
    if (!result) return result;
    if (!streamed) {
      // Not streamed (EXPLAIN, PROFILE, UNION): handed over whole.
      sink_->begin(result->columns);
      sink_->add_rows(result->rows);
      result->rows.clear();
    }
    return result;
  } catch (const std::bad_alloc&) {
    // What the statement held is freed by now.
    return std::unexpected(ExecutionError::out_of_memory());
  }
}

std::optional<EvalResult<ExecutionResult>> QueryExecutor::run_kept(const ParsedQuery& query, RowSink* stream,
                                                                    bool& streamed) const {
  // Only rows handed to a stream: rows of a kept plan must not outlive its
  // run, since the next run may be on another thread (SlotLayout).
  if (plans_ == nullptr || stream == nullptr || !plans_->reusable() || planner_.cost_based) return std::nullopt;
  std::optional<StatementPlans::Key> key = plans_->key_of(store_, *params_);
  // A parameter missing: the ordinary way reports it.
  if (!key) return std::nullopt;
  QueryParameterScope parameters(*params_);
  std::optional<StatementPlans::Plan> plan = plans_->take(*key);
  if (!plan) {
    if (plans_->refused(*key)) return std::nullopt;
    EvalResult<PlannedQuery> planned = plan_query(planner_, query, store_);
    // A call stopped while planning ends with its stop; the statement's
    // plan may still be kept by a later call.
    if (!planned && !check_query_deadline()) return EvalResult<ExecutionResult>(std::unexpected(planned.error()));
    if (!planned || planned->writes) {
      // The ordinary way gives the error (or refuses the write) as it
      // always has.
      plans_->refuse(*key);
      return std::nullopt;
    }
    plan = StatementPlans::Plan{*key, std::move(planned->root), std::move(planned->columns)};
  }
  streamed = stream != nullptr;
  EvalResult<ExecutionResult> result = pull_rows(*plan->root, plan->columns, stream);
  if (plan->root->rearm()) {
    plans_->give_back(std::move(*plan));
  } else {
    plans_->refuse(*key);
  }
  return result;
}

EvalResult<ExecutionResult> QueryExecutor::run(const ParsedQuery& query, RowSink* stream,
                                               bool& streamed) const {
  // The deadline covers the whole statement: substitution, planning and
  // rendering a plan as well as pulling rows.
  std::optional<QueryDeadlineScope> deadline_cell;
  if (deadline_) deadline_cell.emplace(*deadline_, clock_);
  if (auto kept = run_kept(query, stream, streamed)) return std::move(*kept);
  std::optional<ParsedQuery> copy;
  EvalResult<const ParsedQuery*> tree = prepared_tree(query, *params_, store_, copy);
  if (!tree) return std::unexpected(std::move(tree.error()));
  const ParsedQuery* prepared = *tree;
  EvalResult<PlannedQuery> planned = plan_query(planner_, *prepared, store_);
  if (!planned) return std::unexpected(std::move(planned.error()));
  // EXPLAIN comes before the write test: the plan of a writing statement
  // is shown and nothing runs.
  if (prepared->explain) return explain_query(*planned->root, store_);
  if (planned->writes) return write_refused();
  if (prepared->profile) return profile(std::move(*planned));

  streamed = stream != nullptr;
  EvalResult<ExecutionResult> result = pull_rows(*planned->root, planned->columns, stream);
  if (!result) return result;
  auto plan_part = [&](const ParsedQuery& part) -> EvalResult<PlannedQuery> {
    EvalResult<PlannedQuery> p = plan_query(planner_, part, store_);
    if (p && p->writes) return write_refused();
    return p;
  };
  auto collect = [&](PlannedQuery p) { return collect_rows(std::move(p)); };
  if (auto r = append_union_parts(*prepared, *result, plan_part, collect); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return result;
}

EvalResult<ExecutionResult> QueryExecutor::collect_rows(PlannedQuery planned) const {
  return pull_rows(*planned.root, planned.columns, nullptr);
}

EvalResult<ExecutionResult> QueryExecutor::pull_rows(PhysicalOperator& root, const std::vector<std::string>& columns,
                                                     RowSink* stream) const {
  std::optional<QueryDeadlineScope> deadline_cell;
  if (deadline_) deadline_cell.emplace(*deadline_, clock_);
  ExecutionResult result;
  if (stream != nullptr) stream->begin(columns);
  while (true) {
    BatchResult batch = root.next_batch(store_, BATCH_SIZE);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (!*batch) break;
    std::vector<Record>& rows = (*batch)->rows;
    if (stream != nullptr) {
      stream->add_rows(rows);
    } else {
      result.append_rows(std::move(rows));
    }
    if (deadline_ && clock_() > *deadline_) {
      return std::unexpected(query_timed_out());
    }
    if (auto going = check_query_cancel(); !going) return std::unexpected(std::move(going.error()));
  }
  result.columns = columns;
  return result;
}

EvalResult<ExecutionResult> QueryExecutor::profile(PlannedQuery planned) const {
  // The plan is rendered before the run, the statistics after it; only the
  // run is timed.
  EvalResult<std::string> plan = render_plan(planned.root->describe());
  if (!plan) return std::unexpected(std::move(plan.error()));
  DeadlineClock::time_point start = clock_();
  EvalResult<ExecutionResult> result = collect_rows(std::move(planned));
  if (!result) return result;
  double milliseconds = std::chrono::duration<double, std::milli>(clock_() - start).count();
  return plan_result(
      format_profile(*plan, result->rows.size(), milliseconds, statistics_text(store_)));
}

// --------------------------------------------------------------- write path

EvalResult<ExecutionResult> MutQueryExecutor::execute(const ParsedQuery& query) const {
  // Every change of the statement is recorded, and kept only when the
  // statement succeeds: a failure value, or an exception (memory that
  // cannot be had, from the store, the values or an operator) ending the
  // scope otherwise, takes them all back. The scope also holds the ids
  // freed by this statement back from reuse until it ends, so a row holding
  // a deleted id never names a record created later.
  try {
    ChangeUndo undo = store_.open_undo();
    EvalResult<ExecutionResult> result = run(query);
    if (result) undo.commit();
    return result;
  } catch (const std::bad_alloc&) {
    // The scope took the statement back as the exception left it (its
    // rollback allocates nothing), and what the statement held is freed.
    return std::unexpected(ExecutionError::out_of_memory());
  }
}

EvalResult<ExecutionResult> MutQueryExecutor::run(const ParsedQuery& query) const {
  std::optional<ParsedQuery> copy;
  EvalResult<const ParsedQuery*> tree = prepared_tree(query, params_, store_, copy);
  if (!tree) return std::unexpected(std::move(tree.error()));
  const ParsedQuery* prepared = *tree;
  EvalResult<PlannedQuery> planned = plan_query(planner_, *prepared, store_);
  if (!planned) return std::unexpected(std::move(planned.error()));
  if (prepared->explain) return explain_query(*planned->root, store_);

  // A statement that gives no rows back (a load, typically) keeps none of
  // the rows its writers hand on.
  const bool keep_rows = returns_rows(*prepared);
  EvalResult<ExecutionResult> result = collect_rows(std::move(*planned), keep_rows);
  if (!result) return result;
  auto plan_part = [&](const ParsedQuery& part) { return plan_query(planner_, part, store_); };
  auto collect = [&](PlannedQuery p) { return collect_rows(std::move(p), keep_rows); };
  if (auto r = append_union_parts(*prepared, *result, plan_part, collect); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (!keep_rows) return ExecutionResult{};
  return result;
}

EvalResult<ExecutionResult> MutQueryExecutor::collect_rows(PlannedQuery planned, bool keep_rows) const {
  ExecutionResult result;
  // A schema statement looks at the call's stop while it builds, and its
  // change (an index), which the statement's undo cannot take back, is its
  // last act: no check may fail the statement after it.
  const bool checks = dynamic_cast<const SchemaStatementOperator*>(planned.root.get()) == nullptr;
  while (true) {
    BatchResult batch = planned.root->next_batch_mut(store_, graph_, BATCH_SIZE);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (!*batch) break;
    if (keep_rows) result.append_rows(std::move((*batch)->rows));
    if (!checks) continue;
    // No deadline here: only the call's cancel flag can stop it.
    if (auto going = check_query_deadline(); !going) return std::unexpected(std::move(going.error()));
  }
  // A call stopped at a check whose answer its loop could not hand on (an
  // algorithm that keeps what it has) fails here, before its changes stay.
  if (checks) {
    if (auto going = check_query_cancel(); !going) return std::unexpected(std::move(going.error()));
  }
  result.columns = std::move(planned.columns);
  return result;
}

}  // namespace kestravel
