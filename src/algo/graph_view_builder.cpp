#include "algo/graph_view_builder.h"

#include <cassert>
#include <limits>
#include <vector>

#include "graph/property_read.h"

namespace kestravel {

namespace {

double weight_from(const PropertyValue* value) {
  if (value == nullptr) return 1.0;
  if (value->is_float()) return value->as_float();
  if (value->is_integer()) return static_cast<double>(value->as_integer());
  return 1.0;
}

// The weight by the column-first read: the relationship column's cell (one
// array read for a dense column) instead of a search of the record's map.
double weight_from(const PropertyRead& read) {
  if (!read.in_column()) return weight_from(read.entry);
  const ColumnCell cell = read.column_cell();
  if (cell.kind == Column::Kind::Float64) return cell.number;
  if (cell.kind == Column::Kind::Int64) return static_cast<double>(cell.integer);
  return 1.0;
}

}  // namespace

double edge_weight_of(const Edge& edge, std::string_view weight_property) {
  return weight_from(edge.get_property(weight_property));
}

GraphView build_graph_view(const GraphStore& store, std::optional<std::string_view> label,
                           std::optional<std::string_view> edge_type,
                           std::optional<std::string_view> weight_property) {
  GraphView view;
  const std::vector<const Node*> nodes = label ? store.nodes_by_label(*label) : store.all_nodes();
  view.node_ids.reserve(nodes.size());
  view.node_index.reserve(nodes.size());
  for (const Node* node : nodes) {
    // Each id enters once, even should the table hold several records of it.
    if (view.node_index.try_emplace(node->id, view.node_ids.size()).second) {
      view.node_ids.push_back(node->id);
    }
  }
  view.node_count = view.node_ids.size();

  // Dense index by id value, for the per-edge target look-up: ids are
  // bounded by the store's node table, so a flat table is cheaper than
  // hashing every target.
  constexpr uint64_t kAbsent = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> dense(store.node_slot_count(), kAbsent);
  uint64_t edge_bound = 0;
  for (uint64_t u = 0; u < view.node_count; ++u) {
    const uint64_t id = view.node_ids[u].value;
    if (id < dense.size()) dense[id] = u;
    edge_bound += store.out_degree(view.node_ids[u]);
  }

  std::vector<uint64_t> sources, targets;
  std::vector<double> weights;
  sources.reserve(edge_bound);
  targets.reserve(edge_bound);
  if (weight_property) weights.reserve(edge_bound);
  const Column* weight_column = weight_property ? store.edge_columns().column(*weight_property) : nullptr;
  // The type's id set, tested per entry instead of loading each record
  // (a type nothing carries selects no relationship).
  const DenseIdSet<EdgeId>* type_ids = nullptr;
  if (edge_type) {
    auto it = store.edge_type_index().find(*edge_type);
    type_ids = it != store.edge_type_index().end() ? &it->second.ids : nullptr;
  }
  const bool no_edges = edge_type && type_ids == nullptr;
  for (uint64_t u = 0; u < view.node_count && !no_edges; ++u) {
    // The outgoing list in its order (ascending target id). Every entry has
    // a visible relationship record (the store keeps adjacency and records
    // in step), so the entry's neighbour is the target and the record is
    // read only for a weight the column does not hold.
    for (const AdjEntry& entry : store.outgoing(view.node_ids[u])) {
      assert(store.get_edge(entry.edge) != nullptr);
      if (type_ids != nullptr && !type_ids->contains(entry.edge)) continue;
      const uint64_t target = entry.neighbour.value;
      const uint64_t v = target < dense.size() ? dense[target] : kAbsent;
      if (v == kAbsent) continue;
      sources.push_back(u);
      targets.push_back(v);
      if (weight_property) {
        weights.push_back(weight_from(read_edge_property<Column::Kind::Float64>(
            store, weight_column, entry.edge, *weight_property, nullptr)));
      }
    }
  }
  lay_out_edges(view, sources, targets,
                weight_property ? std::optional<std::span<const double>>(weights) : std::nullopt);
  return view;
}

}  // namespace kestravel
