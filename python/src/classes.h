// What the module's three classes share: none of them can be constructed
// from Python. Instances come only from the client's methods; pybind11
// creates its own instances without going through tp_new, so replacing
// tp_new refuses only calls of the class from Python, with TypeError
// "No constructor defined for <class name>".
#pragma once

#include <pybind11/pybind11.h>

namespace kestravel::python {

inline constexpr char kClientName[] = "KestravelClient";
inline constexpr char kResultName[] = "QueryResult";
inline constexpr char kStatusName[] = "ServerStatus";

template <const char* Name>
PyObject* refuse_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", Name);
  return nullptr;
}

template <const char* Name>
void refuse_construction(pybind11::handle cls) {
  reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_new = &refuse_constructor<Name>;
}

// Registers the classes on the module, in this order.
void add_client_class(pybind11::module_& m);
void add_result_classes(pybind11::module_& m);

}  // namespace kestravel::python
