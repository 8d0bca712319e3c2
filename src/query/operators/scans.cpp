/*
 * Starts row streams for a query plan by turning the store's nodes, a property index or a vector
 * index into rows that bind a node variable. The node and index scans gather candidate ids on a
 * pull that finds none collected, then hand them out through a position that row pulls and batch
 * pulls share. At position 0 they compare the store's change count with the one noted at
 * collection, so a new run sees later writes while a run under way keeps its ids. The index scan
 * treats its ids as candidates only and tests each one against the node before making a row. The
 * vector search runs once, keeps scored results and replays them until a reset drops them.
 */
#include "query/operators/scans.h"

#include "query/eval/parameter_scope.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <string>
#include <utility>


#include "graph/property_read.h"
#include "graph/store.h"
#include "index/manager.h"
#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/eval/operators.h"
#include "query/eval/parameter_scope.h"
#include "query/operators/algo_procedures_args.h"
#include "query/operators/apply.h"
#include "query/parser/expression_text.h"
#include "vector/manager.h"
#include "query/eval/value_text.h"

namespace kestravel {

namespace {

// [A, `B x`]: each label as a statement writes it.
std::string label_list(const std::vector<std::string>& labels) {
  std::string out = "[";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += name_as_written(labels[i]);
  }
  out += ']';
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// NodeScanOperator

NodeScanOperator::NodeScanOperator(std::string variable, std::vector<std::string> labels,
                                   std::shared_ptr<const SlotLayout> layout)
    : variable_(std::move(variable), layout), labels_(std::move(labels)), layout_(std::move(layout)) {
  // Reads the member layout_, since the parameter was moved from in the initialiser list. Without
  // a layout slot_ stays unset and append_row binds by name.
  if (layout_ != nullptr) slot_ = layout_->find(variable_.name());
}

// Builds an ordinary scan and then sets only_id_, which makes collect() look up that one node. The
// labels are kept as a condition on it rather than as a source of candidates.
std::unique_ptr<NodeScanOperator> NodeScanOperator::by_id(std::string variable, std::vector<std::string> labels,
                                                         uint64_t id, std::shared_ptr<const SlotLayout> layout) {
  auto scan = std::make_unique<NodeScanOperator>(std::move(variable), std::move(labels), std::move(layout));
  scan->only_id_ = id;
  return scan;
}

void NodeScanOperator::collect(const GraphStore& store) {
  // A missing node or a missing label leaves the candidates empty, which next_ids reports as the
  // end. only_id_ is tested first because the labels here only filter; falling through would scan
  // every node that carries them.
  if (only_id_) {
    const Node* node = store.get_node(NodeId{*only_id_});
    if (node == nullptr) return;
    for (const std::string& label : labels_) {
      if (!node->labels().contains(std::string_view(label))) return;
    }
    candidates_.push_back(node->id);
    return;
  }
  if (labels_.empty()) {
    for (const Node* node : store.all_nodes()) candidates_.push_back(node->id);
    return;
  }
  // Ascending ids, so that the rows read the node records and columns in
  // storage order; several labels intersect their sorted id lists.
  candidates_ = store.node_ids_by_label(labels_[0]);
  // Stops as soon as nothing is left, as a further label can only remove ids. For lists 1, 3, 5
  // and 3, 4, 5 the first step leaves 3, 5.
  for (size_t i = 1; i < labels_.size() && !candidates_.empty(); ++i) {
    const std::vector<NodeId> other = store.node_ids_by_label(labels_[i]);
    std::vector<NodeId> both;
    // std::set_intersection needs both inputs in ascending order and writes its output ascending,
    // so the result can be the input of the next round.
    std::set_intersection(candidates_.begin(), candidates_.end(), other.begin(), other.end(),
                          std::back_inserter(both));
    candidates_ = std::move(both);
  }
}

Record& NodeScanOperator::append_row(std::vector<Record>& rows, NodeId id) const {
  Record& row = rows.emplace_back(layout_);
  // The slot found in the constructor saves binding through the variable for each row; both
  // branches bind the same id as a node reference.
  if (slot_) {
    row.bind_node_slot(*slot_, id);
  } else {
    variable_.bind(row, Value::node_ref(id));
  }
  return row;
}

std::span<const NodeId> NodeScanOperator::next_ids(const GraphStore& store, size_t n) {
  // Only position 0 marks the start of a run, so a store change halfway through does not swap the
  // list under the position. collected_at_ is unset before the first collection and then differs
  // from any count.
  if (position_ == 0 && collected_at_ != store.change_count()) release_ids(candidates_);
  // An empty list also stands for "not collected", so a scan that found nothing collects again on
  // each pull. The position is still 0 in that case, as it moves only past existing candidates.
  if (candidates_.empty()) {
    collect(store);
    collected_at_ = store.change_count();
  }
  // The position never exceeds the list's size, so the subtraction cannot wrap. With 5 candidates,
  // position 3 and n = 4, take is 2 and the position becomes 5; the next call then yields an empty
  // span.
  size_t take = std::min<size_t>(n, candidates_.size() - position_);
  // A view into candidates_, not a copy: it must not be used after the list is released or
  // collected again for a later run.
  std::span<const NodeId> ids(candidates_.data() + position_, take);
  position_ += take;
  return ids;
}

// Takes a span of at most one id through next_ids, so row pulls and batch pulls can be mixed
// within a run without repeating or skipping a node.
RowResult NodeScanOperator::next(const GraphStore& store) {
  std::span<const NodeId> id = next_ids(store, 1);
  if (id.empty()) return end_of_rows();
  Record row(layout_);
  variable_.bind(row, Value::node_ref(id[0]));
  return std::optional<Record>(std::move(row));
}

BatchResult NodeScanOperator::next_batch(const GraphStore& store, size_t n) {
  std::span<const NodeId> ids = next_ids(store, n);
  // An empty span means the end of the candidates or n = 0; both answer the end, so no empty batch
  // is handed out.
  if (ids.empty()) return end_of_batches();
  RecordBatch batch;
  batch.rows.reserve(ids.size());
  // Each row made in place: no row move per id.
  for (NodeId id : ids) append_row(batch.rows, id);
  batch.columns.push_back(variable_.name());
  return std::optional<RecordBatch>(std::move(batch));
}

// The optional parts follow only_id_ and the labels: a scan of id 7 without labels ends in ",
// id=7" and omits ", all labels", which would be untrue of it.
PlanDescription NodeScanOperator::describe() const {
  std::string details = "var=";
  details += variable_as_written(variable_.name());
  if (only_id_) {
    details += ", id=";
    details += std::to_string(*only_id_);
  }
  if (labels_.empty()) {
    if (!only_id_) details += ", all labels";
  } else {
    details += ", labels=";
    details += label_list(labels_);
  }
  return {only_id_ ? "NodeById" : "NodeScan", std::move(details), {}};
}

// ---------------------------------------------------------------------------
// SingleRowOperator

RowResult SingleRowOperator::next(const GraphStore& /*store*/) {
  if (done_) return end_of_rows();
  // Set before the row is returned and shared with next_batch, so the one row comes out once
  // whichever kind of pull asks first.
  done_ = true;
  return std::optional<Record>(Record(layout_));
}

// n is ignored, so even n = 0 yields the row.
BatchResult SingleRowOperator::next_batch(const GraphStore& /*store*/, size_t /*n*/) {
  if (done_) return end_of_batches();
  done_ = true;
  RecordBatch batch;
  batch.rows.emplace_back(layout_);
  return std::optional<RecordBatch>(std::move(batch));
}

// Nothing here touches the store or the graph name, so the write path gives the same single row
// and shares done_ with the read path.
BatchResult SingleRowOperator::next_batch_mut(GraphStore& store, std::string_view /*graph*/, size_t n) {
  return next_batch(store, n);
}

// ---------------------------------------------------------------------------
// IndexScanOperator

namespace {

// The comparison of an index scan code; nullopt for the codes that find
// nothing.
std::optional<BinaryOperator> scan_comparison(uint8_t code) {
  // Any other code, 1 included, gives nullopt. collect() then leaves no candidates, which is what
  // lets accepts() dereference this result without a check.
  switch (code) {
    case 0: return BinaryOperator::Eq;
    case 2: return BinaryOperator::Lt;
    case 3: return BinaryOperator::Le;
    case 4: return BinaryOperator::Gt;
    case 5: return BinaryOperator::Ge;
    default: return std::nullopt;
  }
}

// Must list the same codes as scan_comparison, or a plan would show a different comparison from
// the one that runs.
std::string_view scan_symbol(uint8_t code) {
  switch (code) {
    case 0: return "=";
    case 2: return "<";
    case 3: return "<=";
    case 4: return ">";
    case 5: return ">=";
    default: return "?";
  }
}

}  // namespace

bool index_equality_candidates(const PropertyIndex::Reader& index, const PropertyValue& value,
                               std::vector<NodeId>& out) {
  // Nothing compares equal to null or NaN, so no key is looked up; false is harmless here because
  // out gains no candidates.
  if (value.is_null() || (value.is_float() && std::isnan(value.as_float()))) return false;
  // The keys equal to the value under the equality of "=" (loose_eq): its
  // own kind and numbers alike, and the kinds it meets across (probed only
  // when the index holds keys of that kind).
  bool same_kind = true;
  index.lookup_into(value, out, &same_kind);
  if (value.is_integer()) {
    // The integer 5 also meets the DateTime of 5 milliseconds. Once such keys exist the result is
    // false even if this lookup adds nothing, so the caller tests the candidates.
    if (index.holds_kind(PropertyKind::DateTime)) {
      same_kind = false;
      index.lookup_into(PropertyValue(DateTime{value.as_integer()}), out);
    }
    return same_kind;
  }
  // The reverse of the Integer case: a DateTime is looked up a second time as its plain
  // millisecond count.
  if (value.is_datetime()) {
    index.lookup_into(PropertyValue(value.as_datetime().millis), out);
  } else if (value.is_boolean()) {
    // Strings equal a Boolean by their lower-cased text: every String key
    // is a candidate, the caller's test decides.
    if (index.holds_kind(PropertyKind::String)) {
      std::vector<NodeId> strings = index.range(RangeBound{PropertyValue(std::string()), true}, std::nullopt);
      out.insert(out.end(), strings.begin(), strings.end());
    }
  } else if (value.is_string()) {
    if (index.holds_kind(PropertyKind::Boolean)) {
      // A string can meet a Boolean key only when its lower-cased text is exactly "true" or
      // "false": "TRUE" looks up true, "yes" looks up nothing.
      std::string lower = unicode_lower(value.as_string());
      if (lower == "true" || lower == "false") index.lookup_into(PropertyValue(lower == "true"), out);
    }
  }
  // Any value that is not an Integer ends here, so its candidates need the caller's test.
  return false;
}

// Drops the flag that says whether a test is needed, so callers of this form have to test every
// candidate. The temporary Reader lives until the lookup returns.
std::vector<NodeId> index_equality_candidates(const PropertyIndex& index, const PropertyValue& value) {
  std::vector<NodeId> candidates;
  index_equality_candidates(PropertyIndex::Reader(index), value, candidates);
  return candidates;
}

bool node_property_meets(const GraphStore& store, const Column* column, NodeId id, const Label* label,
                         std::string_view property, BinaryOperator op, const PropertyValue& value) {
  const Node* node = store.get_node(id);
  // The id may come from an index or an older collection, so the node is looked up again. A null
  // label skips the label test.
  if (node == nullptr || (label != nullptr && !node->has_label(*label))) return false;
  PropertyValue current = read_node_property(store, column, id, property, nullptr).to_property();
  // Only a Boolean true keeps the node; a null result counts as a mismatch, and so does an
  // evaluation error, which is not passed on.
  auto kept = apply_binary_op_to_property(op, current, value);
  return kept && kept->is_boolean() && kept->as_boolean();
}

IndexScanOperator::IndexScanOperator(std::string variable, std::string label, std::string property,
                                     uint8_t comparison, PropertyValue value,
                                     std::shared_ptr<const SlotLayout> layout)
    : variable_(std::move(variable), layout),
      label_(std::move(label)),
      property_(std::move(property)),
      comparison_(comparison),
      value_(std::move(value)),
      layout_(std::move(layout)) {}

std::unique_ptr<IndexScanOperator> IndexScanOperator::with_parameter(std::string variable, std::string label,
                                                                     std::string property, uint8_t comparison,
                                                                     std::string parameter,
                                                                     std::shared_ptr<const SlotLayout> layout) {
  // The value starts as a default PropertyValue and is replaced in collect(), so one plan can run
  // with different parameter values.
  auto scan = std::make_unique<IndexScanOperator>(std::move(variable), std::move(label), std::move(property),
                                                  comparison, PropertyValue(), std::move(layout));
  scan->parameter_ = std::move(parameter);
  return scan;
}

EvalResult<void> IndexScanOperator::collect(const GraphStore& store) {
  // Resolved before any early return, so an unresolved parameter fails the pull even when the
  // comparison code or a missing index would give no rows.
  if (parameter_) {
    const PropertyValue* value = query_parameter(*parameter_);
    if (value == nullptr) return unresolved_parameter(*parameter_);
    value_ = *value;
  }
  std::optional<BinaryOperator> op = scan_comparison(comparison_);
  // A null or NaN operand makes every comparison null.
  if (!op || value_.is_null() || (value_.is_float() && std::isnan(value_.as_float()))) return {};
  // The shared pointer keeps the index alive while it is read. A missing index is not an error:
  // the scan just finds nothing.
  std::shared_ptr<PropertyIndex> index = store.property_indexes()->get_index(label_.name, property_);
  if (index == nullptr) return {};
  auto append = [&](std::vector<NodeId> ids) {
    candidates_.insert(candidates_.end(), ids.begin(), ids.end());
  };
  if (*op == BinaryOperator::Eq) {
    append(index_equality_candidates(*index, value_));
    return {};
  }
  // An ordering comparison: the keys of the value's kind group inside the
  // bound, and every key of the groups ranked on the wanted side.
  bool below = *op == BinaryOperator::Lt || *op == BinaryOperator::Le;
  // The flag in the bound says whether the value itself is included: "< 5" reads up to 5 without
  // it, ">= 5" reads from 5 with it.
  if (below) {
    append(index->range(std::nullopt, RangeBound{value_, *op == BinaryOperator::Le}));
  } else {
    append(index->range(RangeBound{value_, *op == BinaryOperator::Ge}, std::nullopt));
  }
  append(index->beyond_group(value_, below));
  return {};
}

// Called at the start of every pull. As in NodeScanOperator, an empty result is not remembered and
// is collected again. On an error collected_at_ keeps its old value, and the error goes to the
// caller.
EvalResult<void> IndexScanOperator::collect_if_needed(const GraphStore& store) {
  if (position_ == 0 && collected_at_ != store.change_count()) release_ids(candidates_);
  if (!candidates_.empty()) return {};
  if (auto collected = collect(store); !collected) return collected;
  collected_at_ = store.change_count();
  return {};
}

bool IndexScanOperator::accepts(const GraphStore& store, const Column* column, NodeId id) const {
  // Dereferencing the comparison is sound only because candidates exist solely for codes that
  // scan_comparison knows; keep that in mind before calling this from elsewhere.
  return node_property_meets(store, column, id, &label_, property_, *scan_comparison(comparison_), value_);
}

RowResult IndexScanOperator::next(const GraphStore& store) {
  if (auto collected = collect_if_needed(store); !collected) return std::unexpected(std::move(collected.error()));
  // Looked up on each pull instead of being stored, so no column pointer is held between pulls
  // while the store may change.
  const Column* column = store.node_columns().column(property_);
  while (position_ < candidates_.size()) {
    NodeId id = candidates_[position_++];
    // Counted per candidate and before the test, so a long stretch of rejected candidates also
    // counts towards the query's steps and can end the pull with an error.
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    if (!accepts(store, column, id)) continue;
    Record row(layout_);
    variable_.bind(row, Value::node_ref(id));
    return std::optional<Record>(std::move(row));
  }
  return end_of_rows();
}

BatchResult IndexScanOperator::next_batch(const GraphStore& store, size_t n) {
  if (auto collected = collect_if_needed(store); !collected) return std::unexpected(std::move(collected.error()));
  const Column* column = store.node_columns().column(property_);
  RecordBatch batch;
  // n limits the rows kept, not the candidates read: with n = 2 and the middle one of three
  // candidates rejected, one pull reads all three. An error returns in place of the batch,
  // including rows already gathered.
  while (batch.rows.size() < n && position_ < candidates_.size()) {
    NodeId id = candidates_[position_++];
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    if (!accepts(store, column, id)) continue;
    Record row(layout_);
    variable_.bind(row, Value::node_ref(id));
    batch.rows.push_back(std::move(row));
  }
  if (batch.rows.empty()) return end_of_batches();
  batch.columns.push_back(variable_.name());
  return std::optional<RecordBatch>(std::move(batch));
}

PlanDescription IndexScanOperator::describe() const {
  std::string details = "var=";
  details += variable_as_written(variable_.name());
  details += ", ";
  details += name_as_written(label_.name);
  details += ".";
  details += name_as_written(property_);
  details += " ";
  details += scan_symbol(comparison_);
  details += " ";
  // Shows the parameter rather than value_, so the plan text is the same before and after a run
  // has filled in the value.
  details += parameter_ ? plan_expression_text(Expression::parameter(*parameter_)) : value_.fmt_debug();
  return {"IndexScan", std::move(details), {}};
}

// ---------------------------------------------------------------------------
// VectorSearchOperator

VectorSearchOperator::VectorSearchOperator(Spec spec, std::shared_ptr<const SlotLayout> layout)
    : variable_(std::move(spec.variable), layout),
      label_(std::move(spec.label)),
      property_(std::move(spec.property)),
      query_vector_(std::move(spec.query_vector)),
      k_(spec.k),
      query_expression_(std::move(spec.query_expression)),
      argument_(std::move(spec.argument)),
      layout_(std::move(layout)) {
  // Built here from layout_, as the layout parameter has been moved from by now.
  if (spec.score_variable) score_variable_.emplace(std::move(*spec.score_variable), layout_);
}

std::optional<std::vector<float>> query_vector_of(const PropertyValue& value) {
  if (value.is_vector()) return value.as_vector();
  if (!value.is_array()) return std::nullopt;
  std::vector<float> out;
  out.reserve(value.as_array().size());
  // Each element yields one float, so the vector keeps the array's length: [1, 2.5, 'x'] becomes
  // 1, 2.5, 0.
  for (const PropertyValue& element : value.as_array()) {
    if (element.is_integer()) {
      out.push_back(static_cast<float>(element.as_integer()));
    } else if (element.is_float()) {
      out.push_back(static_cast<float>(element.as_float()));
    } else {
      out.push_back(0.0f);
    }
  }
  return out;
}

EvalResult<bool> VectorSearchOperator::compute_query_vector(const GraphStore& store) {
  // A named local, because row may refer to it for the whole evaluation.
  const Record empty;
  const Record& row = argument_ != nullptr && argument_->row ? *argument_->row : empty;
  EvalResult<Value> value = evaluate_expression(*query_expression_, row, store);
  if (!value) return std::unexpected(std::move(value.error()));
  // False tells next() to skip the search; query_vector_ is left as it was and must not be
  // searched with.
  if (value->is_null()) return false;
  std::optional<std::vector<float>> vector;
  // A value that is not a property leaves the vector unset and so meets the same error as a
  // property of the wrong kind.
  if (value->is_property()) vector = query_vector_of(value->as_property());
  if (!vector) {
    return runtime_error("SEARCH query vector must be a vector or a list of numbers, got " + shown_value(*value));
  }
  query_vector_ = std::move(*vector);
  return true;
}

EvalResult<std::vector<std::pair<NodeId, float>>> nearest_nodes(const GraphStore& store, const Label& label,
                                                                 std::string_view property,
                                                                 std::span<const float> query, uint64_t k) {
  std::vector<std::pair<NodeId, float>> results;
  // One handle for the search and its metric.
  const std::shared_ptr<VectorIndex> index = store.vector_indexes()->get_index(label.name, property);
  if (!index) return runtime_error("No vector index on " + label_property_text(label.name, property));
  // The index picks its k before nodes are checked, and skipped ones are not replaced: k = 3 with
  // one deleted node among the hits gives 2 results.
  auto found = index->search(query, k);
  if (!found) return std::unexpected(vector_index_failure(found.error()));
  for (const auto& [id, distance] : *found) {
    const Node* node = store.get_node(id);
    if (node == nullptr || !node->has_label(label)) continue;
    results.emplace_back(id, similarity_score(index->metric(), distance));
  }
  // Sorts by score, not distance. Clamped scores can tie at different distances, for example 1.2
  // and 1.5 both scoring 0, and the stable sort keeps such hits in the index's order.
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return results;
}

EvalResult<void> VectorSearchOperator::search(const GraphStore& store) {
  // Checked before the cast to unsigned, which would turn -1 into an enormous k.
  if (k_ < 1) return runtime_error("Vector search needs k of at least 1, got " + std::to_string(k_));
  auto found = nearest_nodes(store, label_, property_, query_vector_, static_cast<uint64_t>(k_));
  if (!found) return std::unexpected(std::move(found.error()));
  results_ = std::move(*found);
  return {};
}

void VectorSearchOperator::reset() {
  position_ = 0;
  // Without an argument row the query cannot differ between runs, so the results stay and only the
  // position rewinds. With one, searched_ and results_ must be cleared together: a null query in
  // the next run skips the search and would otherwise return the old hits.
  if (argument_ == nullptr) return;
  searched_ = false;
  results_.clear();
}

RowResult VectorSearchOperator::next(const GraphStore& store) {
  if (!searched_) {
    // Stays true for a vector given in the spec; only an expression that evaluates to null turns
    // it off.
    bool query = true;
    if (query_expression_) {
      auto computed = compute_query_vector(store);
      if (!computed) return std::unexpected(std::move(computed.error()));
      query = *computed;
    }
    if (query) {
      if (auto done = search(store); !done) return std::unexpected(std::move(done.error()));
    }
    // Set only after success, so a pull that failed evaluates and searches again next time. A null
    // query also counts as searched, with no results.
    searched_ = true;
  }
  if (position_ >= results_.size()) return end_of_rows();
  const auto& [id, score] = results_[position_++];
  Record row(layout_);
  variable_.bind(row, Value::node_ref(id));
  if (score_variable_) score_variable_->bind(row, Value::floating(static_cast<double>(score)));
  return std::optional<Record>(std::move(row));
}

// Neither the query vector nor its expression is shown. With a score the text reads like "SEARCH n
// IN (VECTOR INDEX Doc.emb LIMIT 5) SCORE AS s".
PlanDescription VectorSearchOperator::describe() const {
  std::string details = "SEARCH ";
  details += variable_as_written(variable_.name());
  details += " IN (VECTOR INDEX ";
  details += name_as_written(label_.name);
  details += ".";
  details += name_as_written(property_);
  details += " LIMIT ";
  details += std::to_string(k_);
  details += ")";
  if (score_variable_) {
    details += " SCORE AS ";
    details += variable_as_written(score_variable_->name());
  }
  return {"VectorSearch", std::move(details), {}};
}

}  // namespace kestravel
