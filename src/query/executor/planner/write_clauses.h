// The write clauses of a statement, stacked in clause order on the plan of
// the clauses before them:
//   - over the reading plan of a statement with MATCH or CALL (MERGE,
//     CREATE, SET, DELETE, REMOVE, FOREACH), below the RETURN pipeline that
//     the statement planner stacks on top;
//   - a whole statement without MATCH and CALL that creates or merges: its
//     UNWIND and WITH clauses, its write clauses, then its RETURN.
// The syntax tree keeps the write clauses of one part by kind, so they run
// in the order MERGE, CREATE, SET, DELETE, REMOVE, FOREACH. A clause or
// combination the operators cannot carry out fails with "Unsupported
// feature: {}" naming it; nothing is left out silently.
//
// Creation. CREATE after rows (MATCH, UNWIND, MERGE, WITH) runs once per
// row: nodes the rows bind are connected, every other node of the pattern
// is created, anonymous ones named "_create_anon_{}". When it creates no
// node, a MatchCreateEdgeOperator connects the bound nodes; otherwise a
// PerRowCreateOperator creates the whole pattern. A CREATE with no rows
// before it is planned by plan_create and runs once.
//
// MERGE. The first MERGE of a statement without rows before it is a
// MergeOperator leaf; every other MERGE runs once per row
// (PerRowMergeOperator). Its pattern's node and relationship variables
// enter the scope; a path variable is refused ("Unsupported feature: a path
// variable in MERGE"), as is one in CREATE.
//
// REMOVE. Property and label items go to one RemovePropertyOperator; a label
// item on a variable that the plan binds to relationships is refused at
// planning time with "Cannot remove labels from relationship '{}'" (the
// operator refuses the others when it meets a relationship).
//
// LIMIT. Under a RETURN with LIMIT, a WITH barrier passing every scope name
// on first gathers all rows, so the writes run for every row, not only for
// those the LIMIT keeps.
//
// DELETE takes variables only; any other expression is refused with
// "Unsupported feature: DELETE of {expression}".
//
// Nothing here changes the store or runs an operator; the operators copy
// the clause contents they need, so no reference into the query is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "query/executor/operators/operator.h"
#include "query/executor/planner/create_planning.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

// True when the statement (after its last WITH) holds a MERGE, CREATE,
// DELETE, SET, REMOVE or FOREACH clause: the `writes` flag of a statement
// with MATCH or CALL.
bool has_write_clauses(const ParsedQuery& query);

// Stacks the statement's write clauses on `plan`, whose rows bind the names
// in `scope`. Adds the names the clauses bind (merged and created nodes and
// relationships) to `scope`. Returns `plan` unchanged when there is no
// write clause.
EvalResult<OperatorPtr> plan_write_clauses(const ParsedQuery& query, OperatorPtr plan,
                                           PlanScope& scope);

// The plan of a statement without MATCH and CALL that creates or merges
// (the stand-alone MERGE statement among them): its UNWIND and WITH clauses
// in clause order, its write clauses, then its RETURN (unaliased computed
// items named "col_{}" by position). Without RETURN the columns are the
// nodes a CREATE without rows before it names. `writes` is true.
EvalResult<PlannedQuery> plan_write_statement(const ParsedQuery& query, const GraphStore& store);

// ---------------------------------------------------------------------------
// Clause by clause: each step puts one operator (or none) on the plan.

// The plan built so far and the names its rows bind.
struct WritePlan {
  // Null until a clause gives rows; the plan is then one empty row.
  OperatorPtr root;
  PlanScope scope;
  // The names in `scope` known to hold relationships.
  PlanScope relationships;
  // The counter of the names of anonymous created nodes, per statement.
  uint64_t create_counter = 0;
  // The counter of the names given to anonymous MATCH elements whose
  // property maps read names of earlier rows.
  uint64_t outer_counter = 0;

  // The plan so far, or a new SingleRowOperator; leaves `root` null.
  OperatorPtr take();
};

void add_unwind(WritePlan& plan, const UnwindClause& clause);
// The WITH barrier; the scope becomes the items' scope names.
EvalResult<void> add_with(WritePlan& plan, const WithClause& clause);
// Refuses a path variable, which the merge does not bind.
EvalResult<void> add_merge(WritePlan& plan, const MergeClause& clause);
// Refuses the patterns check_create_patterns refuses (types required).
EvalResult<void> add_create(WritePlan& plan, const std::vector<Pattern>& clauses);
void add_set(WritePlan& plan, std::span<const std::vector<SetItem>> clauses);
EvalResult<void> add_delete(WritePlan& plan, const DeleteClause& clause);
EvalResult<void> add_remove(WritePlan& plan, std::span<const std::vector<RemoveItem>> clauses);
EvalResult<void> add_foreach(WritePlan& plan, const ForeachClause& clause);

// The updating clauses of a part (the statement's clauses after its last
// WITH, or an UpdatingPart) in the order they were written, consecutive
// clauses of one kind planned as one. A CREATE with no rows before it is
// planned by plan_create; its columns are then stored in `created_columns`
// when given.
template <typename Part>
EvalResult<void> add_updates(WritePlan& plan, const Part& part, std::vector<std::string>* created_columns);

// add_updates for the statement's clauses after its last WITH, then the
// gathering before a LIMIT.
EvalResult<void> add_update_clauses(WritePlan& plan, const ParsedQuery& query,
                                    std::vector<std::string>* created_columns);

// The statement's RETURN over the plan (unaliased computed items named
// "col_{}"), or, without RETURN, the plan itself with `columns`.
EvalResult<PlannedQuery> finish_write_plan(WritePlan& plan, const ParsedQuery& query,
                                           std::vector<std::string> columns);

}  // namespace kestravel
