/*
 * Stacks write operators on the plan held in a PlanState, one clause at a time. Each step takes
 * the plan so far with state.take(), makes it the input of a new operator and stores that operator
 * as the new root; the operators are given the same slot layout. CREATE and MERGE also record the
 * names their patterns bind, and REMOVE consults the recorded relationship names, so clauses must
 * be added in statement order. Refusals come back as planning errors.
 */
#include "query/executor/planner/write_clauses.h"

#include <algorithm>
#include <utility>

#include "query/executor/operators/create.h"
#include "query/executor/operators/delete.h"
#include "query/executor/operators/merge.h"
#include "query/executor/operators/set_remove.h"
#include "query/executor/planner/planner.h"
#include "query/executor/planner/with_planning.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

// Numbers every name the specs bind in the layout.
void declare_specs(PlanState& state, const CreateSpecs& specs) {
  for (const CreateNodeSpec& node : specs.nodes) {
    if (node.variable) state.declare(*node.variable);
  }
  for (const CreateEdgeSpec& edge : specs.edges) {
    if (edge.variable) state.declare(*edge.variable);
  }
}

}  // namespace

// Relationship names go into both sets: scope for later clauses to read, and relationships so that
// add_remove can tell them from nodes. Path variables are not added.
void add_pattern_names(std::span<const PatternPart> pattern, PlanState& state) {
  for (const PatternPart& part : pattern) {
    if (part.start.variable) state.scope.insert(*part.start.variable);
    for (const PatternStep& step : part.chain) {
      if (step.relationship.variable) {
        state.scope.insert(*step.relationship.variable);
        state.relationships.insert(*step.relationship.variable);
      }
      if (step.node.variable) state.scope.insert(*step.node.variable);
    }
  }
}

EvalResult<void> add_create(PlanState& state, std::span<const Clause> run,
                            std::vector<std::string>* created_columns) {
  std::vector<Pattern> clauses;
  // The run must hold CREATE clauses only, as the pattern is read straight from the cast.
  for (const Clause& clause : run) clauses.push_back(clause.as<CreateClause>()->pattern);
  // With neither a root nor an argument there are no incoming rows, so the CREATE is planned on
  // its own and supplies the root. Otherwise it must run once per incoming row. created_columns is
  // filled only in the first case and left untouched in the second.
  if (state.root == nullptr && state.argument == nullptr) {
    auto created = plan_create(clauses);
    if (!created) return std::unexpected(std::move(created.error()));
    state.root = std::move(created->root);
    if (created_columns != nullptr) *created_columns = std::move(created->columns);
  } else {
    if (auto checked = check_create_patterns(clauses, true); !checked) return checked;
    // The specs are built against the scope as earlier clauses left it; the names of this run
    // enter it only at the end of the function. Moving that step up would make new names look
    // already bound.
    CreateSpecs specs = build_create_specs(clauses, *state.created, state.scope);
    declare_specs(state, specs);
    // No node specs means that only edges are to be created, so the edge-only operator is enough.
    if (specs.nodes.empty()) {
      state.root = std::make_unique<MatchCreateEdgeOperator>(std::move(specs.edges), state.take(), state.layout);
    } else {
      state.root = std::make_unique<PerRowCreateOperator>(state.take(), std::move(specs.nodes), std::move(specs.edges),
                                                          state.layout);
    }
  }
  for (const Pattern& clause : clauses) add_pattern_names(clause, state);
  return {};
}

EvalResult<void> add_merge(PlanState& state, const MergeClause& clause) {
  // Path variables are refused in a pass of their own, before any name is declared, so a refused
  // MERGE leaves the state as it was.
  for (const PatternPart& part : clause.pattern) {
    if (part.variable) return refuse("Unsupported feature: a path variable in MERGE");
  }
  for (const PatternPart& part : clause.pattern) {
    if (part.start.variable) state.declare(*part.start.variable);
    for (const PatternStep& step : part.chain) {
      if (step.relationship.variable) state.declare(*step.relationship.variable);
      if (step.node.variable) state.declare(*step.node.variable);
    }
  }
  if (state.root == nullptr && state.argument == nullptr) {
    state.root = std::make_unique<MergeOperator>(clause.pattern, clause.on_create, clause.on_match, state.layout);
  } else {
    state.root = std::make_unique<PerRowMergeOperator>(state.take(), clause.pattern, clause.on_create,
                                                       clause.on_match, state.layout);
  }
  add_pattern_names(clause.pattern, state);
  return {};
}

EvalResult<void> add_set(PlanState& state, const SetClause& clause) {
  // An empty SET adds no operator and leaves the plan as it is.
  if (clause.items.empty()) return {};
  state.root = std::make_unique<SetPropertyOperator>(clause.items, state.take(), state.layout);
  return {};
}

// The operator is given names, not expressions, so only variables and path variables can be
// deleted; DELETE n.x is refused with the expression's text in the message. The root is replaced
// only after every expression has passed.
EvalResult<void> add_delete(PlanState& state, const DeleteClause& clause) {
  std::vector<std::string> names;
  for (const Expression& e : clause.expressions) {
    if (const auto* variable = e.as<Expression::Variable>()) {
      names.push_back(variable->name);
    } else if (const auto* path = e.as<Expression::PathVariable>()) {
      names.push_back(path->name);
    } else {
      return refuse("Unsupported feature: DELETE of " + expression_to_string(e));
    }
  }
  state.root = std::make_unique<DeleteOperator>(std::move(names), state.take(), clause.detach, state.layout);
  return {};
}

EvalResult<void> add_remove(PlanState& state, const RemoveClause& clause) {
  for (const RemoveItem& item : clause.items) {
    const auto* label = std::get_if<RemoveItem::Label>(&item.item);
    // Knows a relationship by the names recorded so far: after MATCH ()-[r:R]->() REMOVE r:X is
    // refused. Property items give a null label and pass.
    if (label && state.relationships.contains(label->variable)) {
      return refuse("Cannot remove labels from relationship '" + label->variable + "'");
    }
  }
  if (clause.items.empty()) return {};
  state.root = std::make_unique<RemovePropertyOperator>(clause.items, state.take(), state.layout);
  return {};
}

// Puts a barrier on the plan that projects every name in scope to itself, so later clauses still
// find the same names.
EvalResult<void> gather_before_limit(PlanState& state) {
  std::vector<std::string> names(state.scope.begin(), state.scope.end());
  // Sorting fixes the item order, so that it does not depend on how the scope iterates.
  std::sort(names.begin(), names.end());
  std::vector<NamedItem> items;
  // Braced initializers are evaluated left to right, so the variable expression is built from the
  // name before the name is moved away. Swapping the two would read a moved-from string.
  for (std::string& name : names) items.push_back({Expression::variable(name), std::move(name)});
  auto barrier = plan_barrier(state.take(), std::move(items), {}, state.layout);
  if (!barrier) return std::unexpected(std::move(barrier.error()));
  state.root = std::move(*barrier);
  return {};
}

}  // namespace kestravel
