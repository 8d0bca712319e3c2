// The rules the expanding operators share: which relationships of a node
// they visit, in which order, and which types and target labels they accept.
// Expand, ExpandInto, VarLengthExpand and ShortestPath all read relationships
// through these, so a self-loop, a type or a label is judged the same way by
// each of them.
#pragma once

#include <vector>

#include "graph/edge.h"
#include "graph/ids.h"
#include "graph/node.h"
#include "graph/store.h"
#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

// True when the type is among `types` (every type when empty). A matching
// entry takes the store's handle, so later relationships of the type compare
// by handle instead of by text.
inline bool type_allowed(std::vector<EdgeType>& types, const EdgeType& type) {
  if (types.empty()) return true;
  for (EdgeType& allowed : types) {
    if (allowed == type) {
      if (!allowed.shares_text_with(type)) allowed = type;
      return true;
    }
  }
  return false;
}

// True when the node carries every one of `labels` (always when empty).
inline bool has_all_labels(const Node& node, const std::vector<Label>& labels) {
  for (const Label& label : labels) {
    if (!node.has_label(label)) return false;
  }
  return true;
}

// Calls f(AdjEntry) -> EvalResult<bool> for the relationships of `node` in
// `direction`: the outgoing list, then the incoming one, each in list order
// (an entry names the relationship and its other end). With `once`, Both
// skips the incoming entries of self-loops (the outgoing list already gave
// them), so a self-loop is visited once. Stops when f returns true (the
// result is then true) or an error (returned as is). Reads the adjacency
// lists in place: f must not create or delete relationships at `node` (see
// GraphStore's rule on adjacency ranges).
template <typename F>
EvalResult<bool> for_each_adjacent_entry(const GraphStore& store, NodeId node, RelationshipDirection direction,
                                         bool once, F&& f) {
  if (direction != RelationshipDirection::Incoming) {
    for (AdjEntry entry : store.outgoing(node)) {
      auto stop = f(entry);
      if (!stop || *stop) return stop;
    }
  }
  if (direction != RelationshipDirection::Outgoing) {
    for (AdjEntry entry : store.incoming(node)) {
      if (once && direction == RelationshipDirection::Both && entry.neighbour == node) continue;
      auto stop = f(entry);
      if (!stop || *stop) return stop;
    }
  }
  return false;
}

// for_each_adjacent_entry with f(EdgeId) -> EvalResult<bool>.
template <typename F>
EvalResult<bool> for_each_adjacent(const GraphStore& store, NodeId node, RelationshipDirection direction,
                                   bool once, F&& f) {
  return for_each_adjacent_entry(store, node, direction, once, [&](AdjEntry entry) { return f(entry.edge); });
}

}  // namespace kestravel
