// UndoLog: the changes of one write statement, oldest first, each with what
// the store needs to take it back. The store appends to it while a
// GraphStore::ChangeUndo is open and replays it newest first on rollback
// (see store.h); nothing else reads or writes it.
//
// Layout: one 24-byte entry per change (a run of creations with new ids
// shares one) in an append-only vector, so that
// creations, label changes and property writes of small values allocate
// nothing beyond the vector's growth. What does not fit an entry (an old
// property value, a deleted record, a relationship's former property map,
// the text of a label or type the statement introduced) goes to a side
// vector of its kind, pushed in the order of the entries. Replay pops the
// entries and their side values together from the back, so an entry needs
// no index into the side vectors: every entry kind uses a fixed side vector
// (or none), once.
//
// Memory follows the number of changes recorded: clear() releases the
// vectors' memory once they grew past a few thousand entries, and keeps it
// otherwise (the next statement reuses it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/edge.h"
#include "graph/node.h"
#include "graph/property.h"

namespace kestravel {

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
    // A node property was written or removed: `symbol` is the key's symbol,
    // `flag` tells that the node held a value before (then in values),
    // `cell` that the key's column held it, `time` the node's updated_at
    // before.
    NodeProperty,
    // A label was added to or removed from a node: `symbol` is the label's
    // symbol, `time` the node's updated_at before.
    LabelAdded,
    LabelRemoved,
    // Only the node's updated_at changed; `time` is its value before.
    NodeTouched,
    // One relationship property was written or removed: `symbol` is the
    // key's symbol, `flag` tells that it held a value before (in values),
    // `cell` that the key's column held it.
    EdgeProperty,
    // A relationship's properties were changed as a whole; the map before
    // is in maps, the keys of its values the columns held (`symbol` of
    // them) in cells.
    EdgeProperties,
    // The label (the relationship type) got its first entry in the store's
    // label (type) index; the text is in texts.
    NewLabel,
    NewType,
    // Recorded before a change to a node while vector indexes exist: the
    // vector indexes that held the node, `symbol` of them, each as its
    // label and property in texts (label first). Replayed after the
    // change is taken back, it makes the node a member of exactly those
    // indexes again, each with the vector of the node's value.
    VectorMembers,
  };

  // A column keeps a key's values of one kind only (columnar.h), and which
  // kind depends on the order of writes, so the replay puts back the cells
  // the columns held, not the values the records held.
  struct Entry {
    Kind kind;
    bool flag = false;
    bool cell = false;
    uint32_t symbol = 0;
    uint64_t id = 0;
    int64_t time = 0;
  };
  static_assert(sizeof(Entry) == 24);

  std::vector<Entry> entries;
  std::vector<PropertyValue> values;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<PropertyMap> maps;
  std::vector<std::string> texts;
  std::vector<uint32_t> cells;

  size_t size() const noexcept { return entries.size(); }
  bool empty() const noexcept { return entries.empty(); }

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
  }

 private:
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
