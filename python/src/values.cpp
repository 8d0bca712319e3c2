#include "values.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "arguments.h"

namespace py = pybind11;
using nlohmann::json;

namespace kestravel::python {
namespace {

[[noreturn]] void raise_current() { throw py::error_already_set(); }

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  raise_current();
}

bool is_numpy_bool(PyObject* o) {
  const char* name = Py_TYPE(o)->tp_name;
  return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

bool has_float(PyObject* o) {
  return PyFloat_Check(o) || (Py_TYPE(o)->tp_as_number != nullptr && Py_TYPE(o)->tp_as_number->nb_float != nullptr);
}

// A float number; NaN and the infinities have no JSON number and give null.
json finite_or_null(double d) { return std::isfinite(d) ? json(d) : json(nullptr); }

json integer_to_json(PyObject* o) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(o));
  if (!index) raise_current();
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) raise_current();
  if (overflow == 0) return n >= 0 ? json(static_cast<uint64_t>(n)) : json(static_cast<int64_t>(n));
  double d = PyLong_AsDouble(index.ptr());  // OverflowError beyond the float range
  if (d == -1.0 && PyErr_Occurred()) raise_current();
  return finite_or_null(d);
}

// UTF-8 of a str; a lone surrogate becomes three U+FFFD, one per byte of
// its surrogate-passing UTF-8 form.
std::string lossy_utf8(PyObject* o) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(o, &size)) return std::string(data, static_cast<size_t>(size));
  PyErr_Clear();
  py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
  if (!bytes) raise_current();
  const auto* p = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(bytes.ptr()));
  const size_t n = static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()));
  std::string out;
  out.reserve(n + 6);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 0xED && i + 2 < n && p[i + 1] >= 0xA0) {
      for (int k = 0; k < 3; ++k) out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += static_cast<char>(p[i]);
    }
  }
  return out;
}

// A sequence with a length (list, tuple, range, bytes, a NumPy array with
// at least one dimension), str aside.
bool is_sized_sequence(PyObject* o) {
  if (PyUnicode_Check(o) || !PySequence_Check(o)) return false;
  if (PySequence_Size(o) >= 0) return true;
  PyErr_Clear();
  return false;
}

// Runs one numeric conversion; a TypeError (such as a NumPy array refusing
// __index__) means it does not apply, any other failure is raised.
template <typename Convert>
std::optional<json> try_number(Convert convert) {
  try {
    return convert();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    return std::nullopt;
  }
}

// The value of an object that is neither a dict nor a sized sequence, or
// nothing when it has no property kind.
std::optional<json> scalar_to_json(PyObject* o) {
  if (o == Py_None) return json(nullptr);
  if (PyBool_Check(o) || is_numpy_bool(o)) {
    int truth = PyObject_IsTrue(o);
    if (truth < 0) raise_current();
    return json(truth == 1);
  }
  if (PyUnicode_Check(o)) return json(lossy_utf8(o));
  if (PyIndex_Check(o)) {
    if (std::optional<json> n = try_number([&] { return integer_to_json(o); })) return n;
  }
  if (has_float(o)) {
    return try_number([&] {
      double d = PyFloat_AsDouble(o);
      if (d == -1.0 && PyErr_Occurred()) raise_current();
      return finite_or_null(d);
    });
  }
  return std::nullopt;
}

// One list or dict being filled: its elements (a list or tuple; for a dict
// a list of (key, value) pairs), the next to convert, and where they go.
struct PyFrame {
  py::object items;
  Py_ssize_t next;
  json* out;
  PyObject* source;
  bool is_dict;
};

// Converts `o` into `slot`. A dict or a sequence gets its empty container
// and a frame whose elements are converted later; `slot` never moves, since
// arrays are made at their final size and objects keep their nodes.
void convert_into(PyObject* o, json& slot, std::vector<PyFrame>& stack) {
  const bool is_dict = PyDict_Check(o);
  py::object items;
  if (is_dict) {
    items = py::reinterpret_steal<py::object>(PyDict_Items(o));
    if (!items) raise_current();
  } else if (is_sized_sequence(o)) {
    items = py::reinterpret_steal<py::object>(PySequence_Fast(o, ""));
    if (!items) PyErr_Clear();  // reports itself a sequence but cannot be iterated
  } else if (std::optional<json> scalar = scalar_to_json(o)) {
    slot = std::move(*scalar);
    return;
  }
  if (!items) {
    raise(PyExc_TypeError, std::string("a value of type '") + Py_TYPE(o)->tp_name + "' has no property kind");
  }
  for (const PyFrame& frame : stack) {
    if (frame.source == o) raise(PyExc_ValueError, "a parameter value contains itself");
  }
  if (stack.size() == kMaxNesting) {
    raise(PyExc_ValueError,
          "a parameter value nests lists and dicts deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  if (is_dict) {
    slot = json::object();
  } else {
    slot = json::array();
    slot.get_ref<json::array_t&>().resize(static_cast<size_t>(PySequence_Fast_GET_SIZE(items.ptr())));
  }
  stack.push_back(PyFrame{std::move(items), 0, &slot, o, is_dict});
}

py::object new_reference(PyObject* o) {
  if (o == nullptr) raise_current();
  return py::reinterpret_steal<py::object>(o);
}

py::object scalar_to_py(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return py::none();
    case json::value_t::boolean: return py::bool_(v.get<bool>());
    case json::value_t::number_integer: return new_reference(PyLong_FromLongLong(v.get<int64_t>()));
    case json::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return new_reference(PyLong_FromUnsignedLongLong(u));
      return new_reference(PyFloat_FromDouble(static_cast<double>(u)));
    }
    case json::value_t::number_float: return new_reference(PyFloat_FromDouble(v.get<double>()));
    case json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      return new_reference(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    }
    default:
      assert(false && "the client library hands out no binary or discarded values");
      return py::none();
  }
}

// One list or dict of a JSON value being built: the JSON container, the
// next element, and the Python container (owned by its parent or the root).
struct JsonFrame {
  const json* source;
  size_t next_index;
  json::const_iterator next_entry;
  PyObject* target;
};

py::object make_py(const json& v, std::vector<JsonFrame>& stack) {
  if (v.is_array()) {
    py::object list = new_reference(PyList_New(static_cast<Py_ssize_t>(v.size())));
    stack.push_back(JsonFrame{&v, 0, {}, list.ptr()});
    return list;
  }
  if (v.is_object()) {
    py::object dict = new_reference(PyDict_New());
    stack.push_back(JsonFrame{&v, 0, v.cbegin(), dict.ptr()});
    return dict;
  }
  return scalar_to_py(v);
}

}  // namespace

json py_to_json(py::handle value) {
  json root;
  std::vector<PyFrame> stack;
  convert_into(value.ptr(), root, stack);
  while (!stack.empty()) {
    PyFrame& frame = stack.back();
    if (frame.next == PySequence_Fast_GET_SIZE(frame.items.ptr())) {
      stack.pop_back();
      continue;
    }
    PyObject* item = PySequence_Fast_GET_ITEM(frame.items.ptr(), frame.next);
    const Py_ssize_t index = frame.next++;
    json* slot = nullptr;
    PyObject* element = item;
    if (frame.is_dict) {
      slot = &(*frame.out)[utf8_text(PyTuple_GET_ITEM(item, 0))];
      element = PyTuple_GET_ITEM(item, 1);
    } else {
      slot = &(*frame.out)[static_cast<size_t>(index)];
    }
    convert_into(element, *slot, stack);  // may grow the stack: `frame` is not used again
  }
  return root;
}

JsonParams params_to_json_map(py::handle params) {
  assert(PyDict_Check(params.ptr()));
  py::object items = new_reference(PyDict_Items(params.ptr()));
  JsonParams out;
  const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* entry = PyList_GET_ITEM(items.ptr(), i);
    std::string key = utf8_text(PyTuple_GET_ITEM(entry, 0));
    out[std::move(key)] = py_to_json(PyTuple_GET_ITEM(entry, 1));
  }
  return out;
}

py::object json_to_py(const json& value) {
  std::vector<JsonFrame> stack;
  py::object root = make_py(value, stack);
  while (!stack.empty()) {
    JsonFrame& frame = stack.back();
    PyObject* target = frame.target;
    if (frame.source->is_array()) {
      if (frame.next_index == frame.source->size()) {
        stack.pop_back();
        continue;
      }
      const size_t index = frame.next_index++;
      py::object element = make_py((*frame.source)[index], stack);  // `frame` is not used again
      PyList_SET_ITEM(target, static_cast<Py_ssize_t>(index), element.release().ptr());
    } else {
      if (frame.next_entry == frame.source->cend()) {
        stack.pop_back();
        continue;
      }
      const json::const_iterator entry = frame.next_entry++;
      const std::string& key = entry.key();
      py::object py_key = new_reference(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
      py::object element = make_py(entry.value(), stack);
      if (PyDict_SetItem(target, py_key.ptr(), element.ptr()) < 0) raise_current();
    }
  }
  return root;
}

}  // namespace kestravel::python
