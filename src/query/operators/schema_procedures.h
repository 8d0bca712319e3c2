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

// db.index.vector.queryNodes(label, property, query vector, k): checks the
// arguments and builds the VectorSearchOperator (scans.h) binding the found
// nodes to `node_variable` and, when given, the scores to `score_variable`.
// PlanningErrors, in this order: fewer than 4 arguments ("db.index.vector.
// queryNodes requires 4 arguments: (label, property, query_vector, k)";
// further arguments are ignored), "First argument (label) must be a string
// literal", "Second argument (property) must be a string literal", "Third
// argument (vector) must be a vector literal" (a Vector literal, or a list
// literal of Integers and Floats, which the parser gives for [0.1, 0.2]),
// "Fourth argument (k) must be an integer literal", and "Fourth argument
// (k) must be at least 1, got {k}".
EvalResult<OperatorPtr> plan_query_nodes(const std::vector<Expression>& arguments, std::string node_variable,
                                         std::optional<std::string> score_variable,
                                         std::shared_ptr<const SlotLayout> layout = nullptr);

}  // namespace kestravel
