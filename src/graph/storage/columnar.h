// Columnar copies of scalar property values: one ColumnStore for node
// properties (rows addressed by NodeId) and one for relationship properties
// (rows by EdgeId), both owned by the store.
//
// Writers: the store's node property write writes the new value; node and
// relationship deletion clear the removed record's rows; the SET operator
// writes every value it sets; REMOVE writes Null for every property it
// removes. Reader: expression evaluation asks the column store first and
// falls back to the record's property map when the column answers Null.
//
// Only four value kinds are kept (Integer, Float, String, Boolean). The first
// such value written under a key fixes the key's column kind for good; a
// value of another kind written later clears the row (no conversion).
// No lock: written under the store's exclusive access, read under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/ids.h"
#include "graph/property.h"

namespace kestravel {

class Column {
 public:
  enum class Kind : uint8_t { Int64 = 0, Float64 = 1, String = 2, Bool = 3 };

  explicit Column(Kind kind);

  // The column kind that would hold this value; nullopt for DateTime, Array,
  // Map, Vector, Duration and Null.
  static std::optional<Kind> kind_for(const PropertyValue& value);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  // Length of the dense row vector: one more than the highest row written.
  size_t size() const;
  bool has_value(uint64_t row) const;

  // The row's value as a value of the column's kind; Null when the row lies
  // beyond the vector or holds no value.
  PropertyValue get(uint64_t row) const;
  // A value of the column's kind is stored at the row (the vector grows to
  // row + 1 when needed); any other value, Null included, clears the row.
  void set(uint64_t row, PropertyValue value);
  // Clears the row (no effect beyond the vector's end).
  void clear_row(uint64_t row);

 private:
  // Bool rows: 0 = false, 1 = true, 2 = no value.
  static constexpr uint8_t kNoBool = 2;
  std::variant<std::vector<std::optional<int64_t>>, std::vector<std::optional<double>>,
               std::vector<std::optional<std::string>>, std::vector<uint8_t>>
      data_;
};

class ColumnStore {
 public:
  ColumnStore() = default;

  // The value at the row of the key's column; Null when the key has no
  // column or the row has no value.
  PropertyValue get(uint64_t row, std::string_view key) const;
  PropertyValue get(NodeId id, std::string_view key) const { return get(id.value, key); }
  PropertyValue get(EdgeId id, std::string_view key) const { return get(id.value, key); }

  // Writes the value at the row of the key's column. A key without a column
  // gets one when the value is an Integer, Float, String or Boolean; any
  // other value creates nothing and stores nothing. Writing Null (or a value
  // of another kind than the column's) clears the row.
  void set(uint64_t row, std::string_view key, PropertyValue value);
  void set(NodeId id, std::string_view key, PropertyValue value) { set(id.value, key, std::move(value)); }
  void set(EdgeId id, std::string_view key, PropertyValue value) { set(id.value, key, std::move(value)); }

  // Clears one row of one key (same as writing Null).
  void remove(uint64_t row, std::string_view key);
  void remove(NodeId id, std::string_view key) { remove(id.value, key); }
  void remove(EdgeId id, std::string_view key) { remove(id.value, key); }

  // Clears the row in every column: for a deleted node or relationship, so
  // that a later holder of the same id sees none of its values.
  void clear_row(uint64_t row);
  void clear_row(NodeId id) { clear_row(id.value); }
  void clear_row(EdgeId id) { clear_row(id.value); }

  // Drops every column (store clear).
  void clear() { columns_.clear(); }

  // The key's column, or nullptr.
  const Column* column(std::string_view key) const;
  size_t column_count() const { return columns_.size(); }

 private:
  absl::flat_hash_map<std::string, Column, StringHash, std::equal_to<>> columns_;
};

}  // namespace kestravel
