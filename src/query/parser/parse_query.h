// The syntax-tree builder's entry: one statement text in, its ParsedQuery or
// a ParseError out.
//
//   auto q = kestravel::parse_query("MATCH (n:Person) WHERE n.age > 30 RETURN n.name");
//   if (!q) return q.error().to_string();   // "Parse error: ..." etc.
//
// The text is one statement (an optional EXPLAIN or PROFILE prefix, the
// statement, an optional ";"). Pure function of the text; safe to call from
// any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "query/parser/ast.h"
#include "query/parser/parse_error.h"

namespace kestravel {

// Expressions nested deeper than this ((((1))), NOT NOT ... x, f(f(...)),
// lists, maps, CASE, comprehensions) are refused with a semantic error: the
// grammar stops where the level past it opens, the builder checks the tree.
// Every kind counts alike, the outermost expression being level 0: 1,000
// parentheses around x, 1,000 NOTs before it or 1,000 lists around it are
// 1,000 levels and run; 1,001 are refused.
// The code that walks trees recursively also stops where the calling
// thread's stack runs low (stack_guard.h), so on a small stack the bound
// may not be reached. A chain of binary operators
// (1 + 1 + ... + 1, a AND b AND ...) is no nesting: it is built, evaluated,
// copied and freed in loops, and is bounded by kMaxOperatorChain instead.
inline constexpr size_t kMaxExpressionDepth = 1000;
// The most binary operators in one chain (a + b + ... with this many "+"),
// refused beyond with a semantic error: a bound on the work of one
// expression, not on any stack.
inline constexpr size_t kMaxOperatorChain = 100000;

// Statement size, checked on the parsed text before any clause is built.
// Beyond each bound the statement is refused with a semantic error that
// names it.
//   clauses in the whole statement, subqueries and UNION parts included
inline constexpr size_t kMaxClauses = 1000;
//   comma-separated patterns in one MATCH, CREATE, MERGE or EXISTS
inline constexpr size_t kMaxPatternParts = 1000;
//   relationships in one path pattern
inline constexpr size_t kMaxPatternRelationships = 1000;
//   the length of the statement's chain of operators: its clauses, and the
//   comma-separated patterns and relationships of every clause but CREATE,
//   together. Each may become an operator or a few (a relationship: its
//   expansion, its uniqueness check, a filter; a pattern: a scan and a
//   join) chained to the one before, whichever dimension it grows in. A
//   CREATE clause is one operator however many patterns and relationships
//   it makes, so they do not count here. The pulls, the plan's description
//   and its checks refuse a chain the calling thread's stack cannot hold
//   (stack_guard.h); this bound keeps the planning of one statement in
//   proportion to its text.
inline constexpr size_t kMaxStatementSize = 2500;

// Subqueries (CALL { ... }, EXISTS { ... }) nested deeper than this are
// refused with a semantic error: each level costs the builder a whole query's
// worth of stack. The grammar stops where the level past the bound opens,
// so a refused nesting costs no more than the text before it.
inline constexpr size_t kMaxSubqueryDepth = 64;

// Rule calls of the grammar open at once in one statement: above what 1,000
// levels of any nested expression (about sixteen each) and 64 subqueries
// take, so that the bounds above speak first; past it the statement is
// refused with a semantic error that names it.
inline constexpr uint32_t kMaxStatementRuleDepth = 24000;

// A stop (the caller was interrupted, its time is up) is asked as the text
// is read: by the grammar once every kParseStopWork units of its work
// (parser.h), and by the builder once every kParseStopWork units of its own
// (a node of the match tree looked at, an expression built, a character of
// a string decoded). Once it says yes the parse gives up at once and fails
// with ParseError::stopped_reading() (`stopped` set). Empty: never stops.
std::expected<ParsedQuery, ParseError> parse_query(std::string_view text,
                                                   const std::function<bool()>& stop = {});

}  // namespace kestravel
