// SharedGraph: the one GraphStore of an embedded client behind its
// reader-writer lock. Writers (statements that change the graph, graph
// deletion) hold the lock exclusively; readers (reading statements,
// EXPLAIN, PROFILE, status, schema, the graph algorithms and the vector
// operations) hold it shared and run side by side. A waiting writer keeps
// new readers out once it is queued only as far as std::shared_mutex does;
// nothing here spins and nothing fails.
//
// The store is reached only inside read() and write(): what the callback
// gets (the store reference, records and ranges read through it) is valid
// until the callback returns, and nothing of it may be kept past it. The
// callback's result is returned by value.
#pragma once

#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "graph/store.h"

namespace kestravel {

class SharedGraph {
 public:
  SharedGraph() = default;
  SharedGraph(const SharedGraph&) = delete;
  SharedGraph& operator=(const SharedGraph&) = delete;

  // f(const GraphStore&) under the shared lock.
  template <typename F>
  auto read(F&& f) const -> std::remove_cvref_t<std::invoke_result_t<F, const GraphStore&>> {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(store_));
  }
  // f(GraphStore&) under the exclusive lock.
  template <typename F>
  auto write(F&& f) -> std::remove_cvref_t<std::invoke_result_t<F, GraphStore&>> {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(store_);
  }

 private:
  mutable std::shared_mutex mutex_;
  GraphStore store_;
};

}  // namespace kestravel
