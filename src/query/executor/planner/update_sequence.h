// The plan of a statement cut by WITH into parts that read and write: the
// reading clauses and WITH clauses before the first writing part (as the
// reading plan plans them), then each part's MATCH and UNWIND clauses (in
// the order written: UNWIND first when a MATCH reads its alias), MERGE,
// CREATE, SET, DELETE and REMOVE clauses and its closing WITH, part after
// part, then the clauses after the last WITH (MATCH, UNWIND and every write
// clause) and the RETURN. Every clause runs once per row that the clauses
// before it produce.
//
// A part's MATCH clause is planned on its own and joined to the rows so far
// (hash join on a shared name, else a product; OPTIONAL MATCH as an outer
// join). What its property maps and WHERE read of the earlier rows' names
// filters the joined rows; an OPTIONAL MATCH that reads them is refused
// ("Unsupported feature: ..."), as is a CALL after the last WITH. A WITH
// of plain variables after an UNWIND in its part becomes DISTINCT.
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
