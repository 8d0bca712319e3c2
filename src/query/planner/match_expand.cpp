#include "query/planner/match_expand.h"

#include <utility>

#include "query/planner/conjuncts.h"
#include "query/planner/match_start.h"

namespace kestravel {

EvalResult<std::vector<Expression>> relationship_property_conjuncts(const std::string& name,
                                                                    const RelationshipPattern& r) {
  if (r.properties_expression) return unresolved_property_map(*r.properties_expression);
  NodePattern as_node;
  as_node.properties = r.properties;
  as_node.property_expressions = r.property_expressions;
  const std::string target = r.range ? std::string(kListElement) : name;
  auto conjuncts = node_property_conjuncts(target, as_node);
  // Returning on empty also keeps the dereference of combine_conjuncts below valid, since its
  // result can be absent.
  if (!conjuncts || !r.range || conjuncts->empty()) return conjuncts;
  // all(x IN name WHERE ...).
  std::vector<Expression> out;
  // One predicate carries every test; `all` holds for an empty list, so a zero-hop path passes.
  out.push_back(Expression(Expression::ListPredicate{"all", std::string(kListElement),
                                                      ExprBox(Expression::variable(name)),
                                                      ExprBox(*combine_conjuncts(std::move(*conjuncts)))}));
  return out;
}

}  // namespace kestravel
