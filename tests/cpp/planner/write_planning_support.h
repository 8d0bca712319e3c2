// Helpers of the write-planning tests: plan a statement text the way the
// statement planner does for write statements, render plan trees, run a
// plan through the write pull, render the store's content and check that
// the store's label index, type index, property indexes, unique constraints
// and catalog agree with its records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <format>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "index/manager.h"
#include "query/executor/operators/operator.h"
#include "query/executor/planner/planner.h"
#include "query/executor/planner/update_sequence.h"
#include "query/executor/planner/write_clauses.h"
#include "query/parser/parse_query.h"

namespace kestravel::write_test {

// "Name[details](child, child)"; the details part only when not empty.
inline std::string tree(const PlanDescription& d) {
  std::string out = d.name;
  if (!d.details.empty()) out += "[" + d.details + "]";
  if (!d.children.empty()) {
    out += "(";
    for (size_t i = 0; i < d.children.size(); ++i) {
      if (i > 0) out += ", ";
      out += tree(d.children[i]);
    }
    out += ")";
  }
  return out;
}

inline ParsedQuery parse(std::string_view text) {
  auto parsed = parse_query(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().to_string());
  return parsed ? std::move(*parsed) : ParsedQuery{};
}

// The roads of the statement planner that lead to write planning; a
// statement with MATCH gets its MATCH clauses joined as the write planner
// joins them, then its write clauses and RETURN.
inline EvalResult<PlannedQuery> plan_statement(const ParsedQuery& q, const GraphStore& store) {
  if (!q.updating_parts.empty()) return plan_clause_sequence(q, store);
  if (q.match_clauses.empty() && !q.call_clause) {
    if (q.merge_clause) return plan_standalone_merge(q, store);
    return plan_write_statement(q, store);
  }
  WritePlan plan;
  if (auto read = add_reading_tail(plan, q, store); !read) return std::unexpected(read.error());
  auto written = plan_write_clauses(q, plan.take(), plan.scope);
  if (!written) return std::unexpected(written.error());
  plan.root = std::move(*written);
  auto columns = add_write_return(plan, q);
  if (!columns) return std::unexpected(columns.error());
  return PlannedQuery{std::move(*columns), plan.take(), has_write_clauses(q)};
}

inline EvalResult<PlannedQuery> plan_text(std::string_view text, const GraphStore& store) {
  return plan_statement(parse(text), store);
}

// Pulls the root through the write path until the end.
inline EvalResult<std::vector<Record>> run(PlannedQuery& planned, GraphStore& store) {
  std::vector<Record> rows;
  for (;;) {
    auto batch = planned.root->next_batch_mut(store, "default", BATCH_SIZE);
    if (!batch) return std::unexpected(batch.error());
    if (!*batch) return rows;
    for (Record& r : (*batch)->rows) rows.push_back(std::move(r));
  }
}

// Plans and runs; the error text on failure.
inline EvalResult<std::vector<Record>> execute(std::string_view text, GraphStore& store) {
  auto planned = plan_text(text, store);
  if (!planned) return std::unexpected(planned.error());
  return run(*planned, store);
}

inline std::string node_text(const Node& n) {
  std::vector<std::string> labels;
  for (const auto& l : n.labels().to_vector()) labels.push_back(l.name);
  std::sort(labels.begin(), labels.end());
  std::map<std::string, std::string> props;
  for (const auto& [k, v] : n.property_map()) props[k] = v.fmt_debug();
  std::string out = "(";
  for (const auto& l : labels) out += ":" + l;
  if (!props.empty()) {
    out += " {";
    bool first = true;
    for (const auto& [k, v] : props) {
      out += std::format("{}{}: {}", first ? "" : ", ", k, v);
      first = false;
    }
    out += "}";
  }
  return out + ")";
}

// Every visible node (sorted texts), then every relationship as
// "source-[:TYPE {..}]->target" with the nodes' texts; sorted, one per line.
inline std::string graph_text(const GraphStore& store) {
  std::vector<std::string> lines;
  for (const Node* n : store.all_nodes()) lines.push_back(node_text(*n));
  for (const Edge* e : store.all_edges()) {
    std::map<std::string, std::string> props;
    for (const auto& [k, v] : e->properties.map()) props[k] = v.fmt_debug();
    std::string p;
    for (const auto& [k, v] : props) p += std::format("{}{}: {}", p.empty() ? " {" : ", ", k, v);
    if (!p.empty()) p += "}";
    lines.push_back(std::format("{}-[:{}{}]->{}", node_text(*store.get_node(e->source)),
                                e->edge_type.name, p, node_text(*store.get_node(e->target))));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

using Entries = std::set<std::pair<std::string, uint64_t>>;

inline Entries index_entries(const PropertyIndex& index) {
  Entries out;
  for (const auto& [value, ids] : index.entries()) {
    for (NodeId id : ids) out.insert({value.fmt_debug(), id.value});
  }
  return out;
}

inline Entries record_entries(const GraphStore& store, std::string_view label,
                              std::string_view key) {
  Entries out;
  for (const Node* n : store.all_nodes()) {
    if (!n->has_label(label)) continue;
    if (const PropertyValue* v = n->get_property(key)) out.insert({v->fmt_debug(), n->id.value});
  }
  return out;
}

// The label and type indexes, the catalog's label counts, every property
// index and every unique constraint agree with the records.
inline void expect_indexes_agree(const GraphStore& store) {
  std::map<std::string, std::set<uint64_t>> by_label;
  for (const Node* n : store.all_nodes()) {
    for (const auto& l : n->labels().to_vector()) by_label[l.name].insert(n->id.value);
  }
  for (const auto& [label, ids] : by_label) {
    std::set<uint64_t> indexed;
    for (const Node* n : store.nodes_by_label(label)) indexed.insert(n->id.value);
    EXPECT_EQ(indexed, ids) << "label " << label;
    EXPECT_EQ(store.catalog().label_count(label).value_or(0), ids.size()) << "catalog " << label;
  }
  for (const auto& [label, count] : store.catalog().label_counts()) {
    EXPECT_EQ(count, by_label[label].size()) << "catalog " << label;
  }
  std::map<std::string, std::set<uint64_t>> by_type;
  for (const Edge* e : store.all_edges()) by_type[e->edge_type.name].insert(e->id.value);
  for (const auto& [type, ids] : by_type) {
    std::set<uint64_t> indexed;
    for (const Edge* e : store.edges_by_type(type)) indexed.insert(e->id.value);
    EXPECT_EQ(indexed, ids) << "type " << type;
  }
  const IndexManager& indexes = *store.property_indexes();
  for (const auto& [label, key] : indexes.list_indexes()) {
    EXPECT_EQ(index_entries(*indexes.get_index(label, key)), record_entries(store, label, key))
        << "index " << label << "." << key;
  }
  for (const auto& [label, key] : indexes.list_unique_constraints()) {
    EXPECT_EQ(index_entries(*indexes.get_unique_index(label, key)),
              record_entries(store, label, key))
        << "constraint " << label << "." << key;
  }
}

}  // namespace kestravel::write_test
