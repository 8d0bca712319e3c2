// The node record kept by the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "graph/ids.h"
#include "graph/property.h"

namespace kestravel {

using LabelSet = std::unordered_set<Label>;

struct Node {
  NodeId id;
  uint64_t version = 1;  // store version at which this record was written
  LabelSet labels;
  PropertyMap properties;
  int64_t created_at = 0;  // epoch milliseconds
  int64_t updated_at = 0;  // last change of a label or a property

  // A node with no labels; version 1, both times the current time.
  explicit Node(NodeId id);
  // A node with exactly one label.
  Node(NodeId id, Label label);

  const PropertyValue* get_property(std::string_view key) const;
  // Inserts or replaces; returns the previous value. Always stamps updated_at,
  // also when the new value equals the old one.
  std::optional<PropertyValue> set_property(std::string key, PropertyValue value);
  // Removes the entry; stamps updated_at only when there was one.
  std::optional<PropertyValue> remove_property(std::string_view key);
  // Adds a label and stamps updated_at; false when the node already had it.
  bool add_label(Label label);

  bool has_label(const Label& label) const { return labels.contains(label); }
  std::string fmt_debug() const;
};

}  // namespace kestravel
