// The physical operator interface and its pull protocol.
//
// A statement runs as a tree of operators; the executor pulls rows out of
// the root until the root reports its end. Every operator owns its children
// (std::unique_ptr) and keeps its own progress between pulls, so a pull
// continues where the previous one stopped.
//
// Results. A row pull gives a row, the end (an empty optional) or an
// ExecutionError; a batch pull gives a RecordBatch of at least one row, the
// end or an error. Rules every operator keeps:
//   - The end is final: once returned, every further pull returns the end
//     and does nothing else until reset() (a vector search that ended before
//     searching is the one exception, see scans.h).
//   - A batch holds at least 1 and at most n rows (FilterOperator may hand
//     on more, see filter_project.h). A short batch does not announce the
//     end; the following pull returns it.
//   - An error ends the pull; the rows collected for it are dropped. Nobody
//     pulls an operator again after an error.
//   - reset() resets the children (deeper_reset, below) and rewinds the
//     operator's own buffers and positions; each operator's header says
//     what it keeps.
//
// Read and write pulls. The read executor pulls with next_batch, the write
// executor with next_batch_mut (the store writable, the graph name for the
// store's change events). Read operators pull their children read-only
// whichever way they are pulled, unless their header says they pass the
// write pull down.
//
// Rows and slots. The planner numbers every variable a plan binds in one
// SlotLayout (eval/value.h) shared by all rows of the plan; operators are
// given the layout when they are built, resolve their names to slots then,
// and read and write slots by number while running. An operator built
// without a layout makes rows that hold every name in Record::bindings.
// Either way Record::get(name) finds the binding, so expressions evaluate
// alike on both kinds of row.
//
// Nothing throws; nothing here takes a lock; everything runs on the calling
// thread, under the client's store lock.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "query/eval/value.h"
#include "query/grammar/stack_guard.h"

namespace kestravel {
class PhysicalOperator;
}  // namespace kestravel

// Operators own their inputs (std::unique_ptr), so destroying a chain of
// operators would recurse as deep as the chain is long. Deleting one through
// std::unique_ptr<PhysicalOperator> therefore frees the whole tree in a
// loop: the inputs an operator's destructor releases meanwhile are set aside
// and deleted one after the other, so a chain of any length is freed on any
// thread's stack (operator.cpp).
template <>
struct std::default_delete<kestravel::PhysicalOperator> {
  constexpr default_delete() noexcept = default;
  template <typename U>
    requires std::is_convertible_v<U*, kestravel::PhysicalOperator*>
  default_delete(const std::default_delete<U>&) noexcept {}
  void operator()(kestravel::PhysicalOperator* op) const noexcept;
};

namespace kestravel {

class GraphStore;
class VectorIndexError;

// A vector index's failure as the statement's: memory that ran out as
// ExecutionError::out_of_memory() (the statement is taken back whole, as
// for any other), any other failure as a GraphError of the index error's
// text. The one rule of every operator that calls a vector index.
ExecutionError vector_index_failure(const VectorIndexError& error);

// Rows the executors ask for per batch pull, and that the materialising
// operators ask their children for.
inline constexpr size_t BATCH_SIZE = 1024;

// The unit of the batch pulls.
struct RecordBatch {
  // The rows in output order; never empty.
  std::vector<Record> rows;
  // Informational; no operator and no executor reads it.
  std::vector<std::string> columns;
};

// An operator's EXPLAIN view.
struct PlanDescription {
  std::string name;
  // One line of operator text; empty when the operator shows none.
  std::string details;
  // The children's descriptions in child order.
  std::vector<PlanDescription> children;

  friend bool operator==(const PlanDescription&, const PlanDescription&) = default;
};

// A description made of its children's, which are moved in (a braced list
// of them would copy each child's whole subtree, at every level of a chain).
template <typename... Children>
PlanDescription plan_description(std::string name, std::string details, Children&&... children) {
  PlanDescription d{std::move(name), std::move(details), {}};
  d.children.reserve(sizeof...(children));
  (d.children.push_back(std::forward<Children>(children)), ...);
  return d;
}

// A row, or the end (nullopt), or an error.
using RowResult = EvalResult<std::optional<Record>>;
// A batch, or the end (nullopt), or an error.
using BatchResult = EvalResult<std::optional<RecordBatch>>;
// Every row still to come at once, or nullopt (see pull_all_mut), or an
// error.
using AllRowsResult = EvalResult<std::optional<std::vector<Record>>>;

inline RowResult end_of_rows() { return std::optional<Record>(); }
inline BatchResult end_of_batches() { return std::optional<RecordBatch>(); }

class PhysicalOperator {
 public:
  virtual ~PhysicalOperator() = default;

  // One row read-only.
  virtual RowResult next(const GraphStore& store) = 0;
  // At least 1 and at most n rows read-only. Default: up to n calls of
  // next(); the end at once for n = 0; empty `columns`.
  virtual BatchResult next_batch(const GraphStore& store, size_t n);
  // As next_batch on the write path. Default: the same loop over next_mut.
  virtual BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n);
  // One row on the write path. Default: next(store).
  virtual RowResult next_mut(GraphStore& store, std::string_view graph);
  // On the write path, from an operator that builds every row it hands out
  // before the first (one that reads its input whole): all of them at once,
  // in order, the same rows and the same error that pulling them one at a
  // time gives, and the operator is then at its end. So a reader that
  // reads its input whole takes the rows without moving them one by one
  // into a list of its own. Nullopt, with nothing pulled, from any other
  // operator and once a row was handed out. Default: nullopt.
  virtual AllRowsResult pull_all_mut(GraphStore& store, std::string_view graph);
  // Rows the operator holds built and hands out on its next pulls before it
  // reads its input again (the rest of an unwound list), so that a reader
  // collecting rows can make room for them at once. Default: 0.
  virtual size_t rows_buffered() const { return 0; }
  // Rewinds the operator (children first).
  virtual void reset() = 0;
  // Puts the operator, children first, back in the state it was built in,
  // dropping whatever it collected or kept (reset() may keep it), so that
  // the same tree can run the statement again, on the store as it is then.
  // False when the operator cannot, or one of its children cannot: such a
  // tree is not run again. Default: false.
  virtual bool rearm() { return false; }
  // True when the operator changes the store or the schema; informational.
  virtual bool is_mutating() const = 0;
  // False only when pulling the operator (its children included) reads
  // nothing of the store: its rows come from values alone (one empty row,
  // a list unwound from a parameter). A writer reads such an input as it
  // goes instead of reading it whole first. Default: true.
  virtual bool reads_store() const { return true; }
  // Default: "Unknown", no details, no children.
  virtual PlanDescription describe() const;

 protected:
  PhysicalOperator() = default;
  PhysicalOperator(const PhysicalOperator&) = delete;
  PhysicalOperator& operator=(const PhysicalOperator&) = delete;
};

using OperatorPtr = std::unique_ptr<PhysicalOperator>;

// Every step one operator deeper down the tree goes through deeper(): the
// pulls of an input (of whichever kind, of any operator: a chain, a join's
// two inputs, an apply's inner plan), its description, its reset, its
// rearm and the questions asked of it. Once the thread's stack runs low a
// pull is refused with the stack_refusal text (stack_guard.h) and the other
// steps answer as each says below, so that a tree of operators of any depth
// ends in an error on any thread rather than overflow its stack. Operators
// never call these operations of their inputs directly, only through the
// deeper_* functions below.
[[gnu::noinline]] std::unexpected<ExecutionError> chain_too_deep();

// The one guard: `step` (one operation of an input) runs while the stack
// has room, else `refused` is returned.
template <typename Step, typename Refused>
[[gnu::always_inline]] inline auto deeper(Step&& step, Refused&& refused) -> decltype(step()) {
  if (stack_floor().reached()) return refused();
  return step();
}

inline RowResult deeper_next(PhysicalOperator& input, const GraphStore& store) {
  return deeper([&] { return input.next(store); }, chain_too_deep);
}
inline RowResult deeper_next_mut(PhysicalOperator& input, GraphStore& store, std::string_view graph) {
  return deeper([&] { return input.next_mut(store, graph); }, chain_too_deep);
}
inline BatchResult deeper_next_batch(PhysicalOperator& input, const GraphStore& store, size_t n) {
  return deeper([&] { return input.next_batch(store, n); }, chain_too_deep);
}
inline BatchResult deeper_next_batch_mut(PhysicalOperator& input, GraphStore& store, std::string_view graph,
                                         size_t n) {
  return deeper([&] { return input.next_batch_mut(store, graph, n); }, chain_too_deep);
}
inline AllRowsResult deeper_pull_all_mut(PhysicalOperator& input, GraphStore& store, std::string_view graph) {
  return deeper([&] { return input.pull_all_mut(store, graph); }, chain_too_deep);
}

// The description of an input, one operator deeper: once the thread's stack
// runs low, a stand-in named kDescriptionTooDeep, which render_plan refuses
// with the stack_refusal text.
inline constexpr std::string_view kDescriptionTooDeep = "(nested too deeply for this thread's stack)";
inline PlanDescription deeper_describe(const PhysicalOperator& input) {
  return deeper([&] { return input.describe(); },
                [] { return PlanDescription{std::string(kDescriptionTooDeep), {}, {}}; });
}

// Resets an input. A reset cannot be refused: where the stack runs low, the
// inputs met from there on are set aside and reset one after the other in
// a loop once the operator being reset has rewound itself (operator.cpp),
// so a tree of any depth is reset on any thread's stack. An operator's own
// rewind never depends on its inputs' state, so the order does not matter.
void deeper_reset(PhysicalOperator& input);

// Whether an input changes the store (is_mutating) or reads it
// (reads_store): true, the answer that never skips a step, where the stack
// runs low.
inline bool deeper_is_mutating(const PhysicalOperator& input) {
  return deeper([&] { return input.is_mutating(); }, [] { return true; });
}
inline bool deeper_reads_store(const PhysicalOperator& input) {
  return deeper([&] { return input.reads_store(); }, [] { return true; });
}

// Rearms an input (PhysicalOperator::rearm): false, the tree then not being
// run again, where the stack runs low.
inline bool deeper_rearm(PhysicalOperator& input) {
  return deeper([&] { return input.rearm(); }, [] { return false; });
}

// A variable an operator binds or reads, resolved to its slot in the plan's
// layout when the operator is built. Rows made with that layout are read
// and written by slot, any other row by name. The layout must outlive the
// VariableSlot (the operator holding both keeps the layout).
class VariableSlot {
 public:
  VariableSlot(std::string name, const std::shared_ptr<const SlotLayout>& layout)
      : name_(std::move(name)), layout_(layout.get()) {
    if (layout_ != nullptr) slot_ = layout_->find(name_);
  }

  const std::string& name() const { return name_; }

  // Binds the variable in the row, replacing an earlier binding.
  void bind(Record& row, Value value) const {
    if (slot_ && row.layout() == layout_) {
      row.set_slot(*slot_, std::move(value));
    } else {
      bind_by_name(row, std::move(value));
    }
  }
  // The variable's slot when the row was made with the operator's layout
  // (then Record::slot and Record::set_slot serve), else nullptr; valid as
  // long as the VariableSlot.
  [[gnu::always_inline]] const uint32_t* slot_in(const Record& row) const {
    return slot_ && row.layout() == layout_ ? &*slot_ : nullptr;
  }
  // The variable's value in the row, or nullptr.
  [[gnu::always_inline]] const Value* read(const Record& row) const {
    if (slot_ && row.layout() == layout_) return row.slot(*slot_);
    return row.get(name_);
  }

 private:
  void bind_by_name(Record& row, Value value) const;

  std::string name_;
  const SlotLayout* layout_;
  std::optional<uint32_t> slot_;
};

}  // namespace kestravel
