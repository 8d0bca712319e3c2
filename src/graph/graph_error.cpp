#include "graph/graph_error.h"

namespace kestravel {

std::string GraphError::to_string() const {
  switch (kind_) {
    case Kind::NodeNotFound: return "Node " + node_id().to_string() + " not found";
    case Kind::EdgeNotFound: return "Edge " + edge_id().to_string() + " not found";
    case Kind::NodeAlreadyExists: return "Node " + node_id().to_string() + " already exists";
    case Kind::EdgeAlreadyExists: return "Edge " + edge_id().to_string() + " already exists";
    case Kind::InvalidEdgeSource:
      return "Invalid edge: source node " + node_id().to_string() + " does not exist";
    case Kind::InvalidEdgeTarget:
      return "Invalid edge: target node " + node_id().to_string() + " does not exist";
    case Kind::ConstraintViolation: return "Constraint violation: " + detail_;
  }
  return {};
}

}  // namespace kestravel
