/*
 * Sorts a clause's names into those the rows already bind and those new to them, and picks the
 * join from that split. split_optional_where separates out the conjuncts that have to wait for the
 * combined row.
 */
#include "query/executor/planner/clause_join.h"

#include <string>
#include <utility>

#include "query/executor/operators/joins.h"
#include "query/executor/operators/scans.h"

namespace kestravel {

OperatorPtr join_clause_plan(OperatorPtr so_far, OperatorPtr clause_plan, const PlanScope& scope,
                             const VariableSet& names, bool optional, std::optional<Expression> condition,
                             const std::shared_ptr<const SlotLayout>& layout) {
  assert(optional || !condition);
  std::vector<std::string> shared;
  std::vector<std::string> fresh;
  for (const std::string& name : names) {
    // With names {a, b} and a in scope, shared is [a] and fresh is [b]. A name in scope while
    // there are no rows so far goes to neither list.
    if (so_far != nullptr && scope.contains(name)) {
      shared.push_back(name);
    } else if (!scope.contains(name)) {
      fresh.push_back(name);
    }
  }
  if (optional) {
    // The single row keeps the outer join's left side from being empty, so a clause without
    // matches still gives one row of nulls.
    if (so_far == nullptr) so_far = std::make_unique<SingleRowOperator>();
    return std::make_unique<LeftOuterJoinOperator>(std::move(so_far), std::move(clause_plan), std::move(shared),
                                                   std::move(fresh), layout, std::move(condition));
  }
  if (so_far == nullptr) return clause_plan;
  if (shared.empty()) return std::make_unique<CartesianProductOperator>(std::move(so_far), std::move(clause_plan));
  return std::make_unique<HashJoinOperator>(std::move(so_far), std::move(clause_plan), std::move(shared), layout);
}

OptionalWhere split_optional_where(const MatchClause& clause, const VariableSet& names) {
  OptionalWhere out;
  if (!clause.where_clause) return out;
  for (Expression& conjunct : split_conjuncts(*clause.where_clause)) {
    (reads_only(conjunct, names) ? out.inside : out.condition).push_back(std::move(conjunct));
  }
  return out;
}

}  // namespace kestravel
