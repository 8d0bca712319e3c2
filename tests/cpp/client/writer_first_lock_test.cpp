// The store lock's rule: a queued writer keeps new readers out, so that
// readers that overlap one another cannot starve it; a read nested in a read
// on one thread still enters. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/embedded_client.h"

namespace kestravel {
namespace {

// Waits (sleeping, no deadline of its own) until `graph` has a writer queued.
void until_writer_queued(const SharedGraph& graph) {
  while (!graph.writer_queued()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A step that never comes would hang the test run: end the process instead.
template <typename T>
void or_give_up(std::future<T>& step, const char* what) {
  if (step.wait_for(std::chrono::minutes(10)) != std::future_status::ready) {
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
// a writer arrives among them. It waits only for the reads in progress: a
// read that asks for the lock after the writer is queued enters after the
// write, so it sees the write. Reads that keep overlapping would otherwise
// hold the writer out for as long as they go on (each reader then gives up
// after kMostReadsWaiting reads that did not see the write).
TEST(WriterFirstLock, WriterAmongLoopingReadersWaitsOnlyForTheReadsInProgress) {
  EmbeddedClient client;
  ASSERT_TRUE(client.query("default", "UNWIND range(1, 20000) AS i CREATE (:Item {k: i})"));
  constexpr int kReaders = 3;
  constexpr int kReadsBeforeWriter = 4;  // per reader, so that the reads overlap
  constexpr int kMostReadsWaiting = 60;  // per reader once the writer came: ends a run it never gets into
  const std::string read =
      "MATCH (n:Item) WHERE n.k % 7 = 3 WITH count(n) AS c OPTIONAL MATCH (w:W) RETURN c, count(w) AS w";
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::atomic<int> asked_after_queued{0};  // reads that asked for the lock after the writer was queued
  std::atomic<int> entered_before_write{0};  // ... and yet did not see the write
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      int while_waiting = 0;
      int after_writer = 0;
      for (int i = 0; after_writer < 2 && while_waiting < kMostReadsWaiting; ++i) {
        const bool writer_was_queued = client.graph()->writer_queued();
        auto result = client.query("default", read);
        if (i + 1 == kReadsBeforeWriter) ++ready;
        if (!result || result->records.size() != 1 || result->records[0].size() != 2) {
          ++failures;
          break;
        }
        const bool saw_write = result->records[0][1] == 1;
        if (writer_was_queued) {
          ++asked_after_queued;
          if (!saw_write) ++entered_before_write;
        }
        if (saw_write) {
          ++after_writer;
        } else if (writer_was_queued) {
          ++while_waiting;
        }
      }
    });
  }
  while (ready.load() < kReaders && failures.load() == 0) std::this_thread::yield();
  client.graph()->write([&](GraphStore& store) { store.create_node("W"); });
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(entered_before_write.load(), 0) << "of " << asked_after_queued.load()
                                            << " reads that asked after the writer was queued";
}

}  // namespace
}  // namespace kestravel
