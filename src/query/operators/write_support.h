// What the write operators share: the undo record that makes the writes of
// one row all-or-nothing, and the reading of written values and targets out
// of a row.
//
// Every change goes through the store's own write operations (create_node_with,
// set_node_property, add_label, ...), which keep the label index, property
// indexes, unique constraints, vector indexes, columns and catalog in step
// and check everything before their first change. A row usually makes
// several such changes; when a later one fails, the store's undo takes the
// earlier ones back (RowUndo), so the row leaves nothing half-made.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/ids.h"
#include "graph/node.h"
#include "graph/property.h"
#include "graph/store.h"
#include "query/eval/value.h"
#include "query/operators/operator.h"

namespace kestravel {

class GraphStore;
class GraphError;

// Makes the writes of one row all-or-nothing through the store's undo (see
// GraphStore::open_undo), which records the state before the first change
// of each (record, property), (node, label) and record in a scope, and
// nothing for later changes of the same: so what a row's undo holds follows
// the records and properties it writes, not the number of its items (a SET
// of ten thousand items on one node records ten thousand values, not a copy
// of the node's properties per item).
//   - While the store records a statement's changes (the write executor
//     opens a scope per statement), a row that fails fails its statement,
//     and the statement's scope takes the row back with the rest: the row
//     opens no scope of its own and undo() does nothing, so a statement
//     records each (record, property) once however many rows write it.
//   - Otherwise (operators run on their own), begin() opens a scope for the
//     row, undo() takes it back and keep() (or the next begin()) keeps it.
// Every caller that fails a row after undo() returns the failure.
// A RowUndo must not outlive its store while a row's scope is open.
class RowUndo {
 public:
  // Starts a row, keeping the previous row's changes.
  void begin(GraphStore& store);
  // Keeps the row's changes.
  void keep() noexcept;
  // Takes the row's changes back (see above).
  void undo() noexcept;

 private:
  std::optional<ChangeUndo> own_;
};

// Appends every row of the input (pulled with next_batch_mut, or taken at
// once with pull_all_mut when `rows` is empty and the input offers it) to
// `rows`, counting them as query steps; the input's first error is returned
// (the rows read so far stay in `rows`).
EvalResult<void> read_whole_input(PhysicalOperator& input, GraphStore& store, std::string_view graph,
                                  std::vector<Record>& rows);

// The input of a write operator, read to its end before the first row is
// handed on (on the write path), so that a clause's reads never see its own
// writes: an expansion walking a node's relationships while the clause adds
// relationships to that node would otherwise never end, and a scan could
// meet the nodes the clause creates. Read pulls pass straight through.
// Inside a write operator it is invisible in EXPLAIN (describe() is the
// input's). The planner also puts one, `shown` ("Eager", the input as
// child), between updating clauses and the first clause that reads after
// them, so that every row's writes are done before any row is read on.
// reset() resets the input and drops the rows read.
class ReadBeforeWriteOperator final : public PhysicalOperator {
 public:
  explicit ReadBeforeWriteOperator(OperatorPtr input, bool shown = false)
      : input_(std::move(input)), shown_(shown) {}

  RowResult next(const GraphStore& store) override { return deeper_next(*input_, store); }
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  AllRowsResult pull_all_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return deeper_is_mutating(*input_); }
  PlanDescription describe() const override {
    if (shown_) return plan_description("Eager", "", deeper_describe(*input_));
    return deeper_describe(*input_);
  }

 private:
  // Reads the input whole, once.
  EvalResult<void> read(GraphStore& store, std::string_view graph);

  OperatorPtr input_;
  bool shown_;
  std::vector<Record> rows_;
  size_t position_ = 0;
  bool read_ = false;
};

// The input wrapped so that it is read to its end before writing starts;
// `shown` in EXPLAIN as "Eager". An input that reads nothing of the store
// (reads_store()) cannot see the writes and is not wrapped, unless shown.
inline OperatorPtr read_before_writing(OperatorPtr input, bool shown = false) {
  if (!shown && !input->reads_store()) return input;
  return std::make_unique<ReadBeforeWriteOperator>(std::move(input), shown);
}

// Tests: a failure injected into the write path, so that tests can check
// that a statement failing after some of its writes leaves nothing behind.
// arm_write_failure(n) makes the n-th row written on the calling thread from
// now on fail, after its writes, with the RuntimeError "Injected write
// failure" (0 disarms; the countdown disarms itself when it fires). Rows
// are counted where each write operator finishes one (write_row, MERGE,
// the relationship CREATE loop, CREATE of a single row, each entity
// DELETE removes). Debug builds only: in release builds (NDEBUG) arming
// does nothing and returns false, and the check costs nothing.
bool arm_write_failure(uint64_t n);
#ifdef NDEBUG
inline EvalResult<void> injected_write_failure() { return {}; }
#else
// The injected failure when this row is the one armed for, else success.
EvalResult<void> injected_write_failure();
#endif

// Pulls one row from the input (next_mut) and runs `write` (Record& ->
// EvalResult<void>) on it with a cleared undo record; when it fails, its
// changes are taken back and the error is returned. The input's end and
// errors pass unchanged.
template <typename Write>
RowResult write_row(PhysicalOperator& input, GraphStore& store, std::string_view graph, RowUndo& undo,
                    Write&& write) {
  RowResult row = deeper_next_mut(input, store, graph);
  if (!row || !row->has_value()) return row;
  undo.begin(store);
  if (EvalResult<void> ok = write(**row); !ok) {
    undo.undo();
    return std::unexpected(std::move(ok.error()));
  }
  undo.keep();
  if (EvalResult<void> injected = injected_write_failure(); !injected) {
    return std::unexpected(std::move(injected.error()));
  }
  return row;
}

// The operators that change the store once per input row and hand the row
// on (per-row CREATE, per-row MERGE, SET, REMOVE, FOREACH): the input is
// read to its end before the first write (ReadBeforeWriteOperator), and each
// row's writes are all-or-nothing (write_row). A subclass gives write_one,
// its read pull and describe(); reset() resets the input.
class RowWriteOperator : public PhysicalOperator {
 public:
  RowResult next_mut(GraphStore& store, std::string_view graph) override {
    return write_row(*input_, store, graph, undo_,
                     [&](Record& row) { return write_one(store, graph, row, undo_); });
  }
  void reset() override { deeper_reset(*input_); }
  bool is_mutating() const final { return true; }

 protected:
  explicit RowWriteOperator(OperatorPtr input) : input_(read_before_writing(std::move(input))) {}

  // The row's writes (a failure takes the earlier ones back: `undo`).
  virtual EvalResult<void> write_one(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) = 0;

  PhysicalOperator& input() const { return *input_; }

 private:
  OperatorPtr input_;
  RowUndo undo_;
};

// The property value a SET, CREATE or MERGE writes under `key` for an
// evaluated value: the value of a Property, Null for Value::Null. A node,
// relationship, path, or a list or map holding one cannot be stored: the
// TypeError "Property '{key}' cannot hold a node, relationship or path, nor
// a list or map holding one".
EvalResult<PropertyValue> storable_value(Value value, std::string_view key);

// The error of a failed store write, "Graph error: {store text}".
ExecutionError store_error(const GraphError& error);

}  // namespace kestravel
