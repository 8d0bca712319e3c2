// What the MATCH planners share about a pattern's relationships: the
// conjuncts of a relationship's property map and the hop bounds of a
// variable-length step written without them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/executor/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

// Hop bounds of a variable-length step without written bounds.
inline constexpr uint64_t kDefaultMinHops = 1;
inline constexpr uint64_t kDefaultMaxHops = 15;

// The iteration variable of the predicates generated over relationship
// lists; local to those predicates.
inline constexpr std::string_view kListElement = "__anon_edge_x";

// The conjuncts of a relationship's property map for `name`, which binds one
// relationship, or the list of a variable-length step's relationships (then
// every one of them must match). A parameter in place of the map is refused.
EvalResult<std::vector<Expression>> relationship_property_conjuncts(const std::string& name,
                                                                    const RelationshipPattern& r);

}  // namespace kestravel
