/*
 * Renders a ParseError as text, either as a prefixed message or as the kind's name around the
 * quoted message. Both forms depend on kind and message alone.
 */
#include "query/parser/parse_error.h"

#include "graph/ids.h"

namespace kestravel {

std::string ParseError::to_string() const {
  switch (kind) {
    case Kind::SyntaxError: return "Parse error: " + message;
    case Kind::SemanticError: return "Semantic error: " + message;
    case Kind::UnsupportedFeature: return "Unsupported feature: " + message;
  }
  // Reached only when kind holds none of the enumerators.
  return message;
}

std::string ParseError::fmt_debug() const {
  switch (kind) {
    case Kind::SyntaxError: return "SyntaxError(" + debug_quote(message) + ")";
    case Kind::SemanticError: return "SemanticError(" + debug_quote(message) + ")";
    case Kind::UnsupportedFeature: return "UnsupportedFeature(" + debug_quote(message) + ")";
  }
  return message;
}

}  // namespace kestravel
