// PageRank by the power method over a GraphView. Rank flows along edges in
// their stored direction; every out-edge of a node carries the same share
// (weights play no part).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "algo/common.h"
#include "algo/graph_view.h"

namespace kestravel {

struct PageRankConfig {
  double damping = 0.85;
  uint64_t max_iterations = 20;
  // Stop once one iteration changes the scores by less than this, summed.
  double tolerance = 1e-6;
  // Spread the rank of nodes without out-edges over all nodes.
  bool distribute_dangling = true;
};

// The most iterations a PageRank request may ask for.
inline constexpr uint64_t kMaxPageRankIterations = 10000;

// The bounds of a PageRank request, one rule for every caller (the
// algo.pageRank procedure and the client's page_rank method), checked before
// any work: "PageRank iterations must be at most 10000, got {}" and
// "PageRank tolerance must be 0 or more, got {}" (a NaN tolerance included),
// in that order. Within them a run ends after at most 10000 passes.
std::expected<void, std::string> check_page_rank_config(const PageRankConfig& config);

// Scores by dense index. `stop` is asked before every iteration; once it
// answers yes, the scores of the iterations done are returned.
std::vector<double> page_rank_scores(const GraphView& view, const PageRankConfig& config,
                                     const StopCheck& stop = {});

// Scores keyed by node id, one entry per node of the view.
absl::flat_hash_map<NodeId, double> compute_page_rank(const GraphView& view,
                                                      const PageRankConfig& config,
                                                      const StopCheck& stop = {});

}  // namespace kestravel
