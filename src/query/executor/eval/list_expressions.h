// The list and pattern expressions: list comprehension, list predicates,
// reduce, existence subqueries and pattern comprehension. Each evaluates its
// own sub-expressions through evaluate_expression, in the plain mode, on a
// copy of the row that binds its variables.
#pragma once

#include "query/executor/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

EvalResult<Value> evaluate_list_comprehension(const Expression::ListComprehension& e,
                                              const Record& row, const GraphStore& store);
EvalResult<Value> evaluate_list_predicate(const Expression::ListPredicate& e, const Record& row,
                                          const GraphStore& store);
EvalResult<Value> evaluate_reduce(const Expression::Reduce& e, const Record& row,
                                  const GraphStore& store);
EvalResult<Value> evaluate_pattern_exists(const Expression::PatternExists& e, const Record& row,
                                          const GraphStore& store);
EvalResult<Value> evaluate_pattern_comprehension(const Expression::PatternComprehension& e,
                                                 const Record& row, const GraphStore& store);

}  // namespace kestravel
