// NodeByPropertyOperator: for each input row, the nodes whose property (or
// id) equals a value computed from that row, or one of the values of a list
// computed from it; the per-row start of a MATCH pattern whose node is given
// by an earlier clause's values, as in
//   UNWIND $rels AS r MATCH (a:Person {id: r.a}) ...
//   MATCH (a) MATCH (b) WHERE id(b) = a.friend ...
//   MATCH (p:Person) WHERE p.id IN $ids ...
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/ids.h"
#include "query/operators/operator.h"
#include "query/operators/row_buffer.h"
#include "query/operators/row_fanout.h"
#include "query/parser/ast.h"

namespace kestravel {

class PropertyIndex;

// For every input row, evaluates the value expression against the row
// (evaluate_expression) and hands out one copy of the row per matching
// node, bound to the variable as a NodeRef. A node matches when it is
// visible, carries the label (when one is given) and its property meets
// `property = value` by the evaluator's rule (node_property_meets, scans.h):
// Integer and Float compare by value, a null value or a null property never
// matches. The candidates are, in order of preference:
//   - the node the variable is already bound to in the input row (then
//     only that node is checked: the row passes on unchanged or not at
//     all; a binding that is not a node matches nothing);
//   - the (label, property) index's equality candidates, when the index
//     exists (index_equality_candidates), in the index's order;
//   - the nodes of the label (GraphStore::nodes_by_label), or every node
//     when there is no label (GraphStore::all_nodes).
// A value that evaluates to a node, relationship or path matches nothing.
// The index handle is looked up on the first pull and kept for the
// operator's life (an index does not come or go within a statement).
//
// Seek kinds (Seek):
//   - Property, as above.
//   - Id: the node whose id the value is (an Integer, or a Float of
//     integral value), when it is visible and carries the label; any other
//     value matches nothing. EXPLAIN: "NodeById" with
//     "var={variable}, id={value text}", then ", label={label}".
//   - With `in_list`, the value is a list and each of its elements is
//     looked up as above, each node found once, in the order first found;
//     null matches nothing, and any other value that is not a list gives
//     every candidate of the label (or every node) so that the filter that
//     keeps the IN test reports what it reports. An IN seek only proposes
//     candidates: the planner keeps the IN test as a filter above it.
//     EXPLAIN: " IN " in place of " = ".
// Errors of the input and of the evaluation are passed up unchanged; the
// input row concerned is lost.
//
// Rows: on the read path all output rows of one input row are built before
// the first is handed out and kept until the next input row is read. On the
// write path the first pull (or pull_all_mut, which hands them all over at
// once) reads the whole input (taken at once from an input that offers
// pull_all_mut) and builds every output row before handing out the first,
// so no write of a later operator (a node created or a property set for an
// earlier row) changes what a later row finds: the clause sees the graph as
// it was before the writes. When the
// input writes nothing, the write path reads it whole first and probes the
// index for all its rows together, under one hold of the index's read lock
// and in key order, each key's index block asked for a few probes before
// its own, each distinct key once (the rows still come out in
// input order, each with its nodes in the index's order); a node found
// under an Integer key equal to an Integer value is taken without reading
// it again (the index holds exactly the label's nodes and their values).
// When no row finds more than one node, the input rows become the output
// rows in place. Each
// pull hands out its own row (a copy or moved out), so what it hands out
// stays valid for good. The operator passes the kind of pull it receives
// down to the input and reports the input's is_mutating(). The batch pulls
// are the default loops of PhysicalOperator (up to n row pulls, empty
// `columns`). reset() resets the input, drops the buffered rows and the
// index handle.
// EXPLAIN: "NodeByProperty" with "{variable}:{label}.{property} = {value
// text}" (":{label}" left out without a label), the input as its child.
class NodeByPropertyOperator final : public PhysicalOperator {
 public:
  struct Seek {
    enum class By : uint8_t { Property, Id };
    By by = By::Property;
    std::string property;  // By::Property
    bool in_list = false;
  };

  NodeByPropertyOperator(OperatorPtr input, std::string variable, std::optional<std::string> label,
                         std::string property, Expression value,
                         std::shared_ptr<const SlotLayout> layout = nullptr);
  NodeByPropertyOperator(OperatorPtr input, std::string variable, std::optional<std::string> label, Seek seek,
                         Expression value, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  AllRowsResult pull_all_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool rearm() override;
  bool is_mutating() const override { return deeper_is_mutating(*input_); }
  PlanDescription describe() const override;

 private:
  // Every output row of the write path, built on its first pull.
  EvalResult<std::vector<Record>> write_rows(GraphStore& store, std::string_view graph);
  template <typename Pull>
  RowResult pull_row(const GraphStore& store, Pull&& pull);
  // The nodes the input row finds (NodeRefs), in output order.
  EvalResult<std::vector<Value>> matches(const GraphStore& store, const Record& row);
  // The write path's rows when the input writes nothing: the input read
  // whole, then every row's nodes, the plain index probes in key order.
  EvalResult<std::vector<Record>> lookup_all(GraphStore& store, std::string_view graph);
  // Adds to `found` the nodes one key value finds.
  void find(const GraphStore& store, const PropertyValue& key, const Value* bound, std::vector<Value>& found);
  // Every node of the label (or every node), for a value an IN seek cannot
  // use.
  void find_all(const GraphStore& store, const Value* bound, std::vector<Value>& found);

  OperatorPtr input_;
  VariableSlot variable_;
  std::optional<Label> label_;
  Seek::By by_;
  bool in_list_;
  std::string property_;
  Expression value_;
  std::shared_ptr<const SlotLayout> layout_;
  bool index_checked_ = false;
  std::shared_ptr<PropertyIndex> index_;
  RowFanOut rows_;
  // The write path's rows, all built on its first pull.
  RowBuffer written_;
};

}  // namespace kestravel
