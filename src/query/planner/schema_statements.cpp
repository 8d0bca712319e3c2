/*
 * Turns a parsed schema or SHOW statement into a finished plan by testing the query's optional
 * parts in a fixed order and returning at the first one set, with two helpers that settle the
 * columns and the write flag for each branch.
 */
#include "query/planner/schema_statements.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "query/operators/schema_ops.h"
#include "query/operators/show.h"

namespace kestravel {

namespace {

PlannedQuery listing(OperatorPtr root, std::vector<std::string> columns) {
  // The members are set by position: columns, root, then the write flag, which is false here and
  // true in schema_change.
  return PlannedQuery{std::move(columns), std::move(root), false};
}

PlannedQuery schema_change(OperatorPtr root) { return PlannedQuery{{}, std::move(root), true}; }

}  // namespace

std::optional<PlannedQuery> plan_schema_statement(const ParsedQuery& query) {
  if (query.show_vector_indexes) {
    return listing(std::make_unique<ShowVectorIndexesOperator>(),
                   {"name", "label", "property", "dimensions", "similarity", "vectors", "type"});
  }
  if (query.show_indexes) {
    return listing(std::make_unique<ShowIndexesOperator>(), {"label", "property", "type"});
  }
  if (query.show_constraints) {
    return listing(std::make_unique<ShowConstraintsOperator>(), {"label", "property", "type"});
  }
  if (const auto& s = query.create_constraint) {
    return schema_change(std::make_unique<CreateConstraintOperator>(s->label, s->property));
  }
  if (const auto& s = query.drop_index) {
    // Both DROP forms arrive in drop_index and this flag tells them apart; a constraint is dropped
    // by its property alone, without the label.
    if (s->constraint) return schema_change(std::make_unique<DropConstraintOperator>(s->property));
    return schema_change(std::make_unique<DropIndexOperator>(s->label, s->property));
  }
  if (const auto& s = query.create_vector_index) {
    return schema_change(
        std::make_unique<CreateVectorIndexOperator>(s->label, s->property, s->similarity, s->dimensions));
  }
  if (const auto& s = query.create_index) {
    // An empty or one-entry list takes the single-property operator, which reads property and not
    // the list; two entries, say a and b, give size 2 and pass the whole list on.
    if (s->properties.size() <= 1) {
      return schema_change(std::make_unique<CreateIndexOperator>(s->label, s->property));
    }
    return schema_change(std::make_unique<CompositeCreateIndexOperator>(s->label, s->properties));
  }
  return std::nullopt;
}

}  // namespace kestravel
