#include "query/planner/semantic_checks.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/firm_hash_map.h"
#include "graph/ids.h"
#include "query/eval/deadline.h"
#include "query/eval/functions.h"
#include "query/eval/parameter_scope.h"
#include "query/operators/create.h"
#include "query/operators/procedure_signatures.h"
#include "query/operators/set_remove.h"
#include "query/parser/ast_walk.h"
#include "query/parser/expression_text.h"
#include "query/planner/conjuncts.h"
#include "query/planner/create_planning.h"
#include "query/planner/projection.h"
#include "query/eval/value_text.h"

namespace kestravel {

namespace {

// What a name holds, as far as the statement's text tells.
enum class Kind : uint8_t {
  Unknown,        // any value: a node, a relationship or a list of them among them
  Value,          // a value that is no node, relationship, path or list of relationships
  Node,
  Relationship,
  Relationships,  // a list of relationships: a variable-length one's, relationships(p), ...
  Path,
};

constexpr uint8_t bit(Kind kind) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(kind)); }

bool is_graph_kind(Kind kind) { return kind >= Kind::Node; }

// The one rule of what a constant tells of the kind of a name bound to it:
// a value written out, or a parameter's (a parameter read when the plan
// runs is taken as a literal of its value would be). A plain value, except
// null, which is no value of any kind, and the empty list, which is as much
// a list of relationships (it matches a path of none) as a list of plain
// values. No value at all (a parameter not given) tells nothing either.
Kind constant_kind(const PropertyValue* value) {
  if (value == nullptr || value->is_null()) return Kind::Unknown;
  if (value->is_array() && value->as_array().empty()) return Kind::Unknown;
  return Kind::Value;
}

// The same rule for a name bound to each element of a constant in turn
// (UNWIND, FOREACH): a plain value when one of its elements is one, since
// the row that element gives surely holds it. A list with no such element
// tells nothing: it gives no row, or rows of null (which a pattern matches
// nothing on and DELETE, SET and REMOVE skip) or of empty lists ([], [null],
// [[], null]). A constant that is no list is its own one element.
Kind constant_elements_kind(const PropertyValue* value) {
  if (value == nullptr || !value->is_array()) return constant_kind(value);
  const PropertyValue::Array& elements = value->as_array();
  const bool told = std::any_of(elements.begin(), elements.end(),
                                [](const PropertyValue& e) { return constant_kind(&e) == Kind::Value; });
  return told ? Kind::Value : Kind::Unknown;
}

// The constant an expression is, where it is one: a literal's value, a
// parameter's; null for any other expression and for a parameter not given.
const PropertyValue* constant_of(const Expression& e) {
  if (const auto* l = e.as<Expression::Literal>()) return &l->value;
  if (const auto* p = e.as<Expression::Parameter>()) return query_parameter(p->name);
  return nullptr;
}

// What messages call a kind, from the one table (kind_phrases,
// query/eval/value.h).
std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::Unknown: return kind_phrases::kAnyValue;
    case Kind::Value: return kind_phrases::kPlainValue;
    case Kind::Node: return kind_phrases::kNode;
    case Kind::Relationship: return kind_phrases::kRelationship;
    case Kind::Relationships: return kind_phrases::kRelationships;
    case Kind::Path: return kind_phrases::kPath;
  }
  return kind_phrases::kAnyValue;
}

// What a procedure's field holds.
Kind field_kind(FieldKind kind) {
  switch (kind) {
    case FieldKind::Node: return Kind::Node;
    case FieldKind::Relationship: return Kind::Relationship;
    case FieldKind::Value: return Kind::Value;
  }
  return Kind::Unknown;
}

// The kind of a list whose members have `member`: a list of relationships,
// a plain value (a list of plain values, nodes or paths is none of the
// graph kinds), or not known.
Kind list_of(Kind member) {
  switch (member) {
    case Kind::Relationship: return Kind::Relationships;
    case Kind::Value:
    case Kind::Node:
    case Kind::Path: return Kind::Value;
    default: return Kind::Unknown;
  }
}

// The kind of a part of a list of `list`'s kind (a slice, tail()).
Kind part_of(Kind list) { return list == Kind::Relationships || list == Kind::Value ? list : Kind::Unknown; }

// The names a MATCH bound, for the rules that name MATCH.
enum MatchRole : uint8_t {
  kMatchNode = 1,          // a node of a MATCH pattern
  kMatchStart = 2,         // the first node of a MATCH pattern
  kMatchRelationship = 4,  // a relationship of a MATCH pattern
};

struct Binding {
  Kind kind = Kind::Unknown;
  uint8_t match = 0;  // MatchRole bits
  // Surely not null on every row: bound by a pattern that every row
  // matches, or to a value the statement writes out (surely_present).
  bool present = false;
  // The kind of value it surely holds on every row, where the text tells
  // (value_kind_of, element_value_kind): messages name it as the operators
  // name a value they meet.
  std::optional<PropertyKind> value = std::nullopt;
};

using Status = EvalResult<void>;
using Scope = FirmHashMap<std::string, Binding, StringHash, std::equal_to<>>;

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::semantic(std::move(message)));
}

std::unexpected<ExecutionError> refuse_plan(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

std::string text(const Expression& e) { return expression_as_written(e); }

// A variable set in a message's prose: between backticks, a backtick inside
// doubled.
std::string quoted(std::string_view name) { return variable_as_written(name, NameQuotes::Always); }

std::string not_defined(std::string_view name) { return "Variable " + quoted(name) + " not defined"; }

std::string already_declared(std::string_view name) { return "Variable " + quoted(name) + " already declared"; }

std::string already_bound(std::string_view name, std::string_view clause, std::string_view what) {
  return "Variable " + quoted(name) + " is already bound: " + std::string(clause) + " cannot " + std::string(what);
}

std::string kind_clash(std::string_view name, Kind bound, Kind wanted) {
  return "Variable " + quoted(name) + " is already bound to " + std::string(kind_text(bound)) +
         " and cannot be used as " + std::string(kind_text(wanted));
}

constexpr std::string_view kPatternValue =
    "A pattern can only be used as a predicate (in WHERE, or under NOT, AND, OR or XOR); write EXISTS { ... } for "
    "whether it matches, or a pattern comprehension for its matches";
constexpr std::string_view kPatternNewVariable =
    ": a pattern used as a predicate cannot introduce new variables (EXISTS { MATCH ... } can)";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_call_of(const Expression& e, std::string_view name) {
  const auto* f = e.as<Expression::FunctionCall>();
  return f != nullptr && f->name == name;
}

// Whether `e` surely gives a value other than null, as far as its text
// tells without looking inside: a constant other than null, a list or a
// map written out, a parameter taken for its value (constant_of).
// Anything else may be null on some row.
bool surely_present(const Expression& e) {
  if (const PropertyValue* value = constant_of(e)) return !value->is_null();
  return is_call_of(e, internal_function::kList) || is_call_of(e, internal_function::kMap);
}

// The kind of value `e` surely gives on every row, where its text tells: a
// constant's other than null, a parameter's value, a list or a map written
// out. A Vector counts as the list it is to a statement.
std::optional<PropertyKind> value_kind_of(const Expression& e) {
  if (const PropertyValue* value = constant_of(e)) {
    if (value->is_null()) return std::nullopt;
    return value->is_vector() ? PropertyKind::Array : value->kind();
  }
  if (is_call_of(e, internal_function::kList)) return PropertyKind::Array;
  if (is_call_of(e, internal_function::kMap)) return PropertyKind::Map;
  return std::nullopt;
}

// The kind every element of the list `list` (UNWIND, FOREACH) surely has,
// where the text tells: the one kind of the constants of a list without
// null, range()'s integers.
std::optional<PropertyKind> element_value_kind(const Expression& list) {
  if (const auto* l = list.as<Expression::Literal>()) {
    if (!l->value.is_array() || l->value.as_array().empty()) return std::nullopt;
    std::optional<PropertyKind> kind;
    for (const PropertyValue& m : l->value.as_array()) {
      const PropertyKind k = m.is_vector() ? PropertyKind::Array : m.kind();
      if (m.is_null() || (kind && *kind != k)) return std::nullopt;
      kind = k;
    }
    return kind;
  }
  const auto* f = list.as<Expression::FunctionCall>();
  if (f != nullptr && ascii_lower(f->name) == "range") return PropertyKind::Integer;
  return std::nullopt;
}

// Whether a call is range() over integers written out (bounds and step)
// that gives at least one integer.
bool range_surely_gives(const Expression::FunctionCall& f) {
  if (ascii_lower(f.name) != "range" || f.args.size() < 2 || f.args.size() > 3) return false;
  int64_t bounds[3] = {0, 0, 1};
  for (size_t i = 0; i < f.args.size(); ++i) {
    const auto* a = f.args[i].as<Expression::Literal>();
    if (a == nullptr || !a->value.is_integer()) return false;
    bounds[i] = a->value.as_integer();
  }
  const auto [start, end, step] = bounds;
  return step > 0 ? start <= end : step < 0 && start >= end;
}

// Whether the list `list` (UNWIND, FOREACH) surely has elements, each a
// value other than null: the constants of a non-empty list without null,
// the integers of a range() that surely gives some (range_surely_gives).
bool elements_surely_present(const Expression& list) {
  if (const auto* l = list.as<Expression::Literal>()) {
    if (!l->value.is_array()) return false;
    const PropertyValue::Array& members = l->value.as_array();
    return !members.empty() &&
           std::none_of(members.begin(), members.end(), [](const PropertyValue& m) { return m.is_null(); });
  }
  const auto* f = list.as<Expression::FunctionCall>();
  return f != nullptr && range_surely_gives(*f);
}

bool is_aggregate_call(const Expression& e) {
  const auto* f = e.as<Expression::FunctionCall>();
  return f != nullptr && aggregate_function(f->name).has_value();
}

bool is_pattern_expression(const Expression& e) {
  return e.kind() == ExpressionKind::PatternExists || e.kind() == ExpressionKind::PatternComprehension;
}

const Pattern& patterns_of(const Expression& e) {
  if (const auto* x = e.as<Expression::PatternExists>()) return x->patterns;
  return e.as<Expression::PatternComprehension>()->patterns;
}

// The name a variable, path variable or property access on a variable
// reads from the row; null for any other expression.
const std::string* read_name(const Expression& e) {
  if (const auto* v = e.as<Expression::Variable>()) return &v->name;
  if (const auto* pv = e.as<Expression::PathVariable>()) return &pv->name;
  if (const auto* p = e.as<Expression::PropertyAccess>(); p != nullptr && !p->base) return &p->variable;
  return nullptr;
}

// Calls f with every variable a pattern names: path, nodes, relationships.
template <typename F>
void for_each_pattern_name(const std::vector<PatternPart>& parts, F&& f) {
  for (const PatternPart& part : parts) {
    if (part.variable) f(*part.variable);
    if (part.start.variable) f(*part.start.variable);
    for (const PatternStep& step : part.chain) {
      if (step.relationship.variable) f(*step.relationship.variable);
      if (step.node.variable) f(*step.node.variable);
    }
  }
}

bool has_labels_or_properties(const NodePattern& n) {
  return !n.labels.empty() || n.properties.has_value() || !n.property_expressions.empty() ||
         n.properties_expression.has_value();
}

// What an expression evaluates once per element or match of a list or
// pattern (an aggregate cannot stand there), as messages name it.
std::string per_element_text(const Expression& e) {
  if (const auto* q = e.as<Expression::ListPredicate>()) return q->kind + "()";
  if (e.is<Expression::Reduce>()) return "reduce()";
  if (e.is<Expression::ListComprehension>()) return "a list comprehension";
  if (e.is<Expression::PatternComprehension>()) return "a pattern comprehension";
  const auto* x = e.as<Expression::PatternExists>();
  return x != nullptr && x->written_alone ? "a pattern predicate" : "EXISTS { ... }";
}

// Which children of `parent` stand where a predicate does: the operands of
// NOT, AND, OR and XOR, the conditions of a CASE without subject, the
// filter of a comprehension or pattern expression, the predicate of a list
// predicate. Made once per parent, so a CASE of many conditions costs one
// pass over them.
class PredicateChildren {
 public:
  explicit PredicateChildren(const Expression& parent) {
    using E = Expression;
    if (const auto* u = parent.as<E::UnaryOp>()) {
      all_ = u->op == UnaryOperator::Not;
    } else if (const auto* b = parent.as<E::BinaryOp>()) {
      all_ = b->op == BinaryOperator::And || b->op == BinaryOperator::Or || b->op == BinaryOperator::Xor;
    } else if (const auto* c = parent.as<E::Case>(); c != nullptr && !c->subject) {
      for (const auto& alternative : c->alternatives) conditions_.insert(alternative.when.get());
    } else if (const auto* l = parent.as<E::ListComprehension>()) {
      one_ = l->filter.get();
    } else if (const auto* q = parent.as<E::ListPredicate>()) {
      one_ = q->predicate.get();
    } else if (const auto* x = parent.as<E::PatternExists>()) {
      one_ = x->filter.get();
    } else if (const auto* pc = parent.as<E::PatternComprehension>()) {
      one_ = pc->filter.get();
    }
  }
  bool operator()(const Expression& child) const {
    return all_ || (one_ != nullptr && one_ == &child) || conditions_.contains(&child);
  }

 private:
  bool all_ = false;
  const Expression* one_ = nullptr;
  FirmHashSet<const Expression*> conditions_;
};

// The kinds of value the first argument of a graph function may have.
struct ArgumentRule {
  std::string_view name;  // lower case
  uint8_t accepts;
  std::string_view expected;
};

constexpr uint8_t kRelationship = bit(Kind::Relationship);
constexpr uint8_t kEntity = bit(Kind::Node) | bit(Kind::Relationship);
constexpr uint8_t kSized = bit(Kind::Value) | bit(Kind::Path) | bit(Kind::Relationships);

constexpr ArgumentRule kArgumentRules[] = {
    {"type", kRelationship, "a relationship"},
    {"startnode", kRelationship, "a relationship"},
    {"endnode", kRelationship, "a relationship"},
    {"labels", bit(Kind::Node), "a node"},
    {"id", kEntity, "a node or a relationship"},
    {"keys", kEntity | bit(Kind::Value), "a node, a relationship or a map"},
    {"properties", kEntity | bit(Kind::Value), "a node, a relationship or a map"},
    {"nodes", bit(Kind::Path), "a path"},
    {"relationships", bit(Kind::Path), "a path"},
    {"rels", bit(Kind::Path), "a path"},
    {"length", kSized, "a string, a list, a map or a path"},
    {"size", kSized, "a string, a list, a map or a path"},
};

const ArgumentRule* argument_rule(std::string_view lower) {
  for (const ArgumentRule& rule : kArgumentRules) {
    if (rule.name == lower) return &rule;
  }
  return nullptr;
}

// The local names of the expression being walked: a chain of entries,
// each naming one local and the entry it extends. Entry 0 is the empty
// scope. The names point into the statement.
class Locals {
 public:
  Locals() { clear(); }
  void clear() { entries_.assign(1, Entry{std::string_view(), Kind::Unknown, 0}); }
  uint32_t extend(uint32_t parent, std::string_view name, Kind kind) {
    entries_.push_back({name, kind, parent});
    return static_cast<uint32_t>(entries_.size() - 1);
  }
  // The entry that binds `name` in the scope `at`, or 0.
  uint32_t find(uint32_t at, std::string_view name) const {
    for (; at != 0; at = entries_[at].parent) {
      if (entries_[at].name == name) return at;
    }
    return 0;
  }
  Kind kind(uint32_t entry) const { return entries_[entry].kind; }

 private:
  struct Entry {
    std::string_view name;
    Kind kind;
    uint32_t parent;
  };
  std::vector<Entry> entries_;
};

enum class Aggregates : uint8_t {
  Refused,  // the refusal names the clause
  Allowed,  // projection items
  Columns,  // ORDER BY of an aggregating projection: only as its columns
};

// Where an expression stands.
struct Rules {
  Aggregates aggregates = Aggregates::Refused;
  // "Aggregation expressions are not allowed in {clause}", then ": " and
  // the aggregate unless `bare_refusal`.
  std::string refusal;
  bool bare_refusal = false;
  // The expression is a WHERE: it must be able to be a boolean.
  bool predicate = false;
  // Parts that spell one of these items' expressions (or read a property
  // of a variable an item passes on) are read as the item's column.
  const std::vector<ProjectionItem>* columns = nullptr;
  std::string_view projection;  // "WITH" or "RETURN", for Columns
  std::string hint;             // after "Variable `{}` not defined"
};

Rules refusing(std::string_view clause) {
  Rules rules;
  rules.refusal = "Aggregation expressions are not allowed in " + std::string(clause);
  return rules;
}

// A WHERE: a predicate, without aggregates (refused in the words the
// statement planner has always used).
Rules where_rules() {
  Rules rules = refusing("WHERE");
  rules.bare_refusal = true;
  rules.predicate = true;
  return rules;
}

enum class Mode : uint8_t { Match, Create, Merge, Expression };

std::string_view mode_text(Mode mode) {
  switch (mode) {
    case Mode::Match: return "MATCH";
    case Mode::Create: return "CREATE";
    case Mode::Merge: return "MERGE";
    case Mode::Expression: return "a pattern expression";
  }
  return "MATCH";
}

// The names a pattern binds, checked against what they are already bound
// to, in written order. `names` finds a name's kind (nullopt: unbound),
// binds one (with its MatchRole bits in a MATCH) and refines one of no
// known kind.
template <typename Names>
Status bind_pattern(const Pattern& pattern, Mode mode, Names& names) {
  const bool creates = mode == Mode::Create || mode == Mode::Merge;
  const std::string_view clause = mode_text(mode);
  const bool matches = mode == Mode::Match;
  auto node = [&](const NodePattern& n, uint8_t role) -> Status {
    if (!n.variable) return {};
    const std::string& name = *n.variable;
    const std::optional<Kind> bound = names.find(name);
    if (!bound) {
      names.bind(name, Kind::Node, matches ? role : 0);
      return {};
    }
    if (*bound != Kind::Node && *bound != Kind::Unknown) return refuse(kind_clash(name, *bound, Kind::Node));
    if (creates && has_labels_or_properties(n) && !names.created_alongside(name)) {
      return refuse(already_bound(name, clause, "give it labels or properties"));
    }
    // A name of no known kind that a clause (not an expression) matches
    // holds what the clause found there from then on.
    if (mode != Mode::Expression) names.refine(name, Kind::Node, matches ? role : 0);
    return {};
  };
  for (const PatternPart& part : pattern) {
    if (part.variable) {
      if (names.find(*part.variable)) return refuse(already_bound(*part.variable, clause, "bind it to a path"));
      names.bind(*part.variable, Kind::Path, 0);
    }
    if (auto r = node(part.start, kMatchNode | kMatchStart); !r) return r;
    for (const PatternStep& step : part.chain) {
      const RelationshipPattern& rel = step.relationship;
      if (rel.variable) {
        const std::string& name = *rel.variable;
        const Kind kind = rel.range ? Kind::Relationships : Kind::Relationship;
        const uint8_t role = matches ? kMatchRelationship : 0;
        if (const std::optional<Kind> bound = names.find(name)) {
          if (creates) return refuse(already_bound(name, clause, "bind it to a new relationship"));
          if (*bound != kind && *bound != Kind::Unknown) return refuse(kind_clash(name, *bound, kind));
          if (mode != Mode::Expression) names.refine(name, kind, role);
        } else {
          names.bind(name, kind, role);
        }
      }
      if (auto r = node(step.node, kMatchNode); !r) return r;
    }
  }
  return {};
}

// Every relationship of the pattern has exactly one type and no range.
Status check_relationship_shapes(const Pattern& pattern, std::string_view no_type, std::string_view clause) {
  for (const auto& part : pattern) {
    for (const auto& step : part.chain) {
      const auto& r = step.relationship;
      if (r.types.empty()) return refuse_plan(std::string(no_type));
      if (r.types.size() > 1) {
        return refuse_plan("A single relationship type must be specified for " + std::string(clause));
      }
      if (r.range) return refuse_plan("Variable length relationships cannot be used in " + std::string(clause));
    }
  }
  return {};
}

// No name is given to two of the items as written (those of * are named
// when the clause is planned).
Status check_unique_names(const std::vector<ProjectionItem>& items, NamingRule rule, ClauseKind clause) {
  auto names = item_names({}, items, rule, clause);
  if (!names) return std::unexpected(std::move(names.error()));
  return {};
}

bool is_column(const Expression& e, const std::vector<ProjectionItem>& items) {
  for (const ProjectionItem& item : items) {
    if (expression_eq(e, item.expression)) return true;
  }
  const auto* p = e.as<Expression::PropertyAccess>();
  if (p == nullptr || p->base) return false;
  return std::any_of(items.begin(), items.end(), [&](const ProjectionItem& item) {
    const auto* v = item.expression.as<Expression::Variable>();
    return v != nullptr && v->name == p->variable;
  });
}

class Checker {
 public:
  Status part(const ParsedQuery& q);

 private:
  // The clause's names: the scope, changes logged inside a FOREACH body.
  // A name the clause binds is surely present unless the clause is an
  // OPTIONAL MATCH.
  struct ClauseNames {
    Checker& checker;
    bool creates = false;
    bool optional = false;
    std::optional<Kind> find(const std::string& name) const {
      auto it = checker.scope_.find(name);
      return it == checker.scope_.end() ? std::nullopt : std::optional<Kind>(it->second.kind);
    }
    void bind(const std::string& name, Kind kind, uint8_t match) {
      checker.declare(name, {kind, match, !optional});
      if (creates) checker.created_.insert(name);
    }
    // Only a name of no known kind changes kind; MATCH roles add up.
    void refine(const std::string& name, Kind kind, uint8_t match) {
      const Binding& now = checker.scope_.find(name)->second;
      const Binding next{now.kind == Kind::Unknown ? kind : now.kind, static_cast<uint8_t>(now.match | match),
                         now.present};
      if (next.kind != now.kind || next.match != now.match) checker.declare(name, next);
    }
    bool created_alongside(const std::string& name) const { return checker.created_.contains(name); }
  };
  // The names a pattern inside an expression sees and binds: the locals
  // from `at` (which grows by its new names), then the scope.
  struct ExpressionNames {
    Checker& checker;
    const Scope& scope;
    uint32_t& at;
    std::optional<Kind> find(const std::string& name) const { return checker.lookup(scope, at, name); }
    void bind(const std::string& name, Kind kind, uint8_t) { at = checker.locals_.extend(at, name, kind); }
    void refine(const std::string&, Kind, uint8_t) {}
    bool created_alongside(const std::string&) const { return false; }
  };

  std::optional<Kind> lookup(const Scope& scope, uint32_t at, std::string_view name) const {
    if (uint32_t entry = locals_.find(at, name)) return locals_.kind(entry);
    auto it = scope.find(name);
    return it == scope.end() ? std::nullopt : std::optional<Kind>(it->second.kind);
  }
  uint8_t match_roles(const std::string& name) const {
    auto it = scope_.find(name);
    return it == scope_.end() ? 0 : it->second.match;
  }
  void declare(const std::string& name, Binding binding) {
    if (foreach_depth_ > 0) {
      auto it = scope_.find(name);
      undo_.push_back({name, it == scope_.end() ? std::nullopt : std::optional<Binding>(it->second)});
    }
    scope_[name] = binding;
  }
  void undo_to(size_t mark) {
    while (undo_.size() > mark) {
      auto& [name, previous] = undo_.back();
      if (previous) {
        scope_[name] = *previous;
      } else {
        scope_.erase(name);
      }
      undo_.pop_back();
    }
  }

  Kind kind_of(const Expression& e, const Scope& scope, uint32_t at, bool look_inside = true) const;
  Kind call_kind(const Expression::FunctionCall& f, const Scope& scope, uint32_t at, bool look_inside) const;
  Kind element_kind(const Expression& list, const Scope& scope, uint32_t at) const;
  Status predicate(const Expression& e, std::string_view where, const Scope& scope, uint32_t at) const;
  Status operand_predicates(const Expression& e, const Scope& scope, uint32_t outer, uint32_t inner) const;
  Status call(const Expression::FunctionCall& f, const Expression* aggregate, const Scope& scope, uint32_t at) const;
  Status expression(const Expression& root, const Rules& rules, const Scope& scope);
  Status expression(const Expression& root, const Rules& rules) { return expression(root, rules, scope_); }
  Status pattern_expressions(const Pattern& pattern, std::string_view clause);

  Status clause(const Clause& clause, const ParsedQuery& q);
  Status match(const MatchClause& m);
  Status create(const CreateClause& c);
  Status merge(const MergeClause& m);
  Status remove(const RemoveClause& r);
  Status delete_(const DeleteClause& d);
  Status set_items(const std::vector<SetItem>& items, std::string_view clause);
  template <typename WrittenItem>
  Status write_target(const WrittenItem& item, const std::string& variable) const;
  Status defined(const std::string& name) const {
    if (scope_.contains(name)) return {};
    return refuse(not_defined(name));
  }
  Status projection(const Projection& p, const std::optional<Expression>* where, std::string_view clause);
  // What an expression of an aggregating projection may read beside its
  // aggregates: the names (with `aliases`, the items' aliases too) and the
  // items v.key.
  struct GroupingKeys {
    FirmHashSet<std::string_view, StringHash, std::equal_to<>> names;
    std::vector<const Expression*> properties;
  };
  GroupingKeys grouping_keys(const Projection& p, bool aliases) const;
  // Refuses `root` when it reads, outside its aggregates, what is no key.
  Status mixing(const Expression& root, const GroupingKeys& keys);
  Status grouping(const Projection& p);
  Status return_clause(const ReturnClause& r, const ParsedQuery& q);

  Scope scope_;
  // The nodes that the CREATE clauses of the current run of consecutive
  // ones create: the planner creates such a run together, and
  // check_create_redeclaration refuses a node given labels or properties
  // twice in one clause.
  FirmHashSet<std::string, StringHash, std::equal_to<>> created_;
  Locals locals_;
  size_t foreach_depth_ = 0;
  std::vector<std::pair<std::string, std::optional<Binding>>> undo_;
};

Kind Checker::call_kind(const Expression::FunctionCall& f, const Scope& scope, uint32_t at, bool look_inside) const {
  auto first = [&] {
    return f.args.empty() || !look_inside ? Kind::Unknown : kind_of(f.args.front(), scope, at, false);
  };
  if (internal_function::is_internal(f.name)) {
    if (f.name == internal_function::kSingleNodePath) return Kind::Path;
    if (f.name == internal_function::kMap || f.name == internal_function::kHasLabel) return Kind::Value;
    if (f.name == internal_function::kList && look_inside) {
      // A list literal is a list of relationships when every member is one.
      std::optional<Kind> members;
      for (const Expression& a : f.args) {
        const Kind k = list_of(kind_of(a, scope, at, false));
        if (members && *members != k) return Kind::Unknown;
        members = k;
      }
      return members.value_or(Kind::Value);
    }
    return Kind::Unknown;
  }
  const std::string lower = ascii_lower(f.name);
  if (lower == "startnode" || lower == "endnode") return Kind::Node;
  if (lower == "relationships" || lower == "rels") return Kind::Relationships;
  if (lower == "collect") return look_inside && !f.args.empty() ? list_of(first()) : Kind::Unknown;
  if (lower == "tail") return look_inside ? part_of(first()) : Kind::Unknown;
  if (lower == "head" || lower == "last" || lower == "coalesce" || lower == "min" || lower == "max") {
    return Kind::Unknown;
  }
  if (aggregate_function(f.name) || is_builtin_function(f.name)) return Kind::Value;
  return Kind::Unknown;
}

// `look_inside`: lists and list operations are judged by their members, one
// level deep (the members themselves are judged without), so the walk stays
// flat.
Kind Checker::kind_of(const Expression& e, const Scope& scope, uint32_t at, bool look_inside) const {
  using E = Expression;
  switch (e.kind()) {
    case ExpressionKind::Variable:
    case ExpressionKind::PathVariable: return lookup(scope, at, *read_name(e)).value_or(Kind::Unknown);
    case ExpressionKind::Literal: return constant_kind(&e.as<E::Literal>()->value);
    case ExpressionKind::PropertyAccess: {
      const auto& p = *e.as<E::PropertyAccess>();
      if (p.base) return Kind::Unknown;
      const Kind owner = lookup(scope, at, p.variable).value_or(Kind::Unknown);
      return owner == Kind::Node || owner == Kind::Relationship ? Kind::Value : Kind::Unknown;
    }
    case ExpressionKind::FunctionCall: return call_kind(*e.as<E::FunctionCall>(), scope, at, look_inside);
    case ExpressionKind::BinaryOp: {
      const auto& b = *e.as<E::BinaryOp>();
      // + joins lists: of plain values only when both sides are.
      if (b.op != BinaryOperator::Add) return Kind::Value;
      if (!look_inside) return Kind::Unknown;
      const bool plain = kind_of(*b.left, scope, at, false) == Kind::Value &&
                         kind_of(*b.right, scope, at, false) == Kind::Value;
      return plain ? Kind::Value : Kind::Unknown;
    }
    case ExpressionKind::Slice: {
      const auto& s = *e.as<E::Slice>();
      return look_inside && s.container ? part_of(kind_of(*s.container, scope, at, false)) : Kind::Unknown;
    }
    case ExpressionKind::ListComprehension: {
      const auto& c = *e.as<E::ListComprehension>();
      if (c.projection || !c.list || !look_inside) return Kind::Unknown;
      return part_of(kind_of(*c.list, scope, at, false));
    }
    case ExpressionKind::UnaryOp:
    case ExpressionKind::PatternExists:
    case ExpressionKind::ListPredicate: return Kind::Value;
    case ExpressionKind::PatternComprehension:
    case ExpressionKind::Case:
    case ExpressionKind::Index:
    case ExpressionKind::Reduce: return Kind::Unknown;
    case ExpressionKind::Parameter: return constant_kind(constant_of(e));
  }
  return Kind::Unknown;
}

Kind Checker::element_kind(const Expression& list, const Scope& scope, uint32_t at) const {
  if (list.is<Expression::Literal>() || list.is<Expression::Parameter>()) {
    return constant_elements_kind(constant_of(list));
  }
  if (const auto* f = list.as<Expression::FunctionCall>()) {
    const std::string lower = ascii_lower(f->name);
    if (lower == "nodes") return Kind::Node;
    // Integers, when it surely gives any: an empty range gives no row.
    if (lower == "range") return range_surely_gives(*f) ? Kind::Value : Kind::Unknown;
  }
  return kind_of(list, scope, at) == Kind::Relationships ? Kind::Relationship : Kind::Unknown;
}

Status Checker::predicate(const Expression& e, std::string_view where, const Scope& scope, uint32_t at) const {
  const Kind kind = kind_of(e, scope, at);
  if (!is_graph_kind(kind)) return {};
  return refuse("Type mismatch: " + std::string(where) + " expects a boolean, but " + text(e) + " is " +
                std::string(kind_text(kind)));
}

// The operands of e that must be booleans: of NOT, AND, OR and XOR, the
// conditions of a CASE without subject, the filters of comprehensions and
// pattern expressions and the predicate of a list predicate (`inner`: the
// scope inside e).
Status Checker::operand_predicates(const Expression& e, const Scope& scope, uint32_t outer, uint32_t inner) const {
  using E = Expression;
  if (const auto* u = e.as<E::UnaryOp>(); u != nullptr && u->op == UnaryOperator::Not) {
    return predicate(*u->operand, "NOT", scope, outer);
  }
  if (const auto* b = e.as<E::BinaryOp>()) {
    if (b->op != BinaryOperator::And && b->op != BinaryOperator::Or && b->op != BinaryOperator::Xor) return {};
    if (auto r = predicate(*b->left, binary_operator_text(b->op), scope, outer); !r) return r;
    return predicate(*b->right, binary_operator_text(b->op), scope, outer);
  }
  if (const auto* c = e.as<E::Case>(); c != nullptr && !c->subject) {
    for (const auto& alternative : c->alternatives) {
      if (auto r = predicate(*alternative.when, "CASE WHEN", scope, outer); !r) return r;
    }
    return {};
  }
  const ExprBox* filter = nullptr;
  if (const auto* c = e.as<E::ListComprehension>()) filter = &c->filter;
  if (const auto* q = e.as<E::ListPredicate>()) filter = &q->predicate;
  if (const auto* x = e.as<E::PatternExists>()) filter = &x->filter;
  if (const auto* pc = e.as<E::PatternComprehension>()) filter = &pc->filter;
  if (filter != nullptr && *filter) return predicate(**filter, "WHERE", scope, inner);
  return {};
}

Status Checker::call(const Expression::FunctionCall& f, const Expression* aggregate, const Scope& scope,
                     uint32_t at) const {
  if (internal_function::is_internal(f.name)) return {};
  if (!is_builtin_function(f.name)) return refuse("Unknown function: " + f.name);
  if (auto wrong = argument_count_refusal(f.name, f.args.size())) return refuse(std::move(*wrong));
  const std::string lower = ascii_lower(f.name);
  if (aggregate != nullptr && (lower == "rand" || lower == "randomuuid")) {
    return refuse("Non-deterministic function " + f.name + "() cannot be used in the aggregate " + text(*aggregate));
  }
  const ArgumentRule* rule = argument_rule(lower);
  if (rule == nullptr || f.args.empty()) return {};
  const Kind kind = kind_of(f.args.front(), scope, at);
  if (kind == Kind::Unknown || (rule->accepts & bit(kind)) != 0) return {};
  return refuse("Type mismatch: " + f.name + "() expects " + std::string(rule->expected) + ", but " +
                text(f.args.front()) + " is " + std::string(kind_text(kind)));
}

Status Checker::expression(const Expression& root, const Rules& rules, const Scope& scope) {
  struct Frame {
    const Expression* e;
    uint32_t at;
    // The aggregate call the expression is inside.
    const Expression* aggregate;
    // The innermost list or pattern expression whose per-element part the
    // expression is in.
    const Expression* per_element;
    // The expression stands where a predicate does.
    bool predicate;
  };
  locals_.clear();
  if (rules.predicate) {
    if (auto r = predicate(root, "WHERE", scope, 0); !r) return r;
  }
  std::vector<Frame> stack{{&root, 0, nullptr, nullptr, rules.predicate}};
  std::vector<Frame> children;
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    const Expression& e = *f.e;
    if (rules.columns != nullptr && is_column(e, *rules.columns)) continue;
    const Expression* aggregate = f.aggregate;
    uint32_t inner = f.at;
    if (const std::string* name = read_name(e)) {
      if (!lookup(scope, f.at, *name)) return refuse(not_defined(*name) + rules.hint);
    } else if (const auto* fc = e.as<Expression::FunctionCall>()) {
      if (is_aggregate_call(e)) {
        if (aggregate != nullptr) return refuse("Aggregates cannot be nested: " + text(*aggregate));
        switch (rules.aggregates) {
          case Aggregates::Refused: return refuse(rules.refusal + (rules.bare_refusal ? "" : ": " + text(e)));
          case Aggregates::Columns:
            return refuse("Aggregate " + text(e) + " in ORDER BY is not a column of the " +
                          std::string(rules.projection));
          case Aggregates::Allowed: break;
        }
        if (f.per_element != nullptr) {
          return refuse("Aggregation expressions are not allowed inside " + per_element_text(*f.per_element) + ": " +
                        text(e));
        }
        // count(*) has none; every other aggregate call reads one argument.
        assert(!fc->star || fc->args.empty());
        if (!fc->star) {
          if (auto wrong = argument_count_refusal(fc->name, fc->args.size())) return refuse(std::move(*wrong));
        }
        aggregate = &e;
      } else if (auto r = call(*fc, aggregate, scope, f.at); !r) {
        return r;
      }
    } else if (const auto* c = e.as<Expression::ListComprehension>()) {
      inner = locals_.extend(f.at, c->variable, c->list ? element_kind(*c->list, scope, f.at) : Kind::Unknown);
    } else if (const auto* q = e.as<Expression::ListPredicate>()) {
      inner = locals_.extend(f.at, q->variable, q->list ? element_kind(*q->list, scope, f.at) : Kind::Unknown);
    } else if (const auto* rd = e.as<Expression::Reduce>()) {
      inner = locals_.extend(f.at, rd->accumulator, Kind::Unknown);
      inner = locals_.extend(inner, rd->variable, rd->list ? element_kind(*rd->list, scope, f.at) : Kind::Unknown);
    } else if (is_pattern_expression(e)) {
      const auto* x = e.as<Expression::PatternExists>();
      if (x != nullptr && x->written_alone) {
        if (!f.predicate) return refuse(std::string(kPatternValue));
        Status status;
        for_each_pattern_name(x->patterns, [&](const std::string& name) {
          if (status && !lookup(scope, f.at, name)) {
            status = refuse(not_defined(name) + std::string(kPatternNewVariable));
          }
        });
        if (!status) return status;
      }
      ExpressionNames names{*this, scope, inner};
      if (auto r = bind_pattern(patterns_of(e), Mode::Expression, names); !r) return r;
    }
    if (auto r = operand_predicates(e, scope, f.at, inner); !r) return r;
    const bool binds = e.is<Expression::ListComprehension>() || e.is<Expression::ListPredicate>() ||
                       e.is<Expression::Reduce>() || is_pattern_expression(e);
    children.clear();
    const PredicateChildren predicates(e);
    for_each_scoped_child(e, [&](const Expression& child, bool inside) {
      children.push_back(
          {&child, inside ? inner : f.at, aggregate, inside && binds ? &e : f.per_element, predicates(child)});
    });
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return {};
}

Status Checker::pattern_expressions(const Pattern& pattern, std::string_view clause) {
  const Rules rules = refusing(clause);
  Status status;
  for_each_pattern_expression(pattern, [&](const Expression& e) {
    if (status) status = expression(e, rules);
  });
  return status;
}

Status Checker::match(const MatchClause& m) {
  FirmHashSet<std::string_view> relationships;
  for (const auto& part : m.patterns) {
    for (const auto& step : part.chain) {
      const auto& r = step.relationship.variable;
      if (r && !relationships.insert(*r).second) {
        return refuse_plan("Cannot use the same relationship variable " + quoted(*r) + " for multiple patterns");
      }
    }
  }
  if (m.search) {
    // The query vector is computed before the MATCH finds anything: it
    // reads only names bound before the clause.
    VariableSet reads;
    referenced_variables(m.search->query_vector, reads);
    std::optional<std::string> own;
    auto check = [&](const std::string& name) {
      if (!own && reads.contains(name) && !scope_.contains(name)) own = name;
    };
    for_each_pattern_name(m.patterns, check);
    if (m.search->score_variable) check(*m.search->score_variable);
    if (own) {
      return refuse("SEARCH query vector reads " + variable_as_written(*own) +
                    ", which its own MATCH binds: it can read only what the clauses before the MATCH bind");
    }
  }
  ClauseNames names{*this, false, m.optional};
  if (auto r = bind_pattern(m.patterns, Mode::Match, names); !r) return r;
  const Rules where = where_rules();
  if (m.search) {
    const SearchClause& s = *m.search;
    if (auto r = defined(s.variable); !r) return r;
    if (auto r = expression(s.query_vector, refusing("SEARCH")); !r) return r;
    if (s.where_clause) {
      if (auto r = expression(*s.where_clause, where); !r) return r;
    }
    if (auto r = expression(s.limit, refusing("SEARCH")); !r) return r;
    if (s.score_variable) declare(*s.score_variable, {Kind::Value, 0, false});
  }
  if (auto r = pattern_expressions(m.patterns, "MATCH"); !r) return r;
  if (m.where_clause) return expression(*m.where_clause, where);
  return {};
}

Status Checker::create(const CreateClause& c) {
  if (auto r = check_relationship_shapes(c.pattern, "Relationships must have exactly one type when created", "CREATE");
      !r) {
    return r;
  }
  // What a MATCH bound, among the names the clause writes.
  PlanScope match_nodes;
  PlanScope match_relationships;
  for_each_pattern_name(c.pattern, [&](const std::string& name) {
    const uint8_t roles = match_roles(name);
    if ((roles & kMatchNode) != 0) match_nodes.insert(name);
    if ((roles & kMatchRelationship) != 0) match_relationships.insert(name);
  });
  if (auto r = check_pattern_redeclaration(match_nodes, match_relationships, c.pattern); !r) return r;
  if (auto r = check_create_redeclaration(c.pattern); !r) return r;
  ClauseNames names{*this, true};
  if (auto r = bind_pattern(c.pattern, Mode::Create, names); !r) return r;
  return pattern_expressions(c.pattern, "CREATE");
}

Status Checker::merge(const MergeClause& m) {
  const Pattern& pattern = m.pattern;
  if (auto r = check_relationship_shapes(pattern, "Relationships must have exactly one type when used in MERGE",
                                         "MERGE");
      !r) {
    return r;
  }
  for (const auto& part : pattern) {
    for (const auto& step : part.chain) {
      if (!step.relationship.properties) continue;
      for (const auto& [key, value] : *step.relationship.properties) {
        if (value.is_null()) {
          return std::unexpected(
              ExecutionError::runtime(merge_null_property_refusal(key)));
        }
      }
    }
  }
  for (const auto& part : pattern) {
    const auto& v = part.start.variable;
    if (part.chain.empty() && v && (match_roles(*v) & kMatchStart) != 0) {
      return refuse_plan("Variable " + quoted(*v) + " already declared in MATCH");
    }
  }
  ClauseNames names{*this};
  if (auto r = bind_pattern(pattern, Mode::Merge, names); !r) return r;
  if (auto r = pattern_expressions(pattern, "MERGE"); !r) return r;
  if (auto r = set_items(m.on_create, "MERGE"); !r) return r;
  return set_items(m.on_match, "MERGE");
}

// A SET or REMOVE item writes to a node or a relationship, and a null
// target is no target: a variable surely bound to something else on every
// row (a plain value, a list of relationships, a path) is refused. Any
// other is left to the operator, which refuses such a value when it meets
// it and skips null.
template <typename WrittenItem>
Status Checker::write_target(const WrittenItem& item, const std::string& variable) const {
  const Binding& binding = scope_.find(variable)->second;
  const Kind kind = binding.kind;
  if (!binding.present || kind == Kind::Unknown || kind == Kind::Node || kind == Kind::Relationship) return {};
  return refuse(write_target_refusal(item, binding.value ? kind_phrase(*binding.value) : kind_text(kind)));
}

Status Checker::set_items(const std::vector<SetItem>& items, std::string_view clause) {
  const Rules rules = refusing(clause);
  for (const SetItem& item : items) {
    if (auto r = defined(item.variable); !r) return r;
    if (auto r = write_target(item, item.variable); !r) return r;
    if (auto r = expression(item.value, rules); !r) return r;
  }
  return {};
}

Status Checker::remove(const RemoveClause& r) {
  for (const RemoveItem& item : r.items) {
    const std::string& name = std::visit([](const auto& i) -> const std::string& { return i.variable; }, item.item);
    if (auto d = defined(name); !d) return d;
    if (auto w = write_target(item, name); !w) return w;
  }
  return {};
}

Status Checker::delete_(const DeleteClause& d) {
  const Rules rules = refusing("DELETE");
  for (const Expression& e : d.expressions) {
    const auto* call = e.as<Expression::FunctionCall>();
    if (call != nullptr && call->name == internal_function::kHasLabel) {
      return refuse_plan("Invalid DELETE of label — use REMOVE instead");
    }
    if (auto r = expression(e, rules); !r) return r;
    const Kind kind = kind_of(e, scope_, 0);
    if (kind == Kind::Value || kind == Kind::Relationships) {
      return refuse("DELETE requires a node, relationship or path: " + text(e));
    }
  }
  return {};
}

// Every aggregating item reads, outside its aggregates, only grouping keys:
// the variables that items without aggregates pass on under their own name
// (all names, after WITH * or RETURN *), and the items v.key. A computed
// item is no key for the others: which of its values an aggregating item
// would read beside the aggregate is not told by the rows it groups. An
// ORDER BY key of such a projection that aggregates reads likewise, the
// items' aliases being keys too.
Checker::GroupingKeys Checker::grouping_keys(const Projection& p, bool aliases) const {
  GroupingKeys keys;
  if (p.star) {
    for (const auto& [name, binding] : scope_) keys.names.insert(name);
  }
  for (const ProjectionItem& item : p.items) {
    if (aliases && item.alias) keys.names.insert(*item.alias);
    if (contains_aggregate(item.expression)) continue;
    if (const auto* v = item.expression.as<Expression::Variable>()) keys.names.insert(v->name);
    if (const auto* a = item.expression.as<Expression::PropertyAccess>(); a != nullptr && !a->base) {
      keys.properties.push_back(&item.expression);
    }
  }
  return keys;
}

Status Checker::mixing(const Expression& root, const GroupingKeys& keys) {
  struct Frame {
    const Expression* e;
    uint32_t at;
  };
  locals_.clear();
  auto grouping_key = [&](std::string_view name, uint32_t at) -> Status {
    if (locals_.find(at, name) != 0 || keys.names.contains(name)) return {};
    return refuse("Expression " + text(root) + " mixes an aggregate with " + quoted(name) +
                  ", which is not a grouping key");
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    const Expression& e = *f.e;
    if (is_aggregate_call(e)) continue;
    if (std::any_of(keys.properties.begin(), keys.properties.end(),
                    [&](const Expression* k) { return expression_eq(e, *k); })) {
      continue;
    }
    uint32_t inner = f.at;
    if (const std::string* name = read_name(e)) {
      if (auto r = grouping_key(*name, f.at); !r) return r;
    } else if (is_pattern_expression(e)) {
      Status status;
      // A name of the pattern that nothing binds before it is its own.
      for_each_pattern_name(patterns_of(e), [&](const std::string& name) {
        if (!status) return;
        if (!scope_.contains(name) && locals_.find(inner, name) == 0) {
          inner = locals_.extend(inner, name, Kind::Unknown);
        } else {
          status = grouping_key(name, inner);
        }
      });
      if (!status) return status;
    }
    for (const std::string* name : bound_names(e)) inner = locals_.extend(inner, *name, Kind::Unknown);
    const size_t first = stack.size();
    for_each_scoped_child(e, [&](const Expression& child, bool inside) {
      stack.push_back({&child, inside ? inner : f.at});
    });
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
  return {};
}

Status Checker::grouping(const Projection& p) {
  const GroupingKeys keys = grouping_keys(p, false);
  for (const ProjectionItem& item : p.items) {
    if (!contains_aggregate(item.expression)) continue;
    if (auto r = mixing(item.expression, keys); !r) return r;
  }
  return {};
}

Status Checker::projection(const Projection& p, const std::optional<Expression>* where, std::string_view clause) {
  const bool with = where != nullptr;
  Rules items;
  items.aggregates = Aggregates::Allowed;
  for (const ProjectionItem& item : p.items) {
    if (with && !item.alias && !item.expression.is<Expression::Variable>()) {
      return refuse("Expression in WITH must be aliased (use AS): " + text(item.expression));
    }
    if (auto r = expression(item.expression, items); !r) return r;
  }
  const bool aggregating = std::any_of(p.items.begin(), p.items.end(),
                                       [](const ProjectionItem& item) { return contains_aggregate(item.expression); });
  if (aggregating) {
    if (auto r = grouping(p); !r) return r;
  }
  // The projection's columns: what the clauses after a WITH see. A bare
  // variable passes its binding on whole.
  Scope columns;
  if (p.star) columns = scope_;
  for (const ProjectionItem& item : p.items) {
    const auto* v = item.expression.as<Expression::Variable>();
    if (!item.alias && v == nullptr) continue;
    Binding binding{kind_of(item.expression, scope_, 0), 0, surely_present(item.expression),
                    value_kind_of(item.expression)};
    if (v != nullptr) {
      if (auto it = scope_.find(v->name); it != scope_.end()) binding = it->second;
    }
    columns[item.alias ? *item.alias : v->name] = binding;
  }
  // WHERE sees the incoming names beside the columns unless the projection
  // folds rows (aggregates): it filters before DISTINCT drops repeated rows.
  // ORDER BY sees them unless the projection folds or drops rows.
  auto visible = [&](bool only_columns) {
    if (only_columns) return columns;
    Scope all = scope_;
    for (const auto& [name, binding] : columns) all[name] = binding;
    return all;
  };
  auto hint = [&](bool only_columns, std::string_view part) {
    if (!only_columns) return std::string();
    return ": after DISTINCT or an aggregation, " + std::string(part) + " reads only the columns of the " +
           std::string(clause);
  };
  if (with && *where) {
    Rules rules = where_rules();
    rules.hint = hint(aggregating, "WHERE");
    if (auto r = expression(**where, rules, visible(aggregating)); !r) return r;
  }
  if (p.order_by) {
    const bool only_columns = aggregating || p.distinct;
    Rules rules = refusing("ORDER BY of a " + std::string(clause) + " that does not aggregate");
    rules.hint = hint(only_columns, "ORDER BY");
    if (only_columns) {
      rules.columns = &p.items;
      rules.projection = clause;
      if (aggregating) rules.aggregates = Aggregates::Columns;
    }
    const Scope seen = visible(only_columns);
    // After aggregation a key reads beside its aggregates what an item
    // could, and the columns by their names.
    const GroupingKeys keys = aggregating ? grouping_keys(p, true) : GroupingKeys{};
    for (const SortItem& key : *p.order_by) {
      if (auto r = expression(key.expression, rules, seen); !r) return r;
      if (!aggregating || !contains_aggregate(key.expression)) continue;
      if (auto r = mixing(key.expression, keys); !r) return r;
    }
  }
  if (with) scope_ = std::move(columns);
  return {};
}

Status Checker::return_clause(const ReturnClause& r, const ParsedQuery& q) {
  // The result columns' names, as the RETURN pipeline gives them.
  if (auto c = check_unique_names(r.items, return_naming_rule(q), ClauseKind::Return); !c) return c;
  if (r.star && scope_.empty() && q.has_clause(ClauseKind::Match)) {
    return refuse_plan("RETURN * is not allowed when there are no variables in scope");
  }
  return projection(r, nullptr, "RETURN");
}

Status Checker::clause(const Clause& c, const ParsedQuery& q) {
  switch (c.kind()) {
    case ClauseKind::Match: return match(*c.as<MatchClause>());
    case ClauseKind::Unwind: {
      const UnwindClause& u = *c.as<UnwindClause>();
      if (auto r = expression(u.expression, refusing("UNWIND")); !r) return r;
      if (scope_.contains(u.variable)) return refuse(already_bound(u.variable, "UNWIND", "bind it again"));
      declare(u.variable, {element_kind(u.expression, scope_, 0), 0, elements_surely_present(u.expression),
                           element_value_kind(u.expression)});
      return {};
    }
    case ClauseKind::Call: {
      const CallClause& call = *c.as<CallClause>();
      const Rules arguments = refusing("CALL");
      for (const Expression& a : call.arguments) {
        if (auto r = expression(a, arguments); !r) return r;
      }
      // A YIELD item names a field of the procedure's signature (a
      // procedure without one may give any field, of no known kind) and
      // binds a new variable to what the field holds: one the rows bind
      // already, or an earlier YIELD item's, is declared twice.
      const ProcedureSignature* signature = procedure_signature(call.procedure);
      for (const YieldItem& item : call.yield_items) {
        Kind kind = Kind::Unknown;
        if (signature != nullptr) {
          const ProcedureField* field = procedure_field(*signature, item.field);
          if (field == nullptr) return refuse_plan(missing_field_refusal(*signature, item.field));
          kind = field_kind(field->kind);
        }
        const std::string& name = item.alias.value_or(item.field);
        if (scope_.contains(name)) return refuse(already_declared(name));
        // A field of plain values holds one on every row it gives: a SET
        // or REMOVE on it is refused whatever the graph holds.
        declare(name, {kind, 0, kind == Kind::Value});
      }
      if (!call.where_clause) return {};
      return expression(*call.where_clause, where_rules());
    }
    case ClauseKind::With: {
      const WithClause& w = *c.as<WithClause>();
      if (auto r = check_unique_names(w.items, NamingRule::Default, ClauseKind::With); !r) return r;
      return projection(w, &w.where_clause, "WITH");
    }
    case ClauseKind::Return: return return_clause(*c.as<ReturnClause>(), q);
    case ClauseKind::Create: return create(*c.as<CreateClause>());
    case ClauseKind::Merge: return merge(*c.as<MergeClause>());
    case ClauseKind::Set: return set_items(c.as<SetClause>()->items, "SET");
    case ClauseKind::Remove: return remove(*c.as<RemoveClause>());
    case ClauseKind::Delete: return delete_(*c.as<DeleteClause>());
    case ClauseKind::Foreach:
    case ClauseKind::Subquery: break;  // walked by part()
  }
  return {};
}

Status Checker::part(const ParsedQuery& q) {
  // The clause lists being walked: the statement's, then each FOREACH body
  // entered, with the undo log's length when it was entered.
  struct Body {
    const std::vector<Clause>* clauses;
    size_t at;
    size_t undo_mark;
  };
  std::vector<Body> stack{{&q.clauses, 0, 0}};
  while (!stack.empty()) {
    Body& body = stack.back();
    if (body.at == body.clauses->size()) {
      // What the body bound ends with it.
      undo_to(body.undo_mark);
      created_.clear();
      stack.pop_back();
      if (!stack.empty()) --foreach_depth_;
      continue;
    }
    if (auto going = count_query_step(); !going) return going;
    const Clause& c = (*body.clauses)[body.at++];
    if (!c.is<CreateClause>()) created_.clear();
    const auto* foreach = c.as<ForeachClause>();
    if (foreach == nullptr) {
      if (auto r = clause(c, q); !r) return r;
      continue;
    }
    if (auto r = expression(foreach->list, refusing("FOREACH")); !r) return r;
    if (scope_.contains(foreach->variable)) {
      return refuse(already_bound(foreach->variable, "FOREACH", "bind it again"));
    }
    const Kind kind = element_kind(foreach->list, scope_, 0);
    ++foreach_depth_;
    const size_t mark = undo_.size();
    declare(foreach->variable,
            {kind, 0, elements_surely_present(foreach->list), element_value_kind(foreach->list)});
    stack.push_back({&foreach->body, 0, mark});
  }
  return {};
}

}  // namespace

EvalResult<void> check_statement(const ParsedQuery& q) {
  // Every part before the first runs, so that a refused part leaves no
  // change behind.
  auto check = [](const ParsedQuery& part) -> Status {
    if (part.has_clause(ClauseKind::Subquery)) return {};
    return Checker().part(part);
  };
  if (auto r = check(q); !r) return r;
  for (const UnionPart& part : q.union_parts) {
    if (auto r = check(*part.query); !r) return r;
  }
  return {};
}

}  // namespace kestravel
