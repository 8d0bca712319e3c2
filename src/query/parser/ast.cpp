#include "query/parser/ast.h"
#include "query/parser/ast_walk.h"

#include <algorithm>
#include <utility>

namespace kestravel {

std::optional<uint8_t> aggregate_name_code(std::string_view name) {
  for (size_t code = 0; code < std::size(kAggregateNames); ++code) {
    const std::string_view want = kAggregateNames[code];
    if (name.size() != want.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      const char c = name[i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == want[i];
    }
    if (same) return static_cast<uint8_t>(code);
  }
  return std::nullopt;
}

bool contains_aggregate(const Expression& expression) {
  // Read-only walk with its own stack; an aggregate's argument is not
  // entered, nor are the patterns of pattern expressions.
  std::vector<const Expression*> stack{&expression};
  while (!stack.empty()) {
    const Expression* e = stack.back();
    stack.pop_back();
    const auto* f = e->as<Expression::FunctionCall>();
    if (f != nullptr && aggregate_name_code(f->name)) return true;
    for_each_child_expression(*e, [&](const Expression& child) { stack.push_back(&child); }, false);
  }
  return false;
}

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

namespace {

// Copies in progress on this thread: boxes whose subtree is still to be
// copied. A box copied while a copy is in progress is only noted here and
// filled by the outermost copy, so copying never recurses along the depth
// of a tree. The noted targets lie inside nodes made by this copy, which
// stay in place until it ends.
struct PendingCopy {
  const Expression* from;
  std::unique_ptr<Expression>* to;
};
thread_local std::vector<PendingCopy>* pending_copies = nullptr;

}  // namespace

ExprBox::ExprBox(Expression e) : p_(std::make_unique<Expression>(std::move(e))) {}

ExprBox::ExprBox(const ExprBox& other) {
  if (!other.p_) return;
  if (pending_copies != nullptr) {
    pending_copies->push_back({other.p_.get(), &p_});
    return;
  }
  std::vector<PendingCopy> pending;
  struct Scope {
    explicit Scope(std::vector<PendingCopy>* p) { pending_copies = p; }
    ~Scope() { pending_copies = nullptr; }
  } scope(&pending);
  p_ = std::make_unique<Expression>(*other.p_);  // notes its boxes
  while (!pending.empty()) {
    const PendingCopy next = pending.back();
    pending.pop_back();
    *next.to = std::make_unique<Expression>(*next.from);
  }
}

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
// Destruction without recursion along the tree and without allocating.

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

// The child boxes held directly by a node (not those inside its lists): the
// last is its "out" box, the others its "in" boxes. Null for none.
template <typename F>
void for_each_box(Expression& e, F&& f) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::PropertyAccess>) {
          f(n.base);
        } else if constexpr (std::is_same_v<T, ast::BinaryOp>) {
          f(n.left);
          f(n.right);
        } else if constexpr (std::is_same_v<T, ast::UnaryOp>) {
          f(n.operand);
        } else if constexpr (std::is_same_v<T, ast::Case>) {
          f(n.subject);
          f(n.else_expr);
        } else if constexpr (std::is_same_v<T, ast::Index>) {
          f(n.container);
          f(n.index);
        } else if constexpr (std::is_same_v<T, ast::Slice>) {
          f(n.container);
          f(n.from);
          f(n.to);
        } else if constexpr (std::is_same_v<T, ast::PatternExists>) {
          f(n.filter);
        } else if constexpr (std::is_same_v<T, ast::ListComprehension>) {
          f(n.list);
          f(n.filter);
          f(n.projection);
        } else if constexpr (std::is_same_v<T, ast::ListPredicate>) {
          f(n.list);
          f(n.predicate);
        } else if constexpr (std::is_same_v<T, ast::Reduce>) {
          f(n.init);
          f(n.list);
          f(n.expression);
        } else if constexpr (std::is_same_v<T, ast::PatternComprehension>) {
          f(n.filter);
          f(n.projection);
        }
      },
      e.node);
}

ExprBox* out_box(Expression& e) {
  ExprBox* last = nullptr;
  for_each_box(e, [&](ExprBox& b) { last = &b; });
  return last;
}

ExprBox* first_filled_in_box(Expression& e) {
  ExprBox* found = nullptr;
  ExprBox* last = out_box(e);
  for_each_box(e, [&](ExprBox& b) {
    if (found == nullptr && &b != last && b) found = &b;
  });
  return found;
}

// Moves every child of e into out, leaving e without children.
void detach_children(Expression& e, std::vector<Expression>& out) {
  for_each_child_expression(e, [&](Expression& child) { out.push_back(std::move(child)); });
}

// Frees a tree without allocating, by rotations: while the root has a child
// in an "in" box, that child becomes the root and the old root hangs from
// its "out" box (whose old content takes the freed place); a root without
// such children is freed and its "out" child becomes the root. Every
// rotation adds a node to the chain of "out" boxes from the root, so the
// work is linear. Lists inside a node (call arguments, CASE alternatives,
// patterns) are freed by their own destructors, one frame per level of
// such nesting. Used when memory for the usual walk cannot be had.
void free_tree(std::unique_ptr<Expression> root) noexcept {
  while (root) {
    if (ExprBox* in = first_filled_in_box(*root)) {
      std::unique_ptr<Expression> child = in->release();
      ExprBox* child_out = out_box(*child);
      if (child_out == nullptr) continue;  // `child` holds no box: freed here
      *in = ExprBox(child_out->release());
      *child_out = ExprBox(std::move(root));
      root = std::move(child);
      continue;
    }
    ExprBox* out = out_box(*root);
    std::unique_ptr<Expression> next = out != nullptr ? out->release() : nullptr;
    root = std::move(next);  // frees the old root, which holds no box now
  }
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

// The children are moved onto an explicit stack, so no walk recurses along
// the depth of the tree. Should memory for that stack run out, the rest is
// freed by rotations, which allocate nothing: nothing leaves a destructor.
Expression::~Expression() {
  if (is_leaf(*this)) return;
  try {
    std::vector<Expression> pending;
    detach_children(*this, pending);
    while (!pending.empty()) {
      Expression e = std::move(pending.back());
      pending.pop_back();
      if (!is_leaf(e)) detach_children(e, pending);
      // e now has no children; its destruction is shallow.
    }
  } catch (...) {
    for_each_box(*this, [](ExprBox& b) {
      if (b) free_tree(b.release());
    });
  }
}

size_t expression_nesting(const Expression& root) {
  size_t best = 0;
  std::vector<std::pair<const Expression*, size_t>> stack;
  stack.emplace_back(&root, 1);
  while (!stack.empty()) {
    auto [e, d] = stack.back();
    stack.pop_back();
    if (d > best) best = d;
    const auto* chain = e->as<ast::BinaryOp>();
    for_each_child_expression(*e, [&](const Expression& child) {
      const bool link = chain != nullptr && &child == chain->left.get() && child.is<ast::BinaryOp>();
      stack.emplace_back(&child, link ? d : d + 1);
    });
  }
  return best;
}

size_t longest_operator_chain(const Expression& root) {
  size_t best = 0;
  std::vector<std::pair<const Expression*, size_t>> stack;
  stack.emplace_back(&root, 0);
  while (!stack.empty()) {
    auto [e, links] = stack.back();
    stack.pop_back();
    const auto* op = e->as<ast::BinaryOp>();
    if (op != nullptr) best = std::max(best, ++links);
    for_each_child_expression(*e, [&](const Expression& child) {
      const bool link = op != nullptr && &child == op->left.get();
      stack.emplace_back(&child, link ? links : 0);
    });
  }
  return best;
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

bool expression_eq(const Expression& first, const Expression& second) {
  // Chains of operators are compared along their left operands in a loop.
  const Expression* pa = &first;
  const Expression* pb = &second;
  for (;;) {
    const auto* x = pa->as<ast::BinaryOp>();
    const auto* y = pb->as<ast::BinaryOp>();
    if (x == nullptr || y == nullptr || !x->left || !y->left) break;
    if (x->op != y->op || !box_eq(x->right, y->right)) return false;
    pa = x->left.get();
    pb = y->left.get();
  }
  const Expression& a = *pa;
  const Expression& b = *pb;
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
          if (x.name != y.name || x.distinct != y.distinct || x.star != y.star || x.args.size() != y.args.size())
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
