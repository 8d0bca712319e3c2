// DELETE and FOREACH: DeleteOperator and ForeachOperator, each over one
// child.
//
// DeleteOperator. Pulled for read it passes the child's rows through and
// deletes nothing. On the first write pull it drains the child, collecting
// what every row binds to `variables`: a node, a relationship, or a path
// (its relationships and nodes); anything else (null included) deletes
// nothing. Then it checks before deleting anything: without DETACH, a node
// that keeps a relationship not itself being deleted fails the statement
// with the RuntimeError "Cannot delete node {} ('{}'): it still has
// relationships; use DETACH DELETE to delete them with it" (the node id,
// the variable) and nothing is deleted. Then the relationships are deleted,
// then the nodes (with DETACH, each with its remaining relationships);
// entities met twice, or gone already, are deleted once. The rows are then
// handed out as they came, the deleted entities still bound.
// reset() resets the child and forgets the rows.
// EXPLAIN: "Delete" or "DetachDelete" with the variables joined by ", ",
// the child as child.
//
// ForeachOperator. Pulled with next it fails with the RuntimeError
// "ForeachOperator requires mutable store access. Use next_mut instead.";
// next_batch returns the end at once. On the write path, for each child
// row: the list is evaluated (an Array, a stored Vector, or a List holding
// nodes, relationships or paths; null or any other value runs nothing) and
// for every element in order a copy of the row binds the variable to the
// element and runs the body: the CREATE patterns, whole paths, as CREATE
// runs them per row (PatternCreator: expressions evaluated against the copy,
// nodes the copy binds reused, unnamed nodes created), and the SET items as
// SET applies them. When a SET item writes to a node the body's CREATE
// binds, the CREATEs run first; otherwise the SET items run first. A
// CREATE relationship without exactly one type, or with a length range,
// cannot be created: every write pull fails with the PlanningError
// "Unsupported feature: {}" naming it, before anything runs. The row
// is handed on as it came (the loop variable and the body's nodes are not
// bound in it). A row's body runs are all-or-nothing: an error takes back
// everything the row's iterations created and wrote, then is returned.
// reset() resets the child.
// EXPLAIN: "Foreach" with "{} IN ... | {} SETs, {} CREATEs" (variable, the
// number of SET items, the number of CREATE clauses), the child as child.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "query/executor/operators/create.h"
#include "query/executor/operators/operator.h"
#include "query/executor/operators/set_remove.h"
#include "query/executor/operators/write_support.h"
#include "query/parser/ast.h"

namespace kestravel {

class DeleteOperator final : public PhysicalOperator {
 public:
  DeleteOperator(std::vector<std::string> variables, OperatorPtr child, bool detach,
                 std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override { return child_->next(store); }
  BatchResult next_batch(const GraphStore& store, size_t n) override { return child_->next_batch(store, n); }
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return true; }
  PlanDescription describe() const override;

 private:
  EvalResult<void> drain_and_delete(GraphStore& store, std::string_view graph);

  std::shared_ptr<const SlotLayout> layout_;
  std::vector<VariableSlot> variables_;
  OperatorPtr child_;
  bool detach_;
  std::vector<Record> rows_;
  size_t position_ = 0;
  bool executed_ = false;
};

class ForeachOperator final : public RowWriteOperator {
 public:
  ForeachOperator(std::string variable, Expression list, std::vector<SetItem> set_items,
                  std::vector<Pattern> creates, OperatorPtr child,
                  std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  PlanDescription describe() const override;

 private:
  EvalResult<void> write_one(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) override;

  std::shared_ptr<const SlotLayout> layout_;
  VariableSlot variable_;
  Expression list_;
  SetItems set_items_;
  size_t create_clauses_;
  std::optional<ExecutionError> refusal_;  // what the body cannot run
  PatternCreator creator_;
  bool creates_first_ = false;
};

}  // namespace kestravel
