// Row values of query execution: the row (Record), the value a row binds to a
// variable (Value), their equality and hashing, and the one error type of
// planning and execution (ExecutionError).
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <compare>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <thread>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>
#include <absl/hash/hash.h>

#include "graph/edge.h"
#include "graph/firm_hash_map.h"
#include "graph/hasher.h"
#include "graph/ids.h"
#include "graph/node.h"
#include "graph/property.h"

namespace kestravel {

class GraphError;
class GraphStore;

// ---------------------------------------------------------------------------
// ExecutionError

class ExecutionError {
 public:
  // Codes are the positions.
  enum class Kind : uint8_t {
    GraphError = 0,
    PlanningError = 1,
    RuntimeError = 2,
    TypeError = 3,
    VariableNotFound = 4,
    // A statement refused before it runs by a rule of the language (a
    // variable's kind or scope, aggregation, names), shown with the same
    // "Semantic error: " as the syntax-tree builder's refusals.
    SemanticError = 5,
    // The memory a statement needed could not be had ("Out of memory: ");
    // the statement changed nothing.
    OutOfMemory = 6,
  };

  ExecutionError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // Carries the display text of the store error.
  static ExecutionError graph(const GraphError& error);
  static ExecutionError graph(std::string message) { return {Kind::GraphError, std::move(message)}; }
  static ExecutionError planning(std::string message) {
    return {Kind::PlanningError, std::move(message)};
  }
  static ExecutionError runtime(std::string message) {
    return {Kind::RuntimeError, std::move(message)};
  }
  static ExecutionError semantic(std::string message) {
    return {Kind::SemanticError, std::move(message)};
  }
  static ExecutionError type(std::string message) { return {Kind::TypeError, std::move(message)}; }
  // Made when memory ran out: its text, when that can be had.
  static ExecutionError out_of_memory() noexcept;
  static ExecutionError variable_not_found(std::string name) {
    return {Kind::VariableNotFound, std::move(name)};
  }

  Kind kind() const { return kind_; }
  // The payload: the message, or the variable's name for VariableNotFound.
  const std::string& message() const { return message_; }

  // "Runtime error: Division by zero", "Variable not found: n", ...
  std::string to_string() const;
  // "RuntimeError(\"Division by zero\")"
  std::string fmt_debug() const;

  friend bool operator==(const ExecutionError&, const ExecutionError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

template <typename T>
using EvalResult = std::expected<T, ExecutionError>;

inline std::unexpected<ExecutionError> runtime_error(std::string message) {
  return std::unexpected(ExecutionError::runtime(std::move(message)));
}
inline std::unexpected<ExecutionError> type_error(std::string message) {
  return std::unexpected(ExecutionError::type(std::move(message)));
}
// A parameter the statement reads that the call did not give: the
// RuntimeError "Unresolved parameter: ${name}".
inline std::unexpected<ExecutionError> unresolved_parameter(std::string_view name) {
  return runtime_error("Unresolved parameter: $" + std::string(name));
}

// ---------------------------------------------------------------------------
// Value

class Value {
 public:
  // Codes are the positions.
  enum class Kind : uint8_t {
    Node = 0,
    NodeRef = 1,
    Edge = 2,
    EdgeRef = 3,
    Property = 4,
    Path = 5,
    Null = 6,
    // A list that holds at least one node, relationship, path or such list
    // (at any depth). Lists of property values alone are Arrays inside
    // Property, so every list has exactly one representation.
    List = 7,
    // A map that holds at least one node, relationship, path, List or such
    // map as an entry value (at any depth). Maps of property values alone
    // are Maps inside Property, so every map has exactly one representation.
    Map = 8,
  };

  // A node with a snapshot of its record. The record is shared between
  // copies but never changed, so every copy behaves as an independent
  // snapshot.
  struct NodePayload {
    NodeId id;
    std::shared_ptr<const kestravel::Node> node;
  };
  struct NodeRefPayload {
    NodeId id;
  };
  struct EdgePayload {
    EdgeId id;
    std::shared_ptr<const kestravel::Edge> edge;
  };
  struct EdgeRefPayload {
    EdgeId id;
    NodeId source;
    NodeId target;
    EdgeType edge_type;
  };
  struct PathPayload {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
  };
  // A path is held behind a pointer, so that it does not widen every
  // value; the lists are shared between copies and never changed.
  struct SharedPath {
    std::shared_ptr<const PathPayload> path;
  };
  struct NullPayload {};

  // The elements of a List or the entries of a Map, held once in a heap
  // block with a count of the values sharing it, as a property Array's are:
  // copying a List or a Map (a row that binds one, say) adds one to the
  // count, however long it is, and destroying a copy takes one off. The
  // block is never changed while shared: the writable accessors (as_list(),
  // as_map() on a non-const value) first give the value a block of its own,
  // a copy of the shared one's elements (each copied as a value is, so
  // sharing what it holds in turn), so every copy still behaves as an
  // independent value. A block is freed with its last share, and with it
  // the blocks inside whose last share it held, level by level with a stack
  // of its own (free_items). Values sharing a block may be copied and
  // destroyed on several threads at once; changing one is the usual single
  // writer.
  //
  // A handle that was moved from holds no block; Value never keeps such a
  // handle (a List or Map moved from is left Null).
  template <typename Items, Kind kKind>
  class SharedItems {
   public:
    struct Block {
      explicit Block(Items taken) : items(std::move(taken)) {}
      std::atomic<uint32_t> refs{1};
      // value_nesting() + 1 once a walk has learnt it, 0 until then and
      // again after the items are handed out writable. Written by the
      // readers that learn it (all learn the same number).
      mutable std::atomic<uint8_t> nesting{0};
      // The digest of the items as grouping keys hash them (key_hash),
      // once made; 0 until then and after the items are handed out
      // writable.
      mutable std::atomic<uint64_t> key_digest{0};
      Items items;
    };

    explicit SharedItems(Items items) : block_(new Block(std::move(items))) {}
    SharedItems(const SharedItems& other) noexcept : block_(other.block_) {
      if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedItems(SharedItems&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedItems& operator=(const SharedItems&) = delete;
    SharedItems& operator=(SharedItems&&) = delete;
    ~SharedItems() {
      if (block_ != nullptr) release(block_);
    }

    const Items& items() const noexcept { return block_->items; }
    // The items, this handle's own: a copy of them first when the block is
    // shared. What was read before may then be gone.
    Items& own() {
      if (shared()) unshare();
      block_->nesting.store(0, std::memory_order_relaxed);
      block_->key_digest.store(0, std::memory_order_relaxed);
      return block_->items;
    }
    bool shared() const noexcept { return block_->refs.load(std::memory_order_acquire) != 1; }
    // The nesting the block keeps (value_nesting() + 1), or 0.
    uint8_t known_nesting() const noexcept { return block_->nesting.load(std::memory_order_relaxed); }
    void keep_nesting(size_t levels) const noexcept {
      if (levels <= kMaxValueNesting + 1) {
        block_->nesting.store(static_cast<uint8_t>(levels + 1), std::memory_order_relaxed);
      }
    }
    // The key digest the block keeps, or 0.
    uint64_t known_key_digest() const noexcept { return block_->key_digest.load(std::memory_order_relaxed); }
    void keep_key_digest(uint64_t digest) const noexcept {
      block_->key_digest.store(digest, std::memory_order_relaxed);
    }

   private:
    friend class Value;

    // Drops one share of `block`; frees it with the last (out of line).
    static void release(Block* block) noexcept {
      if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Value::free_items(kKind, block);
    }
    // Replaces the shared block with a copy of its items. A copy that fails
    // (memory ran out) leaves the handle as it was.
    [[gnu::noinline]] void unshare() {
      Block* mine = new Block(Items(block_->items));
      release(std::exchange(block_, mine));
    }

    Block* block_;
  };

  // Elements in order; never Value::Null (a null element is Property(Null)).
  using ListPayload = SharedItems<std::vector<Value>, Kind::List>;
  // Entries sorted by key bytes, keys unique; values never Value::Null (a
  // null entry is Property(Null)). A property Map keeps no order of its
  // own; sorted entries give this one the order its equality, hash and
  // comparison read anyway.
  using MapEntries = std::vector<std::pair<std::string, Value>>;
  using MapPayload = SharedItems<MapEntries, Kind::Map>;

  // Alternatives in kind order, so variant::index() is the kind code.
  using Variant = std::variant<NodePayload, NodeRefPayload, EdgePayload, EdgeRefPayload,
                               PropertyValue, SharedPath, NullPayload, ListPayload,
                               MapPayload>;

  Value() noexcept : v_(NullPayload{}) {}
  // Copies, moves and destruction handle the kinds that own nothing on
  // their own (a node or relationship reference, a null, a property value,
  // which keeps its own check for a heap payload) without visiting the
  // variant; the others (Lists and Maps: a count on their shared block) go
  // through it, out of line. No copy costs in proportion to the value's size: every
  // payload that is not in place is shared (records, paths, property
  // payloads, List and Map blocks), and no copy can fail.
  Value(const Value& other) noexcept { construct_from(other); }
  Value(Value&& other) noexcept { construct_from(std::move(other)); }
  // Both assignments take the new value before they release the old one,
  // so a value may be assigned a part of itself (v = v.as_list()[0]).
  Value& operator=(const Value& other) noexcept {
    if (this != &other) replace(Value(other));
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) replace(Value(std::move(other)));
    return *this;
  }
  ~Value() { destroy(); }

  static Value node(kestravel::Node record);
  static Value node(std::shared_ptr<const kestravel::Node> record);
  static Value node_ref(NodeId id) { return Value(NodeRefPayload{id}); }
  static Value edge(kestravel::Edge record);
  static Value edge(std::shared_ptr<const kestravel::Edge> record);
  static Value edge_ref(EdgeId id, NodeId source, NodeId target, EdgeType type) {
    return Value(EdgeRefPayload{id, source, target, std::move(type)});
  }
  static Value from_property(PropertyValue value) {
    return Value(std::in_place_type<PropertyValue>, std::move(value));
  }
  static Value property(PropertyValue value) {
    return Value(std::in_place_type<PropertyValue>, std::move(value));
  }
  static Value path(std::vector<NodeId> nodes, std::vector<EdgeId> edges) {
    return Value(SharedPath{std::make_shared<const PathPayload>(PathPayload{std::move(nodes), std::move(edges)})});
  }
  static Value null() { return Value(); }
  // The list of these elements: an Array property when every element is a
  // property value or null, otherwise a List (Value::Null elements become
  // Property(Null)).
  static Value list(std::vector<Value> items);
  // The map of these entries, in written order (a later entry replaces an
  // earlier one with the same key): a Map property when every value is a
  // property value or null, otherwise a Map (Value::Null values become
  // Property(Null)).
  static Value map(MapEntries entries);
  // A property value built in place from one constructor argument of
  // PropertyValue (a DateTime, a Duration, an Array, ...).
  template <typename A>
  static Value of(A&& arg) {
    return Value(std::in_place_type<PropertyValue>, std::forward<A>(arg));
  }
  // Property values of one kind, built in place.
  static Value boolean(bool b) { return Value(std::in_place_type<PropertyValue>, b); }
  static Value integer(int64_t i) { return Value(std::in_place_type<PropertyValue>, i); }
  static Value floating(double d) { return Value(std::in_place_type<PropertyValue>, d); }
  static Value string(std::string s) { return Value(std::in_place_type<PropertyValue>, std::move(s)); }
  // Property(Null): the other representation of null.
  static Value property_null() { return Value(std::in_place_type<PropertyValue>); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // True for Value::Null and for a property holding Null.
  bool is_null() const {
    return kind() == Kind::Null ||
           (kind() == Kind::Property && std::get<PropertyValue>(v_).is_null());
  }
  bool is_property() const { return kind() == Kind::Property; }
  // True for the kinds that own no resource (a node reference, a null):
  // ending such a value's life needs no destructor call.
  bool holds_nothing() const { return kind() == Kind::NodeRef || kind() == Kind::Null; }
  // The same, and a property value held in place (an Integer, a Float, a
  // short String, ...): the value's bytes are its whole state, so copying
  // them copies it.
  bool owns_nothing() const {
    return holds_nothing() || (kind() == Kind::Property && std::get_if<PropertyValue>(&v_)->held_in_place());
  }
  // Node or NodeRef.
  bool is_node() const { return kind() == Kind::Node || kind() == Kind::NodeRef; }
  // Edge or EdgeRef.
  bool is_edge() const { return kind() == Kind::Edge || kind() == Kind::EdgeRef; }
  bool is_path() const { return kind() == Kind::Path; }
  // A node, relationship or path: the values a property cannot hold.
  bool is_entity() const { return is_node() || is_edge() || is_path(); }

  // Payload access; the caller has checked the kind.
  const PropertyValue& as_property() const { return std::get<PropertyValue>(v_); }
  PropertyValue& as_property() { return std::get<PropertyValue>(v_); }
  const NodePayload& as_node() const { return std::get<NodePayload>(v_); }
  const EdgePayload& as_edge() const { return std::get<EdgePayload>(v_); }
  const EdgeRefPayload& as_edge_ref() const { return std::get<EdgeRefPayload>(v_); }
  const PathPayload& as_path() const { return *std::get<SharedPath>(v_).path; }
  // A List's elements, a Map's entries. The writable forms give the value
  // its own block first when it shares one (see SharedItems): use them only
  // to change the value, and not after the value is next copied (the copy
  // would share what is then changed) or read as a whole (its nesting and
  // key digest are learnt afresh once a writable form has been called, and
  // kept). What either form handed out is valid until the value is next
  // assigned, moved from or destroyed, or a writable form is next called on
  // it.
  const std::vector<Value>& as_list() const { return std::get<ListPayload>(v_).items(); }
  std::vector<Value>& as_list() { return std::get<ListPayload>(v_).own(); }
  const MapEntries& as_map() const { return std::get<MapPayload>(v_).items(); }
  MapEntries& as_map() { return std::get<MapPayload>(v_).own(); }
  // Whether another value shares this List's or Map's elements (so that the
  // writable accessors would copy them first).
  bool shares_items() const {
    if (kind() == Kind::List) return std::get_if<ListPayload>(&v_)->shared();
    if (kind() == Kind::Map) return std::get_if<MapPayload>(&v_)->shared();
    return false;
  }
  // The value of entry `key` of a Map, or nullptr; the caller has checked
  // the kind.
  const Value* map_entry(std::string_view key) const;
  // The id of a Node or NodeRef / of an Edge or EdgeRef.
  NodeId node_id() const {
    if (kind() == Kind::Node) return std::get_if<NodePayload>(&v_)->id;
    return std::get_if<NodeRefPayload>(&v_)->id;
  }
  EdgeId edge_id() const {
    if (kind() == Kind::Edge) return std::get_if<EdgePayload>(&v_)->id;
    return std::get_if<EdgeRefPayload>(&v_)->id;
  }

  // The property value of a Property; for a List, the Array of its
  // elements' property values, for a Map the property Map of its entries'
  // (nodes, relationships and paths as Null); Null for every other kind.
  PropertyValue to_property() const&;
  PropertyValue to_property() &&;

  const Variant& variant() const { return v_; }

  // A copy that behaves as an independent value (see SharedItems).
  Value clone() const { return *this; }

  // Equality of values as keys: nodes and node references by id, edges and
  // edge references by id, paths by their id lists, properties by strict
  // property equality, Lists element by element, Maps by their keys and
  // the values under each key. Null is one value: Value::Null and
  // Property(Null) are equal, whichever operation made them.
  static bool eq(const Value& a, const Value& b);
  // Feeds the value: a group code byte (0 node, 1 edge, 2 property, 3 path,
  // 4 null of either form, 5 list, 6 map) and then the payload. Equal values
  // feed equal bytes.
  void hash(FixedHasher& hasher) const;
  uint64_t hash_value() const;
  // A total order of values, for ordered sets and sorting: properties first
  // (by PropertyValue::cmp, so null, of either form, lowest), then nodes by
  // id, relationships by id, paths by their node ids and then their
  // relationship ids, Lists element by element (a prefix first), Maps by
  // their sorted keys (as property Maps compare) and then by the values in
  // key order. A node and its reference are equivalent, and so are the two
  // forms of null.
  static std::weak_ordering cmp(const Value& a, const Value& b);

  // The property `key` of a node or relationship value, the column store
  // first; the entry of a map value (of a Map, as to_property gives it);
  // Null for anything else.
  PropertyValue get_property(std::string_view key, const GraphStore& store) const;

  // Debug form, for messages and test output.
  std::string fmt_debug() const;

  friend bool operator==(const Value& a, const Value& b) { return eq(a, b); }

 private:
  template <typename T>
  explicit Value(T payload) : v_(std::move(payload)) {}
  template <typename... A>
  Value(std::in_place_type_t<PropertyValue> tag, A&&... args) : v_(tag, std::forward<A>(args)...) {}

  // Builds v_ (not yet built) as a copy of / by taking the other's payload:
  // the kinds that own nothing here; the others (a List's or Map's count
  // on its shared block among them) out of line, so that the code inlined
  // wherever a value is copied, moved or destroyed stays as small as the
  // commonest kinds need.
  [[gnu::always_inline]] void construct_from(const Value& other) noexcept {
    switch (other.kind()) {
      case Kind::NodeRef: std::construct_at(&v_, std::in_place_index<1>, *std::get_if<1>(&other.v_)); return;
      case Kind::Property: std::construct_at(&v_, std::in_place_index<4>, *std::get_if<4>(&other.v_)); return;
      case Kind::Null: std::construct_at(&v_, std::in_place_index<6>); return;
      default: copy_owning(other);
    }
  }
  [[gnu::always_inline]] void construct_from(Value&& other) noexcept {
    switch (other.kind()) {
      case Kind::NodeRef: std::construct_at(&v_, std::in_place_index<1>, *std::get_if<1>(&other.v_)); return;
      case Kind::Property:
        std::construct_at(&v_, std::in_place_index<4>, std::move(*std::get_if<4>(&other.v_)));
        return;
      case Kind::Null: std::construct_at(&v_, std::in_place_index<6>); return;
      default: take_owning(std::move(other));
    }
  }
  // Ends the payload's life; v_ is then raw memory.
  [[gnu::always_inline]] void destroy() noexcept {
    switch (kind()) {
      case Kind::NodeRef:
      case Kind::Null: return;
      case Kind::Property: std::destroy_at(std::get_if<4>(&v_)); return;
      default: destroy_owning();
    }
  }
  // The same for the other kinds (value.cpp). A List or a Map taken hands
  // its block over and is left Null (its handle holds nothing then).
  void copy_owning(const Value& other) noexcept;
  void take_owning(Value&& other) noexcept;
  void destroy_owning() noexcept;
  // Frees the block of a List (ListPayload::Block) or a Map
  // (MapPayload::Block) whose last share was let go, and every block inside
  // it whose last share it held: with a stack of its own, no frame per
  // level.
  static void free_items(Kind kind, void* block) noexcept;
  // to_property, taking the value's parts (it is left to be destroyed).
  PropertyValue to_property_taken();
  void replace(Value&& taken) noexcept {
    destroy();
    construct_from(std::move(taken));
  }

  // Built and destroyed by Value itself (see construct_from and destroy).
  union {
    Variant v_;
  };
};

// value_nesting of a List or Map: a walk of its elements (out of line).
size_t walked_nesting(const Value& v);
// How deep lists and maps nest in a value (kMaxValueNesting,
// graph/property.h): Lists and Maps count as Arrays and property Maps do; a
// node, relationship or path counts 0 (its properties nest on their own).
// Counted up to kMaxValueNesting + 1, as PropertyValue::nesting(): a List
// reads its elements, a property value its block's number. (Inline: every
// value a list is made of is asked.)
inline size_t value_nesting(const Value& v) {
  if (v.is_property()) return v.as_property().nesting();
  if (v.kind() != Value::Kind::List && v.kind() != Value::Kind::Map) return 0;
  return walked_nesting(v);
}
// The refusal of a list or map that would nest deeper than
// kMaxValueNesting: the RuntimeError "List or map nested too deeply (more
// than 127 levels)".
std::unexpected<ExecutionError> nesting_refusal();
// Turns `made`, a value made in place (or the failure of making it), into
// the refusal when it nests deeper than kMaxValueNesting. Every expression
// that puts values into a new list or map (a list or map written in the
// statement, a comprehension, a function) passes its result through here
// (or within_nesting); one that adds elements to lists it did not make
// ("+", collect) asks may_hold_element of each element it adds instead.
inline void check_nesting(EvalResult<Value>& made) {
  if (made && value_nesting(*made) > kMaxValueNesting) [[unlikely]] made = nesting_refusal();
}
// What `make` makes (a Value, or an EvalResult<Value>), made in the
// result and checked there (check_nesting): the value is never moved for
// the check.
template <typename Make>
EvalResult<Value> made_within_nesting(Make&& make) {
  EvalResult<Value> out = std::forward<Make>(make)();
  check_nesting(out);
  return out;
}
// The value when it nests at most kMaxValueNesting deep, else the refusal
// (check_nesting of a value already made elsewhere).
inline EvalResult<Value> within_nesting(Value v) {
  EvalResult<Value> out(std::move(v));
  check_nesting(out);
  return out;
}
// Whether a list or map holding `element` still nests at most
// kMaxValueNesting deep.
inline bool may_hold_element(const Value& element) { return value_nesting(element) < kMaxValueNesting; }
inline bool may_hold_element(const PropertyValue& element) { return element.nesting() < kMaxValueNesting; }

// Equality and hash of values as keys of hash containers (hash joins,
// grouping, DISTINCT, UNION): Value::eq and Value::hash, except that every
// NaN equals every other NaN (also inside lists and maps), so that a key
// always equals itself and all NaN rows fall into one group. Both forms of
// null are one key. A List or Map is hashed as its group code and a digest
// of its elements, which its block keeps once made, and two that share a
// block are equal at once: rows that all hold one list (grouped by it, or
// kept DISTINCT with it) walk it once, not once per row.
bool key_eq(const Value& a, const Value& b);
void key_hash(const Value& v, FixedHasher& hasher);
bool property_key_eq(const PropertyValue& a, const PropertyValue& b);
void property_key_hash(const PropertyValue& v, FixedHasher& hasher);

struct ValueHash {
  size_t operator()(const Value& v) const {
    FixedHasher h;
    key_hash(v, h);
    return static_cast<size_t>(h.finish());
  }
};
struct ValueEq {
  bool operator()(const Value& a, const Value& b) const { return key_eq(a, b); }
};
struct ValueListHash {
  size_t operator()(const std::vector<Value>& values) const;
};
struct ValueListEq {
  bool operator()(const std::vector<Value>& a, const std::vector<Value>& b) const;
};
// Orders by Value::cmp; for ordered containers.
struct ValueLess {
  bool operator()(const Value& a, const Value& b) const { return Value::cmp(a, b) < 0; }
};

// Lists read element by element: an Array, a stored Vector (its elements as
// Floats) or a List.
bool is_list_value(const Value& value);
// The number of elements; 0 for a value that is not a list.
size_t list_size(const Value& list);
// A copy of element i of a list (i < list_size): a property element as
// Value::Property, a Vector element as a Float.
Value list_at(const Value& list, size_t i);
// Element i of a list (i < list_size), taken over: moved out of a List or
// an Array no other value holds (the element left behind is not to be read
// again); copied from a List or an Array another value holds (a row's
// binding, a parameter), so the whole list is never copied first; a Vector
// element as a Float.
Value take_list_element(Value& list, size_t i);
// The elements of a list, taken over (copied from a List another value
// holds); none for any other value, null included.
std::optional<std::vector<Value>> list_elements(Value&& value);

// Equality of the "=", "<>" and "IN" operators: numbers across Integer and
// Float by exact value (compare_integer_float), Integer against DateTime, String against Boolean by its lower-cased
// text "true" or "false"; strict equality within a kind.
bool loose_eq(const PropertyValue& a, const PropertyValue& b);

// A hash that agrees with the "=" operator: values that "=" finds equal
// hash alike (numbers of any kind and a DateTime by their value, a String
// and a Boolean by the lower-cased text, lists and maps by their size,
// nodes and relationships by id). Different values may hash alike too, so a
// join that matches on it tests "=" again. False (nothing written) for a
// value "=" finds equal to nothing: null and NaN.
bool equality_hash(const Value& v, FixedHasher& hasher);

// Full Unicode lower-casing of UTF-8 text.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// The label test of $hasLabel: every argument a String naming a label of the
// set. No arguments: true.
bool node_has_labels(std::span<const Value> labels, const NodeLabels& node_labels);

// ---------------------------------------------------------------------------
// Record

// Hash of variable names: rows are searched by name on every variable read,
// and names are short, so their bytes are hashed inline and mixed at the end.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    for (unsigned char ch : s) h = (h ^ ch) * 0x100000001B3ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<size_t>(h);
  }
};

// Equality of two short texts (variable names, property keys) by a few
// word loads, without a library call for texts of up to 16 bytes.
[[gnu::always_inline]] inline bool same_short_text(std::string_view a, std::string_view b) noexcept {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto load = [](const char* p, auto word) {
    std::memcpy(&word, p, sizeof(word));
    return word;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(x, y, n) == 0;
    return load(x, uint64_t{}) == load(y, uint64_t{}) && load(x + n - 8, uint64_t{}) == load(y + n - 8, uint64_t{});
  }
  if (n >= 4) {
    return load(x, uint32_t{}) == load(y, uint32_t{}) && load(x + n - 4, uint32_t{}) == load(y + n - 4, uint32_t{});
  }
  if (n >= 2) {
    return load(x, uint16_t{}) == load(y, uint16_t{}) && load(x + n - 2, uint16_t{}) == load(y + n - 2, uint16_t{});
  }
  return n == 0 || *x == *y;
}

// Equality of variable names.
struct NameEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return same_short_text(a, b); }
};

// The variables of one plan, numbered once when the plan is built: every
// row of the plan holds the value of a numbered name in that slot, so
// operators read and write bindings by number and never hash a name per
// row. A layout is filled while the plan is built and only read afterwards.
//
// Lifetime: a layout is held by std::shared_ptr: by the operators of its
// plan, and by whoever keeps rows of the plan once the plan is gone
// (ExecutionResult keeps the layouts of its rows). A row points at its
// layout without holding it, so copying and destroying rows costs no count:
// the layout must outlive every row made with it. Debug builds count the
// live rows of each layout and stop the program when a layout goes first,
// or when rows of one layout are used by two threads at once.
class SlotLayout : public std::enable_shared_from_this<SlotLayout> {
 public:
  SlotLayout() = default;
  // The names only; the copy has no rows.
  SlotLayout(const SlotLayout& other) : std::enable_shared_from_this<SlotLayout>(), names_(other.names_) {}
  SlotLayout& operator=(const SlotLayout&) = delete;
  ~SlotLayout() {
#ifndef NDEBUG
    assert(rows_ == 0 && "a row outlives its layout");
#endif
  }

  // A row holds at most this many slots; names added past it have none.
  static constexpr uint32_t kMaxSlots = 64;

  // The name's slot, numbering it when it has none yet; nullopt when the
  // layout is full (the name is then bound by name in each row).
  std::optional<uint32_t> add(std::string_view name) {
    if (auto slot = find(name)) return slot;
    if (names_.size() == kMaxSlots) return std::nullopt;
    names_.emplace_back(name);
    return static_cast<uint32_t>(names_.size() - 1);
  }
  // The name's slot, or nullopt.
  std::optional<uint32_t> find(std::string_view name) const {
    for (uint32_t i = 0; i < names_.size(); ++i) {
      if (same_short_text(names_[i], name)) return i;
    }
    return std::nullopt;
  }
  uint32_t size() const { return static_cast<uint32_t>(names_.size()); }
  const std::string& name(uint32_t slot) const { return names_[slot]; }

 private:
  friend class Record;

  // Debug builds count the layout's live rows (see above); release builds
  // do nothing here.
  void add_row() const {
#ifndef NDEBUG
    if (rows_++ == 0) thread_ = std::this_thread::get_id();
    assert(thread_ == std::this_thread::get_id() && "rows of one layout used by two threads at once");
#endif
  }
  void remove_row() const {
#ifndef NDEBUG
    assert(rows_ > 0);
    assert(thread_ == std::this_thread::get_id() && "rows of one layout used by two threads at once");
    --rows_;
#endif
  }

  // At most kMaxSlots names, so a scan beats hashing.
  std::vector<std::string> names_;
#ifndef NDEBUG
  // The rows made with the layout that are alive, and the thread that made
  // the first of them.
  mutable uint64_t rows_ = 0;
  mutable std::thread::id thread_;
#endif
};

// One row: a value per variable name. A row made with a layout holds the
// layout's names in slots (unbound until set) and any other name in its
// name map; a row made without one holds every name in the map. A name is
// therefore held in exactly one place, and the name-based operations (get,
// insert, size, for_each) read both.
//
// Cost: a row holds the values of its bound slots only (an unbound slot is
// raw memory, never built, copied or destroyed), in place for up to
// kInlineSlots slots and in one heap block beyond; the name map is a
// pointer, none while no name is held outside the slots.
class Record {
 public:
  // Firm (graph/firm_hash_map.h): a row whose names could not grow or be
  // copied, memory having run out, is still whole to read and destroy.
  using Map = FirmHashMap<std::string, Value, NameHash, NameEq>;
  // Slots held in the row itself; a layout with more puts all its slots in
  // one heap block.
  static constexpr uint32_t kInlineSlots = std::max<uint32_t>(2, 160 / sizeof(Value));

  Record() noexcept {}
  explicit Record(const std::shared_ptr<const SlotLayout>& layout)
      : layout_(layout.get()), slot_count_(layout_ != nullptr ? layout_->size() : 0) {
    // The block first: a row that could not be made is not counted.
    if (slot_count_ > kInlineSlots) heap_ = allocate(slot_count_);
    if (layout_ != nullptr) layout_->add_row();
  }
  // The rows operators make most (plain values in the row itself, no name
  // outside the slots) copy and die inline; the others take a call.
  Record(const Record& other)
      : layout_(other.layout_), bound_(other.bound_), slot_count_(other.slot_count_), plain_(other.plain_) {
    if (layout_ != nullptr) layout_->add_row();
    if (other.simple()) [[likely]] {
      // Plain values copy by their bytes (the unbound slots' bytes come
      // along and stay unread).
      copy_inline_bytes(other);
    } else {
      copy_values_and_names(other);
    }
  }
  Record(Record&& other) noexcept
      : layout_(std::exchange(other.layout_, nullptr)),
        slot_count_(other.slot_count_),
        names_(std::move(other.names_)) {
    take_values(other);
  }
  Record& operator=(const Record& other) {
    if (this != &other) *this = Record(other);
    return *this;
  }
  Record& operator=(Record&& other) noexcept {
    if (this == &other) return *this;
    release_values();
    release_layout();
    layout_ = std::exchange(other.layout_, nullptr);
    slot_count_ = other.slot_count_;
    names_ = std::move(other.names_);
    take_values(other);
    return *this;
  }
  ~Record() {
    if (!simple()) [[unlikely]] release_values_and_names();
    release_layout();
  }

  // The value bound to the name, or nullptr. Valid until the row is next
  // changed or moved.
  const Value* get(std::string_view name) const {
    if (layout_ != nullptr) {
      if (auto slot = layout_->find(name)) return this->slot(*slot);
    }
    if (names_ == nullptr) return nullptr;
    auto it = names_->find(name);
    return it == names_->end() ? nullptr : &it->second;
  }
  // The same, writable in place; nullptr when unbound.
  Value* get_mut(std::string_view name) {
    plain_ = false;  // the caller may store any value there
    return const_cast<Value*>(std::as_const(*this).get(name));
  }
  // Binds the name, replacing any earlier value.
  void insert(std::string name, Value value) {
    if (layout_ != nullptr) {
      if (auto slot = layout_->find(name)) {
        set_slot(*slot, std::move(value));
        return;
      }
    }
    if (names_ == nullptr) names_ = std::make_unique<Map>();
    names_->insert_or_assign(std::move(name), std::move(value));
  }
  size_t size() const { return static_cast<size_t>(std::popcount(bound_)) + unslotted_count(); }
  bool empty() const { return bound_ == 0 && unslotted_count() == 0; }
  // The number of names held outside the slots.
  size_t unslotted_count() const { return names_ != nullptr ? names_->size() : 0; }
  // Calls f(std::string_view name, const Value&) for each name held outside
  // the slots, in no fixed order.
  template <typename F>
  void for_each_unslotted(F&& f) const {
    if (names_ == nullptr) return;
    for (const auto& [name, value] : *names_) f(std::string_view(name), value);
  }

  // True when the row's bytes are its whole state (plain values held in the
  // row itself, no name outside the slots): a copy then copies bytes and
  // reads nothing else, and destroying it frees nothing.
  bool copies_by_bytes() const { return simple(); }
  // The bytes from the row's start that a copy or a move reads when the
  // row copies by its bytes: its header and the slot values copied. For
  // fetching rows ahead of their copies.
  size_t bytes_read_by_copy() const {
    const auto* start = reinterpret_cast<const unsigned char*>(this);
    return static_cast<size_t>(inline_ - start) + inline_bytes_copied(slot_count_);
  }

  // The layout the row was made with, or nullptr.
  const SlotLayout* layout() const { return layout_; }
  // A copy that holds every binding by name and no layout, so that it may
  // outlive the row's layout.
  Record detached() const;
  // The value in a slot of the row's layout, or nullptr while unbound.
  const Value* slot(uint32_t slot) const {
    assert(slot < slot_count_);
    return (bound_ >> slot) & 1 ? values() + slot : nullptr;
  }
  // Binds an unbound slot of the row's layout to make()'s value, built in
  // place.
  template <typename Make>
  void emplace_slot(uint32_t slot, Make&& make) {
    assert(slot < slot_count_ && !((bound_ >> slot) & 1));
    const Value* made = new (values() + slot) Value(make());
    bound_ |= uint64_t{1} << slot;
    plain_ = plain_ && is_plain(*made);
  }
  // Binds a slot of the row's layout to a reference to node `id`,
  // replacing any earlier value.
  void bind_node_slot(uint32_t slot, NodeId id) {
    assert(slot < slot_count_);
    const uint64_t bit = uint64_t{1} << slot;
    if (bound_ & bit) {
      values()[slot] = Value::node_ref(id);
    } else {
      new (values() + slot) Value(Value::node_ref(id));
      bound_ |= bit;
    }
  }
  // Binds a slot of the row's layout, replacing any earlier value.
  void set_slot(uint32_t slot, Value value) {
    assert(slot < slot_count_);
    const uint64_t bit = uint64_t{1} << slot;
    plain_ = plain_ && is_plain(value);
    if (bound_ & bit) {
      values()[slot] = std::move(value);
    } else {
      new (values() + slot) Value(std::move(value));
      bound_ |= bit;
    }
  }

  // Calls f(std::string_view name, const Value&) for every binding: the
  // slots in slot order, then the other names in no fixed order.
  template <typename F>
  void for_each(F&& f) const {
    const Value* v = values();
    for_each_bit(bound_, [&](uint32_t i) { f(std::string_view(layout_->name(i)), v[i]); });
    for_each_unslotted(f);
  }

 private:
  // A value whose destruction does nothing and whose bytes copy it.
  static bool is_plain(const Value& v) { return v.owns_nothing(); }
  // Plain values in the row itself and no name outside the slots: the row
  // copies by its bytes and its values need no destruction.
  bool simple() const { return plain_ && heap_ == nullptr && names_ == nullptr; }
  // The copy constructor's and the destructor's other cases. A copy that
  // fails (memory ran out) lets go of what it made, the layout's count
  // included, before the exception leaves the constructor (whose
  // destructor then does not run).
  [[gnu::noinline]] void copy_values_and_names(const Record& other) {
    // The slots whose values are built.
    uint64_t built = 0;
    try {
      if (other.heap_ != nullptr) heap_ = allocate(slot_count_);
      if (plain_ && heap_ == nullptr) {
        std::memcpy(inline_, other.inline_, sizeof inline_);
        built = bound_;
      } else {
        Value* to = values();
        const Value* from = other.values();
        for_each_bit(bound_, [&](uint32_t i) {
          new (to + i) Value(from[i]);
          built |= uint64_t{1} << i;
        });
      }
      if (other.names_ != nullptr) names_ = std::make_unique<Map>(*other.names_);
    } catch (...) {
      bound_ = built;
      release_values();
      release_layout();
      throw;
    }
  }
  [[gnu::noinline]] void release_values_and_names() noexcept {
    release_values();
    names_.reset();
  }
  bool every_bound_plain() const {
    bool plain = true;
    for_each_bit(bound_, [&](uint32_t i) { plain = plain && is_plain(values()[i]); });
    return plain;
  }

  template <typename F>
  static void for_each_bit(uint64_t bits, F&& f) {
    while (bits != 0) {
      f(static_cast<uint32_t>(std::countr_zero(bits)));
      bits &= bits - 1;
    }
  }
  static Value* allocate(uint32_t slots) {
    return static_cast<Value*>(::operator new(sizeof(Value) * slots, std::align_val_t{alignof(Value)}));
  }
  Value* values() { return heap_ != nullptr ? heap_ : std::launder(reinterpret_cast<Value*>(inline_)); }
  const Value* values() const {
    return heap_ != nullptr ? heap_ : std::launder(reinterpret_cast<const Value*>(inline_));
  }
  // Takes the slot values of `other`, whose layout has just been taken
  // over, leaving it without values. The values move by their bytes: no
  // kind of Value points into itself (its payloads are ids, property
  // values, shared pointers, shared blocks and type handles), so the same bytes
  // make the same value in the new place, and the old place is left as raw
  // memory (its bits cleared, never destroyed).
  void take_values(Record& other) noexcept {
    plain_ = std::exchange(other.plain_, true);
    bound_ = std::exchange(other.bound_, 0);
    heap_ = std::exchange(other.heap_, nullptr);
    if (heap_ == nullptr && bound_ != 0) copy_inline_bytes(other);
  }
  // The bytes of the slots held in the row itself, as far as slot_count_
  // reaches (three sizes, each copied by a fixed memcpy): a row of one slot
  // moves and copies its header and one value, one of two slots a quarter
  // of the row's bytes, and neither reads the rest of the row.
  static constexpr size_t inline_bytes_copied(uint32_t slot_count) {
    return slot_count <= 1 ? sizeof(Value) : (slot_count <= 2 ? 2 * sizeof(Value) : kInlineSlots * sizeof(Value));
  }
  // The unbound slots' bytes, never written, come along and stay unread.
  // g++ takes that for a read of uninitialized memory
  // (-Wmaybe-uninitialized), e.g. where a new Record() is moved: it does
  // not see that take_values copies nothing from a row with no slot bound.
  void copy_inline_bytes(const Record& other) noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    if (slot_count_ <= 1) {
      std::memcpy(inline_, other.inline_, inline_bytes_copied(1));
    } else if (slot_count_ <= 2) {
      std::memcpy(inline_, other.inline_, inline_bytes_copied(2));
    } else {
      std::memcpy(inline_, other.inline_, inline_bytes_copied(kInlineSlots));
    }
#pragma GCC diagnostic pop
  }
  // Lets go of the layout.
  void release_layout() noexcept {
    if (layout_ != nullptr) std::exchange(layout_, nullptr)->remove_row();
  }
  // Destroys the bound values and frees the heap block.
  void release_values() noexcept {
    Value* v = values();
    if (plain_) {
      assert(every_bound_plain());
    } else {
      for_each_bit(bound_, [&](uint32_t i) { v[i].~Value(); });
    }
    bound_ = 0;
    plain_ = true;
    if (heap_ != nullptr) ::operator delete(std::exchange(heap_, nullptr), std::align_val_t{alignof(Value)});
  }

  // Not held: the layout outlives the row (see SlotLayout).
  const SlotLayout* layout_ = nullptr;
  // Bit i tells slot i holds a built value.
  uint64_t bound_ = 0;
  // The layout's size when the row was made.
  uint32_t slot_count_ = 0;
  // True while every bound slot value is plain (is_plain): the row then
  // copies its slots by their bytes and destroys nothing. Any value of
  // another kind bound, or a slot handed out writable, clears it until the
  // values are released.
  bool plain_ = true;
  // The slot values when the layout has more than kInlineSlots, else
  // nullptr (they are in inline_).
  Value* heap_ = nullptr;
  // The names without a slot in the row's layout; nullptr while none.
  std::unique_ptr<Map> names_;
  alignas(Value) unsigned char inline_[kInlineSlots * sizeof(Value)];
};

}  // namespace kestravel

template <>
struct std::hash<kestravel::Value> {
  size_t operator()(const kestravel::Value& v) const noexcept { return v.hash_value(); }
};
