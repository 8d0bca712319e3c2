#include "query/eval/value.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "query/parser/expression_text.h"
#include "query/eval/value_text.h"

namespace kestravel {

// ---------------------------------------------------------------------------
// ExecutionError

namespace {

constexpr const char* kErrorPrefix[] = {
    "Graph error: ", "Planning error: ", "Runtime error: ", "Type error: ", "Variable not found: ",
    "Semantic error: ", "Out of memory: ",
};
constexpr const char* kErrorName[] = {
    "GraphError", "PlanningError", "RuntimeError", "TypeError", "VariableNotFound",
    "SemanticError", "OutOfMemory",
};

}  // namespace

ExecutionError ExecutionError::out_of_memory() noexcept {
  try {
    return {Kind::OutOfMemory, "the statement changed nothing"};
  } catch (...) {
    return {Kind::OutOfMemory, std::string()};
  }
}

std::string ExecutionError::to_string() const {
  // The payload of VariableNotFound is the name, written as a statement
  // writes it.
  if (kind_ == Kind::VariableNotFound) return kErrorPrefix[static_cast<size_t>(kind_)] + variable_as_written(message_);
  return kErrorPrefix[static_cast<size_t>(kind_)] + message_;
}

std::string ExecutionError::fmt_debug() const {
  return std::string(kErrorName[static_cast<size_t>(kind_)]) + "(" + debug_quote(message_) + ")";
}

std::string_view kind_phrase(const Value& value) {
  if (value.is_null()) return kind_phrases::kNull;
  if (value.is_node()) return kind_phrases::kNode;
  if (value.is_edge()) return kind_phrases::kRelationship;
  if (value.is_path()) return kind_phrases::kPath;
  if (value.kind() == Value::Kind::List) return kind_phrases::kList;
  if (value.kind() == Value::Kind::Map) return kind_phrases::kMap;
  return kind_phrase(value.as_property().kind());
}

std::string shown_value(const Value& value) {
  if (value.is_property()) return shown_value(value.as_property());
  return std::string(kind_phrase(value));
}

// ---------------------------------------------------------------------------
// Value

Value Value::node(kestravel::Node record) {
  NodeId id = record.id;
  return Value(NodePayload{id, std::make_shared<const kestravel::Node>(std::move(record))});
}

Value Value::node(std::shared_ptr<const kestravel::Node> record) {
  NodeId id = record->id;
  return Value(NodePayload{id, std::move(record)});
}

Value Value::edge(kestravel::Edge record) {
  EdgeId id = record.id;
  return Value(EdgePayload{id, std::make_shared<const kestravel::Edge>(std::move(record))});
}

Value Value::edge(std::shared_ptr<const kestravel::Edge> record) {
  EdgeId id = record->id;
  return Value(EdgePayload{id, std::move(record)});
}

Value Value::list(std::vector<Value> items) {
  bool properties_only = true;
  for (Value& v : items) {
    if (v.kind() == Kind::Null) {
      v = property_null();
    } else if (!v.is_property()) {
      properties_only = false;
    }
  }
  if (!properties_only) return Value(ListPayload{std::move(items)});
  PropertyValue::Array out;
  out.reserve(items.size());
  for (Value& v : items) out.push_back(std::move(v.as_property()));
  return Value::of(std::move(out));
}

Value Value::map(MapEntries entries) {
  // Sorting keeps entries with one key in written order, so the last of
  // each run is the one that stays.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  MapEntries unique;
  unique.reserve(entries.size());
  bool properties_only = true;
  for (auto& entry : entries) {
    if (entry.second.kind() == Kind::Null) entry.second = property_null();
    if (!unique.empty() && unique.back().first == entry.first) {
      unique.back().second = std::move(entry.second);
    } else {
      unique.push_back(std::move(entry));
    }
  }
  for (const auto& entry : unique) {
    if (!entry.second.is_property()) properties_only = false;
  }
  if (!properties_only) return Value(MapPayload{std::move(unique)});
  PropertyMap out;
  out.reserve(unique.size());
  for (auto& [key, value] : unique) out.emplace(std::move(key), std::move(value.as_property()));
  return Value::of(std::move(out));
}

namespace {

// value_nesting when at most `room`, else room + 1; never deeper than room.
size_t nesting_within(const Value& v, size_t room) {
  auto inner = [room](auto&& each) {
    if (room == 0) return size_t{1};
    size_t deepest = 0;
    each([&](const Value& e) {
      deepest = std::max(deepest, nesting_within(e, room - 1));
      return deepest < room;
    });
    return 1 + deepest;
  };
  switch (v.kind()) {
    case Value::Kind::Property: return std::min(v.as_property().nesting(), room + 1);
    case Value::Kind::List:
      return inner([&](auto&& visit) {
        for (const Value& e : v.as_list()) {
          if (!visit(e)) return;
        }
      });
    case Value::Kind::Map:
      return inner([&](auto&& visit) {
        for (const auto& entry : v.as_map()) {
          if (!visit(entry.second)) return;
        }
      });
    default: return 0;
  }
}

}  // namespace

size_t value_nesting(const Value& v) { return nesting_within(v, kMaxValueNesting + 1); }

std::unexpected<ExecutionError> nesting_refusal() {
  return runtime_error("List or map nested too deeply (more than " + std::to_string(kMaxValueNesting) +
                       " levels)");
}

EvalResult<Value> within_nesting(Value v) {
  if (value_nesting(v) > kMaxValueNesting) return nesting_refusal();
  return v;
}

bool may_hold_element(const Value& element) { return value_nesting(element) < kMaxValueNesting; }
bool may_hold_element(const PropertyValue& element) { return element.nesting() < kMaxValueNesting; }

const Value* Value::map_entry(std::string_view key) const {
  const MapEntries& entries = as_map();
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it == entries.end() || it->first != key) return nullptr;
  return &it->second;
}

void Value::copy_owning(const Value& other) { std::construct_at(&v_, other.v_); }

void Value::take_owning(Value&& other) noexcept { std::construct_at(&v_, std::move(other.v_)); }

void Value::destroy_owning() noexcept { std::destroy_at(&v_); }

PropertyValue Value::to_property() const& {
  if (kind() == Kind::Property) return std::get<PropertyValue>(v_);
  if (kind() == Kind::List) {
    PropertyValue::Array out;
    out.reserve(as_list().size());
    for (const Value& v : as_list()) out.push_back(v.to_property());
    return PropertyValue(std::move(out));
  }
  if (kind() == Kind::Map) {
    PropertyMap out;
    out.reserve(as_map().size());
    for (const auto& [key, value] : as_map()) out.emplace(key, value.to_property());
    return PropertyValue(std::move(out));
  }
  return PropertyValue();
}

PropertyValue Value::to_property() && {
  if (kind() == Kind::Property) return std::move(std::get<PropertyValue>(v_));
  if (kind() == Kind::List) {
    PropertyValue::Array out;
    out.reserve(as_list().size());
    for (Value& v : as_list()) out.push_back(std::move(v).to_property());
    return PropertyValue(std::move(out));
  }
  if (kind() == Kind::Map) {
    PropertyMap out;
    out.reserve(as_map().size());
    for (auto& [key, value] : as_map()) out.emplace(std::move(key), std::move(value).to_property());
    return PropertyValue(std::move(out));
  }
  return PropertyValue();
}

namespace {

// Maps with the same keys and equal values under each (entries are sorted,
// so position by position).
bool same_entries(const Value::MapEntries& x, const Value::MapEntries& y,
                  bool (*equal)(const Value&, const Value&)) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].first != y[i].first || !equal(x[i].second, y[i].second)) return false;
  }
  return true;
}

// Feeds a Map: its group code, its size and each entry in key order.
void hash_entries(const Value::MapEntries& entries, FixedHasher& h,
                  void (*value_hash)(const Value&, FixedHasher&)) {
  h.write_u8(6);
  h.write_u64(entries.size());
  for (const auto& [key, value] : entries) {
    h.write(key.data(), key.size());
    h.write_u8(0xFF);
    value_hash(value, h);
  }
}

}  // namespace

bool Value::eq(const Value& a, const Value& b) {
  if (a.is_null()) return b.is_null();
  if (a.is_node()) return b.is_node() && a.node_id() == b.node_id();
  if (a.is_edge()) return b.is_edge() && a.edge_id() == b.edge_id();
  switch (a.kind()) {
    case Kind::Property:
      return b.kind() == Kind::Property && PropertyValue::eq(a.as_property(), b.as_property());
    case Kind::Path:
      return b.kind() == Kind::Path && a.as_path().nodes == b.as_path().nodes &&
             a.as_path().edges == b.as_path().edges;
    case Kind::List: {
      if (b.kind() != Kind::List) return false;
      const auto& x = a.as_list();
      const auto& y = b.as_list();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!eq(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::Map:
      return b.kind() == Kind::Map && same_entries(a.as_map(), b.as_map(), &Value::eq);
    default:
      return false;
  }
}

namespace {

// Groups of the total order of values. Both forms of null are the
// property Null, the lowest property value.
int order_group(const Value& v) {
  if (v.is_property() || v.kind() == Value::Kind::Null) return 0;
  if (v.is_node()) return 1;
  if (v.is_edge()) return 2;
  if (v.is_path()) return 3;
  if (v.kind() == Value::Kind::List) return 4;
  if (v.kind() == Value::Kind::Map) return 5;
  return 6;
}

template <typename T>
std::weak_ordering compare_sequences(const std::vector<T>& a, const std::vector<T>& b,
                                     std::weak_ordering (*element)(const T&, const T&)) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    std::weak_ordering c = element(a[i], b[i]);
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::weak_ordering compare_node_ids(const NodeId& a, const NodeId& b) { return a.value <=> b.value; }
std::weak_ordering compare_edge_ids(const EdgeId& a, const EdgeId& b) { return a.value <=> b.value; }

}  // namespace

std::weak_ordering Value::cmp(const Value& a, const Value& b) {
  int ga = order_group(a), gb = order_group(b);
  if (ga != gb) return ga <=> gb;
  switch (ga) {
    case 0: {
      static const PropertyValue kNull;
      const PropertyValue& x = a.is_property() ? a.as_property() : kNull;
      const PropertyValue& y = b.is_property() ? b.as_property() : kNull;
      return PropertyValue::cmp(x, y);
    }
    case 1:
      return a.node_id().value <=> b.node_id().value;
    case 2:
      return a.edge_id().value <=> b.edge_id().value;
    case 3: {
      std::weak_ordering c = compare_sequences(a.as_path().nodes, b.as_path().nodes, compare_node_ids);
      if (c != 0) return c;
      return compare_sequences(a.as_path().edges, b.as_path().edges, compare_edge_ids);
    }
    case 4:
      return compare_sequences(a.as_list(), b.as_list(), &Value::cmp);
    case 5: {
      // Keys first, as property Maps compare, then the values in key order.
      const MapEntries& x = a.as_map();
      const MapEntries& y = b.as_map();
      size_t common = std::min(x.size(), y.size());
      for (size_t i = 0; i < common; ++i) {
        if (int c = x[i].first.compare(y[i].first); c != 0) {
          return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
        }
      }
      if (x.size() != y.size()) return x.size() <=> y.size();
      for (size_t i = 0; i < common; ++i) {
        if (std::weak_ordering c = cmp(x[i].second, y[i].second); c != 0) return c;
      }
      return std::weak_ordering::equivalent;
    }
    default:
      return std::weak_ordering::equivalent;
  }
}

void Value::hash(FixedHasher& h) const {
  if (is_null()) {
    h.write_u8(4);
    return;
  }
  if (is_node()) {
    h.write_u8(0);
    h.write_u64(node_id().value);
    return;
  }
  if (is_edge()) {
    h.write_u8(1);
    h.write_u64(edge_id().value);
    return;
  }
  switch (kind()) {
    case Kind::Property:
      h.write_u8(2);
      as_property().hash(h);
      return;
    case Kind::Path: {
      const auto& p = as_path();
      h.write_u8(3);
      h.write_u64(p.nodes.size());
      for (NodeId n : p.nodes) h.write_u64(n.value);
      h.write_u64(p.edges.size());
      for (EdgeId e : p.edges) h.write_u64(e.value);
      return;
    }
    case Kind::List:
      h.write_u8(5);
      h.write_u64(as_list().size());
      for (const Value& v : as_list()) v.hash(h);
      return;
    case Kind::Map:
      hash_entries(as_map(), h, [](const Value& v, FixedHasher& hasher) { v.hash(hasher); });
      return;
    default:
      h.write_u8(4);
      return;
  }
}

uint64_t Value::hash_value() const {
  FixedHasher h;
  hash(h);
  return h.finish();
}

std::string Value::fmt_debug() const {
  switch (kind()) {
    case Kind::Node:
      return "Node { id: " + as_node().id.to_string() + ", node: " + as_node().node->fmt_debug() + " }";
    case Kind::NodeRef:
      return "NodeRef(" + node_id().to_string() + ")";
    case Kind::Edge:
      return "Edge { id: " + as_edge().id.to_string() + ", edge: " + as_edge().edge->fmt_debug() + " }";
    case Kind::EdgeRef: {
      const auto& e = as_edge_ref();
      return "EdgeRef { id: " + e.id.to_string() + ", source: " + e.source.to_string() +
             ", target: " + e.target.to_string() + ", edge_type: " + e.edge_type.fmt_debug() + " }";
    }
    case Kind::Property:
      return "Property(" + as_property().fmt_debug() + ")";
    case Kind::Path: {
      std::string out = "Path { nodes: [";
      const auto& p = as_path();
      for (size_t i = 0; i < p.nodes.size(); ++i) out += (i ? ", " : "") + p.nodes[i].to_string();
      out += "], edges: [";
      for (size_t i = 0; i < p.edges.size(); ++i) out += (i ? ", " : "") + p.edges[i].to_string();
      return out + "] }";
    }
    case Kind::List: {
      std::string out = "List([";
      const auto& items = as_list();
      for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].fmt_debug();
      return out + "])";
    }
    case Kind::Map: {
      std::string out = "Map({";
      const auto& entries = as_map();
      for (size_t i = 0; i < entries.size(); ++i) {
        out += (i ? ", " : "") + debug_quote(entries[i].first) + ": " + entries[i].second.fmt_debug();
      }
      return out + "})";
    }
    case Kind::Null:
      break;
  }
  return "Null";
}

// ---------------------------------------------------------------------------
// Key equality and hashing

bool property_key_eq(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case PropertyKind::Float: {
      double x = a.as_float(), y = b.as_float();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case PropertyKind::Vector: {
      const auto& x = a.as_vector();
      const auto& y = b.as_vector();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i])))) return false;
      }
      return true;
    }
    case PropertyKind::Array: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!property_key_eq(x[i], y[i])) return false;
      }
      return true;
    }
    case PropertyKind::Map: {
      const auto& x = a.as_map();
      const auto& y = b.as_map();
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        auto it = y.find(k);
        if (it == y.end() || !property_key_eq(v, it->second)) return false;
      }
      return true;
    }
    default:
      return PropertyValue::eq(a, b);
  }
}

namespace {

// Every NaN as one (key_eq finds all NaNs equal), every other float as
// canonical_float gives it.
void hash_key_float(double d, FixedHasher& h) {
  if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
  h.write_u64(std::bit_cast<uint64_t>(canonical_float(d)));
}

}  // namespace

// Walks the value with a stack of its own, not one frame per level: a value
// nested as deep as values may be is hashed on the smallest stack a
// statement runs on. The bytes fed are those of a walk in order: a list's
// elements, a map's key and value pairs in key order.
void property_key_hash(const PropertyValue& v, FixedHasher& h) {
  // A value still to hash, or (value null) a map key to write before its
  // value.
  struct Step {
    const PropertyValue* value;
    std::string_view key;
  };
  std::vector<Step> stack;
  stack.push_back({&v, {}});
  std::vector<const PropertyMap::value_type*> entries;
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.value == nullptr) {
      h.write(step.key.data(), step.key.size());
      h.write_u8(0xFF);
      continue;
    }
    const PropertyValue& x = *step.value;
    switch (x.kind()) {
      case PropertyKind::Float:
        h.write_u32(static_cast<uint32_t>(PropertyKind::Float));
        hash_key_float(x.as_float(), h);
        break;
      case PropertyKind::Vector:
        h.write_u32(static_cast<uint32_t>(PropertyKind::Vector));
        h.write_u64(x.as_vector().size());
        for (float f : x.as_vector()) hash_key_float(f, h);
        break;
      case PropertyKind::Array: {
        const auto& items = x.as_array();
        h.write_u32(static_cast<uint32_t>(PropertyKind::Array));
        h.write_u64(items.size());
        for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back({&*it, {}});
        break;
      }
      case PropertyKind::Map: {
        // Entries in sorted key order, so that equal maps feed equal bytes.
        entries.clear();
        entries.reserve(x.as_map().size());
        for (const auto& e : x.as_map()) entries.push_back(&e);
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
        h.write_u32(static_cast<uint32_t>(PropertyKind::Map));
        h.write_u64(entries.size());
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
          stack.push_back({&(*it)->second, {}});
          stack.push_back({nullptr, (*it)->first});
        }
        break;
      }
      default:
        x.hash(h);
        break;
    }
  }
}

bool key_eq(const Value& a, const Value& b) {
  if (a.is_property() && b.is_property()) return property_key_eq(a.as_property(), b.as_property());
  if (a.kind() == Value::Kind::List && b.kind() == Value::Kind::List) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!key_eq(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.kind() == Value::Kind::Map && b.kind() == Value::Kind::Map) {
    return same_entries(a.as_map(), b.as_map(), &key_eq);
  }
  return Value::eq(a, b);
}

void key_hash(const Value& v, FixedHasher& h) {
  if (v.is_null()) {
    v.hash(h);
    return;
  }
  if (v.is_property()) {
    h.write_u8(2);
    property_key_hash(v.as_property(), h);
    return;
  }
  if (v.kind() == Value::Kind::List) {
    h.write_u8(5);
    h.write_u64(v.as_list().size());
    for (const Value& e : v.as_list()) key_hash(e, h);
    return;
  }
  if (v.kind() == Value::Kind::Map) {
    hash_entries(v.as_map(), h, &key_hash);
    return;
  }
  v.hash(h);
}

size_t ValueListHash::operator()(const std::vector<Value>& values) const {
  FixedHasher h;
  h.write_u64(values.size());
  for (const auto& v : values) key_hash(v, h);
  return static_cast<size_t>(h.finish());
}

bool ValueListEq::operator()(const std::vector<Value>& a, const std::vector<Value>& b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!key_eq(a[i], b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Lists

bool is_list_value(const Value& value) {
  if (value.kind() == Value::Kind::List) return true;
  return value.is_property() && (value.as_property().is_array() || value.as_property().is_vector());
}

size_t list_size(const Value& list) {
  if (list.kind() == Value::Kind::List) return list.as_list().size();
  if (!list.is_property()) return 0;
  const PropertyValue& p = list.as_property();
  if (p.is_array()) return p.as_array().size();
  if (p.is_vector()) return p.as_vector().size();
  return 0;
}

Value list_at(const Value& list, size_t i) {
  if (list.kind() == Value::Kind::List) return list.as_list()[i];
  const PropertyValue& p = list.as_property();
  if (p.is_array()) return Value::property(p.as_array()[i]);
  return Value::floating(static_cast<double>(p.as_vector()[i]));
}

Value take_list_element(Value& list, size_t i) {
  assert(i < list_size(list));
  if (list.kind() == Value::Kind::List) return std::move(list.as_list()[i]);
  PropertyValue& p = list.as_property();
  if (p.is_array()) {
    // Read through a const view while shared: a mutable one would copy the
    // whole list first.
    if (p.shares_payload()) return Value::property(std::as_const(p).as_array()[i]);
    return Value::property(std::move(p.as_array()[i]));
  }
  return Value::floating(static_cast<double>(std::as_const(p).as_vector()[i]));
}

std::optional<std::vector<Value>> list_elements(Value&& value) {
  if (value.kind() == Value::Kind::List) return std::move(value.as_list());
  if (!is_list_value(value)) return std::nullopt;
  const size_t n = list_size(value);
  std::vector<Value> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(take_list_element(value, i));
  return out;
}

// ---------------------------------------------------------------------------
// Text case

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX))));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string unicode_upper(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX))));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// ---------------------------------------------------------------------------
// Loose equality

namespace {

// A String against a Boolean: "true" and "false" after lower-casing.
bool string_bool_eq(std::string_view s, bool b) {
  // Only texts of four or five characters can lower-case to "true" or
  // "false" when they are ASCII; other texts need the full case mapping.
  if (is_ascii(s) && s.size() != 4 && s.size() != 5) return false;
  std::string lower = unicode_lower(s);
  if (lower == "true") return b;
  if (lower == "false") return !b;
  return false;
}

}  // namespace

bool loose_eq(const PropertyValue& a, const PropertyValue& b) {
  PropertyKind ka = a.kind(), kb = b.kind();
  if (ka == kb) return PropertyValue::eq(a, b);
  using K = PropertyKind;
  if ((ka == K::Integer && kb == K::Float) || (ka == K::Float && kb == K::Integer)) {
    return compare_numbers(a, b) == 0;  // exact; a NaN equals nothing
  }
  if (ka == K::Integer && kb == K::DateTime) return a.as_integer() == b.as_datetime().millis;
  if (ka == K::DateTime && kb == K::Integer) return a.as_datetime().millis == b.as_integer();
  if (ka == K::String && kb == K::Boolean) return string_bool_eq(a.as_string(), b.as_boolean());
  if (ka == K::Boolean && kb == K::String) return string_bool_eq(b.as_string(), a.as_boolean());
  return false;
}

bool equality_hash(const Value& v, FixedHasher& h) {
  auto number = [&](double d) {
    const uint64_t bits = std::bit_cast<uint64_t>(canonical_float(d));
    h.write_u8(1);
    h.write_u64(bits);
  };
  auto text = [&](std::string_view s) {
    h.write_u8(3);
    for (char c : s) h.write_u8(static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c))));
  };
  if (v.is_null()) return false;
  if (v.is_node()) {
    h.write_u8(7);
    h.write_u64(v.node_id().value);
    return true;
  }
  if (v.is_edge()) {
    h.write_u8(8);
    h.write_u64(v.edge_id().value);
    return true;
  }
  if (!v.is_property()) {
    h.write_u8(9);
    if (is_list_value(v)) h.write_u64(list_size(v));
    return true;
  }
  const PropertyValue& p = v.as_property();
  switch (p.kind()) {
    case PropertyKind::Integer: number(static_cast<double>(p.as_integer())); return true;
    case PropertyKind::Float:
      if (std::isnan(p.as_float())) return false;
      number(p.as_float());
      return true;
    case PropertyKind::DateTime: number(static_cast<double>(p.as_datetime().millis)); return true;
    case PropertyKind::String: text(p.as_string()); return true;
    case PropertyKind::Boolean: text(p.as_boolean() ? "true" : "false"); return true;
    case PropertyKind::Array: h.write_u8(5); h.write_u64(p.as_array().size()); return true;
    case PropertyKind::Vector: h.write_u8(5); h.write_u64(p.as_vector().size()); return true;
    case PropertyKind::Map: h.write_u8(6); h.write_u64(p.as_map().size()); return true;
    default: h.write_u8(static_cast<uint8_t>(p.kind()) + 16); return true;
  }
}

bool node_has_labels(std::span<const Value> labels, const NodeLabels& node_labels) {
  for (const Value& v : labels) {
    if (!v.is_property() || !v.as_property().is_string()) return false;
    if (!node_labels.contains(std::string_view(v.as_property().as_string()))) return false;
  }
  return true;
}

Record Record::detached() const {
  Record out;
  for_each([&](std::string_view name, const Value& value) { out.insert(std::string(name), value); });
  return out;
}

}  // namespace kestravel
