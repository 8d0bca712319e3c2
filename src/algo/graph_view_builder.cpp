#include "algo/graph_view_builder.h"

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

  std::vector<uint64_t> sources, targets;
  std::vector<double> weights;
  for (uint64_t u = 0; u < view.node_count; ++u) {
    for (const Edge* edge : store.adjacency_edges(store.outgoing(view.node_ids[u]))) {
      if (edge_type && edge->edge_type.name != *edge_type) continue;
      auto target = view.node_index.find(edge->target);
      if (target == view.node_index.end()) continue;
      sources.push_back(u);
      targets.push_back(target->second);
      if (weight_property) weights.push_back(edge_weight_of(*edge, *weight_property));
    }
  }
  lay_out_edges(view, sources, targets,
                weight_property ? std::optional<std::span<const double>>(weights) : std::nullopt);
  return view;
}

}  // namespace kestravel
