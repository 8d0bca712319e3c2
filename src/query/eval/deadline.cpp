/*
 * Decides whether the running call must stop, working from its thread's QUERY_STOP cell: probe
 * first, then cancel flag, then deadline. query_stop_callback captures a copy of the cell, while
 * stopped_work_error repeats the check to recover the error.
 */
#include "query/eval/deadline.h"

#include <cassert>

namespace kestravel {

thread_local QueryStop QUERY_STOP;

namespace {

EvalResult<void> check_cancel(const CancelFlag* cancel) {
  if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return runtime_error("Query cancelled");
  return {};
}

}  // namespace

EvalResult<void> QueryStop::check() const {
  // The answer is ignored: a probe that wants a stop sets the flag, which is read next.
  if (probe != nullptr) probe->poll();
  if (auto going = check_cancel(cancel); !going) return going;
  // An instant equal to the deadline still passes.
  if (deadline && clock() > *deadline) return std::unexpected(query_timed_out());
  return {};
}

ExecutionError query_timed_out() { return ExecutionError::runtime("Query timed out"); }

EvalResult<void> check_query_deadline() { return QUERY_STOP.check(); }

EvalResult<void> check_query_cancel() {
  if (QUERY_STOP.probe != nullptr) QUERY_STOP.probe->poll();
  return check_cancel(QUERY_STOP.cancel);
}

std::function<bool()> query_stop_callback() {
  if (QUERY_STOP.cancel == nullptr && !QUERY_STOP.deadline) return {};
  // The probe stays in: the callback is asked by work on the calling
  // thread, and a probe answers nothing on another one.
  return [stop = QUERY_STOP] { return stop.stop_requested(); };
}

ExecutionError stopped_work_error() {
  auto going = QUERY_STOP.check();
  assert(!going && "work reports a stop only when the call's stop said so");
  return going ? ExecutionError::runtime("Query cancelled") : std::move(going.error());
}

}  // namespace kestravel
