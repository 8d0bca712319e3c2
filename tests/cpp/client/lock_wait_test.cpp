// Waiting for the store's lock can be stopped: a waiting reader or writer
// gives up when its call is stopped (cancel flag, probe) or, for a read,
// when it has waited the read timeout; a writer that gives up lets in the
// readers queued behind it. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "client/embedded_client.h"

namespace kestravel {
namespace {

using namespace std::chrono_literals;

void until_writer_queued(const SharedGraph& graph) {
  while (!graph.writer_queued()) std::this_thread::sleep_for(1ms);
}

// A step that never comes would hang the test run: end the process instead.
template <typename T>
T or_give_up(std::future<T>& step, const char* what) {
  if (step.wait_for(10min) != std::future_status::ready) {
    ADD_FAILURE() << what << " never happened";
    std::_Exit(1);
  }
  return step.get();
}

// A stop that gives up at its n-th asking.
struct GiveUpAt {
  std::atomic<int> asked{0};
  int n;
  EvalResult<void> operator()() {
    if (++asked < n) return {};
    return runtime_error("given up");
  }
};

// Holds the graph's lock (exclusively or shared) on a thread of its own
// until release().
class Holder {
 public:
  Holder(SharedGraph& graph, bool exclusive) {
    std::promise<void> inside;
    auto entered = inside.get_future();
    thread_ = std::thread([&graph, exclusive, this, inside = std::move(inside)]() mutable {
      auto hold = [&] {
        inside.set_value();
        release_.get_future().wait();
      };
      if (exclusive) {
        graph.write([&](GraphStore&) { hold(); });
      } else {
        graph.read([&](const GraphStore&) { hold(); });
      }
    });
    entered.wait();
  }
  ~Holder() {
    if (thread_.joinable()) release();
  }
  void release() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

TEST(LockWait, AWaitingReaderOrWriterGivesUpWithTheStopsError) {
  for (const bool waiter_writes : {false, true}) {
    SharedGraph graph;
    Holder writer(graph, true);
    std::atomic<bool> ran{false};
    auto waited = std::async(std::launch::async, [&]() -> std::string {
      GiveUpAt stop{.n = 3};
      auto done = waiter_writes ? graph.write_or_stop(stop, [&](GraphStore&) { ran = true; })
                                : graph.read_or_stop(stop, [&](const GraphStore&) { ran = true; });
      if (done) return "entered";
      return done.error().to_string() + " after " + std::to_string(stop.asked.load());
    });
    // The waiter ends while the writer still holds the lock.
    EXPECT_EQ(or_give_up(waited, "the give-up"), "Runtime error: given up after 3") << waiter_writes;
    EXPECT_FALSE(ran.load());
    writer.release();
    // The lock is whole: both kinds enter now.
    EXPECT_TRUE(graph.read([](const GraphStore&) { return true; }));
    EXPECT_TRUE(graph.write([](GraphStore&) { return true; }));
  }
}

TEST(LockWait, AWriterThatGivesUpLetsInTheReadersQueuedBehindIt) {
  SharedGraph graph;
  Holder reader(graph, false);
  auto writer = std::async(std::launch::async, [&] {
    GiveUpAt stop{.n = 4};
    return graph.write_or_stop(stop, [](GraphStore&) {}).has_value();
  });
  until_writer_queued(graph);
  // A reader that comes behind the queued writer waits, then enters once
  // the writer gave up, while the first reader still reads.
  auto late = std::async(std::launch::async, [&] { return graph.read([](const GraphStore&) { return true; }); });
  EXPECT_FALSE(or_give_up(writer, "the writer's give-up"));
  EXPECT_TRUE(or_give_up(late, "the late reader"));
  EXPECT_FALSE(graph.writer_queued());
  reader.release();
}

TEST(LockWait, AStopThatNeverComesWaitsForTheLock) {
  SharedGraph graph;
  Holder writer(graph, true);
  auto waited = std::async(std::launch::async, [&] {
    return graph.read_or_stop([]() -> EvalResult<void> { return {}; }, [](const GraphStore&) { return 7; });
  });
  EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);
  writer.release();
  auto got = or_give_up(waited, "the read");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 7);
}

// The read path's clock, moved by hand: a read waits for the lock at most
// the read timeout.
std::atomic<int64_t> CLOCK_SKEW_SECONDS{0};
DeadlineClock::time_point skewed_clock() {
  return DeadlineClock::now() + std::chrono::seconds(CLOCK_SKEW_SECONDS.load());
}

TEST(LockWait, AReadWaitsForAWriteAtMostTheReadTimeout) {
  CLOCK_SKEW_SECONDS = 0;
  EmbeddedClient client(&skewed_clock);
  Holder writer(*client.graph(), true);
  auto read = std::async(std::launch::async, [&] { return client.query("default", "RETURN 1 AS n"); });
  EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout);
  CLOCK_SKEW_SECONDS = 46;
  auto got = or_give_up(read, "the read's timeout");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "Query error: Runtime error: Query timed out");
  writer.release();
  // A write, and operations without a deadline, wait on.
  Holder again(*client.graph(), true);
  auto write = std::async(std::launch::async, [&] { return client.query("default", "CREATE (:W)"); });
  auto status = std::async(std::launch::async, [&] { return client.status("default"); });
  EXPECT_EQ(write.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(status.wait_for(1ms), std::future_status::timeout);
  again.release();
  EXPECT_TRUE(or_give_up(write, "the write").has_value());
  EXPECT_TRUE(or_give_up(status, "the status").has_value());
  CLOCK_SKEW_SECONDS = 0;
}

TEST(LockWait, ACancelledCallStopsWaitingWithAnErrorOfItsKind) {
  EmbeddedClient client;
  ASSERT_TRUE(client.query("default", "CREATE (:N)-[:R]->(:N)"));
  Holder writer(*client.graph(), true);
  CancelFlag flag{false};
  auto in_call = [&](auto op) {
    return std::async(std::launch::async, [&flag, op] {
      CallCancelScope call(flag);
      return op();
    });
  };
  auto read = in_call([&] { return client.query("default", "MATCH (n) RETURN count(n)"); });
  auto write = in_call([&] { return client.query("default", "CREATE (:M)"); });
  auto components = in_call([&] { return client.wcc(std::nullopt, std::nullopt); });
  auto search = in_call([&] { return client.vector_search("N", "e", std::vector<float>{1.0F}, 1); });
  EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);
  flag = true;
  EXPECT_EQ(or_give_up(read, "the read").error().to_string(), "Query error: Runtime error: Query cancelled");
  EXPECT_EQ(or_give_up(write, "the write").error().to_string(), "Query error: Runtime error: Query cancelled");
  EXPECT_EQ(or_give_up(components, "wcc").error().to_string(), "Algorithm error: Runtime error: Query cancelled");
  EXPECT_EQ(or_give_up(search, "the search").error().to_string(), "Vector error: Runtime error: Query cancelled");
  writer.release();
  auto count = client.query("default", "MATCH (m:M) RETURN count(m) AS n");
  ASSERT_TRUE(count.has_value());
  ASSERT_EQ(count->records.size(), 1u);
  EXPECT_EQ(count->records[0], JsonRow{nlohmann::json(0)});
}

}  // namespace
}  // namespace kestravel
