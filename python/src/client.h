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

// Whether the exception being handled (call inside a catch block) is
// memory that ran out: a std::bad_alloc, Python's MemoryError
// (error_already_set), or the binding layer's failure to make an object (a
// std::runtime_error with MemoryError set, as pybind11_fail leaves it:
// "Could not allocate float object!").
bool handling_out_of_memory();

// make()'s value; memory that runs out while it runs raises MemoryError
// with the text of error() instead (raise_client_error). The one rule for
// the Python objects made around a call: those of its arguments (the error
// of the call's kind: it has not run) and those of its result
// (result_object).
template <typename Error, typename Make>
auto out_of_memory_raises(Error&& error, Make&& make) -> std::invoke_result_t<Make> {
  try {
    return std::forward<Make>(make)();
  } catch (...) {
    if (!handling_out_of_memory()) throw;
  }
  PyErr_Clear();
  raise_client_error(std::forward<Error>(error)());
}

// The Python object that to_py makes of a completed call's value, or the
// call's error raised: memory that runs out while the object is made
// raises MemoryError "Out of memory: the call completed, but its result
// could not be made" (SdkError::result_out_of_memory: what the call
// changed stays).
template <typename T, typename ToPy>
pybind11::object result_object(SdkResult<T> result, ToPy&& to_py) {
  if (!result) raise_client_error(result.error());
  return out_of_memory_raises(&SdkError::result_out_of_memory,
                              [&]() -> pybind11::object { return pybind11::object(to_py(std::move(*result))); });
}

// Method docstrings are "<signature line>\n--\n\n<doc text>": CPython reads
// the text signature from them and shows the rest as the docstring.

// Adds the algorithm and vector methods to the client class.
void add_algorithm_methods(pybind11::class_<PyClient, std::shared_ptr<PyClient>>& cls);

}  // namespace kestravel::python
