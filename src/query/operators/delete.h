// DELETE: DeleteOperator over one child. (FOREACH is an apply: apply.h.)
//
// DeleteOperator. Pulled for read it passes the child's rows through and
// deletes nothing. On the first write pull it drains the child, collecting
// what every row gives for each of `expressions` (a variable is read from
// the row, any other expression evaluated against it): a node, a
// relationship, or a path (its relationships and nodes); null deletes
// nothing and any other value fails with the TypeError "DELETE requires a
// node, relationship or path: {expression}". Then it checks before deleting
// anything: without DETACH, a node that keeps a relationship not itself
// being deleted fails the statement with the RuntimeError "Cannot delete
// node {} ('{}'): it still has relationships; use DETACH DELETE to delete
// them with it" (the node id, the expression's text) and nothing is
// deleted. Then the relationships are deleted,
// then the nodes (with DETACH, each with its remaining relationships);
// entities met twice, or gone already, are deleted once. The rows are then
// handed out as they came, the deleted entities still bound.
// reset() resets the child and forgets the rows.
// EXPLAIN: "Delete" or "DetachDelete" with the expressions' texts joined
// by ", ",
// the child as child.
//
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/operators/operator.h"
#include "query/operators/write_support.h"
#include "query/parser/ast.h"

namespace kestravel {

class DeleteOperator final : public PhysicalOperator {
 public:
  DeleteOperator(std::vector<Expression> expressions, OperatorPtr child, bool detach,
                 std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override { return deeper_next(*child_, store); }
  BatchResult next_batch(const GraphStore& store, size_t n) override { return deeper_next_batch(*child_, store, n); }
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return true; }
  PlanDescription describe() const override;

 private:
  EvalResult<void> drain_and_delete(GraphStore& store, std::string_view graph);

  struct Item {
    std::string text;     // EXPLAIN's form
    std::string written;  // as written, for messages
    std::optional<VariableSlot> variable;  // a variable is read, not evaluated
    Expression expression;
  };

  std::shared_ptr<const SlotLayout> layout_;
  std::vector<Item> items_;
  OperatorPtr child_;
  bool detach_;
  std::vector<Record> rows_;
  size_t position_ = 0;
  bool executed_ = false;
};


}  // namespace kestravel
