#include "arguments.h"

#include "client.h"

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

// The decimal digits of an int, as a refusal shows a value; an int too
// long for Python to write out (past sys.get_int_max_str_digits) is told by
// its size.
std::string digits_of(py::handle index) {
  py::object text = py::reinterpret_steal<py::object>(PyObject_Str(index.ptr()));
  if (text) return utf8_text(text);
  PyErr_Clear();
  py::object bits = py::reinterpret_steal<py::object>(PyObject_CallMethod(index.ptr(), "bit_length", nullptr));
  if (!bits) raise_current();
  return "an integer of " + std::string(py::str(bits)) + " bits";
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

int64_t integer_argument(py::handle value, Method method, const ArgumentSpec& spec) {
  const std::string name(spec.name);
  py::object index = named(name.c_str(), [&] {
    py::object n = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!n) raise_current();
    return n;
  });
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) raise_current();
  // Beyond 64 bits no bound holds it: refused as the value it is.
  if (overflow != 0) {
    raise_client_error(
        SdkError(method.errors, wrong_kind_refusal(method.name, ArgumentPlace::Argument, spec, digits_of(index))));
  }
  auto checked = check_argument(method.name, ArgumentPlace::Argument, spec, PropertyValue(static_cast<int64_t>(n)));
  if (!checked) raise_client_error(SdkError(method.errors, std::move(checked.error())));
  return checked->as_integer();
}

double number_argument(py::handle value, Method method, const ArgumentSpec& spec) {
  const std::string name(spec.name);
  std::optional<std::string> too_large;
  const double d = named(name.c_str(), [&] {
    const double x = PyFloat_AsDouble(value.ptr());  // __float__, then __index__; refuses str
    if (x == -1.0 && PyErr_Occurred()) {
      // An int (or __index__ object) too large for a float.
      if (!PyErr_ExceptionMatches(PyExc_OverflowError) || !PyIndex_Check(value.ptr())) raise_current();
      PyErr_Clear();
      py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
      if (!index) raise_current();
      too_large = digits_of(index);
    }
    return x;
  });
  if (too_large) {
    raise_client_error(
        SdkError(method.errors, wrong_kind_refusal(method.name, ArgumentPlace::Argument, spec, *too_large)));
  }
  if (check_bounds(method.name, ArgumentPlace::Argument, spec, d)) return d;
  // Refused as the value given: an int in its digits, as the procedures
  // show an Integer.
  std::string refusal = PyLong_Check(value.ptr())
                            ? wrong_kind_refusal(method.name, ArgumentPlace::Argument, spec, digits_of(value))
                            : check_bounds(method.name, ArgumentPlace::Argument, spec, d).error();
  raise_client_error(SdkError(method.errors, std::move(refusal)));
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
