/*
 * Turns each input row into one row per element of a list. next and next_mut differ only in the
 * child pull they hand to pull_row, which refills rows_ whenever it is used up. next_batch gathers
 * its rows through next, so single and batched pulls drain the same buffer in the same order.
 */
#include "query/operators/unwind.h"

#include <optional>
#include <utility>

#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/parser/ast_walk.h"
#include "query/parser/expression_text.h"

namespace kestravel {

// Members are initialised in declaration order, so variable_ reads the layout argument before
// layout_ moves it away.
UnwindOperator::UnwindOperator(Expression expression, std::string variable, OperatorPtr child,
                               std::shared_ptr<const SlotLayout> layout)
    : expression_(std::move(expression)),
      variable_(std::move(variable), layout),
      child_(std::move(child)),
      layout_(std::move(layout)) {}

template <typename Pull>
RowResult UnwindOperator::pull_row(const GraphStore& store, Pull&& pull) {
  // A loop, because a list without elements leaves rows_ done: for child rows with [] and then [1,
  // 2], the first pull reads both child rows and the second pull reads none.
  while (rows_.done()) {
    RowResult input = pull();
    if (!input || !input->has_value()) return input;
    auto value = evaluate_expression(expression_, **input, store);
    if (!value) return std::unexpected(std::move(value.error()));
    // The row is moved into the buffer only now, since the evaluation above reads it.
    rows_.fill_from_list(std::move(**input), variable_, std::move(*value));
  }
  if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
  return std::optional<Record>(rows_.take());
}

RowResult UnwindOperator::next(const GraphStore& store) {
  return pull_row(store, [&] { return deeper_next(*child_, store); });
}

RowResult UnwindOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull_row(store, [&] { return deeper_next_mut(*child_, store, graph); });
}

BatchResult UnwindOperator::next_batch(const GraphStore& store, size_t n) {
  if (n == 0) return end_of_batches();
  RecordBatch batch;
  while (batch.rows.size() < n) {
    RowResult row = next(store);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value()) break;
    batch.rows.push_back(std::move(**row));
  }
  if (batch.rows.empty()) return end_of_batches();
  batch.columns.push_back(variable_.name());
  return std::optional<RecordBatch>(std::move(batch));
}

bool UnwindOperator::reads_store() const {
  // A pattern inside the expression reads the store even when the child does not.
  return deeper_reads_store(*child_) || has_pattern_expression(expression_);
}

void UnwindOperator::reset() {
  deeper_reset(*child_);
  rows_.clear();
}

bool UnwindOperator::rearm() {
  rows_ = {};
  return deeper_rearm(*child_);
}

PlanDescription UnwindOperator::describe() const {
  std::string details = plan_expression_text(expression_);
  details += " AS ";
  details += variable_as_written(variable_.name());
  return plan_description("Unwind", std::move(details), deeper_describe(*child_));
}

}  // namespace kestravel
