// Helpers of the write-planning tests: plan a statement text with the
// statement planner, render plan trees, run a plan through the write pull
// and render the store's content. The agreement of the store's indexes,
// constraints and catalog with its records is checked by
// operators/store_consistency.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "operators/store_consistency.h"
#include "query/operators/operator.h"
#include "query/planner/planner.h"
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

inline EvalResult<PlannedQuery> plan_text(std::string_view text, const GraphStore& store) {
  return plan_query(Planner{}, parse(text), store);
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

// Plans and runs; the error text on failure. The rows are detached from
// the plan's layout, which goes with the plan.
inline EvalResult<std::vector<Record>> execute(std::string_view text, GraphStore& store) {
  auto planned = plan_text(text, store);
  if (!planned) return std::unexpected(planned.error());
  auto rows = run(*planned, store);
  if (!rows) return rows;
  std::vector<Record> detached;
  for (const Record& row : *rows) detached.push_back(row.detached());
  return detached;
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
      out += (first ? "" : ", ") + k + ": " + v;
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
    for (const auto& [k, v] : props) p += (p.empty() ? " {" : ", ") + k + ": " + v;
    if (!p.empty()) p += "}";
    lines.push_back(node_text(*store.get_node(e->source)) + "-[:" + e->edge_type.name() + p + "]->" +
                    node_text(*store.get_node(e->target)));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// One statement of a table: the plan's tree and columns, the number of
// rows running it gives and the store's content afterwards.
struct WriteCase {
  std::string query;
  std::string tree;
  std::vector<std::string> columns;
  size_t rows = 0;
  std::string graph;
};

// Plans and runs the case on `store`; checks every expectation and that
// the indexes, constraints and catalog agree with the records afterwards.
inline void check_case(const WriteCase& c, GraphStore& store) {
  SCOPED_TRACE(c.query);
  auto planned = plan_text(c.query, store);
  ASSERT_TRUE(planned.has_value()) << planned.error().to_string();
  EXPECT_EQ(tree(planned->root->describe()), c.tree);
  EXPECT_EQ(planned->columns, c.columns);
  EXPECT_TRUE(planned->writes);
  auto rows = run(*planned, store);
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  EXPECT_EQ(rows->size(), c.rows);
  EXPECT_EQ(graph_text(store), c.graph);
  testing::expect_store_consistent(store);
}

// The planning error of a statement, as text.
inline std::string planning_error(std::string_view text, const GraphStore& store) {
  auto planned = plan_text(text, store);
  return planned ? "planned" : planned.error().to_string();
}

}  // namespace kestravel::write_test
