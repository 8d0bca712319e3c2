// List comprehension, list predicates (all, any, none, single) and reduce.
// Each evaluates its sub-expressions in the plain mode on a copy of the row
// that binds its own variables; the caller's row is never changed.
#include "query/executor/eval/list_expressions.h"

#include <utility>

#include "query/executor/eval/evaluator.h"

namespace kestravel {
namespace {

// Null and non-boolean values count as not true instead of raising an error. The kind tests come
// first, so as_boolean is reached only for a boolean.
bool is_true(const Value& v) {
  return v.is_property() && v.as_property().is_boolean() && v.as_property().as_boolean();
}

}  // namespace

EvalResult<Value> evaluate_list_comprehension(const Expression::ListComprehension& e,
                                              const Record& row, const GraphStore& store) {
  auto list = evaluate_expression(*e.list, row, store, EvalMode::plain());
  if (!list) return list;
  auto items = list_elements(std::move(*list));
  // An operand that yields no elements gives an empty list, not an error.
  if (!items) return Value::of(PropertyValue::Array{});
  std::vector<Value> out;
  out.reserve(items->size());
  for (Value& item : *items) {
    // A fresh copy per element keeps one element's binding out of the next.
    Record scope = row;
    scope.insert(e.variable, std::move(item));
    if (e.filter) {
      auto keep = evaluate_expression(*e.filter, scope, store, EvalMode::plain());
      if (!keep) return keep;
      if (!is_true(*keep)) continue;
    }
    auto projected = evaluate_expression(*e.projection, scope, store, EvalMode::plain());
    if (!projected) return projected;
    out.push_back(std::move(*projected));
  }
  return Value::list(std::move(out));
}

// Counts the elements whose predicate is true, then decides by kind. There is no early exit, so an
// error on a late element fails the call even when "any" is already settled. For results true,
// null, true the count is 2 of 3: "any" holds, "all", "none" and "single" do not.
EvalResult<Value> evaluate_list_predicate(const Expression::ListPredicate& e, const Record& row,
                                          const GraphStore& store) {
  auto list = evaluate_expression(*e.list, row, store, EvalMode::plain());
  if (!list) return list;
  auto items = list_elements(std::move(*list));
  // False for every kind, unlike an empty list, where 0 == 0 makes "all" and "none" true.
  if (!items) return Value::boolean(false);
  size_t counted = 0;
  for (Value& item : *items) {
    Record scope = row;
    scope.insert(e.variable, std::move(item));
    auto r = evaluate_expression(*e.predicate, scope, store, EvalMode::plain());
    if (!r) return r;
    if (is_true(*r)) ++counted;
  }
  // Moving the elements out left the vector's size unchanged, so this is still the full count.
  size_t n = items->size();
  if (e.kind == "all") return Value::boolean(counted == n);
  if (e.kind == "any") return Value::boolean(counted > 0);
  if (e.kind == "none") return Value::boolean(counted == 0);
  if (e.kind == "single") return Value::boolean(counted == 1);
  return Value::boolean(false);
}

EvalResult<Value> evaluate_reduce(const Expression::Reduce& e, const Record& row,
                                  const GraphStore& store) {
  auto init = evaluate_expression(*e.init, row, store, EvalMode::plain());
  if (!init) return init;
  auto list = evaluate_expression(*e.list, row, store, EvalMode::plain());
  if (!list) return list;
  auto items = list_elements(std::move(*list));
  // init has not been moved from yet, so it can be returned whole.
  if (!items) return init;
  Value running = std::move(*init);
  for (Value& item : *items) {
    Record scope = row;
    // Leaves running moved-from until the assignment below refills it. Adding up 1, 2, 3 from 0
    // carries 0, 1, 3 into the rounds and ends at 6.
    scope.insert(e.accumulator, std::move(running));
    // When both names are equal the element wins.
    scope.insert(e.variable, std::move(item));
    auto next = evaluate_expression(*e.expression, scope, store, EvalMode::plain());
    if (!next) return next;
    running = std::move(*next);
  }
  return running;
}

}  // namespace kestravel
