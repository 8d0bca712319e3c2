/*
 * Returns std::nullopt for whatever statement it is given, without reading it; two file-local
 * helpers wrap an operator tree as a PlannedQuery whose last field is false for a listing and true
 * for a schema change.
 */
#include "query/executor/planner/schema_statements.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>


namespace kestravel {

namespace {

[[maybe_unused]] PlannedQuery listing(OperatorPtr root, std::vector<std::string> columns) {
  return PlannedQuery{std::move(columns), std::move(root), false};
}

[[maybe_unused]] PlannedQuery schema_change(OperatorPtr root) { return PlannedQuery{{}, std::move(root), true}; }

}  // namespace

std::optional<PlannedQuery> plan_schema_statement(const ParsedQuery& query) {
  (void)query;
  return std::nullopt;
}

}  // namespace kestravel
