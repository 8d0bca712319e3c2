// WITH clauses (and RETURN DISTINCT) as WithBarrierOperators: the items
// named, their aggregate calls rewritten, the WHERE, DISTINCT, ORDER BY,
// SKIP and LIMIT handed to the barrier, which applies them to the projected
// rows in that order.
//
// ORDER BY keys are evaluated on the projected rows, so before they reach
// the barrier every part of a key that spells an item's expression is
// replaced by a reference to the item's name: WITH n.name AS name ORDER BY
// n.name sorts by the column name. A WITH without aggregates sees the
// incoming names in its WHERE beside the items' (an item's name hides an
// incoming one): its WHERE filters the rows below the barrier, before
// DISTINCT, each item's name read as the item's expression. Without DISTINCT
// too, keys that read a name it does not pass on (WITH n.name AS name ORDER
// BY n.age) sort the rows below it, which keeps the order. With aggregates
// only the items are seen: the WHERE reads the items' names; with DISTINCT
// or aggregates a key reading anything but the items is refused.
//
// Every function copies what it needs; no reference into its arguments
// outlives the call. The operators are built with the statement's slot
// layout, to which the names they bind are added first (none: rows by
// name).
#pragma once

#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "query/operators/operator.h"
#include "query/operators/with_barrier.h"
#include "query/planner/create_planning.h"
#include "query/planner/projection.h"
#include "query/parser/ast.h"

namespace kestravel {

// Numbers the name in the layout; nothing without a layout (rows by name).
inline void add_to_layout(const std::shared_ptr<SlotLayout>& layout, std::string_view name) {
  if (layout) layout->add(name);
}

// An item with its output name fixed.
struct NamedItem {
  Expression expression;
  std::string name;
};

// What a barrier applies after the projection.
struct BarrierOptions {
  std::optional<Expression> predicate;
  bool distinct = false;
  std::vector<SortItem> order_by;  // as written; rewritten to the names here
  std::optional<uint64_t> skip;
  std::optional<uint64_t> limit;
};

// One unaliased variable item per scope name, sorted byte by byte, leaving
// out the names the planners generate; the items of RETURN * and WITH *.
std::vector<ProjectionItem> star_items(const PlanScope& scope);

// Replaces every part of `expression` that spells one of the items'
// expressions by a reference to that item's name.
Expression refer_to_item_names(const Expression& expression, const std::vector<NamedItem>& items);

// ORDER BY keys for rows that hold only the items (after DISTINCT or
// aggregation): each key with the items' expressions read as their names.
// A key that reads anything else fails with "Unsupported feature: ORDER BY
// {} reads a variable that DISTINCT or aggregation drops".
EvalResult<std::vector<SortItem>> keys_over_items(const std::vector<SortItem>& order_by,
                                                  const std::vector<NamedItem>& items);

// The barrier over `input` for the named items: grouping keys and
// aggregates when an item holds an aggregate call (one "__agg_" counter for
// the whole list, from 0; the parts of an aggregating item that spell a
// grouping key read its column). Fails as keys_over_items does.
EvalResult<OperatorPtr> plan_barrier(OperatorPtr input, std::vector<NamedItem> items, BarrierOptions options,
                                     const std::shared_ptr<SlotLayout>& layout = nullptr);

// ORDER BY keys for the rows below a projection: references to the items'
// names (other than a variable passed on under its own name) replaced by
// the items' expressions: ORDER BY name reads n.name for n.name AS name.
std::vector<SortItem> keys_below_items(const std::vector<SortItem>& order_by, const std::vector<NamedItem>& items);

// A SKIP or LIMIT count: the count when the parser fixed it, else the
// count of its expression (parameters substituted), else none. An
// expression that is not a count fails with its message, of the
// RuntimeError kind.
EvalResult<std::optional<uint64_t>> row_count(const std::optional<uint64_t>& count,
                                              const std::optional<Expression>& expression,
                                              std::string_view clause);

// One WITH clause over `input`: the items (WITH * expanded from `scope`)
// named by the default rule. Replaces `scope` by the items' scope names.
EvalResult<OperatorPtr> plan_with(OperatorPtr input, const WithClause& clause, PlanScope& scope,
                                  const std::shared_ptr<SlotLayout>& layout = nullptr);

}  // namespace kestravel
