// A test operator that yields a given script of rows, errors and ends, and
// counts how it is pulled, so operators can be tested on hand-built trees.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "query/operators/operator.h"

namespace kestravel::testing {

struct ScriptEnd {};

// One step of a script: a row, an error or the end.
using ScriptStep = std::variant<Record, ExecutionError, ScriptEnd>;

// Yields the script's steps in order, one per row pull (the default batch
// body gathers them for batch pulls), then the end forever. reset()
// rewinds to the first step.
class ScriptedOperator final : public PhysicalOperator {
 public:
  struct Counts {
    size_t pulls = 0;        // next and next_mut calls
    size_t mut_pulls = 0;    // next_mut calls
    size_t batch_pulls = 0;  // next_batch and next_batch_mut calls
    size_t resets = 0;
  };

  explicit ScriptedOperator(std::vector<ScriptStep> script, bool mutating = false)
      : script_(std::move(script)), counts_(std::make_shared<Counts>()), mutating_(mutating) {}

  RowResult next(const GraphStore& /*store*/) override {
    ++counts_->pulls;
    if (position_ >= script_.size()) return end_of_rows();
    const ScriptStep& step = script_[position_++];
    if (const auto* row = std::get_if<Record>(&step)) return std::optional<Record>(*row);
    if (const auto* error = std::get_if<ExecutionError>(&step)) return std::unexpected(*error);
    return end_of_rows();
  }
  BatchResult next_batch(const GraphStore& store, size_t n) override {
    ++counts_->batch_pulls;
    return PhysicalOperator::next_batch(store, n);
  }
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override {
    ++counts_->batch_pulls;
    return PhysicalOperator::next_batch_mut(store, graph, n);
  }
  RowResult next_mut(GraphStore& store, std::string_view /*graph*/) override {
    ++counts_->mut_pulls;
    return next(store);
  }
  void reset() override {
    ++counts_->resets;
    position_ = 0;
  }
  bool is_mutating() const override { return mutating_; }
  PlanDescription describe() const override { return {"Scripted", "", {}}; }

  // The counts, shared so that they can be read after the operator has
  // been handed to its parent.
  std::shared_ptr<const Counts> counts() const { return counts_; }

 private:
  std::vector<ScriptStep> script_;
  size_t position_ = 0;
  std::shared_ptr<Counts> counts_;
  bool mutating_;
};

// A row binding each name to its value, by name (layout nullptr) or in the
// layout's slots.
inline Record row_of(std::vector<std::pair<std::string, Value>> bindings,
                     std::shared_ptr<const SlotLayout> layout = nullptr) {
  Record row(std::move(layout));
  for (auto& [name, value] : bindings) row.insert(name, std::move(value));
  return row;
}

// A script of rows binding `name` to the integers first .. first+count-1.
inline std::vector<ScriptStep> counting_rows(const std::string& name, int64_t first, size_t count,
                                             std::shared_ptr<const SlotLayout> layout = nullptr) {
  std::vector<ScriptStep> script;
  for (size_t i = 0; i < count; ++i) {
    script.emplace_back(row_of({{name, Value::integer(first + static_cast<int64_t>(i))}}, layout));
  }
  return script;
}

// Every row an operator yields through batch pulls of n, with the sizes of
// the batches; stops at the end or fails the test at an error.
struct Drained {
  std::vector<Record> rows;
  std::vector<size_t> sizes;
};
inline Drained drain_batches(PhysicalOperator& op, const GraphStore& store, size_t n) {
  Drained out;
  for (size_t guard = 0; guard < 1'000'000; ++guard) {
    BatchResult batch = op.next_batch(store, n);
    if (!batch) {
      ADD_FAILURE() << batch.error().to_string();
      return out;
    }
    if (!batch->has_value()) return out;
    EXPECT_FALSE((*batch)->rows.empty());
    out.sizes.push_back((*batch)->rows.size());
    for (Record& row : (*batch)->rows) out.rows.push_back(std::move(row));
  }
  ADD_FAILURE() << "no end";
  return out;
}
// The rows an operator yields until its end or its first error, and that
// error (pulls after an error are not made).
struct Pulled {
  std::vector<Record> rows;
  std::optional<ExecutionError> error;
  // Batch pulls: no batch held more rows than its pull asked for.
  bool batches_within_asked = true;
};
// Through the row pulls pull() makes (a read or a write pull).
template <typename Pull>
Pulled pull_until_error(Pull&& pull) {
  Pulled out;
  for (size_t guard = 0; guard < 1'000'000; ++guard) {
    RowResult row = pull();
    if (!row) {
      out.error = row.error();
      return out;
    }
    if (!row->has_value()) return out;
    out.rows.push_back(std::move(**row));
  }
  ADD_FAILURE() << "no end";
  return out;
}
inline Pulled pull_rows_until_error(PhysicalOperator& op, const GraphStore& store) {
  return pull_until_error([&] { return op.next(store); });
}
// Through batch pulls, each asking for next_size() rows.
template <typename NextSize>
Pulled pull_batches_until_error(PhysicalOperator& op, const GraphStore& store, NextSize&& next_size) {
  Pulled out;
  for (size_t guard = 0; guard < 1'000'000; ++guard) {
    const size_t n = next_size();
    BatchResult batch = op.next_batch(store, n);
    if (!batch) {
      out.error = batch.error();
      return out;
    }
    if (!batch->has_value()) return out;
    if ((*batch)->rows.size() > n) out.batches_within_asked = false;
    for (Record& row : (*batch)->rows) out.rows.push_back(std::move(row));
  }
  ADD_FAILURE() << "no end";
  return out;
}
inline std::vector<Record> drain_rows(PhysicalOperator& op, const GraphStore& store) {
  std::vector<Record> out;
  for (size_t guard = 0; guard < 1'000'000; ++guard) {
    RowResult row = op.next(store);
    if (!row) {
      ADD_FAILURE() << row.error().to_string();
      return out;
    }
    if (!row->has_value()) return out;
    out.push_back(std::move(**row));
  }
  ADD_FAILURE() << "no end";
  return out;
}

// The integer a row binds to the name (fails the test otherwise).
inline int64_t int_of(const Record& row, std::string_view name) {
  const Value* v = row.get(name);
  EXPECT_TRUE(v != nullptr && v->is_property() && v->as_property().is_integer()) << name;
  return v != nullptr && v->is_property() && v->as_property().is_integer() ? v->as_property().as_integer() : -1;
}
// The node id a row binds to the name.
inline uint64_t node_of(const Record& row, std::string_view name) {
  const Value* v = row.get(name);
  EXPECT_TRUE(v != nullptr && v->is_node()) << name;
  return v != nullptr && v->is_node() ? v->node_id().value : 0;
}

// A scripted input yielding one row per value, each binding the name.
inline std::unique_ptr<ScriptedOperator> rows_binding(const char* name, std::vector<Value> values) {
  std::vector<ScriptStep> script;
  for (Value& v : values) script.emplace_back(row_of({{name, std::move(v)}}));
  return std::make_unique<ScriptedOperator>(std::move(script));
}

// The node ids the operator's rows bind to `b`, in row order.
inline std::vector<uint64_t> targets(PhysicalOperator& op, const GraphStore& store) {
  std::vector<uint64_t> out;
  for (const Record& row : drain_rows(op, store)) out.push_back(node_of(row, "b"));
  return out;
}

}  // namespace kestravel::testing
