#include "graph/catalog.h"

namespace kestravel {

namespace {

CatalogTriple make_triple(std::string_view s, std::string_view type, std::string_view t) {
  return CatalogTriple{std::string(s), std::string(type), std::string(t)};
}

}  // namespace

void GraphCatalog::record_label_added(std::string_view label) {
  auto it = label_counts_.find(label);
  if (it == label_counts_.end()) {
    label_counts_.emplace(std::string(label), 1);
  } else {
    ++it->second;
  }
}

void GraphCatalog::record_label_removed(std::string_view label) {
  auto it = label_counts_.find(label);
  if (it != label_counts_.end() && it->second > 0) --it->second;
}

void GraphCatalog::add_edge(NodeId source, std::string_view s, std::string_view type,
                            NodeId target, std::string_view t) {
  CatalogTriple triple = make_triple(s, type, t);
  DegreeMap& sources = source_degrees_[triple];
  ++sources[source];
  DegreeMap& targets = target_degrees_[triple];
  ++targets[target];
  TripleStats& stats = triple_stats_[triple];
  ++stats.count;
  stats.distinct_sources = sources.size();
  stats.distinct_targets = targets.size();
  stats.avg_out_degree = static_cast<double>(stats.count) / static_cast<double>(stats.distinct_sources);
  stats.avg_in_degree = static_cast<double>(stats.count) / static_cast<double>(stats.distinct_targets);
}

void GraphCatalog::remove_edge(NodeId source, std::string_view s, std::string_view type,
                               NodeId target, std::string_view t) {
  CatalogTriple triple = make_triple(s, type, t);
  auto drop_one = [](absl::flat_hash_map<CatalogTriple, DegreeMap>& degrees,
                     const CatalogTriple& key, NodeId id) -> uint64_t {
    auto map_it = degrees.find(key);
    if (map_it == degrees.end()) return 0;
    auto it = map_it->second.find(id);
    if (it != map_it->second.end()) {
      if (it->second <= 1) {
        map_it->second.erase(it);
      } else {
        --it->second;
      }
    }
    return map_it->second.size();
  };
  uint64_t distinct_sources = drop_one(source_degrees_, triple, source);
  uint64_t distinct_targets = drop_one(target_degrees_, triple, target);

  auto it = triple_stats_.find(triple);
  if (it == triple_stats_.end()) return;
  TripleStats& stats = it->second;
  if (stats.count > 0) --stats.count;
  stats.distinct_sources = distinct_sources;
  stats.distinct_targets = distinct_targets;
  stats.avg_out_degree = distinct_sources == 0 ? 0.0
                                               : static_cast<double>(stats.count) /
                                                     static_cast<double>(distinct_sources);
  stats.avg_in_degree = distinct_targets == 0 ? 0.0
                                              : static_cast<double>(stats.count) /
                                                    static_cast<double>(distinct_targets);
  if (stats.count == 0) {
    triple_stats_.erase(it);
    source_degrees_.erase(triple);
    target_degrees_.erase(triple);
  }
}

void GraphCatalog::record_edge_created(NodeId source, std::span<const Label> source_labels,
                                       std::string_view edge_type, NodeId target,
                                       std::span<const Label> target_labels) {
  if (source_labels.empty() || target_labels.empty()) return;
  for (const Label& s : source_labels) {
    for (const Label& t : target_labels) add_edge(source, s.name, edge_type, target, t.name);
  }
}

void GraphCatalog::record_edge_created(NodeId source, const LabelSet& source_labels,
                                       std::string_view edge_type, NodeId target,
                                       const LabelSet& target_labels) {
  if (source_labels.empty() || target_labels.empty()) return;
  for (const Label& s : source_labels) {
    for (const Label& t : target_labels) add_edge(source, s.name, edge_type, target, t.name);
  }
}

void GraphCatalog::record_edge_deleted(NodeId source, std::span<const Label> source_labels,
                                       std::string_view edge_type, NodeId target,
                                       std::span<const Label> target_labels) {
  if (source_labels.empty() || target_labels.empty()) return;
  for (const Label& s : source_labels) {
    for (const Label& t : target_labels) remove_edge(source, s.name, edge_type, target, t.name);
  }
}

void GraphCatalog::record_edge_deleted(NodeId source, const LabelSet& source_labels,
                                       std::string_view edge_type, NodeId target,
                                       const LabelSet& target_labels) {
  if (source_labels.empty() || target_labels.empty()) return;
  for (const Label& s : source_labels) {
    for (const Label& t : target_labels) remove_edge(source, s.name, edge_type, target, t.name);
  }
}

void GraphCatalog::clear() {
  label_counts_.clear();
  triple_stats_.clear();
  source_degrees_.clear();
  target_degrees_.clear();
}

double GraphCatalog::estimate_out_degree(std::string_view source_label,
                                         std::string_view edge_type) const {
  double sum = 0.0;
  bool found = false;
  for (const auto& [triple, stats] : triple_stats_) {
    if (triple.source_label == source_label && triple.edge_type == edge_type) {
      sum += stats.avg_out_degree;
      found = true;
    }
  }
  return found ? sum : 1.0;
}

double GraphCatalog::estimate_in_degree(std::string_view target_label,
                                        std::string_view edge_type) const {
  double sum = 0.0;
  bool found = false;
  for (const auto& [triple, stats] : triple_stats_) {
    if (triple.target_label == target_label && triple.edge_type == edge_type) {
      sum += stats.avg_in_degree;
      found = true;
    }
  }
  return found ? sum : 1.0;
}

std::optional<uint64_t> GraphCatalog::label_count(std::string_view label) const {
  auto it = label_counts_.find(label);
  if (it == label_counts_.end()) return std::nullopt;
  return it->second;
}

std::optional<TripleStats> GraphCatalog::triple_stats(std::string_view source_label,
                                                      std::string_view edge_type,
                                                      std::string_view target_label) const {
  auto it = triple_stats_.find(make_triple(source_label, edge_type, target_label));
  if (it == triple_stats_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestravel
