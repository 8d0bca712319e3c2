/*
 * Folds input rows into groups and gives one output row per group. The operator drains its child
 * batch by batch on behalf of its result buffer, and each batch goes to the grouping, which
 * evaluates the keys, finds or creates the group and updates that group's accumulators. Keys and
 * accumulators lie in flat arrays that share the group number, so output follows the order in
 * which groups were first seen. Taking the rows empties the grouping, and so does a failed run, so
 * no partial group reaches a later one.
 */
#include "query/executor/operators/aggregate.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <variant>

#include "query/executor/eval/deadline.h"
#include "query/executor/eval/evaluator.h"
#include "query/parser/expression_text.h"

namespace kestravel {

std::string named_item_text(const NamedExpression& item) {
  return expression_to_string(item.expression) + " AS " + item.name;
}

std::string aggregate_text(const AggregateSpec& spec) {
  return unicode_lower(aggregate_function_name(spec.function)) + "(" + expression_to_string(spec.argument) +
         ") AS " + spec.alias;
}

// ---------------------------------------------------------------------------
// GroupedAggregation

namespace {

// The aggregate counts a literal that is not null (count(*), count(1))
// without DISTINCT: each row adds one, whatever it binds, and nothing needs
// evaluating.
bool counts_rows(const AggregateSpec& spec) {
  // The null check matters because count(null) must not count the row; such an aggregate takes the
  // evaluated path in add().
  const auto* literal = std::get_if<Expression::Literal>(&spec.argument.node);
  return spec.function == AggregateFunction::Count && !spec.distinct && literal != nullptr &&
         !literal->value.is_null();
}

// Every aggregate counts rows, and nothing is grouped.
bool counts_rows_only(const std::vector<NamedExpression>& group_by, const std::vector<AggregateSpec>& aggregates) {
  // An empty aggregate list is turned away first, since all_of is true for an empty range.
  if (!group_by.empty() || aggregates.empty()) return false;
  return std::all_of(aggregates.begin(), aggregates.end(), counts_rows);
}

}  // namespace

// counts_rows_only_ is computed from the members because the parameters have already been moved
// from. That relies on group_by_ and aggregates_ being declared before it.
GroupedAggregation::GroupedAggregation(std::vector<NamedExpression> group_by,
                                       std::vector<AggregateSpec> aggregates,
                                       const std::shared_ptr<const SlotLayout>& layout)
    : group_by_(std::move(group_by)),
      aggregates_(std::move(aggregates)),
      layout_(layout),
      counts_rows_only_(counts_rows_only(group_by_, aggregates_)) {
  key_outputs_.reserve(group_by_.size());
  for (const NamedExpression& key : group_by_) key_outputs_.emplace_back(key.name, layout_);
  aggregate_outputs_.reserve(aggregates_.size());
  for (const AggregateSpec& spec : aggregates_) {
    aggregate_outputs_.emplace_back(spec.alias, layout_);
    counts_rows_.push_back(counts_rows(spec));
  }
}

namespace {
// What a row gives an aggregate that counts rows.
const Value kCounted = Value::integer(1);
}  // namespace

// Returns the group number for key_, creating the group when the key is new. A key of one string
// is looked up by view, so a row of a known group builds no new string; other keys go through
// index_. The shape of a key alone picks the index, so equal keys cannot end up in both. A new key
// is moved out of key_, so callers clear and refill it before each call.
size_t GroupedAggregation::group_of_key() {
  const size_t group = keys_.size();
  if (key_.size() == 1 && key_[0].is_property() && key_[0].as_property().is_string()) {
    const std::string_view text = key_[0].as_property().as_string();
    auto found = text_index_.find(absl::string_view(text.data(), text.size()));
    if (found != text_index_.end()) return found->second;
    // text points into key_, so the index takes its own copy before key_ is moved away.
    text_index_.emplace(std::string(text), group);
    keys_.push_back(std::move(key_));
  } else {
    auto found = index_.find(key_);
    if (found != index_.end()) return found->second;
    // The key is stored twice because take_rows() moves the values out of keys_ while index_ still
    // holds its entries.
    keys_.push_back(key_);
    index_.emplace(std::move(key_), group);
  }
  // Appends one accumulator per aggregate, which keeps group g at g * aggregates_.size(). With 3
  // aggregates, group 2 owns states 6 to 8.
  for (const AggregateSpec& spec : aggregates_) states_.emplace_back(spec.function, spec.distinct);
  return group;
}

// An error can leave the row half applied: its group may exist and earlier aggregates may have
// counted it. The caller has to discard the whole grouping, as compute() does.
EvalResult<void> GroupedAggregation::add(const Record& row, const GraphStore& store) {
  key_.clear();
  for (const NamedExpression& key : group_by_) {
    auto value = evaluate_expression(key.expression, row, store, EvalMode::aggregation());
    if (!value) return std::unexpected(std::move(value.error()));
    key_.push_back(std::move(*value));
  }
  const size_t group = group_of_key();
  // Taken only after group_of_key(), which may grow states_ and so move its elements.
  Accumulator* states = states_.data() + group * aggregates_.size();
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    if (counts_rows_[i]) {
      // Counting a row cannot fail.
      [[maybe_unused]] auto counted = states[i].update(kCounted);
      assert(counted.has_value());
      continue;
    }
    auto value = evaluate_expression(aggregates_[i].argument, row, store, EvalMode::aggregation());
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto updated = states[i].update(*value); !updated) return updated;
  }
  return {};
}

// When only rows are counted, the group is looked up once per batch and no expression is
// evaluated. Otherwise rows are added in order up to the first error.
EvalResult<void> GroupedAggregation::add_rows(std::span<const Record> rows, const GraphStore& store) {
  if (!counts_rows_only_) {
    for (const Record& row : rows) {
      if (auto added = add(row, store); !added) return added;
    }
    return {};
  }
  if (rows.empty()) return {};
  key_.clear();
  // The empty key names the single group, so later batches find the group made by the first.
  const size_t group = group_of_key();
  Accumulator* states = states_.data() + group * aggregates_.size();
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    for (size_t r = 0; r < rows.size(); ++r) {
      // Counting rows cannot fail.
      [[maybe_unused]] auto counted_row = states[i].update(kCounted);
      assert(counted_row.has_value());
    }
  }
  return {};
}

// Turns each group into a record and leaves the grouping empty for another run. With no input,
// count(*) without keys gives one row, while a grouped query gives none.
std::vector<Record> GroupedAggregation::take_rows() {
  if (keys_.empty() && group_by_.empty() && !aggregates_.empty()) {
    // Aggregates over no rows still give one row.
    keys_.emplace_back();
    for (const AggregateSpec& spec : aggregates_) states_.emplace_back(spec.function, spec.distinct);
  }
  std::vector<Record> rows;
  rows.reserve(keys_.size());
  for (size_t g = 0; g < keys_.size(); ++g) {
    Record row(layout_);
    assert(keys_[g].size() == key_outputs_.size());
    for (size_t i = 0; i < key_outputs_.size(); ++i) key_outputs_[i].bind(row, std::move(keys_[g][i]));
    const Accumulator* states = states_.data() + g * aggregates_.size();
    for (size_t i = 0; i < aggregates_.size(); ++i) aggregate_outputs_[i].bind(row, states[i].finish());
    rows.push_back(std::move(row));
  }
  clear();
  return rows;
}

// The four containers must be emptied together, because the indexes hold positions into keys_ and
// states_.
void GroupedAggregation::clear() {
  index_.clear();
  text_index_.clear();
  keys_.clear();
  states_.clear();
}

// The group_by part is left out when there are no keys, so the text is then just aggs=[...].
std::string GroupedAggregation::details() const {
  std::string details;
  if (!group_by_.empty()) {
    details += "group_by=[";
    for (size_t i = 0; i < group_by_.size(); ++i) {
      if (i > 0) details += ", ";
      details += named_item_text(group_by_[i]);
    }
    details += "], ";
  }
  details += "aggs=[";
  for (size_t i = 0; i < aggregates_.size(); ++i) {
    if (i > 0) details += ", ";
    details += aggregate_text(aggregates_[i]);
  }
  details += "]";
  return details;
}

// ---------------------------------------------------------------------------
// AggregateOperator

AggregateOperator::AggregateOperator(std::vector<NamedExpression> group_by,
                                     std::vector<AggregateSpec> aggregates, OperatorPtr child,
                                     std::shared_ptr<const SlotLayout> layout)
    : grouping_(std::move(group_by), std::move(aggregates), layout), child_(std::move(child)) {}

// Reads the child to its end before giving any row, since the last input row may still change the
// first group. The deadline is checked on every kDeadlineBatches-th batch, before that batch is
// added.
template <typename PullBatch>
EvalResult<std::vector<Record>> AggregateOperator::compute(const GraphStore& store, PullBatch&& pull) {
  uint64_t batches = 0;
  while (true) {
    BatchResult batch = pull();
    if (!batch) {
      grouping_.clear();
      return std::unexpected(std::move(batch.error()));
    }
    if (!batch->has_value()) break;
    if (++batches % kDeadlineBatches == 0) {
      if (auto in_time = check_query_deadline(); !in_time) {
        grouping_.clear();
        return std::unexpected(std::move(in_time.error()));
      }
    }
    if (auto added = grouping_.add_rows((*batch)->rows, store); !added) {
      grouping_.clear();
      return std::unexpected(std::move(added.error()));
    }
  }
  return grouping_.take_rows();
}

RowResult AggregateOperator::next(const GraphStore& store) {
  return results_.next_row([&] { return compute(store, [&] { return child_->next_batch(store, BATCH_SIZE); }); });
}

RowResult AggregateOperator::next_mut(GraphStore& store, std::string_view graph) {
  return results_.next_row(
      [&] { return compute(store, [&] { return child_->next_batch_mut(store, graph, BATCH_SIZE); }); });
}

// n concerns only the output; the child is still read in steps of BATCH_SIZE.
BatchResult AggregateOperator::next_batch(const GraphStore& store, size_t n) {
  return results_.next_batch(
      n, [&] { return compute(store, [&] { return child_->next_batch(store, BATCH_SIZE); }); });
}

BatchResult AggregateOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  return results_.next_batch(
      n, [&] { return compute(store, [&] { return child_->next_batch_mut(store, graph, BATCH_SIZE); }); });
}

// grouping_ needs no clearing here, because every return from compute() leaves it empty.
void AggregateOperator::reset() {
  child_->reset();
  results_.clear();
}

bool AggregateOperator::rearm() {
  grouping_.clear();
  results_ = {};
  return child_->rearm();
}

PlanDescription AggregateOperator::describe() const {
  return {"Aggregate", grouping_.details(), {child_->describe()}};
}

}  // namespace kestravel
