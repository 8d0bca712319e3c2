/*
 * Supplies the default relationship type, and answers CREATE planning with an error and both
 * redeclaration checks with success, whatever the arguments hold.
 */
#include "query/executor/planner/create_planning.h"

#include "query/executor/planner/planner.h"

namespace kestravel {

std::string default_relationship_type() { return "RELATED_TO"; }

// The refusal comes back as the error value of the result, so callers must test it before using a
// plan.
EvalResult<PlannedQuery> plan_create(std::span<const Pattern> clauses) {
  (void)clauses;
  return std::unexpected(ExecutionError::planning("Unsupported feature: CREATE planning"));
}

EvalResult<void> check_create_redeclaration(const Pattern& clause) {
  (void)clause;
  return {};
}

EvalResult<void> check_pattern_redeclaration(const PlanScope& match_nodes,
                                             const PlanScope& match_relationships,
                                             const Pattern& clause) {
  (void)match_nodes;
  (void)match_relationships;
  (void)clause;
  return {};
}

}  // namespace kestravel
