/*
 * Scores start uniform and are rebuilt from the previous pass until they settle or the iteration
 * limit is reached. Each pass gathers the rank of nodes without out-edges, splits the other scores
 * into per-edge shares, then pulls those shares along in-edges into a second vector, so a pass
 * never reads its own output. The keyed variant relabels the dense result. Neither scoring
 * function calls the config check.
 */
#include "algo/pagerank.h"

#include <algorithm>
#include <cmath>

namespace kestravel {

std::expected<void, std::string> check_page_rank_config(std::string_view caller, ArgumentPlace place,
                                                        const PageRankConfig& config) {
  // Binds by position: reordering kPageRankOptions would silently check settings against the wrong
  // bounds.
  const auto& [iterations, damping, tolerance] = kPageRankOptions;
  if (auto ok = check_bounds(caller, place, iterations, config.max_iterations); !ok) return ok;
  if (auto ok = check_bounds(caller, place, damping, config.damping); !ok) return ok;
  return check_bounds(caller, place, tolerance, config.tolerance);
}

Stoppable<std::vector<double>> page_rank_scores(const GraphView& view, const PageRankConfig& config,
                                                const StopCheck& stop) {
  const uint64_t n = view.node_count;
  if (n == 0) return std::vector<double>();
  StopGate gate(stop);
  const double nf = static_cast<double>(n);
  const double d = config.damping;
  const double teleport = (1.0 - d) / nf;

  std::vector<double> score(n, 1.0 / nf);
  std::vector<double> next(n);
  // score(j) / out_degree(j), computed once per node and iteration; nodes
  // without out-edges contribute nothing through edges.
  std::vector<double> share(n);

  for (uint64_t iteration = 0; iteration < config.max_iterations; ++iteration) {
    if (gate.ask()) return std::unexpected(Stopped{});
    double dangling = 0.0;
    // Without this, the rank held by nodes without out-edges is lost and the scores sum to less
    // than 1.
    if (config.distribute_dangling) {
      for (uint64_t j = 0; j < n; ++j) {
        if (view.out_degree(j) == 0) dangling += score[j];
      }
      dangling /= nf;
    }
    for (uint64_t j = 0; j < n; ++j) {
      const uint64_t degree = view.out_degree(j);
      share[j] = degree == 0 ? 0.0 : score[j] / static_cast<double>(degree);
    }
    double change = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
      double total = 0.0;
      const uint64_t begin = view.in_offsets[i], end = view.in_offsets[i + 1];
      // The extra 1 makes nodes without in-edges count as work too.
      if (gate.steps(1 + end - begin)) return std::unexpected(Stopped{});
      for (uint64_t p = begin; p < end; ++p) total += share[view.in_sources[p]];
      // For a single edge 0 -> 1 and damping 0.85, the first pass gives 0.25 * 0.85 + 0.075 =
      // 0.2875 and 0.75 * 0.85 + 0.075 = 0.7125.
      next[i] = (total + dangling) * d + teleport;
      change += std::abs(next[i] - score[i]);
    }
    std::copy(next.begin(), next.end(), score.begin());
    // Strict, so a tolerance of 0 runs every iteration.
    if (config.tolerance > change) break;
  }
  return score;
}

Stoppable<FirmHashMap<NodeId, double>> compute_page_rank(const GraphView& view,
                                                                 const PageRankConfig& config,
                                                                 const StopCheck& stop) {
  auto scores = page_rank_scores(view, config, stop);
  if (!scores) return std::unexpected(Stopped{});
  const std::vector<double>& score = *scores;
  FirmHashMap<NodeId, double> result;
  result.reserve(view.node_count);
  for (uint64_t i = 0; i < score.size(); ++i) result.emplace(view.node_ids[i], score[i]);
  return result;
}

}  // namespace kestravel
