// A child made by fork() while another thread of the parent is inside a
// client call: every operation of that client is refused in the child at
// once (none of the parent's threads is there to let its locks go), a new
// client works; a client without a call in progress works on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "client/embedded_client.h"
#include "client/graph_call.h"

namespace kestravel {
namespace {

using namespace std::chrono_literals;

// Runs child() in a child made by fork(); its exit status, or -1 when it
// did not end within ten minutes (then it is killed: a guard against a
// hang, far above what a child takes on a busy machine).
template <typename Child>
int in_forked_child(Child&& child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    std::this_thread::sleep_for(100ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// The child's checks, one exit code each.
int check_in_child(EmbeddedClient& inherited, bool inherited_busy) {
  const std::string refusal = "Query error: Runtime error: " + std::string(kInheritedBusyRefusal);
  auto read = inherited.query("default", "RETURN 1 AS n");
  auto write = inherited.query("default", "CREATE (:Child)");
  auto status = inherited.status("default");
  auto components = inherited.wcc(std::nullopt, std::nullopt);
  if (inherited_busy) {
    if (read || read.error().to_string() != refusal) return 1;
    if (write || write.error().to_string() != refusal) return 2;
    if (status) return 3;
    if (components || components.error().to_string() != "Algorithm error: Runtime error: " + std::string(kInheritedBusyRefusal)) {
      return 4;
    }
  } else if (!read || !write || !status || !components) {
    return 5;
  }
  EmbeddedClient fresh;
  if (!fresh.query("default", "CREATE (:Fresh {v: 1})")) return 6;
  auto back = fresh.query("default", "MATCH (f:Fresh) RETURN f.v AS v");
  if (!back || back->records.size() != 1) return 7;
  return 0;
}

// Holds the statement's thread at its first stop check made inside the
// call until the fork is done. The fork then comes while the call holds the
// graph, and while that thread is in none of the allocator's locks (a child
// forked while another thread is inside malloc may find its lock taken for
// ever under some allocators, a sanitizer's among them).
class ParkAtFirstCheck final : public StopProbe {
 public:
  explicit ParkAtFirstCheck(const EmbeddedClient& client) : client_(client) {}

  bool poll() override {
    if (parked_.load() || !client_.graph()->call_in_progress()) return false;
    parked_.store(true);
    parked_.notify_all();
    forked_.wait(false);
    return false;
  }
  void wait_until_parked() const { parked_.wait(false); }
  void ended() {
    parked_.store(true);
    parked_.notify_all();
  }
  void let_go() {
    forked_.store(true);
    forked_.notify_all();
  }

 private:
  const EmbeddedClient& client_;
  std::atomic<bool> parked_{false};
  std::atomic<bool> forked_{false};
};

TEST(ForkedChild, AClientBusyInAnotherThreadIsRefusedAndANewOneWorks) {
  for (const char* busy : {"UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS b CREATE (:W)",
                           "UNWIND range(1, 10000) AS a UNWIND range(1, 10000) AS b RETURN count(*) AS n"}) {
    EmbeddedClient client;
    ASSERT_TRUE(client.query("default", "UNWIND range(1, 1000) AS i CREATE (:P {i: i})"));
    CancelFlag stop{false};
    ParkAtFirstCheck park(client);
    std::thread worker([&] {
      CallCancelScope call(stop, &park);
      (void)client.query("default", busy);
      park.ended();  // a statement that never checked inside the call fails below, not hangs
    });
    park.wait_until_parked();
    ASSERT_TRUE(client.graph()->call_in_progress());
    const int child = in_forked_child([&] { return check_in_child(client, true); });
    stop = true;
    park.let_go();
    worker.join();
    EXPECT_EQ(child, 0) << busy;
    // The parent's client is unaffected.
    auto count = client.query("default", "MATCH (p:P) RETURN count(p) AS n");
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(count->records[0][0], 1000);
  }
}

TEST(ForkedChild, AClientWithoutACallInProgressWorksOnInTheChild) {
  EmbeddedClient client;
  ASSERT_TRUE(client.query("default", "CREATE (:P)-[:R]->(:P)"));
  // Calls that ended in another thread leave nothing behind.
  std::thread([&] { ASSERT_TRUE(client.query("default", "MATCH (p) RETURN count(p)")); }).join();
  EXPECT_EQ(in_forked_child([&] { return check_in_child(client, false); }), 0);
}

}  // namespace
}  // namespace kestravel
