// The parts of the row values that read the graph store.
#include "graph/graph_error.h"
#include "graph/store.h"
#include "query/executor/eval/value.h"

namespace kestravel {

ExecutionError ExecutionError::graph(const GraphError& error) {
  return {Kind::GraphError, error.to_string()};
}

PropertyValue Value::get_property(std::string_view key, const GraphStore& store) const {
  switch (kind()) {
    case Kind::Node:
    case Kind::NodeRef: {
      NodeId id = node_id();
      // The column store first: it may hold a value written after a record
      // copy was taken.
      PropertyValue column = store.node_columns().get(id, key);
      if (!column.is_null()) return column;
      const kestravel::Node* record =
          kind() == Kind::Node ? as_node().node.get() : store.get_node(id);
      if (record == nullptr) return PropertyValue();
      const PropertyValue* found = record->get_property(key);
      return found ? *found : PropertyValue();
    }
    case Kind::Edge:
    case Kind::EdgeRef: {
      EdgeId id = edge_id();
      PropertyValue column = store.edge_columns().get(id, key);
      if (!column.is_null()) return column;
      const kestravel::Edge* record =
          kind() == Kind::Edge ? as_edge().edge.get() : store.get_edge(id);
      if (record == nullptr) return PropertyValue();
      const PropertyValue* found = record->get_property(key);
      return found ? *found : PropertyValue();
    }
    case Kind::Property: {
      // A map value answers with its entry.
      const PropertyValue& p = as_property();
      if (!p.is_map()) return PropertyValue();
      auto it = p.as_map().find(key);
      return it == p.as_map().end() ? PropertyValue() : it->second;
    }
    default:
      return PropertyValue();
  }
}

}  // namespace kestravel
