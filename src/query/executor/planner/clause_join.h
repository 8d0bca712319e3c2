// How the plan of one MATCH clause joins the rows planned before it: the one
// join rule of the reading and the writing roads, and the split of an
// OPTIONAL MATCH's own WHERE.
//
// Join rule, for the rows so far (`so_far`, null while no clause gave rows)
// and the plan of a clause binding `names`; `shared` are the members of
// `names` already in `scope`:
// - plain clause, no rows so far: the clause plan itself;
// - plain clause with shared names: a hash join on every shared name;
// - plain clause without: a cartesian product;
// - OPTIONAL clause: a left outer join (over one empty row when there are
//   no rows so far) on every shared name, whose null-bound names are the
//   clause's names not in scope, with `condition` deciding which
//   combinations count as matches.
// A join on only one of several shared names would let the other names'
// right-hand values overwrite the left ones, so joins always hold on all.
// The join variables are listed in name order.
//
// An OPTIONAL MATCH's WHERE decides which matches the clause keeps. Its
// conjuncts that read only the clause's names filter the clause's own plan;
// the others read names of the earlier rows and become the left outer
// join's condition, tested on each combined row.
//
// Nothing here keeps a pointer into its arguments.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "query/executor/operators/operator.h"
#include "query/executor/planner/conjuncts.h"
#include "query/executor/planner/create_planning.h"

namespace kestravel {

OperatorPtr join_clause_plan(OperatorPtr so_far, OperatorPtr clause_plan, const PlanScope& scope,
                             const VariableSet& names, bool optional, std::optional<Expression> condition,
                             const std::shared_ptr<const SlotLayout>& layout);

// The conjuncts of an OPTIONAL MATCH's WHERE, split as above.
struct OptionalWhere {
  std::vector<Expression> inside;     // read only the clause's names
  std::vector<Expression> condition;  // read names of the earlier rows
};
OptionalWhere split_optional_where(const MatchClause& clause, const VariableSet& names);

}  // namespace kestravel
