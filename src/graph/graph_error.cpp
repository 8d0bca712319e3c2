/*
 * Turns a graph error into its display text, choosing the wording by kind and filling in the
 * stored id or, for a constraint violation, the detail text.
 */
#include "graph/graph_error.h"

namespace kestravel {

// Ids are written as plain numbers, as id() gives them to statements.

std::string GraphError::to_string() const {
  switch (kind_) {
    case Kind::NodeNotFound: return "Node " + std::to_string(id_) + " not found";
    case Kind::EdgeNotFound: return "Edge " + std::to_string(id_) + " not found";
    case Kind::NodeAlreadyExists: return "Node " + std::to_string(id_) + " already exists";
    case Kind::EdgeAlreadyExists: return "Edge " + std::to_string(id_) + " already exists";
    case Kind::InvalidEdgeSource:
      return "Invalid edge: source node " + std::to_string(id_) + " does not exist";
    case Kind::InvalidEdgeTarget:
      return "Invalid edge: target node " + std::to_string(id_) + " does not exist";
    case Kind::ConstraintViolation: return "Constraint violation: " + detail_;
  }
  // Reached only when kind_ matches no enumerator, since each case above returns; the text is then
  // empty.
  return {};
}

}  // namespace kestravel
