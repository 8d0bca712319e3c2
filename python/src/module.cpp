// The extension module `kestravel`: its initialisation registers the
// classes KestravelClient, QueryResult and ServerStatus, in that order, and
// lists them in __all__. Nothing else happens at import: no client, no
// thread.
#include <pybind11/pybind11.h>

#include "classes.h"

namespace py = pybind11;

PYBIND11_MODULE(kestravel, m) {
  using namespace kestravel::python;
  py::options options;
  options.disable_function_signatures();  // docstrings carry CPython text signatures

  m.doc() = "Python module for the Kestravel Graph Database";
  add_client_class(m);
  add_result_classes(m);

  py::list all;
  all.append(kClientName);
  all.append(kResultName);
  all.append(kStatusName);
  m.attr("__all__") = all;
}
