// The store's undo scopes: the record-level steps shared by the operations
// and the replay, and the replay itself (see open_undo() in store.h).
#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>
#include <vector>

#include "graph/clock.h"
#include "graph/store.h"

namespace kestravel {

// ------------------------------------------------------------ scopes

ChangeUndo::~ChangeUndo() {
  if (store_ != nullptr) store_->close_undo(mark_, false);
}

void ChangeUndo::rollback() noexcept {
  if (store_ == nullptr) return;
  std::exchange(store_, nullptr)->close_undo(mark_, true);
}

void GraphStore::close_undo(size_t mark, bool rollback) noexcept {
  assert(undo_depth_ != 0);
  if (rollback) undo_to(mark);
  if (--undo_depth_ == 0) undo_log_.clear();
}

// ------------------------------------------------ record-level steps

DenseIdSet<NodeId>& GraphStore::label_entry(const std::string& label) {
  auto [it, fresh] = label_index_.try_emplace(label);
  if (fresh && undo_depth_ != 0) {
    undo_log_.texts.push_back(label);
    record(UndoLog::Kind::NewLabel, 0);
  }
  return it->second;
}

void GraphStore::index_label(NodeId id, const std::string& label) {
  label_entry(label).insert(id);
  catalog_.record_label_added(label);
}

void GraphStore::unindex_label(NodeId id, std::string_view label) {
  if (auto it = label_index_.find(label); it != label_index_.end()) it->second.erase(id);
  catalog_.record_label_removed(label);
}

void GraphStore::attach_label(Node& node, Label label) {
  note_change();
  NodeLabels before = node.labels();
  node.add_label(label);
  order_labels(node.mutable_labels());
  index_label(node.id, label.name);
  rerecord_edges(node.id, before);
  apply_change_event(
      LabelAddedEvent{std::string(kDefaultGraph), std::move(label), node.property_map(), node.id});
}

void GraphStore::detach_label(Node& node, std::string_view label) {
  note_change();
  NodeLabels before = node.labels();
  node.remove_label(label);
  unindex_label(node.id, label);
  rerecord_edges(node.id, before);
  apply_change_event(LabelRemovedEvent{std::string(kDefaultGraph), Label{std::string(label)},
                                       node.property_map(), node.id});
}

Node GraphStore::take_node_record(NodeId id) {
  note_change();
  NodeSlot& slot = nodes_[id.value];
  assert(slot.out.empty() && slot.in.empty());
  const Node& stored = *slot.versions.newest();
  std::vector<Label> labels = label_list(stored.labels());
  PropertyMap properties = stored.property_map();
  for (const Label& l : labels) unindex_label(id, l.name);
  apply_change_event(
      NodeDeletedEvent{std::string(kDefaultGraph), std::move(labels), std::move(properties), id});
  Node removed = slot.versions.pop_newest();
  slot.versions.lives().bump();
  --node_records_;
  for (const auto& [key, value] : removed.properties()) node_columns_.set(id.value, key, PropertyValue());
  return removed;
}

uint32_t GraphStore::record_cells(const Node& node) {
  uint32_t held = 0;
  const auto keys = node.properties().key_ids();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!node_columns_.holds(node.id.value, key_symbols().text(keys[i]))) continue;
    undo_log_.cells.push_back(keys[i]);
    ++held;
  }
  return held;
}

uint32_t GraphStore::record_cells(const Edge& edge) {
  uint32_t held = 0;
  for (const auto& [key, value] : edge.properties) {
    if (!edge_columns_.holds(edge.id.value, key)) continue;
    undo_log_.cells.push_back(key_symbols().intern(key));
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
  for (const std::string& l : stored.labels()) index_label(id, l);
  apply_change_event(NodeCreatedEvent{std::string(kDefaultGraph), label_list(stored.labels()),
                                      stored.property_map(), id});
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
  catalog_.record_edge_created(source, nodes_[source.value].versions.newest()->labels(),
                               entry.type.name(), target,
                               nodes_[target.value].versions.newest()->labels());
  insert_edge_entries(source, target, id);
}

void GraphStore::record_vector_members(NodeId id) {
  if (undo_depth_ == 0 || !vector_indexes_in_scope_) return;
  const VectorIndexManager& vectors = *vector_indexes_;
  uint32_t held = 0;
  for (auto& [label, key] : vectors.list_indexes()) {
    std::shared_ptr<VectorIndex> index = vectors.get_index(label, key);
    if (index == nullptr || !index->contains(id)) continue;
    undo_log_.texts.push_back(std::move(label));
    undo_log_.texts.push_back(std::move(key));
    ++held;
  }
  record(UndoLog::Kind::VectorMembers, id.value, false, held);
}

// ------------------------------------------------------------ replay

namespace {

template <typename T>
T pop(std::vector<T>& v) {
  assert(!v.empty());
  T out = std::move(v.back());
  v.pop_back();
  return out;
}

// Gives a created record's id back to where it was taken from: the top of
// the free list, or the next new id (the replay runs newest first, so the
// id is the last one taken).
void give_back(uint64_t id, bool reused, std::vector<uint64_t>& free_ids, uint64_t& next_id) {
  if (reused) {
    free_ids.push_back(id);
  } else {
    assert(next_id == id + 1);
    next_id = id;
  }
}

// Takes a deleted record's id out of the held ids again (the scope holds
// ids back, so the id is there, and last).
void unhold(uint64_t id, std::vector<uint64_t>& held) {
  assert(!held.empty() && held.back() == id);
  (void)id;
  held.pop_back();
}

}  // namespace

void GraphStore::undo_to(size_t mark) noexcept {
  // clear() empties the log: a scope opened before it takes back only what
  // came after.
  mark = std::min(mark, undo_log_.size());
  // The replay's own steps are not recorded.
  const uint32_t depth = std::exchange(undo_depth_, 0);
  UndoLog& log = undo_log_;
  // The steps only move or free memory, except where an index or column
  // grows back to a size it had before; should that fail, the program
  // stops (the store could not be left half taken back).
  while (log.entries.size() > mark) {
    const UndoLog::Entry e = log.entries.back();
    log.entries.pop_back();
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
      case K::NodeProperty: {
        Node* node = newest_node(NodeId{e.id});
        assert(node != nullptr);
        const std::string& key = key_symbols().text(e.symbol);
        if (e.flag) {
          write_node_property(kDefaultGraph, *node, key, pop(log.values));
        } else {
          erase_node_property(kDefaultGraph, *node, key);
        }
        // The value was there but not in the column (of another kind).
        if (!e.cell) node_columns_.set(e.id, key, PropertyValue());
        node->updated_at = e.time;
        break;
      }
      case K::LabelAdded:
      case K::LabelRemoved: {
        Node* node = newest_node(NodeId{e.id});
        assert(node != nullptr);
        const std::string& label = label_symbols().text(e.symbol);
        if (e.kind == K::LabelAdded) {
          detach_label(*node, label);
        } else {
          attach_label(*node, Label(label));
        }
        node->updated_at = e.time;
        break;
      }
      case K::NodeTouched: {
        Node* node = newest_node(NodeId{e.id});
        assert(node != nullptr);
        node->updated_at = e.time;
        break;
      }
      case K::EdgeProperty: {
        Edge* edge = newest_edge(EdgeId{e.id});
        assert(edge != nullptr);
        note_change();
        const std::string& key = key_symbols().text(e.symbol);
        if (e.flag) {
          PropertyValue value = pop(log.values);
          edge_columns_.set(e.id, key, e.cell ? value : PropertyValue());
          edge->properties.insert_or_assign(key, std::move(value));
        } else {
          edge->properties.erase(key);
          edge_columns_.set(e.id, key, PropertyValue());
        }
        break;
      }
      case K::EdgeProperties: {
        Edge* edge = newest_edge(EdgeId{e.id});
        assert(edge != nullptr);
        note_change();
        PropertyMap before = pop(log.maps);
        for (const auto& [key, value] : edge->properties) edge_columns_.set(e.id, key, PropertyValue());
        for (const auto& [key, value] : before) edge_columns_.set(e.id, key, PropertyValue());
        for (uint32_t i = 0; i < e.symbol; ++i) {
          const std::string& key = key_symbols().text(pop(log.cells));
          edge_columns_.set(e.id, key, before.at(key));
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
      case K::VectorMembers: {
        std::vector<VectorIndexKey> held(e.symbol);
        for (size_t i = e.symbol; i-- > 0;) {
          held[i].second = pop(log.texts);
          held[i].first = pop(log.texts);
        }
        const NodeId id{e.id};
        const Node* node = get_node(id);
        VectorIndexManager& vectors = *vector_indexes_;
        for (const VectorIndexKey& pair : vectors.list_indexes()) {
          std::shared_ptr<VectorIndex> index = vectors.get_index(pair.first, pair.second);
          if (index == nullptr) continue;
          const bool should = std::find(held.begin(), held.end(), pair) != held.end();
          if (!should) {
            if (index->contains(id)) index->remove(id);
            continue;
          }
          if (index->contains(id)) continue;
          const PropertyValue* value = node != nullptr ? node->get_property(pair.second) : nullptr;
          std::optional<std::vector<float>> vector = value != nullptr ? stored_vector_of(*value) : std::nullopt;
          if (vector && vector->size() == index->dimensions()) (void)index->add(id, *vector);
        }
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
    }
  }
  undo_depth_ = depth;
}

}  // namespace kestravel
