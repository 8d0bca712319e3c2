// GraphCatalog: schema statistics that the store keeps up to date as the
// graph changes: node counts per label and, per (source label, relationship
// type, target label) triple, relationship counts and average degrees. The
// cost-based plan enumerator reads the degree estimates.
//
// The distinct source and target counts of each triple are exact: for every
// node the catalog counts its relationships under each triple it takes part
// in, and a triple's distinct sources (targets) are the nodes whose count is
// above 0. Texts are interned to small ids so that recording a relationship
// hashes no text beyond the labels and the type once each.
//
// The catalog never reads the store; it only learns what the store tells it
// through the record_* calls. It has no lock: the store calls it under its
// own exclusive access, and the estimates run under the store's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/firm_hash_map.h"
#include "graph/ids.h"
#include "graph/node.h"
#include "graph/page_pool.h"
#include "graph/recent.h"

namespace kestravel {

// A (source label, relationship type, target label) triple; all three are
// compared byte for byte.
struct CatalogTriple {
  std::string source_label;
  std::string edge_type;
  std::string target_label;

  friend bool operator==(const CatalogTriple&, const CatalogTriple&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const CatalogTriple& t) {
    return H::combine(std::move(h), t.source_label, t.edge_type, t.target_label);
  }
};

struct TripleStats {
  uint64_t count = 0;            // recorded relationships of the triple
  double avg_out_degree = 0.0;   // count / distinct_sources
  double avg_in_degree = 0.0;    // count / distinct_targets
  uint64_t distinct_sources = 0;
  uint64_t distinct_targets = 0;
};

class GraphCatalog {
 public:
  // Each triple's statistics on the heap: their places stay while the map
  // grows (the triples' slots point at them). Firm, as the catalog's every
  // table (graph/firm_hash_map.h): a write that runs out of memory while
  // it records leaves the tables whole.
  using TripleMap = FirmHashMap<CatalogTriple, std::unique_ptr<TripleStats>>;
  using CountMap = FirmHashMap<std::string, uint64_t, StringHash, std::equal_to<>>;

  GraphCatalog() = default;
  ~GraphCatalog();
  GraphCatalog(const GraphCatalog&) = delete;
  GraphCatalog& operator=(const GraphCatalog&) = delete;

  // --- recording (called by the store) -----------------------------------

  // The label's count rises by `count` (a new label enters with it). Call on
  // node creation with its label (once for a batch of nodes) and on every
  // add_label, also when the node already had the label. Allocates nothing
  // once the label has an entry (ensure_label).
  void record_label_added(std::string_view label, uint64_t count = 1);
  // Gives the label an entry (count 0) when it has none.
  void ensure_label(std::string_view label) { record_label_added(label, 0); }
  // The label's count falls by 1, never below 0; the entry stays, also at 0.
  // A label never added changes nothing.
  void record_label_removed(std::string_view label);
  // Drops the label's entry when its count is 0, as if it had never been
  // added (the store's undo of a statement that introduced the label).
  void forget_label(std::string_view label);

  // Records one relationship under every (source label, target label) pair,
  // source labels outermost. Nothing is recorded when either list is empty.
  void record_edge_created(NodeId source, std::span<const Label> source_labels,
                           std::string_view edge_type, NodeId target,
                           std::span<const Label> target_labels);
  void record_edge_created(NodeId source, const LabelSet& source_labels,
                           std::string_view edge_type, NodeId target,
                           const LabelSet& target_labels);
  // The same with the labels of node records, which name no text hashing.
  void record_edge_created(NodeId source, const NodeLabels& source_labels,
                           std::string_view edge_type, NodeId target,
                           const NodeLabels& target_labels);
  // The same with the labels given as label symbol ids.
  void record_edge_created(NodeId source, std::span<const NodeLabels::Id> source_labels,
                           std::string_view edge_type, NodeId target,
                           std::span<const NodeLabels::Id> target_labels);
  // Makes everything a recording of one relationship with these labels
  // needs (the texts' ids, the triples, counting nothing until recorded,
  // and room for both ends' counts), so that record_edge_created with the
  // same arguments, made next, allocates nothing. May throw std::bad_alloc;
  // what it made shows nowhere (a triple counting nothing is none to a
  // reader, and goes at tidy()).
  void prepare_edge(NodeId source, std::span<const NodeLabels::Id> source_labels,
                    std::string_view edge_type, NodeId target,
                    std::span<const NodeLabels::Id> target_labels);

  // Subtracts one relationship from the triples of the labels given (the
  // catalog keeps no record of the labels a relationship was created
  // under). A triple whose count reaches 0 is removed, with every node's
  // count under it (while the room is kept: at tidy()). Nothing changes
  // when either list is empty.
  void record_edge_deleted(NodeId source, std::span<const Label> source_labels,
                           std::string_view edge_type, NodeId target,
                           std::span<const Label> target_labels);
  void record_edge_deleted(NodeId source, const LabelSet& source_labels,
                           std::string_view edge_type, NodeId target,
                           const LabelSet& target_labels);
  void record_edge_deleted(NodeId source, const NodeLabels& source_labels,
                           std::string_view edge_type, NodeId target,
                           const NodeLabels& target_labels);
  void record_edge_deleted(NodeId source, std::span<const NodeLabels::Id> source_labels,
                           std::string_view edge_type, NodeId target,
                           std::span<const NodeLabels::Id> target_labels);

  // Starts loading the per-node counts of both ends of a relationship about
  // to be recorded; needs the ids only.
  void prefetch_nodes(NodeId source, NodeId target) const;
  // The second step, once those counts are loaded: starts loading the
  // spill tables of the nodes that have one.
  void prefetch_pairs(NodeId source, NodeId target) const;

  // Empties everything (store clear).
  void clear();

  // While the room is kept (the store's undo scopes), removals give no room
  // back: a triple whose count reaches 0 stays, counting nothing (readers
  // see no such triple), and a node's emptied spill table stays, so that
  // recording the relationships again allocates nothing. tidy() retires
  // the triples left at 0.
  void set_keep_room(bool keep) { keep_room_ = keep; }
  void tidy() noexcept;

  // --- reading ------------------------------------------------------------

  // Sum of avg_out_degree over all triples with this source label and type,
  // whatever their target label; 1.0 when none matches.
  double estimate_out_degree(std::string_view source_label, std::string_view edge_type) const;
  // Sum of avg_in_degree over all triples with this target label and type;
  // 1.0 when none matches.
  double estimate_in_degree(std::string_view target_label, std::string_view edge_type) const;

  // The label's count; nullopt when the label was never recorded.
  std::optional<uint64_t> label_count(std::string_view label) const;
  // The triple's statistics; nullopt when the triple has no relationship.
  std::optional<TripleStats> triple_stats(std::string_view source_label,
                                          std::string_view edge_type,
                                          std::string_view target_label) const;

  // The raw maps (no defined iteration order); while the room is kept the
  // triples may hold some of count 0.
  const CountMap& label_counts() const { return label_counts_; }
  const TripleMap& all_triple_stats() const { return triple_stats_; }

  // Approximate heap bytes of the per-node relationship counts.
  size_t degree_bytes() const;
  // Tests: the slots of per-node counts read or moved so far (probes,
  // entries shifted, tables rebuilt, entries scanned), a measure of the
  // work of recording that grows with the relationships and labels
  // recorded, whatever their order.
  uint64_t count_steps() const { return count_steps_; }

 private:
  // How many relationships of each triple leave and enter one node, in one
  // cache line, so that recording a relationship reads one line per end and
  // that line's address follows from the node id alone (it can be loaded
  // together with the store's node slots). A (direction, triple) key with
  // its count is kept in a 32-bit inline entry while the key and the count
  // fit (kInlineKeys, kInlineCountMax); keys beyond the inline entries, and
  // counts beyond kInlineCountMax, go to the spill table. A key lives in one
  // of the two places. Entries of removed triples are dropped from the
  // inline entries when a new key needs one, and from the spill table when
  // it grows.
  //
  // The spill table is open addressing with linear probing over 64-bit
  // (key << 32 | count) pairs (0: a free slot; a held count is at least 1),
  // a power of two of slots at most 3/4 full, so that finding, adding and
  // removing a key take constant time whatever the order of the keys
  // (a node given many labels holds a key per label and relationship
  // triple; the ids of triples made again are reused in any order).
  struct alignas(64) NodeCounts {
    static constexpr size_t kInline = 12;
    uint64_t* spill = nullptr;  // spill_cap slots of (key << 32 | count) pairs, 0 where free
    uint32_t spill_size = 0;    // slots held
    uint32_t spill_cap = 0;     // 0, or a power of two from kMinSpill
    uint32_t entries[kInline] = {};  // (inline key << 20 | count); 0 is free

    NodeCounts() = default;
    NodeCounts(NodeCounts&& other) noexcept { swap(other); }
    NodeCounts& operator=(NodeCounts&& other) noexcept {
      swap(other);
      return *this;
    }
    NodeCounts(const NodeCounts&) = delete;
    NodeCounts& operator=(const NodeCounts&) = delete;
    ~NodeCounts();
    void swap(NodeCounts& other) noexcept;
  };
  static_assert(sizeof(NodeCounts) == 64);
  // Inline entries: 12 bits of key (the key plus 1, so that 0 marks a free
  // entry) and 20 bits of count.
  static constexpr unsigned kInlineCountBits = 20;
  static constexpr uint32_t kInlineCountMax = (uint32_t{1} << kInlineCountBits) - 1;
  static constexpr uint64_t kInlineKeys = (uint64_t{1} << (32 - kInlineCountBits)) - 1;
  // A triple by the ids of its three texts.
  struct TripleKey {
    uint32_t source = 0;
    uint32_t type = 0;
    uint32_t target = 0;
    friend bool operator==(const TripleKey&, const TripleKey&) = default;
    template <typename H>
    friend H AbslHashValue(H h, const TripleKey& k) {
      return H::combine(std::move(h), k.source, k.type, k.target);
    }
  };
  // A triple id: its statistics while the triple lives, nullptr after it was
  // removed. The id of a removed triple is used again only when no node
  // held a count under it at its removal, so that stale pairs (left by
  // deletions that named other nodes than the creations) never match a new
  // triple.
  struct TripleSlot {
    TripleStats* stats = nullptr;
  };

  uint32_t name_id(std::string_view name);
  std::optional<uint32_t> find_name_id(std::string_view name) const;
  // The same for a label given as text or as a label symbol id (found
  // through label_name_ids_ without hashing the text).
  uint32_t label_name_id(const Label& label) { return name_id(label.name); }
  std::optional<uint32_t> find_label_name_id(const Label& label) const { return find_name_id(label.name); }
  uint32_t label_name_id(NodeLabels::Id label);
  std::optional<uint32_t> find_label_name_id(NodeLabels::Id label) const;
  NodeCounts& node_counts(NodeId id);
  NodeCounts* find_node_counts(NodeId id);
  // The counts of an id within the dense pages, when its page exists.
  const NodeCounts* dense_counts(NodeId id) const;
  // A node's key for a triple in one direction.
  static uint64_t count_key(bool outgoing, uint32_t triple) {
    return (uint64_t{triple} << 1) | uint64_t{outgoing};
  }
  // Raises the node's count for the triple; true when it was 0.
  bool raise(NodeCounts& counts, uint64_t node, bool outgoing, uint32_t triple);
  // Whether the node holds a count under the key.
  bool holds_key(const NodeCounts& counts, uint64_t key) const;
  // Makes room for `keys` more keys (not held yet; `inlinable` of them fit
  // an inline entry) in the node's counts.
  void make_room(NodeCounts& counts, size_t keys, size_t inlinable);
  // The live triple's id, made (counting nothing) when missing.
  uint32_t ensure_triple(uint32_t s, uint32_t type, uint32_t t);
  // Lowers the node's count for the triple when it has one; true when the
  // node held the triple and no longer does.
  bool lower(NodeCounts& counts, uint64_t node, bool outgoing, uint32_t triple);
  // The spill table: its smallest size, and whether `size` keys fit `cap`
  // slots.
  static constexpr uint32_t kMinSpill = 4;
  static bool spill_fits(size_t size, size_t cap) { return size * 4 <= cap * 3; }
  // The slot of the key's pair, or nullptr when the table holds none.
  uint64_t* find_spill(const NodeCounts& counts, uint64_t key) const;
  // Adds a pair for a key the table does not hold, growing it when full
  // (which drops the pairs of removed triples).
  void add_spill(NodeCounts& counts, uint64_t key, uint32_t count);
  // Takes the pair out of its slot, moving later pairs of its run back.
  void erase_spill(NodeCounts& counts, uint64_t* slot) noexcept;
  // Moves the table to `cap` slots, leaving out the pairs of removed
  // triples; may throw std::bad_alloc (nothing changes then).
  void regrow_spill(NodeCounts& counts, size_t cap);
  // Room in the table for `more` keys beyond those held.
  void reserve_spill(NodeCounts& counts, size_t more);
  // Frees the inline entries of removed triples.
  void drop_removed(NodeCounts& counts) const;
  bool live(uint32_t triple) const { return triple_slots_[triple].stats != nullptr; }

  template <typename Labels>
  void record_created(NodeId source, const Labels& source_labels, std::string_view edge_type,
                      NodeId target, const Labels& target_labels);
  template <typename Labels>
  void record_deleted(NodeId source, const Labels& source_labels, std::string_view edge_type,
                      NodeId target, const Labels& target_labels);
  void add_edge(NodeId source, uint32_t s, uint32_t type, NodeId target, uint32_t t);
  void remove_edge(NodeId source, uint32_t s, uint32_t type, NodeId target, uint32_t t);

  CountMap label_counts_;
  TripleMap triple_stats_;

  // Label and type texts by id, and back.
  FirmHashMap<std::string, uint32_t, StringHash, std::equal_to<>> name_ids_;
  std::vector<std::string> names_;
  // The ids name_id gave last (relationships tend to come in runs of a few
  // types).
  RecentByText<uint32_t, 4> recent_name_ids_;
  // Name ids by label symbol id; kNoName where not looked up yet.
  static constexpr uint32_t kNoName = UINT32_MAX;
  std::vector<uint32_t> label_name_ids_;
  using TripleIds = FirmHashMap<TripleKey, uint32_t>;
  TripleIds live_triples_;
  // Removes a live triple whose count is 0 (may throw std::bad_alloc before
  // it changes anything: it names the triple by its texts).
  void retire_triple(TripleIds::iterator found);
  bool keep_room_ = false;
  mutable uint64_t count_steps_ = 0;
  // Whether a triple was left at 0 while the room was kept.
  bool emptied_ = false;
  std::vector<TripleSlot> triple_slots_;
  std::vector<uint32_t> free_triple_ids_;

  // Per-node counts: dense pages for the ids the store hands out, a map for
  // ids beyond them.
  static constexpr unsigned kPageShift = 12;
  static constexpr uint64_t kDensePages = uint64_t{1} << 20;
  static constexpr size_t kPageCounts = size_t{1} << kPageShift;
  // Pages of counts by page number, nullptr where none was needed yet; the
  // counts live in count_pages_ and are destroyed by drop_pages().
  std::vector<NodeCounts*> pages_;
  PagePool count_pages_{kPageCounts * sizeof(NodeCounts)};
  void drop_pages() noexcept;
  FirmHashMap<uint64_t, NodeCounts> sparse_;
  // Spill counts beyond 32 bits, by (node, direction and triple).
  using OverflowKey = std::pair<uint64_t, uint64_t>;
  FirmHashMap<OverflowKey, uint64_t> overflow_;
};

}  // namespace kestravel
