// The schema procedures: db.labels, db.propertyKeys, db.relationshipTypes
// and db.schema.visualization as listings (the pull pattern of show.h), and
// the operator of db.index.vector.queryNodes.
//
// Every binding of the listings is a String. The procedures' arguments and
// YIELD items are not theirs: the planner's projection picks the bindings.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/operators/show.h"
#include "query/parser/ast.h"

namespace kestravel {

struct ArgumentRow;

// Property keys and relationship patterns are collected from at most this
// many relationships of each type (and, through the statistics, nodes of
// each label).
inline constexpr size_t SCHEMA_SAMPLE_SIZE = 1000;

// db.labels: "label", one row per key of the label index, byte order. A
// label whose last node was deleted is still listed. EXPLAIN: "ShowLabels".
class ShowLabelsOperator final : public ListingOperator {
 public:
  explicit ShowLabelsOperator(std::shared_ptr<const SlotLayout> layout = nullptr)
      : ListingOperator("ShowLabels", std::move(layout)) {}

 private:
  std::vector<Record> build_rows(const GraphStore& store) const override;
};

// db.relationshipTypes: "relationshipType", one row per key of the type
// index, byte order. EXPLAIN: "ShowRelationshipTypes".
class ShowRelationshipTypesOperator final : public ListingOperator {
 public:
  explicit ShowRelationshipTypesOperator(std::shared_ptr<const SlotLayout> layout = nullptr)
      : ListingOperator("ShowRelationshipTypes", std::move(layout)) {}

 private:
  std::vector<Record> build_rows(const GraphStore& store) const override;
};

// db.propertyKeys: "propertyKey", each key once, byte order: the keys the
// store's statistics found on the sampled nodes of each label, and the keys
// of the first SCHEMA_SAMPLE_SIZE relationships of each type. Keys only on
// unlabelled nodes or beyond the samples are not listed.
// EXPLAIN: "ShowPropertyKeys".
class ShowPropertyKeysOperator final : public ListingOperator {
 public:
  explicit ShowPropertyKeysOperator(std::shared_ptr<const SlotLayout> layout = nullptr)
      : ListingOperator("ShowPropertyKeys", std::move(layout)) {}

 private:
  std::vector<Record> build_rows(const GraphStore& store) const override;
};

// db.schema.visualization: "source_label", "relationship_type",
// "target_label": one row per distinct (source label, type, target label)
// among the first SCHEMA_SAMPLE_SIZE relationships of each type, in the
// order found (types in the type index's order, each endpoint's labels in
// their order). Relationships from or to an unlabelled node give no row.
// EXPLAIN: "SchemaVisualization".
class SchemaVisualizationOperator final : public ListingOperator {
 public:
  explicit SchemaVisualizationOperator(std::shared_ptr<const SlotLayout> layout = nullptr)
      : ListingOperator("SchemaVisualization", std::move(layout)) {}

 private:
  std::vector<Record> build_rows(const GraphStore& store) const override;
};

// db.index.vector.queryNodes(label, property, query_vector, k): the k
// nearest neighbours of the query vector in the (label, property) vector
// index (nearest_nodes, scans.h), bound to `node_variable` (as references)
// and, when given, their scores to `score_variable`. The arguments are
// evaluated and checked on the first pull after construction or reset()
// (ProcedureArguments, algo_procedures_args.h) against the argument row the
// operator is given (the row before the CALL), or an empty row: label and
// property strings, the query vector a Vector or a list of numbers, k an
// integer of 1 or more; a refusal or an index failure fails the pull. The
// found nodes are handed out one per pull; reset() drops them, so the next
// pull evaluates and searches again.
// EXPLAIN: "VectorSearch" with "SEARCH {node} IN (VECTOR INDEX
// {label}.{property} LIMIT {k})", then " SCORE AS {score}" when a score is
// bound; each of label, property and k as written: a literal's value, or
// the expression's text.
OperatorPtr plan_query_nodes(std::vector<Expression> arguments, std::string node_variable,
                             std::optional<std::string> score_variable,
                             std::shared_ptr<const SlotLayout> layout = nullptr,
                             std::shared_ptr<const ArgumentRow> argument = nullptr);

}  // namespace kestravel
