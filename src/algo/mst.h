// Minimum spanning tree by Prim's algorithm, edges taken as undirected: an
// edge joins its two ends whatever its stored direction.
#pragma once

#include "algo/common.h"
#include "algo/graph_view.h"

namespace kestravel {

// Grows the tree from dense index 0 only, so the result spans the component
// of that node. Every edge weighs its own weight (1.0 without weights);
// self-loops are never taken. Asks `stop` as it works (StopGate, common.h):
// Stopped once it said yes; the overload without one never stops.
Stoppable<MstResult> minimum_spanning_tree(const GraphView& view, const StopCheck& stop);
inline MstResult minimum_spanning_tree(const GraphView& view) { return *minimum_spanning_tree(view, StopCheck{}); }

}  // namespace kestravel
