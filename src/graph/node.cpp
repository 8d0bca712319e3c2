#include "graph/node.h"

#include "graph/clock.h"

namespace kestravel {

Node::Node(NodeId node_id) : id(node_id), created_at(now_millis()), updated_at(created_at) {}

Node::Node(NodeId node_id, Label label) : Node(node_id) { labels.insert(std::move(label)); }

const PropertyValue* Node::get_property(std::string_view key) const {
  auto it = properties.find(key);
  return it == properties.end() ? nullptr : &it->second;
}

std::optional<PropertyValue> Node::set_property(std::string key, PropertyValue value) {
  updated_at = now_millis();
  auto [it, inserted] = properties.try_emplace(std::move(key), std::move(value));
  if (inserted) return std::nullopt;
  std::optional<PropertyValue> previous = std::move(it->second);
  it->second = std::move(value);
  return previous;
}

std::optional<PropertyValue> Node::remove_property(std::string_view key) {
  auto it = properties.find(key);
  if (it == properties.end()) return std::nullopt;
  std::optional<PropertyValue> removed = std::move(it->second);
  properties.erase(it);
  updated_at = now_millis();
  return removed;
}

bool Node::add_label(Label label) {
  updated_at = now_millis();
  return labels.insert(std::move(label)).second;
}

std::string Node::fmt_debug() const {
  std::string out = "Node { id: " + id.to_string() + ", version: " + std::to_string(version) + ", labels: {";
  bool first = true;
  for (const auto& l : labels) {
    if (!first) out += ", ";
    first = false;
    out += l.fmt_debug();
  }
  out += "}, properties: " + debug_map(properties) + ", created_at: " + std::to_string(created_at) +
         ", updated_at: " + std::to_string(updated_at) + " }";
  return out;
}

}  // namespace kestravel
