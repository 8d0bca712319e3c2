// The joins of two inputs, called left and right: HashJoinOperator (inner
// equi-join), LeftOuterJoinOperator (the join of OPTIONAL MATCH),
// ValueHashJoinOperator (the join on "=" of values computed from each side)
// and CartesianProductOperator (every left row with every right row).
//
// All materialise: HashJoin and LeftOuterJoin read both inputs completely
// on their first pull, the product reads its left input completely and
// streams its right input, ValueHashJoin reads its right input completely
// once its left input has given a row and streams its left input. A join
// whose left input gives no row gives none, and never pulls its right input
// (a part of a pattern without rows ends the product without the others
// being enumerated). Inputs are pulled the way the join is pulled: with next()
// on the read path, with next_mut on the write path (so that the writes of
// a statement cut by WITH, below a join, are carried out); next_batch_mut
// is the default loop over next_mut. While materialising an input an operator counts the rows it pulls
// from it, from 1 and counting rows it then discards, and runs the query
// deadline check (eval/deadline.h) after every row whose count is a multiple
// of DEADLINE_CHECK_INTERVAL; an input of fewer rows never reads the clock.
// The streamed right input of the product is not counted.
//
// Join keys. The two hash joins match rows on every one of their join
// variables: a left and a right row combine when both bind each join
// variable and the values are equal under key_eq, the equality of hash
// joins, grouping and DISTINCT (eval/value.h): nodes and node references by
// id, relationships by id, property values strictly (Integer 1 never equals
// Float 1.0, so that the equality agrees with the value hash and with the
// grouping of the same values elsewhere), NaN equals NaN, and null equals
// null (Value::Null and Property(Null) alike: both representations are the
// one null). No join variables at all makes every left row match every
// right row. An empty text among the join variables names no variable and
// is ignored.
//
// Combined rows. Combining a left row with a right row gives a copy of the
// left row into which every binding of the right row is copied, replacing a
// binding of the same name, so on a name bound on both sides (the join
// variables included, whose two values are equal but may differ in form) the
// right row's value wins. Combined rows are fresh copies; the buffered rows
// stay in place.
//
// Lifetimes. The operators hold every row they buffered (values and record
// snapshots included) until reset() or destruction; an error leaves the rows
// read so far in place. Nothing points into the store between pulls.
// Batches leave `columns` empty. Errors of either input are passed up
// unchanged; past the deadline a materialising read fails with the
// RuntimeError "Query timed out". reset() resets both inputs and discards
// every buffered row, table and position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "graph/firm_hash_map.h"
#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

// The values of a row's join variables, in order. One inline value: a join
// on one variable allocates nothing per key.
using JoinKeyValues = absl::InlinedVector<Value, 1>;

// A copy of the left row with every binding of the right row copied in,
// the right row's value winning on a name both bind (the combined rows of
// the joins). Rows of one layout are combined slot by slot, without a name
// look-up.
Record combine_rows(const Record& left, const Record& right);

// How a join pulls its inputs: read-only, or, when `writable` is set, with
// the write pull the join itself received; through the stack guard
// (deeper_next, operator.h) either way.
struct InputPull {
  const GraphStore& store;
  GraphStore* writable = nullptr;
  std::string_view graph;

  RowResult operator()(PhysicalOperator& input) const {
    return writable != nullptr ? deeper_next_mut(input, *writable, graph) : deeper_next(input, store);
  }
};

// The join key of a row: the values of the join variables in order, nulls
// in the one form Value::Null. Reuses its value list between rows.
class JoinKey {
 public:
  JoinKey(const std::vector<std::string>& variables, const std::shared_ptr<const SlotLayout>& layout);

  // Reads the row's key into values(): false when the row leaves a join
  // variable unbound (values() is then unspecified).
  bool read(const Record& row);
  // Valid until the next read().
  const JoinKeyValues& values() const { return values_; }
  // The variables, empty texts removed; for describe().
  const std::vector<VariableSlot>& variables() const { return variables_; }

 private:
  std::vector<VariableSlot> variables_;
  JoinKeyValues values_;
};

// The rows of one input grouped by join key. Rows are added in arrival
// order and stay in place (a row that could not be added, memory having run
// out, changes nothing); seal() then lists the row numbers of each group
// together, in arrival order, after which the table is only read. The spans
// find() hands out, and the rows, stay valid until clear() or destruction.
class JoinTable {
 public:
  void add(const JoinKeyValues& key, Record row);
  void seal();
  // The numbers of the group's rows (empty when the key has none). Only
  // after seal().
  std::span<const uint32_t> find(const JoinKeyValues& key) const;
  const Record& row(uint32_t number) const { return rows_[number]; }
  bool empty() const { return rows_.empty(); }
  void clear();

 private:
  struct KeyHash {
    size_t operator()(const JoinKeyValues& key) const;
  };
  struct KeyEq {
    bool operator()(const JoinKeyValues& a, const JoinKeyValues& b) const;
  };

  // The group of a key that is one node (by id: a node and its reference
  // are one key, and no other value equals a node), then of every other
  // key. Other keys are numbered in order of first arrival as they come;
  // node keys are only listed until seal(), which numbers them after the
  // others, in order of first arrival, in a plain array indexed by id when
  // the ids are dense (at most four slots per node row: a look-up is one
  // read, in the order of the ids when the probing rows come in that
  // order), else in a hash table of plain ids.
  static const Value* single_node(const JoinKeyValues& key) {
    return key.size() == 1 && key[0].is_node() ? &key[0] : nullptr;
  }
  // A group of no row: an id in the dense array's range that no row has,
  // and, until seal(), the group of a row whose key is a node.
  static constexpr uint32_t kNoGroup = UINT32_MAX;
  std::vector<std::pair<uint32_t, uint64_t>> node_rows_;  // until sealed: (row number, node id)
  std::vector<uint32_t> dense_node_groups_;               // sealed, dense: by id - dense_base_
  uint64_t dense_base_ = 0;
  // Firm tables (graph/firm_hash_map.h): whole to destroy after a growth
  // that ran out of memory.
  FirmHashMap<uint64_t, uint32_t> node_groups_;  // sealed, sparse
  FirmHashMap<JoinKeyValues, uint32_t, KeyHash, KeyEq> groups_;
  uint32_t group_count_ = 0;
  // The rows in arrival order, and until sealed each row's group.
  std::vector<Record> rows_;
  std::vector<uint32_t> group_of_;
  // Sealed: the row numbers by group, group g at [offsets_[g],
  // offsets_[g + 1]) of order_.
  std::vector<uint32_t> order_;
  std::vector<size_t> offsets_;
  bool sealed_ = false;
};

// Inner equi-join. Builds a table of the left rows grouped by key (left rows
// leaving a join variable unbound are discarded); when it has none, gives
// the end without pulling the right input; else buffers the right rows,
// then for each right row in arrival order gives its combinations with the
// left rows of its group, in their arrival order. A right row leaving a join
// variable unbound, or whose key has no group, gives nothing.
// next_batch(n) takes from the current group as many rows as still fit.
// EXPLAIN: "HashJoin" with "on=" and the join variables joined by ", ";
// children left, then right.
class HashJoinOperator final : public PhysicalOperator {
 public:
  HashJoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_variables,
                   std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  enum class Phase : uint8_t { ReadingLeft, ReadingRight, Built };

  // A right row that has a group, with that group; points into table_,
  // which is sealed before the right input is read.
  struct ProbeRow {
    std::span<const uint32_t> group;
    Record row;
  };

  // Reads both inputs; continues where a failed build stopped.
  EvalResult<void> build(const InputPull& pull);

  std::vector<std::string> join_variables_;
  OperatorPtr left_;
  OperatorPtr right_;
  std::shared_ptr<const SlotLayout> layout_;
  JoinKey key_;
  JoinTable table_;
  // The right rows in arrival order, those without a group left out (they
  // give nothing), each looked up once as it is read.
  std::vector<ProbeRow> probe_;
  uint64_t left_count_ = 0;
  uint64_t right_count_ = 0;
  size_t probe_position_ = 0;
  size_t match_position_ = 0;
  Phase phase_ = Phase::ReadingLeft;
};

// The join of OPTIONAL MATCH. Pulls the left input's first row (none: the
// end, the right input never pulled), builds a table of the right rows
// grouped by key (right rows leaving a join variable unbound are
// discarded), then for each left row in arrival order gives its
// combinations with the right rows of its group, in their arrival order, or
// when it has none (it leaves a join variable unbound, or its key has no
// group) exactly one copy of it binding every name of `right_variables` to
// Value::Null. Without join variables every left row combines with every
// right row, and gives its null row only when the right input is empty.
// With a `condition` (the part of an OPTIONAL MATCH's WHERE that reads names
// of the left rows the right side does not bind), a combination counts as a
// match only when the condition holds on the combined row: combinations
// for which it is false or null are dropped, and a left row none of whose
// combinations holds gives its null row. An error of the condition fails
// the pull.
// The left rows after the first are pulled one at a time (read or write
// pull as received) as the rows before them are answered, so that the join
// holds one left row and the right table, whatever the size of its left
// input (a chain of OPTIONAL MATCHes holds no product of its inputs). The
// right input still sees every write of the clauses before: a reading
// clause follows a writing one only after a WITH, whose write pulls gather
// every row first (WithBarrierOperator). Each left row counts towards the
// deadline as a materialised row does.
// next_batch is the default loop over next.
// EXPLAIN: "LeftOuterJoin" with "on=" and the join variables joined by
// ", ", then " where " and the condition's text when there is one;
// children left, then right.
class LeftOuterJoinOperator final : public PhysicalOperator {
 public:
  LeftOuterJoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_variables,
                        std::vector<std::string> right_variables,
                        std::shared_ptr<const SlotLayout> layout = nullptr,
                        std::optional<Expression> condition = std::nullopt);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  enum class Phase : uint8_t { ReadingLeft, ReadingRight, Built };

  EvalResult<void> build(const InputPull& pull);
  // next and next_mut, by the pull received.
  RowResult pull_row(const InputPull& pull);
  // Pulls the next left row into the empty buffer_ (none: left_ended_),
  // counting it towards the deadline.
  EvalResult<void> pull_left(const InputPull& pull);

  std::vector<std::string> join_variables_;
  std::vector<VariableSlot> right_variables_;
  std::optional<Expression> condition_;
  OperatorPtr left_;
  OperatorPtr right_;
  std::shared_ptr<const SlotLayout> layout_;
  JoinKey key_;
  std::vector<Record> buffer_;
  JoinTable table_;
  uint64_t left_count_ = 0;
  uint64_t right_count_ = 0;
  size_t position_ = 0;
  size_t match_position_ = 0;
  // The group of the left row at position_ once looked up; empty when it
  // has none. Points into table_, which is sealed once built.
  std::span<const uint32_t> group_;
  bool looked_up_ = false;
  // The left row at position_ has given a row (a match or its null row).
  bool answered_ = false;
  // The left input has ended (buffer_ holds its last row, or none).
  bool left_ended_ = false;
  Phase phase_ = Phase::ReadingLeft;
};

// Every left row with every right row: reads the left input completely,
// then pulls one right row at a time and combines it with every left row in
// arrival order before pulling the next. An empty left input gives the end
// without pulling the right input. next_batch(n) takes from the buffer as
// many rows as still fit for the current right row.
// EXPLAIN: "CartesianProduct", no details; children left, then right.
class CartesianProductOperator final : public PhysicalOperator {
 public:
  CartesianProductOperator(OperatorPtr left, OperatorPtr right);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  EvalResult<void> materialize_left(const InputPull& pull);
  // Makes sure a right row is current with left rows left to combine:
  // false at the end of the right input.
  EvalResult<bool> ensure_current(const InputPull& pull);
  RowResult pull_row(const InputPull& pull);

  OperatorPtr left_;
  OperatorPtr right_;
  std::vector<Record> buffer_;
  std::optional<Record> current_;
  uint64_t left_count_ = 0;
  size_t position_ = 0;
  bool materialised_ = false;
  bool right_ended_ = false;
};

// The join on values: a left and a right row combine when each left key
// expression, evaluated on the left row, "=" its right key expression,
// evaluated on the right row, and `condition` (when given) holds on the
// combined row. The first pull pulls the left input's first row, and only
// then (so that the right input sees what the left one did to give it: the
// writes of the clauses before) reads the right input to its end, its rows
// kept in a table by equality_hash (eval/value.h) of their keys; a left
// input without rows gives the end and leaves the right input unread. Each
// left row, as it is pulled (read or write pull as received), gives its combinations with the right rows of equal hash, in their
// arrival order, that pass the condition. The hash only proposes
// candidates, so the planner puts the "=" tests themselves in `condition`.
// A row whose key is null or NaN combines with nothing. With `optional`, a
// left row without any combination is handed on once with every name of
// `null_variables` bound to null (the join of OPTIONAL MATCH). An error of
// a key or the condition fails the pull. Rows combine as in the other
// joins. Building the table counts rows and checks the deadline as the
// other materialising joins do.
// EXPLAIN: "ValueHashJoin" (or "OptionalValueHashJoin") with the left keys
// and the right keys joined by ", " around " = ", children left, then
// right.
class ValueHashJoinOperator final : public PhysicalOperator {
 public:
  struct Spec {
    OperatorPtr left;
    OperatorPtr right;
    std::vector<Expression> left_keys;
    std::vector<Expression> right_keys;
    std::optional<Expression> condition;
    bool optional = false;
    std::vector<std::string> null_variables;
  };

  ValueHashJoinOperator(Spec spec, std::shared_ptr<const SlotLayout> layout);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  RowResult pull_row(const InputPull& pull);
  // Reads the right input to its end and builds the table; continues where
  // a failed read stopped.
  EvalResult<void> build_right(const InputPull& pull);
  // The keys' hash on the row, or none when a key is null or NaN.
  EvalResult<std::optional<uint64_t>> key_hash(const std::vector<Expression>& keys, const Record& row,
                                               const GraphStore& store) const;

  OperatorPtr left_;
  OperatorPtr right_;
  std::vector<Expression> left_keys_;
  std::vector<Expression> right_keys_;
  std::optional<Expression> condition_;
  bool optional_;
  std::vector<VariableSlot> null_variables_;
  std::shared_ptr<const SlotLayout> layout_;

  bool built_ = false;
  bool left_ended_ = false;
  uint64_t right_count_ = 0;
  std::vector<Record> right_rows_;
  FirmHashMap<uint64_t, std::vector<uint32_t>> table_;
  // The left row in progress (its candidates looked up once the table is
  // built), its candidates and the next one to try.
  std::optional<Record> current_;
  bool looked_up_ = false;
  const std::vector<uint32_t>* candidates_ = nullptr;
  size_t position_ = 0;
  bool answered_ = false;
};

}  // namespace kestravel
