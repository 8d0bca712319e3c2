// The parts of the row values that read the graph store.
#include "graph/graph_error.h"
#include "graph/property_read.h"
#include "graph/store.h"
#include "query/eval/value.h"

namespace kestravel {

ExecutionError ExecutionError::graph(const GraphError& error) {
  return {Kind::GraphError, error.to_string()};
}

// A kind without properties, a property that is not a map and a map without the key all give a
// default PropertyValue, so the caller cannot tell these cases apart.
PropertyValue Value::get_property(std::string_view key, const GraphStore& store) const {
  switch (kind()) {
    case Kind::Node:
    case Kind::NodeRef: {
      // as_node() is reached only for Kind::Node; a NodeRef passes nullptr, which leaves the read
      // with the id and the store.
      const kestravel::Node* copy = kind() == Kind::Node ? as_node().node.get() : nullptr;
      return read_node_property(store, node_id(), key, copy).to_property();
    }
    case Kind::Edge:
    case Kind::EdgeRef: {
      const kestravel::Edge* copy = kind() == Kind::Edge ? as_edge().edge.get() : nullptr;
      return read_edge_property(store, edge_id(), key, copy).to_property();
    }
    case Kind::Property: {
      // A map value answers with its entry.
      const PropertyValue& p = as_property();
      if (!p.is_map()) return PropertyValue();
      auto it = p.as_map().find(key);
      return it == p.as_map().end() ? PropertyValue() : it->second;
    }
    case Kind::Map: {
      // A missing key comes back as nullptr, tested before the entry is converted to a property.
      const Value* entry = map_entry(key);
      return entry == nullptr ? PropertyValue() : entry->to_property();
    }
    default:
      return PropertyValue();
  }
}

}  // namespace kestravel
