#include "results.h"

#include <pybind11/pybind11.h>

#include <cassert>
#include <memory>
#include <utility>

#include "classes.h"
#include "client.h"
#include "graph/ids.h"
#include "values.h"

namespace py = pybind11;
using nlohmann::json;

namespace kestravel::python {
namespace {

template <typename Item, typename Convert>
py::list to_list(const std::vector<Item>& items, Convert convert) {
  py::list out(items.size());
  for (size_t i = 0; i < items.size(); ++i) out[i] = convert(items[i]);
  return out;
}

py::list json_list(const std::vector<json>& values) { return to_list(values, json_to_py); }

// Pauses the cyclic garbage collector while it lives, as it was before
// once it ends: a result's rows are many new lists that hold no cycle, and
// a collection triggered every few hundred of them would walk every object
// already made again.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

// The rows as new lists of new values: one pass, each list made at its
// size and filled in place.
py::list rows_to_py(const std::vector<JsonRow>& rows) {
  CollectorPause pause;
  py::list out(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const JsonRow& row = rows[i];
    py::list values(row.size());
    for (size_t j = 0; j < row.size(); ++j) {
      PyList_SET_ITEM(values.ptr(), static_cast<Py_ssize_t>(j), json_to_py(row[j]).release().ptr());
    }
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), values.release().ptr());
  }
  return out;
}

// QueryResult is a plain CPython type holding its PyQueryResult in place:
// making and freeing one per query costs an allocation, with no binding
// layer registry to consult or update.
struct ResultObject {
  PyObject_HEAD
  PyQueryResult result;
};

PyTypeObject* RESULT_TYPE = nullptr;  // kept for the life of the process

const PyQueryResult& result_of(PyObject* self) { return reinterpret_cast<ResultObject*>(self)->result; }

// Runs `read` on the result; a C++ exception becomes the Python error the
// binding layer would have raised, and memory that runs out MemoryError
// "Out of memory: the call completed, but its result could not be made"
// (the objects of a completed call's result, client.h).
template <typename Read>
PyObject* read_result(PyObject* self, Read read) {
  try {
    return out_of_memory_raises(&SdkError::result_out_of_memory, [&] { return read(result_of(self)); })
        .release()
        .ptr();
  } catch (...) {
    py::detail::try_translate_exceptions();
    return nullptr;
  }
}

PyObject* get_columns(PyObject* self, void*) {
  return read_result(self, [](const PyQueryResult& r) {
    return to_list(r.columns, [](const std::string& c) { return py::str(c); });
  });
}
PyObject* get_records(PyObject* self, void*) {
  return read_result(self, [](const PyQueryResult& r) { return rows_to_py(r.records); });
}
PyObject* get_nodes(PyObject* self, void*) {
  return read_result(self, [](const PyQueryResult& r) { return json_list(r.nodes); });
}
PyObject* get_edges(PyObject* self, void*) {
  return read_result(self, [](const PyQueryResult& r) { return json_list(r.edges); });
}

Py_ssize_t result_length(PyObject* self) { return static_cast<Py_ssize_t>(result_of(self).records.size()); }

PyObject* result_repr(PyObject* self) {
  return read_result(self, [](const PyQueryResult& r) { return py::str(query_result_repr(r)); });
}

void result_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&reinterpret_cast<ResultObject*>(self)->result);
  type->tp_free(self);
  Py_DECREF(type);  // an instance of a heap type holds its type
}

}  // namespace

namespace {

PyQueryResult query_result_to_py(QueryResult record) {
  PyQueryResult out;
  out.columns = std::move(record.columns);
  out.records = std::move(record.records);
  out.nodes.reserve(record.nodes.size());
  for (const SdkNode& node : record.nodes) out.nodes.push_back(to_json(node));
  out.edges.reserve(record.edges.size());
  for (const SdkEdge& edge : record.edges) out.edges.push_back(to_json(edge));
  return out;
}

}  // namespace

py::object query_result_object(QueryResult record) {
  assert(RESULT_TYPE != nullptr && "the module registers QueryResult before any query runs");
  PyQueryResult value = query_result_to_py(std::move(record));
  PyObject* self = RESULT_TYPE->tp_alloc(RESULT_TYPE, 0);
  if (self == nullptr) throw py::error_already_set();
  std::construct_at(&reinterpret_cast<ResultObject*>(self)->result, std::move(value));
  return py::reinterpret_steal<py::object>(self);
}

PyServerStatus server_status_to_py(ServerStatus record) {
  return PyServerStatus{std::move(record.status), std::move(record.version), record.storage.nodes,
                        record.storage.edges};
}

std::string query_result_repr(const PyQueryResult& result) {
  std::string out = "QueryResult(columns=[";
  for (size_t i = 0; i < result.columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quote(result.columns[i]);
  }
  out += "], records=" + std::to_string(result.records.size()) + ")";
  return out;
}

std::string server_status_repr(const PyServerStatus& status) {
  return "ServerStatus(status='" + status.status + "', version='" + status.version +
         "', nodes=" + std::to_string(status.nodes) + ", edges=" + std::to_string(status.edges) + ")";
}

// The docstrings of QueryResult's properties, as the type stub has them.
constexpr const char* kColumnsDoc = "The column names, in order.";
constexpr const char* kRecordsDoc = "One list of values per row, in column order.";
constexpr const char* kNodesDoc =
    "The nodes the rows hold, each once, as dicts with 'id', 'labels' and 'properties'.";
constexpr const char* kEdgesDoc =
    "The relationships the rows hold, each once, as dicts with 'id', 'source', 'target',\n"
    "'type' and 'properties'.";

void add_result_classes(py::module_& m) {
  static PyGetSetDef getset[] = {
      {"columns", &get_columns, nullptr, kColumnsDoc, nullptr},
      {"records", &get_records, nullptr, kRecordsDoc, nullptr},
      {"nodes", &get_nodes, nullptr, kNodesDoc, nullptr},
      {"edges", &get_edges, nullptr, kEdgesDoc, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>("Query result returned from Cypher queries")},
      {Py_tp_new, reinterpret_cast<void*>(&refuse_constructor<kResultName>)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&result_dealloc)},
      {Py_tp_repr, reinterpret_cast<void*>(&result_repr)},
      {Py_tp_getset, getset},
      {Py_sq_length, reinterpret_cast<void*>(&result_length)},
      {0, nullptr},
  };
  static PyType_Spec spec = {"kestravel.QueryResult", static_cast<int>(sizeof(ResultObject)), 0,
                             Py_TPFLAGS_DEFAULT, slots};
  py::object result = py::reinterpret_steal<py::object>(PyType_FromSpec(&spec));
  if (!result) throw py::error_already_set();
  RESULT_TYPE = reinterpret_cast<PyTypeObject*>(py::object(result).release().ptr());
  m.add_object(kResultName, result);

  py::class_<PyServerStatus> status(m, kStatusName, "Server status information");
  status.def_property_readonly("status", [](const PyServerStatus& s) { return s.status; })
      .def_property_readonly("version", [](const PyServerStatus& s) { return s.version; })
      .def_property_readonly("nodes", [](const PyServerStatus& s) { return s.nodes; })
      .def_property_readonly("edges", [](const PyServerStatus& s) { return s.edges; })
      .def("__repr__", &server_status_repr);
  refuse_construction<kStatusName>(status);
}

}  // namespace kestravel::python
