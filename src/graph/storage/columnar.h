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

struct ColumnCell;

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

  // The row's value read in place, without building a PropertyValue; absent
  // when get() would give Null.
  ColumnCell peek(uint64_t row) const;
  // The row's value in place when the column is of that kind and the row
  // holds a value; nullptr otherwise. Valid until the column store is next
  // written.
  const int64_t* int64_at(uint64_t row) const {
    const auto* rows = std::get_if<0>(&data_);
    if (rows == nullptr || row >= rows->size() || !(*rows)[row]) return nullptr;
    return &*(*rows)[row];
  }
  const std::string* string_at(uint64_t row) const {
    const auto* rows = std::get_if<2>(&data_);
    if (rows == nullptr || row >= rows->size() || !(*rows)[row]) return nullptr;
    return &*(*rows)[row];
  }

 private:
  // Bool rows: 0 = false, 1 = true, 2 = no value.
  static constexpr uint8_t kNoBool = 2;
  std::variant<std::vector<std::optional<int64_t>>, std::vector<std::optional<double>>,
               std::vector<std::optional<std::string>>, std::vector<uint8_t>>
      data_;
};

// One cell of a column read in place. The text of a String cell points into
// the column: it stays valid until the column store is next written.
struct ColumnCell {
  bool present = false;  // false: the row holds no value
  Column::Kind kind = Column::Kind::Int64;
  int64_t integer = 0;  // Int64
  double number = 0.0;  // Float64
  bool boolean = false;  // Bool
  std::string_view text;  // String

  // The cell as a property value (Null when absent), as Column::get gives it.
  PropertyValue to_property() const;
};

inline ColumnCell Column::peek(uint64_t row) const {
  ColumnCell cell;
  cell.kind = kind();
  switch (data_.index()) {
    case 0: {
      const auto& rows = *std::get_if<0>(&data_);
      if (row < rows.size() && rows[row]) {
        cell.present = true;
        cell.integer = *rows[row];
      }
      break;
    }
    case 1: {
      const auto& rows = *std::get_if<1>(&data_);
      if (row < rows.size() && rows[row]) {
        cell.present = true;
        cell.number = *rows[row];
      }
      break;
    }
    case 2: {
      const auto& rows = *std::get_if<2>(&data_);
      if (row < rows.size() && rows[row]) {
        cell.present = true;
        cell.text = *rows[row];
      }
      break;
    }
    default: {
      const auto& rows = *std::get_if<3>(&data_);
      if (row < rows.size() && rows[row] != kNoBool) {
        cell.present = true;
        cell.boolean = rows[row] == 1;
      }
      break;
    }
  }
  return cell;
}

class ColumnStore {
 public:
  ColumnStore() = default;
  // Copies and moves draw a new generation (see generation()).
  ColumnStore(const ColumnStore& other) : columns_(other.columns_) {}
  ColumnStore(ColumnStore&& other) noexcept : columns_(std::move(other.columns_)) {
    other.generation_ = next_generation();
  }
  ColumnStore& operator=(const ColumnStore& other) {
    if (this != &other) {
      columns_ = other.columns_;
      generation_ = next_generation();
    }
    return *this;
  }
  ColumnStore& operator=(ColumnStore&& other) noexcept {
    if (this != &other) {
      columns_ = std::move(other.columns_);
      generation_ = next_generation();
      other.generation_ = next_generation();
    }
    return *this;
  }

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
  void clear() {
    columns_.clear();
    generation_ = next_generation();
  }

  // The key's column, or nullptr.
  const Column* column(std::string_view key) const;
  size_t column_count() const { return columns_.size(); }

  // A number that changes whenever a column is added or the columns are
  // dropped, and that no other column store ever had: a Column pointer taken
  // from column() stays valid while the generation is unchanged, so readers
  // may keep it between reads.
  uint64_t generation() const { return generation_; }

 private:
  static uint64_t next_generation();

  absl::flat_hash_map<std::string, Column, StringHash, std::equal_to<>> columns_;
  uint64_t generation_ = next_generation();
};

}  // namespace kestravel
