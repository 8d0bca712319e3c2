// ChangeEvent: the description of one node change, made by the store's node
// operations and applied at once to the property and vector indexes.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graph/ids.h"
#include "graph/property.h"

namespace kestravel {

struct NodeCreatedEvent {
  std::string graph;
  std::vector<Label> labels;
  PropertyMap properties;
  NodeId id;
};

struct NodeDeletedEvent {
  std::string graph;
  std::vector<Label> labels;
  PropertyMap properties;
  NodeId id;
};

struct PropertySetEvent {
  std::string graph;
  std::vector<Label> labels;
  std::string key;
  PropertyValue value;
  std::optional<PropertyValue> old_value;
  NodeId id;
};

struct LabelAddedEvent {
  std::string graph;
  Label label;
  PropertyMap properties;
  NodeId id;
};

// A property taken off a node: its value leaves the indexes of every label.
struct PropertyRemovedEvent {
  std::string graph;
  std::vector<Label> labels;
  std::string key;
  PropertyValue old_value;
  NodeId id;
};

// A label taken off a node: the node's values leave that label's indexes.
struct LabelRemovedEvent {
  std::string graph;
  Label label;
  PropertyMap properties;
  NodeId id;
};

using ChangeEvent = std::variant<NodeCreatedEvent, NodeDeletedEvent, PropertySetEvent,
                                 LabelAddedEvent, PropertyRemovedEvent, LabelRemovedEvent>;

}  // namespace kestravel
