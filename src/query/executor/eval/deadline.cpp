/*
 * Keeps one deadline cell per thread and tests it for emptiness before comparing, since the
 * comparison dereferences it.
 */
#include "query/executor/eval/deadline.h"

namespace kestravel {

thread_local std::optional<DeadlineClock::time_point> QUERY_DEADLINE;

EvalResult<void> check_query_deadline() {
  if (!QUERY_DEADLINE) return {};
  if (DeadlineClock::now() > *QUERY_DEADLINE) return runtime_error("Query timed out");
  return {};
}

}  // namespace kestravel
