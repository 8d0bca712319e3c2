#include "arguments.h"

namespace py = pybind11;

namespace kestravel::python {

std::string text_argument(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) {
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to 'str'", name,
                 Py_TYPE(value.ptr())->tp_name);
    throw py::error_already_set();
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();  // e.g. UnicodeEncodeError
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace kestravel::python
