// The store's undo scopes: the record-level steps shared by the operations
// and the replay, and the replay itself (see open_undo() in store.h).
#include <algorithm>
#include <cassert>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <utility>
#include <vector>

#include "graph/clock.h"
#include "graph/store.h"

namespace kestravel {

namespace {
#ifndef NDEBUG
thread_local bool g_rollback_running = false;
#endif
}  // namespace

bool rollback_running() noexcept {
#ifdef NDEBUG
  return false;
#else
  return g_rollback_running;
#endif
}

// ------------------------------------------------------------ scopes

ChangeUndo::~ChangeUndo() { rollback(); }

void ChangeUndo::commit() noexcept {
  if (store_ == nullptr) return;
  std::exchange(store_, nullptr)->close_undo(mark_, outer_mark_, false);
}

void ChangeUndo::rollback() noexcept {
  if (store_ == nullptr) return;
  std::exchange(store_, nullptr)->close_undo(mark_, outer_mark_, true);
}

void GraphStore::begin_keeping_room() noexcept {
  // Vector indexes are made by statements of their own, so the answer
  // holds for the whole scope.
  vector_indexes_in_scope_ = vector_indexes_->has_indexes();
  node_columns_.set_room(ColumnRoom::Keep);
  edge_columns_.set_room(ColumnRoom::Keep);
  catalog_.set_keep_room(true);
}

void GraphStore::end_keeping_room(bool committed) noexcept {
  if (committed) {
    // The lists of the deleted relationships' ends, and the property blocks
    // of the nodes written, give back the room their removals kept.
    for (const Edge& edge : undo_log_.edges) {
      if (NodeSlot* s = node_slot(edge.source)) s->out.tidy(adjacency_arena_);
      if (NodeSlot* t = node_slot(edge.target)) t->in.tidy(adjacency_arena_);
    }
    for (const UndoLog::Entry& e : undo_log_.entries) {
      if (e.kind != UndoLog::Kind::NodeProperty) continue;
      if (Node* node = newest_node(NodeId{e.id})) node->mutable_properties().release_if_empty();
    }
  }
  node_columns_.set_room(ColumnRoom::Normal);
  edge_columns_.set_room(ColumnRoom::Normal);
  node_columns_.tidy();
  edge_columns_.tidy();
  catalog_.set_keep_room(false);
  catalog_.tidy();
  property_indexes_->sweep();
  if (vector_indexes_in_scope_) vector_indexes_->release_kept();
}

void GraphStore::close_undo(size_t mark, size_t outer_mark, bool rollback) noexcept {
  assert(undo_depth_ != 0);
  if (rollback) {
#ifndef NDEBUG
    const bool was_running = std::exchange(g_rollback_running, true);
#endif
    undo_to(mark);
#ifndef NDEBUG
    g_rollback_running = was_running;
#endif
  }
  // The vector indexes' graphs as the scope found them (after the replay
  // restored the nodes' points), or the scope's mark ended.
  if (vector_indexes_in_scope_) vector_indexes_->close_scope(undo_depth_, rollback);
  run_floor_ = outer_mark;
  if (undo_depth_ > 1) inner_scopes_closed_ = true;
  if (--undo_depth_ == 0) {
    inner_scopes_closed_ = false;
    end_keeping_room(!rollback);
    undo_log_.clear();
    constexpr size_t kKeptRecords = 4096;
    recorded_.clear(kKeptRecords);
  }
}

// What first_change keys on: the kinds that record one entry per (id,
// what) per scope, each with the kinds of entry that count as its record.
namespace {

using Kind = UndoLog::Kind;

Kind record_family(Kind kind) {
  switch (kind) {
    case Kind::LabelRemoved:
      return Kind::LabelAdded;
    case Kind::EdgePropertyRemoved:
      return Kind::EdgeProperty;
    default:
      return kind;
  }
}

// Whether the entry's symbol names the thing recorded (else it counts).
bool symbol_names(Kind family) {
  return family != Kind::VectorMembers && family != Kind::NodeTouched && family != Kind::EdgeProperties;
}

}  // namespace

uint64_t GraphStore::recorded_word(UndoLog::Kind kind, uint32_t what) noexcept {
  return (uint64_t{static_cast<uint8_t>(record_family(kind))} << 32) | what;
}

bool GraphStore::first_change(UndoLog::Kind kind, uint64_t id, uint32_t what) {
  if (undo_depth_ == 0) return false;
  const std::pair<uint64_t, uint64_t> key{id, recorded_word(kind, what)};
  const uint64_t at = undo_log_.size();
  auto [it, fresh] = recorded_.try_emplace(key, at);
  if (fresh) return true;
  if (recorded_in_scope(kind, id, what)) return false;
  it->second = at;
  return true;
}

void GraphStore::forget_change(UndoLog::Kind kind, uint64_t id, uint32_t what) noexcept {
  recorded_.erase(std::pair<uint64_t, uint64_t>{id, recorded_word(kind, what)});
}

bool GraphStore::recorded_in_scope(UndoLog::Kind kind, uint64_t id, uint32_t what) const {
  if (undo_depth_ == 0) return false;
  const Kind family = record_family(kind);
  auto it = recorded_.find(std::pair<uint64_t, uint64_t>{id, recorded_word(kind, what)});
  if (it == recorded_.end()) return false;
  // Still an entry of the newest scope about the same thing? (A rolled
  // back inner scope's entries are gone, and their places taken again.)
  const uint64_t at = it->second;
  if (at < run_floor_ || at >= undo_log_.size()) return false;
  const UndoLog::Entry& e = undo_log_.entries[at];
  return record_family(e.kind) == family && e.id == id && (!symbol_names(family) || e.symbol == what);
}

// ------------------------------------------------ record-level steps

DenseIdSet<NodeId>& GraphStore::label_entry(const std::string& label) {
  if (auto it = label_index_.find(label); it != label_index_.end()) return it->second;
  // Everything that may fail first: the entry's record, with its text.
  std::string text;
  if (undo_depth_ != 0) {
    reserve_undo({.entries = 1, .texts = 1});
    text = label;
  }
  auto [it, fresh] = label_index_.try_emplace(label);
  assert(fresh);
  (void)fresh;
  if (undo_depth_ != 0) {
    undo_log_.texts.push_back(std::move(text));
    record(UndoLog::Kind::NewLabel, 0);
  }
  // The catalog counts every label of the index (recorded as new above, so
  // that a failure here is taken back with the entry).
  catalog_.ensure_label(label);
  return it->second;
}

bool GraphStore::index_label(NodeId id, const std::string& label) {
  // The id, then its count: the count never allocates (the entry has it).
  if (!label_entry(label).insert(id)) return false;
  catalog_.record_label_added(label);
  return true;
}

void GraphStore::unindex_label(NodeId id, std::string_view label) {
  auto it = label_index_.find(label);
  if (it == label_index_.end() || !it->second.erase(id, keeping_room())) return;
  catalog_.record_label_removed(label);
}

void GraphStore::index_value(std::span<const NodeLabels::Id> labels, std::string_view key,
                             const PropertyValue& value, NodeId id) {
  IndexManager& indexes = *property_indexes_;
  for (NodeLabels::Id l : labels) indexes.insert(label_symbols().text(l), key, value, id);
}

void GraphStore::unindex_value(std::span<const NodeLabels::Id> labels, std::string_view key,
                               const PropertyValue& value, NodeId id, PropertyIndex::Removal removal) {
  IndexManager& indexes = *property_indexes_;
  for (NodeLabels::Id l : labels) indexes.remove(label_symbols().text(l), key, value, id, removal);
}

void GraphStore::update_vectors(std::span<const NodeLabels::Id> labels, std::string_view key,
                                const PropertyValue& value, NodeId id) {
  if (!vectors_in_play()) return;
  // The writes name their scope (the replay, whose depth reads 0, puts no
  // vector in: restore_vector_members() brings the points back).
  assert(!replaying_);
  VectorIndexManager& vectors = *vector_indexes_;
  for (NodeLabels::Id l : labels) {
    auto done = vectors.update_node(label_symbols().text(l), key, id, value, undo_depth_);
    if (!done && done.error().kind() == VectorIndexError::Kind::OutOfMemory) throw std::bad_alloc();
  }
}

void GraphStore::attach_label(Node& node, NodeLabels::Id label) {
  note_change();
  // The replay may have left holes in the map (take_node_property).
  node.mutable_properties().settle();
  if (has_label(node.labels(), label)) return;
  // The label's place in the graph's order first (the one step that may
  // allocate before the node changes; the replay puts back labels met
  // before), then the label among the node's in that order (it may grow
  // the node's list, which then stays as it was on failure).
  label_rank(label);
  node.mutable_labels().insert_ranked(label, rank_order());
  try {
    link_label(node, label);
  } catch (...) {
    node.mutable_labels().erase_ranked(label, rank_order());
    throw;
  }
}

void GraphStore::link_label(Node& node, NodeLabels::Id label) {
  note_change();
  // The replay may have left holes in the map (take_node_property).
  node.mutable_properties().settle();
  const std::string& text = label_symbols().text(label);
  const NodeId id = node.id;
  // Every step that may fail for want of memory comes first; what part of
  // it was made is taken back before the failure goes on.
  int made = 0;
  try {
    index_label(id, text);
    made = 1;
    rerecord_edges(id, label, true);
    made = 2;
    // The replay indexes the values once it ends (see reindex_replayed).
    if (!replaying_) {
      for (const auto& [key, value] : node.properties()) index_value({&label, 1}, key, value, id);
    }
    made = 3;
    // The replay leaves vector indexes to the node's VectorMembers entry.
    if (!replaying_) {
      for (const auto& [key, value] : node.properties()) {
        if (is_vector_value(value)) update_vectors({&label, 1}, key, value, id);
      }
    }
  } catch (...) {
    // Taking back what was just put in allocates nothing (Replay removals
    // keep only the keys kept before).
    if (made >= 3 && vectors_in_play()) {
      for (const auto& [key, value] : node.properties()) vector_indexes_->remove_node(text, key, id, true);
    }
    if (made >= 2) {
      for (const auto& [key, value] : node.properties()) {
        unindex_value({&label, 1}, key, value, id, PropertyIndex::Removal::Replay);
      }
    }
    if (made >= 2) rerecord_edges(id, label, false);
    if (made >= 1) unindex_label(id, text);
    throw;
  }
}

bool GraphStore::label_index_holds(NodeLabels::Id label, NodeId id) const {
  auto it = label_index_.find(label_symbols().text(label));
  return it != label_index_.end() && it->second.contains(id);
}

void GraphStore::detach_label(Node& node, NodeLabels::Id label) {
  if (!has_label(node.labels(), label)) return;
  unlink_label(node, label);
  node.mutable_labels().erase_ranked(label, rank_order());
}

void GraphStore::unlink_label(Node& node, NodeLabels::Id label) {
  note_change();
  // The replay may have left holes in the map (take_node_property).
  node.mutable_properties().settle();
  const std::string& text = label_symbols().text(label);
  const NodeId id = node.id;
  // The index removals may list the keys they keep (the one step that may
  // fail): first, and put back when one fails.
  size_t done = 0;
  try {
    for (const auto& [key, value] : node.properties()) {
      unindex_value({&label, 1}, key, value, id);
      ++done;
    }
  } catch (...) {
    for (const auto& [key, value] : node.properties()) {
      if (done-- == 0) break;
      index_value({&label, 1}, key, value, id);
    }
    throw;
  }
  if (vectors_in_play() && !replaying_) {
    for (const auto& [key, value] : node.properties()) vector_indexes_->remove_node(text, key, id, keeping_room());
  }
  // The counts of the node's relationships read the node's other labels
  // only for a relationship to itself, and leave out the label itself.
  unindex_label(id, text);
  rerecord_edges(id, label, false);
}

namespace {

// A node's labels as one label alone.
std::span<const NodeLabels::Id> one_label(const NodeLabels::Id& label) { return {&label, 1}; }

}  // namespace

void GraphStore::rerecord_edges(NodeId id, NodeLabels::Id label, bool added) {
  const NodeSlot* slot = node_slot(id);
  if (slot == nullptr) return;
  // The triples that change are those naming the label on the node's side:
  // for a relationship to another node, (label, type, other's labels) or
  // (other's labels, type, label); for one to itself, with L the label and
  // B the node's labels without it, L x B, B x L and L x L.
  const std::span<const NodeLabels::Id> mine = slot->versions.newest()->labels().ids();
  const std::span<const NodeLabels::Id> lone = one_label(label);
  // The other labels of the node (B): its labels now, less the label when
  // it was added.
  auto others_of_self = [&](auto&& f) {
    for (NodeLabels::Id l : mine) {
      if (l != label) f(l);
    }
  };
  // Calls visit(source, source labels, type, target, target labels) for
  // every triple change of one relationship entry.
  auto each_change = [&](const AdjEntry& entry, bool outgoing, auto&& visit) {
    const Edge* e = get_edge(entry.edge);
    if (e == nullptr) return;
    const NodeId other = outgoing ? e->target : e->source;
    const Node* other_node = get_node(other);
    if (other_node == nullptr) return;
    const std::string& type = e->edge_type.name();
    if (other != id) {
      const std::span<const NodeLabels::Id> theirs = other_node->labels().ids();
      if (outgoing) {
        visit(id, lone, type, other, theirs);
      } else {
        visit(other, theirs, type, id, lone);
      }
      return;
    }
    // A relationship to itself (seen once, in the outgoing list).
    visit(id, lone, type, id, lone);
    others_of_self([&](const NodeLabels::Id& b) {
      visit(id, lone, type, id, one_label(b));
      visit(id, one_label(b), type, id, lone);
    });
  };
  auto for_each_entry = [&](auto&& visit) {
    for (const AdjEntry& entry : slot->out.entries()) each_change(entry, true, visit);
    for (const AdjEntry& entry : slot->in.entries()) {
      if (entry.neighbour != id) each_change(entry, false, visit);
    }
  };
  if (!added) {
    // Subtracting allocates nothing while the room is kept.
    for_each_entry([&](NodeId s, auto sl, std::string_view type, NodeId t, auto tl) {
      catalog_.record_edge_deleted(s, sl, type, t, tl);
    });
    return;
  }
  // Each relationship's triples are prepared (the one step that allocates),
  // then counted; when one cannot be prepared, those counted go again.
  size_t counted = 0;
  try {
    for_each_entry([&](NodeId s, auto sl, std::string_view type, NodeId t, auto tl) {
      catalog_.prepare_edge(s, sl, type, t, tl);
      catalog_.record_edge_created(s, sl, type, t, tl);
      ++counted;
    });
  } catch (...) {
    const bool keep = keeping_room();
    catalog_.set_keep_room(true);
    for_each_entry([&](NodeId s, auto sl, std::string_view type, NodeId t, auto tl) {
      if (counted == 0) return;
      --counted;
      catalog_.record_edge_deleted(s, sl, type, t, tl);
    });
    catalog_.set_keep_room(keep);
    throw;
  }
}

Node GraphStore::take_node_record(NodeId id) {
  note_change();
  NodeSlot& slot = nodes_[id.value];
  assert(slot.out.empty() && slot.in.empty());
  // The replay may have left holes in the map (take_node_property).
  slot.versions.newest()->mutable_properties().settle();
  const Node& stored = *slot.versions.newest();
  const std::span<const NodeLabels::Id> labels = stored.labels().ids();
  // Each step takes back only what it finds, so that a record whose upkeep
  // was made in part goes whole.
  for (NodeLabels::Id l : labels) unindex_label(id, label_symbols().text(l));
  for (const auto& [key, value] : stored.properties()) unindex_value(labels, key, value, id);
  if (vectors_in_play()) vector_indexes_->remove_node(id, keeping_room());
  for (const auto& [key, value] : stored.properties()) node_columns_.set(id.value, key, PropertyValue());
  Node removed = slot.versions.pop_newest();
  slot.versions.lives().bump();
  --node_records_;
  return removed;
}

// Each held cell's room to come back is made first (the step that may
// fail), then the cells are counted and listed.
uint32_t GraphStore::record_cells(const Node& node) {
  const auto keys = node.properties().key_ids();
  for (size_t i = 0; i < keys.size(); ++i) {
    (void)node_columns_.make_room_to_return(node.id.value, key_symbols().text(keys[i]));
  }
  uint32_t held = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = key_symbols().text(keys[i]);
    if (!node_columns_.holds(node.id.value, key)) continue;
    node_columns_.expect_return(key);
    undo_log_.cells.push_back(keys[i]);
    ++held;
  }
  return held;
}

uint32_t GraphStore::record_cells(const Edge& edge) {
  for (const auto& [key, value] : edge.properties) (void)edge_columns_.make_room_to_return(edge.id.value, key);
  uint32_t held = 0;
  for (const auto& [key, value] : edge.properties) {
    if (!edge_columns_.holds(edge.id.value, key)) continue;
    edge_columns_.expect_return(key);
    // Every key of a stored relationship is a key symbol already (its
    // column made it one), so this finds it.
    undo_log_.cells.push_back(*key_symbols().find(key));
    ++held;
  }
  return held;
}

// The record's cells come back apart (the replay puts back the cells the
// columns held).
void GraphStore::put_node_record(Node node) {
  const NodeId id = node.id;
  const int64_t updated_at = node.updated_at;
  Node& stored = insert_node_record(std::move(node));
  stored.updated_at = updated_at;
  const std::span<const NodeLabels::Id> labels = stored.labels().ids();
  for (NodeLabels::Id l : labels) index_label(id, label_symbols().text(l));
  // The values go back into the property indexes once the replay ends.
}

void GraphStore::put_edge_record(Edge edge) {
  note_change();
  const EdgeId id = edge.id;
  const NodeId source = edge.source;
  const NodeId target = edge.target;
  assert(get_node(source) != nullptr && get_node(target) != nullptr);
  EdgeTypeEntry& entry = type_entry(edge.edge_type.name());
  if (id.value >= edges_.size()) edges_.grow_to(id.value + 1);
  EdgeSlot& slot = edges_[id.value];
  slot.push(std::move(edge));
  slot.lives().bump();
  ++edge_records_;
  entry.ids.insert(id);
  catalog_.record_edge_created(source, nodes_[source.value].versions.newest()->labels(), entry.type.name(), target,
                               nodes_[target.value].versions.newest()->labels());
  insert_edge_entries(source, target, id);
}

void GraphStore::record_vector_members(NodeId id) {
  if (undo_depth_ == 0 || !vector_indexes_in_scope_) return;
  const VectorIndexManager& vectors = *vector_indexes_;
  if (recorded_in_scope(UndoLog::Kind::VectorMembers, id.value, 0)) return;
  reserve_undo({.entries = 1, .points = vectors.index_count()});
  if (!first_change(UndoLog::Kind::VectorMembers, id.value, 0)) return;
  uint32_t held = 0;
  vectors.for_each_index([&](const std::shared_ptr<VectorIndex>& index) {
    if (std::optional<uint64_t> point = index->point_of(id)) {
      undo_log_.points.push_back({index, *point});
      ++held;
    }
  });
  record(UndoLog::Kind::VectorMembers, id.value, false, held);
}

// ------------------------------------------------------------ replay

namespace {

template <typename T>
T pop(std::vector<T>& v) noexcept {
  assert(!v.empty());
  T out = std::move(v.back());
  v.pop_back();
  return out;
}

// Gives a created record's id back to where it was taken from: the top of
// the free list, or the next new id (the replay runs newest first, so the
// id is the last one taken). The free list has the room: the id was taken
// from it in the scope.
void give_back(uint64_t id, bool reused, std::vector<uint64_t>& free_ids, uint64_t& next_id) noexcept {
  if (reused) {
    assert(free_ids.size() < free_ids.capacity());
    free_ids.push_back(id);
  } else {
    assert(next_id == id + 1);
    next_id = id;
  }
}

// Takes a deleted record's id out of the held ids again (the scope holds
// ids back, so the id is there, and last).
void unhold(uint64_t id, std::vector<uint64_t>& held) noexcept {
  assert(!held.empty() && held.back() == id);
  (void)id;
  held.pop_back();
}

// The first entry of the run of label entries of `at`'s kind and node that
// ends at `at`, going back no further than `mark`.
size_t label_run_start(const std::vector<UndoLog::Entry>& entries, size_t mark, size_t at) noexcept {
  size_t first = at;
  while (first > mark && entries[first - 1].kind == entries[at].kind && entries[first - 1].id == entries[at].id) {
    --first;
  }
  return first;
}

}  // namespace

void GraphStore::take_node_property(size_t at, PropertyValue* old) noexcept {
  UndoLog::Entry& e = undo_log_.entries[at];
  if (inner_scopes_closed_) mark_replayed(UndoLog::Kind::NodeProperty, e.id, e.symbol, at);
  Node* node = newest_node(NodeId{e.id});
  assert(node != nullptr);
  if (node == nullptr) return;
  note_change();
  const NodeId id = node->id;
  const std::string& key = key_symbols().text(e.symbol);
  // The map may hold holes where the replay took values out; settled by
  // put_node_properties.
  const PropertyValue* now = node->properties().find(e.symbol);
  if (now != nullptr) unindex_value(node->labels().ids(), key, *now, id);
  if (old != nullptr && now != nullptr) {
    // In place: the node holds no more keys than it did.
    node->mutable_properties().set(e.symbol, std::move(*old));
  } else if (now != nullptr) {
    (void)node->mutable_properties().take_in_place(e.symbol);
  } else if (old != nullptr && !node->mutable_properties().fill_in_place(e.symbol, *old)) {
    e.deferred = true;
  }
  // The cell the column held, or none (a deferred value's comes with it).
  node_columns_.set(id.value, key, e.cell && !e.deferred ? *node->get_property(key) : PropertyValue());
  node->updated_at = e.time;
}

void GraphStore::mark_replayed(UndoLog::Kind kind, uint64_t id, uint32_t what, size_t at) noexcept {
  auto it = recorded_.find(std::pair<uint64_t, uint64_t>{id, recorded_word(kind, what)});
  assert(it != recorded_.end());
  if (it != recorded_.end()) it->second = at;
}

bool GraphStore::first_replayed(UndoLog::Kind kind, uint64_t id, uint32_t what, size_t at) const noexcept {
  auto it = recorded_.find(std::pair<uint64_t, uint64_t>{id, recorded_word(kind, what)});
  return it == recorded_.end() || it->second == at;
}

void GraphStore::put_node_properties(size_t mark, size_t values) noexcept {
  UndoLog& log = undo_log_;
  // The values of the entries from `mark` on, in their order.
  size_t next = log.values.size() - values;
  const size_t base = next;
  for (size_t at = mark; at < log.entries.size(); ++at) {
    const UndoLog::Entry& e = log.entries[at];
    if (e.kind != UndoLog::Kind::NodeProperty && e.kind != UndoLog::Kind::EdgeProperty) continue;
    PropertyValue* old = e.flag ? &log.values[next++] : nullptr;
    if (!e.deferred) continue;
    assert(old != nullptr && e.kind == UndoLog::Kind::NodeProperty);
    if (inner_scopes_closed_ && !first_replayed(UndoLog::Kind::NodeProperty, e.id, e.symbol, at)) continue;
    Node* node = newest_node(NodeId{e.id});
    if (node == nullptr) continue;
    if (e.cell) node_columns_.set(e.id, key_symbols().text(e.symbol), *old);
    // After the others, in any order: the map is settled below, once.
    node->mutable_properties().append_loose(e.symbol, std::move(*old));
  }
  while (log.values.size() > base) log.values.pop_back();
  // Each map the replay changed, settled once (the later calls find it so).
  for (size_t at = mark; at < log.entries.size(); ++at) {
    const UndoLog::Entry& e = log.entries[at];
    if (e.kind != UndoLog::Kind::NodeProperty) continue;
    if (Node* node = newest_node(NodeId{e.id}); node != nullptr) node->mutable_properties().settle();
  }
}

void GraphStore::undo_label(const UndoLog::Entry& e) noexcept {
  Node* node = newest_node(NodeId{e.id});
  assert(node != nullptr);
  if (node == nullptr) return;
  const bool has = has_label(node->labels(), e.symbol);
  // Putting back allocates nothing: the room was kept.
  if (e.kind == UndoLog::Kind::LabelAdded && has) detach_label(*node, e.symbol);
  if (e.kind == UndoLog::Kind::LabelRemoved && !has) attach_label(*node, e.symbol);
  node->updated_at = e.time;
}

size_t GraphStore::undo_labels_removed(size_t mark, size_t at) noexcept {
  const std::vector<UndoLog::Entry>& entries = undo_log_.entries;
  const NodeId id{entries[at].id};
  assert(entries[at].kind == UndoLog::Kind::LabelRemoved);
  const size_t first = label_run_start(entries, mark, at);
  Node* node = newest_node(id);
  if (first == at || node == nullptr || has_self_relationship(id)) {
    undo_label(entries[at]);
    return at;
  }
  note_change();
  // The replay may have left holes in the map (take_node_property).
  node->mutable_properties().settle();
  // The run's labels the node lacks go back into its list at once (into
  // the room the removals kept; a label it has was put back by a later
  // change, or was never taken: its removal failed). Each was ranked when
  // the node first had it.
  const std::span<const UndoLog::Entry> run(entries.data() + first, at + 1 - first);
  node->mutable_labels().insert_all_ranked(run | std::views::transform([](const UndoLog::Entry& e) { return e.symbol; }),
                                           rank_order());
  // Then each one's upkeep, newest first: a label whose index entry did
  // not hold the node was the one taken (the index follows the list).
  for (size_t k = at + 1; k-- > first;) {
    const UndoLog::Entry& e = entries[k];
    if (index_label(id, label_symbols().text(e.symbol))) rerecord_edges(id, e.symbol, true);
    node->updated_at = e.time;
  }
  return first;
}

size_t GraphStore::undo_labels_added(size_t mark, size_t at) noexcept {
  const std::vector<UndoLog::Entry>& entries = undo_log_.entries;
  const NodeId id{entries[at].id};
  assert(entries[at].kind == UndoLog::Kind::LabelAdded);
  const size_t first = label_run_start(entries, mark, at);
  Node* node = newest_node(id);
  if (first == at || node == nullptr || has_self_relationship(id)) {
    undo_label(entries[at]);
    return at;
  }
  // Each label's upkeep taken back, newest first (a label whose index entry
  // no longer holds the node was taken by a later change, or never put
  // in: its addition failed); then the node's list loses them at once.
  for (size_t k = at + 1; k-- > first;) {
    const UndoLog::Entry& e = entries[k];
    if (label_index_holds(e.symbol, id)) unlink_label(*node, e.symbol);
    node->updated_at = e.time;
  }
  node->mutable_labels().erase_if([&](NodeLabels::Id label) { return !label_index_holds(label, id); });
  return first;
}

void GraphStore::drop_vector_members(const UndoLog::Entry& e, size_t at) noexcept {
  const NodeId id{e.id};
  vector_indexes_->for_each_index([&](const std::shared_ptr<VectorIndex>& index) { index->restore(id, std::nullopt); });
  mark_replayed(UndoLog::Kind::VectorMembers, e.id, 0, at);
}

void GraphStore::restore_vector_members(size_t mark, size_t points) noexcept {
  UndoLog& log = undo_log_;
  // The points of the entries from `mark` on, in their order.
  size_t first = log.points.size() - points;
  const size_t base = first;
  for (size_t at = mark; at < log.entries.size(); ++at) {
    const UndoLog::Entry& e = log.entries[at];
    if (e.kind != UndoLog::Kind::VectorMembers) continue;
    const size_t end = first + e.symbol;
    // A node the replay took away (made in the replayed part) has none.
    if (first_replayed(UndoLog::Kind::VectorMembers, e.id, 0, at) && newest_node(NodeId{e.id}) != nullptr) {
      const NodeId id{e.id};
      vector_indexes_->for_each_index([&](const std::shared_ptr<VectorIndex>& index) {
        std::optional<uint64_t> point;
        for (size_t i = first; i < end; ++i) {
          if (log.points[i].index == index) point = log.points[i].point;
        }
        if (point) index->restore(id, point);
      });
    }
    first = end;
  }
  while (log.points.size() > base) log.points.pop_back();
}

// The replay takes values out of the property indexes as it goes and puts
// none in: an index key's nodes then only lessen, down to nodes the store
// held before the scope, and this puts back the values of the nodes the
// replay brought back, so that every key grows back to at most the nodes
// it had then, into the room its removals kept. (Putting values back as the
// replay meets them could, as an entry records the first write of a value
// alone, hold a key's later nodes beside its earlier ones, more than the
// key ever held, and allocate.) Allocates nothing.
void GraphStore::reindex_replayed(size_t mark) noexcept {
  using K = UndoLog::Kind;
  for (size_t at = mark; at < undo_log_.entries.size(); ++at) {
    const UndoLog::Entry& e = undo_log_.entries[at];
    if (e.kind != K::NodeProperty && e.kind != K::LabelRemoved && e.kind != K::NodeDeleted) continue;
    const Node* node = newest_node(NodeId{e.id});
    if (node == nullptr) continue;
    const std::span<const NodeLabels::Id> labels = node->labels().ids();
    switch (e.kind) {
      case K::NodeProperty:
        if (const PropertyValue* value = node->properties().find(e.symbol)) {
          index_value(labels, key_symbols().text(e.symbol), *value, node->id);
        }
        break;
      case K::LabelRemoved:
        if (!has_label(node->labels(), e.symbol)) break;
        for (const auto& [key, value] : node->properties()) index_value({&e.symbol, 1}, key, value, node->id);
        break;
      default:
        for (const auto& [key, value] : node->properties()) index_value(labels, key, value, node->id);
        break;
    }
  }
}

void GraphStore::undo_to(size_t mark) noexcept {
  // clear() empties the log: a scope opened before it takes back only what
  // came after.
  mark = std::min(mark, undo_log_.size());
  // The replay's own steps are not recorded, and store back only into room
  // kept for them.
  const uint32_t depth = std::exchange(undo_depth_, 0);
  replaying_ = true;
  node_columns_.set_room(ColumnRoom::Replay);
  edge_columns_.set_room(ColumnRoom::Replay);
  UndoLog& log = undo_log_;
  // The entries stay until the values they bring back are indexed and the
  // vector points they bring back restored.
  size_t vector_points = 0;
  size_t values = 0;
  for (size_t at = log.entries.size(); at-- > mark;) {
    const UndoLog::Entry e = log.entries[at];
    using K = UndoLog::Kind;
    switch (e.kind) {
      case K::NodeCreated:
        assert(!e.flag || e.time == 0);
        // The run's records newest first, as separate entries would be.
        for (uint64_t i = static_cast<uint64_t>(e.time) + 1; i-- > 0;) {
          (void)take_node_record(NodeId{e.id + i});
          give_back(e.id + i, e.flag, free_node_ids_, next_node_id_);
        }
        break;
      case K::EdgeCreated:
        assert(!e.flag || e.time == 0);
        for (uint64_t i = static_cast<uint64_t>(e.time) + 1; i-- > 0;) {
          (void)take_edge_record(EdgeId{e.id + i});
          give_back(e.id + i, e.flag, free_edge_ids_, next_edge_id_);
        }
        break;
      case K::NodeDeleted: {
        unhold(e.id, held_node_ids_);
        put_node_record(pop(log.nodes));
        const Node& node = *newest_node(NodeId{e.id});
        for (uint32_t i = 0; i < e.symbol; ++i) {
          const std::string& key = key_symbols().text(pop(log.cells));
          node_columns_.set(e.id, key, *node.get_property(key));
        }
        break;
      }
      case K::EdgeDeleted: {
        unhold(e.id, held_edge_ids_);
        put_edge_record(pop(log.edges));
        const Edge& edge = *newest_edge(EdgeId{e.id});
        for (uint32_t i = 0; i < e.symbol; ++i) {
          const std::string& key = key_symbols().text(pop(log.cells));
          edge_columns_.set(e.id, key, *edge.get_property(key));
        }
        break;
      }
      case K::NodeProperty:
        take_node_property(at, e.flag ? &log.values[log.values.size() - ++values] : nullptr);
        break;
      case K::LabelAdded:
        at = undo_labels_added(mark, at);
        break;
      case K::LabelRemoved:
        at = undo_labels_removed(mark, at);
        break;
      case K::NodeTouched: {
        Node* node = newest_node(NodeId{e.id});
        assert(node != nullptr);
        if (node != nullptr) node->updated_at = e.time;
        break;
      }
      case K::EdgeProperty: {
        std::optional<PropertyValue> old;
        if (e.flag) old = std::move(log.values[log.values.size() - ++values]);
        Edge* edge = newest_edge(EdgeId{e.id});
        assert(edge != nullptr);
        if (edge == nullptr) break;
        note_change();
        const std::string& key = key_symbols().text(e.symbol);
        if (old) {
          // The key is there (a write keeps it, a removal since put it
          // back): the value goes back in place.
          PropertyValue* value = edge->properties.find_value(key);
          assert(value != nullptr);
          if (value != nullptr) *value = std::move(*old);
          edge_columns_.set(e.id, key, e.cell ? *edge->get_property(key) : PropertyValue());
        } else {
          (void)edge->properties.extract(key, true);
          edge_columns_.set(e.id, key, PropertyValue());
        }
        break;
      }
      case K::EdgePropertyRemoved: {
        std::pair<std::string, PropertyValue> entry = pop(log.edge_entries);
        Edge* edge = newest_edge(EdgeId{e.id});
        assert(edge != nullptr);
        if (edge == nullptr) break;
        note_change();
        const std::string& key = key_symbols().text(e.symbol);
        // Into the room the removal kept.
        edge->properties.put_back(std::move(entry));
        edge_columns_.set(e.id, key, e.cell ? *edge->get_property(key) : PropertyValue());
        break;
      }
      case K::EdgeProperties: {
        Edge* edge = newest_edge(EdgeId{e.id});
        assert(edge != nullptr);
        LazyPropertyMap before = pop(log.maps);
        if (edge == nullptr) break;
        note_change();
        for (const auto& [key, value] : edge->properties) edge_columns_.set(e.id, key, PropertyValue());
        for (const auto& [key, value] : before) edge_columns_.set(e.id, key, PropertyValue());
        for (uint32_t i = 0; i < e.symbol; ++i) {
          const std::string& key = key_symbols().text(pop(log.cells));
          edge_columns_.set(e.id, key, before.map().at(key));
        }
        edge->properties = std::move(before);
        break;
      }
      case K::NewLabel: {
        const std::string label = pop(log.texts);
        auto it = label_index_.find(label);
        assert(it != label_index_.end() && it->second.size() == 0);
        if (it != label_index_.end()) label_index_.erase(it);
        catalog_.forget_label(label);
        break;
      }
      case K::NewType: {
        const std::string type = pop(log.texts);
        auto it = edge_type_index_.find(type);
        assert(it != edge_type_index_.end() && it->second.ids.size() == 0);
        recent_type_entries_.clear();
        if (it != edge_type_index_.end()) edge_type_index_.erase(it);
        break;
      }
      case K::VectorMembers:
        drop_vector_members(e, at);
        vector_points += e.symbol;
        break;
      case K::ColumnReplaced:
        (e.flag ? edge_columns_ : node_columns_).restore_replaced();
        break;
    }
  }
  put_node_properties(mark, values);
  if (vector_points != 0) restore_vector_members(mark, vector_points);
  reindex_replayed(mark);
  log.entries.erase(log.entries.begin() + static_cast<std::ptrdiff_t>(mark), log.entries.end());
  node_columns_.set_room(ColumnRoom::Keep);
  edge_columns_.set_room(ColumnRoom::Keep);
  replaying_ = false;
  undo_depth_ = depth;
}

}  // namespace kestravel
