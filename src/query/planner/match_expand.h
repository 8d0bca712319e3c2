// What the MATCH planners share about a pattern's relationships: the
// conjuncts of a relationship's property map and the lower hop bound of a
// variable-length step written without one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

// The lower hop bound of a variable-length step written without one;
// without an upper bound there is none (VAR_LENGTH_UNBOUNDED).
inline constexpr uint64_t kDefaultMinHops = 1;

// The iteration variable of the predicates generated over relationship
// lists; local to those predicates.
inline constexpr std::string_view kListElement = "__anon_edge_x";

// The conjuncts of a relationship's property map for `name`, which binds one
// relationship, or the list of a variable-length step's relationships (then
// every one of them must match). A parameter in place of the map is refused.
EvalResult<std::vector<Expression>> relationship_property_conjuncts(const std::string& name,
                                                                    const RelationshipPattern& r);

}  // namespace kestravel
