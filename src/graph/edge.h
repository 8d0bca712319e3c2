// The relationship record kept by the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "graph/ids.h"
#include "graph/property.h"

namespace kestravel {

// A directed relationship with exactly one type. It has no update time:
// property changes go through `properties` directly and leave no time behind.
struct Edge {
  EdgeId id;
  uint64_t version = 1;
  NodeId source;
  NodeId target;
  EdgeType edge_type;
  PropertyMap properties;
  int64_t created_at = 0;

  Edge(EdgeId id, NodeId source, NodeId target, EdgeType type);

  const PropertyValue* get_property(std::string_view key) const;
  std::string fmt_debug() const;
};

}  // namespace kestravel
