// When a statement must stop: a per-thread cell holding the running call's
// deadline (an optional instant of a monotonic clock, with the clock that
// is read for it) and its cancel flag (an optional flag that another thread
// sets to ask the call to stop). The cell belongs to the thread: statements
// on other threads never see it, except through a copy (current_query_stop)
// handed to work the statement spreads over other threads.
//
// Who writes it: the caller that may stop a call (the Python module's
// runtime) puts the call's cancel flag in the cell for the call's whole run
// (CallCancelScope); the read executor adds the statement's deadline while
// it pulls rows (QueryDeadlineScope). The write path keeps no deadline but
// sees the cancel flag. Both scopes put back what was there before, on
// every way out.
//
// Who reads it: every loop whose length follows the data or the statement
// (planning, rendering a plan) counts its steps with count_query_step,
// which looks at the flag and the clock once every DEADLINE_CHECK_INTERVAL
// steps (counted per thread, over all loops of the statement, so that
// nested or chained short loops are counted too; a step that copies a wide
// row counts for more, row_steps); loops between batches call
// check_query_deadline directly. A cancelled call fails with
// the RuntimeError "Query cancelled", a late one with "Query timed out";
// the cancel flag is looked at first.
//
// A call may also carry a probe (StopProbe): something outside the engine
// that is asked at every check made on the call's own thread whether the
// call must stop (the Python module runs the program's signal handlers
// there). A probe that decides to stop sets the call's cancel flag, so the
// check that asked it, and every later one on any thread, sees the flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "graph/walk_steps.h"
#include "query/eval/value.h"

namespace kestravel {

using DeadlineClock = std::chrono::steady_clock;

// Reads the current instant of a monotonic clock.
using MonotonicClock = DeadlineClock::time_point (*)();

inline DeadlineClock::time_point monotonic_now() { return DeadlineClock::now(); }

// Set (from any thread) to ask the call that sees it to stop; never cleared
// while the call runs.
using CancelFlag = std::atomic<bool>;

// Rows (or search states, or loop steps) between two checks inside a long
// loop.
inline constexpr uint64_t DEADLINE_CHECK_INTERVAL = 10'000;

// Asked by the checks of the thread that runs a call (see above). poll()
// runs on that thread only, between two steps of the call's work, and must
// be cheap when there is nothing to do; when it answers true it has set the
// call's cancel flag.
class StopProbe {
 public:
  virtual bool poll() = 0;

 protected:
  ~StopProbe() = default;
};

// What stops a call. A value type: a copy taken on one thread may be checked
// on another (the flag is atomic, the clock a plain function), as long as
// the flag outlives the copy.
struct QueryStop {
  std::optional<DeadlineClock::time_point> deadline;
  MonotonicClock clock = &monotonic_now;
  const CancelFlag* cancel = nullptr;
  // The call's probe, asked first by every check; only in the cell of the
  // thread that runs the call (current_query_stop leaves it out).
  StopProbe* probe = nullptr;

  // "Query cancelled" when the flag is set; else "Query timed out" when
  // there is a deadline and the clock is later than it; else nothing. The
  // clock is read only when there is a deadline.
  EvalResult<void> check() const;
  // check() as a yes or no, for work that cannot carry an error.
  bool stop_requested() const { return !check().has_value(); }
};

// The error of a call whose deadline has passed, wherever that is found
// (every check here, the executor between batches, a wait for the store's
// lock): the RuntimeError "Query timed out".
ExecutionError query_timed_out();

// The cell of the calling thread. Its step count since the last check,
// QUERY_STEPS, is kept with the walks of nested values that add to it
// (graph/walk_steps.h).
extern thread_local QueryStop QUERY_STOP;

// QUERY_STOP.check(), now.
EvalResult<void> check_query_deadline();
// Only the probe and the cancel flag of QUERY_STOP, for a caller that has
// just compared the clock with the deadline itself, or that has no
// deadline to keep.
EvalResult<void> check_query_cancel();

// Counts one step of a long loop; every DEADLINE_CHECK_INTERVAL-th step on
// this thread checks QUERY_STOP.
inline EvalResult<void> count_query_step() {
  if (++QUERY_STEPS < DEADLINE_CHECK_INTERVAL) return {};
  QUERY_STEPS = 0;
  return check_query_deadline();
}

// Counts `n` steps at once (a batch of rows pulled by a loop that gathers
// its whole input); checks QUERY_STOP once DEADLINE_CHECK_INTERVAL steps
// are reached.
inline EvalResult<void> count_query_steps(uint64_t n) {
  QUERY_STEPS += n;
  if (QUERY_STEPS < DEADLINE_CHECK_INTERVAL) return {};
  QUERY_STEPS = 0;
  return check_query_deadline();
}

// Counts the work of one operation that walks `steps` items at once (the
// elements of a list a function reverses, the terms of a membership test,
// the bytes of a text, see text_steps): work of fewer than
// SMALL_WORK_STEPS steps is left to the step of the expression or row it
// belongs to, so that operations on short values cost nothing more; larger
// work counts in full (count_query_steps). An operation whose length
// follows the data calls it before the walk, so that a statement of few
// rows, each with long values, still reaches the checks. The same bound as
// the walks of nested values keep (graph/walk_steps.h).
inline constexpr uint64_t SMALL_WORK_STEPS = SMALL_WALK_STEPS;
inline EvalResult<void> count_query_work(uint64_t steps) {
  if (steps < SMALL_WORK_STEPS) return {};
  return count_query_steps(steps);
}

// Bytes of a text that one step is worth: a walk over a text (copying,
// searching, decoding it) is cheaper per byte than a step over list
// elements.
inline constexpr uint64_t TEXT_BYTES_PER_STEP = 16;
inline uint64_t text_steps(uint64_t bytes) { return bytes / TEXT_BYTES_PER_STEP; }

// Counts the steps of a loop whose items are each small but whose number
// follows the data (the matches of replace, the parts of split): the steps
// gather here and go to the thread's count in runs of SMALL_WORK_STEPS or
// more (count_query_work).
class QueryWork {
 public:
  EvalResult<void> add(uint64_t steps) {
    pending_ += steps;
    if (pending_ < SMALL_WORK_STEPS) return {};
    return count_query_steps(std::exchange(pending_, 0));
  }

 private:
  uint64_t pending_ = 0;
};

// The steps that making a copy of `row` is worth: one, and one more per 16
// bindings it holds outside its slots (a row wider than its layout copies a
// hash map of them), so that loops over wide rows look as often in time.
inline uint64_t row_steps(const Record& row) { return 1 + row.unslotted_count() / 16; }

// A copy of the calling thread's cell, for work on other threads: without
// the probe, which only the call's own thread asks (that thread's checks
// set the flag the copy sees).
inline QueryStop current_query_stop() {
  QueryStop stop = QUERY_STOP;
  stop.probe = nullptr;
  return stop;
}

// The calling thread's stop as a yes-or-no callback, for work below this
// library that cannot see the cell (the graph algorithms' StopCheck, the
// solvers' problem); empty when nothing can stop the call. It keeps the
// probe, so it must be asked on the calling thread (a probe answers nothing
// on another one).
std::function<bool()> query_stop_callback();

// The error of work that answered it was stopped by that callback (a graph
// algorithm, a solve): the stop's own text, "Query cancelled" or "Query
// timed out" (the flag, once set, stays set for the call).
ExecutionError stopped_work_error();

// Puts the deadline (read on `clock`) into the calling thread's cell for the
// scope's lifetime, keeping the cancel flag, and restarts the step count.
class QueryDeadlineScope {
 public:
  explicit QueryDeadlineScope(DeadlineClock::time_point deadline, MonotonicClock clock = &monotonic_now)
      : saved_deadline_(QUERY_STOP.deadline), saved_clock_(QUERY_STOP.clock) {
    QUERY_STOP.deadline = deadline;
    QUERY_STOP.clock = clock;
    QUERY_STEPS = 0;
  }
  ~QueryDeadlineScope() {
    QUERY_STOP.deadline = saved_deadline_;
    QUERY_STOP.clock = saved_clock_;
  }
  QueryDeadlineScope(const QueryDeadlineScope&) = delete;
  QueryDeadlineScope& operator=(const QueryDeadlineScope&) = delete;

 private:
  std::optional<DeadlineClock::time_point> saved_deadline_;
  MonotonicClock saved_clock_;
};

// Puts the call's cancel flag, and its probe when it has one, into the
// calling thread's cell for the scope's lifetime. Both must outlive the
// scope; the probe sets this flag when it stops the call.
class CallCancelScope {
 public:
  explicit CallCancelScope(const CancelFlag& flag, StopProbe* probe = nullptr)
      : saved_(QUERY_STOP.cancel), saved_probe_(QUERY_STOP.probe) {
    QUERY_STOP.cancel = &flag;
    QUERY_STOP.probe = probe;
    QUERY_STEPS = 0;
  }
  ~CallCancelScope() {
    QUERY_STOP.cancel = saved_;
    QUERY_STOP.probe = saved_probe_;
  }
  CallCancelScope(const CallCancelScope&) = delete;
  CallCancelScope& operator=(const CallCancelScope&) = delete;

 private:
  const CancelFlag* saved_;
  StopProbe* saved_probe_;
};

}  // namespace kestravel
