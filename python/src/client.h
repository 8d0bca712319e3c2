// KestravelClient as the module's methods see it: the client of its mode,
// fixed at creation, and the helpers that run one client operation.
//
// Embedded mode holds an EmbeddedClient (store, engine, algorithm and vector
// operations); remote mode holds the client that make_remote_client gives.
// Methods only read a PyClient, so one client may serve several Python
// threads: client operations run with the interpreter lock released
// (run_call), and the embedded client's own reader-writer lock orders them.
// The program's signal handlers run during a call on the main thread; one
// that raises (Ctrl-C: KeyboardInterrupt) stops the call, which then keeps
// nothing (call_signals.h).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "call_signals.h"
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

// Raises RuntimeError with the error's full text, kind prefix included
// (MemoryError for memory that ran out).
[[noreturn]] void raise_client_error(const SdkError& error);

template <typename T>
struct IsSdkResult : std::false_type {};
template <typename T>
struct IsSdkResult<SdkResult<T>> : std::true_type {};

// Runs op() as one call (run_watched, call_signals.h) and returns what op
// returns. Every method that runs a client operation goes through here. op
// must not touch Python objects; it may refer to the caller's locals (the
// call always ends before this returns).
template <typename Op>
auto run_call(Op&& op) -> std::invoke_result_t<Op> {
  using Result = std::invoke_result_t<Op>;
  using Slot = std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>>;
  Slot result{};
  // Whether the operation succeeded: an SdkResult holding a value.
  bool completed = false;
  auto work = [&] {
    if constexpr (std::is_void_v<Result>) {
      op();
      completed = true;
    } else {
      result.emplace(op());
      if constexpr (IsSdkResult<Result>::value) {
        completed = result->has_value();
      } else {
        completed = true;
      }
    }
  };
  run_watched([](void* context) { (*static_cast<decltype(work)*>(context))(); }, &work, completed);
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
