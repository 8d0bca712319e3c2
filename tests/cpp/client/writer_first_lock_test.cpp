// The store lock's rule: a queued writer keeps new readers out, so that
// readers that overlap one another cannot starve it; a read nested in a read
// on one thread still enters. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/embedded_client.h"

namespace kestravel {
namespace {

using Clock = std::chrono::steady_clock;

// Waits (sleeping, no deadline of its own) until `graph` has a writer queued.
void until_writer_queued(const SharedGraph& graph) {
  while (!graph.writer_queued()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A step that never comes would hang the test run: end the process instead.
template <typename T>
void or_give_up(std::future<T>& step, const char* what) {
  if (step.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << what << " never happened";
    std::_Exit(1);
  }
}

// Events in the order they happened.
class Journal {
 public:
  void note(std::string event) {
    std::lock_guard guard(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() {
    std::lock_guard guard(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(WriterFirstLock, QueuedWriterKeepsLaterReadersOutUntilItIsDone) {
  SharedGraph graph;
  Journal journal;
  std::promise<void> release_first;
  std::promise<void> first_inside;
  std::thread first([&] {
    graph.read([&](const GraphStore&) {
      journal.note("first reader in");
      first_inside.set_value();
      release_first.get_future().wait();
      journal.note("first reader out");
    });
  });
  first_inside.get_future().wait();
  std::thread writer([&] {
    graph.write([&](GraphStore&) { journal.note("writer in"); });
    journal.note("writer out");
  });
  until_writer_queued(graph);
  std::promise<void> late_started;
  std::thread late([&] {
    late_started.set_value();
    graph.read([&](const GraphStore&) { journal.note("late reader in"); });
  });
  late_started.get_future().wait();
  // The late reader is kept out while the first one still reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(journal.events(), std::vector<std::string>{"first reader in"});
  release_first.set_value();
  first.join();
  writer.join();
  late.join();
  std::vector<std::string> events = journal.events();
  // "writer out" is noted after the lock is let go: it may come after the
  // late reader went in.
  std::erase(events, "writer out");
  EXPECT_EQ(events, (std::vector<std::string>{"first reader in", "first reader out", "writer in",
                                              "late reader in"}));
}

TEST(WriterFirstLock, ReadInsideReadOnOneThreadEntersPastAQueuedWriter) {
  SharedGraph graph;
  std::promise<void> writer_queued;
  std::atomic<bool> writer_ran{false};
  std::thread writer;
  auto nested = std::async(std::launch::async, [&] {
    return graph.read([&](const GraphStore&) {
      writer = std::thread([&] { graph.write([&](GraphStore&) { writer_ran = true; }); });
      until_writer_queued(graph);
      // Waiting here for the writer would never end: it waits for this read.
      const bool inner = graph.read([](const GraphStore&) { return true; });
      return inner && !writer_ran.load();
    });
  });
  or_give_up(nested, "the nested read");
  EXPECT_TRUE(nested.get());
  writer.join();
  EXPECT_TRUE(writer_ran.load());
}

// Three threads read in a loop through the client, their reads overlapping;
// a writer arrives among them. Its wait for the lock must be no longer than
// the longest single read measured in the same run. Reads that keep
// overlapping would otherwise hold it out for as long as they go on.
//
// The writer arrives while all three are inside a read that has run for at
// least half the shortest read so far: the wait then ends with the reads in
// progress, and that half leaves room for the hand-over from the last reader
// to the writer (a thread wake-up), which no read contains.
TEST(WriterFirstLock, WriterAmongLoopingReadersWaitsNoLongerThanTheLongestRead) {
  EmbeddedClient client;
  ASSERT_TRUE(client.query("default", "UNWIND range(1, 20000) AS i CREATE (:Item {k: i})"));
  constexpr int kReaders = 3;
  constexpr int kReadsBeforeWriter = 4;  // per reader, so that the reads overlap
  constexpr int kMostReadsWaiting = 60;  // per reader once the writer came: ends a run it never gets into
  constexpr int kMostReadsBefore = 300;  // in all: the writer comes then, moment or not
  std::atomic<int> ready{0};
  std::atomic<int> reads{0};
  std::atomic<bool> writer_came{false};
  std::atomic<bool> writer_done{false};
  std::atomic<int> failures{0};
  std::vector<Clock::duration> longest(kReaders, Clock::duration::zero());
  // When each reader's current read began (0: between reads), and the
  // shortest read after the first ones, for choosing the writer's moment.
  std::vector<std::atomic<Clock::rep>> inside_since(kReaders);
  std::atomic<Clock::rep> shortest{std::numeric_limits<Clock::rep>::max()};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      int while_waiting = 0;
      int after_writer = 0;
      for (int i = 0; after_writer < 2 && while_waiting < kMostReadsWaiting; ++i) {
        const Clock::time_point start = Clock::now();
        inside_since[r] = start.time_since_epoch().count();
        auto result = client.query("default", "MATCH (n:Item) WHERE n.k % 7 = 3 RETURN count(n) AS c");
        const Clock::duration took = Clock::now() - start;
        inside_since[r] = 0;
        longest[r] = std::max(longest[r], took);
        if (i >= 1) {  // the first read parses and plans
          Clock::rep seen = shortest.load();
          while (took.count() < seen && !shortest.compare_exchange_weak(seen, took.count())) {
          }
        }
        if (!result) ++failures;
        if (i + 1 == kReadsBeforeWriter) ++ready;
        ++reads;
        if (writer_done) ++after_writer;
        else if (writer_came) ++while_waiting;
      }
    });
  }
  const auto all_well_inside = [&] {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    for (const auto& since : inside_since) {
      const Clock::rep began = since.load();
      if (began == 0 || now - began < shortest.load() / 2) return false;
    }
    return true;
  };
  while (ready.load() < kReaders || (!all_well_inside() && reads.load() < kMostReadsBefore)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  writer_came = true;
  Clock::time_point entered;
  const Clock::time_point arrived = Clock::now();
  client.graph()->write([&](GraphStore& store) {
    entered = Clock::now();
    store.create_node("W");
  });
  writer_done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const Clock::duration wait = entered - arrived;
  const Clock::duration longest_read = *std::max_element(longest.begin(), longest.end());
  using std::chrono::microseconds;
  // The measured figures, in the test report (--gtest_output=xml).
  ::testing::Test::RecordProperty("writer_wait_us",
                                  std::to_string(std::chrono::duration_cast<microseconds>(wait).count()));
  ::testing::Test::RecordProperty("longest_read_us",
                                  std::to_string(std::chrono::duration_cast<microseconds>(longest_read).count()));
  EXPECT_LE(wait, longest_read) << "writer waited "
                                << std::chrono::duration_cast<microseconds>(wait).count()
                                << " us; the longest read took "
                                << std::chrono::duration_cast<microseconds>(longest_read).count() << " us";
}

}  // namespace
}  // namespace kestravel
