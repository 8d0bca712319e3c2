#include "algo/pathfinding.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace kestravel {

namespace {

constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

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

std::optional<PathResult> bfs_shortest_path(const GraphView& view, NodeId source, NodeId target) {
  const auto s = view.index_of(source);
  if (!s) return std::nullopt;
  const auto t = view.index_of(target);
  if (!t) return std::nullopt;

  // predecessor[v] == kNone marks v as undiscovered; the source is its own
  // predecessor so that it counts as discovered.
  std::vector<uint64_t> predecessor(view.node_count, kNone);
  std::vector<uint64_t> queue;
  queue.reserve(64);
  predecessor[*s] = *s;
  queue.push_back(*s);
  for (size_t head = 0; head < queue.size(); ++head) {
    const uint64_t u = queue[head];
    if (u == *t) {
      PathResult result{trace_path(view, predecessor, *s, *t), source, target, 0.0};
      result.distance = static_cast<double>(result.path.size() - 1);
      return result;
    }
    for (uint64_t v : view.out_neighbors(u)) {
      if (predecessor[v] != kNone) continue;
      predecessor[v] = u;
      queue.push_back(v);
    }
  }
  return std::nullopt;
}

std::optional<PathResult> dijkstra_shortest_path(const GraphView& view, NodeId source,
                                                 NodeId target) {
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
  while (!heap.empty()) {
    const auto [d, u] = heap.pop();
    if (u == *t) {
      return PathResult{trace_path(view, predecessor, *s, *t), source, target, d};
    }
    if (d > best[u]) continue;  // stale entry
    const uint64_t begin = view.out_offsets[u];
    const uint64_t end = view.out_offsets[u + 1];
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
