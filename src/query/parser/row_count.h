// SKIP and LIMIT: turning their expression into a row count.
//
// A count is a non-negative Integer. The expression may be any expression
// that reads no variable: LIMIT 10, LIMIT $n, SKIP $page * 20,
// SKIP toInteger('1'). Literals and integer arithmetic (+ - * / % and unary
// minus) over them are counted when the statement is built; an expression
// with a parameter or with a part only the evaluator computes (a function
// call, CASE, ...) is kept and evaluated once, after parameter substitution,
// by the evaluator the caller passes. Errors, all semantic:
//   "{} value cannot refer to variables"        (a variable or property)
//   "Floating point value for {} is not allowed"
//   "Negative value for {}: {}"
//   "{} value must be a non-negative integer"   (any other kind of value)
//   "Integer overflow in {} value", "Division by zero in {} value"
//   "Unresolved parameter in {} value: ${}"     (resolution only)
// with SKIP or LIMIT in the first placeholder; and an evaluation's own
// error, as the evaluator words it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "query/parser/ast.h"
#include "query/parser/parse_error.h"

namespace kestravel {

// The value of an expression without variables, or the evaluator's error
// text.
using RowCountEvaluator = std::function<std::expected<PropertyValue, std::string>(const Expression&)>;

// At build time: the count, or absent when the expression mentions a
// parameter or needs the evaluator (the caller keeps the expression for
// resolve_row_counts).
std::expected<std::optional<uint64_t>, ParseError> check_skip_limit(const Expression& e,
                                                                    std::string_view clause);

// After parameter substitution: the count; a parameter still present is an
// error. A part only the evaluator computes is evaluated by `evaluate`
// (once, the whole expression); without one the expression is no count.
std::expected<uint64_t, ParseError> resolve_row_count(const Expression& e, std::string_view clause,
                                                      const RowCountEvaluator& evaluate = {});

// Resolves every SKIP/LIMIT expression kept in the record, its WITH clauses,
// its completed WITH parts, its UNION parts and its CALL subquery, moving the
// counts into the count fields. Call it on the executor's copy after the
// parameters have been substituted.
std::expected<void, ParseError> resolve_row_counts(ParsedQuery& query, const RowCountEvaluator& evaluate = {});

// True when the record, its WITH clauses, completed WITH parts, UNION parts
// or CALL subquery keep a SKIP or LIMIT expression for resolve_row_counts.
bool has_row_count_expressions(const ParsedQuery& query);

}  // namespace kestravel
