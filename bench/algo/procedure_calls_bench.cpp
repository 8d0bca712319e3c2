// What the graph-algorithm procedures cost through the query engine beside
// the algorithm alone, on a generated store (default 1,000,000 nodes and
// 5,000,000 relationships of type R): the view is cached before the first
// timing, so every figure is a repeated call, and the statements differ
// only in what the rows carry (no YIELD, the number alone, node and number)
// and in what reads them (count(*), a sum, ORDER BY with LIMIT).
//
// Options: --nodes N --edges M --runs R. Prints the median of R runs.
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
#include "algo/pagerank.h"
#include "algo/view_cache.h"
#include "query/engine/engine.h"

namespace {

using namespace kestravel;

struct Options {
  uint64_t nodes = 1'000'000;
  uint64_t edges = 5'000'000;
  int runs = 5;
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
  if (!store.create_edges(edges)) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  GraphStore store;
  load(store, o);
  std::printf("store: %llu nodes, %llu relationships; median of %d runs\n",
              static_cast<unsigned long long>(store.node_count()),
              static_cast<unsigned long long>(store.edge_count()), o.runs);

  QueryEngine engine;
  auto run = [&](const std::string& text) {
    auto result = engine.execute(text, store);
    if (!result) {
      std::cerr << text << ": " << result.error().to_string() << "\n";
      std::exit(1);
    }
  };
  auto row = [](const std::string& what, double ms) { std::printf("%-72s %9.1f ms\n", what.c_str(), ms); };

  const std::shared_ptr<const GraphView> view =
      shared_graph_view_cache().view(store, std::nullopt, std::nullopt, std::nullopt);
  const PageRankConfig config{.damping = 0.85, .max_iterations = 20, .tolerance = 0.0001, .distribute_dangling = true};
  row("weakly_connected_components (alone)", median_ms(o.runs, [&] { weakly_connected_components(*view); }));
  row("page_rank_scores (alone)", median_ms(o.runs, [&] { page_rank_scores(*view, config); }));
  row("compute_page_rank (alone)", median_ms(o.runs, [&] { compute_page_rank(*view, config); }));

  const char* statements[] = {
      "CALL algo.wcc() RETURN count(*)",
      "CALL algo.wcc() YIELD componentId RETURN count(*)",
      "CALL algo.wcc() YIELD node, componentId RETURN count(*)",
      "CALL algo.wcc() YIELD componentId RETURN sum(componentId)",
      "CALL algo.pageRank() YIELD node, score RETURN count(*)",
      "CALL algo.pageRank() YIELD node, score RETURN node, score ORDER BY score DESC LIMIT 10",
  };
  for (const char* text : statements) {
    run(text);
    row(text, median_ms(o.runs, [&] { run(text); }));
  }
  return 0;
}
