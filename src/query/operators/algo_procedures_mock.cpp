/*
 * Plays a called procedure by pairing output names with evaluated arguments in a single row, and
 * then ends until it is reset.
 */
#include "query/operators/algo_procedures_mock.h"

#include <utility>

#include "query/eval/evaluator.h"
#include "query/operators/apply.h"

namespace kestravel {

std::vector<std::string> mock_procedure_fields(std::string_view procedure_name, size_t arguments) {
  if (procedure_name == "test.labels") return {"label"};
  if (arguments == 2 || (procedure_name == "test.my.proc" && arguments > 2)) return {"city", "country_code"};
  return {"out"};
}

// The parameters are moved into the members first, so names_ and answers_nothing_ are worked out
// from the members; this needs procedure_name_ and arguments_ declared ahead of them.
MockProcedureOperator::MockProcedureOperator(std::string procedure_name, std::vector<Expression> arguments,
                                             std::vector<std::string> columns,
                                             std::shared_ptr<const ArgumentRow> argument)
    : procedure_name_(std::move(procedure_name)),
      arguments_(std::move(arguments)),
      argument_(std::move(argument)),
      names_(columns.empty() ? mock_procedure_fields(procedure_name_, arguments_.size()) : std::move(columns)),
      answers_nothing_(unicode_lower(procedure_name_) == "test.donothing") {}

RowResult MockProcedureOperator::next(const GraphStore& store) {
  if (done_) return end_of_rows();
  done_ = true;
  if (answers_nothing_) return end_of_rows();
  const Record empty;
  const Record& input = argument_ != nullptr && argument_->row ? *argument_->row : empty;
  Record row;
  // The names set the width of the row: for test.my.proc with three arguments and no chosen
  // columns there are two names, so the third argument is not evaluated.
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i >= arguments_.size()) {
      row.insert(names_[i], Value::null());
      continue;
    }
    EvalResult<Value> value = evaluate_expression(arguments_[i], input, store);
    if (!value) return std::unexpected(value.error());
    row.insert(names_[i], std::move(*value));
  }
  return std::optional<Record>(std::move(row));
}

}  // namespace kestravel
