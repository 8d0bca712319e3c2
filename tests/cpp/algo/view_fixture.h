// Small helpers for building graph views in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "algo/graph_view.h"

namespace kestravel::testing {

inline NodeId id(uint64_t value) { return NodeId{value}; }

inline std::vector<NodeId> ids(std::initializer_list<uint64_t> values) {
  std::vector<NodeId> out;
  for (uint64_t v : values) out.push_back(NodeId{v});
  return out;
}

// Nodes with the ids 1..n (dense index i holds id i + 1).
inline std::vector<NodeId> first_ids(uint64_t n) {
  std::vector<NodeId> out;
  for (uint64_t i = 1; i <= n; ++i) out.push_back(NodeId{i});
  return out;
}

struct E {
  uint64_t from;
  uint64_t to;
  double weight = 1.0;
};

// A view over `nodes` with the given edges (node id values).
inline GraphView view_of(std::vector<NodeId> nodes, std::initializer_list<E> edges,
                         bool weighted = false) {
  std::vector<ViewEdge> list;
  for (const E& e : edges) list.push_back({NodeId{e.from}, NodeId{e.to}, e.weight});
  auto view = make_graph_view(std::move(nodes), list, weighted);
  EXPECT_TRUE(view.has_value());
  return std::move(*view);
}

// A view over the ids 1..n.
inline GraphView view_of(uint64_t n, std::initializer_list<E> edges, bool weighted = false) {
  return view_of(first_ids(n), edges, weighted);
}

template <class Span>
std::vector<uint64_t> to_vector(Span s) {
  return std::vector<uint64_t>(s.begin(), s.end());
}

}  // namespace kestravel::testing
