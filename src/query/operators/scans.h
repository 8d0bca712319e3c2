// The leaf scans: the operators that start a row stream. They only read the
// store, behave alike on the read and write paths (next_mut is next), never
// watch the query deadline and bind nodes as NodeRef values (the id, not
// the record).
//
// Lifetimes: a scan collects its candidate ids on its first pull and keeps
// them for its life; it holds ids, never record pointers, so what it hands
// out stays valid whatever the store does (an id may name nothing by the
// time a parent reads it; readers go through GraphStore::get_node).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/ids.h"
#include "graph/property.h"
#include "graph/storage/columnar.h"
#include "index/manager.h"
#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

class PropertyIndex;
struct ArgumentRow;

// Empties a scan's candidate ids for its next run, giving back the memory
// of a large collection (a small one is kept for reuse).
inline void release_ids(std::vector<NodeId>& ids) {
  constexpr size_t kKeptCapacity = 1024;
  if (ids.capacity() > kKeptCapacity) {
    ids = {};
  } else {
    ids.clear();
  }
}

// Binds every node of the labels, or every stored node without labels.
// Candidates: no labels, the ids of GraphStore::all_nodes (ascending, no
// version filter); one label, GraphStore::nodes_by_label in its order; more
// labels, the intersection (each step walks the smaller set), ascending.
// While the collection is empty every pull collects again. Emission does not
// test visibility. reset() rewinds the position and keeps the candidates
// while the store is unchanged: a run that starts on a store changed since
// they were collected (GraphStore::change_count) collects again, so that a
// plan run once per row of a writing clause (the match of MERGE) sees what
// the clause wrote for the rows before.
// EXPLAIN: "NodeScan" with "var={}, labels={}" (labels in list notation,
// each double-quoted) or "var={}, all labels".
class NodeScanOperator final : public PhysicalOperator {
 public:
  NodeScanOperator(std::string variable, std::vector<std::string> labels,
                   std::shared_ptr<const SlotLayout> layout = nullptr);
  // The scan of one node, for `id(variable) = id`: its one candidate is the
  // node `id` when it exists and carries every one of the labels.
  // EXPLAIN: "NodeById" with "var={}, id={}", then ", labels={}" when there
  // are labels.
  static std::unique_ptr<NodeScanOperator> by_id(std::string variable, std::vector<std::string> labels,
                                                 uint64_t id, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  // Builds the batch straight from the candidates; `columns` is the variable.
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  void reset() override { position_ = 0; }
  bool rearm() override {
    release_ids(candidates_);
    position_ = 0;
    return true;
  }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

  // The batch pull without its rows, for a parent that tests ids before it
  // wants rows: the ids next_batch(store, n) would bind, in its order, and
  // the position moved past them as that pull moves it; empty at the end.
  // The span stays valid until the scan is destroyed (the candidates are
  // kept for its life).
  std::span<const NodeId> next_ids(const GraphStore& store, size_t n);
  // Appends the row the scan makes for `id` (built in place) and returns it.
  Record& append_row(std::vector<Record>& rows, NodeId id) const;
  const std::string& variable() const { return variable_.name(); }

 private:
  void collect(const GraphStore& store);

  VariableSlot variable_;
  std::vector<std::string> labels_;
  std::shared_ptr<const SlotLayout> layout_;
  // The variable's slot in layout_, or none (bound by name).
  std::optional<uint32_t> slot_;
  std::vector<NodeId> candidates_;
  // The store's change count when the candidates were collected.
  std::optional<uint64_t> collected_at_;
  uint64_t position_ = 0;
  // Set for the scan of one node.
  std::optional<uint64_t> only_id_;
};

// One empty row, then the end; for statements that start without MATCH.
// Its batch pulls return exactly that one row whatever n is.
class SingleRowOperator final : public PhysicalOperator {
 public:
  explicit SingleRowOperator(std::shared_ptr<const SlotLayout> layout = nullptr)
      : layout_(std::move(layout)) {}

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  void reset() override { done_ = false; }
  bool rearm() override {
    done_ = false;
    return true;
  }
  bool is_mutating() const override { return false; }
  bool reads_store() const override { return false; }
  PlanDescription describe() const override { return {"SingleRow", "", {}}; }

 private:
  std::shared_ptr<const SlotLayout> layout_;
  bool done_ = false;
};

// Binds the nodes that the (label, property) index holds under keys meeting
// `property <comparison> value`, for the codes 0 "=", 2 "<", 3 "<=", 4 ">",
// 5 ">="; any other code ("<>" included) finds nothing, and so does a pair
// without an index or a null or NaN value. The scan yields exactly the rows
// the filter `n:label AND n.property <comparison> value` keeps: the keys are
// selected by the index's own reads to cover what the comparison accepts
// ("=": the lookup, which finds 30.0 for 30, and the kinds "=" meets across
// (Integer and DateTime, Boolean and String); ordering comparisons: the
// range within the value's kind group and every key of the groups ranked
// on the wanted side, since the comparison orders kinds), and each
// candidate is emitted only when its node is visible, carries the label and
// its property meets the comparison by the evaluator's rule.
// Candidates are collected on the first pull (under the index's read lock)
// and kept; reset() rewinds only, and a run that starts on a store changed
// since collects again (as NodeScanOperator does).
// EXPLAIN: "IndexScan" with "var={}, {}.{} {} {}" (variable, label,
// property, the symbol — "?" for "<>" and unknown codes — and the value's
// debug text).
class IndexScanOperator final : public PhysicalOperator {
 public:
  IndexScanOperator(std::string variable, std::string label, std::string property,
                    uint8_t comparison, PropertyValue value,
                    std::shared_ptr<const SlotLayout> layout = nullptr);
  // The scan with the value of parameter `parameter` (the name without its
  // "$"), read from the thread's parameter cell (parameter_scope.h) on the
  // first pull: a name the cell does not hold fails that pull with the
  // RuntimeError "Unresolved parameter: ${}". EXPLAIN shows "${}" for the
  // value.
  static std::unique_ptr<IndexScanOperator> with_parameter(std::string variable, std::string label,
                                                           std::string property, uint8_t comparison,
                                                           std::string parameter,
                                                           std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  // `columns` is the variable.
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  void reset() override { position_ = 0; }
  bool rearm() override {
    release_ids(candidates_);
    position_ = 0;
    if (parameter_) value_ = PropertyValue();
    return true;
  }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  EvalResult<void> collect(const GraphStore& store);
  // collect() when there are no candidates, or when a run starts on a store
  // changed since they were collected.
  EvalResult<void> collect_if_needed(const GraphStore& store);
  // Whether the candidate meets the scan's condition now; `column` is the
  // property's node column (nullptr: none), found once per pull.
  bool accepts(const GraphStore& store, const Column* column, NodeId id) const;

  VariableSlot variable_;
  Label label_;
  std::string property_;
  uint8_t comparison_;
  PropertyValue value_;
  // Set for a scan whose value is a parameter's.
  std::optional<std::string> parameter_;
  std::shared_ptr<const SlotLayout> layout_;
  std::vector<NodeId> candidates_;
  // The store's change count when the candidates were collected.
  std::optional<uint64_t> collected_at_;
  uint64_t position_ = 0;
};

// The ids `index` holds under the keys "=" may find equal to the value:
// the lookup (30.0 finds 30), and the kinds "=" meets across (Integer and
// DateTime, Boolean and String). Candidates only, unordered; the caller
// tests each with node_property_meets. None for a null or NaN value.
std::vector<NodeId> index_equality_candidates(const PropertyIndex& index, const PropertyValue& value);
// The same candidates appended to `out`, read through a reader that holds
// the index's lock (for a batch of values). True when the candidates need
// no test: the value is an Integer and every candidate was found under an
// Integer key, which the index holds exactly as the node holds it (the
// index is kept in step with every node's labels and properties), so each
// is a visible node of the label whose property equals the value.
bool index_equality_candidates(const PropertyIndex::Reader& index, const PropertyValue& value,
                               std::vector<NodeId>& out);

// Whether the node is visible, carries the label (when one is given) and
// its property meets `property <op> value` by the evaluator's rule (a null
// result is false). `column` is the property's node column, or nullptr.
bool node_property_meets(const GraphStore& store, const Column* column, NodeId id, const Label* label,
                         std::string_view property, BinaryOperator op, const PropertyValue& value);

// A query vector from a property value: a Vector as it is, an Array as
// 32-bit floats (Integer and Float elements converted, any other element
// 0), anything else none.
std::optional<std::vector<float>> query_vector_of(const PropertyValue& value);

// The k nearest neighbours of `query` in the (label, property) vector index
// that are visible and carry the label, best score first (ties in the
// index's order), each with the score of its distance by the index's metric
// (similarity_score). A pair without an index is refused with the
// RuntimeError "No vector index on :{label}({property})"; an index failure
// is the GraphError with the index error's text.
EvalResult<std::vector<std::pair<NodeId, float>>> nearest_nodes(const GraphStore& store, const Label& label,
                                                                 std::string_view property,
                                                                 std::span<const float> query, uint64_t k);

// SEARCH: the k nearest neighbours in the (label, property) vector index,
// best score first, the score of each distance by the index's metric
// (similarity_score: 1 / (1 + d) for L2, else clamp(1 - d, 0, 1)), found by
// nearest_nodes. The query vector is given, or is the value of
// `query_expression`, evaluated on the first pull against the argument
// row (the row before the search, which an apply sets and which then
// changes from run to run: reset() drops the results, so that the next
// pull evaluates and searches again) or, without one, against an empty
// row (literals and parameters), once: reset() then rewinds and keeps the
// results. The value is taken as query_vector_of takes it; a null finds
// nothing, any other value fails the pull with the RuntimeError "SEARCH
// query vector must be a vector or a list of numbers, got {}" (the value
// as shown_value shows it).
// k must be at least 1: a smaller k fails with the RuntimeError "Vector
// search needs k of at least 1, got {}". Found nodes that are no longer
// visible or no longer carry the label (deleted, or an id reused) are
// skipped.
// EXPLAIN: "VectorSearch" with "SEARCH {} IN (VECTOR INDEX {}.{} LIMIT
// {}){}", the last part " SCORE AS {}" when a score is bound.
class VectorSearchOperator final : public PhysicalOperator {
 public:
  struct Spec {
    std::string variable;
    std::string label;
    std::string property;
    std::vector<float> query_vector;
    int64_t k = 0;
    std::optional<std::string> score_variable;
    std::optional<Expression> query_expression;
    // The row `query_expression` is evaluated against; none: an empty row.
    std::shared_ptr<const ArgumentRow> argument;
  };

  explicit VectorSearchOperator(Spec spec, std::shared_ptr<const SlotLayout> layout = nullptr);

  RowResult next(const GraphStore& store) override;
  void reset() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  // Evaluates the query expression into query_vector_; false for a null.
  EvalResult<bool> compute_query_vector(const GraphStore& store);
  EvalResult<void> search(const GraphStore& store);

  VariableSlot variable_;
  Label label_;
  std::string property_;
  std::vector<float> query_vector_;
  int64_t k_;
  std::optional<VariableSlot> score_variable_;
  std::optional<Expression> query_expression_;
  std::shared_ptr<const ArgumentRow> argument_;
  std::shared_ptr<const SlotLayout> layout_;
  bool searched_ = false;
  std::vector<std::pair<NodeId, float>> results_;
  uint64_t position_ = 0;
};

}  // namespace kestravel
