#include "query/operators/algo_procedures_args.h"

#include "query/eval/evaluator.h"

namespace kestravel {

ProcedureArguments ProcedureArguments::evaluate(const std::vector<Expression>& expressions,
                                                const GraphStore& store) {
  ProcedureArguments out;
  out.values_.reserve(expressions.size());
  const Record empty;
  for (const Expression& expression : expressions) {
    EvalResult<Value> value = evaluate_expression(expression, empty, store);
    if (value && value->is_property()) {
      out.values_.emplace_back(std::move(value->as_property()));
    } else {
      out.values_.emplace_back(std::nullopt);
    }
  }
  return out;
}

const PropertyValue* ProcedureArguments::at(size_t i) const {
  if (i >= values_.size() || !values_[i]) return nullptr;
  return &*values_[i];
}

std::optional<std::string_view> ProcedureArguments::text(size_t i) const {
  const PropertyValue* v = at(i);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<int64_t> ProcedureArguments::integer(size_t i) const {
  const PropertyValue* v = at(i);
  if (v == nullptr || !v->is_integer()) return std::nullopt;
  return v->as_integer();
}

const PropertyMap* ProcedureArguments::map(size_t i) const {
  const PropertyValue* v = at(i);
  return v != nullptr && v->is_map() ? &v->as_map() : nullptr;
}

}  // namespace kestravel
