// AlgorithmExt: graph algorithms run straight over an embedded client's
// store, each under the store's shared lock for its whole work (view built,
// algorithm run, view dropped). They run beside reading queries and each
// other, and wait for writes. None of them runs a statement.
//
// A label, relationship type or weight property left out means all nodes,
// all types, no weights; one that nothing carries gives an empty view, not
// an error. page_rank (arguments out of bounds) and pca fail on their
// arguments; every operation fails (SdkError::Algorithm) when its call is
// stopped while it waits for the lock or while the algorithm runs (the
// algorithms ask the call's stop as they work, query_stop_callback; the
// error carries the stop's text, "Runtime error: Query cancelled"), and in
// a forked child that inherited the graph busy (client/graph_call.h).
// Memory that runs out in the view's build, the algorithm or its result
// comes back as SdkError::OutOfMemory, "Out of memory: the call changed
// nothing" (SdkError::out_of_memory_in); no view is kept half-built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "algo/common.h"
#include "algo/pagerank.h"
#include "algo/pca.h"
#include "client/errors.h"
#include "client/shared_graph.h"
#include "graph/firm_hash_map.h"
#include "graph/ids.h"

namespace kestravel {

using OptionalName = std::optional<std::string_view>;

class AlgorithmExt {
 public:
  explicit AlgorithmExt(std::shared_ptr<SharedGraph> graph) : graph_(std::move(graph)) {}

  SdkResult<uint64_t> triangle_count(OptionalName label, OptionalName edge_type) const;
  SdkResult<ComponentsResult> wcc(OptionalName label, OptionalName edge_type) const;
  SdkResult<ComponentsResult> scc(OptionalName label, OptionalName edge_type) const;
  // None when an end is not in the view or no directed path joins them.
  SdkResult<std::optional<PathResult>> bfs(NodeId source, NodeId target, OptionalName label,
                                           OptionalName edge_type) const;
  // Weights from the relationship property; 1.0 where it is missing.
  SdkResult<std::optional<PathResult>> dijkstra(NodeId source, NodeId target, OptionalName label,
                                                OptionalName edge_type, OptionalName weight_property) const;
  // A config outside kPageRankOptions (algo/pagerank.h, the bounds of the
  // algo.pageRank procedure's options too) is refused with
  // SdkError::Algorithm carrying check_page_rank_config's text for the
  // caller "page_rank" ("page_rank: argument damping must be a number from
  // 0 to 1, got 1.5"), before the lock is taken.
  SdkResult<FirmHashMap<NodeId, double>> page_rank(const PageRankConfig& config,
                                                           OptionalName label,
                                                           OptionalName edge_type) const;
  // One row per node (of the label, or every node), one column per property
  // (Float as is, Integer converted, 0.0 otherwise). No property names:
  // SdkError::Algorithm "PCA requires at least one feature", the store
  // unread. No nodes: an empty result with mean 0.0 and std_dev 1.0 per
  // property, without running the analysis.
  SdkResult<PcaResult> pca(OptionalName label, std::span<const std::string> properties,
                           const PcaConfig& config) const;

 private:
  std::shared_ptr<SharedGraph> graph_;
};

}  // namespace kestravel
