// The extension module `kestravel._kestravel`, which the package `kestravel`
// (python/kestravel/__init__.py) re-exports: its initialisation registers the
// classes KestravelClient, QueryResult and ServerStatus, in that order, and
// lists them in __all__. The classes name `kestravel` as their module, where
// users import them from. Nothing else happens at import but noting which
// thread is the main one (init_call_signals): no client, no thread.
#include <pybind11/pybind11.h>

#include "classes.h"
#include "client.h"
#include "client/heap_release.h"

namespace py = pybind11;

PYBIND11_MODULE(_kestravel, m) {
  using namespace kestravel::python;
  py::options options;
  options.disable_function_signatures();  // docstrings carry CPython text signatures

  m.doc() = "The compiled part of the Kestravel Graph Database module";
  init_call_signals();
  // When the C allocator hands free pages back is the module's decision
  // (client/heap_release.h).
  (void)kestravel::take_over_heap_release();
  add_client_class(m);
  add_result_classes(m);

  py::list all;
  for (const char* name : {kClientName, kResultName, kStatusName}) {
    m.attr(name).attr("__module__") = "kestravel";
    all.append(name);
  }
  m.attr("__all__") = all;
}
