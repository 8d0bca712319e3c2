#include "client/call_runtime.h"

#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

namespace kestravel {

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
  static CallRuntime* runtime = new CallRuntime();
  return *runtime;
}

std::shared_ptr<RunningCall> CallRuntime::start(std::function<void()> work) {
  auto call = std::make_shared<RunningCall>();
  call->work_ = std::move(work);
  {
    std::lock_guard lock(mutex_);
    if (pid_ != getpid()) {
      idle_ = 0;
      threads_ = 0;
      queue_.clear();
      pid_ = getpid();
    }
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
