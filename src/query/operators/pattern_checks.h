// What a MATCH needs beyond finding nodes and relationships, each in
// memory and per-row time linear in the pattern:
//
//   DistinctRelationshipsOperator keeps the rows in which some relationship
//     bindings of the clause (one, after the expansion that binds it, or
//     those of a part of the pattern planned on its own, once its rows are
//     joined to the others) differ from every earlier one. A binding is a
//     relationship, or the list of relationships of a variable-length step
//     (each element counts); a null or unbound binding clashes with
//     nothing. The clause's bindings live in one list shared by all its
//     checks, so a clause of k relationships holds them once, not k times;
//     one operator checks any number of bindings, in time linear in the
//     row's relationships (a query step per row, and one more per 16
//     bindings it reads).
//     EXPLAIN: "DistinctRelationships" with "{name} differs from {n}
//     earlier", or "{name}, {name}, ... differ from {n} earlier".
//   BindPathOperator binds a path variable from the bindings of the path's
//     nodes and relationships in written order: the start node, then per
//     step the relationship (or the list of a variable-length step) and
//     the node it reaches. A variable-length step's intermediate nodes are
//     the ends of its relationships, walked from the node before it. A row
//     in which a binding is missing, null or of the wrong kind binds null
//     (as after an OPTIONAL MATCH that found nothing).
//     EXPLAIN: "BindPath" with "{path} = {start}, {step}, {node}, ...".
//   CheckBindingsOperator reads, on every row, variables that a pattern
//     reads from the rows before it and whose kind nothing before running
//     tells, each in its pattern position by read_pattern_binding
//     (pattern_binding.h): a row whose values are of their positions' kinds
//     or null passes unchanged (what null matches is for the pattern's own
//     operators to say); any other value fails the pull with the TypeError
//     "{} is not a node" ("... a relationship", "... a list of
//     relationships"). A query step per row.
//     EXPLAIN: "CheckBindings" with "{name} {kind}, ...".
//
// All three stream, pass the kind of pull they receive down to the child and
// hand on the child's errors; reset() resets the child.
#pragma once

#include <cassert>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "query/eval/pattern_binding.h"
#include "query/operators/operator.h"

namespace kestravel {

// Calls f(EdgeId) for the relationships a binding holds: one for a
// relationship, each element's for a list, none for anything else (null,
// unbound: v is nullptr).
template <typename F>
void for_each_relationship(const Value* v, F&& f) {
  if (v == nullptr) return;
  if (v->is_edge()) {
    f(v->edge_id());
  } else if (v->kind() == Value::Kind::List) {
    for (const Value& e : v->as_list()) {
      if (e.is_edge()) f(e.edge_id());
    }
  }
}

class DistinctRelationshipsOperator final : public PhysicalOperator {
 public:
  // Checks each of relationships[first, last) against relationships[0,
  // first) (not against each other: they were checked already).
  DistinctRelationshipsOperator(OperatorPtr input, std::shared_ptr<const std::vector<VariableSlot>> relationships,
                                size_t first, size_t last);
  // Checks relationships[newest] against relationships[0, newest).
  DistinctRelationshipsOperator(OperatorPtr input, std::shared_ptr<const std::vector<VariableSlot>> relationships,
                                size_t newest)
      : DistinctRelationshipsOperator(std::move(input), std::move(relationships), newest, newest + 1) {}

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override { deeper_reset(*input_); }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

  // Whether one binding is checked; then newest() is it. earlier(): those
  // it is (or they are) checked against.
  bool checks_one() const { return last_ == first_ + 1; }
  const VariableSlot& newest() const {
    assert(checks_one());
    return (*relationships_)[first_];
  }
  std::span<const VariableSlot> earlier() const { return {relationships_->data(), first_}; }
  const std::shared_ptr<const std::vector<VariableSlot>>& relationships() const { return relationships_; }
  // Hands over the input, for a plan that does the check itself (the
  // operator is then dropped).
  OperatorPtr release_input() { return std::move(input_); }
  PhysicalOperator* input() const { return input_.get(); }

 private:
  bool distinct(const Record& row);
  // The query steps one row's check is worth: one per 16 bindings read.
  uint64_t row_steps() const { return 1 + last_ / 16; }

  OperatorPtr input_;
  std::shared_ptr<const std::vector<VariableSlot>> relationships_;
  size_t first_;
  size_t last_;
  // Scratch of distinct(): the checked relationships of a row, sorted.
  std::vector<EdgeId> checked_;
};

class BindPathOperator final : public PhysicalOperator {
 public:
  struct Step {
    std::string relationship;
    bool list = false;  // a variable-length step
    std::string node;
  };

  BindPathOperator(OperatorPtr input, std::string path, std::string start, std::vector<Step> steps,
                   const std::shared_ptr<const SlotLayout>& layout);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override { deeper_reset(*input_); }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  struct SlotStep {
    VariableSlot relationship;
    bool list;
    VariableSlot node;
  };
  void bind(Record& row) const;

  OperatorPtr input_;
  VariableSlot path_;
  VariableSlot start_;
  std::vector<SlotStep> steps_;
  std::shared_ptr<const SlotLayout> layout_;
};

class CheckBindingsOperator final : public PhysicalOperator {
 public:
  struct Binding {
    std::string variable;
    PatternPosition position;
  };

  CheckBindingsOperator(OperatorPtr input, std::vector<Binding> bindings,
                        const std::shared_ptr<const SlotLayout>& layout);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override { deeper_reset(*input_); }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  EvalResult<void> check(const Record& row) const;

  OperatorPtr input_;
  std::vector<std::pair<VariableSlot, PatternPosition>> bindings_;
};

}  // namespace kestravel
