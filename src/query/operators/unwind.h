// UnwindOperator: one output row per element of a list evaluated against
// each input row.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "query/operators/operator.h"
#include "query/operators/row_fanout.h"
#include "query/parser/ast.h"

namespace kestravel {

// For every child row, evaluates the expression (evaluate_expression, plain
// mode) and hands out one copy of the row per element, in list order, with
// the variable bound to the element (an earlier binding of the name is
// replaced). The elements: those of an Array, the components of a stored
// Vector as Floats, those of a List (a list holding nodes, relationships or
// paths). Any other value, null included, gives no row, and the operator
// goes on with the next child row. Errors of the child and of the
// evaluation are passed up unchanged; the child row concerned is lost.
//
// All rows of one child row are built before the first is handed out and
// kept until the next child row is expanded; each pull hands out its own
// row (a copy, the last one moved out). The operator passes the kind of
// pull it receives down to the child and reports the child's is_mutating().
//
// next_batch(n): up to n of its own pulls, `columns` the variable's name;
// the end at once for n = 0. next_batch_mut is the default loop over
// next_mut. reset() resets the child and drops the buffered rows.
// EXPLAIN: "Unwind" with "{expression text} AS {variable}".
class UnwindOperator final : public PhysicalOperator {
 public:
  UnwindOperator(Expression expression, std::string variable, OperatorPtr child,
                 std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool rearm() override;
  bool is_mutating() const override { return deeper_is_mutating(*child_); }
  // The rows left of the list being unwound.
  size_t rows_buffered() const override { return rows_.remaining(); }
  // The child's answer, unless the expression holds a pattern predicate or
  // comprehension.
  bool reads_store() const override;
  PlanDescription describe() const override;

 private:
  // Hands out the next buffered row, expanding child rows got from `pull`
  // while the buffer is used up.
  template <typename Pull>
  RowResult pull_row(const GraphStore& store, Pull&& pull);

  Expression expression_;
  VariableSlot variable_;
  OperatorPtr child_;
  std::shared_ptr<const SlotLayout> layout_;
  RowFanOut rows_;
};

}  // namespace kestravel
