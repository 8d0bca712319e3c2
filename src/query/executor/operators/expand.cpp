#include "query/executor/operators/expand.h"

#include <cassert>
#include <utility>

#include "graph/edge.h"
#include "graph/node.h"
#include "graph/store.h"
#include "query/executor/operators/relationship_walk.h"

namespace kestravel {

namespace {

std::string joined_types(const std::vector<EdgeType>& types) {
  if (types.empty()) return "*";
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += '|';
    out += types[i].name();
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// ExpandOperator

ExpandOperator::ExpandOperator(Spec spec, std::shared_ptr<const SlotLayout> layout)
    : source_(std::move(spec.source_variable), layout),
      target_(std::move(spec.target_variable), layout),
      direction_(spec.direction),
      input_(std::move(spec.input)),
      layout_(std::move(layout)) {
  for (std::string& type : spec.types) types_.emplace_back(std::move(type));
  for (std::string& label : spec.target_labels) target_labels_.emplace_back(std::move(label));
  if (spec.edge_variable) edge_.emplace(std::move(*spec.edge_variable), layout_);
  if (spec.path_variable) path_.emplace(std::move(*spec.path_variable), layout_);
}

NodeId ExpandOperator::neighbour(NodeId source, NodeId target) const {
  switch (direction_) {
    case RelationshipDirection::Outgoing: return target;
    case RelationshipDirection::Incoming: return source;
    case RelationshipDirection::Both: return source == current_source_ ? target : source;
  }
  return target;
}

void ExpandOperator::consider(const GraphStore& store, EdgeId id) {
  const Edge* edge = store.get_edge(id);
  if (edge == nullptr) return;
  if (!type_allowed(types_, edge->edge_type)) return;
  if (!target_labels_.empty()) {
    const Node* node = store.get_node(neighbour(edge->source, edge->target));
    if (node == nullptr || !has_all_labels(*node, target_labels_)) return;
  }
  pending_.push_back({edge->id, edge->source, edge->target});
  if (edge_) pending_types_.push_back(edge->edge_type);
}

EvalResult<void> ExpandOperator::load(const GraphStore& store) {
  pending_.clear();
  pending_types_.clear();
  position_ = 0;
  const Value* bound = source_.read(*current_row_);
  if (bound == nullptr) return std::unexpected(ExecutionError::variable_not_found(source_.name()));
  if (!bound->is_node()) return type_error(source_.name() + " is not a node");
  current_source_ = bound->node_id();
  (void)for_each_adjacent(store, current_source_, direction_, true, [&](EdgeId id) -> EvalResult<bool> {
    consider(store, id);
    return false;
  });
  return {};
}

EvalResult<bool> ExpandOperator::fill(const GraphStore& store) {
  while (position_ >= pending_.size()) {
    RowResult row = input_->next(store);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!row->has_value()) return false;
    current_row_ = std::move(**row);
    if (auto loaded = load(store); !loaded) {
      current_row_.reset();
      pending_.clear();
      return std::unexpected(std::move(loaded.error()));
    }
  }
  return true;
}

void ExpandOperator::emit(size_t at, Record& row) const {
  const PendingEdge& edge = pending_[at];
  NodeId other = neighbour(edge.source, edge.target);
  target_.bind(row, Value::node_ref(other));
  if (edge_) edge_->bind(row, Value::edge_ref(edge.id, edge.source, edge.target, pending_types_[at]));
  if (path_) path_->bind(row, Value::path({current_source_, other}, {edge.id}));
}

Record& ExpandOperator::add_row(std::vector<Record>& rows) {
  assert(position_ < pending_.size());
  // The input row's last output row takes the row itself: one copy fewer
  // per input row. The input row is not read again: load() replaces it
  // before the next relationship is emitted.
  if (last_of_input()) return rows.emplace_back(std::move(*current_row_));
  return rows.emplace_back(*current_row_);
}

RowResult ExpandOperator::next(const GraphStore& store) {
  auto ready = fill(store);
  if (!ready) return std::unexpected(std::move(ready.error()));
  if (!*ready) return end_of_rows();
  std::optional<Record> row;
  if (last_of_input()) {
    row.emplace(std::move(*current_row_));
  } else {
    row.emplace(*current_row_);
  }
  emit(position_++, *row);
  return row;
}

BatchResult ExpandOperator::next_batch(const GraphStore& store, size_t n) {
  if (n == 0) return end_of_batches();
  RecordBatch batch;
  batch.rows.reserve(n);
  while (batch.rows.size() < n) {
    auto ready = fill(store);
    if (!ready) return std::unexpected(std::move(ready.error()));
    if (!*ready) break;
    while (position_ < pending_.size() && batch.rows.size() < n) {
      // Made in place in the batch: no row move per output row.
      emit(position_, add_row(batch.rows));
      ++position_;
    }
  }
  if (batch.rows.empty()) return end_of_batches();
  return std::optional<RecordBatch>(std::move(batch));
}

void ExpandOperator::reset() {
  input_->reset();
  current_row_.reset();
  pending_.clear();
  pending_types_.clear();
  position_ = 0;
}

PlanDescription ExpandOperator::describe() const {
  std::string types = joined_types(types_);
  std::string details;
  switch (direction_) {
    case RelationshipDirection::Outgoing:
      details = "(" + source_.name() + ")-[:" + types + "]->(" + target_.name() + ")";
      break;
    case RelationshipDirection::Incoming:
      details = "(" + source_.name() + ")<-[:" + types + "]-(" + target_.name() + ")";
      break;
    case RelationshipDirection::Both:
      details = "(" + source_.name() + ")--[:" + types + "]--(" + target_.name() + ")";
      break;
  }
  return {"Expand", std::move(details), {input_->describe()}};
}

// ---------------------------------------------------------------------------
// ExpandIntoOperator

ExpandIntoOperator::ExpandIntoOperator(Spec spec, std::shared_ptr<const SlotLayout> layout)
    : source_(std::move(spec.source_variable), layout),
      target_(std::move(spec.target_variable), layout),
      edge_type_(std::move(spec.edge_type)),
      input_(std::move(spec.input)),
      layout_(std::move(layout)) {
  if (spec.edge_variable) edge_.emplace(std::move(*spec.edge_variable), layout_);
}

RowResult ExpandIntoOperator::next(const GraphStore& store) {
  while (true) {
    RowResult row = input_->next(store);
    if (!row || !row->has_value()) return row;
    Record& r = **row;
    const Value* source = source_.read(r);
    if (source == nullptr || !source->is_node()) {
      return std::unexpected(ExecutionError::variable_not_found(source_.name()));
    }
    const Value* target = target_.read(r);
    if (target == nullptr || !target->is_node()) {
      return std::unexpected(ExecutionError::variable_not_found(target_.name()));
    }
    std::optional<std::string_view> type;
    if (edge_type_) type = *edge_type_;
    std::optional<EdgeId> found = store.find_edge(source->node_id(), target->node_id(), type);
    if (!found) continue;
    if (edge_) {
      if (const Edge* edge = store.get_edge(*found)) {
        edge_->bind(r, Value::edge_ref(edge->id, edge->source, edge->target, edge->edge_type));
      }
    }
    return row;
  }
}

PlanDescription ExpandIntoOperator::describe() const {
  return {"ExpandInto",
          "(" + source_.name() + ")--[:" + edge_type_.value_or("*") + "]-->(" + target_.name() + ")",
          {input_->describe()}};
}

}  // namespace kestravel
