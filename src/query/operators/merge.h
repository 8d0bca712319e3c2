// MERGE: MergeOperator, which merges a pattern into every input row.
//
// For each input row (the input is read to its end before the first merge,
// so that its reads never see the merges):
//   1. Every match of the whole pattern on the row: the inner plan, a MATCH
//      of the pattern planned on an Argument leaf that hands in the row
//      (apply.h), is run to its end. The pattern's property maps compare
//      with the query language's "=", as MATCH does (1 matches 1.0, as in
//      the property indexes and unique constraints). Each match is a row:
//      the ON MATCH items are applied to each, and each is handed on.
//   2. Without a match, the pattern is merged step by step (PatternMerger):
//      a. The start node: a named node the row binds to a node is that
//         node. Otherwise its match map is the pattern's literal
//         properties and the property expressions evaluated against the
//         row; a null value fails with the RuntimeError "MERGE does not
//         support null property value for '{}'". The first node that
//         carries every label of the pattern and holds every entry of the
//         map (the same "=") is taken; a pattern without labels looks at
//         every node. Candidates come from a property index of a pattern
//         label when one covers a map key, else from the first label's id
//         set, else from all nodes. Without one the node is created whole
//         with exactly the pattern's labels and the map (create_node_with:
//         a unique constraint refuses it with "Constraint violation: ...").
//      b. Each step from the node before it (p): a named step node the row
//         binds to a node is that node, joined to p by a relationship
//         found or created as below. Otherwise a relationship of p in the
//         pattern's direction (Both: either) with the type and every entry
//         of the relationship's match map whose other end fits the node
//         pattern is taken together with that end. Otherwise the node is
//         found as the start node is, or created, and the relationship
//         between p and it is looked for, or created from p to it (from it
//         to p when Incoming) with the relationship's map; a store refusal
//         fails with its GraphError.
//      c. Named nodes and relationships are bound in the row (NodeRef,
//         EdgeRef), and the path variable, when there is one, to the path
//         of the pattern's nodes and relationships in written order.
//      d. When anything was created the ON CREATE items are applied, else
//         the ON MATCH items, exactly as SET applies them (set_remove.h).
//      The one row is handed on.
// An input row's merge is all-or-nothing: when a step or an item fails,
// what was created or written for the row is taken back before the error
// is returned.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "query/operators/apply.h"
#include "query/operators/operator.h"
#include "query/operators/set_remove.h"
#include "query/operators/write_support.h"
#include "query/parser/ast.h"

namespace kestravel {

// The merge of one pattern when it has no match (step 2 above).
class PatternMerger {
 public:
  PatternMerger(const PatternPart& pattern, std::vector<SetItem> on_create, std::vector<SetItem> on_match,
                const std::shared_ptr<const SlotLayout>& layout);
  PatternMerger(PatternMerger&&) noexcept;
  ~PatternMerger();

  // Merges into the row, then applies ON CREATE or ON MATCH.
  EvalResult<void> merge(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) const;
  // The ON MATCH items applied to a row that binds a match.
  EvalResult<void> apply_on_match(GraphStore& store, std::string_view graph, const Record& row,
                                  RowUndo& undo) const;

  // The start node's variable ("?" when none) and its labels joined by ":".
  std::string start_text() const;

 private:
  struct NodeMatch;
  struct Step;
  struct Path;
  std::unique_ptr<Path> path_;
  SetItems on_create_;
  SetItems on_match_;
};

// next fails with the RuntimeError "MergeOperator requires mutable store
// access. Use next_mut instead."; next_batch returns the end at once.
// reset() resets the input and the inner plan.
// EXPLAIN: "Merge" with "({}:{})" (start variable, labels), children the
// input then the inner plan.
class MergeOperator final : public PhysicalOperator {
 public:
  MergeOperator(OperatorPtr input, OperatorPtr match, std::shared_ptr<ArgumentRow> argument,
                const PatternPart& pattern, std::vector<SetItem> on_create, std::vector<SetItem> on_match,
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

  std::shared_ptr<const SlotLayout> layout_;
  OperatorPtr input_;
  OperatorPtr match_;
  std::shared_ptr<ArgumentRow> argument_;
  PatternMerger merger_;
  RowUndo undo_;
  std::vector<Record> rows_;
  size_t position_ = 0;
};

}  // namespace kestravel
