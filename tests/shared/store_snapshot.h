// A naive model of everything a store holds, for tests and fuzz targets
// that check that a failed write statement left the store as it was: take
// a snapshot before, another after, and compare (snapshot_differences).
//
// The snapshot is a map from a part's name ("node 4", "label index A",
// "column node score", ...) to a text of its whole content, made from the
// store's public reads only: records (labels, properties, times), adjacency
// (each list as a sorted multiset: the order among parallel relationships
// is not kept by a rollback), the label and relationship type indexes (their
// entries, empty ones included), the catalog's label counts and triple
// statistics, every property index and unique constraint with its entries,
// every vector index with its members and their vectors, the node and
// relationship columns
// (every row of the keys held, plus `keys`), the next ids and the free lists
// in order (no hold may be open while a snapshot is taken).
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"

namespace kestravel::testing {

using StoreSnapshot = std::map<std::string, std::string>;

inline StoreSnapshot snapshot_store(const GraphStore& store, const std::vector<std::string>& keys = {}) {
  StoreSnapshot out;
  auto ids_text = [](std::vector<uint64_t> ids, bool sort) {
    if (sort) std::sort(ids.begin(), ids.end());
    std::string s;
    for (uint64_t id : ids) s += std::to_string(id) + " ";
    return s;
  };
  auto map_text = [](std::vector<std::pair<std::string, std::string>> entries) {
    std::sort(entries.begin(), entries.end());
    std::string s;
    for (const auto& [k, v] : entries) s += k + "=" + v + "; ";
    return s;
  };

  std::vector<std::string> node_keys = keys;
  std::vector<std::string> edge_keys = keys;
  store.for_each_node([&](const Node& n) {
    std::vector<std::string> labels(n.labels().begin(), n.labels().end());
    std::sort(labels.begin(), labels.end());
    std::vector<std::pair<std::string, std::string>> props;
    for (const auto& entry : n.properties()) {
      props.emplace_back(entry.key, entry.value.fmt_debug());
      node_keys.push_back(entry.key);
    }
    std::string text = "labels ";
    for (const std::string& l : labels) text += l + " ";
    text += "| props " + map_text(std::move(props));
    text += "| created " + std::to_string(n.created_at) + " updated " + std::to_string(n.updated_at);
    out["node " + std::to_string(n.id.value)] = text;
    std::vector<std::pair<std::string, std::string>> out_list, in_list;
    for (const AdjEntry& e : store.outgoing(n.id)) out_list.emplace_back(std::to_string(e.neighbour.value), std::to_string(e.edge.value));
    for (const AdjEntry& e : store.incoming(n.id)) in_list.emplace_back(std::to_string(e.neighbour.value), std::to_string(e.edge.value));
    out["adjacency out " + std::to_string(n.id.value)] = map_text(std::move(out_list));
    out["adjacency in " + std::to_string(n.id.value)] = map_text(std::move(in_list));
  });
  store.for_each_edge([&](const Edge& e) {
    std::vector<std::pair<std::string, std::string>> props;
    for (const auto& [k, v] : e.properties) {
      props.emplace_back(k, v.fmt_debug());
      edge_keys.push_back(k);
    }
    out["relationship " + std::to_string(e.id.value)] =
        std::to_string(e.source.value) + " -" + e.edge_type.name() + "-> " + std::to_string(e.target.value) +
        " | props " + map_text(std::move(props)) + "| created " + std::to_string(e.created_at);
  });

  for (const auto& [label, ids] : store.label_index()) {
    std::vector<uint64_t> v;
    ids.for_each([&](NodeId id) { v.push_back(id.value); });
    out["label index " + label] = ids_text(std::move(v), true);
  }
  for (const auto& [type, entry] : store.edge_type_index()) {
    std::vector<uint64_t> v;
    entry.ids.for_each([&](EdgeId id) { v.push_back(id.value); });
    out["type index " + type] = ids_text(std::move(v), true);
  }

  for (const auto& [label, count] : store.catalog().label_counts()) {
    out["catalog label " + label] = std::to_string(count);
  }
  for (const auto& [triple, stats] : store.catalog().all_triple_stats()) {
    // A triple counting nothing is none (the catalog may keep one for a
    // while).
    if (stats->count == 0) continue;
    out["catalog triple " + triple.source_label + " " + triple.edge_type + " " + triple.target_label] =
        std::to_string(stats->count) + " " + std::to_string(stats->distinct_sources) + " " +
        std::to_string(stats->distinct_targets);
  }

  const IndexManager& indexes = *store.property_indexes();
  auto entries_text = [](const PropertyIndex& index) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [value, ids] : index.entries()) {
      for (NodeId id : ids) entries.emplace_back(value.fmt_debug(), std::to_string(id.value));
    }
    std::sort(entries.begin(), entries.end());
    std::string s;
    for (const auto& [v, id] : entries) s += v + "@" + id + " ";
    return s;
  };
  for (const auto& [label, key] : indexes.list_indexes()) {
    out["property index " + label + "." + key] = entries_text(*indexes.get_index(label, key));
  }
  for (const auto& [label, key] : indexes.list_unique_constraints()) {
    out["unique constraint " + label + "." + key] = entries_text(*indexes.get_unique_index(label, key));
  }

  const VectorIndexManager& vectors = *store.vector_indexes();
  for (const auto& [label, key] : vectors.list_indexes()) {
    std::shared_ptr<VectorIndex> index = vectors.get_index(label, key);
    std::vector<uint64_t> members;
    std::string stored;
    for (uint64_t i = 1; i < store.node_slot_count(); ++i) {
      if (!index->contains(NodeId{i})) continue;
      members.push_back(i);
      // The vector itself, whatever gave it (a value, or a client's add).
      stored += std::to_string(i) + ":";
      for (float f : index->stored_vector(NodeId{i}).value_or(std::vector<float>{})) stored.append(" ").append(std::to_string(f));
      stored += "; ";
    }
    out["vector index " + label + "." + key] = "dimensions " + std::to_string(index->dimensions()) + " size " +
                                               std::to_string(index->size()) + " | " +
                                               ids_text(std::move(members), false) + "| " + stored;
  }

  auto columns_of = [&](const ColumnStore& columns, std::vector<std::string> all, uint64_t rows,
                        const char* what) {
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    out[std::string("columns ") + what] = std::to_string(columns.column_count());
    for (const std::string& key : all) {
      std::string text;
      for (uint64_t row = 1; row < rows; ++row) {
        const PropertyValue cell = columns.get(row, key);
        if (!cell.is_null()) text += std::to_string(row) + ":" + cell.fmt_debug() + " ";
      }
      if (!text.empty()) out[std::string("column ") + what + " " + key] = text;
    }
  };
  columns_of(store.node_columns(), std::move(node_keys), store.node_slot_count(), "node");
  columns_of(store.edge_columns(), std::move(edge_keys), store.edge_slot_count(), "relationship");

  out["counts"] = std::to_string(store.node_count()) + " nodes " + std::to_string(store.edge_count()) +
                  " relationships";
  out["next ids"] = std::to_string(store.next_node_id()) + " " + std::to_string(store.next_edge_id());
  out["free node ids"] = ids_text(store.free_node_ids(), false);
  out["free relationship ids"] = ids_text(store.free_edge_ids(), false);
  return out;
}

// One line per part that differs: its name, the text before and after.
inline std::vector<std::string> snapshot_differences(const StoreSnapshot& before, const StoreSnapshot& after) {
  std::vector<std::string> out;
  for (const auto& [name, text] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      out.push_back(name + ": was [" + text + "], now missing");
    } else if (it->second != text) {
      out.push_back(name + ": was [" + text + "], now [" + it->second + "]");
    }
  }
  for (const auto& [name, text] : after) {
    if (!before.contains(name)) out.push_back(name + ": was missing, now [" + text + "]");
  }
  return out;
}

}  // namespace kestravel::testing
