#include "algo/flow.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace kestravel {

namespace {

constexpr double kOpen = 1e-9;  // a residual capacity must exceed this to be used
constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

// The residual graph in compressed rows: one arc per ordered pair of nodes
// joined by an edge in either direction, capacities of parallel edges
// summed, and for each arc the position of its reverse arc.
struct Residual {
  std::vector<uint64_t> offsets;
  std::vector<uint64_t> heads;
  std::vector<double> capacity;
  std::vector<uint64_t> reverse;
};

// The residual graph, or nothing when `gate` stopped its building.
std::optional<Residual> build_residual(const GraphView& view, StopGate& gate) {
  const uint64_t n = view.node_count;
  Residual r;
  r.offsets.assign(n + 1, 0);
  struct Arc {
    uint64_t head;
    double capacity;
  };
  std::vector<Arc> arcs;
  for (uint64_t u = 0; u < n; ++u) {
    if (gate.steps(1 + view.out_degree(u) + (view.in_offsets[u + 1] - view.in_offsets[u]))) return std::nullopt;
    arcs.clear();
    // Each edge u->v offers its capacity on u->v; each edge s->u opens the
    // reverse arc u->s at 0.0 so that flow can be pushed back.
    for (uint64_t p = view.out_offsets[u]; p < view.out_offsets[u + 1]; ++p) {
      arcs.push_back({view.out_targets[p], view.edge_weight(p)});
    }
    for (uint64_t s : view.in_neighbors(u)) arcs.push_back({s, 0.0});
    // Stable, so parallel capacities are summed in edge order.
    std::stable_sort(arcs.begin(), arcs.end(),
                     [](const Arc& a, const Arc& b) { return a.head < b.head; });
    for (size_t i = 0; i < arcs.size();) {
      double sum = 0.0;
      size_t j = i;
      for (; j < arcs.size() && arcs[j].head == arcs[i].head; ++j) sum += arcs[j].capacity;
      r.heads.push_back(arcs[i].head);
      r.capacity.push_back(sum);
      i = j;
    }
    r.offsets[u + 1] = r.heads.size();
  }
  r.reverse.resize(r.heads.size());
  for (uint64_t u = 0; u < n; ++u) {
    if (gate.steps(1 + r.offsets[u + 1] - r.offsets[u])) return std::nullopt;
    for (uint64_t a = r.offsets[u]; a < r.offsets[u + 1]; ++a) {
      const uint64_t v = r.heads[a];
      auto first = r.heads.begin() + static_cast<std::ptrdiff_t>(r.offsets[v]);
      auto last = r.heads.begin() + static_cast<std::ptrdiff_t>(r.offsets[v + 1]);
      r.reverse[a] = static_cast<uint64_t>(std::lower_bound(first, last, u) - r.heads.begin());
    }
  }
  return r;
}

}  // namespace

Stoppable<std::optional<double>> compute_max_flow(const GraphView& view, NodeId source, NodeId sink,
                                                  const StopCheck& stop) {
  const auto s = view.index_of(source);
  if (!s) return std::nullopt;
  const auto t = view.index_of(sink);
  if (!t) return std::nullopt;
  // No flow leaves a node towards itself; the augmenting loop would
  // otherwise find the empty path forever.
  if (*s == *t) return 0.0;

  StopGate gate(stop);
  std::optional<Residual> built = build_residual(view, gate);
  if (!built) return std::unexpected(Stopped{});
  Residual& r = *built;
  const uint64_t n = view.node_count;
  // Arc by which each node was reached in the current search; a search
  // stamp stands in for clearing the visited marks.
  std::vector<uint64_t> via(n, kNone);
  std::vector<uint64_t> visited(n, 0);
  std::vector<uint64_t> queue;
  queue.reserve(n);
  uint64_t stamp = 0;
  double total = 0.0;

  while (true) {
    ++stamp;
    queue.clear();
    visited[*s] = stamp;
    queue.push_back(*s);
    bool found = false;
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint64_t c = queue[head];
      if (gate.steps(1 + r.offsets[c + 1] - r.offsets[c])) return std::unexpected(Stopped{});
      if (c == *t) {
        found = true;
        break;
      }
      for (uint64_t a = r.offsets[c]; a < r.offsets[c + 1]; ++a) {
        const uint64_t x = r.heads[a];
        if (r.capacity[a] > kOpen && visited[x] != stamp) {
          visited[x] = stamp;
          via[x] = a;
          queue.push_back(x);
        }
      }
    }
    if (!found) return total;

    double bottleneck = std::numeric_limits<double>::infinity();
    for (uint64_t x = *t; x != *s; x = r.heads[r.reverse[via[x]]]) {
      bottleneck = std::min(bottleneck, r.capacity[via[x]]);
    }
    for (uint64_t x = *t; x != *s; x = r.heads[r.reverse[via[x]]]) {
      r.capacity[via[x]] -= bottleneck;
      r.capacity[r.reverse[via[x]]] += bottleneck;
    }
    total += bottleneck;
  }
}

}  // namespace kestravel
