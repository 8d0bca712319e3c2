// MERGE: MergeOperator (a leaf that merges once and produces one row) and
// PerRowMergeOperator (merges once per input row and hands the row on with
// the merge's bindings added).
//
// The pattern is the first path of `patterns`: a start node and a chain of
// steps, each a relationship and the node it leads to. Merging a row:
//   1. The start node: a named node the row binds to a node is that node.
//      Otherwise its match map is the pattern's literal properties, the
//      map written as a parameter, and the property expressions evaluated
//      against the row; a null value fails with the RuntimeError "MERGE
//      does not support null property value for '{}'". The first node that
//      carries every label of the pattern and holds every entry of the map
//      (strict equality: 1 does not match 1.0) is the match; a pattern
//      without labels looks at every node. Candidates come from a property
//      index of a pattern label when one covers a map key, else from the
//      first label's id set, else from all nodes. Without a match the node
//      is created whole with exactly the pattern's labels (none when none
//      is written) and the map (create_node_with: a unique constraint
//      refuses it with "Constraint violation: ...").
//   2. Each step from the node before it (the previous node p): a named
//      step node the row binds to a node is that node, joined to p by a
//      relationship found or created as below. Otherwise a relationship of
//      p in the pattern's direction (Both: either) with the type and every
//      entry of the relationship's match map whose other end fits the node
//      pattern is taken together with that end. Otherwise the node is found
//      as the start node is, or created, and the relationship between p and
//      it is looked for, or created from p to it (from it to p when
//      Incoming) with the relationship's map; a store refusal fails with
//      its GraphError.
//   3. Named nodes and relationships are bound in the row (NodeRef,
//      EdgeRef); unnamed ones are not bound.
//   4. When anything was created the ON CREATE items are applied, else the
//      ON MATCH items, each to whatever variable it names, exactly as SET
//      applies them (set_remove.h).
// A row's merge is all-or-nothing: when a step fails, what the row created
// or wrote is taken back before the error is returned.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "query/executor/operators/operator.h"
#include "query/executor/operators/set_remove.h"
#include "query/executor/operators/write_support.h"
#include "query/parser/ast.h"

namespace kestravel {

// The merge of one pattern, as both operators run it (see above).
class PatternMerger {
 public:
  PatternMerger(const std::vector<PatternPart>& patterns, std::vector<SetItem> on_create,
                std::vector<SetItem> on_match, const std::shared_ptr<const SlotLayout>& layout);
  PatternMerger(PatternMerger&&) noexcept;
  ~PatternMerger();

  // Merges into the row; with no pattern the row stays as it is.
  EvalResult<void> merge(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) const;

  // The start node's variable ("?" when none or no pattern) and its labels
  // joined by ":".
  std::string start_text() const;
  size_t path_count() const { return path_count_; }

 private:
  struct NodeMatch;
  struct Step;
  struct Path;
  std::unique_ptr<Path> path_;  // none when `patterns` was empty
  size_t path_count_;
  SetItems on_create_;
  SetItems on_match_;
};

// Merges once, on the first write pull, into a new row and returns it; then
// the end. An empty pattern list fails with the PlanningError "MERGE
// pattern has no paths". next fails with the RuntimeError "MergeOperator
// requires mutable store access. Use next_mut instead."; next_batch returns
// the end at once. reset() lets the next pull merge again.
// EXPLAIN: "Merge" with "({}:{})" (start variable, labels), no children.
class MergeOperator final : public PhysicalOperator {
 public:
  MergeOperator(std::vector<PatternPart> patterns, std::vector<SetItem> on_create,
                std::vector<SetItem> on_match, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override { executed_ = false; }
  bool is_mutating() const override { return true; }
  PlanDescription describe() const override;

 private:
  std::shared_ptr<const SlotLayout> layout_;
  PatternMerger merger_;
  bool executed_ = false;
};

// Merges into every input row and hands it on; with an empty pattern list
// the rows pass unchanged. next fails with the RuntimeError
// "PerRowMergeOperator requires mutable store access". reset() resets the
// input.
// EXPLAIN: "PerRowMerge" with "{} paths", the input as child.
class PerRowMergeOperator final : public RowWriteOperator {
 public:
  PerRowMergeOperator(OperatorPtr input, std::vector<PatternPart> patterns,
                      std::vector<SetItem> on_create, std::vector<SetItem> on_match,
                      std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  PlanDescription describe() const override;

 private:
  EvalResult<void> write_one(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) override;

  std::shared_ptr<const SlotLayout> layout_;
  PatternMerger merger_;
};

}  // namespace kestravel
