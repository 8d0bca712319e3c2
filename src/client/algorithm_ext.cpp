#include "client/algorithm_ext.h"

#include "algo/community.h"
#include "algo/graph_view_builder.h"
#include "algo/pathfinding.h"
#include "algo/pca_features.h"
#include "algo/view_cache.h"
#include "client/graph_call.h"
#include "query/eval/deadline.h"

namespace kestravel {

namespace {

// The outcome of an algorithm asked to stop by the call's stop: its value,
// or the stop's error ("Algorithm error: Runtime error: Query cancelled"),
// so that a stopped call never passes for one that completed.
SdkError stopped_error() { return SdkError::algorithm(stopped_work_error().to_string()); }

template <typename T>
SdkResult<T> unless_stopped(Stoppable<T> outcome) {
  if (!outcome) return std::unexpected(stopped_error());
  return std::move(*outcome);
}

// Runs f(const GraphView&, const StopCheck&) under the shared lock on the
// store's view, taken from the process-wide view cache (built there when
// the store changed since the cached one, or when none is cached, hearing
// the call's stop), with the call's stop (query_stop_callback): its
// Stoppable result as above, or the stop's error when the build was
// stopped.
// Memory that runs out anywhere in it comes back as the algorithms' error
// (out_of_memory_as_error).
template <typename F>
auto on_view(const SharedGraph& graph, OptionalName label, OptionalName edge_type,
             OptionalName weight_property, F&& f) {
  return out_of_memory_as_error(SdkError::Kind::Algorithm, [&] {
    const StopCheck stop = query_stop_callback();
    return read_call(graph, SdkError::Kind::Algorithm, [&](const GraphStore& store) {
      auto view = shared_graph_view_cache().view(store, label, edge_type, weight_property, stop);
      using Result = decltype(unless_stopped(f(**view, stop)));
      if (!view) return Result(std::unexpected(stopped_error()));
      return unless_stopped(f(**view, stop));
    });
  });
}

}  // namespace

SdkResult<uint64_t> AlgorithmExt::triangle_count(OptionalName label, OptionalName edge_type) const {
  return on_view(*graph_, label, edge_type, std::nullopt,
                 [](const GraphView& view, const StopCheck& stop) { return count_triangles(view, stop); });
}

SdkResult<ComponentsResult> AlgorithmExt::wcc(OptionalName label, OptionalName edge_type) const {
  return on_view(*graph_, label, edge_type, std::nullopt, [](const GraphView& view, const StopCheck& stop) {
    return weakly_connected_components(view, stop);
  });
}

SdkResult<ComponentsResult> AlgorithmExt::scc(OptionalName label, OptionalName edge_type) const {
  return on_view(*graph_, label, edge_type, std::nullopt, [](const GraphView& view, const StopCheck& stop) {
    return strongly_connected_components(view, stop);
  });
}

SdkResult<std::optional<PathResult>> AlgorithmExt::bfs(NodeId source, NodeId target, OptionalName label,
                                                       OptionalName edge_type) const {
  return on_view(*graph_, label, edge_type, std::nullopt, [&](const GraphView& view, const StopCheck& stop) {
    return bfs_shortest_path(view, source, target, stop);
  });
}

SdkResult<std::optional<PathResult>> AlgorithmExt::dijkstra(NodeId source, NodeId target, OptionalName label,
                                                            OptionalName edge_type,
                                                            OptionalName weight_property) const {
  return on_view(*graph_, label, edge_type, weight_property, [&](const GraphView& view, const StopCheck& stop) {
    return dijkstra_shortest_path(view, source, target, stop);
  });
}

SdkResult<FirmHashMap<NodeId, double>> AlgorithmExt::page_rank(const PageRankConfig& config,
                                                                       OptionalName label,
                                                                       OptionalName edge_type) const {
  if (auto bounded = check_page_rank_config("page_rank", ArgumentPlace::Argument, config); !bounded) {
    return std::unexpected(SdkError::algorithm(std::move(bounded.error())));
  }
  return on_view(*graph_, label, edge_type, std::nullopt, [&](const GraphView& view, const StopCheck& stop) {
    return compute_page_rank(view, config, stop);
  });
}

SdkResult<PcaResult> AlgorithmExt::pca(OptionalName label, std::span<const std::string> properties,
                                       const PcaConfig& config) const {
  // The refusal of an empty feature list comes before the lock.
  if (properties.empty()) return std::unexpected(SdkError::algorithm("PCA requires at least one feature"));
  return out_of_memory_as_error(SdkError::Kind::Algorithm, [&]() -> SdkResult<PcaResult> {
    const StopCheck stop = query_stop_callback();
    auto result = read_call(*graph_, SdkError::Kind::Algorithm, [&](const GraphStore& store) {
      return unless_stopped(node_property_pca(store, label, properties, config, stop));
    });
    if (!result) return std::unexpected(std::move(result.error()));
    if (!*result) return std::unexpected(SdkError::algorithm(std::move(result->error())));
    return std::move(**result);
  });
}

}  // namespace kestravel
