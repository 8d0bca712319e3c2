// Helpers of the MATCH planner tests: parse a statement's MATCH and WHERE,
// plan it, render the plan, and collect the rows a plan yields.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <absl/strings/str_cat.h>
#include <gtest/gtest.h>

#include "graph/store.h"
#include "query/operators/operator.h"
#include "query/planner/match_planner.h"
#include "query/parser/parse_query.h"

namespace kestravel::testing {

// The statement's first MATCH clause and its WHERE, parsed.
struct ParsedMatch {
  MatchClause clause;
  std::optional<Expression> where;
};

inline ParsedMatch parse_match(const std::string& text) {
  auto parsed = parse_query(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().to_string());
  if (!parsed) return {};
  for (Clause& clause : parsed->clauses) {
    if (auto* match = clause.as<MatchClause>()) {
      ParsedMatch out{std::move(*match), std::nullopt};
      out.where = std::exchange(out.clause.where_clause, std::nullopt);
      return out;
    }
  }
  return {};
}

// The WHERE expression of "MATCH (n) WHERE {predicate} RETURN 1".
inline Expression parse_predicate(const std::string& predicate) {
  ParsedMatch m = parse_match("MATCH (n) WHERE " + predicate + " RETURN 1");
  EXPECT_TRUE(m.where.has_value()) << predicate;
  if (!m.where) return Expression();
  return std::move(*m.where);
}

// One line per operator, "Name(details)", children indented by two blanks.
inline std::string render(const PlanDescription& d) {
  std::string out;
  std::vector<std::pair<const PlanDescription*, size_t>> stack{{&d, 0}};
  while (!stack.empty()) {
    auto [at, depth] = stack.back();
    stack.pop_back();
    out += std::string(depth * 2, ' ') + at->name + "(" + at->details + ")\n";
    for (auto it = at->children.rbegin(); it != at->children.rend(); ++it) stack.push_back({&*it, depth + 1});
  }
  return out;
}

inline EvalResult<OperatorPtr> plan_text(const std::string& text, const GraphStore& store,
                                         const std::shared_ptr<SlotLayout>& layout = nullptr) {
  ParsedMatch m = parse_match(text);
  return plan_match(Planner{}, m.clause, m.where ? &*m.where : nullptr, store, layout);
}

// The rendered plan of the statement's MATCH, or the error's text.
inline std::string plan_of(const std::string& text, const GraphStore& store) {
  auto plan = plan_text(text, store);
  if (!plan) return plan.error().to_string();
  return render((*plan)->describe());
}

// A value as a short text: nodes n{id}, relationships r{id}, lists and paths
// of those, properties by their debug text.
inline std::string value_text(const Value& v) {
  if (v.is_node()) return absl::StrCat("n", v.node_id().value);
  if (v.is_edge()) return "r" + std::to_string(v.edge_id().value);
  if (v.is_path()) {
    std::string out = "<";
    const auto& p = v.as_path();
    if (p.nodes.size() != p.edges.size() + 1) return "<malformed path>";
    for (size_t i = 0; i < p.nodes.size(); ++i) {
      if (i > 0) out += ",r" + std::to_string(p.edges[i - 1].value) + ",";
      out += absl::StrCat("n", p.nodes[i].value);
    }
    return out + ">";
  }
  if (v.kind() == Value::Kind::List) {
    std::string out = "[";
    for (size_t i = 0; i < v.as_list().size(); ++i) out += (i ? "," : "") + value_text(v.as_list()[i]);
    return out + "]";
  }
  if (v.is_null()) return "null";
  if (v.as_property().is_array() && v.as_property().as_array().empty()) return "[]";
  return v.as_property().fmt_debug();
}

inline std::vector<std::string> rows_of_plan(PhysicalOperator& plan, const GraphStore& store,
                                             const std::vector<std::string>& columns);

// The rows of the plan of the statement's MATCH, each "name=value ..." over
// `columns`, sorted; the error's text as the only entry when planning or a
// pull fails. Planned with a slot layout when `slots` is set.
inline std::vector<std::string> rows_of(const std::string& text, const GraphStore& store,
                                        const std::vector<std::string>& columns, bool slots = false) {
  auto layout = slots ? std::make_shared<SlotLayout>() : nullptr;
  auto plan = plan_text(text, store, layout);
  if (!plan) return {plan.error().to_string()};
  return rows_of_plan(**plan, store, columns);
}

// The rows of a plan as rows_of gives them.
inline std::vector<std::string> rows_of_plan(PhysicalOperator& plan, const GraphStore& store,
                                             const std::vector<std::string>& columns) {
  std::vector<std::string> out;
  for (;;) {
    auto batch = plan.next_batch(store, 7);
    if (!batch) return {batch.error().to_string()};
    if (!batch->has_value()) break;
    for (const Record& row : (*batch)->rows) {
      std::string line;
      for (const std::string& column : columns) {
        const Value* v = row.get(column);
        line += (line.empty() ? "" : " ") + column + "=" + (v ? value_text(*v) : "unbound");
      }
      out.push_back(line);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kestravel::testing
