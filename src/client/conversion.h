// The two conversions between the client's JSON values and the engine's
// values: the engine's result rows into a QueryResult, and the caller's JSON
// parameters into the engine's parameter map. Both are plain functions that
// keep nothing between calls and cannot fail.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/graph_client.h"
#include "client/records.h"
#include "graph/property.h"
#include "graph/store.h"
#include "query/engine/execution_result.h"

namespace kestravel {

// Every row becomes one JSON value per column, in column order (null where
// the row binds no such name):
//   - a node: {"id", "labels", "properties"} (a node reference is looked up
//     in the store; one that no longer exists has no labels and no
//     properties);
//   - a relationship: {"id", "source", "target", "type", "properties"} (a
//     relationship reference takes its properties from the store while the
//     relationship exists);
//   - a path: {"nodes": [id texts], "edges": [id texts], "length": hops};
//   - a property value: PropertyValue::to_json (NaN and infinities kept as
//     float numbers, DateTime its epoch milliseconds, Duration an object);
//   - a list or map holding nodes, relationships or paths: an array or object
//     of its converted elements.
// Ids are decimal texts. Every node and relationship met in the rows,
// inside lists and maps too (but not on paths), is listed once in `nodes`
// or `edges`, built from its first appearance in row order and, within a
// row, column order; the lists keep that order. The caller holds the store
// lock for the whole call.
QueryResult to_query_result(const ExecutionResult& result, const GraphStore& store);

// The same conversion fed by the engine as the rows are made (a RowSink):
// each batch is converted when handed over, so the rows of a large result
// are never all held at once. take() gives the rows of the last statement
// begun, as to_query_result gives them, and empties the builder. The caller
// holds the store lock from the first begin() to take().
class QueryResultBuilder final : public RowSink {
 public:
  explicit QueryResultBuilder(const GraphStore& store);
  ~QueryResultBuilder() override;
  QueryResultBuilder(const QueryResultBuilder&) = delete;
  QueryResultBuilder& operator=(const QueryResultBuilder&) = delete;

  void begin(const std::vector<std::string>& columns) override;
  void add_rows(std::span<const Record> rows) override;
  QueryResult take();

 private:
  struct Impl;
  const GraphStore& store_;
  std::unique_ptr<Impl> impl_;
};

// The engine's value of one JSON parameter value: null Null, boolean
// Boolean, an integer within the signed 64-bit range Integer, a larger
// unsigned integer the nearest Float, any other number Float, string
// String, array Array and object Map of the converted elements, down to one
// level past kMaxValueNesting (deeper containers are made empty: the value
// is too deep for a parameter either way, and the engine refuses it).
PropertyValue json_to_property(const nlohmann::json& value);
// Each entry converted under its own name.
PropertyMap convert_params(const JsonParams& params);
// The JSON form of engine parameter values, for the wire: each entry by
// PropertyValue::to_json (maps objects; NaN and the infinities are float
// numbers, which JSON text writes as null).
JsonParams params_to_json(const PropertyMap& params);

}  // namespace kestravel
