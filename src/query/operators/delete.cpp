/*
 * Deletes the nodes, relationships and paths that its expressions yield, in two phases. The first
 * write pull drains the child completely, collecting each entity once and buffering the rows, and
 * only then touches the store: relationships first, nodes after. Later pulls hand out the buffered
 * rows in input order. A reset drops the buffer, so the next pull drains the child and deletes
 * again.
 */
#include "query/operators/delete.h"

#include <utility>

#include "graph/firm_hash_map.h"
#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/parser/expression_text.h"

namespace kestravel {

// ---------------------------------------------------------------------------
// DeleteOperator

DeleteOperator::DeleteOperator(std::vector<Expression> expressions, OperatorPtr child, bool detach,
                               std::shared_ptr<const SlotLayout> layout)
    : layout_(std::move(layout)), child_(std::move(child)), detach_(detach) {
  items_.reserve(expressions.size());
  for (Expression& e : expressions) {
    // Braced initializers run left to right, so both texts are taken from e before the last one
    // moves it away.
    Item item{plan_expression_text(e), expression_as_written(e), std::nullopt, std::move(e)};
    if (const auto* v = item.expression.as<Expression::Variable>()) {
      item.variable.emplace(v->name, layout_);
    } else if (const auto* p = item.expression.as<Expression::PathVariable>()) {
      item.text = variable_as_written(p->name);
      item.written = item.text;
      item.variable.emplace(p->name, layout_);
    }
    items_.push_back(std::move(item));
  }
}

EvalResult<void> DeleteOperator::drain_and_delete(GraphStore& store, std::string_view graph) {
  // What the rows give, each entity once, in the order met; a node keeps
  // the item it was first met under, for the error text.
  std::vector<std::pair<NodeId, const std::string*>> nodes;
  // Relationships have a list of their own so that they can all go before any node, whatever order
  // the rows gave them in.
  std::vector<EdgeId> edges;
  FirmHashSet<NodeId, IdHash> node_set;
  FirmHashSet<EdgeId, IdHash> edge_set;
  auto add_node = [&](NodeId id, const std::string& name) {
    // Entities no longer stored are skipped, and a repeat fails the insert: a node met in three
    // rows is listed once, under the first item's text. The pointer stays valid because items_
    // does not change during the drain.
    if (store.contains_node(id) && node_set.insert(id).second) nodes.emplace_back(id, &name);
  };
  auto add_edge = [&](EdgeId id) {
    if (store.contains_edge(id) && edge_set.insert(id).second) edges.push_back(id);
  };
  auto add = [&](const Value& value, const Item& item) -> EvalResult<void> {
    if (value.is_node()) {
      add_node(value.node_id(), item.written);
    } else if (value.is_edge()) {
      add_edge(value.edge_id());
    } else if (value.is_path()) {
      for (EdgeId e : value.as_path().edges) add_edge(e);
      for (NodeId n : value.as_path().nodes) add_node(n, item.written);
    } else if (!value.is_null()) {
      // Null falls through and deletes nothing; other values fail here, before this operator has
      // deleted anything.
      return type_error("DELETE requires a node, relationship or path: " + item.written);
    }
    return {};
  };
  while (true) {
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    RowResult input = deeper_next_mut(*child_, store, graph);
    if (!input) return std::unexpected(std::move(input.error()));
    if (!input->has_value()) break;
    const Record& row = **input;
    for (const Item& item : items_) {
      EvalResult<void> added;
      if (item.variable) {
        // A plain variable is read from its slot without the evaluator; a null pointer adds
        // nothing for this item.
        const Value* bound = item.variable->read(row);
        if (bound != nullptr) added = add(*bound, item);
      } else {
        auto value = evaluate_expression(item.expression, row, store);
        if (!value) return std::unexpected(std::move(value.error()));
        added = add(*value, item);
      }
      if (!added) return added;
    }
    // The row is moved only after its items are read, since row and bound refer into it.
    rows_.push_back(std::move(**input));
  }
  // This waits for the whole input because a later row may supply the relationship: node 7 from
  // row 1 passes if row 2 gives its only relationship. A refusal comes before the first deletion.
  if (!detach_) {
    for (const auto& [id, name] : nodes) {
      for (const AdjRange& list : {store.outgoing(id), store.incoming(id)}) {
        for (const AdjEntry& e : list) {
          if (store.contains_edge(e.edge) && !edge_set.contains(e.edge)) {
            return runtime_error("Cannot delete node " + std::to_string(id.value) + " ('" + *name +
                                 "'): it still has relationships; use DETACH DELETE to delete them with it");
          }
        }
      }
    }
  }
  for (EdgeId e : edges) {
    (void)store.delete_edge(e);
    if (auto injected = injected_write_failure(); !injected) return injected;
  }
  for (const auto& [id, name] : nodes) {
    (void)store.delete_node(graph, id);
    if (auto injected = injected_write_failure(); !injected) return injected;
  }
  // Set only on success, so a pull after a failure drains again.
  executed_ = true;
  return {};
}

RowResult DeleteOperator::next_mut(GraphStore& store, std::string_view graph) {
  if (!executed_) {
    if (auto ok = drain_and_delete(store, graph); !ok) {
      // Rows buffered before the failure must not be handed out or mixed with those of a later
      // drain.
      rows_.clear();
      return std::unexpected(std::move(ok.error()));
    }
  }
  if (position_ >= rows_.size()) return end_of_rows();
  // Each row is moved out, so it can be handed out only once.
  return std::optional<Record>(std::move(rows_[position_++]));
}

void DeleteOperator::reset() {
  deeper_reset(*child_);
  rows_.clear();
  position_ = 0;
  executed_ = false;
}

PlanDescription DeleteOperator::describe() const {
  std::string details;
  for (const Item& item : items_) {
    if (!details.empty()) details += ", ";
    details += item.text;
  }
  return plan_description(detach_ ? "DetachDelete" : "Delete", std::move(details), deeper_describe(*child_));
}

}  // namespace kestravel
