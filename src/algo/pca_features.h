// PCA over node properties: one row per node, one column per property.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "algo/pca.h"
#include "graph/store.h"

namespace kestravel {

// One row per node of the label (in the label index's order), or of every
// node in ascending id order, and one column per property in the given
// order: a Float as is, an Integer converted, 0.0 for any other kind and for
// a missing property. Read under the caller's shared lock. Asks `stop` as
// it reads (StopGate, common.h): Stopped once it said yes.
Stoppable<std::vector<std::vector<double>>> pca_feature_rows(const GraphStore& store,
                                                             std::optional<std::string_view> label,
                                                             std::span<const std::string> properties,
                                                             const StopCheck& stop);
inline std::vector<std::vector<double>> pca_feature_rows(const GraphStore& store,
                                                         std::optional<std::string_view> label,
                                                         std::span<const std::string> properties) {
  return *pca_feature_rows(store, label, properties, StopCheck{});
}

// PCA of those rows. Without property names: "PCA requires at least one
// feature" before the store is read. Without nodes: an empty result (no
// components, mean all 0.0, std_dev all 1.0, n_samples 0, n_features the
// number of names) without running the analysis. Stopped as run_pca and
// pca_feature_rows are; the overload without a stop never stops.
Stoppable<std::expected<PcaResult, std::string>> node_property_pca(const GraphStore& store,
                                                                   std::optional<std::string_view> label,
                                                                   std::span<const std::string> properties,
                                                                   const PcaConfig& config, const StopCheck& stop);
inline std::expected<PcaResult, std::string> node_property_pca(const GraphStore& store,
                                                               std::optional<std::string_view> label,
                                                               std::span<const std::string> properties,
                                                               const PcaConfig& config) {
  return *node_property_pca(store, label, properties, config, StopCheck{});
}

}  // namespace kestravel
