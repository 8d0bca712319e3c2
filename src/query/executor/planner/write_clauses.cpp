#include "query/executor/planner/write_clauses.h"

#include <algorithm>
#include <format>
#include <utility>

#include "query/executor/operators/aggregate.h"
#include "query/executor/operators/create.h"
#include "query/executor/operators/delete_foreach.h"
#include "query/executor/operators/filter_project.h"
#include "query/executor/operators/joins.h"
#include "query/executor/operators/merge.h"
#include "query/executor/operators/scans.h"
#include "query/executor/operators/set_remove.h"
#include "query/executor/operators/sort_limit.h"
#include "query/executor/operators/unwind.h"
#include "query/executor/operators/with_barrier.h"
#include "query/executor/planner/conjuncts.h"
#include "query/executor/planner/match_planner.h"
#include "query/executor/planner/planner.h"
#include "query/executor/planner/projection.h"
#include "query/executor/planner/with_planning.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

ExecutionError unsupported(std::string_view what) {
  return ExecutionError::planning(std::format("Unsupported feature: {}", what));
}

bool generated_name(std::string_view name) {
  return name.starts_with("_anon_") || name.starts_with("_create_anon_");
}

// The variables a MERGE pattern binds: nodes, relationships and the path.
void add_pattern_names(const Pattern& pattern, PlanScope& scope) {
  for (const PatternPart& part : pattern) {
    if (part.variable) scope.insert(*part.variable);
    if (part.start.variable) scope.insert(*part.start.variable);
    for (const PatternStep& step : part.chain) {
      if (step.relationship.variable) scope.insert(*step.relationship.variable);
      if (step.node.variable) scope.insert(*step.node.variable);
    }
  }
}

// A property map given as one parameter, (n $props), that substitution did
// not turn into a map.
bool has_map_parameter(std::span<const Pattern> clauses) {
  for (const Pattern& clause : clauses) {
    for (const PatternPart& part : clause) {
      if (part.start.properties_expression) return true;
      for (const PatternStep& step : part.chain) {
        if (step.node.properties_expression || step.relationship.properties_expression) return true;
      }
    }
  }
  return false;
}

// Adds the relationship variables of the patterns to `names`.
void add_relationship_names(std::span<const PatternPart> pattern, PlanScope& names) {
  for (const PatternPart& part : pattern) {
    for (const PatternStep& step : part.chain) {
      if (step.relationship.variable) names.insert(*step.relationship.variable);
    }
  }
}

// The name of a RETURN item of a write statement.
std::string write_column_name(const ProjectionItem& item, size_t position) {
  if (item.alias) return *item.alias;
  if (const auto* access = item.expression.as<Expression::PropertyAccess>();
      access && !access->base) {
    return std::format("{}.{}", access->variable, access->property);
  }
  if (const auto* variable = item.expression.as<Expression::Variable>()) return variable->name;
  return std::format("col_{}", position);
}

// The statement's UNWIND clauses in written order.
std::vector<const UnwindClause*> statement_unwinds(const ParsedQuery& query) {
  std::vector<const UnwindClause*> unwinds;
  for (const UnwindClause& u : query.unwind_clauses) unwinds.push_back(&u);
  if (query.unwind_clause) unwinds.push_back(&*query.unwind_clause);
  return unwinds;
}

void add_skip_limit(WritePlan& plan, const ParsedQuery& query) {
  if (query.skip) plan.root = std::make_unique<SkipOperator>(*query.skip, plan.take());
  if (query.limit) plan.root = std::make_unique<LimitOperator>(*query.limit, plan.take());
}

}  // namespace

// ---------------------------------------------------------------------------
// Clause steps

OperatorPtr WritePlan::take() {
  if (root) return std::move(root);
  return std::make_unique<SingleRowOperator>();
}

EvalResult<void> add_match(WritePlan& plan, const MatchClause& clause, const Expression* where,
                           const GraphStore& store) {
  std::optional<Expression> predicate;
  if (where != nullptr) predicate = *where;
  auto planned = plan_match_heuristic(clause, predicate, store);
  if (!planned) return std::unexpected(std::move(planned.error()));
  const std::vector<std::string> names = pattern_variables(clause.patterns);
  std::vector<std::string> right_side;
  std::optional<std::string> shared;
  for (const std::string& name : names) {
    if (plan.scope.contains(name)) {
      if (!shared) shared = name;
    } else {
      right_side.push_back(name);
    }
  }
  OperatorPtr match = std::move(*planned);
  if (clause.optional) {
    std::vector<std::string> join;
    if (shared) join.push_back(*shared);
    plan.root = std::make_unique<LeftOuterJoinOperator>(plan.take(), std::move(match),
                                                        std::move(join), std::move(right_side));
  } else if (!plan.root) {
    plan.root = std::move(match);
  } else if (shared) {
    plan.root = std::make_unique<HashJoinOperator>(plan.take(), std::move(match),
                                                   std::vector<std::string>{*shared});
  } else {
    plan.root = std::make_unique<CartesianProductOperator>(plan.take(), std::move(match));
  }
  plan.scope.insert(names.begin(), names.end());
  add_relationship_names(clause.patterns, plan.relationships);
  return {};
}

EvalResult<void> add_matches(WritePlan& plan, std::span<const MatchClause> clauses,
                             const Expression* where, const GraphStore& store) {
  const bool one = clauses.size() == 1;
  for (const MatchClause& clause : clauses) {
    if (auto matched = add_match(plan, clause, one ? where : nullptr, store); !matched) {
      return matched;
    }
  }
  if (!one && where != nullptr) add_filter(plan, *where);
  return {};
}

void add_filter(WritePlan& plan, const Expression& predicate) {
  plan.root = std::make_unique<FilterOperator>(predicate, plan.take());
}

void add_unwind(WritePlan& plan, const UnwindClause& clause) {
  plan.root = std::make_unique<UnwindOperator>(clause.expression, clause.variable, plan.take());
  plan.scope.insert(clause.variable);
}

EvalResult<void> add_with(WritePlan& plan, const WithClause& clause) {
  auto barrier = plan_with(plan.take(), clause);
  if (!barrier) return std::unexpected(std::move(barrier.error()));
  plan.root = std::move(*barrier);
  if (clause.star) return {};
  PlanScope relationships;
  plan.scope.clear();
  for (const ProjectionItem& item : clause.items) {
    std::string name = item.alias ? *item.alias : scope_name(item.expression);
    const auto* variable = item.expression.as<Expression::Variable>();
    if (variable && plan.relationships.contains(variable->name)) relationships.insert(name);
    plan.scope.insert(std::move(name));
  }
  plan.relationships = std::move(relationships);
  return {};
}

void add_merge(WritePlan& plan, const MergeClause& clause) {
  if (!plan.root) {
    plan.root = std::make_unique<MergeOperator>(clause.pattern, clause.on_create, clause.on_match);
  } else {
    plan.root = std::make_unique<PerRowMergeOperator>(plan.take(), clause.pattern, clause.on_create,
                                                      clause.on_match);
  }
  add_pattern_names(clause.pattern, plan.scope);
  add_relationship_names(clause.pattern, plan.relationships);
}

EvalResult<void> add_create(WritePlan& plan, std::span<const Pattern> clauses) {
  if (clauses.empty()) return {};
  if (auto checked = check_create_relationships(clauses); !checked) return checked;
  if (has_map_parameter(clauses)) return std::unexpected(unsupported("a parameter as a property map in CREATE"));
  for (const Pattern& clause : clauses) add_relationship_names(clause, plan.relationships);
  CreateSpecs specs = create_specs_of_patterns(std::vector<Pattern>(clauses.begin(), clauses.end()),
                                               plan.create_counter, plan.scope);
  if (specs.nodes.empty() && plan.root) {
    plan.root = std::make_unique<MatchCreateEdgeOperator>(std::move(specs.edges), plan.take());
  } else {
    plan.root = std::make_unique<PerRowCreateOperator>(plan.take(), std::move(specs.nodes),
                                                       std::move(specs.edges));
  }
  return {};
}

void add_set(WritePlan& plan, std::span<const std::vector<SetItem>> clauses) {
  std::vector<SetItem> items;
  for (const auto& clause : clauses) items.insert(items.end(), clause.begin(), clause.end());
  if (items.empty()) return;
  plan.root = std::make_unique<SetPropertyOperator>(std::move(items), plan.take());
}

EvalResult<void> add_delete(WritePlan& plan, const DeleteClause& clause) {
  std::vector<std::string> names;
  for (const Expression& e : clause.expressions) {
    if (const auto* variable = e.as<Expression::Variable>()) {
      names.push_back(variable->name);
    } else if (const auto* path = e.as<Expression::PathVariable>()) {
      names.push_back(path->name);
    } else {
      return std::unexpected(unsupported(
          std::format("DELETE of {}: only variables can be deleted", expression_to_string(e))));
    }
  }
  plan.root = std::make_unique<DeleteOperator>(std::move(names), plan.take(), clause.detach);
  return {};
}

EvalResult<void> add_remove(WritePlan& plan, std::span<const std::vector<RemoveItem>> clauses) {
  std::vector<RemoveItem> items;
  for (const auto& clause : clauses) {
    for (const RemoveItem& item : clause) {
      const auto* label = std::get_if<RemoveItem::Label>(&item.item);
      if (label && plan.relationships.contains(label->variable)) {
        return std::unexpected(ExecutionError::planning(
            std::format("Cannot remove labels from relationship '{}'", label->variable)));
      }
      items.push_back(item);
    }
  }
  if (!items.empty()) {
    plan.root = std::make_unique<RemovePropertyOperator>(std::move(items), plan.take());
  }
  return {};
}

void add_foreach(WritePlan& plan, const ForeachClause& clause) {
  std::vector<SetItem> items;
  for (const auto& set : clause.set_clauses) items.insert(items.end(), set.begin(), set.end());
  plan.root = std::make_unique<ForeachOperator>(clause.variable, clause.list, std::move(items),
                                                clause.create_clauses, plan.take());
}

EvalResult<std::vector<std::string>> add_write_return(WritePlan& plan, const ParsedQuery& query) {
  std::vector<std::string> columns;
  if (query.return_clause) {
    const ReturnClause& ret = *query.return_clause;
    std::vector<ProjectionItem> items;
    if (ret.star) {
      std::vector<std::string> names;
      for (const std::string& name : plan.scope) {
        if (!generated_name(name)) names.push_back(name);
      }
      std::sort(names.begin(), names.end());
      for (std::string& name : names) items.push_back({Expression::variable(std::move(name)), {}});
    }
    items.insert(items.end(), ret.items.begin(), ret.items.end());

    bool aggregating = false;
    for (const ProjectionItem& item : items) aggregating |= contains_aggregate(item.expression);
    std::vector<ProjectOperator::Item> projection;
    if (aggregating) {
      std::vector<NamedExpression> keys;
      std::vector<AggregateSpec> aggregates;
      uint64_t counter = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        std::string name = write_column_name(items[i], i);
        auto [rewritten, specs] = rewrite_item_aggregates(items[i].expression, counter);
        if (specs.empty()) {
          keys.push_back({items[i].expression, name});
          projection.push_back({Expression::variable(name), name});
        } else {
          aggregates.insert(aggregates.end(), std::make_move_iterator(specs.begin()),
                            std::make_move_iterator(specs.end()));
          projection.push_back({std::move(rewritten), name});
        }
        columns.push_back(std::move(name));
      }
      plan.root = std::make_unique<AggregateOperator>(std::move(keys), std::move(aggregates),
                                                      plan.take());
    } else {
      for (size_t i = 0; i < items.size(); ++i) {
        std::string name = write_column_name(items[i], i);
        projection.push_back({items[i].expression, name});
        columns.push_back(std::move(name));
      }
    }
    plan.root = std::make_unique<ProjectOperator>(std::move(projection), plan.take());
    if (ret.distinct) return std::unexpected(unsupported("RETURN DISTINCT after write clauses"));
    if (query.order_by) plan.root = std::make_unique<SortOperator>(*query.order_by, plan.take());
  } else if (query.order_by) {
    return std::unexpected(unsupported("ORDER BY without RETURN"));
  }
  add_skip_limit(plan, query);
  return columns;
}

// ---------------------------------------------------------------------------
// Statement roads

bool has_write_clauses(const ParsedQuery& query) {
  return !query.merge_clauses.empty() || query.merge_clause || !query.create_clauses.empty() ||
         query.create_clause || query.delete_clause || !query.set_clauses.empty() ||
         !query.remove_clauses.empty() || query.foreach_clause;
}

EvalResult<void> add_update_clauses(WritePlan& plan, const ParsedQuery& query,
                                   std::vector<std::string>* created_columns) {
  for (const MergeClause& clause : query.merge_clauses) add_merge(plan, clause);
  if (!query.create_clauses.empty() && !plan.root) {
    // Nothing gives rows before the CREATE: the pattern is created once.
    auto created = plan_create(query.create_clauses);
    if (!created) return std::unexpected(std::move(created.error()));
    plan.root = std::move(created->root);
    plan.scope.insert(created->columns.begin(), created->columns.end());
    if (created_columns != nullptr) *created_columns = std::move(created->columns);
  } else if (auto added = add_create(plan, query.create_clauses); !added) {
    return added;
  }
  add_set(plan, query.set_clauses);
  if (query.delete_clause) {
    if (auto deleted = add_delete(plan, *query.delete_clause); !deleted) return deleted;
  }
  if (auto removed = add_remove(plan, query.remove_clauses); !removed) return removed;
  if (query.foreach_clause) add_foreach(plan, *query.foreach_clause);
  return {};
}

EvalResult<void> add_reading_prefix(WritePlan& plan, const ParsedQuery& query,
                                    const GraphStore& store) {
  if (!query.with_clause) return {};
  const size_t matches = std::min<size_t>(query.with_match_count.value_or(0), query.match_clauses.size());
  if (auto matched = add_matches(plan, std::span(query.match_clauses).first(matches),
                                 query.where_clause ? &*query.where_clause : nullptr, store);
      !matched) {
    return matched;
  }
  const std::vector<const UnwindClause*> unwinds = statement_unwinds(query);
  const size_t leading = std::min<size_t>(query.with_unwind_count.value_or(0), unwinds.size());
  for (size_t i = 0; i < leading; ++i) add_unwind(plan, *unwinds[i]);
  for (const ReadingPart& part : query.reading_parts) {
    if (auto with = add_with(plan, part.with_clause); !with) return with;
    for (const UnwindClause& u : part.unwind_clauses) add_unwind(plan, u);
    if (part.unwind_clause) add_unwind(plan, *part.unwind_clause);
    if (auto matched = add_matches(plan, part.match_clauses,
                                   part.where_clause ? &*part.where_clause : nullptr, store);
        !matched) {
      return matched;
    }
  }
  return add_with(plan, *query.with_clause);
}

EvalResult<void> add_reading_tail(WritePlan& plan, const ParsedQuery& query,
                                  const GraphStore& store) {
  const size_t first = query.with_clause ? std::min<size_t>(query.with_match_count.value_or(0),
                                                            query.match_clauses.size())
                                         : 0;
  const std::optional<Expression>& where =
      query.with_clause ? query.where_after_with : query.where_clause;
  if (auto matched = add_matches(plan, std::span(query.match_clauses).subspan(first),
                                 where ? &*where : nullptr, store);
      !matched) {
    return matched;
  }
  if (query.call_clause) return std::unexpected(unsupported("CALL ... YIELD with write clauses"));
  if (query.call_subquery) return std::unexpected(unsupported("CALL { ... } with write clauses"));
  const std::vector<const UnwindClause*> unwinds = statement_unwinds(query);
  const size_t leading =
      query.with_clause ? std::min<size_t>(query.with_unwind_count.value_or(0), unwinds.size()) : 0;
  for (size_t i = leading; i < unwinds.size(); ++i) add_unwind(plan, *unwinds[i]);
  return {};
}

EvalResult<OperatorPtr> plan_write_clauses(const ParsedQuery& query, OperatorPtr plan,
                                           PlanScope& scope) {
  if (!has_write_clauses(query)) return plan;
  WritePlan state{std::move(plan), std::move(scope), {}, 0};
  for (const MatchClause& clause : query.match_clauses) {
    add_relationship_names(clause.patterns, state.relationships);
  }
  auto added = add_update_clauses(state, query, nullptr);
  scope = std::move(state.scope);
  if (!added) return std::unexpected(std::move(added.error()));
  return std::move(state.root);
}

EvalResult<PlannedQuery> plan_standalone_merge(const ParsedQuery& query, const GraphStore& store) {
  return plan_write_statement(query, store);
}

EvalResult<PlannedQuery> plan_write_statement(const ParsedQuery& query, const GraphStore& store) {
  WritePlan plan;
  std::vector<std::string> created_columns;
  EvalResult<void> added = add_reading_prefix(plan, query, store);
  if (added) added = add_reading_tail(plan, query, store);
  if (added) added = add_update_clauses(plan, query, &created_columns);
  if (!added) return std::unexpected(std::move(added.error()));
  auto columns = add_write_return(plan, query);
  if (!columns) return std::unexpected(std::move(columns.error()));
  if (!query.return_clause) *columns = std::move(created_columns);
  return PlannedQuery{std::move(*columns), plan.take(), true};
}

}  // namespace kestravel
