#include "query/executor/planner/update_sequence.h"

#include "query/executor/planner/planner.h"

namespace kestravel {

EvalResult<PlannedQuery> plan_clause_sequence(const ParsedQuery& query, const GraphStore& store) {
  (void)query;
  (void)store;
  return std::unexpected(
      ExecutionError::planning("Unsupported feature: statements with updating parts"));
}

}  // namespace kestravel
