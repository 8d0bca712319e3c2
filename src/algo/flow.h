// Maximum flow by the Edmonds-Karp method: shortest augmenting paths over a
// residual graph. Flow runs along each edge in its stored direction only,
// from its source to its target: an edge gives no capacity the other way.
#pragma once

#include <optional>

#include "algo/common.h"
#include "algo/graph_view.h"

namespace kestravel {

// Total flow from source to sink with each edge's weight as its capacity
// (1.0 without weights); parallel edges add up. Capacities that are not
// above 1e-9 (negative, zero, NaN) leave an edge closed. None when either id
// is not in the view; 0.0 when the sink cannot be reached, and 0.0 when
// source and sink are the same node. Asks `stop` as it works (StopGate,
// common.h): Stopped once it said yes; the overload without one never
// stops.
Stoppable<std::optional<double>> compute_max_flow(const GraphView& view, NodeId source, NodeId sink,
                                                  const StopCheck& stop);
inline std::optional<double> compute_max_flow(const GraphView& view, NodeId source, NodeId sink) {
  return *compute_max_flow(view, source, sink, StopCheck{});
}

}  // namespace kestravel
