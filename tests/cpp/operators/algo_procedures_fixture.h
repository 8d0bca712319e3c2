// Helpers for calling procedure operators in tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graph/store.h"
#include "query/operators/algo_procedures.h"

namespace kestravel::testing {

inline Expression lit(PropertyValue value) { return Expression::literal(std::move(value)); }

inline PropertyValue map_value(std::initializer_list<PropertyMap::value_type> entries) {
  return PropertyValue(PropertyMap(entries));
}

// Every row of one run of the procedure, or the first error. The write
// pull is used when `store_for_writes` is given. The rows are detached
// from the operator's layout, so they outlive the operator.
inline EvalResult<std::vector<Record>> run_procedure(PhysicalOperator& op, const GraphStore& store,
                                                     GraphStore* store_for_writes = nullptr) {
  std::vector<Record> rows;
  for (size_t guard = 0; guard < 1'000'000; ++guard) {
    RowResult row = store_for_writes != nullptr ? op.next_mut(*store_for_writes, "default") : op.next(store);
    if (!row) return std::unexpected(row.error());
    if (!row->has_value()) return rows;
    rows.push_back((**row).detached());
  }
  ADD_FAILURE() << "no end";
  return rows;
}

inline EvalResult<std::vector<Record>> call_read(const GraphStore& store, std::string name,
                                                 std::vector<Expression> args = {}) {
  AlgoProcedureOperator op(std::move(name), std::move(args));
  return run_procedure(op, store);
}

inline EvalResult<std::vector<Record>> call_write(GraphStore& store, std::string name,
                                                  std::vector<Expression> args = {}) {
  AlgoProcedureOperator op(std::move(name), std::move(args));
  return run_procedure(op, store, &store);
}

inline double float_of(const Record& row, std::string_view name) {
  const Value* v = row.get(name);
  EXPECT_TRUE(v != nullptr && v->is_property() && v->as_property().is_float()) << name;
  return v != nullptr && v->is_property() && v->as_property().is_float() ? v->as_property().as_float() : -1.0;
}

// The names a row binds, sorted.
inline std::vector<std::string> names_of(const Record& row) {
  std::vector<std::string> names;
  row.for_each([&](std::string_view name, const Value&) { names.emplace_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kestravel::testing
