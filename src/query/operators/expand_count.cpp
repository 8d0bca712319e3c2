/*
 * Counts the rows an expansion would give and returns them as one aggregate row, without making
 * the rows themselves. count_expansion recognises a fitting plan, takes the expansion out of it
 * and hands it to the operator. From then on the four pull methods pass compute to the row buffer,
 * and compute asks the expansion for one total that fills the outputs. The expansion and the
 * buffered row are reset together.
 */
#include "query/operators/expand_count.h"

#include <cassert>
#include <utility>

#include "query/eval/aggregate.h"
#include "query/operators/pattern_checks.h"

namespace kestravel {

ExpandCountOperator::ExpandCountOperator(std::unique_ptr<ExpandOperator> expand,
                                         std::shared_ptr<const std::vector<VariableSlot>> relationships,
                                         size_t earlier, std::vector<AggregateSpec> aggregates,
                                         const std::shared_ptr<const SlotLayout>& layout)
    : expand_(std::move(expand)),
      relationships_(std::move(relationships)),
      earlier_(earlier),
      aggregates_(std::move(aggregates)),
      layout_(layout) {
  assert(expand_->countable());
  assert(counts_rows_only({}, aggregates_));
  assert(earlier_ == 0 || (relationships_ != nullptr && earlier_ <= relationships_->size()));
  // outputs_[i] is the slot of aggregates_[i]; compute relies on the two lists keeping the same
  // order.
  for (const AggregateSpec& spec : aggregates_) outputs_.emplace_back(spec.alias, layout_);
}

EvalResult<std::vector<Record>> ExpandCountOperator::compute(const GraphStore& store, GraphStore* writable,
                                                             std::string_view graph) {
  std::span<const VariableSlot> earlier;
  // The list may be null when earlier_ is 0, so it is touched only here. With earlier_ = 2 the
  // span covers slots 0 and 1 and borrows them from relationships_.
  if (earlier_ > 0) earlier = std::span<const VariableSlot>(relationships_->data(), earlier_);
  auto counted = expand_->count_rows(store, writable, graph, earlier);
  if (!counted) return std::unexpected(std::move(counted.error()));
  Record row(layout_);
  // Each aggregate takes the same total through its own accumulator. A total of 0 still gives one
  // row.
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    Accumulator count(aggregates_[i].function, aggregates_[i].distinct);
    count.add_counted_rows(*counted);
    outputs_[i].bind(row, count.finish());
  }
  std::vector<Record> rows;
  rows.push_back(std::move(row));
  return rows;
}

RowResult ExpandCountOperator::next(const GraphStore& store) {
  return results_.next_row([&] { return compute(store, nullptr, {}); });
}

BatchResult ExpandCountOperator::next_batch(const GraphStore& store, size_t n) {
  return results_.next_batch(n, [&] { return compute(store, nullptr, {}); });
}

RowResult ExpandCountOperator::next_mut(GraphStore& store, std::string_view graph) {
  // The store goes in twice, for reading and as the writable one, which makes the expansion's
  // input a write pull.
  return results_.next_row([&] { return compute(store, &store, graph); });
}

BatchResult ExpandCountOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  return results_.next_batch(n, [&] { return compute(store, &store, graph); });
}

void ExpandCountOperator::reset() {
  deeper_reset(*expand_);
  results_.clear();
}

PlanDescription ExpandCountOperator::describe() const {
  // The expansion's details and children are taken over, so it does not show as a plan node of its
  // own.
  PlanDescription expansion = deeper_describe(*expand_);
  std::string details = std::move(expansion.details) + ", aggs=[";
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    if (i > 0) details += ", ";
    details += aggregate_text(aggregates_[i]);
  }
  details += "]";
  return {"ExpandCount", std::move(details), std::move(expansion.children)};
}

OperatorPtr count_expansion(OperatorPtr& plan, const std::vector<AggregateSpec>& aggregates,
                            const std::shared_ptr<const SlotLayout>& layout) {
  // Every refusal returns before the plan is changed, so the caller can go on using it.
  if (plan == nullptr || !counts_rows_only({}, aggregates)) return nullptr;
  auto* check = dynamic_cast<DistinctRelationshipsOperator*>(plan.get());
  if (check != nullptr && !check->checks_one()) return nullptr;
  PhysicalOperator* below = check != nullptr ? check->input() : plan.get();
  auto* expand = dynamic_cast<ExpandOperator*>(below);
  if (expand == nullptr || !expand->countable()) return nullptr;
  std::shared_ptr<const std::vector<VariableSlot>> relationships;
  size_t earlier = 0;
  if (check != nullptr) {
    // The check must be of the expansion's own relationship.
    const std::optional<VariableSlot>& bound = expand->relationship();
    if (!bound || bound->name() != check->newest().name()) return nullptr;
    // Read while the check still exists: plan.reset() below destroys it, and the shared pointer
    // keeps the list alive.
    relationships = check->relationships();
    earlier = check->earlier().size();
  }
  // The expansion must leave the check before the check is destroyed. Without a check the plan
  // itself is moved, and the reset finds it empty.
  OperatorPtr owned = check != nullptr ? check->release_input() : std::move(plan);
  plan.reset();
  std::unique_ptr<ExpandOperator> expansion(static_cast<ExpandOperator*>(owned.release()));
  return std::make_unique<ExpandCountOperator>(std::move(expansion), std::move(relationships), earlier, aggregates,
                                               layout);
}

}  // namespace kestravel
