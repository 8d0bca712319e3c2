#include "values.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arguments.h"

namespace py = pybind11;
using nlohmann::json;

namespace kestravel::python {
namespace {

[[noreturn]] void raise_current() { throw py::error_already_set(); }

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());  // messages of this file hold no NUL
  raise_current();
}

// Values converted between two looks for signals: a signal handler that
// raises (Ctrl-C) during the conversion of a large parameter stops the call
// there, before anything ran, rather than once the statement is done.
constexpr uint64_t kValuesBetweenSignalLooks = 4096;

// Counts `n` values converted; every kValuesBetweenSignalLooks the
// program's signal handlers run (PyErr_CheckSignals: on the main thread
// only, and a load of a flag when no signal came), and one that raises
// ends the conversion with its exception.
class SignalLooks {
 public:
  void count(uint64_t n) {
    since_ += n;
    if (since_ < kValuesBetweenSignalLooks) return;
    since_ = 0;
    if (PyErr_CheckSignals() != 0) raise_current();
  }

 private:
  uint64_t since_ = 0;
};

bool is_numpy_bool(PyObject* o) {
  const char* name = Py_TYPE(o)->tp_name;
  return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}

bool has_float(PyObject* o) {
  return PyFloat_Check(o) || (Py_TYPE(o)->tp_as_number != nullptr && Py_TYPE(o)->tp_as_number->nb_float != nullptr);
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

// The elements of a sequence as they are now: a tuple or list that the
// conversion owns, which code run during the conversion (an element's
// __index__, __float__ or __str__) cannot change. A list is copied; a
// tuple cannot change; anything else is iterated into a new list. Null,
// with no error set, when the object reports itself a sequence but cannot
// be iterated.
py::object sequence_snapshot(PyObject* o) {
  PyObject* items = PyList_Check(o) ? PySequence_Tuple(o) : PySequence_Fast(o, "");
  if (items == nullptr) PyErr_Clear();
  return py::reinterpret_steal<py::object>(items);
}

bool is_complex(PyObject* o) {
  return PyComplex_Check(o) || std::strncmp(Py_TYPE(o)->tp_name, "numpy.complex", 13) == 0;
}

// Runs one numeric conversion; a TypeError (such as a NumPy array refusing
// __index__) means it does not apply, any other failure is raised.
template <typename Convert>
std::optional<PropertyValue> try_number(Convert convert) {
  try {
    return convert();
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError)) throw;
    return std::nullopt;
  }
}

PropertyValue integer_value(PyObject* o) {
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(o));
  if (!index) raise_current();
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) raise_current();
  if (overflow == 0) return PropertyValue(static_cast<int64_t>(n));
  double d = PyLong_AsDouble(index.ptr());  // OverflowError beyond the float range
  if (d == -1.0 && PyErr_Occurred()) raise_current();
  return PropertyValue(d);
}

// The value of an object that is neither a dict nor a sized sequence, or
// nothing when it has no property kind.
std::optional<PropertyValue> scalar_value(PyObject* o) {
  if (o == Py_None) return PropertyValue();
  // The exact built-in types first, without the checks for look-alike
  // types below; the same values as the general path gives them.
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow == 0) {
      if (n == -1 && PyErr_Occurred()) raise_current();
      return PropertyValue(static_cast<int64_t>(n));
    }
    return integer_value(o);
  }
  if (PyUnicode_CheckExact(o)) return PropertyValue(lossy_utf8(o));
  if (PyFloat_CheckExact(o)) return PropertyValue(PyFloat_AS_DOUBLE(o));
  if (PyBool_Check(o) || is_numpy_bool(o)) {
    int truth = PyObject_IsTrue(o);
    if (truth < 0) raise_current();
    return PropertyValue(truth == 1);
  }
  if (PyUnicode_Check(o)) return PropertyValue(lossy_utf8(o));
  if (is_complex(o)) {
    raise(PyExc_TypeError, std::string("a complex number ('") + Py_TYPE(o)->tp_name +
                               "') has no property kind: pass its real and imaginary parts separately");
  }
  if (PyIndex_Check(o)) {
    if (std::optional<PropertyValue> n = try_number([&] { return integer_value(o); })) return n;
  }
  if (has_float(o)) {
    return try_number([&] {
      double d = PyFloat_AsDouble(o);
      if (d == -1.0 && PyErr_Occurred()) raise_current();
      return PropertyValue(d);  // NaN and the infinities too
    });
  }
  return std::nullopt;
}

// One list or dict being filled: its elements (a snapshot; for a dict a
// list of (key, value) pairs), the next to convert, and where they go.
struct PyFrame {
  py::object items;
  Py_ssize_t next;
  PropertyValue* out;
  PyObject* source;
  bool is_dict;
};

// Converts one parameter value into the engine's value, walking lists and
// dicts with an explicit stack. Counts the elements it makes, every use of
// a shared list counted again, and refuses a value past the budget before
// making its containers.
// The elements a value would make, lists, tuples and dicts walked (each
// shared one counted once per use, its count remembered), stopping as soon
// as the budget is passed. Reads the containers without running any code
// of theirs. Other sequences count when the conversion reaches them.
uint64_t planned_elements(PyObject* root) {
  struct Frame {
    PyObject* o;
    Py_ssize_t cursor;  // the next index, or PyDict_Next's position
    uint64_t total;
    bool nests = false;  // holds a container
  };
  auto container = [](PyObject* o) { return PyList_Check(o) || PyTuple_Check(o) || PyDict_Check(o); };
  // A container holding no container counts its own length, which costs no
  // more to count again at each use than the conversion of that use: such
  // containers (the rows of a load) are not remembered.
  // The next element of the frame's container (a dict's next value), the
  // cursor moved past it; null at the end.
  auto next_child = [](Frame& f) -> PyObject* {
    if (PyList_Check(f.o)) return f.cursor < PyList_GET_SIZE(f.o) ? PyList_GET_ITEM(f.o, f.cursor++) : nullptr;
    if (PyTuple_Check(f.o)) return f.cursor < PyTuple_GET_SIZE(f.o) ? PyTuple_GET_ITEM(f.o, f.cursor++) : nullptr;
    PyObject *key, *value;
    return PyDict_Next(f.o, &f.cursor, &key, &value) ? value : nullptr;
  };
  if (!container(root)) return 1;
  std::unordered_map<PyObject*, uint64_t> known;
  std::vector<Frame> stack{{root, 0, static_cast<uint64_t>(PyObject_Length(root)), false}};
  SignalLooks looks;
  for (;;) {
    looks.count(1);
    Frame& f = stack.back();
    PyObject* child = f.total > kMaxParameterElements ? nullptr : next_child(f);
    if (child == nullptr) {
      const Frame done = f;
      if (done.nests) known[done.o] = done.total;
      stack.pop_back();
      if (stack.empty()) return done.total + 1;
      stack.back().total += done.total;
      continue;
    }
    if (!container(child)) continue;
    f.nests = true;
    if (auto it = known.find(child); it != known.end()) {
      f.total += it->second;
      continue;
    }
    bool cycle = false;
    for (const Frame& g : stack) cycle = cycle || g.o == child;
    if (cycle || stack.size() > kMaxNesting) continue;  // refused by the conversion itself
    stack.push_back({child, 0, static_cast<uint64_t>(PyObject_Length(child)), false});
  }
}

// None, bool, or exactly an int, float or str: converting it runs no
// Python code.
bool is_plain_scalar(PyObject* value) {
  return value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
         PyUnicode_CheckExact(value);
}

// A dict of exact str keys and plain scalars: converting it runs no Python
// code.
bool is_flat_dict(PyObject* o) {
  if (!PyDict_CheckExact(o)) return false;
  Py_ssize_t position = 0;
  PyObject *key, *value;
  while (PyDict_Next(o, &position, &key, &value)) {
    if (!PyUnicode_CheckExact(key) || !is_plain_scalar(value)) return false;
  }
  return true;
}

// Hands `put` the value of a plain scalar (is_plain_scalar) as the argument
// its PropertyValue is made from, so that the value is made where it is
// put: the value scalar_value gives.
template <typename Put>
void put_plain_scalar(PyObject* o, Put&& put) {
  assert(is_plain_scalar(o));
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) return put(integer_value(o));
    if (n == -1 && PyErr_Occurred()) raise_current();
    return put(static_cast<int64_t>(n));
  }
  if (PyUnicode_CheckExact(o)) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(o, &size)) {
      return put(std::string_view(data, static_cast<size_t>(size)));
    }
    PyErr_Clear();
    return put(lossy_utf8(o));
  }
  if (PyFloat_CheckExact(o)) return put(PyFloat_AS_DOUBLE(o));
  if (o == Py_None) return put(nullptr);
  return put(o == Py_True);
}

class Converter {
 public:
  // The values made so far, containers and their elements alike.
  uint64_t produced() const { return produced_; }

  PropertyValue convert(PyObject* o) {
    if (std::optional<PropertyValue> rows = convert_rows(o)) return std::move(*rows);
    PropertyValue root;
    if (planned_elements(o) > kMaxParameterElements) count(kMaxParameterElements + 1);
    count(1);
    convert_into(o, root);
    while (!stack_.empty()) {
      looks_.count(1);
      PyFrame& frame = stack_.back();
      if (frame.next == PySequence_Fast_GET_SIZE(frame.items.ptr())) {
        stack_.pop_back();
        continue;
      }
      PyObject* item = PySequence_Fast_GET_ITEM(frame.items.ptr(), frame.next);
      const Py_ssize_t index = frame.next++;
      PropertyValue* slot = nullptr;
      PyObject* element = item;
      if (frame.is_dict) {
        slot = &frame.out->as_map()[key_text(PyTuple_GET_ITEM(item, 0))];
        element = PyTuple_GET_ITEM(item, 1);
      } else {
        slot = &frame.out->as_array()[static_cast<size_t>(index)];
      }
      convert_into(element, *slot);  // may grow the stack: `frame` is not used again
    }
    return root;
  }

 private:
  void count(uint64_t n) {
    produced_ += n;
    if (produced_ > kMaxParameterElements) {
      raise(PyExc_ValueError, "a parameter value holds more than " + std::to_string(kMaxParameterElements) +
                                  " elements (a list that appears in it several times counts each time)");
    }
  }

  // Converts `o` into `slot`. A dict or a sequence gets its empty container
  // and a frame whose elements are converted later; `slot` never moves,
  // since arrays are made at their final size and maps get room for all
  // their entries before the first goes in.
  void convert_into(PyObject* o, PropertyValue& slot) {
    const bool is_dict = PyDict_Check(o);
    if (is_dict && is_flat_dict(o)) {
      convert_flat_dict(o, slot);
      return;
    }
    py::object items;
    if (is_dict) {
      items = py::reinterpret_steal<py::object>(PyDict_Items(o));
      if (!items) raise_current();
    } else if (is_sized_sequence(o)) {
      items = sequence_snapshot(o);
    } else if (std::optional<PropertyValue> scalar = scalar_value(o)) {
      slot = std::move(*scalar);
      return;
    }
    if (!items) {
      raise(PyExc_TypeError, std::string("a value of type '") + Py_TYPE(o)->tp_name + "' has no property kind");
    }
    enter(o);
    const auto size = static_cast<size_t>(PySequence_Fast_GET_SIZE(items.ptr()));
    count(size);
    if (is_dict) {
      slot = PropertyValue(PropertyValue::Map{});
      slot.as_map().reserve(size);
    } else {
      slot = PropertyValue(PropertyValue::Array(size));
    }
    stack_.push_back(PyFrame{std::move(items), 0, &slot, o, is_dict});
  }

  // The checks before a list's or dict's elements are converted.
  void enter(PyObject* o) {
    for (const PyFrame& frame : stack_) {
      if (frame.source == o) raise(PyExc_ValueError, "a parameter value contains itself");
    }
    if (stack_.size() == kMaxNesting) {
      raise(PyExc_ValueError,
            "a parameter value nests lists and dicts deeper than " + std::to_string(kMaxNesting) + " levels");
    }
  }

  // A dict (exactly) whose keys are str and whose values are None, bool,
  // int, float or str (exactly): the rows of a load, typically. Converting
  // it runs no Python code, so nothing can change it meanwhile and it is
  // read in place, without a snapshot.

  // The entries of a flat dict, in its order, as convert_into's frames
  // would convert them.
  void convert_flat_dict(PyObject* o, PropertyValue& slot) {
    enter(o);
    const auto size = static_cast<size_t>(PyDict_GET_SIZE(o));
    count(size);
    PropertyValue::Map map;
    map.reserve(size);
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(o, &position, &key, &value)) {
      put_plain_scalar(value, [&](auto&& v) { map.emplace_new(key_text(key), std::forward<decltype(v)>(v)); });
    }
    slot = PropertyValue::map_of(std::move(map), 0);  // scalars only: known flat
  }

  // A list or tuple (exactly) of rows, each a flat dict or a list or tuple
  // (exactly) of plain scalars: the rows of a load, read in place, each row
  // in one pass over its entries. Nothing of it runs Python code, so the
  // values are those that convert() gives, and so are the
  // errors: the element budget is checked before anything is made, and a
  // key's encoding error is raised at the same entry. Nullopt, with nothing
  // raised, for any other value and as soon as an element or an entry
  // turns out not to be plain: convert() then starts anew, none of this
  // having been observable.
  std::optional<PropertyValue> convert_rows(PyObject* o) {
    if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) return std::nullopt;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    PyObject** items = PySequence_Fast_ITEMS(o);
    if (n == 0) return std::nullopt;
    // The elements convert() would make: the list, its rows, their entries.
    uint64_t total = 1 + static_cast<uint64_t>(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (PyDict_CheckExact(items[i])) {
        total += static_cast<uint64_t>(PyDict_GET_SIZE(items[i]));
      } else if (PyList_CheckExact(items[i]) || PyTuple_CheckExact(items[i])) {
        total += static_cast<uint64_t>(PySequence_Fast_GET_SIZE(items[i]));
      } else {
        return std::nullopt;
      }
    }
    if (produced_ + total > kMaxParameterElements) return std::nullopt;
    PropertyValue::Array rows(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      looks_.count(1);
      PropertyValue& row = rows[static_cast<size_t>(i)];
      const bool plain =
          PyDict_CheckExact(items[i]) ? convert_plain_row(items[i], row) : convert_plain_list(items[i], row);
      if (!plain) return std::nullopt;
    }
    produced_ += total;
    return PropertyValue::array_of(std::move(rows), 1);  // rows of scalars: its nesting known
  }

  // One row of convert_rows: false, with `slot` unchanged, at the first
  // entry whose key is not exactly a str or whose value is not a plain
  // scalar (is_flat_dict's test).
  bool convert_plain_row(PyObject* o, PropertyValue& slot) {
    PropertyValue::Map map;
    map.reserve(static_cast<size_t>(PyDict_GET_SIZE(o)));
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(o, &position, &key, &value)) {
      if (!PyUnicode_CheckExact(key) || !is_plain_scalar(value)) return false;
      put_plain_scalar(value, [&](auto&& v) { map.emplace_new(key_text(key), std::forward<decltype(v)>(v)); });
    }
    slot = PropertyValue::map_of(std::move(map), 0);  // scalars only: known flat
    return true;
  }

  // One list or tuple row of convert_rows: false, with `slot` unchanged,
  // when an element is not a plain scalar.
  bool convert_plain_list(PyObject* o, PropertyValue& slot) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    PyObject** items = PySequence_Fast_ITEMS(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!is_plain_scalar(items[i])) return false;
    }
    PropertyValue::Array values;
    values.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      put_plain_scalar(items[i], [&](auto&& v) { values.emplace_back(std::forward<decltype(v)>(v)); });
    }
    slot = PropertyValue::array_of(std::move(values), 0);  // scalars only: known flat
    return true;
  }

  // The UTF-8 of a dict key. The rows of a load repeat the same key
  // objects (literal keys are interned), so the texts of the first few
  // distinct keys are kept with a reference to their object: a held object
  // cannot be freed and its address taken by another while the conversion
  // runs.
  const std::string& key_text(PyObject* key) {
    for (const KnownKey& known : keys_) {
      if (known.object.ptr() == key) return known.text;
    }
    std::string text = utf8_text(key);
    if (keys_.size() == kKnownKeys) {
      scratch_key_ = std::move(text);
      return scratch_key_;
    }
    keys_.push_back(KnownKey{py::reinterpret_borrow<py::object>(key), std::move(text)});
    return keys_.back().text;
  }

  struct KnownKey {
    py::object object;
    std::string text;
  };
  static constexpr size_t kKnownKeys = 16;

  std::vector<PyFrame> stack_;
  std::vector<KnownKey> keys_;
  SignalLooks looks_;
  std::string scratch_key_;
  uint64_t produced_ = 0;
};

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

PropertyValue py_to_value(py::handle value) { return Converter().convert(value.ptr()); }

PropertyMap params_to_values(py::handle params) {
  uint64_t elements = 0;
  return params_to_values(params, elements);
}

PropertyMap params_to_values(py::handle params, uint64_t& elements) {
  assert(PyDict_Check(params.ptr()));
  if (is_flat_dict(params.ptr())) {
    // Plain scalars: read in place (nothing can change the dict meanwhile),
    // one element each, as below.
    PropertyMap out;
    out.reserve(static_cast<size_t>(PyDict_GET_SIZE(params.ptr())));
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(params.ptr(), &position, &key, &value)) {
      std::optional<PropertyValue> scalar = scalar_value(value);
      assert(scalar.has_value());
      out[utf8_text(key)] = std::move(*scalar);
      ++elements;
    }
    return out;
  }
  // The entries as they are now (a list the conversion owns); each value
  // has its own element budget.
  py::object items = new_reference(PyDict_Items(params.ptr()));
  PropertyMap out;
  const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* entry = PyList_GET_ITEM(items.ptr(), i);
    std::string key = utf8_text(PyTuple_GET_ITEM(entry, 0));
    Converter converter;
    out[std::move(key)] = converter.convert(PyTuple_GET_ITEM(entry, 1));
    elements += converter.produced();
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
