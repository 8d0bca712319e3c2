#include "graph/storage/columnar.h"

#include <atomic>
#include <limits>
#include <type_traits>

namespace kestravel {

namespace {

// Rows are ids handed out densely by the store; the last possible id would
// make the vector length overflow, so it is never stored.
constexpr uint64_t kMaxRow = std::numeric_limits<uint64_t>::max() - 1;

}  // namespace

Column::Column(Kind kind) {
  switch (kind) {
    case Kind::Int64:
      data_.emplace<0>();
      break;
    case Kind::Float64:
      data_.emplace<1>();
      break;
    case Kind::String:
      data_.emplace<2>();
      break;
    case Kind::Bool:
      data_.emplace<3>();
      break;
  }
}

std::optional<Column::Kind> Column::kind_for(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::String:
      return Kind::String;
    case PropertyKind::Integer:
      return Kind::Int64;
    case PropertyKind::Float:
      return Kind::Float64;
    case PropertyKind::Boolean:
      return Kind::Bool;
    default:
      return std::nullopt;
  }
}

size_t Column::size() const {
  return std::visit([](const auto& rows) { return rows.size(); }, data_);
}

bool Column::has_value(uint64_t row) const {
  return std::visit(
      [row](const auto& rows) -> bool {
        if (row >= rows.size()) return false;
        using Rows = std::decay_t<decltype(rows)>;
        if constexpr (std::is_same_v<Rows, std::vector<uint8_t>>) {
          return rows[row] != kNoBool;
        } else {
          return rows[row].has_value();
        }
      },
      data_);
}

PropertyValue Column::get(uint64_t row) const {
  switch (data_.index()) {
    case 0: {
      const auto& rows = std::get<0>(data_);
      if (row >= rows.size() || !rows[row]) return PropertyValue::null();
      return PropertyValue(*rows[row]);
    }
    case 1: {
      const auto& rows = std::get<1>(data_);
      if (row >= rows.size() || !rows[row]) return PropertyValue::null();
      return PropertyValue(*rows[row]);
    }
    case 2: {
      const auto& rows = std::get<2>(data_);
      if (row >= rows.size() || !rows[row]) return PropertyValue::null();
      return PropertyValue(*rows[row]);
    }
    default: {
      const auto& rows = std::get<3>(data_);
      if (row >= rows.size() || rows[row] == kNoBool) return PropertyValue::null();
      return PropertyValue(rows[row] == 1);
    }
  }
}

void Column::clear_row(uint64_t row) {
  std::visit(
      [row](auto& rows) {
        if (row >= rows.size()) return;
        using Rows = std::decay_t<decltype(rows)>;
        if constexpr (std::is_same_v<Rows, std::vector<uint8_t>>) {
          rows[row] = kNoBool;
        } else {
          rows[row].reset();  // releases a stored text
        }
      },
      data_);
}

void Column::set(uint64_t row, PropertyValue value) {
  if (kind_for(value) != kind()) {
    clear_row(row);
    return;
  }
  if (row > kMaxRow) return;
  std::visit(
      [row](auto& rows) {
        if (row >= rows.size()) {
          using Rows = std::decay_t<decltype(rows)>;
          if constexpr (std::is_same_v<Rows, std::vector<uint8_t>>) {
            rows.resize(row + 1, kNoBool);
          } else {
            rows.resize(row + 1);
          }
        }
      },
      data_);
  switch (data_.index()) {
    case 0:
      std::get<0>(data_)[row] = value.as_integer();
      break;
    case 1:
      std::get<1>(data_)[row] = value.as_float();
      break;
    case 2:
      std::get<2>(data_)[row] = value.as_string();
      break;
    default:
      std::get<3>(data_)[row] = value.as_boolean() ? 1 : 0;
      break;
  }
}

PropertyValue ColumnCell::to_property() const {
  if (!present) return PropertyValue::null();
  switch (kind) {
    case Column::Kind::Int64:
      return PropertyValue(integer);
    case Column::Kind::Float64:
      return PropertyValue(number);
    case Column::Kind::String:
      return PropertyValue(std::string(text));
    default:
      return PropertyValue(boolean);
  }
}

uint64_t ColumnStore::next_generation() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

PropertyValue ColumnStore::get(uint64_t row, std::string_view key) const {
  auto it = columns_.find(key);
  if (it == columns_.end()) return PropertyValue::null();
  return it->second.get(row);
}

void ColumnStore::set(uint64_t row, std::string_view key, PropertyValue value) {
  auto it = columns_.find(key);
  if (it != columns_.end()) {
    it->second.set(row, std::move(value));
    return;
  }
  std::optional<Column::Kind> kind = Column::kind_for(value);
  if (!kind) return;
  Column column(*kind);
  column.set(row, std::move(value));
  columns_.emplace(std::string(key), std::move(column));
  // The map may have moved its columns.
  generation_ = next_generation();
}

void ColumnStore::remove(uint64_t row, std::string_view key) {
  auto it = columns_.find(key);
  if (it != columns_.end()) it->second.clear_row(row);
}

void ColumnStore::clear_row(uint64_t row) {
  for (auto& [key, column] : columns_) column.clear_row(row);
}

const Column* ColumnStore::column(std::string_view key) const {
  auto it = columns_.find(key);
  return it == columns_.end() ? nullptr : &it->second;
}

}  // namespace kestravel
