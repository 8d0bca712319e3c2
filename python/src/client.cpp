#include "client.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "arguments.h"
#include "client/graph_call.h"
#include "classes.h"
#include "memory.h"
#include "query/engine/engine.h"
#include "remote_mode.h"
#include "results.h"
#include "values.h"

namespace py = pybind11;

namespace kestravel::python {
namespace {

constexpr const char* kClientDoc =
    "Python client for the Kestravel Graph Database.\n"
    "\n"
    "Create with `KestravelClient.embedded()` for in-process mode\n"
    "or `KestravelClient.connect(url)` for remote mode.";

constexpr const char* kEmbeddedOnly =
    "Algorithm methods are only available in embedded mode. Use KestravelClient.embedded().";

using QueryOperation = SdkResult<QueryResult> (GraphClient::*)(std::string_view, std::string_view);
using ParamsOperation = SdkResult<QueryResult> (GraphClient::*)(std::string_view, std::string_view,
                                                                const PropertyMap&);

// The params dict as the engine's values. Memory that runs out while they
// are made (the engine's values, or Python's objects the conversion makes)
// raises MemoryError with the text of a statement that ran out of memory,
// "Out of memory: the statement changed nothing": it has not run.
PropertyMap converted_params(py::handle params, uint64_t& elements) {
  return out_of_memory_raises([] { return SdkError::out_of_memory_in(SdkError::Kind::Query); },
                              [&] { return params_to_values(params, elements); });
}

// query and query_readonly: with a params dict (an empty one too)
// `with_params`, else `plain`.
py::object run_query(const PyClient& self, QueryOperation plain, ParamsOperation with_params,
                        py::handle cypher_arg, py::handle graph_arg, py::handle params_arg) {
  const std::string cypher = text_argument(cypher_arg, "cypher");
  const std::string graph = text_argument(graph_arg, "graph");
  const py::object params = optional_dict_argument(params_arg, "params");
  GraphClient& client = self.client();
  if (params.is_none()) {
    return result_object(run_call([&] { return (client.*plain)(graph, cypher); }), query_result_object);
  }
  py::object result;
  uint64_t elements = 0;
  {
    const PropertyMap converted = converted_params(params, elements);
    result = result_object(run_call([&] { return (client.*with_params)(graph, cypher, converted); }),
                           query_result_object);
  }
  // A statement fed this many values (a load in batches, typically) leaves
  // its temporaries freed between the records it made: their pages go back
  // to the system when the rule of client/heap_release.h says it pays.
  if (elements >= kReleaseAfterElements) {
    release_free_heap();
    // A signal that came meanwhile is told as one after a completed call.
    check_signals_after_completed_call();
  }
  return result;
}

// explain and profile.
py::object run_marked(const PyClient& self, QueryOperation operation, py::handle cypher_arg,
                         py::handle graph_arg) {
  const std::string cypher = text_argument(cypher_arg, "cypher");
  const std::string graph = text_argument(graph_arg, "graph");
  GraphClient& client = self.client();
  return result_object(run_call([&] { return (client.*operation)(graph, cypher); }), query_result_object);
}

// Each statement of the script through the client's query, in order. The
// script is cut as the engine cuts a text: comments removed, then split at
// semicolons outside quotes. The first failure raises and drops the results
// collected so far; the failing statement changed nothing (the executor
// takes its changes back), what earlier statements changed stays. A signal
// handler's exception likewise, with a note on it naming the statements
// that completed.
py::object execute_script(const PyClient& self, py::handle script_arg, py::handle graph_arg) {
  const std::string script = text_argument(script_arg, "script");
  const std::string graph = text_argument(graph_arg, "graph");
  // A script without statements still names its graph.
  if (self.is_embedded()) value_or_raise(EmbeddedClient::check_graph(graph));
  std::string text;
  std::vector<std::string_view> statements;
  GraphClient& client = self.client();
  size_t completed = 0;
  auto run = [&]() -> SdkResult<std::vector<QueryResult>> {
    // Cut inside the call, so that a long text's reading hears its stop.
    TextScanStop scan;
    text = strip_comments(script, &scan);
    statements = split_statements(text, &scan);
    if (scan.error()) return std::unexpected(SdkError::query(scan.error()->to_string()));
    std::vector<QueryResult> out;
    out.reserve(statements.size());
    for (std::string_view statement : statements) {
      SdkResult<QueryResult> result = client.query(graph, statement);
      if (!result) return std::unexpected(std::move(result.error()));
      out.push_back(std::move(*result));
      ++completed;
    }
    return out;
  };
  SdkResult<std::vector<QueryResult>> outcome;
  try {
    // Memory that runs out while the text is cut: no statement ran.
    outcome = run_call([&] { return out_of_memory_as_error(SdkError::Kind::Query, run); });
  } catch (const py::error_already_set& interrupted) {
    // A signal's handler stopped a statement after others had completed
    // (once all had, the note of a completed call says so).
    if (completed > 0 && completed < statements.size()) {
      add_note(interrupted, "The script's first " + std::to_string(completed) +
                                " statement(s) had completed before the interrupted one: their changes stay.");
    }
    throw;
  }
  return result_object(std::move(outcome), [](std::vector<QueryResult> results) {
    py::list out;
    for (QueryResult& result : results) out.append(query_result_object(std::move(result)));
    return out;
  });
}

// query and query_readonly as plain CPython methods (METH_FASTCALL |
// METH_KEYWORDS): the usual call, cypher with graph and params given by
// position or by keyword, is read here without the binding layer, which
// looks every keyword name up anew on each call. Any other call (missing,
// surplus, unknown or repeated arguments) goes to the pybind11 method the
// descriptor replaced, so its errors are unchanged.
struct QueryMethod {
  QueryOperation plain;
  ParamsOperation with_params;
  PyObject* fallback;  // the replaced method, kept for the life of the process
};

QueryMethod QUERY_METHODS[2];
// The keyword names, interned; kept for the life of the process.
PyObject* KEYWORDS[3] = {nullptr, nullptr, nullptr};
PyObject* DEFAULT_GRAPH = nullptr;

// The argument slot (0 cypher, 1 graph, 2 params) of a keyword name, or -1.
int keyword_slot(PyObject* name) {
  for (int i = 0; i < 3; ++i) {
    if (name == KEYWORDS[i]) return i;
  }
  for (int i = 0; i < 3; ++i) {
    if (PyUnicode_Check(name) && PyUnicode_Compare(name, KEYWORDS[i]) == 0) return i;
  }
  PyErr_Clear();
  return -1;
}

// Called as a plain function: args[0] is the client.
template <int Which>
PyObject* fast_query(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  const QueryMethod& method = QUERY_METHODS[Which];
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  PyObject* slots[3] = {nullptr, nullptr, nullptr};
  bool usual = nargs >= 1 && nargs <= 4;
  for (Py_ssize_t i = 1; usual && i < nargs; ++i) slots[i - 1] = args[i];
  for (Py_ssize_t k = 0; usual && k < nkw; ++k) {
    const int slot = keyword_slot(PyTuple_GET_ITEM(kwnames, k));
    usual = slot >= 0 && slots[slot] == nullptr;
    if (usual) slots[slot] = args[nargs + k];
  }
  if (!usual || slots[0] == nullptr) return PyObject_Vectorcall(method.fallback, args, nargsf, kwnames);
  PyObject* self = args[0];
  try {
    const PyClient& client = py::handle(self).cast<const PyClient&>();
    return run_query(client, method.plain, method.with_params, slots[0],
                     slots[1] != nullptr ? slots[1] : DEFAULT_GRAPH, slots[2] != nullptr ? slots[2] : Py_None)
        .release()
        .ptr();
  } catch (...) {
    py::detail::try_translate_exceptions();
    return nullptr;
  }
}

PyMethodDef QUERY_DEFS[2] = {
    {"query", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_query<0>)),
     METH_FASTCALL | METH_KEYWORDS,
     "query(self, cypher, graph='default', params=None)\n--\n\nExecute a Cypher query"},
    {"query_readonly", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_query<1>)),
     METH_FASTCALL | METH_KEYWORDS,
     "query_readonly(self, cypher, graph='default', params=None)\n--\n\nExecute a read-only Cypher query"},
};

// Puts the fast method in place of the class's pybind11 method of the same
// name, which stays as its fallback. Like the methods pybind11 makes, it is
// a plain function in an instance method, so that binding passes the client
// as the first argument and signatures read alike.
void install_fast_query(py::handle cls, int which, QueryOperation plain, ParamsOperation with_params) {
  PyMethodDef& def = QUERY_DEFS[which];
  py::object fallback = py::getattr(cls, def.ml_name);
  QUERY_METHODS[which] = {plain, with_params, fallback.release().ptr()};
  py::object module = py::getattr(cls, "__module__");
  py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, nullptr, module.ptr()));
  if (!function) throw py::error_already_set();
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  py::setattr(cls, def.ml_name, method);
}

}  // namespace

std::shared_ptr<PyClient> PyClient::embedded() {
  auto client = std::make_shared<EmbeddedClient>();
  return std::shared_ptr<PyClient>(new PyClient(client, client));
}

std::shared_ptr<PyClient> PyClient::remote(std::string url) {
  auto client = make_remote_client(url);
  if (!client) raise_client_error(client.error());
  return std::shared_ptr<PyClient>(new PyClient(nullptr, std::move(*client)));
}

EmbeddedClient& PyClient::embedded_only() const {
  if (embedded_ == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, kEmbeddedOnly);
    throw py::error_already_set();
  }
  return *embedded_;
}

bool handling_out_of_memory() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const py::error_already_set& error) {
    return error.matches(PyExc_MemoryError);
  } catch (const std::runtime_error&) {
    return PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_MemoryError);
  } catch (...) {
    return false;
  }
}

void raise_client_error(const SdkError& error) {
  // The whole text, NUL characters included; bytes that are not UTF-8 (a
  // server's text) become U+FFFD.
  const std::string text = error.to_string();
  py::object message = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) throw py::error_already_set();
  PyErr_SetObject(error.kind() == SdkError::Kind::OutOfMemory ? PyExc_MemoryError : PyExc_RuntimeError,
                  message.ptr());
  throw py::error_already_set();
}

void add_client_class(py::module_& m) {
  py::class_<PyClient, std::shared_ptr<PyClient>> cls(m, kClientName, kClientDoc);
  const py::str default_graph("default");
  cls.def_static("embedded", &PyClient::embedded,
                 "embedded()\n--\n\nCreate an in-process embedded client (no server needed)")
      .def_static(
          "connect", [](py::object url) { return PyClient::remote(text_argument(url, "url")); },
          py::arg("url"), "connect(url)\n--\n\nConnect to a running Kestravel server via HTTP")
      .def(
          "query",
          [](const PyClient& self, py::object cypher, py::object graph, py::object params) {
            return run_query(self, &GraphClient::query, &GraphClient::query_with_values, cypher, graph, params);
          },
          py::arg("cypher"), py::arg("graph") = default_graph, py::arg("params") = py::none(),
          "query(self, cypher, graph=\"default\", params=None)\n--\n\nExecute a Cypher query")
      .def(
          "query_readonly",
          [](const PyClient& self, py::object cypher, py::object graph, py::object params) {
            return run_query(self, &GraphClient::query_readonly, &GraphClient::query_readonly_with_values, cypher, graph,
                             params);
          },
          py::arg("cypher"), py::arg("graph") = default_graph, py::arg("params") = py::none(),
          "query_readonly(self, cypher, graph=\"default\", params=None)\n--\n\n"
          "Execute a read-only Cypher query")
      .def(
          "status",
          [](const PyClient& self, py::object graph_arg) {
            const std::string graph = text_argument(graph_arg, "graph");
            GraphClient& client = self.client();
            return result_object(run_call([&] { return client.status(graph); }),
                                 [](ServerStatus status) { return py::cast(server_status_to_py(std::move(status))); });
          },
          py::arg("graph") = default_graph, "status(self, graph=\"default\")\n--\n\nGet server status")
      .def(
          "ping",
          [](const PyClient& self) {
            GraphClient& client = self.client();
            return value_or_raise(run_call([&] { return client.ping(); }));
          },
          "ping(self)\n--\n\nPing the server")
      .def(
          "delete_graph",
          [](const PyClient& self, py::object graph_arg) {
            const std::string graph = text_argument(graph_arg, "graph");
            GraphClient& client = self.client();
            value_or_raise(run_call([&] { return client.delete_graph(graph); }));
          },
          py::arg("graph") = default_graph, "delete_graph(self, graph=\"default\")\n--\n\nDelete a graph")
      .def(
          "list_graphs",
          [](const PyClient& self) {
            GraphClient& client = self.client();
            return result_object(run_call([&] { return client.list_graphs(); }), [](std::vector<std::string> names) {
              py::list out;
              for (const std::string& name : names) out.append(py::str(name));
              return out;
            });
          },
          "list_graphs(self)\n--\n\nList graphs");
  KEYWORDS[0] = PyUnicode_InternFromString("cypher");
  KEYWORDS[1] = PyUnicode_InternFromString("graph");
  KEYWORDS[2] = PyUnicode_InternFromString("params");
  DEFAULT_GRAPH = py::str("default").release().ptr();
  install_fast_query(cls, 0, &GraphClient::query, &GraphClient::query_with_values);
  install_fast_query(cls, 1, &GraphClient::query_readonly, &GraphClient::query_readonly_with_values);
  add_algorithm_methods(cls);
  cls.def(
         "schema",
         [](const PyClient& self, py::object graph_arg) {
           const std::string graph = text_argument(graph_arg, "graph");
           GraphClient& client = self.client();
           return result_object(run_call([&] { return client.schema(graph); }),
                                [](const std::string& text) { return py::str(text); });
         },
         py::arg("graph") = default_graph,
         "schema(self, graph=\"default\")\n--\n\n"
         "Get schema summary for the graph.\n"
         "In embedded mode, returns a string with node/edge type counts.\n"
         "In remote mode, fetches from the /api/schema endpoint.")
      .def(
          "explain",
          [](const PyClient& self, py::object cypher, py::object graph) {
            return run_marked(self, &GraphClient::explain, cypher, graph);
          },
          py::arg("cypher"), py::arg("graph") = default_graph,
          "explain(self, cypher, graph=\"default\")\n--\n\n"
          "Return the EXPLAIN plan for a Cypher query without executing it.")
      .def(
          "profile",
          [](const PyClient& self, py::object cypher, py::object graph) {
            return run_marked(self, &GraphClient::profile, cypher, graph);
          },
          py::arg("cypher"), py::arg("graph") = default_graph,
          "profile(self, cypher, graph=\"default\")\n--\n\n"
          "Execute a Cypher query with PROFILE instrumentation.")
      .def("execute_script", &execute_script, py::arg("script"), py::arg("graph") = default_graph,
           "execute_script(self, script, graph=\"default\")\n--\n\n"
           "Execute a multi-statement Cypher script.\n"
           "Splits on semicolons and executes each statement in order.\n"
           "Returns a list of QueryResult objects.\n"
           "Each statement is all-or-nothing: one that fails changes nothing. The\n"
           "statements before a failing one are not undone: their changes stay, and\n"
           "the failing statement's error is raised.")
      .def("__repr__", [](const PyClient& self) {
        return self.is_embedded() ? "KestravelClient(mode='embedded')" : "KestravelClient(mode='remote')";
      });
  refuse_construction<kClientName>(cls);
}

}  // namespace kestravel::python
