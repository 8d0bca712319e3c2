/*
 * Keeps built graph views for reuse and evicts them by count and estimated size. A request
 * searches under the mutex, builds with it released, then locks again to insert. Throughout,
 * bytes_ has to equal the sum of the entries' bytes, so whatever removes or adds an entry adjusts
 * it under the same lock.
 */
#include "algo/view_cache.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include <pthread.h>

#include "algo/graph_view_builder.h"

namespace kestravel {

namespace {

// An absent choice matches only an absent one, so nullopt and an empty string are different keys.
// Past the first check both sides are present or both absent.
bool same_choice(const std::optional<std::string>& kept, std::optional<std::string_view> asked) {
  if (kept.has_value() != asked.has_value()) return false;
  return !kept || *kept == *asked;
}

// An entry outlives the call that made it, so it needs its own copy of the characters the caller's
// view points to.
std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Capacity, not size, reflects what is allocated: 3 elements of 8 bytes in a vector with capacity
// 8 count as 64.
template <typename T>
size_t vector_bytes(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

}  // namespace

size_t GraphViewCache::view_bytes(const GraphView& view) {
  size_t bytes = sizeof(GraphView) + vector_bytes(view.node_ids) + vector_bytes(view.out_offsets) +
                 vector_bytes(view.out_targets) + vector_bytes(view.in_offsets) +
                 vector_bytes(view.in_sources) + vector_bytes(view.in_edge_positions);
  if (view.weights) bytes += vector_bytes(*view.weights);
  // A slot and a control byte per bucket.
  bytes += view.node_index.capacity() * (sizeof(std::pair<NodeId, uint64_t>) + 1);
  return bytes;
}

// Entries of other stores stay, even outdated ones. The predicate also does the accounting, which
// works because erase_if applies it once per entry.
void GraphViewCache::drop_stale(const GraphStore& store) {
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.store_id != store.store_id() || e.change_count == store.change_count()) return false;
    bytes_ -= e.bytes;
    return true;
  });
}

// Expects bytes to be at most kMaxBytes; otherwise it would empty the cache and still not fit.
// With 4 views kept, even a tiny newcomer evicts one.
void GraphViewCache::make_room(size_t bytes) {
  while (!entries_.empty() && (entries_.size() >= kMaxViews || bytes_ + bytes > kMaxBytes)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
    bytes_ -= oldest->bytes;
    entries_.erase(oldest);
  }
}

std::shared_ptr<const GraphView> GraphViewCache::view(
    const GraphStore& store, std::optional<std::string_view> label,
    std::optional<std::string_view> edge_type, std::optional<std::string_view> weight_property) {
  auto kept = view(store, label, edge_type, weight_property, StopCheck{});
  assert(kept.has_value());
  return std::move(*kept);
}

Stoppable<std::shared_ptr<const GraphView>> GraphViewCache::view(
    const GraphStore& store, std::optional<std::string_view> label,
    std::optional<std::string_view> edge_type, std::optional<std::string_view> weight_property,
    const StopCheck& stop) {
  // Used for both the lookup and the check before insertion; the store lock held by the caller
  // keeps the change count the same in between.
  auto matches = [&](const Entry& e) {
    return e.store_id == store.store_id() && e.change_count == store.change_count() &&
           same_choice(e.label, label) && same_choice(e.edge_type, edge_type) &&
           same_choice(e.weight_property, weight_property);
  };
  {
    std::lock_guard lock(mutex_);
    drop_stale(store);
    auto it = std::find_if(entries_.begin(), entries_.end(), matches);
    if (it != entries_.end()) {
      it->last_use = ++clock_;
      return it->view;
    }
  }

  StopGate gate(stop);
  auto whole = build_graph_view(store, label, edge_type, weight_property, gate);
  if (!whole) return std::unexpected(whole.error());
  auto built = std::make_shared<const GraphView>(std::move(*whole));
  const size_t bytes = view_bytes(*built);
  // Leaves before make_room, so an oversized view does not push out the others.
  if (bytes > kMaxBytes) return built;

  std::lock_guard lock(mutex_);
  // Another caller may have inserted this key while the mutex was free; a duplicate would take a
  // second slot and count its bytes twice.
  if (std::any_of(entries_.begin(), entries_.end(), matches)) return built;
  make_room(bytes);
  entries_.push_back(Entry{store.store_id(), store.change_count(), owned(label), owned(edge_type),
                           owned(weight_property), built, bytes, ++clock_});
  // Added only after push_back succeeded, so an exception there leaves the total matching the
  // entries.
  bytes_ += bytes;
  return built;
}

void GraphViewCache::forget(const GraphStore& store) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.store_id != store.store_id()) return false;
    bytes_ -= e.bytes;
    return true;
  });
}

size_t GraphViewCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

GraphViewCache& shared_graph_view_cache() {
  // Never destroyed: a client of a static object may still forget its
  // store at exit.
  static GraphViewCache* cache = [] {
    auto* made = new GraphViewCache();
    // pthread_atfork takes plain function pointers, so the lambdas capture nothing and reach the
    // cache through the accessor.
    pthread_atfork([] { shared_graph_view_cache().mutex_.lock(); },
                   [] { shared_graph_view_cache().mutex_.unlock(); },
                   [] { shared_graph_view_cache().mutex_.unlock(); });
    return made;
  }();
  return *cache;
}

}  // namespace kestravel
