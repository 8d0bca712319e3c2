// The syntax tree of one statement: the expression tree, the path-pattern
// records and the flat ParsedQuery record with one field per clause kind.
//
// Every record owns all its parts: copies are deep, and nothing refers back
// into the query text. Copying, comparing or destroying an expression tree
// never recurses along its depth, and destruction never throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graph/property.h"

namespace kestravel {

// Binary operators; the code of an operator is its position.
enum class BinaryOperator : uint8_t {
  Eq = 0,
  Neq = 1,
  Lt = 2,
  Le = 3,
  Gt = 4,
  Ge = 5,
  And = 6,
  Or = 7,
  Xor = 8,
  Add = 9,
  Sub = 10,
  Mul = 11,
  Div = 12,
  Mod = 13,
  Power = 14,
  StartsWith = 15,
  EndsWith = 16,
  Contains = 17,
  In = 18,
  RegexMatch = 19,
};

// The operator as written: "=", "<>", ..., "STARTS WITH", "=~".
std::string_view binary_operator_text(BinaryOperator op);
// Lt, Le, Gt and Ge: the comparisons that chain (a < b < c).
constexpr bool is_ordering_comparison(BinaryOperator op) {
  return op >= BinaryOperator::Lt && op <= BinaryOperator::Ge;
}

// Unary operators; the code of an operator is its position.
enum class UnaryOperator : uint8_t {
  Not = 0,        // prefix NOT
  Negate = 1,     // prefix -
  IsNull = 2,     // postfix IS NULL
  IsNotNull = 3,  // postfix IS NOT NULL
};

// "NOT", "-", "IS NULL", "IS NOT NULL".
std::string_view unary_operator_text(UnaryOperator op);

// The sixteen expression kinds; the code of a kind is its position.
enum class ExpressionKind : uint8_t {
  PropertyAccess = 0,
  Literal = 1,
  BinaryOp = 2,
  UnaryOp = 3,
  FunctionCall = 4,
  Variable = 5,
  Case = 6,
  Index = 7,
  Slice = 8,
  PatternExists = 9,
  ListComprehension = 10,
  ListPredicate = 11,
  Reduce = 12,
  PatternComprehension = 13,
  PathVariable = 14,
  Parameter = 15,
};

struct Expression;
struct PatternPart;

// An owned child expression: copying the box copies the subtree. A box may
// be empty; fields documented as "optional" use the empty box for "absent",
// the others always hold a child.
class ExprBox {
 public:
  ExprBox() = default;
  ExprBox(std::nullptr_t) {}
  explicit ExprBox(Expression e);
  explicit ExprBox(std::unique_ptr<Expression> p) : p_(std::move(p)) {}
  ExprBox(const ExprBox& other);
  ExprBox(ExprBox&&) noexcept = default;
  ExprBox& operator=(const ExprBox& other);
  ExprBox& operator=(ExprBox&&) noexcept = default;
  ~ExprBox();

  explicit operator bool() const { return p_ != nullptr; }
  bool has_value() const { return p_ != nullptr; }
  Expression& operator*() const { return *p_; }
  Expression* operator->() const { return p_.get(); }
  Expression* get() const { return p_.get(); }
  // Hands the child over and leaves the box empty.
  std::unique_ptr<Expression> release() { return std::move(p_); }
  void reset() { p_.reset(); }

 private:
  std::unique_ptr<Expression> p_;
};

// Names of the internal functions that the builders generate. The evaluator's
// function dispatch knows them.
namespace internal_function {
// Whether the name is one of the internal functions': they begin with "$",
// which no function name of the text can (the builder refuses a back-quoted
// one).
inline bool is_internal(std::string_view name) { return !name.empty() && name.front() == '$'; }
// Label test `expr:A:B`: args are the tested expression, then one String
// literal per label in written order.
inline constexpr std::string_view kHasLabel = "$hasLabel";
// A list literal with at least one member that is not a constant, e.g.
// [x, 1]: args are the member expressions in written order; the value is
// the list of the evaluated members. A list of constants is a Literal Array.
inline constexpr std::string_view kList = "$list";
// A map literal with at least one value that is not a constant, e.g.
// {a: n.name, b: 1}: args alternate a String literal key and the value
// expression, in written order; a later entry with the same key replaces an
// earlier one. A map of constants is a Literal Map.
inline constexpr std::string_view kMap = "$map";
// The one-node path of a path variable over a lone node, p = (a): the arg
// is the node.
inline constexpr std::string_view kSingleNodePath = "$singleNodePath";
}  // namespace internal_function

namespace ast {

// The property `property` of what the row binds under `variable`; or, when
// `base` holds an expression, the property of that expression's value
// (n.address.city, xs[0].name, f(x).a). With a base, `variable` is empty.
struct PropertyAccess {
  std::string variable;
  std::string property;
  ExprBox base;  // optional
};

struct Literal {
  PropertyValue value;
};

struct BinaryOp {
  ExprBox left;
  BinaryOperator op = BinaryOperator::Eq;
  ExprBox right;
};

struct UnaryOp {
  UnaryOperator op = UnaryOperator::Not;
  ExprBox operand;
};

struct FunctionCall {
  std::string name;  // as written, namespace included ("duration.between")
  std::vector<Expression> args;
  bool distinct = false;  // DISTINCT written inside the parentheses
  // count(*): a count of rows, with no argument. Only the parser sets it;
  // count() written with nothing is a call without arguments, not this.
  bool star = false;
};

struct Variable {
  std::string name;  // a back-quoted name without its backticks
};

struct CaseAlternative {
  ExprBox when;
  ExprBox then;
};

// With a subject each `when` is a value compared with the subject; without
// one each `when` is a condition.
struct Case {
  ExprBox subject;  // optional
  std::vector<CaseAlternative> alternatives;
  ExprBox else_expr;  // optional
};

struct Index {
  ExprBox container;
  ExprBox index;
};

// container[from..to]; an absent bound was not written.
struct Slice {
  ExprBox container;
  ExprBox from;  // optional
  ExprBox to;    // optional
};

struct PatternExists {
  std::vector<PatternPart> patterns;
  ExprBox filter;  // optional
  // Written as a pattern alone, (a)-->(b), not as EXISTS { ... }: it tests
  // the same, but may only use the names bound before it and only stands
  // where a predicate does (the checks before planning hold it to that).
  bool written_alone = false;
};

struct ListComprehension {
  std::string variable;
  ExprBox list;
  ExprBox filter;  // optional
  ExprBox projection;
};

struct ListPredicate {
  std::string kind;  // "all", "any", "none" or "single"
  std::string variable;
  ExprBox list;
  ExprBox predicate;
};

struct Reduce {
  std::string accumulator;
  ExprBox init;
  std::string variable;
  ExprBox list;
  ExprBox expression;
};

struct PatternComprehension {
  std::vector<PatternPart> patterns;
  ExprBox filter;  // optional
  ExprBox projection;
};

struct PathVariable {
  std::string name;
};

struct Parameter {
  std::string name;  // without the leading "$"
};

}  // namespace ast

struct Expression {
  using PropertyAccess = ast::PropertyAccess;
  using Literal = ast::Literal;
  using BinaryOp = ast::BinaryOp;
  using UnaryOp = ast::UnaryOp;
  using FunctionCall = ast::FunctionCall;
  using Variable = ast::Variable;
  using Case = ast::Case;
  using CaseAlternative = ast::CaseAlternative;
  using Index = ast::Index;
  using Slice = ast::Slice;
  using PatternExists = ast::PatternExists;
  using ListComprehension = ast::ListComprehension;
  using ListPredicate = ast::ListPredicate;
  using Reduce = ast::Reduce;
  using PatternComprehension = ast::PatternComprehension;
  using PathVariable = ast::PathVariable;
  using Parameter = ast::Parameter;

  // Alternatives in kind order, so node.index() is the kind code.
  using Node = std::variant<PropertyAccess, Literal, BinaryOp, UnaryOp, FunctionCall, Variable, Case,
                            Index, Slice, PatternExists, ListComprehension, ListPredicate, Reduce,
                            PatternComprehension, PathVariable, Parameter>;

  Node node;

  // A literal Null.
  Expression() : node(Literal{}) {}
  template <typename T>
    requires std::is_constructible_v<Node, T&&> && (!std::is_same_v<std::decay_t<T>, Expression>)
  Expression(T&& alternative) : node(std::forward<T>(alternative)) {}

  // Deep: the boxes below are copied in a loop (see ExprBox).
  Expression(const Expression&) = default;
  Expression(Expression&&) noexcept = default;
  // Both assignments accept a descendant of the target as source.
  Expression& operator=(const Expression& other);
  Expression& operator=(Expression&& other) noexcept;
  // Releases the subtree without recursing along its depth; never throws
  // (should memory for its work list run out, it frees without one).
  ~Expression();

  ExpressionKind kind() const { return static_cast<ExpressionKind>(node.index()); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }

  // Shorthands for building trees.
  static Expression literal(PropertyValue v) { return Expression(Literal{std::move(v)}); }
  static Expression variable(std::string name) { return Expression(Variable{std::move(name)}); }
  static Expression parameter(std::string name) { return Expression(Parameter{std::move(name)}); }
  static Expression property(std::string variable, std::string key) {
    return Expression(PropertyAccess{std::move(variable), std::move(key), {}});
  }
  static Expression binary(Expression left, BinaryOperator op, Expression right) {
    return Expression(BinaryOp{ExprBox(std::move(left)), op, ExprBox(std::move(right))});
  }
  static Expression unary(UnaryOperator op, Expression operand) {
    return Expression(UnaryOp{op, ExprBox(std::move(operand))});
  }
  static Expression call(std::string name, std::vector<Expression> args, bool distinct = false) {
    return Expression(FunctionCall{std::move(name), std::move(args), distinct});
  }
  // count(*).
  static Expression count_star() { return Expression(FunctionCall{"count", {}, false, true}); }
};

// Nesting depth of a tree: 1 for a leaf; patterns inside pattern expressions
// count with the expressions of their property maps. Iterative.
size_t expression_depth(const Expression& e);
// Nesting as the evaluator meets it: as expression_depth, except that an
// operator's left operand that is itself a binary operator adds no level,
// since chains such as a + b + c are walked in a loop. Iterative.
size_t expression_nesting(const Expression& e);
// The most binary operators linked through their left operands (a + b + c
// has two). Iterative.
size_t longest_operator_chain(const Expression& e);

// Structural equality (kinds, fields, values by PropertyValue::eq; property
// maps by property_map_eq). For tests and for checking copies.
bool expression_eq(const Expression& a, const Expression& b);

// The aggregate functions' names, lower-cased; a name's position is the
// code of its AggregateFunction (query/eval/aggregate.h).
inline constexpr std::string_view kAggregateNames[] = {"count", "sum", "avg", "min", "max", "collect"};
// The position in kAggregateNames of `name`, its ASCII letters in any
// case, or none.
std::optional<uint8_t> aggregate_name_code(std::string_view name);
// True when the expression is an aggregate call, or holds one outside the
// arguments of aggregates and the patterns of pattern expressions.
// Iterative.
bool contains_aggregate(const Expression& expression);

enum class RelationshipDirection : uint8_t {
  Outgoing = 0,  // -[]->
  Incoming = 1,  // <-[]-
  Both = 2,      // -[]- or <-[]->
};

enum class ShortestPathKind : uint8_t {
  None = 0,
  Shortest = 1,     // shortestPath(...)
  AllShortest = 2,  // allShortestPaths(...)
};

// A (key, expression) entry of a property map whose value is not a constant.
using PropertyExpressions = std::vector<std::pair<std::string, Expression>>;

struct NodePattern {
  std::optional<std::string> variable;
  std::vector<std::string> labels;
  // The constant entries of the property map; absent when no map was written.
  std::optional<PropertyMap> properties;
  // The entries whose value is not a constant, in written order.
  PropertyExpressions property_expressions;
  // A parameter written in place of the map, (n $props): kept as an
  // Expression::Parameter until parameters are substituted; its value must
  // be a map. Absent otherwise.
  ExprBox properties_expression;
};

struct HopRange {
  std::optional<uint64_t> min;  // always filled by the builders
  std::optional<uint64_t> max;  // absent: no upper bound
};

struct RelationshipPattern {
  std::optional<std::string> variable;
  std::vector<std::string> types;
  std::optional<PropertyMap> properties;
  RelationshipDirection direction = RelationshipDirection::Both;
  std::optional<HopRange> range;  // absent: a single hop
  // The entries of the property map whose value is not a constant, e.g.
  // -[r {since: $year}]-, in written order.
  PropertyExpressions property_expressions;
  // A parameter written in place of the map, -[r $props]-; see NodePattern.
  ExprBox properties_expression;
};

struct PatternStep {
  RelationshipPattern relationship;
  NodePattern node;
};

struct PatternPart {
  std::optional<std::string> variable;  // the path variable of p = ...
  NodePattern start;
  std::vector<PatternStep> chain;
  ShortestPathKind shortest_path = ShortestPathKind::None;
};

using Pattern = std::vector<PatternPart>;

// ---------------------------------------------------------------------------
// Clause records

struct ProjectionItem {
  Expression expression;
  std::optional<std::string> alias;
  // The expression's text as written, outer white space trimmed: the name
  // of an unaliased label test ((n:Foo), n:Foo:Bar, which the builder makes
  // a call of an internal function), and of an unaliased item whose default
  // name another item of its list also gets. Empty for items the planners
  // make (those of * and WITH *).
  std::string written = {};
};

struct SortItem {
  Expression expression;
  bool ascending = true;
};

// What WITH and RETURN share: the items and the ORDER BY, SKIP and LIMIT
// that follow them.
//
// SKIP and LIMIT: `skip`/`limit` hold the count when the written expression
// is a constant. An expression that mentions a parameter (LIMIT $n,
// SKIP $a + 1) is kept in `skip_expression`/`limit_expression` until
// resolve_row_counts (row_count.h) turns it into the count after parameter
// substitution; the count field is then absent until resolved.
struct Projection {
  std::vector<ProjectionItem> items;
  bool distinct = false;
  bool star = false;  // the item list begins with "*"
  std::optional<std::vector<SortItem>> order_by;
  std::optional<uint64_t> skip;
  std::optional<uint64_t> limit;
  std::optional<Expression> skip_expression;
  std::optional<Expression> limit_expression;
};

struct ReturnClause : Projection {};

// WITH *: every variable in scope is carried on (`star`).
struct WithClause : Projection {
  std::optional<Expression> where_clause;
};

struct SearchClause {
  std::string variable;
  std::string index_name;
  Expression query_vector;
  std::optional<Expression> where_clause;
  Expression limit;
  std::optional<std::string> score_variable;
};

struct MatchClause {
  Pattern patterns;
  bool optional = false;
  std::optional<SearchClause> search;
  // The WHERE written right after the clause's pattern. On a plain MATCH it
  // filters the rows; after an OPTIONAL MATCH it chooses the matches the
  // clause keeps (a row without any keeps its nulls).
  std::optional<Expression> where_clause;
};

// One SET item, of one of four forms:
//   Property     v.key = value
//   ReplaceMap   v = value      (key empty)
//   MergeMap     v += value     (key empty)
//   Labels       v:A:B          (key empty; value the String literals' list)
struct SetItem {
  enum class Form : uint8_t { Property, ReplaceMap, MergeMap, Labels };
  std::string variable;
  std::string key;
  Expression value;
  Form form = Form::Property;
};

struct RemoveItem {
  struct Property {
    std::string variable;
    std::string key;
  };
  struct Label {
    std::string variable;
    std::string label;
  };
  std::variant<Property, Label> item;
};

struct CreateClause {
  Pattern pattern;
};

struct SetClause {
  std::vector<SetItem> items;
};

struct RemoveClause {
  std::vector<RemoveItem> items;
};

struct DeleteClause {
  std::vector<Expression> expressions;
  bool detach = false;
};

struct UnwindClause {
  Expression expression;
  std::string variable;
};

struct MergeClause {
  Pattern pattern;  // exactly one PatternPart
  std::vector<SetItem> on_create;
  std::vector<SetItem> on_match;
};

struct Clause;

// FOREACH (variable IN list | body): the body's updating clauses in written
// order, run once per element of the list.
struct ForeachClause {
  std::string variable;
  Expression list;
  std::vector<Clause> body;
};

struct YieldItem {
  std::string field;
  std::optional<std::string> alias;
};

struct CallClause {
  std::string procedure;  // as written, namespace included ("db.labels")
  std::vector<Expression> arguments;
  std::vector<YieldItem> yield_items;
  // The WHERE that ends the YIELD list (YIELD a WHERE a > 1): a filter on the
  // procedure's rows. Absent when none was written.
  std::optional<Expression> where_clause;
};

struct ParsedQuery;

// CALL { ... }: the subquery, copied deeply; never null.
struct SubqueryClause {
  std::unique_ptr<ParsedQuery> query;

  SubqueryClause();
  explicit SubqueryClause(ParsedQuery q);
  SubqueryClause(const SubqueryClause& other);
  SubqueryClause(SubqueryClause&&) noexcept = default;
  SubqueryClause& operator=(const SubqueryClause& other);
  SubqueryClause& operator=(SubqueryClause&&) noexcept = default;
  ~SubqueryClause();
};

// The clause kinds; the code of a kind is its position in Clause::Node.
enum class ClauseKind : uint8_t {
  Match = 0,
  Unwind = 1,
  Call = 2,
  With = 3,
  Return = 4,
  Create = 5,
  Merge = 6,
  Set = 7,
  Remove = 8,
  Delete = 9,
  Foreach = 10,
  Subquery = 11,
};

// One clause of a statement.
struct Clause {
  using Node = std::variant<MatchClause, UnwindClause, CallClause, WithClause, ReturnClause, CreateClause,
                            MergeClause, SetClause, RemoveClause, DeleteClause, ForeachClause, SubqueryClause>;
  Node node;

  ClauseKind kind() const { return static_cast<ClauseKind>(node.index()); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  // CREATE, MERGE, SET, REMOVE, DELETE and FOREACH.
  bool is_updating() const { return kind() >= ClauseKind::Create && kind() <= ClauseKind::Foreach; }
};

struct UnionPart {
  std::unique_ptr<ParsedQuery> query;  // never null; copied deeply
  bool all = false;

  UnionPart();
  explicit UnionPart(ParsedQuery q, bool all_flag);
  UnionPart(const UnionPart& other);
  UnionPart(UnionPart&&) noexcept = default;
  UnionPart& operator=(const UnionPart& other);
  UnionPart& operator=(UnionPart&&) noexcept = default;
  ~UnionPart();
};

struct CreateIndexStatement {
  std::string label;
  std::string property;                 // the first property
  std::vector<std::string> properties;  // all properties, the first included
};

inline constexpr std::string_view kDropConstraintLabel = "__constraint__";

// DROP INDEX ON :Label(p). DROP CONSTRAINT name sets `constraint`, with
// the label kDropConstraintLabel and the constraint's name as property (a
// label a user may write too: the flag tells the two apart).
struct DropIndexStatement {
  std::string label;
  std::string property;
  bool constraint = false;
};

struct CreateConstraintStatement {
  std::string variable;
  std::string label;
  std::string property;
};

struct CreateVectorIndexStatement {
  std::optional<std::string> name;
  std::string label;
  std::string property;
  uint64_t dimensions = 1536;
  std::string similarity = "cosine";
};

// The syntax tree of one statement: its clauses in the order they were
// written (a query), or one schema or SHOW statement. A statement fills only
// the fields it uses; the others keep their empty defaults.
struct ParsedQuery {
  std::vector<Clause> clauses;
  std::optional<CreateVectorIndexStatement> create_vector_index;
  std::optional<CreateIndexStatement> create_index;
  std::optional<DropIndexStatement> drop_index;
  std::optional<CreateConstraintStatement> create_constraint;
  bool show_indexes = false;
  bool show_vector_indexes = false;
  bool show_constraints = false;
  bool profile = false;
  bool explain = false;
  PropertyMap parameters;  // never filled by the builders
  std::vector<UnionPart> union_parts;

  // The RETURN that ends the clauses, or null.
  const ReturnClause* return_clause() const;
  ReturnClause* return_clause();
  // Whether some clause (FOREACH bodies included) is of the kind.
  bool has_clause(ClauseKind kind) const;
  // Whether some clause changes the graph (FOREACH bodies included).
  bool has_updating_clause() const;
};

}  // namespace kestravel
