#include "algo/graph_view_builder.h"

#include <limits>
#include <vector>

namespace kestravel {

double edge_weight_of(const Edge& edge, std::string_view weight_property) {
  const PropertyValue* value = edge.get_property(weight_property);
  if (value == nullptr) return 1.0;
  if (value->is_float()) return value->as_float();
  if (value->is_integer()) return static_cast<double>(value->as_integer());
  return 1.0;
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
  for (uint64_t u = 0; u < view.node_count; ++u) {
    // The outgoing list in its order (ascending target id), skipping
    // entries whose relationship has no visible record.
    for (const AdjEntry& entry : store.outgoing(view.node_ids[u])) {
      const Edge* edge = store.get_edge(entry.edge);
      if (edge == nullptr) continue;
      if (edge_type && edge->edge_type.name() != *edge_type) continue;
      const uint64_t target = edge->target.value;
      const uint64_t v = target < dense.size() ? dense[target] : kAbsent;
      if (v == kAbsent) continue;
      sources.push_back(u);
      targets.push_back(v);
      if (weight_property) weights.push_back(edge_weight_of(*edge, *weight_property));
    }
  }
  lay_out_edges(view, sources, targets,
                weight_property ? std::optional<std::span<const double>>(weights) : std::nullopt);
  return view;
}

}  // namespace kestravel
