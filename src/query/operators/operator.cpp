#include "query/operators/operator.h"

#include <utility>
#include <vector>

#include "vector/manager.h"


namespace kestravel {

ExecutionError vector_index_failure(const VectorIndexError& error) {
  if (error.kind() == VectorIndexError::Kind::OutOfMemory) return ExecutionError::out_of_memory();
  return ExecutionError::graph(error.to_string());
}

namespace {

// The default batch body over a row pull.
template <typename Pull>
BatchResult batch_of_rows(size_t n, Pull&& pull) {
  if (n == 0) return end_of_batches();
  RecordBatch batch;
  batch.rows.reserve(n);
  while (batch.rows.size() < n) {
    RowResult row = pull();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value()) break;
    batch.rows.push_back(std::move(**row));
  }
  if (batch.rows.empty()) return end_of_batches();
  return std::optional<RecordBatch>(std::move(batch));
}

}  // namespace

}  // namespace kestravel

void std::default_delete<kestravel::PhysicalOperator>::operator()(kestravel::PhysicalOperator* op) const noexcept {
  // An operator's inputs are deleted inside its destructor, before the rest
  // of its members (its layout among them): the rows an input still holds
  // go before the layout they were made with. Where the thread's stack runs
  // low, a chain deeper than the stack goes on in a loop instead: the inputs
  // met from there on are set aside and deleted once the operator being
  // deleted is gone (their rows' layouts are then kept by the plan's other
  // holders, or by nobody: a row only counts itself in its layout in debug
  // builds).
  thread_local std::vector<kestravel::PhysicalOperator*>* pending = nullptr;
  if (op == nullptr) return;
  if (pending != nullptr) {
    try {
      pending->push_back(op);
      return;
    } catch (...) {
      // No room to set it aside: delete it here (its own inputs are still
      // set aside, so this goes one level deeper only).
    }
    delete op;
    return;
  }
  if (!kestravel::stack_floor().reached()) {
    delete op;
    return;
  }
  std::vector<kestravel::PhysicalOperator*> set_aside;
  pending = &set_aside;
  delete op;
  while (!set_aside.empty()) {
    kestravel::PhysicalOperator* next = set_aside.back();
    set_aside.pop_back();
    delete next;
  }
  pending = nullptr;
}

namespace kestravel {

std::unexpected<ExecutionError> chain_too_deep() { return runtime_error(stack_refusal("chain of operators", 0)); }

void deeper_reset(PhysicalOperator& input) {
  // The inputs set aside while a reset below the floor runs (null: none
  // runs on this thread).
  thread_local std::vector<PhysicalOperator*>* pending = nullptr;
  if (!stack_floor().reached()) {
    input.reset();
    return;
  }
  if (pending != nullptr) {
    pending->push_back(&input);
    return;
  }
  std::vector<PhysicalOperator*> set_aside;
  // Put back on every way out, a failed allocation's exception included.
  struct Pending {
    explicit Pending(std::vector<PhysicalOperator*>* list) { pending = list; }
    ~Pending() { pending = nullptr; }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
  } scope(&set_aside);
  input.reset();
  while (!set_aside.empty()) {
    PhysicalOperator* next = set_aside.back();
    set_aside.pop_back();
    next->reset();
  }
}

BatchResult PhysicalOperator::next_batch(const GraphStore& store, size_t n) {
  return batch_of_rows(n, [&] { return next(store); });
}

BatchResult PhysicalOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  return batch_of_rows(n, [&] { return next_mut(store, graph); });
}

RowResult PhysicalOperator::next_mut(GraphStore& store, std::string_view /*graph*/) {
  return next(static_cast<const GraphStore&>(store));
}

AllRowsResult PhysicalOperator::pull_all_mut(GraphStore& /*store*/, std::string_view /*graph*/) {
  return std::optional<std::vector<Record>>();
}

PlanDescription PhysicalOperator::describe() const { return {"Unknown", "", {}}; }

void VariableSlot::bind_by_name(Record& row, Value value) const { row.insert(name_, std::move(value)); }

}  // namespace kestravel
