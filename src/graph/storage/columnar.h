// Columnar copies of scalar property values: one ColumnStore for node
// properties (rows addressed by NodeId) and one for relationship properties
// (rows by EdgeId), both owned by the store.
//
// Writers: the store's node property write writes the new value; node and
// relationship deletion clear the removed record's rows; the SET operator
// writes every value it sets; REMOVE writes Null for every property it
// removes. Readers follow the column-first rule of graph/property_read.h:
// the column's cell when it holds a value, else the record's entry.
//
// Only four value kinds are kept (Integer, Float, String, Boolean). The first
// such value written under a key without a column fixes the column's kind; a
// value of another kind written later clears the row (no conversion). A
// column whose last value is cleared is dropped, so a later value under the
// key fixes the kind anew.
//
// Memory follows the values stored, not the keys times the highest row nor
// the number of keys: a column is sparse while few of its rows hold a
// value, and dense (a vector indexed by row) once enough do. With `end` one
// more than the highest row ever written and `count` the rows holding a
// value, a sparse column turns dense when count * 4 >= end and a dense one
// turns sparse when count * 16 < end; the gap between the two keeps a
// column from turning back and forth. A sparse column of at most eight rows
// is small: a new column keeps its first row in the Column itself, and a
// second row moves them to a vector of row -> value pairs sorted by row;
// past eight rows it moves to a hash map of row -> value, and back to a
// small vector once four or fewer remain. A dense row costs the number's 8
// bytes and a bit, a Boolean's byte or a String's 16 bytes, with room for
// about an eighth more rows beyond the highest; a dense column holds at most
// sixteen rows per value, a sparse one a pair or a hash entry per value,
// and a key's column costs a map slot of a pointer and a Column (the key
// text is the process-wide one of graph/symbols.h). A String is held as a
// PropertyValue: a text of up to 14 bytes takes no room beyond its cell.
//
// No lock: written under the store's exclusive access, read under its lock.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/firm_hash_map.h"
#include "graph/ids.h"
#include "graph/property.h"

namespace kestravel {

struct ColumnCell;

// How a write treats the room of a column (see ColumnStore::set_room):
//   Normal  the forms change as the header comment says, and a column left
//           empty is dropped;
//   Keep    clearing a row changes no form and drops no column, so that a
//           cell written again later lands in the room it left;
//   Replay  as Keep, and storing a row changes no form either: for writes
//           that put back cells whose room was kept.
enum class ColumnRoom : uint8_t { Normal, Keep, Replay };

namespace column_rows {

// How a dense row tells a value from none: numbers by a bit per row beside
// the values (so a row costs the number's bytes and one bit); Booleans by a
// byte (0 false, 1 true, kNone for none); Strings by the value itself (Null
// for none), so that a short text takes no more than the value's 16 bytes.
template <typename T>
struct DenseCell {
  static constexpr bool kBits = true;
};
template <>
struct DenseCell<uint8_t> {
  static constexpr bool kBits = false;
  static constexpr uint8_t kNone = 2;
  static bool holds(const uint8_t& cell) { return cell != kNone; }
  static uint8_t none() { return kNone; }
};
template <>
struct DenseCell<PropertyValue> {
  static constexpr bool kBits = false;
  static bool holds(const PropertyValue& cell) { return !cell.is_null(); }
  static PropertyValue none() { return PropertyValue(); }
};

// The memory of a dense column's block. A block of kMappedBlockBytes or
// more is pages mapped for it alone, grown by remapping those pages, so
// growing never copies it and leaves no freed block behind in the C heap;
// a smaller one is a C heap block. Which of the two holds a block follows
// from its size alone, so the callers pass the size they asked for.
inline constexpr size_t kMappedBlockBytes = size_t{1} << 18;
// nullptr when the memory cannot be had.
void* allocate_block(size_t bytes);
// The block moved to `bytes` bytes, its first min(old_bytes, bytes) bytes
// kept; nullptr (the block unchanged) when the memory cannot be had.
void* resize_block(void* block, size_t old_bytes, size_t bytes);
void free_block(void* block, size_t bytes) noexcept;

// The rows of one column kind, dense: one block indexed by row, of cap_
// cells followed (numbers) by cap_ / 8 bytes of presence bits. Every cell
// below cap_ exists (none when the row holds no value). The block grows by
// an eighth at a time (a large block is moved by remapping its pages, never
// copied), so the room held beyond the highest row is about an eighth. A PropertyValue is relocated with its
// bytes (its bytes are its whole state; see graph/property.h).
template <typename T>
class DenseRows {
 public:
  using value_type = T;
  static_assert(std::is_trivially_copyable_v<T> || std::is_same_v<T, PropertyValue>);

  DenseRows() noexcept = default;
  DenseRows(const DenseRows& other) { copy_from(other); }
  DenseRows(DenseRows&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), cap_(std::exchange(other.cap_, 0)) {}
  DenseRows& operator=(const DenseRows& other) {
    if (this != &other) {
      release();
      copy_from(other);
    }
    return *this;
  }
  DenseRows& operator=(DenseRows&& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(cap_, other.cap_);
    return *this;
  }
  ~DenseRows() { release(); }

  // The row's value, or nullptr.
  const T* find(uint64_t row) const {
    if (row >= cap_) return nullptr;
    if constexpr (Cells::kBits) {
      return (bits()[row >> 3] >> (row & 7)) & 1 ? cells() + row : nullptr;
    } else {
      return Cells::holds(cells()[row]) ? cells() + row : nullptr;
    }
  }
  // Stores the value; true when the row held none before. The rows must
  // already reach the row (see grow).
  bool put(uint64_t row, T value) {
    assert(row < cap_);
    const bool fresh = find(row) == nullptr;
    cells()[row] = std::move(value);
    if constexpr (Cells::kBits) bits()[row >> 3] |= static_cast<uint8_t>(1u << (row & 7));
    return fresh;
  }
  // Clears the row; true when it held a value.
  bool erase(uint64_t row) {
    if (find(row) == nullptr) return false;
    if constexpr (Cells::kBits) {
      bits()[row >> 3] &= static_cast<uint8_t>(~(1u << (row & 7)));
    } else {
      cells()[row] = Cells::none();  // releases a stored text
    }
    return true;
  }
  // Makes rows [0, end) exist.
  void grow(uint64_t end) {
    if (end <= cap_) return;
    const uint64_t want = std::max({end, cap_ + cap_ / 8, cap_ + 8});
    regrow((want + 7) & ~uint64_t{7});
  }
  // f(row, value) for every row holding a value, ascending.
  template <typename F>
  void for_each(F&& f) const {
    for (uint64_t row = 0; row < cap_; ++row) {
      if (const T* value = find(row)) f(row, *value);
    }
  }
  size_t heap_bytes() const { return block_bytes(cap_); }
  bool fits(uint64_t row) const { return row < cap_; }

 private:
  using Cells = DenseCell<T>;
  // cap is a multiple of 8, so the bits start aligned for T.
  static size_t block_bytes(uint64_t cap) {
    return cap * sizeof(T) + (Cells::kBits ? cap / 8 : 0);
  }
  T* cells() const { return static_cast<T*>(block_); }
  uint8_t* bits() const { return static_cast<uint8_t*>(block_) + cap_ * sizeof(T); }

  void regrow(uint64_t cap) {
    assert(cap > cap_ && cap % 8 == 0);
    const uint64_t old = cap_;
    void* block = resize_block(block_, block_bytes(old), block_bytes(cap));
    if (block == nullptr) throw std::bad_alloc();
    block_ = block;
    auto* base = static_cast<unsigned char*>(block);
    if constexpr (Cells::kBits) {
      // The bits sat after the old cells: move them after the new ones.
      std::memmove(base + cap * sizeof(T), base + old * sizeof(T), old / 8);
      std::memset(base + cap * sizeof(T) + old / 8, 0, (cap - old) / 8);
    } else {
      for (uint64_t row = old; row < cap; ++row) new (base + row * sizeof(T)) T(Cells::none());
    }
    cap_ = cap;
  }
  void copy_from(const DenseRows& other) {
    block_ = nullptr;
    cap_ = 0;
    if (other.cap_ == 0) return;
    block_ = allocate_block(block_bytes(other.cap_));
    if (block_ == nullptr) throw std::bad_alloc();
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memcpy(block_, other.block_, block_bytes(other.cap_));
    } else {
      for (uint64_t row = 0; row < other.cap_; ++row) {
        new (static_cast<T*>(block_) + row) T(other.cells()[row]);
      }
    }
    cap_ = other.cap_;
  }
  void release() noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (uint64_t row = 0; row < cap_; ++row) cells()[row].~T();
    }
    free_block(block_, block_bytes(cap_));
    block_ = nullptr;
    cap_ = 0;
  }

  void* block_ = nullptr;
  uint64_t cap_ = 0;
};

// How the single row of a new column holds its value or none: an optional
// for numbers, the dense rows' sentinel for Booleans and Strings.
template <typename T>
struct SingleCell {
  using Cell = std::optional<T>;
  static const T* get(const Cell& cell) { return cell ? &*cell : nullptr; }
  static Cell none() { return std::nullopt; }
};
template <typename T>
  requires(!DenseCell<T>::kBits)
struct SingleCell<T> {
  using Cell = T;
  static const T* get(const Cell& cell) { return DenseCell<T>::holds(cell) ? &cell : nullptr; }
  static Cell none() { return DenseCell<T>::none(); }
};

// The row of a new column: at most one row, in place, so that a key
// written on one node alone takes no rows on the heap.
template <typename T>
class SingleRow {
 public:
  using value_type = T;
  const T* find(uint64_t row) const { return row == row_ ? Cells::get(cell_) : nullptr; }
  // Whether put(row) fits: the row is the one held, or none is held.
  bool takes(uint64_t row) const { return row == row_ || Cells::get(cell_) == nullptr; }
  bool fits(uint64_t row) const { return takes(row); }
  // Stores the value (takes(row) holds); true when the row held none.
  bool put(uint64_t row, T value) {
    assert(takes(row));
    const bool fresh = Cells::get(cell_) == nullptr;
    row_ = row;
    cell_ = Cell(std::move(value));
    return fresh;
  }
  bool erase(uint64_t row) {
    if (find(row) == nullptr) return false;
    cell_ = Cells::none();
    return true;
  }
  template <typename F>
  void for_each(F&& f) const {
    if (const T* value = Cells::get(cell_)) f(row_, *value);
  }
  size_t heap_bytes() const { return 0; }

 private:
  using Cells = SingleCell<T>;
  using Cell = typename Cells::Cell;
  uint64_t row_ = 0;
  Cell cell_ = Cells::none();
};

// The rows of one column kind, sparse and few: row -> value pairs sorted
// by row.
template <typename T>
class SmallRows {
 public:
  using value_type = T;
  const T* find(uint64_t row) const {
    auto it = lower(row);
    return it != rows_.end() && it->first == row ? &it->second : nullptr;
  }
  bool put(uint64_t row, T value) {
    auto it = lower(row);
    if (it != rows_.end() && it->first == row) {
      it->second = std::move(value);
      return false;
    }
    rows_.emplace(it, row, std::move(value));
    return true;
  }
  bool erase(uint64_t row) {
    auto it = lower(row);
    if (it == rows_.end() || it->first != row) return false;
    rows_.erase(it);
    return true;
  }
  // Room for n rows, growing by at least doubling.
  void reserve(size_t n) {
    if (n > rows_.capacity()) rows_.reserve(std::max(n, 2 * rows_.capacity()));
  }
  bool fits(uint64_t row) const { return rows_.size() < rows_.capacity() || find(row) != nullptr; }
  // f(row, value) for every row holding a value, ascending.
  template <typename F>
  void for_each(F&& f) const {
    for (const auto& [row, value] : rows_) f(row, value);
  }
  size_t heap_bytes() const { return rows_.capacity() * sizeof(std::pair<uint64_t, T>); }

 private:
  using Rows = std::vector<std::pair<uint64_t, T>>;
  typename Rows::iterator lower(uint64_t row) {
    return std::lower_bound(rows_.begin(), rows_.end(), row,
                            [](const auto& entry, uint64_t r) { return entry.first < r; });
  }
  typename Rows::const_iterator lower(uint64_t row) const {
    return std::lower_bound(rows_.begin(), rows_.end(), row,
                            [](const auto& entry, uint64_t r) { return entry.first < r; });
  }

  Rows rows_;
};

// The rows of one column kind, sparse: row -> value in a hash map, held by
// pointer so that a Column stays small (none until the first value).
template <typename T>
class SparseRows {
 public:
  using value_type = T;
  SparseRows() = default;
  // A copy is sized for its rows alone: room is made again. Each value is
  // copied before it goes in (the table's own copy grows the table, and
  // builds entries in slots already marked taken): a failing copy leaves a
  // whole table, which is freed.
  SparseRows(const SparseRows& other) {
    if (!other.rows_) return;
    auto rows = std::make_unique<Map>();
    grow_whole(*rows, kept_room::slots_for(other.rows_->size()));
    for (const auto& [row, value] : *other.rows_) {
      T copy(value);
      rows->try_emplace(row, std::move(copy));
    }
    rows_ = std::move(rows);
  }
  SparseRows(SparseRows&&) noexcept = default;
  SparseRows& operator=(const SparseRows& other) {
    if (this != &other) {
      SparseRows copy(other);
      rows_ = std::move(copy.rows_);
    }
    return *this;
  }
  SparseRows& operator=(SparseRows&&) noexcept = default;

  const T* find(uint64_t row) const {
    if (!rows_) return nullptr;
    auto it = rows_->find(row);
    return it == rows_->end() ? nullptr : &it->second;
  }
  // Stores the value, with room made first for `rows` rows (see
  // make_room); true when the row held none before.
  bool put(uint64_t row, T value, size_t rows) {
    make_room(rows);
    auto [it, fresh] = rows_->try_emplace(row, std::move(value));
    if (!fresh) it->second = std::move(value);
    return fresh;
  }
  bool erase(uint64_t row) { return rows_ && rows_->erase(row) != 0; }
  bool fits(uint64_t row) const {
    return rows_ != nullptr && (has_room(rows_->size() + 1) || rows_->contains(row));
  }
  // Makes room for `rows` rows such that putting rows back after erasures
  // never allocates while at most that many are held (the kept-room rule,
  // graph/firm_hash_map.h: never the table's own growth, which a failing
  // allocation leaves broken). May throw std::bad_alloc.
  void make_room(size_t rows) {
    if (!rows_) rows_ = std::make_unique<Map>();
    kept_room::make_room(*rows_, rows);
  }
  // f(row, value) for every row holding a value, in no defined order.
  template <typename F>
  void for_each(F&& f) const {
    if (!rows_) return;
    for (const auto& [row, value] : *rows_) f(row, value);
  }
  size_t heap_bytes() const {
    if (!rows_) return 0;
    // The map object, and a control byte and a slot per bucket.
    return sizeof(Map) + rows_->capacity() * (sizeof(std::pair<uint64_t, T>) + 1);
  }

 private:
  using Map = absl::flat_hash_map<uint64_t, T>;
  bool has_room(size_t rows) const { return kept_room::fits(rows_->capacity(), rows); }
  std::unique_ptr<Map> rows_;
};

}  // namespace column_rows

class Column {
 public:
  enum class Kind : uint8_t { Int64 = 0, Float64 = 1, String = 2, Bool = 3 };

  // An empty (sparse) column of the kind.
  explicit Column(Kind kind);

  // The column kind that would hold this value; nullopt for DateTime, Array,
  // Map, Vector, Duration and Null.
  static std::optional<Kind> kind_for(const PropertyValue& value);

  Kind kind() const { return static_cast<Kind>(data_.index() % kKinds); }
  // One more than the highest row written with a value of the column's
  // kind (clearing rows does not lower it).
  size_t size() const { return end_; }
  // Rows holding a value.
  size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Whether the rows are kept in a vector indexed by row; see the header
  // comment for when a column changes.
  bool dense() const { return data_.index() < kKinds; }
  // Whether the rows are kept in the small form: one row in place, or a
  // small sorted vector of row -> value pairs (else, when not dense, in a
  // hash map).
  bool small() const { return data_.index() >= 2 * kKinds; }
  bool has_value(uint64_t row) const;

  // The row's value as a value of the column's kind; Null when the row
  // holds no value.
  PropertyValue get(uint64_t row) const;
  // A value of the column's kind is stored at the row; any other value,
  // Null included, clears the row.
  void set(uint64_t row, PropertyValue value, ColumnRoom room = ColumnRoom::Normal);
  // Clears the row (no effect on a row without a value).
  void clear_row(uint64_t row, ColumnRoom room = ColumnRoom::Normal);
  // Gives the rows the form their count asks for, after writes that kept
  // their room; a form that cannot be had for want of memory is not taken.
  // Forgets the rows expected back.
  void settle() noexcept;

  // Before a change that a replay may take back by putting the row's value
  // back (the caller records the change): room for one more row than those
  // held and those already expected back. May throw std::bad_alloc, and
  // then changes nothing; the room is made in the rows' own form, or (a
  // single row) by moving them to a small vector.
  void make_room_to_return();
  // Counts the row expected back (after make_room_to_return); a replay's
  // write counts one back. Only while the room is kept.
  void expect_return() noexcept { ++returning_; }

  // The row's value read in place, without building a PropertyValue; absent
  // when get() would give Null.
  ColumnCell peek(uint64_t row) const;
  // The row's value in place: a pointer to an int64_t (Int64), a double
  // (Float64), a PropertyValue holding a String (String) or a uint8_t
  // holding 0 or 1 (Bool), by kind(); nullptr when the row holds no value. Valid until the column
  // store is next written. Dense rows are read inline, one test of the
  // kind each (`First` first: a reader that expects a kind names it);
  // sparse rows by a call.
  template <Kind First = Kind::Int64>
  const void* find(uint64_t row) const {
    if (const auto* rows = std::get_if<static_cast<size_t>(First)>(&data_)) return rows->find(row);
    if (First != Kind::Int64 && data_.index() == 0) return std::get_if<0>(&data_)->find(row);
    if (First != Kind::String && data_.index() == 2) return std::get_if<2>(&data_)->find(row);
    if (First != Kind::Float64 && data_.index() == 1) return std::get_if<1>(&data_)->find(row);
    if (First != Kind::Bool && data_.index() == 3) return std::get_if<3>(&data_)->find(row);
    return find_sparse(row);
  }
  // The row's value in place when the column is of that kind and the row
  // holds a value; nullptr otherwise. Valid until the column store is next
  // written.
  const int64_t* int64_at(uint64_t row) const {
    if (const auto* rows = std::get_if<kDenseInt>(&data_)) return rows->find(row);
    return data_.index() % kKinds == kDenseInt ? static_cast<const int64_t*>(find_sparse(row)) : nullptr;
  }
  // A String cell is a PropertyValue holding a String.
  const PropertyValue* string_at(uint64_t row) const {
    if (const auto* rows = std::get_if<kDenseString>(&data_)) return rows->find(row);
    return data_.index() % kKinds == kDenseString ? static_cast<const PropertyValue*>(find_sparse(row))
                                                    : nullptr;
  }

  // Approximate heap bytes held by the rows (stored texts included).
  size_t heap_bytes() const;

  // When a column changes its rows (see the header comment): a sparse
  // column turns dense when count * kDenseAt >= size(), a dense one sparse
  // when count * kSparseBelow < size(). So a non-empty dense column has
  // count * kSparseBelow >= size() and a sparse one count * kDenseAt < size().
  static constexpr uint64_t kDenseAt = 4;
  static constexpr uint64_t kSparseBelow = 16;
  // A sparse column is small while it holds at most kSmallMost rows; a
  // hash-map one turns small once it holds kSmallFew or fewer. So a small
  // column has count <= kSmallMost and a hash-map one count > kSmallFew.
  static constexpr uint64_t kSmallMost = 8;
  static constexpr uint64_t kSmallFew = 4;

 private:
  static constexpr size_t kKinds = 4;
  // Alternatives of data_: the dense ones in Kind order, then the hash-map
  // ones, then the small vectors, then the single rows, each in Kind order
  // (so the kind is the index modulo kKinds).
  static constexpr size_t kDenseInt = 0, kDenseString = 2;

  const void* find_sparse(uint64_t row) const;
  // By the kind's index K: dense rows at K, hash-map rows at K + kKinds,
  // a small vector at K + 2 * kKinds, a single row at K + 3 * kKinds.
  // f.template operator()<T, K>() for the column's kind: T the type of its
  // cells, K the kind's index (see data_).
  template <typename F>
  void with_kind(F&& f);
  template <typename T, size_t K>
  void put(uint64_t row, T value, ColumnRoom room);
  // Room for `rows` rows in the rows' form (see make_room_to_return).
  template <typename T, size_t K>
  void make_room(size_t rows);
  // Whether storing the row takes no memory beyond the room held.
  template <typename T, size_t K>
  bool fits(uint64_t row) const;
  template <typename T, size_t K>
  void settle_rows();
  template <typename T, size_t K>
  void to_dense();
  template <typename T, size_t K>
  void to_sparse();
  template <typename T, size_t K>
  void to_hash();
  template <typename T, size_t K>
  void to_small();
  // f(row, value) for every row of a column that is not dense.
  template <typename T, size_t K, typename F>
  void for_each_sparse(F&& f) const;
  template <typename T, size_t K>
  void after_erase();

  std::variant<column_rows::DenseRows<int64_t>, column_rows::DenseRows<double>,
               column_rows::DenseRows<PropertyValue>, column_rows::DenseRows<uint8_t>,
               column_rows::SparseRows<int64_t>, column_rows::SparseRows<double>,
               column_rows::SparseRows<PropertyValue>, column_rows::SparseRows<uint8_t>,
               column_rows::SmallRows<int64_t>, column_rows::SmallRows<double>,
               column_rows::SmallRows<PropertyValue>, column_rows::SmallRows<uint8_t>,
               column_rows::SingleRow<int64_t>, column_rows::SingleRow<double>,
               column_rows::SingleRow<PropertyValue>, column_rows::SingleRow<uint8_t>>
      data_;
  uint64_t count_ = 0;
  uint64_t end_ = 0;
  // Rows a replay may yet put back (see expect_return): 0 while the room is
  // not kept. The rows have room for count_ + returning_ rows, so that the
  // replay puts every row back without allocating.
  uint64_t returning_ = 0;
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

  // The cell of a value found in place by Column::find (nullptr: absent).
  static ColumnCell at(Column::Kind kind, const void* value) {
    ColumnCell cell;
    cell.kind = kind;
    if (value == nullptr) return cell;
    cell.present = true;
    switch (kind) {
      case Column::Kind::Int64: cell.integer = *static_cast<const int64_t*>(value); break;
      case Column::Kind::Float64: cell.number = *static_cast<const double*>(value); break;
      case Column::Kind::String: cell.text = static_cast<const PropertyValue*>(value)->as_string(); break;
      case Column::Kind::Bool: cell.boolean = *static_cast<const uint8_t*>(value) == 1; break;
    }
    return cell;
  }

  // The cell as a property value (Null when absent), as Column::get gives it.
  PropertyValue to_property() const;
};

inline ColumnCell Column::peek(uint64_t row) const { return ColumnCell::at(kind(), find(row)); }

// One write of ColumnStore::set_rows: the value for the row.
struct ColumnWrite {
  uint64_t row;
  const PropertyValue* value;
};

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

  // Writes the value at the row of the key's column. A value of the
  // column's kind is stored. Any other value (Null included) clears the
  // row; when that leaves the column empty, the column is dropped. A key
  // without a column (then) gets one when the value is an Integer, Float,
  // String or Boolean; any other value creates nothing and stores nothing.
  // While the room is kept (set_room), the column left empty stays instead,
  // and when the value needs a column of another kind, the new column takes
  // the old one's place and the old one is set aside with its room (until
  // restore_replaced() or tidy()). The number of columns set aside so (0 or
  // 1; set_rows: any).
  size_t set(uint64_t row, std::string_view key, PropertyValue value);
  // Whether the key's column holds a value at the row.
  bool holds(uint64_t row, std::string_view key) const {
    const Column* c = column(key);
    return c != nullptr && c->has_value(row);
  }
  void set(NodeId id, std::string_view key, PropertyValue value) { set(id.value, key, std::move(value)); }
  void set(EdgeId id, std::string_view key, PropertyValue value) { set(id.value, key, std::move(value)); }
  // set(row, key, value) for each write in order (the values copied), the
  // key's column found once for all the writes that fit its kind.
  size_t set_rows(std::string_view key, std::span<const ColumnWrite> writes);
  // Puts the column set aside last back in the place of the column that
  // replaced it, which goes. Allocates nothing.
  void restore_replaced() noexcept;

  // While the room is kept, before recording a change that a replay may
  // take back by putting the row's cell back: whether the key's column
  // holds a value at the row and, when it does, room made in it for one
  // more row than it holds and expects back (Column::make_room_to_return).
  // May throw std::bad_alloc, and then changes nothing.
  bool make_room_to_return(uint64_t row, std::string_view key);
  // Counts the cell as expected back, once its change is recorded (after
  // make_room_to_return gave true, with no write of the key between).
  void expect_return(std::string_view key) noexcept;
  // Both: whether the cell is held, and if so counted with its room made.
  bool hold_for_return(uint64_t row, std::string_view key) {
    if (!make_room_to_return(row, key)) return false;
    expect_return(key);
    return true;
  }

  // Clears one row of one key (same as writing Null).
  void remove(uint64_t row, std::string_view key);
  void remove(NodeId id, std::string_view key) { remove(id.value, key); }
  void remove(EdgeId id, std::string_view key) { remove(id.value, key); }

  // Clears the row in every column (dropping the columns left empty): for a
  // deleted node or relationship, so that a later holder of the same id
  // sees none of its values. Visits every column.
  void clear_row(uint64_t row);
  void clear_row(NodeId id) { clear_row(id.value); }
  void clear_row(EdgeId id) { clear_row(id.value); }

  // Drops every column (store clear).
  void clear() {
    columns_.clear();
    replaced_.clear();
    dirty_ = false;
    generation_ = next_generation();
  }

  // How the writes that follow treat the columns' room (ColumnRoom): the
  // store keeps it while an undo scope is open, so that taking a write back
  // allocates nothing. Columns left empty meanwhile stay, holding no value
  // (column() may then give an empty column) until tidy().
  void set_room(ColumnRoom room) { room_ = room; }
  ColumnRoom room() const { return room_; }
  // After writes that kept their room: forgets the columns set aside, drops
  // the columns left empty and gives every column the form its count asks
  // for (where memory allows).
  void tidy() noexcept;

  // The key's column, or nullptr. Every column holds at least one value,
  // except while writes keep their room (see set_room).
  const Column* column(std::string_view key) const;
  // Columns holding a value (a column kept empty while the room is kept
  // counts as none).
  size_t column_count() const;
  // Values stored, over all columns.
  size_t cell_count() const;
  // Approximate heap bytes held: the column map and every column's rows
  // (the key texts belong to the process-wide key table).
  size_t heap_bytes() const;

  // A number that changes whenever a column is added or dropped or the
  // columns are dropped, and that no other column store ever had: a Column
  // pointer taken from column() stays valid while the generation is
  // unchanged, so readers may keep it between reads.
  uint64_t generation() const { return generation_; }

 private:
  static uint64_t next_generation();

  // Keys are texts of key_symbols() (graph/symbols.h), which never move;
  // the map hashes and compares the texts, so a lookup by text takes no
  // lock and interns nothing.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return StringHash{}(s); }
    size_t operator()(const std::string* s) const noexcept { return StringHash{}(*s); }
  };
  struct KeyEq {
    using is_transparent = void;
    static std::string_view text(std::string_view s) { return s; }
    static std::string_view text(const std::string* s) { return *s; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return text(a) == text(b);
    }
  };

  // Firm (graph/firm_hash_map.h): a column added by a write that runs out
  // of memory leaves the table whole.
  using Map = FirmHashMap<const std::string*, Column, KeyHash, KeyEq>;
  Map columns_;
  // Columns set aside by set() while the room is kept, newest last.
  std::vector<std::pair<const std::string*, Column>> replaced_;
  uint64_t generation_ = next_generation();
  ColumnRoom room_ = ColumnRoom::Normal;
  // Whether a write kept room since the last tidy().
  bool dirty_ = false;
};

}  // namespace kestravel
