// The algorithms against brute-force definitions on many small random
// graphs with self-loops, parallel edges and isolated nodes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "algo/community.h"
#include "algo/flow.h"
#include "algo/mst.h"
#include "algo/pagerank.h"
#include "algo/pathfinding.h"
#include "view_fixture.h"

namespace kestravel {
namespace {

// Ids and edges are kept apart from a view so that a test can build several views of one graph,
// such as the directed one and one with every edge doubled.
struct Random {
  std::vector<NodeId> ids;
  std::vector<ViewEdge> edges;
};

// Both ends of an edge are drawn independently from a small set, which is how self-loops, parallel
// edges and isolated nodes arise. The caller's generator moves on with each call, so a fixed seed
// gives a series of different graphs that repeats on the next run.
Random random_graph(std::mt19937_64& gen) {
  const uint64_t n = std::uniform_int_distribution<uint64_t>(1, 12)(gen);
  const uint64_t m = std::uniform_int_distribution<uint64_t>(0, 3 * n)(gen);
  Random r;
  // The ids run 100, 93, 86 and so on, so code that confuses an id or its rank with the dense
  // index shows up. With at most 12 nodes the smallest is 23; beyond 15 nodes the unsigned
  // subtraction would wrap.
  for (uint64_t i = 0; i < n; ++i) r.ids.push_back(NodeId{100 - 7 * i});  // not ascending
  std::uniform_int_distribution<uint64_t> node(0, n - 1);
  // Sums of small integers are exact in a double, which lets the tests below compare totals with
  // EXPECT_EQ.
  std::uniform_int_distribution<int> weight(0, 6);  // integers: many ties
  for (uint64_t e = 0; e < m; ++e) {
    // Braces evaluate from left to right, so source, target and weight are drawn in a fixed order.
    r.edges.push_back({r.ids[node(gen)], r.ids[node(gen)], static_cast<double>(weight(gen))});
  }
  return r;
}

// reach[a][b]: b reachable from a along directed edges (a reaches itself).
std::vector<std::vector<bool>> reachability(const GraphView& view) {
  const uint64_t n = view.node_count;
  std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
  for (uint64_t a = 0; a < n; ++a) {
    reach[a][a] = true;
    for (uint64_t v : view.out_neighbors(a)) reach[a][v] = true;
  }
  // After round k, reach covers the paths whose inner nodes have indices up to k. The k loop must
  // stay outermost: further in, a pair could be tested before its two halves are known and never
  // be looked at again.
  for (uint64_t k = 0; k < n; ++k)
    for (uint64_t a = 0; a < n; ++a)
      for (uint64_t b = 0; b < n; ++b)
        if (reach[a][k] && reach[k][b]) reach[a][b] = true;
  return reach;
}

// Sets of sets compare by membership alone, so component numbers and the order of members do not
// matter.
std::set<std::set<uint64_t>> partition_of(const ComponentsResult& result) {
  std::set<std::set<uint64_t>> out;
  for (const auto& [id, members] : result.components) {
    std::set<uint64_t> set;
    for (NodeId node : members) set.insert(node.value);
    out.insert(set);
  }
  return out;
}

TEST(RandomizedTest, ComponentsMatchReachability) {
  std::mt19937_64 gen(11);
  for (int round = 0; round < 300; ++round) {
    Random r = random_graph(gen);
    auto view = make_graph_view(r.ids, r.edges, false);
    ASSERT_TRUE(view.has_value());
    const uint64_t n = view->node_count;
    auto reach = reachability(*view);
    // Undirected reachability for the weak components.
    std::vector<ViewEdge> doubled = r.edges;
    // With each edge also present backwards, directed reachability becomes undirected
    // reachability, which defines the weak components.
    for (const ViewEdge& e : r.edges) doubled.push_back({e.target, e.source, e.weight});
    auto undirected = make_graph_view(r.ids, doubled, false);
    auto ureach = reachability(*undirected);

    std::set<std::set<uint64_t>> strong, weak;
    for (uint64_t a = 0; a < n; ++a) {
      std::set<uint64_t> s, w;
      for (uint64_t b = 0; b < n; ++b) {
        // Two nodes share a strong component when each reaches the other. Since a node reaches
        // itself, s holds at least a.
        if (reach[a][b] && reach[b][a]) s.insert(view->node_ids[b].value);
        if (ureach[a][b]) w.insert(view->node_ids[b].value);
      }
      // Each member of a component builds the same set, and the outer set keeps it once: three
      // nodes on a cycle leave one entry.
      strong.insert(s);
      weak.insert(w);
    }
    EXPECT_EQ(partition_of(strongly_connected_components(*view)), strong);
    EXPECT_EQ(partition_of(weakly_connected_components(*view)), weak);
  }
}

TEST(RandomizedTest, TrianglesMatchBruteForce) {
  std::mt19937_64 gen(12);
  for (int round = 0; round < 300; ++round) {
    Random r = random_graph(gen);
    auto view = make_graph_view(r.ids, r.edges, false);
    const uint64_t n = view->node_count;
    // A symmetric yes-or-no matrix merges parallel and opposite edges and leaves out self-loops,
    // so three nodes form at most one triangle however many edges join them.
    std::vector<std::vector<bool>> adj(n, std::vector<bool>(n, false));
    for (uint64_t u = 0; u < n; ++u)
      for (uint64_t v : view->out_neighbors(u))
        if (u != v) adj[u][v] = adj[v][u] = true;
    uint64_t expected = 0;
    // Requiring a < b < c visits each triple once, not in all six orders; the condition adds 1 or
    // 0.
    for (uint64_t a = 0; a < n; ++a)
      for (uint64_t b = a + 1; b < n; ++b)
        for (uint64_t c = b + 1; c < n; ++c) expected += adj[a][b] && adj[b][c] && adj[a][c];
    EXPECT_EQ(count_triangles(*view), expected);
  }
}

TEST(RandomizedTest, PathsMatchBellmanFord) {
  std::mt19937_64 gen(13);
  const double inf = std::numeric_limits<double>::infinity();
  for (int round = 0; round < 300; ++round) {
    Random r = random_graph(gen);
    auto view = make_graph_view(r.ids, r.edges, true);
    const uint64_t n = view->node_count;
    for (uint64_t s = 0; s < n; ++s) {
      std::vector<double> dist(n, inf), hops(n, inf);
      dist[s] = hops[s] = 0;
      // A shortest path has at most n - 1 edges, since no weight is negative, so n passes are
      // enough. Unreached nodes do no harm: infinity plus a weight is still infinity.
      for (uint64_t pass = 0; pass < n; ++pass)
        for (uint64_t u = 0; u < n; ++u)
          for (uint64_t p = view->out_offsets[u]; p < view->out_offsets[u + 1]; ++p) {
            const uint64_t v = view->out_targets[p];
            dist[v] = std::min(dist[v], dist[u] + view->edge_weight(p));
            hops[v] = std::min(hops[v], hops[u] + 1);
          }
      // The plain breadth-first search in list order: each node's parent
      // is the first node that reached it. The fewest-hops path is the one
      // those parents give.
      std::vector<uint64_t> parent(n, n);
      std::vector<uint64_t> queue{s};
      // The start is its own parent, which marks it as seen and keeps an edge back to it from
      // queueing it again.
      parent[s] = s;
      // The loop goes by index because push_back may move the queue's storage while it is being
      // walked.
      for (size_t head = 0; head < queue.size(); ++head) {
        for (uint64_t v : view->out_neighbors(queue[head])) {
          if (parent[v] == n) {
            parent[v] = queue[head];
            queue.push_back(v);
          }
        }
      }
      for (uint64_t t = 0; t < n; ++t) {
        auto bfs = bfs_shortest_path(*view, view->node_ids[s], view->node_ids[t]);
        if (bfs) {
          std::vector<NodeId> expected{view->node_ids[t]};
          // Walks from t back to s, putting each parent in front; for t == s the path stays the
          // single node. An unreached t has parent n, outside node_ids, so the walk is made only
          // when a path was found.
          for (uint64_t at = t; at != s; at = parent[at]) expected.insert(expected.begin(), view->node_ids[parent[at]]);
          EXPECT_EQ(bfs->path, expected);
        }
        auto dijkstra = dijkstra_shortest_path(*view, view->node_ids[s], view->node_ids[t]);
        ASSERT_EQ(bfs.has_value(), hops[t] != inf);
        ASSERT_EQ(dijkstra.has_value(), dist[t] != inf);
        // All weights are finite, so hops and dist are infinite for the same targets, and a
        // missing breadth-first path means Dijkstra has none either.
        if (!bfs) continue;
        EXPECT_EQ(bfs->distance, hops[t]);
        EXPECT_EQ(dijkstra->distance, dist[t]);
        EXPECT_EQ(bfs->path.size(), static_cast<size_t>(hops[t]) + 1);
      }
    }
  }
}

TEST(RandomizedTest, SpanningTreeMatchesKruskal) {
  std::mt19937_64 gen(14);
  for (int round = 0; round < 300; ++round) {
    Random r = random_graph(gen);
    auto view = make_graph_view(r.ids, r.edges, true);
    const uint64_t n = view->node_count;
    // Kruskal over the component of dense index 0.
    auto ureach = reachability(*make_graph_view(r.ids, [&] {
      std::vector<ViewEdge> doubled = r.edges;
      for (const ViewEdge& e : r.edges) doubled.push_back({e.target, e.source, e.weight});
      return doubled;
    }(), false));
    std::vector<std::tuple<double, uint64_t, uint64_t>> list;
    for (uint64_t u = 0; u < n; ++u)
      for (uint64_t p = view->out_offsets[u]; p < view->out_offsets[u + 1]; ++p)
        if (ureach[0][u]) list.emplace_back(view->edge_weight(p), u, view->out_targets[p]);
    // Tuples sort by weight first. How ties fall may change which edges are taken but not the
    // total, as all minimum spanning trees weigh the same.
    std::sort(list.begin(), list.end());
    std::vector<uint64_t> parent(n);
    for (uint64_t i = 0; i < n; ++i) parent[i] = i;
    // Follows parents up to the root and points visited nodes at their grandparents on the way,
    // which shortens later walks.
    auto find = [&](uint64_t x) {
      while (parent[x] != x) x = parent[x] = parent[parent[x]];
      return x;
    };
    double total = 0;
    uint64_t taken = 0;
    for (auto [w, a, b] : list) {
      // Equal roots mean the edge would close a cycle; this also drops self-loops.
      if (find(a) == find(b)) continue;
      parent[find(a)] = find(b);
      total += w;
      ++taken;
    }
    MstResult tree = minimum_spanning_tree(*view);
    // Only total and edge count are compared, because with equal weights the two methods may
    // rightly pick different trees.
    EXPECT_EQ(tree.total_weight, total);
    EXPECT_EQ(tree.edges.size(), taken);
  }
}

// Maximum flow equals the minimum cut, found by trying every cut on these
// small graphs.
TEST(RandomizedTest, MaxFlowMatchesMinimumCut) {
  std::mt19937_64 gen(15);
  for (int round = 0; round < 200; ++round) {
    Random r = random_graph(gen);
    auto view = make_graph_view(r.ids, r.edges, true);
    const uint64_t n = view->node_count;
    // A single node would make source and sink the same. The upper limit keeps the search to 2^10
    // = 1024 subsets for each pair.
    if (n < 2 || n > 10) continue;
    for (uint64_t s = 0; s < n; ++s) {
      const uint64_t t = (s + 1) % n;
      double best = std::numeric_limits<double>::infinity();
      for (uint64_t mask = 0; mask < (uint64_t{1} << n); ++mask) {
        // Bit u of mask puts node u on the source's side, so a cut must hold s and leave out t.
        // With s = 0 and t = 1 in three nodes, only masks 001 and 101 remain.
        if (!(mask >> s & 1) || (mask >> t & 1)) continue;
        double cut = 0;
        // Only edges leaving the source's side count towards the cut; those coming back do not
        // limit the flow.
        for (uint64_t u = 0; u < n; ++u)
          for (uint64_t p = view->out_offsets[u]; p < view->out_offsets[u + 1]; ++p)
            if ((mask >> u & 1) && !(mask >> view->out_targets[p] & 1))
              cut += std::max(0.0, view->edge_weight(p));
        best = std::min(best, cut);
      }
      auto flow = compute_max_flow(*view, view->node_ids[s], view->node_ids[t]);
      ASSERT_TRUE(flow.has_value());
      EXPECT_EQ(*flow, best);
    }
  }
}

TEST(RandomizedTest, PageRankKeepsItsSum) {
  std::mt19937_64 gen(16);
  for (int round = 0; round < 200; ++round) {
    Random r = random_graph(gen);
    auto view = make_graph_view(r.ids, r.edges, false);
    // With dangling scores redistributed no share is lost, so the sum stays 1 but for rounding.
    // The tolerance of 0.0 makes all 30 iterations run.
    auto scores = page_rank_scores(*view, PageRankConfig{0.85, 30, 0.0, true});
    double sum = 0;
    for (double s : scores) sum += s;
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

}  // namespace
}  // namespace kestravel
