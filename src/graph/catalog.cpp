/*
 * Keeps running counts for labels and for triples of source label, relationship type and target
 * label, and derives average degrees from them. Texts become small ids, three of which lead to a
 * triple id. A node holds one count per triple and direction, in a few inline entries or in a hash
 * table of its own. Recording a relationship raises the counts of both ends for each pair of
 * labels, and deleting lowers them; a node's first or last count under a triple also moves the
 * triple's distinct sources or targets. Triples left at zero are retired at once or, while
 * keep_room_ is set, by tidy().
 */
#include "graph/catalog.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "graph/slots.h"

namespace kestravel {

namespace {

// A spill pair holds the key in its upper 32 bits and the count in its lower 32, so the cast keeps
// just the count.
uint32_t count_of(uint64_t pair) { return static_cast<uint32_t>(pair); }

// Has to run after each change of count or of the distinct ends, since the averages are stored,
// not worked out on reading. Six relationships from three sources give an avg_out_degree of 2.0;
// with no sources it is 0.0 rather than a division by zero.
void set_averages(TripleStats& stats) {
  stats.avg_out_degree = stats.distinct_sources == 0
                             ? 0.0
                             : static_cast<double>(stats.count) / static_cast<double>(stats.distinct_sources);
  stats.avg_in_degree = stats.distinct_targets == 0
                            ? 0.0
                            : static_cast<double>(stats.count) / static_cast<double>(stats.distinct_targets);
}

}  // namespace

// The node owns its spill table, which regrow_spill gets from calloc, hence free and not delete.
GraphCatalog::NodeCounts::~NodeCounts() { std::free(spill); }

// Ownership of the spill table changes hands with the pointer, so size and capacity have to move
// along with it.
void GraphCatalog::NodeCounts::swap(NodeCounts& other) noexcept {
  std::swap(spill, other.spill);
  std::swap(spill_size, other.spill_size);
  std::swap(spill_cap, other.spill_cap);
  std::swap(entries, other.entries);
}

GraphCatalog::~GraphCatalog() { drop_pages(); }

// The pages are raw memory from count_pages_, so the destructors, which free the spill tables, are
// run by hand before the memory is released. A null page is a range of ids that was never counted.
void GraphCatalog::drop_pages() noexcept {
  for (NodeCounts* page : pages_) {
    if (page != nullptr) std::destroy_n(page, kPageCounts);
  }
  pages_.clear();
  count_pages_.release_all();
}

// ----------------------------------------------------------------- labels

void GraphCatalog::record_label_added(std::string_view label, uint64_t count) {
  auto it = label_counts_.find(label);
  if (it == label_counts_.end()) {
    label_counts_.emplace(std::string(label), count);
  } else {
    it->second += count;
  }
}

// Stops at 0 and leaves the entry in place, so label_count then answers 0 rather than nothing;
// forget_label is what erases it.
void GraphCatalog::record_label_removed(std::string_view label) {
  auto it = label_counts_.find(label);
  if (it != label_counts_.end() && it->second > 0) --it->second;
}

// Erases the entry only at a count of 0; a label still in use is left alone.
void GraphCatalog::forget_label(std::string_view label) {
  auto it = label_counts_.find(label);
  if (it != label_counts_.end() && it->second == 0) label_counts_.erase(it);
}

// ------------------------------------------------------------------ names

uint32_t GraphCatalog::name_id(std::string_view name) {
  auto text_of = [this](uint32_t id) -> const std::string& { return names_[id]; };
  if (const uint32_t* recent = recent_name_ids_.find(name, text_of)) return *recent;
  auto it = name_ids_.find(name);
  uint32_t id;
  if (it != name_ids_.end()) {
    id = it->second;
  } else {
    id = static_cast<uint32_t>(names_.size());
    // The text goes in before the map entry: the other way round, a failed append would leave the
    // map with an id that names no text.
    names_.emplace_back(name);
    name_ids_.emplace(std::string(name), id);
  }
  recent_name_ids_.add(id);
  return id;
}

std::optional<uint32_t> GraphCatalog::find_name_id(std::string_view name) const {
  auto it = name_ids_.find(name);
  if (it == name_ids_.end()) return std::nullopt;
  return it->second;
}

// Translates a label's symbol id into this catalog's name id and remembers the answer, so the
// label's text is looked up only the first time. If label 5 comes when the vector has two entries,
// it grows to six and entries 2 to 4 hold kNoName until they are asked for.
uint32_t GraphCatalog::label_name_id(NodeLabels::Id label) {
  if (label < label_name_ids_.size() && label_name_ids_[label] != kNoName) return label_name_ids_[label];
  const uint32_t id = name_id(label_symbols().text(label));
  if (label >= label_name_ids_.size()) label_name_ids_.resize(size_t{label} + 1, kNoName);
  label_name_ids_[label] = id;
  return id;
}

// The const counterpart of label_name_id: it neither creates a name nor fills in the remembered
// ids, and a label whose text was never named gives nullopt.
std::optional<uint32_t> GraphCatalog::find_label_name_id(NodeLabels::Id label) const {
  if (label < label_name_ids_.size() && label_name_ids_[label] != kNoName) return label_name_ids_[label];
  return find_name_id(label_symbols().text(label));
}

// ------------------------------------------------------- per-node counts

GraphCatalog::NodeCounts& GraphCatalog::node_counts(NodeId id) {
  const uint64_t page = id.value >> kPageShift;
  if (page >= kDensePages) return sparse_[id.value];
  if (page >= pages_.size()) pages_.resize(page + 1);
  if (!pages_[page]) {
    auto* counts = static_cast<NodeCounts*>(count_pages_.allocate());
    // A page's counts are all constructed together, which is what lets drop_pages destroy
    // kPageCounts of them without knowing which were used.
    std::uninitialized_value_construct_n(counts, kPageCounts);
    pages_[page] = counts;
  }
  return pages_[page][id.value & (kPageCounts - 1)];
}

// Gives null for an id kept in sparse_ too, because node_counts never grows pages_ beyond
// kDensePages. The prefetch methods therefore skip such ids.
const GraphCatalog::NodeCounts* GraphCatalog::dense_counts(NodeId id) const {
  const uint64_t page = id.value >> kPageShift;
  if (page >= pages_.size() || !pages_[page]) return nullptr;
  return &pages_[page][id.value & (kPageCounts - 1)];
}

// Unlike node_counts this makes nothing: null means the node has no counts. The cast is sound
// because the method itself is not const and the pages hold mutable counts.
GraphCatalog::NodeCounts* GraphCatalog::find_node_counts(NodeId id) {
  if ((id.value >> kPageShift) >= kDensePages) {
    auto it = sparse_.find(id.value);
    return it == sparse_.end() ? nullptr : &it->second;
  }
  return const_cast<NodeCounts*>(dense_counts(id));
}

void GraphCatalog::prefetch_nodes(NodeId source, NodeId target) const {
  for (NodeId id : {source, target}) {
    if (const NodeCounts* c = dense_counts(id)) prefetch_line(c);
  }
}

// Reads the counts to find the table, so it pays off once the lines asked for by prefetch_nodes
// have arrived. At most 16 slots, 128 bytes, are fetched per node.
void GraphCatalog::prefetch_pairs(NodeId source, NodeId target) const {
  for (NodeId id : {source, target}) {
    const NodeCounts* c = dense_counts(id);
    // A small table whole (a large one is probed at one place).
    if (c != nullptr && c->spill_size != 0) {
      prefetch_range(c->spill, std::min<size_t>(c->spill_cap, 16) * sizeof(uint64_t));
    }
  }
}

namespace {

// The inline entry of a key, and its count.
uint32_t inline_tag(uint64_t key, unsigned count_bits) {
  // Adding 1 keeps the tag of key 0 from being zero, since a zero entry means free. With 8 count
  // bits, for example, key 5 has the tag 0x600, and a count of 3 makes the entry 0x603.
  return static_cast<uint32_t>(key + 1) << count_bits;
}

}  // namespace

// Adds one relationship to the node's count for this triple and direction. Returns true when the
// key is new to the node, which tells add_edge to count one more distinct source or target. A key
// lives in one place at a time, inline or in the spill table, so both are searched before a new
// one is made.
bool GraphCatalog::raise(NodeCounts& counts, uint64_t node, bool outgoing, uint32_t triple) {
  const uint64_t key = count_key(outgoing, triple);
  const bool inlinable = key < kInlineKeys;
  const uint32_t tag = inlinable ? inline_tag(key, kInlineCountBits) : 0;
  if (inlinable) {
    for (uint32_t& e : counts.entries) {
      if ((e & ~kInlineCountMax) != tag) continue;
      if ((e & kInlineCountMax) < kInlineCountMax) {
        ++e;
      } else {
        // The count outgrows its entry: it moves to the spill table.
        add_spill(counts, key, kInlineCountMax + 1);
        // Cleared only once add_spill has returned: it can throw for want of memory, and the count
        // then still stands in the entry.
        e = 0;
      }
      return false;
    }
  }
  if (uint64_t* it = find_spill(counts, key)) {
    if (count_of(*it) == UINT32_MAX) {
      // A pair's count stops at UINT32_MAX and the rest is kept in overflow_ under the node,
      // direction and triple. A count of 4294967297 is 4294967295 in the pair and 2 in overflow_.
      ++overflow_[OverflowKey{node, (uint64_t{outgoing} << 32) | triple}];
    } else {
      ++*it;
    }
    return false;
  }
  // A new key: an inline entry when one is free (after dropping the pairs of
  // removed triples, when none is), else the spill table.
  auto free_entry = [&]() -> uint32_t* {
    if (!inlinable) return nullptr;
    for (uint32_t& e : counts.entries) {
      if (e == 0) return &e;
    }
    return nullptr;
  };
  uint32_t* slot = free_entry();
  if (slot == nullptr) {
    drop_removed(counts);
    slot = free_entry();
  }
  if (slot != nullptr) {
    *slot = tag | 1;
  } else {
    add_spill(counts, key, 1);
  }
  return true;
}

// The reverse of raise: takes one relationship off and returns true when it was the last one under
// the key, so that remove_edge lowers the distinct count. A key the node does not hold changes
// nothing and returns false. A count that moved to the spill table is lowered there and does not
// go back inline.
bool GraphCatalog::lower(NodeCounts& counts, uint64_t node, bool outgoing, uint32_t triple) {
  const uint64_t key = count_key(outgoing, triple);
  if (key < kInlineKeys) {
    const uint32_t tag = inline_tag(key, kInlineCountBits);
    for (uint32_t& e : counts.entries) {
      if ((e & ~kInlineCountMax) != tag) continue;
      if ((e & kInlineCountMax) > 1) {
        --e;
        return false;
      }
      e = 0;
      return true;
    }
  }
  uint64_t* it = find_spill(counts, key);
  if (it == nullptr) return false;
  if (count_of(*it) == UINT32_MAX) {
    auto o = overflow_.find(OverflowKey{node, (uint64_t{outgoing} << 32) | triple});
    if (o != overflow_.end()) {
      // The part beyond the pair goes first, and its entry is erased at zero. With no entry left,
      // the full pair is lowered like any other count below.
      if (--o->second == 0) overflow_.erase(o);
      return false;
    }
  }
  if (count_of(*it) > 1) {
    --*it;
    return false;
  }
  erase_spill(counts, it);
  // An empty table is given back, except while keep_room_ is set: then it stays, so that keys
  // coming back find their room still there.
  if (counts.spill_size == 0 && !keep_room_) {
    std::free(counts.spill);
    counts.spill = nullptr;
    counts.spill_cap = 0;
  }
  return true;
}

namespace {

// A key's first slot in a table of `cap` slots (a power of two): the top
// bits of the key times the golden ratio, which spread runs of keys (a
// node's keys are often every other number of a run) evenly.
size_t spill_home(uint64_t key, size_t cap) {
  // The shift keeps as many top bits as the table has index bits. With 16 slots it is 60, and keys
  // 0, 1 and 2 start at slots 0, 9 and 3.
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(cap)));
}

}  // namespace

// Linear probing from the key's first slot. The search ends at the key or at an empty slot, so a
// table must never fill up completely. The pointer is good only until the table is next regrown or
// a pair is erased from it.
uint64_t* GraphCatalog::find_spill(const NodeCounts& counts, uint64_t key) const {
  if (counts.spill_size == 0) return nullptr;
  const size_t mask = counts.spill_cap - 1;
  for (size_t i = spill_home(key, counts.spill_cap);; i = (i + 1) & mask) {
    ++count_steps_;
    const uint64_t pair = counts.spill[i];
    if (pair == 0) return nullptr;
    if ((pair >> 32) == key) return &counts.spill[i];
  }
}

// The key must not be in the table yet, and the count must not be zero: key 0 with count 0 would
// look like an empty slot. Mask and first slot are worked out after reserve_spill, which may
// replace the table with a larger one.
void GraphCatalog::add_spill(NodeCounts& counts, uint64_t key, uint32_t count) {
  assert(key <= UINT32_MAX && count != 0 && find_spill(counts, key) == nullptr);
  reserve_spill(counts, 1);
  const size_t mask = counts.spill_cap - 1;
  size_t i = spill_home(key, counts.spill_cap);
  while (counts.spill[i] != 0) {
    i = (i + 1) & mask;
    ++count_steps_;
  }
  counts.spill[i] = (key << 32) | count;
  ++counts.spill_size;
}

// Closes the gap instead of leaving a marker, because find_spill stops at the first empty slot.
// Pairs move, so pointers into the table no longer hold afterwards.
void GraphCatalog::erase_spill(NodeCounts& counts, uint64_t* slot) noexcept {
  const size_t mask = counts.spill_cap - 1;
  size_t hole = static_cast<size_t>(slot - counts.spill);
  // Every later pair of the run whose first slot does not lie (cyclically)
  // after the hole moves into it, so that no search stops short of it.
  for (size_t i = (hole + 1) & mask; counts.spill[i] != 0; i = (i + 1) & mask) {
    ++count_steps_;
    const size_t home = spill_home(counts.spill[i] >> 32, counts.spill_cap);
    // A pair may stay if its search starts after the hole and so never crosses it. With the hole
    // at 2 and a pair at 4, a first slot of 3 stays and one of 2 moves. Across the end of an
    // 8-slot table, with the hole at 6 and a pair at 0, a first slot of 7 stays and one of 6
    // moves.
    const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (stays) continue;
    counts.spill[hole] = counts.spill[i];
    hole = i;
  }
  counts.spill[hole] = 0;
  --counts.spill_size;
}

// Moves the live pairs into a new table of `cap` slots, a power of two as the mask requires. The
// new table is allocated before anything is touched, so a failure leaves the old one whole.
// calloc's zeroes make each slot empty.
void GraphCatalog::regrow_spill(NodeCounts& counts, size_t cap) {
  assert(cap >= kMinSpill && (cap & (cap - 1)) == 0 && cap <= UINT32_MAX);
  auto* grown = static_cast<uint64_t*>(std::calloc(cap, sizeof(uint64_t)));
  if (grown == nullptr) throw std::bad_alloc();
  count_steps_ += counts.spill_cap;
  uint32_t held = 0;
  for (uint32_t i = 0; i < counts.spill_cap; ++i) {
    const uint64_t pair = counts.spill[i];
    // The key's lowest bit is the direction, so a shift by 33 rather than 32 leaves the triple id:
    // key 11 belongs to triple 5.
    if (pair == 0 || !live(static_cast<uint32_t>(pair >> 33))) continue;
    size_t at = spill_home(pair >> 32, cap);
    while (grown[at] != 0) at = (at + 1) & (cap - 1);
    grown[at] = pair;
    ++held;
  }
  std::free(counts.spill);
  counts.spill = grown;
  counts.spill_size = held;
  counts.spill_cap = static_cast<uint32_t>(cap);
}

void GraphCatalog::reserve_spill(NodeCounts& counts, size_t more) {
  if (more == 0 || spill_fits(size_t{counts.spill_size} + more, counts.spill_cap)) return;
  // Growing drops the pairs of removed triples; the size before that bounds
  // what is kept.
  size_t cap = std::max<size_t>(kMinSpill, size_t{counts.spill_cap} * 2);
  while (!spill_fits(size_t{counts.spill_size} + more, cap)) cap *= 2;
  regrow_spill(counts, cap);
}

// Frees the inline entries of triples that are gone. Undoing the tag means taking off the added 1
// and then the direction bit. Stale pairs in the spill table are left for regrow_spill to drop.
void GraphCatalog::drop_removed(NodeCounts& counts) const {
  count_steps_ += NodeCounts::kInline;
  for (uint32_t& e : counts.entries) {
    if (e != 0 && !live(static_cast<uint32_t>(((e >> kInlineCountBits) - 1) >> 1))) e = 0;
  }
}

// Spill tables count by capacity, not by pairs held. The walk visits each count of each allocated
// page, so its cost grows with the pages; overflow_ and the map's own overhead are not included.
size_t GraphCatalog::degree_bytes() const {
  size_t bytes = pages_.size() * sizeof(void*);
  auto held = [](const NodeCounts& c) { return size_t{c.spill_cap} * sizeof(uint64_t); };
  for (const auto& page : pages_) {
    if (!page) continue;
    bytes += (size_t{1} << kPageShift) * sizeof(NodeCounts);
    for (size_t i = 0; i < (size_t{1} << kPageShift); ++i) bytes += held(page[i]);
  }
  for (const auto& [id, c] : sparse_) bytes += sizeof(NodeCounts) + held(c);
  return bytes;
}

// ---------------------------------------------------------- relationships

uint32_t GraphCatalog::ensure_triple(uint32_t s, uint32_t type, uint32_t t) {
  const TripleKey key{s, type, t};
  if (auto found = live_triples_.find(key); found != live_triples_.end()) return found->second;
  // Every allocation first: a failure leaves the maps as they were.
  live_triples_.reserve(1);
  // (Growing by half again keeps a run of new triples linear.)
  if (free_triple_ids_.empty() && triple_slots_.size() == triple_slots_.capacity()) {
    // Secures the slot that push_back takes below, so that call cannot reallocate. The first
    // growth makes room for 16, and a full vector of 40 grows to 60.
    triple_slots_.reserve(std::max<size_t>(16, triple_slots_.size() + triple_slots_.size() / 2));
  }
  auto [entry, fresh] =
      triple_stats_.try_emplace(CatalogTriple{names_[s], names_[type], names_[t]}, std::make_unique<TripleStats>());
  assert(fresh);
  (void)fresh;
  TripleStats* stats = entry->second.get();
  uint32_t triple;
  if (!free_triple_ids_.empty()) {
    triple = free_triple_ids_.back();
    free_triple_ids_.pop_back();
    triple_slots_[triple].stats = stats;
  } else {
    triple = static_cast<uint32_t>(triple_slots_.size());
    triple_slots_.push_back({stats});
  }
  live_triples_.emplace(key, triple);
  // Counting nothing until a relationship is recorded under it.
  emptied_ = true;
  return triple;
}

// An inlinable key has to be looked for in the spill table as well: it goes there when no inline
// entry was free or when its count outgrew the entry.
bool GraphCatalog::holds_key(const NodeCounts& counts, uint64_t key) const {
  if (key < kInlineKeys) {
    const uint32_t tag = inline_tag(key, kInlineCountBits);
    for (uint32_t e : counts.entries) {
      if ((e & ~kInlineCountMax) == tag) return true;
    }
  }
  return find_spill(counts, key) != nullptr;
}

// Makes space for `keys` new keys, of which `inlinable` could go inline. With three keys, two of
// them inlinable, and one free entry, the table is asked for room for two more.
void GraphCatalog::make_room(NodeCounts& counts, size_t keys, size_t inlinable) {
  if (keys == 0) return;
  auto free_inline = [&] {
    size_t n = 0;
    for (uint32_t e : counts.entries) n += e == 0 ? 1 : 0;
    return n;
  };
  size_t free = free_inline();
  if (free < inlinable) {
    drop_removed(counts);
    free = free_inline();
  }
  reserve_spill(counts, keys - std::min(free, inlinable));
}

// Makes the names, triples and node counts that recording this relationship will need, and room
// for keys its ends do not hold yet, without counting anything. The triples it makes have a count
// of zero, so tidy() clears them away if the recording never follows.
void GraphCatalog::prepare_edge(NodeId source, std::span<const NodeLabels::Id> source_labels,
                                std::string_view edge_type, NodeId target,
                                std::span<const NodeLabels::Id> target_labels) {
  if (source_labels.empty() || target_labels.empty()) return;
  const uint32_t type = name_id(edge_type);
  // The ends' counts first: a node's counts never move once made (the
  // dense pages stay; ids beyond them live in a map, looked up again).
  (void)node_counts(source);
  (void)node_counts(target);
  size_t out_keys = 0, out_inline = 0, in_keys = 0, in_inline = 0;
  for (NodeLabels::Id sl : source_labels) {
    const uint32_t s = label_name_id(sl);
    for (NodeLabels::Id tl : target_labels) {
      const uint32_t triple = ensure_triple(s, type, label_name_id(tl));
      const uint64_t out_key = count_key(true, triple);
      const uint64_t in_key = count_key(false, triple);
      if (!holds_key(*find_node_counts(source), out_key)) {
        ++out_keys;
        out_inline += out_key < kInlineKeys ? 1 : 0;
      }
      if (!holds_key(*find_node_counts(target), in_key)) {
        ++in_keys;
        in_inline += in_key < kInlineKeys ? 1 : 0;
      }
    }
  }
  // For a loop both directions land in the same node, so the room is asked for in one call. Two
  // calls would each rely on the same free entry: with one free and one inlinable key each way,
  // neither would reserve a slot.
  if (source == target) {
    make_room(*find_node_counts(source), out_keys + in_keys, out_inline + in_inline);
  } else {
    make_room(*find_node_counts(source), out_keys, out_inline);
    make_room(*find_node_counts(target), in_keys, in_inline);
  }
}

// Counts one relationship under one triple. If A has relationships to B and C, count is 2 with one
// distinct source and two distinct targets, so the averages are 2.0 out and 1.0 in.
void GraphCatalog::add_edge(NodeId source, uint32_t s, uint32_t type, NodeId target, uint32_t t) {
  const uint32_t triple = ensure_triple(s, type, t);
  TripleStats& stats = *triple_slots_[triple].stats;
  ++stats.count;
  if (raise(node_counts(source), source.value, true, triple)) ++stats.distinct_sources;
  if (raise(node_counts(target), target.value, false, triple)) ++stats.distinct_targets;
  set_averages(stats);
}

// Takes one relationship off a triple; an unknown triple is ignored. The distinct counts drop only
// when lower reports that the node's last relationship under the triple went.
void GraphCatalog::remove_edge(NodeId source, uint32_t s, uint32_t type, NodeId target,
                               uint32_t t) {
  auto found = live_triples_.find(TripleKey{s, type, t});
  if (found == live_triples_.end()) return;
  const uint32_t triple = found->second;
  TripleStats& stats = *triple_slots_[triple].stats;
  if (NodeCounts* c = find_node_counts(source); c && lower(*c, source.value, true, triple)) {
    --stats.distinct_sources;
  }
  if (NodeCounts* c = find_node_counts(target); c && lower(*c, target.value, false, triple)) {
    --stats.distinct_targets;
  }
  if (stats.count > 0) --stats.count;
  set_averages(stats);
  if (stats.count != 0) return;
  if (keep_room_) {
    // The triple stays, counting nothing, until tidy().
    emptied_ = true;
    return;
  }
  retire_triple(found);
}

void GraphCatalog::retire_triple(TripleIds::iterator found) {
  // The triple goes, and with it every node's count under it: its id is
  // retired, so the pairs left behind never match again.
  const TripleKey key = found->first;
  const uint32_t triple = found->second;
  const TripleStats& stats = *triple_slots_[triple].stats;
  // Read before the erase below, which destroys the stats this reference points to. An id may be
  // reused only when no node still holds a pair under it; otherwise the old pairs would count for
  // the new triple.
  const bool no_pairs_left = stats.distinct_sources == 0 && stats.distinct_targets == 0;
  // Building the key copies three texts and can throw. It comes before any change, so a failure
  // leaves the triple complete for tidy() to try again.
  triple_stats_.erase(CatalogTriple{names_[key.source], names_[key.type], names_[key.target]});
  triple_slots_[triple].stats = nullptr;
  live_triples_.erase(found);
  // An id that cannot be recycled for want of memory is simply not reused.
  if (no_pairs_left && free_triple_ids_.size() < free_triple_ids_.capacity()) {
    free_triple_ids_.push_back(triple);
  } else if (no_pairs_left) {
    try {
      free_triple_ids_.push_back(triple);
    } catch (const std::bad_alloc&) {
    }
  }
  for (auto it = overflow_.begin(); it != overflow_.end();) {
    // The lower 32 bits of the second part are the triple id and the bit above them is the
    // direction, so the cast matches both directions at once.
    if (static_cast<uint32_t>(it->first.second) == triple) {
      overflow_.erase(it++);
    } else {
      ++it;
    }
  }
}

// Retires the triples that count nothing, whether emptied while keep_room_ was set or made by
// prepare_edge and never used. emptied_ spares the walk when there can be none, and is set again
// after a failure so that the next call retries.
void GraphCatalog::tidy() noexcept {
  if (!emptied_) return;
  emptied_ = false;
  // Retiring a triple names it by its texts (a copy of each): one that
  // cannot be had for want of memory stays, counting nothing.
  try {
    for (auto it = live_triples_.begin(); it != live_triples_.end();) {
      // Taken first because retire_triple erases the entry `it` stands on.
      auto next = std::next(it);
      if (triple_slots_[it->second].stats->count == 0) retire_triple(it);
      it = next;
    }
  } catch (const std::bad_alloc&) {
    emptied_ = true;
  }
}

// Counts the relationship once for each pair of a source label and a target label: two labels on
// one end and three on the other make six add_edge calls. If either end has no label, nothing is
// recorded.
template <typename Labels>
void GraphCatalog::record_created(NodeId source, const Labels& source_labels,
                                  std::string_view edge_type, NodeId target,
                                  const Labels& target_labels) {
  if (source_labels.empty() || target_labels.empty()) return;
  const uint32_t type = name_id(edge_type);
  for (const auto& sl : source_labels) {
    const uint32_t s = label_name_id(sl);
    for (const auto& tl : target_labels) add_edge(source, s, type, target, label_name_id(tl));
  }
}

// Lowers the triples of the labels passed here, so they have to be the ones the relationship was
// recorded under; a label left out keeps its triple counted. Names are only looked up, so a
// deletion never creates any.
template <typename Labels>
void GraphCatalog::record_deleted(NodeId source, const Labels& source_labels,
                                  std::string_view edge_type, NodeId target,
                                  const Labels& target_labels) {
  if (source_labels.empty() || target_labels.empty()) return;
  // A text never seen names no triple.
  const std::optional<uint32_t> type = find_name_id(edge_type);
  if (!type) return;
  for (const auto& sl : source_labels) {
    const std::optional<uint32_t> s = find_label_name_id(sl);
    if (!s) continue;
    for (const auto& tl : target_labels) {
      if (const std::optional<uint32_t> t = find_label_name_id(tl)) remove_edge(source, *s, *type, target, *t);
    }
  }
}

void GraphCatalog::record_edge_created(NodeId source, std::span<const Label> source_labels,
                                       std::string_view edge_type, NodeId target,
                                       std::span<const Label> target_labels) {
  record_created(source, source_labels, edge_type, target, target_labels);
}

void GraphCatalog::record_edge_created(NodeId source, const LabelSet& source_labels,
                                       std::string_view edge_type, NodeId target,
                                       const LabelSet& target_labels) {
  record_created(source, source_labels, edge_type, target, target_labels);
}

// Passing ids rather than texts lets label_name_id answer from its remembered ids.
void GraphCatalog::record_edge_created(NodeId source, const NodeLabels& source_labels,
                                       std::string_view edge_type, NodeId target,
                                       const NodeLabels& target_labels) {
  record_created(source, source_labels.ids(), edge_type, target, target_labels.ids());
}

void GraphCatalog::record_edge_deleted(NodeId source, const NodeLabels& source_labels,
                                       std::string_view edge_type, NodeId target,
                                       const NodeLabels& target_labels) {
  record_deleted(source, source_labels.ids(), edge_type, target, target_labels.ids());
}

void GraphCatalog::record_edge_created(NodeId source, std::span<const NodeLabels::Id> source_labels,
                                       std::string_view edge_type, NodeId target,
                                       std::span<const NodeLabels::Id> target_labels) {
  record_created(source, source_labels, edge_type, target, target_labels);
}

void GraphCatalog::record_edge_deleted(NodeId source, std::span<const NodeLabels::Id> source_labels,
                                       std::string_view edge_type, NodeId target,
                                       std::span<const NodeLabels::Id> target_labels) {
  record_deleted(source, source_labels, edge_type, target, target_labels);
}

void GraphCatalog::record_edge_deleted(NodeId source, std::span<const Label> source_labels,
                                       std::string_view edge_type, NodeId target,
                                       std::span<const Label> target_labels) {
  record_deleted(source, source_labels, edge_type, target, target_labels);
}

void GraphCatalog::record_edge_deleted(NodeId source, const LabelSet& source_labels,
                                       std::string_view edge_type, NodeId target,
                                       const LabelSet& target_labels) {
  record_deleted(source, source_labels, edge_type, target, target_labels);
}

void GraphCatalog::clear() {
  label_counts_.clear();
  triple_stats_.clear();
  name_ids_.clear();
  names_.clear();
  // The remembered ids are indexes into names_ and must go with it: name_id would otherwise
  // compare against texts that no longer exist. The same holds for label_name_ids_ and the triple
  // maps.
  recent_name_ids_.clear();
  label_name_ids_.clear();
  live_triples_.clear();
  triple_slots_.clear();
  free_triple_ids_.clear();
  drop_pages();
  sparse_.clear();
  overflow_.clear();
  emptied_ = false;
}

// ---------------------------------------------------------------- reading

double GraphCatalog::estimate_out_degree(std::string_view source_label,
                                         std::string_view edge_type) const {
  // Adds up the averages over the target labels, as each has a triple of its own: 2.0 to one label
  // and 0.5 to another give 2.5. A relationship whose target carries two labels is in two triples
  // and so counts twice. The scan passes over every triple; with no match the estimate is 1.0.
  double sum = 0.0;
  bool found = false;
  for (const auto& [triple, stats] : triple_stats_) {
    if (stats->count != 0 && triple.source_label == source_label && triple.edge_type == edge_type) {
      sum += stats->avg_out_degree;
      found = true;
    }
  }
  return found ? sum : 1.0;
}

double GraphCatalog::estimate_in_degree(std::string_view target_label,
                                        std::string_view edge_type) const {
  double sum = 0.0;
  bool found = false;
  for (const auto& [triple, stats] : triple_stats_) {
    if (stats->count != 0 && triple.target_label == target_label && triple.edge_type == edge_type) {
      sum += stats->avg_in_degree;
      found = true;
    }
  }
  return found ? sum : 1.0;
}

// nullopt means the label has no entry, while 0 means its nodes are gone but forget_label has not
// been called for it.
std::optional<uint64_t> GraphCatalog::label_count(std::string_view label) const {
  auto it = label_counts_.find(label);
  if (it == label_counts_.end()) return std::nullopt;
  return it->second;
}

std::optional<TripleStats> GraphCatalog::triple_stats(std::string_view source_label,
                                                      std::string_view edge_type,
                                                      std::string_view target_label) const {
  auto it = triple_stats_.find(
      CatalogTriple{std::string(source_label), std::string(edge_type), std::string(target_label)});
  // A triple made ahead or emptied but not yet tidied is reported as absent. The caller gets a
  // copy, which later changes do not touch.
  if (it == triple_stats_.end() || it->second->count == 0) return std::nullopt;
  return *it->second;
}

}  // namespace kestravel
