// The extension module `kestravel`: module initialisation and the three
// Python classes.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "arguments.h"

namespace py = pybind11;

namespace kestravel::python {
namespace {

enum class Mode { Embedded, Remote };

// One client as Python sees it: the mode and the client of that mode.
struct PyClient {
  Mode mode;
  std::string url;  // remote mode only
};

// Result classes; their contents come with the client library.
struct PyQueryResult {};
struct PyServerStatus {};

constexpr const char* kClientDoc =
    "Python client for the Kestravel Graph Database.\n"
    "\n"
    "Create with `KestravelClient.embedded()` for in-process mode\n"
    "or `KestravelClient.connect(url)` for remote mode.";

// Calling any of the classes from Python is refused: instances come only
// from the client's factory methods. pybind11 creates its own instances
// without going through tp_new, so replacing it only affects Python calls.
template <const char* Name>
PyObject* refuse_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", Name);
  return nullptr;
}

constexpr char kClientName[] = "KestravelClient";
constexpr char kResultName[] = "QueryResult";
constexpr char kStatusName[] = "ServerStatus";

template <const char* Name, typename Class>
void refuse_construction(Class& cls) {
  reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_new = &refuse_constructor<Name>;
}

}  // namespace
}  // namespace kestravel::python

PYBIND11_MODULE(kestravel, m) {
  using namespace kestravel::python;
  py::options options;
  options.disable_function_signatures();  // docstrings carry CPython text signatures

  m.doc() = "Python module for the Kestravel Graph Database";

  py::class_<PyClient, std::shared_ptr<PyClient>> client(m, kClientName, kClientDoc);
  client
      .def_static(
          "embedded", [] { return std::make_shared<PyClient>(PyClient{Mode::Embedded, {}}); },
          "embedded()\n--\n\nCreate an in-process embedded client (no server needed)")
      .def_static(
          "connect",
          [](py::object url) {
            return std::make_shared<PyClient>(PyClient{Mode::Remote, text_argument(url, "url")});
          },
          py::arg("url"), "connect(url)\n--\n\nConnect to a running Kestravel server via HTTP")
      .def("__repr__", [](const PyClient& c) {
        return c.mode == Mode::Embedded ? "KestravelClient(mode='embedded')"
                                        : "KestravelClient(mode='remote')";
      });
  refuse_construction<kClientName>(client);

  py::class_<PyQueryResult> result(m, kResultName, "Query result returned from Cypher queries");
  refuse_construction<kResultName>(result);

  py::class_<PyServerStatus> status(m, kStatusName, "Server status information");
  refuse_construction<kStatusName>(status);

  py::list all;
  all.append(kClientName);
  all.append(kResultName);
  all.append(kStatusName);
  m.attr("__all__") = all;
}
