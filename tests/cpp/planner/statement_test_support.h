// Helpers for the statement planner's tests: parse and plan a query text,
// render the EXPLAIN tree on one line per operator, run the plan and render
// its rows as texts in column order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/planner/planner.h"
#include "query/parser/parse_query.h"
#include "query/parser/row_count.h"
#include "../../shared/value_text.h"

namespace kestravel::planner_test {

// Parses and plans; a parse failure fails the test and gives a planning
// error with its text.
inline EvalResult<PlannedQuery> plan_text(const std::string& text, const GraphStore& store) {
  auto parsed = parse_query(text);
  if (!parsed) {
    ADD_FAILURE() << text << ": " << parsed.error().to_string();
    return std::unexpected(ExecutionError::planning(parsed.error().to_string()));
  }
  return plan_query(Planner{}, *parsed, store);
}

// "Name(details)" per operator, children indented by two blanks under
// their parent, lines joined by "\n".
inline void render(const PlanDescription& d, int depth, std::string& out) {
  if (!out.empty()) out += "\n";
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + d.name;
  if (!d.details.empty()) out += "(" + d.details + ")";
  for (const auto& child : d.children) render(child, depth + 1, out);
}

inline std::string explain(const PlannedQuery& planned) {
  std::string out;
  render(planned.root->describe(), 0, out);
  return out;
}

using testing::value_text;

// Each row as its column values joined by ", ".
inline EvalResult<std::vector<std::string>> run_rows(PlannedQuery& planned, const GraphStore& store) {
  std::vector<std::string> rows;
  while (true) {
    auto batch = planned.root->next_batch(store, BATCH_SIZE);
    if (!batch) return std::unexpected(batch.error());
    if (!*batch) return rows;
    for (const Record& row : (*batch)->rows) {
      std::string text;
      for (size_t i = 0; i < planned.columns.size(); ++i) {
        if (i > 0) text += ", ";
        text += value_text(row.get(planned.columns[i]));
      }
      rows.push_back(std::move(text));
    }
  }
}

inline std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The statement's columns, then its rows joined by " | " (sorted unless
// `ordered`), or its error text.
inline std::string run_text(const std::string& text, const GraphStore& store, bool ordered) {
  auto planned = plan_text(text, store);
  if (!planned) return "error: " + planned.error().to_string();
  auto got = run_rows(*planned, store);
  if (!got) return "error: " + got.error().to_string();
  if (!ordered) std::sort(got->begin(), got->end());
  return joined(planned->columns, ", ") + ": " + joined(*got, " | ");
}

// A statement's expected plan: its EXPLAIN tree (not checked when null),
// columns joined by ", " and write flag.
struct PlanCase {
  const char* query;
  const char* tree;
  const char* columns;
  bool writes;
};

inline void expect_plans(std::span<const PlanCase> cases, const GraphStore& store) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto planned = plan_text(c.query, store);
    ASSERT_TRUE(planned) << planned.error().to_string();
    if (c.tree != nullptr) {
      EXPECT_EQ(explain(*planned), c.tree);
    }
    EXPECT_EQ(joined(planned->columns, ", "), c.columns);
    EXPECT_EQ(planned->writes, c.writes);
  }
}

}  // namespace kestravel::planner_test
