// The updating clauses, each put on the plan built so far in the order
// written (clause_planner.h). A clause or combination the operators cannot
// carry out fails with "Unsupported feature: {}" naming it; nothing is left
// out silently.
//
// Creation. CREATE after rows (MATCH, UNWIND, MERGE, WITH) runs once per
// row: nodes the rows bind are connected, every other node of the pattern
// is created, anonymous ones named "_create_anon_{}". When it creates no
// node, a MatchCreateEdgeOperator connects the bound nodes; otherwise a
// PerRowCreateOperator creates the whole pattern. A CREATE with no rows
// before it is planned by plan_create and runs once. Consecutive CREATE
// clauses are planned as one.
//
// MERGE. A MergeOperator on the rows (one empty row when there are none
// yet), its inner plan the MATCH of the whole pattern on an Argument leaf,
// the names the rows bind fixed (merge.h). Anonymous nodes and
// relationships of the pattern are given generated names ("_anon_{}",
// "__anon_edge_{}"), which the match and the creation bind alike. The
// pattern's node, relationship and path variables enter the scope.
//
// REMOVE. Property and label items go to one RemovePropertyOperator; a label
// item on a variable that the plan binds to relationships is refused at
// planning time with "Cannot remove labels from relationship '{}'" (the
// operator refuses the others when it meets a relationship).
//
// DELETE deletes what each of its expressions gives for every row
// (DeleteOperator).
//
// Nothing here changes the store or runs an operator; the operators copy
// the clause contents they need, so no reference into the query is kept.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "query/planner/plan_state.h"
#include "query/parser/ast.h"

namespace kestravel {

// Plans the run of consecutive CREATE clauses. A run with no rows before it
// stores its columns (the named created nodes) in `created_columns` when
// given.
EvalResult<void> add_create(PlanState& state, std::span<const Clause> run,
                            std::vector<std::string>* created_columns);
EvalResult<void> add_merge(PlanState& state, const MergeClause& clause);
EvalResult<void> add_set(PlanState& state, const SetClause& clause);
EvalResult<void> add_delete(PlanState& state, const DeleteClause& clause);
EvalResult<void> add_remove(PlanState& state, const RemoveClause& clause);

// Adds the variables of the patterns to the scope (nodes and relationships)
// and their relationship variables to the state's relationships.
void add_pattern_names(std::span<const PatternPart> pattern, PlanState& state);

}  // namespace kestravel
