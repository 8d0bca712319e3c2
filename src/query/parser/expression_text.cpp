/*
 * Turns expression trees, and SET and REMOVE items, into text. The first walk, expression_text,
 * adds no parentheses and serves both column names and plan descriptions, which differ only in the
 * NameForm passed along. The second, WrittenText, compares how tightly an operand binds with what
 * its place asks and adds parentheses where they are needed. Both walks replace recursion with a
 * last-in, first-out stack of pending pieces: popping a piece appends text or expands one tree
 * node into smaller pieces. Pending pieces hold pointers and views into the tree, so the tree must
 * stay unchanged until the walk returns.
 */
#include "query/parser/expression_text.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <variant>
#include <vector>

#include "query/grammar/reserved_words.h"

namespace kestravel {

namespace {

// A label or a map key to write: as it is, or as a statement writes it.
struct Name {
  // Kept apart from plain text because a name still has to pass through NameForm::name when it is
  // popped, while a string_view step is appended untouched.
  std::string_view text;
};

// A step of the walk: a text to append, an expression to write, or a name.
using Step = std::variant<std::string_view, const Expression*, Name>;

// How the walk writes names: as they are (the column names made of the
// text), or as a statement writes them (plan descriptions).
struct NameForm {
  // True for plan_expression_text, false for expression_to_string.
  bool written;
  // Separate from name() because variable_as_written also puts backticks around reserved words,
  // which a key or label may be without.
  void variable(std::string_view name, std::string& out) const {
    if (written) {
      out += variable_as_written(name);
    } else {
      out += name;
    }
  }
  void name(std::string_view name, std::string& out) const {
    if (written) {
      out += name_as_written(name);
    } else {
      out += name;
    }
  }
};

// The text of a String literal argument of an internal call (a label, a
// map key); empty for anything else.
std::string_view literal_text(const Expression& e) {
  const auto* l = e.as<Expression::Literal>();
  // An empty String literal and a non-string argument give the same empty view, so callers cannot
  // tell them apart.
  return l != nullptr && l->value.is_string() ? std::string_view(l->value.as_string()) : std::string_view();
}

// An internal function's call as the user wrote it: x:A:B, [a, b], {k: v},
// (n) for a one-node path. Another internal call keeps its name.
void push_internal_call(const Expression::FunctionCall& f, std::vector<Step>& stack, std::string& out) {
  const auto& args = f.args;
  // The first argument is the tested expression and the rest are labels. For x, "A", "B" the loop
  // visits 2 then 1 and pushes B, ":", A, ":", then x goes on top, so the pops read x:A:B. Without
  // arguments there is nothing to test and the call falls through to the plain name(...) form at
  // the end.
  if (f.name == internal_function::kHasLabel && !args.empty()) {
    for (size_t i = args.size(); i-- > 1;) {
      stack.emplace_back(Name{literal_text(args[i])});
      stack.emplace_back(std::string_view(":"));
    }
    stack.emplace_back(&args[0]);
    return;
  }
  if (f.name == internal_function::kList || f.name == internal_function::kSingleNodePath) {
    const bool list = f.name == internal_function::kList;
    // The opening bracket can go straight to the output because all text before this call is
    // already there. The closing one is pushed first so that it pops after the arguments.
    out += list ? '[' : '(';
    stack.emplace_back(std::string_view(list ? "]" : ")"));
    for (size_t i = args.size(); i-- > 0;) {
      stack.emplace_back(&args[i]);
      // Pushed after argument i, so it pops just before it; argument 0 gets no separator.
      if (i > 0) stack.emplace_back(std::string_view(", "));
    }
    return;
  }
  if (f.name == internal_function::kMap) {
    out += '{';
    stack.emplace_back(std::string_view("}"));
    // Arguments alternate key, value, so entry i has its key at 2 * i and its value at 2 * i + 1.
    // The division rounds down, so an unpaired last argument is not written.
    const size_t entries = args.size() / 2;
    for (size_t i = entries; i-- > 0;) {
      stack.emplace_back(&args[2 * i + 1]);
      stack.emplace_back(std::string_view(": "));
      stack.emplace_back(Name{literal_text(args[2 * i])});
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

// Declared ahead because push_steps calls it and its definition comes later.
std::string parameter_as_written(std::string_view name);

// Pushes the steps that write `e`, last step first, so that they pop in
// writing order. Texts pushed point into `e` or are literals.
void push_steps(const Expression& e, NameForm names, std::vector<Step>& stack, std::string& out) {
  using E = Expression;
  // Forms without operands append directly to `out`: by the time an expression is popped,
  // everything to its left has been written. Forms with operands must push whatever follows the
  // first operand, or it would appear too early.
  if (const auto* p = e.as<E::PropertyAccess>()) {
    names.variable(p->variable, out);
    out += '.';
    names.name(p->property, out);
  } else if (const auto* l = e.as<E::Literal>()) {
    out += l->value.fmt_debug();
  } else if (const auto* b = e.as<E::BinaryOp>()) {
    stack.emplace_back(b->right.get());
    stack.emplace_back(std::string_view(" "));
    stack.emplace_back(binary_operator_text(b->op));
    stack.emplace_back(std::string_view(" "));
    stack.emplace_back(b->left.get());
  } else if (const auto* u = e.as<E::UnaryOp>()) {
    // These two come before their operand, so the operator is pushed last; the IS tests come after
    // it, so there the operand is pushed last.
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
    // Tested before the plain call, so that lists, maps, label tests and one-node paths do not
    // show their internal function names.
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
    names.variable(v->name, out);
  } else if (const auto* pv = e.as<E::PathVariable>()) {
    out += "path(";
    names.variable(pv->name, out);
    out += ')';
  } else if (const auto* pm = e.as<E::Parameter>()) {
    if (names.written) {
      out += parameter_as_written(pm->name);
    } else {
      out += '$';
      out += pm->name;
    }
  } else {
    // Kinds without a branch above, such as Case, Index or Slice, end here, so two different
    // expressions of these kinds share one text.
    out += "...";
  }
}

// A parameter as written: $ and its name, a variable's way, or its number.
std::string parameter_as_written(std::string_view name) {
  // The empty test is needed because all_of is true for an empty range. A name such as 1 is
  // written $1, while 1a contains a letter and goes through variable_as_written.
  const bool number = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::string out = "$";
  if (number) {
    out += name;
  } else {
    out += variable_as_written(name);
  }
  return out;
}

// The texts one after another. Appended rather than written as
// `"[" + text + " IN "`: g++ 12 at -O2 misreads `"[" + std::string` (an
// insert at the front of the temporary) as a copy that may overlap itself
// (-Wrestrict).
std::string joined(std::initializer_list<std::string_view> texts) {
  // Sums the sizes first so that the appends fit the reserved space. The result owns its
  // characters, so the views need to live only for the call and may point at temporaries in the
  // caller's argument list.
  size_t size = 0;
  for (std::string_view text : texts) size += text.size();
  std::string out;
  out.reserve(size);
  for (std::string_view text : texts) out += text;
  return out;
}

}  // namespace

std::string variable_as_written(std::string_view name, NameQuotes quotes) {
  // Only WhenNeeded is raised to Always, and only for a reserved word; otherwise the caller's
  // choice passes through unchanged.
  return name_as_written(name, quotes == NameQuotes::WhenNeeded && is_reserved_word(name) ? NameQuotes::Always : quotes);
}

// `value_text` is inserted as given, so any quoting or parentheses in it are the caller's
// business. Names are quoted here.
std::string set_item_to_string(const SetItem& item, const std::string& value_text) {
  const std::string variable = variable_as_written(item.variable);
  switch (item.form) {
    case SetItem::Form::Property: return variable + "." + name_as_written(item.key) + " = " + value_text;
    case SetItem::Form::ReplaceMap: return variable + " = " + value_text;
    case SetItem::Form::MergeMap: return variable + " += " + value_text;
    case SetItem::Form::Labels: break;
  }
  std::string out = variable;
  // Labels are held as a literal array of strings: ["A", "B"] on v gives v:A:B. Elements that are
  // not strings are skipped, and a value of another shape leaves just the variable.
  if (const auto* literal = item.value.as<Expression::Literal>(); literal && literal->value.is_array()) {
    for (const PropertyValue& label : literal->value.as_array()) {
      if (label.is_string()) { out += ":"; out += name_as_written(label.as_string()); }
    }
  }
  return out;
}

std::string remove_item_to_string(const RemoveItem& item) {
  if (const auto* p = std::get_if<RemoveItem::Property>(&item.item)) {
    return variable_as_written(p->variable) + "." + name_as_written(p->key);
  }
  // An item that is not a Property is taken to be a Label; std::get throws if the variant holds
  // anything else.
  const auto& l = std::get<RemoveItem::Label>(item.item);
  return variable_as_written(l.variable) + ":" + name_as_written(l.label);
}

namespace {

std::string expression_text(const Expression& expression, NameForm names) {
  std::string out;
  std::vector<Step> stack;
  stack.emplace_back(&expression);
  while (!stack.empty()) {
    // Copied before the pop because push_steps grows the same vector, which may move its elements
    // and would leave a reference dangling.
    Step step = stack.back();
    stack.pop_back();
    if (const auto* text = std::get_if<std::string_view>(&step)) {
      out += *text;
    } else if (const auto* name = std::get_if<Name>(&step)) {
      names.name(name->text, out);
    } else if (const Expression* e = std::get<const Expression*>(step)) {
      // Reached only for a non-null pointer, so a missing operand writes nothing instead of being
      // dereferenced.
      push_steps(*e, names, stack, out);
    }
  }
  return out;
}

}  // namespace

std::string expression_to_string(const Expression& expression) { return expression_text(expression, {false}); }

std::string plan_expression_text(const Expression& expression) { return expression_text(expression, {true}); }

}  // namespace kestravel

namespace kestravel {

namespace {

// How tightly each form binds, loosest first: an operand that binds less
// tightly than its place asks is put in parentheses.
enum Binding : int {
  // Starts at 1 so that a place asking for 0 accepts any form without parentheses. The values must
  // stay consecutive and in order: operands are compared with <, and WrittenText asks for `binds +
  // 1` to mean the next tighter level.
  kOr = 1,
  kXor,
  kAnd,
  kNot,
  kComparison,  // = <> < <= > >= =~
  kPredicate,   // STARTS WITH, ENDS WITH, CONTAINS, IN, IS [NOT] NULL
  kAdditive,
  kMultiplicative,
  kPower,
  kUnaryMinus,  // also a label test n:A, which no .key or [i] follows
  kPostfix,     // .key, [i], [a..b]
  kAtom,
};

int binary_binding(BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Or: return kOr;
    case BinaryOperator::Xor: return kXor;
    case BinaryOperator::And: return kAnd;
    case BinaryOperator::Eq:
    case BinaryOperator::Neq:
    case BinaryOperator::Lt:
    case BinaryOperator::Le:
    case BinaryOperator::Gt:
    case BinaryOperator::Ge:
    case BinaryOperator::RegexMatch: return kComparison;
    case BinaryOperator::StartsWith:
    case BinaryOperator::EndsWith:
    case BinaryOperator::Contains:
    case BinaryOperator::In: return kPredicate;
    case BinaryOperator::Add:
    case BinaryOperator::Sub: return kAdditive;
    case BinaryOperator::Mul:
    case BinaryOperator::Div:
    case BinaryOperator::Mod: return kMultiplicative;
    case BinaryOperator::Power: return kPower;
  }
  // Reached only by a value that is none of the cases above. There is no default label, so
  // compilers that check switches can report an operator added to the enum but not here.
  return kAtom;
}

bool negative_number(const PropertyValue& v) {
  // signbit rather than < 0 because -0.0 is not less than zero but still carries a minus sign when
  // written.
  return (v.is_integer() && v.as_integer() < 0) || (v.is_float() && std::signbit(v.as_float()));
}

int binding_of(const Expression& e) {
  using E = Expression;
  if (const auto* b = e.as<E::BinaryOp>()) return binary_binding(b->op);
  if (const auto* u = e.as<E::UnaryOp>()) {
    switch (u->op) {
      case UnaryOperator::Not: return kNot;
      case UnaryOperator::Negate: return kUnaryMinus;
      case UnaryOperator::IsNull:
      case UnaryOperator::IsNotNull: return kPredicate;
    }
  }
  // Must come before the negative_number test: minus infinity has its sign bit set and would
  // otherwise rank as kUnaryMinus. As a division it ranks lower, so under ^ it gets parentheses.
  if (const auto* l = e.as<E::Literal>(); l != nullptr && l->value.is_float() && !std::isfinite(l->value.as_float())) {
    return kMultiplicative;  // written as a division, 0.0 / 0.0
  }
  // The leading minus makes the literal behave like a negation: indexing -1 asks for kPostfix and
  // gives (-1)[0].
  if (const auto* l = e.as<E::Literal>(); l != nullptr && negative_number(l->value)) return kUnaryMinus;
  if (const auto* p = e.as<E::PropertyAccess>(); p != nullptr && p->base) return kPostfix;
  if (e.is<E::Index>() || e.is<E::Slice>()) return kPostfix;
  if (const auto* f = e.as<E::FunctionCall>(); f != nullptr && f->name == internal_function::kHasLabel) {
    return kUnaryMinus;
  }
  // Forms such as calls, comprehensions and CASE ... END delimit themselves, so as operands they
  // need no parentheses.
  return kAtom;
}

// A step of the written form's walk: a text to append (borrowed or owned),
// an operand to write (in parentheses when it binds less tightly than
// `at_least`), a constant value or a pattern part.
struct Operand {
  // Must not be null, since operand_ dereferences it; optional children such as slice bounds are
  // tested before they are pushed.
  const Expression* e;
  int at_least;
};
using WrittenStep = std::variant<std::string_view, std::string, Operand, const PropertyValue*, const PatternPart*>;

// One walk's state and the rules for each kind of node. The methods either append to `out_`, for
// text that comes next, or push pieces that run later; a method that does both must append before
// its pushed pieces run. An object serves a single take(), which moves the result out.
class WrittenText {
 public:
  std::string take(const Expression& root) {
    stack_.emplace_back(Operand{&root, 0});
    while (!stack_.empty()) {
      // Moved out before the pop because the handlers below push onto `stack_` and may reallocate
      // it.
      WrittenStep step = std::move(stack_.back());
      stack_.pop_back();
      if (const auto* text = std::get_if<std::string_view>(&step)) {
        out_ += *text;
      } else if (auto* owned = std::get_if<std::string>(&step)) {
        out_ += *owned;
      } else if (const auto* operand = std::get_if<Operand>(&step)) {
        operand_(*operand);
      } else if (const auto* value = std::get_if<const PropertyValue*>(&step)) {
        value_(**value);
      } else {
        part_(*std::get<const PatternPart*>(step));
      }
    }
    return std::move(out_);
  }

 private:
  // The pieces are pushed in writing order and run last first.
  void push(std::vector<WrittenStep> pieces) {
    // Reversing here lets callers list pieces in reading order, unlike push_steps. The new pieces
    // land above those already waiting, so a nested operand is finished before its parent's next
    // piece.
    for (size_t i = pieces.size(); i-- > 0;) stack_.push_back(std::move(pieces[i]));
  }
  // `items` written between `open` and `close`, separated by ", ".
  template <typename T, typename F>
  void push_list(std::string_view open, const T& items, F&& piece, std::string_view close) {
    // `piece` returns a vector, so one item may expand to several steps. With no items only the
    // two delimiters remain, as in []. `open` and `close` are kept as views until they pop, so
    // they must outlive the walk, as string literals do.
    std::vector<WrittenStep> pieces{open};
    bool first = true;
    for (const auto& item : items) {
      if (!first) pieces.emplace_back(std::string_view(", "));
      first = false;
      for (WrittenStep& p : piece(item)) pieces.push_back(std::move(p));
    }
    pieces.emplace_back(close);
    push(std::move(pieces));
  }

  void operand_(Operand o) {
    const Expression& e = *o.e;
    // In (1 + 2) * 3 the product asks its left side for kMultiplicative; the sum has kAdditive,
    // which is lower, so it is wrapped. It is pushed again with 0, because repeating the old
    // demand would wrap it forever.
    if (binding_of(e) < o.at_least) {
      push({std::string_view("("), Operand{&e, 0}, std::string_view(")")});
      return;
    }
    expression_(e);
  }

  void value_(const PropertyValue& v) { out_ += v.fmt_literal(); }

  // {k: v, ...}: the constant entries, then those computed.
  void map_(const PropertyMap& constants, const PropertyExpressions* computed) {
    std::vector<WrittenStep> pieces{std::string_view("{")};
    auto entry = [&](const std::string& key, WrittenStep value) {
      if (pieces.size() > 1) pieces.emplace_back(std::string_view(", "));
      pieces.emplace_back(name_as_written(key));
      pieces.emplace_back(std::string_view(": "));
      pieces.push_back(std::move(value));
    };
    for (const auto& [key, value] : constants) entry(key, &value);
    if (computed != nullptr) {
      for (const auto& [key, value] : *computed) entry(key, Operand{&value, 0});
    }
    pieces.emplace_back(std::string_view("}"));
    push(std::move(pieces));
  }

  void properties_(const std::optional<PropertyMap>& constants, const PropertyExpressions& computed,
                   const ExprBox& parameter, std::vector<WrittenStep>& pieces) {
    // A parameter map stands in for the whole {...} part, so constant and computed entries are not
    // written beside it.
    if (parameter) {
      pieces.emplace_back(std::string_view(" "));
      pieces.emplace_back(Operand{parameter.get(), 0});
      return;
    }
    // A constants map that is present but empty still prints {}; only an absent one with no
    // computed entries prints nothing.
    if (!constants && computed.empty()) return;
    pieces.emplace_back(std::string_view(" {"));
    bool first = true;
    // `first` is shared by both loops below, so a computed entry that follows constant ones gets
    // its comma.
    auto entry = [&](const std::string& key, WrittenStep value) {
      if (!first) pieces.emplace_back(std::string_view(", "));
      first = false;
      pieces.emplace_back(name_as_written(key));
      pieces.emplace_back(std::string_view(": "));
      pieces.push_back(std::move(value));
    };
    if (constants) {
      for (const auto& [key, value] : *constants) entry(key, &value);
    }
    for (const auto& [key, value] : computed) entry(key, Operand{&value, 0});
    pieces.emplace_back(std::string_view("}"));
  }

  // Appends to the caller's pieces instead of pushing, so that part_ can assemble a whole path in
  // reading order and push it once.
  void node_(const NodePattern& n, std::vector<WrittenStep>& pieces) {
    std::string head = "(";
    if (n.variable) head += variable_as_written(*n.variable);
    for (const std::string& label : n.labels) {
      head += ':';
      head += name_as_written(label);
    }
    pieces.emplace_back(std::move(head));
    properties_(n.properties, n.property_expressions, n.properties_expression, pieces);
    pieces.emplace_back(std::string_view(")"));
  }

  void part_(const PatternPart& p) {
    std::vector<WrittenStep> pieces;
    if (p.variable) pieces.emplace_back(variable_as_written(*p.variable) + " = ");
    if (p.shortest_path == ShortestPathKind::Shortest) pieces.emplace_back(std::string_view("shortestPath("));
    if (p.shortest_path == ShortestPathKind::AllShortest) pieces.emplace_back(std::string_view("allShortestPaths("));
    node_(p.start, pieces);
    for (const PatternStep& step : p.chain) {
      const RelationshipPattern& r = step.relationship;
      std::string head = r.variable ? variable_as_written(*r.variable) : std::string();
      for (size_t i = 0; i < r.types.size(); ++i) {
        // Types R and S give :R|S, with the colon only before the first.
        head += i == 0 ? ':' : '|';
        head += name_as_written(r.types[i]);
      }
      // Either bound may be absent: 1 to 3 gives *1..3, only a minimum of 2 gives *2.., neither
      // gives *... The dots are written even when both bounds are equal, as in *2..2.
      if (r.range) {
        head += "*";
        if (r.range->min) head += std::to_string(*r.range->min);
        head += "..";
        if (r.range->max) head += std::to_string(*r.range->max);
      }
      // With nothing to put between the brackets the short arrow is used. A property map that is
      // present but empty counts as something, so it keeps the brackets.
      const bool bare = head.empty() && !r.properties && r.property_expressions.empty() && !r.properties_expression;
      const bool incoming = r.direction == RelationshipDirection::Incoming;
      const bool outgoing = r.direction == RelationshipDirection::Outgoing;
      if (bare) {
        pieces.emplace_back(std::string_view(incoming ? "<--" : outgoing ? "-->" : "--"));
      } else {
        pieces.emplace_back((incoming ? "<-[" : "-[") + head);
        properties_(r.properties, r.property_expressions, r.properties_expression, pieces);
        // The arrowhead is on one end at most: incoming gives <-[r:T]-, outgoing -[r:T]->, and any
        // other direction -[r:T]-.
        pieces.emplace_back(std::string_view(outgoing ? "]->" : "]-"));
      }
      node_(step.node, pieces);
    }
    // Closes the parenthesis opened by shortestPath( or allShortestPaths(, after the last node of
    // the chain.
    if (p.shortest_path != ShortestPathKind::None) pieces.emplace_back(std::string_view(")"));
    push(std::move(pieces));
  }

  // Queues pointers to the parts; part_ expands each one when it is popped, so the vector must not
  // change during the walk.
  void pattern_(const std::vector<PatternPart>& parts, std::vector<WrittenStep>& pieces) {
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) pieces.emplace_back(std::string_view(", "));
      pieces.emplace_back(&parts[i]);
    }
  }

  void call_(const Expression::FunctionCall& f) {
    const auto& args = f.args;
    if (f.name == internal_function::kHasLabel && !args.empty()) {
      // Asking for kPostfix puts a looser subject in parentheses: a OR b tested for A reads (a OR
      // b):A.
      std::vector<WrittenStep> pieces{Operand{&args[0], kPostfix}};
      for (size_t i = 1; i < args.size(); ++i) {
        // The step needs an owned string: name_as_written returns a temporary, and a view of it
        // would dangle by the time the step is popped.
        pieces.emplace_back(joined({":", name_as_written(literal_text(args[i]))}));
      }
      push(std::move(pieces));
      return;
    }
    // Arguments ask for 0 because commas and brackets already separate them.
    auto operand = [](const Expression& a) { return std::vector<WrittenStep>{Operand{&a, 0}}; };
    if (f.name == internal_function::kList) return push_list("[", args, operand, "]");
    if (f.name == internal_function::kSingleNodePath) return push_list("(", args, operand, ")");
    if (f.name == internal_function::kMap) {
      std::vector<WrittenStep> pieces{std::string_view("{")};
      // Keys sit at even positions; `i + 1 < args.size()` keeps the value access in range and
      // drops an unpaired last key.
      for (size_t i = 0; i + 1 < args.size(); i += 2) {
        if (i > 0) pieces.emplace_back(std::string_view(", "));
        pieces.emplace_back(name_as_written(literal_text(args[i])));
        pieces.emplace_back(std::string_view(": "));
        pieces.emplace_back(Operand{&args[i + 1], 0});
      }
      pieces.emplace_back(std::string_view("}"));
      return push(std::move(pieces));
    }
    if (f.star) {
      out_ += f.name + "(*)";
      return;
    }
    out_ += f.name;
    push_list(f.distinct ? "(DISTINCT " : "(", args, operand, ")");
  }

  // Picks the form by node kind. Places enclosed by brackets or keywords ask for 0, places next to
  // an operator or a postfix ask for a minimum binding. A kind without a branch writes nothing.
  void expression_(const Expression& e) {
    using E = Expression;
    if (const auto* p = e.as<E::PropertyAccess>()) {
      if (p->base) {
        // A base of a + b binds less tightly than kPostfix, so it reads (a + b).name, while
        // xs[0].name stays bare.
        push({Operand{p->base.get(), kPostfix}, joined({".", name_as_written(p->property)})});
      } else {
        out_ += variable_as_written(p->variable) + "." + name_as_written(p->property);
      }
    } else if (const auto* l = e.as<E::Literal>()) {
      value_(l->value);
    } else if (const auto* b = e.as<E::BinaryOp>()) {
      const int binds = binary_binding(b->op);
      // ^ groups to the right, the others to the left.
      const bool right = b->op == BinaryOperator::Power;
      // The side on which the operator does not group asks for one level more. For minus that is
      // the right: a - (b - c) keeps its parentheses and (a - b) - c reads a - b - c. For ^ it is
      // the left: (a ^ b) ^ c keeps them and a ^ (b ^ c) does not.
      push({Operand{b->left.get(), right ? binds + 1 : binds}, std::string_view(" "), binary_operator_text(b->op),
            std::string_view(" "), Operand{b->right.get(), right ? binds : binds + 1}});
    } else if (const auto* u = e.as<E::UnaryOp>()) {
      switch (u->op) {
        // Asking for kNot leaves NOT NOT x and NOT a = b bare but gives NOT (a AND b).
        case UnaryOperator::Not: push({std::string_view("NOT "), Operand{u->operand.get(), kNot}}); break;
        // Asks for more than kUnaryMinus, so a nested negation or a negative literal reads -(-1)
        // instead of two adjacent minus signs.
        case UnaryOperator::Negate: push({std::string_view("-"), Operand{u->operand.get(), kPostfix}}); break;
        case UnaryOperator::IsNull:
        case UnaryOperator::IsNotNull:
          // A comparison is looser than kPredicate and gives (a = b) IS NULL; a sum is tighter and
          // gives a + b IS NULL.
          push({Operand{u->operand.get(), kPredicate}, std::string_view(" "), unary_operator_text(u->op)});
          break;
      }
    } else if (const auto* f = e.as<E::FunctionCall>()) {
      call_(*f);
    } else if (const auto* v = e.as<E::Variable>()) {
      out_ += variable_as_written(v->name);
    } else if (const auto* c = e.as<E::Case>()) {
      std::vector<WrittenStep> pieces{std::string_view("CASE")};
      if (c->subject) {
        pieces.emplace_back(std::string_view(" "));
        pieces.emplace_back(Operand{c->subject.get(), 0});
      }
      for (const auto& alternative : c->alternatives) {
        pieces.emplace_back(std::string_view(" WHEN "));
        pieces.emplace_back(Operand{alternative.when.get(), 0});
        pieces.emplace_back(std::string_view(" THEN "));
        pieces.emplace_back(Operand{alternative.then.get(), 0});
      }
      if (c->else_expr) {
        pieces.emplace_back(std::string_view(" ELSE "));
        pieces.emplace_back(Operand{c->else_expr.get(), 0});
      }
      pieces.emplace_back(std::string_view(" END"));
      push(std::move(pieces));
    } else if (const auto* i = e.as<E::Index>()) {
      push({Operand{i->container.get(), kPostfix}, std::string_view("["), Operand{i->index.get(), 0},
            std::string_view("]")});
    } else if (const auto* s = e.as<E::Slice>()) {
      std::vector<WrittenStep> pieces{Operand{s->container.get(), kPostfix}, std::string_view("[")};
      if (s->from) pieces.emplace_back(Operand{s->from.get(), 0});
      pieces.emplace_back(std::string_view(".."));
      if (s->to) pieces.emplace_back(Operand{s->to.get(), 0});
      pieces.emplace_back(std::string_view("]"));
      push(std::move(pieces));
    } else if (const auto* x = e.as<E::PatternExists>()) {
      std::vector<WrittenStep> pieces;
      // A pattern marked `written_alone` is printed without the EXISTS { } wrapper; both tests of
      // the flag must agree or the braces would not match.
      if (!x->written_alone) pieces.emplace_back(std::string_view("EXISTS { "));
      pattern_(x->patterns, pieces);
      if (x->filter) {
        pieces.emplace_back(std::string_view(" WHERE "));
        pieces.emplace_back(Operand{x->filter.get(), 0});
      }
      if (!x->written_alone) pieces.emplace_back(std::string_view(" }"));
      push(std::move(pieces));
    } else if (const auto* lc = e.as<E::ListComprehension>()) {
      std::vector<WrittenStep> pieces{joined({"[", variable_as_written(lc->variable), " IN "}),
                                      Operand{lc->list.get(), 0}};
      if (lc->filter) {
        pieces.emplace_back(std::string_view(" WHERE "));
        pieces.emplace_back(Operand{lc->filter.get(), 0});
      }
      // [x IN xs WHERE p] is built with the projection x.
      const auto* same = lc->projection ? lc->projection->as<E::Variable>() : nullptr;
      // An explicit [x IN xs | x] has the same tree shape and so also reads [x IN xs]. The null
      // test comes first because `same` is null both for no projection and for one that is not a
      // variable.
      if (lc->projection && (same == nullptr || same->name != lc->variable)) {
        pieces.emplace_back(std::string_view(" | "));
        pieces.emplace_back(Operand{lc->projection.get(), 0});
      }
      pieces.emplace_back(std::string_view("]"));
      push(std::move(pieces));
    } else if (const auto* q = e.as<E::ListPredicate>()) {
      std::vector<WrittenStep> pieces{q->kind + "(" + variable_as_written(q->variable) + " IN ", Operand{q->list.get(), 0}};
      if (q->predicate) {
        pieces.emplace_back(std::string_view(" WHERE "));
        pieces.emplace_back(Operand{q->predicate.get(), 0});
      }
      pieces.emplace_back(std::string_view(")"));
      push(std::move(pieces));
    } else if (const auto* r = e.as<E::Reduce>()) {
      // Reads, for example, reduce(s = 0, x IN xs | s + x). The three operands are required, so
      // they are pushed without a null test.
      push({joined({"reduce(", variable_as_written(r->accumulator), " = "}), Operand{r->init.get(), 0},
            joined({", ", variable_as_written(r->variable), " IN "}),
            Operand{r->list.get(), 0}, std::string_view(" | "), Operand{r->expression.get(), 0},
            std::string_view(")")});
    } else if (const auto* pc = e.as<E::PatternComprehension>()) {
      std::vector<WrittenStep> pieces{std::string_view("[")};
      pattern_(pc->patterns, pieces);
      if (pc->filter) {
        pieces.emplace_back(std::string_view(" WHERE "));
        pieces.emplace_back(Operand{pc->filter.get(), 0});
      }
      pieces.emplace_back(std::string_view(" | "));
      // Written even when it is a plain variable, unlike a list comprehension's projection.
      pieces.emplace_back(Operand{pc->projection.get(), 0});
      pieces.emplace_back(std::string_view("]"));
      push(std::move(pieces));
    } else if (const auto* pv = e.as<E::PathVariable>()) {
      // Just the name here, where push_steps writes path(name).
      out_ += variable_as_written(pv->name);
    } else if (const auto* pm = e.as<E::Parameter>()) {
      out_ += parameter_as_written(pm->name);
    }
  }

  // Pending pieces, next one last. Text made during the walk is held as std::string; a string_view
  // step may refer only to text that outlives the walk.
  std::vector<WrittenStep> stack_;
  std::string out_;
};

}  // namespace

std::string expression_as_written(const Expression& expression) { return WrittenText().take(expression); }

}  // namespace kestravel
