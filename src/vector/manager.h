// Approximate nearest-neighbour indexes over node vectors, one HNSW index per
// (label, property) pair.
//
// Each index ranks by the metric it was created with:
//   Cosine       1 - cosine similarity (0 same direction, 2 opposite; a zero
//                vector is at 1.0 from everything)
//   L2           Euclidean distance
//   InnerProduct 1 - dot product
// A node has at most one vector in an index: adding one for a node that has
// one replaces it. A search returns (node, distance) pairs, nearest first,
// each node at most once: k of them, or every vector the index holds when
// it holds fewer (every held vector can be found, see HnswGraph::search).
//
// A vector is a PropertyValue::Vector or a numeric Array (Integer and Float
// elements), converted to 32-bit floats; its length must be the index's
// dimension. Vectors with NaN or infinite components are refused.
//
// How the store keeps the indexes in step (every call is a no-op for a pair
// without a vector index; errors may be ignored by the store):
//   - node created / label added: update_node(label, key, id, value, scope)
//     for each of the node's properties and each (new) label;
//   - property set: update_node(label, key, id, new value, scope) for each
//     label: it drops the node's earlier vectors from that index, then adds
//     the new value when it is a vector;
//   - property removed: remove_node(label, key, id) for each label;
//   - node deleted: remove_node(id) (all indexes).
// add_vector() is the client's explicit add: it replaces the node's vector
// in that index, as a property write does.
//
// Deleted vectors are only marked in the HNSW graph (searches skip them).
// Once they are many and outnumber the live ones, the index builds a new
// graph of the live vectors beside the old one, a bounded number of vectors
// per write (add, remove or replace), while the old graph keeps answering
// searches; the new graph takes over when it holds every live vector. So no
// write pays for a whole rebuild (see VectorIndex::kRebuild*), and what a
// graph stores stays in proportion to the live vectors, whatever the
// history and whichever path writes (see VectorIndex::rebuild_threshold()).
//
// Writes the store makes while an undo scope is open name the scope's depth
// (`scope`, 1 for the outermost; removals pass `keep`), see GraphStore's
// undo; the store notes the point each node had when the scope first
// changed it (point_of()). A rolled back scope leaves the index exactly as
// it found it, graphs included, so that every search answers as before:
//   - The first write in a scope that adds marks the graphs the index has,
//     the serving one and a rebuild's (HnswGraph::mark(): from then on each
//     saves the links an insertion changes, once per vector, before it
//     changes them). A marked graph that stops serving (a rebuild took
//     over, or writes left it with no live point) or stops being rebuilt
//     is kept aside while a mark names it, not freed; rebuilds otherwise go
//     on as ever, so the graphs that serve meanwhile stay in proportion to
//     the live points.
//   - The rollback's restore() makes each node's noted point its point
//     again (searchable again in the marked graphs), dropping the one it
//     has; then close_scope() brings the marked graphs back as they were
//     at the mark (HnswGraph::revert(): the same vectors with the same
//     links) and lets go of those made since. Removals only mark points
//     deleted, so a scope that only removed needs no mark: restore() takes
//     its removals back.
//   - A committed scope's mark ends (an enclosing scope's still covers
//     its writes), and release_kept() lets go of what the outermost kept.
// Neither costs a write anything in proportion to what the scope dropped;
// what a scope keeps is the graphs it marked and at most one copy of their
// links (one per scope level).
//
// Locks: one reader-writer lock over the map and one per index, never held
// together. Searches of one index run side by side; adds wait for them.
// Nothing throws: every failure comes back as a VectorIndexError (memory
// that cannot be had as OutOfMemory).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/firm_hash_map.h"
#include "graph/ids.h"
#include "graph/property.h"

namespace kestravel {

enum class DistanceMetric : uint8_t { L2 = 0, Cosine = 1, InnerProduct = 2 };

// "L2", "Cosine", "InnerProduct".
std::string_view metric_name(DistanceMetric metric);
// Reads a metric name, ignoring ASCII case: "L2"/"euclidean", "Cosine",
// "InnerProduct"/"dot"/"ip"; nullopt for anything else.
std::optional<DistanceMetric> parse_metric(std::string_view name);

class VectorIndexError {
 public:
  enum class Kind : uint8_t { IndexError = 0, IoError = 1, DimensionMismatch = 2, OutOfMemory = 3 };

  static VectorIndexError index_error(std::string message);
  static VectorIndexError io_error(std::string message);
  static VectorIndexError dimension_mismatch(uint64_t expected, uint64_t got);
  // The memory a write needed could not be had; the index is unchanged.
  static VectorIndexError out_of_memory();

  Kind kind() const { return kind_; }
  // The payload text of IndexError and IoError.
  const std::string& message() const { return message_; }
  uint64_t expected() const { return expected_; }
  uint64_t got() const { return got_; }

  // "Index error: {}", "IO error: {}", "Dimension mismatch: expected {}, got {}",
  // "Out of memory".
  std::string to_string() const;

 private:
  Kind kind_ = Kind::IndexError;
  std::string message_;
  uint64_t expected_ = 0;
  uint64_t got_ = 0;
};

// (node, distance) pairs, nearest first.
using VectorSearchResult = std::vector<std::pair<NodeId, float>>;

// The similarity score that Cypher's vector search gives for a distance,
// higher for nearer:
//   L2                    1 / (1 + d): 1 at distance 0, 0.5 at 1, toward 0
//                         as d grows, strictly falling, so that neighbours
//                         at any distance keep their order
//   Cosine, InnerProduct  1 - d clamped to [0, 1] (the cosine similarity or
//                         the dot product, negative ones as 0)
// in 32-bit floats.
float similarity_score(DistanceMetric metric, float distance);

// Whether the value can serve as a vector: a Vector, or an Array whose
// elements are all Integer or Float.
bool is_vector_value(const PropertyValue& value);
// The value as 32-bit floats (Vector or numeric Array); nullopt otherwise.
std::optional<std::vector<float>> vector_from_value(const PropertyValue& value);

class HnswGraph;  // the HNSW structure behind one index (vector/hnsw.h)

// The instruction set the HNSW graph code was built for: "AVX-512
// (x86-64-v4)", "AVX2 (x86-64-v3)" or "baseline" (KESTRAVEL_VECTOR_ISA,
// cmake/VectorIsa.cmake).
std::string_view vector_instruction_set();

class VectorIndex {
 public:
  // HNSW construction parameters.
  static constexpr size_t kM = 16;
  static constexpr size_t kEfConstruction = 200;
  static constexpr size_t kMaxLayers = 16;
  // Search breadth (candidate list size): twice the number of neighbours
  // wanted, but never below this floor, which keeps recall@10 near 0.98 on
  // hard (uniformly random, 64-dimensional) data; the breadth never exceeds
  // the number of points held.
  static constexpr size_t kMinSearchBreadth = 256;

  // Rebuilding: it starts on a write that finds it due (rebuild_threshold());
  // from then on each write (the one that starts it included) copies at most
  // kRebuildStepVectors live vectors into the new graph, looking at no more
  // than kRebuildStepLookedAt stored ones, until the new graph holds them all
  // and replaces the old one. Writes that may not allocate (removals with
  // `keep`, restore()) take their steps when the scope closes
  // (release_kept()).
  static constexpr size_t kRebuildMinDeleted = 1024;
  static constexpr size_t kRebuildStepVectors = 16;
  static constexpr size_t kRebuildStepLookedAt = 1024;

  // The work of writes (add, remove, restore, release_kept), for tests and
  // measurements. Graph insertions are what a write costs: the write's own
  // vector, and the rebuild's copies.
  struct WriteWork {
    size_t insertions = 0;  // into any graph
    // Stored points and vectors the write looked at, in any graph, counted
    // where the graph looks (HnswGraph::points_looked_at()): a few for its
    // own point, and the rebuild's (at most kRebuildStepLookedAt stored
    // vectors and a few looks per point it copies). Nothing else of a write
    // depends on what the index holds.
    size_t looked_at = 0;
  };
  struct Maintenance {
    WriteWork last_write;
    WriteWork most_in_one_write;  // the largest of each, over all writes
    uint64_t rebuilds_started = 0;
    uint64_t rebuilds_finished = 0;  // or ended when nothing was left live
    // Graphs created (each costs a fixed setup): the first, the rebuilds',
    // and one after a graph larger than a new one was let go of.
    uint64_t graphs_made = 0;
    bool rebuilding = false;
    size_t graph_points = 0;   // stored in the serving graph, deleted ones included
    // Stored in every graph the index has (serving, being built, kept aside).
    size_t all_points = 0;
    size_t graph_deleted = 0;  // of those, deleted
    size_t graph_vectors = 0;  // distinct vectors it stores (equal ones share one)
  };
  Maintenance maintenance() const;

  VectorIndex(uint64_t dimensions, DistanceMetric metric);
  ~VectorIndex();
  VectorIndex(const VectorIndex&) = delete;
  VectorIndex& operator=(const VectorIndex&) = delete;

  uint64_t dimensions() const { return dimensions_; }
  DistanceMetric metric() const { return metric_; }
  // Vectors currently searchable (the "vectors" count of the listings).
  size_t size() const;
  // Vectors accepted since creation, removed ones included.
  uint64_t total_added() const;
  // The number of deleted points that makes a rebuild due, with `live`
  // points live: at least kRebuildMinDeleted, and more than the live ones. A
  // graph so stores at most about live + max(live, kRebuildMinDeleted)
  // points, plus what comes in while a rebuild runs. The one rule every
  // write path follows.
  static size_t rebuild_threshold(size_t live);
  // Whether the node has a vector in the index.
  bool contains(NodeId node) const;

  // Stores the node's vector, replacing the one it had. DimensionMismatch
  // for a wrong length, IndexError for a non-finite component or a failure
  // of the HNSW structure, OutOfMemory; the index is then unchanged (an
  // earlier vector of the node stays). `scope`: the depth of the store's
  // innermost open undo scope (0: none), see above.
  std::expected<void, VectorIndexError> add(NodeId node, std::span<const float> vector, uint32_t scope = 0);
  // Removes the node's vector; returns how many were removed (0 or 1). With
  // `keep` it allocates nothing.
  size_t remove(NodeId node, bool keep = false);

  // The node's point (the running number its vector was stored under).
  std::optional<uint64_t> point_of(NodeId node) const noexcept;
  // The rollback of a scope: makes `point`, the node's point when the scope
  // first changed the node, its point again (searchable again where it was
  // then), dropping the point the node has now; with nullopt, only drops
  // it. Allocates nothing.
  void restore(NodeId node, std::optional<uint64_t> point) noexcept;
  // The store's undo scope of depth `scope` closes, after its rollback's
  // restore() calls when it was rolled back: then the graphs it marked come
  // back as they were when it first wrote here, those made since go, and
  // with the nodes' points restored the index is the one the scope found.
  // Committed, its mark ends. Nothing when the scope added nothing here.
  // Allocates nothing (graphs let go of are freed under the lock).
  void close_scope(uint32_t scope, bool rolled_back) noexcept;
  // Once the outermost scope has closed: lets go of what it kept, and takes
  // the rebuild steps that the writes since which could not allocate owe
  // (when memory cannot be had, the rebuild waits for later writes).
  void release_kept() noexcept;
  // The vector stored for the node (unit length under Cosine); nullopt
  // when the node has none. For listings and tests.
  std::optional<std::vector<float>> stored_vector(NodeId node) const;

  // The k nearest vectors' nodes, nearest first. k = 0 gives nothing; k is
  // clamped to the number of vectors held before anything is set aside. DimensionMismatch for a query of
  // the wrong length, IndexError for a non-finite component.
  std::expected<VectorSearchResult, VectorIndexError> search(std::span<const float> query,
                                                             uint64_t k) const;
  // As search(), with an explicit search breadth (candidate list size, at
  // least k); for measurements.
  std::expected<VectorSearchResult, VectorIndexError> search_with_ef(std::span<const float> query,
                                                                     uint64_t k, size_t ef) const;

 private:
  // Graphs a write let go of, freed once the lock is released.
  struct Retired {
    std::unique_ptr<HnswGraph> graph;
    std::unique_ptr<HnswGraph> next_graph;
  };
  // A graph the add lets go of goes to `retired`.
  std::expected<void, VectorIndexError> add_locked(NodeId node, std::span<const float> vector, uint32_t scope,
                                                   Retired& retired);
  // Marks for the scopes up to depth `scope` that have none (nothing added
  // here since they opened): each marks the serving graph and a rebuild's.
  // Throws std::bad_alloc (then nothing is marked).
  void mark_scopes_locked(uint32_t scope);
  // Whether a scope's mark names the graph.
  bool marked_locked(const HnswGraph* graph) const noexcept;
  // A graph that stops serving or being rebuilt: kept aside while a mark
  // names it (in room mark_scopes_locked() made), else moved to `retired`.
  void let_go_locked(std::unique_ptr<HnswGraph>& graph, std::unique_ptr<HnswGraph>& retired) noexcept;
  // Takes the graph (serving, being rebuilt or kept aside) out of its place;
  // null for null.
  std::unique_ptr<HnswGraph> take_graph_locked(HnswGraph* graph) noexcept;
  // With `keep`, the node's entry stays, as kNoPoint (see node_point_).
  size_t remove_locked(NodeId node, bool keep);
  // Marks a stored point deleted in the serving graph and in a rebuild's.
  void drop_point_locked(uint64_t point);
  // Lets go of the serving graph's points when none is live and no mark
  // names it, with any rebuild of it: a graph no larger than a new one is
  // emptied in place, a larger one goes to `retired` (the next add makes a
  // new one).
  // (The library links a point added among deleted ones to the deleted
  // entry point alone, which may drop the link: that point could not be
  // found.)
  void empty_graph_locked(Retired& retired) noexcept;
  // Starts a rebuild when it is due, takes one step of it, and lets the new
  // graph take over when it is complete. Allocates, but never throws (a
  // failure gives the rebuild up until more points are deleted).
  void rebuild_step_locked(Retired& retired) noexcept;
  // Every write that may allocate ends here: lets go of a graph with nothing
  // live (and unmarked), takes a rebuild step, records the write's work
  // (`seen`: points_looked_at() when the write began).
  Retired finish_write_locked(uint64_t seen);
  // Records the work of the write that began when points_looked_at() was
  // `seen`.
  void record_write_locked(uint64_t seen) noexcept;

  const uint64_t dimensions_;
  const DistanceMetric metric_;
  mutable std::shared_mutex mutex_;
  std::unique_ptr<HnswGraph> graph_;  // created on the first add
  // The open scopes' marks, outermost first (see above): the graphs then
  // serving and being rebuilt, and the rebuild's place.
  struct ScopeMark {
    HnswGraph* graph;
    HnswGraph* next_graph;
    size_t rebuild_cursor;
    size_t rebuild_retry_deleted;
  };
  std::vector<ScopeMark> marks_;
  // Graphs a mark names that no longer serve or are rebuilt (at most two
  // per mark, with room for them made with the mark).
  std::vector<std::unique_ptr<HnswGraph>> kept_graphs_;
  // The next point number (points carry their node as owner).
  uint64_t next_point_ = 0;
  // Rebuild steps owed by writes that could not take theirs.
  size_t owed_steps_ = 0;
  // The live point of each node that has one. Writes with `keep` and
  // restore() leave a node that loses its point its entry, as kNoPoint,
  // until release_kept(): so putting a point back never makes the map grow.
  // The rollback reads the map after any failure of a write, so its growth
  // either succeeds or leaves it whole (graph/firm_hash_map.h).
  static constexpr uint64_t kNoPoint = ~uint64_t{0};
  FirmHashMap<NodeId, uint64_t> node_point_;
  std::vector<float> scratch_;  // unit-length copy of a vector being added
  size_t live_ = 0;
  // The graph being rebuilt beside graph_, and the next stored point of
  // graph_ to look at.
  std::unique_ptr<HnswGraph> next_graph_;
  size_t rebuild_cursor_ = 0;
  // After a failed rebuild, the next one waits for this many deleted points.
  size_t rebuild_retry_deleted_ = 0;
  WriteWork write_work_;  // of the write in progress
  Maintenance maintenance_;
};

using VectorIndexKey = std::pair<std::string, std::string>;  // (label, property)

class VectorIndexManager {
 public:
  VectorIndexManager() = default;
  VectorIndexManager(const VectorIndexManager&) = delete;
  VectorIndexManager& operator=(const VectorIndexManager&) = delete;

  // Creates an empty index for the pair. When the pair has an index already,
  // the same request (dimensions and metric) keeps it, vectors and all, and
  // succeeds; another one is refused with the IndexError "Vector index on
  // :{label}({property}) already exists with {} dimensions and metric {}"
  // (metric_name) and changes nothing. Any dimensions are accepted.
  std::expected<void, VectorIndexError> create_index(std::string_view label,
                                                     std::string_view property,
                                                     uint64_t dimensions, DistanceMetric metric);
  bool has_index(std::string_view label, std::string_view property) const;
  // Removes the pair's index, vectors and all; nothing when it has none.
  void drop_index(std::string_view label, std::string_view property);
  // Whether any pair has an index; how many have one.
  bool has_indexes() const;
  size_t index_count() const;
  std::shared_ptr<VectorIndex> get_index(std::string_view label, std::string_view property) const;
  // Every pair with an index, in no defined order.
  std::vector<VectorIndexKey> list_indexes() const;

  // Calls f(const std::shared_ptr<VectorIndex>&) for every index, in no
  // defined order, without the map's lock held during the calls and
  // without allocating (a few handles at a time). The map must not change
  // meanwhile (the store's writers hold the store's lock).
  template <typename F>
  void for_each_index(F&& f) const;

  // Stores the node's vector in the pair's index, replacing the one it had.
  // Success without effect when the pair has no index.
  std::expected<void, VectorIndexError> add_vector(std::string_view label, std::string_view property,
                                                   NodeId node, std::span<const float> vector);

  // Store upkeep (`scope`: see above): the value, when it is a vector
  // (Vector or numeric Array), becomes the node's vector in the pair's
  // index; any other value, or one the index refuses, drops the node's
  // vector (OutOfMemory: the index is unchanged). Success without effect
  // when the pair has no index.
  std::expected<void, VectorIndexError> update_node(std::string_view label,
                                                    std::string_view property, NodeId node,
                                                    const PropertyValue& value, uint32_t scope = 0);
  // Drops the node's vectors from the pair's index.
  void remove_node(std::string_view label, std::string_view property, NodeId node, bool keep = false);
  // Drops the node's vectors from every index (node deletion). Allocates
  // nothing.
  void remove_node(NodeId node, bool keep = false);
  // VectorIndex::close_scope() and VectorIndex::release_kept() of every
  // index.
  void close_scope(uint32_t scope, bool rolled_back) noexcept;
  void release_kept() noexcept;

  // The k nearest nodes of the pair's index, nearest first; empty when the
  // pair has no index.
  std::expected<VectorSearchResult, VectorIndexError> search(std::string_view label,
                                                             std::string_view property,
                                                             std::span<const float> query,
                                                             uint64_t k) const;
  // As search() with the query given as a value (Vector or numeric Array);
  // IndexError for any other value.
  std::expected<VectorSearchResult, VectorIndexError> search_value(std::string_view label,
                                                                   std::string_view property,
                                                                   const PropertyValue& query,
                                                                   uint64_t k) const;

 private:
  // Copies up to `out.size()` handles, from the `skip`-th on in the map's
  // order, into `out`; the number copied.
  size_t copy_handles(size_t skip, std::span<std::shared_ptr<VectorIndex>> out) const;

  mutable std::shared_mutex mutex_;
  // Firm (graph/firm_hash_map.h): an index made when memory runs out
  // leaves the table whole.
  FirmHashMap<VectorIndexKey, std::shared_ptr<VectorIndex>> indexes_;
};

template <typename F>
void VectorIndexManager::for_each_index(F&& f) const {
  std::array<std::shared_ptr<VectorIndex>, 8> batch;
  for (size_t done = 0;;) {
    const size_t n = copy_handles(done, batch);
    for (size_t i = 0; i < n; ++i) f(batch[i]);
    for (size_t i = 0; i < n; ++i) batch[i].reset();
    if (n < batch.size()) return;
    done += n;
  }
}

}  // namespace kestravel
