/*
 * Turns each input row into output rows by following the relationships of a bound node, or keeps
 * it when two bound nodes are joined. In the first operator refill() pulls input rows, load()
 * flattens their adjacency lists into parallel arrays, fill() moves the cursor to the next
 * relationship left, and emit() binds it into an output row. A row's share of those arrays is its
 * range [first, last), valid until the next load() clears them. Row pulls, batch pulls and
 * counting share this state and differ in how many rows they load at once. The second operator
 * keeps no such state and does one store lookup per input row.
 */
#include "query/operators/expand.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "graph/edge.h"
#include "graph/node.h"
#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/pattern_binding.h"
#include "query/operators/pattern_checks.h"
#include "query/operators/relationship_walk.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

// An empty list stands for any type and gives "*"; types A and B give "A|B".
std::string joined_types(const std::vector<EdgeType>& types) {
  if (types.empty()) return "*";
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += '|';
    out += name_as_written(types[i].name());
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
      into_(spec.into),
      input_(std::move(spec.input)),
      layout_(std::move(layout)) {
  for (std::string& type : spec.types) types_.emplace_back(std::move(type));
  for (std::string& label : spec.target_labels) target_labels_.emplace_back(std::move(label));
  // Built from layout_, not from the parameter, which the initializer list has already moved from.
  if (spec.edge_variable) edge_.emplace(std::move(*spec.edge_variable), layout_);
  if (spec.path_variable) path_.emplace(std::move(*spec.path_variable), layout_);
}

// The test used when the relationship's record has to be read. The type is compared first because
// it needs no further lookup, while the labels need the neighbour's node. What passes is appended
// to the parallel arrays, so a relationship has the same index in each array that is kept.
void ExpandOperator::consider(const GraphStore& store, const Edge& edge, const AheadRow& row) {
  if (!type_allowed(types_, edge.edge_type)) return;
  // For Both, the end that is not the row's source is taken: a relationship 5->7 gives 7 when
  // followed from 5, and 5 when followed from 7.
  const NodeId other = neighbour(PendingEdge{edge.id, edge.source, edge.target}, row.source);
  if (into_ && other != *row.target) return;
  if (!target_labels_.empty()) {
    const Node* node = store.get_node(other);
    if (node == nullptr || !has_all_labels(*node, target_labels_)) return;
  }
  neighbours_.push_back(other);
  if (keeps_relationships()) pending_.push_back({edge.id, edge.source, edge.target});
  if (edge_) pending_types_.push_back(edge.edge_type);
}

// Appends what passes from one adjacency list, by one of two loops. The first works from the list
// entries alone and the second fetches each record and hands it to consider(). Both must apply the
// same self-loop, target and label rules, or the rows would depend on how the type is tested.
void ExpandOperator::take_list(const GraphStore& store, AdjRange list, const AheadRow& row, bool outgoing,
                               bool skip_self_loops, const TypeTest& test) {
  const NodeId source = row.source;
  if (!test.read_records) {
    // The list gives the relationship and both its ends; the type, when
    // asked, comes from the type's id set.
    if (test.none) return;
    for (AdjEntry entry : list) {
      assert(store.get_edge(entry.edge) != nullptr && "an adjacency entry without its relationship");
      // A self-loop stands in both the outgoing and the incoming list, so a walk in both
      // directions drops it from the second list to give it once.
      if (skip_self_loops && entry.neighbour == source) continue;
      if (into_ && entry.neighbour != *row.target) continue;
      // Null ids mean here that any type will do; the case of a type without relationships has
      // already returned through test.none.
      if (test.ids != nullptr && !test.ids->contains(entry.edge)) continue;
      if (!target_labels_.empty()) {
        const Node* node = store.get_node(entry.neighbour);
        if (node == nullptr || !has_all_labels(*node, target_labels_)) continue;
      }
      neighbours_.push_back(entry.neighbour);
      if (keeps_relationships()) {
        // Ends are kept in the stored direction, whichever list they came from: with source 7 and
        // an incoming entry whose neighbour is 5, the pending relationship is 5->7.
        pending_.push_back(outgoing ? PendingEdge{entry.edge, source, entry.neighbour}
                                    : PendingEdge{entry.edge, entry.neighbour, source});
      }
      // Exactly one type exists here: with edge_ set, load() reads records for no types and for
      // several.
      if (edge_) pending_types_.push_back(types_.front());
    }
    return;
  }
  for (AdjEntry entry : list) {
    if (skip_self_loops && entry.neighbour == source) continue;
    if (into_ && entry.neighbour != *row.target) continue;
    if (const Edge* edge = store.get_edge(entry.edge)) consider(store, *edge, row);
  }
}

// Works in two passes over rows [current_, end): the first checks the bindings and gathers the
// lists, the second walks them. The arrays start empty again, so ranges of rows before current_ no
// longer mean anything; callers load only when the rows loaded before are done.
void ExpandOperator::load(const GraphStore& store) {
  const size_t end = batch_pull_ ? ahead_.size() : current_ + 1;
  neighbours_.clear();
  pending_.clear();
  pending_types_.clear();
  // The rows' sources; a row without a node source keeps its error.
  lists_.clear();
  for (size_t k = current_; k < end; ++k) {
    AheadRow& row = ahead_[k];
    // A row can be loaded a second time, when a row pull follows a batch pull, so what the earlier
    // load left is cleared.
    row.error.reset();
    row.into_nothing = false;
    const Value* bound = source_.read(ahead_rows_[k]);
    if (bound == nullptr) {
      row.error = ExecutionError::variable_not_found(source_.name());
    } else if (auto node = read_pattern_binding(*bound, source_.name(), PatternPosition::Node); !node) {
      row.error = std::move(node.error());
    } else if (!*node) {
      row.into_nothing = true;  // a null source (an OPTIONAL MATCH that found nothing) has no relationships
    } else {
      row.source = bound->node_id();
      row.target.reset();
      if (into_) {
        const Value* target = target_.read(ahead_rows_[k]);
        if (target != nullptr) {
          auto end = read_pattern_binding(*target, target_.name(), PatternPosition::Node);
          if (!end) {
            // The error stays with its row and loading goes on, so rows ahead of it are still
            // handed out before the failure is reported.
            row.error = std::move(end.error());
            continue;
          }
          if (*end) row.target = target->node_id();
        }
      }
      // No list is pushed for such a row. The second pass repeats this condition, since its list
      // index advances only for rows that pushed lists here.
      if (into_ && !row.target) continue;  // no node to lead to: no rows
      if (direction_ != RelationshipDirection::Incoming) lists_.push_back(store.outgoing(row.source));
      if (direction_ != RelationshipDirection::Outgoing) lists_.push_back(store.incoming(row.source));
    }
  }
  // Every list prefetched in one loop, so that the lists of all the rows
  // load together; the walk below then finds them in cache.
  for (const AdjRange& list : lists_) list.prefetch();
  // Each row's relationships in list order (see relationship_walk.h for
  // Both), their records read and tested in the same pass.
  // With one type asked, or none and no relationship to bind, the records
  // are not read: a bound relationship takes the asked type's handle (the
  // type's id set is looked up once per load: its address may change
  // between pulls).
  TypeTest test;
  // Types {A, B} need records, and so does no type with a relationship to bind. {A} does not, even
  // when binding, nor does no type with nothing to bind.
  test.read_records = types_.size() > 1 || (types_.empty() && edge_.has_value());
  if (!test.read_records && types_.size() == 1) {
    test.ids = store.type_edge_ids(types_.front().name());
    // Without this flag, a missing id set would look like the null that means any type, and every
    // relationship would pass.
    test.none = test.ids == nullptr;
  }
  size_t list = 0;
  for (size_t k = current_; k < end; ++k) {
    AheadRow& row = ahead_[k];
    // Set for rows with an error or nothing to follow too: first equals last there, an empty range
    // that fill() steps over.
    row.first = neighbours_.size();
    if (!row.error && !row.into_nothing && (!into_ || row.target)) {
      if (direction_ != RelationshipDirection::Incoming) {
        // Lists are taken in the order they were pushed, outgoing before incoming, so the index
        // stays in step with the row.
        take_list(store, lists_[list++], row, true, false, test);
      }
      if (direction_ != RelationshipDirection::Outgoing) {
        take_list(store, lists_[list++], row, false, direction_ == RelationshipDirection::Both, test);
      }
    }
    row.last = neighbours_.size();
  }
  loaded_end_ = end;
}

// Replaces the rows ahead with fresh ones. The buffers are emptied before the pull, so after an
// error or the end nothing stale remains and a later call pulls again.
EvalResult<bool> ExpandOperator::refill(const GraphStore& store) {
  ahead_.clear();
  ahead_rows_.clear();
  current_ = 0;
  loaded_end_ = 0;
  if (batch_pull_) {
    BatchResult batch = writable_ != nullptr ? deeper_next_batch_mut(*input_, *writable_, graph_, read_ahead_)
                                             : deeper_next_batch(*input_, store, read_ahead_);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->has_value()) ahead_rows_ = std::move((*batch)->rows);
    // Successive refills ask for 1, 2, 4 and so on up to 64 rows, so a consumer that stops early
    // has cost little reading ahead.
    read_ahead_ = std::min(kReadAhead, read_ahead_ * 2);
  } else {
    RowResult row = writable_ != nullptr ? deeper_next_mut(*input_, *writable_, graph_) : deeper_next(*input_, store);
    if (!row) return std::unexpected(std::move(row.error()));
    if (row->has_value()) ahead_rows_.push_back(std::move(**row));
  }
  ahead_.resize(ahead_rows_.size());
  // An empty batch counts as the end of the input, just like no batch.
  return !ahead_.empty();
}

// On success with true, current_ and position_ point at a relationship not yet handed out. The
// loop runs once per input row tried, so rows without relationships are passed over here.
EvalResult<bool> ExpandOperator::fill(const GraphStore& store) {
  while (!has_pending()) {
    // Counted before the cursor moves, so input rows that give no output count as well, and a
    // failure leaves the position as it was.
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    if (current_ < ahead_.size()) ++current_;
    if (current_ >= ahead_.size()) {
      auto pulled = refill(store);
      if (!pulled || !*pulled) return pulled;
    }
    // Rows already loaded by a batch pull are used as they are; only position_ has to be moved to
    // the start of their range.
    if (current_ >= loaded_end_) load(store);
    AheadRow& row = ahead_[current_];
    position_ = row.first;
    if (row.error) {
      // The row is dropped; the pull fails.
      ExecutionError error = std::move(*row.error);
      row.error.reset();
      // Marks the row as done, so a further call moves on to the next one instead of meeting it
      // again.
      position_ = row.last;
      return std::unexpected(std::move(error));
    }
  }
  return true;
}

// Reads position_, so callers advance it only afterwards. With `into` the target is left alone, as
// the relationship was chosen to match it.
void ExpandOperator::emit(Record& row) const {
  const NodeId other = neighbours_[position_];
  if (!into_) target_.bind(row, Value::node_ref(other));
  // pending_ may be empty when nothing is bound, so it must not be indexed before this check.
  if (!binds_relationship()) return;
  const PendingEdge& edge = pending_[position_];
  if (edge_) edge_->bind(row, Value::edge_ref(edge.id, edge.source, edge.target, pending_types_[position_]));
  // The path runs as walked, from the row's source to the neighbour, even when the relationship is
  // stored the other way round.
  if (path_) path_->bind(row, Value::path({ahead_[current_].source, other}, {edge.id}));
}

RowResult ExpandOperator::next(const GraphStore& store) {
  // Rows read ahead by an earlier batch pull are loaded again, one at a
  // time, when taken.
  batch_pull_ = false;
  // With current_ 3 and loaded_end_ 8 this gives 4: row 3 goes on with what it has, while row 4 is
  // loaded afresh when reached and so sees the store as it is then.
  loaded_end_ = std::min(loaded_end_, current_ + 1);
  auto ready = fill(store);
  if (!ready) return std::unexpected(std::move(ready.error()));
  if (!*ready) return end_of_rows();
  std::optional<Record> row;
  if (last_of_input()) {
    // Moving the input row out is allowed only for its last relationship; fill() then steps past
    // it without reading its values.
    row.emplace(std::move(ahead_rows_[current_]));
  } else {
    row.emplace(ahead_rows_[current_]);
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
    Record& input = ahead_rows_[current_];
    const size_t last = ahead_[current_].last;
    // With n 10, 7 rows made, position_ 4 and last 12, stop is 7: three more rows fit, and the
    // next pull resumes this input row at 7.
    const size_t stop = std::min(last, position_ + (n - batch.rows.size()));
    // The slot is looked up once per input row rather than once per output row. Without a slot, or
    // with more to bind, emit() does the work below.
    if (const uint32_t* slot = target_.slot_in(input); slot != nullptr && !binds_relationship() && !into_) {
      // Only the neighbour to bind, by slot.
      for (; position_ < stop; ++position_) {
        // Compared with last, not stop: when the batch fills up midway, the input row is still
        // needed by the next pull and must be copied.
        Record& row = position_ + 1 == last ? batch.rows.emplace_back(std::move(input))
                                            : batch.rows.emplace_back(input);
        row.bind_node_slot(*slot, neighbours_[position_]);
      }
      continue;
    }
    for (; position_ + 1 < stop; ++position_) emit(batch.rows.emplace_back(input));
    if (position_ < stop) {
      emit(position_ + 1 == last ? batch.rows.emplace_back(std::move(input)) : batch.rows.emplace_back(input));
      ++position_;
    }
  }
  if (batch.rows.empty()) return end_of_batches();
  return std::optional<RecordBatch>(std::move(batch));
}

// Sets writable_ only for the length of the pull, which makes refill() pull the input for write;
// next() itself still reads the store as const. Errors come back as values, so the reset below
// runs for them too.
RowResult ExpandOperator::next_mut(GraphStore& store, std::string_view graph) {
  writable_ = &store;
  graph_ = graph;
  RowResult row = next(store);
  writable_ = nullptr;
  return row;
}

BatchResult ExpandOperator::next_batch_mut(GraphStore& store, std::string_view graph, size_t n) {
  writable_ = &store;
  graph_ = graph;
  BatchResult batch = next_batch(store, n);
  writable_ = nullptr;
  return batch;
}

// Loads whole batches and adds up the lengths of their ranges without calling emit(). It begins
// with refill(), which clears the rows ahead, so it counts input rows pulled from here on.
EvalResult<uint64_t> ExpandOperator::count_rows(const GraphStore& store, GraphStore* writable,
                                                std::string_view graph, std::span<const VariableSlot> earlier) {
  assert(countable());
  writable_ = writable;
  graph_ = graph;
  batch_pull_ = true;
  // Must be set before load(), which keeps the relationship ids only when they are bound or
  // compared.
  counting_against_ = !earlier.empty();
  std::vector<EdgeId> held;  // the relationships an input row binds already
  // A lambda, so that each early return inside it still reaches the lines below that clear
  // writable_ and counting_against_.
  auto count = [&]() -> EvalResult<uint64_t> {
    uint64_t rows = 0;
    while (true) {
      auto pulled = refill(store);
      if (!pulled) return std::unexpected(std::move(pulled.error()));
      if (!*pulled) return rows;
      load(store);
      for (size_t k = 0; k < ahead_.size(); ++k) {
        if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
        const AheadRow& row = ahead_[k];
        if (row.error) return std::unexpected(*row.error);
        uint64_t given = row.last - row.first;
        if (counting_against_ && given > 0) {
          held.clear();
          for (const VariableSlot& slot : earlier) {
            for_each_relationship(slot.read(ahead_rows_[k]), [&](EdgeId id) { held.push_back(id); });
          }
          std::sort(held.begin(), held.end(), [](EdgeId a, EdgeId b) { return a.value < b.value; });
          // A row's relationships are distinct: each one held drops one row.
          for (size_t i = row.first; i < row.last; ++i) {
            // A row with 5 relationships of which 2 are held counts 3. An id held twice, through
            // two variables, still drops one, because the loop runs over the row's own
            // relationships.
            if (std::binary_search(held.begin(), held.end(), pending_[i].id,
                                   [](EdgeId a, EdgeId b) { return a.value < b.value; })) {
              --given;
            }
          }
        }
        rows += given;
      }
    }
  };
  auto counted = count();
  writable_ = nullptr;
  counting_against_ = false;
  return counted;
}

// batch_pull_ needs no reset, as each kind of pull sets it first.
void ExpandOperator::reset() {
  deeper_reset(*input_);
  ahead_.clear();
  ahead_rows_.clear();
  current_ = 0;
  loaded_end_ = 0;
  read_ahead_ = 1;
  neighbours_.clear();
  pending_.clear();
  pending_types_.clear();
  position_ = 0;
}

// Target labels and the relationship and path variables do not appear in the text.
PlanDescription ExpandOperator::describe() const {
  // The text before and after the types, by direction.
  std::string_view before = ")-[:", after = "]->(";
  if (direction_ == RelationshipDirection::Incoming) {
    before = ")<-[:";
    after = "]-(";
  } else if (direction_ == RelationshipDirection::Both) {
    before = ")--[:";
    after = "]--(";
  }
  std::string details = "(";
  details += variable_as_written(source_.name());
  details += before;
  details += joined_types(types_);
  details += after;
  details += variable_as_written(target_.name());
  details += ")";
  return plan_description(into_ ? "ExpandInto" : "Expand", std::move(details), deeper_describe(*input_));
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

// Hands on the input row itself, since each gives at most one output row; rows without a match are
// dropped by looping.
RowResult ExpandIntoOperator::next(const GraphStore& store) {
  while (true) {
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    RowResult row = deeper_next(*input_, store);
    if (!row || !row->has_value()) return row;
    Record& r = **row;
    const Value* source = source_.read(r);
    // Stricter than ExpandOperator: a null source is an error here, where the other gives no rows.
    if (source == nullptr || !source->is_node()) {
      return std::unexpected(ExecutionError::variable_not_found(source_.name()));
    }
    const Value* target = target_.read(r);
    if (target == nullptr || !target->is_node()) {
      return std::unexpected(ExecutionError::variable_not_found(target_.name()));
    }
    std::optional<std::string_view> type;
    // A view into the member string, which outlives the lookup.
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
  std::string details = "(";
  details += variable_as_written(source_.name());
  details += ")--[:";
  details += edge_type_ ? name_as_written(*edge_type_) : "*";
  details += "]-->(";
  details += variable_as_written(target_.name());
  details += ")";
  // ExpandOperator uses this same name when its target is bound; the arrows in the details tell
  // the two apart.
  return plan_description("ExpandInto", std::move(details), deeper_describe(*input_));
}

}  // namespace kestravel
