/*
 * Gathers all the rows a write operator consumes before any is handed on, and brackets each row's
 * changes in an undo scope. The first write pull of ReadBeforeWriteOperator drains the input into
 * rows_ and sets read_. After that, pulls only move rows out of rows_, either singly through
 * position_ or all at once, until reset() clears the state.
 */
#include "query/operators/write_support.h"

#include <algorithm>
#include <utility>

#include "graph/store.h"
#include "query/eval/deadline.h"
#include "graph/message_text.h"

namespace kestravel {

namespace {
#ifndef NDEBUG
thread_local uint64_t g_write_failure_countdown = 0;
#endif
}  // namespace

bool arm_write_failure(uint64_t n) {
#ifdef NDEBUG
  (void)n;
  return false;
#else
  g_write_failure_countdown = n;
  return true;
#endif
}

#ifndef NDEBUG
EvalResult<void> injected_write_failure() {
  // Zero is tested before the decrement, so a disarmed counter never wraps. Armed with 2, the
  // first row takes it to 1 and passes, the second takes it to 0 and fails, and later rows pass.
  if (g_write_failure_countdown == 0 || --g_write_failure_countdown != 0) return {};
  return runtime_error("Injected write failure");
}
#endif

void RowUndo::begin(GraphStore& store) {
  // Closes the previous row's scope first, so it is no longer open when the store is asked whether
  // it is recording.
  keep();
  if (!store.recording_changes()) own_.emplace(store.open_undo());
}

void RowUndo::keep() noexcept {
  if (!own_) return;
  own_->commit();
  own_.reset();
}

void RowUndo::undo() noexcept {
  if (!own_) return;
  own_->rollback();
  own_.reset();
}

EvalResult<PropertyValue> storable_value(Value value, std::string_view key) {
  switch (value.kind()) {
    case Value::Kind::Property: return std::move(value.as_property());
    case Value::Kind::Null: return PropertyValue();
    default:
      return type_error("Property " + name_as_written(key, NameQuotes::Always) +
                        " cannot hold a node, relationship or path, nor a list or map holding one");
  }
}

ExecutionError store_error(const GraphError& error) { return ExecutionError::graph(error); }

EvalResult<void> read_whole_input(PhysicalOperator& input, GraphStore& store, std::string_view graph,
                                  std::vector<Record>& rows) {
  // The bulk result replaces `rows` rather than extending it, hence only when it is empty. A
  // disengaged result falls through to the batch loop.
  if (rows.empty()) {
    AllRowsResult taken = deeper_pull_all_mut(input, store, graph);
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (taken->has_value()) {
      if (auto going = count_query_steps((*taken)->size()); !going) return std::unexpected(std::move(going.error()));
      rows = std::move(**taken);
      return {};
    }
  }
  while (true) {
    BatchResult batch = deeper_next_batch_mut(input, store, graph, BATCH_SIZE);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (!batch->has_value()) return {};
    if (auto going = count_query_steps((*batch)->rows.size()); !going) {
      return std::unexpected(std::move(going.error()));
    }
    for (Record& row : (*batch)->rows) rows.push_back(std::move(row));
  }
}

EvalResult<void> ReadBeforeWriteOperator::read(GraphStore& store, std::string_view graph) {
  if (read_) return {};
  if (auto read = read_whole_input(*input_, store, graph, rows_); !read) return read;
  read_ = true;
  return {};
}

RowResult ReadBeforeWriteOperator::next_mut(GraphStore& store, std::string_view graph) {
  if (auto ok = read(store, graph); !ok) return std::unexpected(std::move(ok.error()));
  // Also ends the rows after pull_all_mut, which leaves rows_ empty and position_ at 0.
  if (position_ == rows_.size()) return end_of_rows();
  return std::optional<Record>(std::move(rows_[position_++]));
}

AllRowsResult ReadBeforeWriteOperator::pull_all_mut(GraphStore& store, std::string_view graph) {
  // Once a row has been moved out the full set is gone, so the bulk offer is declined and rows_
  // stays for next_mut.
  if (position_ != 0) return std::optional<std::vector<Record>>();
  if (auto ok = read(store, graph); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<Record> all;
  all.swap(rows_);
  return std::optional<std::vector<Record>>(std::move(all));
}

void ReadBeforeWriteOperator::reset() {
  deeper_reset(*input_);
  rows_.clear();
  position_ = 0;
  read_ = false;
}

}  // namespace kestravel
