/*
 * Runs the two writing clauses that act on what a child's rows hold. The delete operator is
 * blocking: its first write pull drains the child, checks and deletes, and the kept rows are
 * handed out afterwards. The FOREACH operator works row by row: its pull goes through
 * RowWriteOperator, and write_one() runs the body once per list element on a copy of the row. What
 * the body needs, such as its create specs, its refusal and the order of CREATE and SET, is
 * settled once in the constructor.
 */
#include "query/executor/operators/delete_foreach.h"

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

// Works in three passes: collect ids, check, delete. The check comes before the first delete
// because nothing here could put an entity back.
EvalResult<void> DeleteOperator::drain_and_delete(GraphStore& store, std::string_view graph) {
  // What the rows bind, each entity once, in the order met; a node keeps
  // the first variable it was met under, for the error text.
  std::vector<std::pair<NodeId, const std::string*>> nodes;
  std::vector<EdgeId> edges;
  absl::flat_hash_set<NodeId, IdHash> node_set;
  absl::flat_hash_set<EdgeId, IdHash> edge_set;
  auto add_node = [&](NodeId id, const std::string& name) {
    // The store is asked first, so an id that no longer exists never enters the set or the list.
    if (store.contains_node(id) && node_set.insert(id).second) nodes.emplace_back(id, &name);
  };
  auto add_edge = [&](EdgeId id) {
    if (store.contains_edge(id) && edge_set.insert(id).second) edges.push_back(id);
  };
  while (true) {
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
        // A path counts as its parts, so its own relationships are in edge_set and do not block
        // the deletion of its nodes.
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
          // This runs after the drain, when edge_set is complete: a relationship bound only by the
          // last row still clears a node bound by the first.
          if (store.contains_edge(e.edge) && !edge_set.contains(e.edge)) {
            return runtime_error("Cannot delete node " + id.to_string() + " ('" + *name +
                                 "'): it still has relationships; use DETACH DELETE to delete them with it");
          }
        }
      }
    }
  }
  for (EdgeId e : edges) (void)store.delete_edge(e);
  for (const auto& [id, name] : nodes) (void)store.delete_node(graph, id);
  // Set on success only; a failed drain leaves it false.
  executed_ = true;
  return {};
}

RowResult DeleteOperator::next_mut(GraphStore& store, std::string_view graph) {
  if (!executed_) {
    if (auto ok = drain_and_delete(store, graph); !ok) {
      rows_.clear();
      return std::unexpected(std::move(ok.error()));
    }
  }
  if (position_ >= rows_.size()) return end_of_rows();
  // Each row is moved out, so it can be handed out once; after the last, position_ stays at the
  // size and the end repeats.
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

// ---------------------------------------------------------------------------
// ForeachOperator

namespace {

// The body's CREATE specs; unnamed nodes get names no row binds.
CreateSpecs foreach_specs(const std::vector<Pattern>& creates) {
  uint64_t counter = 0;
  // The scope starts empty: no variable of the outer row is declared in it.
  absl::flat_hash_set<std::string> scope;
  return create_specs_of_patterns(creates, counter, scope, "_create_anon_foreach_");
}

// The first CREATE relationship of the body that cannot be created.
std::optional<ExecutionError> unsupported_in(const std::vector<Pattern>& creates) {
  for (const Pattern& clause : creates) {
    for (const PatternPart& part : clause) {
      for (const PatternStep& step : part.chain) {
        const RelationshipPattern& r = step.relationship;
        // Refuses both no type and several types, since a created relationship carries exactly
        // one.
        if (r.types.size() != 1) {
          return ExecutionError::planning(
              "Unsupported feature: a relationship without exactly one type in a FOREACH CREATE");
        }
        if (r.range) {
          return ExecutionError::planning("Unsupported feature: a variable-length relationship in a FOREACH CREATE");
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

ForeachOperator::ForeachOperator(std::string variable, Expression list, std::vector<SetItem> set_items,
                                 std::vector<Pattern> creates, OperatorPtr child,
                                 std::shared_ptr<const SlotLayout> layout)
    : RowWriteOperator(std::move(child)),
      layout_(std::move(layout)),
      variable_(std::move(variable), layout_),
      list_(std::move(list)),
      set_items_(std::move(set_items), layout_),
      create_clauses_(creates.size()),
      refusal_(unsupported_in(creates)),
      creator_([&] {
        // The nodes and edges are moved out of one specs object, which is why a lambda builds the
        // creator. It reads creates and layout_, so neither may be moved away earlier.
        CreateSpecs specs = foreach_specs(creates);
        return PatternCreator(std::move(specs.nodes), std::move(specs.edges), layout_);
      }()) {
  // With CREATE (n) SET n.v = 1, n is in both lists and the node has to exist before SET can reach
  // it. One shared name puts all the CREATEs of the body first.
  const std::vector<std::string> created = creator_.node_variables();
  for (const std::string& v : set_items_.variables()) {
    for (const std::string& c : created) creates_first_ = creates_first_ || v == c;
  }
}

RowResult ForeachOperator::next(const GraphStore&) {
  return runtime_error("ForeachOperator requires mutable store access. Use next_mut instead.");
}

BatchResult ForeachOperator::next_batch(const GraphStore&, size_t) { return end_of_batches(); }

EvalResult<void> ForeachOperator::write_one(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) {
  // Evaluated once, before the body runs, so writes made by one iteration do not change which
  // elements follow.
  auto list = evaluate_expression(list_, row, store);
  if (!list) return std::unexpected(std::move(list.error()));
  std::optional<std::vector<Value>> elements = list_elements(std::move(*list));
  if (!elements) return {};
  for (Value& element : *elements) {
    // A fresh copy per element keeps the bindings of one iteration out of the next and out of the
    // row handed on. For [1, 2] the body runs twice, each time starting from the original row.
    Record copy = row;
    variable_.bind(copy, std::move(element));
    if (creates_first_) {
      if (auto ok = creator_.create(store, graph, copy, undo); !ok) return ok;
    }
    // Both kinds of write record into the same undo, so an error in a later iteration can take
    // back the earlier ones too.
    if (auto ok = set_items_.apply(store, graph, copy, &undo); !ok) return ok;
    if (!creates_first_) {
      if (auto ok = creator_.create(store, graph, copy, undo); !ok) return ok;
    }
  }
  return {};
}

RowResult ForeachOperator::next_mut(GraphStore& store, std::string_view graph) {
  // A body that cannot run is refused before any input is read.
  if (refusal_) return std::unexpected(*refusal_);
  return RowWriteOperator::next_mut(store, graph);
}

PlanDescription ForeachOperator::describe() const {
  // Counts CREATE clauses, not the paths in them: one clause with two paths shows as 1.
  return {"Foreach",
          variable_.name() + " IN ... | " + std::to_string(set_items_.size()) + " SETs, " +
              std::to_string(create_clauses_) + " CREATEs",
          {input().describe()}};
}

}  // namespace kestravel
