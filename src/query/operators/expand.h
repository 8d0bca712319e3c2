// The single-hop expansions: ExpandOperator follows the relationships of a
// bound node, ExpandIntoOperator keeps rows whose two bound nodes are
// joined. Both only read the store, never watch the query deadline, and
// leave `columns` of their batches empty. Expand passes the kind of pull it
// receives down to its input (a write pull takes the input with
// next_mut/next_batch_mut, so that writes below a WITH under it are carried
// out); ExpandInto pulls its input with next.
//
// Lifetimes: Expand copies the relationships of an input row (ids,
// endpoints and, when it binds them, the type handle) out of the adjacency
// list when it takes the row, so it holds no adjacency range or record
// pointer between pulls; a relationship created or deleted later in the
// statement is not seen for that row.
//
// Read-ahead: a batch pull takes input rows by batch pulls of its input,
// asking a few rows at a time (1 at first, twice as many at each refill up
// to kReadAhead, back to 1 on reset()), and reads their lists together, so that the memory reads of many rows
// overlap; rows pulled ahead may wait for the next batch pull (no operator
// writes between batch pulls of its input: writers pull rows). A row pull
// takes one input row at a time and loads it when it takes it, also the
// rows an earlier batch pull left waiting. The input is pulled only once
// the rows pulled before are done, so its error is returned when met; its
// end is not kept (the input is pulled again, and ends again).
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>


#include "graph/dense_id_set.h"
#include "graph/ids.h"
#include "graph/slots.h"
#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

// For each input row, one row per visible relationship of the node bound to
// `source_variable` in the direction (Outgoing: the outgoing list, Incoming:
// the incoming list, Both: the outgoing list and then the incoming entries
// that are not self-loops, so a self-loop counts once; see
// relationship_walk.h), each list in its order (by neighbour id), of one of `types` (all
// when empty) and whose neighbour is visible and carries every one of
// `target_labels` (any neighbour when empty). A row is a copy of the input
// row binding `target_variable` to the neighbour (Both: the target when the
// relationship leaves the source node, else its source), `edge_variable` to
// an EdgeRef in the stored direction and `path_variable` to the path
// [source, neighbour] over the relationship.
// With `into` set, the target is bound already in the input rows: only the
// relationships leading to the node bound there are followed (one row per
// such relationship), and a row whose target is unbound or null gives none.
// The target keeps its binding.
// A row whose source is null (an OPTIONAL MATCH that found nothing) gives
// none. Errors: an unbound source is VariableNotFound with its name; a
// source, or a bound target, holding anything else but a node is the
// TypeError of read_pattern_binding (pattern_binding.h), "{} is not a
// node". reset() resets the input and drops the row in progress.
// EXPLAIN: "Expand" with "({})-[:{}]->({})", "({})<-[:{}]-({})" or
// "({})--[:{}]--({})" (source, the types joined by "|" or "*", target).
class ExpandOperator final : public PhysicalOperator {
 public:
  struct Spec {
    std::string source_variable;
    std::string target_variable;
    RelationshipDirection direction = RelationshipDirection::Outgoing;
    std::vector<std::string> types;
    std::vector<std::string> target_labels;
    std::optional<std::string> edge_variable;
    std::optional<std::string> path_variable;
    bool into = false;
    OperatorPtr input;
  };

  explicit ExpandOperator(Spec spec, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

  // Counting instead of making rows (ExpandCountOperator). True when a row
  // of this expansion could be counted without being made: it follows from
  // an unbound target and binds no path.
  bool countable() const { return !into_ && !path_; }
  // The name the relationship is bound to, when it is.
  const std::optional<VariableSlot>& relationship() const { return edge_; }
  // The number of rows the rest of the input gives, each input row's less
  // the relationships it would follow that the row binds already in one of
  // `earlier` (a relationship, or a list of them; see
  // for_each_relationship): the rows a DistinctRelationshipsOperator
  // checking against `earlier` would drop. Pulls the input to its end (for
  // write when `writable` is set), counting a query step per input row;
  // errors are those the row pulls would give, the first in input order.
  // countable() must hold. reset() makes the operator ready to pull again.
  EvalResult<uint64_t> count_rows(const GraphStore& store, GraphStore* writable, std::string_view graph,
                                  std::span<const VariableSlot> earlier);

 private:
  struct PendingEdge {
    EdgeId id;
    NodeId source;
    NodeId target;
  };

  // An input row pulled ahead (its values are in ahead_rows_ at the same
  // position), with its relationships once loaded.
  struct AheadRow {
    NodeId source;
    // With `into`: the node the row binds the target to (none: no node).
    std::optional<NodeId> target;
    // The row has no relationships to follow (a null source).
    bool into_nothing = false;
    // The row's loading error (an unbound source or not a node).
    std::optional<ExecutionError> error;
    // The row's relationships: neighbours_[first, last) (and pending_ at
    // the same positions).
    size_t first = 0;
    size_t last = 0;
  };

  static constexpr size_t kReadAhead = 64;

  // Moves to the next input row with a pending relationship: true when
  // there is one, false at the input's end.
  EvalResult<bool> fill(const GraphStore& store);
  // Pulls up to read_ahead_ rows into ahead_ (stopping at the end or an
  // error); false when none came.
  EvalResult<bool> refill(const GraphStore& store);
  // Loads the relationships of the current row, and on a batch pull of
  // every row after it.
  void load(const GraphStore& store);
  // How load() tests a relationship's type.
  struct TypeTest {
    // Read each relationship's record (for several types, or to bind a
    // relationship of any type).
    bool read_records = true;
    // Otherwise: the one type's ids (nullptr: any type)...
    const DenseIdSet<EdgeId>* ids = nullptr;
    // ...or no relationship has the one type.
    bool none = false;
  };
  // Adds the relationships of one list of `source` (its outgoing list or
  // its incoming one) that pass the type and label tests to neighbours_
  // (and pending_).
  void take_list(const GraphStore& store, AdjRange list, const AheadRow& row, bool outgoing,
                 bool skip_self_loops, const TypeTest& test);
  void consider(const GraphStore& store, const Edge& edge, const AheadRow& row);
  NodeId neighbour(const PendingEdge& edge, NodeId current) const {
    switch (direction_) {
      case RelationshipDirection::Outgoing: return edge.target;
      case RelationshipDirection::Incoming: return edge.source;
      case RelationshipDirection::Both: return edge.source == current ? edge.target : edge.source;
    }
    return edge.target;
  }
  // Binds the variables of pending relationship position_ in `row`, a copy
  // of the input row.
  void emit(Record& row) const;
  // True when position_ is the input row's last pending relationship, whose
  // output row may take the input row itself.
  bool last_of_input() const { return position_ + 1 == ahead_[current_].last; }
  bool has_pending() const { return current_ < ahead_.size() && position_ < ahead_[current_].last; }

  VariableSlot source_;
  VariableSlot target_;
  RelationshipDirection direction_;
  std::vector<EdgeType> types_;
  std::vector<Label> target_labels_;
  std::optional<VariableSlot> edge_;
  std::optional<VariableSlot> path_;
  bool into_;
  OperatorPtr input_;
  std::shared_ptr<const SlotLayout> layout_;
  // Set while a write pull is in progress: the input is pulled for write.
  GraphStore* writable_ = nullptr;
  std::string_view graph_;

  // The input rows pulled and not yet done; ahead_[current_] is the row in
  // progress, rows [current_, loaded_end_) have their relationships loaded.
  std::vector<AheadRow> ahead_;
  std::vector<Record> ahead_rows_;
  size_t current_ = 0;
  size_t loaded_end_ = 0;
  size_t read_ahead_ = 1;
  bool batch_pull_ = false;  // the kind of the pull in progress
  // The neighbour of each pending relationship.
  std::vector<NodeId> neighbours_;
  // Each pending relationship, kept only when the relationship or the path
  // is bound.
  std::vector<PendingEdge> pending_;
  bool binds_relationship() const { return edge_.has_value() || path_.has_value(); }
  // The pending relationships are kept: they are bound, or count_rows()
  // compares them with those the row binds.
  bool keeps_relationships() const { return binds_relationship() || counting_against_; }
  bool counting_against_ = false;
  // The type of each pending relationship, kept only when the relationship
  // is bound (a copy of a type handle counts references).
  std::vector<EdgeType> pending_types_;
  size_t position_ = 0;
  // Scratch of load(), kept to spare allocations.
  std::vector<AdjRange> lists_;
};

// Keeps an input row when a visible relationship leads from the node bound
// to `source_variable` to the node bound to `target_variable` (of
// `edge_type` when given; GraphStore::find_edge), once however many do,
// binding `edge_variable` to an EdgeRef of the first one. Either variable
// unbound or not a node is VariableNotFound with that variable's name.
// reset() resets the input.
// EXPLAIN: "ExpandInto" with "({})--[:{}]-->({})" (source, the type or "*",
// target).
class ExpandIntoOperator final : public PhysicalOperator {
 public:
  struct Spec {
    std::string source_variable;
    std::string target_variable;
    std::optional<std::string> edge_type;
    std::optional<std::string> edge_variable;
    OperatorPtr input;
  };

  explicit ExpandIntoOperator(Spec spec, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  void reset() override { deeper_reset(*input_); }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  VariableSlot source_;
  VariableSlot target_;
  std::optional<std::string> edge_type_;
  std::optional<VariableSlot> edge_;
  OperatorPtr input_;
  std::shared_ptr<const SlotLayout> layout_;
};

}  // namespace kestravel
