// What a repeated algorithm call costs with the graph-view cache: the view
// built from the store (with and without weights), a cache hit, the
// algorithms the procedures run, and the procedures called through the
// query engine with the view cached (so that each figure is the procedure's
// own cost beside the algorithm's), on a generated store (default 1,000,000
// nodes and 5,000,000 relationships of type R with a Float weight "w"). The
// statements differ in what the rows carry (no YIELD, the number alone,
// node and number) and in what reads them (count(*), a sum, ORDER BY with
// LIMIT).
//
// Options: --nodes N --edges M --runs R. Each figure is the median of R
// runs (a cache miss is timed once).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "algo/community.h"
#include "algo/graph_view_builder.h"
#include "algo/pagerank.h"
#include "algo/pathfinding.h"
#include "algo/view_cache.h"
#include "run_statement.h"

namespace {

using namespace kestravel;

struct Options {
  uint64_t nodes = 1'000'000;
  uint64_t edges = 5'000'000;
  int runs = 3;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "missing value after " << arg << "\n";
      std::exit(2);
    }
    const std::string value = argv[++i];
    if (arg == "--nodes") o.nodes = std::stoull(value);
    else if (arg == "--edges") o.edges = std::stoull(value);
    else if (arg == "--runs") o.runs = std::max(1, std::stoi(value));
    else {
      std::cerr << "unknown option " << arg << "\n";
      std::exit(2);
    }
  }
  return o;
}

// The median of `runs` timings of f, in milliseconds.
double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto stop = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void load(GraphStore& store, const Options& o) {
  std::mt19937_64 rng(7);
  std::vector<NodeId> nodes;
  nodes.reserve(o.nodes);
  for (uint64_t i = 0; i < o.nodes; ++i) nodes.push_back(store.create_node("N"));
  std::vector<GraphStore::NewEdge> edges;
  edges.reserve(o.edges);
  for (uint64_t i = 0; i < o.edges; ++i) edges.push_back({nodes[rng() % o.nodes], nodes[rng() % o.nodes], "R"});
  auto ids = store.create_edges(edges);
  if (!ids) std::exit(1);
  std::uniform_real_distribution<double> weight(0.5, 10.0);
  for (EdgeId id : *ids) (void)store.set_edge_property(id, "w", PropertyValue(weight(rng)));
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  GraphStore store;
  load(store, o);
  std::printf("store: %llu nodes, %llu relationships\n", static_cast<unsigned long long>(store.node_count()),
              static_cast<unsigned long long>(store.edge_count()));

  auto row = [](const char* what, double ms) { std::printf("%-60s %10.1f ms\n", what, ms); };
  row("view from the store", median_ms(o.runs, [&] { build_graph_view(store, std::nullopt, std::nullopt, std::nullopt); }));
  row("weighted view from the store", median_ms(o.runs, [&] { build_graph_view(store, std::nullopt, std::nullopt, "w"); }));

  GraphViewCache cache;
  std::shared_ptr<const GraphView> plain, weighted;
  row("cache miss (weighted)", median_ms(1, [&] { weighted = cache.view(store, std::nullopt, std::nullopt, "w"); }));
  plain = cache.view(store, std::nullopt, std::nullopt, std::nullopt);
  row("cache hit", median_ms(o.runs, [&] { cache.view(store, std::nullopt, std::nullopt, std::nullopt); }));

  row("weakly connected components", median_ms(o.runs, [&] { weakly_connected_components(*plain); }));
  const PageRankConfig config{.damping = 0.85, .max_iterations = 20, .tolerance = 0.0001, .distribute_dangling = true};
  row("PageRank (20 iterations)", median_ms(o.runs, [&] { page_rank_scores(*plain, config); }));
  const NodeId source = plain->node_ids.front();
  const NodeId target = plain->node_ids.back();
  row("breadth-first shortest path", median_ms(o.runs, [&] { bfs_shortest_path(*plain, source, target); }));
  row("Dijkstra shortest path", median_ms(o.runs, [&] { dijkstra_shortest_path(*weighted, source, target); }));

  // The procedures through the engine, on the cached view.
  (void)shared_graph_view_cache().view(store, std::nullopt, std::nullopt, std::nullopt);
  QueryEngine engine;
  const char* statements[] = {
      "CALL algo.wcc() RETURN count(*)",
      "CALL algo.wcc() YIELD componentId RETURN count(*)",
      "CALL algo.wcc() YIELD node, componentId RETURN count(*)",
      "CALL algo.wcc() YIELD componentId RETURN sum(componentId)",
      "CALL algo.pageRank() YIELD node, score RETURN count(*)",
      "CALL algo.pageRank() YIELD node, score RETURN node, score ORDER BY score DESC LIMIT 10",
  };
  for (const char* text : statements) {
    bench::run_statement(engine, store, text);
    row(text, median_ms(o.runs, [&] { bench::run_statement(engine, store, text); }));
  }
  return 0;
}
