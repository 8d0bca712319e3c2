// The engine's cache of syntax trees: a least-recently-used map from a
// statement's cache key to its ParsedQuery, guarded by one mutex.
//
// The cache shares its trees, which never change once inserted: a lookup
// hands out the entry's tree itself (a replaced or evicted tree lives on as
// long as a caller holds it), so a hit copies nothing. Each entry also holds
// the plans kept for its statement (plan_cache.h), made with the entry and
// gone with it. The mutex is held only while an entry is looked up or
// inserted.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "graph/firm_hash_map.h"
#include "query/engine/plan_cache.h"
#include "query/parser/ast.h"

namespace kestravel {

class ParseCache {
 public:
  explicit ParseCache(size_t capacity) : capacity_(capacity) {}

  using Tree = std::shared_ptr<const ParsedQuery>;
  using Plans = std::shared_ptr<StatementPlans>;

  // An entry's tree and plans.
  struct Cached {
    Tree tree;
    Plans plans;
  };

  // The key's tree, the entry made most recently used; nullptr on a miss.
  Tree lookup(std::string_view key) { return find(key).tree; }
  // The key's tree and plans, the entry made most recently used; nulls on
  // a miss.
  Cached find(std::string_view key);
  // Stores the tree (not nullptr) under the key as the most recently used
  // entry, with new empty plans: replaces the key's entry when present,
  // else first evicts the least recently used entry when the cache is full.
  // Returns what it stored.
  Cached insert(std::string key, Tree tree);
  Cached insert(std::string key, ParsedQuery tree) {
    return insert(std::move(key), std::make_shared<const ParsedQuery>(std::move(tree)));
  }

  size_t size() const;
  // True when the key has an entry; the order of use is not changed.
  bool contains(std::string_view key) const;

 private:
  using Entry = std::pair<std::string, Cached>;
  // Most recently used first.
  using Entries = std::list<Entry>;

  size_t capacity_;
  mutable std::mutex mutex_;
  Entries entries_;
  // Views into the keys held by `entries_`. Firm (graph/firm_hash_map.h):
  // whole after a growth that ran out of memory.
  FirmHashMap<std::string_view, Entries::iterator> index_;
};

}  // namespace kestravel
