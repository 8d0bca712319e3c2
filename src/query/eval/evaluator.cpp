#include "query/eval/evaluator.h"
#include "query/eval/parameter_scope.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "graph/property_read.h"
#include "graph/storage/columnar.h"
#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/eval_scope.h"
#include "query/eval/functions.h"
#include "query/eval/list_expressions.h"
#include "query/eval/operators.h"
#include "query/eval/text_search.h"
#include "query/grammar/stack_guard.h"

namespace kestravel {

namespace {

// Column pointers by property key, kept per thread from one evaluation to
// the next: finding a key's column in the column store is a hash lookup,
// the largest cost of a property read. An entry holds while its store's
// generation is unchanged (no column added or dropped since) and its key
// text is the one asked for. Keys longer than an entry holds are looked up
// in the store each time.
//
// Entries are found by the address of the key's text (the same expression
// asks with the same text every time), mixed, in pairs: a key is held in
// either entry of its pair, the latest one first, so two keys that share a
// pair are both kept, and only a third one evicts. (The texts of one
// statement's expressions lie at regular strides in memory: by their low
// address bits alone, many of them met in one entry and evicted each other
// on every row.)
class ColumnCache {
 public:
  [[gnu::always_inline]] const Column* find(const ColumnStore& store, std::string_view key) {
    if (key.size() > kMaxKey) return store.column(key);
    Entry* pair = &entries_[pair_of(key) * 2];
    if (pair[0].holds(store, key)) return pair[0].column;
    if (pair[1].holds(store, key)) return pair[1].column;
    return refill(pair, store, key);
  }

 private:
  static constexpr size_t kMaxKey = 31;
  static constexpr size_t kPairBits = 6;
  static constexpr size_t kPairs = size_t{1} << kPairBits;
  struct Entry {
    const ColumnStore* store;
    uint64_t generation;
    const Column* column;
    uint8_t size;
    char key[kMaxKey];

    [[gnu::always_inline]] bool holds(const ColumnStore& s, std::string_view k) const {
      return store == &s && generation == s.generation() && same_short_text(std::string_view(key, size), k);
    }
  };

  static size_t pair_of(std::string_view key) {
    const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key.data()));
    return static_cast<size_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - kPairBits));
  }

  // A miss: the store's answer, kept first in the pair; the entry that was
  // first moves second.
  [[gnu::noinline]] static const Column* refill(Entry* pair, const ColumnStore& store, std::string_view key) {
    pair[1] = pair[0];
    Entry& e = pair[0];
    e.store = &store;
    e.generation = store.generation();
    e.size = static_cast<uint8_t>(key.size());
    std::copy(key.begin(), key.end(), e.key);
    e.column = store.column(key);
    return e.column;
  }

  Entry entries_[2 * kPairs];
};

// Zeroed entries hold nothing (no store is at address 0).
static_assert(std::is_trivially_default_constructible_v<ColumnCache> &&
              std::is_trivially_destructible_v<ColumnCache>);

// The thread's cache, made on its first use; null when there was no memory
// for it (reads then ask the store). On the heap rather than in the
// thread's own storage: a thread's static thread-local storage is taken
// from its stack, which the stack guard measures, and the cache's entries
// are several KB.
ColumnCache* thread_column_cache() {
  thread_local std::unique_ptr<ColumnCache> cache;
  if (cache == nullptr) [[unlikely]] cache.reset(new (std::nothrow) ColumnCache());
  return cache.get();
}

const PropertyValue kNullProperty{};

// One evaluation's state: the scope shared with the list and pattern
// expressions (store, row and their bindings, mode, depth), and the caches.
struct Context : EvalScope {
  Context(const Record& r, const GraphStore& s, EvalMode m) : EvalScope(r, s, m) {}

  // The column of a key, through the thread's cache (fetched on first use).
  [[gnu::always_inline]] const Column* column(const ColumnStore& columns, std::string_view key) {
    if (cache == nullptr) [[unlikely]] {
      cache = thread_column_cache();
      if (cache == nullptr) return columns.column(key);
    }
    return cache->find(columns, key);
  }

  ColumnCache* cache = nullptr;
  // Levels entered since the evaluation's work was last counted (enter).
  uint32_t levels = 0;
  // The last variable looked up in this evaluation: n.age > 30 AND
  // n.name = 'x' reads n twice. The answer stays valid while the scope's
  // bindings are unchanged (the row never changes during one evaluation).
  std::string_view last_name;
  const Value* last_value = nullptr;
  uint64_t last_generation = 0;

  const Value* lookup(const std::string& name) {
    if (last_value != nullptr && last_generation == generation() && same_short_text(name, last_name)) {
      return last_value;
    }
    const Value* v = get(name);
    if (v != nullptr) {
      last_name = name;
      last_value = v;
      last_generation = generation();
    }
    return v;
  }
};

EvalResult<Value> eval(const Expression& e, Context& c);

// Levels evaluated before the thread's stack is looked at: they fit in the
// stack's reserve (stack_guard.h), so shallow expressions never read it.
constexpr uint32_t kStackUncheckedLevels = 16;

// True when a level more is refused: past kMaxEvaluationDepth, or once the
// thread's stack runs low; deep_refusal() says which.
[[gnu::always_inline]] inline bool too_deep(const Context& c) {
  return c.depth >= kMaxEvaluationDepth || (c.depth >= kStackUncheckedLevels && stack_floor().reached());
}
[[gnu::noinline]] std::unexpected<ExecutionError> deep_refusal(const Context& c) {
  if (c.depth >= kMaxEvaluationDepth) return runtime_error("Expression nested too deeply");
  return runtime_error(stack_refusal("evaluator", c.depth));
}

// Every level entered (a child evaluated) is a step of the statement: a
// row's expression may be long (a conjunction of many terms, a CASE of
// many alternatives, a call with many arguments), and the steps of its
// operands' values are counted where they are walked (count_query_work).
// Levels are counted in runs of kLevelsPerCount, so that an expression of
// fewer levels costs one increment a level and its row's step stands for
// it.
constexpr uint32_t kLevelsPerCount = 64;

[[gnu::noinline]] EvalResult<void> enter_slowly(Context& c) {
  if (too_deep(c)) return deep_refusal(c);
  if (++c.levels < kLevelsPerCount) return {};
  c.levels = 0;
  return count_query_steps(kLevelsPerCount);
}

// Enters one level deeper: refused past the depth bound, or when the
// call's stop says so. Shallow levels (no depth or stack to look at) only
// count.
[[gnu::always_inline]] inline EvalResult<void> enter(Context& c) {
  static_assert(kStackUncheckedLevels <= kMaxEvaluationDepth);
  if (c.depth < kStackUncheckedLevels && ++c.levels < kLevelsPerCount) [[likely]] return {};
  return enter_slowly(c);
}

// Evaluates a child one level deeper.
EvalResult<Value> eval_child(const Expression& e, Context& c) {
  if (auto entered = enter(c); !entered) [[unlikely]] return std::unexpected(std::move(entered.error()));
  ++c.depth;
  auto r = eval(e, c);
  --c.depth;
  return r;
}

std::unexpected<ExecutionError> pass(ExecutionError&& e) { return std::unexpected(std::move(e)); }

PropertyValue read_property_value(const Value& bound, std::string_view key, Context& c);

// The entry `key` of a Map, graph values kept; Property(Null) when absent.
Value map_entry_or_null(const Value& map, std::string_view key) {
  const Value* entry = map.map_entry(key);
  return entry == nullptr ? Value::property_null() : *entry;
}

EvalResult<Value> eval_property_access(const Expression::PropertyAccess& p, Context& c) {
  if (p.base) {
    auto base = eval_child(*p.base, c);
    if (!base) return pass(std::move(base.error()));
    if (base->kind() == Value::Kind::Map) return map_entry_or_null(*base, p.property);
    return Value::property(base->get_property(p.property, c.store));
  }
  const Value* bound = c.lookup(p.variable);
  if (bound == nullptr) {
    if (c.mode.unbound_is_null) return Value::property_null();
    return std::unexpected(ExecutionError::variable_not_found(p.variable));
  }
  if (bound->kind() == Value::Kind::Map) return map_entry_or_null(*bound, p.property);
  if (std::optional<Value> entry = map_property(*bound, p.property)) return std::move(*entry);
  return Value::property(read_property_value(*bound, p.property, c));
}

// A node or relationship reference as its full record. An entity deleted
// earlier in the statement stays a reference: its id (and a relationship's
// type and ends) can still be read.
Value materialize_entity(const Value& bound, const GraphStore& store) {
  if (bound.kind() == Value::Kind::NodeRef) {
    const Node* record = store.get_node(bound.node_id());
    return record == nullptr ? bound : Value::node(*record);
  }
  if (bound.kind() == Value::Kind::EdgeRef) {
    const Edge* record = store.get_edge(bound.edge_id());
    return record == nullptr ? bound : Value::edge(*record);
  }
  return bound;
}

[[gnu::noinline]] EvalResult<Value> materialize(const Value& bound, const GraphStore& store) {
  if (bound.kind() != Value::Kind::List && bound.kind() != Value::Kind::Map) {
    return materialize_entity(bound, store);
  }
  // Lists and maps of references materialise element by element, in a
  // copy walked with a stack of its own (a List stays a List, a Map keeps
  // its entries' order).
  Value out = bound;
  struct Level {
    Value* value;
    size_t next;
  };
  absl::InlinedVector<Level, 8> levels;
  levels.push_back({&out, 0});
  while (!levels.empty()) {
    Level& l = levels.back();
    Value& v = *l.value;
    const bool list = v.kind() == Value::Kind::List;
    if (l.next == (list ? v.as_list().size() : v.as_map().size())) {
      levels.pop_back();
      continue;
    }
    Value& e = list ? v.as_list()[l.next] : v.as_map()[l.next].second;
    ++l.next;
    if (e.kind() == Value::Kind::List || e.kind() == Value::Kind::Map) {
      levels.push_back({&e, 0});  // `l` is not used again
    } else if (e.kind() == Value::Kind::NodeRef || e.kind() == Value::Kind::EdgeRef) {
      e = materialize_entity(e, store);
    }
  }
  return out;
}

EvalResult<Value> eval_variable(const Expression::Variable& v, Context& c) {
  const Value* bound = c.get(v.name);
  if (bound == nullptr) {
    if (c.mode.unbound_is_null) return Value::null();
    return std::unexpected(ExecutionError::variable_not_found(v.name));
  }
  if (c.mode.materialize_refs) return materialize(*bound, c.store);
  // A copy of any kind shares what it holds: no walk to count.
  return *bound;
}

EvalResult<std::vector<Value>> eval_args(const std::vector<Expression>& args, Context& c) {
  std::vector<Value> out;
  out.reserve(args.size());
  for (const Expression& a : args) {
    auto v = eval_child(a, c);
    if (!v) return pass(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

EvalResult<Value> eval_function(const Expression::FunctionCall& f, Context& c) {
  auto args = eval_args(f.args, c);
  if (!args) return pass(std::move(args.error()));
  // A list or map written with members that are not constants: the value is
  // built here, since null members are members and not a null argument.
  // Both keep nodes, relationships and paths. Like every function's
  // result, neither may nest deeper than values may.
  if (f.name == internal_function::kList) {
    return made_within_nesting([&] { return Value::list(std::move(*args)); });
  }
  if (f.name == internal_function::kMap) {
    Value::MapEntries entries;
    entries.reserve(args->size() / 2);
    for (size_t i = 0; i + 1 < args->size(); i += 2) {
      const Value& key = (*args)[i];
      if (!key.is_property() || !key.as_property().is_string()) continue;
      entries.emplace_back(key.as_property().as_string(), std::move((*args)[i + 1]));
    }
    return within_nesting(Value::map(std::move(entries)));
  }
  return made_within_nesting([&] { return call_function(f.name, std::move(*args), c.store); });
}

bool is_true(const Value& v) {
  return v.is_property() && v.as_property().is_boolean() && v.as_property().as_boolean();
}

EvalResult<Value> eval_case(const Expression::Case& k, Context& c) {
  if (k.subject) {
    auto subject = eval_child(*k.subject, c);
    if (!subject) return pass(std::move(subject.error()));
    for (const auto& alt : k.alternatives) {
      auto when = eval_child(*alt.when, c);
      if (!when) return pass(std::move(when.error()));
      if (auto going = count_query_work(value_steps(*subject) + value_steps(*when)); !going) {
        return pass(std::move(going.error()));
      }
      if (Value::eq(*subject, *when)) return eval_child(*alt.then, c);
    }
  } else {
    for (const auto& alt : k.alternatives) {
      auto when = eval_child(*alt.when, c);
      if (!when) return pass(std::move(when.error()));
      if (is_true(*when)) return eval_child(*alt.then, c);
    }
  }
  if (k.else_expr) return eval_child(*k.else_expr, c);
  return Value::null();
}

EvalResult<Value> eval_slice(const Expression::Slice& s, Context& c) {
  auto list = eval_child(*s.container, c);
  if (!list) return pass(std::move(list.error()));
  std::optional<Value> from, to;
  if (s.from) {
    auto v = eval_child(*s.from, c);
    if (!v) return pass(std::move(v.error()));
    from = std::move(*v);
  }
  if (s.to) {
    auto v = eval_child(*s.to, c);
    if (!v) return pass(std::move(v.error()));
    to = std::move(*v);
  }
  const Value* from_value = from ? &*from : nullptr;
  const Value* to_value = to ? &*to : nullptr;
  if (auto going = count_slice(*list, from_value, to_value); !going) return pass(std::move(going.error()));
  return evaluate_slice(*list, from_value, to_value);
}

// Operands that always evaluate to a property value (or to Value::Null,
// which an operator reads as the property Null): literals, property reads
// and operator results. Operators on two such operands skip the identity
// step and can read them in place, without building intermediate values.
// "+" keeps nodes, relationships and paths that meet a list, so it counts
// only when its own operands are of this kind. A property read of a Map can
// still give a graph value; such an operand is marked (Operand::graph) and
// its operator evaluated on values instead.
bool is_scalar_kind(const Expression& expression) {
  // A chain of additions is followed along its left operands in a loop.
  for (const Expression* e = &expression;;) {
    switch (e->kind()) {
      case ExpressionKind::Literal:
      case ExpressionKind::PropertyAccess:
      case ExpressionKind::UnaryOp:
        return true;
      case ExpressionKind::BinaryOp: {
        const auto& b = *e->as<Expression::BinaryOp>();
        if (b.op != BinaryOperator::Add) return true;
        if (!is_scalar_kind(*b.right)) return false;
        e = b.left.get();
        break;
      }
      default:
        return false;
    }
  }
}

// The truth of an operand of AND, OR, XOR and NOT, and of a predicate:
// Other is a non-null value that is not a Boolean. Conditions are tested
// without building values for their intermediate results.
enum class Truth : uint8_t { False, True, Null, Other };

Truth truth_of(const PropertyValue& p) {
  if (p.is_null()) return Truth::Null;
  if (p.is_boolean()) return p.as_boolean() ? Truth::True : Truth::False;
  return Truth::Other;
}

Truth truth_of(const Value& v) {
  if (v.is_null()) return Truth::Null;
  if (v.is_property()) return truth_of(v.as_property());
  return Truth::Other;
}

Truth truth(bool b) { return b ? Truth::True : Truth::False; }

bool is_logic(BinaryOperator op) {
  return op == BinaryOperator::And || op == BinaryOperator::Or || op == BinaryOperator::Xor;
}

// AND, OR and XOR on two truths, with the null rules before the kind check.
EvalResult<Truth> combine(BinaryOperator op, Truth l, Truth r) {
  if (l == Truth::Null || r == Truth::Null) {
    Truth other = l == Truth::Null ? r : l;
    if (op == BinaryOperator::And && other == Truth::False) return Truth::False;
    if (op == BinaryOperator::Or && other == Truth::True) return Truth::True;
    return Truth::Null;
  }
  if (l == Truth::Other || r == Truth::Other) {
    if (op == BinaryOperator::And) return type_error("AND requires booleans");
    if (op == BinaryOperator::Or) return type_error("OR requires booleans");
    return type_error("XOR requires booleans");
  }
  bool a = l == Truth::True, b = r == Truth::True;
  if (op == BinaryOperator::And) return truth(a && b);
  if (op == BinaryOperator::Or) return truth(a || b);
  return truth(a != b);
}

// An operand of a scalar-kind operator, read in place: a property value
// held elsewhere (a literal, a property in a record), a column cell, or a
// value computed into storage.
struct Operand {
  const PropertyValue* value = nullptr;  // when set, the operand
  ColumnCell cell;                        // otherwise the operand (absent: Null)
  std::optional<PropertyValue> storage;
  // The operand is a node, relationship, path, List or Map (a map entry
  // read as a property): no property value stands for it, so the operator
  // takes the general path instead.
  bool graph = false;

  void set(PropertyValue v) { value = &storage.emplace(std::move(v)); }
  // The operand as a property value; a cell is copied into storage.
  const PropertyValue& property() {
    if (value == nullptr) set(cell.to_property());
    return *value;
  }
};

// The kinds that conditions are decided on without a property value.
enum class Scalar : uint8_t { Null, Integer, String, Boolean, Other };

Scalar scalar_of(const Operand& o) {
  if (o.value != nullptr) {
    switch (o.value->kind()) {
      case PropertyKind::Null: return Scalar::Null;
      case PropertyKind::Integer: return Scalar::Integer;
      case PropertyKind::String: return Scalar::String;
      case PropertyKind::Boolean: return Scalar::Boolean;
      default: return Scalar::Other;
    }
  }
  if (!o.cell.present) return Scalar::Null;
  switch (o.cell.kind) {
    case Column::Kind::Int64: return Scalar::Integer;
    case Column::Kind::String: return Scalar::String;
    case Column::Kind::Bool: return Scalar::Boolean;
    default: return Scalar::Other;
  }
}

int64_t integer_of(const Operand& o) { return o.value ? o.value->as_integer() : o.cell.integer; }
std::string_view text_of(const Operand& o) {
  return o.value ? std::string_view(o.value->as_string()) : o.cell.text;
}
bool boolean_of(const Operand& o) { return o.value ? o.value->as_boolean() : o.cell.boolean; }

// Texts this long or longer are left to the operators (operators.h), which
// count the steps of their walk over them (count_query_work).
constexpr size_t kQuickTextBytes = SMALL_WORK_STEPS * TEXT_BYTES_PER_STEP;
bool quick_texts(std::string_view x, std::string_view y) { return x.size() + y.size() < kQuickTextBytes; }

template <typename T>
Truth ordered(BinaryOperator op, const T& a, const T& b) {
  switch (op) {
    case BinaryOperator::Lt: return truth(a < b);
    case BinaryOperator::Le: return truth(a <= b);
    case BinaryOperator::Gt: return truth(a > b);
    default: return truth(a >= b);
  }
}

// A comparison or string test of two operands where it can be answered
// without building a value (a null operand, two Integers, two Strings, two
// Booleans); nullopt otherwise. Null comes only from a null operand.
std::optional<Truth> quick_condition(BinaryOperator op, const Operand& l, const Operand& r) {
  switch (op) {
    case BinaryOperator::Eq:
    case BinaryOperator::Neq:
    case BinaryOperator::Lt:
    case BinaryOperator::Le:
    case BinaryOperator::Gt:
    case BinaryOperator::Ge:
    case BinaryOperator::StartsWith:
    case BinaryOperator::EndsWith:
    case BinaryOperator::Contains:
      break;
    default:
      return std::nullopt;
  }
  Scalar a = scalar_of(l), b = scalar_of(r);
  if (a == Scalar::Null || b == Scalar::Null) return Truth::Null;
  if (a != b) return std::nullopt;
  bool is_order = is_ordering_comparison(op);
  switch (a) {
    case Scalar::Integer: {
      int64_t x = integer_of(l), y = integer_of(r);
      if (op == BinaryOperator::Eq) return truth(x == y);
      if (op == BinaryOperator::Neq) return truth(x != y);
      if (is_order) return ordered(op, x, y);
      return std::nullopt;
    }
    case Scalar::String: {
      std::string_view x = text_of(l), y = text_of(r);
      if (!quick_texts(x, y)) return std::nullopt;
      switch (op) {
        case BinaryOperator::Eq: return truth(x == y);
        case BinaryOperator::Neq: return truth(x != y);
        case BinaryOperator::StartsWith: return truth(x.starts_with(y));
        case BinaryOperator::EndsWith: return truth(x.ends_with(y));
        case BinaryOperator::Contains: return truth(contains_text(x, y));
        default: {
          // Byte order, the total order of Strings.
          int order = x.compare(y);
          return ordered(op, order, 0);
        }
      }
    }
    case Scalar::Boolean: {
      bool x = boolean_of(l), y = boolean_of(r);
      if (op == BinaryOperator::Eq) return truth(x == y);
      if (op == BinaryOperator::Neq) return truth(x != y);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// The property `key` of a bound node (Node or NodeRef) or relationship
// by the column-first rule (graph/property_read.h), its column found
// through the thread's cache. Inlined: the quick conditions read through it.
template <Column::Kind Expected = Column::Kind::Int64>
[[gnu::always_inline]] inline PropertyRead read_node(const Value& bound, std::string_view key, Context& c) {
  return read_node_property<Expected>(
      c.store, c.column(c.store.node_columns(), key), bound.node_id(), key,
      bound.kind() == Value::Kind::Node ? bound.as_node().node.get() : nullptr);
}
PropertyRead read_edge(const Value& bound, std::string_view key, Context& c) {
  return read_edge_property(c.store, c.column(c.store.edge_columns(), key), bound.edge_id(), key,
                            bound.kind() == Value::Kind::Edge ? bound.as_edge().edge.get() : nullptr);
}

// The property `key` of a bound value into an operand, as
// Value::get_property gives it, read in place.
void read_property(const Value& bound, std::string_view key, Context& c, Operand& out) {
  PropertyRead read;
  if (bound.is_node()) {
    read = read_node(bound, key, c);
  } else if (bound.kind() == Value::Kind::Edge || bound.kind() == Value::Kind::EdgeRef) {
    read = read_edge(bound, key, c);
  } else if (bound.kind() == Value::Kind::Map) {
    const Value* entry = bound.map_entry(key);
    out.graph = entry != nullptr && !entry->is_property();
    out.set(entry != nullptr && !out.graph ? entry->as_property() : PropertyValue());
    return;
  } else {
    out.set(bound.get_property(key, c.store));
    return;
  }
  if (const PropertyValue* text = read.column_string()) {
    out.value = text;  // read in place: an operator that needs the value shares it, never copies the text
  } else if (read.in_column()) {
    out.cell = read.column_cell();
  } else {
    out.value = read.entry != nullptr ? read.entry : &kNullProperty;
  }
}

// The operator with its operands swapped: a < b is b > a. Only the
// comparisons have one.
std::optional<BinaryOperator> mirrored(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Eq:
    case BinaryOperator::Neq: return op;
    case BinaryOperator::Lt: return BinaryOperator::Gt;
    case BinaryOperator::Le: return BinaryOperator::Ge;
    case BinaryOperator::Gt: return BinaryOperator::Lt;
    case BinaryOperator::Ge: return BinaryOperator::Le;
    default: return std::nullopt;
  }
}

// The commonest filter condition, a node's property against a constant
// (n.age > 30, n.name STARTS WITH 'A'), answered straight from the
// property read in place: an Integer against an Integer, a String against
// a String. nullopt when the case is any other (no value, another kind, an
// unbound variable), which the general path then decides.
std::optional<Truth> property_against_constant(const Expression::PropertyAccess& p, BinaryOperator op,
                                               const PropertyValue& constant, Context& c) {
  const Value* bound = c.lookup(p.variable);
  if (bound == nullptr || !bound->is_node()) return std::nullopt;
  if (constant.is_integer()) {
    if (!is_ordering_comparison(op) && op != BinaryOperator::Eq && op != BinaryOperator::Neq) {
      return std::nullopt;
    }
    const PropertyRead read = read_node(*bound, p.property, c);
    int64_t x;
    if (const int64_t* cell = read.column_integer()) {
      x = *cell;
    } else if (!read.in_column() && read.entry != nullptr && read.entry->is_integer()) {
      x = read.entry->as_integer();
    } else {
      return std::nullopt;
    }
    return truth(compare_integers(op, x, constant.as_integer()));
  }
  if (constant.is_string()) {
    const PropertyRead read = read_node<Column::Kind::String>(*bound, p.property, c);
    std::string_view text;
    if (const PropertyValue* cell = read.column_string()) {
      text = cell->as_string();
    } else if (!read.in_column() && read.entry != nullptr && read.entry->is_string()) {
      text = read.entry->as_string();
    } else {
      return std::nullopt;
    }
    std::string_view y = constant.as_string();
    if (!quick_texts(text, y)) return std::nullopt;
    switch (op) {
      case BinaryOperator::Eq: return truth(text == y);
      case BinaryOperator::Neq: return truth(text != y);
      case BinaryOperator::StartsWith: return truth(text.starts_with(y));
      case BinaryOperator::EndsWith: return truth(text.ends_with(y));
      case BinaryOperator::Contains: return truth(contains_text(text, y));
      case BinaryOperator::Lt:
      case BinaryOperator::Le:
      case BinaryOperator::Gt:
      case BinaryOperator::Ge: return ordered(op, text.compare(y), 0);
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// property_against_constant for either operand order.
std::optional<Truth> quick_property_condition(const Expression::BinaryOp& b, Context& c) {
  const auto* p = b.left->as<Expression::PropertyAccess>();
  if (p != nullptr && !p->base) {
    if (const auto* lit = b.right->as<Expression::Literal>()) {
      return property_against_constant(*p, b.op, lit->value, c);
    }
    return std::nullopt;
  }
  const auto* lit = b.left->as<Expression::Literal>();
  p = b.right->as<Expression::PropertyAccess>();
  if (lit == nullptr || p == nullptr || p->base) return std::nullopt;
  std::optional<BinaryOperator> op = mirrored(b.op);
  if (!op) return std::nullopt;
  return property_against_constant(*p, *op, lit->value, c);
}

PropertyValue read_property_value(const Value& bound, std::string_view key, Context& c) {
  Operand out;
  read_property(bound, key, c, out);
  if (out.storage) return std::move(*out.storage);
  return out.value ? *out.value : out.cell.to_property();
}

// Chains of binary operators (a + b + c ..., a AND b AND c ...) nest along
// their left operands, one level per link. A chain this long or longer is
// evaluated in a loop instead, so that its length costs no stack.
constexpr size_t kChainLoopLinks = 16;

bool is_long_chain(const Expression::BinaryOp& b) {
  const Expression::BinaryOp* link = &b;
  for (size_t n = 1; n < kChainLoopLinks; ++n) {
    link = link->left->as<Expression::BinaryOp>();
    if (link == nullptr) return false;
  }
  return true;
}

// The links from the innermost out: the first operand, then each link's
// operator with its right operand, as the nested evaluation would take them.
EvalResult<Value> eval_chain(const Expression::BinaryOp& top, Context& c) {
  std::vector<const Expression::BinaryOp*> links;
  for (const Expression::BinaryOp* link = &top; link != nullptr; link = link->left->as<Expression::BinaryOp>()) {
    links.push_back(link);
  }
  auto first = eval_child(*links.back()->left, c);
  if (!first) return first;
  Value acc = std::move(*first);
  for (size_t i = links.size(); i-- > 0;) {
    const Expression::BinaryOp& link = *links[i];
    auto right = eval_child(*link.right, c);
    if (!right) return right;
    if (is_logic(link.op)) {
      auto t = combine(link.op, truth_of(acc), truth_of(*right));
      if (!t) return std::unexpected(std::move(t.error()));
      acc = *t == Truth::Null ? Value::null() : Value::boolean(*t == Truth::True);
    } else {
      auto v = evaluate_binary_op(link.op, std::move(acc), std::move(*right));
      if (!v) return v;
      acc = std::move(*v);
    }
  }
  return acc;
}

EvalResult<PropertyValue> eval_binary_to_property(const Expression::BinaryOp& b, Context& c);
// A binary operator on its operands' values, graph values and all.
EvalResult<Value> eval_binary_values(const Expression::BinaryOp& b, Context& c);

// Evaluates an operand of scalar kind in place.
EvalResult<void> eval_operand(const Expression& e, Context& c, Operand& out) {
  if (const auto* lit = e.as<Expression::Literal>()) {
    out.value = &lit->value;
    return {};
  }
  if (const auto* p = e.as<Expression::PropertyAccess>(); p != nullptr && !p->base) {
    const Value* bound = c.lookup(p->variable);
    if (bound == nullptr) {
      if (!c.mode.unbound_is_null) return std::unexpected(ExecutionError::variable_not_found(p->variable));
      out.value = &kNullProperty;
      return {};
    }
    read_property(*bound, p->property, c, out);
    return {};
  }
  if (const auto* b = e.as<Expression::BinaryOp>();
      b != nullptr && !is_long_chain(*b) && is_scalar_kind(*b->left) && is_scalar_kind(*b->right)) {
    auto v = eval_binary_to_property(*b, c);
    if (!v) return std::unexpected(std::move(v.error()));
    out.set(std::move(*v));
    return {};
  }
  EvalResult<Value> v = eval_child(e, c);
  if (!v) return std::unexpected(std::move(v.error()));
  out.graph = !v->is_property() && v->kind() != Value::Kind::Null;
  out.set(std::move(*v).to_property());
  return {};
}

// Both operands of a scalar-kind operator, one level deeper.
EvalResult<void> eval_operands(const Expression::BinaryOp& b, Context& c, Operand& left, Operand& right) {
  if (auto entered = enter(c); !entered) [[unlikely]] return entered;
  ++c.depth;
  auto l = eval_operand(*b.left, c, left);
  if (!l) {
    --c.depth;
    return l;
  }
  auto r = eval_operand(*b.right, c, right);
  --c.depth;
  return r;
}

// A binary operator on two scalar-kind operands, its result as a property
// value (either null reads as the property Null): for operands of further
// operators and for predicates, where the two nulls do not differ.
EvalResult<PropertyValue> eval_binary_to_property(const Expression::BinaryOp& b, Context& c) {
  if (auto quick = quick_property_condition(b, c)) return PropertyValue(*quick == Truth::True);
  Operand left, right;
  if (auto ok = eval_operands(b, c, left, right); !ok) return std::unexpected(std::move(ok.error()));
  if (left.graph || right.graph) {
    auto v = eval_binary_values(b, c);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::move(*v).to_property();
  }
  if (auto quick = quick_condition(b.op, left, right)) {
    if (*quick == Truth::Null) return PropertyValue();
    return PropertyValue(*quick == Truth::True);
  }
  return apply_binary_op_to_property(b.op, left.property(), right.property());
}

// `quick_tried`: the quick property condition was already tried on e.
EvalResult<Truth> eval_truth(const Expression& e, Context& c, bool quick_tried = false);

EvalResult<Truth> eval_truth_child(const Expression& e, Context& c, bool quick_tried = false) {
  if (auto entered = enter(c); !entered) [[unlikely]] return std::unexpected(std::move(entered.error()));
  ++c.depth;
  auto r = eval_truth(e, c, quick_tried);
  --c.depth;
  return r;
}

// An operand of AND, OR, XOR or NOT: a property compared with a constant is
// answered in place, anything else is evaluated one level deeper.
[[gnu::always_inline]] inline EvalResult<Truth> eval_condition(const Expression& e, Context& c) {
  if (const auto* b = e.as<Expression::BinaryOp>(); b != nullptr && !is_logic(b->op)) {
    if (auto quick = quick_property_condition(*b, c)) return *quick;
    return eval_truth_child(e, c, true);
  }
  return eval_truth_child(e, c);
}

EvalResult<Truth> eval_truth(const Expression& e, Context& c, bool quick_tried) {
  if (const auto* lit = e.as<Expression::Literal>()) return truth_of(lit->value);
  if (const auto* b = e.as<Expression::BinaryOp>()) {
    if (is_long_chain(*b)) {
      auto v = eval_chain(*b, c);
      if (!v) return std::unexpected(std::move(v.error()));
      return truth_of(*v);
    }
    if (is_logic(b->op)) {
      auto l = eval_condition(*b->left, c);
      if (!l) return l;
      auto r = eval_condition(*b->right, c);
      if (!r) return r;
      if (b->op == BinaryOperator::And && *l != Truth::Null && *l != Truth::Other &&
          *r != Truth::Null && *r != Truth::Other) {
        return truth(*l == Truth::True && *r == Truth::True);
      }
      return combine(b->op, *l, *r);
    }
    if (!quick_tried) {
      if (auto quick = quick_property_condition(*b, c)) return *quick;
    }
    if (is_scalar_kind(*b->left) && is_scalar_kind(*b->right)) {
      Operand left, right;
      if (auto ok = eval_operands(*b, c, left, right); !ok) return std::unexpected(std::move(ok.error()));
      if (left.graph || right.graph) {
        auto v = eval_binary_values(*b, c);
        if (!v) return std::unexpected(std::move(v.error()));
        return truth_of(*v);
      }
      if (auto quick = quick_condition(b->op, left, right)) return *quick;
      auto v = apply_binary_op_to_property(b->op, left.property(), right.property());
      if (!v) return std::unexpected(std::move(v.error()));
      return truth_of(*v);
    }
  }
  if (const auto* u = e.as<Expression::UnaryOp>(); u != nullptr && u->op == UnaryOperator::Not) {
    auto t = eval_truth_child(*u->operand, c);
    if (!t) return t;
    if (*t == Truth::Null) return Truth::Null;
    if (*t == Truth::Other) return type_error("NOT requires boolean");
    return *t == Truth::True ? Truth::False : Truth::True;
  }
  auto v = eval(e, c);
  if (!v) return std::unexpected(std::move(v.error()));
  return truth_of(*v);
}

EvalResult<Value> eval_binary(const Expression::BinaryOp& b, Context& c) {
  if (is_long_chain(b)) return eval_chain(b, c);
  if (is_logic(b.op)) {
    // AND, OR and XOR read their operands as truths; a null result is
    // Value::Null.
    auto l = eval_truth_child(*b.left, c);
    if (!l) return std::unexpected(std::move(l.error()));
    auto r = eval_truth_child(*b.right, c);
    if (!r) return std::unexpected(std::move(r.error()));
    auto t = combine(b.op, *l, *r);
    if (!t) return std::unexpected(std::move(t.error()));
    if (*t == Truth::Null) return Value::null();
    return Value::boolean(*t == Truth::True);
  }
  if (is_scalar_kind(*b.left) && is_scalar_kind(*b.right)) {
    if (auto quick = quick_property_condition(b, c)) return Value::boolean(*quick == Truth::True);
    Operand left, right;
    if (auto ok = eval_operands(b, c, left, right); !ok) return std::unexpected(std::move(ok.error()));
    if (left.graph || right.graph) return eval_binary_values(b, c);
    if (auto quick = quick_condition(b.op, left, right)) {
      if (*quick == Truth::Null) return Value::null();
      return Value::boolean(*quick == Truth::True);
    }
    return apply_binary_op_to_properties(b.op, left.property(), right.property());
  }
  return eval_binary_values(b, c);
}

EvalResult<Value> eval_binary_values(const Expression::BinaryOp& b, Context& c) {
  auto left = eval_child(*b.left, c);
  if (!left) return left;
  auto right = eval_child(*b.right, c);
  if (!right) return right;
  return evaluate_binary_op(b.op, std::move(*left), std::move(*right));
}

EvalResult<Value> eval(const Expression& e, Context& c) {
  switch (e.kind()) {
    case ExpressionKind::PropertyAccess:
      return eval_property_access(*e.as<Expression::PropertyAccess>(), c);
    case ExpressionKind::Literal:
      return Value::property(e.as<Expression::Literal>()->value);
    case ExpressionKind::BinaryOp:
      return eval_binary(*e.as<Expression::BinaryOp>(), c);
    case ExpressionKind::UnaryOp: {
      const auto& u = *e.as<Expression::UnaryOp>();
      auto operand = eval_child(*u.operand, c);
      if (!operand) return operand;
      return evaluate_unary_op(u.op, std::move(*operand));
    }
    case ExpressionKind::FunctionCall:
      return eval_function(*e.as<Expression::FunctionCall>(), c);
    case ExpressionKind::Variable:
      return eval_variable(*e.as<Expression::Variable>(), c);
    case ExpressionKind::Case:
      return eval_case(*e.as<Expression::Case>(), c);
    case ExpressionKind::Index: {
      const auto& i = *e.as<Expression::Index>();
      auto container = eval_child(*i.container, c);
      if (!container) return container;
      auto index = eval_child(*i.index, c);
      if (!index) return index;
      // n['name'], r[$key]: the property of a node or relationship, as n.name.
      const bool entity = container->is_node() || container->is_edge();
      if (entity && index->is_property() && index->as_property().is_string()) {
        return Value::property(read_property_value(*container, index->as_property().as_string(), c));
      }
      return evaluate_index(*container, *index);
    }
    case ExpressionKind::Slice:
      return eval_slice(*e.as<Expression::Slice>(), c);
    case ExpressionKind::PatternExists:
      return evaluate_pattern_exists(*e.as<Expression::PatternExists>(), c);
    case ExpressionKind::ListComprehension:
      return evaluate_list_comprehension(*e.as<Expression::ListComprehension>(), c);
    case ExpressionKind::ListPredicate:
      return evaluate_list_predicate(*e.as<Expression::ListPredicate>(), c);
    case ExpressionKind::Reduce:
      return evaluate_reduce(*e.as<Expression::Reduce>(), c);
    case ExpressionKind::PatternComprehension:
      return evaluate_pattern_comprehension(*e.as<Expression::PatternComprehension>(), c);
    case ExpressionKind::PathVariable: {
      const auto& p = *e.as<Expression::PathVariable>();
      const Value* bound = c.get(p.name);
      if (bound == nullptr) return std::unexpected(ExecutionError::variable_not_found(p.name));
      return *bound;
    }
    case ExpressionKind::Parameter: {
      const auto& p = *e.as<Expression::Parameter>();
      if (const PropertyValue* value = query_parameter(p.name)) return Value::property(*value);
      std::string key = "$" + p.name;
      const Value* bound = c.get(key);
      if (bound == nullptr) return unresolved_parameter(p.name);
      return *bound;
    }
  }
  return runtime_error("Unknown expression kind");
}

}  // namespace

EvalResult<Value> evaluate_nested(const Expression& expression, EvalScope& scope) {
  // Every scope is an evaluation's Context (only the evaluator makes one).
  auto& c = static_cast<Context&>(scope);
  EvalMode caller = c.mode;
  c.mode = EvalMode::plain();
  auto r = eval_child(expression, c);
  c.mode = caller;
  return r;
}

EvalResult<Value> evaluate_expression(const Expression& expression, const Record& row,
                                      const GraphStore& store, EvalMode mode) {
  // Each evaluation for a row is one step of the operator's loop.
  if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
  Context c{row, store, mode};
  return eval(expression, c);
}

const PropertyValue* map_entry(const Value& bound, std::string_view key) {
  if (!bound.is_property() || !bound.as_property().is_map()) return nullptr;
  static const PropertyValue kAbsent;
  const PropertyMap& map = bound.as_property().as_map();
  auto it = map.find(key);
  return it == map.end() ? &kAbsent : &it->second;
}

std::optional<Value> map_property(const Value& bound, std::string_view key) {
  const PropertyValue* entry = map_entry(bound, key);
  if (entry == nullptr) return std::nullopt;
  return Value::property(*entry);
}

EvalResult<bool> evaluate_predicate(const Expression& expression, const Record& row,
                                    const GraphStore& store) {
  if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
  Context c{row, store, EvalMode::plain()};
  auto t = eval_truth(expression, c);
  if (!t) return std::unexpected(std::move(t.error()));
  if (*t == Truth::Other) return std::unexpected(ExecutionError::type("Predicate must evaluate to boolean"));
  return *t == Truth::True;
}

Value evaluate_index(const Value& container, const Value& index) {
  if (!index.is_property()) return Value::null();
  const PropertyValue& i = index.as_property();
  if (container.is_property() && container.as_property().is_map()) {
    if (!i.is_string()) return Value::null();
    const PropertyMap& m = container.as_property().as_map();
    auto it = m.find(i.as_string());
    if (it == m.end()) return Value::null();
    return Value::property(it->second);
  }
  if (container.kind() == Value::Kind::Map) {
    if (!i.is_string()) return Value::null();
    const Value* entry = container.map_entry(i.as_string());
    return entry == nullptr ? Value::null() : *entry;
  }
  if (is_list_value(container) && i.is_integer()) {
    int64_t len = static_cast<int64_t>(list_size(container));
    int64_t pos = i.as_integer();
    // A position below -len stays negative; no overflow since len >= 0.
    if (pos < 0) pos += len;
    if (pos < 0 || pos >= len) return Value::null();
    return list_at(container, static_cast<size_t>(pos));
  }
  return Value::null();
}

namespace {

// The positions [start, end) of a list of `len` elements that a slice from
// `from` to `to` takes (start >= end: none).
std::pair<int64_t, int64_t> slice_positions(int64_t len, const Value* from, const Value* to) {
  auto bound = [len](const Value* v, int64_t fallback) {
    if (v == nullptr || !v->is_property() || !v->as_property().is_integer()) return fallback;
    int64_t d = v->as_property().as_integer();
    if (d < 0) return d + len < 0 ? int64_t{0} : d + len;
    return d < len ? d : len;
  };
  return {bound(from, 0), bound(to, len)};
}

}  // namespace

EvalResult<void> count_slice(const Value& list, const Value* from, const Value* to) {
  if (!is_list_value(list)) return {};
  auto [start, end] = slice_positions(static_cast<int64_t>(list_size(list)), from, to);
  return count_query_work(start < end ? static_cast<uint64_t>(end - start) : 0);
}

Value evaluate_slice(const Value& list, const Value* from, const Value* to) {
  if (!is_list_value(list)) return Value::null();
  auto [start, end] = slice_positions(static_cast<int64_t>(list_size(list)), from, to);
  if (list.kind() == Value::Kind::List) {
    std::vector<Value> out;
    if (start < end) out.assign(list.as_list().begin() + start, list.as_list().begin() + end);
    return Value::list(std::move(out));
  }
  const PropertyValue& l = list.as_property();
  PropertyValue::Array out;
  if (start < end) {
    out.reserve(static_cast<size_t>(end - start));
    for (int64_t k = start; k < end; ++k) {
      if (l.is_array()) {
        out.push_back(l.as_array()[static_cast<size_t>(k)]);
      } else {
        out.emplace_back(static_cast<double>(l.as_vector()[static_cast<size_t>(k)]));
      }
    }
  }
  return Value::of(std::move(out));
}

}  // namespace kestravel
