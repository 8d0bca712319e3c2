// RETURN and WITH items: the names of unaliased items, the names they carry
// into the scope of the clauses that follow, and the rewriting of aggregate
// calls into references to generated variables "__agg_{}".
//
// Naming rules for an item without alias (an alias always wins), n being
// the item's 0-based position in its list:
//
//   expression        Default            Column             Simple   scope name
//   v.key             "v.key"            "v.key"            col_n    "v.key"
//   function call     "f(args)"          col_n              col_n    "?"
//   label test        as written         as written         col_n    "?"
//   variable          its name           its name           its name its name
//   anything else     col_n              col_n              col_n    "?"
//
// Different expressions never share a name: where the rule gives an
// unaliased item a name that another item of its list also gets, the item
// is named by its text as written (sum(CASE WHEN n.a THEN 1 END) beside
// sum(CASE WHEN n.b THEN 1 END), both sum(?) by the rule). A name two items
// still share then (an alias or variable given twice, through * too; the
// same text written twice) is really given twice, and refused.
//
// A call's argument texts are "v.key" for a property access, the name for a
// variable and "?" otherwise, joined by ", ": count(n), count() for
// count(*), sum(n.age), avg(?), collect(DISTINCT n.city). A property access
// on a computed value (f(x).a) counts as "anything else", and so do list
// and map literals, whose members are not all constants, although the
// builder makes them calls of internal functions.
//
// Aggregates: a call whose name, lower-cased, is count, sum, avg, min, max
// or collect. Rewriting replaces each such call (outside list
// comprehensions, indexes, slices and pattern expressions, which are not
// entered) by a reference to "__agg_{counter}" and records what to compute:
// the call's first argument (count(*) counts the literal 1; other calls
// without arguments aggregate null), its DISTINCT flag and its kind.
//
// Every function copies what it returns; the inputs are only read. The
// walks recurse along the expression, whose depth the parser bounds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "query/operators/aggregate.h"
#include "query/parser/ast.h"

namespace kestravel {

enum class NamingRule : uint8_t {
  Default,  // WITH items, RETURN items of statements with MATCH or CALL
  Column,   // RETURN items of statements without MATCH or CALL
  Simple,   // WITH items of statements without MATCH or CALL
};

// How a statement's RETURN names its unaliased items: Default when it
// reads the graph (has a MATCH or a CALL), Column otherwise.
NamingRule return_naming_rule(const ParsedQuery& query);

std::string default_column_name(const Expression& expression, size_t position);
std::string simple_column_name(const Expression& expression, size_t position);
// The item's name: its alias, else the rule's name.
std::string item_name(const ProjectionItem& item, size_t position, NamingRule rule);
// The names of a RETURN or WITH list's items, in order: the items of *
// (`star`) and then those written (`written`), each named by item_name
// (its position counted over both), except that unaliased items whose name
// another item also gets are named by their text as written. A name two
// items still share is refused, of the PlanningError kind: "Column name
// '{}' appears more than once in {RETURN|WITH}".
EvalResult<std::vector<std::string>> item_names(std::span<const ProjectionItem> star,
                                                std::span<const ProjectionItem> written, NamingRule rule,
                                                ClauseKind clause);
// The name an item carries into the scope: its alias, else "v.key", the
// variable's name, or "?".
std::string scope_name(const ProjectionItem& item);

// The aggregate kind of a function name, or nullopt.
std::optional<AggregateFunction> aggregate_function(std::string_view name);

// contains_aggregate (ast.h) tells whether an expression holds an
// aggregate call.

// Rewrites the aggregate calls of `expression`, appending one spec per
// call to `specs` and taking the aliases from `counter`.
Expression rewrite_aggregates(const Expression& expression, uint64_t& counter,
                              std::vector<AggregateSpec>& specs);

}  // namespace kestravel
