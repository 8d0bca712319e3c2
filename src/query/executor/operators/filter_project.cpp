#include "query/executor/operators/filter_project.h"

#include <utility>

#include "graph/property_read.h"
#include "graph/store.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/operators.h"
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

  // The answer read straight from the column or the record: nullopt when
  // the row is not a node holding an Integer under the key.
  std::optional<bool> decide(const Record& row, const GraphStore& store, const Column* column,
                             const SlotLayout* layout) const {
    const Value* bound = variable.read(row, layout);
    if (bound == nullptr || !bound->is_node()) return std::nullopt;
    const Node* copy = bound->kind() == Value::Kind::Node ? bound->as_node().node.get() : nullptr;
    const PropertyRead read = read_node_property(store, column, bound->node_id(), key, copy);
    if (const int64_t* cell = read.column_integer()) return compare_integers(op, *cell, constant);
    if (!read.in_column() && read.entry != nullptr && read.entry->is_integer()) {
      return compare_integers(op, read.entry->as_integer(), constant);
    }
    return std::nullopt;
  }
};

FilterOperator::FilterOperator(Expression predicate, OperatorPtr child,
                               std::shared_ptr<const SlotLayout> layout)
    : predicate_(std::move(predicate)),
      child_(std::move(child)),
      layout_(std::move(layout)),
      condition_(ColumnCondition::of(predicate_, layout_)) {}

FilterOperator::~FilterOperator() = default;

EvalResult<bool> FilterOperator::passes(const Record& row, const GraphStore& store) const {
  if (condition_ != nullptr) {
    const Column* column = store.node_columns().column(condition_->key);
    if (auto answer = condition_->decide(row, store, column, layout_.get())) return *answer;
  }
  return evaluate_predicate(predicate_, row, store);
}

EvalResult<void> FilterOperator::keep_passing(std::vector<Record>& rows, const GraphStore& store,
                                              std::vector<Record>& out) const {
  // The column is found once for the batch: no write runs while it is read.
  const Column* column = condition_ != nullptr ? store.node_columns().column(condition_->key) : nullptr;
  for (Record& row : rows) {
    std::optional<bool> answer;
    if (condition_ != nullptr) answer = condition_->decide(row, store, column, layout_.get());
    if (!answer) {
      auto kept = evaluate_predicate(predicate_, row, store);
      if (!kept) return std::unexpected(std::move(kept.error()));
      answer = *kept;
    }
    if (*answer) out.push_back(std::move(row));
  }
  return {};
}

RowResult FilterOperator::next(const GraphStore& store) {
  while (true) {
    RowResult row = child_->next(store);
    if (!row || !row->has_value()) return row;
    auto kept = passes(**row, store);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept) return row;
  }
}

RowResult FilterOperator::next_mut(GraphStore& store, std::string_view graph) {
  while (true) {
    RowResult row = child_->next_mut(store, graph);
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
    BatchResult batch = child_->next_batch(store, n);
    if (!batch) return batch;
    if (!batch->has_value()) break;
    if (out.rows.empty()) out.rows.reserve((*batch)->rows.size());
    if (auto kept = keep_passing((*batch)->rows, store, out.rows); !kept) {
      return std::unexpected(std::move(kept.error()));
    }
  }
  if (out.rows.empty()) return end_of_batches();
  return std::optional<RecordBatch>(std::move(out));
}

PlanDescription FilterOperator::describe() const {
  return {"Filter", expression_to_string(predicate_), {child_->describe()}};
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
  RowResult row = child_->next(store);
  if (!row || !row->has_value()) return row;
  return project(**row, store);
}

RowResult ProjectOperator::next_mut(GraphStore& store, std::string_view graph) {
  RowResult row = child_->next_mut(store, graph);
  if (!row || !row->has_value()) return row;
  return project(**row, store);
}

BatchResult ProjectOperator::next_batch(const GraphStore& store, size_t n) {
  BatchResult batch = child_->next_batch(store, n);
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
    std::string text = expression_to_string(items_[i].expression);
    if (text == items_[i].name) {
      details += text;
    } else {
      details += text + " AS " + items_[i].name;
    }
  }
  return {"Project", std::move(details), {child_->describe()}};
}

}  // namespace kestravel
