/*
 * Filters, extends or checks the rows a MATCH pattern produces, as three operators that each pull
 * from one input. One drops rows that use a relationship twice, one adds a path value, and one
 * fails the query on a value of the wrong kind. In each, next, next_mut and next_batch differ only
 * in how they pull from the input; the work on a row sits in one helper: distinct, bind or check.
 * Errors and the end of the input are handed on before a helper sees a row.
 */
#include "query/operators/pattern_checks.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "query/eval/deadline.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

// Keeps the rows of a batch that pass, in order.
template <typename Keep>
void keep_rows(std::vector<Record>& rows, Keep&& keep) {
  // out is the next place to fill and never passes i, so no unread row is overwritten. For rows A,
  // B, C with B rejected, C moves to index 1 and the size becomes 2.
  size_t out = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!keep(rows[i])) continue;
    // Skips moving a row onto itself, which could leave it empty.
    if (out != i) rows[out] = std::move(rows[i]);
    ++out;
  }
  rows.resize(out);
}

}  // namespace

// ---------------------------------------------------------------------------
// DistinctRelationshipsOperator

DistinctRelationshipsOperator::DistinctRelationshipsOperator(
    OperatorPtr input, std::shared_ptr<const std::vector<VariableSlot>> relationships, size_t first, size_t last)
    : input_(std::move(input)), relationships_(std::move(relationships)), first_(first), last_(last) {
  // The range must hold at least one binding. first_ may be 0: nothing is earlier then, and every
  // row passes.
  assert(first_ < last_ && last_ <= relationships_->size());
}

// True when no relationship in [first_, last_) also occurs in [0, first_). If the checked list
// holds edges 3 and 7, an earlier 5 passes and an earlier 7 clashes. A repeat inside the checked
// range is not noticed. The call overwrites checked_, so two calls on one operator must not
// overlap.
bool DistinctRelationshipsOperator::distinct(const Record& row) {
  const std::vector<VariableSlot>& all = *relationships_;
  // The checked relationships, sorted, then each earlier one looked up in
  // them: linear in the row's relationships for one checked binding.
  checked_.clear();
  for (size_t i = first_; i < last_; ++i) {
    for_each_relationship(all[i].read(row), [&](EdgeId id) { checked_.push_back(id); });
  }
  // Null, unbound and zero-length bindings add no ids, so there is nothing to clash with and the
  // earlier bindings need not be read.
  if (checked_.empty()) return true;
  // The sort and the binary search must use this same order, or the search could miss an id.
  auto less = [](EdgeId a, EdgeId b) { return a.value < b.value; };
  if (checked_.size() > 1) std::sort(checked_.begin(), checked_.end(), less);
  bool clash = false;
  for (size_t i = 0; i < first_ && !clash; ++i) {
    for_each_relationship(all[i].read(row), [&](EdgeId other) {
      // The callback cannot break out of a list, so once a clash is found the short circuit skips
      // the remaining searches; the outer loop then ends before the next binding.
      clash = clash || std::binary_search(checked_.begin(), checked_.end(), other, less);
    });
  }
  return !clash;
}

// Keeps pulling until a row passes, because a result without a row tells the caller that the input
// has ended.
RowResult DistinctRelationshipsOperator::next(const GraphStore& store) {
  while (true) {
    RowResult row = deeper_next(*input_, store);
    if (!row || !row->has_value()) return row;
    // Steps are counted before the check and for rejected rows too, so a long run of rejections
    // can still be interrupted. With last_ = 40 a row costs 1 + 40 / 16 = 3 steps.
    if (auto going = count_query_steps(row_steps()); !going) return std::unexpected(std::move(going.error()));
    if (distinct(**row)) return row;
  }
}

RowResult DistinctRelationshipsOperator::next_mut(GraphStore& store, std::string_view graph) {
  while (true) {
    // The mutable pull hands the writable store down to the input; the check itself changes
    // nothing in it.
    RowResult row = deeper_next_mut(*input_, store, graph);
    if (!row || !row->has_value()) return row;
    if (auto going = count_query_steps(row_steps()); !going) return std::unexpected(std::move(going.error()));
    if (distinct(**row)) return row;
  }
}

BatchResult DistinctRelationshipsOperator::next_batch(const GraphStore& store, size_t n) {
  while (true) {
    BatchResult batch = deeper_next_batch(*input_, store, n);
    if (!batch || !batch->has_value()) return batch;
    // Charges the whole batch at once: 1,000 rows at 3 steps each count as 3,000.
    if (auto going = count_query_steps((*batch)->rows.size() * row_steps()); !going) {
      return std::unexpected(std::move(going.error()));
    }
    keep_rows((*batch)->rows, [&](const Record& row) { return distinct(row); });
    // A batch whose rows were all rejected is not returned; the loop asks for another, so the
    // caller gets either rows or the end.
    if (!(*batch)->rows.empty()) return batch;
  }
}

PlanDescription DistinctRelationshipsOperator::describe() const {
  std::string details;
  for (size_t i = first_; i < last_; ++i) {
    if (i > first_) details += ", ";
    details += variable_as_written((*relationships_)[i].name());
  }
  details += checks_one() ? " differs from " : " differ from ";
  // The earlier bindings start at index 0, so first_ is also their number: a range from 2 to 4
  // reads "c, d differ from 2 earlier".
  details += std::to_string(first_) + " earlier";
  return plan_description("DistinctRelationships", std::move(details), deeper_describe(*input_));
}

// ---------------------------------------------------------------------------
// BindPathOperator

BindPathOperator::BindPathOperator(OperatorPtr input, std::string path, std::string start, std::vector<Step> steps,
                                   const std::shared_ptr<const SlotLayout>& layout)
    : input_(std::move(input)), path_(std::move(path), layout), start_(std::move(start), layout), layout_(layout) {
  // Names become slots once here, so that bind does not have to handle names for every row. The
  // steps stay in written order, which bind relies on to walk the path.
  for (Step& step : steps) {
    steps_.push_back({VariableSlot(std::move(step.relationship), layout), step.list,
                      VariableSlot(std::move(step.node), layout)});
  }
}

// Builds the path in two local vectors and binds it only at the end, so a failure midway leaves
// null and not a partial path. nodes always holds one more entry than edges: each hop adds one to
// both, and zero hops add nothing.
void BindPathOperator::bind(Record& row) const {
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  auto fail = [&] { path_.bind(row, Value::null()); };
  const Value* start = start_.read(row);
  if (start == nullptr || !start->is_node()) return fail();
  nodes.push_back(start->node_id());
  for (const SlotStep& step : steps_) {
    const Value* r = step.relationship.read(row);
    const Value* node = step.node.read(row);
    if (r == nullptr || node == nullptr || !node->is_node()) return fail();
    if (!step.list) {
      if (!r->is_edge()) return fail();
      edges.push_back(r->edge_id());
      nodes.push_back(node->node_id());
      continue;
    }
    // A variable-length step: each relationship leads from the node before
    // it to its other end. Zero hops bind an empty list (a property list).
    if (r->is_property() && r->as_property().is_array() && r->as_property().as_array().empty()) continue;
    // Reached by any value that is not an empty property array; a null or a single relationship
    // turns the path into null here.
    if (r->kind() != Value::Kind::List) return fail();
    for (const Value& e : r->as_list()) {
      if (!e.is_edge()) return fail();
      NodeId source, target;
      // A list element may be a reference that carries its two ends, or a full edge that has them
      // in its record; both give the same pair.
      if (e.kind() == Value::Kind::EdgeRef) {
        source = e.as_edge_ref().source;
        target = e.as_edge_ref().target;
      } else {
        source = e.as_edge().edge->source;
        target = e.as_edge().edge->target;
      }
      edges.push_back(e.edge_id());
      // The hop may run against the relationship's direction, so the next node is the end that is
      // not the current one. From node 2, an edge 1 to 2 leads to 1 and an edge 2 to 3 leads to 3.
      // On a self-loop both ends are equal, and the same node is added again.
      nodes.push_back(source == nodes.back() ? target : source);
    }
  }
  path_.bind(row, Value::path(std::move(nodes), std::move(edges)));
}

RowResult BindPathOperator::next(const GraphStore& store) {
  RowResult row = deeper_next(*input_, store);
  // A row is changed in place and never dropped, so one pull from the input answers one pull from
  // above.
  if (row && row->has_value()) bind(**row);
  return row;
}

RowResult BindPathOperator::next_mut(GraphStore& store, std::string_view graph) {
  RowResult row = deeper_next_mut(*input_, store, graph);
  if (row && row->has_value()) bind(**row);
  return row;
}

BatchResult BindPathOperator::next_batch(const GraphStore& store, size_t n) {
  BatchResult batch = deeper_next_batch(*input_, store, n);
  if (batch && batch->has_value()) {
    for (Record& row : (*batch)->rows) bind(row);
  }
  return batch;
}

PlanDescription BindPathOperator::describe() const {
  std::string details = variable_as_written(path_.name());
  details += " = ";
  details += variable_as_written(start_.name());
  for (const SlotStep& step : steps_) {
    details += ", ";
    details += variable_as_written(step.relationship.name());
    details += ", ";
    details += variable_as_written(step.node.name());
  }
  return plan_description("BindPath", std::move(details), deeper_describe(*input_));
}

// ---------------------------------------------------------------------------
// CheckBindingsOperator

CheckBindingsOperator::CheckBindingsOperator(OperatorPtr input, std::vector<Binding> bindings,
                                             const std::shared_ptr<const SlotLayout>& layout)
    : input_(std::move(input)) {
  assert(!bindings.empty());
  for (Binding& b : bindings) bindings_.emplace_back(VariableSlot(std::move(b.variable), layout), b.position);
}

// Stops at the first binding of the wrong kind, so the order of bindings_ decides which error a
// row with several gets.
EvalResult<void> CheckBindingsOperator::check(const Record& row) const {
  for (const auto& [slot, position] : bindings_) {
    const Value* value = slot.read(row);
    if (value == nullptr) continue;  // unbound: the pattern's operators say so
    // Only the success of the read matters; what it yields is discarded and the row stays as it
    // was.
    if (auto read = read_pattern_binding(*value, slot.name(), position); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  return {};
}

RowResult CheckBindingsOperator::next(const GraphStore& store) {
  RowResult row = deeper_next(*input_, store);
  if (!row || !row->has_value()) return row;
  // Counted after the test for the end, so only actual rows cost a step.
  if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
  if (auto checked = check(**row); !checked) return std::unexpected(std::move(checked.error()));
  return row;
}

RowResult CheckBindingsOperator::next_mut(GraphStore& store, std::string_view graph) {
  RowResult row = deeper_next_mut(*input_, store, graph);
  if (!row || !row->has_value()) return row;
  if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
  if (auto checked = check(**row); !checked) return std::unexpected(std::move(checked.error()));
  return row;
}

BatchResult CheckBindingsOperator::next_batch(const GraphStore& store, size_t n) {
  BatchResult batch = deeper_next_batch(*input_, store, n);
  if (!batch || !batch->has_value()) return batch;
  if (auto going = count_query_steps((*batch)->rows.size()); !going) return std::unexpected(std::move(going.error()));
  for (const Record& row : (*batch)->rows) {
    // One bad row fails the whole batch, including good rows before it, which row-by-row pulls
    // would already have handed on.
    if (auto checked = check(row); !checked) return std::unexpected(std::move(checked.error()));
  }
  return batch;
}

PlanDescription CheckBindingsOperator::describe() const {
  std::string details;
  for (const auto& [slot, position] : bindings_) {
    if (!details.empty()) details += ", ";
    details += variable_as_written(slot.name());
    details += " ";
    details += pattern_position_text(position);
  }
  return plan_description("CheckBindings", std::move(details), deeper_describe(*input_));
}

}  // namespace kestravel
