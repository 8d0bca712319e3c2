// Projects the graph store into a GraphView for one algorithm call.
#pragma once

#include <optional>
#include <string_view>

#include "algo/common.h"
#include "algo/graph_view.h"
#include "graph/store.h"

namespace kestravel {

// Builds the view under the caller's shared lock; the view copies what it
// needs and holds no reference into the store afterwards. Never fails. A
// large store (2^18 relationships or more) is read by up to four threads at
// once, started and joined inside the call, so the caller's lock covers
// them all.
//  - label: only the nodes carrying it (in the label index's order, which is
//    not defined); without one, every node in ascending id order. Only
//    nodes with a visible record enter.
//  - edge_type: only relationships of exactly this type.
//  - weight_property: the view gets weights read from this relationship
//    property (column first, as every property read): a Float as is, an
//    Integer converted, 1.0 for a missing property or any other kind.
//    Without one the view has no weights.
// Only the selected nodes' outgoing lists are read, so a relationship
// whose other end is not selected is left out in both directions.
GraphView build_graph_view(const GraphStore& store, std::optional<std::string_view> label,
                           std::optional<std::string_view> edge_type,
                           std::optional<std::string_view> weight_property);

// The same, hearing the caller's stop: every node selected, indexed and
// walked, and every relationship entry passed (read, copied, laid out in
// both directions), is a step counted on `gate`, which asks its check once
// every kStopCheckSteps of them, on the calling thread only (the threads of
// a large store's reading count their steps there, see
// for_each_stoppable_part). At the first yes the build gives up and
// returns Stopped; nothing of the unfinished view is kept.
Stoppable<GraphView> build_graph_view(const GraphStore& store, std::optional<std::string_view> label,
                                      std::optional<std::string_view> edge_type,
                                      std::optional<std::string_view> weight_property, StopGate& gate);

// The weight a relationship carries in a view with that weight property.
double edge_weight_of(const Edge& edge, std::string_view weight_property);

}  // namespace kestravel
