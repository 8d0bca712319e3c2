#include "client/conversion.h"

#include <cassert>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/firm_hash_map.h"

namespace kestravel {

using nlohmann::json;

namespace {

std::string id_text(uint64_t id) { return std::to_string(id); }

template <typename Properties>
JsonObject properties_json(const Properties& properties) {
  JsonObject out;
  for (const auto& [key, value] : properties) out.emplace(std::string(key), value.to_json());
  return out;
}

// Builds the rows of one result and collects the nodes and relationships
// met, each once, in order of first appearance.
class ResultBuilder {
 public:
  explicit ResultBuilder(const GraphStore& store) : store_(store) {}

  // The JSON value of one bound value. Lists and maps are walked with an
  // explicit stack, elements in order, so that first appearances follow the
  // row order however deep the nesting.
  json convert(const Value& root) {
    if (root.kind() != Value::Kind::List && root.kind() != Value::Kind::Map) return convert_scalar(root);
    json out;
    std::vector<std::pair<const Value*, json*>> stack{{&root, &out}};
    while (!stack.empty()) {
      auto [value, slot] = stack.back();
      stack.pop_back();
      switch (value->kind()) {
        case Value::Kind::List: {
          const std::vector<Value>& items = value->as_list();
          *slot = json::array();
          // Sized before any element is filled, so element addresses hold.
          slot->get_ref<json::array_t&>().resize(items.size());
          for (size_t i = items.size(); i-- > 0;) stack.emplace_back(&items[i], &(*slot)[i]);
          break;
        }
        case Value::Kind::Map: {
          const Value::MapEntries& entries = value->as_map();
          *slot = json::object();
          JsonObject& object = slot->get_ref<JsonObject&>();
          std::vector<json*> targets;
          targets.reserve(entries.size());
          for (const auto& [key, entry] : entries) targets.push_back(&object[key]);
          for (size_t i = entries.size(); i-- > 0;) stack.emplace_back(&entries[i].second, targets[i]);
          break;
        }
        default:
          *slot = convert_scalar(*value);
      }
    }
    return out;
  }

  std::vector<SdkNode> take_nodes() { return std::move(nodes_); }
  std::vector<SdkEdge> take_edges() { return std::move(edges_); }

 private:
  json convert_scalar(const Value& value) {
    switch (value.kind()) {
      case Value::Kind::Node: {
        const Value::NodePayload& p = value.as_node();
        return p.node != nullptr ? node_json(p.id, p.node.get()) : node_json(p.id, store_.get_node(p.id));
      }
      case Value::Kind::NodeRef: return node_json(value.node_id(), store_.get_node(value.node_id()));
      case Value::Kind::Edge: {
        const Value::EdgePayload& p = value.as_edge();
        const Edge* record = p.edge != nullptr ? p.edge.get() : store_.get_edge(p.id);
        if (record == nullptr) return edge_json(p.id, NodeId{}, NodeId{}, "", JsonObject{});
        return edge_json(p.id, record->source, record->target, record->edge_type.name(),
                         properties_json(record->properties));
      }
      case Value::Kind::EdgeRef: {
        // The stored relationship's properties, while it exists.
        const Value::EdgeRefPayload& p = value.as_edge_ref();
        const Edge* record = store_.get_edge(p.id);
        return edge_json(p.id, p.source, p.target, p.edge_type.name(),
                         record != nullptr ? properties_json(record->properties) : JsonObject{});
      }
      case Value::Kind::Property: return value.as_property().to_json();
      case Value::Kind::Path: {
        const Value::PathPayload& p = value.as_path();
        json nodes = json::array();
        for (NodeId id : p.nodes) nodes.push_back(id_text(id.value));
        json edges = json::array();
        for (EdgeId id : p.edges) edges.push_back(id_text(id.value));
        const uint64_t length = p.edges.size();
        return json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}, {"length", length}};
      }
      case Value::Kind::Null:
      case Value::Kind::List:
      case Value::Kind::Map: break;
    }
    return nullptr;
  }

  // A node's JSON value from its record, or without labels and properties
  // when there is none; collected on first appearance.
  json node_json(NodeId id, const Node* record) {
    SdkNode node{id_text(id.value), {}, {}};
    if (record != nullptr) {
      for (const auto& label : record->labels()) node.labels.emplace_back(label);
      node.properties = properties_json(record->properties());
    }
    json out = to_json(node);
    if (node_index_.try_emplace(id.value, nodes_.size()).second) nodes_.push_back(std::move(node));
    return out;
  }

  json edge_json(EdgeId id, NodeId source, NodeId target, const std::string& type,
                 JsonObject properties) {
    SdkEdge edge{id_text(id.value), id_text(source.value), id_text(target.value), type,
                 std::move(properties)};
    json out = to_json(edge);
    if (edge_index_.try_emplace(id.value, edges_.size()).second) edges_.push_back(std::move(edge));
    return out;
  }

  const GraphStore& store_;
  std::vector<SdkNode> nodes_;
  std::vector<SdkEdge> edges_;
  // Firm (graph/firm_hash_map.h): filled while a statement runs.
  FirmHashMap<uint64_t, size_t> node_index_;
  FirmHashMap<uint64_t, size_t> edge_index_;
};

PropertyValue json_scalar(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean: return PropertyValue(value.get<bool>());
    case json::value_t::number_integer: return PropertyValue(value.get<int64_t>());
    case json::value_t::number_unsigned: {
      const uint64_t u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return PropertyValue(static_cast<int64_t>(u));
      }
      return PropertyValue(static_cast<double>(u));
    }
    case json::value_t::number_float: return PropertyValue(value.get<double>());
    case json::value_t::string: return PropertyValue(value.get_ref<const std::string&>());
    default: return PropertyValue();
  }
}

}  // namespace

struct QueryResultBuilder::Impl {
  explicit Impl(const GraphStore& store) : values(store) {}

  // Where each column is read in rows of `layout`: its slot, or nullopt
  // for a name the layout does not number (read by name).
  const std::vector<std::optional<uint32_t>>& slots_of(const SlotLayout* layout) {
    if (layout != slots_layout || slots.size() != result.columns.size()) {
      slots_layout = layout;
      slots.clear();
      for (const std::string& column : result.columns) {
        slots.push_back(layout != nullptr ? layout->find(column) : std::nullopt);
      }
    }
    return slots;
  }

  ResultBuilder values;
  QueryResult result;
  const SlotLayout* slots_layout = nullptr;
  std::vector<std::optional<uint32_t>> slots;
};

// The state is made by begin() and given away by take(): one per statement.
QueryResultBuilder::QueryResultBuilder(const GraphStore& store) : store_(store) {}

QueryResultBuilder::~QueryResultBuilder() = default;

void QueryResultBuilder::begin(const std::vector<std::string>& columns) {
  impl_ = std::make_unique<Impl>(store_);
  impl_->result.columns = columns;
}

void QueryResultBuilder::add_rows(std::span<const Record> rows) {
  assert(impl_ != nullptr && "begin() comes first");
  Impl& impl = *impl_;
  const std::vector<std::string>& columns = impl.result.columns;
  // No exact reserve per batch: growing geometrically, the rows kept so far
  // move O(1) times each.
  for (const Record& row : rows) {
    const std::vector<std::optional<uint32_t>>& slots = impl.slots_of(row.layout());
    JsonRow& values = impl.result.records.emplace_back();
    values.reserve(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      const Value* value = slots[c] ? row.slot(*slots[c]) : row.get(columns[c]);
      values.push_back(value != nullptr ? impl.values.convert(*value) : json(nullptr));
    }
  }
}

QueryResult QueryResultBuilder::take() {
  if (impl_ == nullptr) return QueryResult{};
  QueryResult out = std::move(impl_->result);
  out.nodes = impl_->values.take_nodes();
  out.edges = impl_->values.take_edges();
  impl_.reset();
  return out;
}

QueryResult to_query_result(const ExecutionResult& result, const GraphStore& store) {
  QueryResultBuilder builder(store);
  builder.begin(result.columns);
  builder.add_rows(result.rows);
  return builder.take();
}

PropertyValue json_to_property(const json& root) {
  PropertyValue out;
  // Arrays and objects are filled through an explicit stack; a slot's
  // address holds once its container is made (arrays are sized first,
  // maps have room for all their entries before the first goes in, so no
  // entry moves). A container one level past kMaxValueNesting is made
  // empty: the value is then already deeper than any parameter may be,
  // which the engine refuses, and no deeper value is ever made.
  struct Pending {
    const json* value;
    PropertyValue* slot;
    size_t depth;  // of the containers around it
  };
  std::vector<Pending> stack{{&root, &out, 0}};
  while (!stack.empty()) {
    auto [value, slot, depth] = stack.back();
    stack.pop_back();
    const bool fill = depth < kMaxValueNesting;
    if (value->is_array()) {
      *slot = PropertyValue(PropertyValue::Array(fill ? value->size() : 0));
      PropertyValue::Array& items = slot->as_array();
      for (size_t i = 0; i < items.size(); ++i) stack.push_back({&(*value)[i], &items[i], depth + 1});
    } else if (value->is_object()) {
      *slot = PropertyValue(PropertyValue::Map{});
      PropertyValue::Map& entries = slot->as_map();
      if (!fill) continue;
      entries.reserve(value->size());
      for (const auto& [key, entry] : value->get_ref<const JsonObject&>()) {
        stack.push_back({&entry, &entries[key], depth + 1});
      }
    } else {
      *slot = json_scalar(*value);
    }
  }
  return out;
}

PropertyMap convert_params(const JsonParams& params) {
  PropertyMap out;
  for (const auto& [name, value] : params) out.emplace(name, json_to_property(value));
  return out;
}

JsonParams params_to_json(const PropertyMap& params) {
  JsonParams out;
  for (const auto& [name, value] : params) out.emplace(name, value.to_json());
  return out;
}

SdkResult<QueryResult> GraphClient::query_with_values(std::string_view graph, std::string_view cypher,
                                                      const PropertyMap& params) {
  return query_with_params(graph, cypher, params_to_json(params));
}

SdkResult<QueryResult> GraphClient::query_readonly_with_values(std::string_view graph, std::string_view cypher,
                                                               const PropertyMap& params) {
  return query_readonly_with_params(graph, cypher, params_to_json(params));
}

}  // namespace kestravel
