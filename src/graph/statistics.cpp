/*
 * Turns gathered counts into a text report and answers single-label lookups. The report sorts a
 * copy of each hash map, so equal contents print alike whatever the map's iteration order.
 */
#include "graph/statistics.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kestravel {
namespace {

std::vector<std::pair<std::string_view, uint64_t>> sorted_counts(
    const GraphStatistics::CountMap& counts) {
  // The views point into the map's own keys, so the result is valid only while counts lives
  // unchanged.
  std::vector<std::pair<std::string_view, uint64_t>> out(counts.begin(), counts.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // A=2, C=2, B=5 come out as B, A, C; unique keys leave no ties.
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return out;
}

}  // namespace

uint64_t GraphStatistics::label_count(std::string_view label) const {
  auto it = label_counts.find(label);
  // An entry holding 0 returns 0; only absence falls back.
  return it == label_counts.end() ? total_nodes : it->second;
}

std::string GraphStatistics::to_string() const {
  std::string out = "Graph Statistics:\n";
  out += "  Total nodes: " + std::to_string(total_nodes) + "\n";
  out += "  Total edges: " + std::to_string(total_edges) + "\n";
  char buf[64];
  // 2.5 prints as 2.50; text past 63 characters is cut.
  std::snprintf(buf, sizeof buf, "%.2f", avg_out_degree);
  out += "  Avg out-degree: ";
  out += buf;
  out += "\n  Labels:\n";
  for (const auto& [label, count] : sorted_counts(label_counts)) {
    out += "    :";
    out += label;
    out += " = " + std::to_string(count) + " nodes\n";
  }
  out += "  Edge types:\n";
  for (const auto& [type, count] : sorted_counts(edge_type_counts)) {
    out += "    :";
    out += type;
    out += " = " + std::to_string(count) + " edges\n";
  }
  return out;
}

}  // namespace kestravel
