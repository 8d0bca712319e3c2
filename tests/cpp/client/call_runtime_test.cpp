// The process-wide runtime on which client calls run: every call on a thread
// of its own with its own cancel flag, ended early by cancel(). Run under
// ThreadSanitizer too (scripts/test --tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "client/call_runtime.h"
#include "client/embedded_client.h"

namespace kestravel {
namespace {

using namespace std::chrono_literals;

TEST(CallRuntime, RunsTheWorkOnAnotherThreadWithItsCancelFlag) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ran_on;
  const CancelFlag* seen = nullptr;
  auto call = CallRuntime::process().start([&] {
    ran_on = std::this_thread::get_id();
    seen = QUERY_STOP.cancel;
  });
  call->wait();
  call->rethrow();
  EXPECT_NE(ran_on, caller);
  EXPECT_NE(seen, nullptr);
  // The caller's own cell is untouched.
  EXPECT_EQ(QUERY_STOP.cancel, nullptr);
}

TEST(CallRuntime, CancelReachesTheRunningWork) {
  std::atomic<bool> started{false};
  EvalResult<void> outcome;
  auto call = CallRuntime::process().start([&] {
    started = true;
    // Steps until something stops it.
    while ((outcome = count_query_step())) {
    }
  });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(call->wait_for(1ms));
  call->cancel();
  call->wait();
  EXPECT_TRUE(call->wait_for(0ms));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "Runtime error: Query cancelled");
}

TEST(CallRuntime, CallsNeverWaitBehindOneAnother) {
  // Every call waits until all have started: calls queued behind others
  // would never start, and the test would not end.
  constexpr int kCalls = 12;
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  std::vector<std::shared_ptr<RunningCall>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(CallRuntime::process().start([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return started == kCalls; });
    }));
  }
  for (auto& call : calls) call->wait();
  EXPECT_EQ(started, kCalls);
  EXPECT_GE(CallRuntime::process().thread_count(), size_t{kCalls});
  // Idle threads are used again.
  const size_t threads = CallRuntime::process().thread_count();
  for (int i = 0; i < 20; ++i) CallRuntime::process().start([] {})->wait();
  EXPECT_EQ(CallRuntime::process().thread_count(), threads);
}

TEST(CallRuntime, AnExceptionOfTheWorkReachesTheWaiter) {
  auto call = CallRuntime::process().start([] { throw std::runtime_error("broken"); });
  call->wait();
  EXPECT_THROW(call->rethrow(), std::runtime_error);
}

// Not run under ThreadSanitizer (a fork of a threaded process).
TEST(CallRuntimeFork, AChildStartsThreadsOfItsOwn) {
  // The parent has idle threads waiting for work when it forks.
  CallRuntime::process().start([] {})->wait();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    bool ran = false;
    auto call = CallRuntime::process().start([&] { ran = true; });
    const bool ended = call->wait_for(10s);
    _exit(ended && ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CallRuntime, CancellingStopsAnEmbeddedQueryAndAnAlgorithm) {
  EmbeddedClient client;
  ASSERT_TRUE(client.query("default", "CREATE (:N)-[:R]->(:N)"));
  ASSERT_TRUE(client.query("default", "UNWIND range(1, 3000) AS i CREATE (:P)"));
  SdkResult<QueryResult> result;
  auto query = CallRuntime::process().start([&] {
    result = client.query("default",
                          "MATCH (a:P), (b:P) FOREACH (z IN range(1, 3000) | CREATE (:Made))");
  });
  SdkResult<absl::flat_hash_map<NodeId, double>> scores;
  auto rank = CallRuntime::process().start([&] {
    // The most passes allowed, none of them converging.
    PageRankConfig longest;
    longest.max_iterations = kMaxPageRankIterations;
    longest.tolerance = 0.0;
    scores = client.page_rank(longest, std::nullopt, std::nullopt);
  });
  EXPECT_FALSE(query->wait_for(20ms));
  query->cancel();
  rank->cancel();
  query->wait();
  rank->wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().to_string().find("Query cancelled"), std::string::npos) << result.error().to_string();
  ASSERT_TRUE(scores.has_value()) << scores.error().to_string();
  EXPECT_EQ(scores->size(), 3002u);
}

}  // namespace
}  // namespace kestravel
