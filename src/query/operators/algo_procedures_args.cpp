/*
 * Turns the argument expressions of one procedure call into checked values, walking the
 * signature's positions in order and stopping at the first error. Plain arguments land in a slot
 * per position, while option maps are merged into one shared map. The accessors then read the
 * slots, giving an empty result for a position that was left out.
 */
#include "query/operators/algo_procedures_args.h"

#include <algorithm>
#include <utility>

#include "query/eval/evaluator.h"
#include "query/eval/value_text.h"

namespace kestravel {

EvalResult<ProcedureArguments> ProcedureArguments::evaluate(const ProcedureSignature& signature,
                                                            const std::vector<Expression>& expressions,
                                                            const Record& row, const GraphStore& store) {
  const std::span<const ArgumentSpec> specs = signature.arguments;
  const auto options_at = std::find_if(specs.begin(), specs.end(),
                                       [](const ArgumentSpec& spec) { return spec.kind == ArgumentKind::Options; });
  const ArgumentSpec* options_spec = options_at == specs.end() ? nullptr : &*options_at;
  ProcedureArguments out;
  out.values_.resize(specs.size());
  // Bounded by the signature, not the call, so surplus expressions are never evaluated.
  for (size_t i = 0; i < specs.size(); ++i) {
    const bool required = i < signature.required;
    if (i >= expressions.size()) {
      if (required) return runtime_error(missing_refusal(signature.name, ArgumentPlace::Argument, specs[i]));
      continue;
    }
    EvalResult<Value> value = evaluate_expression(expressions[i], row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_null()) {
      if (required) {
        return runtime_error(
            wrong_kind_refusal(signature.name, ArgumentPlace::Argument, specs[i], shown_value(*value)));
      }
      continue;
    }
    // Nodes, relationships and paths stop here, since as_property() below needs a property value.
    if (!value->is_property()) {
      return runtime_error(
          wrong_kind_refusal(signature.name, ArgumentPlace::Argument, specs[i], shown_value(*value)));
    }
    const PropertyValue& given = value->as_property();
    // With options_anywhere, a map in position 0 is checked against the options spec instead of
    // that position's own, and slot 0 stays empty.
    const bool options_here = signature.options_anywhere && options_spec != nullptr && given.is_map();
    const ArgumentSpec& spec = options_here ? *options_spec : specs[i];
    auto checked = check_argument(signature.name, ArgumentPlace::Argument, spec, given);
    if (!checked) return runtime_error(std::move(checked.error()));
    if (spec.kind == ArgumentKind::Options) {
      // Merges key by key: {iterations: 5, damping: 0.5} followed by {iterations: 7} leaves
      // iterations 7 and damping 0.5.
      for (auto& [key, option] : checked->as_map()) out.options_.insert_or_assign(key, std::move(option));
      continue;
    }
    out.values_[i] = std::move(*checked);
  }
  return out;
}

// The pointer refers into values_, so it must not outlive this object.
const PropertyValue* ProcedureArguments::at(size_t i) const {
  return i < values_.size() && values_[i] ? &*values_[i] : nullptr;
}

std::optional<std::string_view> ProcedureArguments::text(size_t i) const {
  const PropertyValue* v = at(i);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// A given 0 comes back as 0, distinct from nullopt for a position left out or holding another
// kind.
std::optional<int64_t> ProcedureArguments::integer(size_t i) const {
  const PropertyValue* v = at(i);
  if (v == nullptr || !v->is_integer()) return std::nullopt;
  return v->as_integer();
}

}  // namespace kestravel
