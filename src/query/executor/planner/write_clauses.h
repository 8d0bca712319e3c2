// The write clauses of statements that the statement planner plans itself,
// in the statement's clause order over the plan built so far:
//   - a statement without MATCH and CALL that writes (CREATE, MERGE, and the
//     UNWIND, WITH, SET, DELETE, REMOVE and FOREACH clauses around them),
//     finished with its RETURN, ORDER BY, SKIP and LIMIT;
//   - the write clauses over the reading plan of a statement with MATCH or
//     CALL (MERGE, CREATE, DELETE, SET, REMOVE, FOREACH), below the RETURN
//     pipeline that the statement planner stacks on top.
// A clause or combination the operators cannot express fails with
// "Unsupported feature: {}" naming it; nothing is left out silently.
//
// Nothing here changes the store or runs an operator; the operators copy
// the clause contents they need, so no reference into the query is kept.
#pragma once

#include "query/executor/operators/operator.h"
#include "query/executor/planner/create_planning.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

// True when the statement holds a write clause that plan_write_clauses
// plans (MERGE, CREATE, DELETE, SET, REMOVE or FOREACH): the `writes` flag
// of a statement with MATCH or CALL.
bool has_write_clauses(const ParsedQuery& query);

// Stacks the statement's write clauses on `plan`, whose rows bind the names
// in `scope`, in the order MERGE, CREATE, DELETE, SET, REMOVE, FOREACH.
// Adds the names the clauses bind (merged and created nodes, relationship
// variables) to `scope`. Returns `plan` unchanged when there is no write
// clause.
EvalResult<OperatorPtr> plan_write_clauses(const ParsedQuery& query, OperatorPtr plan,
                                           PlanScope& scope);

// The plan of a statement without MATCH and CALL that has a MERGE or a
// CREATE clause: the UNWIND clauses and WITH clauses, the MERGE and CREATE
// clauses and the other write clauses, then RETURN, ORDER BY, SKIP, LIMIT.
// `writes` is true.
EvalResult<PlannedQuery> plan_write_statement(const ParsedQuery& query, const GraphStore& store);

// The stand-alone MERGE statement (a MERGE clause, no MATCH and no CALL);
// plan_write_statement calls it for such statements.
EvalResult<PlannedQuery> plan_standalone_merge(const ParsedQuery& query, const GraphStore& store);

}  // namespace kestravel
