// What the write operators share: the undo record that makes the writes of
// one row all-or-nothing, and the reading of written values and targets out
// of a row.
//
// Every change goes through the store's own write operations (create_node_with,
// set_node_property, add_label, ...), which keep the label index, property
// indexes, unique constraints, vector indexes, columns and catalog in step
// and check everything before their first change. A row usually makes
// several such changes; when a later one fails, RowUndo takes the earlier
// ones back, so the row leaves nothing half-made.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/ids.h"
#include "graph/node.h"
#include "graph/property.h"
#include "query/eval/value.h"
#include "query/operators/operator.h"

namespace kestravel {

class GraphStore;
class GraphError;

// The changes of one row, in the order made, so that they can be taken back
// in reverse order. Record each change just before (snapshots) or just
// after (creations) making it. Deletions are never recorded: the operators
// that delete check everything first and delete last.
class RowUndo {
 public:
  // A node or relationship created for the row.
  void created_node(NodeId id) { steps_.push_back({Step::Kind::CreatedNode, id.value, {}, {}}); }
  void created_edge(EdgeId id) { steps_.push_back({Step::Kind::CreatedEdge, id.value, {}, {}}); }
  // The labels and properties of an existing node (the properties of an
  // existing relationship) before a change to them; a missing entity
  // records nothing.
  void before_node_change(const GraphStore& store, NodeId id);
  void before_edge_change(const GraphStore& store, EdgeId id);

  // Takes every recorded change back, newest first, and forgets them.
  // Failures of the store while undoing are ignored (the values put back
  // were held before, so the store accepts them).
  void undo(GraphStore& store, std::string_view graph);
  // Forgets the recorded changes (the row succeeded).
  void clear() { steps_.clear(); }
  bool empty() const { return steps_.empty(); }

 private:
  struct Step {
    enum class Kind : uint8_t { CreatedNode, CreatedEdge, NodeBefore, EdgeBefore };
    Kind kind;
    uint64_t id;
    PropertyMap properties;    // NodeBefore, EdgeBefore
    std::vector<Label> labels;  // NodeBefore
  };
  std::vector<Step> steps_;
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
  bool is_mutating() const override { return input_->is_mutating(); }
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
  RowResult row = input.next_mut(store, graph);
  if (!row || !row->has_value()) return row;
  undo.clear();
  if (EvalResult<void> ok = write(**row); !ok) {
    undo.undo(store, graph);
    return std::unexpected(std::move(ok.error()));
  }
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
  void reset() override { input_->reset(); }
  bool is_mutating() const final { return true; }

 protected:
  explicit RowWriteOperator(OperatorPtr input) : input_(read_before_writing(std::move(input))) {}

  // The row's writes, each recorded in `undo` so that a failure takes the
  // earlier ones back.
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
