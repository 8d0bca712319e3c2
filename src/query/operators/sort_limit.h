// SortOperator, SkipOperator and LimitOperator: ORDER BY, SKIP and LIMIT
// over one child, and the ORDER BY comparison of rows.
//
// Skip and Limit count rows and hand the child's rows and batches on
// without copying them. Both pass the kind of pull they receive down to the child (next_mut pulls
// the child with next_mut), report is_mutating() false whatever the child
// is, and pass the child's errors up unchanged. Neither pulls a row it will
// not hand on or need to drop.
#pragma once

#include <algorithm>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "query/operators/operator.h"
#include "query/operators/row_buffer.h"
#include "query/parser/ast.h"

namespace kestravel {

// ---------------------------------------------------------------------------
// The ORDER BY order

// A sort key's value as it is ordered: Value::Null becomes the property
// Null, and every NaN, at any depth (Floats, Vector components, elements of
// Arrays, Maps and Lists), becomes the one positive quiet NaN. Taken over
// and changed in place; walks nested values with an explicit stack.
void normalize_sort_key(Value& key);

// The order of two normalised keys: Value::cmp, so properties first (null
// below every other value, kinds in PropertyValue's order, Floats by
// float_order, -0.0 and 0.0 tied), then nodes by id, relationships by id, paths, and lists
// (of nodes or relationships) element by element. Normalised, a NaN sorts
// after every other number, whatever the sign bit it was computed with,
// and all NaNs are equal. Two Integers or two Strings are compared here
// directly, as PropertyValue::cmp compares them.
inline std::weak_ordering compare_sort_keys(const Value& a, const Value& b) {
  if (a.is_property() && b.is_property()) {
    const PropertyValue& x = a.as_property();
    const PropertyValue& y = b.as_property();
    if (x.is_integer() && y.is_integer()) return x.as_integer() <=> y.as_integer();
    if (x.is_string() && y.is_string()) {
      // char_traits<char> compares as unsigned char: byte by byte.
      const int c = std::string_view(x.as_string()).compare(y.as_string());
      return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
    }
  }
  return Value::cmp(a, b);
}

// The ORDER BY keys of a plan, resolved against its layout once. A key that
// is a bare variable or a property access `v.key` is first looked up as a
// binding named by its text, so that a key naming a column the projection
// below made (RETURN n.name AS name ORDER BY name, RETURN n.name ORDER BY
// n.name) reads that column; any other key, and such a key the row does not
// bind, is evaluated against the row (evaluate_expression, plain mode). An
// evaluation error is the caller's error: it is never read as null.
class SortKeys {
 public:
  SortKeys(std::vector<SortItem> order_by, std::shared_ptr<const SlotLayout> layout);

  const std::vector<SortItem>& items() const { return items_; }
  size_t size() const { return items_.size(); }

  // Appends the row's size() normalised keys to `out`, most significant
  // first; on an error `out` may hold some of them.
  EvalResult<void> append_keys(const Record& row, const GraphStore& store, std::vector<Value>& out) const;
  // Key number i of the row as the row binds it (see above), read in place
  // and not normalised; nullptr when the row does not bind it, so that it
  // is evaluated.
  const Value* bound_key(const Record& row, size_t i) const {
    return bindings_[i] ? bindings_[i]->read(row) : nullptr;
  }
  // The slot of the row that holds key number i when the row was made with
  // the keys' layout, else nullptr.
  const uint32_t* key_slot(const Record& row, size_t i) const {
    return bindings_[i] ? bindings_[i]->slot_in(row) : nullptr;
  }
  // The layout the keys were resolved against (nullptr: none).
  const std::shared_ptr<const SlotLayout>& layout() const { return layout_; }
  // True when the keys `a` sort strictly before the keys `b` (size() each):
  // the first key that differs decides, ascending or descending; all equal
  // is false, so a stable sort keeps such rows in input order.
  bool before(std::span<const Value> a, std::span<const Value> b) const;

 private:
  std::vector<SortItem> items_;
  std::shared_ptr<const SlotLayout> layout_;
  std::vector<std::optional<VariableSlot>> bindings_;  // per key; uses layout_
};

// The rows a page of `skip` (none when absent) then `limit` rows reaches
// into: skip + limit, at most UINT64_MAX.
inline uint64_t rows_through_page(std::optional<uint64_t> skip, uint64_t limit) {
  const uint64_t dropped = skip.value_or(0);
  return limit > UINT64_MAX - dropped ? UINT64_MAX : dropped + limit;
}

// Puts the rows in the order of their keys, stably: `keys` holds
// order.size() keys per row, row after row (SortKeys::append_keys). Only
// the first `keep` rows of that order stay (a partial sort when fewer than
// all are kept). A stop of the call asked for meanwhile may leave them in
// another order, every row still there once; the caller's check reports it.
void sort_rows_by_keys(std::vector<Record>& rows, std::span<const Value> keys, const SortKeys& order,
                       size_t keep = SIZE_MAX);

// The ORDER BY comparison of two rows, for operators that compare rows
// rather than sort them: resolves the keys, evaluates both rows' keys and
// answers SortKeys::before. An evaluation error is the result. Resolves
// the keys on every call; an operator that compares many rows keeps a
// SortKeys instead.
EvalResult<bool> compare_order_by(const Record& a, const Record& b, const std::vector<SortItem>& order_by,
                                  const GraphStore& store);

// The order of RETURN * items: by the variable's name when the item's
// expression is a bare variable, the empty text otherwise; byte by byte, a
// proper prefix first.
bool compare_strings(const ProjectionItem& a, const ProjectionItem& b);

// Rows with a 64-bit sort key each, in one block of the C allocator that
// grows in place where it can (a large block is remapped, not copied or
// touched again), its new room left unwritten until used. Move-only; a
// failing allocation throws std::bad_alloc, as std::vector does.
class KeyedRows {
 public:
  struct Item {
    uint64_t key;
    Record* row;
  };

  KeyedRows() noexcept = default;
  // `count` items, unwritten.
  explicit KeyedRows(size_t count) { resize_unwritten(count); }
  KeyedRows(KeyedRows&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  KeyedRows& operator=(KeyedRows&& other) noexcept {
    if (this != &other) {
      std::free(items_);
      items_ = std::exchange(other.items_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  KeyedRows(const KeyedRows&) = delete;
  KeyedRows& operator=(const KeyedRows&) = delete;
  ~KeyedRows() { std::free(items_); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Item* data() { return items_; }
  const Item* data() const { return items_; }
  Item& operator[](size_t i) {
    assert(i < size_);
    return items_[i];
  }
  const Item& operator[](size_t i) const {
    assert(i < size_);
    return items_[i];
  }
  void push_back(Item item) {
    if (size_ == capacity_) grow(size_ + 1);
    items_[size_++] = item;
  }
  // Makes room for `more` items beyond size() (capacity grows at least
  // geometrically).
  void reserve_more(size_t more) {
    if (capacity_ - size_ < more) grow(size_ + more);
  }
  // size() becomes `count`; items beyond the old size are unwritten.
  void resize_unwritten(size_t count) {
    if (count > capacity_) grow(count);
    size_ = count;
  }
  void swap(KeyedRows& other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  void grow(size_t at_least);

  Item* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Reads every row of its child on the first pull (child batches of
// BATCH_SIZE, the child pulled with next_batch_mut when the operator is
// pulled for write, so that writes below take effect first), evaluates the
// keys of every row once, after the child has ended, and sorts the rows
// stably by them (SortKeys). Under keep_first, a read pull evaluates each
// batch's keys as it arrives and holds at most about twice the kept rows;
// the result is the same. A single key that every row binds to an Integer,
// or every row to a String, is read from the rows as they arrive and put
// in order by a radix sort (texts by their bytes, seven at a time); a batch
// of rows that hold nothing but their Integer key in a slot is let go as it
// arrives, and its rows made again from their keys when handed out. Hands
// the sorted rows out over the following pulls, each row once (copied when
// its bytes are its whole state, else moved); next_batch(n) gives up to n rows with
// empty `columns`, the end at once for n = 0. A failing key fails the pull
// with the error of the first row whose key fails (after the child has
// ended, whose own error comes first) and drops the rows read. Does not
// watch the query deadline. reset() resets the child and drops the rows.
// EXPLAIN: "Sort" with the keys joined by ", ", each the expression's text
// and " ASC" or " DESC".
class SortOperator final : public PhysicalOperator {
 public:
  SortOperator(std::vector<SortItem> order_by, OperatorPtr child,
               std::shared_ptr<const SlotLayout> layout = nullptr);

  // Keeps only the first `rows` rows of the order (set by the planner to
  // what a Skip and Limit above can hand out; the rest are never pulled):
  // the sort is then partial, and the rows beyond are dropped. Every row's
  // keys are still evaluated, so errors are the same.
  void keep_first(uint64_t rows) { keep_ = static_cast<size_t>(std::min<uint64_t>(rows, SIZE_MAX)); }

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool rearm() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  // The rows as the child gave them, batch by batch, and the rows to hand
  // out in order: taken out of their batches one by one, never moved to
  // put them in order. The order is `keyed` when a radix sort of Integer
  // keys read from the rows made it (the rows of its items in turn), else
  // `order`. An item of `keyed` without a row stands for a row that held
  // nothing but its key, in slot `key_slot` of the keys' layout: such rows
  // are let go as they arrive, and made again from their keys.
  struct Sorted {
    std::vector<std::vector<Record>> batches;
    std::vector<Record*> order;
    KeyedRows keyed;
    uint32_t key_slot = 0;

    size_t size() const { return keyed.empty() ? order.size() : keyed.size(); }
  };

  template <typename PullBatch>
  EvalResult<Sorted> materialize(const GraphStore& store, bool writes_below, PullBatch&& pull);
  // Sorts on the first pull; then the next up to n rows (n = 0: the end).
  template <typename Compute>
  BatchResult next_sorted(size_t n, Compute&& compute);

  size_t keep_ = SIZE_MAX;
  SortKeys keys_;
  OperatorPtr child_;
  std::optional<Sorted> sorted_;  // set once sorted, until reset()
  size_t position_ = 0;           // in sorted_->order
};

// Drops the child's first `skip` rows, then passes the rest on.
//
// next_batch(n): the end at once for n = 0. While rows remain to be
// dropped, asks the child for those rows (at most BATCH_SIZE of them at a
// time) plus n, drops them from the front of each batch and returns what
// is left of it, so the batch after the dropped rows is full when the
// child gives what it is asked for. Once every row is dropped, returns the
// child's batch of n as it comes, `columns` included. next_batch_mut does
// the same with the child's next_batch_mut.
// reset() resets the child and forgets the rows dropped.
// EXPLAIN: "Skip" with the count in decimal.
class SkipOperator final : public PhysicalOperator {
 public:
  SkipOperator(uint64_t skip, OperatorPtr child);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool rearm() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  template <typename Pull>
  RowResult pull_row(Pull&& pull);
  template <typename Pull>
  BatchResult pull_batch(size_t n, Pull&& pull);

  uint64_t skip_;
  OperatorPtr child_;
  uint64_t skipped_ = 0;
};

// Passes on at most `limit` of the child's rows. Once `limit` rows are
// handed on it returns the end without pulling the child until reset();
// LIMIT 0 never pulls it. On the write path (next_mut, next_batch_mut) the
// first pull after the limit is reached reads the child to its end, rows
// dropped, so that every row's writes below happen whatever the LIMIT keeps.
//
// next_batch(n): the end at once for n = 0; otherwise asks the child for
// the smaller of n and the rows still allowed, and cuts a batch holding
// more (a filter may hand on more than asked) to the rows allowed, the
// rest being dropped; `columns` is the child's. next_batch_mut does the
// same with the child's next_batch_mut.
// reset() resets the child and the count.
// EXPLAIN: "Limit" with the count in decimal.
class LimitOperator final : public PhysicalOperator {
 public:
  LimitOperator(uint64_t limit, OperatorPtr child);

  RowResult next(const GraphStore& store) override;
  BatchResult next_batch(const GraphStore& store, size_t n) override;
  BatchResult next_batch_mut(GraphStore& store, std::string_view graph, size_t n) override;
  RowResult next_mut(GraphStore& store, std::string_view graph) override;
  void reset() override;
  bool rearm() override;
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override;

 private:
  template <typename Pull>
  RowResult pull_row(Pull&& pull);
  template <typename Pull>
  BatchResult pull_batch(size_t n, Pull&& pull);

  // On the write path, once the limit is reached: the child read to its end.
  EvalResult<void> finish_writes(GraphStore& store, std::string_view graph);

  uint64_t limit_;
  OperatorPtr child_;
  uint64_t returned_ = 0;
  bool drained_ = false;
};

}  // namespace kestravel
