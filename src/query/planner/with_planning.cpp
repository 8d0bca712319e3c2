/*
 * Plans a WITH clause as an optional filter, an optional sort and, above them, a barrier operator
 * that carries the projection, grouping, DISTINCT, SKIP and LIMIT. plan_with settles the columns
 * and decides which of WHERE and ORDER BY run below the barrier; plan_barrier then splits the
 * items into grouping keys and aggregates. Two opposite rewrites serve that choice: one turns item
 * names into their expressions, for rows that have not reached the barrier, the other turns
 * expressions into item names, for rows that have. All the operators share one slot layout, and
 * the caller's scope is replaced by the items' names on the way.
 */
#include "query/planner/with_planning.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "query/operators/filter_project.h"
#include "query/operators/sort_limit.h"
#include "query/planner/conjuncts.h"
#include "query/parser/ast_walk.h"
#include "query/parser/expression_text.h"
#include "query/parser/row_count.h"

namespace kestravel {

namespace {

bool is_generated_name(std::string_view name) {
  return name.starts_with("_anon_") || name.starts_with("_create_anon_") ||
         name.starts_with("__anon_edge_") || name.starts_with("__agg_") || name == "?";
}

// The item whose name `name` is when that name is not already what the
// rows bind under it (an alias, or a column named after an expression).
const NamedItem* renamed_item(const std::vector<NamedItem>& items, const std::string& name) {
  for (const auto& item : items) {
    if (item.name != name) continue;
    const auto* v = item.expression.as<Expression::Variable>();
    // An item that passes a variable on under its own name (WITH n) doesn't count as renamed:
    // below and above the barrier n reads the same, so the caller can leave it as written.
    if (v == nullptr || v->name != name) return &item;
  }
  return nullptr;
}

// A copy of the expression in which `replace` may take over any part (it
// returns nullopt to go on into the part), top down; a name that a list
// comprehension, quantifier or reduce binds around a part is its own and is
// left alone.
template <typename Replace>
Expression rebuild(const Expression& expression, const Replace& replace) {
  using E = Expression;
  Expression out = expression;
  rewrite_expression(out, [&](const Expression& e, const std::vector<std::string>& locals) -> std::optional<Expression> {
    auto local = [&](const std::string& name) { return std::find(locals.begin(), locals.end(), name) != locals.end(); };
    // In [x IN xs WHERE x > 1] the inner x is the element, even when an item is also called x;
    // replacing it would change what the list is filtered by.
    if (const auto* v = e.as<E::Variable>(); v && local(v->name)) return std::nullopt;
    if (const auto* p = e.as<E::PropertyAccess>(); p && !p->base && local(p->variable)) return std::nullopt;
    return replace(e);
  });
  return out;
}

// Makes an expression written over the items readable on the rows below them: with n.age + 1 AS
// next, next > 5 becomes n.age + 1 > 5.
Expression read_item_expressions(const Expression& expression, const std::vector<NamedItem>& items) {
  using E = Expression;
  return rebuild(expression, [&](const Expression& e) -> std::optional<Expression> {
    if (const auto* v = e.as<E::Variable>()) {
      const NamedItem* item = renamed_item(items, v->name);
      return item != nullptr ? item->expression : e;
    }
    const auto* p = e.as<E::PropertyAccess>();
    // An access with a base holds its operand as an inner expression, so the walk goes on into it;
    // without a base the variable is a bare string, which the walk wouldn't reach as a Variable,
    // hence the cases below.
    if (p == nullptr || p->base) return std::nullopt;
    const NamedItem* item = renamed_item(items, p->variable);
    if (item == nullptr) return e;
    // With n AS m, m.age becomes n.age and stays a plain variable access; for an item that is no
    // bare variable, the whole expression becomes the base instead.
    if (const auto* v = item->expression.as<E::Variable>()) return E::property(v->name, p->property);
    return E(E::PropertyAccess{"", p->property, ExprBox(item->expression)});
  });
}

}  // namespace

std::vector<ProjectionItem> star_items(const PlanScope& scope) {
  std::vector<std::string> names;
  for (const auto& name : scope) {
    if (!is_generated_name(name)) names.push_back(name);
  }
  // Fixes the column order of WITH * whatever order the scope yields its names in: b, a gives a,
  // b.
  std::sort(names.begin(), names.end());
  std::vector<ProjectionItem> items;
  items.reserve(names.size());
  for (auto& name : names) items.push_back({Expression::variable(std::move(name)), std::nullopt});
  return items;
}

Expression refer_to_item_names(const Expression& expression, const std::vector<NamedItem>& items) {
  using E = Expression;
  return rebuild(expression, [&](const Expression& e) -> std::optional<Expression> {
    // Whole parts are compared before their inner ones, so the largest match wins: with n.age AS
    // age and n.age + 1 AS next, n.age + 1 becomes next, while n.age + 2 becomes age + 2.
    for (const auto& item : items) {
      if (expression_eq(e, item.expression)) return E::variable(item.name);
    }
    // v.key where an item passes v on under a name of its own.
    if (const auto* p = e.as<E::PropertyAccess>(); p && !p->base) {
      for (const auto& item : items) {
        const auto* v = item.expression.as<E::Variable>();
        if (v != nullptr && v->name == p->variable) return E::property(item.name, p->property);
      }
    }
    return std::nullopt;
  });
}

std::vector<SortItem> keys_below_items(const std::vector<SortItem>& order_by, const std::vector<NamedItem>& items) {
  std::vector<SortItem> keys;
  keys.reserve(order_by.size());
  for (const auto& key : order_by) keys.push_back({read_item_expressions(key.expression, items), key.ascending});
  return keys;
}

EvalResult<std::optional<uint64_t>> row_count(const std::optional<uint64_t>& count,
                                              const std::optional<Expression>& expression,
                                              std::string_view clause) {
  // A count already known wins over the expression; with neither, the empty optional goes back and
  // means the clause was not given.
  if (count || !expression) return count;
  auto resolved = resolve_row_count(*expression, clause);
  if (!resolved) return std::unexpected(ExecutionError::runtime(resolved.error().message));
  return std::optional<uint64_t>(*resolved);
}

EvalResult<std::vector<SortItem>> keys_over_items(const std::vector<SortItem>& order_by,
                                                  const std::vector<NamedItem>& items) {
  VariableSet names;
  for (const auto& item : items) names.insert(item.name);
  std::vector<SortItem> keys;
  keys.reserve(order_by.size());
  for (const auto& key : order_by) {
    Expression over_items = refer_to_item_names(key.expression, items);
    // Whatever the rewrite could not express through an item still names an old variable: WITH
    // DISTINCT n.name AS name ORDER BY n.age keeps n.age, and n is not among the names. plan_with
    // also uses this refusal as a test, discarding the error.
    if (!reads_only(over_items, names)) {
      return std::unexpected(ExecutionError::planning("Unsupported feature: ORDER BY " +
                                                      expression_as_written(key.expression) +
                                                      " reads a variable that DISTINCT or aggregation drops"));
    }
    keys.push_back({std::move(over_items), key.ascending});
  }
  return keys;
}

EvalResult<OperatorPtr> plan_barrier(OperatorPtr input, std::vector<NamedItem> items, BarrierOptions options,
                                     const std::shared_ptr<SlotLayout>& layout) {
  WithBarrierOperator::Spec spec;
  // Must come before the loops below, which move the expressions out of items.
  auto keys = keys_over_items(options.order_by, items);
  if (!keys) return std::unexpected(keys.error());
  spec.order_by = std::move(*keys);
  // Lives outside the loop so that it carries on from one item to the next instead of starting
  // again at 0.
  uint64_t counter = 0;
  std::vector<std::vector<AggregateSpec>> item_specs;
  std::vector<Expression> rewritten;
  for (const auto& item : items) {
    std::vector<AggregateSpec> specs;
    rewritten.push_back(rewrite_aggregates(item.expression, counter, specs));
    spec.has_aggregates = spec.has_aggregates || !specs.empty();
    item_specs.push_back(std::move(specs));
  }
  // Copies, gathered in full before any item is built: in WITH count(*) + n.age AS total, n.age AS
  // age the first item needs the key that the second one defines. Stays empty when nothing
  // aggregates.
  std::vector<NamedItem> grouping;
  for (size_t i = 0; i < items.size() && spec.has_aggregates; ++i) {
    if (item_specs[i].empty()) grouping.push_back(items[i]);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (!spec.has_aggregates) {
      spec.items.push_back({std::move(items[i].expression), items[i].name});
    } else if (item_specs[i].empty()) {
      spec.group_by.push_back({std::move(items[i].expression), items[i].name});
      // The key's value is already computed under this name by the grouping, so the item only
      // reads that column.
      spec.items.push_back({Expression::variable(items[i].name), items[i].name});
    } else {
      for (auto& s : item_specs[i]) spec.aggregates.push_back(std::move(s));
      // Beside its aggregates the item reads the grouping keys' columns.
      spec.items.push_back({refer_to_item_names(rewritten[i], grouping), items[i].name});
    }
  }
  spec.predicate = std::move(options.predicate);
  spec.distinct = options.distinct;
  spec.skip = options.skip;
  spec.limit = options.limit;
  // Aggregate aliases need slots as well as the visible columns, since the rewritten items read
  // their results by name.
  for (const auto& item : spec.items) add_to_layout(layout, item.name);
  for (const auto& key : spec.group_by) add_to_layout(layout, key.name);
  for (const auto& aggregate : spec.aggregates) add_to_layout(layout, aggregate.alias);
  return OperatorPtr(std::make_unique<WithBarrierOperator>(std::move(input), std::move(spec), layout));
}

EvalResult<OperatorPtr> plan_with(OperatorPtr input, const WithClause& clause, PlanScope& scope,
                                  const std::shared_ptr<SlotLayout>& layout) {
  std::vector<ProjectionItem> star;
  if (clause.star) star = star_items(scope);
  auto skip = row_count(clause.skip, clause.skip_expression, "SKIP");
  if (!skip) return std::unexpected(skip.error());
  auto limit = row_count(clause.limit, clause.limit_expression, "LIMIT");
  if (!limit) return std::unexpected(limit.error());
  auto names = item_names(star, clause.items, NamingRule::Default, ClauseKind::With);
  if (!names) return std::unexpected(std::move(names.error()));

  std::vector<NamedItem> named;
  PlanScope next_scope;
  for (size_t i = 0; i < names->size(); ++i) {
    // The names run over the star's columns first and the written items after them: with two star
    // columns, index 2 is clause.items[0].
    const ProjectionItem& item = i < star.size() ? star[i] : clause.items[i - star.size()];
    named.push_back({item.expression, std::move((*names)[i])});
    next_scope.insert(scope_name(item));
  }
  BarrierOptions options;
  options.distinct = clause.distinct;
  if (clause.order_by) options.order_by = *clause.order_by;
  const bool aggregating = std::any_of(named.begin(), named.end(),
                                       [](const NamedItem& item) { return contains_aggregate(item.expression); });
  // Without aggregates, WHERE sees the incoming names beside the items'
  // (an item's name hiding an incoming one): it runs below the barrier, an
  // item's name read as its expression, before DISTINCT drops repeated
  // rows. (WITH m.a AS a WHERE m.b = 'y', WITH DISTINCT a.name AS name
  // WHERE a.age > 1.) So does ORDER BY without DISTINCT too, and the barrier
  // keeps the order (WITH n.name AS name ORDER BY n.age). With aggregates
  // only what is projected is there to read.
  const bool below = !aggregating && !clause.distinct;
  if (clause.where_clause) {
    if (!aggregating) {
      input = std::make_unique<FilterOperator>(read_item_expressions(*clause.where_clause, named), std::move(input),
                                               layout);
    } else {
      options.predicate = clause.where_clause;
    }
  }
  // One key that the items can't express sends the whole ORDER BY below, as splitting the keys
  // would lose their precedence. The sort goes on top of the filter, so it orders only rows that
  // passed WHERE. An empty ORDER BY passes the test and adds no sort.
  if (below && !keys_over_items(options.order_by, named)) {
    input = std::make_unique<SortOperator>(keys_below_items(options.order_by, named), std::move(input), layout);
    // Left in place, these keys would be tried against the items again in plan_barrier, which
    // would refuse the statement.
    options.order_by.clear();
  }
  // Row counts stay with the barrier even when the sort runs below it, so they cut rows that are
  // already filtered and ordered.
  options.skip = *skip;
  options.limit = *limit;
  // Replaced only here because star_items needs the incoming names, and the early returns above
  // leave the caller's scope as it was.
  scope = std::move(next_scope);
  return plan_barrier(std::move(input), std::move(named), std::move(options), layout);
}

}  // namespace kestravel
