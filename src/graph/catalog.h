// GraphCatalog: schema statistics that the store keeps up to date as the
// graph changes: node counts per label and, per (source label, relationship
// type, target label) triple, relationship counts and average degrees. The
// cost-based plan enumerator reads the degree estimates.
//
// The catalog never reads the store; it only learns what the store tells it
// through the record_* calls. It has no lock: the store calls it under its
// own exclusive access, and the estimates run under the store's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "graph/ids.h"
#include "graph/node.h"

namespace kestravel {

// A (source label, relationship type, target label) triple; all three are
// compared byte for byte.
struct CatalogTriple {
  std::string source_label;
  std::string edge_type;
  std::string target_label;

  friend bool operator==(const CatalogTriple&, const CatalogTriple&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const CatalogTriple& t) {
    return H::combine(std::move(h), t.source_label, t.edge_type, t.target_label);
  }
};

struct TripleStats {
  uint64_t count = 0;            // recorded relationships of the triple
  double avg_out_degree = 0.0;   // count / distinct_sources
  double avg_in_degree = 0.0;    // count / distinct_targets
  uint64_t distinct_sources = 0;
  uint64_t distinct_targets = 0;
};

class GraphCatalog {
 public:
  using DegreeMap = absl::flat_hash_map<NodeId, uint64_t>;

  GraphCatalog() = default;

  // --- recording (called by the store) -----------------------------------

  // The label's count rises by 1 (a new label enters with 1). Call on node
  // creation with its label and on every add_label, also when the node
  // already had the label.
  void record_label_added(std::string_view label);
  // The label's count falls by 1, never below 0; the entry stays, also at 0.
  // A label never added changes nothing.
  void record_label_removed(std::string_view label);

  // Records one relationship under every (source label, target label) pair,
  // source labels outermost. Nothing is recorded when either list is empty.
  void record_edge_created(NodeId source, std::span<const Label> source_labels,
                           std::string_view edge_type, NodeId target,
                           std::span<const Label> target_labels);
  void record_edge_created(NodeId source, const LabelSet& source_labels,
                           std::string_view edge_type, NodeId target,
                           const LabelSet& target_labels);

  // Subtracts one relationship from the triples of the labels given (the
  // catalog keeps no record of the labels a relationship was created
  // under). A triple whose count reaches 0 is removed. Nothing changes when
  // either list is empty.
  void record_edge_deleted(NodeId source, std::span<const Label> source_labels,
                           std::string_view edge_type, NodeId target,
                           std::span<const Label> target_labels);
  void record_edge_deleted(NodeId source, const LabelSet& source_labels,
                           std::string_view edge_type, NodeId target,
                           const LabelSet& target_labels);

  // Empties all four maps (store clear).
  void clear();

  // --- reading ------------------------------------------------------------

  // Sum of avg_out_degree over all triples with this source label and type,
  // whatever their target label; 1.0 when none matches.
  double estimate_out_degree(std::string_view source_label, std::string_view edge_type) const;
  // Sum of avg_in_degree over all triples with this target label and type;
  // 1.0 when none matches.
  double estimate_in_degree(std::string_view target_label, std::string_view edge_type) const;

  // The label's count; nullopt when the label was never recorded.
  std::optional<uint64_t> label_count(std::string_view label) const;
  // The triple's statistics; nullopt when the triple has no relationship.
  std::optional<TripleStats> triple_stats(std::string_view source_label,
                                          std::string_view edge_type,
                                          std::string_view target_label) const;

  // The raw maps (no defined iteration order).
  const absl::flat_hash_map<std::string, uint64_t, StringHash, std::equal_to<>>& label_counts() const { return label_counts_; }
  const absl::flat_hash_map<CatalogTriple, TripleStats>& all_triple_stats() const {
    return triple_stats_;
  }

 private:
  void add_edge(NodeId source, std::string_view s, std::string_view type, NodeId target,
                std::string_view t);
  void remove_edge(NodeId source, std::string_view s, std::string_view type, NodeId target,
                   std::string_view t);

  absl::flat_hash_map<std::string, uint64_t, StringHash, std::equal_to<>> label_counts_;
  absl::flat_hash_map<CatalogTriple, TripleStats> triple_stats_;
  absl::flat_hash_map<CatalogTriple, DegreeMap> source_degrees_;
  absl::flat_hash_map<CatalogTriple, DegreeMap> target_degrees_;
};

}  // namespace kestravel
