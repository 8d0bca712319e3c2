/*
 * Creates relationships stamped with the current time and looks up their properties, where an
 * unallocated map reads as a shared empty one.
 */
#include "graph/edge.h"

#include "graph/clock.h"

namespace kestravel {

const PropertyMap& LazyPropertyMap::empty_map() noexcept {
  // One static object, so begin() and end() from separate calls belong to the same container.
  static const PropertyMap empty;
  return empty;
}

Edge::Edge(EdgeId edge_id, NodeId src, NodeId dst, EdgeType type)
    : id(edge_id), source(src), target(dst), edge_type(std::move(type)), created_at(now_millis()) {}

// The result points into the edge's own map, so erasing that key invalidates it.
const PropertyValue* Edge::get_property(std::string_view key) const {
  const PropertyMap& map = properties.map();
  if (map.empty()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::string Edge::fmt_debug() const {
  return "Edge { id: " + id.to_string() + ", version: " + std::to_string(version) +
         ", source: " + source.to_string() + ", target: " + target.to_string() +
         ", edge_type: " + edge_type.fmt_debug() + ", properties: " + debug_map(properties.map()) +
         ", created_at: " + std::to_string(created_at) + " }";
}

}  // namespace kestravel
