#include "graph/storage/columnar.h"

#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kestravel {
namespace {

TEST(ColumnStore, MissingKeyReadsNull) {
  ColumnStore s;
  EXPECT_TRUE(s.get(1, "age").is_null());
  EXPECT_EQ(s.column("age"), nullptr);
}

TEST(ColumnStore, FirstScalarWriteCreatesTypedColumn) {
  struct Case {
    PropertyValue value;
    Column::Kind kind;
  };
  const Case cases[] = {
      {PropertyValue(int64_t{5}), Column::Kind::Int64},
      {PropertyValue(2.5), Column::Kind::Float64},
      {PropertyValue("text"), Column::Kind::String},
      {PropertyValue(true), Column::Kind::Bool},
  };
  for (const Case& c : cases) {
    ColumnStore s;
    s.set(3, "k", c.value);
    const Column* col = s.column("k");
    ASSERT_NE(col, nullptr) << c.value.fmt_debug();
    EXPECT_EQ(col->kind(), c.kind);
    EXPECT_EQ(col->size(), 4u);
    for (uint64_t r = 0; r < 3; ++r) EXPECT_TRUE(s.get(r, "k").is_null());
    EXPECT_TRUE(PropertyValue::eq(s.get(3, "k"), c.value)) << c.value.fmt_debug();
    EXPECT_TRUE(s.get(10, "k").is_null());
  }
}

TEST(ColumnStore, NonScalarFirstWriteCreatesNothing) {
  ColumnStore s;
  s.set(1, "k", PropertyValue(PropertyValue::Array{PropertyValue(1)}));
  s.set(1, "m", PropertyValue(PropertyMap{{"a", PropertyValue(1)}}));
  s.set(1, "v", PropertyValue(PropertyValue::Vector{1.0f}));
  s.set(1, "d", PropertyValue(DateTime{5}));
  s.set(1, "n", PropertyValue::null());
  EXPECT_EQ(s.column_count(), 0u);
  s.set(2, "k", PropertyValue(1.5));
  ASSERT_NE(s.column("k"), nullptr);
  EXPECT_EQ(s.column("k")->kind(), Column::Kind::Float64);
  EXPECT_EQ(s.get(2, "k").as_float(), 1.5);
}

TEST(ColumnStore, OtherKindClearsRowWithoutConversion) {
  ColumnStore s;
  s.set(1, "k", PropertyValue(int64_t{7}));
  s.set(3, "k", PropertyValue(int64_t{9}));  // keeps the column alive
  s.set(1, "k", PropertyValue("seven"));
  EXPECT_TRUE(s.get(1, "k").is_null());
  EXPECT_EQ(s.column("k")->kind(), Column::Kind::Int64);  // kind kept while the column holds values

  s.set(2, "k", PropertyValue(int64_t{8}));
  s.set(2, "k", PropertyValue(8.0));  // Float into Int64: cleared too
  EXPECT_TRUE(s.get(2, "k").is_null());

  s.set(1, "f", PropertyValue(1.0));
  s.set(2, "f", PropertyValue(2.0));
  s.set(1, "f", PropertyValue(int64_t{1}));
  EXPECT_TRUE(s.get(1, "f").is_null());

  // A mismatched write beyond the last row changes nothing.
  s.set(100, "k", PropertyValue("x"));
  EXPECT_EQ(s.column("k")->size(), 4u);
  EXPECT_TRUE(s.get(100, "k").is_null());
}

TEST(ColumnStore, ColumnEmptiedIsDroppedAndTheNextValueFixesTheKind) {
  ColumnStore s;
  s.set(1, "k", PropertyValue(int64_t{7}));
  uint64_t g = s.generation();
  // The last value overwritten by one of another kind: the Integer column
  // goes, a String column takes the value.
  s.set(1, "k", PropertyValue("seven"));
  ASSERT_NE(s.column("k"), nullptr);
  EXPECT_EQ(s.column("k")->kind(), Column::Kind::String);
  EXPECT_EQ(s.get(1, "k"), PropertyValue("seven"));
  EXPECT_NE(s.generation(), g);
  // The last value removed, or overwritten by a value no column keeps.
  g = s.generation();
  s.remove(1, "k");
  EXPECT_EQ(s.column("k"), nullptr);
  EXPECT_NE(s.generation(), g);
  s.set(2, "d", PropertyValue(true));
  g = s.generation();
  s.set(2, "d", PropertyValue(DateTime{5}));
  EXPECT_EQ(s.column("d"), nullptr);
  EXPECT_NE(s.generation(), g);
  EXPECT_EQ(s.column_count(), 0u);
}

TEST(ColumnStore, NullClearsAndFalseIsAValue) {
  ColumnStore s;
  s.set(1, "b", PropertyValue(false));
  EXPECT_TRUE(s.get(1, "b").is_boolean());
  EXPECT_FALSE(s.get(1, "b").as_boolean());
  s.set(1, "b", PropertyValue::null());
  EXPECT_TRUE(s.get(1, "b").is_null());
  s.set(1, "b", PropertyValue(true));
  EXPECT_TRUE(s.get(1, "b").as_boolean());
}

TEST(ColumnStore, OverwriteStringReplacesOldText) {
  ColumnStore s;
  s.set(NodeId{1}, "name", PropertyValue(std::string(100, 'a')));
  s.set(NodeId{1}, "name", PropertyValue("b"));
  EXPECT_EQ(s.get(NodeId{1}, "name").as_string(), "b");
  s.remove(NodeId{1}, "name");
  EXPECT_TRUE(s.get(NodeId{1}, "name").is_null());
}

TEST(ColumnStore, ClearRowAndClear) {
  ColumnStore s;
  s.set(EdgeId{2}, "a", PropertyValue(1));
  s.set(EdgeId{2}, "b", PropertyValue("x"));
  s.set(EdgeId{3}, "a", PropertyValue(2));
  s.clear_row(EdgeId{2});
  EXPECT_TRUE(s.get(EdgeId{2}, "a").is_null());
  EXPECT_TRUE(s.get(EdgeId{2}, "b").is_null());
  EXPECT_EQ(s.get(EdgeId{3}, "a").as_integer(), 2);
  s.clear();
  EXPECT_EQ(s.column_count(), 0u);
  // After a clear the first write fixes the kind again.
  s.set(1, "a", PropertyValue("now text"));
  EXPECT_EQ(s.column("a")->kind(), Column::Kind::String);
}

TEST(Column, DirectAccess) {
  Column c(Column::Kind::Bool);
  EXPECT_TRUE(c.get(0).is_null());
  c.set(2, PropertyValue(true));
  EXPECT_EQ(c.size(), 3u);
  EXPECT_FALSE(c.has_value(1));
  EXPECT_TRUE(c.has_value(2));
  c.clear_row(2);
  EXPECT_FALSE(c.has_value(2));
  c.clear_row(1000);  // beyond the end: nothing
  EXPECT_EQ(c.size(), 3u);
}

// A key written on one row keeps that row in the column itself (no rows on
// the heap); a second row moves both to the small vector, values intact,
// for every kind, and clearing either row keeps the other.
TEST(Column, OneRowInPlaceThenASmallVector) {
  const PropertyValue values[][2] = {
      {PropertyValue(int64_t{-4}), PropertyValue(int64_t{9})},
      {PropertyValue(0.25), PropertyValue(-1.5)},
      {PropertyValue("short"), PropertyValue(std::string(60, 'h'))},
      {PropertyValue(false), PropertyValue(true)},
  };
  for (const auto& pair : values) {
    for (uint64_t second : {uint64_t{40}, uint64_t{2}}) {  // after and before the first row
      const std::string what = pair[0].fmt_debug() + " then row " + std::to_string(second);
      Column c(*Column::kind_for(pair[0]));
      c.set(30, pair[0]);
      c.set(30, pair[0]);  // the same row again
      EXPECT_EQ(c.count(), 1u) << what;
      EXPECT_TRUE(c.small()) << what;
      EXPECT_EQ(c.heap_bytes(), 0u) << what;
      EXPECT_TRUE(c.get(31).is_null()) << what;
      c.set(second, pair[1]);
      EXPECT_EQ(c.count(), 2u) << what;
      EXPECT_TRUE(c.small() && !c.dense()) << what;
      EXPECT_GT(c.heap_bytes(), 0u) << what;
      EXPECT_TRUE(PropertyValue::eq(c.get(30), pair[0])) << what;
      EXPECT_TRUE(PropertyValue::eq(c.get(second), pair[1])) << what;
      c.clear_row(30);
      EXPECT_TRUE(c.get(30).is_null()) << what;
      EXPECT_TRUE(PropertyValue::eq(c.get(second), pair[1])) << what;
      EXPECT_EQ(c.count(), 1u) << what;
    }
  }
}

// Dense rows of every kind through random writes, overwrites, clears and
// growth (across many growth steps), copies and moves, against a naive map
// of row -> value after every step; then their memory: a row costs its
// cell (and a bit for numbers) with about an eighth more room.
template <typename T>
void dense_rows_against_model(T (*make)(uint64_t), size_t cell_bytes, const char* what) {
  std::mt19937_64 rng(11);
  column_rows::DenseRows<T> rows;
  std::map<uint64_t, T> model;
  uint64_t end = 0;
  auto check = [&](const column_rows::DenseRows<T>& r, int step) {
    for (uint64_t row = 0; row < end + 20; ++row) {
      auto it = model.find(row);
      const T* got = r.find(row);
      ASSERT_EQ(got != nullptr, it != model.end()) << what << " step " << step << " row " << row;
      if (got != nullptr) {
        ASSERT_TRUE(*got == it->second) << what << " step " << step << " row " << row;
      }
    }
    std::vector<uint64_t> seen;
    r.for_each([&](uint64_t row, const T& value) {
      seen.push_back(row);
      EXPECT_TRUE(model.at(row) == value) << what;
    });
    ASSERT_EQ(seen.size(), model.size()) << what << " step " << step;
    ASSERT_TRUE(std::is_sorted(seen.begin(), seen.end())) << what;
  };
  for (int step = 0; step < 600; ++step) {
    const uint64_t choice = rng() % 10;
    if (choice < 6) {
      // Mostly rows near the end, sometimes far beyond it.
      const uint64_t row = rng() % 50 == 0 ? end + rng() % 300 : rng() % (end + 3);
      rows.grow(std::max(end, row + 1));
      end = std::max(end, row + 1);
      const T value = make(rng() % 1000);
      EXPECT_EQ(rows.put(row, value), !model.contains(row)) << what << " step " << step;
      model.insert_or_assign(row, value);
    } else if (choice < 9) {
      const uint64_t row = rng() % (end + 3);
      EXPECT_EQ(rows.erase(row), model.erase(row) == 1) << what << " step " << step;
    } else {
      column_rows::DenseRows<T> copy(rows);
      check(copy, step);
      column_rows::DenseRows<T> moved(std::move(copy));
      rows = moved;
    }
    check(rows, step);
  }
  ASSERT_GT(end, 1000u) << what << ": the rows grew across many steps";
  column_rows::DenseRows<T> big;
  constexpr uint64_t kRows = 100'000;
  for (uint64_t row = 0; row < kRows; ++row) {
    big.grow(row + 1);
    big.put(row, make(row));
  }
  const double per_row = static_cast<double>(big.heap_bytes()) / kRows;
  EXPECT_LE(per_row, cell_bytes * 1.13 + 0.25) << what << " bytes per row";
  EXPECT_TRUE(*big.find(kRows - 1) == make(kRows - 1)) << what;
}

// Runs `check<T>(make, cell_bytes, what)` for every kind a dense column
// holds, with rows made by `make` (texts both held in place and on the heap).
template <typename Check>
void for_every_dense_kind(Check&& check) {
  check.template operator()<int64_t>([](uint64_t i) { return static_cast<int64_t>(i) - 500; }, 8, "int64");
  check.template operator()<double>([](uint64_t i) { return static_cast<double>(i) / 4; }, 8, "float64");
  check.template operator()<uint8_t>([](uint64_t i) { return static_cast<uint8_t>(i % 2); }, 1, "bool");
  check.template operator()<PropertyValue>(
      [](uint64_t i) {
        return i % 3 == 0 ? PropertyValue("a text longer than fourteen bytes " + std::to_string(i))
                          : PropertyValue(absl::StrCat("t", i));
      },
      16, "string");
}

TEST(DenseRows, EveryKindAgreesWithNaiveModel) {
  for_every_dense_kind([]<typename T>(T (*make)(uint64_t), size_t cell_bytes, const char* what) {
    dense_rows_against_model<T>(make, cell_bytes, what);
  });
}

// Blocks on both sides of the size from which a block is pages of its own:
// rows written in order through that size (each growth keeping every row),
// then copies and moves of a large block, a small block assigned over a
// large one and back, against a naive map of row -> value.
template <typename T>
void large_dense_rows_against_model(T (*make)(uint64_t), size_t cell_bytes, const char* what) {
  const uint64_t past = 3 * column_rows::kMappedBlockBytes / cell_bytes;
  std::map<uint64_t, T> model;
  column_rows::DenseRows<T> rows;
  auto agrees = [&](const column_rows::DenseRows<T>& r, const char* when) {
    uint64_t seen = 0;
    bool equal = true;
    r.for_each([&](uint64_t row, const T& value) {
      ++seen;
      auto it = model.find(row);
      equal = equal && it != model.end() && it->second == value;
    });
    EXPECT_TRUE(equal) << what << " " << when;
    EXPECT_EQ(seen, model.size()) << what << " " << when;
  };
  for (uint64_t row = 0; row < past; row += 1 + row % 3) {
    rows.grow(row + 1);
    rows.put(row, make(row));
    model.insert_or_assign(row, make(row));
    if (row % 4096 == 0) agrees(rows, "while growing");
  }
  agrees(rows, "grown");
  ASSERT_GE(rows.heap_bytes(), 2 * column_rows::kMappedBlockBytes) << what;
  column_rows::DenseRows<T> copy(rows);
  rows.erase(0);
  rows.put(1, make(7));
  agrees(copy, "copy");  // the copy kept its own rows
  model.erase(0);
  model.insert_or_assign(1, make(7));
  agrees(rows, "changed after the copy");
  column_rows::DenseRows<T> moved(std::move(rows));
  agrees(moved, "moved");
  column_rows::DenseRows<T> small;
  small.grow(8);
  small.put(3, make(3));
  moved = small;  // a large block replaced by a small one
  EXPECT_EQ(moved.heap_bytes(), small.heap_bytes()) << what;
  EXPECT_TRUE(*moved.find(3) == make(3)) << what;
  moved = copy;  // and a large one again
  model.clear();
  copy.for_each([&](uint64_t row, const T& value) { model.insert_or_assign(row, value); });
  agrees(moved, "assigned");
  moved.grow(past * 2);  // grows the large block in place of its pages
  agrees(moved, "grown again");
}

// Writes of one key for many rows at once against the same writes one by
// one: values of the column's kind, of other kinds (a kind change, values
// that make no column), Nulls that empty and drop the column, rewrites of a
// row, on a store that holds the key or not.
TEST(ColumnStore, RowWritesAgreeWithSingleWrites) {
  std::mt19937_64 rng(3);
  const PropertyValue kinds[] = {PropertyValue(int64_t{4}), PropertyValue(2.5), PropertyValue("t"),
                                 PropertyValue(true), PropertyValue(), PropertyValue(PropertyValue::Array{})};
  for (int round = 0; round < 300; ++round) {
    ColumnStore batched, single;
    const bool held = round % 2 == 0;
    if (held) {
      batched.set(0, "k", PropertyValue(int64_t{1}));
      single.set(0, "k", PropertyValue(int64_t{1}));
    }
    std::vector<PropertyValue> values;
    std::vector<ColumnWrite> writes;
    const size_t n = 1 + rng() % 40;
    values.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      // Mostly one kind, as a load gives them, sometimes any.
      const PropertyValue& kind = rng() % 4 == 0 ? kinds[rng() % 6] : kinds[round % 4];
      values.push_back(kind.is_integer() ? PropertyValue(static_cast<int64_t>(rng() % 100)) : kind);
      writes.push_back({rng() % 20, &values.back()});
    }
    batched.set_rows("k", writes);
    for (const ColumnWrite& w : writes) single.set(w.row, "k", *w.value);
    ASSERT_EQ(batched.column_count(), single.column_count()) << round;
    ASSERT_EQ(batched.cell_count(), single.cell_count()) << round;
    for (uint64_t row = 0; row < 20; ++row) {
      ASSERT_TRUE(PropertyValue::eq(batched.get(row, "k"), single.get(row, "k"))) << round << " row " << row;
    }
  }
}

TEST(DenseRows, LargeBlocksAgreeWithNaiveModel) {
  for_every_dense_kind([]<typename T>(T (*make)(uint64_t), size_t cell_bytes, const char* what) {
    large_dense_rows_against_model<T>(make, cell_bytes, what);
  });
}

}  // namespace
}  // namespace kestravel
