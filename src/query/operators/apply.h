// The operators that run a plan once per input row: the inner plan starts
// with an ArgumentOperator, which hands out the row its apply sets, and the
// apply resets the inner plan for every row.
//
//   OptionalApplyOperator: OPTIONAL MATCH on the rows before it. For each
//     input row, the inner plan's rows for that row; a row for which the
//     inner plan gives none is handed on once, with every name of
//     `null_variables` bound to null.
//   ForeachApplyOperator: FOREACH. For each input row, the list is
//     evaluated and the inner plan (the body's clauses) runs once per
//     element, to its end, over a copy of the row that binds the variable to
//     the element; its rows are dropped and the input row is handed on as
//     it came.
//   CallApplyOperator: a CALL whose arguments read the rows before it (or
//     whose procedure writes). For each input row, the argument row is set
//     to it and the inner plan (the procedure's rows: the procedure
//     evaluates its arguments against the argument row, call_planning.h) is
//     reset and read to its end, so the procedure runs once per row; each
//     inner row is handed on combined with the input row: a copy of the
//     input row with every binding of the inner row (which binds the YIELD
//     names only, none of them bound by the input rows). An input row gives
//     as many rows as the procedure gives for it, none included.
//
// The argument row is shared by the apply and the ArgumentOperator leaf
// (ArgumentRow): the apply owns it through the inner plan's leaf and sets
// it before each run of the inner plan. Rows keep the statement's slot
// layout: the inner plan binds its names in slots of the same layout, so an
// inner row is the argument row with more bindings.
//
// Pulls: OptionalApply passes the kind of pull it receives down to its
// input and pulls the inner plan (which only reads) with next. ForeachApply
// is a write operator: pulled for read it fails with the RuntimeError
// "ForeachApplyOperator requires mutable store access. Use next_mut
// instead.", on the write path it reads its input to the end before the
// first run of the body (so the body's writes are never seen by the reads
// below it) and pulls the inner plan with next_mut. Errors of the input,
// the list and the inner plan are passed up unchanged.
//
// CallApply passes the kind of pull it receives down to its input and to
// the inner plan (a writing procedure runs on the write pull only); when
// the procedure writes, it reads its input to its end before the first run.
// It counts each input row as a step of the statement (count_query_step).
// Errors of the input and the inner plan (the procedure's refusals of its
// arguments among them) are passed up unchanged.
//
// Lifetimes: the applies keep the input row in progress and nothing else
// between pulls; reset() resets the input and the inner plan.
// EXPLAIN: "Argument" (no details, no children); "OptionalApply" with the
// null-bound names joined by ", ", children the input then the inner plan;
// "Foreach" with "{variable} IN {list}", children the input then the body;
// "CallApply" with the procedure's name, children the input then the inner
// plan.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/operators/operator.h"
#include "query/operators/write_support.h"
#include "query/parser/ast.h"

namespace kestravel {

// The row an apply hands to the inner plan's leaf.
struct ArgumentRow {
  std::optional<Record> row;
};

class ArgumentOperator final : public PhysicalOperator {
 public:
  explicit ArgumentOperator(std::shared_ptr<const ArgumentRow> argument) : argument_(std::move(argument)) {}

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view) override { return next(store); }
  void reset() override { done_ = false; }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override { return {"Argument", "", {}}; }

 private:
  std::shared_ptr<const ArgumentRow> argument_;
  bool done_ = false;
};

class OptionalApplyOperator final : public PhysicalOperator {
 public:
  OptionalApplyOperator(OperatorPtr input, OperatorPtr inner, std::shared_ptr<ArgumentRow> argument,
                        std::vector<std::string> null_variables, std::shared_ptr<const SlotLayout> layout);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  template <typename Pull>
  RowResult pull_row(const GraphStore& store, Pull&& pull_input);

  OperatorPtr input_;
  OperatorPtr inner_;
  std::shared_ptr<ArgumentRow> argument_;
  std::vector<VariableSlot> null_variables_;
  std::shared_ptr<const SlotLayout> layout_;
  // The input row in progress has given a row.
  bool answered_ = false;
  bool running_ = false;
};

class CallApplyOperator final : public PhysicalOperator {
 public:
  struct Spec {
    OperatorPtr input;
    OperatorPtr inner;
    std::shared_ptr<ArgumentRow> argument;
    std::string procedure;
    // The procedure changes the store.
    bool writes = false;
  };

  CallApplyOperator(Spec spec, std::shared_ptr<const SlotLayout> layout);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return writes_; }
  PlanDescription describe() const override;

 private:
  template <typename PullInput, typename PullInner>
  RowResult pull_row(PullInput&& pull_input, PullInner&& pull_inner);

  OperatorPtr input_;
  OperatorPtr inner_;
  std::shared_ptr<ArgumentRow> argument_;
  std::string procedure_;
  bool writes_;
  std::shared_ptr<const SlotLayout> layout_;
  bool running_ = false;
};

class ForeachApplyOperator final : public PhysicalOperator {
 public:
  ForeachApplyOperator(OperatorPtr input, std::string variable, Expression list, OperatorPtr body,
                       std::shared_ptr<ArgumentRow> argument, std::shared_ptr<const SlotLayout> layout);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return true; }
  PlanDescription describe() const override;

 private:
  OperatorPtr input_;
  VariableSlot variable_;
  Expression list_;
  OperatorPtr body_;
  std::shared_ptr<ArgumentRow> argument_;
  std::shared_ptr<const SlotLayout> layout_;
};

}  // namespace kestravel
