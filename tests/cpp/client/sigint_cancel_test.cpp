// SigintCancelScope: a SIGINT during the scope sets the scope's flag and goes
// on to the handler that was there before; the scope puts that handler back
// at its end. The threaded cases run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <pthread.h>
#include <signal.h>

#include "client/sigint_cancel.h"

namespace kestravel {
namespace {

std::atomic<int> PLAIN_CALLS{0};
std::atomic<int> INFO_CALLS{0};
std::atomic<int> OTHER_CALLS{0};

void plain_handler(int) { PLAIN_CALLS.fetch_add(1); }
void info_handler(int, siginfo_t*, void*) { INFO_CALLS.fetch_add(1); }
void other_handler(int) { OTHER_CALLS.fetch_add(1); }

// Installs `action` for SIGINT for the life of the object; puts back what was
// there before.
class SigintDisposition {
 public:
  explicit SigintDisposition(const struct sigaction& action) { EXPECT_EQ(sigaction(SIGINT, &action, &saved_), 0); }
  ~SigintDisposition() { sigaction(SIGINT, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

struct sigaction plain_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  return action;
}

struct sigaction info_action() {
  struct sigaction action {};
  action.sa_sigaction = &info_handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return action;
}

struct sigaction current_sigint() {
  struct sigaction now {};
  EXPECT_EQ(sigaction(SIGINT, nullptr, &now), 0);
  return now;
}

bool same_handler(const struct sigaction& a, const struct sigaction& b) {
  if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO)) return false;
  if ((a.sa_flags & SA_SIGINFO) != 0) return a.sa_sigaction == b.sa_sigaction;
  return a.sa_handler == b.sa_handler;
}

TEST(SigintCancel, ChainsToTheHandlerBeforeItAndPutsItBack) {
  struct Case {
    const char* name;
    struct sigaction previous;
    bool installs;
    std::atomic<int>* previous_calls;  // null: nothing to call
  };
  const Case cases[] = {
      {"plain function", plain_action(&plain_handler), true, &PLAIN_CALLS},
      {"SA_SIGINFO function", info_action(), true, &INFO_CALLS},
      {"ignored", plain_action(SIG_IGN), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SigintDisposition disposition(c.previous);
    const int calls_before = c.previous_calls ? c.previous_calls->load() : 0;
    {
      SigintCancelScope sigint;
      EXPECT_EQ(sigint.installed(), c.installs);
      EXPECT_FALSE(sigint.signalled());
      ASSERT_EQ(raise(SIGINT), 0);
      EXPECT_EQ(sigint.signalled(), c.installs);
      EXPECT_EQ(sigint.flag().load(), c.installs);
      if (c.previous_calls) EXPECT_EQ(c.previous_calls->load(), calls_before + 1);
      EXPECT_EQ(same_handler(current_sigint(), c.previous), !c.installs);
    }
    EXPECT_TRUE(same_handler(current_sigint(), c.previous));
    // After the scope a SIGINT reaches only the previous handler.
    ASSERT_EQ(raise(SIGINT), 0);
    if (c.previous_calls) EXPECT_EQ(c.previous_calls->load(), calls_before + 2);
  }
}

TEST(SigintCancel, InstallsNothingOverTheDefaultAction) {
  SigintDisposition disposition(plain_action(SIG_DFL));
  {
    SigintCancelScope sigint;
    EXPECT_FALSE(sigint.installed());
    EXPECT_TRUE(same_handler(current_sigint(), plain_action(SIG_DFL)));
  }
  EXPECT_TRUE(same_handler(current_sigint(), plain_action(SIG_DFL)));
}

TEST(SigintCancel, EachScopeStartsUnsignalled) {
  SigintDisposition disposition(plain_action(&plain_handler));
  {
    SigintCancelScope first;
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_TRUE(first.signalled());
  }
  SigintCancelScope second;
  EXPECT_FALSE(second.signalled());
  EXPECT_FALSE(second.flag().load());
}

TEST(SigintCancel, AHandlerInstalledDuringTheScopeStays) {
  SigintDisposition disposition(plain_action(&plain_handler));
  const int other_before = OTHER_CALLS.load();
  {
    SigintCancelScope sigint;
    ASSERT_TRUE(sigint.installed());
    const struct sigaction other = plain_action(&other_handler);
    ASSERT_EQ(sigaction(SIGINT, &other, nullptr), 0);
  }
  EXPECT_TRUE(same_handler(current_sigint(), plain_action(&other_handler)));
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(OTHER_CALLS.load(), other_before + 1);
}

TEST(SigintCancel, ASignalFromAnotherThreadStopsTheRunningCall) {
  SigintDisposition disposition(plain_action(&plain_handler));
  const int calls_before = PLAIN_CALLS.load();
  const pthread_t caller = pthread_self();
  EvalResult<void> outcome;
  std::atomic<bool> running{false};
  std::thread sender([&] {
    while (!running.load()) std::this_thread::yield();
    pthread_kill(caller, SIGINT);
  });
  {
    SigintCancelScope sigint;
    ASSERT_TRUE(sigint.installed());
    CallCancelScope scope(sigint.flag());
    running = true;
    // Steps until something stops it.
    while ((outcome = count_query_step())) {
    }
    EXPECT_TRUE(sigint.signalled());
  }
  sender.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "Runtime error: Query cancelled");
  EXPECT_EQ(PLAIN_CALLS.load(), calls_before + 1);
  EXPECT_EQ(QUERY_STOP.cancel, nullptr);
}

TEST(SigintCancel, ScopesOneAfterAnotherBesideSignals) {
  // A thread sends SIGINT to the caller over and over while the caller opens
  // and closes scopes: every signal reaches the previous handler exactly
  // once, whether it lands inside a scope or between two.
  SigintDisposition disposition(plain_action(&plain_handler));
  const int calls_before = PLAIN_CALLS.load();
  constexpr int kSignals = 200;
  const pthread_t caller = pthread_self();
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (int i = 0; i < kSignals; ++i) {
      pthread_kill(caller, SIGINT);
      std::this_thread::yield();
    }
    done = true;
  });
  while (!done.load()) {
    SigintCancelScope sigint;
    EXPECT_TRUE(sigint.installed());
  }
  sender.join();
  // Signals sent to one thread may merge while pending, never multiply.
  EXPECT_GT(PLAIN_CALLS.load(), calls_before);
  EXPECT_LE(PLAIN_CALLS.load(), calls_before + kSignals);
  EXPECT_TRUE(same_handler(current_sigint(), plain_action(&plain_handler)));
}

}  // namespace
}  // namespace kestravel
