// Grouped aggregation: the aggregate calls of a projection (AggregateSpec),
// the grouping of rows they are computed over (GroupedAggregation, shared
// with the WITH barrier) and AggregateOperator, which carries out RETURN
// items with aggregate calls.
//
// The planner rewrites every call of count, sum, avg, min, max and collect
// in a projection item into a variable "__agg_{n}" and hands one
// AggregateSpec per call to the operator; the items without aggregate calls
// become the grouping keys. The operator's rows bind each key under its name
// and each aggregate under its alias, and nothing of the input rows; a
// projection above reads them by name.
//
// Groups: rows whose grouping values are pairwise equal as keys (key_eq:
// nodes and relationships by id, properties strictly, so the Integer 1 and
// the Float 1.0 are two groups; every NaN equals every NaN) form one group.
// Groups come out in the order they were first met. Aggregates over no rows
// without grouping keys still give one row (count 0, sum 0.0, avg, min and
// max null, collect []); with grouping keys no rows give no row. What each
// accumulator does with a value is eval/aggregate.h's.
//
// Rows are handed out by value; the references group_by() and aggregates()
// return are valid for the object's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/firm_hash_map.h"
#include "query/eval/aggregate.h"
#include "query/operators/filter_project.h"
#include "query/operators/operator.h"
#include "query/operators/row_buffer.h"
#include "query/parser/ast.h"

namespace kestravel {

// A projection item or grouping key: an expression and its output name.
using NamedExpression = ProjectOperator::Item;

// One aggregate call after the planner's rewrite.
struct AggregateSpec {
  // The variable the value is bound to, "__agg_{n}".
  std::string alias;
  // The call's first argument; the literal 1 for count() and count(*), the
  // literal null for another aggregate called without arguments.
  Expression argument;
  // DISTINCT was written in the call.
  bool distinct = false;
  AggregateFunction function = AggregateFunction::Count;
};

// The aggregate counts a literal that is not null (count(*), count(1))
// without DISTINCT: each row adds one, whatever it binds, and nothing needs
// evaluating.
bool counts_rows(const AggregateSpec& spec);
// Every aggregate counts rows, and nothing is grouped.
bool counts_rows_only(const std::vector<NamedExpression>& group_by, const std::vector<AggregateSpec>& aggregates);

// "{expression} AS {name}": a grouping key or a WITH item in plan texts.
std::string named_item_text(const NamedExpression& item);
// "{function}({argument}) AS {alias}", the function's name in lower case;
// DISTINCT is not shown.
std::string aggregate_text(const AggregateSpec& spec);

// The groups of a single key that is an Integer or a String of at most
// PropertyValue::kInlineText bytes, found by 16 bytes that only that value
// gives (a kind tag, a String's length and bytes, zero padding; an
// Integer's word): a table of plain words with open addressing, so that a
// row costs a multiply and a compare of two words, with no allocation per
// group and no generic hash. Every other value has no key here.
class SmallKeyGroups {
 public:
  struct Key {
    uint64_t lo = 0;  // never 0 for a key (the kind tag is in its low byte)
    uint64_t hi = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // The key of an Integer or of a String of at most kInlineText bytes;
  // nullopt for every other value.
  static std::optional<Key> of(const PropertyValue& value);
  static Key of_integer(int64_t value);

  // The group filed under `key`; when there is none, `fresh` is filed
  // under it and returned.
  // Grows (or throws std::bad_alloc, nothing filed) before it files.
  size_t find_or_add(Key key, size_t fresh);
  // The group filed under `key`, or nullopt.
  std::optional<size_t> find(Key key) const;
  size_t size() const { return used_; }
  void clear();

 private:
  struct Slot {
    Key key;  // key.lo == 0: the slot is free
    size_t group = 0;
  };
  size_t slot_of(const Key& key) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  size_t used_ = 0;
};

// The group table of one computation: folds rows in with add(), hands the
// group rows out with take_rows(). Grouping keys and aggregate arguments
// are evaluated with unbound variables read as null.
class GroupedAggregation {
 public:
  // Group rows are made with `layout` (nullptr: by name); the layout must
  // outlive the object.
  GroupedAggregation(std::vector<NamedExpression> group_by, std::vector<AggregateSpec> aggregates,
                     const std::shared_ptr<const SlotLayout>& layout);

  const std::vector<NamedExpression>& group_by() const { return group_by_; }
  const std::vector<AggregateSpec>& aggregates() const { return aggregates_; }

  // Folds one row into its group (made when new). An evaluation error is
  // the result; the table may then hold part of the row.
  EvalResult<void> add(const Record& row, const GraphStore& store);
  // Folds the rows in order, as add() each. When nothing is grouped and
  // every aggregate counts a literal that is not null without DISTINCT
  // (count(*)), the rows are only counted: nothing is evaluated.
  EvalResult<void> add_rows(std::span<const Record> rows, const GraphStore& store);
  // One row per group in first-met order, each binding the keys' names to
  // the key values and the aliases to the aggregates' values; with no group,
  // no keys and at least one aggregate, the one row of empty aggregates.
  // Empties the table.
  std::vector<Record> take_rows();
  // Empties the table.
  void clear();
  // "group_by=[...], aggs=[...]", the first part only with grouping keys.
  std::string details() const;

 private:
  // Firm (graph/firm_hash_map.h): whole after a growth that ran out of
  // memory.
  using GroupIndex = FirmHashMap<std::vector<Value>, size_t, ValueListHash, ValueListEq>;

  // The group of key_ (moved from when the group is new), made when new.
  size_t group_of_key();
  // The row's group, made when new: the keys evaluated, or a single key
  // `v.key` of a node read in place (column_: the key's column).
  EvalResult<size_t> group_of_row(const Record& row, const GraphStore& store);
  // Room for one more group in keys_ and states_ (or std::bad_alloc,
  // nothing changed).
  void make_room_for_group();
  // Files a new group of the key values and its fresh accumulators; after
  // make_room_for_group(), cannot fail.
  void add_group(std::vector<Value> key);
  // Folds the row into the group's accumulators.
  EvalResult<void> fold(size_t group, const Record& row, const GraphStore& store);
  // column_ brought up to date with the store's node columns.
  void find_key_column(const GraphStore& store);

  std::vector<NamedExpression> group_by_;
  std::vector<AggregateSpec> aggregates_;
  std::shared_ptr<const SlotLayout> layout_;
  std::vector<VariableSlot> key_outputs_;
  std::vector<VariableSlot> aggregate_outputs_;
  GroupIndex index_;
  // The groups of a single String key longer than SmallKeyGroups holds,
  // apart (a String equals no value of another kind): found by the text's
  // own hash, without the generic key.
  FirmHashMap<std::string, size_t> text_index_;
  // The groups of a single Integer or short String key.
  SmallKeyGroups small_groups_;
  // The single grouping key when it is `v.key` with no base: a node's
  // property is then read in place (the column-first rule) rather than
  // evaluated into a value. Any other binding of v is evaluated.
  struct PropertyKey {
    VariableSlot variable;
    std::string key;
  };
  std::optional<PropertyKey> property_key_;
  const Column* column_ = nullptr;             // the key's node column, or nullptr
  std::optional<uint64_t> column_generation_;  // of column_; none before the first look-up
  std::vector<std::vector<Value>> keys_;  // per group, in first-met order
  std::vector<Accumulator> states_;       // aggregates_.size() per group
  std::vector<Value> key_;                // scratch of add()
  std::vector<bool> counts_rows_;        // per aggregate: counts rows, nothing evaluated
  bool counts_rows_only_;                 // see add_rows()
};

// Reads every row of its child on the first pull (batches of BATCH_SIZE;
// with next_batch_mut when pulled for write, so writes below take effect
// first), groups them and hands out one row per group over the following
// pulls. Every 10th child batch it checks the query deadline
// (check_query_deadline, "Query timed out"); that batch is then dropped.
// Errors of the child and of evaluation are passed up; nothing is kept and
// the next pull computes again. reset() resets the child and drops the rows.
// EXPLAIN: "Aggregate" with "group_by=[{key} AS {name}, ...], " when there
// are keys, then "aggs=[{aggregate_text}, ...]".
class AggregateOperator final : public PhysicalOperator {
 public:
  // Child batches between two deadline checks.
  static constexpr uint64_t kDeadlineBatches = 10;

  AggregateOperator(std::vector<NamedExpression> group_by, std::vector<AggregateSpec> aggregates,
                    OperatorPtr child, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  void reset() override;
  bool rearm() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  template <typename PullBatch>
  EvalResult<std::vector<Record>> compute(const GraphStore& store, PullBatch&& pull);

  GroupedAggregation grouping_;
  OperatorPtr child_;
  RowBuffer results_;
};

}  // namespace kestravel
