#include "query/executor/planner/update_sequence.h"

#include <utility>

#include "query/executor/planner/planner.h"
#include "query/executor/planner/write_clauses.h"

namespace kestravel {

namespace {

// A WITH of plain variables after an UNWIND carries each row on once: the
// rows an UNWIND multiplied (and a MERGE then matched again) continue once.
WithClause part_with(const UpdatingPart& part) {
  WithClause with = part.with_clause;
  if (part.unwind_clauses.empty() || with.limit || with.skip || with.distinct ||
      with.where_clause || with.order_by || with.star || with.limit_expression ||
      with.skip_expression) {
    return with;
  }
  for (const ProjectionItem& item : with.items) {
    if (item.alias || !item.expression.is<Expression::Variable>()) return with;
  }
  with.distinct = true;
  return with;
}

EvalResult<void> add_part(WritePlan& plan, const UpdatingPart& part, const GraphStore& store) {
  if (auto matched = add_matches(plan, part.match_clauses,
                                 part.where_clause ? &*part.where_clause : nullptr, store);
      !matched) {
    return matched;
  }
  for (const UnwindClause& u : part.unwind_clauses) add_unwind(plan, u);
  for (const MergeClause& clause : part.merge_clauses) add_merge(plan, clause);
  if (auto created = add_create(plan, part.create_clauses); !created) return created;
  add_set(plan, part.set_clauses);
  if (part.delete_clause) {
    if (auto deleted = add_delete(plan, *part.delete_clause); !deleted) return deleted;
  }
  if (auto removed = add_remove(plan, part.remove_clauses); !removed) return removed;
  return add_with(plan, part_with(part));
}

}  // namespace

EvalResult<PlannedQuery> plan_clause_sequence(const ParsedQuery& query, const GraphStore& store) {
  WritePlan plan;
  EvalResult<void> added = add_reading_prefix(plan, query, store);
  for (const UpdatingPart& part : query.updating_parts) {
    if (!added) break;
    added = add_part(plan, part, store);
  }
  if (added) added = add_reading_tail(plan, query, store);
  if (added) added = add_update_clauses(plan, query, nullptr);
  if (!added) return std::unexpected(std::move(added.error()));
  auto columns = add_write_return(plan, query);
  if (!columns) return std::unexpected(std::move(columns.error()));
  return PlannedQuery{std::move(*columns), plan.take(), true};
}

}  // namespace kestravel
