#include "query/executor/operators/property_lookup.h"

#include <utility>

#include "graph/store.h"
#include "index/manager.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/operators/scans.h"
#include "query/parser/expression_text.h"

namespace kestravel {

NodeByPropertyOperator::NodeByPropertyOperator(OperatorPtr input, std::string variable,
                                               std::optional<std::string> label, std::string property,
                                               Expression value, std::shared_ptr<const SlotLayout> layout)
    : input_(std::move(input)),
      variable_(std::move(variable), layout),
      property_(std::move(property)),
      value_(std::move(value)),
      layout_(std::move(layout)) {
  if (label) label_.emplace(std::move(*label));
}

EvalResult<std::vector<Value>> NodeByPropertyOperator::matches(const GraphStore& store, const Record& row) {
  auto evaluated = evaluate_expression(value_, row, store);
  if (!evaluated) return std::unexpected(std::move(evaluated.error()));
  std::vector<Value> found;
  if (evaluated->is_null() || evaluated->is_entity()) return found;
  const PropertyValue value = std::move(*evaluated).to_property();
  const Column* column = store.node_columns().column(property_);
  const Label* label = label_ ? &*label_ : nullptr;
  auto keep = [&](NodeId id) {
    if (node_property_meets(store, column, id, label, property_, BinaryOperator::Eq, value)) found.push_back(Value::node_ref(id));
  };
  if (const Value* bound = variable_.read(row); bound != nullptr) {
    if (bound->is_node()) keep(bound->node_id());
    return found;
  }
  if (!index_checked_) {
    index_checked_ = true;
    if (label_) index_ = store.property_indexes()->get_index(label_->name, property_);
  }
  if (index_ != nullptr) {
    for (NodeId id : index_equality_candidates(*index_, value)) keep(id);
  } else if (label_) {
    for (const Node* node : store.nodes_by_label(label_->name)) keep(node->id);
  } else {
    for (const Node* node : store.all_nodes()) keep(node->id);
  }
  return found;
}

template <typename Pull>
RowResult NodeByPropertyOperator::pull_row(const GraphStore& store, Pull&& pull) {
  while (rows_.done()) {
    RowResult input = pull();
    if (!input || !input->has_value()) return input;
    auto found = matches(store, **input);
    if (!found) return std::unexpected(std::move(found.error()));
    rows_.fill(std::move(**input), variable_, std::move(*found));
  }
  return std::optional<Record>(rows_.take());
}

RowResult NodeByPropertyOperator::next(const GraphStore& store) {
  return pull_row(store, [&] { return input_->next(store); });
}

RowResult NodeByPropertyOperator::next_mut(GraphStore& store, std::string_view graph) {
  // Every lookup is done before the first row goes on to a writer.
  return written_.next_row([&]() -> EvalResult<std::vector<Record>> {
    std::vector<Record> all;
    while (true) {
      RowResult row = pull_row(store, [&] { return input_->next_mut(store, graph); });
      if (!row) return std::unexpected(std::move(row.error()));
      if (!row->has_value()) return all;
      all.push_back(std::move(**row));
    }
  });
}

void NodeByPropertyOperator::reset() {
  input_->reset();
  rows_.clear();
  written_.clear();
  index_checked_ = false;
  index_.reset();
}

PlanDescription NodeByPropertyOperator::describe() const {
  std::string details = variable_.name();
  if (label_) details += ":" + label_->name;
  details += "." + property_ + " = " + expression_to_string(value_);
  return {"NodeByProperty", std::move(details), {input_->describe()}};
}

}  // namespace kestravel
