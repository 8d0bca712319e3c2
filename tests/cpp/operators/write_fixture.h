// What the write operator tests share: a store with a property index, a
// unique constraint and a vector index on :P, expression shorthands, and
// write pulls that gather every row or the first error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graph/store.h"
#include "query/operators/operator.h"
#include "scripted_operator.h"
#include "store_consistency.h"

namespace kestravel::testing {

inline constexpr std::string_view kGraph = "default";

// :P carries an index on name, a unique constraint on k and a 2-dimensional
// vector index on emb.
class WriteTest : public ::testing::Test {
 protected:
  WriteTest() {
    store.property_indexes()->create_index("P", "name");
    store.property_indexes()->create_unique_constraint("P", "k");
    EXPECT_TRUE(store.create_vector_index("P", "emb", 2, DistanceMetric::Cosine));
  }
  ~WriteTest() override { expect_store_consistent(store, {"name", "k", "emb", "v", "a", "b", "c", "w"}); }

  NodeId node(std::vector<std::string> labels, PropertyMap props = {}) {
    std::vector<Label> ls;
    for (auto& l : labels) ls.emplace_back(std::move(l));
    auto id = store.create_node_with(kGraph, ls, std::move(props));
    EXPECT_TRUE(id);
    return *id;
  }

  GraphStore store;
};

inline Expression lit(PropertyValue v) { return Expression::literal(std::move(v)); }
inline Expression var(std::string name) { return Expression::variable(std::move(name)); }
inline Expression prop(std::string variable, std::string key) {
  return Expression::property(std::move(variable), std::move(key));
}
inline PropertyValue int_list(std::vector<int64_t> values) {
  PropertyValue::Array out;
  for (int64_t v : values) out.emplace_back(v);
  return PropertyValue(std::move(out));
}

// Rows of write pulls (next_mut) until the end, or the first error.
inline Pulled pull_mut(PhysicalOperator& op, GraphStore& store) {
  return pull_until_error([&] { return op.next_mut(store, kGraph); });
}
// The error text of a pull that must fail.
inline std::string error_of(const Pulled& p) {
  EXPECT_TRUE(p.error.has_value());
  return p.error ? p.error->to_string() : "";
}

// A node's labels, sorted, and properties, by their debug texts.
inline std::vector<std::string> labels_of(const GraphStore& store, NodeId id) {
  std::vector<std::string> out;
  if (const Node* n = store.get_node(id)) {
    for (const std::string& l : n->labels()) out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  return out;
}
inline std::map<std::string, std::string> props_of(const GraphStore& store, NodeId id) {
  std::map<std::string, std::string> out;
  if (const Node* n = store.get_node(id)) {
    for (const auto& entry : n->properties()) out[entry.key] = entry.value.fmt_debug();
  }
  return out;
}
inline std::map<std::string, std::string> edge_props_of(const GraphStore& store, EdgeId id) {
  std::map<std::string, std::string> out;
  if (const Edge* e = store.get_edge(id)) {
    for (const auto& [k, v] : e->properties) out[k] = v.fmt_debug();
  }
  return out;
}
// The node of a label with the smallest id (the only one, in most tests).
inline NodeId only_node(const GraphStore& store, std::string_view label) {
  std::vector<const Node*> nodes = store.nodes_by_label(label);
  EXPECT_EQ(nodes.size(), 1u) << label;
  NodeId best{0};
  for (const Node* n : nodes) {
    if (best.value == 0 || n->id < best) best = n->id;
  }
  return best;
}

}  // namespace kestravel::testing
