#include "query/executor/planner/planner.h"

namespace kestravel {

EvalResult<PlannedQuery> plan_query(const Planner& planner, const ParsedQuery& query,
                                    const GraphStore& store) {
  (void)planner;
  (void)query;
  (void)store;
  return std::unexpected(ExecutionError::planning("Unsupported feature: statement planning"));
}

}  // namespace kestravel
