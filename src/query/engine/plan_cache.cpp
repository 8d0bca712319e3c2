/*
 * Decides whether a statement's plans can be reused, builds the key a call's plan depends on, and
 * keeps idle plans and refused keys under one mutex. A call's key comes from key_of; take removes
 * a matching plan, which give_back can return after the run. Stale entries are cleared only inside
 * take, by comparing them with the key being asked for.
 */
#include "query/engine/plan_cache.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "graph/store.h"
#include "index/schema_epoch.h"
#include "query/engine/plan_text.h"
#include "query/parser/row_count.h"

namespace kestravel {

namespace {

// Each width is at most 64 and so fits its own byte. With 1000 nodes and 5 edges the widths are 10
// and 3, giving 10 | 3 << 8 = 778; the class changes when the nodes reach 1024.
uint32_t size_class(const GraphStore& store) {
  return static_cast<uint32_t>(std::bit_width(store.node_count())) |
         static_cast<uint32_t>(std::bit_width(store.edge_count())) << 8;
}

}  // namespace

StatementPlans::StatementPlans(const ParsedQuery& statement) {
  if (statement.explain || statement.profile || !statement.union_parts.empty() ||
      !statement.parameters.empty() || has_row_count_expressions(statement)) {
    return;
  }
  ParameterUse use = parameter_use(statement);
  // Key::nulls has one bit per name, so a 65th name would have no bit.
  if (use.whole_maps || use.names.size() > 64) return;
  names_ = std::move(use.names);
  reusable_ = true;
}

std::optional<StatementPlans::Key> StatementPlans::key_of(const GraphStore& store,
                                                          const PropertyMap& params) const {
  Key key{&store, schema_epoch(), 0, size_class(store)};
  for (size_t i = 0; i < names_.size(); ++i) {
    auto it = params.find(names_[i]);
    if (it == params.end()) return std::nullopt;
    // With names a, b, c and both b and c null, nulls is 2 | 4 = 6.
    if (it->second.is_null()) key.nulls |= uint64_t{1} << i;
  }
  return key;
}

std::optional<StatementPlans::Plan> StatementPlans::take(const Key& key) {
  std::optional<Plan> found;
  std::vector<Plan> retired;  // destroyed after the lock
  {
    std::lock_guard lock(mutex_);
    // Runs from the back so that erasing entry i shifts only entries already visited. The newest
    // match wins, and the loop goes on after it to retire the rest. Plans that differ only in
    // store or nulls stay.
    for (size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].key.epoch != key.epoch || idle_[i].key.size_class != key.size_class) {
        retired.push_back(std::move(idle_[i]));
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (!found && idle_[i].key == key) {
        found = std::move(idle_[i]);
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    std::erase_if(refused_,
                  [&](const Key& k) { return k.epoch != key.epoch || k.size_class != key.size_class; });
  }
  return found;
}

void StatementPlans::give_back(Plan plan) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kIdlePlans) idle_.push_back(std::move(plan));
  // Otherwise the plan is destroyed with the call's frame, after the lock.
}

void StatementPlans::refuse(const Key& key) {
  std::lock_guard lock(mutex_);
  // Returning before the eviction keeps a repeated key from pushing out another; it does not renew
  // the key's age.
  if (std::ranges::find(refused_, key) != refused_.end()) return;
  if (refused_.size() == kRefusedKeys) refused_.erase(refused_.begin());
  refused_.push_back(key);
}

bool StatementPlans::refused(const Key& key) const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(refused_, key) != refused_.end();
}

size_t StatementPlans::idle_plans() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::vector<std::string> StatementPlans::idle_plan_texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const Plan& plan : idle_) texts.push_back(render_plan(plan.root->describe()).value_or(""));
  return texts;
}

}  // namespace kestravel
