// The clause planner: one planner for every list of clauses (a statement,
// each part of it between WITH clauses, a FOREACH body, the inner plan of
// an OPTIONAL MATCH). It walks the clauses in the order they were written
// and puts each on the rows the clauses before it produce, so that every
// clause runs once per row of what comes before it:
//
//   MATCH / OPTIONAL MATCH  plan_match_clause (match_planner.h): the
//                           pattern grows from the nodes those rows bind,
//                           is looked up per row by what they know, or is
//                           joined to them
//   UNWIND                  UnwindOperator
//   CALL ... YIELD          the procedure run once per row (CallApply) when
//                           its arguments read the rows or it writes; else
//                           run once, its rows joined on a YIELD name the
//                           rows bind, else as a product (the YIELD's WHERE
//                           after the join when it reads their names)
//   WITH                    WithBarrierOperator (with_planning.h)
//   CREATE, MERGE, SET,     one write operator each, in written order
//   REMOVE, DELETE          (write_clauses.h)
//   FOREACH                 ForeachApplyOperator over the body's plan,
//                           planned here on an Argument leaf
//   RETURN                  the RETURN pipeline (return_pipeline.h)
//
// The first clause that reads after updating clauses (MATCH, UNWIND, CALL,
// a WITH with a WHERE, RETURN) is put on an "Eager" operator, which reads
// every row before handing on the first (a WITH barrier gathers its rows on
// the write path itself): each clause's writes are done for all rows before
// any later clause reads the graph or hands out a row.
//
// What the clauses so far have built travels in a PlanState
// (plan_state.h).
//
// The planner reads the store (statistics, index lists) and changes
// nothing. Errors of every callee are returned unchanged.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "query/planner/plan_state.h"
#include "query/parser/ast.h"

namespace kestravel {

// Plans the clauses in order on the state. A RETURN among them must be the
// last; it sets `columns`.
EvalResult<void> plan_clause_list(PlanState& state, std::span<const Clause> clauses,
                                  std::vector<std::string>* columns);

}  // namespace kestravel
