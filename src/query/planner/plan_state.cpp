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

PlanState PlanState::inner(std::shared_ptr<ArgumentRow> row) const {
  PlanState out(settings, store, layout);
  out.scope = scope;
  out.relationships = relationships;
  out.argument = std::move(row);
  out.generated = generated;
  out.created = created;
  out.return_naming = return_naming;
  return out;
}

}  // namespace kestravel
