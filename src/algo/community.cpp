#include "algo/community.h"

#include <algorithm>
#include <vector>

namespace kestravel {

namespace {

// Root of i's tree, pointing every node on the way directly at the root.
uint64_t find_root(std::vector<uint64_t>& parent, uint64_t i) {
  uint64_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const uint64_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

// Tarjan's algorithm: calls emit(x, component) for every dense index x as
// its component completes, members in pop order, components numbered 0, 1,
// 2, ... in order of completion. False when `gate` stopped it (some nodes
// then had no call).
template <typename Emit>
bool visit_strong_components(const GraphView& view, StopGate& gate, Emit&& emit) {
  const uint64_t n = view.node_count;
  // Discovery indexes are kept 64 bits wide so that no graph size can wrap
  // them; -1 marks an unvisited node.
  std::vector<int64_t> discovery(n, -1);
  std::vector<uint64_t> low(n, 0);
  std::vector<char> on_stack(n, 0);
  std::vector<uint64_t> stack;
  struct Frame {
    uint64_t node;
    uint64_t next;  // position in out_targets of the next neighbour to look at
  };
  std::vector<Frame> frames;
  int64_t next_discovery = 0;
  uint64_t next_component = 0;

  auto begin_visit = [&](uint64_t v) {
    discovery[v] = next_discovery;
    low[v] = static_cast<uint64_t>(next_discovery);
    ++next_discovery;
    stack.push_back(v);
    on_stack[v] = 1;
    frames.push_back({v, view.out_offsets[v]});
  };

  for (uint64_t i = 0; i < n; ++i) {
    if (discovery[i] != -1) continue;
    begin_visit(i);
    while (!frames.empty()) {
      if (gate.step()) return false;
      Frame& frame = frames.back();
      const uint64_t v = frame.node;
      if (frame.next < view.out_offsets[v + 1]) {
        const uint64_t w = view.out_targets[frame.next++];
        if (discovery[w] == -1) {
          begin_visit(w);  // invalidates `frame`
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], static_cast<uint64_t>(discovery[w]));
        }
        continue;
      }
      // All neighbours of v are done.
      if (low[v] == static_cast<uint64_t>(discovery[v])) {
        uint64_t x;
        do {
          x = stack.back();
          stack.pop_back();
          on_stack[x] = 0;
          emit(x, next_component);
        } while (x != v);
        ++next_component;
      }
      frames.pop_back();
      if (!frames.empty()) {
        const uint64_t parent = frames.back().node;
        low[parent] = std::min(low[parent], low[v]);
      }
    }
  }
  return true;
}

}  // namespace

Stoppable<std::vector<uint64_t>> weak_component_ids(const GraphView& view, const StopCheck& stop) {
  StopGate gate(stop);
  const uint64_t n = view.node_count;
  std::vector<uint64_t> parent(n);
  std::vector<uint64_t> rank(n, 0);
  for (uint64_t i = 0; i < n; ++i) parent[i] = i;

  for (uint64_t u = 0; u < n; ++u) {
    if (gate.steps(1 + view.out_degree(u))) return std::unexpected(Stopped{});
    for (uint64_t v : view.out_neighbors(u)) {
      const uint64_t ru = find_root(parent, u);
      const uint64_t rv = find_root(parent, v);
      if (ru == rv) continue;
      if (rank[ru] < rank[rv]) {
        parent[ru] = rv;
      } else if (rank[rv] < rank[ru]) {
        parent[rv] = ru;
      } else {
        parent[rv] = ru;
        ++rank[ru];
      }
    }
  }
  for (uint64_t i = 0; i < n; ++i) parent[i] = find_root(parent, i);
  return parent;
}

Stoppable<ComponentsResult> weakly_connected_components(const GraphView& view, const StopCheck& stop) {
  auto ids = weak_component_ids(view, stop);
  if (!ids) return std::unexpected(Stopped{});
  const std::vector<uint64_t>& component = *ids;
  ComponentsResult result;
  result.node_to_component.reserve(component.size());
  for (uint64_t i = 0; i < component.size(); ++i) {
    result.components[component[i]].push_back(view.node_ids[i]);
    result.node_to_component.emplace(view.node_ids[i], component[i]);
  }
  return result;
}

Stoppable<std::vector<uint64_t>> strong_component_ids(const GraphView& view, const StopCheck& stop) {
  StopGate gate(stop);
  std::vector<uint64_t> component(view.node_count);
  if (!visit_strong_components(view, gate, [&](uint64_t x, uint64_t c) { component[x] = c; })) {
    return std::unexpected(Stopped{});
  }
  return component;
}

Stoppable<ComponentsResult> strongly_connected_components(const GraphView& view, const StopCheck& stop) {
  StopGate gate(stop);
  ComponentsResult result;
  result.node_to_component.reserve(view.node_count);
  const bool whole = visit_strong_components(view, gate, [&](uint64_t x, uint64_t c) {
    result.components[c].push_back(view.node_ids[x]);
    result.node_to_component.emplace(view.node_ids[x], c);
  });
  if (!whole) return std::unexpected(Stopped{});
  return result;
}

Stoppable<uint64_t> count_triangles(const GraphView& view, const StopCheck& stop) {
  StopGate gate(stop);
  const uint64_t n = view.node_count;
  if (n == 0) return 0;

  // Undirected neighbour sets: out- and in-neighbours merged, sorted,
  // duplicates and self-loops removed.
  std::vector<uint64_t> offsets(n + 1, 0);
  std::vector<uint64_t> adjacency;
  adjacency.reserve(view.out_targets.size() * 2);
  for (uint64_t u = 0; u < n; ++u) {
    if (gate.steps(1 + view.out_degree(u) + (view.in_offsets[u + 1] - view.in_offsets[u]))) {
      return std::unexpected(Stopped{});
    }
    const size_t start = adjacency.size();
    for (uint64_t v : view.out_neighbors(u)) {
      if (v != u) adjacency.push_back(v);
    }
    for (uint64_t v : view.in_neighbors(u)) {
      if (v != u) adjacency.push_back(v);
    }
    std::sort(adjacency.begin() + start, adjacency.end());
    adjacency.erase(std::unique(adjacency.begin() + start, adjacency.end()), adjacency.end());
    offsets[u + 1] = adjacency.size();
  }

  // Orient each undirected edge towards the endpoint of higher (degree,
  // index) rank. Every triangle then has exactly one node with both of its
  // other nodes among its forward neighbours, and forward lists stay short
  // even around hubs.
  auto degree = [&](uint64_t u) { return offsets[u + 1] - offsets[u]; };
  auto ranks_below = [&](uint64_t a, uint64_t b) {
    const uint64_t da = degree(a), db = degree(b);
    return da < db || (da == db && a < b);
  };
  std::vector<uint64_t> forward_offsets(n + 1, 0);
  std::vector<uint64_t> forward;
  forward.reserve(adjacency.size() / 2);
  for (uint64_t u = 0; u < n; ++u) {
    if (gate.steps(1 + degree(u))) return std::unexpected(Stopped{});
    for (uint64_t p = offsets[u]; p < offsets[u + 1]; ++p) {
      if (ranks_below(u, adjacency[p])) forward.push_back(adjacency[p]);
    }
    forward_offsets[u + 1] = forward.size();
  }
  adjacency.clear();
  adjacency.shrink_to_fit();

  // For each u, mark its forward neighbours, then look for marked nodes
  // among the forward neighbours of each of them.
  constexpr uint64_t kUnmarked = ~uint64_t{0};
  std::vector<uint64_t> mark(n, kUnmarked);
  uint64_t count = 0;
  for (uint64_t u = 0; u < n; ++u) {
    const uint64_t begin = forward_offsets[u], end = forward_offsets[u + 1];
    if (end - begin < 2) continue;
    for (uint64_t p = begin; p < end; ++p) mark[forward[p]] = u;
    for (uint64_t p = begin; p < end; ++p) {
      const uint64_t v = forward[p];
      if (gate.steps(1 + forward_offsets[v + 1] - forward_offsets[v])) return std::unexpected(Stopped{});
      for (uint64_t q = forward_offsets[v]; q < forward_offsets[v + 1]; ++q) {
        if (mark[forward[q]] == u) ++count;
      }
    }
  }
  return count;
}

}  // namespace kestravel
