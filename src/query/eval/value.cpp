#include "query/eval/value.h"

#include <algorithm>
#include <cassert>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>

#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "graph/walk_steps.h"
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
  // The deepest element, read as the elements are looked at anyway, so
  // that the list knows its own nesting without a walk of its own.
  size_t deepest = 0;
  for (Value& v : items) {
    if (v.kind() == Kind::Null) {
      v = property_null();
    } else if (!v.is_property()) {
      properties_only = false;
    } else {
      deepest = std::max(deepest, v.as_property().nesting());
    }
  }
  if (!properties_only) return Value(ListPayload{std::move(items)});
  PropertyValue::Array out;
  out.reserve(items.size());
  for (Value& v : items) out.push_back(std::move(v.as_property()));
  return Value::property(PropertyValue::array_of(std::move(out), deepest));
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
  size_t deepest = 0;
  for (const auto& entry : unique) {
    if (!entry.second.is_property()) {
      properties_only = false;
    } else {
      deepest = std::max(deepest, entry.second.as_property().nesting());
    }
  }
  if (!properties_only) return Value(MapPayload{std::move(unique)});
  PropertyMap out;
  out.reserve(unique.size());
  for (auto& [key, value] : unique) out.emplace(std::move(key), std::move(value.as_property()));
  return Value::property(PropertyValue::map_of(std::move(out), deepest));
}

namespace {

// The Lists and Maps a walk of a value is in are kept on a stack of its
// own, not one frame per level; held in place for values up to this deep.
constexpr size_t kLevelsInPlace = 8;

bool is_list_or_map(const Value& v) { return v.kind() == Value::Kind::List || v.kind() == Value::Kind::Map; }

size_t element_count(const Value& v) {
  return v.kind() == Value::Kind::List ? v.as_list().size() : v.as_map().size();
}

const Value& element_at(const Value& v, size_t i) {
  return v.kind() == Value::Kind::List ? v.as_list()[i] : v.as_map()[i].second;
}

// The nesting a List's or Map's block keeps (value_nesting() + 1), or 0
// while it does not know it.
uint8_t known_nesting(const Value& v) {
  if (v.kind() == Value::Kind::List) return std::get_if<Value::ListPayload>(&v.variant())->known_nesting();
  return std::get_if<Value::MapPayload>(&v.variant())->known_nesting();
}

void keep_nesting(const Value& v, size_t levels) {
  if (v.kind() == Value::Kind::List) {
    std::get_if<Value::ListPayload>(&v.variant())->keep_nesting(levels);
  } else {
    std::get_if<Value::MapPayload>(&v.variant())->keep_nesting(levels);
  }
}

// value_nesting when at most `room`, else more; never walks deeper than
// room. A List or Map keeps its nesting in its block once a walk has learnt
// it whole, so asking again (of it, or of a list holding it) reads no
// element of it.
size_t nesting_within(const Value& v, size_t room) {
  // A value's nesting when no walk of its own is needed: a property value
  // answers itself, an entity nests 0, a List or Map whose block knows it.
  auto direct = [](const Value& e, size_t within) -> std::optional<size_t> {
    if (e.is_property()) return std::min(e.as_property().nesting(), within + 1);
    if (!is_list_or_map(e)) return 0;
    if (const uint8_t known = known_nesting(e); known != 0) return std::min<size_t>(known - 1u, within + 1);
    if (within == 0) return 1;
    return std::nullopt;
  };
  if (auto d = direct(v, room)) return *d;
  struct Frame {
    const Value* value;
    size_t next;
    size_t deepest;
  };
  absl::InlinedVector<Frame, kLevelsInPlace> frames;
  frames.push_back({&v, 0, 0});
  for (;;) {
    Frame& f = frames.back();
    const size_t left = room - (frames.size() - 1);  // f's value's room
    const size_t count = element_count(*f.value);
    const Value* enter = nullptr;
    while (f.next < count && f.deepest < left) {
      const Value& e = element_at(*f.value, f.next++);
      if (auto d = direct(e, left - 1)) {
        f.deepest = std::max(f.deepest, *d);
      } else {
        enter = &e;
        break;
      }
    }
    if (enter != nullptr) {
      frames.push_back({enter, 0, 0});
      continue;
    }
    const size_t levels = 1 + f.deepest;
    // Every element read and none past the room: the number is exact.
    if (f.deepest < left) keep_nesting(*f.value, levels);
    frames.pop_back();
    if (frames.empty()) return levels;
    frames.back().deepest = std::max(frames.back().deepest, levels);
  }
}

}  // namespace

size_t walked_nesting(const Value& v) { return nesting_within(v, kMaxValueNesting + 1); }

std::unexpected<ExecutionError> nesting_refusal() {
  return runtime_error("List or map nested too deeply (more than " + std::to_string(kMaxValueNesting) +
                       " levels)");
}


const Value* Value::map_entry(std::string_view key) const {
  const MapEntries& entries = as_map();
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it == entries.end() || it->first != key) return nullptr;
  return &it->second;
}

namespace {
template <typename Variant>
struct CopiesWithoutFailing;
template <typename... Payloads>
struct CopiesWithoutFailing<std::variant<Payloads...>>
    : std::bool_constant<(std::is_nothrow_copy_constructible_v<Payloads> && ...)> {};
}  // namespace
static_assert(CopiesWithoutFailing<Value::Variant>::value, "every payload's copy shares: none can fail");
void Value::copy_owning(const Value& other) noexcept { std::construct_at(&v_, other.v_); }

void Value::take_owning(Value&& other) noexcept {
  std::construct_at(&v_, std::move(other.v_));
  // A List or a Map hands its block over and is left Null.
  if (is_list_or_map(other)) other.v_.emplace<6>();
}

void Value::destroy_owning() noexcept { std::destroy_at(&v_); }

void Value::free_items(Kind kind, void* block) noexcept {
  // Each block is emptied of its inner Lists' and Maps' shares before it
  // is deleted: a share that was not the last is only let go, a last one
  // is detached from its element and its block entered next, so deleting a
  // block destroys no more than its own elements, none of them holding a
  // block any more. Deeper than the levels reach (no value is: values nest
  // at most kMaxValueNesting deep) an element keeps its share, which its
  // destructor lets go.
  struct Level {
    Kind kind;
    void* block;
    size_t next;
  };
  Level levels[kMaxValueNesting + 2];
  constexpr size_t kLevels = std::size(levels);
  size_t depth = 1;
  levels[0] = {kind, block, 0};
  while (depth > 0) {
    Level& l = levels[depth - 1];
    const bool list = l.kind == Kind::List;
    auto* list_block = static_cast<ListPayload::Block*>(l.block);
    auto* map_block = static_cast<MapPayload::Block*>(l.block);
    const size_t count = list ? list_block->items.size() : map_block->items.size();
    bool entered = false;
    while (l.next < count && depth < kLevels) {
      Value& e = list ? list_block->items[l.next] : map_block->items[l.next].second;
      ++l.next;
      void* inner = nullptr;
      if (e.kind() == Kind::List) {
        ListPayload::Block* b = std::exchange(std::get_if<ListPayload>(&e.v_)->block_, nullptr);
        if (b != nullptr && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) inner = b;
      } else if (e.kind() == Kind::Map) {
        MapPayload::Block* b = std::exchange(std::get_if<MapPayload>(&e.v_)->block_, nullptr);
        if (b != nullptr && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) inner = b;
      }
      if (inner != nullptr) {
        levels[depth++] = {e.kind(), inner, 0};
        entered = true;
        break;
      }
    }
    if (entered) continue;
    if (list) {
      delete list_block;
    } else {
      delete map_block;
    }
    --depth;
  }
}

PropertyValue Value::to_property() const& { return Value(*this).to_property_taken(); }

PropertyValue Value::to_property() && { return to_property_taken(); }

PropertyValue Value::to_property_taken() {
  if (kind() == Kind::Property) return std::move(std::get<PropertyValue>(v_));
  if (!is_list_or_map(*this)) return PropertyValue();
  // Built from the innermost out with a stack of its own: each List or Map
  // becomes an Array or Map once its elements have, and goes into its
  // parent's. Elements and keys are taken only from blocks held by this
  // value alone (the block and every block around it unshared); a shared
  // block is read, its elements copied.
  struct Level {
    Value* value;
    size_t next;
    bool take;
    PropertyValue::Array array;
    PropertyMap map;
  };
  std::vector<Level> levels;
  auto start = [&levels](Value& v, bool around_taken) {
    Level& l = levels.emplace_back(Level{&v, 0, around_taken && !v.shares_items(), {}, {}});
    if (v.kind() == Kind::List) {
      l.array.reserve(std::as_const(v).as_list().size());
    } else {
      l.map.reserve(std::as_const(v).as_map().size());
    }
  };
  // Puts a converted element into the level that reads it.
  auto put = [](Level& l, size_t i, PropertyValue element) {
    if (l.value->kind() == Kind::List) {
      l.array.push_back(std::move(element));
    } else if (l.take) {
      l.map.emplace(std::move(l.value->as_map()[i].first), std::move(element));
    } else {
      l.map.emplace(std::as_const(*l.value).as_map()[i].first, std::move(element));
    }
  };
  start(*this, true);
  for (;;) {
    Level& l = levels.back();
    Value& v = *l.value;
    if (l.next < element_count(v)) {
      const size_t i = l.next++;
      // Writable only where taken: the block is this value's alone.
      Value& e = l.take ? (v.kind() == Kind::List ? v.as_list()[i] : v.as_map()[i].second)
                        : const_cast<Value&>(element_at(v, i));
      if (is_list_or_map(e)) {
        start(e, l.take);  // `l` is not used again
      } else if (!e.is_property()) {
        put(l, i, PropertyValue());
      } else if (l.take) {
        put(l, i, std::move(e.as_property()));
      } else {
        put(l, i, std::as_const(e).as_property());
      }
      continue;
    }
    PropertyValue done = v.kind() == Kind::List ? PropertyValue(std::move(l.array)) : PropertyValue(std::move(l.map));
    levels.pop_back();
    if (levels.empty()) return done;
    put(levels.back(), levels.back().next - 1, std::move(done));
  }
}

namespace {

// Two Lists of one length, or two Maps of one size, walked side by side.
struct PairLevel {
  const Value* a;
  const Value* b;
  size_t next;
};

// Whether two Lists, or two Maps, share their block.
bool same_items(const Value& x, const Value& y) {
  if (x.kind() == Value::Kind::List) return &x.as_list() == &y.as_list();
  return &x.as_map() == &y.as_map();
}

// Equality of two Lists or two Maps (the callers compare any other pair by
// `leaf` themselves, with no walk): Lists element by element, Maps key by
// key (their entries are sorted, so position by position), and by `leaf`
// every pair within that is not two Lists or two Maps. With
// `shared_equal`, two Lists or Maps sharing a block are equal without a
// walk (for an equality under which every value equals itself). With a
// stack of its own.
bool equal_walk(const Value& a, const Value& b, bool (*leaf)(const Value&, const Value&), bool shared_equal) {
  auto both = [](const Value& x, const Value& y) {
    return is_list_or_map(x) && x.kind() == y.kind();
  };
  assert(both(a, b));
  absl::InlinedVector<PairLevel, kLevelsInPlace> levels;
  WalkSteps steps;
  auto enter = [&levels, shared_equal](const Value& x, const Value& y) {
    if (element_count(x) != element_count(y)) return false;
    if (!(shared_equal && same_items(x, y))) levels.push_back({&x, &y, 0});
    return true;
  };
  if (!enter(a, b)) return false;
  while (!levels.empty()) {
    PairLevel& l = levels.back();
    if (l.next == element_count(*l.a)) {
      levels.pop_back();
      continue;
    }
    const size_t i = l.next++;
    steps.visit();
    if (l.a->kind() == Value::Kind::Map && l.a->as_map()[i].first != l.b->as_map()[i].first) return false;
    const Value& x = element_at(*l.a, i);
    const Value& y = element_at(*l.b, i);
    // `l` is not used past here: entering may move the levels.
    if (both(x, y)) {
      if (!enter(x, y)) return false;
    } else if (!leaf(x, y)) {
      return false;
    }
  }
  return true;
}

// Value::eq of two values that are not two Lists or two Maps.
bool eq_leaf(const Value& a, const Value& b) {
  if (a.is_null()) return b.is_null();
  if (a.is_node()) return b.is_node() && a.node_id() == b.node_id();
  if (a.is_edge()) return b.is_edge() && a.edge_id() == b.edge_id();
  switch (a.kind()) {
    case Value::Kind::Property:
      return b.kind() == Value::Kind::Property && PropertyValue::eq(a.as_property(), b.as_property());
    case Value::Kind::Path:
      return b.kind() == Value::Kind::Path && a.as_path().nodes == b.as_path().nodes &&
             a.as_path().edges == b.as_path().edges;
    default:
      return false;  // a List or Map against another kind
  }
}

// Feeds a List (its group code 5, its size and its elements) or a Map (its
// group code 6, its size and each entry: key bytes, 0xFF, value, in key
// order), and every value within that is neither by `leaf`. With a stack
// of its own; out of line, so that hashing a value that is not a List or a
// Map (the caller feeds that by `leaf` itself) pays nothing for the walk's
// frame.
[[gnu::noinline]] void hash_walk(const Value& v, FixedHasher& h, void (*leaf)(const Value&, FixedHasher&)) {
  assert(is_list_or_map(v));
  absl::InlinedVector<PairLevel, kLevelsInPlace> levels;
  WalkSteps steps;
  auto enter = [&](const Value& x) {
    h.write_u8(x.kind() == Value::Kind::List ? 5 : 6);
    h.write_u64(element_count(x));
    levels.push_back({&x, nullptr, 0});
  };
  enter(v);
  while (!levels.empty()) {
    PairLevel& l = levels.back();
    if (l.next == element_count(*l.a)) {
      levels.pop_back();
      continue;
    }
    const size_t i = l.next++;
    steps.visit();
    if (l.a->kind() == Value::Kind::Map) {
      const std::string& key = l.a->as_map()[i].first;
      h.write(key.data(), key.size());
      h.write_u8(0xFF);
    }
    const Value& x = element_at(*l.a, i);
    // `l` is not used past here: entering may move the levels.
    if (is_list_or_map(x)) {
      enter(x);
    } else {
      leaf(x, h);
    }
  }
}

}  // namespace

bool Value::eq(const Value& a, const Value& b) {
  if (!is_list_or_map(a) || a.kind() != b.kind()) return eq_leaf(a, b);  // no walk
  return equal_walk(a, b, &eq_leaf, false);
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

// Value::cmp of two values of one group that is neither Lists nor Maps.
[[gnu::always_inline]] inline std::weak_ordering cmp_leaf(const Value& a, const Value& b, int group) {
  switch (group) {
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
    default:
      return std::weak_ordering::equivalent;
  }
}

}  // namespace

namespace {

// Value::cmp of two Lists or two Maps.
[[gnu::noinline]] std::weak_ordering cmp_walk(const Value& a, const Value& b) {
  // Two Lists or two Maps being compared, with the order that decides
  // when all their common elements are equal.
  struct Level {
    const Value* a;
    const Value* b;
    size_t common;
    size_t next;
    std::weak_ordering tail;
  };
  absl::InlinedVector<Level, kLevelsInPlace> levels;
  // Compares two values, or starts comparing two Lists or Maps (a Map's
  // keys decide at once when they differ).
  auto step = [&levels](const Value& x, const Value& y) -> std::weak_ordering {
    const int gx = order_group(x), gy = order_group(y);
    if (gx != gy) return gx <=> gy;
    if (gx == 4) {
      const size_t nx = x.as_list().size(), ny = y.as_list().size();
      levels.push_back({&x, &y, std::min(nx, ny), 0, nx <=> ny});
      return std::weak_ordering::equivalent;
    }
    if (gx == 5) {
      // Keys first, as property Maps compare, then the values in key order.
      const Value::MapEntries& mx = x.as_map();
      const Value::MapEntries& my = y.as_map();
      const size_t common = std::min(mx.size(), my.size());
      for (size_t i = 0; i < common; ++i) {
        if (int c = mx[i].first.compare(my[i].first); c != 0) {
          return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
        }
      }
      if (mx.size() != my.size()) return mx.size() <=> my.size();
      levels.push_back({&x, &y, common, 0, std::weak_ordering::equivalent});
      return std::weak_ordering::equivalent;
    }
    return cmp_leaf(x, y, gx);
  };
  if (auto c = step(a, b); c != 0) return c;
  WalkSteps steps;
  while (!levels.empty()) {
    Level& l = levels.back();
    if (l.next == l.common) {
      if (l.tail != 0) return l.tail;
      levels.pop_back();
      continue;
    }
    const size_t i = l.next++;
    steps.visit();
    // `l` is not used past here: a step may move the levels.
    if (auto c = step(element_at(*l.a, i), element_at(*l.b, i)); c != 0) return c;
  }
  return std::weak_ordering::equivalent;
}

}  // namespace

std::weak_ordering Value::cmp(const Value& a, const Value& b) {
  const int ga = order_group(a), gb = order_group(b);
  if (ga != gb) return ga <=> gb;
  // Two values that are not Lists or Maps are compared with no walk.
  if (!is_list_or_map(a)) return cmp_leaf(a, b, ga);
  return cmp_walk(a, b);
}

namespace {

// Value::hash of a value that is neither a List nor a Map.
void hash_leaf(const Value& v, FixedHasher& h) {
  if (v.is_null()) {
    h.write_u8(4);
    return;
  }
  if (v.is_node()) {
    h.write_u8(0);
    h.write_u64(v.node_id().value);
    return;
  }
  if (v.is_edge()) {
    h.write_u8(1);
    h.write_u64(v.edge_id().value);
    return;
  }
  switch (v.kind()) {
    case Value::Kind::Property:
      h.write_u8(2);
      v.as_property().hash(h);
      return;
    case Value::Kind::Path: {
      const auto& p = v.as_path();
      h.write_u8(3);
      h.write_u64(p.nodes.size());
      for (NodeId n : p.nodes) h.write_u64(n.value);
      h.write_u64(p.edges.size());
      for (EdgeId e : p.edges) h.write_u64(e.value);
      return;
    }
    default:
      h.write_u8(4);
      return;
  }
}

}  // namespace

void Value::hash(FixedHasher& h) const {
  if (!is_list_or_map(*this)) {
    hash_leaf(*this, h);  // no walk
    return;
  }
  hash_walk(*this, h, &hash_leaf);
}

uint64_t Value::hash_value() const {
  FixedHasher h;
  hash(h);
  return h.finish();
}

namespace {

// Value::fmt_debug of a value that is neither a List nor a Map.
std::string debug_leaf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Node:
      return "Node { id: " + v.as_node().id.to_string() + ", node: " + v.as_node().node->fmt_debug() + " }";
    case Value::Kind::NodeRef:
      return "NodeRef(" + v.node_id().to_string() + ")";
    case Value::Kind::Edge:
      return "Edge { id: " + v.as_edge().id.to_string() + ", edge: " + v.as_edge().edge->fmt_debug() + " }";
    case Value::Kind::EdgeRef: {
      const auto& e = v.as_edge_ref();
      return "EdgeRef { id: " + e.id.to_string() + ", source: " + e.source.to_string() +
             ", target: " + e.target.to_string() + ", edge_type: " + e.edge_type.fmt_debug() + " }";
    }
    case Value::Kind::Property:
      return "Property(" + v.as_property().fmt_debug() + ")";
    case Value::Kind::Path: {
      std::string out = "Path { nodes: [";
      const auto& p = v.as_path();
      for (size_t i = 0; i < p.nodes.size(); ++i) out += (i ? ", " : "") + p.nodes[i].to_string();
      out += "], edges: [";
      for (size_t i = 0; i < p.edges.size(); ++i) out += (i ? ", " : "") + p.edges[i].to_string();
      return out + "] }";
    }
    case Value::Kind::List:
    case Value::Kind::Map:
    case Value::Kind::Null:
      break;
  }
  return "Null";
}

}  // namespace

std::string Value::fmt_debug() const {
  if (!is_list_or_map(*this)) return debug_leaf(*this);
  std::string out;
  absl::InlinedVector<PairLevel, kLevelsInPlace> levels;
  // Every element written is a step (its property values count their own).
  WalkSteps steps;
  auto write = [&](const Value& x) {
    if (!is_list_or_map(x)) {
      out += debug_leaf(x);
      return;
    }
    out += x.kind() == Kind::List ? "List([" : "Map({";
    levels.push_back({&x, nullptr, 0});
  };
  write(*this);
  while (!levels.empty()) {
    PairLevel& l = levels.back();
    const Value& v = *l.a;
    if (l.next == element_count(v)) {
      out += v.kind() == Kind::List ? "])" : "})";
      levels.pop_back();
      continue;
    }
    const size_t i = l.next++;
    steps.visit();
    if (i > 0) out += ", ";
    if (v.kind() == Kind::Map) out += debug_quote(v.as_map()[i].first) + ": ";
    write(element_at(v, i));  // `l` is not used past here: writing may move the levels
  }
  return out;
}

// ---------------------------------------------------------------------------
// Key equality and hashing

namespace {

// property_key_eq of two values of one kind that is neither Array nor Map.
bool property_key_leaf_eq(const PropertyValue& a, const PropertyValue& b) {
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
    default:
      return PropertyValue::eq(a, b);
  }
}

// Every NaN as one (key_eq finds all NaNs equal), every other float as
// canonical_float gives it.
void hash_key_float(double d, FixedHasher& h) {
  if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
  h.write_u64(std::bit_cast<uint64_t>(canonical_float(d)));
}

// property_key_hash of a value that is neither Array nor Map.
void property_key_leaf_hash(const PropertyValue& v, FixedHasher& h) {
  switch (v.kind()) {
    case PropertyKind::Float:
      h.write_u32(static_cast<uint32_t>(PropertyKind::Float));
      hash_key_float(v.as_float(), h);
      return;
    case PropertyKind::Vector:
      h.write_u32(static_cast<uint32_t>(PropertyKind::Vector));
      h.write_u64(v.as_vector().size());
      for (float f : v.as_vector()) hash_key_float(f, h);
      return;
    default:
      v.hash(h);
      return;
  }
}

}  // namespace

bool property_key_eq(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  if (!a.is_array() && !a.is_map()) return property_key_leaf_eq(a, b);
  return PropertyValue::eq_by(a, b, &property_key_leaf_eq);
}

// A scalar feeds its bytes with no walk; lists and maps are walked with a
// stack of their own (held in place while they nest a few levels), so a
// value nested as deep as values may be is hashed on the smallest stack a
// statement runs on. A Map feeds its entry count and its entries in key
// order.
void property_key_hash(const PropertyValue& v, FixedHasher& h) {
  if (!v.is_array() && !v.is_map()) {
    property_key_leaf_hash(v, h);
    return;
  }
  PropertyValue::hash_by(v, h, &property_key_leaf_hash, true);
}

namespace {

bool key_leaf_eq(const Value& a, const Value& b) {
  if (a.is_property() && b.is_property()) return property_key_eq(a.as_property(), b.as_property());
  return Value::eq(a, b);
}

void key_leaf_hash(const Value& v, FixedHasher& h) {
  if (v.is_property() && !v.is_null()) {
    h.write_u8(2);
    property_key_hash(v.as_property(), h);
    return;
  }
  v.hash(h);
}

// The digest of a List's or Map's elements as key_hash feeds them (its
// size, then each entry's key bytes and 0xFF for a Map, and each element:
// a List or Map as its group code and digest, any other value by
// key_leaf_hash); kept in the block. With a stack of its own, each level
// feeding a hasher of its own.
uint64_t key_digest(const Value& v) {
  auto known = [](const Value& x) {
    return x.kind() == Value::Kind::List ? std::get_if<Value::ListPayload>(&x.variant())->known_key_digest()
                                         : std::get_if<Value::MapPayload>(&x.variant())->known_key_digest();
  };
  if (const uint64_t d = known(v); d != 0) return d;
  struct Level {
    const Value* value;
    size_t next;
    FixedHasher h;
  };
  absl::InlinedVector<Level, kLevelsInPlace> levels;
  WalkSteps steps;
  auto enter = [&levels](const Value& x) {
    levels.push_back({&x, 0, FixedHasher()});
    levels.back().h.write_u64(element_count(x));
  };
  enter(v);
  for (;;) {
    Level& l = levels.back();
    const Value& x = *l.value;
    if (l.next == element_count(x)) {
      const uint64_t d = l.h.finish();
      // 0 is "not known": such a digest is made again when asked.
      if (x.kind() == Value::Kind::List) {
        std::get_if<Value::ListPayload>(&x.variant())->keep_key_digest(d);
      } else {
        std::get_if<Value::MapPayload>(&x.variant())->keep_key_digest(d);
      }
      levels.pop_back();
      if (levels.empty()) return d;
      levels.back().h.write_u64(d);
      continue;
    }
    const size_t i = l.next++;
    steps.visit();
    if (x.kind() == Value::Kind::Map) {
      const std::string& key = x.as_map()[i].first;
      l.h.write(key.data(), key.size());
      l.h.write_u8(0xFF);
    }
    const Value& e = element_at(x, i);
    if (!is_list_or_map(e)) {
      key_leaf_hash(e, l.h);
      continue;
    }
    l.h.write_u8(e.kind() == Value::Kind::List ? 5 : 6);
    if (const uint64_t d = known(e); d != 0) {
      l.h.write_u64(d);
    } else {
      enter(e);  // `l` is not used past here
    }
  }
}

}  // namespace

bool key_eq(const Value& a, const Value& b) {
  if (!is_list_or_map(a) || a.kind() != b.kind()) return key_leaf_eq(a, b);  // no walk
  return equal_walk(a, b, &key_leaf_eq, true);
}

void key_hash(const Value& v, FixedHasher& h) {
  if (!is_list_or_map(v)) {
    key_leaf_hash(v, h);
    return;
  }
  h.write_u8(v.kind() == Value::Kind::List ? 5 : 6);
  h.write_u64(key_digest(v));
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
  if (list.kind() == Value::Kind::List) {
    // Copied while shared (an element's copy shares what it holds), so the
    // list's block is never copied here.
    if (list.shares_items()) return std::as_const(list).as_list()[i];
    return std::move(list.as_list()[i]);
  }
  PropertyValue& p = list.as_property();
  if (p.is_array()) {
    // Read through a const view while shared: a mutable one would copy the
    // whole list first.
    if (p.shares_payload()) return Value::property(std::as_const(p).as_array()[i]);
    return Value::property(p.take_element(i));
  }
  return Value::floating(static_cast<double>(std::as_const(p).as_vector()[i]));
}

std::optional<std::vector<Value>> list_elements(Value&& value) {
  if (value.kind() == Value::Kind::List) {
    if (value.shares_items()) return std::as_const(value).as_list();
    return std::move(value.as_list());
  }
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
