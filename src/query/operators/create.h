// The CREATE operators: CreateNodeOperator and CreateEdgeOperator (the
// chain a stand-alone CREATE of literal values runs once), PerRowCreateOperator
// (a CREATE run once per input row, evaluating property expressions against
// the row) and MatchCreateEdgeOperator (relationships between nodes the
// input rows bind). All are write operators: pulled for read (next, or
// next_batch with n > 0) they fail with their RuntimeError ("... requires
// mutable store access...") and change nothing.
//
// Creation goes through GraphStore::create_node_with and create_edge_with
// (create_edges for a batch of rows' relationships):
// a node is stored with all its labels and properties at once, after the
// unique constraints are checked, so the label index, property and vector
// indexes, columns and catalog see it whole. Property values that are null
// are not stored. The nodes and relationships made for one row are
// all-or-nothing: when a later creation of the row fails, the earlier ones
// are deleted again before the error is returned.
//
// Lifetimes: the operators keep ids and rows, never record pointers; rows
// bind new nodes as NodeRef and new relationships as EdgeRef, so that a
// later read of them (after a SET of the same statement, say) sees what is
// stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "graph/firm_hash_map.h"
#include "graph/ids.h"
#include "graph/property.h"
#include "query/operators/operator.h"
#include "query/operators/write_support.h"
#include "query/parser/ast.h"

namespace kestravel {

// One node to create.
struct CreateNodeSpec {
  // In pattern order; may be empty (the node is stored without labels).
  std::vector<std::string> labels;
  // The literal properties.
  PropertyMap properties;
  // Properties whose values are evaluated against each row, in written
  // order (only PerRowCreateOperator and FOREACH have rows to evaluate
  // against; CreateNodeOperator evaluates them against an empty row).
  PropertyExpressions computed_properties;
  // The row binding under which the created node is placed.
  std::optional<std::string> variable;
};

// One relationship to create, from the node bound to `source` to the node
// bound to `target`.
struct CreateEdgeSpec {
  std::string source;
  std::string target;
  std::string edge_type;
  PropertyMap properties;
  std::optional<std::string> variable;
  // Properties evaluated against each row, in written order.
  PropertyExpressions computed_properties;
};

// An edge spec with its type and its variables' slots in a layout, as the
// operators that create relationships keep it.
struct SlottedEdgeSpec {
  SlottedEdgeSpec(CreateEdgeSpec spec, const std::shared_ptr<const SlotLayout>& layout);

  CreateEdgeSpec spec;
  EdgeType type;
  VariableSlot source;
  VariableSlot target;
  std::optional<VariableSlot> variable;
};

struct CreateSpecs {
  std::vector<CreateNodeSpec> nodes;
  std::vector<CreateEdgeSpec> edges;
};

// The specs of CREATE clauses, each a list of path patterns. For each node
// in order (start node, then each step's node): a named node already in
// `scope` gets no spec (it refers to the bound node); a named node not in
// it gets a spec and joins the scope; an anonymous node gets a spec named
// `anon_prefix` followed by `counter` (counted up, not added to the
// scope). Each step's relationship with a type gives an edge spec with its
// first type, its literal and computed properties and its variable, from
// the later node to the earlier for Incoming and the other way for every
// other direction; a relationship without a type gives none. A variable
// written twice gets one spec.
CreateSpecs create_specs_of_patterns(const std::vector<Pattern>& clauses, uint64_t& counter,
                                     FirmHashSet<std::string>& scope,
                                     std::string_view anon_prefix = "_create_anon_");

// Where the creation of CREATE and the creation of MERGE differ: a property
// whose value is null is left out by CREATE and refused by MERGE with the
// RuntimeError "MERGE does not support null property value for `{}`"
// (merge_null_property_refusal; null matches nothing, so the MERGE would
// create again every time it runs); a
// relationship the store refuses fails with "CREATE edge failed: {}" or
// "MERGE edge failed: {}".
enum class CreatingClause : uint8_t { Create, Merge };

// The text of that refusal, for the key (the statement checks give it too).
std::string merge_null_property_refusal(std::string_view key);

// The creation of one set of specs for a row, as PerRowCreateOperator,
// FOREACH and MERGE run it. For each node spec in order: when the row already binds
// its variable, that node spec refers to the binding and creates nothing (a
// spec with labels or properties then fails with the PlanningError
// "Can't create node '{}' with labels or properties here — already bound");
// otherwise its computed properties are evaluated against the row as it is
// then (so they see the nodes created before them), null values dropped
// (refused by MERGE: CreatingClause), and the node is created whole (a
// unique-constraint refusal fails with the GraphError carrying the store's
// text, "Constraint violation: ...", as from SET) and
// bound as a NodeRef. Then each edge spec: an end bound to null fails with
// the RuntimeError "Cannot create relationship :{type}: its end node '{}'
// is null", an end bound to anything else but a node with the TypeError
// of read_pattern_binding (pattern_binding.h), "{} is not a node";
// otherwise the relationship is created with its
// properties (a refusal is the RuntimeError "CREATE edge failed: {}",
// "MERGE edge failed: {}" for MERGE) and
// bound as an EdgeRef when it has a variable. A failing evaluation fails
// the row. What a failing row made before the failure is taken back by the
// caller's undo (RowUndo).
class PatternCreator {
 public:
  PatternCreator(std::vector<CreateNodeSpec> nodes, std::vector<CreateEdgeSpec> edges,
                 const std::shared_ptr<const SlotLayout>& layout,
                 CreatingClause clause = CreatingClause::Create);
  PatternCreator(PatternCreator&&) noexcept;
  ~PatternCreator();

  // The row's nodes and relationships, in order; a failure leaves what was
  // made before it to the caller's undo (RowUndo).
  EvalResult<void> create(GraphStore& store, std::string_view graph, Record& row) const;
  // create() for each row in order, each row all-or-nothing, stopping at
  // the first failing row: the rows before it keep what they made. When
  // the specs are relationships alone with literal properties (nothing to
  // evaluate, so nothing a row makes changes what a later row does) and no
  // relationship is bound to a name another reads as an end, the
  // relationships of all rows go to the store in one batch
  // (GraphStore::create_edges) once every row's ends are known to be
  // nodes; any failure then makes nothing and the rows are created one by
  // one instead, to fail exactly where create() fails.
  EvalResult<void> create_rows(GraphStore& store, std::string_view graph, std::span<Record> rows,
                               RowUndo& undo) const;

  size_t node_count() const;
  size_t edge_count() const;
  // The variables of the nodes the specs create (those with one), in order.
  std::vector<std::string> node_variables() const;

 private:
  struct NodeStep;
  // create() for one row, with its undo and the injected test failure.
  EvalResult<void> create_row(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) const;
  // The batch of create_rows; false when it made nothing and the rows are
  // to be made one by one.
  EvalResult<bool> create_batch(GraphStore& store, std::span<Record> rows) const;

  std::vector<NodeStep> nodes_;
  std::vector<SlottedEdgeSpec> edges_;
  CreatingClause clause_;
  // Whether create_rows may batch: CREATE's relationships alone, with
  // literal properties, none bound to a name another one reads as an end.
  bool batchable_ = false;
};

// Creates every spec's node once, on the first write pull, and produces one
// row binding each named spec's variable to the node (NodeRef); then the
// end. reset() only rewinds to that row: the nodes are not
// created again. A failure (a unique constraint) deletes the nodes created
// by this pull, returns the GraphError with the store's text and leaves
// the operator unexecuted.
// EXPLAIN: "CreateNode" with each node as "({variable}:{label}...)" (no
// variable for a node that has none), joined by ", "; no children.
class CreateNodeOperator final : public PhysicalOperator {
 public:
  explicit CreateNodeOperator(std::vector<CreateNodeSpec> nodes,
                              std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override { emitted_ = false; }
  bool is_mutating() const override { return true; }
  PlanDescription describe() const override { return {"CreateNode", details_, {}}; }

 private:
  std::shared_ptr<const SlotLayout> layout_;
  std::string details_;
  PatternCreator creator_;
  std::vector<std::string> variables_;
  std::optional<Record> row_;  // the bindings, once executed
  bool emitted_ = false;
};

// Drains its input on the first write pull, creating for every input row
// each edge spec's relationship, in spec order (an unbound end is
// VariableNotFound with its name, the ends' other failures as
// PatternCreator's, a store refusal the GraphError with the store's text);
// then hands out the input rows in order, each with the specs' variables
// bound to their relationships (EdgeRef). The relationships made before a
// failing one stay. reset() resets the input and forgets what was created,
// so the next pull creates anew. One operator creates any number of
// relationships: a CREATE of many is no chain of operators to pull down.
// EXPLAIN: per spec, in order, a "CreateEdge" with "({})-[:{}]->({})", each
// the child of the next (as if each spec had an operator of its own), the
// input as the first one's child.
class CreateEdgeOperator final : public PhysicalOperator {
 public:
  CreateEdgeOperator(std::vector<CreateEdgeSpec> edges, OperatorPtr input,
                     std::shared_ptr<const SlotLayout> layout = nullptr);
  CreateEdgeOperator(CreateEdgeSpec edge, OperatorPtr input, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return true; }
  PlanDescription describe() const override;

 private:
  EvalResult<void> drain(GraphStore& store, std::string_view graph);

  std::shared_ptr<const SlotLayout> layout_;
  std::vector<SlottedEdgeSpec> edges_;
  OperatorPtr input_;
  std::vector<Record> rows_;
  // Per row, the relationship of each spec.
  std::vector<EdgeId> created_;
  size_t position_ = 0;
  bool executed_ = false;
};

// The creation of one node per row for a batch of rows, when that gives the
// same graph as PatternCreator run row by row: one node spec, no
// relationship, and property expressions that cannot see what earlier rows
// created (no pattern predicate or comprehension). The rows' property
// values are evaluated (in row order, each row's properties as
// PatternCreator evaluates them), then the nodes are made by one
// GraphStore::create_nodes call, which shares the store's checks and upkeep
// with create_node_with. Errors are PatternCreator's, and so is what stays
// when a row fails: the rows before it are created, the failing row makes
// nothing (an evaluation error of row i comes after the creation of the
// rows before it, so a constraint violation among those is reported first).
class NodeBatchCreator {
 public:
  // nullopt when the pattern cannot be created a batch at a time.
  static std::optional<NodeBatchCreator> of(const std::vector<CreateNodeSpec>& nodes,
                                            const std::vector<CreateEdgeSpec>& edges,
                                            const std::shared_ptr<const SlotLayout>& layout);

  // Creates the node of every row and binds it (NodeRef) in the row. False
  // (nothing done) when a row already binds the node's variable, which
  // PatternCreator decides row by row.
  EvalResult<bool> create(GraphStore& store, std::string_view graph, std::vector<Record>& rows);

 private:
  NodeBatchCreator() = default;
  // Computed property c's value to store for the row: a map's entry read
  // in place, else the expression evaluated (and refused as
  // storable_value refuses it).
  EvalResult<PropertyValue> read_property(size_t c, const Record& row, const GraphStore& store) const;

  std::vector<Label> labels_;
  // The keys the node may get: literal ones first, then computed ones not
  // among them.
  std::vector<std::string> keys_;
  // The literal value of each key (Null for a computed-only key).
  std::vector<PropertyValue> literals_;
  // The computed properties in written order: each one's key place, by
  // position in spec_.computed_properties.
  std::vector<size_t> computed_keys_;
  // For each computed property of the form `variable.key`, the variable's
  // slot, so that a map the row binds is read without evaluating.
  std::vector<std::optional<VariableSlot>> map_reads_;
  CreateNodeSpec spec_;
  std::optional<VariableSlot> variable_;
  // Scratch space kept between batches.
  std::vector<PropertyValue> values_;
  std::vector<NodeId> ids_;
};

// For each input row, runs a PatternCreator over a copy of the row and hands
// the copy on: one output row per input row. The row's creations are
// all-or-nothing. When a NodeBatchCreator serves the specs, rows are taken
// from the input a batch at a time (the batch asked for, or BATCH_SIZE rows
// when pulled row by row) and created together; the graph, the rows and the
// errors are the same. reset() resets the input and drops the rows made
// but not yet handed on.
// EXPLAIN: "PerRowCreate" with "{} nodes, {} edges", the input as child.
class PerRowCreateOperator final : public RowWriteOperator {
 public:
  PerRowCreateOperator(OperatorPtr input, std::vector<CreateNodeSpec> nodes,
                       std::vector<CreateEdgeSpec> edges,
                       std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  void reset() override;
  PlanDescription describe() const override;

  // Tests: whether rows are created a batch at a time.
  bool creates_in_batches() const { return batch_.has_value(); }

 private:
  EvalResult<void> write_one(GraphStore& store, std::string_view graph, Record& row, RowUndo& undo) override;
  // Up to n input rows with their nodes created (the batch path); an empty
  // vector at the input's end.
  EvalResult<std::vector<Record>> create_batch(GraphStore& store, std::string_view graph, size_t n);

  std::shared_ptr<const SlotLayout> layout_;
  PatternCreator creator_;
  std::optional<NodeBatchCreator> batch_;
  // Rows created by the batch path and not yet handed on (row pulls).
  std::vector<Record> made_;
  size_t made_at_ = 0;
  RowUndo row_undo_;
};

// Tests: when false, PerRowCreateOperators made on this thread from now on
// create row by row (the batch path is not used), so that both paths can
// be run over the same statements. True by default.
void allow_batch_create(bool allowed);

// Reads its whole input on the first write pull, then creates for every
// input row each spec's relationship between the nodes the row binds
// (PatternCreator: an end that is unbound, null or not a node fails; a
// store refusal is the RuntimeError "CREATE edge failed: {}"), a batch of
// BATCH_SIZE rows at a time (PatternCreator::create_rows, one stop check
// per batch), the rows kept where they were read to; then hands out one
// row per input row, in order, each binding the variables of the
// relationships created for it to EdgeRef values. A row's relationships
// are all-or-nothing; the rows before a failing one keep theirs. reset()
// resets the input and forgets the buffered rows; the next pull creates
// anew.
// EXPLAIN: "MatchCreateEdge" with one "({})-[:{}]->({})" per spec joined by
// ", ", the input as child.
class MatchCreateEdgeOperator final : public PhysicalOperator {
 public:
  MatchCreateEdgeOperator(std::vector<CreateEdgeSpec> edges, OperatorPtr input,
                          std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool is_mutating() const override { return true; }
  PlanDescription describe() const override;

 private:
  EvalResult<void> drain(GraphStore& store, std::string_view graph);

  std::shared_ptr<const SlotLayout> layout_;
  std::vector<CreateEdgeSpec> specs_;
  PatternCreator creator_;
  OperatorPtr input_;
  RowUndo undo_;
  std::vector<Record> rows_;
  size_t position_ = 0;
  bool executed_ = false;
};

}  // namespace kestravel
