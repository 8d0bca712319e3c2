// Placeholders until the list and pattern expressions land: each reports
// that the expression kind cannot be evaluated yet.
#include "query/executor/eval/list_expressions.h"

namespace kestravel {

EvalResult<Value> evaluate_list_comprehension(const Expression::ListComprehension&, const Record&,
                                              const GraphStore&) {
  return runtime_error("List comprehension is not supported");
}

EvalResult<Value> evaluate_list_predicate(const Expression::ListPredicate&, const Record&,
                                          const GraphStore&) {
  return runtime_error("List predicate is not supported");
}

EvalResult<Value> evaluate_reduce(const Expression::Reduce&, const Record&, const GraphStore&) {
  return runtime_error("reduce is not supported");
}

EvalResult<Value> evaluate_pattern_exists(const Expression::PatternExists&, const Record&,
                                          const GraphStore&) {
  return runtime_error("Pattern existence test is not supported");
}

EvalResult<Value> evaluate_pattern_comprehension(const Expression::PatternComprehension&,
                                                 const Record&, const GraphStore&) {
  return runtime_error("Pattern comprehension is not supported");
}

}  // namespace kestravel
