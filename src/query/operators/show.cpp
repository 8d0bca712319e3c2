/*
 * Turns the index and constraint catalogues reached through a GraphStore into result rows. Row and
 * batch pulls both hand the shared row buffer a callback to the subclass's build_rows, which asks
 * the index managers for label and property pairs and makes one record per pair.
 */
#include "query/operators/show.h"

#include <utility>

#include "graph/store.h"
#include "index/manager.h"
#include "vector/manager.h"

namespace kestravel {

RowResult ListingOperator::next(const GraphStore& store) {
  // The explicit return type wraps the plain vector as a success, since build_rows has no way to
  // report an error.
  return rows_.next_row([&]() -> EvalResult<std::vector<Record>> { return build_rows(store); });
}

BatchResult ListingOperator::next_batch(const GraphStore& store, size_t n) {
  return rows_.next_batch(n, [&]() -> EvalResult<std::vector<Record>> { return build_rows(store); });
}

namespace {

Value text(std::string s) { return Value::string(std::move(s)); }

}  // namespace

std::vector<Record> ShowIndexesOperator::build_rows(const GraphStore& store) const {
  std::vector<Record> rows;
  auto add = [&](std::string label, std::string property, const char* type) {
    Record row = new_row();
    row.insert("label", text(std::move(label)));
    row.insert("property", text(std::move(property)));
    row.insert("type", text(type));
    rows.push_back(std::move(row));
  };
  // Property indexes go first, which fixes the order of the two groups; a pair indexed both ways
  // gives two rows that differ only in type.
  for (auto& [label, property] : store.property_indexes()->list_indexes()) add(label, property, "BTREE");
  for (auto& [label, property] : store.vector_indexes()->list_indexes()) add(label, property, "VECTOR");
  return rows;
}

std::vector<Record> ShowConstraintsOperator::build_rows(const GraphStore& store) const {
  std::vector<Record> rows;
  for (auto& [label, property] : store.property_indexes()->list_unique_constraints()) {
    Record row = new_row();
    row.insert("label", text(label));
    row.insert("property", text(property));
    row.insert("type", text("UNIQUE"));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Record> ShowVectorIndexesOperator::build_rows(const GraphStore& store) const {
  const VectorIndexManager& vectors = *store.vector_indexes();
  std::vector<Record> rows;
  for (auto& [label, property] : vectors.list_indexes()) {
    Record row = new_row();
    // Names can coincide: label "A_B" with property "c" and label "A" with "B_c" both give
    // "A_B_c", so label and property identify the index.
    row.insert("name", text(label + "_" + property));
    row.insert("label", text(label));
    row.insert("property", text(property));
    // The shared pointer keeps the index alive for the three reads below, even if it is dropped
    // meanwhile.
    if (std::shared_ptr<VectorIndex> index = vectors.get_index(label, property)) {
      row.insert("dimensions", Value::integer(static_cast<int64_t>(index->dimensions())));
      row.insert("similarity", text(std::string(metric_name(index->metric()))));
      row.insert("vectors", Value::integer(static_cast<int64_t>(index->size())));
    }
    row.insert("type", text("VECTOR"));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kestravel
