// SET and REMOVE: SetPropertyOperator and RemovePropertyOperator, and the
// application of SET items that MERGE (ON CREATE, ON MATCH) and FOREACH
// share with SET.
//
// Both operators have one child. Pulled for read (next, next_batch) they
// pass the child's rows through untouched and change nothing. On the write
// path each pulls one row with the child's next_mut, applies its items in
// order (each sees the effects of those before it) and hands the row on as
// it came: its bindings are not replaced (property reads take the store's
// record, so later operators see the new values).
//
// Every change goes through the store's write operations, so label scans,
// property indexes, unique constraints, vector indexes, columns and the
// catalog follow it. A row's items are all-or-nothing: when an item fails
// (a unique constraint, an evaluation error, a label on a relationship),
// the items applied to that row before it are taken back and the error is
// returned.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/operators/operator.h"
#include "query/operators/write_support.h"
#include "query/parser/ast.h"

namespace kestravel {

// The refusal of a SET or REMOVE item whose variable holds a value that is
// neither a node nor a relationship (nor null): "SET {item} needs a node or
// a relationship, but {variable} is {kind}" ("REMOVE {item} ..."), the item
// as written (set_item_to_string with the value as written,
// remove_item_to_string) and `kind` the value's kind as kind_phrase
// (query/eval/value.h) names it ("a path", "an integer"). The semantic
// checks give it before running where they know the kind, naming it alike;
// the operators below where they meet the value.
std::string write_target_refusal(const SetItem& item, std::string_view kind);
std::string write_target_refusal(const RemoveItem& item, std::string_view kind);

// "Cannot {what} relationship `{variable}`": SET and REMOVE of a label on
// a variable that holds a relationship ("set labels on", "remove labels
// from").
std::string labels_on_relationship_refusal(std::string_view what, std::string_view variable);

// SET items resolved once, in the four forms of SetItem::Form.
//
// Applying one item to a row: the value is evaluated (plain mode). The
// target is the node or relationship bound to the variable; an unbound
// variable, null or an entity that no longer exists skips the item; a
// value of any other kind (a path, a number, a string, a boolean, a list,
// a map) fails with the TypeError of write_target_refusal.
//   v.p = e    null removes the property (remove_node_property /
//              remove_edge_property), any other value is written
//              (set_node_property / set_edge_property); a value that cannot
//              be stored (a node, relationship or path) fails with the
//              TypeError of storable_value.
//   v = m      a map, or the properties of a node or relationship value,
//              replace all properties (replace_*_properties; null entries
//              are not stored); null skips the item, any other value fails
//              with the TypeError "SET {item} needs a map, a node or a
//              relationship".
//   v += m     the same, merged (merge_*_properties; null entries remove
//              their key).
//   v:A:B      a list: each string element is added as a label
//              (add_labels, with the lists of the label items right after
//              it on the same variable whose values are literals or
//              parameters: a node's labels are added in one pass); other
//              elements are ignored. On a relationship it fails with the
//              RuntimeError "Cannot set labels on relationship '{}'".
// A run of property items on one variable whose values after the first
// are literals or parameters (SET n.a = 1, n.b = 2, ...) has all its values
// before any of its writes, and goes to a node in one write
// (set_node_properties): the same changes and the same first failure as
// in turn, in time linear in the items.
// A store refusal fails with the GraphError carrying the store's text
// ("Constraint violation: ..."). A failure leaves the items applied before
// it to the caller's undo (RowUndo).
class SetItems {
 public:
  SetItems(std::vector<SetItem> items, const std::shared_ptr<const SlotLayout>& layout);
  SetItems(SetItems&&) noexcept;
  ~SetItems();

  EvalResult<void> apply(GraphStore& store, std::string_view graph, const Record& row) const;

  size_t size() const;
  bool empty() const { return size() == 0; }
  // The variables the items write to, in item order (repeats kept).
  std::vector<std::string> variables() const;
  // "{}.{} = {}" per item (variable, key, value text) joined by ", ".
  std::string details() const;

 private:
  struct Item;
  EvalResult<void> apply_one(GraphStore& store, std::string_view graph, const Record& row, const Item& item) const;
  // The run of property items from `at` (run_[at] of them) on one target,
  // its values known before its writes: the node's written at once.
  EvalResult<void> apply_run(GraphStore& store, std::string_view graph, const Record& row, size_t at) const;
  // The run of label items from `at` (run_[at] of them, one or more).
  EvalResult<void> apply_labels(GraphStore& store, std::string_view graph, const Record& row, size_t at) const;

  std::vector<Item> items_;
  std::vector<std::string_view> keys_;  // the items' keys (into items_)
  std::vector<size_t> run_;
};

// SET: applies `items` to every row on the write path.
// EXPLAIN: "SetProperty" with SetItems::details(), the child as child.
class SetPropertyOperator final : public RowWriteOperator {
 public:
  SetPropertyOperator(std::vector<SetItem> items, OperatorPtr child,
                      std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override { return deeper_next(input(), store); }
  BatchResult next_batch(const GraphStore& store, size_t n) override { return deeper_next_batch(input(), store, n); }
  PlanDescription describe() const override;

 private:
  EvalResult<void> write_one(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) override;

  std::shared_ptr<const SlotLayout> layout_;
  SetItems items_;
};

// REMOVE: for each item in order, a property item removes the property
// from the node or relationship bound to its variable (remove_node_property
// / remove_edge_property; a missing property changes nothing) and a label
// item removes the label from the node (remove_label); a label item on a
// relationship fails with the RuntimeError "Cannot remove labels from
// relationship '{}'". Unbound variables, null and missing entities skip
// the item; a value of any other kind fails with the TypeError of
// write_target_refusal. All-or-nothing per row as SET.
// EXPLAIN: "RemoveProperty" with the items joined by ", ", each "{}.{}"
// (property) or "{}:{}" (label), the child as child.
class RemovePropertyOperator final : public RowWriteOperator {
 public:
  RemovePropertyOperator(std::vector<RemoveItem> items, OperatorPtr child,
                         std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override { return deeper_next(input(), store); }
  BatchResult next_batch(const GraphStore& store, size_t n) override { return deeper_next_batch(input(), store, n); }
  PlanDescription describe() const override;

 private:
  struct Item {
    VariableSlot variable;
    RemoveItem item;
    bool label;
    // The property key or the label.
    const std::string& name() const;
  };
  // Applies items_[at] and the items of its kind (property or label) right
  // after it on the same variable (run_[at] items in all; a node's keys, or
  // labels, are removed in one pass).
  EvalResult<void> apply(GraphStore& store, std::string_view graph, size_t at, const Record& row);
  EvalResult<void> write_one(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) override;

  std::shared_ptr<const SlotLayout> layout_;
  std::vector<Item> items_;
  // Per item: the number of items its run holds, and the item's key or
  // label, in item order.
  std::vector<size_t> run_;
  std::vector<std::string_view> names_;
};

}  // namespace kestravel
