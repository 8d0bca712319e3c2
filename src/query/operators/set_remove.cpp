/*
 * Applies SET and REMOVE items to the nodes and relationships that a row binds. The constructors
 * resolve the variables and group neighbouring items into runs that can be written together: run_
 * holds the run length at a run's first item, and the apply loops step by it. SET goes from
 * write_one to SetItems::apply, which hands a run to apply_labels, apply_run or apply_one; REMOVE
 * has its own apply. On these paths target_of finds the entity, the store does the write, and
 * checked turns a store refusal into an evaluation error. The first failure ends the row's work
 * and is returned with the earlier writes still in place.
 */
#include "query/operators/set_remove.h"

#include <cassert>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include <absl/container/inlined_vector.h>

#include "graph/graph_error.h"
#include "graph/store.h"
#include "query/eval/evaluator.h"
#include "query/parser/expression_text.h"
#include "query/eval/value_text.h"

namespace kestravel {

namespace {

std::string target_refusal(std::string_view clause, const std::string& item, const std::string& variable,
                           std::string_view kind) {
  return std::string(clause) + " " + item + " needs a node or a relationship, but " + variable_as_written(variable) +
         " is " + std::string(kind);
}

// The node or relationship a row binds to an item's variable; nullopt when
// there is nothing to write to: the variable is unbound or null, or its
// entity no longer exists. Any other value fails with the TypeError of
// write_target_refusal.
struct Target {
  // A Target made by target_of has exactly one of the two set, so callers test one and may
  // dereference the other when it is empty.
  std::optional<NodeId> node;
  std::optional<EdgeId> edge;
};
// The result has two layers: an outer error fails the row, while an inner nullopt tells the caller
// to skip the item. The template lets SET and REMOVE share it, since overload resolution on the
// item picks the matching write_target_refusal.
template <typename WrittenItem>
EvalResult<std::optional<Target>> target_of(const VariableSlot& variable, const WrittenItem& item, const Record& row,
                                            const GraphStore& store) {
  const Value* bound = variable.read(row);
  if (bound == nullptr || bound->is_null()) return std::nullopt;
  if (bound->is_node()) {
    // A row can still hold the id of a node deleted since it was bound, so the id is checked
    // against the store before any write is tried.
    if (!store.contains_node(bound->node_id())) return std::nullopt;
    return Target{bound->node_id(), {}};
  }
  if (bound->is_edge()) {
    if (!store.contains_edge(bound->edge_id())) return std::nullopt;
    return Target{{}, bound->edge_id()};
  }
  // The refusal text is built only here, on the failing path, so rows with a proper target never
  // pay for turning the item back into text.
  return type_error(write_target_refusal(item, kind_phrase(*bound)));
}

// Drops whatever a successful store call returns and keeps only success or failure, so store calls
// with different result types can share one return type.
template <typename T>
EvalResult<void> checked(std::expected<T, GraphError> result) {
  if (!result) return std::unexpected(store_error(result.error()));
  return {};
}

// The map a map-form item writes: a property map, or the properties of a
// node or relationship value.
std::optional<PropertyMap> map_of(const Value& value, const GraphStore& store) {
  // The map is returned by value, so the caller holds its own map while it changes the store, even
  // when source and target are the same node, as in SET n = n. A list, a number or an entity the
  // store no longer has gives nullopt, which apply_one reports as a TypeError.
  if (value.is_property()) {
    if (!value.as_property().is_map()) return std::nullopt;
    return value.as_property().as_map();
  }
  if (value.is_node()) {
    if (const Node* n = store.get_node(value.node_id())) return n->property_map();
  }
  if (value.is_edge()) {
    if (const Edge* e = store.get_edge(value.edge_id())) return e->properties.map();
  }
  return std::nullopt;
}

}  // namespace

std::string labels_on_relationship_refusal(std::string_view what, std::string_view variable) {
  return "Cannot " + std::string(what) + " relationship " + variable_as_written(variable, NameQuotes::Always);
}

std::string write_target_refusal(const SetItem& item, std::string_view kind) {
  return target_refusal("SET", set_item_to_string(item, expression_as_written(item.value)), item.variable, kind);
}

std::string write_target_refusal(const RemoveItem& item, std::string_view kind) {
  // The explicit reference return type makes the visit yield the name inside the item instead of a
  // copy. It relies on every alternative of the variant having a `variable` member.
  const std::string& variable =
      std::visit([](const auto& i) -> const std::string& { return i.variable; }, item.item);
  return target_refusal("REMOVE", remove_item_to_string(item), variable, kind);
}

// ---------------------------------------------------------------------------
// SetItems

struct SetItems::Item {
  using Form = SetItem::Form;
  SetItem item;
  VariableSlot variable;
  Form form;
};

namespace {

// A value that reads neither the graph nor the row: a literal or a
// parameter.
bool reads_nothing(const Expression& e) {
  // Parameters count because their value is fixed for the whole query: no write made by an earlier
  // item of the run can change it.
  return std::holds_alternative<Expression::Literal>(e.node) || std::holds_alternative<Expression::Parameter>(e.node);
}

}  // namespace

SetItems::SetItems(std::vector<SetItem> items, const std::shared_ptr<const SlotLayout>& layout) {
  items_.reserve(items.size());
  for (SetItem& item : items) {
    // The form and the variable are read before the item is moved into items_; the moved-from item
    // must not be used for them afterwards.
    const Item::Form form = item.form;
    VariableSlot variable(item.variable, layout);
    items_.push_back({std::move(item), std::move(variable), form});
  }
  // keys_ holds views into the strings of items_, so it is filled only once items_ is complete.
  // Adding, removing or relocating items later would leave the views dangling.
  keys_.reserve(items_.size());
  for (const Item& i : items_) keys_.push_back(i.item.key);
  // Runs of property items, and of label items, on one variable whose
  // values after the first read nothing: the values of a run are all known
  // before any of its writes, so writing them at once is writing them in
  // turn.
  run_.assign(items_.size(), 1);
  // ReplaceMap and MergeMap items never join a run, so their run length stays 1 and apply sends
  // them to apply_one.
  auto runs = [](Item::Form form) { return form == Item::Form::Property || form == Item::Form::Labels; };
  // Walks backwards so that run_[i] is final before run_[i - 1] builds on it. The condition also
  // ends the loop at once for zero or one item, without reading items_. For SET n.a = 1, n.b = 2,
  // n.c = n.a the last value reads the graph, so run_ becomes {2, 1, 1}: the first two are written
  // together and the third is evaluated after them.
  for (size_t i = items_.size(); i-- > 1;) {
    const Item& a = items_[i - 1];
    const Item& b = items_[i];
    if (runs(a.form) && a.form == b.form && a.variable.name() == b.variable.name() && reads_nothing(b.item.value)) {
      run_[i - 1] = run_[i] + 1;
    }
  }
}

// Defined here because Item is incomplete in the header. Moving a vector hands over its buffer, so
// the views in keys_ still point at the same items after the move.
SetItems::SetItems(SetItems&&) noexcept = default;
SetItems::~SetItems() = default;

size_t SetItems::size() const { return items_.size(); }

std::vector<std::string> SetItems::variables() const {
  std::vector<std::string> out;
  for (const Item& i : items_) out.push_back(i.item.variable);
  return out;
}

std::string SetItems::details() const {
  std::string out;
  for (const Item& i : items_) {
    if (!out.empty()) out += ", ";
    out += set_item_to_string(i.item, plan_expression_text(i.item.value));
  }
  return out;
}

namespace {

// v.p = value on the target: null removes the property.
EvalResult<void> write_property(GraphStore& store, std::string_view graph, const Target& target,
                                const std::string& key, PropertyValue value) {
  // Node writes take the graph name and relationship writes do not. The null test comes before the
  // move in either branch, so the value is still intact when it is tested.
  if (target.node) {
    return value.is_null() ? checked(store.remove_node_property(graph, *target.node, key))
                           : checked(store.set_node_property(graph, *target.node, key, std::move(value)));
  }
  return value.is_null() ? checked(store.remove_edge_property(*target.edge, key))
                         : checked(store.set_edge_property(*target.edge, key, std::move(value)));
}

}  // namespace

EvalResult<void> SetItems::apply(GraphStore& store, std::string_view graph, const Record& row) const {
  // Run lengths are at least 1, so the loop always advances. Entries inside a run are stepped
  // over: with run_ {3, 2, 1} only the 3 is used.
  for (size_t at = 0; at < items_.size(); at += run_[at]) {
    EvalResult<void> done;
    // Label items go this way even when the run is a single item; apply_one has no label handling
    // of its own.
    if (items_[at].form == Item::Form::Labels) {
      done = apply_labels(store, graph, row, at);
    } else if (run_[at] > 1) {
      done = apply_run(store, graph, row, at);
    } else {
      done = apply_one(store, graph, row, items_[at]);
    }
    if (!done) return done;
  }
  return {};
}

EvalResult<void> SetItems::apply_run(GraphStore& store, std::string_view graph, const Record& row,
                                     size_t at) const {
  const size_t end = at + run_[at];
  const Item& first = items_[at];
  // The first value is evaluated before the target is looked up, as in apply_one, so an evaluation
  // error is reported even when the variable is null and nothing would be written.
  auto value = evaluate_expression(first.item.value, row, store);
  if (!value) return std::unexpected(std::move(value.error()));
  auto found = target_of(first.variable, first.item, row, store);
  if (!found) return std::unexpected(std::move(found.error()));
  // The items of a run share one variable, so a missing target skips the whole run, not just its
  // first item.
  if (!*found) return {};
  const Target& target = **found;
  // The values as each item would store them. Only the first can fail: the
  // others are literals or parameters, stored values all.
  absl::InlinedVector<PropertyValue, 4> values;
  values.reserve(end - at);
  bool removes = false;
  for (size_t i = at; i < end; ++i) {
    if (i != at) {
      value = evaluate_expression(items_[i].item.value, row, store);
      if (!value) return std::unexpected(std::move(value.error()));
    }
    auto stored = storable_value(std::move(*value), items_[i].item.key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    removes = removes || stored->is_null();
    values.push_back(std::move(*stored));
  }
  // The single write is used only for a node and only when no value is null, since a null means
  // removal. Because keys_ runs parallel to items_, a run of two starting at item 1 passes
  // keys_[1] and keys_[2] with values[0] and values[1].
  if (target.node && !removes) {
    return checked(store.set_node_properties(graph, *target.node,
                                             std::span<const std::string_view>(keys_).subspan(at, values.size()),
                                             std::span<PropertyValue>(values.data(), values.size())));
  }
  // Relationships, and runs that remove something, are written one item at a time in item order.
  // With n.a = 1, n.b = null this sets a and then removes b; a failure stops the loop and leaves
  // the writes before it to the caller.
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto ok = write_property(store, graph, target, items_[at + i].item.key, std::move(values[i])); !ok) return ok;
  }
  return {};
}

EvalResult<void> SetItems::apply_labels(GraphStore& store, std::string_view graph, const Record& row,
                                        size_t at) const {
  const Item& first = items_[at];
  // Every item's list (the later ones literals or parameters); an item
  // whose value is no list adds nothing.
  std::vector<Value> values;
  // The values stay in this vector until the end of the function because the label views collected
  // below point into their strings.
  values.reserve(run_[at]);
  for (size_t i = at; i < at + run_[at]; ++i) {
    auto value = evaluate_expression(items_[i].item.value, row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  auto found = target_of(first.variable, first.item, row, store);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::optional<Target>& target = *found;
  if (!target) return {};
  // A relationship is refused whatever the values are, even when no list among them holds a
  // string, because this test comes before the lists are read.
  if (target->edge) return runtime_error(labels_on_relationship_refusal("set labels on", first.item.variable));
  std::vector<std::string_view> labels;
  for (const Value& value : values) {
    // A null or a plain string is skipped here without an error. For the two lists ['A', 1] and
    // ['B'] the labels passed on are A and B.
    if (!value.is_property() || !value.as_property().is_array()) continue;
    for (const PropertyValue& l : value.as_property().as_array()) {
      if (l.is_string()) labels.push_back(l.as_string());
    }
  }
  return checked(store.add_labels(graph, *target->node, labels));
}

EvalResult<void> SetItems::apply_one(GraphStore& store, std::string_view graph, const Record& row,
                                     const Item& i) const {
  {
    // The order is value, target, then the check of the value's type. So a variable of the wrong
    // kind fails even if the value is null, and a missing target skips the item before an
    // unsuitable value can be refused.
    auto value = evaluate_expression(i.item.value, row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    auto found = target_of(i.variable, i.item, row, store);
    if (!found) return std::unexpected(std::move(found.error()));
    std::optional<Target>& target = *found;
    if (!target) return {};
    // The value the item writes, by form; nothing to write skips the item.
    std::optional<PropertyMap> map;
    std::optional<PropertyValue> single;
    if (i.form == Item::Form::ReplaceMap || i.form == Item::Form::MergeMap) {
      // A null map leaves the target as it is; it does not clear the properties. An empty map is
      // not null and goes on to the store.
      if (value->is_null()) return {};
      map = map_of(*value, store);
      if (!map) {
        return type_error("SET " + set_item_to_string(i.item, expression_as_written(i.item.value)) +
                          " needs a map, a node or a relationship");
      }
    } else {
      assert(i.form == Item::Form::Property);  // labels: apply_labels
      auto stored = storable_value(std::move(*value), i.item.key);
      if (!stored) return std::unexpected(std::move(stored.error()));
      single = std::move(*stored);
    }
    // Property items leave here, so the switches below only do work for the two map forms, for
    // which `map` is known to be set.
    if (i.form == Item::Form::Property) return write_property(store, graph, *target, i.item.key, std::move(*single));
    EvalResult<void> done;
    if (target->node) {
      const NodeId id = *target->node;
      switch (i.form) {
        case Item::Form::Property: break;  // above
        case Item::Form::ReplaceMap: done = checked(store.replace_node_properties(graph, id, std::move(*map))); break;
        case Item::Form::MergeMap: done = checked(store.merge_node_properties(graph, id, std::move(*map))); break;
        case Item::Form::Labels: break;  // apply_labels
      }
    } else {
      // No node was set, so the edge must be: target_of never returns a Target with both empty.
      const EdgeId id = *target->edge;
      switch (i.form) {
        case Item::Form::Property: break;  // above
        case Item::Form::ReplaceMap: done = checked(store.replace_edge_properties(id, std::move(*map))); break;
        case Item::Form::MergeMap: done = checked(store.merge_edge_properties(id, std::move(*map))); break;
        case Item::Form::Labels: break;  // apply_labels
      }
    }
    return done;
  }
}

// ---------------------------------------------------------------------------
// SetPropertyOperator

SetPropertyOperator::SetPropertyOperator(std::vector<SetItem> items, OperatorPtr child,
                                         std::shared_ptr<const SlotLayout> layout)
    : RowWriteOperator(std::move(child)), layout_(std::move(layout)), items_(std::move(items), layout_) {}

// The row is passed on as const, so its bindings stay as they came; only the store changes. The
// undo parameter is unnamed because nothing is recorded through it here.
EvalResult<void> SetPropertyOperator::write_one(GraphStore& store, std::string_view graph, Record& row,
                                                RowUndo&) {
  return items_.apply(store, graph, row);
}

PlanDescription SetPropertyOperator::describe() const {
  return plan_description("SetProperty", items_.details(), deeper_describe(input()));
}

// ---------------------------------------------------------------------------
// RemovePropertyOperator

RemovePropertyOperator::RemovePropertyOperator(std::vector<RemoveItem> items, OperatorPtr child,
                                               std::shared_ptr<const SlotLayout> layout)
    : RowWriteOperator(std::move(child)), layout_(std::move(layout)) {
  items_.reserve(items.size());
  for (RemoveItem& item : items) {
    // The kind and a copy of the variable name are taken first, since the item is moved into
    // items_ in the same statement that builds the slot.
    const bool label = std::holds_alternative<RemoveItem::Label>(item.item);
    std::string variable = std::visit([](const auto& i) { return i.variable; }, item.item);
    items_.push_back({VariableSlot(std::move(variable), layout_), std::move(item), label});
  }
  // names_ views strings stored in items_, so it is filled after the last push_back and items_
  // must not change afterwards.
  names_.reserve(items_.size());
  for (const Item& item : items_) names_.push_back(item.name());
  run_.assign(items_.size(), 1);
  // Removals have no value to evaluate, so the same kind and the same variable are enough to join
  // a run. REMOVE n.a, n.b, n:L, m.c gives run_ {2, 1, 1, 1}. The backward walk lets each length
  // build on the one after it.
  for (size_t i = items_.size(); i-- > 1;) {
    const Item& a = items_[i - 1];
    const Item& b = items_[i];
    if (a.label == b.label && a.variable.name() == b.variable.name()) run_[i - 1] = run_[i] + 1;
  }
}

const std::string& RemovePropertyOperator::Item::name() const {
  // The flag must match the alternative the variant holds, as the constructor sets it; std::get
  // throws on a mismatch.
  if (label) return std::get<RemoveItem::Label>(item.item).label;
  return std::get<RemoveItem::Property>(item.item).key;
}

EvalResult<void> RemovePropertyOperator::apply(GraphStore& store, std::string_view graph, size_t at,
                                               const Record& row) {
  const Item& item = items_[at];
  auto found = target_of(item.variable, item.item, row, store);
  if (!found) return std::unexpected(std::move(found.error()));
  const std::optional<Target>& target = *found;
  // Skips the whole run, as its items share the variable that has nothing to write to.
  if (!target) return {};
  if (target->edge) {
    // One test covers the run, because a run never mixes labels with properties.
    if (item.label) return runtime_error(labels_on_relationship_refusal("remove labels from", item.variable.name()));
    // Relationship keys are removed by separate calls, so a failure part-way leaves the earlier
    // removals of this run in the store for the caller to take back.
    for (size_t i = at; i < at + run_[at]; ++i) {
      if (auto ok = checked(store.remove_edge_property(*target->edge, names_[i])); !ok) return ok;
    }
    return {};
  }
  // A view of this run's part of names_, without copying: at = 2 with a run of 3 covers names_[2]
  // to names_[4].
  const std::span<const std::string_view> names = std::span<const std::string_view>(names_).subspan(at, run_[at]);
  if (item.label) return checked(store.remove_labels(graph, *target->node, names));
  return checked(store.remove_node_properties(graph, *target->node, names));
}

EvalResult<void> RemovePropertyOperator::write_one(GraphStore& store, std::string_view graph, Record& row,
                                                   RowUndo&) {
  // Steps from run to run, so apply sees only the first index of each. The first error is returned
  // at once and later runs are not tried.
  for (size_t at = 0; at < items_.size(); at += run_[at]) {
    if (auto ok = apply(store, graph, at, row); !ok) return ok;
  }
  return {};
}

PlanDescription RemovePropertyOperator::describe() const {
  std::string details;
  for (const Item& i : items_) {
    if (!details.empty()) details += ", ";
    details += remove_item_to_string(i.item);
  }
  return plan_description("RemoveProperty", std::move(details), deeper_describe(input()));
}

}  // namespace kestravel
