// How a pattern reads a variable that is bound before the pattern is
// matched: one rule for every pattern (MATCH, OPTIONAL MATCH, pattern
// predicates and comprehensions, EXISTS, shortestPath, MERGE, CREATE), in
// every operator and in the evaluator.
//
// A node position takes a node, a single relationship position a
// relationship, a variable-length relationship position a list of
// relationships (empty or not). Null matches nothing (what a clause does
// with a row that matches nothing is its own: MATCH drops it, CREATE
// refuses to make a relationship to null). Any other value is the TypeError
// "{name} is not a node", "{name} is not a relationship" or "{name} is not a
// list of relationships", the name as the statement writes it
// (name_as_written).
#pragma once

#include <cstdint>
#include <string_view>

#include "query/eval/value.h"

namespace kestravel {

enum class PatternPosition : uint8_t {
  Node = 0,
  Relationship = 1,
  Relationships = 2,  // a variable-length relationship
};

// "node", "relationship", "list of relationships".
std::string_view pattern_position_text(PatternPosition position);

// Whether `value` is of the position's kind.
bool fits_pattern_position(const Value& value, PatternPosition position);

// The bound value `value` of the variable `name` read in a pattern
// position: true when it is of the position's kind, false when it is null,
// the TypeError above for any other value.
EvalResult<bool> read_pattern_binding(const Value& value, std::string_view name, PatternPosition position);

}  // namespace kestravel
