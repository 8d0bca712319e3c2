/*
 * Checks a bound value against the kind its pattern position needs; the reader runs that check
 * first, then separates null from a misfit, and builds the error text only for the latter.
 */
#include "query/eval/pattern_binding.h"

#include <string>

#include "query/parser/expression_text.h"

namespace kestravel {

std::string_view pattern_position_text(PatternPosition position) {
  switch (position) {
    case PatternPosition::Node: return "node";
    case PatternPosition::Relationship: return "relationship";
    case PatternPosition::Relationships: return "list of relationships";
  }
  return "node";
}

bool fits_pattern_position(const Value& value, PatternPosition position) {
  switch (position) {
    case PatternPosition::Node: return value.is_node();
    case PatternPosition::Relationship: return value.is_edge();
    case PatternPosition::Relationships: {
      // Zero hops bind an empty list, which may be a plain one; only a List
      // holds relationships.
      if (!is_list_value(value)) return false;
      // Must precede the kind test: an empty property Array fits, while a non-empty one is refused
      // by the next line.
      if (list_size(value) == 0) return true;
      if (value.kind() != Value::Kind::List) return false;
      for (const Value& element : value.as_list()) {
        // One null or other non-relationship element makes the whole list a misfit, so the reader
        // returns the type error, not false.
        if (!element.is_edge()) return false;
      }
      return true;
    }
  }
  return false;
}

EvalResult<bool> read_pattern_binding(const Value& value, std::string_view name, PatternPosition position) {
  if (fits_pattern_position(value, position)) return true;
  if (value.is_null()) return false;
  return type_error(variable_as_written(name) + " is not a " + std::string(pattern_position_text(position)));
}

}  // namespace kestravel
