#include "query/executor/planner/write_clauses.h"

#include <algorithm>
#include <utility>

#include "query/executor/operators/create.h"
#include "query/executor/operators/delete_foreach.h"
#include "query/executor/operators/merge.h"
#include "query/executor/operators/scans.h"
#include "query/executor/operators/set_remove.h"
#include "query/executor/operators/unwind.h"
#include "query/executor/planner/planner.h"
#include "query/executor/planner/reading_plan.h"
#include "query/executor/planner/return_pipeline.h"
#include "query/executor/planner/with_planning.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

// Adds the variables of the patterns to `scope` (nodes and relationships)
// and their relationship variables to `relationships`.
void add_pattern_names(std::span<const PatternPart> pattern, PlanScope& scope,
                       PlanScope& relationships) {
  for (const PatternPart& part : pattern) {
    if (part.start.variable) scope.insert(*part.start.variable);
    for (const PatternStep& step : part.chain) {
      if (step.relationship.variable) {
        scope.insert(*step.relationship.variable);
        relationships.insert(*step.relationship.variable);
      }
      if (step.node.variable) scope.insert(*step.node.variable);
    }
  }
}

// A RETURN with LIMIT stops pulling once it has its rows, so the writes
// below it would stop too: the rows are first gathered, all of them, by a
// barrier that passes every name of the scope on.
EvalResult<void> gather_before_limit(WritePlan& plan, const ParsedQuery& query) {
  if (!query.return_clause || (!query.limit && !query.limit_expression)) return {};
  std::vector<std::string> names(plan.scope.begin(), plan.scope.end());
  std::sort(names.begin(), names.end());
  std::vector<NamedItem> items;
  for (std::string& name : names) items.push_back({Expression::variable(name), std::move(name)});
  auto barrier = plan_barrier(plan.take(), std::move(items), {});
  if (!barrier) return std::unexpected(std::move(barrier.error()));
  plan.root = std::move(*barrier);
  return {};
}

}  // namespace

OperatorPtr WritePlan::take() {
  if (root) return std::move(root);
  return std::make_unique<SingleRowOperator>();
}

void add_unwind(WritePlan& plan, const UnwindClause& clause) {
  plan.root = std::make_unique<UnwindOperator>(clause.expression, clause.variable, plan.take());
  plan.scope.insert(clause.variable);
}

EvalResult<void> add_with(WritePlan& plan, const WithClause& clause) {
  const PlanScope before = plan.scope;
  auto barrier = plan_with(plan.take(), clause, plan.scope);
  if (!barrier) return std::unexpected(std::move(barrier.error()));
  plan.root = std::move(*barrier);
  // A relationship carried on under its own name or an alias stays one.
  PlanScope relationships;
  const std::vector<ProjectionItem> items = clause.star ? star_items(before) : clause.items;
  for (const ProjectionItem& item : items) {
    const auto* variable = item.expression.as<Expression::Variable>();
    if (variable && plan.relationships.contains(variable->name)) {
      relationships.insert(scope_name(item));
    }
  }
  plan.relationships = std::move(relationships);
  return {};
}

EvalResult<void> add_merge(WritePlan& plan, const MergeClause& clause) {
  for (const PatternPart& part : clause.pattern) {
    if (part.variable) {
      return std::unexpected(
          ExecutionError::planning("Unsupported feature: a path variable in MERGE"));
    }
  }
  if (!plan.root) {
    plan.root = std::make_unique<MergeOperator>(clause.pattern, clause.on_create, clause.on_match);
  } else {
    plan.root = std::make_unique<PerRowMergeOperator>(plan.take(), clause.pattern, clause.on_create,
                                                      clause.on_match);
  }
  add_pattern_names(clause.pattern, plan.scope, plan.relationships);
  return {};
}

EvalResult<void> add_create(WritePlan& plan, const std::vector<Pattern>& clauses) {
  if (clauses.empty()) return {};
  if (auto checked = check_create_patterns(clauses, true); !checked) return checked;
  CreateSpecs specs = build_create_specs(clauses, plan.create_counter, plan.scope);
  if (specs.nodes.empty() && plan.root) {
    plan.root = std::make_unique<MatchCreateEdgeOperator>(std::move(specs.edges), plan.take());
  } else {
    plan.root = std::make_unique<PerRowCreateOperator>(plan.take(), std::move(specs.nodes),
                                                       std::move(specs.edges));
  }
  for (const Pattern& clause : clauses) add_pattern_names(clause, plan.scope, plan.relationships);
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
      return std::unexpected(ExecutionError::planning(
          "Unsupported feature: DELETE of " + expression_to_string(e)));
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
            "Cannot remove labels from relationship '" + label->variable + "'"));
      }
      items.push_back(item);
    }
  }
  if (!items.empty()) {
    plan.root = std::make_unique<RemovePropertyOperator>(std::move(items), plan.take());
  }
  return {};
}

EvalResult<void> add_foreach(WritePlan& plan, const ForeachClause& clause) {
  if (auto checked = check_create_patterns(clause.create_clauses, true); !checked) return checked;
  std::vector<SetItem> items;
  for (const auto& set : clause.set_clauses) items.insert(items.end(), set.begin(), set.end());
  plan.root = std::make_unique<ForeachOperator>(clause.variable, clause.list, std::move(items),
                                                clause.create_clauses, plan.take());
  return {};
}

bool has_write_clauses(const ParsedQuery& query) {
  return !query.merge_clauses.empty() || query.merge_clause || !query.create_clauses.empty() ||
         query.create_clause || query.delete_clause || !query.set_clauses.empty() ||
         !query.remove_clauses.empty() || query.foreach_clause;
}

EvalResult<void> add_update_clauses(WritePlan& plan, const ParsedQuery& query,
                                    std::vector<std::string>* created_columns) {
  for (const MergeClause& clause : query.merge_clauses) {
    if (auto merged = add_merge(plan, clause); !merged) return merged;
  }
  if (!query.create_clauses.empty() && !plan.root) {
    auto created = plan_create(query.create_clauses);
    if (!created) return std::unexpected(std::move(created.error()));
    plan.root = std::move(created->root);
    for (const Pattern& clause : query.create_clauses) {
      add_pattern_names(clause, plan.scope, plan.relationships);
    }
    if (created_columns != nullptr) *created_columns = std::move(created->columns);
  } else if (auto added = add_create(plan, query.create_clauses); !added) {
    return added;
  }
  add_set(plan, query.set_clauses);
  if (query.delete_clause) {
    if (auto deleted = add_delete(plan, *query.delete_clause); !deleted) return deleted;
  }
  if (auto removed = add_remove(plan, query.remove_clauses); !removed) return removed;
  if (query.foreach_clause) {
    if (auto added = add_foreach(plan, *query.foreach_clause); !added) return added;
  }
  if (!has_write_clauses(query)) return {};
  return gather_before_limit(plan, query);
}

EvalResult<PlannedQuery> finish_write_plan(WritePlan& plan, const ParsedQuery& query,
                                           std::vector<std::string> columns) {
  if (!query.return_clause) return PlannedQuery{std::move(columns), plan.take(), true};
  auto planned = plan_return(plan.take(), plan.scope, query, NamingRule::Column);
  if (planned) planned->writes = true;
  return planned;
}

EvalResult<OperatorPtr> plan_write_clauses(const ParsedQuery& query, OperatorPtr plan,
                                           PlanScope& scope) {
  if (!has_write_clauses(query)) return plan;
  WritePlan state{std::move(plan), std::move(scope), {}, 0, 0};
  // The relationship variables of the MATCH clauses that the rows still bind.
  PlanScope matched;
  for (const MatchClause& clause : query.match_clauses) {
    PlanScope ignored;
    add_pattern_names(clause.patterns, ignored, matched);
  }
  for (const std::string& name : matched) {
    if (state.scope.contains(name)) state.relationships.insert(name);
  }
  auto added = add_update_clauses(state, query, nullptr);
  scope = std::move(state.scope);
  if (!added) return std::unexpected(std::move(added.error()));
  return state.take();
}

EvalResult<PlannedQuery> plan_write_statement(const ParsedQuery& query, const GraphStore& store) {
  auto reading = plan_reading_clauses(Planner{}, query, store);
  if (!reading) return std::unexpected(std::move(reading.error()));
  WritePlan plan{std::move(reading->plan), std::move(reading->scope), {}, 0, 0};
  std::vector<std::string> created_columns;
  if (auto added = add_update_clauses(plan, query, &created_columns); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return finish_write_plan(plan, query, std::move(created_columns));
}

}  // namespace kestravel
