#include "arguments.h"

#include <cmath>
#include <limits>
#include <utility>

namespace py = pybind11;

namespace kestravel::python {
namespace {

[[noreturn]] void raise_current() { throw py::error_already_set(); }

// Runs one conversion; its TypeError comes out named after the parameter.
template <typename Convert>
auto named(const char* name, Convert&& convert) -> decltype(convert()) {
  try {
    return std::forward<Convert>(convert)();
  } catch (py::error_already_set& error) {
    if (!error.type().is(py::handle(PyExc_TypeError))) throw;
    std::string message = std::string("argument '") + name + "': " + std::string(py::str(error.value()));
    py::object renamed = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(PyExc_TypeError, "s", message.c_str()));
    if (!renamed) raise_current();
    // PyException_SetCause steals the reference it is given.
    PyObject* cause = PyException_GetCause(error.value().ptr());
    PyException_SetCause(renamed.ptr(), cause);
    PyErr_SetObject(PyExc_TypeError, renamed.ptr());
    raise_current();
  }
}

// The elements of a sequence other than str, as a list or tuple that
// code run while they are converted (an element's __float__ or __index__)
// cannot change: a list is copied, a tuple cannot change, anything else is
// iterated into a new list.
py::object sequence_items(py::handle value) {
  if (PyUnicode_Check(value.ptr())) {
    PyErr_SetString(PyExc_TypeError, "a str is not accepted as a sequence");
    raise_current();
  }
  if (!PySequence_Check(value.ptr())) {
    PyErr_Format(PyExc_TypeError, "'%s' object is not a sequence", Py_TYPE(value.ptr())->tp_name);
    raise_current();
  }
  py::object items = py::reinterpret_steal<py::object>(
      PyList_Check(value.ptr()) ? PySequence_Tuple(value.ptr()) : PySequence_Fast(value.ptr(), "expected a sequence"));
  if (!items) raise_current();
  return items;
}

template <typename Element, typename Convert>
std::vector<Element> convert_items(py::handle value, Convert convert) {
  py::object items = sequence_items(value);
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
  std::vector<Element> out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(convert(PySequence_Fast_GET_ITEM(items.ptr(), i)));
  return out;
}

double to_real(py::handle value) {
  double d = PyFloat_AsDouble(value.ptr());  // __float__, then __index__; refuses str
  if (d == -1.0 && PyErr_Occurred()) raise_current();
  return d;
}

// Nearest 32-bit float; beyond its range, the infinity of that sign.
float to_float32(double d) {
  if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

}  // namespace

std::string utf8_text(py::handle value) {
  if (!PyUnicode_Check(value.ptr())) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'str'", Py_TYPE(value.ptr())->tp_name);
    raise_current();
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) raise_current();  // UnicodeEncodeError
  return std::string(data, static_cast<size_t>(size));
}

std::string text_argument(py::handle value, const char* name) {
  return named(name, [&] { return utf8_text(value); });
}

std::optional<std::string> optional_text_argument(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return text_argument(value, name);
}

uint64_t unsigned_argument(py::handle value, const char* name) {
  return named(name, [&] {
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) raise_current();
    unsigned long long n = PyLong_AsUnsignedLongLong(index.ptr());  // OverflowError out of range
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) raise_current();
    return static_cast<uint64_t>(n);
  });
}

double real_argument(py::handle value, const char* name) {
  return named(name, [&] { return to_real(value); });
}

py::object optional_dict_argument(py::handle value, const char* name) {
  return named(name, [&] {
    if (!value.is_none() && !PyDict_Check(value.ptr())) {
      PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'dict'", Py_TYPE(value.ptr())->tp_name);
      raise_current();
    }
    return py::reinterpret_borrow<py::object>(value);
  });
}

std::vector<float> vector_argument(py::handle value, const char* name) {
  return named(name, [&] {
    return convert_items<float>(value, [](py::handle e) { return to_float32(to_real(e)); });
  });
}

std::vector<std::string> text_list_argument(py::handle value, const char* name) {
  return named(name, [&] { return convert_items<std::string>(value, utf8_text); });
}

}  // namespace kestravel::python
