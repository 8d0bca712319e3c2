// A small cache of built graph views, so that repeated algorithm calls on an
// unchanged store pay only for the algorithm, not for projecting the store.
//
// Keys: the store (GraphStore::store_id) and the view's three choices
// (label, relationship type, weight property; each may be absent). A view
// is handed out only while the store's change_count() equals the count it
// was built at; any change to the store makes every view of it stale, and
// a stale view is dropped the next time the cache meets it.
//
// Bounds: at most kMaxViews views and kMaxBytes estimated bytes; the least
// recently used view goes first, and a view larger than kMaxBytes is built
// and handed out but never kept.
//
// Ownership and lifetimes: the process-wide cache (shared_graph_view_cache)
// lives until the process ends; other caches belong to whoever made them.
// Views are handed out as shared pointers: a view stays valid for as long
// as the caller holds it, whatever the cache or the store does afterwards,
// but it describes the store only while the store is unchanged. A store
// being freed or cleared should be forgotten (forget) so that its views do
// not stay in memory until evicted.
//
// Locks: the cache has one mutex, held only to look up, insert and evict,
// never while a view is built. The caller holds the store's lock (shared at
// least) across view(): the view is built from the store under that lock.
// Two callers that miss the same key at once both build; the first insert
// wins and the second view is handed out without being kept. The
// process-wide cache's mutex is held across fork() (taken before it, let go
// after it in both processes), so a child never inherits it held by a
// thread it does not have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algo/common.h"
#include "algo/graph_view.h"
#include "graph/store.h"

namespace kestravel {

class GraphViewCache {
 public:
  static constexpr size_t kMaxViews = 4;
  static constexpr size_t kMaxBytes = size_t{1} << 30;

  // The view build_graph_view would give for the store as it is now: the
  // cached one when it was built at the store's current change count,
  // otherwise a new one, kept when it fits.
  std::shared_ptr<const GraphView> view(const GraphStore& store,
                                        std::optional<std::string_view> label,
                                        std::optional<std::string_view> edge_type,
                                        std::optional<std::string_view> weight_property);
  // The same, a view that has to be built hearing the caller's stop (see
  // build_graph_view): Stopped when it said so, and then nothing is kept
  // (the next call builds the view whole).
  Stoppable<std::shared_ptr<const GraphView>> view(const GraphStore& store,
                                                   std::optional<std::string_view> label,
                                                   std::optional<std::string_view> edge_type,
                                                   std::optional<std::string_view> weight_property,
                                                   const StopCheck& stop);

  // Drops every view of the store.
  void forget(const GraphStore& store);

  // Views kept now.
  size_t size() const;

  // Estimated bytes a view holds.
  static size_t view_bytes(const GraphView& view);

 private:
  friend GraphViewCache& shared_graph_view_cache();

  struct Entry {
    uint64_t store_id = 0;
    uint64_t change_count = 0;
    std::optional<std::string> label;
    std::optional<std::string> edge_type;
    std::optional<std::string> weight_property;
    std::shared_ptr<const GraphView> view;
    size_t bytes = 0;
    uint64_t last_use = 0;
  };

  // Drops the store's views built at another change count. Mutex held.
  void drop_stale(const GraphStore& store);
  // Evicts least recently used views until `bytes` more fit. Mutex held.
  void make_room(size_t bytes);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  size_t bytes_ = 0;
  uint64_t clock_ = 0;
};

// The cache the algorithm procedures use.
GraphViewCache& shared_graph_view_cache();

}  // namespace kestravel
