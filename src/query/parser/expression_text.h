// The one text form of an expression, as plan descriptions show it and as
// result columns are named after it: n.age > Integer(30) AND NOT n.banned.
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

#include "query/parser/ast.h"

namespace kestravel {

std::string expression_to_string(const Expression& expression);

// A SET item as written, its value given as text: "v.key = {value}",
// "v = {value}", "v += {value}", or "v:A:B" (the labels, value unused).
std::string set_item_to_string(const SetItem& item, const std::string& value_text);

}  // namespace kestravel
