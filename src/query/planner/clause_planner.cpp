#include "query/planner/clause_planner.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "query/eval/deadline.h"
#include "query/operators/filter_project.h"
#include "query/operators/joins.h"
#include "query/operators/scans.h"
#include "query/operators/unwind.h"
#include "query/operators/write_support.h"
#include "query/planner/call_planning.h"
#include "query/planner/conjuncts.h"
#include "query/planner/match_planner.h"
#include "query/planner/planner.h"
#include "query/planner/return_pipeline.h"
#include "query/planner/schema_statements.h"
#include "query/planner/semantic_checks.h"
#include "query/planner/with_planning.h"
#include "query/planner/write_clauses.h"

namespace kestravel {

namespace {

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

void add_unwind(PlanState& state, const UnwindClause& clause) {
  state.declare(clause.variable);
  state.root = std::make_unique<UnwindOperator>(clause.expression, clause.variable, state.take(), state.layout);
  state.scope.insert(clause.variable);
  state.relationships.erase(clause.variable);
  state.unchecked.insert(clause.variable);
}

// The procedure's rows on the rows so far. A CALL whose arguments read
// those rows (or whose procedure writes) runs once per row, its rows
// combined with that row (CallApplyOperator); one whose arguments read
// nothing of them would get the same rows for every row, so it runs once,
// its rows combined with each row as a product. Its YIELD names, which the
// statement checks keep apart from every name bound before (semantic_checks.h),
// enter the scope. The YIELD's WHERE filters the
// procedure's rows, or the combined ones when it reads a name of the rows
// so far. `ends`: the CALL ends the statement (a stand-alone CALL), so that
// without YIELD its rows are the procedure's own.
EvalResult<void> add_call(PlanState& state, const CallClause& call, bool ends) {
  const std::vector<std::string> names = yield_names(call);
  const bool where_on_rows =
      call.where_clause && !reads_only(*call.where_clause, VariableSet(names.begin(), names.end()));
  assert(std::none_of(names.begin(), names.end(), [&](const std::string& name) { return state.scope.contains(name); }));
  const bool rows_before = state.root != nullptr || state.argument != nullptr;
  if (rows_before && runs_per_row(call)) {
    auto argument = std::make_shared<ArgumentRow>();
    auto rows = plan_call_rows(call, state.layout, !where_on_rows, ends, argument);
    if (!rows) return std::unexpected(std::move(rows.error()));
    CallApplyOperator::Spec spec{.input = state.take(),
                                 .inner = std::move(*rows),
                                 .argument = std::move(argument),
                                 .procedure = call.procedure,
                                 .writes = procedure_writes(call)};
    state.root = std::make_unique<CallApplyOperator>(std::move(spec), state.layout);
  } else {
    auto rows = plan_call_rows(call, state.layout, !where_on_rows, ends);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (!rows_before) {
      state.root = std::move(*rows);
    } else {
      state.root = std::make_unique<CartesianProductOperator>(state.take(), std::move(*rows));
    }
  }
  if (where_on_rows) state.root = std::make_unique<FilterOperator>(*call.where_clause, state.take(), state.layout);
  for (const std::string& name : names) {
    state.scope.insert(name);
    state.relationships.erase(name);
    state.unchecked.insert(name);
  }
  return {};
}

EvalResult<void> add_with(PlanState& state, const WithClause& clause) {
  const PlanScope before = state.scope;
  auto barrier = plan_with(state.take(), clause, state.scope, state.layout);
  if (!barrier) return std::unexpected(std::move(barrier.error()));
  state.root = std::move(*barrier);
  // A relationship carried on under its own name or an alias stays one; a
  // variable of known kind stays so; any other item is of no known kind.
  PlanScope relationships;
  PlanScope unchecked;
  const std::vector<ProjectionItem> items = clause.star ? star_items(before) : std::vector<ProjectionItem>();
  auto carry = [&](const ProjectionItem& item) {
    const auto* variable = item.expression.as<Expression::Variable>();
    if (variable && state.relationships.contains(variable->name)) relationships.insert(scope_name(item));
    if (variable == nullptr || state.unchecked.contains(variable->name)) unchecked.insert(scope_name(item));
  };
  for (const ProjectionItem& item : items) carry(item);
  for (const ProjectionItem& item : clause.items) carry(item);
  state.relationships = std::move(relationships);
  state.unchecked = std::move(unchecked);
  return {};
}

EvalResult<void> add_foreach(PlanState& state, const ForeachClause& clause) {
  auto argument = std::make_shared<ArgumentRow>();
  PlanState body = state.inner(argument);
  body.declare(clause.variable);
  body.scope.insert(clause.variable);
  body.relationships.erase(clause.variable);
  body.unchecked.insert(clause.variable);
  if (auto planned = plan_clause_list(body, clause.body, nullptr); !planned) return planned;
  state.root = std::make_unique<ForeachApplyOperator>(state.take(), clause.variable, clause.list, body.take(),
                                                      std::move(argument), state.layout);
  return {};
}

// Without RETURN: the named nodes of the MATCH clauses, then the YIELD
// names (the fields of a CALL without YIELD that ends the statement), for a
// statement that reads the graph.
std::vector<std::string> reading_columns(const ParsedQuery& q) {
  std::vector<std::string> columns;
  for (const Clause& clause : q.clauses) {
    if (const auto* match = clause.as<MatchClause>()) {
      for (const auto& part : match->patterns) {
        if (part.start.variable) columns.push_back(*part.start.variable);
        for (const auto& step : part.chain) {
          if (step.node.variable) columns.push_back(*step.node.variable);
        }
      }
    }
  }
  for (const Clause& clause : q.clauses) {
    if (const auto* call = clause.as<CallClause>()) {
      std::vector<std::string> names = yield_names(*call);
      if (call->yield_items.empty() && &clause == &q.clauses.back()) names = procedure_fields(*call);
      columns.insert(columns.end(), names.begin(), names.end());
    }
  }
  return columns;
}

}  // namespace

EvalResult<void> plan_clause_list(PlanState& state, std::span<const Clause> clauses,
                                  std::vector<std::string>* columns) {
  // An updating clause whose rows no clause has read on yet.
  bool writes_pending = false;
  for (size_t i = 0; i < clauses.size(); ++i) {
    if (auto going = count_query_step(); !going) return going;
    const Clause& clause = clauses[i];
    if (writes_pending && !clause.is_updating()) {
      // A WITH gathers its rows on the write path itself, unless its WHERE
      // filters them on the way in.
      const auto* with = clause.as<WithClause>();
      if (with == nullptr || with->where_clause) state.root = read_before_writing(state.take(), true);
      writes_pending = false;
    }
    EvalResult<void> added;
    switch (clause.kind()) {
      case ClauseKind::Match: added = plan_match_clause(state, *clause.as<MatchClause>()); break;
      case ClauseKind::Unwind: add_unwind(state, *clause.as<UnwindClause>()); break;
      case ClauseKind::Call: added = add_call(state, *clause.as<CallClause>(), i + 1 == clauses.size()); break;
      case ClauseKind::With: added = add_with(state, *clause.as<WithClause>()); break;
      case ClauseKind::Return: {
        assert(i + 1 == clauses.size());
        const ReturnClause& ret = *clause.as<ReturnClause>();
        auto planned = plan_return(state.take(), state.scope, ret, state.return_naming, state.layout,
                                    state.settings.row_shortcuts);
        if (!planned) return std::unexpected(std::move(planned.error()));
        state.root = std::move(planned->root);
        if (columns != nullptr) *columns = std::move(planned->columns);
        break;
      }
      case ClauseKind::Create: {
        size_t end = i + 1;
        while (end < clauses.size() && clauses[end].kind() == ClauseKind::Create) ++end;
        added = add_create(state, clauses.subspan(i, end - i), &state.created_columns);
        i = end - 1;
        break;
      }
      case ClauseKind::Merge: added = add_merge(state, *clause.as<MergeClause>()); break;
      case ClauseKind::Set: added = add_set(state, *clause.as<SetClause>()); break;
      case ClauseKind::Remove: added = add_remove(state, *clause.as<RemoveClause>()); break;
      case ClauseKind::Delete: added = add_delete(state, *clause.as<DeleteClause>()); break;
      case ClauseKind::Foreach: added = add_foreach(state, *clause.as<ForeachClause>()); break;
      case ClauseKind::Subquery: return refuse("Unsupported feature: CALL { ... } subqueries");
    }
    if (!added) return added;
    writes_pending = writes_pending || clause.is_updating();
  }
  return {};
}

EvalResult<PlannedQuery> plan_query(const Planner& planner, const ParsedQuery& query, const GraphStore& store) {
  // Planning answers the call's stop as running does: its cancel flag at
  // once here, then the flag and the deadline every DEADLINE_CHECK_INTERVAL
  // steps of its loops (a clause, a relationship, a conjunct each).
  if (auto going = check_query_cancel(); !going) return std::unexpected(std::move(going.error()));
  if (auto checked = check_statement(query); !checked) return std::unexpected(checked.error());
  if (auto schema = plan_schema_statement(query)) return std::move(*schema);
  if (query.has_clause(ClauseKind::Subquery)) return refuse("Unsupported feature: CALL { ... } subqueries");
  const bool reads_graph = query.has_clause(ClauseKind::Match) || query.has_clause(ClauseKind::Call);
  const bool creates = query.has_clause(ClauseKind::Create) || query.has_clause(ClauseKind::Merge);
  const bool writes = query.has_updating_clause();
  if (!reads_graph && !creates && (query.return_clause() == nullptr || writes)) {
    return refuse("Query must have at least one MATCH, CALL or CREATE clause");
  }
  PlanState state(planner, store, std::make_shared<SlotLayout>());
  // Statements that read no graph name their computed columns by position.
  state.return_naming = return_naming_rule(query);
  PlannedQuery planned;
  if (auto r = plan_clause_list(state, query.clauses, &planned.columns); !r) return std::unexpected(r.error());
  if (query.return_clause() == nullptr) {
    planned.columns = reads_graph ? reading_columns(query) : std::move(state.created_columns);
  }
  planned.root = state.take();
  planned.writes = writes;
  return planned;
}

}  // namespace kestravel
