#include "query/parser/ast.h"
#include "query/parser/ast_walk.h"

#include <utility>

namespace kestravel {

std::string_view binary_operator_text(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Eq: return "=";
    case BinaryOperator::Neq: return "<>";
    case BinaryOperator::Lt: return "<";
    case BinaryOperator::Le: return "<=";
    case BinaryOperator::Gt: return ">";
    case BinaryOperator::Ge: return ">=";
    case BinaryOperator::And: return "AND";
    case BinaryOperator::Or: return "OR";
    case BinaryOperator::Xor: return "XOR";
    case BinaryOperator::Add: return "+";
    case BinaryOperator::Sub: return "-";
    case BinaryOperator::Mul: return "*";
    case BinaryOperator::Div: return "/";
    case BinaryOperator::Mod: return "%";
    case BinaryOperator::Power: return "^";
    case BinaryOperator::StartsWith: return "STARTS WITH";
    case BinaryOperator::EndsWith: return "ENDS WITH";
    case BinaryOperator::Contains: return "CONTAINS";
    case BinaryOperator::In: return "IN";
    case BinaryOperator::RegexMatch: return "=~";
  }
  return "?";
}

std::string_view unary_operator_text(UnaryOperator op) {
  switch (op) {
    case UnaryOperator::Not: return "NOT";
    case UnaryOperator::Negate: return "-";
    case UnaryOperator::IsNull: return "IS NULL";
    case UnaryOperator::IsNotNull: return "IS NOT NULL";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// ExprBox

ExprBox::ExprBox(Expression e) : p_(std::make_unique<Expression>(std::move(e))) {}

ExprBox::ExprBox(const ExprBox& other)
    : p_(other.p_ ? std::make_unique<Expression>(*other.p_) : nullptr) {}

ExprBox& ExprBox::operator=(const ExprBox& other) {
  if (this != &other) {
    // Copy first: `other` may live inside the subtree being replaced.
    ExprBox copy(other);
    p_.swap(copy.p_);
  }
  return *this;
}

ExprBox::~ExprBox() = default;

// ---------------------------------------------------------------------------
// Child enumeration, shared by destruction and the depth count.

namespace {

bool is_leaf(const Expression& e) {
  switch (e.kind()) {
    case ExpressionKind::Literal:
    case ExpressionKind::Variable:
    case ExpressionKind::PathVariable:
    case ExpressionKind::Parameter:
      return true;
    case ExpressionKind::PropertyAccess:
      return !e.as<ast::PropertyAccess>()->base;
    default:
      return false;
  }
}

// Moves every child of e into out, leaving e without children.
void detach_children(Expression& e, std::vector<Expression>& out) {
  for_each_child_expression(e, [&](Expression& child) { out.push_back(std::move(child)); });
}

}  // namespace

Expression& Expression::operator=(const Expression& other) {
  if (this != &other) {
    Expression copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Expression& Expression::operator=(Expression&& other) noexcept {
  if (this != &other) {
    // Keep the old tree alive until the move is done: `other` may be one of
    // its descendants.
    Expression old(std::move(*this));
    node = std::move(other.node);
  }
  return *this;
}

Expression::~Expression() {
  if (is_leaf(*this)) return;
  std::vector<Expression> pending;
  detach_children(*this, pending);
  while (!pending.empty()) {
    Expression e = std::move(pending.back());
    pending.pop_back();
    if (!is_leaf(e)) detach_children(e, pending);
    // e now has no children; its destruction is shallow.
  }
}

size_t expression_depth(const Expression& root) {
  size_t best = 0;
  std::vector<std::pair<const Expression*, size_t>> stack;
  stack.emplace_back(&root, 1);
  while (!stack.empty()) {
    auto [e, d] = stack.back();
    stack.pop_back();
    if (d > best) best = d;
    for_each_child_expression(*e, [&](const Expression& child) { stack.emplace_back(&child, d + 1); });
  }
  return best;
}

// ---------------------------------------------------------------------------
// Structural equality

namespace {

bool opt_str_eq(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a == b;
}

bool opt_map_eq(const std::optional<PropertyMap>& a, const std::optional<PropertyMap>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || property_map_eq(*a, *b);
}

bool box_eq(const ExprBox& a, const ExprBox& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || expression_eq(*a, *b);
}

bool prop_exprs_eq(const PropertyExpressions& a, const PropertyExpressions& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || !expression_eq(a[i].second, b[i].second)) return false;
  }
  return true;
}

bool node_eq(const NodePattern& a, const NodePattern& b) {
  return opt_str_eq(a.variable, b.variable) && a.labels == b.labels &&
         opt_map_eq(a.properties, b.properties) &&
         prop_exprs_eq(a.property_expressions, b.property_expressions) &&
         box_eq(a.properties_expression, b.properties_expression);
}

bool rel_eq(const RelationshipPattern& a, const RelationshipPattern& b) {
  if (a.range.has_value() != b.range.has_value()) return false;
  if (a.range && (a.range->min != b.range->min || a.range->max != b.range->max)) return false;
  return opt_str_eq(a.variable, b.variable) && a.types == b.types &&
         opt_map_eq(a.properties, b.properties) && a.direction == b.direction &&
         prop_exprs_eq(a.property_expressions, b.property_expressions) &&
         box_eq(a.properties_expression, b.properties_expression);
}

bool patterns_eq(const Pattern& a, const Pattern& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const PatternPart& x = a[i];
    const PatternPart& y = b[i];
    if (x.variable != y.variable || x.shortest_path != y.shortest_path) return false;
    if (!node_eq(x.start, y.start) || x.chain.size() != y.chain.size()) return false;
    for (size_t j = 0; j < x.chain.size(); ++j) {
      if (!rel_eq(x.chain[j].relationship, y.chain[j].relationship) ||
          !node_eq(x.chain[j].node, y.chain[j].node))
        return false;
    }
  }
  return true;
}

}  // namespace

bool expression_eq(const Expression& a, const Expression& b) {
  if (a.kind() != b.kind()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = *b.as<T>();
        if constexpr (std::is_same_v<T, ast::PropertyAccess>) {
          return x.variable == y.variable && x.property == y.property && box_eq(x.base, y.base);
        } else if constexpr (std::is_same_v<T, ast::Literal>) {
          return PropertyValue::eq(x.value, y.value);
        } else if constexpr (std::is_same_v<T, ast::BinaryOp>) {
          return x.op == y.op && box_eq(x.left, y.left) && box_eq(x.right, y.right);
        } else if constexpr (std::is_same_v<T, ast::UnaryOp>) {
          return x.op == y.op && box_eq(x.operand, y.operand);
        } else if constexpr (std::is_same_v<T, ast::FunctionCall>) {
          if (x.name != y.name || x.distinct != y.distinct || x.args.size() != y.args.size())
            return false;
          for (size_t i = 0; i < x.args.size(); ++i)
            if (!expression_eq(x.args[i], y.args[i])) return false;
          return true;
        } else if constexpr (std::is_same_v<T, ast::Variable> || std::is_same_v<T, ast::PathVariable> ||
                             std::is_same_v<T, ast::Parameter>) {
          return x.name == y.name;
        } else if constexpr (std::is_same_v<T, ast::Case>) {
          if (!box_eq(x.subject, y.subject) || !box_eq(x.else_expr, y.else_expr) ||
              x.alternatives.size() != y.alternatives.size())
            return false;
          for (size_t i = 0; i < x.alternatives.size(); ++i) {
            if (!box_eq(x.alternatives[i].when, y.alternatives[i].when) ||
                !box_eq(x.alternatives[i].then, y.alternatives[i].then))
              return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, ast::Index>) {
          return box_eq(x.container, y.container) && box_eq(x.index, y.index);
        } else if constexpr (std::is_same_v<T, ast::Slice>) {
          return box_eq(x.container, y.container) && box_eq(x.from, y.from) && box_eq(x.to, y.to);
        } else if constexpr (std::is_same_v<T, ast::PatternExists>) {
          return patterns_eq(x.patterns, y.patterns) && box_eq(x.filter, y.filter);
        } else if constexpr (std::is_same_v<T, ast::ListComprehension>) {
          return x.variable == y.variable && box_eq(x.list, y.list) && box_eq(x.filter, y.filter) &&
                 box_eq(x.projection, y.projection);
        } else if constexpr (std::is_same_v<T, ast::ListPredicate>) {
          return x.kind == y.kind && x.variable == y.variable && box_eq(x.list, y.list) &&
                 box_eq(x.predicate, y.predicate);
        } else if constexpr (std::is_same_v<T, ast::Reduce>) {
          return x.accumulator == y.accumulator && x.variable == y.variable &&
                 box_eq(x.init, y.init) && box_eq(x.list, y.list) &&
                 box_eq(x.expression, y.expression);
        } else if constexpr (std::is_same_v<T, ast::PatternComprehension>) {
          return patterns_eq(x.patterns, y.patterns) && box_eq(x.filter, y.filter) &&
                 box_eq(x.projection, y.projection);
        } else {
          return false;
        }
      },
      a.node);
}

// ---------------------------------------------------------------------------
// SubqueryClause, UnionPart and ParsedQuery: deep copies of the owned
// sub-queries.

SubqueryClause::SubqueryClause() : query(std::make_unique<ParsedQuery>()) {}
SubqueryClause::SubqueryClause(ParsedQuery q) : query(std::make_unique<ParsedQuery>(std::move(q))) {}
SubqueryClause::SubqueryClause(const SubqueryClause& other)
    : query(std::make_unique<ParsedQuery>(other.query ? *other.query : ParsedQuery())) {}
SubqueryClause& SubqueryClause::operator=(const SubqueryClause& other) {
  if (this != &other) {
    SubqueryClause copy(other);
    *this = std::move(copy);
  }
  return *this;
}
SubqueryClause::~SubqueryClause() = default;

UnionPart::UnionPart() : query(std::make_unique<ParsedQuery>()) {}
UnionPart::UnionPart(ParsedQuery q, bool all_flag)
    : query(std::make_unique<ParsedQuery>(std::move(q))), all(all_flag) {}
UnionPart::UnionPart(const UnionPart& other)
    : query(std::make_unique<ParsedQuery>(other.query ? *other.query : ParsedQuery())),
      all(other.all) {}
UnionPart& UnionPart::operator=(const UnionPart& other) {
  if (this != &other) {
    UnionPart copy(other);
    *this = std::move(copy);
  }
  return *this;
}
UnionPart::~UnionPart() = default;

const ReturnClause* ParsedQuery::return_clause() const {
  return clauses.empty() ? nullptr : clauses.back().as<ReturnClause>();
}

ReturnClause* ParsedQuery::return_clause() {
  return clauses.empty() ? nullptr : clauses.back().as<ReturnClause>();
}

namespace {

// Whether a clause of the list, or of a FOREACH body within it, passes the
// test. FOREACH bodies nest as deep as the builder allows; the walk keeps
// its own stack.
template <typename Test>
bool any_clause(const std::vector<Clause>& clauses, Test&& test) {
  std::vector<const std::vector<Clause>*> lists{&clauses};
  while (!lists.empty()) {
    const std::vector<Clause>* list = lists.back();
    lists.pop_back();
    for (const Clause& clause : *list) {
      if (test(clause)) return true;
      if (const auto* foreach = clause.as<ForeachClause>()) lists.push_back(&foreach->body);
    }
  }
  return false;
}

}  // namespace

bool ParsedQuery::has_clause(ClauseKind kind) const {
  return any_clause(clauses, [kind](const Clause& c) { return c.kind() == kind; });
}

bool ParsedQuery::has_updating_clause() const {
  return any_clause(clauses, [](const Clause& c) { return c.is_updating(); });
}

}  // namespace kestravel
