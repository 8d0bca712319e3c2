// The one enumeration of an expression's direct children, shared by every
// walk over syntax trees (destruction, depth counting, parameter
// substitution). Works on const and non-const trees alike; the references
// handed to the callback are valid while the tree is not changed.
#pragma once

#include <type_traits>
#include <variant>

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

}  // namespace kestravel
