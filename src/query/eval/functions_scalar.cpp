// Numeric, list, graph, conversion, general and generated built-in functions.
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/functions_support.h"
#include "query/eval/operators.h"

namespace kestravel {
namespace {

using Args = std::span<Value>;
// The one Integer whose negation does not fit: the largest Integer is one less than its magnitude.
// fn_abs tests for it.
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();

// range() refuses lists longer than this instead of exhausting memory.
constexpr uint64_t kMaxRangeElements = 10'000'000;

// Gives nullptr for values that are not properties, which lets callers test kind and presence
// together. The pointer reaches into `v` and must not be used once that argument has been moved
// from.
const PropertyValue* property_of(const Value& v) { return v.is_property() ? &v.as_property() : nullptr; }

// Accepts the nullptr of property_of, so a node or a path is simply not a number and the caller
// needs one test only.
bool is_number(const PropertyValue* p) { return p && (p->is_integer() || p->is_float()); }

// Counts `steps` of the function's work (query/eval/deadline.h); fails the
// call with its stop.
#define KV_COUNT(steps)                                                     \
  if (auto going = count_query_work(steps); !going) {                       \
    return std::unexpected(std::move(going.error()));                       \
  }

// ------------------------------------------------------------------ numeric

EvalResult<Value> fn_abs(Args a, const GraphStore&) {
  // The table already states a minimum of 1, but call_function does not enforce it. Without this
  // test a[0] would read past an empty span, which is why the other functions that need an
  // argument begin the same way.
  if (a.empty()) return missing_arguments("abs", 1);
  const PropertyValue* p = property_of(a[0]);
  if (!is_number(p)) return type_error("abs() requires numeric");
  if (p->is_integer()) {
    int64_t i = p->as_integer();
    // Must come before the negation, since -i on this value would overflow a signed integer, which
    // is undefined behaviour.
    if (i == kIntMin) return runtime_error("Integer overflow");
    return Value::integer(i < 0 ? -i : i);
  }
  return Value::floating(std::fabs(p->as_float()));
}

// Shared body of ceil, floor and round, with the rounding step as a template argument. The result
// is an Integer even for a Float: ceil(2.1) goes through 3.0 to 3. Integers are returned as they
// are, because a detour through double would change large ones beyond 2^53.
template <double (*Round)(double)>
EvalResult<Value> rounding(Args a, const char* name, const char* message) {
  if (a.empty()) return missing_arguments(name, 1);
  const PropertyValue* p = property_of(a[0]);
  if (!is_number(p)) return type_error(message);
  if (p->is_integer()) return Value::integer(p->as_integer());
  return Value::integer(saturating_trunc(Round(p->as_float())));
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. The wrappers exist because the std
// functions are overloaded, while the template needs one plain double(double) to name.
double round_half_away(double d) { return std::round(d); }
double ceil_of(double d) { return std::ceil(d); }
double floor_of(double d) { return std::floor(d); }

EvalResult<Value> fn_ceil(Args a, const GraphStore&) {
  return rounding<ceil_of>(a, "ceil", "ceil() requires numeric");
}
EvalResult<Value> fn_floor(Args a, const GraphStore&) {
  return rounding<floor_of>(a, "floor", "floor() requires numeric");
}
EvalResult<Value> fn_round(Args a, const GraphStore&) {
  return rounding<round_half_away>(a, "round", "round() requires numeric");
}

EvalResult<Value> fn_sign(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("sign", 1);
  const PropertyValue* p = property_of(a[0]);
  if (!is_number(p)) return type_error("sign() requires numeric");
  if (p->is_integer()) {
    int64_t i = p->as_integer();
    return Value::integer(i > 0 ? 1 : i < 0 ? -1 : 0);
  }
  double d = p->as_float();
  // Negative zero and NaN fail both comparisons and so give 0. The result is an Integer for Float
  // input too.
  return Value::integer(d > 0 ? 1 : d < 0 ? -1 : 0);
}

// Shared body of sqrt, log and exp. Unlike rounding(), it gives a Float for Integer input as well,
// so sqrt(4) is 2.0. There is no domain check: a negative argument of sqrt gives NaN rather than
// an error, and log(0) gives negative infinity.
template <double (*F)(double)>
EvalResult<Value> float_function(Args a, const char* name, const char* message) {
  if (a.empty()) return missing_arguments(name, 1);
  const PropertyValue* p = property_of(a[0]);
  if (!is_number(p)) return type_error(message);
  // Integers beyond 2^53 in magnitude may be rounded to the nearest double here.
  double d = p->is_integer() ? static_cast<double>(p->as_integer()) : p->as_float();
  return Value::floating(F(d));
}

double sqrt_of(double d) { return std::sqrt(d); }
double log_of(double d) { return std::log(d); }
double exp_of(double d) { return std::exp(d); }

EvalResult<Value> fn_sqrt(Args a, const GraphStore&) {
  return float_function<sqrt_of>(a, "sqrt", "sqrt() requires numeric");
}
EvalResult<Value> fn_log(Args a, const GraphStore&) {
  return float_function<log_of>(a, "log", "log() requires numeric");
}
EvalResult<Value> fn_exp(Args a, const GraphStore&) {
  return float_function<exp_of>(a, "exp", "exp() requires numeric");
}

std::mt19937_64& thread_generator() {
  // One generator per thread, so drawing needs no lock. It is seeded on the thread's first use
  // from eight draws of the random device, and fn_rand and fn_randomuuid advance the same
  // sequence.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return generator;
}

EvalResult<Value> fn_rand(Args, const GraphStore&) {
  uint64_t bits = thread_generator()();
  // Dropping 11 of the 64 bits leaves 53, which a double holds exactly, and scaling by 2^-53 puts
  // the result in [0, 1). The largest is (2^53 - 1) / 2^53. Converting all 64 bits could round up
  // to exactly 1.0.
  return Value::floating(static_cast<double>(bits >> 11) * 0x1.0p-53);
}

// -------------------------------------------------------------------- lists

EvalResult<Value> fn_size(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("size", 1);
  const Value& v = a[0];
  // A path is measured by its relationships, not its nodes: three nodes joined by two
  // relationships give 2, and a single-node path gives 0. This function also answers length().
  if (v.is_path()) return Value::integer(static_cast<int64_t>(v.as_path().edges.size()));
  if (v.kind() == Value::Kind::List) return Value::integer(static_cast<int64_t>(v.as_list().size()));
  if (v.kind() == Value::Kind::Map) return Value::integer(static_cast<int64_t>(v.as_map().size()));
  if (const PropertyValue* p = property_of(v)) {
    switch (p->kind()) {
      // Text is measured in bytes, so a character stored in several bytes adds more than 1.
      case PropertyKind::String: return Value::integer(static_cast<int64_t>(p->as_string().size()));
      case PropertyKind::Array: return Value::integer(static_cast<int64_t>(p->as_array().size()));
      case PropertyKind::Vector: return Value::integer(static_cast<int64_t>(p->as_vector().size()));
      case PropertyKind::Map: return Value::integer(static_cast<int64_t>(p->as_map().size()));
      default: break;
    }
  }
  return type_error("size() requires string, list, map, or path");
}

EvalResult<Value> fn_head(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("head", 1);
  if (!is_list_value(a[0])) return type_error("head() requires list");
  // An empty list has no first element and gives null; only a value that is not a list is an
  // error. fn_last follows the same rule.
  if (list_size(a[0]) == 0) return Value::null();
  return list_at(a[0], 0);
}

EvalResult<Value> fn_last(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("last", 1);
  if (!is_list_value(a[0])) return type_error("last() requires list");
  size_t n = list_size(a[0]);
  // Must precede the n - 1 below, which would wrap around to a huge index for an empty list.
  if (n == 0) return Value::null();
  return list_at(a[0], n - 1);
}

EvalResult<Value> fn_tail(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("tail", 1);
  if (!is_list_value(a[0])) return type_error("tail() requires list");
  // Counted before any element is touched, because dropping the first one means moving or copying
  // the rest. When the query has to stop, the macro returns the error from this function right
  // here.
  KV_COUNT(value_steps(a[0]));
  // A property array is changed in place and then moved into the result, which is allowed because
  // a function may take over its arguments. The elements shift down by one without being copied,
  // and an empty list stays empty.
  if (a[0].is_property() && a[0].as_property().is_array()) {
    PropertyValue::Array& items = a[0].as_property().as_array();
    if (!items.empty()) items.erase(items.begin());
    return Value::of(std::move(items));
  }
  // Lists in the other form are taken apart into separate values. Dereferencing the result
  // unchecked relies on the is_list_value test above.
  std::vector<Value> items = *list_elements(std::move(a[0]));
  if (!items.empty()) items.erase(items.begin());
  // Dropping the first element may leave property values only.
  return Value::list(std::move(items));
}

// Used by both the table entry and fn_range, so the check by count and a short direct call give
// the same text.
constexpr std::string_view kRangeTooFew = "range() requires at least 2 arguments";

EvalResult<Value> fn_range(Args a, const GraphStore&) {
  if (a.size() < 2) return runtime_error(std::string(kRangeTooFew));
  auto start = expect_integer_argument(a[0]);
  if (!start) return std::unexpected(start.error());
  auto end = expect_integer_argument(a[1]);
  if (!end) return std::unexpected(end.error());
  int64_t step = 1;
  if (a.size() >= 3) {
    auto s = expect_integer_argument(a[2]);
    if (!s) return std::unexpected(s.error());
    // Besides never reaching the end, a zero step would divide by zero in the count below.
    if (*s == 0) return runtime_error("range() step cannot be 0");
    step = *s;
  }
  // Element count in 128-bit arithmetic: the sequence stops at the last
  // value within the bound, which is always a representable Integer.
  __int128 span = static_cast<__int128>(*end) - *start;
  // Stays 0 when the step points away from the end, so range(5, 1) with the default step of 1
  // gives an empty list, not an error.
  uint64_t count = 0;
  if ((step > 0 && span >= 0) || (step < 0 && span <= 0)) {
    // Both bounds are inclusive. range(0, 10, 3) has span 10 and 10 / 3 + 1 = 4 elements: 0, 3, 6,
    // 9. Downwards, range(5, 1, -2) has -4 / -2 + 1 = 3: 5, 3, 1. Equal bounds give one element.
    __int128 c = span / step + 1;
    // Compared while still 128 bits wide and before anything is reserved. The full Integer range
    // with step 1 has 2^64 elements, which would become 0 in the cast to uint64_t.
    if (c > static_cast<__int128>(kMaxRangeElements)) {
      return runtime_error("range() would build more than " + std::to_string(kMaxRangeElements) +
                           " elements");
    }
    count = static_cast<uint64_t>(c);
  }
  PropertyValue::Array out;
  out.reserve(count);
  // Kept in 128 bits because the loop adds the step once more after the last element. For a range
  // that ends at the largest Integer, that sum no longer fits in 64 bits; it is never stored.
  __int128 value = *start;
  for (uint64_t i = 0; i < count; ++i, value += step) {
    // A long range is a long loop: the call's stop is checked between runs
    // of DEADLINE_CHECK_INTERVAL elements.
    if (i % DEADLINE_CHECK_INTERVAL == DEADLINE_CHECK_INTERVAL - 1) {
      if (auto going = check_query_deadline(); !going) return std::unexpected(std::move(going.error()));
    }
    out.emplace_back(static_cast<int64_t>(value));
  }
  // Integers: a flat list (freed, compared and hashed by plain loops).
  return Value::property(PropertyValue::array_of(std::move(out), 0));
}

// -------------------------------------------------------------------- graph

std::unexpected<ExecutionError> node_not_found(NodeId id) {
  return runtime_error("Node " + std::to_string(id.value) + " not found");
}
// A bare std::unexpected converts to an EvalResult of any value type, so edge_record and
// fn_relationships can both return it although their results differ.
std::unexpected<ExecutionError> edge_not_found(EdgeId id) {
  return runtime_error("Edge " + std::to_string(id.value) + " not found");
}

// The record of a node value: the store's record of the id, else the copy
// a Value::Node holds (the node is gone), as property reads take it.
EvalResult<const Node*> node_record(const Value& v, const GraphStore& store) {
  // The store comes first, so a value that carries an older copy still shows the current record.
  // The pointer is borrowed from the store or from `v`, so the caller reads it while both are
  // still in place.
  if (const Node* record = store.get_node(v.node_id())) return record;
  // Only a full node value can carry a copy. A plain reference to a node that the store no longer
  // has ends in the error below.
  if (v.kind() == Value::Kind::Node && v.as_node().node != nullptr) return v.as_node().node.get();
  return node_not_found(v.node_id());
}

EvalResult<const Edge*> edge_record(const Value& v, const GraphStore& store) {
  // The same order as in node_record: the store's record, then the copy in a full relationship
  // value, then the error.
  if (const Edge* record = store.get_edge(v.edge_id())) return record;
  if (v.kind() == Value::Kind::Edge && v.as_edge().edge != nullptr) return v.as_edge().edge.get();
  return edge_not_found(v.edge_id());
}

EvalResult<Value> fn_id(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("id", 1);
  // Read from the value itself without asking the store, so a node or relationship that is gone
  // still has its id.
  if (a[0].is_node()) return Value::integer(static_cast<int64_t>(a[0].node_id().value));
  if (a[0].is_edge()) return Value::integer(static_cast<int64_t>(a[0].edge_id().value));
  return type_error("id() requires node or edge");
}

EvalResult<Value> fn_type(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("type", 1);
  const Value& v = a[0];
  // A relationship arrives either as a full record or as a reference. Both carry the type and the
  // endpoints, so fn_type, fn_startnode and fn_endnode need no lookup. A new relationship form
  // would have to be added in all three.
  if (v.kind() == Value::Kind::Edge) return Value::string(v.as_edge().edge->edge_type.name());
  if (v.kind() == Value::Kind::EdgeRef) return Value::string(v.as_edge_ref().edge_type.name());
  return type_error("type() requires an edge");
}

EvalResult<Value> fn_startnode(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("startNode", 1);
  const Value& v = a[0];
  // The result is a reference made from the stored id; whether that node still exists is not
  // checked here.
  if (v.kind() == Value::Kind::Edge) return Value::node_ref(v.as_edge().edge->source);
  if (v.kind() == Value::Kind::EdgeRef) return Value::node_ref(v.as_edge_ref().source);
  return type_error("startNode() requires an edge");
}

EvalResult<Value> fn_endnode(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("endNode", 1);
  const Value& v = a[0];
  if (v.kind() == Value::Kind::Edge) return Value::node_ref(v.as_edge().edge->target);
  if (v.kind() == Value::Kind::EdgeRef) return Value::node_ref(v.as_edge_ref().target);
  return type_error("endNode() requires an edge");
}

EvalResult<Value> fn_labels(Args a, const GraphStore& store) {
  if (a.empty()) return missing_arguments("labels", 1);
  if (!a[0].is_node()) return type_error("labels() requires a node");
  auto record = node_record(a[0], store);
  if (!record) return std::unexpected(record.error());
  // Counted after the record is found and before the copy, so a query that must stop does not
  // build the list first.
  KV_COUNT((*record)->labels().size());
  PropertyValue::Array out;
  out.reserve((*record)->labels().size());
  for (const std::string& l : (*record)->labels()) out.emplace_back(l);
  return Value::of(std::move(out));
}

// Names only, in the iteration order of the map. Serves relationship records and property maps,
// which share this type.
PropertyValue::Array map_keys(const PropertyMap& m) {
  PropertyValue::Array out;
  out.reserve(m.size());
  for (const auto& [k, v] : m) out.emplace_back(k);
  return out;
}

EvalResult<Value> fn_keys(Args a, const GraphStore& store) {
  if (a.empty()) return missing_arguments("keys", 1);
  const Value& v = a[0];
  if (v.is_node()) {
    auto record = node_record(v, store);
    if (!record) return std::unexpected(record.error());
    KV_COUNT((*record)->properties().size());
    PropertyValue::Array keys;
    keys.reserve((*record)->properties().size());
    for (const auto& [k, value] : (*record)->properties()) keys.emplace_back(k);
    return Value::of(std::move(keys));
  }
  if (v.is_edge()) {
    auto record = edge_record(v, store);
    if (!record) return std::unexpected(record.error());
    KV_COUNT((*record)->properties.size());
    return Value::of(map_keys((*record)->properties));
  }
  // From here on the value is neither node nor relationship. The steps are counted before the kind
  // is known, so a value that ends in the type error has been counted too.
  KV_COUNT(value_steps(v));
  if (v.is_property() && v.as_property().is_map()) return Value::of(map_keys(v.as_property().as_map()));
  // Maps come in two forms: a property map, handled above, and this one, whose entries are values
  // of their own. Both must be accepted, or keys() would fail depending on how the map was built.
  if (v.kind() == Value::Kind::Map) {
    PropertyValue::Array keys;
    keys.reserve(v.as_map().size());
    for (const auto& entry : v.as_map()) keys.emplace_back(entry.first);
    return Value::of(std::move(keys));
  }
  return type_error("keys() requires node or edge");
}

EvalResult<Value> fn_properties(Args a, const GraphStore& store) {
  if (a.empty()) return missing_arguments("properties", 1);
  // Not const, unlike in fn_keys, so that a map argument can be moved out below.
  Value& v = a[0];
  if (v.is_node()) {
    auto record = node_record(v, store);
    if (!record) return std::unexpected(record.error());
    KV_COUNT((*record)->properties().size());
    return Value::of((*record)->property_map());
  }
  if (v.is_edge()) {
    auto record = edge_record(v, store);
    if (!record) return std::unexpected(record.error());
    KV_COUNT((*record)->properties.size());
    return Value::of((*record)->properties);
  }
  // A map is its own set of properties and is handed back whole. Nothing is copied, which is why
  // no steps are counted on this way out, in contrast to the two record cases above.
  if (v.kind() == Value::Kind::Map || (v.is_property() && v.as_property().is_map())) return std::move(v);
  return type_error("properties() requires node or edge");
}

// The nodes of a path as node references, in path order.
EvalResult<Value> fn_nodes(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("nodes", 1);
  if (!a[0].is_path()) return type_error("nodes() requires a path");
  KV_COUNT(a[0].as_path().nodes.size());
  std::vector<Value> out;
  out.reserve(a[0].as_path().nodes.size());
  // Built from the ids alone, so a node missing from the store does not fail the call here,
  // whereas fn_relationships must read each record.
  for (NodeId id : a[0].as_path().nodes) out.push_back(Value::node_ref(id));
  return Value::list(std::move(out));
}

// The relationships of a path as relationship references (endpoints and
// type from their records), in path order.
EvalResult<Value> fn_relationships(Args a, const GraphStore& store) {
  if (a.empty()) return missing_arguments("relationships", 1);
  if (!a[0].is_path()) return type_error("relationships() requires a path");
  KV_COUNT(a[0].as_path().edges.size());
  std::vector<Value> out;
  out.reserve(a[0].as_path().edges.size());
  for (EdgeId id : a[0].as_path().edges) {
    const Edge* record = store.get_edge(id);
    // The path holds only ids, and a reference needs endpoints and type. One missing record
    // therefore fails the whole call instead of leaving a gap that would shift later positions.
    if (record == nullptr) return edge_not_found(id);
    out.push_back(Value::edge_ref(id, record->source, record->target, record->edge_type));
  }
  return Value::list(std::move(out));
}

// --------------------------------------------------------------- conversion

EvalResult<Value> fn_tostring(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("toString", 1);
  const PropertyValue* p = property_of(a[0]);
  if (p == nullptr) return type_error("Cannot convert to string");
  // The convertible kinds are listed one by one, so another property kind is refused with this
  // function's message instead of being left to coerce_to_string.
  switch (p->kind()) {
    case PropertyKind::String:
    case PropertyKind::Integer:
    case PropertyKind::Float:
    case PropertyKind::Boolean:
    case PropertyKind::Array:
    case PropertyKind::Map:
    case PropertyKind::Vector: {
      auto text = coerce_to_string(a[0]);
      if (!text) return std::unexpected(text.error());
      return Value::string(std::move(*text));
    }
    default: return type_error("Cannot convert to string");
  }
}

EvalResult<Value> fn_tointeger(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("toInteger", 1);
  const PropertyValue* p = property_of(a[0]);
  if (p == nullptr) return type_error("Cannot convert to integer");
  switch (p->kind()) {
    case PropertyKind::String: {
      KV_COUNT(value_steps(*p));
      // Integer text is tried first because a double cannot hold every Integer above 2^53:
      // "9007199254740993" read as a float would end in 2. Other numeric text takes the float way
      // below and loses its fraction, so "12.7" gives 12.
      if (auto i = parse_integer_text(p->as_string())) return Value::integer(*i);
      if (auto f = parse_float_text(p->as_string()); f && !std::isnan(*f)) {
        return Value::integer(saturating_trunc(*f));
      }
      // Text that is no number gives null, while a value of an unsupported kind is a type error. A
      // NaN text also lands here, as it has no Integer.
      return Value::null();
    }
    case PropertyKind::Integer: return Value::integer(p->as_integer());
    // NaN has no Integer.
    case PropertyKind::Float:
      if (std::isnan(p->as_float())) return Value::null();
      return Value::integer(saturating_trunc(p->as_float()));
    case PropertyKind::Boolean: return Value::integer(p->as_boolean() ? 1 : 0);
    default: return type_error("Cannot convert to integer");
  }
}

EvalResult<Value> fn_tofloat(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("toFloat", 1);
  const PropertyValue* p = property_of(a[0]);
  if (p == nullptr) return type_error("Cannot convert to float");
  switch (p->kind()) {
    case PropertyKind::String: {
      KV_COUNT(value_steps(*p));
      // No NaN test as in fn_tointeger, because a Float can hold NaN.
      if (auto f = parse_float_text(p->as_string())) return Value::floating(*f);
      return Value::null();
    }
    // Exact up to 2^53 in magnitude; larger Integers may be rounded.
    case PropertyKind::Integer: return Value::floating(static_cast<double>(p->as_integer()));
    case PropertyKind::Float: return Value::floating(p->as_float());
    // Booleans end here as well: toInteger maps them to 1 and 0, but toFloat refuses them.
    default: return type_error("Cannot convert to float");
  }
}

EvalResult<Value> fn_toboolean(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("toBoolean", 1);
  const PropertyValue* p = property_of(a[0]);
  if (p != nullptr && p->is_boolean()) return Value::boolean(p->as_boolean());
  // Numbers are refused rather than read as true or false. Text is accepted in any letter case,
  // and text that is neither word gives null instead of an error.
  if (p == nullptr || !p->is_string()) return type_error("Cannot convert to boolean");
  // Only short texts can lower-case to "true" or "false"; longer ones are
  // answered without case mapping.
  const std::string_view s = p->as_string();
  if (s.size() > 16) return Value::null();
  std::string lower = unicode_lower(s);
  if (lower == "true") return Value::boolean(true);
  if (lower == "false") return Value::boolean(false);
  return Value::null();
}

// ------------------------------------------------------------------ general

EvalResult<Value> fn_exists(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("exists", 1);
  // Can only give false because call_function exempts "exists" from its null rule; otherwise a
  // null argument would be answered with null before reaching this line.
  return Value::boolean(!a[0].is_null());
}

EvalResult<Value> fn_coalesce(Args a, const GraphStore&) {
  // The arguments arrive already evaluated, so the later ones are ignored here but not skipped.
  // The first that is not null is moved out. With no arguments, or with nulls only, the result is
  // null.
  for (Value& v : a) {
    if (!v.is_null()) return std::move(v);
  }
  return Value::null();
}

EvalResult<Value> fn_randomuuid(Args, const GraphStore&) {
  std::array<unsigned char, 16> bytes;
  auto& gen = thread_generator();
  // Two 64-bit draws fill the 16 bytes, `x` the first eight and `y` the last eight, lowest byte
  // first.
  uint64_t x = gen(), y = gen();
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(x >> (8 * i));
    bytes[8 + i] = static_cast<unsigned char>(y >> (8 * i));
  }
  // A random UUID must mark itself as version 4 in the upper half of byte 6, and its variant in
  // the top two bits of byte 8. For example, 0xAB becomes 0x4B here and 0xFF becomes 0xBF below.
  // The other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // 32 hexadecimal digits and 4 dashes.
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // The dash goes in before bytes 4, 6, 8 and 10, which gives the usual groups of 8, 4, 4, 4 and
    // 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return Value::string(std::move(out));
}

// ---------------------------------------------------------------- generated

EvalResult<Value> fn_haslabel(Args a, const GraphStore& store) {
  // As a test, this answers false where other functions would report an error: for no arguments,
  // for a value that is no node and for a node the store does not have.
  if (a.empty()) return Value::boolean(false);
  if (!a[0].is_node()) return Value::boolean(false);
  // Judged by the visible record, also for a node value carrying a copy.
  const Node* record = store.get_node(a[0].node_id());
  if (record == nullptr) return Value::boolean(false);
  // The arguments after the node are the labels to test. subspan(1) needs at least one argument,
  // which the first check ensures.
  return Value::boolean(node_has_labels(a.subspan(1), record->labels()));
}

EvalResult<Value> fn_singlenodepath(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("$singleNodePath", 1);
  // A value that is no node gives null, not an error. A node becomes a path with one node and no
  // relationships, so its length() is 0.
  if (!a[0].is_node()) return Value::null();
  return Value::path({a[0].node_id()}, {});
}

// A pattern written alone as a predicate carries only its start variable and
// its text, which is not enough to test it here. Answering true for every
// row would pass rows the pattern rejects, so the call is refused.
EvalResult<Value> fn_patternpredicate(Args a, const GraphStore&) {
  // Stays empty when the second argument is missing or is not a string; the call is refused either
  // way.
  std::string text;
  if (a.size() >= 2 && a[1].is_property() && a[1].as_property().is_string()) {
    text = a[1].as_property().as_string();
  }
  return runtime_error("Unsupported feature: pattern predicate " + text +
                       " (write EXISTS { " + text + " } instead)");
}

#undef KV_COUNT

// Names must be in lower case, because the lookup lower-cases the name it is given and compares
// exactly: "startNode" is found as "startnode". Several names may share a function, as size and
// length do. The counts must agree with what the functions read, since argument_count_refusal
// judges by them alone.
constexpr BuiltinEntry kScalarFunctions[] = {
    {"abs", fn_abs, 1, 1},
    {"ceil", fn_ceil, 1, 1},
    {"floor", fn_floor, 1, 1},
    {"round", fn_round, 1, 1},
    {"sign", fn_sign, 1, 1},
    {"sqrt", fn_sqrt, 1, 1},
    {"log", fn_log, 1, 1},
    {"exp", fn_exp, 1, 1},
    {"rand", fn_rand, 0, 0},
    {"size", fn_size, 1, 1},
    {"length", fn_size, 1, 1},
    {"head", fn_head, 1, 1},
    {"last", fn_last, 1, 1},
    {"tail", fn_tail, 1, 1},
    {"range", fn_range, 2, 3, kRangeTooFew},
    {"id", fn_id, 1, 1},
    {"type", fn_type, 1, 1},
    {"startnode", fn_startnode, 1, 1},
    {"endnode", fn_endnode, 1, 1},
    {"labels", fn_labels, 1, 1},
    {"keys", fn_keys, 1, 1},
    {"properties", fn_properties, 1, 1},
    {"nodes", fn_nodes, 1, 1},
    {"relationships", fn_relationships, 1, 1},
    {"rels", fn_relationships, 1, 1},
    {"tostring", fn_tostring, 1, 1},
    {"tointeger", fn_tointeger, 1, 1},
    {"toint", fn_tointeger, 1, 1},
    {"tofloat", fn_tofloat, 1, 1},
    {"toboolean", fn_toboolean, 1, 1},
    {"exists", fn_exists, 1, 1},
    {"coalesce", fn_coalesce, 0, kAnyArgumentCount},
    {"randomuuid", fn_randomuuid, 0, 0},
    {"$haslabel", fn_haslabel, 0, kAnyArgumentCount},
    {"$singlenodepath", fn_singlenodepath, 1, 1},
    {"$patternpredicate", fn_patternpredicate, 2, 2},
};

}  // namespace

// The array has static storage, so the span and pointers to its entries stay valid for the whole
// run.
std::span<const BuiltinEntry> scalar_functions() { return kScalarFunctions; }

}  // namespace kestravel
