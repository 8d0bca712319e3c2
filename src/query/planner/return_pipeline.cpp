#include "query/planner/return_pipeline.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "query/operators/aggregate.h"
#include "query/operators/expand_count.h"
#include "query/operators/filter_project.h"
#include "query/operators/sort_limit.h"
#include "query/operators/var_length.h"
#include "query/planner/with_planning.h"

namespace kestravel {

namespace {

// A Sort whose rows a Skip and Limit above page: only skip + limit of them
// are ever pulled.
OperatorPtr sort_for_page(std::vector<SortItem> keys, OperatorPtr plan, const std::shared_ptr<SlotLayout>& layout,
                          std::optional<uint64_t> skip, std::optional<uint64_t> limit) {
  auto sort = std::make_unique<SortOperator>(std::move(keys), std::move(plan), layout);
  if (limit) sort->keep_first(rows_through_page(skip, *limit));
  return sort;
}

// An expression that reads the same value from every row binding the same
// values: a literal, a variable, or a property of a variable.
bool plain_read(const Expression& e) {
  if (e.as<Expression::Literal>() != nullptr || e.as<Expression::Variable>() != nullptr) return true;
  const auto* access = e.as<Expression::PropertyAccess>();
  return access != nullptr && !access->base;
}

// A row repeated in the plan's output changes nothing of the RETURN: it is
// DISTINCT over plain reads, or aggregates with each aggregate DISTINCT
// (or min or max) over a plain read and each grouping key a plain read;
// ORDER BY keys are plain reads too.
bool repeats_ignored(const std::vector<NamedItem>& items, const std::vector<SortItem>& order_by, bool distinct) {
  if (!std::all_of(order_by.begin(), order_by.end(), [](const SortItem& key) { return plain_read(key.expression); })) {
    return false;
  }
  bool aggregates = false;
  for (const NamedItem& item : items) {
    if (!contains_aggregate(item.expression)) {
      if (!plain_read(item.expression)) return false;
      continue;
    }
    if (distinct) return false;
    aggregates = true;
    uint64_t counter = 0;
    std::vector<AggregateSpec> specs;
    rewrite_aggregates(item.expression, counter, specs);
    for (const AggregateSpec& spec : specs) {
      const bool ignores_repeats = spec.distinct || spec.function == AggregateFunction::Min ||
                                   spec.function == AggregateFunction::Max;
      if (!ignores_repeats || !plain_read(spec.argument)) return false;
    }
  }
  return distinct || aggregates;
}

// Project (and Aggregate below it when an item aggregates), with ORDER BY
// where its keys can be read; skip and limit are the page above.
EvalResult<OperatorPtr> plan_projection(OperatorPtr plan, const std::vector<NamedItem>& items,
                                        const std::vector<SortItem>& order_by,
                                        const std::shared_ptr<SlotLayout>& layout, std::optional<uint64_t> skip,
                                        std::optional<uint64_t> limit, bool row_shortcuts) {
  for (const auto& item : items) add_to_layout(layout, item.name);
  uint64_t counter = 0;
  std::vector<NamedExpression> group_by;
  std::vector<AggregateSpec> aggregates;
  std::vector<NamedExpression> final_items;
  std::vector<NamedExpression> plain_items;
  std::vector<NamedItem> grouping;
  for (const auto& item : items) {
    if (!contains_aggregate(item.expression)) grouping.push_back(item);
  }
  for (const auto& item : items) {
    std::vector<AggregateSpec> specs;
    Expression rewritten = rewrite_aggregates(item.expression, counter, specs);
    plain_items.push_back({item.expression, item.name});
    if (specs.empty()) {
      group_by.push_back({item.expression, item.name});
      final_items.push_back({Expression::variable(item.name), item.name});
    } else {
      for (auto& spec : specs) aggregates.push_back(std::move(spec));
      // Beside its aggregates the item reads the grouping keys' columns.
      final_items.push_back({refer_to_item_names(rewritten, grouping), item.name});
    }
  }
  if (aggregates.empty()) {
    if (!order_by.empty()) {
      plan = sort_for_page(keys_below_items(order_by, items), std::move(plan), layout, skip, limit);
    }
    return OperatorPtr(std::make_unique<ProjectOperator>(std::move(plain_items), std::move(plan), layout));
  }
  auto keys = keys_over_items(order_by, items);
  if (!keys) return std::unexpected(keys.error());
  for (const auto& aggregate : aggregates) add_to_layout(layout, aggregate.alias);
  OperatorPtr counted;
  if (row_shortcuts && group_by.empty()) counted = count_expansion(plan, aggregates, layout);
  if (counted != nullptr) {
    plan = std::move(counted);
  } else {
    plan = std::make_unique<AggregateOperator>(std::move(group_by), std::move(aggregates), std::move(plan), layout);
  }
  plan = std::make_unique<ProjectOperator>(std::move(final_items), std::move(plan), layout);
  if (!keys->empty()) plan = sort_for_page(std::move(*keys), std::move(plan), layout, skip, limit);
  return plan;
}

}  // namespace

EvalResult<PlannedQuery> plan_return(OperatorPtr plan, const PlanScope& scope, const ReturnClause& clause,
                                     NamingRule rule, const std::shared_ptr<SlotLayout>& layout, bool row_shortcuts) {
  auto skip = row_count(clause.skip, clause.skip_expression, "SKIP");
  if (!skip) return std::unexpected(skip.error());
  auto limit = row_count(clause.limit, clause.limit_expression, "LIMIT");
  if (!limit) return std::unexpected(limit.error());

  // The items as written: those of the star first, then the clause's own
  // (read in place, not copied).
  std::vector<ProjectionItem> star;
  if (clause.star) star = star_items(scope);
  const size_t count = star.size() + clause.items.size();
  auto names = item_names(star, clause.items, rule, ClauseKind::Return);
  if (!names) return std::unexpected(std::move(names.error()));
  PlannedQuery planned;
  std::vector<NamedItem> items;
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const ProjectionItem& written = i < star.size() ? star[i] : clause.items[i - star.size()];
    items.push_back({written.expression, (*names)[i]});
  }
  planned.columns = std::move(*names);
  const std::vector<SortItem> no_order;
  const std::vector<SortItem>& order_by = clause.order_by ? *clause.order_by : no_order;
  if (auto* paths = dynamic_cast<VarLengthExpandOperator*>(plan.get());
      row_shortcuts && paths != nullptr && paths->can_keep_distinct_ends() &&
      repeats_ignored(items, order_by, clause.distinct)) {
    paths->keep_distinct_ends();
  }

  if (clause.distinct) {
    BarrierOptions options;
    options.distinct = true;
    options.order_by = order_by;
    options.skip = *skip;
    options.limit = *limit;
    auto barrier = plan_barrier(std::move(plan), std::move(items), std::move(options), layout);
    if (!barrier) return std::unexpected(barrier.error());
    planned.root = std::move(*barrier);
    return planned;
  }
  auto projected = plan_projection(std::move(plan), items, order_by, layout, *skip, *limit, row_shortcuts);
  if (!projected) return std::unexpected(projected.error());
  plan = std::move(*projected);
  if (*skip) plan = std::make_unique<SkipOperator>(**skip, std::move(plan));
  if (*limit) plan = std::make_unique<LimitOperator>(**limit, std::move(plan));
  planned.root = std::move(plan);
  return planned;
}

}  // namespace kestravel
