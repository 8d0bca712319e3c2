/*
 * Turns each input row into a fresh record holding just the projected items, then filters,
 * deduplicates, sorts and pages those records. There are two routes. The materializing one drains
 * the child, optionally groups, and keeps the finished rows in results_ to be handed out. The
 * streaming one projects, filters and pages batch by batch, carrying its position in skipped_ and
 * emitted_ between pulls. Read pulls take the streaming route when streams() allows it, while
 * write pulls always materialize.
 */
#include "query/operators/with_barrier.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <utility>

#include "graph/firm_hash_map.h"
#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"

namespace kestravel {

// order_ copies or reads spec.order_by here, so the sort items may only be moved out at the end of
// the body.
WithBarrierOperator::WithBarrierOperator(OperatorPtr child, Spec spec, std::shared_ptr<const SlotLayout> layout)
    : child_(std::move(child)),
      layout_(std::move(layout)),
      items_(std::move(spec.items)),
      order_(spec.order_by, layout_),
      predicate_(std::move(spec.predicate)),
      distinct_(spec.distinct),
      skip_(spec.skip),
      limit_(spec.limit) {
  outputs_.reserve(items_.size());
  for (const NamedExpression& item : items_) outputs_.emplace_back(item.name, layout_);
  for (size_t i = 0; i < items_.size(); ++i) {
    const bool repeated = std::any_of(items_.begin() + static_cast<ptrdiff_t>(i) + 1, items_.end(),
                                      [&](const NamedExpression& later) { return later.name == items_[i].name; });
    // Keeps only the last item of each name: for names a, b, a the list is 1, 2. DISTINCT then
    // compares one value per output name.
    if (!repeated) bound_items_.push_back(i);
  }
  if (spec.has_aggregates) {
    // Group rows bind by name; only the items read them.
    grouping_.emplace(std::move(spec.group_by), std::move(spec.aggregates), nullptr);
  }
  single_keys_.reserve(spec.order_by.size());
  for (SortItem& item : spec.order_by) single_keys_.emplace_back(std::vector<SortItem>{std::move(item)}, layout_);
}

// Every expression is evaluated against the input row, not the record being built, so an item
// cannot see a sibling's new value. A row is appended only once all its items have succeeded.
EvalResult<void> WithBarrierOperator::project(const Record& input, const GraphStore& store,
                                              std::vector<Record>& out) const {
  Record row(layout_);
  for (size_t i = 0; i < items_.size(); ++i) {
    auto value = evaluate_expression(items_[i].expression, input, store, EvalMode::with_barrier());
    if (!value) return std::unexpected(std::move(value.error()));
    outputs_[i].bind(row, std::move(*value));
  }
  out.push_back(std::move(row));
  return {};
}

// The predicate reads projected rows. erase_if cannot stop early, so after the first error the
// remaining rows are kept unevaluated and that error is returned; callers then discard the rows.
// predicate_ must be set.
EvalResult<void> WithBarrierOperator::keep_passing(std::vector<Record>& rows, const GraphStore& store) const {
  EvalResult<void> status;
  std::erase_if(rows, [&](const Record& row) {
    if (!status) return false;
    auto kept = evaluate_predicate(*predicate_, row, store);
    if (!kept) status = std::unexpected(std::move(kept.error()));
    return kept && !*kept;
  });
  return status;
}

// The first row of each set of equals survives and order is preserved, by compacting in place. For
// rows A, B, A, C the second A is passed over, C moves into slot 2, and the tail from 3 is erased.
EvalResult<void> WithBarrierOperator::keep_distinct(std::vector<Record>& rows) const {
  FirmHashSet<std::vector<Value>, ValueListHash, ValueListEq> seen;
  size_t kept = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    // A step per row: hashing (and comparing) a row's values walks lists
    // nested in them whole, and counts their elements where it does.
    if (auto going = count_query_step(); !going) return going;
    std::vector<Value> values;
    values.reserve(bound_items_.size());
    for (size_t i : bound_items_) {
      const Value* v = outputs_[i].read(rows[r]);
      assert(v != nullptr);
      values.push_back(*v);
    }
    if (!seen.insert(std::move(values)).second) continue;
    if (kept != r) rows[kept] = std::move(rows[r]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<ptrdiff_t>(kept), rows.end());
  return {};
}

// Builds one flat key array, width values per row in row order: with two sort items, row 3's keys
// sit at 6 and 7.
void WithBarrierOperator::sort(std::vector<Record>& rows, const GraphStore& store) const {
  const size_t width = single_keys_.size();
  std::vector<Value> keys;
  keys.reserve(rows.size() * width);
  for (const Record& row : rows) {
    for (const SortKeys& key : single_keys_) {
      const size_t before = keys.size();
      // Each key must fill exactly one slot, or every later row's keys would shift. Cutting back
      // to the earlier size drops anything a failed call left behind.
      if (!key.append_keys(row, store, keys)) {
        // A key that fails to evaluate counts as null.
        keys.resize(before);
        keys.push_back(Value::property_null());
      }
    }
  }
  // Only the rows the page hands out need their places.
  const size_t keep = limit_ ? static_cast<size_t>(rows_through_page(skip_, *limit_)) : SIZE_MAX;
  sort_rows_by_keys(rows, keys, order_, keep);
}

// SKIP applies before LIMIT, and both tolerate short input: 10 rows with SKIP 8 LIMIT 5 leave 2.
// The minimum is taken in 64 bits, so a huge skip cannot wrap when narrowed.
void WithBarrierOperator::page(std::vector<Record>& rows) const {
  if (skip_) {
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(*skip_, rows.size()));
    rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(dropped));
  }
  if (limit_ && *limit_ < rows.size()) rows.resize(static_cast<size_t>(*limit_));
}

// `pull` hides whether the child is read or written through. The order of stages matters: the
// predicate sees grouped values, DISTINCT sees only passing rows, and SKIP and LIMIT count
// distinct, sorted ones.
template <typename PullBatch>
EvalResult<std::vector<Record>> WithBarrierOperator::materialize(const GraphStore& store, PullBatch&& pull) {
  std::vector<Record> rows;
  auto fail = [&](ExecutionError error) -> EvalResult<std::vector<Record>> {
    // Drops half-built groups, so a later attempt does not add to them.
    if (grouping_) grouping_->clear();
    return std::unexpected(std::move(error));
  };
  while (true) {
    BatchResult batch = pull();
    if (!batch) return fail(std::move(batch.error()));
    if (!batch->has_value()) break;
    if (auto going = count_query_steps((*batch)->rows.size()); !going) return fail(std::move(going.error()));
    for (const Record& input : (*batch)->rows) {
      auto done = grouping_ ? grouping_->add(input, store) : project(input, store, rows);
      if (!done) return fail(std::move(done.error()));
    }
  }
  if (grouping_) {
    // Groups are projected only after the child has ended, since any further row could still
    // change an aggregate.
    for (const Record& group : grouping_->take_rows()) {
      if (auto done = project(group, store, rows); !done) return fail(std::move(done.error()));
    }
  }
  if (predicate_) {
    if (auto kept = keep_passing(rows, store); !kept) return fail(std::move(kept.error()));
  }
  if (distinct_) {
    if (auto kept = keep_distinct(rows); !kept) return fail(std::move(kept.error()));
  }
  if (!single_keys_.empty()) sort(rows, store);
  page(rows);
  return rows;
}

// Applies projection, predicate and paging only, so it suits plans without grouping, DISTINCT or
// ORDER BY. It loops past batches that yield nothing, so a returned batch always has a row.
BatchResult WithBarrierOperator::stream(const GraphStore& store, size_t n) {
  if (n == 0) return end_of_batches();
  RecordBatch out;
  while (out.rows.empty()) {
    // Tested before pulling, so LIMIT 0 or a filled limit costs the child no work.
    if (limit_ && emitted_ >= *limit_) return end_of_batches();
    BatchResult batch = deeper_next_batch(*child_, store, n);
    if (!batch || !batch->has_value()) return batch;
    std::vector<Record> rows;
    rows.reserve((*batch)->rows.size());
    for (const Record& input : (*batch)->rows) {
      if (auto done = project(input, store, rows); !done) return std::unexpected(std::move(done.error()));
    }
    if (predicate_) {
      if (auto kept = keep_passing(rows, store); !kept) return std::unexpected(std::move(kept.error()));
    }
    for (Record& row : rows) {
      // The count spans batches: with SKIP 3 and batches of two, the first batch is dropped whole
      // and the second gives its second row.
      if (skip_ && skipped_ < *skip_) {
        ++skipped_;
        continue;
      }
      if (limit_ && emitted_ >= *limit_) break;
      out.rows.push_back(std::move(row));
      ++emitted_;
    }
  }
  return std::optional<RecordBatch>(std::move(out));
}

RowResult WithBarrierOperator::next(const GraphStore& store) {
  if (streams()) {
    // Asks for a single row because only the front one is returned; front() relies on stream()
    // never giving an empty batch.
    BatchResult batch = stream(store, 1);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (!batch->has_value()) return end_of_rows();
    return std::optional<Record>(std::move((*batch)->rows.front()));
  }
  return results_.next_row([&] { return materialize(store, [&] { return deeper_next_batch(*child_, store, BATCH_SIZE); }); });
}

// The child's writes are all done before the first row is handed out.
RowResult WithBarrierOperator::next_mut(GraphStore& store, std::string_view graph) {
  return results_.next_row(
      [&] { return materialize(store, [&] { return deeper_next_batch_mut(*child_, store, graph, BATCH_SIZE); }); });
}

BatchResult WithBarrierOperator::next_batch(const GraphStore& store, size_t n) {
  if (streams()) return stream(store, n);
  // Here n sizes only what is handed out; the child is still drained in batches of BATCH_SIZE.
  return results_.next_batch(
      n, [&] { return materialize(store, [&] { return deeper_next_batch(*child_, store, BATCH_SIZE); }); });
}

BatchResult WithBarrierOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  return results_.next_batch(
      n, [&] { return materialize(store, [&] { return deeper_next_batch_mut(*child_, store, graph, BATCH_SIZE); }); });
}

void WithBarrierOperator::reset() {
  deeper_reset(*child_);
  results_.clear();
  // Without zeroing both counters, a rerun after a filled LIMIT would end at once, and SKIP would
  // drop too few rows.
  skipped_ = 0;
  emitted_ = 0;
}

// Sorting appears only as a flag, without its keys; the predicate and grouping are not printed.
PlanDescription WithBarrierOperator::describe() const {
  std::string details = "items=[";
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) details += ", ";
    details += named_item_text(items_[i]);
  }
  details += "]";
  if (distinct_) details += ", DISTINCT";
  if (!single_keys_.empty()) details += ", ORDER BY";
  if (skip_) details += ", SKIP " + std::to_string(*skip_);
  if (limit_) details += ", LIMIT " + std::to_string(*limit_);
  return plan_description("WithBarrier", std::move(details), deeper_describe(*child_));
}

}  // namespace kestravel
