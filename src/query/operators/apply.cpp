/*
 * Runs an inner plan again for each input row, passing the row through a cell shared with the leaf
 * of that plan. The apply fills the cell and resets the inner plan, both before the first pull of
 * a run, and then pulls until the inner plan ends. OptionalApply and CallApply keep a run open
 * between pulls with running_, whereas Foreach finishes all the runs of a row inside one next_mut.
 * The cell is emptied once it is no longer needed, and a leaf that finds it empty gives no row.
 */
#include "query/operators/apply.h"

#include <algorithm>
#include <utility>

#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/operators/joins.h"
#include "query/parser/expression_text.h"

namespace kestravel {

// The row is copied out, not moved, because the apply still needs it after the leaf has read it:
// CallApply combines it with the inner rows and OptionalApply may hand it on unmatched.
RowResult ArgumentOperator::next(const GraphStore&) {
  if (done_ || !argument_->row) return end_of_rows();
  done_ = true;
  return std::optional<Record>(*argument_->row);
}

// ---------------------------------------------------------------------------
// OptionalApplyOperator

OptionalApplyOperator::OptionalApplyOperator(OperatorPtr input, OperatorPtr inner,
                                             std::shared_ptr<ArgumentRow> argument,
                                             std::vector<std::string> null_variables,
                                             std::shared_ptr<const SlotLayout> layout)
    : input_(std::move(input)), inner_(std::move(inner)), argument_(std::move(argument)), layout_(std::move(layout)) {
  for (std::string& name : null_variables) null_variables_.emplace_back(std::move(name), layout_);
}

template <typename Pull>
RowResult OptionalApplyOperator::pull_row(const GraphStore& store, Pull&& pull_input) {
  // For input rows a and b, where the inner plan gives two rows for a and none for b, three rows
  // come out: the two for a, then b with its names set to null.
  while (true) {
    if (running_) {
      RowResult row = deeper_next(*inner_, store);
      if (!row) return row;
      if (row->has_value()) {
        answered_ = true;
        return row;
      }
      running_ = false;
      if (!answered_) {
        // The inner plan has ended, so the row can be moved out of the cell without a copy. Moving
        // leaves the optional engaged, hence the explicit reset after it.
        Record unmatched = std::move(*argument_->row);
        argument_->row.reset();
        for (const VariableSlot& name : null_variables_) name.bind(unmatched, Value::null());
        return std::optional<Record>(std::move(unmatched));
      }
    }
    RowResult input = pull_input();
    if (!input || !input->has_value()) return input;
    argument_->row = std::move(**input);
    // The leaf's done_ is still set from the run before; without this reset the inner plan would
    // end at once and the new row would wrongly count as unmatched.
    deeper_reset(*inner_);
    answered_ = false;
    running_ = true;
  }
}

RowResult OptionalApplyOperator::next(const GraphStore& store) {
  return pull_row(store, [&] { return deeper_next(*input_, store); });
}

RowResult OptionalApplyOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull_row(store, [&] { return deeper_next_mut(*input_, store, graph); });
}

void OptionalApplyOperator::reset() {
  deeper_reset(*input_);
  deeper_reset(*inner_);
  argument_->row.reset();
  answered_ = false;
  running_ = false;
}

PlanDescription OptionalApplyOperator::describe() const {
  std::string details;
  for (const VariableSlot& name : null_variables_) {
    if (!details.empty()) details += ", ";
    details += variable_as_written(name.name());
  }
  return plan_description("OptionalApply", std::move(details), deeper_describe(*input_), deeper_describe(*inner_));
}

// ---------------------------------------------------------------------------
// CallApplyOperator

CallApplyOperator::CallApplyOperator(Spec spec, std::shared_ptr<const SlotLayout> layout)
    : input_(spec.writes ? read_before_writing(std::move(spec.input)) : std::move(spec.input)),
      inner_(std::move(spec.inner)),
      argument_(std::move(spec.argument)),
      procedure_(std::move(spec.procedure)),
      writes_(spec.writes),
      layout_(std::move(layout)) {}

template <typename PullInput, typename PullInner>
RowResult CallApplyOperator::pull_row(PullInput&& pull_input, PullInner&& pull_inner) {
  while (true) {
    if (running_) {
      RowResult row = pull_inner();
      if (!row) return row;
      // The argument row is only read here, since the same input row is combined again with the
      // next inner row; it is let go when the inner plan ends.
      if (row->has_value()) return std::optional<Record>(combine_rows(*argument_->row, **row));
      running_ = false;
      argument_->row.reset();
    }
    RowResult input = pull_input();
    if (!input || !input->has_value()) return input;
    // Counted inside the loop, so a long run of input rows for which the procedure gives nothing
    // still adds steps before this pull returns.
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    argument_->row = std::move(**input);
    deeper_reset(*inner_);
    running_ = true;
  }
}

RowResult CallApplyOperator::next(const GraphStore& store) {
  return pull_row([&] { return deeper_next(*input_, store); }, [&] { return deeper_next(*inner_, store); });
}

RowResult CallApplyOperator::next_mut(GraphStore& store, std::string_view graph) {
  return pull_row([&] { return deeper_next_mut(*input_, store, graph); }, [&] { return deeper_next_mut(*inner_, store, graph); });
}

void CallApplyOperator::reset() {
  deeper_reset(*input_);
  deeper_reset(*inner_);
  argument_->row.reset();
  running_ = false;
}

PlanDescription CallApplyOperator::describe() const {
  return plan_description("CallApply", procedure_, deeper_describe(*input_), deeper_describe(*inner_));
}

// ---------------------------------------------------------------------------
// ForeachApplyOperator

ForeachApplyOperator::ForeachApplyOperator(OperatorPtr input, std::string variable, Expression list,
                                           OperatorPtr body, std::shared_ptr<ArgumentRow> argument,
                                           std::shared_ptr<const SlotLayout> layout)
    : input_(read_before_writing(std::move(input))),
      variable_(std::move(variable), layout),
      list_(std::move(list)),
      body_(std::move(body)),
      argument_(std::move(argument)),
      layout_(std::move(layout)) {}

RowResult ForeachApplyOperator::next(const GraphStore&) {
  return runtime_error("ForeachApplyOperator requires mutable store access. Use next_mut instead.");
}

BatchResult ForeachApplyOperator::next_batch(const GraphStore&, size_t) { return end_of_batches(); }

RowResult ForeachApplyOperator::next_mut(GraphStore& store, std::string_view graph) {
  RowResult input = deeper_next_mut(*input_, store, graph);
  if (!input || !input->has_value()) return input;
  auto list = evaluate_expression(list_, **input, store);
  if (!list) return std::unexpected(std::move(list.error()));
  // The elements are taken out before the first run, so the number of runs is settled here
  // whatever the body writes. Without elements the body is skipped and the input row still goes
  // on.
  std::optional<std::vector<Value>> elements = list_elements(std::move(*list));
  if (!elements) return input;
  for (Value& element : *elements) {
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    // Each element starts from a fresh copy of the input row, so nothing bound for one element
    // reaches the next and the row returned below stays untouched.
    argument_->row = **input;
    variable_.bind(*argument_->row, std::move(element));
    deeper_reset(*body_);
    while (true) {
      RowResult ran = deeper_next_mut(*body_, store, graph);
      if (!ran) return ran;
      if (!ran->has_value()) break;
    }
  }
  argument_->row.reset();
  return input;
}

void ForeachApplyOperator::reset() {
  deeper_reset(*input_);
  deeper_reset(*body_);
  argument_->row.reset();
}

PlanDescription ForeachApplyOperator::describe() const {
  return plan_description("Foreach", variable_as_written(variable_.name()) + " IN " + plan_expression_text(list_),
                          deeper_describe(*input_), deeper_describe(*body_));
}

}  // namespace kestravel
