// Calls from Python and the signals that come during them.
//
// Every client operation a method runs goes through run_watched (run_call
// in client.h), which runs it on the calling thread with the interpreter
// lock released.
//
// On the interpreter's main thread, the one thread where Python runs signal
// handlers, the program's handlers run during the call, whatever they are
// and whatever SIGINT's disposition: Python's own SIGINT handler (which
// raises KeyboardInterrupt), a handler of the program's for SIGINT, SIGTERM,
// SIGALRM (signal.alarm) or any other signal. A handler that returns lets
// the call go on. One that raises stops it: the call ends at its next check
// (the engine's checks between batches and inside long loops, index
// builds, and the wait for the store's lock every 50 ms) and takes its
// changes back, and the method raises the handler's exception. A handler
// that raises before the call starts (the conversion of the arguments
// looks for signals every few thousand values, and run_watched once more
// just before the call) stops it before anything ran.
//
// So an exception that a handler raises out of a method (KeyboardInterrupt)
// means nothing of the call stayed, except in two cases, each told by a
// note on the exception (BaseException.add_note): a call that had completed
// before the handler ran, or that completed all the same after it (a
// signal that came after the last look for signals, an index whose build
// was over; its result is dropped, what it changed stays), and a script
// (execute_script) whose statements before the interrupted one completed
// and keep their changes.
//
// On any other thread Python never runs signal handlers: nothing
// interrupts a call there.
//
// How the handlers run during a call. Python's own C handler notes the
// signal for its handler and writes the signal's number to the wakeup fd
// (signal.set_wakeup_fd). The module makes a pipe of its own that fd, once
// and for good, unless the program has one (an event loop's: it stays, and
// is looked at again every kVerifyWakeupFd while calls are made). The
// call's probe (StopProbe, query/eval/deadline.h), asked at every check
// the engine makes on the calling thread, reads the pipe at most once every
// kSignalLook, so that a short call makes no system call, and when a byte
// came takes the interpreter lock back and runs the handlers
// (PyErr_CheckSignals), and every kHandlerTimer in any case (the program
// may have put a wakeup fd of its own in since the pipe's place was last
// verified). Without the pipe it runs them every kHandlerTimer.
// No thread is started and no signal disposition is touched: a call costs
// the same whatever SIGINT's disposition.
//
// A handler that runs during a call must not call a client: the call it
// interrupts may hold the store's lock, and such a call is refused with
// RuntimeError (kCallFromHandler).
//
// Fork: a child made by fork() makes a pipe of its own on its first call,
// and its main thread is the thread that forked, as Python makes it.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <string>

namespace kestravel::python {

// How long a call runs before its probe first reads the pipe, and then
// between two reads; without the pipe, between two runs of the handlers;
// and how often the pipe's place as the wakeup fd is verified.
inline constexpr std::chrono::milliseconds kSignalLook{5};
inline constexpr std::chrono::milliseconds kHandlerTimer{50};
inline constexpr std::chrono::seconds kVerifyWakeupFd{1};

inline constexpr const char* kCallFromHandler =
    "A client call cannot be made from a signal handler that runs during another client call";
inline constexpr const char* kCompletedNote =
    "The client call completed: what it changed stays (the signal came too late to stop it).";

// Called once when the module is loaded, with the interpreter lock held.
void init_call_signals();

// Runs work(context) as one call, as above, with the interpreter lock held
// on entry and exit; work sets `completed` when the operation succeeded
// (its changes stay). Raises (pybind11::error_already_set) what a signal
// handler raised, with kCompletedNote when the operation completed all the
// same, or RuntimeError for a call from a handler; else rethrows what work
// threw.
void run_watched(void (*work)(void*), void* context, const bool& completed);

// After a call that completed, on the way out of its method (interpreter
// lock held): runs the signal handlers, and raises what one raised with
// kCompletedNote.
void check_signals_after_completed_call();

// Adds `note` to the exception `error` holds (BaseException.add_note).
void add_note(const pybind11::error_already_set& error, const std::string& note);

}  // namespace kestravel::python
