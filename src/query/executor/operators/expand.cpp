/*
 * Follows relationships from nodes that the input rows already bind. ExpandOperator gives one
 * output row per matching relationship: refill() reads input rows into ahead_, load() collects
 * their relationships in pending_, fill() moves to the next row that has some, and emit() binds
 * the result. Single and batch pulls share this state and may be mixed; they differ in how many
 * rows are read and loaded at a time. ExpandIntoOperator has both ends bound and keeps a row when
 * a relationship joins them.
 */
#include "query/executor/operators/expand.h"

#include <cassert>
#include <utility>

#include "graph/edge.h"
#include "graph/node.h"
#include "graph/store.h"
#include "query/executor/operators/relationship_walk.h"

namespace kestravel {

namespace {

// An empty list means no restriction and prints as "*"; KNOWS and LIKES print as "KNOWS|LIKES".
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
  // These slots take layout_, because the layout parameter has been moved from by now.
  if (spec.edge_variable) edge_.emplace(std::move(*spec.edge_variable), layout_);
  if (spec.path_variable) path_.emplace(std::move(*spec.path_variable), layout_);
}

// Gives the end of a relationship that the walk arrives at. For 3 -> 7 walked in both directions,
// current 3 gives 7 and current 7 gives 3; a self-loop 5 -> 5 gives 5.
NodeId ExpandOperator::neighbour(NodeId source, NodeId target, NodeId current) const {
  switch (direction_) {
    case RelationshipDirection::Outgoing: return target;
    case RelationshipDirection::Incoming: return source;
    case RelationshipDirection::Both: return source == current ? target : source;
  }
  return target;
}

void ExpandOperator::consider(const GraphStore& store, const Edge* edge, NodeId current) {
  if (edge == nullptr) return;
  // The type is tested before the labels, so a relationship of the wrong type costs no node
  // lookup.
  if (!type_allowed(types_, edge->edge_type)) return;
  if (!target_labels_.empty()) {
    const Node* node = store.get_node(neighbour(edge->source, edge->target, current));
    if (node == nullptr || !has_all_labels(*node, target_labels_)) return;
  }
  pending_.push_back({edge->id, edge->source, edge->target});
  // Filled only when a relationship variable is bound; it then runs parallel to pending_, and
  // emit() reads both at the same index.
  if (edge_) pending_types_.push_back(edge->edge_type);
}

// Loads the rows from current_ up to loaded_end_ and gives each its range [first, last) in
// pending_. It throws away the old pending_, so it may run only once the rows loaded before are
// used up.
void ExpandOperator::load(const GraphStore& store) {
  const size_t end = batch_pull_ ? ahead_.size() : current_ + 1;
  pending_.clear();
  pending_types_.clear();
  // The rows' sources; a row without a node source keeps its error.
  lists_.clear();
  for (size_t k = current_; k < end; ++k) {
    AheadRow& row = ahead_[k];
    // A row can be loaded twice, by a batch pull and again by a single one, so its earlier outcome
    // is cleared.
    row.error.reset();
    const Value* bound = source_.read(row.row);
    if (bound == nullptr) {
      row.error = ExecutionError::variable_not_found(source_.name());
    } else if (!bound->is_node()) {
      row.error = ExecutionError::type(source_.name() + " is not a node");
    } else {
      row.source = bound->node_id();
      if (direction_ != RelationshipDirection::Incoming) lists_.push_back(store.outgoing(row.source));
      if (direction_ != RelationshipDirection::Outgoing) lists_.push_back(store.incoming(row.source));
    }
  }
  // Each list's first entry read in one loop, so that the lists of all the
  // rows are fetched together; the walk below then finds them in cache.
  uint64_t touched = 0;
  for (const AdjRange& list : lists_) {
    if (!list.empty()) touched += (*list.begin()).edge.value;
  }
  // The volatile write keeps the compiler from removing the loop above as having no effect.
  [[maybe_unused]] volatile uint64_t sink = touched;
  // The relationships of every row, then their records in one loop (the
  // reads overlap), then the kept ones per row.
  edge_ids_.clear();
  row_ends_.clear();
  for (size_t k = current_; k < end; ++k) {
    if (!ahead_[k].error) {
      (void)for_each_adjacent(store, ahead_[k].source, direction_, true, [&](EdgeId id) -> EvalResult<bool> {
        edge_ids_.push_back(id);
        return false;
      });
    }
    // Pushed for failed rows too, so that entry k - current_ belongs to row k. Rows with 2, 0 and
    // 3 relationships give 2, 2, 5.
    row_ends_.push_back(edge_ids_.size());
  }
  edges_.resize(edge_ids_.size());
  for (size_t j = 0; j < edge_ids_.size(); ++j) edges_[j] = store.get_edge(edge_ids_[j]);
  size_t j = 0;
  for (size_t k = current_; k < end; ++k) {
    AheadRow& row = ahead_[k];
    row.first = pending_.size();
    // j runs on across the rows. With ends 2, 2, 5 the rows take entries 0-1, none and 2-4; first
    // and last count only what consider() kept, so they can lie closer together.
    for (const size_t end = row_ends_[k - current_]; j < end; ++j) consider(store, edges_[j], row.source);
    row.last = pending_.size();
  }
  loaded_end_ = end;
}

// Replaces ahead_ with the next input rows and returns false when there are none left. The old
// rows must be used up.
EvalResult<bool> ExpandOperator::refill(const GraphStore& store) {
  ahead_.clear();
  current_ = 0;
  loaded_end_ = 0;
  const size_t wanted = batch_pull_ ? read_ahead_ : 1;
  while (ahead_.size() < wanted) {
    RowResult row = input_->next(store);
    if (!row) {
      if (ahead_.empty()) return std::unexpected(std::move(row.error()));
      // Rows read before the failure still count. If the third pull fails, two rows are expanded
      // first and fill() returns the error after them.
      input_error_ = std::move(row.error());
      break;
    }
    // After a short read the input is pulled again later, so it must keep reporting its end.
    if (!row->has_value()) break;
    ahead_.push_back(AheadRow{std::move(**row), NodeId{}, std::nullopt, 0, 0});
  }
  // After reset() the batches read 1, 2, 4 and so on up to kReadAhead input rows, so a caller that
  // stops early has read few of them.
  if (batch_pull_) read_ahead_ = std::min(kReadAhead, read_ahead_ * 2);
  return !ahead_.empty();
}

// On true, position_ is a relationship of row current_ that has not been handed out; false means
// the end of the input. The loop passes over rows without a match.
EvalResult<bool> ExpandOperator::fill(const GraphStore& store) {
  while (!has_pending()) {
    // Leaves the finished row. The test keeps current_ from running past the end of ahead_.
    if (current_ < ahead_.size()) ++current_;
    if (current_ >= ahead_.size()) {
      if (input_error_) {
        ExecutionError error = std::move(*input_error_);
        input_error_.reset();
        return std::unexpected(std::move(error));
      }
      auto pulled = refill(store);
      if (!pulled || !*pulled) return pulled;
    }
    if (current_ >= loaded_end_) load(store);
    AheadRow& row = ahead_[current_];
    position_ = row.first;
    if (row.error) {
      // The row is dropped; the pull fails.
      ExecutionError error = std::move(*row.error);
      row.error.reset();
      // Marks the row as used up, so the next pull goes on to the row after it.
      position_ = row.last;
      return std::unexpected(std::move(error));
    }
  }
  return true;
}

// Takes the start node from AheadRow::source and not from the input record, which the callers may
// already have moved into row.
void ExpandOperator::emit(Record& row) const {
  const PendingEdge& edge = pending_[position_];
  NodeId other = neighbour(edge.source, edge.target, ahead_[current_].source);
  target_.bind(row, Value::node_ref(other));
  if (edge_) edge_->bind(row, Value::edge_ref(edge.id, edge.source, edge.target, pending_types_[position_]));
  // The path starts at the input row's node, even when the relationship points towards it.
  if (path_) path_->bind(row, Value::path({ahead_[current_].source, other}, {edge.id}));
}

RowResult ExpandOperator::next(const GraphStore& store) {
  // Rows read ahead by an earlier batch pull are loaded again, one at a
  // time, when taken.
  batch_pull_ = false;
  // With current_ at 2 and eight rows loaded this becomes 3: row 2 keeps its place in pending_,
  // while row 3 counts as not loaded.
  loaded_end_ = std::min(loaded_end_, current_ + 1);
  auto ready = fill(store);
  if (!ready) return std::unexpected(std::move(ready.error()));
  if (!*ready) return end_of_rows();
  std::optional<Record> row;
  if (last_of_input()) {
    row.emplace(std::move(ahead_[current_].row));
  } else {
    row.emplace(ahead_[current_].row);
  }
  emit(*row);
  ++position_;
  return row;
}

BatchResult ExpandOperator::next_batch(const GraphStore& store, size_t n) {
  if (n == 0) return end_of_batches();
  batch_pull_ = true;
  RecordBatch batch;
  batch.rows.reserve(n);
  while (batch.rows.size() < n) {
    auto ready = fill(store);
    if (!ready) return std::unexpected(std::move(ready.error()));
    if (!*ready) break;
    // The input row's relationships that fit, each output row made in
    // place in the batch (no row move per output row). The last one takes
    // the input row itself: one copy fewer per input row. The input row is
    // not read again: fill() moves on to the next row first.
    AheadRow& input = ahead_[current_];
    // Stops at the row's last relationship or at a full batch. With n = 5, three rows made and
    // four relationships pending from 0, stop is 2; the other two wait for the next pull.
    const size_t stop = std::min(input.last, position_ + (n - batch.rows.size()));
    for (; position_ + 1 < stop; ++position_) emit(batch.rows.emplace_back(input.row));
    if (position_ < stop) {
      emit(position_ + 1 == input.last ? batch.rows.emplace_back(std::move(input.row))
                                       : batch.rows.emplace_back(input.row));
      ++position_;
    }
  }
  if (batch.rows.empty()) return end_of_batches();
  return std::optional<RecordBatch>(std::move(batch));
}

// The buffers that load() clears or resizes itself are left alone, and batch_pull_ is set by each
// pull.
void ExpandOperator::reset() {
  input_->reset();
  ahead_.clear();
  current_ = 0;
  loaded_end_ = 0;
  input_error_.reset();
  read_ahead_ = 1;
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

// Gives at most one row per input row, since find_edge() returns a single id. An input error or
// the end is passed on as it is.
RowResult ExpandIntoOperator::next(const GraphStore& store) {
  while (true) {
    RowResult row = input_->next(store);
    if (!row || !row->has_value()) return row;
    Record& r = **row;
    const Value* source = source_.read(r);
    // An unbound variable and one bound to something other than a node give the same error here.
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
    // No relationship joins the two nodes: the row is dropped and the next one is tried.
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
