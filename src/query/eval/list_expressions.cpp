// List comprehension, list predicates (all, any, none, single) and reduce.
// Each binds its variables once in the scope and rebinds them in place for
// every element; the caller's row is never changed or copied. Every element
// counts one step towards the call's stop check (count_query_step).
#include "query/eval/list_expressions.h"

#include <utility>

#include "query/eval/deadline.h"

namespace kestravel {
namespace {

bool is_true(const Value& v) {
  return v.is_property() && v.as_property().is_boolean() && v.as_property().as_boolean();
}

}  // namespace

EvalResult<Value> evaluate_list_comprehension(const Expression::ListComprehension& e, EvalScope& scope) {
  auto list = evaluate_nested(*e.list, scope);
  if (!list) return list;
  auto items = list_elements(std::move(*list));
  if (!items) return Value::of(PropertyValue::Array{});
  std::vector<Value> out;
  out.reserve(items->size());
  ScopedBindings bindings(scope);
  size_t slot = scope.bind(e.variable, Value::null());
  for (Value& item : *items) {
    scope.bound(slot) = std::move(item);
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    if (e.filter) {
      auto keep = evaluate_nested(*e.filter, scope);
      if (!keep) return keep;
      if (!is_true(*keep)) continue;
    }
    auto projected = evaluate_nested(*e.projection, scope);
    if (!projected) return projected;
    out.push_back(std::move(*projected));
  }
  return within_nesting(Value::list(std::move(out)));
}

EvalResult<Value> evaluate_list_predicate(const Expression::ListPredicate& e, EvalScope& scope) {
  auto list = evaluate_nested(*e.list, scope);
  if (!list) return list;
  auto items = list_elements(std::move(*list));
  if (!items) return Value::boolean(false);
  size_t counted = 0;
  ScopedBindings bindings(scope);
  size_t slot = scope.bind(e.variable, Value::null());
  for (Value& item : *items) {
    scope.bound(slot) = std::move(item);
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    auto r = evaluate_nested(*e.predicate, scope);
    if (!r) return r;
    if (is_true(*r)) ++counted;
  }
  size_t n = items->size();
  if (e.kind == "all") return Value::boolean(counted == n);
  if (e.kind == "any") return Value::boolean(counted > 0);
  if (e.kind == "none") return Value::boolean(counted == 0);
  if (e.kind == "single") return Value::boolean(counted == 1);
  return Value::boolean(false);
}

EvalResult<Value> evaluate_reduce(const Expression::Reduce& e, EvalScope& scope) {
  auto init = evaluate_nested(*e.init, scope);
  if (!init) return init;
  auto list = evaluate_nested(*e.list, scope);
  if (!list) return list;
  auto items = list_elements(std::move(*list));
  if (!items) return init;
  ScopedBindings bindings(scope);
  size_t accumulator = scope.bind(e.accumulator, std::move(*init));
  // Bound after the accumulator: when both names are equal the element wins.
  size_t element = scope.bind(e.variable, Value::null());
  for (Value& item : *items) {
    scope.bound(element) = std::move(item);
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    auto next = evaluate_nested(*e.expression, scope);
    if (!next) return next;
    scope.bound(accumulator) = std::move(*next);
  }
  return std::move(scope.bound(accumulator));
}

}  // namespace kestravel
