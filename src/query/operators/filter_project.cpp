#include "query/operators/filter_project.h"

#include <iterator>
#include <utility>

#include "graph/property_read.h"
#include "graph/store.h"
#include "query/eval/evaluator.h"
#include "query/eval/operators.h"
#include "query/operators/scans.h"
#include "query/parser/expression_text.h"

namespace kestravel {

// ---------------------------------------------------------------------------
// FilterOperator

// `variable.key <op> constant` with an Integer constant.
struct FilterOperator::ColumnCondition {
  VariableSlot variable;
  std::string key;
  BinaryOperator op;
  int64_t constant;

  // The predicate's form, or nullptr.
  static std::unique_ptr<ColumnCondition> of(const Expression& predicate,
                                             const std::shared_ptr<const SlotLayout>& layout) {
    const auto* b = predicate.as<Expression::BinaryOp>();
    if (b == nullptr || b->op > BinaryOperator::Ge) return nullptr;
    const Expression* property = b->left.get();
    const Expression* literal = b->right.get();
    BinaryOperator op = b->op;
    if (property->is<Expression::Literal>()) {
      std::swap(property, literal);
      // a < b is b > a; = and <> are symmetric.
      switch (op) {
        case BinaryOperator::Lt: op = BinaryOperator::Gt; break;
        case BinaryOperator::Le: op = BinaryOperator::Ge; break;
        case BinaryOperator::Gt: op = BinaryOperator::Lt; break;
        case BinaryOperator::Ge: op = BinaryOperator::Le; break;
        default: break;
      }
    }
    const auto* access = property->as<Expression::PropertyAccess>();
    const auto* constant = literal->as<Expression::Literal>();
    if (access == nullptr || access->base || constant == nullptr || !constant->value.is_integer()) {
      return nullptr;
    }
    return std::make_unique<ColumnCondition>(
        ColumnCondition{VariableSlot(access->variable, layout), access->property, op,
                        constant->value.as_integer()});
  }

  // The answer read straight from the column or the record of the node:
  // nullopt when the node holds no Integer under the key.
  std::optional<bool> decide(const GraphStore& store, const Column* column, NodeId id,
                             const Node* copy) const {
    const PropertyRead read = read_node_property(store, column, id, key, copy);
    if (const int64_t* cell = read.column_integer()) return compare_integers(op, *cell, constant);
    if (!read.in_column() && read.entry != nullptr && read.entry->is_integer()) {
      return compare_integers(op, read.entry->as_integer(), constant);
    }
    return std::nullopt;
  }
  // The same for the row's binding: nullopt when it is not a node.
  std::optional<bool> decide(const Record& row, const GraphStore& store, const Column* column) const {
    const Value* bound = variable.read(row);
    if (bound == nullptr || !bound->is_node()) return std::nullopt;
    const Node* copy = bound->kind() == Value::Kind::Node ? bound->as_node().node.get() : nullptr;
    return decide(store, column, bound->node_id(), copy);
  }
};

FilterOperator::FilterOperator(Expression predicate, OperatorPtr child,
                               std::shared_ptr<const SlotLayout> layout)
    : predicate_(std::move(predicate)),
      child_(std::move(child)),
      layout_(std::move(layout)),
      condition_(ColumnCondition::of(predicate_, layout_)) {
  // A scan of the condition's variable hands over its ids: the filter
  // then makes rows for the passing nodes only.
  auto* scan = dynamic_cast<NodeScanOperator*>(child_.get());
  if (condition_ != nullptr && scan != nullptr && scan->variable() == condition_->variable.name()) scan_ = scan;
}

FilterOperator::~FilterOperator() = default;

const Column* FilterOperator::condition_column(const GraphStore& store) {
  const ColumnStore& columns = store.node_columns();
  if (!column_generation_ || *column_generation_ != columns.generation()) {
    column_ = columns.column(condition_->key);
    column_generation_ = columns.generation();
  }
  return column_;
}

EvalResult<bool> FilterOperator::passes(const Record& row, const GraphStore& store) {
  if (condition_ != nullptr) {
    if (auto answer = condition_->decide(row, store, condition_column(store))) return *answer;
  }
  return evaluate_predicate(predicate_, row, store);
}

void FilterOperator::decide_nodes(const GraphStore& store) {
  const Column* column = condition_column(store);
  // Two loops: the first only finds the Integer cells of the column (the
  // column comes first, so a cell is the answer), in as few instructions
  // as it can, so that the reads of many rows are in flight at once; the
  // second compares them, and reads the rest by the whole rule.
  cells_.assign(nodes_.size(), nullptr);
  if (column != nullptr) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (verdicts_[i] == Verdict::Read) cells_[i] = column->int64_at(nodes_[i].id.value);
    }
  }
  const BinaryOperator op = condition_->op;
  const int64_t constant = condition_->constant;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (verdicts_[i] != Verdict::Read) continue;
    std::optional<bool> answer = cells_[i] != nullptr
                                     ? compare_integers(op, *cells_[i], constant)
                                     : condition_->decide(store, column, nodes_[i].id, nodes_[i].copy);
    verdicts_[i] = !answer ? Verdict::Evaluate : (*answer ? Verdict::Keep : Verdict::Drop);
  }
}

EvalResult<void> FilterOperator::keep_passing(std::vector<Record>& rows, const GraphStore& store) {
  size_t kept_rows = 0;
  auto keep = [&](size_t i) {
    if (kept_rows != i) rows[kept_rows] = std::move(rows[i]);
    ++kept_rows;
  };
  if (condition_ == nullptr) {
    for (size_t i = 0; i < rows.size(); ++i) {
      auto kept = evaluate_predicate(predicate_, rows[i], store);
      if (!kept) return std::unexpected(std::move(kept.error()));
      if (*kept) keep(i);
    }
    rows.erase(rows.begin() + static_cast<ptrdiff_t>(kept_rows), rows.end());
    return {};
  }
  // Three passes over the batch: the bound nodes, then their values read
  // from the column, then the rows the column did not decide through the
  // evaluator, and the passing rows kept. No write runs while the batch is
  // tested.
  verdicts_.assign(rows.size(), Verdict::Evaluate);
  nodes_.resize(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Value* bound = condition_->variable.read(rows[i]);
    if (bound == nullptr || !bound->is_node()) continue;
    const Node* copy = bound->kind() == Value::Kind::Node ? bound->as_node().node.get() : nullptr;
    nodes_[i] = {bound->node_id(), copy};
    verdicts_[i] = Verdict::Read;
  }
  decide_nodes(store);
  for (size_t i = 0; i < rows.size(); ++i) {
    bool passes = verdicts_[i] == Verdict::Keep;
    if (verdicts_[i] == Verdict::Evaluate) {
      auto kept = evaluate_predicate(predicate_, rows[i], store);
      if (!kept) return std::unexpected(std::move(kept.error()));
      passes = *kept;
    }
    if (passes) keep(i);
  }
  rows.erase(rows.begin() + static_cast<ptrdiff_t>(kept_rows), rows.end());
  return {};
}

EvalResult<void> FilterOperator::keep_scanned(std::span<const NodeId> ids, std::vector<Record>& out,
                                              const GraphStore& store) {
  // The scan binds references: every id is read from the column, and a
  // row is made only for an id the column keeps or does not decide.
  verdicts_.assign(ids.size(), Verdict::Read);
  nodes_.resize(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) nodes_[i] = {ids[i], nullptr};
  decide_nodes(store);
  // Room for this batch's rows and a further batch's, so that the rows of
  // one pull are never moved (a pull takes at most two batches' worth).
  if (out.capacity() < out.size() + ids.size()) out.reserve(out.size() + 2 * ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    if (verdicts_[i] == Verdict::Drop) continue;
    Record& row = scan_->append_row(out, ids[i]);
    if (verdicts_[i] == Verdict::Keep) continue;
    auto kept = evaluate_predicate(predicate_, row, store);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (!*kept) out.pop_back();
  }
  return {};
}

RowResult FilterOperator::next(const GraphStore& store) {
  while (true) {
    RowResult row = deeper_next(*child_, store);
    if (!row || !row->has_value()) return row;
    auto kept = passes(**row, store);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept) return row;
  }
}

RowResult FilterOperator::next_mut(GraphStore& store, std::string_view graph) {
  while (true) {
    RowResult row = deeper_next_mut(*child_, store, graph);
    if (!row || !row->has_value()) return row;
    auto kept = passes(**row, store);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept) return row;
  }
}

BatchResult FilterOperator::next_batch(const GraphStore& store, size_t n) {
  if (n == 0) return end_of_batches();
  RecordBatch out;
  while (out.rows.size() < n) {
    if (scan_ != nullptr) {
      std::span<const NodeId> ids = scan_->next_ids(store, n);
      if (ids.empty()) break;
      if (auto kept = keep_scanned(ids, out.rows, store); !kept) return std::unexpected(std::move(kept.error()));
      continue;
    }
    BatchResult batch = deeper_next_batch(*child_, store, n);
    if (!batch) return batch;
    if (!batch->has_value()) break;
    std::vector<Record>& rows = (*batch)->rows;
    if (auto kept = keep_passing(rows, store); !kept) return std::unexpected(std::move(kept.error()));
    // The child's row objects themselves: the first batch's list is taken
    // over, later rows are moved in.
    if (out.rows.empty()) {
      out.rows = std::move(rows);
    } else {
      out.rows.insert(out.rows.end(), std::make_move_iterator(rows.begin()),
                      std::make_move_iterator(rows.end()));
    }
  }
  if (out.rows.empty()) return end_of_batches();
  return std::optional<RecordBatch>(std::move(out));
}

PlanDescription FilterOperator::describe() const {
  return plan_description("Filter", plan_expression_text(predicate_), deeper_describe(*child_));
}

// ---------------------------------------------------------------------------
// ProjectOperator

ProjectOperator::ProjectOperator(std::vector<Item> items, OperatorPtr child,
                                 std::shared_ptr<const SlotLayout> layout)
    : items_(std::move(items)), child_(std::move(child)), layout_(std::move(layout)) {
  outputs_.reserve(items_.size());
  for (const Item& item : items_) outputs_.emplace_back(item.name, layout_);
}

RowResult ProjectOperator::project(const Record& row, const GraphStore& store) const {
  Record out(layout_);
  for (size_t i = 0; i < items_.size(); ++i) {
    auto value = evaluate_expression(items_[i].expression, row, store, EvalMode::projection());
    if (!value) return std::unexpected(std::move(value.error()));
    outputs_[i].bind(out, std::move(*value));
  }
  return std::optional<Record>(std::move(out));
}

RowResult ProjectOperator::next(const GraphStore& store) {
  RowResult row = deeper_next(*child_, store);
  if (!row || !row->has_value()) return row;
  return project(**row, store);
}

RowResult ProjectOperator::next_mut(GraphStore& store, std::string_view graph) {
  RowResult row = deeper_next_mut(*child_, store, graph);
  if (!row || !row->has_value()) return row;
  return project(**row, store);
}

BatchResult ProjectOperator::next_batch(const GraphStore& store, size_t n) {
  BatchResult batch = deeper_next_batch(*child_, store, n);
  if (!batch || !batch->has_value()) return batch;
  RecordBatch out;
  out.rows.reserve((*batch)->rows.size());
  for (const Record& row : (*batch)->rows) {
    RowResult projected = project(row, store);
    if (!projected) return std::unexpected(std::move(projected.error()));
    out.rows.push_back(std::move(**projected));
  }
  out.columns.reserve(items_.size());
  for (const Item& item : items_) out.columns.push_back(item.name);
  return std::optional<RecordBatch>(std::move(out));
}

PlanDescription ProjectOperator::describe() const {
  std::string details;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) details += ", ";
    // An item named after its own text shows the text alone.
    details += plan_expression_text(items_[i].expression);
    if (expression_to_string(items_[i].expression) != items_[i].name) {
      details += " AS ";
      details += variable_as_written(items_[i].name);
    }
  }
  return plan_description("Project", std::move(details), deeper_describe(*child_));
}

}  // namespace kestravel
