// Graph algorithms on a generated graph of 1,000,000 nodes and 5,000,000
// relationships, timed against igraph on the very same graph.
//
// The program generates the graph, writes its edge list (dense indexes,
// binary) so that igraph can load it, times our view build and each
// algorithm, then runs bench/algo/igraph_reference.py with the project's
// Python and prints both sets of times side by side, with the ratio
// ours / igraph and a check that both found the same answers.
//
// It also loads the graph into a GraphStore (every relationship of type R
// with its weight in the property "w") and times the view build from the
// store, as the algorithm callers do it, and the procedures called through
// the query engine (CALL algo.pageRank / algo.wcc / algo.shortestPath): the
// first call, which builds the view (the view cache is emptied before it),
// and a repeated call, which finds it in the cache, beside the algorithm
// alone on the store's view.
//
// Options: --nodes N --edges M --runs R --dir DIR --no-igraph --no-store
// Environment: KESTRAVEL_PYTHON overrides the Python interpreter.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/community.h"
#include "algo/graph_view.h"
#include "algo/graph_view_builder.h"
#include "algo/pagerank.h"
#include "algo/pathfinding.h"
#include "algo/view_cache.h"
#include "query/engine/engine.h"
#include "run_statement.h"

namespace {

using namespace kestravel;
using nlohmann::json;
namespace fs = std::filesystem;

struct Options {
  uint64_t nodes = 1'000'000;
  uint64_t edges = 5'000'000;
  int runs = 3;
  fs::path dir = fs::temp_directory_path() / "kestravel_algo_bench";
  bool igraph = true;
  bool store = true;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "missing value after " << arg << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--nodes") o.nodes = std::stoull(next());
    else if (arg == "--edges") o.edges = std::stoull(next());
    else if (arg == "--runs") o.runs = std::max(1, std::stoi(next()));
    else if (arg == "--dir") o.dir = next();
    else if (arg == "--no-igraph") o.igraph = false;
    else if (arg == "--no-store") o.store = false;
    else {
      std::cerr << "unknown option " << arg << "\n";
      std::exit(2);
    }
  }
  return o;
}

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

template <class F>
double best_of(int runs, F&& f) {
  double best = INFINITY;
  for (int r = 0; r < runs; ++r) {
    const double start = now_ms();
    f();
    best = std::min(best, now_ms() - start);
  }
  return best;
}

// Half the edges join a node to one of its next eight neighbours (giving
// triangles and long strongly connected stretches), half are uniform.
struct Generated {
  std::vector<uint64_t> sources, targets;
  std::vector<double> weights;
};

Generated generate(uint64_t n, uint64_t m) {
  std::mt19937_64 gen(20240611);
  std::uniform_int_distribution<uint64_t> node(0, n - 1);
  std::uniform_int_distribution<uint64_t> near(1, 8);
  std::uniform_real_distribution<double> weight(0.1, 10.0);
  std::bernoulli_distribution local(0.5);
  Generated g;
  g.sources.resize(m);
  g.targets.resize(m);
  g.weights.resize(m);
  for (uint64_t e = 0; e < m; ++e) {
    const uint64_t s = node(gen);
    g.sources[e] = s;
    g.targets[e] = local(gen) ? (s + near(gen)) % n : node(gen);
    g.weights[e] = weight(gen);
  }
  return g;
}

void write_files(const Options& o, const Generated& g, const std::vector<std::pair<uint64_t, uint64_t>>& pairs) {
  fs::create_directories(o.dir);
  {
    std::vector<uint32_t> flat(2 * g.sources.size());
    for (size_t e = 0; e < g.sources.size(); ++e) {
      flat[2 * e] = static_cast<uint32_t>(g.sources[e]);
      flat[2 * e + 1] = static_cast<uint32_t>(g.targets[e]);
    }
    std::ofstream out(o.dir / "edges.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(flat.data()),
              static_cast<std::streamsize>(flat.size() * sizeof(uint32_t)));
  }
  {
    std::ofstream out(o.dir / "weights.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(g.weights.data()),
              static_cast<std::streamsize>(g.weights.size() * sizeof(double)));
  }
  json meta{{"nodes", o.nodes}, {"edges", o.edges}, {"runs", o.runs}, {"pairs", json::array()}};
  for (auto [s, t] : pairs) meta["pairs"].push_back({s, t});
  std::ofstream(o.dir / "meta.json") << meta.dump();
}

// The checkout: from this file's path when the compiler recorded an
// absolute one, else the working directory (scripts/bench runs from the
// checkout; a compiler cache may record paths relative to the build).
fs::path repo_root() {
  const fs::path from_source = fs::path(__FILE__).parent_path().parent_path().parent_path();
  if (from_source.is_absolute() && fs::exists(from_source / "bench" / "algo")) return from_source;
  return fs::current_path();
}

std::optional<json> run_igraph(const Options& o) {
  const char* env = std::getenv("KESTRAVEL_PYTHON");
  const std::string python = env ? env : (repo_root() / ".venv" / "bin" / "python").string();
  const std::string script = (repo_root() / "bench" / "algo" / "igraph_reference.py").string();
  const std::string command = "'" + python + "' '" + script + "' '" + o.dir.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  if (pclose(pipe) != 0) return std::nullopt;
  try {
    return json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::cout << "Generating " << o.nodes << " nodes and " << o.edges << " relationships\n";
  const Generated g = generate(o.nodes, o.edges);

  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  {
    std::mt19937_64 gen(7);
    std::uniform_int_distribution<uint64_t> node(0, o.nodes - 1);
    for (int i = 0; i < 10; ++i) pairs.emplace_back(node(gen), node(gen));
  }
  write_files(o, g, pairs);
  std::cout << "Edge list written to " << o.dir.string() << "\n";

  std::vector<NodeId> ids(o.nodes);
  for (uint64_t i = 0; i < o.nodes; ++i) ids[i] = NodeId{i + 1};
  std::vector<ViewEdge> edges(o.edges);
  for (uint64_t e = 0; e < o.edges; ++e) {
    edges[e] = {ids[g.sources[e]], ids[g.targets[e]], g.weights[e]};
  }

  json ours;
  GraphView view;
  ours["build"]["ms"] = best_of(o.runs, [&] { view = *make_graph_view(ids, edges, true); });

  PageRankConfig twenty{0.85, 20, 0.0, true};
  FirmHashMap<NodeId, double> ranks;
  ours["pagerank"]["ms"] = best_of(o.runs, [&] { ranks = compute_page_rank(view, twenty); });
  double rank_sum = 0.0;
  for (const auto& [id, score] : ranks) rank_sum += score;
  ours["pagerank"]["sum"] = rank_sum;

  ComponentsResult weak, strong;
  ours["wcc"]["ms"] = best_of(o.runs, [&] { weak = weakly_connected_components(view); });
  ours["wcc"]["count"] = weak.components.size();
  ours["scc"]["ms"] = best_of(o.runs, [&] { strong = strongly_connected_components(view); });
  ours["scc"]["count"] = strong.components.size();

  std::vector<int64_t> hops;
  ours["bfs"]["ms"] = best_of(o.runs, [&] {
    hops.clear();
    for (auto [s, t] : pairs) {
      auto path = bfs_shortest_path(view, ids[s], ids[t]);
      hops.push_back(path ? static_cast<int64_t>(path->distance) : -1);
    }
  });
  ours["bfs"]["hops"] = hops;

  std::vector<double> costs;
  ours["dijkstra"]["ms"] = best_of(o.runs, [&] {
    costs.clear();
    for (auto [s, t] : pairs) {
      auto path = dijkstra_shortest_path(view, ids[s], ids[t]);
      costs.push_back(path ? path->distance : -1.0);
    }
  });
  ours["dijkstra"]["costs"] = costs;

  uint64_t triangles = 0;
  ours["triangles"]["ms"] = best_of(o.runs, [&] { triangles = count_triangles(view); });
  ours["triangles"]["count"] = triangles;

  if (o.store) {
    std::cout << "Loading the graph into a store...\n";
    GraphStore store;
    const double start = now_ms();
    for (uint64_t i = 0; i < o.nodes; ++i) store.create_node("N");
    for (uint64_t e = 0; e < o.edges; ++e) {
      PropertyMap properties;
      properties.emplace("w", PropertyValue(g.weights[e]));
      auto created = store.create_edge_with(NodeId{g.sources[e] + 1}, NodeId{g.targets[e] + 1},
                                            EdgeType("R"), std::move(properties));
      if (!created) {
        std::cerr << "store load failed\n";
        return 1;
      }
    }
    std::printf("store loaded in %.1f ms\n", now_ms() - start);
    GraphView from_store;
    ours["store_build"]["ms"] = best_of(o.runs, [&] {
      from_store = build_graph_view(store, std::nullopt, std::nullopt, "w");
    });
    ours["store_build_plain"]["ms"] = best_of(o.runs, [&] {
      from_store = build_graph_view(store, std::nullopt, std::nullopt, std::nullopt);
    });

    // The procedures through the engine. Each statement counts its rows, so
    // that every row the procedure makes is pulled.
    QueryEngine engine;
    auto run = [&](const std::string& text) { bench::run_statement(engine, store, text); };
    auto time_call = [&](const char* key, const std::string& text, double alone_ms) {
      shared_graph_view_cache().forget(store);
      const double start = now_ms();
      run(text);  // first call: builds the view
      ours[key]["first_ms"] = now_ms() - start;
      ours[key]["ms"] = best_of(o.runs, [&] { run(text); });
      ours[key]["alone_ms"] = alone_ms;
    };
    const PageRankConfig procedure_config{0.85, 20, 0.0001, true};
    time_call("call_pagerank", "CALL algo.pageRank() YIELD node, score RETURN count(*)",
              best_of(o.runs, [&] { ranks = compute_page_rank(from_store, procedure_config); }));
    time_call("call_wcc", "CALL algo.wcc() YIELD componentId RETURN count(*)",
              best_of(o.runs, [&] { weak = weakly_connected_components(from_store); }));
    std::string paths;
    for (auto [s, t] : pairs) {
      paths += (paths.empty() ? "" : " UNION ALL ");
      paths += "CALL algo.shortestPath(" + std::to_string(s + 1) + ", " + std::to_string(t + 1) +
               ") YIELD cost RETURN cost";
    }
    time_call("call_bfs", paths, best_of(o.runs, [&] {
                for (auto [s, t] : pairs) bfs_shortest_path(from_store, ids[s], ids[t]);
              }));
    // The same pairs as a shortestPath pattern: no view, the store's
    // adjacency read in place (the two ends are found by scans).
    std::string patterns;
    for (auto [s, t] : pairs) {
      patterns += (patterns.empty() ? "" : " UNION ALL ");
      patterns += "MATCH p = shortestPath((a)-[:R*]->(b)) WHERE id(a) = " + std::to_string(s + 1) +
                  " AND id(b) = " + std::to_string(t + 1) + " RETURN length(p) AS hops";
    }
    time_call("match_shortest", patterns, ours["call_bfs"]["alone_ms"].get<double>());
  }

  std::optional<json> theirs;
  if (o.igraph) {
    std::cout << "Running igraph on the same graph...\n";
    theirs = run_igraph(o);
    if (!theirs) std::cout << "igraph run failed; showing our times only\n";
  }

  auto agree = [&](const std::string& name) -> std::string {
    if (!theirs) return "";
    const json& a = ours[name];
    const json& b = (*theirs)[name];
    if (name == "pagerank") return std::abs(a["sum"].get<double>() - b["sum"].get<double>()) < 1e-6 ? "sums 1" : "sum differs";
    if (name == "wcc" || name == "scc") return a["count"] == b["count"] ? "same count " + a["count"].dump() : "COUNT DIFFERS";
    if (name == "bfs") return a["hops"] == b["hops"] ? "same hops" : "HOPS DIFFER";
    if (name == "triangles") return a["count"] == b["count"] ? "same count " + a["count"].dump() : "COUNT DIFFERS";
    if (name == "dijkstra") {
      const auto x = a["costs"].get<std::vector<double>>(), y = b["costs"].get<std::vector<double>>();
      bool same = x.size() == y.size();
      for (size_t i = 0; same && i < x.size(); ++i) same = std::abs(x[i] - y[i]) <= 1e-9 * std::max(1.0, std::abs(y[i]));
      return same ? "same costs" : "COSTS DIFFER";
    }
    return "";
  };

  std::printf("\n%-22s %12s %12s %8s  %s\n", "algorithm", "ours ms", "igraph ms", "ratio", "check");
  const std::pair<const char*, const char*> rows[] = {
      {"build", "graph view build"}, {"store_build", "view from store, w"},
      {"store_build_plain", "view from store"}, {"pagerank", "PageRank (20 it.)"}, {"wcc", "WCC"},
      {"scc", "SCC"}, {"bfs", "BFS (10 pairs)"}, {"dijkstra", "Dijkstra (10 pairs)"},
      {"triangles", "triangle count"}};
  for (auto [key, label] : rows) {
    if (!ours.contains(key)) continue;
    const double mine = ours[key]["ms"].get<double>();
    if (theirs && theirs->contains(key)) {
      const double other = (*theirs)[key]["ms"].get<double>();
      std::printf("%-22s %12.1f %12.1f %8.2f  %s\n", label, mine, other, mine / other, agree(key).c_str());
    } else {
      std::printf("%-22s %12.1f %12s %8s\n", label, mine, "-", "-");
    }
  }
  if (theirs && (*theirs)["dijkstra"].contains("overhead_ms")) {
    const double mine = ours["dijkstra"]["ms"].get<double>();
    const double net = (*theirs)["dijkstra"]["ms"].get<double>() -
                       (*theirs)["dijkstra"]["overhead_ms"].get<double>();
    std::printf("%-22s %12.1f %12.1f %8.2f  %s\n", "Dijkstra, igraph net", mine, net, mine / net,
                "igraph less its weight-list conversion");
  }
  const std::pair<const char*, const char*> calls[] = {
      {"call_pagerank", "pagerank"}, {"call_wcc", "wcc"}, {"call_bfs", "bfs"}, {"match_shortest", "bfs"}};
  if (ours.contains("call_pagerank")) {
    std::printf("\n%-22s %12s %12s %12s %12s %8s\n", "through the engine", "alone ms", "first ms", "repeat ms",
                "igraph ms", "rep/alone");
    for (auto [key, reference] : calls) {
      const json& c = ours[key];
      const double alone = c["alone_ms"].get<double>(), repeat = c["ms"].get<double>();
      const double igraph = theirs && theirs->contains(reference) ? (*theirs)[reference]["ms"].get<double>() : NAN;
      std::printf("%-22s %12.1f %12.1f %12.1f %12.1f %8.2f\n", key, alone, c["first_ms"].get<double>(), repeat,
                  igraph, repeat / alone);
    }
  }
  std::printf("\nBest of %d runs each. igraph's PageRank is its default PRPACK solve;\n"
              "its build is igraph.Graph from the loaded edge array. Our \"graph view\n"
              "build\" is from id-keyed edges with weights; the store rows build the\n"
              "view from a GraphStore, with and without the weight property.\n", o.runs);
  return 0;
}
