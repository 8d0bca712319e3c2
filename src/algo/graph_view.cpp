#include "algo/graph_view.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "algo/common.h"

namespace kestravel {

namespace {

// Fills node_index and node_count; fails on a repeated id.
std::expected<void, std::string> index_nodes(GraphView& view) {
  const uint64_t n = view.node_ids.size();
  view.node_count = n;
  view.node_index.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    auto [it, inserted] = view.node_index.try_emplace(view.node_ids[i], i);
    if (!inserted) {
      return std::unexpected("Duplicate node id in graph view: " + std::to_string(view.node_ids[i].value));
    }
  }
  return {};
}

}  // namespace

// The edges are placed stably by source, so each node's out-list keeps the
// input order.
void lay_out_edges(GraphView& view, std::span<const uint64_t> sources,
                   std::span<const uint64_t> targets,
                   std::optional<std::span<const double>> weights) {
  const uint64_t n = view.node_count;
  const uint64_t m = sources.size();

  view.out_offsets.assign(n + 1, 0);
  for (uint64_t e = 0; e < m; ++e) ++view.out_offsets[sources[e] + 1];
  for (uint64_t i = 0; i < n; ++i) view.out_offsets[i + 1] += view.out_offsets[i];

  view.out_targets.resize(m);
  if (weights) view.weights.emplace(m);
  else view.weights.reset();
  std::vector<uint64_t> cursor(view.out_offsets.begin(), view.out_offsets.end() - 1);
  for (uint64_t e = 0; e < m; ++e) {
    const uint64_t p = cursor[sources[e]]++;
    view.out_targets[p] = targets[e];
    if (weights) (*view.weights)[p] = (*weights)[e];
  }
  lay_out_in_edges(view);
}

// The in-lists are filled by walking the sources in ascending order. The
// targets are split into ranges, each filled by its own pass over every
// edge (see for_each_stoppable_part): a pass writes only its targets'
// entries. Each part counts the edges it passes, one step each.
bool lay_out_in_edges(GraphView& view, StopGate& gate) {
  const uint64_t n = view.node_count;
  const uint64_t m = view.out_targets.size();
  assert(view.out_offsets.size() == n + 1 && view.out_offsets[n] == m);
  view.in_offsets.assign(n + 1, 0);
  view.in_sources.resize(m);
  view.in_edge_positions.resize(m);
  const unsigned parts = parts_for(m);
  const uint64_t* targets = view.out_targets.data();
  // Edges passed between two counts.
  constexpr uint64_t kBlock = 4096;
  // In-degrees of each range's targets, then the ranges' first entries.
  std::vector<uint64_t> range_start(parts + 1, 0);
  const bool stopped = for_each_stoppable_part(n, parts, gate, [&](unsigned part, uint64_t low, uint64_t high, PartSteps& steps) {
    for (uint64_t block = 0; block < m; block += kBlock) {
      const uint64_t end = std::min(m, block + kBlock);
      if (steps.steps(end - block)) return;
      for (uint64_t p = block; p < end; ++p) {
        if (targets[p] >= low && targets[p] < high) ++view.in_offsets[targets[p] + 1];
      }
    }
    uint64_t total = 0;
    for (uint64_t v = low; v < high; ++v) total += view.in_offsets[v + 1];
    range_start[part + 1] = total;
  });
  if (stopped) return false;
  for (unsigned part = 0; part < parts; ++part) range_start[part + 1] += range_start[part];
  return !for_each_stoppable_part(n, parts, gate, [&](unsigned part, uint64_t low, uint64_t high, PartSteps& steps) {
    // Entry v + 1 of in_offsets is the range's own (it held v's in-degree).
    std::vector<uint64_t> cursor(high - low);
    uint64_t running = range_start[part];
    for (uint64_t v = low; v < high; ++v) {
      cursor[v - low] = running;
      running += view.in_offsets[v + 1];
      view.in_offsets[v + 1] = running;
    }
    // The writes land at random places: the places of an edge a little
    // ahead are fetched while this one is written.
    constexpr uint64_t kAhead = 16;
    for (uint64_t u = 0; u < n; ++u) {
      if (steps.steps(1 + view.out_offsets[u + 1] - view.out_offsets[u])) return;
      for (uint64_t p = view.out_offsets[u]; p < view.out_offsets[u + 1]; ++p) {
        const uint64_t v = targets[p];
        if (p + kAhead < m) {
          const uint64_t ahead = targets[p + kAhead];
          if (ahead >= low && ahead < high) {
            __builtin_prefetch(view.in_sources.data() + cursor[ahead - low], 1);
            __builtin_prefetch(view.in_edge_positions.data() + cursor[ahead - low], 1);
          }
        }
        if (v < low || v >= high) continue;
        const uint64_t q = cursor[v - low]++;
        view.in_sources[q] = u;
        view.in_edge_positions[q] = p;
      }
    }
  });
}

void lay_out_in_edges(GraphView& view) {
  const StopCheck never;
  StopGate gate(never);
  [[maybe_unused]] const bool laid_out = lay_out_in_edges(view, gate);
  assert(laid_out);
}

std::expected<GraphView, std::string> make_graph_view(std::vector<NodeId> node_ids,
                                                      std::span<const ViewEdge> edges,
                                                      bool weighted) {
  GraphView view;
  view.node_ids = std::move(node_ids);
  if (auto ok = index_nodes(view); !ok) return std::unexpected(std::move(ok.error()));

  std::vector<uint64_t> sources;
  std::vector<uint64_t> targets;
  std::vector<double> weights;
  sources.reserve(edges.size());
  targets.reserve(edges.size());
  if (weighted) weights.reserve(edges.size());
  for (const ViewEdge& edge : edges) {
    auto s = view.node_index.find(edge.source);
    if (s == view.node_index.end()) continue;
    auto t = view.node_index.find(edge.target);
    if (t == view.node_index.end()) continue;
    sources.push_back(s->second);
    targets.push_back(t->second);
    if (weighted) weights.push_back(edge.weight);
  }
  lay_out_edges(view, sources, targets,
          weighted ? std::optional<std::span<const double>>(weights) : std::nullopt);
  return view;
}

std::expected<GraphView, std::string> make_graph_view_dense(
    std::vector<NodeId> node_ids, std::span<const uint64_t> sources,
    std::span<const uint64_t> targets, std::optional<std::span<const double>> weights) {
  if (sources.size() != targets.size() || (weights && weights->size() != sources.size())) {
    return std::unexpected(std::string("Edge lists of a graph view differ in length"));
  }
  GraphView view;
  view.node_ids = std::move(node_ids);
  if (auto ok = index_nodes(view); !ok) return std::unexpected(std::move(ok.error()));
  for (uint64_t e = 0; e < sources.size(); ++e) {
    if (sources[e] >= view.node_count || targets[e] >= view.node_count) {
      return std::unexpected("Edge " + std::to_string(e) + " of a graph view names no node");
    }
  }
  lay_out_edges(view, sources, targets, weights);
  return view;
}

}  // namespace kestravel
