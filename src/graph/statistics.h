// GraphStatistics: a snapshot of counts and per-(label, property) figures
// computed on demand from the store, for the planner and EXPLAIN/PROFILE.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "graph/firm_hash_map.h"
#include "graph/ids.h"

namespace kestravel {

struct PropertyStats {
  double null_fraction = 0.0;   // 1 - holders / sample size
  uint64_t distinct_count = 0;  // distinct value hashes among the holders
  double selectivity = 1.0;     // 1 / distinct_count, 1.0 when 0
};

// Computed inside statements (EXPLAIN, PROFILE, planning, db.propertyKeys),
// so its tables are firm (graph/firm_hash_map.h): memory that runs out
// while they fill leaves them whole, to be freed as the error leaves.
struct GraphStatistics {
  using CountMap = FirmHashMap<std::string, uint64_t, StringHash, std::equal_to<>>;
  // Keyed by (label, property key).
  using PropertyStatsMap = FirmHashMap<std::pair<std::string, std::string>, PropertyStats>;

  CountMap label_counts;
  CountMap edge_type_counts;
  PropertyStatsMap property_stats;
  uint64_t total_nodes = 0;
  uint64_t total_edges = 0;
  double avg_out_degree = 0.0;

  // The label's node count, or total_nodes when the label has no entry.
  uint64_t label_count(std::string_view label) const;

  // The text form, beginning "Graph Statistics:"; lists sorted by count,
  // largest first (equal counts by name).
  std::string to_string() const;
};

}  // namespace kestravel
