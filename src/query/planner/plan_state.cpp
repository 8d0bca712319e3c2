/*
 * Hands over the plan built so far, or a leaf standing in for it, makes numbered names, and sets
 * up inner plans that share the outer plan's layout and name counters.
 */
#include "query/planner/plan_state.h"

#include <string>
#include <utility>

#include "query/operators/scans.h"

namespace kestravel {

OperatorPtr PlanState::take() {
  if (root) return std::move(root);
  if (argument) return std::make_unique<ArgumentOperator>(argument);
  return std::make_unique<SingleRowOperator>(layout);
}

std::string PlanState::generate(std::string_view prefix) {
  std::string name = std::string(prefix) + std::to_string((*generated)++);
  declare(name);
  return name;
}

namespace {

// An inner plan's state without its scope.
PlanState inner_state(const PlanState& outer, std::shared_ptr<ArgumentRow> row) {
  // The root stays null, so take() yields the argument leaf when a row is given.
  PlanState out(outer.settings, outer.store, outer.layout);
  out.relationships = outer.relationships;
  out.unchecked = outer.unchecked;
  out.argument = std::move(row);
  out.generated = outer.generated;
  out.created = outer.created;
  out.return_naming = outer.return_naming;
  return out;
}

}  // namespace

PlanState PlanState::inner(std::shared_ptr<ArgumentRow> row) const {
  PlanState out = inner_state(*this, std::move(row));
  out.scope = scope;
  return out;
}

PlanState PlanState::inner_taking_scope(std::shared_ptr<ArgumentRow> row) {
  PlanState out = inner_state(*this, std::move(row));
  out.scope = std::move(scope);
  // A moved-from container has unspecified contents, so it is emptied explicitly.
  scope.clear();
  return out;
}

}  // namespace kestravel
