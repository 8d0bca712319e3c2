#include "query/operators/algo_procedures_mock.h"

#include <utility>

#include "query/eval/evaluator.h"

namespace kestravel {

namespace {

std::vector<std::string> output_names(std::vector<std::string> columns, size_t arguments) {
  if (!columns.empty()) return columns;
  if (arguments == 2) return {"city", "country_code"};
  return {"out"};
}

}  // namespace

MockProcedureOperator::MockProcedureOperator(std::string procedure_name, std::vector<Expression> arguments,
                                             std::vector<std::string> columns)
    : procedure_name_(std::move(procedure_name)),
      arguments_(std::move(arguments)),
      names_(output_names(std::move(columns), arguments_.size())),
      answers_nothing_(unicode_lower(procedure_name_) == "test.donothing") {}

RowResult MockProcedureOperator::next(const GraphStore& store) {
  if (done_) return end_of_rows();
  done_ = true;
  if (answers_nothing_) return end_of_rows();
  const Record empty;
  Record row;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i >= arguments_.size()) {
      row.insert(names_[i], Value::null());
      continue;
    }
    EvalResult<Value> value = evaluate_expression(arguments_[i], empty, store);
    if (!value) return std::unexpected(value.error());
    row.insert(names_[i], std::move(*value));
  }
  return std::optional<Record>(std::move(row));
}

}  // namespace kestravel
