// Runs the graph algorithms on input given as JSON and writes their results
// as JSON.
//
//   kestravel_algo_crosscheck graph INPUT OUTPUT
//     INPUT: {"nodes": [id...], "edges": [[source, target, weight]...],
//             "pairs": [[source, target]...], "flow_pairs": [[s, t]...],
//             "pagerank": {"damping", "iterations", "tolerance"}}
//     OUTPUT: "pagerank" (score per node, in the order of "nodes"), "wcc" and
//             "scc" (member lists), "bfs" and "dijkstra" (per pair: distance
//             and path, or null), "triangles", "mst" (total and edge count),
//             "max_flow" (per flow pair).
//   kestravel_algo_crosscheck pca INPUT OUTPUT
//     INPUT: {"rows": [[...]...], "n_components", "solver": "auto" |
//             "exact" | "randomized", "max_iterations", "tolerance"}
//     OUTPUT: the fields of the PCA result.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/community.h"
#include "algo/flow.h"
#include "algo/graph_view.h"
#include "algo/mst.h"
#include "algo/pagerank.h"
#include "algo/pathfinding.h"
#include "algo/pca.h"

namespace {

using nlohmann::json;
using namespace kestravel;

// A missing path becomes JSON null, which keeps it distinct from a path of distance 0.
json path_json(const std::optional<PathResult>& path) {
  if (!path) return nullptr;
  std::vector<uint64_t> ids;
  for (NodeId id : path->path) ids.push_back(id.value);
  return json{{"distance", path->distance}, {"path", ids}};
}

json components_json(const ComponentsResult& result) {
  json out = json::array();
  for (const auto& [id, members] : result.components) {
    std::vector<uint64_t> list;
    for (NodeId node : members) list.push_back(node.value);
    out.push_back(json{{"id", id}, {"members", list}});
  }
  return out;
}

// Builds two views of the same edges: the plain one serves PageRank, components and triangles, the
// weighted one serves paths, spanning tree and flow. Missing keys throw out of here and are caught
// in main.
int run_graph(const json& input, json& output) {
  std::vector<NodeId> nodes;
  for (uint64_t id : input.at("nodes")) nodes.push_back(NodeId{id});
  std::vector<ViewEdge> edges;
  for (const json& e : input.at("edges")) {
    // All three elements are required, even though one of the views is built without weights; a
    // shorter array throws.
    edges.push_back({NodeId{e.at(0).get<uint64_t>()}, NodeId{e.at(1).get<uint64_t>()},
                     e.at(2).get<double>()});
  }
  auto plain = make_graph_view(nodes, edges, false);
  auto weighted = make_graph_view(nodes, edges, true);
  if (!plain || !weighted) {
    // Picks the view that failed, as only a failed one has an error to read; if both failed, the
    // plain view's error is shown.
    std::cerr << (plain ? weighted.error() : plain.error()) << "\n";
    return 1;
  }

  PageRankConfig config;
  const json& pr = input.at("pagerank");
  config.damping = pr.at("damping").get<double>();
  // Read as signed so that a negative count reaches the conversion as negative instead of wrapping
  // to a huge unsigned number.
  config.max_iterations = iteration_count_from_signed(pr.at("iterations").get<int64_t>());
  config.tolerance = pr.at("tolerance").get<double>();
  // Fixed here rather than taken from the input, so reference scores have to treat dangling nodes
  // the same way.
  config.distribute_dangling = true;
  output["pagerank"] = page_rank_scores(*plain, config);

  output["wcc"] = components_json(weakly_connected_components(*plain));
  output["scc"] = components_json(strongly_connected_components(*plain));
  output["triangles"] = count_triangles(*plain);

  json bfs = json::array(), dijkstra = json::array();
  for (const json& pair : input.at("pairs")) {
    const NodeId s{pair.at(0).get<uint64_t>()}, t{pair.at(1).get<uint64_t>()};
    // Each pair adds exactly one entry to both arrays, null included, so entry i answers pair i.
    bfs.push_back(path_json(bfs_shortest_path(*weighted, s, t)));
    dijkstra.push_back(path_json(dijkstra_shortest_path(*weighted, s, t)));
  }
  output["bfs"] = bfs;
  output["dijkstra"] = dijkstra;

  const MstResult tree = minimum_spanning_tree(*weighted);
  // With tied weights several minimum trees can exist, but they share one total, so the total can
  // be compared where the chosen edges could not.
  output["mst"] = json{{"total", tree.total_weight}, {"edges", tree.edges.size()}};

  json flows = json::array();
  for (const json& pair : input.at("flow_pairs")) {
    const NodeId s{pair.at(0).get<uint64_t>()}, t{pair.at(1).get<uint64_t>()};
    const auto flow = compute_max_flow(*weighted, s, t);
    flows.push_back(flow ? json(*flow) : json(nullptr));
  }
  output["max_flow"] = flows;
  return 0;
}

// Only the rows and n_components are required; absent settings fall back to 100 iterations, a
// tolerance of 1e-6 and the "auto" solver.
int run_pca_table(const json& input, json& output) {
  const auto rows = input.at("rows").get<std::vector<std::vector<double>>>();
  PcaConfig config;
  config.n_components = input.at("n_components").get<uint64_t>();
  config.max_iterations = input.value("max_iterations", uint64_t{100});
  config.tolerance = input.value("tolerance", 1e-6);
  const std::string solver = input.value("solver", std::string("auto"));
  // Any other name, "auto" or a misspelt one, leaves the solver that PcaConfig starts with.
  if (solver == "exact") config.solver = PcaExact{};
  else if (solver == "randomized") config.solver = PcaRandomized{10, 4};
  auto result = run_pca(rows, config);
  if (!result) {
    // A refused PCA counts as a result: the error goes into the output file and the status is 0,
    // whereas a failed graph view ends the run with 1.
    output["error"] = result.error();
    return 0;
  }
  output["components"] = result->components;
  output["explained_variance"] = result->explained_variance;
  output["explained_variance_ratio"] = result->explained_variance_ratio;
  output["mean"] = result->mean;
  output["n_iterations"] = result->n_iterations;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " graph|pca INPUT OUTPUT\n";
    return 2;
  }
  try {
    std::ifstream in(argv[2]);
    // An input file that cannot be opened shows up here as a parse error, which the handler below
    // turns into status 1.
    const json input = json::parse(in);
    json output;
    const std::string mode = argv[1];
    int status = mode == "graph" ? run_graph(input, output)
                 : mode == "pca" ? run_pca_table(input, output)
                                 : 2;
    // Returning before the output is opened leaves an existing file untouched when the mode is
    // unknown (2) or the graph run fails (1).
    if (status != 0) return status;
    std::ofstream out(argv[3]);
    out << output.dump();
    return out ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "crosscheck: " << e.what() << "\n";
    return 1;
  }
}
