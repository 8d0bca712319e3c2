#include "query/operators/schema_ops.h"

#include <utility>

#include "graph/store.h"
#include "index/manager.h"
#include "query/eval/deadline.h"
#include "query/parser/expression_text.h"
#include "graph/message_text.h"

namespace kestravel {

namespace {

struct StoredValue {
  NodeId node;
  PropertyValue value;
};

// The value of the property in the record of every stored node of the
// label that has it, in the store's order; the call's stop ends the walk.
EvalResult<std::vector<StoredValue>> stored_values(const GraphStore& store, std::string_view label,
                                                   std::string_view property) {
  std::vector<StoredValue> out;
  for (const Node* node : store.nodes_by_label(label)) {
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    if (const PropertyValue* value = node->get_property(property)) out.push_back({node->id, *value});
  }
  return out;
}

// Creates the pair's index and fills it; an index the pair had is kept. A
// stop of the call on the way leaves the indexes as they were: an index
// made here is dropped again, one that was there only saw its own entries
// entered again.
EvalResult<void> create_and_fill_index(GraphStore& store, std::string_view label, std::string_view property) {
  IndexManager& indexes = *store.property_indexes();
  EvalResult<std::vector<StoredValue>> stored = stored_values(store, label, property);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const bool had_index = indexes.has_index(label, property);
  indexes.create_index(label, property);
  for (StoredValue& value : *stored) {
    if (auto going = count_query_step(); !going) {
      if (!had_index) indexes.drop_index(label, property);
      return going;
    }
    indexes.insert(label, property, std::move(value.value), value.node);
  }
  return {};
}

// Vectors added to an index between two looks at the call's stop: each is
// an insertion into the index's graph, far dearer than a loop step.
constexpr size_t kVectorsBetweenChecks = 32;

// ":{label}({property})"
std::string pair_text(std::string_view label, std::string_view property) {
  return label_property_text(label, property);
}


std::optional<DistanceMetric> similarity_metric(std::string_view similarity) {
  const std::string lower = unicode_lower(similarity);
  if (lower == "l2") return DistanceMetric::L2;
  if (lower == "cosine") return DistanceMetric::Cosine;
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// SchemaStatementOperator

RowResult SchemaStatementOperator::next(const GraphStore& /*store*/) { return runtime_error(read_pull_error_); }

BatchResult SchemaStatementOperator::next_batch(const GraphStore& /*store*/, size_t n) {
  if (n == 0) return end_of_batches();
  return runtime_error(read_pull_error_);
}

RowResult SchemaStatementOperator::next_mut(GraphStore& store, std::string_view /*graph*/) {
  if (executed_) return end_of_rows();
  EvalResult<Record> row = run(store);
  if (!row) return std::unexpected(std::move(row.error()));
  executed_ = true;
  return std::optional<Record>(std::move(*row));
}

// ---------------------------------------------------------------------------
// The statements

CreateIndexOperator::CreateIndexOperator(std::string label, std::string property)
    : SchemaStatementOperator("CreateIndexOperator requires mutable store access. Use next_mut instead."),
      label_(std::move(label)),
      property_(std::move(property)) {}

EvalResult<Record> CreateIndexOperator::run(GraphStore& store) {
  if (auto made = create_and_fill_index(store, label_, property_); !made) return std::unexpected(std::move(made.error()));
  return Record();
}

PlanDescription CreateIndexOperator::describe() const { return {"CreateIndex", pair_text(label_, property_), {}}; }

CompositeCreateIndexOperator::CompositeCreateIndexOperator(std::string label, std::vector<std::string> properties)
    : SchemaStatementOperator("CompositeCreateIndexOperator requires mutable store access."),
      label_(std::move(label)),
      properties_(std::move(properties)) {}

EvalResult<Record> CompositeCreateIndexOperator::run(GraphStore& store) {
  IndexManager& indexes = *store.property_indexes();
  std::vector<const std::string*> made;  // the indexes this statement made, to drop on a stop
  for (const std::string& property : properties_) {
    const bool had_index = indexes.has_index(label_, property);
    if (auto filled = create_and_fill_index(store, label_, property); !filled) {
      for (const std::string* p : made) indexes.drop_index(label_, *p);
      return std::unexpected(std::move(filled.error()));
    }
    if (!had_index) made.push_back(&property);
  }
  return Record();
}

PlanDescription CompositeCreateIndexOperator::describe() const {
  std::string text = ":";
  text += name_as_written(label_);
  text += '(';
  for (size_t i = 0; i < properties_.size(); ++i) {
    if (i > 0) text += ", ";
    text += name_as_written(properties_[i]);
  }
  text += ')';
  return {"CreateCompositeIndex", std::move(text), {}};
}

DropIndexOperator::DropIndexOperator(std::string label, std::string property)
    : SchemaStatementOperator("DropIndexOperator requires mutable store access. Use next_mut instead."),
      label_(std::move(label)),
      property_(std::move(property)) {}

EvalResult<Record> DropIndexOperator::run(GraphStore& store) {
  IndexManager& indexes = *store.property_indexes();
  if (!indexes.has_index(label_, property_)) {
    return runtime_error("Index on " + pair_text(label_, property_) + " does not exist");
  }
  indexes.drop_index(label_, property_);
  return Record();
}

PlanDescription DropIndexOperator::describe() const { return {"DropIndex", pair_text(label_, property_), {}}; }

DropConstraintOperator::DropConstraintOperator(std::string name)
    : SchemaStatementOperator("DropConstraintOperator requires mutable store access. Use next_mut instead."),
      name_(std::move(name)) {}

EvalResult<Record> DropConstraintOperator::run(GraphStore& /*store*/) {
  return runtime_error("Constraint " + variable_as_written(name_) +
                       " does not exist: constraints have no names here, and none can be dropped");
}

PlanDescription DropConstraintOperator::describe() const {
  return {"DropConstraint", variable_as_written(name_), {}};
}

CreateConstraintOperator::CreateConstraintOperator(std::string label, std::string property)
    : SchemaStatementOperator("CreateConstraintOperator requires mutable store access."),
      label_(std::move(label)),
      property_(std::move(property)) {}

EvalResult<Record> CreateConstraintOperator::run(GraphStore& store) {
  EvalResult<std::vector<StoredValue>> values = stored_values(store, label_, property_);
  if (!values) return std::unexpected(std::move(values.error()));
  std::vector<StoredValue>& stored = *values;
  {
    // Duplicates by the constraint's own equality; nulls and NaNs are never
    // found, so they never clash. The call's stop is looked at here, before
    // the constraint is made.
    PropertyIndex seen;
    for (const StoredValue& s : stored) {
      if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
      if (s.value.is_null()) continue;
      auto found = seen.lookup(s.value);
      if (found && !found->empty()) {
        return runtime_error("Cannot create unique constraint: duplicate value " + s.value.fmt_literal() + " for " +
                             pair_text(label_, property_));
      }
      seen.insert(s.value, s.node);
    }
  }
  IndexManager& indexes = *store.property_indexes();
  // The constraint also creates the pair's index when it is missing; that
  // index starts empty and is filled here, as CREATE INDEX fills its own,
  // or index scans would miss the stored nodes.
  const bool had_index = indexes.has_index(label_, property_);
  indexes.create_unique_constraint(label_, property_);
  for (StoredValue& s : stored) {
    // insert() fills the index and the constraint; insert_unique() the
    // constraint only.
    if (had_index) {
      indexes.insert_unique(label_, property_, std::move(s.value), s.node);
    } else {
      indexes.insert(label_, property_, std::move(s.value), s.node);
    }
  }
  return Record();
}

PlanDescription CreateConstraintOperator::describe() const {
  return {"CreateConstraint", "UNIQUE " + pair_text(label_, property_), {}};
}

CreateVectorIndexOperator::CreateVectorIndexOperator(std::string label, std::string property, std::string similarity,
                                                     uint64_t dimensions)
    : SchemaStatementOperator("CreateVectorIndexOperator requires mutable store access. Use next_mut instead."),
      label_(std::move(label)),
      property_(std::move(property)),
      similarity_(std::move(similarity)),
      metric_(similarity_metric(similarity_)),
      dimensions_(dimensions) {}

EvalResult<Record> CreateVectorIndexOperator::run(GraphStore& store) {
  if (!metric_) {
    return runtime_error("Unsupported similarity metric: " + shown_value(PropertyValue(similarity_)) +
                         " (CREATE VECTOR INDEX takes 'cosine' or 'l2')");
  }
  VectorIndexManager& vectors = *store.vector_indexes();
  EvalResult<std::vector<StoredValue>> stored = stored_values(store, label_, property_);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const bool had_index = vectors.has_index(label_, property_);
  if (auto created = vectors.create_index(label_, property_, dimensions_, *metric_); !created) {
    return std::unexpected(vector_index_failure(created.error()));
  }
  int64_t indexed = 0;
  size_t added = 0;
  for (const StoredValue& s : *stored) {
    std::optional<std::vector<float>> vector = stored_vector_of(s.value);
    if (!vector || vector->size() != dimensions_) continue;
    // A stop of the call leaves the indexes as they were: an index made here
    // is dropped, one kept from before only had vectors it held given again.
    if (++added % kVectorsBetweenChecks == 0) {
      if (auto going = check_query_deadline(); !going) {
        if (!had_index) vectors.drop_index(label_, property_);
        return std::unexpected(std::move(going.error()));
      }
    }
    // Only the vectors the index accepts are counted.
    if (vectors.add_vector(label_, property_, s.node, *vector)) ++indexed;
  }
  Record row;
  row.insert("indexed", Value::integer(indexed));
  return row;
}

PlanDescription CreateVectorIndexOperator::describe() const {
  return {"CreateVectorIndex", pair_text(label_, property_), {}};
}

}  // namespace kestravel
