// How an embedded client's operation meets its SharedGraph: one rule for
// the query, algorithm and vector operations alike.
//
//   return read_call(*graph_, SdkError::Kind::Vector, [&](const GraphStore& store) { ... });
//
// - The operation is counted as a call for its whole run
//   (SharedGraph::Call), so that a child made by fork() meanwhile knows
//   the graph was busy.
// - In such a child the operation is refused before anything runs, with an
//   error of the operation's kind saying to make a new client
//   (inherited_busy_refusal: a RuntimeError of kInheritedBusyRefusal, shown
//   as every engine error is, "Query error: Runtime error: ...").
// - The wait for the lock ends when the calling thread's call is stopped
//   (its cancel flag and probe: check_query_cancel, query/eval/deadline.h),
//   or, given a deadline, once the clock passes it (query_timed_out, "Query
//   timed out"); the error, of the operation's kind, carries the stop's
//   text and f does not run.
// - f's result comes back as it is when it is an SdkResult, else wrapped.
// - Memory that runs out while f runs (std::bad_alloc: f took back what it
//   did as the exception left it) comes back as
//   SdkError::out_of_memory_in(kind), through out_of_memory_as_error, the
//   one rule the operations' work outside the lock follows too.
#pragma once

#include <chrono>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "client/errors.h"
#include "client/shared_graph.h"
#include "query/eval/deadline.h"

namespace kestravel {

inline constexpr std::string_view kInheritedBusyRefusal =
    "this client's graph was in use by another thread when the process was forked, so it cannot be used in "
    "the child process: make a new client there";

// The refusal of an operation of `kind` in such a child.
inline SdkError inherited_busy_refusal(SdkError::Kind kind) {
  return SdkError::engine(kind, ExecutionError::runtime(std::string(kInheritedBusyRefusal)));
}

// A wait's deadline: the instant, read on `clock`.
struct WaitDeadline {
  DeadlineClock::time_point at;
  MonotonicClock clock = &monotonic_now;
};

namespace graph_call_detail {

template <typename T>
struct IsSdkResult : std::false_type {};
template <typename T>
struct IsSdkResult<SdkResult<T>> : std::true_type {};

template <typename R>
using Wrapped = std::conditional_t<IsSdkResult<R>::value, R, SdkResult<R>>;

// The wait's stop: the call's own, then the deadline.
inline auto wait_stop(const WaitDeadline* deadline) {
  return [deadline]() -> EvalResult<void> {
    if (auto going = check_query_cancel(); !going) return going;
    if (deadline != nullptr && deadline->clock() > deadline->at) return std::unexpected(query_timed_out());
    return {};
  };
}

template <typename R>
Wrapped<R> unwrap(SdkError::Kind kind, std::expected<R, ExecutionError> done) {
  if (!done) return std::unexpected(SdkError::engine(kind, done.error()));
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*done);
  }
}

}  // namespace graph_call_detail

// f() (an SdkResult or a plain value), with memory that runs out in it
// (std::bad_alloc) as SdkError::out_of_memory_in(kind).
template <typename F>
auto out_of_memory_as_error(SdkError::Kind kind, F&& f)
    -> graph_call_detail::Wrapped<std::remove_cvref_t<std::invoke_result_t<F>>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      std::forward<F>(f)();
      return {};
    } else {
      return std::forward<F>(f)();
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(SdkError::out_of_memory_in(kind));
  }
}

// f(const GraphStore&) under the shared lock, as above.
template <typename F>
auto read_call(const SharedGraph& graph, SdkError::Kind kind, F&& f, const WaitDeadline* deadline = nullptr)
    -> graph_call_detail::Wrapped<std::remove_cvref_t<std::invoke_result_t<F, const GraphStore&>>> {
  const SharedGraph::Call call = graph.enter();
  if (graph.inherited_busy()) return std::unexpected(inherited_busy_refusal(kind));
  return out_of_memory_as_error(kind, [&] {
    return graph_call_detail::unwrap(kind, graph.read_or_stop(graph_call_detail::wait_stop(deadline), std::forward<F>(f)));
  });
}

// f(GraphStore&) under the exclusive lock, as above.
template <typename F>
auto write_call(SharedGraph& graph, SdkError::Kind kind, F&& f)
    -> graph_call_detail::Wrapped<std::remove_cvref_t<std::invoke_result_t<F, GraphStore&>>> {
  const SharedGraph::Call call = graph.enter();
  if (graph.inherited_busy()) return std::unexpected(inherited_busy_refusal(kind));
  return out_of_memory_as_error(kind, [&] {
    return graph_call_detail::unwrap(kind, graph.write_or_stop(graph_call_detail::wait_stop(nullptr), std::forward<F>(f)));
  });
}

}  // namespace kestravel
