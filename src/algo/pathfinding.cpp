#include "algo/pathfinding.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <vector>

namespace kestravel {

namespace {

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kOff = std::numeric_limits<uint32_t>::max();

// For every node on some shortest path from s to t (s != t), its distance
// from s; kOff for every other node; empty when t cannot be reached.
// Level by level from both ends (out-lists from s, in-lists back from t),
// always widening the end with the smaller frontier, until the ends meet:
// levels are completed, so the first meeting gives the distance d. A node
// at distance k from s lies on a shortest path when it has an edge to one
// at k + 1 (the meeting nodes do), and a node reached from t likewise
// toward s, so each end's levels are marked back from the meeting. The
// work is that of the two smaller balls around the ends. Nothing when
// `gate` stopped it.
std::optional<std::vector<uint32_t>> shortest_path_depths(const GraphView& view, uint64_t s, uint64_t t,
                                                          StopGate& gate) {
  std::vector<uint32_t> from_s(view.node_count, kOff);
  std::vector<uint32_t> to_t(view.node_count, kOff);
  std::vector<std::vector<uint64_t>> levels_s{{s}};
  std::vector<std::vector<uint64_t>> levels_t{{t}};
  from_s[s] = 0;
  to_t[t] = 0;
  bool met = false;
  while (!met) {
    if (levels_s.back().empty() || levels_t.back().empty()) return std::vector<uint32_t>();
    const bool forward = levels_s.back().size() <= levels_t.back().size();
    auto& levels = forward ? levels_s : levels_t;
    std::vector<uint32_t>& mine = forward ? from_s : to_t;
    const std::vector<uint32_t>& other = forward ? to_t : from_s;
    const auto next = static_cast<uint32_t>(levels.size());
    std::vector<uint64_t> level;
    for (uint64_t u : levels.back()) {
      const auto neighbours = forward ? view.out_neighbors(u) : view.in_neighbors(u);
      if (gate.steps(1 + neighbours.size())) return std::nullopt;
      for (uint64_t v : neighbours) {
        if (mine[v] != kOff) continue;
        mine[v] = next;
        level.push_back(v);
        met = met || other[v] != kOff;
      }
    }
    levels.push_back(std::move(level));
  }
  const auto d = static_cast<uint32_t>(levels_s.size() + levels_t.size() - 2);
  std::vector<uint32_t> depth(view.node_count, kOff);
  for (uint64_t v : levels_s.back()) {
    if (to_t[v] != kOff) depth[v] = d - to_t[v];
  }
  for (uint64_t v : levels_t.back()) {
    if (from_s[v] != kOff) depth[v] = from_s[v];
  }
  for (size_t k = levels_s.size() - 1; k-- > 0;) {
    for (uint64_t u : levels_s[k]) {
      if (gate.steps(1 + view.out_degree(u))) return std::nullopt;
      for (uint64_t v : view.out_neighbors(u)) {
        if (depth[v] == k + 1) {
          depth[u] = static_cast<uint32_t>(k);
          break;
        }
      }
    }
  }
  for (size_t k = levels_t.size() - 1; k-- > 0;) {
    const auto at = static_cast<uint32_t>(d - k);
    for (uint64_t u : levels_t[k]) {
      if (gate.steps(1 + view.in_neighbors(u).size())) return std::nullopt;
      for (uint64_t v : view.in_neighbors(u)) {
        if (depth[v] == at - 1) {
          depth[u] = at;
          break;
        }
      }
    }
  }
  assert(depth[s] == 0 && depth[t] == d);
  return depth;
}

// Follows predecessors from t back to s and returns the ids source first.
std::vector<NodeId> trace_path(const GraphView& view, const std::vector<uint64_t>& predecessor,
                               uint64_t s, uint64_t t) {
  std::vector<NodeId> path;
  uint64_t at = t;
  path.push_back(view.node_ids[at]);
  while (at != s) {
    at = predecessor[at];
    path.push_back(view.node_ids[at]);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

struct HeapEntry {
  double distance;
  uint64_t index;
};
struct DistanceOf {
  double operator()(const HeapEntry& e) const { return e.distance; }
};

}  // namespace

Stoppable<std::optional<PathResult>> bfs_shortest_path(const GraphView& view, NodeId source, NodeId target,
                                                       const StopCheck& stop) {
  const auto s = view.index_of(source);
  if (!s) return std::nullopt;
  const auto t = view.index_of(target);
  if (!t) return std::nullopt;

  if (*s == *t) return PathResult{{source}, source, target, 0.0};
  StopGate gate(stop);
  // Only nodes on a shortest path are queued: the search then takes the
  // path the plain breadth-first search takes, since every such node is
  // first reached from a node of a shortest path.
  const std::optional<std::vector<uint32_t>> depths = shortest_path_depths(view, *s, *t, gate);
  if (!depths) return std::unexpected(Stopped{});
  const std::vector<uint32_t>& depth = *depths;
  if (depth.empty()) return std::nullopt;
  // predecessor[v] == kNone marks v as undiscovered; the source is its own
  // predecessor so that it counts as discovered.
  std::vector<uint64_t> predecessor(view.node_count, kNone);
  std::vector<uint64_t> queue;
  queue.reserve(64);
  predecessor[*s] = *s;
  queue.push_back(*s);
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint64_t u = queue[head];
    if (gate.steps(1 + view.out_degree(u))) return std::unexpected(Stopped{});
    if (u == *t) {
      PathResult result{trace_path(view, predecessor, *s, *t), source, target, 0.0};
      result.distance = static_cast<double>(result.path.size() - 1);
      return result;
    }
    for (uint64_t v : view.out_neighbors(u)) {
      if (predecessor[v] != kNone || depth[v] != depth[u] + 1) continue;
      predecessor[v] = u;
      queue.push_back(v);
    }
  }
  return std::nullopt;
}

Stoppable<std::optional<PathResult>> dijkstra_shortest_path(const GraphView& view, NodeId source, NodeId target,
                                                            const StopCheck& stop) {
  const auto s = view.index_of(source);
  if (!s) return std::nullopt;
  const auto t = view.index_of(target);
  if (!t) return std::nullopt;

  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> best(view.node_count, inf);
  std::vector<uint64_t> predecessor(view.node_count, kNone);
  MinHeap<HeapEntry, DistanceOf> heap;
  best[*s] = 0.0;
  heap.push({0.0, *s});
  StopGate gate(stop);
  while (!heap.empty()) {
    if (gate.step()) return std::unexpected(Stopped{});
    const auto [d, u] = heap.pop();
    if (u == *t) {
      return PathResult{trace_path(view, predecessor, *s, *t), source, target, d};
    }
    if (d > best[u]) continue;  // stale entry
    const uint64_t begin = view.out_offsets[u];
    const uint64_t end = view.out_offsets[u + 1];
    if (gate.steps(end - begin)) return std::unexpected(Stopped{});
    for (uint64_t p = begin; p < end; ++p) {
      const double w = view.edge_weight(p);
      if (w < 0.0) continue;
      const uint64_t v = view.out_targets[p];
      const double nd = d + w;
      if (best[v] > nd) {
        best[v] = nd;
        predecessor[v] = u;
        heap.push({nd, v});
      }
    }
  }
  return std::nullopt;
}

}  // namespace kestravel
