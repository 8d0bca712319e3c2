#include "query/operators/schema_procedures.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "graph/statistics.h"
#include "graph/store.h"
#include "query/operators/scans.h"

namespace kestravel {

namespace {

// One row per text, under `name`, in byte order (std::string compares as
// unsigned bytes, a proper prefix first).
template <typename Texts>
std::vector<Record> rows_of_sorted(std::vector<std::string> texts, const char* name, const Texts& new_row) {
  std::sort(texts.begin(), texts.end());
  std::vector<Record> rows;
  rows.reserve(texts.size());
  for (std::string& t : texts) {
    Record row = new_row();
    row.insert(name, Value::string(std::move(t)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first SCHEMA_SAMPLE_SIZE relationships of the type, in the type
// index's order.
std::vector<const Edge*> sampled_edges(const GraphStore& store, std::string_view type) {
  std::vector<const Edge*> edges = store.edges_by_type(type);
  if (edges.size() > SCHEMA_SAMPLE_SIZE) edges.resize(SCHEMA_SAMPLE_SIZE);
  return edges;
}

}  // namespace

std::vector<Record> ShowLabelsOperator::build_rows(const GraphStore& store) const {
  std::vector<std::string> labels;
  labels.reserve(store.label_index().size());
  for (const auto& entry : store.label_index()) labels.push_back(entry.first);
  return rows_of_sorted(std::move(labels), "label", [&] { return new_row(); });
}

std::vector<Record> ShowRelationshipTypesOperator::build_rows(const GraphStore& store) const {
  std::vector<std::string> types;
  types.reserve(store.edge_type_index().size());
  for (const auto& entry : store.edge_type_index()) types.push_back(entry.first);
  return rows_of_sorted(std::move(types), "relationshipType", [&] { return new_row(); });
}

std::vector<Record> ShowPropertyKeysOperator::build_rows(const GraphStore& store) const {
  std::set<std::string, std::less<>> keys;
  for (const auto& entry : store.compute_statistics().property_stats) keys.insert(entry.first.second);
  for (const auto& entry : store.edge_type_index()) {
    for (const Edge* edge : sampled_edges(store, entry.first)) {
      for (const auto& property : edge->properties) keys.insert(property.first);
    }
  }
  return rows_of_sorted(std::vector<std::string>(keys.begin(), keys.end()), "propertyKey", [&] { return new_row(); });
}

std::vector<Record> SchemaVisualizationOperator::build_rows(const GraphStore& store) const {
  std::set<std::tuple<std::string, std::string, std::string>, std::less<>> seen;
  std::vector<Record> rows;
  for (const auto& entry : store.edge_type_index()) {
    const std::string& type = entry.first;
    for (const Edge* edge : sampled_edges(store, type)) {
      const Node* source = store.get_node(edge->source);
      const Node* target = store.get_node(edge->target);
      if (source == nullptr || target == nullptr) continue;
      for (const std::string& from : source->labels()) {
        for (const std::string& to : target->labels()) {
          if (!seen.emplace(from, type, to).second) continue;
          Record row = new_row();
          row.insert("source_label", Value::string(from));
          row.insert("relationship_type", Value::string(type));
          row.insert("target_label", Value::string(to));
          rows.push_back(std::move(row));
        }
      }
    }
  }
  return rows;
}

EvalResult<OperatorPtr> plan_query_nodes(const std::vector<Expression>& arguments, std::string node_variable,
                                         std::optional<std::string> score_variable,
                                         std::shared_ptr<const SlotLayout> layout) {
  auto refuse = [](std::string message) -> EvalResult<OperatorPtr> {
    return std::unexpected(ExecutionError::planning(std::move(message)));
  };
  if (arguments.size() < 4) {
    return refuse("db.index.vector.queryNodes requires 4 arguments: (label, property, query_vector, k)");
  }
  auto literal = [&](size_t i) -> const PropertyValue* {
    const auto* l = arguments[i].as<Expression::Literal>();
    return l != nullptr ? &l->value : nullptr;
  };
  const PropertyValue* label = literal(0);
  if (label == nullptr || !label->is_string()) return refuse("First argument (label) must be a string literal");
  const PropertyValue* property = literal(1);
  if (property == nullptr || !property->is_string()) {
    return refuse("Second argument (property) must be a string literal");
  }
  const PropertyValue* query = literal(2);
  std::vector<float> vector;
  if (query != nullptr && query->is_vector()) {
    vector = query->as_vector();
  } else if (query != nullptr && query->is_array() &&
             std::all_of(query->as_array().begin(), query->as_array().end(),
                         [](const PropertyValue& e) { return e.is_integer() || e.is_float(); })) {
    for (const PropertyValue& e : query->as_array()) {
      vector.push_back(e.is_integer() ? static_cast<float>(e.as_integer()) : static_cast<float>(e.as_float()));
    }
  } else {
    return refuse("Third argument (vector) must be a vector literal");
  }
  const PropertyValue* k = literal(3);
  if (k == nullptr || !k->is_integer()) return refuse("Fourth argument (k) must be an integer literal");
  if (k->as_integer() < 1) {
    return refuse("Fourth argument (k) must be at least 1, got " + std::to_string(k->as_integer()));
  }
  VectorSearchOperator::Spec spec;
  spec.variable = std::move(node_variable);
  spec.label = label->as_string();
  spec.property = property->as_string();
  spec.query_vector = std::move(vector);
  spec.k = k->as_integer();
  spec.score_variable = std::move(score_variable);
  return OperatorPtr(std::make_unique<VectorSearchOperator>(std::move(spec), std::move(layout)));
}

}  // namespace kestravel
