// MERGE: MergeOperator, which merges a pattern into every input row.
//
// The pattern is matched whole or created whole; one rule serves every
// pattern length, a single node included. For each input row (the input is
// read to its end before the first merge, so that its reads never see the
// merges):
//   1. Every match of the whole pattern on the row: the inner plan, a MATCH
//      of the pattern planned on an Argument leaf that hands in the row
//      (apply.h), with the names the row binds fixed, is run to its end.
//      It sees what the merges of the rows before created (its scans
//      collect again once the store has changed, scans.h). The pattern's
//      property maps compare with the query language's "=", as MATCH does
//      (1 matches 1.0, as in the property indexes and unique constraints).
//   2. Each match is a row: the ON MATCH items are applied to each in turn
//      (they may name any variable of the row) and each is handed on.
//   3. Without a match, every element of the pattern that the row does not
//      bind is created, by a PatternCreator with MERGE's rules (create.h):
//      each new node once, with exactly the labels and properties written
//      for it (a unique constraint refuses it with the RuntimeError
//      "Constraint violation: ..."), then each relationship, with its type
//      and properties, from the node before it to the node after it
//      (Incoming: the other way; undirected: as written, left to right).
//      A property value that is null fails with the RuntimeError "MERGE
//      does not support null property value for '{}'"; an end the row
//      binds to null fails with "Cannot create relationship :{type}: its
//      end node '{}' is null". The created elements are bound in the row
//      (NodeRef, EdgeRef), the path variable, when there is one, to the
//      path of the pattern's nodes and relationships in written order, and
//      the ON CREATE items are applied to it: they may name any variable
//      of the row, a node or relationship bound before the MERGE as well as
//      one the MERGE created. The one row is handed on.
// The items of both lists are the SET clause's (SetItems: every form, the
// store's write operations, the same checks and messages) and read the row
// after the MERGE has bound its pattern.
// An input row's merge is all-or-nothing: when a creation or an item fails,
// what was created or written for the row is taken back before the error is
// returned.
//
// The planner gives every element of the pattern a name (a generated one
// for an anonymous node or relationship) and the names the input rows bind
// before the MERGE; the inner plan binds the same names.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/operators/apply.h"
#include "query/operators/create.h"
#include "query/operators/operator.h"
#include "query/operators/set_remove.h"
#include "query/operators/write_support.h"
#include "query/parser/ast.h"

namespace kestravel {

// What MergeOperator merges.
struct MergePattern {
  // The pattern as written.
  PatternPart pattern;
  // One name per element of the pattern in written order: the start node,
  // then each step's relationship and node; an element's own variable where
  // it has one.
  std::vector<std::string> names;
  // The names the input rows bind before the MERGE: those elements are
  // never created.
  std::vector<std::string> bound;
};

// next fails with the RuntimeError "MergeOperator requires mutable store
// access. Use next_mut instead."; next_batch returns the end at once.
// reset() resets the input and the inner plan.
// EXPLAIN: "Merge" with "({}:{})" (the start node's variable as written,
// "?" when it has none, and its labels joined by ":"), children the input
// then the inner plan.
class MergeOperator final : public PhysicalOperator {
 public:
  MergeOperator(OperatorPtr input, OperatorPtr match, std::shared_ptr<ArgumentRow> argument,
                const MergePattern& pattern, std::vector<SetItem> on_create, std::vector<SetItem> on_match,
                std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return true; }
  PlanDescription describe() const override;

 private:
  // The rows of one input row's merge, in `rows_`.
  EvalResult<void> merge_row(GraphStore& store, std::string_view graph, Record row);
  // Creates what the row does not bind, binds the path and applies ON
  // CREATE.
  EvalResult<void> create(GraphStore& store, std::string_view graph, Record& row);

  std::shared_ptr<const SlotLayout> layout_;
  OperatorPtr input_;
  OperatorPtr match_;
  std::shared_ptr<ArgumentRow> argument_;
  PatternCreator creator_;
  SetItems on_create_;
  SetItems on_match_;
  // The path variable and the slots of the pattern's nodes and
  // relationships, in written order.
  std::optional<VariableSlot> path_;
  std::vector<VariableSlot> path_nodes_;
  std::vector<VariableSlot> path_edges_;
  std::string start_text_;
  RowUndo undo_;
  std::vector<Record> rows_;
  size_t position_ = 0;
};

}  // namespace kestravel
