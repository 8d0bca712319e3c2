// FilterOperator and ProjectOperator: the streaming operators over one
// child. One input row gives at most one output row; neither keeps rows
// between pulls. Both pass the kind of pull they receive down to the child
// (next_mut pulls the child with next_mut), report is_mutating() false
// whatever the child is, and pass the child's errors up unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/ids.h"
#include "graph/storage/columnar.h"
#include "graph/node.h"
#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

class NodeScanOperator;

// Passes on the child's rows for which the predicate holds, unchanged and
// without copying them. The test is evaluate_predicate: a Boolean gives
// itself, either null drops the row, any other value fails the pull with
// the TypeError "Predicate must evaluate to boolean"; an evaluation error
// fails the pull.
//
// next_batch(n): the end at once for n = 0; otherwise pulls child batches
// of n rows, keeps the passing rows, and returns them once at least n are
// held or the child ends; the last child batch is taken whole, so a batch
// may hold up to 2n - 1 rows. next_batch_mut is the default loop over
// next_mut.
//
// A predicate of the form `v.key <op> integer` (either operand order; =,
// <>, <, <=, >, >=) is decided on a whole batch against the key's column,
// looked up again only when the column store's generation changes (a
// column added or dropped by a write between pulls): a row whose v is a
// node holding an Integer there is answered by compare_integers, which the
// evaluator's own quick condition uses; every other row goes through
// evaluate_predicate. When the child is the NodeScanOperator of v, the
// batch pull takes the scan's ids (NodeScanOperator::next_ids) and makes
// the scan's row only for the ids the column keeps or leaves undecided:
// the same rows, batches and errors as testing the scan's batches.
// EXPLAIN: "Filter" with the predicate's text.
class FilterOperator final : public PhysicalOperator {
 public:
  FilterOperator(Expression predicate, OperatorPtr child,
                 std::shared_ptr<const SlotLayout> layout = nullptr);
  ~FilterOperator() override;

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override { deeper_reset(*child_); }
  bool rearm() override {
    column_ = nullptr;
    column_generation_.reset();
    return deeper_rearm(*child_);
  }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

  // The condition decided against a column, when the predicate has that
  // form.
  struct ColumnCondition;

 private:
  // Keeps the passing rows of `rows`, in order; the first failing test is
  // the error.
  EvalResult<void> keep_passing(std::vector<Record>& rows, const GraphStore& store);
  // The same for ids of the child scan: appends the scan's rows of the
  // passing ids to `out`, in order.
  EvalResult<void> keep_scanned(std::span<const NodeId> ids, std::vector<Record>& out,
                                const GraphStore& store);
  // Turns the Read verdicts of nodes_ into Keep, Drop or Evaluate by the
  // column.
  void decide_nodes(const GraphStore& store);
  EvalResult<bool> passes(const Record& row, const GraphStore& store);
  // The condition's column in the store's node columns, or nullptr; found
  // again only when the column store's generation has changed.
  const Column* condition_column(const GraphStore& store);

  Expression predicate_;
  OperatorPtr child_;
  std::shared_ptr<const SlotLayout> layout_;
  std::unique_ptr<ColumnCondition> condition_;
  // The child when it is the scan of the condition's variable, or nullptr.
  NodeScanOperator* scan_ = nullptr;
  const Column* column_ = nullptr;
  std::optional<uint64_t> column_generation_;  // of column_; none before the first look-up
  // Scratch of keep_passing, kept to spare an allocation per batch.
  enum class Verdict : uint8_t { Evaluate, Read, Keep, Drop };
  struct BoundNode {
    NodeId id;
    const Node* copy;  // the row's record copy, or nullptr
  };
  std::vector<Verdict> verdicts_;
  std::vector<BoundNode> nodes_;
  std::vector<const int64_t*> cells_;  // the Integer cell of nodes_[i] in the column, or nullptr
};

// Turns every child row into a new row binding each item's output name to
// the item's value (evaluate_expression in the projection mode: a bare
// node or relationship reference becomes its record). Nothing of the input
// row survives unless an item names it; of two items with one name the
// later wins. The first failing item fails the pull (later items are not
// evaluated). next_batch pulls exactly one child batch of n and returns as
// many rows, `columns` the output names in item order; next_batch_mut is
// the default loop over next_mut.
// EXPLAIN: "Project" with the items joined by ", ", each its output name
// when the expression's text is that name, else "{text} AS {name}".
class ProjectOperator final : public PhysicalOperator {
 public:
  struct Item {
    Expression expression;
    std::string name;
  };

  ProjectOperator(std::vector<Item> items, OperatorPtr child,
                  std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override { deeper_reset(*child_); }
  bool rearm() override { return deeper_rearm(*child_); }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  RowResult project(const Record& row, const GraphStore& store) const;

  std::vector<Item> items_;
  std::vector<VariableSlot> outputs_;
  OperatorPtr child_;
  std::shared_ptr<const SlotLayout> layout_;
};

}  // namespace kestravel
