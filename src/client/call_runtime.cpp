#include "client/call_runtime.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>

namespace kestravel {

namespace {

// The runtime once made, for the handler that runs in a forked child.
std::atomic<CallRuntime*> PROCESS_RUNTIME{nullptr};

}  // namespace

void RunningCall::run() {
  {
    CallCancelScope scope(cancel_);
    try {
      work_();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
  // The work (and what it captured) goes before the waiter is told.
  work_ = nullptr;
  std::lock_guard lock(mutex_);
  ended_ = true;
  ended_cv_.notify_all();
}

bool RunningCall::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ended_cv_.wait_for(lock, timeout, [&] { return ended_; });
}

void RunningCall::wait() {
  std::unique_lock lock(mutex_);
  ended_cv_.wait(lock, [&] { return ended_; });
}

void RunningCall::rethrow() const {
  if (failure_) std::rethrow_exception(failure_);
}

CallRuntime& CallRuntime::process() {
  // Never destroyed: its threads may still wait for work when the process
  // ends.
  static CallRuntime* runtime = [] {
    auto* made = new CallRuntime();
    PROCESS_RUNTIME.store(made);
    pthread_atfork(nullptr, nullptr, &CallRuntime::forget_threads_after_fork);
    return made;
  }();
  return *runtime;
}

void CallRuntime::forget_threads_after_fork() {
  CallRuntime* made = PROCESS_RUNTIME.load();
  if (made == nullptr) return;
  CallRuntime& runtime = *made;
  // The old objects are left as they are (never destroyed): their state
  // belongs to threads the child does not have.
  new (&runtime.mutex_) std::mutex;
  new (&runtime.work_cv_) std::condition_variable;
  new (&runtime.queue_) std::deque<std::shared_ptr<RunningCall>>;
  runtime.idle_ = 0;
  runtime.threads_ = 0;
}

std::shared_ptr<RunningCall> CallRuntime::start(std::function<void()> work) {
  auto call = std::make_shared<RunningCall>();
  call->work_ = std::move(work);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(call);
    if (idle_ >= queue_.size()) {
      work_cv_.notify_one();
      return call;
    }
    ++threads_;
  }
  try {
    std::thread([this] { serve(); }).detach();
  } catch (const std::system_error&) {
    std::unique_lock lock(mutex_);
    --threads_;
    // No new thread: the call runs here, unless a thread took it meanwhile.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it != call) continue;
      queue_.erase(it);
      lock.unlock();
      call->run();
      break;
    }
  }
  return call;
}

size_t CallRuntime::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void CallRuntime::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    work_cv_.wait(lock, [&] { return !queue_.empty(); });
    --idle_;
    std::shared_ptr<RunningCall> call = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    call->run();
    call.reset();
    lock.lock();
  }
}

}  // namespace kestravel
