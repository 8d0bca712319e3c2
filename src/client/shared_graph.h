// SharedGraph: the one GraphStore of an embedded client behind its
// reader-writer lock. Writers (statements that change the graph, graph
// deletion) hold the lock exclusively; readers (reading statements,
// EXPLAIN, PROFILE, status, schema, the graph algorithms and the vector
// operations) hold it shared and run side by side.
//
// The lock's rule (WriterFirstMutex): a writer that arrives waits only for
// the readers already inside. From the moment it is queued, readers that
// arrive after it wait behind it, so a stream of overlapping readers cannot
// keep it out: its wait is at most the longest read in progress when it
// came. Writers take turns with each other and with the readers queued
// behind them: when a writer leaves, the waiting readers and writers are
// woken together and the first to take the lock's mutex goes next (a reader
// lets in every reader waiting with it). Waiting blocks the thread on a
// condition variable; nothing spins and nothing fails.
//
// Re-entry on one thread: read() inside read() of the same SharedGraph on
// the same thread enters at once, even past a queued writer (waiting would
// deadlock: the writer waits for the outer read, the inner read for the
// writer). write() inside read() or write(), and read() inside write(), of
// the same SharedGraph on one thread can never be granted; they are
// programming errors, stopped by a debug assertion. No path of the client
// nests them today; the rule keeps a future nested read safe.
//
// The store is reached only inside read() and write(): what the callback
// gets (the store reference, records and ranges read through it) is valid
// until the callback returns, and nothing of it may be kept past it. The
// callback's result is returned by value.
//
// Lock order: this lock comes first; the store's index, vector-index and
// view-cache locks and the engine's parse-cache mutex are taken inside it,
// never around it.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "algo/view_cache.h"
#include "graph/store.h"

namespace kestravel {

// A reader-writer lock on which a waiting writer keeps new readers out (the
// rule above), built from one mutex and two condition variables (the
// two-gate scheme: a writer passes the first gate and closes it to new
// readers, then waits at the second for the readers inside to leave).
// Meets the standard SharedMutex requirements, so std::unique_lock and
// std::shared_lock work with it. Not recursive.
class WriterFirstMutex {
 public:
  WriterFirstMutex() = default;
  WriterFirstMutex(const WriterFirstMutex&) = delete;
  WriterFirstMutex& operator=(const WriterFirstMutex&) = delete;
  ~WriterFirstMutex() { assert(!writer_ && readers_ == 0); }

  void lock() {
    std::unique_lock guard(mutex_);
    open_.wait(guard, [&] { return !writer_; });
    writer_ = true;  // the first gate closes to everyone behind
    drained_.wait(guard, [&] { return readers_ == 0; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      assert(writer_ && readers_ == 0);
      writer_ = false;
    }
    open_.notify_all();
  }

  void lock_shared() {
    std::unique_lock guard(mutex_);
    open_.wait(guard, [&] { return !writer_; });
    ++readers_;
  }
  // Enters beside the readers inside even while a writer is queued: only
  // for a thread that already holds the lock shared (the writer cannot be
  // inside then).
  void lock_shared_again() {
    std::lock_guard guard(mutex_);
    assert(readers_ > 0);
    ++readers_;
  }
  void unlock_shared() {
    bool last_before_writer = false;
    {
      std::lock_guard guard(mutex_);
      assert(readers_ > 0);
      --readers_;
      last_before_writer = writer_ && readers_ == 0;
    }
    if (last_before_writer) drained_.notify_one();
  }

  // Whether a writer holds the lock or is queued for it (for tests).
  bool writer_queued() const {
    std::lock_guard guard(mutex_);
    return writer_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable open_;     // the first gate: writer_ turned false
  std::condition_variable drained_;  // the second gate: readers_ reached 0
  bool writer_ = false;              // a writer is inside or waiting for readers to leave
  uint64_t readers_ = 0;             // readers inside
};

class SharedGraph {
 public:
  SharedGraph() = default;
  // Drops the store's views from the process-wide view cache.
  ~SharedGraph() { shared_graph_view_cache().forget(store_); }
  SharedGraph(const SharedGraph&) = delete;
  SharedGraph& operator=(const SharedGraph&) = delete;

  // f(const GraphStore&) under the shared lock.
  template <typename F>
  auto read(F&& f) const -> std::remove_cvref_t<std::invoke_result_t<F, const GraphStore&>> {
    const Held* outer = held_here();
    assert(outer == nullptr || !outer->exclusive);  // read() inside write() never enters
    if (outer != nullptr) {
      mutex_.lock_shared_again();
    } else {
      mutex_.lock_shared();
    }
    std::shared_lock lock(mutex_, std::adopt_lock);
    const Holding holding(this, false);
    return std::forward<F>(f)(std::as_const(store_));
  }
  // f(GraphStore&) under the exclusive lock.
  template <typename F>
  auto write(F&& f) -> std::remove_cvref_t<std::invoke_result_t<F, GraphStore&>> {
    assert(held_here() == nullptr);  // write() inside read() or write() never enters
    std::unique_lock lock(mutex_);
    const Holding holding(this, true);
    return std::forward<F>(f)(store_);
  }

  // For tests of the lock's rule.
  bool writer_queued() const { return mutex_.writer_queued(); }

 private:
  // What the calling thread holds: one entry per read() or write() it is
  // inside, innermost first, kept on the thread's own stack (no allocation).
  struct Held {
    const SharedGraph* graph;
    bool exclusive;
    const Held* outer;
  };
  static inline thread_local const Held* innermost_ = nullptr;

  // Pushes an entry for the scope of one callback.
  class Holding {
   public:
    Holding(const SharedGraph* graph, bool exclusive) : held_{graph, exclusive, innermost_} {
      innermost_ = &held_;
    }
    ~Holding() { innermost_ = held_.outer; }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    Held held_;
  };

  // The calling thread's innermost entry for this graph, or nullptr.
  const Held* held_here() const {
    for (const Held* h = innermost_; h != nullptr; h = h->outer) {
      if (h->graph == this) return h;
    }
    return nullptr;
  }

  mutable WriterFirstMutex mutex_;
  GraphStore store_;
};

}  // namespace kestravel
