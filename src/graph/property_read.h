// The one rule by which a node's or relationship's property is read
// ("column first"), for every reader: the store access of row values
// (Value::get_property) and the evaluator's in-place reads and quick
// conditions all call read_node_property / read_edge_property.
//
// The property `key` of the node (relationship) `id` is
//   1. the cell at row id of the key's column in the store's node
//      (relationship) column store, when the key has a column and that cell
//      holds a value;
//   2. else the record's entry for the key, which may be a stored Null;
//   3. else Null.
// The record is the store's current record of the id; the caller's copy (a
// node value taken earlier) only stands in for a record that is gone, so a
// value taken before a write of the same statement reads what is stored.
// A property removed or set to Null has no cell, so the record decides.
#pragma once

#include <string_view>

#include "graph/edge.h"
#include "graph/ids.h"
#include "graph/node.h"
#include "graph/property.h"
#include "graph/storage/columnar.h"
#include "graph/store.h"

namespace kestravel {

// A property read in place: the column's value when it holds one, else
// the record's entry (nullptr: the property is Null). Both point into the
// store (or the caller's copy): valid until the store is next written.
struct PropertyRead {
  // The column's value in place (see Column::find), or nullptr.
  const void* cell = nullptr;
  Column::Kind kind = Column::Kind::Int64;  // what `cell` points to
  // When `cell` is nullptr: the record's entry, or nullptr.
  const PropertyValue* entry = nullptr;

  bool in_column() const { return cell != nullptr; }
  // The column's value when it is of that kind; nullptr otherwise.
  const int64_t* column_integer() const {
    return cell != nullptr && kind == Column::Kind::Int64 ? static_cast<const int64_t*>(cell) : nullptr;
  }
  const PropertyValue* column_string() const {
    return cell != nullptr && kind == Column::Kind::String ? static_cast<const PropertyValue*>(cell) : nullptr;
  }
  // The column's value as a cell (absent when the column holds none).
  ColumnCell column_cell() const { return ColumnCell::at(kind, cell); }
  // The property as a value (Null when there is none).
  PropertyValue to_property() const {
    if (cell != nullptr) return column_cell().to_property();
    return entry != nullptr ? *entry : PropertyValue::null();
  }
};

namespace property_read_detail {

// The rule, once for both record kinds. `column` is the key's column or
// nullptr; `record()` gives the record (or nullptr) and is called only when
// the column has no value. `Expected`: the column kind tried first.
template <Column::Kind Expected, typename RecordFn>
inline PropertyRead column_first(const Column* column, uint64_t row, std::string_view key,
                                 RecordFn&& record) {
  PropertyRead out;
  if (column != nullptr) {
    out.cell = column->find<Expected>(row);
    if (out.cell != nullptr) {
      out.kind = column->kind();
      return out;
    }
  }
  if (const auto* r = record()) out.entry = r->get_property(key);
  return out;
}

}  // namespace property_read_detail

// `column` is the key's column in store.node_columns() (nullptr: none); a
// reader that keeps columns between reads passes the one it kept, valid
// while the column store's generation is unchanged. `copy` is the caller's
// copy of the record, read when the store has none for the id (or
// nullptr). `Expected`
// only orders the tests of the column's kind: a reader that wants a kind
// names it.
template <Column::Kind Expected = Column::Kind::Int64>
inline PropertyRead read_node_property(const GraphStore& store, const Column* column, NodeId id,
                                       std::string_view key, const Node* copy) {
  return property_read_detail::column_first<Expected>(column, id.value, key, [&] {
    const Node* current = store.get_node(id);
    return current != nullptr ? current : copy;
  });
}
template <Column::Kind Expected = Column::Kind::Int64>
inline PropertyRead read_edge_property(const GraphStore& store, const Column* column, EdgeId id,
                                       std::string_view key, const Edge* copy) {
  return property_read_detail::column_first<Expected>(column, id.value, key, [&] {
    const Edge* current = store.get_edge(id);
    return current != nullptr ? current : copy;
  });
}

// The same, finding the key's column in the store.
inline PropertyRead read_node_property(const GraphStore& store, NodeId id, std::string_view key,
                                       const Node* copy = nullptr) {
  return read_node_property(store, store.node_columns().column(key), id, key, copy);
}
inline PropertyRead read_edge_property(const GraphStore& store, EdgeId id, std::string_view key,
                                       const Edge* copy = nullptr) {
  return read_edge_property(store, store.edge_columns().column(key), id, key, copy);
}

}  // namespace kestravel
