#include "client/sigint_cancel.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kestravel {

namespace {

using PlainHandler = void (*)(int);
using InfoHandler = void (*)(int, siginfo_t*, void*);

// What the handler reads, written before the handler is installed and
// cleared after it is taken away. Lock-free atomics: safe to read in a
// signal handler on any thread.
// The flag is set only while a scope is installed (SIGINT_ARMED).
CancelFlag SIGINT_FLAG{false};
std::atomic<bool> SIGINT_ARMED{false};
std::atomic<PlainHandler> PREVIOUS_PLAIN{nullptr};
std::atomic<InfoHandler> PREVIOUS_INFO{nullptr};

static_assert(std::atomic<PlainHandler>::is_always_lock_free);
static_assert(std::atomic<InfoHandler>::is_always_lock_free);
static_assert(CancelFlag::is_always_lock_free);

void on_sigint(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (SIGINT_ARMED.load(std::memory_order_acquire)) SIGINT_FLAG.store(true, std::memory_order_relaxed);
  if (InfoHandler previous = PREVIOUS_INFO.load(std::memory_order_acquire)) {
    previous(signal, info, context);
  } else if (PlainHandler previous = PREVIOUS_PLAIN.load(std::memory_order_acquire)) {
    previous(signal);
  }
  errno = saved_errno;
}

bool is_function(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &on_sigint;
}

// Ours, to go over `previous`: its mask and alternate stack.
struct sigaction ours_over(const struct sigaction& previous) {
  struct sigaction ours {};
  ours.sa_sigaction = &on_sigint;
  ours.sa_mask = previous.sa_mask;
  ours.sa_flags = SA_SIGINFO | SA_RESTART | (previous.sa_flags & SA_ONSTACK);
  return ours;
}

constexpr size_t kMaskBytes = (NSIG - 1 + 7) / 8;
static_assert(kMaskBytes <= sizeof(sigset_t));

bool same_action(const struct sigaction& a, const struct sigaction& b) {
  if (a.sa_flags != b.sa_flags) return false;
  if ((a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction != b.sa_sigaction : a.sa_handler != b.sa_handler) {
    return false;
  }
  // The signals 1 to NSIG - 1, one bit each from the first byte on: the part
  // of the mask the kernel reads and writes (sigaction fills no more of a
  // mask it returns).
  return std::memcmp(&a.sa_mask, &b.sa_mask, kMaskBytes) == 0;
}

// The handler the last scope installed over; the slots above still name its
// function (a scope's end leaves them). Only a scope reads or writes it, and
// one scope lives at a time.
struct sigaction LAST_PREVIOUS {};
bool HAVE_LAST_PREVIOUS = false;

}  // namespace

const CancelFlag& SigintCancelScope::flag() const { return SIGINT_FLAG; }

SigintCancelScope::SigintCancelScope() {
  assert(!SIGINT_ARMED.load() && "one SigintCancelScope at a time");
  SIGINT_FLAG.store(false, std::memory_order_relaxed);
  // The usual case, one call: the handler is still the one the last scope
  // went over (the slots name it already), so ours goes in at once and the
  // handler it replaces is read on the way. Had it changed, it is put back
  // and the long way below runs; a SIGINT in between went to the last
  // scope's handler.
  if (HAVE_LAST_PREVIOUS) {
    SIGINT_ARMED.store(true, std::memory_order_release);
    const struct sigaction ours = ours_over(LAST_PREVIOUS);
    if (sigaction(SIGINT, &ours, &previous_) == 0) {
      if (same_action(previous_, LAST_PREVIOUS)) {
        installed_ = true;
        return;
      }
      sigaction(SIGINT, &previous_, nullptr);
    }
    SIGINT_ARMED.store(false, std::memory_order_release);
  }
  // The previous handler first, without changing it: over SIG_DFL or
  // SIG_IGN nothing is installed.
  if (sigaction(SIGINT, nullptr, &previous_) != 0 || !is_function(previous_)) return;
  const bool info = (previous_.sa_flags & SA_SIGINFO) != 0;
  PREVIOUS_INFO.store(info ? previous_.sa_sigaction : nullptr, std::memory_order_release);
  PREVIOUS_PLAIN.store(info ? nullptr : previous_.sa_handler, std::memory_order_release);
  SIGINT_ARMED.store(true, std::memory_order_release);
  const struct sigaction ours = ours_over(previous_);
  if (sigaction(SIGINT, &ours, nullptr) != 0) {
    SIGINT_ARMED.store(false, std::memory_order_release);
    return;
  }
  LAST_PREVIOUS = previous_;
  HAVE_LAST_PREVIOUS = true;
  installed_ = true;
}

SigintCancelScope::~SigintCancelScope() {
  if (!installed_) return;
  struct sigaction replaced {};
  if (sigaction(SIGINT, &previous_, &replaced) == 0 && !is_ours(replaced)) {
    // Someone else's handler took ours' place during the scope: it stays.
    sigaction(SIGINT, &replaced, nullptr);
  }
  // A handler already running on another thread may still read the slots:
  // the previous handler stays in them (the next scope writes them anew),
  // so it still chains, and the flag is process-wide.
  SIGINT_ARMED.store(false, std::memory_order_release);
}

}  // namespace kestravel
