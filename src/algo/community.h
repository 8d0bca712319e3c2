// Structural analyses of a GraphView: weakly and strongly connected
// components and the undirected triangle count. None reads edge weights.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/common.h"
#include "algo/graph_view.h"

namespace kestravel {

// Every algorithm here asks `stop` as it works (StopGate, common.h) and
// returns Stopped once it said yes; the overloads without one never stop.

// Union-find over the edges, ignoring direction. A component's id is the
// dense index of its union-find root; member lists are in ascending dense
// index.
Stoppable<ComponentsResult> weakly_connected_components(const GraphView& view, const StopCheck& stop);
// The same components by dense index: entry i is node i's component id.
Stoppable<std::vector<uint64_t>> weak_component_ids(const GraphView& view, const StopCheck& stop);

// Tarjan's algorithm, iterative (no recursion, any depth). Component ids are
// 0, 1, 2, ... in order of completion; each member list is in pop order, the
// component's root last.
Stoppable<ComponentsResult> strongly_connected_components(const GraphView& view, const StopCheck& stop);
// The same components by dense index: entry i is node i's component id.
Stoppable<std::vector<uint64_t>> strong_component_ids(const GraphView& view, const StopCheck& stop);

// Number of node triples {u, v, w} that are pairwise adjacent in either
// direction. Parallel and reversed duplicate edges count once; self-loops
// never count.
Stoppable<uint64_t> count_triangles(const GraphView& view, const StopCheck& stop);

inline ComponentsResult weakly_connected_components(const GraphView& view) {
  return *weakly_connected_components(view, StopCheck{});
}
inline std::vector<uint64_t> weak_component_ids(const GraphView& view) { return *weak_component_ids(view, StopCheck{}); }
inline ComponentsResult strongly_connected_components(const GraphView& view) {
  return *strongly_connected_components(view, StopCheck{});
}
inline std::vector<uint64_t> strong_component_ids(const GraphView& view) {
  return *strong_component_ids(view, StopCheck{});
}
inline uint64_t count_triangles(const GraphView& view) { return *count_triangles(view, StopCheck{}); }

}  // namespace kestravel
