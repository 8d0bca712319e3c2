/*
 * Deletes the nodes and relationships that the child's rows bind, then hands the same rows on. The
 * first write pull does the whole job in drain_and_delete(): it reads the child to its end,
 * checks, deletes, and keeps the rows in rows_. Later pulls walk rows_ with position_, until
 * reset() clears both and the executed_ flag.
 */
#include "query/executor/operators/delete.h"

#include <utility>

#include <absl/container/flat_hash_set.h>

#include "graph/store.h"
#include "query/executor/eval/evaluator.h"

namespace kestravel {

// ---------------------------------------------------------------------------
// DeleteOperator

DeleteOperator::DeleteOperator(std::vector<std::string> variables, OperatorPtr child, bool detach,
                               std::shared_ptr<const SlotLayout> layout)
    : layout_(std::move(layout)), child_(std::move(child)), detach_(detach) {
  variables_.reserve(variables.size());
  for (std::string& v : variables) variables_.emplace_back(std::move(v), layout_);
}

EvalResult<void> DeleteOperator::drain_and_delete(GraphStore& store, std::string_view graph) {
  // What the rows bind, each entity once, in the order met; a node keeps
  // the first variable it was met under, for the error text.
  std::vector<std::pair<NodeId, const std::string*>> nodes;
  std::vector<EdgeId> edges;
  absl::flat_hash_set<NodeId, IdHash> node_set;
  absl::flat_hash_set<EdgeId, IdHash> edge_set;
  auto add_node = [&](NodeId id, const std::string& name) {
    // An id already gone from the store is skipped, and the set lets a repeated one through once.
    // The list keeps the address of name, so the slots in variables_ must stay put until the check
    // below is over.
    if (store.contains_node(id) && node_set.insert(id).second) nodes.emplace_back(id, &name);
  };
  auto add_edge = [&](EdgeId id) {
    if (store.contains_edge(id) && edge_set.insert(id).second) edges.push_back(id);
  };
  while (true) {
    // No deletion starts before the child has ended, so its reads cannot meet a half-deleted
    // store.
    RowResult input = child_->next_mut(store, graph);
    if (!input) return std::unexpected(std::move(input.error()));
    if (!input->has_value()) break;
    for (const VariableSlot& v : variables_) {
      const Value* bound = v.read(**input);
      if (bound == nullptr) continue;
      if (bound->is_node()) {
        add_node(bound->node_id(), v.name());
      } else if (bound->is_edge()) {
        add_edge(bound->edge_id());
      } else if (bound->is_path()) {
        for (EdgeId e : bound->as_path().edges) add_edge(e);
        for (NodeId n : bound->as_path().nodes) add_node(n, v.name());
      }
    }
    rows_.push_back(std::move(**input));
  }
  if (!detach_) {
    for (const auto& [id, name] : nodes) {
      for (const AdjRange& list : {store.outgoing(id), store.incoming(id)}) {
        for (const AdjEntry& e : list) {
          // A node bound with one of its two relationships is refused because of the other; with
          // both bound it passes.
          if (store.contains_edge(e.edge) && !edge_set.contains(e.edge)) {
            return runtime_error("Cannot delete node " + id.to_string() + " ('" + *name +
                                 "'): it still has relationships; use DETACH DELETE to delete them with it");
          }
        }
      }
    }
  }
  // Relationships go first, so that a node deleted without DETACH has none left by its turn.
  for (EdgeId e : edges) (void)store.delete_edge(e);
  for (const auto& [id, name] : nodes) (void)store.delete_node(graph, id);
  executed_ = true;
  return {};
}

RowResult DeleteOperator::next_mut(GraphStore& store, std::string_view graph) {
  if (!executed_) {
    if (auto ok = drain_and_delete(store, graph); !ok) {
      // A later drain would append to these rows, so the partial result is dropped.
      rows_.clear();
      return std::unexpected(std::move(ok.error()));
    }
  }
  if (position_ >= rows_.size()) return end_of_rows();
  return std::optional<Record>(std::move(rows_[position_++]));
}

void DeleteOperator::reset() {
  child_->reset();
  rows_.clear();
  position_ = 0;
  executed_ = false;
}

PlanDescription DeleteOperator::describe() const {
  std::string details;
  for (const VariableSlot& v : variables_) {
    if (!details.empty()) details += ", ";
    details += v.name();
  }
  return {detach_ ? "DetachDelete" : "Delete", std::move(details), {child_->describe()}};
}

}  // namespace kestravel
