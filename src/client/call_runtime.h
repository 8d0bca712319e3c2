// CallRuntime: the process-wide set of threads on which client calls run when
// the thread that asks for a call must stay free to wait for it, watch for
// an interruption and stop it (the Python module: a call on the main thread
// while the program has a Ctrl-C handler of its own; other calls run on the
// calling thread, SigintCancelScope in client/sigint_cancel.h).
//
//   std::shared_ptr<RunningCall> call = CallRuntime::process().start([&] { ... });
//   while (!call->wait_for(100ms)) { if (interrupted()) call->cancel(); }
//
// Each call runs on one of the runtime's threads with its own cancel flag in
// that thread's stop cell (CallCancelScope, query/eval/deadline.h),
// so every check of the engine, the algorithms, the solvers and the remote
// transfer made for the call sees it. cancel() only sets the flag: the call
// ends at its next check, with its own failure ("Query cancelled", "request
// cancelled ..."), or normally when it had no check left to make.
//
// Threads: an idle thread takes the next call; when none is idle, a new
// thread is started, so a call never waits behind another one (a call that
// waits for the store's lock waits only for the lock). Threads are kept for
// later calls and never stopped; the runtime is made on first use and lives
// until the process ends. When no thread can be started, start() runs the
// call on the calling thread before it returns. A child made by fork() has
// none of its parent's threads: its first call starts threads of its own.
//
// Lifetimes: the work given to start() may refer to the caller's objects as
// long as the caller waits for the call's end (wait, or wait_for until it
// answers true) before they go. Exceptions thrown by the work are caught on
// the runtime's thread and handed to the waiter by rethrow().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "query/eval/deadline.h"

namespace kestravel {

class RunningCall {
 public:
  // Asks the call to stop; any thread, any number of times.
  void cancel() { cancel_.store(true, std::memory_order_relaxed); }
  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }
  // Waits up to `timeout` for the call's end; true once it has ended.
  bool wait_for(std::chrono::milliseconds timeout);
  // Waits for the call's end.
  void wait();
  // After the end: throws what the work threw, if anything.
  void rethrow() const;

 private:
  friend class CallRuntime;
  void run();

  std::function<void()> work_;
  CancelFlag cancel_{false};
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;           // under mutex_
  std::exception_ptr failure_;   // written before ended_, read after it
};

class CallRuntime {
 public:
  // The process's runtime, made on first use (by one thread; concurrent
  // first users wait for it) and never destroyed.
  static CallRuntime& process();

  // Runs work() on a runtime thread with the returned call's cancel flag.
  std::shared_ptr<RunningCall> start(std::function<void()> work);

  // Threads started so far; for tests.
  size_t thread_count() const;

 private:
  CallRuntime() = default;
  void serve();
  // In a child made by fork(), before anything else runs there: the lock,
  // the condition and the queue made anew (the parent's threads, which may
  // have held or waited on them, do not exist in the child), no thread.
  static void forget_threads_after_fork();

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::shared_ptr<RunningCall>> queue_;  // under mutex_
  size_t idle_ = 0;                                 // threads waiting for work; under mutex_
  size_t threads_ = 0;                              // under mutex_
};

}  // namespace kestravel
