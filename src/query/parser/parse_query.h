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
#include <expected>
#include <string_view>

#include "query/parser/ast.h"
#include "query/parser/parse_error.h"

namespace kestravel {

// Expressions nested deeper than this (1 + 1 + ... + 1 with a thousand
// terms, long AND chains) are refused with a semantic error, so that the
// code that walks trees recursively stays within its stack.
inline constexpr size_t kMaxExpressionDepth = 1000;

// Subqueries (CALL { ... }, EXISTS { ... }) nested deeper than this are
// refused with a semantic error: each level costs the builder a whole query's
// worth of stack.
inline constexpr size_t kMaxSubqueryDepth = 64;

std::expected<ParsedQuery, ParseError> parse_query(std::string_view text);

}  // namespace kestravel
