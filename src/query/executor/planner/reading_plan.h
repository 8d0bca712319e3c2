// The reading plan of a statement: its MATCH, UNWIND, CALL and WITH clauses
// in clause order, each stacked on the plan built so far, with the scope
// (the names the plan's rows bind) kept alongside.
//
// Clause order. The syntax tree keeps the clauses before the first WITH
// (the first MATCH group, its WHERE and its UNWINDs), each completed WITH
// part (its WITH, then its UNWINDs, MATCH clauses and WHERE), the current
// WITH, and the clauses after it (the second MATCH group, the WHERE after
// the WITH, the UNWINDs after it and the CALL). Within one segment the tree
// does not record whether an UNWIND was written before or after the MATCH
// clauses: the UNWINDs go first when the MATCH clauses or their WHERE read
// an UNWIND alias, after them otherwise.
//
// MATCH clauses of a segment. The WHERE is split into conjuncts; each goes
// to the first clause whose variables hold all it reads (a conjunct reading
// none to the first clause) and is planned with that clause; the rest
// filter the segment's rows once its clauses and CALL are joined. A clause
// joins the plan so far on a shared variable (HashJoin), else as a product;
// OPTIONAL clauses with a LeftOuterJoin that binds their new names to null
// (over one empty row when they come first).
//
// A property map entry that reads a name of the earlier rows, as in WITH 1
// AS x MATCH (n {v: x}), becomes the conjunct n.v = x, checked once the
// clause's rows are joined to the earlier ones (an unnamed element gets a
// generated name for it). In an OPTIONAL MATCH such an entry is refused
// with "Unsupported feature: {}": the join cannot look into the earlier
// rows.
//
// A CALL joins on its first YIELD name that the scope holds, else as a
// product; its YIELD names enter the scope.
//
// Nothing here changes the store; errors of MATCH, CALL and WITH planning
// are returned unchanged.
#pragma once

#include <memory>

#include "query/executor/planner/create_planning.h"
#include "query/executor/planner/planner.h"

namespace kestravel {

// The plan built so far (null before the first clause) and its scope.
struct ReadingState {
  OperatorPtr plan;
  PlanScope scope;
  // The slots of the statement's rows, shared by its operators.
  std::shared_ptr<SlotLayout> layout = std::make_shared<SlotLayout>();
  // Numbers the names given to unnamed pattern elements whose property maps
  // read earlier rows ("_anon_outer_{}", "__anon_edge_outer_{}").
  uint64_t outer_names = 0;
};

// The plan so far, or one empty row when there is none yet.
OperatorPtr plan_or_single_row(ReadingState& state);

// Plans every reading clause of the statement in clause order.
EvalResult<ReadingState> plan_reading_clauses(const Planner& planner, const ParsedQuery& query,
                                              const GraphStore& store);

// True when the statement has a MATCH clause anywhere (its WITH parts
// included).
bool has_match(const ParsedQuery& query);

}  // namespace kestravel
