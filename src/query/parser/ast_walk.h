// The one enumeration of an expression's direct children, and of what a
// clause holds, shared by every walk over syntax trees (destruction, depth
// counting, parameter substitution, SKIP and LIMIT resolution, the checks
// before planning). Works on const and non-const trees alike; the references
// handed to the callback are valid while the tree is not changed.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "query/parser/ast.h"

namespace kestravel {

// Calls f on the property expressions of every node and relationship of
// the pattern parts (their `property_expressions` entries and their
// `properties_expression`).
template <typename Pat, typename F>
void for_each_pattern_expression(Pat& parts, F&& f) {
  for (auto& part : parts) {
    auto node = [&](auto& n) {
      for (auto& entry : n.property_expressions) f(entry.second);
      if (n.properties_expression) f(*n.properties_expression);
    };
    node(part.start);
    for (auto& step : part.chain) {
      for (auto& entry : step.relationship.property_expressions) f(entry.second);
      if (step.relationship.properties_expression) f(*step.relationship.properties_expression);
      node(step.node);
    }
  }
}

// Calls f on every direct child expression of e; with `with_patterns`, also
// on the property expressions inside the patterns of pattern predicates and
// pattern comprehensions. Visits one level only: callers keep their own
// stack, so no walk recurses along the depth of a tree.
template <typename E, typename F>
void for_each_child_expression(E& e, F&& f, bool with_patterns = true) {
  auto box = [&](auto& b) {
    if (b) f(*b);
  };
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ast::PropertyAccess>) {
          box(n.base);
        } else if constexpr (std::is_same_v<T, ast::BinaryOp>) {
          box(n.left);
          box(n.right);
        } else if constexpr (std::is_same_v<T, ast::UnaryOp>) {
          box(n.operand);
        } else if constexpr (std::is_same_v<T, ast::FunctionCall>) {
          for (auto& a : n.args) f(a);
        } else if constexpr (std::is_same_v<T, ast::Case>) {
          box(n.subject);
          for (auto& alt : n.alternatives) {
            box(alt.when);
            box(alt.then);
          }
          box(n.else_expr);
        } else if constexpr (std::is_same_v<T, ast::Index>) {
          box(n.container);
          box(n.index);
        } else if constexpr (std::is_same_v<T, ast::Slice>) {
          box(n.container);
          box(n.from);
          box(n.to);
        } else if constexpr (std::is_same_v<T, ast::PatternExists>) {
          if (with_patterns) for_each_pattern_expression(n.patterns, f);
          box(n.filter);
        } else if constexpr (std::is_same_v<T, ast::ListComprehension>) {
          box(n.list);
          box(n.filter);
          box(n.projection);
        } else if constexpr (std::is_same_v<T, ast::ListPredicate>) {
          box(n.list);
          box(n.predicate);
        } else if constexpr (std::is_same_v<T, ast::Reduce>) {
          box(n.init);
          box(n.list);
          box(n.expression);
        } else if constexpr (std::is_same_v<T, ast::PatternComprehension>) {
          if (with_patterns) for_each_pattern_expression(n.patterns, f);
          box(n.filter);
          box(n.projection);
        }
      },
      e.node);
}

// Calls `on_expression` on every expression a clause holds itself (items,
// WHERE, ORDER BY keys, SKIP and LIMIT expressions, the UNWIND and FOREACH
// lists, CALL arguments and YIELD filter, SET values, DELETE targets, the
// SEARCH parts) and `on_pattern` on every pattern it holds (MATCH, CREATE,
// MERGE; ON CREATE and ON MATCH values go to `on_expression`). A FOREACH
// body and a CALL subquery are not entered: the caller walks them with its
// own stack.
template <typename C, typename FE, typename FP>
void for_each_clause_part(C& clause, FE&& on_expression, FP&& on_pattern) {
  auto opt = [&](auto& e) {
    if (e) on_expression(*e);
  };
  auto projection = [&](auto& p) {
    for (auto& item : p.items) on_expression(item.expression);
    if (p.order_by) {
      for (auto& key : *p.order_by) on_expression(key.expression);
    }
    opt(p.skip_expression);
    opt(p.limit_expression);
  };
  auto set_items = [&](auto& items) {
    for (auto& item : items) on_expression(item.value);
  };
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, MatchClause>) {
          on_pattern(n.patterns);
          opt(n.where_clause);
          if (n.search) {
            on_expression(n.search->query_vector);
            opt(n.search->where_clause);
            on_expression(n.search->limit);
          }
        } else if constexpr (std::is_same_v<T, UnwindClause>) {
          on_expression(n.expression);
        } else if constexpr (std::is_same_v<T, CallClause>) {
          for (auto& a : n.arguments) on_expression(a);
          opt(n.where_clause);
        } else if constexpr (std::is_same_v<T, WithClause>) {
          projection(n);
          opt(n.where_clause);
        } else if constexpr (std::is_same_v<T, ReturnClause>) {
          projection(n);
        } else if constexpr (std::is_same_v<T, CreateClause>) {
          on_pattern(n.pattern);
        } else if constexpr (std::is_same_v<T, MergeClause>) {
          on_pattern(n.pattern);
          set_items(n.on_create);
          set_items(n.on_match);
        } else if constexpr (std::is_same_v<T, SetClause>) {
          set_items(n.items);
        } else if constexpr (std::is_same_v<T, DeleteClause>) {
          for (auto& e : n.expressions) on_expression(e);
        } else if constexpr (std::is_same_v<T, ForeachClause>) {
          on_expression(n.list);
        }
      },
      clause.node);
}

// Calls f on every clause of the list and of the FOREACH bodies within it,
// a FOREACH before its body, with a work list instead of recursion. CALL
// subqueries are not entered.
template <typename L, typename F>
void for_each_clause(L& clauses, F&& f) {
  using ClauseT = std::remove_reference_t<decltype(*clauses.begin())>;
  std::vector<std::pair<L*, size_t>> stack{{&clauses, 0}};
  while (!stack.empty()) {
    auto& [list, at] = stack.back();
    if (at == list->size()) {
      stack.pop_back();
      continue;
    }
    ClauseT& clause = (*list)[at++];
    f(clause);
    if (auto* foreach = clause.template as<ForeachClause>()) stack.push_back({&foreach->body, 0});
  }
}

// The names a list comprehension, list predicate or reduce binds around its
// inner children (see for_each_scoped_child): the iteration variable, and
// for reduce first the accumulator. None for every other kind: the
// variables of the patterns of pattern predicates and comprehensions are
// left to the caller, which alone knows which of them the rows bind
// already.
template <typename E>
std::vector<const std::string*> bound_names(E& e) {
  if (const auto* c = e.template as<ast::ListComprehension>()) return {&c->variable};
  if (const auto* q = e.template as<ast::ListPredicate>()) return {&q->variable};
  if (const auto* r = e.template as<ast::Reduce>()) return {&r->accumulator, &r->variable};
  return {};
}

// Calls f(child, inside) on every direct child of e, left to right, as
// for_each_child_expression does; `inside` tells whether the child is
// within what e binds: the filter and projection of a list comprehension,
// the predicate of a list predicate and the expression of reduce (not their
// lists, nor reduce's initial value), which see bound_names(e); and every
// child of a pattern predicate or pattern comprehension (the property
// expressions of its patterns when `with_patterns`, its filter and
// projection), which see the variables of its patterns.
template <typename E, typename F>
void for_each_scoped_child(E& e, F&& f, bool with_patterns = true) {
  auto box = [&](auto& b, bool inside) {
    if (b) f(*b, inside);
  };
  if (auto* c = e.template as<ast::ListComprehension>()) {
    box(c->list, false);
    box(c->filter, true);
    box(c->projection, true);
  } else if (auto* q = e.template as<ast::ListPredicate>()) {
    box(q->list, false);
    box(q->predicate, true);
  } else if (auto* r = e.template as<ast::Reduce>()) {
    box(r->init, false);
    box(r->list, false);
    box(r->expression, true);
  } else if (e.kind() == ExpressionKind::PatternExists || e.kind() == ExpressionKind::PatternComprehension) {
    for_each_child_expression(e, [&](auto& child) { f(child, true); }, with_patterns);
  } else {
    for_each_child_expression(e, [&](auto& child) { f(child, false); }, with_patterns);
  }
}

// Rewrites `root` in place, top down, with its own stack: `replace(e,
// locals)` may return a replacement for e, which is then not entered;
// otherwise e's children are visited, left to right. `locals` names the
// variables that list comprehensions, list predicates and reduce bind
// around e (bound_names; their list, and reduce's initial value, are
// outside that scope). The patterns of pattern predicates and
// comprehensions are not entered.
template <typename Replace>
void rewrite_expression(Expression& root, Replace&& replace) {
  using Locals = std::vector<std::string>;
  struct Frame {
    Expression* e;
    std::shared_ptr<const Locals> locals;
  };
  const auto none = std::make_shared<const Locals>();
  std::vector<Frame> stack{{&root, none}};
  std::vector<Frame> children;
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (auto replacement = replace(static_cast<const Expression&>(*frame.e), *frame.locals)) {
      *frame.e = std::move(*replacement);
      continue;
    }
    std::shared_ptr<const Locals> inner = frame.locals;
    if (const auto names = bound_names(*frame.e); !names.empty()) {
      auto more = std::make_shared<Locals>(*frame.locals);
      for (const std::string* n : names) more->push_back(*n);
      inner = std::move(more);
    }
    children.clear();
    for_each_scoped_child(
        *frame.e, [&](Expression& child, bool inside) { children.push_back({&child, inside ? inner : frame.locals}); },
        /*with_patterns=*/false);
    // Left to right: the first child on top.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
}

// Whether the expression holds a pattern predicate or a pattern
// comprehension, at any depth: the expressions that read the graph beyond
// the values and entities a row binds. Walks with a stack of its own.
inline bool has_pattern_expression(const Expression& root) {
  std::vector<const Expression*> stack{&root};
  while (!stack.empty()) {
    const Expression* e = stack.back();
    stack.pop_back();
    if (e->kind() == ExpressionKind::PatternExists || e->kind() == ExpressionKind::PatternComprehension) {
      return true;
    }
    for_each_child_expression(*e, [&](const Expression& child) { stack.push_back(&child); });
  }
  return false;
}

}  // namespace kestravel
