#include "algo/graph_view_builder.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

#include "algo/common.h"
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

Stoppable<GraphView> build_graph_view(const GraphStore& store, std::optional<std::string_view> label,
                                      std::optional<std::string_view> edge_type,
                                      std::optional<std::string_view> weight_property, StopGate& gate) {
  GraphView view;
  if (label) {
    const std::vector<const Node*> nodes = store.nodes_by_label(*label);
    view.node_ids.reserve(nodes.size());
    for (const Node* node : nodes) {
      if (gate.step()) return std::unexpected(Stopped{});
      view.node_ids.push_back(node->id);
    }
  } else {
    // Once stopped, the rest of the walk only passes the node table.
    view.node_ids.reserve(store.node_count());
    store.for_each_node([&](const Node& node) {
      if (!gate.stopped() && !gate.step()) view.node_ids.push_back(node.id);
    });
    if (gate.stopped()) return std::unexpected(Stopped{});
  }
  view.node_count = view.node_ids.size();
  view.node_index.reserve(view.node_count);
  for (uint64_t u = 0; u < view.node_count; ++u) {
    if (gate.step()) return std::unexpected(Stopped{});
    view.node_index.emplace(view.node_ids[u], u);
  }

  // Dense index by id value, for the per-edge target look-up: ids are
  // bounded by the store's node table, so a flat table is cheaper than
  // hashing every target. When the view holds every id of the table
  // (ascending, as without a label and with no id free), node id i is
  // dense index i - 1 and no table is needed.
  constexpr uint64_t kAbsent = std::numeric_limits<uint64_t>::max();
  const bool every_id = !label && view.node_count + 1 == store.node_slot_count();
  std::vector<uint64_t> dense(every_id ? 0 : store.node_slot_count(), kAbsent);
  if (!every_id) {
    for (uint64_t u = 0; u < view.node_count; ++u) {
      if (gate.step()) return std::unexpected(Stopped{});
      dense[view.node_ids[u].value] = u;
    }
  }

  // The type's id set, tested per entry instead of loading each record
  // (a type nothing carries selects no relationship).
  const DenseIdSet<EdgeId>* type_ids = nullptr;
  if (edge_type) {
    auto it = store.edge_type_index().find(*edge_type);
    type_ids = it != store.edge_type_index().end() ? &it->second.ids : nullptr;
  }
  const bool no_edges = edge_type && type_ids == nullptr;
  // At most the selected nodes' outgoing relationships (of the type) are
  // taken: without a label, every one (of the type) in the store.
  uint64_t edge_bound = no_edges ? 0 : edge_type ? store.type_edge_count(*edge_type) : store.edge_count();
  if (label) {
    uint64_t outgoing = 0;
    for (NodeId id : view.node_ids) {
      if (gate.step()) return std::unexpected(Stopped{});
      outgoing += store.out_degree(id);
    }
    edge_bound = std::min(edge_bound, outgoing);
  }
  view.out_offsets.assign(view.node_count + 1, 0);
  const Column* weight_column = weight_property ? store.edge_columns().column(*weight_property) : nullptr;
  // The nodes are split into ranges (see for_each_stoppable_part), each
  // read into lists of its own; range 0 writes straight into the view, the
  // others are appended after it. out_offsets[u + 1] first counts from the
  // start of u's range. A node and each entry of its outgoing list are a
  // step each.
  const unsigned parts = no_edges ? 1 : parts_for(edge_bound);
  struct RangeEdges {
    std::vector<uint64_t> targets;
    std::vector<double> weights;
  };
  std::vector<RangeEdges> ranges(parts);
  bool stopped = for_each_stoppable_part(view.node_count, parts, gate, [&](unsigned part, uint64_t low, uint64_t high, PartSteps& steps) {
    RangeEdges& mine = ranges[part];
    // Range 0's lists become the view's: room for every edge, so that the
    // others' are appended in place.
    const uint64_t expected = part == 0 ? edge_bound : edge_bound / parts + edge_bound / (4 * parts);
    mine.targets.reserve(expected);
    if (weight_property) mine.weights.reserve(expected);
    for (uint64_t u = low; u < high; ++u) {
      // The outgoing list in its order (ascending target id) is node u's
      // out-list. Every entry has a visible relationship record (the store
      // keeps adjacency and records in step), so the entry's neighbour is
      // the target and the record is read only for a weight the column
      // does not hold.
      uint64_t passed = 0;
      for (const AdjEntry& entry : no_edges ? AdjRange() : store.outgoing(view.node_ids[u])) {
        ++passed;
        assert(store.get_edge(entry.edge) != nullptr);
        if (type_ids != nullptr && !type_ids->contains(entry.edge)) continue;
        uint64_t v = entry.neighbour.value - 1;
        if (!every_id) {
          assert(entry.neighbour.value < dense.size());
          v = dense[entry.neighbour.value];
          if (v == kAbsent) continue;
        }
        assert(v < view.node_count && view.node_ids[v] == entry.neighbour);
        mine.targets.push_back(v);
        if (weight_property) {
          mine.weights.push_back(weight_from(read_edge_property<Column::Kind::Float64>(
              store, weight_column, entry.edge, *weight_property, nullptr)));
        }
      }
      view.out_offsets[u + 1] = mine.targets.size();
      if (steps.steps(1 + passed)) return;
    }
  });
  if (stopped) return std::unexpected(Stopped{});
  view.out_targets = std::move(ranges[0].targets);
  if (weight_property) view.weights.emplace(std::move(ranges[0].weights));
  std::vector<uint64_t> base(parts + 1, 0);
  base[1] = view.out_targets.size();
  for (unsigned part = 1; part < parts; ++part) base[part + 1] = base[part] + ranges[part].targets.size();
  view.out_targets.resize(base[parts]);
  if (weight_property) view.weights->resize(base[parts]);
  // The other ranges' lists are copied in blocks, a step per edge.
  stopped = for_each_stoppable_part(view.node_count, parts, gate, [&](unsigned part, uint64_t low, uint64_t high, PartSteps& steps) {
    if (part == 0) return;
    constexpr size_t kBlock = 4096;
    const RangeEdges& mine = ranges[part];
    for (size_t from = 0; from < mine.targets.size(); from += kBlock) {
      const size_t to = std::min(mine.targets.size(), from + kBlock);
      if (steps.steps(to - from)) return;
      const auto at = static_cast<ptrdiff_t>(base[part] + from);
      std::copy(mine.targets.begin() + static_cast<ptrdiff_t>(from), mine.targets.begin() + static_cast<ptrdiff_t>(to),
                view.out_targets.begin() + at);
      if (weight_property) {
        std::copy(mine.weights.begin() + static_cast<ptrdiff_t>(from), mine.weights.begin() + static_cast<ptrdiff_t>(to),
                  view.weights->begin() + at);
      }
    }
    if (steps.steps(high - low)) return;
    for (uint64_t u = low; u < high; ++u) view.out_offsets[u + 1] += base[part];
  });
  if (stopped || !lay_out_in_edges(view, gate)) return std::unexpected(Stopped{});
  return view;
}

GraphView build_graph_view(const GraphStore& store, std::optional<std::string_view> label,
                           std::optional<std::string_view> edge_type,
                           std::optional<std::string_view> weight_property) {
  const StopCheck never;
  StopGate gate(never);
  auto built = build_graph_view(store, label, edge_type, weight_property, gate);
  assert(built.has_value());
  return std::move(*built);
}

}  // namespace kestravel
