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

// Both ask `stop` as they work (StopGate, common.h) and return Stopped once
// it said yes; the overloads without one never stop.

// Fewest hops from source to target; weights are ignored. None when either
// id is not in the view or the target cannot be reached.
Stoppable<std::optional<PathResult>> bfs_shortest_path(const GraphView& view, NodeId source, NodeId target,
                                                       const StopCheck& stop);

// Least total weight from source to target (1.0 per edge without weights).
// Edges of negative weight are never used; NaN and +inf weights never
// improve a distance. None as for bfs_shortest_path.
Stoppable<std::optional<PathResult>> dijkstra_shortest_path(const GraphView& view, NodeId source, NodeId target,
                                                            const StopCheck& stop);

inline std::optional<PathResult> bfs_shortest_path(const GraphView& view, NodeId source, NodeId target) {
  return *bfs_shortest_path(view, source, target, StopCheck{});
}
inline std::optional<PathResult> dijkstra_shortest_path(const GraphView& view, NodeId source, NodeId target) {
  return *dijkstra_shortest_path(view, source, target, StopCheck{});
}

}  // namespace kestravel
