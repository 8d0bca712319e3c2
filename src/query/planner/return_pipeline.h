// The RETURN clause over the plan built so far: its items (RETURN *
// expanded from the scope, sorted by name), their names, aggregation,
// DISTINCT, ORDER BY, SKIP and LIMIT; the statement's result columns.
//
//   - Aggregating (an item holds an aggregate call): Aggregate (the other
//     items as grouping keys) under a Project of the rewritten items, whose
//     parts that spell a grouping key read its column (RETURN a.x, a.x +
//     count(*)); ORDER
//     BY sorts the projected rows, each part of a key that spells an item
//     reading that item's column (ORDER BY count(*) sorts by the count).
//   - Otherwise ORDER BY sorts below the Project, so a key may read any
//     bound variable, and a key naming an item's alias reads the item's
//     expression (RETURN n.name AS name ORDER BY name).
//   - DISTINCT: one WithBarrier that projects (and aggregates), drops
//     repeated rows, then sorts, skips and limits.
//   - SKIP below LIMIT, both on top.
//
// Shortcuts (with the planner's row_shortcuts): count(*) alone over a plan
// that ends in a single-hop expansion counts its relationships per input
// row instead of making a row for each (count_expansion); a
// variable-length expansion at the top of the plan whose repeated rows the
// RETURN would drop (DISTINCT, or only DISTINCT aggregates, min and max,
// over plain reads) keeps distinct last nodes
// (VarLengthExpandOperator::keep_distinct_ends). Rows, their order and
// errors are those of the plain plan.
//
// The operators copy the items and keys; nothing refers into the query.
#pragma once

#include <string>
#include <vector>

#include "query/planner/create_planning.h"
#include "query/planner/planner.h"
#include "query/planner/projection.h"

namespace kestravel {

// Plans the RETURN clause over `plan`, naming unaliased items by `rule`,
// with the statement's slot layout. The result's `writes` is false.
EvalResult<PlannedQuery> plan_return(OperatorPtr plan, const PlanScope& scope, const ReturnClause& clause,
                                     NamingRule rule, const std::shared_ptr<SlotLayout>& layout = nullptr,
                                     bool row_shortcuts = true);

}  // namespace kestravel
