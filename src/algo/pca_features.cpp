/*
 * Turns node properties into a dense matrix of doubles and hands it to run_pca. A request without
 * properties or without nodes is answered before the analysis, which therefore gets at least one
 * row and one column. A stop travels as the outer error of the Stoppable, a refusal as the error
 * of the expected inside it, so callers unwrap two layers.
 */
#include "algo/pca_features.h"

namespace kestravel {

Stoppable<std::vector<std::vector<double>>> pca_feature_rows(const GraphStore& store,
                                                             std::optional<std::string_view> label,
                                                             std::span<const std::string> properties,
                                                             const StopCheck& stop) {
  StopGate gate(stop);
  const std::vector<const Node*> nodes = label ? store.nodes_by_label(*label) : store.all_nodes();
  std::vector<std::vector<double>> rows;
  rows.reserve(nodes.size());
  // Comparing with the last node kept is enough because ascending id order puts records of one id
  // side by side.
  const Node* previous = nullptr;
  for (const Node* node : nodes) {
    // Each id gives one row, even should the table hold several records of it.
    if (!label && previous != nullptr && previous->id == node->id) continue;
    // Charged before the row is read: with 3 properties a node costs 4 steps. A stop discards the
    // rows gathered so far.
    if (gate.steps(1 + properties.size())) return std::unexpected(Stopped{});
    previous = node;
    std::vector<double>& row = rows.emplace_back();
    row.reserve(properties.size());
    for (const std::string& name : properties) {
      const PropertyValue* value = node->get_property(name);
      // Exactly one branch pushes, which keeps the columns aligned: Float 1.5, Integer 3 and a
      // missing property give 1.5, 3.0, 0.0.
      if (value != nullptr && value->is_float()) row.push_back(value->as_float());
      else if (value != nullptr && value->is_integer())
        row.push_back(static_cast<double>(value->as_integer()));
      else row.push_back(0.0);
    }
  }
  return rows;
}

Stoppable<std::expected<PcaResult, std::string>> node_property_pca(const GraphStore& store,
                                                                   std::optional<std::string_view> label,
                                                                   std::span<const std::string> properties,
                                                                   const PcaConfig& config, const StopCheck& stop) {
  using Outcome = std::expected<PcaResult, std::string>;
  if (properties.empty()) return Outcome(std::unexpect, "PCA requires at least one feature");
  auto read = pca_feature_rows(store, label, properties, stop);
  if (!read) return std::unexpected(Stopped{});
  const std::vector<std::vector<double>>& rows = *read;
  if (rows.empty()) {
    PcaResult empty;
    empty.mean.assign(properties.size(), 0.0);
    empty.std_dev.assign(properties.size(), 1.0);
    empty.n_samples = 0;
    empty.n_features = properties.size();
    return Outcome(std::move(empty));
  }
  return run_pca(rows, config, stop);
}

}  // namespace kestravel
