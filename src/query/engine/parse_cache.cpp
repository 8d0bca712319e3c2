#include "query/engine/parse_cache.h"

#include <cassert>

namespace kestravel {

ParseCache::Cached ParseCache::find(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return {};
  entries_.splice(entries_.begin(), entries_, it->second);
  return it->second->second;
}

ParseCache::Cached ParseCache::insert(std::string key, Tree tree) {
  assert(tree != nullptr);
  // The plans look at the tree once, before the lock.
  auto plans = std::make_shared<StatementPlans>(*tree);
  Entry entry(std::move(key), Cached{std::move(tree), std::move(plans)});
  Cached stored = entry.second;
  std::lock_guard lock(mutex_);
  if (auto it = index_.find(entry.first); it != index_.end()) {
    it->second->second = std::move(entry.second);
    entries_.splice(entries_.begin(), entries_, it->second);
    return stored;
  }
  // Room in the index first: once the entry is in the list, filing it
  // cannot fail (memory running out leaves the cache whole).
  index_.reserve(1);
  if (entries_.size() == capacity_ && capacity_ > 0) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.push_front(std::move(entry));
  index_.try_emplace(entries_.front().first, entries_.begin());
  assert(index_.size() == entries_.size());
  return stored;
}

size_t ParseCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool ParseCache::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return index_.contains(key);
}

}  // namespace kestravel
