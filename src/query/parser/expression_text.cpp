#include "query/parser/expression_text.h"

#include <string_view>
#include <variant>
#include <vector>

namespace kestravel {

namespace {

// A step of the walk: a text to append, or an expression to write.
using Step = std::variant<std::string_view, const Expression*>;

// Pushes the steps that write `e`, last step first, so that they pop in
// writing order. Texts pushed point into `e` or are literals.
void push_steps(const Expression& e, std::vector<Step>& stack, std::string& out) {
  using E = Expression;
  if (const auto* p = e.as<E::PropertyAccess>()) {
    out += p->variable;
    out += '.';
    out += p->property;
  } else if (const auto* l = e.as<E::Literal>()) {
    out += l->value.fmt_debug();
  } else if (const auto* b = e.as<E::BinaryOp>()) {
    stack.emplace_back(b->right.get());
    stack.emplace_back(std::string_view(" "));
    stack.emplace_back(binary_operator_text(b->op));
    stack.emplace_back(std::string_view(" "));
    stack.emplace_back(b->left.get());
  } else if (const auto* u = e.as<E::UnaryOp>()) {
    if (u->op == UnaryOperator::Not || u->op == UnaryOperator::Negate) {
      stack.emplace_back(u->operand.get());
      stack.emplace_back(std::string_view(" "));
      stack.emplace_back(unary_operator_text(u->op));
    } else {
      stack.emplace_back(unary_operator_text(u->op));
      stack.emplace_back(std::string_view(" "));
      stack.emplace_back(u->operand.get());
    }
  } else if (const auto* f = e.as<E::FunctionCall>()) {
    out += f->name;
    out += '(';
    if (f->distinct) out += "DISTINCT ";
    stack.emplace_back(std::string_view(")"));
    for (size_t i = f->args.size(); i-- > 0;) {
      stack.emplace_back(&f->args[i]);
      if (i > 0) stack.emplace_back(std::string_view(", "));
    }
  } else if (const auto* v = e.as<E::Variable>()) {
    out += v->name;
  } else if (const auto* pv = e.as<E::PathVariable>()) {
    out += "path(";
    out += pv->name;
    out += ')';
  } else if (const auto* pm = e.as<E::Parameter>()) {
    out += '$';
    out += pm->name;
  } else {
    out += "...";
  }
}

}  // namespace

std::string expression_to_string(const Expression& expression) {
  std::string out;
  std::vector<Step> stack;
  stack.emplace_back(&expression);
  while (!stack.empty()) {
    Step step = stack.back();
    stack.pop_back();
    if (const auto* text = std::get_if<std::string_view>(&step)) {
      out += *text;
    } else if (const Expression* e = std::get<const Expression*>(step)) {
      push_steps(*e, stack, out);
    }
  }
  return out;
}

}  // namespace kestravel
