// The statement planner: one parsed statement (parameters already
// substituted, or left in while the thread's parameter cell holds their
// values: see parameter_scope.h) in, a tree of physical operators, its
// result column names and whether running it changes the store out.
//
//   Planner planner;
//   auto planned = plan_query(planner, query, store);
//   if (!planned) return planned.error();          // "Planning error: ..."
//   while (auto batch = planned->root->next_batch(store, BATCH_SIZE)) ...
//
// Planning reads the store (statistics, property and vector index lists)
// but never changes it and runs no operator. The returned tree is in its
// initial state and owns everything it needs: it holds no pointer into the
// query or the planner, so both may go before the tree does. The tree reads
// the store it is pulled with, which must be the one planned against.
//
// After the checks of semantic_checks.h, a SHOW or schema statement is
// planned by schema_statements.h; every other statement by the clause
// planner (clause_planner.h), which puts each clause, in the order written,
// on the rows of the clauses before it. A statement that reads no graph,
// creates nothing and has no RETURN is refused with "Query must have at
// least one MATCH, CALL or CREATE clause"; its unaliased computed RETURN
// columns are named by position ("col_{}"). A SKIP or LIMIT still held as
// an expression is resolved here.
//
// Refusals are ExecutionError values of the PlanningError kind (one of the
// RuntimeError kind: a MERGE relationship property that is null; the rules
// of the language on names, kinds, aggregates and function calls that
// semantic_checks.h lists are of the SemanticError kind). A clause or
// a combination of clauses that no operator can carry out is refused with
// "Unsupported feature: {}" naming it; nothing is left out silently.
#pragma once

#include <string>
#include <vector>

#include "query/eval/value.h"
#include "query/operators/operator.h"
#include "query/planner/planner_settings.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

// One planned statement.
struct PlannedQuery {
  // The result column names in output order; empty for schema statements.
  std::vector<std::string> columns;
  // The root operator; owns the whole tree.
  OperatorPtr root;
  // True when running the tree may change the store or the schema. Decided
  // by the statement's form, not by the operators.
  bool writes = false;
};

// Plans one statement. Errors of the MATCH, CALL, CREATE and WITH planning
// are returned unchanged.
EvalResult<PlannedQuery> plan_query(const Planner& planner, const ParsedQuery& query,
                                    const GraphStore& store);

}  // namespace kestravel
