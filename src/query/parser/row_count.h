// SKIP and LIMIT: turning their expression into a row count.
//
// A count is a non-negative Integer. The expression may be a literal, a
// parameter, or integer arithmetic (+ - * / % and unary minus) over those:
// LIMIT 10, LIMIT $n, SKIP $page * 20. Errors, all semantic:
//   "{} value cannot refer to variables"        (a variable or property)
//   "Floating point value for {} is not allowed"
//   "Negative value for {}: {}"
//   "{} value must be a non-negative integer"   (any other kind of value)
//   "Integer overflow in {} value", "Division by zero in {} value"
//   "Unresolved parameter in {} value: ${}"     (resolution only)
// with SKIP or LIMIT in the first placeholder.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "query/parser/ast.h"
#include "query/parser/parse_error.h"

namespace kestravel {

// At build time: the count, or absent when the expression mentions a
// parameter (the caller keeps the expression for resolve_row_counts).
std::expected<std::optional<uint64_t>, ParseError> check_skip_limit(const Expression& e,
                                                                    std::string_view clause);

// After parameter substitution: the count; a parameter still present is an
// error.
std::expected<uint64_t, ParseError> resolve_row_count(const Expression& e, std::string_view clause);

// Resolves every SKIP/LIMIT expression kept in the record, its WITH clauses,
// its completed WITH parts, its UNION parts and its CALL subquery, moving the
// counts into the count fields. Call it on the executor's copy after the
// parameters have been substituted.
std::expected<void, ParseError> resolve_row_counts(ParsedQuery& query);

}  // namespace kestravel
