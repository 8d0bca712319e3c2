// Structural analyses of a GraphView: weakly and strongly connected
// components and the undirected triangle count. None reads edge weights.
#pragma once

#include <cstdint>
#include <vector>

#include "algo/common.h"
#include "algo/graph_view.h"

namespace kestravel {

// Union-find over the edges, ignoring direction. A component's id is the
// dense index of its union-find root; member lists are in ascending dense
// index.
ComponentsResult weakly_connected_components(const GraphView& view);
// The same components by dense index: entry i is node i's component id.
std::vector<uint64_t> weak_component_ids(const GraphView& view);

// Tarjan's algorithm, iterative (no recursion, any depth). Component ids are
// 0, 1, 2, ... in order of completion; each member list is in pop order, the
// component's root last.
ComponentsResult strongly_connected_components(const GraphView& view);
// The same components by dense index: entry i is node i's component id.
std::vector<uint64_t> strong_component_ids(const GraphView& view);

// Number of node triples {u, v, w} that are pairwise adjacent in either
// direction. Parallel and reversed duplicate edges count once; self-loops
// never count.
uint64_t count_triangles(const GraphView& view);

}  // namespace kestravel
