// UndoLog: the changes of one write statement, oldest first, each with what
// the store needs to take it back. The store appends to it while a
// GraphStore::ChangeUndo is open and replays it newest first on rollback
// (see store.h); nothing else reads or writes it.
//
// Layout: one 24-byte entry per change (a run of creations with new ids
// shares one; a record's property, label or update time takes one entry per
// scope, however often it is written) in an append-only vector, so that
// creations, label changes and property writes of small values allocate
// nothing beyond the vector's growth. What does not fit an entry (an old
// property value, a deleted record, a relationship's former property map or
// removed entry, the text of a label or type the statement introduced, the
// vector index points a node had) goes to a side vector of its kind, pushed
// in the order of the entries. Replay pops the entries and their side
// values together from the back, so an entry needs no index into the side
// vectors: every entry kind uses a fixed side vector (or none), once.
//
// The store reserves the room of an entry and its side values before the
// change it records (reserve()), so that recording never fails once a
// change is made, and replaying pops and moves only.
//
// Memory follows the number of changes recorded: clear() releases the
// vectors' memory once they grew past a few thousand entries, and keeps it
// otherwise (the next statement reuses it).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graph/edge.h"
#include "graph/node.h"
#include "graph/property.h"

namespace kestravel {

class VectorIndex;

class UndoLog {
 public:
  enum class Kind : uint8_t {
    // A node or relationship was created; `flag`: its id came from the free
    // list (else it was the next new id). A run of new ids created one after
    // the other (a batch) takes one entry: `time` more records, with ids
    // id + 1 to id + time, were created right after it, in that order, each
    // with the next new id.
    NodeCreated,
    EdgeCreated,
    // A node or relationship was deleted; the record is in nodes / edges,
    // and the keys of its values the columns held (`symbol` of them, as key
    // symbols) in cells.
    NodeDeleted,
    EdgeDeleted,
    // A node property was first written or removed in the scope: `symbol`
    // is the key's symbol, `flag` tells that the node held a value before
    // (then in values), `cell` that the key's column held it, `time` the
    // node's updated_at before.
    NodeProperty,
    // A label was first added to (the node lacked it) or removed from (the
    // node had it) a node in the scope: `symbol` is the label's symbol,
    // `time` the node's updated_at before.
    LabelAdded,
    LabelRemoved,
    // Only the node's updated_at changed (first time in the scope); `time`
    // is its value before.
    NodeTouched,
    // One relationship property was first written in the scope: `symbol`
    // is the key's symbol, `flag` tells that it held a value before (in
    // values), `cell` that the key's column held it.
    EdgeProperty,
    // One relationship property was first removed in the scope: its entry
    // (key and value) is in edge_entries, `cell` tells that the key's column
    // held the value.
    EdgePropertyRemoved,
    // A relationship's properties were changed as a whole; the map before
    // is in maps, the keys of its values the columns held (`symbol` of
    // them) in cells.
    EdgeProperties,
    // The label (the relationship type) got its first entry in the store's
    // label (type) index; the text is in texts.
    NewLabel,
    NewType,
    // Recorded before the first change to a node in the scope while vector
    // indexes exist: the indexes that held the node, `symbol` of them, each
    // with the node's point there, in points. Replayed after the node's
    // changes are taken back, it makes the node hold exactly those points
    // again (so the very vectors it had, whatever their source).
    VectorMembers,
    // A key's column, left empty, was set aside for a column of another
    // kind (ColumnStore::set); `flag`: a relationship column (else a node
    // column).
    ColumnReplaced,
  };

  // A column keeps a key's values of one kind only (columnar.h), and which
  // kind depends on the order of writes, so the replay puts back the cells
  // the columns held, not the values the records held.
  struct Entry {
    Kind kind;
    bool flag = false;
    bool cell = false;
    // Set by the replay: a node value it puts back once it ends.
    bool deferred = false;
    uint32_t symbol = 0;
    uint64_t id = 0;
    int64_t time = 0;
  };
  static_assert(sizeof(Entry) == 24);

  // A vector index point a node had (VectorIndex::point_of).
  struct VectorPoint {
    std::shared_ptr<VectorIndex> index;
    uint64_t point = 0;
  };

  // How many entries and side values a change is about to record.
  struct Room {
    size_t entries = 0;
    size_t values = 0;
    size_t nodes = 0;
    size_t edges = 0;
    size_t maps = 0;
    size_t texts = 0;
    size_t cells = 0;
    size_t edge_entries = 0;
    size_t points = 0;
  };

  std::vector<Entry> entries;
  std::vector<PropertyValue> values;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<LazyPropertyMap> maps;
  std::vector<std::string> texts;
  std::vector<uint32_t> cells;
  std::vector<std::pair<std::string, PropertyValue>> edge_entries;
  std::vector<VectorPoint> points;

  size_t size() const noexcept { return entries.size(); }
  bool empty() const noexcept { return entries.empty(); }

  // Makes room for what a change will record, the vectors growing
  // geometrically; may throw std::bad_alloc (then nothing was recorded).
  void reserve(const Room& room) {
    grow(entries, room.entries);
    grow(values, room.values);
    grow(nodes, room.nodes);
    grow(edges, room.edges);
    grow(maps, room.maps);
    grow(texts, room.texts);
    grow(cells, room.cells);
    grow(edge_entries, room.edge_entries);
    grow(points, room.points);
  }

  // Forgets every change.
  void clear() noexcept {
    constexpr size_t kKeptEntries = 4096;
    if (entries.capacity() > kKeptEntries) {
      std::vector<Entry>().swap(entries);
    } else {
      entries.clear();
    }
    release(values);
    release(nodes);
    release(edges);
    release(maps);
    release(texts);
    release(cells);
    release(edge_entries);
    release(points);
  }

 private:
  template <typename T>
  static void grow(std::vector<T>& v, size_t more) {
    if (v.capacity() - v.size() >= more) return;
    v.reserve(std::max(v.size() + more, v.capacity() * 2));
  }
  template <typename T>
  static void release(std::vector<T>& v) noexcept {
    constexpr size_t kKept = 256;
    if (v.capacity() > kKept) {
      std::vector<T>().swap(v);
    } else {
      v.clear();
    }
  }
};

}  // namespace kestravel
