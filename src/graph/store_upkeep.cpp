// The store's upkeep of the property and vector indexes for new nodes, the
// unique check before property writes, and the vector index forwards.
#include <algorithm>
#include <cassert>

#include <absl/container/inlined_vector.h>

#include "graph/store.h"
#include "graph/message_text.h"

namespace kestravel {

// Wraps the one id as a span of length one. The batch version looks nodes up by id, so the node
// must already be in the store when this runs.
void GraphStore::upkeep_created_node(const Node& node) { upkeep_created_nodes({&node.id, 1}); }

// All ids in one call must name existing nodes with the same labels in the same order, because the
// first node's labels are used for the whole batch. The assert below checks this only in builds
// without NDEBUG.
void GraphStore::upkeep_created_nodes(std::span<const NodeId> ids) {
  if (ids.empty()) return;
  const NodeLabels& labels = get_node(ids.front())->labels();
  // The keys the nodes hold, each once.
  absl::InlinedVector<SymbolTable::Id, 8> keys;
  std::vector<const Node*> nodes;
  nodes.reserve(ids.size());
  for (NodeId id : ids) {
    const Node* node = get_node(id);
    assert(node != nullptr && node->labels().ids().size() == labels.ids().size() &&
           std::equal(labels.ids().begin(), labels.ids().end(), node->labels().ids().begin()));
    nodes.push_back(node);
    // Nodes may differ in their keys: one with a and b and another with b and c give the list a,
    // b, c.
    for (SymbolTable::Id k : node->properties().key_ids()) {
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    }
  }
  IndexManager& indexes = *property_indexes_;
  const bool any_vectors = vectors_in_play();
  std::vector<IndexEntry> entries;
  std::vector<ColumnWrite> cells;
  entries.reserve(nodes.size());
  cells.reserve(nodes.size());
  // The nodes' entries are recorded: the replay takes back what part of
  // this is made.
  for (SymbolTable::Id k : keys) {
    const std::string& key = key_symbols().text(k);
    entries.clear();
    cells.clear();
    for (const Node* node : nodes) {
      // A node without this key adds nothing. Entries and cells point at the value inside the
      // node, so the nodes' properties must not change while the batch runs.
      if (const PropertyValue* value = node->properties().find(k)) {
        entries.push_back({value, node->id});
        cells.push_back({node->id.value, value});
      }
    }
    // Room for the undo record is asked for before set_rows changes the columns, whose result is
    // then recorded.
    reserve_undo({.entries = 1});
    record_columns_replaced(node_columns_.set_rows(key, cells), false);
    for (const std::string& label : labels) {
      if (any_vectors) {
        for (const IndexEntry& e : entries) {
          if (is_vector_value(*e.value)) {
            // Only running out of memory stops the upkeep, as an exception. Any other error from
            // the vector index is dropped, and the node's remaining entries go on.
            auto done = vector_indexes_->update_node(label, key, e.node, *e.value, undo_depth_);
            if (!done && done.error().kind() == VectorIndexError::Kind::OutOfMemory) throw std::bad_alloc();
          }
        }
      }
      // Runs once per key and label, so three keys and two labels make six calls, each with the
      // entries of every node holding that key. Vector values are included here too.
      indexes.insert_many(label, key, entries);
    }
  }
}

GraphError GraphStore::unique_violation(std::string_view label, std::string_view key,
                                        const PropertyValue& value) {
  return GraphError::constraint_violation("Node already exists with label " + name_as_written(label, NameQuotes::Always) + " and " +
                                          name_as_written(key) + " = " + value.fmt_literal());
}

bool GraphStore::holds_value(NodeId id, std::string_view label, std::string_view key,
                             const PropertyValue&) const {
  // The index decides value equality; this only rules out entries of nodes
  // that are gone or no longer carry the label or the key.
  const Node* node = get_node(id);
  return node != nullptr && node->has_label(label) &&
         node->get_property(key) != nullptr;
}

// Labels come from the caller, not from the stored node. The first conflict found ends the check;
// labels without a unique constraint on the key are skipped.
std::expected<void, GraphError> GraphStore::check_unique(NodeId id, const NodeLabels& labels,
                                                         std::string_view key,
                                                         const PropertyValue& value) const {
  const IndexManager& indexes = *property_indexes_;
  for (const std::string& label : labels) {
    if (!indexes.has_unique_constraint(label, key)) continue;
    std::optional<std::vector<NodeId>> holders = indexes.lookup_unique(label, key, value);
    if (!holders) continue;
    for (NodeId other : *holders) {
      // The node's own entry is no conflict, so writing its present value again passes. For id 7,
      // holders {7} pass, while {7, 9} fail if node 9 still carries the label and key.
      if (other != id && holds_value(other, label, key, value)) {
        return std::unexpected(unique_violation(label, key, value));
      }
    }
  }
  return {};
}

// Errors go back to the caller unchanged, including out of memory, which node upkeep turns into an
// exception instead.
std::expected<void, VectorIndexError> GraphStore::create_vector_index(std::string_view label,
                                                                      std::string_view property,
                                                                      uint64_t dimensions,
                                                                      DistanceMetric metric) {
  return vector_indexes_->create_index(label, property, dimensions, metric);
}

std::expected<VectorSearchResult, VectorIndexError> GraphStore::vector_search(
    std::string_view label, std::string_view property, std::span<const float> query,
    uint64_t k) const {
  return vector_indexes_->search(label, property, query, k);
}

}  // namespace kestravel
