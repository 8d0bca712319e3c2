// Checks, after writes, that everything the store derives from its records
// agrees with them: the label index and the catalog's label counts, the
// relationship type index, every property index and unique constraint,
// every vector index (its members and a search for each member's own
// vector), and the node and relationship columns. Failures are
// reported as test failures with the entity and key concerned.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graph/store.h"

namespace kestravel::testing {

// A value a vector index holds for a node: a Vector, or an Array of numbers.
inline std::optional<size_t> vector_dimensions(const PropertyValue& v) {
  if (v.is_vector()) return v.as_vector().size();
  if (!v.is_array() || v.as_array().empty()) return std::nullopt;
  for (const PropertyValue& e : v.as_array()) {
    if (!e.is_integer() && !e.is_float()) return std::nullopt;
  }
  return v.as_array().size();
}

// `keys`: property keys whose columns are checked also on entities that do
// not hold them (keys written and later removed), besides every key held.
inline void expect_store_consistent(const GraphStore& store, const std::vector<std::string>& keys = {}) {
  // Labels: the index and the catalog against the records.
  std::map<std::string, std::set<uint64_t>> labelled;
  store.for_each_node([&](const Node& n) {
    for (const std::string& l : n.labels()) labelled[l].insert(n.id.value);
  });
  for (const auto& [label, ids] : store.label_index()) {
    std::set<uint64_t> got;
    for (NodeId id : ids) got.insert(id.value);
    EXPECT_EQ(got, labelled[label]) << "label index of " << label;
    EXPECT_EQ(store.catalog().label_count(label).value_or(0), labelled[label].size()) << "catalog of " << label;
  }
  for (const auto& [label, ids] : labelled) EXPECT_TRUE(store.label_index().contains(label)) << label;

  // Relationship types.
  std::map<std::string, uint64_t> typed;
  store.for_each_edge([&](const Edge& e) { ++typed[e.edge_type.name()]; });
  for (const auto& [type, entry] : store.edge_type_index()) {
    EXPECT_EQ(entry.ids.size(), typed[type]) << "type index of " << type;
  }

  // Property indexes and unique constraints: exactly the (value, node)
  // pairs of the label's nodes holding the key.
  const IndexManager& indexes = *store.property_indexes();
  auto expected_entries = [&](const std::string& label, const std::string& key) {
    std::set<std::pair<std::string, uint64_t>> out;
    for (const Node* n : store.nodes_by_label(label)) {
      const PropertyValue* v = n->get_property(key);
      if (v != nullptr && !v->is_null()) out.emplace(v->fmt_debug(), n->id.value);
    }
    return out;
  };
  auto entries_of = [&](const PropertyIndex& index) {
    std::set<std::pair<std::string, uint64_t>> out;
    for (const auto& [value, ids] : index.entries()) {
      for (NodeId id : ids) out.emplace(value.fmt_debug(), id.value);
    }
    return out;
  };
  for (const auto& [label, key] : indexes.list_indexes()) {
    EXPECT_EQ(entries_of(*indexes.get_index(label, key)), expected_entries(label, key))
        << "property index " << label << "." << key;
  }
  for (const auto& [label, key] : indexes.list_unique_constraints()) {
    const auto expected = expected_entries(label, key);
    EXPECT_EQ(entries_of(*indexes.get_unique_index(label, key)), expected)
        << "unique constraint " << label << "." << key;
    std::vector<PropertyValue> values;
    for (const Node* n : store.nodes_by_label(label)) {
      if (const PropertyValue* v = n->get_property(key); v != nullptr && !v->is_null()) values.push_back(*v);
    }
    for (size_t i = 0; i < values.size(); ++i) {
      for (size_t j = i + 1; j < values.size(); ++j) {
        EXPECT_FALSE(PropertyValue::eq(values[i], values[j]))
            << "unique constraint " << label << "." << key << " broken by " << values[i].fmt_debug();
      }
    }
  }

  // Vector indexes: exactly the label's nodes holding a vector of the
  // index's dimensions.
  const VectorIndexManager& vectors = *store.vector_indexes();
  for (const auto& [label, key] : vectors.list_indexes()) {
    std::shared_ptr<VectorIndex> index = vectors.get_index(label, key);
    size_t held = 0;
    store.for_each_node([&](const Node& n) {
      const PropertyValue* v = n.get_property(key);
      const bool should = n.has_label(label) && v != nullptr && vector_dimensions(*v) == index->dimensions();
      held += should;
      EXPECT_EQ(index->contains(n.id), should) << "vector index " << label << "." << key << " node " << n.id.value;
    });
    EXPECT_EQ(index->size(), held) << "vector index " << label << "." << key;
    // A search with a held node's own vector finds it.
    store.for_each_node([&](const Node& n) {
      if (!index->contains(n.id)) return;
      const PropertyValue& v = *n.get_property(key);
      auto hits = vectors.search_value(label, key, v, held);
      ASSERT_TRUE(hits.has_value()) << hits.error().to_string();
      bool found = false;
      for (const auto& [id, distance] : *hits) found = found || id == n.id;
      EXPECT_TRUE(found) << "vector search " << label << "." << key << " misses node " << n.id.value;
    });
  }

  // Columns: a key's cell is empty or holds the record's value.
  auto check_columns = [&](const ColumnStore& columns, uint64_t row, auto&& get, const std::set<std::string>& held,
                           const char* what) {
    std::set<std::string> all(keys.begin(), keys.end());
    all.insert(held.begin(), held.end());
    for (const std::string& key : all) {
      const PropertyValue cell = columns.get(row, key);
      if (cell.is_null()) continue;
      const PropertyValue* v = get(key);
      EXPECT_TRUE(v != nullptr && PropertyValue::eq(*v, cell))
          << what << " " << row << " column " << key << " holds " << cell.fmt_debug();
    }
  };
  store.for_each_node([&](const Node& n) {
    std::set<std::string> held;
    for (const auto& entry : n.properties()) held.insert(entry.key);
    check_columns(store.node_columns(), n.id.value, [&](const std::string& k) { return n.get_property(k); }, held,
                  "node");
  });
  store.for_each_edge([&](const Edge& e) {
    std::set<std::string> held;
    for (const auto& [k, v] : e.properties) held.insert(k);
    check_columns(store.edge_columns(), e.id.value, [&](const std::string& k) { return e.get_property(k); }, held,
                  "relationship");
  });
}

}  // namespace kestravel::testing
