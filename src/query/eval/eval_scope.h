// The state that one evaluation shares with the list and pattern
// expressions it reaches: the store, the row, the variables those
// expressions bind over the row, the evaluation mode and the one nesting
// depth of the whole evaluation. A comprehension inside a pattern inside a
// reduce counts every level against the same kMaxEvaluationDepth.
//
// Bindings are a stack over the row, never a copy of it: a name is looked
// up among the bindings, innermost first, then in the row. A list
// expression binds its variable once and rebinds the slot for each element;
// a pattern binds as it walks and unbinds as it backs out.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "query/eval/evaluator.h"
#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

class EvalScope {
 public:
  EvalScope(const EvalScope&) = delete;
  EvalScope& operator=(const EvalScope&) = delete;

  const GraphStore& store;
  EvalMode mode;
  // Levels of the expression tree entered so far.
  uint32_t depth = 0;
  // Search steps taken by the pattern expressions of this evaluation, all
  // nesting levels together (see kPatternStepsPerEvaluation).
  uint64_t pattern_steps = 0;

  // The value bound to the name: the innermost binding first, then the
  // row; nullptr when neither has it. A binding's value stays valid until
  // generation() changes (a bind or an unbind), a row value for the whole
  // evaluation.
  const Value* get(std::string_view name) const {
    for (size_t i = bindings_.size(); i-- > 0;) {
      if (bindings_[i].name == name) return &bindings_[i].value;
    }
    return row_.get(name);
  }

  // Binds the name over everything bound so far; its text must outlive the
  // binding (it is an expression's). Returns the binding's slot.
  size_t bind(std::string_view name, Value value) {
    bindings_.push_back({name, std::move(value)});
    ++generation_;
    return bindings_.size() - 1;
  }
  // The value of a slot, to rebind in place (same name, same place).
  Value& bound(size_t slot) {
    assert(slot < bindings_.size());
    return bindings_[slot].value;
  }
  // The number of bindings: a mark for unbind_to.
  size_t bindings() const { return bindings_.size(); }
  // Removes the bindings made after the mark.
  void unbind_to(size_t mark) {
    assert(mark <= bindings_.size());
    if (mark == bindings_.size()) return;
    bindings_.resize(mark);
    ++generation_;
  }
  // Changes at every bind and unbind, when pointers that get() handed out
  // for bindings may have moved.
  uint64_t generation() const { return generation_; }

 protected:
  // Made by the evaluator only: every EvalScope is the evaluator's own
  // evaluation state.
  EvalScope(const Record& row, const GraphStore& s, EvalMode m) : store(s), mode(m), row_(row) {}
  ~EvalScope() = default;

 private:
  struct Binding {
    std::string_view name;
    Value value;
  };
  const Record& row_;
  std::vector<Binding> bindings_;
  uint64_t generation_ = 0;
};

// Unbinds, when it ends, what was bound in the scope since it began.
class ScopedBindings {
 public:
  explicit ScopedBindings(EvalScope& scope) : scope_(scope), mark_(scope.bindings()) {}
  ~ScopedBindings() { scope_.unbind_to(mark_); }
  ScopedBindings(const ScopedBindings&) = delete;
  ScopedBindings& operator=(const ScopedBindings&) = delete;

 private:
  EvalScope& scope_;
  size_t mark_;
};

// Evaluates a sub-expression of a list or pattern expression one level
// deeper than the current one, in the plain mode, with the scope's
// bindings; fails with "Expression nested too deeply" past
// kMaxEvaluationDepth. The mode is the caller's again afterwards.
EvalResult<Value> evaluate_nested(const Expression& expression, EvalScope& scope);

}  // namespace kestravel
