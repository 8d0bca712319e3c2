#include "query/planner/conjuncts.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "query/parser/ast_walk.h"

namespace kestravel {

namespace {

// The local names in scope at one point of the walk: a chain of entries,
// each naming one local and the entry it extends. Entry 0 is the empty
// scope.
class LocalScopes {
 public:
  LocalScopes() : entries_{{std::string_view(), 0}} {}

  // The scope `parent` extended by `name`.
  uint32_t extend(uint32_t parent, std::string_view name) {
    entries_.push_back({name, parent});
    return static_cast<uint32_t>(entries_.size() - 1);
  }
  bool is_local(uint32_t scope, std::string_view name) const {
    for (uint32_t at = scope; at != 0; at = entries_[at].parent) {
      if (entries_[at].name == name) return true;
    }
    return false;
  }

 private:
  struct Entry {
    std::string_view name;
    uint32_t parent;
  };
  std::vector<Entry> entries_;
};

// Calls f with every variable name a path pattern names (start node, each
// step's relationship and node) and g with every expression of its
// property maps.
template <typename Name, typename Expr>
void for_each_pattern_element(const PatternPart& part, Name&& f, Expr&& g) {
  auto node = [&](const NodePattern& n) {
    if (n.variable) f(*n.variable);
    for (const auto& entry : n.property_expressions) g(entry.second);
    if (n.properties_expression) g(*n.properties_expression);
  };
  node(part.start);
  for (const PatternStep& step : part.chain) {
    const RelationshipPattern& r = step.relationship;
    if (r.variable) f(*r.variable);
    for (const auto& entry : r.property_expressions) g(entry.second);
    if (r.properties_expression) g(*r.properties_expression);
    node(step.node);
  }
}

}  // namespace

std::vector<Expression> split_conjuncts(const Expression& predicate) {
  std::vector<Expression> out;
  std::vector<const Expression*> stack{&predicate};
  while (!stack.empty()) {
    const Expression* e = stack.back();
    stack.pop_back();
    const auto* op = e->as<Expression::BinaryOp>();
    if (op != nullptr && op->op == BinaryOperator::And) {
      stack.push_back(op->right.get());
      stack.push_back(op->left.get());
      continue;
    }
    out.push_back(*e);
  }
  return out;
}

std::optional<Expression> combine_conjuncts(std::vector<Expression> conjuncts) {
  if (conjuncts.empty()) return std::nullopt;
  Expression result = std::move(conjuncts.front());
  for (size_t i = 1; i < conjuncts.size(); ++i) {
    result = Expression::binary(std::move(result), BinaryOperator::And, std::move(conjuncts[i]));
  }
  return result;
}

void referenced_variables(const Expression& expression, VariableSet& out) {
  struct Frame {
    const Expression* e;
    uint32_t scope;
  };
  LocalScopes scopes;
  std::vector<Frame> stack{{&expression, 0}};
  while (!stack.empty()) {
    const Expression* e = stack.back().e;
    const uint32_t scope = stack.back().scope;
    stack.pop_back();
    auto add = [&](const std::string& name) {
      if (!scopes.is_local(scope, name)) out.insert(name);
    };
    auto patterns = [&](const std::vector<PatternPart>& parts) {
      for (const PatternPart& part : parts) for_each_pattern_element(part, add, [](const Expression&) {});
    };
    if (const auto* p = e->as<Expression::PropertyAccess>(); p != nullptr && !p->base) {
      add(p->variable);
    } else if (const auto* v = e->as<Expression::Variable>()) {
      add(v->name);
    } else if (const auto* pv = e->as<Expression::PathVariable>()) {
      add(pv->name);
    } else if (const auto* x = e->as<Expression::PatternExists>()) {
      patterns(x->patterns);
    } else if (const auto* c = e->as<Expression::PatternComprehension>()) {
      patterns(c->patterns);
    }
    // The names of a comprehension, list predicate or reduce are local to
    // its inner children; those of a pattern count as read (see above).
    uint32_t inner = scope;
    for (const std::string* name : bound_names(*e)) inner = scopes.extend(inner, *name);
    for_each_scoped_child(*e, [&](const Expression& child, bool inside) {
      stack.push_back({&child, inside ? inner : scope});
    });
  }
}

void expression_variables(const Expression& expression, VariableSet& out) {
  referenced_variables(expression, out);
}

bool reads_only(const Expression& expression, const VariableSet& names) {
  VariableSet reads;
  referenced_variables(expression, reads);
  return std::includes(names.begin(), names.end(), reads.begin(), reads.end(), names.key_comp());
}

VariableSet pattern_variables(std::span<const PatternPart> parts) {
  VariableSet out;
  for (const PatternPart& part : parts) {
    for_each_pattern_element(part, [&out](const std::string& name) { out.insert(name); },
                             [](const Expression&) {});
  }
  return out;
}

}  // namespace kestravel
