#include "graph/storage/columnar.h"

#include <atomic>
#include <cassert>
#include <limits>
#include <type_traits>

#include <sys/mman.h>
#include <unistd.h>

#include "graph/symbols.h"

namespace kestravel {

namespace column_rows {

namespace {

bool mapped(size_t bytes) { return bytes >= kMappedBlockBytes; }

// The bytes of the pages holding `bytes` bytes.
size_t mapped_bytes(size_t bytes) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

void* map_pages(size_t bytes) {
  void* p = mmap(nullptr, mapped_bytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* allocate_block(size_t bytes) { return mapped(bytes) ? map_pages(bytes) : std::malloc(bytes); }

void* resize_block(void* block, size_t old_bytes, size_t bytes) {
  if (block == nullptr) return allocate_block(bytes);
  if (mapped(old_bytes) && mapped(bytes)) {
    if (mapped_bytes(old_bytes) == mapped_bytes(bytes)) return block;
    void* p = mremap(block, mapped_bytes(old_bytes), mapped_bytes(bytes), MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
  }
  if (!mapped(old_bytes) && !mapped(bytes)) return std::realloc(block, bytes);
  // Between the heap and mapped pages: a new block and one copy.
  void* p = allocate_block(bytes);
  if (p == nullptr) return nullptr;
  std::memcpy(p, block, std::min(old_bytes, bytes));
  free_block(block, old_bytes);
  return p;
}

void free_block(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (mapped(bytes)) {
    munmap(block, mapped_bytes(bytes));
  } else {
    std::free(block);
  }
}

}  // namespace column_rows

namespace {

// `end` is one more than the highest row written: the last possible row
// would make it overflow, so it is never stored.
constexpr uint64_t kMaxRow = std::numeric_limits<uint64_t>::max() - 1;

// Heap bytes of a stored text beyond the value itself.
size_t text_bytes(const PropertyValue& s) {
  const size_t size = s.as_string().size();
  return size > PropertyValue::kInlineText ? size : 0;
}

}  // namespace

// A key's column sits in the column map's slot: a vector's worth of rows
// (the hash map is held by pointer), the alternative's index, count, end
// and the rows expected back.
static_assert(sizeof(Column) <= 56);

Column::Column(Kind kind) {
  switch (kind) {
    case Kind::Int64:
      data_.emplace<12>();
      break;
    case Kind::Float64:
      data_.emplace<13>();
      break;
    case Kind::String:
      data_.emplace<14>();
      break;
    case Kind::Bool:
      data_.emplace<15>();
      break;
  }
}

template <typename F>
void Column::with_kind(F&& f) {
  switch (kind()) {
    case Kind::Int64:
      f.template operator()<int64_t, 0>();
      break;
    case Kind::Float64:
      f.template operator()<double, 1>();
      break;
    case Kind::String:
      f.template operator()<PropertyValue, 2>();
      break;
    case Kind::Bool:
      f.template operator()<uint8_t, 3>();
      break;
  }
}

namespace {

// A value of the column kind whose cells are T, as such a cell.
template <typename T>
T cell_of(PropertyValue value) {
  if constexpr (std::is_same_v<T, int64_t>) {
    return value.as_integer();
  } else if constexpr (std::is_same_v<T, double>) {
    return value.as_float();
  } else if constexpr (std::is_same_v<T, PropertyValue>) {
    return value;
  } else {
    return value.as_boolean() ? 1 : 0;
  }
}

}  // namespace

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

bool Column::has_value(uint64_t row) const {
  return std::visit([row](const auto& rows) { return rows.find(row) != nullptr; }, data_);
}

PropertyValue Column::get(uint64_t row) const {
  const void* value = find(row);
  if (value == nullptr) return PropertyValue::null();
  switch (kind()) {
    case Kind::Int64:
      return PropertyValue(*static_cast<const int64_t*>(value));
    case Kind::Float64:
      return PropertyValue(*static_cast<const double*>(value));
    case Kind::String:
      return *static_cast<const PropertyValue*>(value);
    default:
      return PropertyValue(*static_cast<const uint8_t*>(value) == 1);
  }
}

const void* Column::find_sparse(uint64_t row) const {
  switch (data_.index()) {
    case 4: return std::get<4>(data_).find(row);
    case 5: return std::get<5>(data_).find(row);
    case 6: return std::get<6>(data_).find(row);
    case 7: return std::get<7>(data_).find(row);
    case 8: return std::get<8>(data_).find(row);
    case 9: return std::get<9>(data_).find(row);
    case 10: return std::get<10>(data_).find(row);
    case 11: return std::get<11>(data_).find(row);
    case 12: return std::get<12>(data_).find(row);
    case 13: return std::get<13>(data_).find(row);
    case 14: return std::get<14>(data_).find(row);
    default: return std::get<15>(data_).find(row);
  }
}

template <typename T, size_t K, typename F>
void Column::for_each_sparse(F&& f) const {
  assert(!dense());
  if (const auto* one = std::get_if<K + 3 * kKinds>(&data_)) {
    one->for_each(f);
  } else if (const auto* few = std::get_if<K + 2 * kKinds>(&data_)) {
    few->for_each(f);
  } else {
    std::get<K + kKinds>(data_).for_each(f);
  }
}

template <typename T, size_t K>
void Column::to_dense() {
  column_rows::DenseRows<T> dense;
  dense.grow(end_);
  for_each_sparse<T, K>([&](uint64_t row, const T& value) { dense.put(row, value); });
  data_.template emplace<K>(std::move(dense));
}

// The sparse forms are made with room for the rows held, those expected
// back, and the row a write is about to store.
template <typename T, size_t K>
void Column::to_sparse() {
  assert(dense());
  const size_t room = count_ + returning_ + 1;
  if (count_ <= kSmallMost) {
    column_rows::SmallRows<T> small;
    small.reserve(room);
    std::get<K>(data_).for_each([&](uint64_t row, const T& value) { small.put(row, value); });
    data_ = std::move(small);
  } else {
    column_rows::SparseRows<T> sparse;
    std::get<K>(data_).for_each([&](uint64_t row, const T& value) { sparse.put(row, value, room); });
    data_ = std::move(sparse);
  }
}

template <typename T, size_t K>
void Column::to_hash() {
  assert(data_.index() == K + 2 * kKinds);
  const size_t room = count_ + returning_ + 1;
  column_rows::SparseRows<T> sparse;
  std::get<K + 2 * kKinds>(data_).for_each([&](uint64_t row, const T& value) { sparse.put(row, value, room); });
  data_.template emplace<K + kKinds>(std::move(sparse));
}

template <typename T, size_t K>
void Column::to_small() {
  assert(data_.index() != K + 2 * kKinds);
  column_rows::SmallRows<T> rows;
  rows.reserve(count_ + returning_ + 1);
  // The hash map's order is none: put() keeps the pairs sorted.
  for_each_sparse<T, K>([&](uint64_t row, const T& value) { rows.put(row, value); });
  data_.template emplace<K + 2 * kKinds>(std::move(rows));
}

template <typename T, size_t K>
bool Column::fits(uint64_t row) const {
  return std::visit(
      [row](const auto& rows) {
        using Rows = std::decay_t<decltype(rows)>;
        if constexpr (std::is_same_v<typename Rows::value_type, T>) {
          return rows.fits(row);
        } else {
          return false;
        }
      },
      data_);
}

template <typename T, size_t K>
void Column::make_room(size_t rows) {
  if (auto* one = std::get_if<K + 3 * kKinds>(&data_)) {
    if (rows > 1) to_small<T, K>();
  } else if (auto* few = std::get_if<K + 2 * kKinds>(&data_)) {
    few->reserve(rows);
  } else if (auto* many = std::get_if<K + kKinds>(&data_)) {
    many->make_room(rows);
  }
  // Dense rows hold every row below end_, and a row comes back only
  // below it.
}

void Column::make_room_to_return() {
  with_kind([&]<typename T, size_t K>() { make_room<T, K>(count_ + returning_ + 1); });
}

template <typename T, size_t K>
void Column::put(uint64_t row, T value, ColumnRoom room) {
  const uint64_t end = std::max(end_, row + 1);
  if (room == ColumnRoom::Replay) {
    // A replay stores rows into the room kept for them: no form changes
    // (the row was below end_ and had room when its return was counted).
    if (returning_ != 0) --returning_;
    if (!fits<T, K>(row)) {
      // Never met while the count of rows expected back is kept; were it
      // met, the row is left out and readers find the record's value.
      assert(false && "a replay found no room for a row");
      return;
    }
    std::visit(
        [&](auto& rows) {
          using Rows = std::decay_t<decltype(rows)>;
          if constexpr (std::is_same_v<typename Rows::value_type, T>) {
            if constexpr (std::is_same_v<Rows, column_rows::SparseRows<T>>) {
              count_ += rows.put(row, std::move(value), count_ + 1);
            } else {
              count_ += rows.put(row, std::move(value));
            }
          }
        },
        data_);
    end_ = end;
    return;
  }
  if (data_.index() == K) {
    auto& rows = std::get<K>(data_);
    if (row >= end_ && (count_ + 1) * kSparseBelow < end) {
      // Growing the vector this far would leave it too thin.
      to_sparse<T, K>();
    } else {
      rows.grow(end);
      end_ = end;
      count_ += rows.put(row, std::move(value));
      return;
    }
  }
  // While rows are expected back, the room for them stays beside the new
  // row.
  if (returning_ != 0) make_room<T, K>(count_ + returning_ + 1);
  if (auto* one = std::get_if<K + 3 * kKinds>(&data_); one != nullptr && !one->takes(row)) {
    to_small<T, K>();
  }
  if (auto* one = std::get_if<K + 3 * kKinds>(&data_)) {
    count_ += one->put(row, std::move(value));
  } else if (auto* rows = std::get_if<K + 2 * kKinds>(&data_)) {
    count_ += rows->put(row, std::move(value));
    if (count_ > kSmallMost) to_hash<T, K>();
  } else {
    count_ += std::get<K + kKinds>(data_).put(row, std::move(value), count_ + returning_ + 1);
  }
  end_ = end;
  if (count_ * kDenseAt >= end_) to_dense<T, K>();
}

void Column::set(uint64_t row, PropertyValue value, ColumnRoom room) {
  if (kind_for(value) != kind()) {
    clear_row(row, room);
    return;
  }
  if (row > kMaxRow) return;
  with_kind([&]<typename T, size_t K>() { put<T, K>(row, cell_of<T>(std::move(value)), room); });
}

void Column::clear_row(uint64_t row, ColumnRoom room) {
  const bool erased = std::visit([row](auto& rows) { return rows.erase(row); }, data_);
  if (!erased) return;
  --count_;
  if (room != ColumnRoom::Normal) return;
  with_kind([&]<typename T, size_t K>() { after_erase<T, K>(); });
}

template <typename T, size_t K>
void Column::settle_rows() {
  if (dense()) {
    if (count_ * kSparseBelow < end_) to_sparse<T, K>();
    return;
  }
  if (count_ * kDenseAt >= end_) {
    to_dense<T, K>();
  } else if (data_.index() == K + 2 * kKinds && count_ > kSmallMost) {
    to_hash<T, K>();
  } else if (data_.index() == K + kKinds && count_ <= kSmallFew) {
    to_small<T, K>();
  }
}

void Column::settle() noexcept {
  // The room is no longer kept.
  returning_ = 0;
  // Each change of form makes the new rows before it lets go of the old
  // ones: one that fails leaves the column as it was.
  try {
    with_kind([&]<typename T, size_t K>() { settle_rows<T, K>(); });
  } catch (const std::bad_alloc&) {
  }
}

template <typename T, size_t K>
void Column::after_erase() {
  if (dense()) {
    if (count_ * kSparseBelow < end_) to_sparse<T, K>();
  } else if (data_.index() == K + kKinds && count_ <= kSmallFew) {
    to_small<T, K>();
  }
}

size_t Column::heap_bytes() const {
  return std::visit(
      [](const auto& rows) {
        size_t bytes = rows.heap_bytes();
        using Rows = std::decay_t<decltype(rows)>;
        if constexpr (std::is_same_v<typename Rows::value_type, PropertyValue>) {
          rows.for_each([&](uint64_t, const PropertyValue& s) { bytes += text_bytes(s); });
        }
        return bytes;
      },
      data_);
}

PropertyValue ColumnCell::to_property() const {
  if (!present) return PropertyValue::null();
  switch (kind) {
    case Column::Kind::Int64:
      return PropertyValue(integer);
    case Column::Kind::Float64:
      return PropertyValue(number);
    case Column::Kind::String:
      return PropertyValue(text);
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

void ColumnStore::restore_replaced() noexcept {
  assert(!replaced_.empty());
  auto& [key, column] = replaced_.back();
  auto it = columns_.find(key);
  assert(it != columns_.end());
  if (it != columns_.end()) it->second = std::move(column);
  replaced_.pop_back();
  generation_ = next_generation();
}

void ColumnStore::tidy() noexcept {
  if (!dirty_) return;
  dirty_ = false;
  replaced_.clear();
  if (replaced_.capacity() > 16) std::vector<std::pair<const std::string*, Column>>().swap(replaced_);
  bool dropped = false;
  for (auto it = columns_.begin(); it != columns_.end();) {
    if (it->second.empty()) {
      columns_.erase(it++);
      dropped = true;
    } else {
      it->second.settle();
      ++it;
    }
  }
  // Settling may have moved rows, not columns; a dropped column moves no
  // other, but readers keep column pointers by generation.
  if (dropped) generation_ = next_generation();
}

size_t ColumnStore::set(uint64_t row, std::string_view key, PropertyValue value) {
  const std::optional<Column::Kind> kind = Column::kind_for(value);
  const bool stores = kind.has_value() && row <= kMaxRow;
  auto it = columns_.find(key);
  if (it != columns_.end()) {
    Column& column = it->second;
    if (kind == column.kind()) {
      if (room_ != ColumnRoom::Normal) dirty_ = true;
      column.set(row, std::move(value), room_);
      return 0;
    }
    column.clear_row(row, room_);
    if (!column.empty()) return 0;
    if (room_ == ColumnRoom::Normal) {
      columns_.erase(it);
      generation_ = next_generation();
    } else {
      dirty_ = true;
      if (!stores) return 0;
      // The emptied column is set aside with its room; a new one of the
      // value's kind takes its place.
      assert(room_ == ColumnRoom::Keep);
      Column fresh(*kind);
      fresh.set(row, std::move(value));
      replaced_.emplace_back(it->first, std::move(column));
      it->second = std::move(fresh);
      generation_ = next_generation();
      return 1;
    }
  }
  if (!stores) return 0;
  // A replay puts back only cells of columns it kept.
  assert(room_ != ColumnRoom::Replay);
  Column column(*kind);
  column.set(row, std::move(value));
  // Interning takes the key table's lock: only when a column is added.
  const std::string* text = &key_symbols().text(key_symbols().intern(key));
  columns_.emplace(text, std::move(column));
  // The map may have moved its columns.
  generation_ = next_generation();
  return 0;
}

bool ColumnStore::make_room_to_return(uint64_t row, std::string_view key) {
  auto it = columns_.find(key);
  if (it == columns_.end() || !it->second.has_value(row)) return false;
  it->second.make_room_to_return();
  return true;
}

void ColumnStore::expect_return(std::string_view key) noexcept {
  assert(room_ == ColumnRoom::Keep);
  auto it = columns_.find(key);
  assert(it != columns_.end());
  if (it == columns_.end()) return;
  it->second.expect_return();
  dirty_ = true;
}

size_t ColumnStore::set_rows(std::string_view key, std::span<const ColumnWrite> writes) {
  size_t replaced = 0;
  auto it = columns_.find(key);
  for (const ColumnWrite& w : writes) {
    if (it != columns_.end() && Column::kind_for(*w.value) == it->second.kind()) {
      if (room_ != ColumnRoom::Normal) dirty_ = true;
      it->second.set(w.row, *w.value, room_);
      continue;
    }
    // Any other case, as set() decides it; the column may have come or gone.
    replaced += set(w.row, key, *w.value);
    it = columns_.find(key);
  }
  return replaced;
}

void ColumnStore::remove(uint64_t row, std::string_view key) {
  auto it = columns_.find(key);
  if (it == columns_.end()) return;
  it->second.clear_row(row, room_);
  if (room_ != ColumnRoom::Normal) {
    dirty_ = true;
    return;
  }
  if (!it->second.empty()) return;
  columns_.erase(it);
  generation_ = next_generation();
}

void ColumnStore::clear_row(uint64_t row) {
  bool dropped = false;
  for (auto it = columns_.begin(); it != columns_.end();) {
    it->second.clear_row(row, room_);
    if (it->second.empty() && room_ == ColumnRoom::Normal) {
      columns_.erase(it++);
      dropped = true;
    } else {
      if (room_ != ColumnRoom::Normal) dirty_ = true;
      ++it;
    }
  }
  if (dropped) generation_ = next_generation();
}

const Column* ColumnStore::column(std::string_view key) const {
  auto it = columns_.find(key);
  return it == columns_.end() ? nullptr : &it->second;
}

size_t ColumnStore::column_count() const {
  if (!dirty_) return columns_.size();
  size_t n = 0;
  for (const auto& [key, column] : columns_) n += column.empty() ? 0 : 1;
  return n;
}

size_t ColumnStore::cell_count() const {
  size_t n = 0;
  for (const auto& [key, column] : columns_) n += column.count();
  return n;
}

size_t ColumnStore::heap_bytes() const {
  using Slot = std::pair<const std::string* const, Column>;
  size_t bytes = columns_.capacity() == 0 ? 0 : columns_.capacity() * (sizeof(Slot) + 1);
  for (const auto& [key, column] : columns_) bytes += column.heap_bytes();
  return bytes;
}

}  // namespace kestravel
