#include "graph/store.h"
#include "index/schema_epoch.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <new>
#include <utility>

#include <absl/container/inlined_vector.h>

#include "graph/clock.h"

namespace kestravel {
namespace {

constexpr size_t kInitialNodeSlots = 1024;
constexpr size_t kInitialEdgeSlots = 4096;
// A new node's map of more entries than this is filled in key text order
// (each entry appended); a smaller one key by key.
constexpr size_t kSortedFillFrom = 16;

uint64_t next_store_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

GraphStore::GraphStore()
    : store_id_(next_store_id()),
      property_indexes_(std::make_shared<IndexManager>()),
      vector_indexes_(std::make_shared<VectorIndexManager>()) {
  nodes_.reserve_pages(kInitialNodeSlots);
  edges_.reserve_pages(kInitialEdgeSlots);
}

GraphStore::~GraphStore() {
  advance_schema_epoch();
#ifndef NDEBUG
  if (hold_depth_ != 0) debug_check_failed("store destroyed while a hold on freed ids is open");
#endif
}

// ------------------------------------------------------------------ ids

NodeId GraphStore::allocate_node_id() {
  if (!free_node_ids_.empty()) {
    uint64_t id = free_node_ids_.back();
    free_node_ids_.pop_back();
    return NodeId{id};
  }
  return NodeId{next_node_id_++};
}

EdgeId GraphStore::allocate_edge_id() {
  if (!free_edge_ids_.empty()) {
    uint64_t id = free_edge_ids_.back();
    free_edge_ids_.pop_back();
    return EdgeId{id};
  }
  return EdgeId{next_edge_id_++};
}

namespace {

// Room for one more id, so that freeing one cannot fail.
void reserve_one(std::vector<uint64_t>& ids) {
  if (ids.size() == ids.capacity()) ids.reserve(std::max<size_t>(16, ids.capacity() * 2));
}

}  // namespace

void GraphStore::reserve_freed_id(bool node) {
  if (node) {
    reserve_one(hold_depth_ != 0 ? held_node_ids_ : free_node_ids_);
  } else {
    reserve_one(hold_depth_ != 0 ? held_edge_ids_ : free_edge_ids_);
  }
}

void GraphStore::free_node_id(NodeId id) {
  (hold_depth_ != 0 ? held_node_ids_ : free_node_ids_).push_back(id.value);
}

void GraphStore::free_edge_id(EdgeId id) {
  (hold_depth_ != 0 ? held_edge_ids_ : free_edge_ids_).push_back(id.value);
}

void GraphStore::release_freed_ids() noexcept {
  if (--hold_depth_ != 0) return;
  // Called from a destructor: should the free lists fail to grow, the held
  // ids stay held until the next release (a range insert that fails changes
  // nothing), so that no id is both free and held, and nothing is thrown.
  try {
    free_node_ids_.insert(free_node_ids_.end(), held_node_ids_.begin(), held_node_ids_.end());
    held_node_ids_.clear();
    free_edge_ids_.insert(free_edge_ids_.end(), held_edge_ids_.begin(), held_edge_ids_.end());
    held_edge_ids_.clear();
  } catch (const std::bad_alloc&) {
  }
}

FreedIdHold::~FreedIdHold() {
  if (store_ != nullptr) store_->release_freed_ids();
}

Node& GraphStore::insert_node_record(Node node) {
  note_change();
  uint64_t id = node.id.value;
  assert(id < nodes_.size());
  node.version = current_version_;
  NodeSlot& slot = nodes_[id];
  slot.versions.push(std::move(node));
  slot.versions.lives().bump();
  ++node_records_;
  return *slot.versions.newest();
}

// ---------------------------------------------------------------- nodes

NodeId GraphStore::create_node() { return create_node(Label()); }

NodeId GraphStore::create_node(const Label& label) {
  const NodeLabels labels = label_set_of({&label, 1});
  const NodeId id = store_new_node(labels, now_millis(), [](NodeProperties&) {}, [&](NodeId made) {
    for (const std::string& l : labels) index_label(made, l);
  });
  return id;
}

uint32_t GraphStore::label_rank(SymbolTable::Id label) {
  if (label >= label_ranks_.size()) label_ranks_.resize(size_t{label} + 1, 0);
  uint32_t& rank = label_ranks_[label];
  if (rank == 0) rank = ++labels_met_;
  return rank;
}

void GraphStore::order_labels(NodeLabels& labels) {
  // Labels not met yet are met in the order the node holds them.
  for (SymbolTable::Id id : labels.ids()) label_rank(id);
  if (labels.size() > 1) labels.order_by([&](SymbolTable::Id id) { return label_ranks_[id]; });
}

bool GraphStore::has_label(const NodeLabels& labels, NodeLabels::Id label) const noexcept {
  // A label the graph has not met is on no stored node.
  if (label >= label_ranks_.size() || label_ranks_[label] == 0) return false;
  return labels.contains_ranked(label, rank_order());
}

NodeLabels GraphStore::label_set_of(std::span<const Label> labels) {
  NodeLabels out;
  for (const Label& l : labels) {
    if (!l.name.empty()) out.insert(label_symbols().intern(l.name));
  }
  order_labels(out);
  return out;
}

template <typename Fill, typename IndexLabels>
NodeId GraphStore::store_new_node(const NodeLabels& labels, int64_t created, Fill&& fill,
                                  IndexLabels&& index_labels) {
  // Everything that may fail comes before the record is stored: the
  // labels' index entries (recorded as new before the record, so that the
  // replay takes the record back first), its entry's room, the record, its
  // slot.
  for (NodeLabels::Id l : labels.ids()) (void)label_entry(label_symbols().text(l));
  reserve_undo({.entries = 1});
  const bool reused = !free_node_ids_.empty();
  const NodeId id = reused ? NodeId{free_node_ids_.back()} : NodeId{next_node_id_};
  Node node(id, created);
  node.mutable_labels() = labels;
  fill(node.mutable_properties());
  if (id.value >= nodes_.size()) nodes_.grow_to(id.value + 1);
  const NodeId taken = allocate_node_id();
  assert(taken == id);
  (void)taken;
  insert_node_record(std::move(node));
  record_created(UndoLog::Kind::NodeCreated, id.value, reused);
  // The replay of the entry takes back what part of this is made.
  index_labels(id);
  return id;
}

std::expected<NodeId, GraphError> GraphStore::create_node_with(std::string_view graph,
                                                               std::span<const Label> labels,
                                                               PropertyMap properties) {
  const NodeLabels label_set = label_set_of(labels);
  for (auto it = properties.begin(); it != properties.end();) {
    if (it->second.is_null()) {
      it = properties.erase(it);
    } else {
      ++it;
    }
  }
  // The new node's id is not known yet; NodeId{0} never names a node, so
  // every other holder counts.
  for (const auto& [key, value] : properties) {
    if (auto ok = check_unique(NodeId{0}, label_set, key, value); !ok) return std::unexpected(ok.error());
  }
  (void)graph;  // one graph per store
  const NodeId id = store_new_node(
      label_set, now_millis(),
      [&](NodeProperties& out) {
        out.reserve(properties.size());
        if (properties.size() <= kSortedFillFrom) {
          for (auto& [key, value] : properties) out.set(key, std::move(value));
          return;
        }
        // In key text order, so that each entry is appended.
        std::vector<std::pair<SymbolTable::Id, PropertyValue*>> order;
        order.reserve(properties.size());
        for (auto& [key, value] : properties) order.emplace_back(key_symbols().intern(key), &value);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
          return key_symbols().text(a.first) < key_symbols().text(b.first);
        });
        for (const auto& [symbol, value] : order) out.append(symbol, std::move(*value));
      },
      [&](NodeId made) {
        for (const std::string& l : label_set) index_label(made, l);
      });
  upkeep_created_nodes({&id, 1});
  return id;
}

std::expected<void, GraphError> GraphStore::create_nodes(std::string_view graph, std::span<const Label> labels,
                                                         std::span<const std::string> keys, size_t count,
                                                         std::span<PropertyValue> values,
                                                         std::vector<NodeId>& ids) {
  const size_t width = keys.size();
  assert(values.size() == count * width);
  const NodeLabels label_set = label_set_of(labels);
  // The key symbols, in the order of their texts, so that each record's
  // properties are filled in place.
  std::vector<std::pair<SymbolTable::Id, size_t>> order;
  order.reserve(width);
  for (size_t k = 0; k < width; ++k) order.emplace_back(key_symbols().intern(keys[k]), k);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return key_symbols().text(a.first) < key_symbols().text(b.first);
  });

  // The checks, node by node: the stored nodes (check_unique, as
  // create_node_with checks), then the batch's earlier nodes, held in an
  // index of their own per constrained (label, key) pair.
  struct BatchConstraint {
    std::string_view label;
    size_t key;
    PropertyIndex earlier;
  };
  std::vector<std::unique_ptr<BatchConstraint>> constraints;
  for (const std::string& label : label_set) {
    for (size_t k = 0; k < width; ++k) {
      if (property_indexes_->has_unique_constraint(label, keys[k])) {
        constraints.push_back(std::make_unique<BatchConstraint>(label, k));
      }
    }
  }
  // The first refused node ends the batch: those before it are created.
  std::optional<GraphError> refused;
  size_t accepted = count;
  auto refuse = [&](size_t i, GraphError error) {
    refused = std::move(error);
    accepted = i;
  };
  for (size_t i = 0; i < count && !constraints.empty() && !refused; ++i) {
    const PropertyValue* row = values.data() + i * width;
    for (size_t k = 0; k < width && !refused; ++k) {
      if (row[k].is_null()) continue;
      if (auto ok = check_unique(NodeId{0}, label_set, keys[k], row[k]); !ok) refuse(i, ok.error());
    }
    for (size_t c = 0; c < constraints.size() && !refused; ++c) {
      BatchConstraint& constraint = *constraints[c];
      const PropertyValue& value = row[constraint.key];
      if (value.is_null()) continue;
      if (constraint.earlier.lookup(value)) {
        refuse(i, unique_violation(constraint.label, keys[constraint.key], value));
      } else {
        constraint.earlier.insert(value, NodeId{i + 1});
      }
    }
  }

  (void)graph;  // one graph per store
  const size_t first = ids.size();
  ids.reserve(first + accepted);
  const int64_t created = now_millis();
  // Each label's index entry, found (made, and recorded as new, as
  // index_label does for the first node) once for the batch; the catalog
  // counts the batch's nodes at once: those each label's entry took, also
  // when a node cannot be made for want of memory (the statement's undo
  // then counts down the ones it takes back).
  // The references are taken once every entry is made: a new entry may
  // move the others.
  absl::InlinedVector<DenseIdSet<NodeId>*, 2> label_entries;
  absl::InlinedVector<uint64_t, 2> counted;
  if (accepted > 0) {
    for (const std::string& l : label_set) (void)label_entry(l);
    for (const std::string& l : label_set) label_entries.push_back(&label_entry(l));
    counted.assign(label_entries.size(), 0);
  }
  auto count_labels = [&] {
    size_t j = 0;
    for (const std::string& l : label_set) catalog_.record_label_added(l, counted[j++]);
  };
  try {
    for (size_t i = 0; i < accepted; ++i) {
      PropertyValue* row = values.data() + i * width;
      ids.push_back(store_new_node(
          label_set, created,
          [&](NodeProperties& out) {
            out.reserve(width);
            for (const auto& [symbol, k] : order) {
              if (!row[k].is_null()) out.append(symbol, std::move(row[k]));
            }
          },
          [&](NodeId made) {
            for (size_t j = 0; j < label_entries.size(); ++j) counted[j] += label_entries[j]->insert(made) ? 1 : 0;
          }));
    }
  } catch (...) {
    count_labels();
    throw;
  }
  if (accepted > 0) count_labels();
  upkeep_created_nodes(std::span<const NodeId>(ids).subspan(first));
  if (refused) return std::unexpected(std::move(*refused));
  return {};
}

std::expected<Node, GraphError> GraphStore::delete_node(std::string_view graph, NodeId id) {
  NodeSlot* slot = node_slot(id);
  if (slot == nullptr || slot->versions.visible(current_version_) == nullptr) {
    return std::unexpected(GraphError::node_not_found(id));
  }

  note_change();
  // Relationships go first, while the node still carries its labels, so the
  // catalog subtracts them from the triples they were counted under. Each
  // goes whole: the room of its entry and its freed id is made first, and
  // taking a record away allocates nothing while a scope is open.
  std::vector<EdgeId> edge_ids;
  edge_ids.reserve(slot->out.size() + slot->in.size());
  for (const AdjEntry& e : slot->out.entries()) edge_ids.push_back(e.edge);
  for (const AdjEntry& e : slot->in.entries()) edge_ids.push_back(e.edge);
  for (EdgeId e : edge_ids) {
    const Edge* edge = newest_edge(e);
    if (edge == nullptr) continue;
    reserve_undo({.entries = 1, .edges = 1, .cells = edge->properties.size()});
    reserve_freed_id(false);
    const uint32_t cells = undo_depth_ != 0 ? record_cells(*edge) : 0;
    Edge removed = take_edge_record(e);
    free_edge_id(e);
    if (undo_depth_ != 0) {
      undo_log_.edges.push_back(std::move(removed));
      record(UndoLog::Kind::EdgeDeleted, e.value, false, cells);
    }
  }

  (void)graph;  // the index upkeep does not depend on the graph name
  record_vector_members(id);
  const Node& stored = *slot->versions.newest();
  reserve_undo({.entries = 1, .nodes = 1, .cells = stored.properties().size()});
  reserve_freed_id(true);
  // The record the caller gets; the one taken goes to the log.
  Node copy = stored;
  const uint32_t cells = undo_depth_ != 0 ? record_cells(stored) : 0;
  Node removed = take_node_record(id);
  free_node_id(id);
  if (undo_depth_ != 0) {
    undo_log_.nodes.push_back(std::move(removed));
    record(UndoLog::Kind::NodeDeleted, id.value, false, cells);
  }
  return copy;
}

std::expected<void, GraphError> GraphStore::add_label(std::string_view graph, NodeId id, Label label) {
  Node* node = newest_node(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  if (label.name.empty()) return {};
  note_change();
  const NodeLabels::Id symbol = label_symbols().intern(label.name);
  if (has_label(node->labels(), symbol)) {
    reserve_undo({.entries = 1});
    if (first_change(UndoLog::Kind::NodeTouched, id.value, 0)) {
      record(UndoLog::Kind::NodeTouched, id.value, false, 0, node->updated_at);
    }
    node->updated_at = now_millis();
    return {};
  }
  // The node's values must be free under the new label's unique
  // constraints.
  NodeLabels added;
  added.insert(symbol);
  for (const auto& [key, value] : node->properties()) {
    if (auto ok = check_unique(id, added, key, value); !ok) return ok;
  }
  (void)graph;
  // The label's index entry, recorded as new before the label's own entry
  // (so that the replay takes the label off the node first).
  (void)label_entry(label.name);
  record_vector_members(id);
  reserve_undo({.entries = 1});
  if (first_change(UndoLog::Kind::LabelAdded, id.value, symbol)) {
    record(UndoLog::Kind::LabelAdded, id.value, false, symbol, node->updated_at);
  }
  attach_label(*node, symbol);
  node->updated_at = now_millis();
  return {};
}

std::expected<bool, GraphError> GraphStore::remove_label(std::string_view graph, NodeId id,
                                                         std::string_view label) {
  Node* node = newest_node(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  const std::optional<NodeLabels::Id> symbol = label_symbols().find(label);
  if (!symbol || !has_label(node->labels(), *symbol)) return false;
  (void)graph;
  record_vector_members(id);
  reserve_undo({.entries = 1});
  // Every removal of a label, and the addition after it, is recorded (not
  // the first change alone, as for a property's value): so the replay puts
  // labels back in the reverse order of the changes, and every label set,
  // label index entry and relationship count it makes is one the scope had,
  // with its room kept.
  forget_change(UndoLog::Kind::LabelRemoved, id.value, *symbol);
  if (first_change(UndoLog::Kind::LabelRemoved, id.value, *symbol)) {
    record(UndoLog::Kind::LabelRemoved, id.value, false, *symbol, node->updated_at);
  }
  detach_label(*node, *symbol);
  if (undo_depth_ != 0) forget_change(UndoLog::Kind::LabelRemoved, id.value, *symbol);
  node->updated_at = now_millis();
  return true;
}

std::expected<void, GraphError> GraphStore::add_labels(std::string_view graph, NodeId id,
                                                       std::span<const std::string_view> labels) {
  Node* node = newest_node(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  if (labels.size() <= 1 || has_self_relationship(id)) {
    for (std::string_view label : labels) {
      if (auto added = add_label(graph, id, Label(std::string(label))); !added) return added;
    }
    return {};
  }
  // Each label as add_label takes it (see there for its checks and
  // records), but for the list, which takes all those linked at once: at
  // the end, when a label is refused, or when a step fails. Its room is
  // made first, so that putting them in cannot fail.
  node->mutable_labels().reserve(labels.size());
  std::vector<NodeLabels::Id> linked;
  linked.reserve(labels.size());
  auto into_list = [&] { node->mutable_labels().insert_all_ranked(linked, rank_order()); };
  try {
    for (std::string_view label : labels) {
      if (label.empty()) continue;
      note_change();
      const NodeLabels::Id symbol = label_symbols().intern(label);
      // The label index holds the node for a label it had, or was given
      // above.
      if (label_index_holds(symbol, id)) {
        reserve_undo({.entries = 1});
        if (first_change(UndoLog::Kind::NodeTouched, id.value, 0)) {
          record(UndoLog::Kind::NodeTouched, id.value, false, 0, node->updated_at);
        }
        node->updated_at = now_millis();
        continue;
      }
      NodeLabels added;
      added.insert(symbol);
      for (const auto& [key, value] : node->properties()) {
        if (auto ok = check_unique(id, added, key, value); !ok) {
          into_list();
          return ok;
        }
      }
      (void)label_entry(label_symbols().text(symbol));
      record_vector_members(id);
      reserve_undo({.entries = 1});
      if (first_change(UndoLog::Kind::LabelAdded, id.value, symbol)) {
        record(UndoLog::Kind::LabelAdded, id.value, false, symbol, node->updated_at);
      }
      label_rank(symbol);
      link_label(*node, symbol);
      linked.push_back(symbol);
      node->updated_at = now_millis();
    }
  } catch (...) {
    into_list();
    throw;
  }
  into_list();
  return {};
}

std::expected<size_t, GraphError> GraphStore::remove_labels(std::string_view graph, NodeId id,
                                                           std::span<const std::string_view> labels) {
  Node* node = newest_node(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  // The places in the node's list of the labels it has, each once.
  std::vector<uint32_t> places;
  places.reserve(labels.size());
  for (std::string_view label : labels) {
    const std::optional<NodeLabels::Id> symbol = label_symbols().find(label);
    if (!symbol || !has_label(node->labels(), *symbol)) continue;
    places.push_back(*node->labels().position_ranked(*symbol, rank_order()));
  }
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  if (places.size() <= 1 || has_self_relationship(id)) {
    // The labels, each named by its text (the list changes under the places).
    std::vector<NodeLabels::Id> symbols;
    symbols.reserve(places.size());
    for (uint32_t at : places) symbols.push_back(node->labels().ids()[at]);
    for (NodeLabels::Id symbol : symbols) (void)remove_label(graph, id, label_symbols().text(symbol));
    return symbols.size();
  }
  (void)graph;
  record_vector_members(id);
  reserve_undo({.entries = places.size()});
  // Each label as remove_label takes it (see there for its records), but
  // for the list, which loses them all at once: also the labels taken when
  // a later one fails.
  size_t unlinked = 0;
  try {
    for (uint32_t at : places) {
      const NodeLabels::Id symbol = node->labels().ids()[at];
      forget_change(UndoLog::Kind::LabelRemoved, id.value, symbol);
      if (first_change(UndoLog::Kind::LabelRemoved, id.value, symbol)) {
        record(UndoLog::Kind::LabelRemoved, id.value, false, symbol, node->updated_at);
      }
      unlink_label(*node, symbol);
      if (undo_depth_ != 0) forget_change(UndoLog::Kind::LabelRemoved, id.value, symbol);
      ++unlinked;
    }
  } catch (...) {
    node->mutable_labels().erase_positions(std::span<const uint32_t>(places).first(unlinked));
    throw;
  }
  node->mutable_labels().erase_positions(places);
  node->updated_at = now_millis();
  return places.size();
}

bool GraphStore::has_self_relationship(NodeId id) const {
  for (const AdjEntry& entry : outgoing(id)) {
    if (entry.neighbour == id) return true;
  }
  return false;
}

// ------------------------------------------------------- node properties

void GraphStore::record_node_property(const Node& node, std::string_view key) {
  if (undo_depth_ == 0) return;
  reserve_undo({.entries = 1, .values = 1});
  const std::optional<NodeProperties::Id> held = node.properties().key_id(key);
  const uint32_t symbol = held ? *held : key_symbols().intern(key);
  if (!first_change(UndoLog::Kind::NodeProperty, node.id.value, symbol)) return;
  const bool cell = node_columns_.hold_for_return(node.id.value, key);
  const PropertyValue* old = held ? node.properties().find(*held) : nullptr;
  if (old != nullptr) undo_log_.values.push_back(*old);
  record(UndoLog::Kind::NodeProperty, node.id.value, old != nullptr, symbol, node.updated_at, cell);
}

void GraphStore::write_node_property(Node& node, std::string_view key, PropertyValue value) {
  note_change();
  record_vector_members(node.id);
  record_node_property(node, key);
  // The record, then its upkeep; the replay of the entry takes back what
  // part of it is made.
  std::optional<PropertyValue> previous = node.mutable_properties().set(key, value);
  node.updated_at = now_millis();
  written_property_upkeep(node, key, value, previous);
}

void GraphStore::written_property_upkeep(const Node& node, std::string_view key, const PropertyValue& value,
                                         const std::optional<PropertyValue>& previous) {
  reserve_undo({.entries = 1});
  record_columns_replaced(node_columns_.set(node.id.value, key, value), false);
  const std::span<const NodeLabels::Id> labels = node.labels().ids();
  if (previous) unindex_value(labels, key, *previous, node.id);
  index_value(labels, key, value, node.id);
  // A value that is no longer a vector takes the old one out. Any old value
  // may be held: CREATE VECTOR INDEX also takes the numbers of a list with
  // other elements.
  if (is_vector_value(value) || previous) update_vectors(labels, key, value, node.id);
}

namespace {

// Up to this many keys are written one by one (a search and a shift of the
// map each, no sort): for so few that costs less than one merge.
constexpr size_t kKeysWrittenInTurn = 8;

}  // namespace

void GraphStore::write_node_properties(Node& node, std::span<const std::string_view> keys,
                                       std::span<PropertyValue> values) {
  assert(keys.size() == values.size());
  if (keys.size() <= kKeysWrittenInTurn) {
    for (size_t i = 0; i < keys.size(); ++i) write_node_property(node, keys[i], std::move(values[i]));
    return;
  }
  note_change();
  record_vector_members(node.id);
  for (std::string_view key : keys) record_node_property(node, key);
  // The keys' symbols in text order, each once with its last value.
  absl::InlinedVector<std::pair<NodeProperties::Id, uint32_t>, 4> order;
  order.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::optional<NodeProperties::Id> held = node.properties().key_id(keys[i]);
    order.emplace_back(held ? *held : key_symbols().intern(keys[i]), static_cast<uint32_t>(i));
  }
  if (order.size() > 1) {
    const SymbolTable& symbols = key_symbols();
    std::stable_sort(order.begin(), order.end(),
                     [&](const auto& a, const auto& b) { return symbols.text(a.first) < symbols.text(b.first); });
    // The last of each run of one key wins.
    size_t kept = 0;
    for (size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
      order[kept++] = order[i];
    }
    order.resize(kept);
  }
  absl::InlinedVector<NodeProperties::Id, 4> ids;
  absl::InlinedVector<PropertyValue, 4> written;
  absl::InlinedVector<std::optional<PropertyValue>, 4> previous(order.size());
  ids.reserve(order.size());
  written.reserve(order.size());
  for (const auto& [id, at] : order) {
    ids.push_back(id);
    written.push_back(std::move(values[at]));
  }
  // The record, then its upkeep; the replay of the entries takes back what
  // part of it is made.
  node.mutable_properties().set_many(ids, std::span<PropertyValue>(written.data(), written.size()),
                                     std::span<std::optional<PropertyValue>>(previous.data(), previous.size()));
  node.updated_at = now_millis();
  for (size_t i = 0; i < ids.size(); ++i) {
    written_property_upkeep(node, key_symbols().text(ids[i]), *node.properties().find(ids[i]), previous[i]);
  }
}

void GraphStore::erase_node_properties(Node& node, std::span<const std::string_view> keys) {
  // The keys the node holds, once each.
  absl::InlinedVector<NodeProperties::Id, 4> held;
  held.reserve(keys.size());
  for (std::string_view key : keys) {
    if (std::optional<NodeProperties::Id> id = node.properties().key_id(key)) held.push_back(*id);
  }
  if (held.empty()) return;
  if (held.size() > 1) {
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
  }
  note_change();
  record_vector_members(node.id);
  // Every entry first (the replay puts back a value still held in place),
  // then the record in one pass, then its upkeep key by key.
  for (NodeProperties::Id key : held) record_node_property(node, key_symbols().text(key));
  absl::InlinedVector<PropertyValue, 4> removed(held.size());
  node.mutable_properties().erase_many(held, std::span<PropertyValue>(removed.data(), removed.size()), keeping_room());
  node.updated_at = now_millis();
  const std::span<const NodeLabels::Id> labels = node.labels().ids();
  for (size_t i = 0; i < held.size(); ++i) {
    const std::string& key = key_symbols().text(held[i]);
    node_columns_.set(node.id.value, key, PropertyValue());
    unindex_value(labels, key, removed[i], node.id);
    if (vectors_in_play()) {
      for (NodeLabels::Id l : labels) vector_indexes_->remove_node(label_symbols().text(l), key, node.id, keeping_room());
    }
  }
}

void GraphStore::write_map_entries(Node& node, PropertyMap& properties) {
  std::vector<std::string_view> keys;
  std::vector<PropertyValue> values;
  keys.reserve(properties.size());
  values.reserve(properties.size());
  for (auto& [key, value] : properties) {
    if (value.is_null()) continue;
    keys.push_back(key);
    values.push_back(std::move(value));
  }
  write_node_properties(node, keys, values);
}

std::expected<void, GraphError> GraphStore::set_node_property(std::string_view graph, NodeId id,
                                                              std::string key, PropertyValue value) {
  Node* node = newest_node(id);
  if (node != nullptr) {
    if (auto ok = check_unique(id, node->labels(), key, value); !ok) return ok;
  }
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  (void)graph;
  write_node_property(*node, key, std::move(value));
  return {};
}

std::expected<void, GraphError> GraphStore::set_node_properties(std::string_view graph, NodeId id,
                                                                std::span<const std::string_view> keys,
                                                                std::span<PropertyValue> values) {
  Node* node = newest_node(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  for (size_t i = 0; i < keys.size(); ++i) {
    if (auto ok = check_unique(id, node->labels(), keys[i], values[i]); !ok) return ok;
  }
  (void)graph;
  write_node_properties(*node, keys, values);
  return {};
}

std::expected<std::optional<PropertyValue>, GraphError> GraphStore::remove_node_property(
    std::string_view graph, NodeId id, std::string_view key) {
  Node* node = newest_node(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  std::optional<PropertyValue> old;
  if (const PropertyValue* v = node->get_property(key)) old = *v;
  (void)graph;
  erase_node_property(*node, key);
  return old;
}

std::expected<void, GraphError> GraphStore::remove_node_properties(std::string_view graph, NodeId id,
                                                                   std::span<const std::string_view> keys) {
  Node* node = newest_node(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  (void)graph;
  erase_node_properties(*node, keys);
  return {};
}

std::expected<void, GraphError> GraphStore::replace_node_properties(std::string_view graph,
                                                                    NodeId id,
                                                                    PropertyMap properties) {
  Node* node = newest_node(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  for (const auto& [key, value] : properties) {
    if (value.is_null()) continue;
    if (auto ok = check_unique(id, node->labels(), key, value); !ok) return ok;
  }
  (void)graph;
  note_change();
  std::vector<std::string_view> old_keys;
  old_keys.reserve(node->properties().size());
  for (const auto& [key, value] : node->properties()) old_keys.push_back(key);
  erase_node_properties(*node, old_keys);
  write_map_entries(*node, properties);
  reserve_undo({.entries = 1});
  if (first_change(UndoLog::Kind::NodeTouched, id.value, 0)) {
    record(UndoLog::Kind::NodeTouched, id.value, false, 0, node->updated_at);
  }
  node->updated_at = now_millis();
  return {};
}

std::expected<void, GraphError> GraphStore::merge_node_properties(std::string_view graph, NodeId id,
                                                                  PropertyMap properties) {
  Node* node = newest_node(id);
  if (node == nullptr) return std::unexpected(GraphError::node_not_found(id));
  for (const auto& [key, value] : properties) {
    if (value.is_null()) continue;
    if (auto ok = check_unique(id, node->labels(), key, value); !ok) return ok;
  }
  (void)graph;
  // The keys are distinct, so the removals may all come first, in one pass.
  std::vector<std::string_view> removals;
  for (const auto& [key, value] : properties) {
    if (value.is_null()) removals.push_back(key);
  }
  erase_node_properties(*node, removals);
  write_map_entries(*node, properties);
  return {};
}

// -------------------------------------------------------- relationships

EdgeTypeEntry& GraphStore::type_entry(std::string_view type) {
  // Relationships tend to come in runs of a few types.
  auto text_of = [](const EdgeTypeEntry* e) -> const std::string& { return e->type.name(); };
  if (EdgeTypeEntry* const* recent = recent_type_entries_.find(type, text_of)) return **recent;
  auto it = edge_type_index_.find(type);
  if (it == edge_type_index_.end()) {
    // The entry's record first, with its text.
    std::string text;
    if (undo_depth_ != 0) {
      reserve_undo({.entries = 1, .texts = 1});
      text = std::string(type);
    }
    // The index may move its entries as it grows.
    recent_type_entries_.clear();
    it = edge_type_index_.emplace(std::string(type), EdgeTypeEntry{EdgeType(std::string(type)), {}}).first;
    if (undo_depth_ != 0) {
      undo_log_.texts.push_back(std::move(text));
      record(UndoLog::Kind::NewType, 0);
    }
  }
  recent_type_entries_.add(&it->second);
  return it->second;
}

// Both ends of a relationship are random places in memory, and so are their
// adjacency blocks and catalog counts: everything is asked for before it is
// read, so that the loads overlap instead of following one another. Each
// step reads only what the step before asked for: the first needs the ids,
// the second the node slots, the third the block directories of long
// lists.
void GraphStore::prefetch_ends(NodeId source, NodeId target) const {
  for (const NodeSlot* slot : {node_slot(source), node_slot(target)}) {
    if (slot != nullptr) prefetch_range(slot, sizeof(NodeSlot));  // the record and both lists
  }
  catalog_.prefetch_nodes(source, target);
}

void GraphStore::prefetch_records(NodeId source, NodeId target) const {
  for (const NodeSlot* slot : {node_slot(source), node_slot(target)}) {
    if (slot != nullptr) prefetch_line(slot);  // the record's id and version
  }
}

void GraphStore::prefetch_lists(NodeId source, NodeId target) const {
  const NodeSlot* s = node_slot(source);
  const NodeSlot* t = node_slot(target);
  if (s == nullptr || t == nullptr) return;
  s->out.prefetch_start();
  t->in.prefetch_start();
  catalog_.prefetch_pairs(source, target);
}

void GraphStore::prefetch_blocks(NodeId source, NodeId target) const {
  const NodeSlot* s = node_slot(source);
  const NodeSlot* t = node_slot(target);
  if (s == nullptr || t == nullptr) return;
  s->out.prefetch_block(target.value);
  t->in.prefetch_block(source.value);
}

std::expected<void, GraphError> GraphStore::check_ends(NodeId source, NodeId target) const {
  if (get_node(source) == nullptr) return std::unexpected(GraphError::invalid_edge_source(source));
  if (get_node(target) == nullptr) return std::unexpected(GraphError::invalid_edge_target(target));
  return {};
}

EdgeId GraphStore::insert_edge_record(NodeId source, NodeId target, std::string_view type,
                                      int64_t created) {
  note_change();
  const NodeSlot& src_slot = nodes_[source.value];
  const NodeSlot& tgt_slot = nodes_[target.value];
  // Everything that may fail comes first (the entry's room, the type, the
  // slot, the catalog's triples and the type index's place for the id);
  // then the record, its count and its entry, which cannot fail.
  reserve_undo({.entries = 1});
  EdgeTypeEntry& entry = type_entry(type);
  const bool reused = !free_edge_ids_.empty();
  const EdgeId id = reused ? EdgeId{free_edge_ids_.back()} : EdgeId{next_edge_id_};
  if (id.value >= edges_.size()) edges_.grow_to(id.value + 1);
  Edge edge(id, source, target, entry.type, created);
  edge.version = current_version_;
  const std::span<const NodeLabels::Id> src_labels = src_slot.versions.newest()->labels().ids();
  const std::span<const NodeLabels::Id> tgt_labels = tgt_slot.versions.newest()->labels().ids();
  catalog_.prepare_edge(source, src_labels, entry.type.name(), target, tgt_labels);
  entry.ids.insert(id);
  const EdgeId taken = allocate_edge_id();
  assert(taken == id);
  (void)taken;
  EdgeSlot& slot = edges_[id.value];
  slot.push(std::move(edge));
  slot.lives().bump();
  ++edge_records_;
  catalog_.record_edge_created(source, src_labels, entry.type.name(), target, tgt_labels);
  // Its adjacency entries follow at once (insert_edge_entries); the replay
  // takes back what part of them was made.
  record_created(UndoLog::Kind::EdgeCreated, id.value, reused);
  return id;
}

void GraphStore::insert_edge_entries(NodeId source, NodeId target, EdgeId id) {
  nodes_[source.value].out.insert_sorted({target, id}, adjacency_arena_);
  nodes_[target.value].in.insert_sorted({source, id}, adjacency_arena_);
}

std::expected<EdgeId, GraphError> GraphStore::create_edge(NodeId source, NodeId target,
                                                          std::string_view type) {
  prefetch_ends(source, target);
  if (auto ok = check_ends(source, target); !ok) return std::unexpected(ok.error());
  prefetch_lists(source, target);
  // The record's writes give the lists' directories time to come before
  // the search for each list's block.
  const EdgeId id = insert_edge_record(source, target, type, now_millis());
  prefetch_blocks(source, target);
  insert_edge_entries(source, target, id);
  return id;
}

std::expected<std::vector<EdgeId>, GraphError> GraphStore::create_edges(
    std::span<const NewEdge> edges) {
  // How far ahead of the relationship being written the prefetch steps
  // run.
  constexpr size_t kEndsAhead = 16;
  constexpr size_t kListsAhead = 8;
  constexpr size_t kBlocksAhead = 4;
  const size_t n = edges.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kEndsAhead < n) prefetch_records(edges[i + kEndsAhead].source, edges[i + kEndsAhead].target);
    if (auto ok = check_ends(edges[i].source, edges[i].target); !ok) return std::unexpected(ok.error());
  }
  std::vector<EdgeId> ids;
  ids.reserve(n);
  const int64_t created = now_millis();
  for (size_t i = 0; i < n; ++i) {
    if (i + kEndsAhead < n) prefetch_ends(edges[i + kEndsAhead].source, edges[i + kEndsAhead].target);
    if (i + kListsAhead < n) prefetch_lists(edges[i + kListsAhead].source, edges[i + kListsAhead].target);
    if (i + kBlocksAhead < n) prefetch_blocks(edges[i + kBlocksAhead].source, edges[i + kBlocksAhead].target);
    ids.push_back(insert_edge_record(edges[i].source, edges[i].target, edges[i].type, created));
    insert_edge_entries(edges[i].source, edges[i].target, ids.back());
    if (edges[i].properties != nullptr && !edges[i].properties->empty()) {
      write_new_edge_properties(ids.back(), PropertyMap(*edges[i].properties));
    }
  }
  return ids;
}

void GraphStore::write_new_edge_properties(EdgeId id, PropertyMap&& properties) {
  if (properties.empty()) return;
  Edge& edge = *newest_edge(id);
  for (auto& [key, value] : properties) {
    if (value.is_null()) continue;
    // The record first: taking the record back clears the columns of its
    // keys.
    edge.properties.insert_or_assign(key, value);
    reserve_undo({.entries = 1});
    record_columns_replaced(edge_columns_.set(id.value, key, std::move(value)), true);
  }
}

std::expected<EdgeId, GraphError> GraphStore::create_edge_with(NodeId source, NodeId target,
                                                               const EdgeType& type,
                                                               PropertyMap properties) {
  auto id = create_edge(source, target, type);
  if (!id) return id;
  write_new_edge_properties(*id, std::move(properties));
  return id;
}

Edge GraphStore::remove_edge_record(EdgeId id) {
  const Edge& stored = *newest_edge(id);
  reserve_undo({.entries = 1, .edges = 1, .cells = stored.properties.size()});
  reserve_freed_id(false);
  // The record the caller gets; the one taken goes to the log.
  Edge copy = stored;
  const uint32_t cells = undo_depth_ != 0 ? record_cells(stored) : 0;
  Edge removed = take_edge_record(id);
  free_edge_id(id);
  if (undo_depth_ != 0) {
    undo_log_.edges.push_back(std::move(removed));
    record(UndoLog::Kind::EdgeDeleted, id.value, false, cells);
  }
  return copy;
}

Edge GraphStore::take_edge_record(EdgeId id) {
  note_change();
  EdgeSlot& slot = edges_[id.value];
  Edge removed = slot.pop_newest();
  slot.lives().bump();
  --edge_records_;
  // Each step takes back only what it finds, so that a relationship whose
  // adjacency was made in part goes whole; nothing allocates while the
  // room is kept.
  const bool keep = keeping_room();
  if (auto it = edge_type_index_.find(removed.edge_type.name()); it != edge_type_index_.end()) {
    it->second.ids.erase(id, keep);
  }
  if (NodeSlot* s = node_slot(removed.source)) s->out.erase_edge(removed.target, id, adjacency_arena_, keep);
  if (NodeSlot* t = node_slot(removed.target)) t->in.erase_edge(removed.source, id, adjacency_arena_, keep);
  for (const auto& [key, value] : removed.properties) edge_columns_.set(id.value, key, PropertyValue());
  static const NodeLabels kNoLabels;
  const Node* src = get_node(removed.source);
  const Node* tgt = get_node(removed.target);
  catalog_.record_edge_deleted(removed.source, src ? src->labels() : kNoLabels,
                               removed.edge_type.name(), removed.target,
                               tgt ? tgt->labels() : kNoLabels);
  return removed;
}

std::expected<Edge, GraphError> GraphStore::delete_edge(EdgeId id) {
  if (newest_edge(id) == nullptr) return std::unexpected(GraphError::edge_not_found(id));
  return remove_edge_record(id);
}

void GraphStore::record_edge_property(Edge& edge, std::string_view key, bool removing) {
  (void)removing;
  if (undo_depth_ == 0) return;
  reserve_undo({.entries = 1, .values = 1});
  const uint32_t symbol = key_symbols().intern(key);
  // A relationship whose whole map is recorded in the scope needs no more.
  if (recorded_in_scope(UndoLog::Kind::EdgeProperties, edge.id.value, 0)) return;
  if (!first_change(UndoLog::Kind::EdgeProperty, edge.id.value, symbol)) return;
  forget_whole_map(edge.id);
  const bool cell = edge_columns_.hold_for_return(edge.id.value, key);
  const PropertyValue* old = edge.get_property(key);
  if (old != nullptr) undo_log_.values.push_back(*old);
  record(UndoLog::Kind::EdgeProperty, edge.id.value, old != nullptr, symbol, 0, cell);
}

std::expected<void, GraphError> GraphStore::set_edge_property(EdgeId id, std::string key,
                                                              PropertyValue value) {
  Edge* edge = newest_edge(id);
  if (edge == nullptr) return std::unexpected(GraphError::edge_not_found(id));
  note_change();
  record_edge_property(*edge, key, false);
  reserve_undo({.entries = 1});
  const size_t replaced = edge_columns_.set(id.value, key, value);
  record_columns_replaced(replaced, true);
  edge->properties.insert_or_assign(std::move(key), std::move(value));
  return {};
}

std::expected<std::optional<PropertyValue>, GraphError> GraphStore::remove_edge_property(
    EdgeId id, std::string_view key) {
  Edge* edge = newest_edge(id);
  if (edge == nullptr) return std::unexpected(GraphError::edge_not_found(id));
  const PropertyValue* value = edge->get_property(key);
  if (value == nullptr) return std::optional<PropertyValue>();
  std::optional<PropertyValue> old = *value;
  note_change();
  // A removal records its entry whole (the key's text and value go to the
  // log, so that putting it back allocates nothing), unless the map is
  // recorded whole; a later write of the key records again.
  bool recorded = false;
  uint32_t symbol = 0;
  bool cell = false;
  if (undo_depth_ != 0 && !recorded_in_scope(UndoLog::Kind::EdgeProperties, id.value, 0)) {
    reserve_undo({.entries = 1, .edge_entries = 1});
    symbol = key_symbols().intern(key);
    cell = edge_columns_.hold_for_return(id.value, key);
    recorded = true;
  }
  std::optional<std::pair<std::string, PropertyValue>> entry = edge->properties.extract(key, keeping_room());
  if (recorded) {
    undo_log_.edge_entries.push_back(std::move(*entry));
    record(UndoLog::Kind::EdgePropertyRemoved, id.value, true, symbol, 0, cell);
    forget_change(UndoLog::Kind::EdgeProperty, id.value, symbol);
    forget_whole_map(id);
  }
  edge_columns_.set(id.value, key, PropertyValue());
  return old;
}

void GraphStore::record_edge_properties(const Edge& edge) {
  if (undo_depth_ == 0) return;
  reserve_undo({.entries = 1, .maps = 1, .cells = edge.properties.size()});
  if (!first_change(UndoLog::Kind::EdgeProperties, edge.id.value, 0)) return;
  // With the room of the entries removed earlier in the scope, which their
  // replay puts back into the map restored from this copy.
  LazyPropertyMap before = edge.properties.copy_with_room();
  const uint32_t cells = record_cells(edge);
  undo_log_.maps.push_back(std::move(before));
  record(UndoLog::Kind::EdgeProperties, edge.id.value, false, cells);
  // The map's changes are covered now; when an inner scope's entry about
  // one key makes them recorded key by key again (forget_whole_map), the
  // keys' earlier records no longer tell their story: the keys held now
  // are recorded again.
  for (const auto& [key, value] : edge.properties) {
    if (const std::optional<uint32_t> symbol = key_symbols().find(key)) {
      forget_change(UndoLog::Kind::EdgeProperty, edge.id.value, *symbol);
    }
  }
}

std::expected<void, GraphError> GraphStore::replace_edge_properties(EdgeId id,
                                                                    PropertyMap properties) {
  Edge* edge = newest_edge(id);
  if (edge == nullptr) return std::unexpected(GraphError::edge_not_found(id));
  note_change();
  record_edge_properties(*edge);
  for (const auto& [key, value] : edge->properties) edge_columns_.set(id.value, key, PropertyValue());
  edge->properties.clear();
  for (auto& [key, value] : properties) {
    if (value.is_null()) continue;
    edge->properties.insert_or_assign(key, value);
    reserve_undo({.entries = 1});
    record_columns_replaced(edge_columns_.set(id.value, key, std::move(value)), true);
  }
  return {};
}

std::expected<void, GraphError> GraphStore::merge_edge_properties(EdgeId id,
                                                                  PropertyMap properties) {
  Edge* edge = newest_edge(id);
  if (edge == nullptr) return std::unexpected(GraphError::edge_not_found(id));
  note_change();
  record_edge_properties(*edge);
  for (auto& [key, value] : properties) {
    if (value.is_null()) {
      edge->properties.erase(key);
      edge_columns_.set(id.value, key, PropertyValue());
    } else {
      edge->properties.insert_or_assign(key, value);
      reserve_undo({.entries = 1});
      record_columns_replaced(edge_columns_.set(id.value, key, std::move(value)), true);
    }
  }
  return {};
}

// -------------------------------------------------------------- lookups

const Node* GraphStore::get_node(NodeId id) const {
  const NodeSlot* s = node_slot(id);
  return s ? s->versions.visible(current_version_) : nullptr;
}

const Edge* GraphStore::get_edge(EdgeId id) const {
  return id.value < edges_.size() ? edges_[id.value].visible(current_version_) : nullptr;
}

std::optional<EdgeId> GraphStore::find_edge(NodeId source, NodeId target,
                                            std::optional<std::string_view> type) const {
  const NodeSlot* s = node_slot(source);
  const NodeSlot* t = node_slot(target);
  if (s == nullptr || t == nullptr) return std::nullopt;
  const bool use_incoming = t->in.size() < s->out.size();
  const AdjList& list = use_incoming ? t->in : s->out;
  const uint64_t wanted = use_incoming ? source.value : target.value;
  const AdjRange entries = list.entries();
  for (auto it = list.find_first(wanted); it != entries.end() && (*it).neighbour.value == wanted;
       ++it) {
    const Edge* e = get_edge((*it).edge);
    if (e == nullptr || e->source != source || e->target != target) continue;
    if (type && e->edge_type.name() != *type) continue;
    return e->id;
  }
  return std::nullopt;
}

std::vector<const Node*> GraphStore::nodes_by_label(std::string_view label) const {
  std::vector<const Node*> out;
  auto it = label_index_.find(label);
  if (it == label_index_.end()) return out;
  out.reserve(it->second.size());
  it->second.for_each([&](NodeId id) {
    if (const Node* n = get_node(id)) out.push_back(n);
  });
  return out;
}

std::vector<NodeId> GraphStore::node_ids_by_label(std::string_view label) const {
  std::vector<NodeId> out;
  auto it = label_index_.find(label);
  if (it == label_index_.end()) return out;
  // The index holds exactly the live nodes carrying the label, so the ids
  // need no record read.
  out.reserve(it->second.size());
  it->second.for_each([&](NodeId id) {
    assert(get_node(id) != nullptr);
    out.push_back(id);
  });
  return out;
}

std::vector<const Edge*> GraphStore::edges_by_type(std::string_view type) const {
  std::vector<const Edge*> out;
  auto it = edge_type_index_.find(type);
  if (it == edge_type_index_.end()) return out;
  out.reserve(it->second.ids.size());
  it->second.ids.for_each([&](EdgeId id) {
    if (const Edge* e = get_edge(id)) out.push_back(e);
  });
  return out;
}

std::vector<const Node*> GraphStore::all_nodes() const {
  std::vector<const Node*> out;
  out.reserve(node_records_);
  for (uint64_t i = 1; i < nodes_.size(); ++i) {
    for (const Node& n : nodes_[i].versions.records()) out.push_back(&n);
  }
  return out;
}

std::vector<const Edge*> GraphStore::all_edges() const {
  std::vector<const Edge*> out;
  out.reserve(edge_records_);
  for (uint64_t i = 1; i < edges_.size(); ++i) {
    for (const Edge& e : edges_[i].records()) out.push_back(&e);
  }
  return out;
}

uint64_t GraphStore::label_node_count(std::string_view label) const {
  auto it = label_index_.find(label);
  return it == label_index_.end() ? 0 : it->second.size();
}

uint64_t GraphStore::type_edge_count(std::string_view type) const {
  auto it = edge_type_index_.find(type);
  return it == edge_type_index_.end() ? 0 : it->second.ids.size();
}

const DenseIdSet<EdgeId>* GraphStore::type_edge_ids(std::string_view type) const {
  auto it = edge_type_index_.find(type);
  return it == edge_type_index_.end() ? nullptr : &it->second.ids;
}

std::vector<const Edge*> GraphStore::adjacency_edges(const AdjRange& entries) const {
  std::vector<const Edge*> out;
  out.reserve(entries.size());
  for (const AdjEntry& entry : entries) {
    if (const Edge* e = get_edge(entry.edge)) out.push_back(e);
  }
  return out;
}

std::span<const Node> GraphStore::node_versions(NodeId id) const {
  const NodeSlot* s = node_slot(id);
  return s ? s->versions.records() : std::span<const Node>();
}

std::span<const Edge> GraphStore::edge_versions(EdgeId id) const {
  return id.value < edges_.size() ? edges_[id.value].records() : std::span<const Edge>();
}

// ---------------------------------------------------------------- clear

void GraphStore::clear() {
  note_change();
  advance_schema_epoch();
  nodes_.clear();
  edges_.clear();
  adjacency_arena_.clear();
  nodes_.reserve_pages(kInitialNodeSlots);
  edges_.reserve_pages(kInitialEdgeSlots);
  free_node_ids_.clear();
  free_edge_ids_.clear();
  held_node_ids_.clear();
  held_edge_ids_.clear();
  undo_log_.clear();
  recorded_.clear(0);
  label_index_.clear();
  label_ranks_.clear();
  labels_met_ = 0;
  edge_type_index_.clear();
  recent_type_entries_.clear();
  vector_indexes_ = std::make_shared<VectorIndexManager>();
  property_indexes_ = std::make_shared<IndexManager>();
  node_columns_ = ColumnStore();
  edge_columns_ = ColumnStore();
  // An open scope goes on keeping the room (of what comes after).
  if (undo_depth_ != 0) {
    node_columns_.set_room(ColumnRoom::Keep);
    edge_columns_.set_room(ColumnRoom::Keep);
  }
  next_node_id_ = 1;
  next_edge_id_ = 1;
  node_records_ = 0;
  edge_records_ = 0;
  catalog_.clear();
}

size_t GraphStore::approximate_table_bytes() const {
  TableBytes t = table_bytes();
  return t.node_slots + t.edge_slots + t.adjacency + t.label_index + t.type_index + t.free_lists;
}

GraphStore::TableBytes GraphStore::table_bytes() const {
  TableBytes t;
  t.node_slots = nodes_.bytes_reserved();
  t.edge_slots = edges_.bytes_reserved();
  for (uint64_t i = 1; i < nodes_.size(); ++i) {
    t.adjacency += nodes_[i].out.heap_bytes() + nodes_[i].in.heap_bytes();
    t.adjacency_entries += nodes_[i].out.size() + nodes_[i].in.size();
  }
  for (const auto& [label, ids] : label_index_) t.label_index += ids.bytes();
  for (const auto& [type, entry] : edge_type_index_) {
    t.type_index += entry.ids.bytes();
  }
  t.free_lists = (free_node_ids_.capacity() + free_edge_ids_.capacity() +
                  held_node_ids_.capacity() + held_edge_ids_.capacity()) *
                 sizeof(uint64_t);
  return t;
}

}  // namespace kestravel
