// The expression evaluator: turns one expression tree into one value, given
// the current row and read access to the graph store.
#pragma once

#include <cstdint>

#include "query/eval/operators.h"
#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

// How the calling operator family evaluates.
struct EvalMode {
  // A variable with no binding in the row evaluates to null instead of
  // failing (aggregation and WITH).
  bool unbound_is_null = false;
  // A bare variable bound to a node or relationship reference evaluates to
  // the full record (projection).
  bool materialize_refs = false;

  static constexpr EvalMode plain() { return {}; }
  static constexpr EvalMode projection() { return {false, true}; }
  static constexpr EvalMode aggregation() { return {true, false}; }
  static constexpr EvalMode with_barrier() { return {true, false}; }
};

// Trees nested deeper than this fail with "Expression nested too deeply"
// instead of exhausting the stack. One evaluation has one count: the levels
// inside list and pattern expressions (comprehensions, reduce, predicates,
// existence subqueries) add to those around them.
inline constexpr uint32_t kMaxEvaluationDepth = 1000;
// The fixed part of the search steps that the pattern expressions of one
// evaluation may take, nested ones included; the budget adds sixteen steps
// per node and relationship of the store.
inline constexpr uint64_t kPatternStepsPerEvaluation = uint64_t{1} << 22;

EvalResult<Value> evaluate_expression(const Expression& expression, const Record& row,
                                      const GraphStore& store, EvalMode mode = EvalMode::plain());

// The value of `bound.key` when `bound` is a property map (the rows of a
// load unwound from a parameter): the entry, or Property(Null) when the map
// has none; nullopt for any other value. The evaluator reads a map this way,
// so a caller that has found the bound value itself may read it here.
std::optional<Value> map_property(const Value& bound, std::string_view key);
// The same read in place: the entry, or a Null value when the map has none;
// nullptr for any other value.
const PropertyValue* map_entry(const Value& bound, std::string_view key);

// The WHERE test: a Boolean gives itself, either null gives false, any other
// value is the TypeError "Predicate must evaluate to boolean".
EvalResult<bool> evaluate_predicate(const Expression& expression, const Record& row,
                                    const GraphStore& store);

// container[index]: a map entry or a list element (negative positions count
// from the end); Value::Null for anything else. Never fails. (The evaluator
// reads a node's or relationship's n['key'] from the store, as n.key; this
// function, without the store, gives Value::Null for them.)
Value evaluate_index(const Value& container, const Value& index);
// list[from..to] with bounds clamped to the list; Value::Null for a non-list.
// An absent bound is nullptr. Never fails.
Value evaluate_slice(const Value& list, const Value* from, const Value* to);
// The steps (query/eval/deadline.h) of the elements that evaluate_slice
// copies, counted (count_query_work); the call's stop when it says so.
EvalResult<void> count_slice(const Value& list, const Value* from, const Value* to);

}  // namespace kestravel
