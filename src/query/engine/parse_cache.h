// The engine's cache of syntax trees: a least-recently-used map from a
// statement's cache key to its ParsedQuery, guarded by one mutex.
//
// The cache owns its trees and hands out copies; nothing it returns points
// into it. The mutex is held only while an entry is looked up or inserted.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "query/parser/ast.h"

namespace kestravel {

class ParseCache {
 public:
  explicit ParseCache(size_t capacity) : capacity_(capacity) {}

  // A copy of the key's tree, the entry made most recently used; nullopt on a
  // miss.
  std::optional<ParsedQuery> lookup(std::string_view key);
  // Stores a copy of the tree under the key as the most recently used entry:
  // replaces the key's tree when present, else first evicts the least
  // recently used entry when the cache is full.
  void insert(std::string key, const ParsedQuery& tree);

  size_t size() const;
  // True when the key has an entry; the order of use is not changed.
  bool contains(std::string_view key) const;

 private:
  using Entry = std::pair<std::string, ParsedQuery>;
  // Most recently used first.
  using Entries = std::list<Entry>;

  size_t capacity_;
  mutable std::mutex mutex_;
  Entries entries_;
  // Views into the keys held by `entries_`.
  absl::flat_hash_map<std::string_view, Entries::iterator> index_;
};

}  // namespace kestravel
