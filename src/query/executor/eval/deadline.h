// The query deadline: a per-thread cell holding an optional instant of the
// monotonic clock, the moment at which the statement running on this thread
// must stop. An empty cell means no deadline. The cell belongs to the
// thread: statements on other threads never see it.
//
// The read executor writes the statement's deadline into the cell before
// its first pull and empties it on every way out (QueryDeadlineScope does
// both); long-running work reads it through check_query_deadline, every
// DEADLINE_CHECK_INTERVAL rows or search states, never row by row. The
// write path never sets it, so the checks find it empty there.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "query/executor/eval/value.h"

namespace kestravel {

using DeadlineClock = std::chrono::steady_clock;

// The cell of the calling thread.
extern thread_local std::optional<DeadlineClock::time_point> QUERY_DEADLINE;

// Rows (or search states) between two deadline checks inside a long loop.
inline constexpr uint64_t DEADLINE_CHECK_INTERVAL = 10'000;

// The deadline check: nothing when the cell is empty (the clock is not
// read) or the monotonic clock is not later than the deadline; otherwise the
// RuntimeError "Query timed out".
EvalResult<void> check_query_deadline();

// Sets the calling thread's cell for its lifetime and empties it when it
// ends, whichever way the scope is left.
class QueryDeadlineScope {
 public:
  explicit QueryDeadlineScope(DeadlineClock::time_point deadline) { QUERY_DEADLINE = deadline; }
  ~QueryDeadlineScope() { QUERY_DEADLINE.reset(); }
  QueryDeadlineScope(const QueryDeadlineScope&) = delete;
  QueryDeadlineScope& operator=(const QueryDeadlineScope&) = delete;
};

}  // namespace kestravel
