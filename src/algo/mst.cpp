/*
 * Grows a tree from dense index 0 by Prim's method, ignoring edge direction. A heap holds
 * candidate edges out of the tree; each pop either adds the far node, which then offers its own
 * edges, or is discarded. Nodes not connected to index 0 are never reached, so the result covers
 * that one component.
 */
#include "algo/mst.h"

#include <vector>

namespace kestravel {

namespace {

struct Candidate {
  double weight;
  uint64_t from;
  uint64_t to;
};
struct WeightOf {
  double operator()(const Candidate& c) const { return c.weight; }
};

}  // namespace

Stoppable<MstResult> minimum_spanning_tree(const GraphView& view, const StopCheck& stop) {
  StopGate gate(stop);
  MstResult result;
  const uint64_t n = view.node_count;
  if (n == 0) return result;

  std::vector<char> in_tree(n, 0);
  MinHeap<Candidate, WeightOf> heap;

  // Candidates of u: its out-edges, then its in-edges, each with the edge's
  // own weight, towards nodes not yet in the tree. False when the gate
  // stopped the run.
  auto push_candidates = [&](uint64_t u) {
    if (gate.steps(1 + view.out_degree(u) + (view.in_offsets[u + 1] - view.in_offsets[u]))) return false;
    for (uint64_t p = view.out_offsets[u]; p < view.out_offsets[u + 1]; ++p) {
      const uint64_t v = view.out_targets[p];
      if (!in_tree[v]) heap.push({view.edge_weight(p), u, v});
    }
    for (uint64_t q = view.in_offsets[u]; q < view.in_offsets[u + 1]; ++q) {
      const uint64_t s = view.in_sources[q];
      if (!in_tree[s]) heap.push({view.edge_weight(view.in_edge_positions[q]), u, s});
    }
    return true;
  };

  // Marked before its edges are offered, so a self-loop is not pushed.
  in_tree[0] = 1;
  if (!push_candidates(0)) return std::unexpected(Stopped{});
  while (!heap.empty()) {
    if (gate.step()) return std::unexpected(Stopped{});
    const Candidate c = heap.pop();
    // A node may be queued several times before it joins. With edges 0-1 at 5, 0-2 at 1 and 2-1 at
    // 2, node 1 joins at 2 and the entry at 5 is dropped here; the total is 3.
    if (in_tree[c.to]) continue;
    in_tree[c.to] = 1;
    // Listed from the tree side to the new node, which reverses the stored direction when the
    // candidate came from an in-edge.
    result.edges.push_back({view.node_ids[c.from], view.node_ids[c.to], c.weight});
    if (!push_candidates(c.to)) return std::unexpected(Stopped{});
    result.total_weight += c.weight;
  }
  return result;
}

}  // namespace kestravel
