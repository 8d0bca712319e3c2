// GraphStore: the in-memory graph of one client. Node and relationship
// records in per-id version lists, adjacency lists sorted by neighbour id,
// label and relationship-type indexes, reused ids, and the upkeep of the
// catalog, the column stores, the property indexes (with unique checks) and
// the vector indexes.
//
// Every change to a stored record goes through an operation of this class,
// and each operation does the full upkeep; records are handed out read-only.
// Every check of an operation comes before its first change: an operation
// that reports a GraphError has changed nothing. While an undo scope is
// open (open_undo(); the write executor opens one per statement), the
// operations also record their changes so that the scope can take them all
// back.
//
// The store has no lock of its own: the client's reader-writer lock guards
// it (writers exclusive, readers shared). The index managers carry their own
// locks.
//
// Labels. A stored node lists its labels in the order its graph first met
// them (the first time any node of the store got the label, in a statement
// later rolled back too; among the labels of one new node, in the order
// written), whatever order they were written in for this node: nodes with
// equal label sets list them alike. clear() forgets that order.
//
// Ids. A deleted record's id is free for reuse, most recently freed first.
// While a FreedIdHold is open (hold_freed_ids(); the write executor opens one
// per statement), freed ids are held back instead: no creation reuses them,
// and when the outermost hold closes they join the free lists in the order
// they were freed, so the order of reuse across statements is the same as
// without a hold.
//
// How long what the store hands out stays valid. Every rule below assumes
// the client's lock is held: readers' pointers, ranges and handles are valid
// only while their shared lock is; nothing survives clear() (records,
// ranges, handles and references into the indexes all point into freed
// memory afterwards).
//   - Records (const Node* / const Edge* from get_node, get_edge,
//     nodes_by_label, edges_by_type, all_nodes, all_edges, adjacency_edges,
//     for_each_node, for_each_edge; the spans of node_versions,
//     edge_versions): valid until the record is deleted (delete_node,
//     delete_edge, or delete_node of either end of a relationship). Creating
//     other records never moves a record. Writes to the record itself
//     (labels, properties) change it in place: the pointer stays valid and
//     shows the new state. After the deletion the pointer must not be read:
//     the slot holds no record until the id is reused, and then it shows the
//     new record. AddressSanitizer builds report a read in between of
//     anything past the record's id (that memory is poisoned until the id
//     is reused). An operator that writes
//     keeps ids or handles in its rows, not record pointers, and looks the
//     record up again after a write that may have deleted it.
//   - Parts of a record (a reference to its label set, its property map, a
//     value or key in it, its relationship type's text): valid until the
//     next change to that part of that record (any label change for labels,
//     any property write for properties), its deletion, or clear(). A copy
//     of an EdgeType handle stays valid on its own.
//   - Ids (NodeId, EdgeId; a row's node or relationship id): name their
//     record until it is deleted, then nothing until the id is reused. An
//     id freed while a hold is open is not reused before the outermost hold
//     closes, so within one write statement a deleted id reads as deleted
//     (get_node returns nullptr) whatever the statement creates after the
//     deletion; an id freed outside any hold may go to the very next
//     creation. An id must not be kept past the hold (the statement) in
//     which its record may have been deleted.
//   - Handles (NodeHandle, EdgeHandle from node_handle, edge_handle): an id
//     with, in debug builds, the life of the id it was taken in. Reading
//     through a handle (get_node(handle), get_edge(handle)) gives the record
//     while it lives and nullptr once it is deleted; in debug builds it
//     stops the program when the id has been given to a new record since the
//     handle was taken (a stale row). In release builds a handle is the id
//     alone and the read is get_node(id).
//   - Adjacency ranges (AdjRange from outgoing, incoming, and its iterators):
//     valid until the list changes. outgoing(n) changes when a relationship
//     leaving n is created or deleted, incoming(n) when one arriving at n
//     is; deleting a node deletes its relationships, and so changes the
//     lists of every neighbour. Any change counts, wherever it lands in the
//     list: an insertion can move, widen or split the blocks a range points
//     into. Debug builds stop the program when a range or iterator is used
//     after its list changed. Rule for operators: materialise (to_vector(),
//     or collect the ids) before writing into what is being read; a write
//     that creates or deletes relationships at a node whose list a running
//     scan reads goes after the scan, or the scan's rows are collected first.
//   - Label and type indexes (label_index(), edge_type_index()): the
//     references to the maps are valid for the store's life; iterators and
//     references to their entries and id sets are valid until the next
//     creation or deletion of a node or relationship, the next label change,
//     or clear(). The vectors of nodes_by_label and edges_by_type belong to
//     the caller (their pointers follow the record rule). free_node_ids()
//     and free_edge_ids() show the lists until the next write.
//   - Index handles: property_indexes() and vector_indexes() are shared
//     handles; a copy keeps its manager alive across clear(), which gives
//     the store new, empty managers (the references returned are to the
//     store's handles, which clear() replaces). What the managers hand out
//     follows their own headers.
//   - catalog(), node_columns(), edge_columns(): references valid for the
//     store's life; their contents change with every write and clear()
//     empties them in place (column pointers follow storage/columnar.h).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/catalog.h"
#include "graph/dense_id_set.h"
#include "graph/edge.h"
#include "graph/firm_hash_map.h"
#include "graph/graph_error.h"
#include "graph/ids.h"
#include "graph/node.h"
#include "graph/property.h"
#include "graph/recent.h"
#include "graph/slots.h"
#include "graph/statistics.h"
#include "graph/storage/columnar.h"
#include "graph/undo_log.h"
#include "index/manager.h"
#include "vector/manager.h"

namespace kestravel {

// Mixes an id so that dense ids spread over hash buckets.
struct IdHash {
  static size_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<size_t>(x);
  }
  size_t operator()(NodeId id) const { return mix(id.value); }
  size_t operator()(EdgeId id) const { return mix(id.value); }
};

// Firm (graph/firm_hash_map.h): filled by statements as they run.
using EdgeIdSet = FirmHashSet<EdgeId, IdHash>;
// Label text to the ids of the nodes carrying it, kept in ascending id order
// (so that a label's scan reads the node records and columns in storage
// order); entries stay (possibly empty) until the store is cleared. Firm
// (graph/firm_hash_map.h), as the store's every table: a write that runs
// out of memory while it adds an entry leaves the table whole.
using LabelIndex = FirmHashMap<std::string, DenseIdSet<NodeId>, StringHash, std::equal_to<>>;
// One relationship type's entry: the handle every relationship of the type
// shares, and the ids of its relationships.
struct EdgeTypeEntry {
  EdgeType type;
  DenseIdSet<EdgeId> ids;
};
// Relationship type text to its entry; entries stay (possibly empty) until
// the store is cleared.
using EdgeTypeIndex = FirmHashMap<std::string, EdgeTypeEntry, StringHash, std::equal_to<>>;

// The slot of one node or relationship id: its record or nothing, in the
// record's own bytes. The store keeps one record per id (changes are made
// in place and a deleted id's slot is emptied before the id is used again),
// so the slot needs no list and no tag: an empty slot is all zero bytes,
// and a stored record never has id 0. Same reads as a version list.
template <typename T>
class RecordSlot {
 public:
  RecordSlot() noexcept = default;
  ~RecordSlot() { clear(); }
  RecordSlot(const RecordSlot&) = delete;
  RecordSlot& operator=(const RecordSlot&) = delete;

  bool empty() const noexcept {
    uint64_t id;
    std::memcpy(&id, bytes_ + kIdOffset, sizeof id);
    return id == 0;
  }
  T* newest() noexcept { return empty() ? nullptr : record(); }
  const T* newest() const noexcept { return empty() ? nullptr : record(); }
  // The record when its version is at most `version`.
  const T* visible(uint64_t version) const noexcept {
    const T* r = newest();
    return r != nullptr && r->version <= version ? r : nullptr;
  }
  T* visible(uint64_t version) noexcept {
    T* r = newest();
    return r != nullptr && r->version <= version ? r : nullptr;
  }
  std::span<const T> records() const noexcept {
    if (empty()) return {};
    return {record(), 1};
  }
  // Stores the record in the empty slot; its id is not 0.
  void push(T rec) {
    assert(rec.id.value != 0);
    clear();
    unpoison_record(bytes_ + kIdBytes, sizeof bytes_ - kIdBytes);
    new (bytes_) T(std::move(rec));
  }
  // Removes and returns the record; the slot must not be empty. The record's
  // memory past the id (which empty() reads) is poisoned until the next
  // push (see poison_record).
  T pop_newest() {
    T out(std::move(*record()));
    clear();
    poison_record(bytes_ + kIdBytes, sizeof bytes_ - kIdBytes);
    return out;
  }
  void clear() noexcept {
    if (empty()) return;
    record()->~T();
    std::memset(bytes_, 0, sizeof bytes_);
  }
  // The lives of the id (debug builds): see GraphStore's handles.
  DebugCounter& lives() noexcept { return lives_; }
  const DebugCounter& lives() const noexcept { return lives_; }

 private:
  // The record's id is its first field (records keep their fields in
  // declaration order; offsetof is only conditionally supported on records
  // that mix public and private fields, which GCC and Clang support).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static constexpr size_t kIdOffset = offsetof(T, id);
#pragma GCC diagnostic pop
  static_assert(sizeof(T::id) == sizeof(uint64_t));

  // The id leads the record, so the poisoned part is everything after it.
  static_assert(kIdOffset == 0);
  static constexpr size_t kIdBytes = sizeof(uint64_t);

  T* record() noexcept { return std::launder(reinterpret_cast<T*>(bytes_)); }
  const T* record() const noexcept { return std::launder(reinterpret_cast<const T*>(bytes_)); }

  alignas(T) unsigned char bytes_[sizeof(T)] = {};
  [[no_unique_address]] DebugCounter lives_;
};
using EdgeSlot = RecordSlot<Edge>;
#ifdef NDEBUG
static_assert(sizeof(EdgeSlot) == sizeof(Edge));
#endif

// An id together with the life of the id it was taken in. A slot counts the
// lives of its id in debug builds: the count goes up when a record is
// stored under the id and again when it is deleted, so it is odd while the
// id has a record and even while it is free. Release builds keep the id
// alone (8 bytes).
template <typename Id>
struct RecordHandle {
  Id id;
  [[no_unique_address]] DebugStamp life;
};
using NodeHandle = RecordHandle<NodeId>;
using EdgeHandle = RecordHandle<EdgeId>;
#ifdef NDEBUG
static_assert(sizeof(NodeHandle) == sizeof(NodeId));
#endif

class GraphStore;

// Tests: whether the calling thread replays a scope's changes to take them
// back (see GraphStore's undo; the close after it may try to allocate). The
// replay allocates nothing, so a test's allocation functions may fail every
// allocation made meanwhile. Debug builds only: release builds answer false.
bool rollback_running() noexcept;

// Holds the ids freed while it is open back from reuse; see GraphStore's
// ids. Made by GraphStore::hold_freed_ids(); closes when destroyed. Holds
// nest: only the outermost close gives the ids back. A hold may be moved
// (the moved-from one holds nothing) but not copied or assigned, and must
// not outlive its store (checked in debug builds).
class [[nodiscard]] FreedIdHold {
 public:
  FreedIdHold(FreedIdHold&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
  FreedIdHold(const FreedIdHold&) = delete;
  FreedIdHold& operator=(const FreedIdHold&) = delete;
  FreedIdHold& operator=(FreedIdHold&&) = delete;
  ~FreedIdHold();

 private:
  friend class GraphStore;
  explicit FreedIdHold(GraphStore& store) noexcept : store_(&store) {}

  GraphStore* store_;
};

// Takes back the changes of one write statement unless they are committed;
// see GraphStore's undo. Made by GraphStore::open_undo(); it also holds freed
// ids back (as a FreedIdHold) for as long as it is open. The scope closes
// once, in one of two ways: commit() keeps the changes; rollback(), or the
// scope's end without either (a failure value returned past it, or a C++
// exception such as std::bad_alloc unwinding through it), takes them back.
// Neither way throws or allocates. A scope may be moved (the moved-from one
// does nothing) but not copied or assigned, and must not outlive its store.
class [[nodiscard]] ChangeUndo {
 public:
  ChangeUndo(ChangeUndo&& other) noexcept
      : store_(std::exchange(other.store_, nullptr)),
        mark_(other.mark_),
        outer_mark_(other.outer_mark_),
        hold_(std::move(other.hold_)) {}
  ChangeUndo(const ChangeUndo&) = delete;
  ChangeUndo& operator=(const ChangeUndo&) = delete;
  ChangeUndo& operator=(ChangeUndo&&) = delete;
  // Rolls back unless the scope was closed.
  ~ChangeUndo();

  // Keeps every change made since the scope opened and closes the scope:
  // an outer scope takes the changes over; the outermost one forgets them.
  void commit() noexcept;
  // Takes back every change made since the scope opened, newest first, and
  // closes the scope. Never fails.
  void rollback() noexcept;

 private:
  friend class GraphStore;
  ChangeUndo(GraphStore& store, size_t mark, size_t outer_mark, FreedIdHold hold) noexcept
      : store_(&store), mark_(mark), outer_mark_(outer_mark), hold_(std::move(hold)) {}

  GraphStore* store_;
  size_t mark_;        // the log's size when the scope opened
  size_t outer_mark_;  // the enclosing scope's mark, the newest again once this one closes
  FreedIdHold hold_;
};

class GraphStore {
 public:
  // The graph name carried by the change event of create_node.
  static constexpr std::string_view kDefaultGraph = "default";

  GraphStore();
  ~GraphStore();
  GraphStore(const GraphStore&) = delete;
  GraphStore& operator=(const GraphStore&) = delete;

  // ---------------------------------------------------------------- nodes

  // A new node with the one label, or with no label when the text is empty.
  // Never fails. The id is the most recently freed one, else the next new id.
  NodeId create_node(const Label& label);
  NodeId create_node(std::string_view label) { return create_node(Label(std::string(label))); }
  // A new node without labels.
  NodeId create_node();
  // A new node with all its labels (empty texts skipped) and properties
  // (Null values skipped), checked against unique constraints first: on a
  // violation nothing is created.
  std::expected<NodeId, GraphError> create_node_with(std::string_view graph,
                                                     std::span<const Label> labels,
                                                     PropertyMap properties);
  // `count` new nodes that share their labels (empty texts skipped) and
  // their keys (distinct): node i holds values[i * keys.size() + k] (there
  // are count * keys.size() values) under keys[k],
  // Null values skipped; the values are moved from. The same records, ids,
  // checks, errors and upkeep as create_node_with called for each node in
  // turn until one fails: every node is checked first (against the unique
  // constraints, the nodes before it in the batch counted as stored), then
  // the nodes before the first refused one are created and its error is
  // returned. The column and index upkeep is done once for the nodes
  // created (one pass per key, one lock per index). The nodes share one
  // creation time, read once for the batch. The new ids, in order, are
  // appended to `ids`.
  std::expected<void, GraphError> create_nodes(std::string_view graph, std::span<const Label> labels,
                                               std::span<const std::string> keys, size_t count,
                                               std::span<PropertyValue> values, std::vector<NodeId>& ids);

  // Removes the node and all its relationships (outgoing first, then
  // incoming, in list order); the removed record, or NodeNotFound. The
  // freed ids (relationships first, in that order, then the node) are
  // reusable at once, or when the outermost open hold closes.
  std::expected<Node, GraphError> delete_node(std::string_view graph, NodeId id);

  // Adds a label (the empty text is ignored). A label the node already has
  // only refreshes updated_at. Fails with ConstraintViolation when another
  // node of the label holds one of the node's values under a unique
  // constraint of the label.
  std::expected<void, GraphError> add_label(std::string_view graph, NodeId id, Label label);
  // Adds the labels in order, as add_label each; the first that fails ends
  // it with its error, those before it added. The node's own list takes
  // them in one pass (see remove_labels).
  std::expected<void, GraphError> add_labels(std::string_view graph, NodeId id,
                                             std::span<const std::string_view> labels);
  // Removes a label; true when the node had it.
  std::expected<bool, GraphError> remove_label(std::string_view graph, NodeId id,
                                               std::string_view label);
  // Removes the labels, as remove_label each (those the node lacks, and
  // repeats, pass): the number removed. The node's own list loses them in
  // one pass, so that the time follows the labels named and the node's
  // labels, not their product, and so does the rollback's; a node with a
  // relationship to itself, whose catalog counts pair each label with the
  // others, loses them one at a time.
  std::expected<size_t, GraphError> remove_labels(std::string_view graph, NodeId id,
                                                  std::span<const std::string_view> labels);

  // Writes one property (Null is stored as a value). Fails with
  // ConstraintViolation when another node of a constrained label holds the
  // value, and with NodeNotFound.
  std::expected<void, GraphError> set_node_property(std::string_view graph, NodeId id,
                                                    std::string key, PropertyValue value);
  // Writes many properties as set_node_property does each in
  // turn, a key given twice keeping its last value: every key's unique
  // check first, in order, then the writes, in time linear in the keys and
  // the node's properties (and a sort of the keys).
  std::expected<void, GraphError> set_node_properties(std::string_view graph, NodeId id,
                                                      std::span<const std::string_view> keys,
                                                      std::span<PropertyValue> values);
  // Removes one property; the removed value, if any.
  std::expected<std::optional<PropertyValue>, GraphError> remove_node_property(
      std::string_view graph, NodeId id, std::string_view key);
  // Removes the properties under the keys (those the node lacks skipped);
  // the same changes as remove_node_property for each key in turn, in time
  // linear in the keys and the node's properties. NodeNotFound.
  std::expected<void, GraphError> remove_node_properties(std::string_view graph, NodeId id,
                                                         std::span<const std::string_view> keys);
  // SET n = map: the node keeps exactly the map's non-Null entries.
  std::expected<void, GraphError> replace_node_properties(std::string_view graph, NodeId id,
                                                          PropertyMap properties);
  // SET n += map: Null entries remove their key, the others are written.
  std::expected<void, GraphError> merge_node_properties(std::string_view graph, NodeId id,
                                                        PropertyMap properties);

  // -------------------------------------------------------- relationships

  // Fails with InvalidEdgeSource when the source does not exist (checked
  // first), then InvalidEdgeTarget.
  std::expected<EdgeId, GraphError> create_edge(NodeId source, NodeId target,
                                                std::string_view type);
  std::expected<EdgeId, GraphError> create_edge(NodeId source, NodeId target,
                                                const EdgeType& type) {
    return create_edge(source, target, std::string_view(type.name()));
  }
  std::expected<EdgeId, GraphError> create_edge(NodeId source, NodeId target, const char* type) {
    return create_edge(source, target, std::string_view(type));
  }
  // Creates the relationships in order, with the same ids, adjacency and
  // upkeep as create_edge (create_edge_with, when properties are given)
  // called for each in turn, but with the memory of later ones loaded while
  // earlier ones are written (bulk loading), and one creation time read for
  // all. Every end is checked first:
  // when one is missing, nothing is created and the error is the one
  // create_edge would give for the first such relationship. The properties
  // are copied (Null values skipped); the map must live until the call
  // returns, and several relationships may share it.
  struct NewEdge {
    NodeId source;
    NodeId target;
    std::string_view type;
    const PropertyMap* properties = nullptr;
  };
  std::expected<std::vector<EdgeId>, GraphError> create_edges(std::span<const NewEdge> edges);
  // create_edge, then the properties (Null values skipped).
  std::expected<EdgeId, GraphError> create_edge_with(NodeId source, NodeId target,
                                                     const EdgeType& type, PropertyMap properties);
  std::expected<Edge, GraphError> delete_edge(EdgeId id);

  std::expected<void, GraphError> set_edge_property(EdgeId id, std::string key,
                                                    PropertyValue value);
  std::expected<std::optional<PropertyValue>, GraphError> remove_edge_property(
      EdgeId id, std::string_view key);
  std::expected<void, GraphError> replace_edge_properties(EdgeId id, PropertyMap properties);
  std::expected<void, GraphError> merge_edge_properties(EdgeId id, PropertyMap properties);

  // ---------------------------------------------------------------- ids

  // Opens a hold on freed ids: until the outermost open hold closes, ids
  // freed by deletions are not reused; then they join the free lists in the
  // order they were freed (so the next creations take them most recently
  // freed first, as without a hold). The write executor opens one per
  // statement. clear() drops the held ids (ids restart at 1).
  FreedIdHold hold_freed_ids() {
    ++hold_depth_;
    return FreedIdHold(*this);
  }
  bool holding_freed_ids() const { return hold_depth_ != 0; }

  // ---------------------------------------------------------------- undo

  // Opens an undo scope (the write executor opens one per statement):
  // until it closes, every change made through the operations above is
  // recorded in the store's undo log with what is needed to take it back
  // (ids, old values, deleted records), and freed ids are held back. Scope
  // rules:
  //   - rollback(), or the scope's end without commit() (a failure value
  //     returned past it, or a C++ exception such as std::bad_alloc
  //     unwinding through it), replays the changes made since the scope
  //     opened, newest first, through the same record-level steps the
  //     operations use, so that the label and type indexes, property
  //     indexes and unique constraints, vector indexes, columns and catalog
  //     follow. Afterwards the records, their labels, properties and update
  //     times, the ids, the free lists and the next ids, the label and type
  //     index entries and the catalog's label entries are as they were when
  //     the scope opened. Deleted records come back under their ids (their
  //     ids leave the held ids again), created records go and their ids
  //     return to where they were taken from (the free list, or the next
  //     new id), so the order of id reuse is the one without the statement.
  //     A node is held by the same vector indexes as before, each with the
  //     very vector it had there (one a client added apart from the node's
  //     values included), and each vector index's graphs are the ones it
  //     had, so that every search answers as it did. What stays:
  //     change_count() has risen (derived data is remade), the slot tables
  //     keep their size, a relationship brought back among parallel
  //     relationships (same two ends, same direction) may sit at another
  //     place among them in the adjacency lists, and the order the graph met
  //     labels in keeps the labels the statement met first.
  //   - commit() keeps the changes and, when the scope is the outermost,
  //     empties the log.
  //   - Scopes nest: an inner scope's rollback takes back only its own
  //     changes; an inner commit leaves its changes to the outer scope.
  //     Scopes close in the reverse order of opening.
  //   - One entry per (record, property) per scope: the first write in a
  //     scope of a node's or a relationship's property, of a node's label
  //     and of a node's update time alone records the state before it; later
  //     writes of the same in the same scope record nothing, so a statement
  //     that sets one property a million times records one entry. An inner
  //     scope records again what its enclosing scopes recorded.
  //   - An operation that throws (std::bad_alloc) while a scope is open
  //     leaves what it changed to the scope: it records its entry before it
  //     changes anything the replay could not take back, and the replay
  //     takes back whatever part of it was made.
  //   - The rollback allocates nothing, so that it completes also when the
  //     memory has run out (often the very failure it takes back). While a
  //     scope is open, removals keep their room: index keys and id sets left
  //     empty, column, adjacency and property blocks, catalog triples, the
  //     points of vector indexes (only marked deleted, their graphs kept)
  //     all stay, so that putting back what was removed lands in the room it
  //     left; the rest of the replay only frees. As an entry records a
  //     value's first write alone, replaying entries one by one could hold
  //     more at once than the scope ever did: so node values, vector points
  //     and property index entries are taken out as the replay meets them
  //     and put back once it has met all (each growing back only to what
  //     it held), columns count the cells the replay may put back and keep
  //     room for them, and label removals are recorded each time (see
  //     undo_to). When the outermost scope
  //     closes, the room left empty is given back; the few steps of that
  //     which need memory (a column or adjacency list changing form) are
  //     left out when it cannot be had, and the structure stays correct.
  //   - Not recorded, and so not taken back: index, constraint and vector
  //     index creation and removal (they change the index managers
  //     directly, not through the store), direct vector index writes, and
  //     clear(), which also empties the log (a later rollback takes back
  //     only what came after it).
  // Reads record nothing, and neither does any operation while no scope is
  // open. The log's memory follows the number of changes (undo_log.h).
  ChangeUndo open_undo() {
    if (undo_depth_++ == 0) begin_keeping_room();
    const size_t outer_mark = run_floor_;
    run_floor_ = undo_log_.size();
    return ChangeUndo(*this, undo_log_.size(), outer_mark, hold_freed_ids());
  }
  bool recording_changes() const { return undo_depth_ != 0; }
  // Changes recorded by the open scopes.
  size_t recorded_changes() const { return undo_log_.size(); }

  // -------------------------------------------------------------- lookups

  // The visible record, or nullptr (unknown ids included).
  const Node* get_node(NodeId id) const;
  const Edge* get_edge(EdgeId id) const;

  // The id with the life it is in (debug builds); an id that has no slot yet
  // gets a handle that checks nothing.
  NodeHandle node_handle(NodeId id) const {
    const NodeSlot* s = node_slot(id);
    return {id, s ? DebugStamp(s->versions.lives()) : DebugStamp()};
  }
  EdgeHandle edge_handle(EdgeId id) const {
    return {id, id.value < edges_.size() ? DebugStamp(edges_[id.value].lives()) : DebugStamp()};
  }
  // The record while the handle's record lives, nullptr once it is deleted.
  // Debug builds stop the program when the id has been given to a new
  // record since the handle was taken.
  const Node* get_node(const NodeHandle& h) const {
    check_life(h.life, "node handle used after its id was given to a new record", h.id.value);
    return get_node(h.id);
  }
  const Edge* get_edge(const EdgeHandle& h) const {
    check_life(h.life, "relationship handle used after its id was given to a new record",
               h.id.value);
    return get_edge(h.id);
  }
  bool contains_node(NodeId id) const { return get_node(id) != nullptr; }
  bool contains_edge(EdgeId id) const { return get_edge(id) != nullptr; }

  // The first relationship from source to target (of the type, when given)
  // in adjacency order, searching the shorter of the two candidate lists.
  std::optional<EdgeId> find_edge(NodeId source, NodeId target,
                                  std::optional<std::string_view> type = std::nullopt) const;

  // Visible records of a label's (type's) ids, ascending id.
  std::vector<const Node*> nodes_by_label(std::string_view label) const;
  std::vector<const Edge*> edges_by_type(std::string_view type) const;
  // The ids of the nodes carrying the label, ascending (no record is read).
  std::vector<NodeId> node_ids_by_label(std::string_view label) const;
  // Every stored record, ascending id, oldest version first.
  std::vector<const Node*> all_nodes() const;
  std::vector<const Edge*> all_edges() const;

  // Calls f(const Node&) / f(const Edge&) for every visible record in
  // ascending id order, without building a list.
  template <typename F>
  void for_each_node(F&& f) const {
    for (uint64_t i = 1; i < nodes_.size(); ++i) {
      if (const Node* n = nodes_[i].versions.visible(current_version_)) f(*n);
    }
  }
  template <typename F>
  void for_each_edge(F&& f) const {
    for (uint64_t i = 1; i < edges_.size(); ++i) {
      if (const Edge* e = edges_[i].visible(current_version_)) f(*e);
    }
  }

  uint64_t node_count() const { return node_records_; }
  uint64_t edge_count() const { return edge_records_; }
  // Size of a label's (type's) id set; 0 for an unknown one.
  uint64_t label_node_count(std::string_view label) const;
  uint64_t type_edge_count(std::string_view type) const;
  // The ids of the type's relationships, ascending; nullptr when no
  // relationship of the type was ever stored. The pointer stays valid until
  // a new type is first used or the store is cleared; the set changes with
  // every relationship of the type created or deleted.
  const DenseIdSet<EdgeId>* type_edge_ids(std::string_view type) const;

  // A node's adjacency: (neighbour, relationship) pairs sorted by neighbour
  // id; every pair names a stored relationship (deleting one takes it out
  // of both lists); empty for an unknown id. Valid until the list changes (see the
  // rules at the top; checked in debug builds). Iterate it, or copy it with
  // to_vector(); a long list is not contiguous.
  AdjRange outgoing(NodeId id) const {
    const NodeSlot* s = node_slot(id);
    return s ? s->out.entries() : AdjRange();
  }
  AdjRange incoming(NodeId id) const {
    const NodeSlot* s = node_slot(id);
    return s ? s->in.entries() : AdjRange();
  }
  size_t out_degree(NodeId id) const { return outgoing(id).size(); }
  size_t in_degree(NodeId id) const { return incoming(id).size(); }
  // Visible records of the listed relationships, in list order; pairs
  // without one are skipped.
  std::vector<const Edge*> adjacency_edges(const AdjRange& entries) const;

  // Slot tables: one more than the highest id ever handed out (0 when none).
  uint64_t node_slot_count() const { return nodes_.size(); }
  uint64_t edge_slot_count() const { return edges_.size(); }
  // All versions of an id's records, oldest first; empty for unknown ids.
  std::span<const Node> node_versions(NodeId id) const;
  std::span<const Edge> edge_versions(EdgeId id) const;

  const LabelIndex& label_index() const { return label_index_; }
  const EdgeTypeIndex& edge_type_index() const { return edge_type_index_; }

  uint64_t current_version() const { return current_version_; }

  // Change counting, for caches of data derived from the store (the graph
  // views of the algorithm procedures). store_id() is a number no other
  // store object of the process has, so that a new store at a freed one's
  // address is never taken for it. change_count() goes up with every
  // operation that changes a record, the adjacency, the label or type
  // indexes or the columns (creations, deletions, label and property
  // writes, clear()); schema statements and vector index writes leave it.
  // Derived data made at (store_id, change_count) describes the store for
  // as long as both are unchanged.
  uint64_t store_id() const { return store_id_; }
  uint64_t change_count() const { return change_count_; }
  uint64_t next_node_id() const { return next_node_id_; }
  uint64_t next_edge_id() const { return next_edge_id_; }
  // Ids free for reuse, the next one last; ids held back by an open hold are
  // not among them.
  const std::vector<uint64_t>& free_node_ids() const { return free_node_ids_; }
  const std::vector<uint64_t>& free_edge_ids() const { return free_edge_ids_; }

  // ------------------------------------------------- owned subsystems

  // Shared handles: holders keep the managers alive across clear(), which
  // gives the store new, empty ones.
  const std::shared_ptr<IndexManager>& property_indexes() const { return property_indexes_; }
  const std::shared_ptr<VectorIndexManager>& vector_indexes() const { return vector_indexes_; }
  const GraphCatalog& catalog() const { return catalog_; }
  const ColumnStore& node_columns() const { return node_columns_; }
  const ColumnStore& edge_columns() const { return edge_columns_; }

  // ------------------------------------------------------ vector indexes

  // VectorIndexManager::create_index: an existing index with the same
  // dimensions and metric is kept, another refused ("already exists").
  std::expected<void, VectorIndexError> create_vector_index(std::string_view label,
                                                            std::string_view property,
                                                            uint64_t dimensions,
                                                            DistanceMetric metric);
  std::expected<VectorSearchResult, VectorIndexError> vector_search(std::string_view label,
                                                                    std::string_view property,
                                                                    std::span<const float> query,
                                                                    uint64_t k) const;

  // ------------------------------------------------------------- others

  // A snapshot of counts and per-(label, property) figures.
  GraphStatistics compute_statistics() const;

  // The upkeep of a new node, read from the stored record (no copy of its
  // labels and properties): its values into the columns, the property
  // indexes and unique constraints, and the vector indexes.
  void upkeep_created_node(const Node& node);
  // The same for stored nodes that share their labels: each key's column,
  // and each (label, key) pair's indexes, found and locked once.
  void upkeep_created_nodes(std::span<const NodeId> ids);

  // Removes everything: records, adjacency, free lists, label and type
  // indexes, columns, catalog; new empty index managers; ids restart at 1.
  void clear();

  // Approximate bytes held by the slot tables, adjacency and label and type
  // indexes (records' own heap parts excluded).
  size_t approximate_table_bytes() const;
  // The same, part by part.
  struct TableBytes {
    size_t node_slots = 0;
    size_t edge_slots = 0;
    size_t adjacency = 0;          // heap blocks of all adjacency lists
    size_t adjacency_entries = 0;  // entries stored in them
    size_t label_index = 0;
    size_t type_index = 0;
    size_t free_lists = 0;
  };
  TableBytes table_bytes() const;

 private:
  // 96 bytes aligned to 32, so that a slot always spans exactly two cache
  // lines: the record with its labels and both adjacency headers, which is
  // all that relationship creation reads.
  struct alignas(32) NodeSlot {
    // The slot also counts the lives of its id (debug builds; see
    // RecordHandle): release builds keep the layout above (checked below),
    // debug builds are larger.
    RecordSlot<Node> versions;
    AdjList out;
    AdjList in;
  };
#ifdef NDEBUG
  static_assert(sizeof(NodeSlot) == 96);
#endif

  NodeSlot* node_slot(NodeId id) {
    return id.value < nodes_.size() ? &nodes_[id.value] : nullptr;
  }
  const NodeSlot* node_slot(NodeId id) const {
    return id.value < nodes_.size() ? &nodes_[id.value] : nullptr;
  }
  EdgeSlot* edge_slot(EdgeId id) {
    return id.value < edges_.size() ? &edges_[id.value] : nullptr;
  }
  Node* visible_node(NodeId id) {
    NodeSlot* s = node_slot(id);
    return s ? s->versions.visible(current_version_) : nullptr;
  }
  Node* newest_node(NodeId id) {
    NodeSlot* s = node_slot(id);
    return s ? s->versions.newest() : nullptr;
  }
  Edge* newest_edge(EdgeId id) {
    EdgeSlot* s = edge_slot(id);
    return s ? s->newest() : nullptr;
  }

  // The steps of relationship creation: the three prefetch steps, the
  // checks of both ends, and the writes once the ends are known to exist:
  // the record with its type set and catalog counts, then its entries in
  // both ends' lists (always both, in this order: a relationship is only
  // complete with its entries).
  void prefetch_ends(NodeId source, NodeId target) const;
  // What the checks of both ends read, alone (the line of each record's id).
  void prefetch_records(NodeId source, NodeId target) const;
  void prefetch_lists(NodeId source, NodeId target) const;
  void prefetch_blocks(NodeId source, NodeId target) const;
  std::expected<void, GraphError> check_ends(NodeId source, NodeId target) const;
  EdgeId insert_edge_record(NodeId source, NodeId target, std::string_view type, int64_t created);
  // A new relationship's properties, Null values skipped (create_edge_with,
  // create_edges).
  void write_new_edge_properties(EdgeId id, PropertyMap&& properties);
  void insert_edge_entries(NodeId source, NodeId target, EdgeId id);

  NodeId allocate_node_id();
  EdgeId allocate_edge_id();
  // Frees the id of a record just deleted: to the free list, or held back
  // while a hold is open. Allocates nothing after reserve_freed_id (room for
  // one more node id, or relationship id).
  void reserve_freed_id(bool node);
  void free_node_id(NodeId id);
  void free_edge_id(EdgeId id);
  // Closes one hold; the outermost close moves the held ids to the free
  // lists.
  friend class FreedIdHold;
  void release_freed_ids() noexcept;
  // Stops the program (debug builds) when a record was stored under the
  // handle's id since the stamp was taken: an odd count is a life with a
  // record, so a stamp taken while the id had one allows one more move (the
  // deletion), a stamp taken while it was free none.
  static void check_life(const DebugStamp& life, const char* message, uint64_t id) {
    if (life.moves() > (life.seen() & 1)) [[unlikely]] debug_check_failed(message, id);
  }
  // Stores a fresh record under a newly allocated id; returns the record.
  Node& insert_node_record(Node node);

  // Undo (store_undo.cpp). The record-level steps shared by the operations
  // and the replay:
  //   index_label: the node's id in the label's index entry (made, and
  //   recorded as new, when missing) and the catalog's count, for an id the
  //   entry did not hold (true then); unindex_label the reverse, counting
  //   down only for an id the entry held.
  //   attach_label / detach_label: a label change of an existing node with
  //   its full upkeep (no checks); either is made whole or, when it throws,
  //   not at all. take_node_record / take_edge_record: removes a record with
  //   its full upkeep except the fate of its id (the node must have no
  //   relationships left), also one whose upkeep was made only in part;
  //   the operations then free the id, the replay gives it back.
  //   put_node_record / put_edge_record: stores a record taken before under
  //   its own id, with its full upkeep (the node's vector index points
  //   excepted: the replay restores them).
  // While a scope is open or the replay runs, these steps keep the room of
  // what they remove (see open_undo), and allocate nothing but to put back.
  bool keeping_room() const { return undo_depth_ != 0 || replaying_; }
  PropertyIndex::Removal index_removal() const {
    if (replaying_) return PropertyIndex::Removal::Replay;
    return undo_depth_ != 0 ? PropertyIndex::Removal::Keep : PropertyIndex::Removal::Free;
  }
  bool index_label(NodeId id, const std::string& label);
  // The label's index entry, made (and recorded as new while a scope is
  // open) when missing; index_label's first step. The reference lasts
  // until another label enters the index.
  DenseIdSet<NodeId>& label_entry(const std::string& label);
  void unindex_label(NodeId id, std::string_view label);
  void attach_label(Node& node, NodeLabels::Id label);
  void detach_label(Node& node, NodeLabels::Id label);
  // attach_label and detach_label but for the node's own list, which
  // changes later (or already did, for link_label): the steps of a label
  // change whose list change is made for many labels at once (only for a
  // node without a relationship to itself, whose catalog counts do not read
  // its list). link_label, too, is made whole or not at all.
  void link_label(Node& node, NodeLabels::Id label);
  void unlink_label(Node& node, NodeLabels::Id label);
  // Whether the label's index entry holds the node (as its list does, but
  // while a change of many labels is made).
  bool label_index_holds(NodeLabels::Id label, NodeId id) const;
  // Whether the node has a relationship to itself.
  bool has_self_relationship(NodeId id) const;
  // The replay of the LabelRemoved entries of one node that end at `at`
  // (those from `mark` on): their labels back into the node's list at once,
  // then each label's upkeep, newest first, as the replay of each entry
  // would make it. The first entry of the run: the replay goes on before
  // it.
  size_t undo_labels_removed(size_t mark, size_t at) noexcept;
  // The same for a run of LabelAdded entries: each label's upkeep taken
  // back, newest first, then the node's list loses them at once.
  size_t undo_labels_added(size_t mark, size_t at) noexcept;
  Node take_node_record(NodeId id);
  Edge take_edge_record(EdgeId id);
  void put_node_record(Node node);
  void put_edge_record(Edge edge);
  // The upkeep of one node value under each of the labels: into (out of)
  // the property indexes and unique constraints.
  void index_value(std::span<const NodeLabels::Id> labels, std::string_view key, const PropertyValue& value,
                   NodeId id);
  void unindex_value(std::span<const NodeLabels::Id> labels, std::string_view key, const PropertyValue& value,
                     NodeId id, PropertyIndex::Removal removal);
  void unindex_value(std::span<const NodeLabels::Id> labels, std::string_view key, const PropertyValue& value,
                     NodeId id) {
    unindex_value(labels, key, value, id, index_removal());
  }
  // The vector upkeep of one node value under each of the labels (writes
  // only, never the replay); throws std::bad_alloc when an index could not
  // get the memory for it.
  void update_vectors(std::span<const NodeLabels::Id> labels, std::string_view key, const PropertyValue& value,
                      NodeId id);
  // Whether vector upkeep is due: indexes exist (known for the whole scope
  // while one is open).
  bool vectors_in_play() const {
    return undo_depth_ != 0 || replaying_ ? vector_indexes_in_scope_ : vector_indexes_->has_indexes();
  }
  // Records which vector indexes hold the node, with its point there,
  // before the first change to it in the scope (while a scope is open and
  // vector indexes exist).
  void record_vector_members(NodeId id);
  // The catalog's counts of the node's relationships after the label was
  // added to (removed from) it: the triples naming the label on the node's
  // side. Made whole or not at all.
  void rerecord_edges(NodeId id, NodeLabels::Id label, bool added);
  // The keys of the record's values the columns hold, pushed to the log's
  // cells (room reserved); their number.
  uint32_t record_cells(const Node& node);
  uint32_t record_cells(const Edge& edge);
  // Room for what a change is about to record, while a scope is open; may
  // throw std::bad_alloc (before the change).
  void reserve_undo(const UndoLog::Room& room) {
    if (undo_depth_ != 0) undo_log_.reserve(room);
  }
  // Appends an entry while a scope is open (its room reserved).
  void record(UndoLog::Kind kind, uint64_t id, bool flag = false, uint32_t symbol = 0,
              int64_t time = 0, bool cell = false) {
    if (undo_depth_ != 0) undo_log_.entries.push_back({kind, flag, cell, false, symbol, id, time});
  }
  // A created record's entry: `reused` tells that its id came from the
  // free list. A new id right after the run of new ids the last entry
  // holds joins that run, unless a scope opened after that entry.
  void record_created(UndoLog::Kind kind, uint64_t id, bool reused) {
    if (undo_depth_ == 0) return;
    std::vector<UndoLog::Entry>& entries = undo_log_.entries;
    if (!reused && entries.size() > run_floor_) {
      UndoLog::Entry& last = entries.back();
      if (last.kind == kind && !last.flag && last.id + static_cast<uint64_t>(last.time) + 1 == id) {
        ++last.time;
        return;
      }
    }
    record(kind, id, reused);
  }
  // Whether a change of (id, what) of the kind is the first of its kind in
  // the newest scope, so that it is to be recorded: the entry recorded next
  // is then taken as its record. Call with the entry's room reserved, right
  // before recording it; may throw std::bad_alloc (before any change).
  bool first_change(UndoLog::Kind kind, uint64_t id, uint32_t what);
  // Whether the newest scope holds a record of (id, what) of the kind.
  bool recorded_in_scope(UndoLog::Kind kind, uint64_t id, uint32_t what) const;
  // Forgets the record of (id, what): the next change records again.
  void forget_change(UndoLog::Kind kind, uint64_t id, uint32_t what) noexcept;
  // The ColumnReplaced entries of columns a write set aside (their room
  // reserved).
  void record_columns_replaced(size_t count, bool relationships) {
    for (size_t i = 0; i < count; ++i) record(UndoLog::Kind::ColumnReplaced, 0, relationships);
  }
  // Replays and drops the entries past `mark`, newest first (the values
  // going back into the property and vector indexes once all are met).
  void undo_to(size_t mark) noexcept;
  // The replay of one property entry of a node, and of a label entry.
  // A node's property values, in two steps. As the replay meets an entry
  // (at `at`, its value `old` when it has one), the value now held goes out
  // of the indexes; the recorded value takes its place when the key is
  // held (or left a hole), else the key's value goes, leaving a hole in the
  // map (NodeProperties::take_in_place: no entry moves), or the entry is
  // deferred: once the replay ends, the first entry of each (node, key) in
  // the replayed part, if deferred, puts its value back after the map's
  // other entries, with its cell, and every map the replay changed is
  // settled once (holes dropped, key order restored), so that a replay of
  // many entries of one node costs time linear in them. Put back as met, a
  // key could come back beside keys written later (an entry records a
  // key's first write alone): more than the node ever held, beyond the room
  // its removals kept. Steps that read a whole map meanwhile (a label's
  // upkeep, a created record taken back) settle it first. `values`: those
  // of the replayed entries, the last in the log's values.
  void take_node_property(size_t at, PropertyValue* old) noexcept;
  void put_node_properties(size_t mark, size_t values) noexcept;
  // Whether a scope closed inside the outermost one: the log may then hold
  // more than one entry of a (node, key).
  bool inner_scopes_closed_ = false;
  void undo_label(const UndoLog::Entry& e) noexcept;
  // Vector points, in two steps: as the replay meets a node's entry, the
  // node's points go (dropping allocates nothing); once the replay ends,
  // the first entry of each node in the replayed part (at `at`) puts back
  // the points it recorded. Put back as met, an entry could restore a point
  // of a graph kept aside while a later node's point is live in the one
  // serving (an entry records a node's first change alone). `points`: those
  // of the replayed entries, the last in the log's points.
  void drop_vector_members(const UndoLog::Entry& e, size_t at) noexcept;
  void restore_vector_members(size_t mark, size_t points) noexcept;
  // The replay's use of recorded_ (whose entries no scope checks while it
  // runs): walking back, mark_replayed notes each entry of (id, what) met,
  // so the last noted is the first of them in the replayed part, which
  // first_replayed then tells apart.
  void mark_replayed(UndoLog::Kind kind, uint64_t id, uint32_t what, size_t at) noexcept;
  bool first_replayed(UndoLog::Kind kind, uint64_t id, uint32_t what, size_t at) const noexcept;
  // The second half of a key of recorded_.
  static uint64_t recorded_word(UndoLog::Kind kind, uint32_t what) noexcept;
  // After the replay of the entries from `mark` on: the values of the nodes
  // it brought back go back into the property indexes.
  void reindex_replayed(size_t mark) noexcept;
  // When the outermost scope opens: removals start keeping their room.
  void begin_keeping_room() noexcept;
  // When it closes: the room kept is given back (after a commit also that
  // of the changes the log names).
  void end_keeping_room(bool committed) noexcept;
  // Closes one scope.
  friend class ChangeUndo;
  void close_undo(size_t mark, size_t outer_mark, bool rollback) noexcept;

  // The place of a label among those the graph has met, given it on first
  // meeting.
  uint32_t label_rank(SymbolTable::Id label);
  // The ids of the labels (empty texts skipped), in the graph's order;
  // those not met yet are met in the order given.
  NodeLabels label_set_of(std::span<const Label> labels);
  // Puts a node's labels in the graph's order (see the header); allocates
  // nothing when every label has been met.
  void order_labels(NodeLabels& labels);
  // Whether a stored node's labels (in the graph's order) hold the label:
  // a binary search on the ranks.
  bool has_label(const NodeLabels& labels, NodeLabels::Id label) const noexcept;
  // The rank function of that order, for NodeLabels' *_ranked operations.
  auto rank_order() const noexcept {
    return [this](NodeLabels::Id id) { return label_ranks_[id]; };
  }
  // The type's entry, made on first use (recorded as new while a scope is
  // open); its handle is the one relationships of the type share.
  EdgeTypeEntry& type_entry(std::string_view type);
  // The entries type_entry found last, while the index has not grown since.
  RecentByText<EdgeTypeEntry*, 4> recent_type_entries_;

  // Fails when another live node with one of the labels and a unique
  // constraint on the key holds the value.
  std::expected<void, GraphError> check_unique(NodeId id, const NodeLabels& labels,
                                               std::string_view key,
                                               const PropertyValue& value) const;
  // The steps of node creation shared by create_node and create_nodes,
  // once the checks have passed: a new id, the record with the labels and
  // the properties `fill` (NodeProperties&) writes, the undo entry, then
  // the label index (`index_labels` (NodeId), called once the record and
  // its entry are stored; the replay takes back what part of it was made).
  // The catalog's label counts, the columns and the property and vector
  // indexes are the caller's (upkeep_created_nodes).
  template <typename Fill, typename IndexLabels>
  NodeId store_new_node(const NodeLabels& labels, int64_t created, Fill&& fill, IndexLabels&& index_labels);
  // The error of a value that a unique constraint refuses.
  static GraphError unique_violation(std::string_view label, std::string_view key,
                                     const PropertyValue& value);
  bool holds_value(NodeId id, std::string_view label, std::string_view key,
                   const PropertyValue& value) const;

  // The record-level steps of property writes on an existing node, with
  // their entries; no checks.
  void write_node_property(Node& node, std::string_view key, PropertyValue value);
  // Writes the values (moved from) under the keys (a repeated
  // key keeps its last value) with their upkeep and entries: every entry first, then the
  // record's map in one pass, then each key's upkeep; as many writes of one
  // key each, in time linear in the keys and the map. A few keys are
  // written in turn, as write_node_property each.
  void write_node_properties(Node& node, std::span<const std::string_view> keys, std::span<PropertyValue> values);
  // A written value's upkeep: columns, property indexes, vector indexes.
  void written_property_upkeep(const Node& node, std::string_view key, const PropertyValue& value,
                               const std::optional<PropertyValue>& previous);
  // The map's non-Null entries written at once (their values moved from).
  void write_map_entries(Node& node, PropertyMap& properties);
  // Removes the node's values under the keys (those it lacks skipped,
  // repeats once) with their upkeep and entries, the record's map in one
  // pass; as many removals of one key each, in time linear in the keys
  // and the map.
  void erase_node_properties(Node& node, std::span<const std::string_view> keys);
  void erase_node_property(Node& node, std::string_view key) { erase_node_properties(node, {&key, 1}); }
  // The entry of the first change to a node property in the scope, before
  // it (the value before, and whether the column held it).
  // After an entry about one key of the relationship: a whole map an outer
  // scope recorded no longer covers the changes that follow (the replay
  // would put the key back into a map they changed), so the next change of
  // the whole map records it again.
  void forget_whole_map(EdgeId id) noexcept { forget_change(UndoLog::Kind::EdgeProperties, id.value, 0); }
  void record_node_property(const Node& node, std::string_view key);

  // Deletes an existing relationship with its full upkeep; the catalog is
  // told the current labels of both ends.
  Edge remove_edge_record(EdgeId id);
  // The entry of the first write of a relationship property in the scope,
  // before it; and of the first change of its whole map.
  void record_edge_property(Edge& edge, std::string_view key, bool removing);
  void record_edge_properties(const Edge& edge);

  // See change_count(); bumped once per changing operation.
  void note_change() { ++change_count_; }

  uint64_t current_version_ = 1;
  const uint64_t store_id_;
  uint64_t change_count_ = 0;
  uint64_t next_node_id_ = 1;
  uint64_t next_edge_id_ = 1;
  uint64_t node_records_ = 0;
  uint64_t edge_records_ = 0;

  // The blocks of every adjacency list; declared before the node slots so
  // that it outlives them.
  AdjArena adjacency_arena_;
  // Node slots are read at random (both ends of every relationship);
  // relationship slots are written in id order. Both are on small pages
  // (page_pool.h says why).
  PagedArray<NodeSlot, 12> nodes_;
  PagedArray<EdgeSlot> edges_;
  std::vector<uint64_t> free_node_ids_;
  std::vector<uint64_t> free_edge_ids_;
  // Ids freed while a hold is open, in the order freed.
  std::vector<uint64_t> held_node_ids_;
  std::vector<uint64_t> held_edge_ids_;
  uint32_t hold_depth_ = 0;
  // The changes of the open undo scopes; see open_undo().
  UndoLog undo_log_;
  uint32_t undo_depth_ = 0;
  // Whether the replay runs (it records nothing).
  bool replaying_ = false;
  // The entries recorded once per scope (first_change): what they are
  // about ((id, kind and symbol)) to the entry's place in the log. The
  // replay reads it after any failure of a write, so its growth either
  // succeeds or leaves it whole (firm_hash_map.h).
  FirmHashMap<std::pair<uint64_t, uint64_t>, uint64_t> recorded_;
  // The entries recorded before the newest scope opened: a run of creations
  // in one of them is not extended, so that every scope's mark falls
  // between entries that are wholly its own or wholly before it.
  size_t run_floor_ = 0;
  // Whether vector indexes existed when the outermost scope opened.
  bool vector_indexes_in_scope_ = false;
  LabelIndex label_index_;
  // Label symbol id -> 1 + its place in the order the graph met labels in
  // (0: not met); the number of labels met.
  std::vector<uint32_t> label_ranks_;
  uint32_t labels_met_ = 0;
  EdgeTypeIndex edge_type_index_;

  std::shared_ptr<IndexManager> property_indexes_;
  std::shared_ptr<VectorIndexManager> vector_indexes_;
  ColumnStore node_columns_;
  ColumnStore edge_columns_;
  GraphCatalog catalog_;
};

}  // namespace kestravel
