// Single-pair shortest paths over a GraphView, following edges in their
// stored direction only (from an edge's source to its target, out_neighbors):
// a path that needs an edge the other way is not found, and the result is
// none, as for an unreachable target. A search in either direction is
// Cypher's shortestPath((a)-[*]-(b)).
#pragma once

#include <optional>

#include "algo/common.h"
#include "algo/graph_view.h"

namespace kestravel {

// Fewest hops from source to target; weights are ignored. None when either
// id is not in the view or the target cannot be reached.
std::optional<PathResult> bfs_shortest_path(const GraphView& view, NodeId source, NodeId target);

// Least total weight from source to target (1.0 per edge without weights).
// Edges of negative weight are never used; NaN and +inf weights never
// improve a distance. None as for bfs_shortest_path.
std::optional<PathResult> dijkstra_shortest_path(const GraphView& view, NodeId source,
                                                 NodeId target);

}  // namespace kestravel
