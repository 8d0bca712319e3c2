// The Python classes QueryResult and ServerStatus, built from the client
// library's records. Both are fixed at creation (read-only attributes,
// compared and hashed by identity).
//
// QueryResult is a plain CPython type holding a PyQueryResult in place. It
// keeps its rows, nodes and relationships as JSON values and
// converts them to new Python objects on every read of `records`, `nodes`
// or `edges`, so changing what a read returned changes nothing in the
// result. `len` is the number of rows; repr and len convert no rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>

#include "client/records.h"

namespace kestravel::python {

struct PyQueryResult {
  std::vector<std::string> columns;
  std::vector<JsonRow> records;
  std::vector<nlohmann::json> nodes;  // {"id", "labels", "properties"} each
  std::vector<nlohmann::json> edges;  // {"id", "properties", "source", "target", "type"} each
};

struct PyServerStatus {
  std::string status;
  std::string version;
  uint64_t nodes = 0;
  uint64_t edges = 0;
};

// A new QueryResult object holding the record (the class is registered by
// add_result_classes, when the module loads).
pybind11::object query_result_object(QueryResult record);
PyServerStatus server_status_to_py(ServerStatus record);

// "QueryResult(columns=["a", "b"], records=3)": each column name in its
// debug form (double quotes; \" \\ \t \r \n \0 and \u{hex} escapes).
std::string query_result_repr(const PyQueryResult& result);
// "ServerStatus(status='healthy', version='0.8.4', nodes=2, edges=1)",
// texts inserted as they are.
std::string server_status_repr(const PyServerStatus& status);

}  // namespace kestravel::python
