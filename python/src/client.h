// KestravelClient as the module's methods see it: the client of its mode,
// fixed at creation, and the helpers that run one client operation.
//
// Embedded mode holds an EmbeddedClient (store, engine, algorithm and vector
// operations); remote mode holds the client that make_remote_client gives.
// Methods only read a PyClient, so one client may serve several Python
// threads: client operations run with the interpreter lock released
// (run_call), and the embedded client's own reader-writer lock orders them.
// Ctrl-C during a call on the main thread stops it and raises
// KeyboardInterrupt.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "client/call_runtime.h"
#include "client/embedded_client.h"
#include "client/graph_client.h"

namespace kestravel::python {

class PyClient {
 public:
  static std::shared_ptr<PyClient> embedded();
  static std::shared_ptr<PyClient> remote(std::string url);

  bool is_embedded() const { return embedded_ != nullptr; }
  // The client of the current mode.
  GraphClient& client() const { return *client_; }
  // The embedded client; in remote mode raises RuntimeError "Algorithm
  // methods are only available in embedded mode. Use
  // KestravelClient.embedded()." (the algorithm and vector methods).
  EmbeddedClient& embedded_only() const;

 private:
  PyClient(std::shared_ptr<EmbeddedClient> embedded, std::shared_ptr<GraphClient> client)
      : embedded_(std::move(embedded)), client_(std::move(client)) {}

  std::shared_ptr<EmbeddedClient> embedded_;  // null in remote mode
  std::shared_ptr<GraphClient> client_;       // never null
};

// Raises RuntimeError with the error's full text, kind prefix included.
[[noreturn]] void raise_client_error(const SdkError& error);

// How long the calling thread waits for a call on the runtime before it
// looks for signals.
inline constexpr std::chrono::milliseconds kSignalCheckInterval{50};

// How a call is watched for signals, decided by call_watch() with the
// interpreter lock held.
enum class CallWatch {
  // Not the interpreter's main thread, where Python never runs a signal
  // handler: the call runs on the calling thread and nothing interrupts it.
  kNone,
  // The main thread with Python's own SIGINT handler (the one that raises
  // KeyboardInterrupt): the call runs on the calling thread under a
  // SigintCancelScope, so Ctrl-C stops it at its next check; then the
  // handler raises KeyboardInterrupt and the call's result is dropped.
  kSigint,
  // The main thread with a SIGINT handler of the program's own: the call
  // runs on the process-wide runtime while the calling thread runs the
  // signal handlers every kSignalCheckInterval (wait_for_call), so the
  // handler runs during the call and the call stops only when it raises.
  kHandlers,
};

// Called once when the module is loaded, with the interpreter lock held.
void init_call_watch();
CallWatch call_watch();

// Waits for `call` with the interpreter lock released, taking the lock back
// every kSignalCheckInterval to run the signal handlers (PyErr_CheckSignals).
// When a handler raises (Ctrl-C: KeyboardInterrupt), sets the call's cancel
// flag, waits for the call to end and raises the handler's exception; the
// call's result is dropped. Else rethrows what the call's work threw.
void wait_for_call(RunningCall& call);

// Runs work(context) on the calling thread with the interpreter lock
// released and a cancel flag of its own (CallWatch kNone or kSigint). After
// a SIGINT, raises what Python's handler raises (KeyboardInterrupt); else
// rethrows what work threw.
void run_inline(CallWatch watch, void (*work)(void*), void* context);

// Runs op() as one call, as call_watch() decides, and returns what op
// returns. Every method that runs a client operation goes through here. op
// must not touch Python objects; it may refer to the caller's locals (the
// call always ends before this returns).
template <typename Op>
auto run_call(Op&& op) -> std::invoke_result_t<Op> {
  using Result = std::invoke_result_t<Op>;
  using Slot = std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>;
  Slot result{};
  auto work = [&] {
    if constexpr (std::is_void_v<Result>) {
      op();
    } else {
      result.emplace(op());
    }
  };
  const CallWatch watch = call_watch();
  if (watch == CallWatch::kHandlers) {
    std::shared_ptr<RunningCall> call = CallRuntime::process().start(work);
    wait_for_call(*call);
  } else {
    run_inline(watch, [](void* context) { (*static_cast<decltype(work)*>(context))(); }, &work);
  }
  if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

// The value of a client operation's result, or RuntimeError.
template <typename T>
T value_or_raise(SdkResult<T> result) {
  if (!result) raise_client_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Method docstrings are "<signature line>\n--\n\n<doc text>": CPython reads
// the text signature from them and shows the rest as the docstring.

// Adds the algorithm and vector methods to the client class.
void add_algorithm_methods(pybind11::class_<PyClient, std::shared_ptr<PyClient>>& cls);

}  // namespace kestravel::python
