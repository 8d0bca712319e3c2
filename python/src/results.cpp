#include "results.h"

#include <pybind11/pybind11.h>

#include <utility>

#include "classes.h"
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

// QueryResult.records as a plain function under a property, read without
// the binding layer's per-call dispatch: the same conversion, the same
// errors for an object that is not a QueryResult.
PyObject* read_records(PyObject*, PyObject* self) {
  try {
    const PyQueryResult& result = py::handle(self).cast<const PyQueryResult&>();
    return rows_to_py(result.records).release().ptr();
  } catch (...) {
    py::detail::try_translate_exceptions();
    return nullptr;
  }
}

PyMethodDef READ_RECORDS = {"records", &read_records, METH_O, nullptr};

}  // namespace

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
  py::class_<PyQueryResult> result(m, kResultName, "Query result returned from Cypher queries");
  result
      .def_property_readonly(
          "columns",
          [](const PyQueryResult& r) {
            return to_list(r.columns, [](const std::string& c) { return py::str(c); });
          },
          kColumnsDoc)
      .def_property_readonly(
          "records", [](const PyQueryResult& r) { return rows_to_py(r.records); }, kRecordsDoc)
      .def_property_readonly(
          "nodes", [](const PyQueryResult& r) { return json_list(r.nodes); }, kNodesDoc)
      .def_property_readonly(
          "edges", [](const PyQueryResult& r) { return json_list(r.edges); }, kEdgesDoc)
      .def("__len__", [](const PyQueryResult& r) { return r.records.size(); })
      .def("__repr__", &query_result_repr);
  // The same property, read through a plain function.
  py::object read = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&READ_RECORDS, nullptr, nullptr));
  if (!read) throw py::error_already_set();
  py::object property = py::module_::import("builtins").attr("property");
  py::setattr(result, "records", property(read, py::none(), py::none(), py::str(kRecordsDoc)));
  refuse_construction<kResultName>(result);

  py::class_<PyServerStatus> status(m, kStatusName, "Server status information");
  status.def_property_readonly("status", [](const PyServerStatus& s) { return s.status; })
      .def_property_readonly("version", [](const PyServerStatus& s) { return s.version; })
      .def_property_readonly("nodes", [](const PyServerStatus& s) { return s.nodes; })
      .def_property_readonly("edges", [](const PyServerStatus& s) { return s.edges; })
      .def("__repr__", &server_status_repr);
  refuse_construction<kStatusName>(status);
}

}  // namespace kestravel::python
