// The list and pattern expressions: list comprehension, list predicates,
// reduce, existence subqueries and pattern comprehension. Each evaluates its
// own sub-expressions through evaluate_nested, one level deeper in the
// evaluation's one depth count and in the plain mode, with its variables
// bound in the scope over the row (never a copy of the row). The scope's
// bindings are as before when they return, whatever the result.
#pragma once

#include "query/eval/eval_scope.h"
#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

EvalResult<Value> evaluate_list_comprehension(const Expression::ListComprehension& e, EvalScope& scope);
EvalResult<Value> evaluate_list_predicate(const Expression::ListPredicate& e, EvalScope& scope);
EvalResult<Value> evaluate_reduce(const Expression::Reduce& e, EvalScope& scope);
// The pattern walks use an explicit stack (no native recursion per hop),
// test "a relationship at most once per match" in constant time, and check
// the query deadline every DEADLINE_CHECK_INTERVAL search states.
EvalResult<Value> evaluate_pattern_exists(const Expression::PatternExists& e, EvalScope& scope);
EvalResult<Value> evaluate_pattern_comprehension(const Expression::PatternComprehension& e,
                                                 EvalScope& scope);

}  // namespace kestravel
