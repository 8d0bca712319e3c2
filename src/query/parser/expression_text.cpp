#include "query/parser/expression_text.h"

#include <string_view>
#include <variant>
#include <vector>

namespace kestravel {

namespace {

// A step of the walk: a text to append, or an expression to write.
using Step = std::variant<std::string_view, const Expression*>;

// The text of a String literal argument of an internal call (a label, a
// map key); empty for anything else.
std::string_view literal_text(const Expression& e) {
  const auto* l = e.as<Expression::Literal>();
  return l != nullptr && l->value.is_string() ? std::string_view(l->value.as_string()) : std::string_view();
}

// An internal function's call as the user wrote it: x:A:B, [a, b], {k: v},
// (n) for a one-node path. Another internal call keeps its name.
void push_internal_call(const Expression::FunctionCall& f, std::vector<Step>& stack, std::string& out) {
  const auto& args = f.args;
  if (f.name == internal_function::kHasLabel && !args.empty()) {
    for (size_t i = args.size(); i-- > 1;) {
      stack.emplace_back(literal_text(args[i]));
      stack.emplace_back(std::string_view(":"));
    }
    stack.emplace_back(&args[0]);
    return;
  }
  if (f.name == internal_function::kList || f.name == internal_function::kSingleNodePath) {
    const bool list = f.name == internal_function::kList;
    out += list ? '[' : '(';
    stack.emplace_back(std::string_view(list ? "]" : ")"));
    for (size_t i = args.size(); i-- > 0;) {
      stack.emplace_back(&args[i]);
      if (i > 0) stack.emplace_back(std::string_view(", "));
    }
    return;
  }
  if (f.name == internal_function::kMap) {
    out += '{';
    stack.emplace_back(std::string_view("}"));
    const size_t entries = args.size() / 2;
    for (size_t i = entries; i-- > 0;) {
      stack.emplace_back(&args[2 * i + 1]);
      stack.emplace_back(std::string_view(": "));
      stack.emplace_back(literal_text(args[2 * i]));
      if (i > 0) stack.emplace_back(std::string_view(", "));
    }
    return;
  }
  out += f.name;
  out += '(';
  stack.emplace_back(std::string_view(")"));
  for (size_t i = args.size(); i-- > 0;) {
    stack.emplace_back(&args[i]);
    if (i > 0) stack.emplace_back(std::string_view(", "));
  }
}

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
    if (internal_function::is_internal(f->name)) {
      push_internal_call(*f, stack, out);
      return;
    }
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

std::string set_item_to_string(const SetItem& item, const std::string& value_text) {
  switch (item.form) {
    case SetItem::Form::Property: return item.variable + "." + item.key + " = " + value_text;
    case SetItem::Form::ReplaceMap: return item.variable + " = " + value_text;
    case SetItem::Form::MergeMap: return item.variable + " += " + value_text;
    case SetItem::Form::Labels: break;
  }
  std::string out = item.variable;
  if (const auto* literal = item.value.as<Expression::Literal>(); literal && literal->value.is_array()) {
    for (const PropertyValue& label : literal->value.as_array()) {
      if (label.is_string()) { out += ":"; out += label.as_string(); }
    }
  }
  return out;
}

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
