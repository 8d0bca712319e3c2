/*
 * Sends a parsed statement to the planner for its kind and returns column names, operator tree and
 * a flag for writes. The routes are tried in a fixed order: schema statements, then clause
 * sequences, then statements that write without reading, and what remains is planned from its
 * reading clauses upwards. On that last route a ReadingState carries the tree, the names in scope
 * and the slot layout from the reading clauses through the write clauses to RETURN. The first
 * error ends planning and is returned as it is.
 */
#include "query/executor/planner/planner.h"

#include <string>
#include <utility>

#include "query/executor/planner/reading_plan.h"
#include "query/executor/planner/return_pipeline.h"
#include "query/executor/planner/schema_statements.h"
#include "query/executor/planner/semantic_checks.h"
#include "query/executor/planner/update_sequence.h"
#include "query/executor/planner/write_clauses.h"

namespace kestravel {

namespace {

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

bool creates_or_merges(const ParsedQuery& q) {
  return q.merge_clause || q.create_clause || !q.create_clauses.empty();
}

// Without RETURN: the named nodes of the MATCH clauses, then the YIELD
// names.
std::vector<std::string> columns_without_return(const ParsedQuery& q) {
  // Relationship names are left out: `MATCH (a)-[r]->(b)` gives the columns a and b.
  std::vector<std::string> columns;
  for (const auto& clause : q.match_clauses) {
    for (const auto& part : clause.patterns) {
      if (part.start.variable) columns.push_back(*part.start.variable);
      for (const auto& step : part.chain) {
        if (step.node.variable) columns.push_back(*step.node.variable);
      }
    }
  }
  if (q.call_clause) {
    for (const auto& item : q.call_clause->yield_items) columns.push_back(item.alias.value_or(item.field));
  }
  return columns;
}

// A statement whose rows come from MATCH, CALL, UNWIND or WITH clauses,
// with its write clauses and RETURN on top.
EvalResult<PlannedQuery> plan_reading_statement(const Planner& planner, const ParsedQuery& q,
                                                const GraphStore& store, bool reads_graph) {
  auto state = plan_reading_clauses(planner, q, store);
  if (!state) return std::unexpected(state.error());
  const bool writes = has_write_clauses(q);
  if (writes) {
    auto plan = plan_write_clauses(q, plan_or_single_row(*state), state->scope);
    if (!plan) return std::unexpected(plan.error());
    // plan_or_single_row has moved the tree out of the state, so the new one must be put back:
    // otherwise the next call would find no plan and start from a bare single row, losing the
    // reads and the writes.
    state->plan = std::move(*plan);
  }
  if (!q.return_clause) {
    return PlannedQuery{columns_without_return(q), plan_or_single_row(*state), writes};
  }
  // Statements that read no graph name their computed columns by position.
  const NamingRule rule = reads_graph ? NamingRule::Default : NamingRule::Column;
  auto planned = plan_return(plan_or_single_row(*state), state->scope, q, rule, state->layout);
  if (!planned) return planned;
  planned->writes = writes;
  return planned;
}

}  // namespace

EvalResult<PlannedQuery> plan_query(const Planner& planner, const ParsedQuery& query,
                                    const GraphStore& store) {
  if (auto checked = check_statement(query); !checked) return std::unexpected(checked.error());
  if (auto schema = plan_schema_statement(query)) return std::move(*schema);
  if (!query.updating_parts.empty()) return plan_clause_sequence(query, store);
  if (query.call_subquery) return refuse("Unsupported feature: CALL { ... } subqueries");
  const bool reads_graph = has_match(query) || query.call_clause;
  if (!reads_graph) {
    if (creates_or_merges(query)) return plan_write_statement(query, store);
    // Reached without MATCH, CALL, CREATE or MERGE. A plain RETURN, with or without UNWIND, goes
    // on and is evaluated over a single row; a write clause of another kind is refused here.
    if (!query.return_clause || has_write_clauses(query)) {
      return refuse("Query must have at least one MATCH, CALL or CREATE clause");
    }
  }
  return plan_reading_statement(planner, query, store, reads_graph);
}

}  // namespace kestravel
