// The plans of one statement, kept to run the statement again without
// planning it again.
//
// A StatementPlans belongs to one parse-cache entry (parse_cache.h), so it
// is found by the statement's text and goes when the entry goes. It holds
// operator trees that have run and been re-armed (PhysicalOperator::rearm),
// each under the key of what its planning depended on:
//   - the store it was planned against and the schema epoch then
//     (index/schema_epoch.h): an index, constraint or vector index made or
//     dropped anywhere, or a store emptied or destroyed, retires every
//     plan made before;
//   - which of the statement's parameters were null: the semantic checks
//     take a null parameter for any value, another for a plain value;
//   - the store's size class (the bit widths of its node and relationship
//     counts): the planner costs plans by the store's statistics, so a
//     store that has halved or doubled since gets a plan made for its
//     present size, and a statement planned on an empty store is not run
//     forever by that plan once the store is loaded.
// Plans read their parameters when they run (parameter_scope.h), so one
// plan serves every call with the same key, whatever the values.
//
// A tree runs on one thread at a time: take() hands it out and removes it,
// give_back() returns it after the run, re-armed (which also gives back the
// memory a large run held). Rows of a kept plan must not outlive its run
// (the next run may be on another thread), so the executor keeps plans
// only for statements whose rows go to a row sink. Calls on several threads at once
// each plan a tree of their own when none is idle; at most kIdlePlans trees
// are kept. A key whose statement cannot run from a kept plan (its planning
// failed or it writes, or a tree of it cannot be re-armed) is remembered as
// refused, so later calls go the ordinary way at once.
//
// Threads: every member may be called from any thread; one mutex guards the
// lists and is never held while planning or running.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "graph/property.h"
#include "query/engine/parameters.h"
#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

class StatementPlans {
 public:
  static constexpr size_t kIdlePlans = 8;
  static constexpr size_t kRefusedKeys = 8;

  // What a plan depends on.
  struct Key {
    const GraphStore* store = nullptr;
    uint64_t epoch = 0;
    // Bit i set: the i-th parameter of parameter_names() is null.
    uint64_t nulls = 0;
    // bit_width(node count) | bit_width(relationship count) << 8.
    uint32_t size_class = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  struct Plan {
    Key key;
    OperatorPtr root;
    std::vector<std::string> columns;
  };

  explicit StatementPlans(const ParsedQuery& statement);

  // False for a statement that is always planned anew: EXPLAIN, PROFILE,
  // UNION, a SKIP or LIMIT still to be computed, a parameter in place of a
  // property map, more than 64 parameters.
  bool reusable() const { return reusable_; }
  // The parameters the statement reads, in byte order.
  const std::vector<std::string>& parameter_names() const { return names_; }

  // The key of a call with `params` on `store` now, or none when `params`
  // lacks one of the statement's parameters.
  std::optional<Key> key_of(const GraphStore& store, const PropertyMap& params) const;

  // An idle plan of the key, removed from the idle ones; none when there is
  // none. Plans of another epoch or size class are dropped on the way.
  std::optional<Plan> take(const Key& key);
  // Keeps a re-armed plan for the next call (dropped beyond kIdlePlans).
  void give_back(Plan plan);
  // Marks the key as refused / tells whether it is.
  void refuse(const Key& key);
  bool refused(const Key& key) const;

  // Idle plans held, and their EXPLAIN texts; for tests.
  size_t idle_plans() const;
  std::vector<std::string> idle_plan_texts() const;

 private:
  bool reusable_ = false;
  std::vector<std::string> names_;

  mutable std::mutex mutex_;
  std::vector<Plan> idle_;
  std::vector<Key> refused_;
};

}  // namespace kestravel
