// PageRank by the power method over a GraphView. Rank flows along edges in
// their stored direction; every out-edge of a node carries the same share
// (weights play no part).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "algo/arguments.h"
#include "algo/common.h"
#include "algo/graph_view.h"
#include "graph/firm_hash_map.h"

namespace kestravel {

struct PageRankConfig {
  double damping = 0.85;
  uint64_t max_iterations = 20;
  // Stop once one iteration changes the scores by less than this, summed.
  double tolerance = 1e-6;
  // Spread the rank of nodes without out-edges over all nodes.
  bool distribute_dangling = true;
};

// The settings a caller may give PageRank, as the algo.pageRank procedure's
// options map and the client's page_rank method take them (algo/arguments.h):
// iterations an integer from 0 to kMaxPageRankIterations, damping a number
// from 0 to 1, tolerance a number of 0 or more.
inline constexpr uint64_t kMaxPageRankIterations = 10000;
inline constexpr ArgumentSpec kPageRankOptions[] = {
    {.name = "iterations", .kind = ArgumentKind::Integer, .min = 0, .max = kMaxPageRankIterations},
    {.name = "damping", .kind = ArgumentKind::Number, .min = 0, .max = 1},
    {.name = "tolerance", .kind = ArgumentKind::Number, .min = 0},
};

// A config within kPageRankOptions, checked in that order; `caller` and
// `place` name the refusal (check_bounds). Within the bounds a run ends
// after at most kMaxPageRankIterations passes.
std::expected<void, std::string> check_page_rank_config(std::string_view caller, ArgumentPlace place,
                                                        const PageRankConfig& config);

// Scores by dense index. `stop` is asked before every iteration and as it
// works (StopGate, common.h): Stopped once it said yes. The overloads
// without one never stop.
Stoppable<std::vector<double>> page_rank_scores(const GraphView& view, const PageRankConfig& config,
                                                const StopCheck& stop);

// Scores keyed by node id, one entry per node of the view.
Stoppable<FirmHashMap<NodeId, double>> compute_page_rank(const GraphView& view,
                                                                 const PageRankConfig& config,
                                                                 const StopCheck& stop);

inline std::vector<double> page_rank_scores(const GraphView& view, const PageRankConfig& config) {
  return *page_rank_scores(view, config, StopCheck{});
}
inline FirmHashMap<NodeId, double> compute_page_rank(const GraphView& view, const PageRankConfig& config) {
  return *compute_page_rank(view, config, StopCheck{});
}

}  // namespace kestravel
