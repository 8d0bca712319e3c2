// The plan of a statement cut by WITH into parts that read and write: each
// part's MATCH, UNWIND, MERGE, CREATE, SET, DELETE and REMOVE clauses and
// its closing WITH, part after part, then the clauses after the last WITH
// and the RETURN. Every clause runs once per row that the clauses before it
// produce.
//
// Nothing here changes the store or runs an operator; the plan reads the
// store's statistics and indexes through MATCH planning only.
#pragma once

#include "query/executor/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;
struct PlannedQuery;  // query/executor/planner/planner.h

// Plans a statement whose list of updating parts is not empty. `writes` is
// always true. Errors of MATCH and WITH planning are returned unchanged.
EvalResult<PlannedQuery> plan_clause_sequence(const ParsedQuery& query, const GraphStore& store);

}  // namespace kestravel
