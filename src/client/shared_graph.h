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
// Waits that can be stopped: read_or_stop() and write_or_stop() wait for
// the lock as read() and write() do, but look every kStopLook (50 ms) at a
// stop of the caller's (the call's cancel flag, the signal handlers the
// Python module runs, a read's deadline): once it gives an error, the wait
// ends without the lock, f is not called and the error comes back. A
// writer that gives up while readers drained lets in the readers queued
// behind it.
//
// Fork. A child made by fork() has none of its parent's threads: a call
// that one of them had in progress (from its start, the parse before the
// lock included, to its end) left this lock, or the engine's or the store's
// own locks, held or waited on for ever in the child. A SharedGraph with
// such a call at the moment of fork() is marked in the child
// (inherited_busy()), and its client refuses every call there, saying to
// make a new client; one without a call in progress works on in the child
// as in the parent. Calls are counted by Call (enter()), which every client
// operation holds for its whole run.
//
// Lock order: this lock comes first; the store's index, vector-index and
// view-cache locks and the engine's parse-cache mutex are taken inside it,
// never around it.
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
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

  // How often a wait that can be stopped asks whether to give up.
  static constexpr std::chrono::milliseconds kStopLook{50};

  void lock() {
    std::unique_lock guard(mutex_);
    open_.wait(guard, [&] { return !writer_; });
    writer_ = true;  // the first gate closes to everyone behind
    drained_.wait(guard, [&] { return readers_ == 0; });
  }
  // lock() that gives up once give_up() answers true: it is asked every
  // kStopLook while the thread waits, without the lock's own mutex held.
  // False: given up, nothing held, and the readers queued behind this
  // writer let in.
  template <typename GiveUp>
  bool lock_unless(GiveUp&& give_up) {
    std::unique_lock guard(mutex_);
    if (!wait_unless(guard, open_, [&] { return !writer_; }, give_up)) return false;
    writer_ = true;
    if (!wait_unless(guard, drained_, [&] { return readers_ == 0; }, give_up)) {
      writer_ = false;
      guard.unlock();
      open_.notify_all();
      return false;
    }
    return true;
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
  // lock_shared() that gives up as lock_unless() does.
  template <typename GiveUp>
  bool lock_shared_unless(GiveUp&& give_up) {
    std::unique_lock guard(mutex_);
    if (!wait_unless(guard, open_, [&] { return !writer_; }, give_up)) return false;
    ++readers_;
    return true;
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
  // Waits on `gate` until ready(), asking give_up() every kStopLook of
  // waiting (the mutex let go meanwhile); false once it answered true.
  template <typename Ready, typename GiveUp>
  static bool wait_unless(std::unique_lock<std::mutex>& guard, std::condition_variable& gate, Ready&& ready,
                          GiveUp& give_up) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point look = Clock::now() + kStopLook;
    while (!ready()) {
      if (gate.wait_until(guard, look) != std::cv_status::timeout) continue;
      if (ready()) break;
      guard.unlock();
      const bool stop = give_up();
      guard.lock();
      if (stop) return false;
      look = Clock::now() + kStopLook;
    }
    return true;
  }

  mutable std::mutex mutex_;
  std::condition_variable open_;     // the first gate: writer_ turned false
  std::condition_variable drained_;  // the second gate: readers_ reached 0
  bool writer_ = false;              // a writer is inside or waiting for readers to leave
  uint64_t readers_ = 0;             // readers inside
};

class SharedGraph {
 public:
  // The error type of a stop given to read_or_stop() or write_or_stop().
  template <typename Stop>
  using StopError = typename std::invoke_result_t<Stop&>::error_type;

  SharedGraph();
  // Drops the store's views from the process-wide view cache.
  ~SharedGraph();
  SharedGraph(const SharedGraph&) = delete;
  SharedGraph& operator=(const SharedGraph&) = delete;

  // One client operation in progress, from its start to its end (see Fork
  // above); moves, never copies.
  class Call {
   public:
    explicit Call(const SharedGraph& graph) : graph_(&graph) {
      graph.calls_.fetch_add(1, std::memory_order_relaxed);
    }
    Call(Call&& other) noexcept : graph_(std::exchange(other.graph_, nullptr)) {}
    Call& operator=(Call&&) = delete;
    ~Call() {
      if (graph_ != nullptr) graph_->calls_.fetch_sub(1, std::memory_order_relaxed);
    }

   private:
    const SharedGraph* graph_;
  };
  Call enter() const { return Call(*this); }
  // True in a child of fork() when a call was in progress at fork(): the
  // graph must not be used in this process.
  bool inherited_busy() const { return inherited_busy_; }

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

  // read() and write() whose wait ends early once stop() (asked every
  // kStopLook while waiting, never once the lock is held) gives its error
  // E: std::expected<void, E>. Then f is not called and the error is
  // returned; else f's result.
  template <typename Stop, typename F>
  auto read_or_stop(Stop&& stop, F&& f) const
      -> std::expected<std::remove_cvref_t<std::invoke_result_t<F, const GraphStore&>>, StopError<Stop>> {
    const Held* outer = held_here();
    assert(outer == nullptr || !outer->exclusive);
    std::optional<StopError<Stop>> stopped;
    if (outer != nullptr) {
      mutex_.lock_shared_again();
    } else if (!mutex_.lock_shared_unless(give_up_on(stop, stopped))) {
      return std::unexpected(std::move(*stopped));
    }
    std::shared_lock lock(mutex_, std::adopt_lock);
    const Holding holding(this, false);
    if constexpr (std::is_void_v<std::invoke_result_t<F, const GraphStore&>>) {
      std::forward<F>(f)(std::as_const(store_));
      return {};
    } else {
      return std::forward<F>(f)(std::as_const(store_));
    }
  }
  template <typename Stop, typename F>
  auto write_or_stop(Stop&& stop, F&& f)
      -> std::expected<std::remove_cvref_t<std::invoke_result_t<F, GraphStore&>>, StopError<Stop>> {
    assert(held_here() == nullptr);
    std::optional<StopError<Stop>> stopped;
    if (!mutex_.lock_unless(give_up_on(stop, stopped))) return std::unexpected(std::move(*stopped));
    std::unique_lock lock(mutex_, std::adopt_lock);
    const Holding holding(this, true);
    if constexpr (std::is_void_v<std::invoke_result_t<F, GraphStore&>>) {
      std::forward<F>(f)(store_);
      return {};
    } else {
      return std::forward<F>(f)(store_);
    }
  }

  // For tests of the lock's rule.
  bool writer_queued() const { return mutex_.writer_queued(); }
  // Whether a client call on this graph is in progress (for tests that
  // must act while one runs).
  bool call_in_progress() const { return calls_.load(std::memory_order_relaxed) != 0; }

 private:
  // The give-up test of the lock's waits: stop()'s error kept in `stopped`.
  template <typename Stop>
  static auto give_up_on(Stop& stop, std::optional<StopError<Stop>>& stopped) {
    return [&stop, &stopped] {
      auto going = stop();
      if (going) return false;
      stopped.emplace(std::move(going.error()));
      return true;
    };
  }

  // In a child of fork(), before anything else runs there: marks the
  // graphs that had a call in progress (every SharedGraph is listed while
  // it lives).
  static void mark_busy_after_fork();
  friend struct SharedGraphRegistry;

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
  mutable std::atomic<uint32_t> calls_{0};  // Call objects alive
  bool inherited_busy_ = false;             // written only in a child of fork(), single-threaded then
  SharedGraph* next_listed_ = nullptr;      // the registry's list, under its mutex
  SharedGraph* prev_listed_ = nullptr;
};

}  // namespace kestravel
