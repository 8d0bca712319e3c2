// GraphError: the error of the graph store's operations.
#pragma once

#include <cstdint>
#include <string>

#include "graph/ids.h"

namespace kestravel {

class GraphError {
 public:
  enum class Kind : uint8_t {
    NodeNotFound,
    EdgeNotFound,
    NodeAlreadyExists,
    EdgeAlreadyExists,
    InvalidEdgeSource,
    InvalidEdgeTarget,
    ConstraintViolation,
  };

  static GraphError node_not_found(NodeId id) { return {Kind::NodeNotFound, id.value, {}}; }
  static GraphError edge_not_found(EdgeId id) { return {Kind::EdgeNotFound, id.value, {}}; }
  static GraphError node_already_exists(NodeId id) { return {Kind::NodeAlreadyExists, id.value, {}}; }
  static GraphError edge_already_exists(EdgeId id) { return {Kind::EdgeAlreadyExists, id.value, {}}; }
  static GraphError invalid_edge_source(NodeId id) { return {Kind::InvalidEdgeSource, id.value, {}}; }
  static GraphError invalid_edge_target(NodeId id) { return {Kind::InvalidEdgeTarget, id.value, {}}; }
  static GraphError constraint_violation(std::string text) {
    return {Kind::ConstraintViolation, 0, std::move(text)};
  }

  Kind kind() const { return kind_; }
  // The node or relationship id of the id-carrying kinds.
  NodeId node_id() const { return NodeId{id_}; }
  EdgeId edge_id() const { return EdgeId{id_}; }
  // The text of a ConstraintViolation.
  const std::string& detail() const { return detail_; }

  // The display text, e.g. "Node 5 not found".
  std::string to_string() const;

  friend bool operator==(const GraphError&, const GraphError&) = default;

 private:
  GraphError(Kind kind, uint64_t id, std::string detail)
      : kind_(kind), id_(id), detail_(std::move(detail)) {}

  Kind kind_;
  uint64_t id_;
  std::string detail_;
};

}  // namespace kestravel
