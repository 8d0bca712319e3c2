// The one text form of an expression, as result columns are named after it
// and, with names written as statements write them (plan_expression_text),
// as plan descriptions show it: n.age > Integer(30) AND NOT n.banned.
//
//   property access     variable.key
//   literal             the value's debug text (Integer(30), String("a"), Null)
//   binary operator     left, the operator's text, right, single spaces and
//                       no parentheses: (a OR b) AND c reads a OR b AND c
//   NOT, unary minus    "NOT x", "- x"
//   IS [NOT] NULL       "x IS NULL", "x IS NOT NULL"
//   function call       name(args joined by ", "), name(DISTINCT args)
//   the builders' calls as the user wrote them: a label test x:A:B, a list
//                       [a, b], a map {k: v}, a one-node path (n)
//   variable            its name
//   path variable       path(name)
//   parameter           $name
//   any other kind      ...
//
// Never fails; walks the tree with an explicit stack, so a deep tree costs
// heap, not call stack.
#pragma once

#include <string>
#include <string_view>

#include "graph/message_text.h"
#include "query/parser/ast.h"

namespace kestravel {

std::string expression_to_string(const Expression& expression);

// The same text with every name written as a statement writes it, by the
// rule of messages (variables as variable_as_written, labels and keys as
// name_as_written, parameters $ and the name so written): the form of an
// expression in plan descriptions, which write every name they show so
// (`a b`.x > Integer(1), n:`A B`, {`k k`: $`p q`}). Never fails.
std::string plan_expression_text(const Expression& expression);

// An expression as the user writes it, for messages that quote one: 1 + 1,
// 'a', n.name IS NULL, count(*), [x IN xs WHERE x > 0 | x * 2]. Literals
// are written as PropertyValue::fmt_literal writes them (null, true, 1,
// -0.0, 'text', [1, 2], {k: 1}), names as name_as_written (n.`a b`,
// {`a b`: 1}); an operand that binds less tightly than its place is put in
// parentheses ((a OR b) AND c, (1 + 2) * 3), no other parentheses are
// added. Label tests, list and map literals and one-node paths are written
// as the user wrote them (n:A, [a, b], {k: v}, (n)); patterns in
// expressions likewise, with a map's constant entries before the computed
// ones. Never fails; walks the tree with an explicit stack. EXPLAIN keeps
// expression_to_string's forms (plan_expression_text), column names
// expression_to_string itself.
std::string expression_as_written(const Expression& expression);

// A variable's name as a statement writes it: name_as_written (graph/ids.h),
// and between backticks also when it spells a reserved word (`match`),
// which only a label, type or key may be bare. With NameQuotes::Always,
// between backticks whatever it is, for a message that sets the name in
// its prose ("Variable `n` not defined").
std::string variable_as_written(std::string_view name, NameQuotes quotes = NameQuotes::WhenNeeded);

// A SET item as written, its value given as text: "v.key = {value}",
// "v = {value}", "v += {value}", or "v:A:B" (the labels, value unused).
std::string set_item_to_string(const SetItem& item, const std::string& value_text);

// A REMOVE item as written: "v.key" or "v:Label".
std::string remove_item_to_string(const RemoveItem& item);

}  // namespace kestravel
