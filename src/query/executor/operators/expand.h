// The single-hop expansions: ExpandOperator follows the relationships of a
// bound node, ExpandIntoOperator keeps rows whose two bound nodes are
// joined. Both only read the store, pull their child with next (also on the
// write path), never watch the query deadline, and leave `columns` of
// their batches empty.
//
// Lifetimes: Expand copies the relationships of an input row (ids,
// endpoints and, when it binds them, the type handle) out of the adjacency list when it takes
// the row, so it holds no adjacency range or record pointer between pulls;
// a relationship created or deleted later in the statement is not seen for
// that row.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>


#include "graph/ids.h"
#include "query/executor/operators/operator.h"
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
// Errors: an unbound source is VariableNotFound with its name, a source
// bound to anything but a node (null included) the TypeError "{} is not a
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
    OperatorPtr input;
  };

  explicit ExpandOperator(Spec spec, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  struct PendingEdge {
    EdgeId id;
    NodeId source;
    NodeId target;
  };

  // Takes the input's next row and its relationships until one is
  // pending: true when one is, false at the input's end.
  EvalResult<bool> fill(const GraphStore& store);
  EvalResult<void> load(const GraphStore& store);
  void consider(const GraphStore& store, EdgeId id);
  NodeId neighbour(NodeId source, NodeId target) const;
  // Binds the variables of pending relationship `at` in `row`, a copy of
  // the input row.
  void emit(size_t at, Record& row) const;
  // Appends the input row for pending relationship position_ to `rows`,
  // built in place: a copy, or the row itself (moved out) for its last
  // pending relationship.
  Record& add_row(std::vector<Record>& rows);
  // True when position_ is the input row's last pending relationship, whose
  // output row may take the input row itself.
  bool last_of_input() const { return position_ + 1 == pending_.size(); }

  VariableSlot source_;
  VariableSlot target_;
  RelationshipDirection direction_;
  std::vector<EdgeType> types_;
  std::vector<Label> target_labels_;
  std::optional<VariableSlot> edge_;
  std::optional<VariableSlot> path_;
  OperatorPtr input_;
  std::shared_ptr<const SlotLayout> layout_;

  std::optional<Record> current_row_;
  NodeId current_source_;
  std::vector<PendingEdge> pending_;
  // The type of each pending relationship, kept only when the relationship
  // is bound (a copy of a type handle counts references).
  std::vector<EdgeType> pending_types_;
  size_t position_ = 0;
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
  void reset() override { input_->reset(); }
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
