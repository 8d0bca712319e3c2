// A deterministic text form of syntax trees, for tests and debugging.
//
// Expressions print fully parenthesised: (a < b), (NOT x), (x IS NULL),
// f(a, b), count(DISTINCT n), xs[1], xs[1..], n.name, (n.address).city for
// an access on a computed base, $p, and literals as null, true, 1, 2.5,
// "text", [1, "a"], {a: 1} (map keys sorted), Vector([1.0]). Patterns print
// like query text: p = (a:A {k: 1} +{e: $x})-[r:T*1..3]->(b), where +{...}
// lists the entries whose value is not a constant and $p after a variable is
// a parameter map. A ParsedQuery prints one line per clause, in written
// order, as "clause: " and the clause as query text (a FOREACH with its body
// inline), then one line per other field that differs from its empty
// default, as "name: value"; nested queries are indented by two spaces.
#pragma once

#include <string>

#include "query/parser/ast.h"

namespace kestravel {

std::string dump_value(const PropertyValue& v);
std::string dump_expression(const Expression& e);
std::string dump_pattern(const Pattern& p);
std::string dump_query(const ParsedQuery& q);

}  // namespace kestravel
