#include "query/executor/planner/write_clauses.h"

#include "query/executor/planner/planner.h"

namespace kestravel {

bool has_write_clauses(const ParsedQuery& query) {
  return query.merge_clause || !query.create_clauses.empty() || query.create_clause ||
         query.delete_clause || !query.set_clauses.empty() || !query.remove_clauses.empty() ||
         query.foreach_clause;
}

EvalResult<OperatorPtr> plan_write_clauses(const ParsedQuery& query, OperatorPtr plan,
                                           PlanScope& scope) {
  (void)scope;
  if (!has_write_clauses(query)) return plan;
  return std::unexpected(ExecutionError::planning("Unsupported feature: write clauses after MATCH"));
}

EvalResult<PlannedQuery> plan_write_statement(const ParsedQuery& query, const GraphStore& store) {
  (void)query;
  (void)store;
  return std::unexpected(ExecutionError::planning("Unsupported feature: write statements"));
}

EvalResult<PlannedQuery> plan_standalone_merge(const ParsedQuery& query, const GraphStore& store) {
  (void)query;
  (void)store;
  return std::unexpected(ExecutionError::planning("Unsupported feature: MERGE"));
}

}  // namespace kestravel
