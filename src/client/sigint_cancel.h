// SigintCancelScope: while it lives, a SIGINT sets the scope's cancel flag
// and then goes on to the handler that was installed before, so that a call
// run with that flag stops at its next check (on the very thread that
// receives Ctrl-C) and the program's own handler still learns of the signal.
//
//   SigintCancelScope sigint;
//   {
//     CallCancelScope scope(sigint.flag());
//     run();                      // "Query cancelled" once Ctrl-C is pressed
//   }
//   if (sigint.signalled()) ...   // the previous handler has run too
//
// The flag is one process-wide flag, cleared when a scope opens: a handler
// still running on another thread when a scope ends can never write to an
// object that is gone.
//
// Chaining. The scope installs its own handler only over a handler that is a
// function (SA_SIGINFO or not); over SIG_DFL or SIG_IGN it installs nothing
// (installed() is false) and a SIGINT does what it did before. The handler
// sets the flag, then calls the previous function with the arguments it
// expects, errno kept. It runs with SA_RESTART, so system calls the call
// makes are taken up again after the signal rather than failing with EINTR.
//
// Cost. A scope whose previous handler is the one the last scope went over
// (the usual case: the same handler call after call) installs its own with
// one sigaction call that also reads the previous one; otherwise it reads
// first, then installs. The destructor makes one call.
//
// Restoring. The destructor puts back the previous handler. If something
// else replaced the scope's handler meanwhile, that replacement stays.
//
// One scope at a time in the process (the handler reads one process-wide
// slot): the Python module opens it only on the interpreter's main thread,
// the one thread that runs Python's signal handlers. Opening a second scope
// while one lives is a programming error (debug assertion). A child made by
// fork() inherits the scope's handler; the scope there is the parent's
// object copied, whose destructor restores as in the parent.
//
// Failures: when sigaction fails the scope installs nothing (installed() is
// false); nothing throws.
#pragma once

#include <signal.h>

#include "query/eval/deadline.h"

namespace kestravel {

class SigintCancelScope {
 public:
  SigintCancelScope();
  ~SigintCancelScope();
  SigintCancelScope(const SigintCancelScope&) = delete;
  SigintCancelScope& operator=(const SigintCancelScope&) = delete;

  // Whether a SIGINT now sets the flag.
  bool installed() const { return installed_; }
  // The flag a SIGINT sets, for the call's CallCancelScope.
  const CancelFlag& flag() const;
  // Whether a SIGINT came since the scope opened.
  bool signalled() const { return flag().load(std::memory_order_relaxed); }

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
};

}  // namespace kestravel
