/*
 * Turns each input row into one or more output rows by looking for a whole pattern and writing to
 * the store according to the outcome. A write pull first hands out rows buffered by the previous
 * merge; once they are used up it takes one input row, gives it to the inner plan through the
 * shared argument row and collects every match. Matches get the ON MATCH items, while an empty
 * result leads to creation and the ON CREATE items. The writes for one input row sit inside one
 * undo scope.
 */
#include "query/operators/merge.h"

#include <cassert>
#include <utility>

#include "graph/firm_hash_map.h"
#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

// The pattern with every element under its name.
PatternPart named_pattern(const MergePattern& merge) {
  const PatternPart& written = merge.pattern;
  // One start node plus a relationship and a node per step: a pattern with two steps needs 1 + 2 *
  // 2 = 5 names.
  assert(merge.names.size() == 1 + 2 * written.chain.size());
  PatternPart named = written;
  auto name = [&](size_t i, std::optional<std::string>& variable) {
    if (i < merge.names.size()) variable = merge.names[i];
  };
  name(0, named.start.variable);
  for (size_t s = 0; s < named.chain.size(); ++s) {
    // Step 0 takes names 1 and 2, step 1 takes names 3 and 4; index 0 belongs to the start node.
    name(1 + 2 * s, named.chain[s].relationship.variable);
    name(2 + 2 * s, named.chain[s].node.variable);
  }
  return named;
}

// The creation of every element the rows do not bind.
PatternCreator creator_of(const MergePattern& merge, const std::shared_ptr<const SlotLayout>& layout) {
  FirmHashSet<std::string> bound(merge.bound.begin(), merge.bound.end());
  uint64_t anonymous = 0;
  CreateSpecs specs = create_specs_of_patterns({Pattern{named_pattern(merge)}}, anonymous, bound);
  return PatternCreator(std::move(specs.nodes), std::move(specs.edges), layout, CreatingClause::Merge);
}

// Built from the pattern as written, so a generated name never shows. Variable n with labels A and
// B gives "n:A:B"; with neither variable nor labels the text is "?:".
std::string start_text(const PatternPart& pattern) {
  std::string out = pattern.start.variable ? variable_as_written(*pattern.start.variable) : "?";
  out += ":";
  for (size_t i = 0; i < pattern.start.labels.size(); ++i) {
    if (i > 0) out += ":";
    out += name_as_written(pattern.start.labels[i]);
  }
  return out;
}

}  // namespace

// layout_ is declared first in the class and so is initialised first; the creator, the item lists
// and the slots below all read it after the parameter has been moved from.
MergeOperator::MergeOperator(OperatorPtr input, OperatorPtr match, std::shared_ptr<ArgumentRow> argument,
                             const MergePattern& pattern, std::vector<SetItem> on_create,
                             std::vector<SetItem> on_match, std::shared_ptr<const SlotLayout> layout)
    : layout_(std::move(layout)),
      input_(read_before_writing(std::move(input))),
      match_(std::move(match)),
      argument_(std::move(argument)),
      creator_(creator_of(pattern, layout_)),
      on_create_(std::move(on_create), layout_),
      on_match_(std::move(on_match), layout_),
      start_text_(start_text(pattern.pattern)) {
  if (pattern.pattern.variable) path_.emplace(*pattern.pattern.variable, layout_);
  // Names alternate node, relationship, node, so even indexes are nodes and odd ones
  // relationships.
  for (size_t i = 0; i < pattern.names.size(); ++i) {
    (i % 2 == 0 ? path_nodes_ : path_edges_).emplace_back(pattern.names[i], layout_);
  }
}

RowResult MergeOperator::next(const GraphStore&) {
  return runtime_error("MergeOperator requires mutable store access. Use next_mut instead.");
}

BatchResult MergeOperator::next_batch(const GraphStore&, size_t) { return end_of_batches(); }

// Changes the row in place and returns at the first failure, leaving it to merge_row to take back
// the writes already made. The path is bound before the items run, so they can read it.
EvalResult<void> MergeOperator::create(GraphStore& store, std::string_view graph, Record& row) {
  if (auto made = creator_.create(store, graph, row); !made) return made;
  if (path_) {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
    for (const VariableSlot& slot : path_nodes_) {
      const Value* node = slot.read(row);
      if (node != nullptr && node->is_node()) nodes.push_back(node->node_id());
    }
    for (const VariableSlot& slot : path_edges_) {
      const Value* edge = slot.read(row);
      if (edge != nullptr && edge->is_edge()) edges.push_back(edge->edge_id());
    }
    // Every end of a created relationship is a node; only a lone node the
    // row binds to null leaves the path without one.
    if (nodes.size() == path_nodes_.size() && edges.size() == path_edges_.size()) {
      path_->bind(row, Value::path(std::move(nodes), std::move(edges)));
    } else {
      path_->bind(row, Value::null());
    }
  }
  return on_create_.apply(store, graph, row);
}

EvalResult<void> MergeOperator::merge_row(GraphStore& store, std::string_view graph, Record row) {
  rows_.clear();
  position_ = 0;
  // Copied rather than moved, because the creation branch still needs the row. It must be in place
  // before the inner plan is pulled.
  argument_->row = row;
  deeper_reset(*match_);
  // The inner plan is drained before the first write, so this row's own ON MATCH changes cannot
  // alter which matches it finds.
  while (true) {
    if (auto going = count_query_step(); !going) return going;
    RowResult found = deeper_next(*match_, store);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!found->has_value()) break;
    rows_.push_back(std::move(**found));
  }
  undo_.begin(store);
  EvalResult<void> done;
  if (rows_.empty()) {
    done = create(store, graph, row);
    if (done) rows_.push_back(std::move(row));
  } else {
    for (const Record& matched : rows_) {
      done = on_match_.apply(store, graph, matched);
      if (!done) break;
    }
  }
  if (!done) {
    undo_.undo();
    // With position_ at 0, an empty buffer means no partly merged row can be handed out.
    rows_.clear();
    return done;
  }
  undo_.keep();
  if (auto injected = injected_write_failure(); !injected) {
    rows_.clear();
    return injected;
  }
  return done;
}

RowResult MergeOperator::next_mut(GraphStore& store, std::string_view graph) {
  // Both are 0 at the start, so the first pull reads input. A successful merge leaves at least one
  // row: with three matches, this pull and the next two are served from one input row.
  while (position_ == rows_.size()) {
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    RowResult input = deeper_next_mut(*input_, store, graph);
    // Passes on both an error and the end of the input unchanged.
    if (!input || !input->has_value()) return input;
    if (auto merged = merge_row(store, graph, std::move(**input)); !merged) {
      return std::unexpected(std::move(merged.error()));
    }
  }
  return std::optional<Record>(std::move(rows_[position_++]));
}

void MergeOperator::reset() {
  deeper_reset(*input_);
  deeper_reset(*match_);
  rows_.clear();
  position_ = 0;
}

PlanDescription MergeOperator::describe() const {
  return plan_description("Merge", "(" + start_text_ + ")", deeper_describe(*input_), deeper_describe(*match_));
}

}  // namespace kestravel
