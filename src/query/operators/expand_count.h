// Counting the rows of a last hop instead of making them: count(*) over an
// expansion (and the check that keeps its relationship apart from the
// clause's earlier ones) needs, per input row, only how many relationships
// the expansion would follow, less those the row binds already.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "query/operators/aggregate.h"
#include "query/operators/expand.h"
#include "query/operators/operator.h"
#include "query/operators/row_buffer.h"

namespace kestravel {

// Gives the one row AggregateOperator would give for `aggregates` (each
// counting rows: counts_rows_only) over the rows of `expand` with those
// dropped whose relationship is one of relationships[0, earlier) of the
// same row, without making those rows (ExpandOperator::count_rows). The
// input is read on the first pull (for write when pulled for write); its
// errors, the expansion's and "Query timed out"/"Query cancelled" are the
// result, and nothing is kept. reset() resets the expansion and drops the
// row.
// EXPLAIN: "ExpandCount" with the expansion's details and ", aggs=[...]"
// (aggregate_text), the expansion's input as its child.
class ExpandCountOperator final : public PhysicalOperator {
 public:
  ExpandCountOperator(std::unique_ptr<ExpandOperator> expand,
                      std::shared_ptr<const std::vector<VariableSlot>> relationships, size_t earlier,
                      std::vector<AggregateSpec> aggregates, const std::shared_ptr<const SlotLayout>& layout);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  EvalResult<std::vector<Record>> compute(const GraphStore& store, GraphStore* writable, std::string_view graph);

  std::unique_ptr<ExpandOperator> expand_;
  std::shared_ptr<const std::vector<VariableSlot>> relationships_;
  size_t earlier_;
  std::vector<AggregateSpec> aggregates_;
  std::vector<VariableSlot> outputs_;
  std::shared_ptr<const SlotLayout> layout_;
  RowBuffer results_;
};

// `plan` with count(*) over its rows (`aggregates` with nothing grouped)
// done by an ExpandCountOperator, when the plan ends in an expansion that
// can be counted, with or without a DistinctRelationshipsOperator checking
// that expansion's relationship on top; nullptr otherwise (`plan` is then
// left as it was).
OperatorPtr count_expansion(OperatorPtr& plan, const std::vector<AggregateSpec>& aggregates,
                            const std::shared_ptr<const SlotLayout>& layout);

}  // namespace kestravel
