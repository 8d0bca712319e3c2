// A compact, read-only projection of a graph for one algorithm call: the
// selected nodes renumbered densely 0..n-1, both adjacency directions in
// compressed-row form and an optional weight per edge.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "algo/common.h"
#include "graph/firm_hash_map.h"
#include "graph/ids.h"

namespace kestravel {

struct GraphView {
  // Node id of each dense index.
  std::vector<NodeId> node_ids;
  // Out-edges of node i: out_targets[out_offsets[i] .. out_offsets[i+1]].
  std::vector<uint64_t> out_offsets{0};
  std::vector<uint64_t> out_targets;
  // In-edges of node i: in_sources[in_offsets[i] .. in_offsets[i+1]].
  std::vector<uint64_t> in_offsets{0};
  std::vector<uint64_t> in_sources;
  // Weight of each out-edge, aligned with out_targets; absent when the view
  // was built without a weight property (every edge then weighs 1.0).
  std::optional<std::vector<double>> weights;
  // Inverse of node_ids. Firm: a view is built and destroyed inside
  // statements, so a growth that runs out of memory must leave it whole.
  FirmHashMap<NodeId, uint64_t> node_index;
  uint64_t node_count = 0;
  // For each entry of in_sources, the position of the same edge in
  // out_targets (and weights), so that an in-edge can reach its own weight.
  std::vector<uint64_t> in_edge_positions;

  std::optional<uint64_t> index_of(NodeId id) const {
    auto it = node_index.find(id);
    if (it == node_index.end()) return std::nullopt;
    return it->second;
  }
  std::span<const uint64_t> out_neighbors(uint64_t i) const {
    return {out_targets.data() + out_offsets[i], out_targets.data() + out_offsets[i + 1]};
  }
  std::span<const uint64_t> in_neighbors(uint64_t i) const {
    return {in_sources.data() + in_offsets[i], in_sources.data() + in_offsets[i + 1]};
  }
  // Positions in out_targets of the edges listed by in_neighbors(i).
  std::span<const uint64_t> in_edge_positions_of(uint64_t i) const {
    return {in_edge_positions.data() + in_offsets[i],
            in_edge_positions.data() + in_offsets[i + 1]};
  }
  uint64_t out_degree(uint64_t i) const { return out_offsets[i + 1] - out_offsets[i]; }
  uint64_t in_degree(uint64_t i) const { return in_offsets[i + 1] - in_offsets[i]; }
  // Weights aligned with out_neighbors(i), or nothing without weights.
  std::optional<std::span<const double>> out_weights(uint64_t i) const {
    if (!weights) return std::nullopt;
    return std::span<const double>(weights->data() + out_offsets[i],
                                   weights->data() + out_offsets[i + 1]);
  }
  // Weight of the out-edge at position p of out_targets (1.0 without weights).
  double edge_weight(uint64_t p) const { return weights ? (*weights)[p] : 1.0; }
  uint64_t edge_count() const { return out_targets.size(); }
};

// A directed edge given by node ids, for building a view from plain data.
struct ViewEdge {
  NodeId source;
  NodeId target;
  double weight = 1.0;
};

// Builds a view over `node_ids` (dense order = the order given) and the
// edges whose two ends are both among those nodes; other edges are dropped.
// The out-edges of each node keep the order in which they appear in
// `edges`, so the in-edges of each node come in ascending dense index of
// their source. With `weighted`, the view carries each edge's weight;
// otherwise it has none. Fails only when a node id is given twice.
std::expected<GraphView, std::string> make_graph_view(std::vector<NodeId> node_ids,
                                                      std::span<const ViewEdge> edges,
                                                      bool weighted);

// The same from dense indexes: edge e goes from sources[e] to targets[e]
// (both below node_ids.size()), weighing (*weights)[e] when weights are given.
// Fails when a node id is given twice, when an index is out of range or the
// lists differ in length.
std::expected<GraphView, std::string> make_graph_view_dense(
    std::vector<NodeId> node_ids, std::span<const uint64_t> sources,
    std::span<const uint64_t> targets, std::optional<std::span<const double>> weights);

// For builders that fill node_ids, node_index and node_count themselves:
// lays out the edges given by dense indexes (edge e from sources[e] to
// targets[e], weighing (*weights)[e] when given) in both directions,
// replacing any edges the view had. Each node's out-list keeps the input
// order. Preconditions: equal lengths, every index below node_count.
void lay_out_edges(GraphView& view, std::span<const uint64_t> sources,
                   std::span<const uint64_t> targets,
                   std::optional<std::span<const double>> weights);

// For builders that lay out the out-edges themselves (out_offsets,
// out_targets and weights, as above): fills the in-edges from them
// (in_offsets, in_sources, in_edge_positions), each node's in-edges in
// ascending dense index of their source. Large views (2^18 edges or more)
// are filled by up to four threads, joined before it returns.
void lay_out_in_edges(GraphView& view);
// The same, counting the edges it passes on `gate` (asked on the calling
// thread only, see for_each_stoppable_part); false when the gate stopped
// it, the in-edges then unfinished.
bool lay_out_in_edges(GraphView& view, StopGate& gate);

}  // namespace kestravel
