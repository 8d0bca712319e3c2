// WithBarrierOperator: one WITH clause (and RETURN DISTINCT, which the
// planner builds as a barrier with `distinct` set). Only the items pass the
// barrier: every output row binds exactly the items' output names (of two
// items with one name, the later item's value), and nothing else of the
// input rows.
//
// Materialisation, on the first pull (read pulls take the child with
// next_batch, write pulls with next_batch_mut, batches of BATCH_SIZE):
//   1. Rows. Without aggregation each input row gives one row: the items
//      evaluated in order against it. With aggregation the input rows are
//      grouped as AggregateOperator groups them (aggregate.h; aggregates
//      over no rows without grouping keys give one row), and the items are
//      evaluated against each group row, reading the keys by their names and
//      the aggregates by their aliases. Items, keys and arguments read an
//      unbound variable as null; any other evaluation error fails the pull.
//   2. WHERE: keeps the rows whose predicate is true, by evaluate_predicate
//      as every WHERE: false and null drop the row, a value that is not a
//      Boolean fails the pull with "Predicate must evaluate to boolean",
//      and so does an evaluation error with its own.
//   3. DISTINCT: keeps the first of each set of rows whose values are
//      pairwise equal as keys (key_eq), in order.
//   4. ORDER BY: a stable sort with the Sort operator's key order
//      (sort_limit.h: SortKeys; NaN after every number ascending); a key
//      that fails to evaluate counts as null for that row.
//   5. SKIP, then LIMIT.
// Read pulls of a barrier without aggregation, DISTINCT and ORDER BY stream
// instead: each child batch is projected, filtered, skipped and limited as
// it comes, and the child is not pulled once the LIMIT is reached; nothing
// writes below a read, so the rows are the same. Write pulls always gather
// every row first, so that the writes of the clauses before the WITH are
// all done before a clause after it reads.
// No deadline check. An error leaves nothing stored; reset() resets the
// child and drops the rows.
// EXPLAIN: "WithBarrier" with "items=[{expression} AS {name}, ...]", then
// ", DISTINCT", ", ORDER BY" (keys not listed), ", SKIP {n}", ", LIMIT {n}"
// when present; the WHERE and the aggregates are not shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "query/operators/aggregate.h"
#include "query/operators/operator.h"
#include "query/operators/row_buffer.h"
#include "query/operators/sort_limit.h"
#include "query/parser/ast.h"

namespace kestravel {

class WithBarrierOperator final : public PhysicalOperator {
 public:
  // The clause's pieces. With `has_aggregates` set, `items` read the
  // grouping keys by name and the aggregates by alias.
  struct Spec {
    std::vector<NamedExpression> items;
    std::vector<AggregateSpec> aggregates;
    std::vector<NamedExpression> group_by;
    bool has_aggregates = false;
    std::vector<SortItem> order_by;
    std::optional<Expression> predicate;
    bool distinct = false;
    std::optional<uint64_t> skip;
    std::optional<uint64_t> limit;
  };

  WithBarrierOperator(OperatorPtr child, Spec spec, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  void reset() override;
  bool is_mutating() const override { return deeper_is_mutating(*child_); }
  PlanDescription describe() const override;

 private:
  template <typename PullBatch>
  EvalResult<std::vector<Record>> materialize(const GraphStore& store, PullBatch&& pull);
  // Appends the row the items make of `input`.
  EvalResult<void> project(const Record& input, const GraphStore& store, std::vector<Record>& out) const;
  EvalResult<void> keep_passing(std::vector<Record>& rows, const GraphStore& store) const;
  EvalResult<void> keep_distinct(std::vector<Record>& rows) const;
  void sort(std::vector<Record>& rows, const GraphStore& store) const;
  void page(std::vector<Record>& rows) const;
  // Read pulls of a barrier that neither groups, drops repeated rows nor
  // sorts hand its rows out as they come.
  bool streams() const { return !grouping_ && !distinct_ && single_keys_.empty(); }
  BatchResult stream(const GraphStore& store, size_t n);

  OperatorPtr child_;
  std::shared_ptr<const SlotLayout> layout_;
  std::vector<NamedExpression> items_;
  std::vector<VariableSlot> outputs_;  // per item
  std::vector<size_t> bound_items_;   // the items whose name no later item repeats
  std::optional<GroupedAggregation> grouping_;  // with aggregation
  SortKeys order_;
  std::vector<SortKeys> single_keys_;  // order_'s keys one by one
  std::optional<Expression> predicate_;
  bool distinct_;
  std::optional<uint64_t> skip_;
  std::optional<uint64_t> limit_;
  RowBuffer results_;
  // The rows skipped and handed out so far by a streaming read.
  uint64_t skipped_ = 0;
  uint64_t emitted_ = 0;
};

}  // namespace kestravel
