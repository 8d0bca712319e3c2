#include "query/executor/planner/write_clauses.h"

#include <algorithm>
#include <cassert>
#include <span>
#include <type_traits>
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

namespace {

// The part's updating clauses in written order. A tree that recorded no
// order (one built by hand) has its kinds follow each other as MERGE,
// CREATE, SET, DELETE, REMOVE, FOREACH.
template <typename Part>
std::vector<UpdateStep> written_order(const Part& part) {
  if (!part.update_order.empty()) return part.update_order;
  std::vector<UpdateStep> steps;
  auto add = [&](UpdateStep::Kind kind, size_t count) {
    for (size_t i = 0; i < count; ++i) steps.push_back(UpdateStep{kind, static_cast<uint32_t>(i)});
  };
  add(UpdateStep::Kind::Merge, part.merge_clauses.size());
  add(UpdateStep::Kind::Create, part.create_clauses.size());
  add(UpdateStep::Kind::Set, part.set_clauses.size());
  add(UpdateStep::Kind::Delete, part.delete_clause ? 1 : 0);
  add(UpdateStep::Kind::Remove, part.remove_clauses.size());
  if constexpr (std::is_same_v<Part, ParsedQuery>) add(UpdateStep::Kind::Foreach, part.foreach_clause ? 1 : 0);
  return steps;
}

}  // namespace

template <typename Part>
EvalResult<void> add_updates(WritePlan& plan, const Part& part, std::vector<std::string>* created_columns) {
  const std::vector<UpdateStep> steps = written_order(part);
  for (size_t i = 0; i < steps.size();) {
    // A run of clauses of one kind is planned as one clause: their indexes
    // follow each other.
    size_t end = i + 1;
    while (end < steps.size() && steps[end].kind == steps[i].kind) ++end;
    const size_t first = steps[i].index;
    const size_t count = end - i;
    assert(steps[end - 1].index == first + count - 1);
    EvalResult<void> added;
    switch (steps[i].kind) {
      case UpdateStep::Kind::Merge:
        for (size_t k = first; k < first + count && added; ++k) added = add_merge(plan, part.merge_clauses[k]);
        break;
      case UpdateStep::Kind::Create: {
        const std::vector<Pattern> run(part.create_clauses.begin() + static_cast<ptrdiff_t>(first),
                                       part.create_clauses.begin() + static_cast<ptrdiff_t>(first + count));
        if (plan.root) {
          added = add_create(plan, run);
          break;
        }
        auto created = plan_create(run);
        if (!created) return std::unexpected(std::move(created.error()));
        plan.root = std::move(created->root);
        for (const Pattern& clause : run) add_pattern_names(clause, plan.scope, plan.relationships);
        if (created_columns != nullptr) *created_columns = std::move(created->columns);
        break;
      }
      case UpdateStep::Kind::Set:
        add_set(plan, std::span(part.set_clauses).subspan(first, count));
        break;
      case UpdateStep::Kind::Delete:
        added = add_delete(plan, *part.delete_clause);
        break;
      case UpdateStep::Kind::Remove:
        added = add_remove(plan, std::span(part.remove_clauses).subspan(first, count));
        break;
      case UpdateStep::Kind::Foreach:
        if constexpr (std::is_same_v<Part, ParsedQuery>) added = add_foreach(plan, *part.foreach_clause);
        break;
    }
    if (!added) return added;
    i = end;
  }
  return {};
}

template EvalResult<void> add_updates(WritePlan&, const ParsedQuery&, std::vector<std::string>*);
template EvalResult<void> add_updates(WritePlan&, const UpdatingPart&, std::vector<std::string>*);

EvalResult<void> add_update_clauses(WritePlan& plan, const ParsedQuery& query,
                                    std::vector<std::string>* created_columns) {
  if (auto added = add_updates(plan, query, created_columns); !added) return added;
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
