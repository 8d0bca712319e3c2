// The small random graphs of the planner's randomized tests: nodes labelled
// "A" or "B" with optional integer properties v and w, relationships of
// type "R" or "S"; the store built from one; and result values as the brute
// forces write them.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <absl/strings/str_cat.h>
#include <gtest/gtest.h>

#include "graph/store.h"
#include "index/manager.h"
#include "query/eval/value.h"

namespace kestravel::planner_test {

inline const char* const kLabels[] = {"A", "B"};
inline const char* const kTypes[] = {"R", "S"};

struct RandomGraph {
  struct NodeRec {
    int label;  // 0 "A", 1 "B"
    std::optional<int64_t> v, w;
  };
  struct EdgeRec {
    int source, target, type;  // type 0 "R", 1 "S"
  };
  std::vector<NodeRec> nodes;
  std::vector<EdgeRec> edges;
};

// Node i of the graph gets id i + 1. With `indexed`, property indexes on
// A.v and B.v come first.
inline void build_store(const RandomGraph& g, GraphStore& store, bool indexed = false) {
  if (indexed) {
    store.property_indexes()->create_index("A", "v");
    store.property_indexes()->create_index("B", "v");
  }
  for (const auto& n : g.nodes) {
    PropertyMap props;
    if (n.v) props.emplace("v", PropertyValue(*n.v));
    if (n.w) props.emplace("w", PropertyValue(*n.w));
    std::vector<Label> labels{Label(kLabels[n.label])};
    EXPECT_TRUE(store.create_node_with("default", labels, std::move(props)));
  }
  for (const auto& e : g.edges) {
    EXPECT_TRUE(store.create_edge(NodeId{static_cast<uint64_t>(e.source + 1)},
                                  NodeId{static_cast<uint64_t>(e.target + 1)}, kTypes[e.type]));
  }
}

// The brute forces' step of a pattern: calls f(e, other) for each
// relationship e not yet `used` of type `type` (-1: any) that touches node
// `at` in `direction` (0 outgoing, 1 incoming, 2 either), with `other` its
// far end. A self-loop walked either way counts once, from its source.
template <typename F>
void for_each_step(const RandomGraph& g, int at, int type, int direction, const std::vector<bool>& used, F&& f) {
  for (size_t e = 0; e < g.edges.size(); ++e) {
    const auto& edge = g.edges[e];
    if (used[e] || (type >= 0 && edge.type != type)) continue;
    int other = -1;
    if ((direction == 0 || direction == 2) && edge.source == at) other = edge.target;
    if ((direction == 1 || direction == 2) && edge.target == at) other = edge.source;
    if (other >= 0) f(e, other);
  }
}

// A result value as the brute forces write it: "#<id>" for a node, null,
// integral numbers as integers, anything else its debug text.
inline std::string model_cell(const Value* v) {
  if (v == nullptr || v->is_null()) return "null";
  if (v->is_node()) return absl::StrCat("#", v->node_id().value);
  if (v->is_property()) {
    const PropertyValue& p = v->as_property();
    if (p.is_null()) return "null";
    if (p.is_integer()) return std::to_string(p.as_integer());
    if (p.is_float() && std::floor(p.as_float()) == p.as_float()) {
      return std::to_string(static_cast<int64_t>(p.as_float()));
    }
    return p.fmt_debug();
  }
  return v->fmt_debug();
}

}  // namespace kestravel::planner_test
