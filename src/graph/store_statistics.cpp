// GraphStore::compute_statistics: counts from set sizes and list lengths,
// per-(label, property) figures from a sample of up to 1000 nodes per label,
// spread evenly over the label's ids in ascending order.
#include <algorithm>

#include "graph/firm_hash_map.h"
#include "graph/hasher.h"
#include "graph/store.h"

namespace kestravel {
namespace {

// Totals and counts are read straight from the store's record counters and index sizes, so they
// cost no node visits. Property figures take a second pass over the labels: each sampled node adds
// to one tally per key, and the label's tallies then become its property entries.
constexpr uint64_t kSampleSize = 1000;

}  // namespace

GraphStatistics GraphStore::compute_statistics() const {
  GraphStatistics stats;
  stats.total_nodes = node_records_;
  stats.total_edges = edge_records_;
  stats.label_counts.reserve(label_index_.size());
  for (const auto& [label, ids] : label_index_) stats.label_counts.emplace(label, ids.size());
  stats.edge_type_counts.reserve(edge_type_index_.size());
  for (const auto& [type, entry] : edge_type_index_) {
    stats.edge_type_counts.emplace(type, entry.ids.size());
  }

  // Firm tables, as the statistics' own (graph/statistics.h).
  struct KeyTally {
    uint64_t holders = 0;
    // Holds hashes in place of values, so two values with the same hash count as one.
    FirmHashSet<uint64_t> hashes;
  };
  for (const auto& [label, ids] : label_index_) {
    if (ids.empty()) continue;
    const uint64_t sample = std::min<uint64_t>(ids.size(), kSampleSize);
    FirmHashMap<std::string, KeyTally> tallies;
    ids.for_each_spread(sample, [&](NodeId id) {
      const Node* node = get_node(id);
      // An id skipped here still counts in the sample, which raises the null fraction of the
      // label's keys.
      if (node == nullptr) return;
      for (const auto& [key, value] : node->properties()) {
        KeyTally& t = tallies[key];
        ++t.holders;
        FixedHasher hasher;
        value.hash(hasher);
        t.hashes.insert(hasher.finish());
      }
    });
    for (auto& [key, t] : tallies) {
      PropertyStats ps;
      ps.distinct_count = t.hashes.size();
      ps.selectivity = ps.distinct_count == 0 ? 1.0 : 1.0 / static_cast<double>(ps.distinct_count);
      // With 1000 sampled and 250 holders this gives 0.75; a key that no sampled node holds gets
      // no entry at all.
      ps.null_fraction = 1.0 - static_cast<double>(t.holders) / static_cast<double>(sample);
      stats.property_stats.emplace(std::make_pair(label, key), ps);
    }
  }
  stats.avg_out_degree = stats.total_nodes == 0 ? 0.0
                                                : static_cast<double>(stats.total_edges) /
                                                      static_cast<double>(stats.total_nodes);
  return stats;
}

}  // namespace kestravel
