// Random writes, removals and row clears on a column store, over few and
// many keys and over dense and sparse fills, checked after every step
// against a brute-force model (key -> row -> value): every value and a few
// rows without one, the rows counted per column and in all, which columns
// exist and of what kind, small, hash-map and dense rows within their
// bounds, and a generation that changes exactly when a column is added or
// dropped.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "graph/storage/columnar.h"
#include "graph/store.h"

namespace kestravel {
namespace {

struct ModelColumn {
  Column::Kind kind;
  std::map<uint64_t, PropertyValue> rows;
};
using Model = std::map<std::string, ModelColumn>;

// The model's side of ColumnStore::set, remove and clear_row; true when a
// column was added or dropped.
bool model_clear(Model& m, const std::string& key, uint64_t row) {
  auto it = m.find(key);
  if (it == m.end()) return false;
  it->second.rows.erase(row);
  if (!it->second.rows.empty()) return false;
  m.erase(it);
  return true;
}

bool model_set(Model& m, const std::string& key, uint64_t row, const PropertyValue& value) {
  std::optional<Column::Kind> kind = Column::kind_for(value);
  auto it = m.find(key);
  if (it != m.end() && kind == it->second.kind) {
    it->second.rows[row] = value;
    return false;
  }
  bool changed = model_clear(m, key, row);
  if (!kind || m.contains(key)) return changed;
  m[key] = ModelColumn{*kind, {{row, value}}};
  return true;
}

void check_cell(const Column& column, uint64_t row, const PropertyValue& want, const std::string& what) {
  EXPECT_TRUE(PropertyValue::eq(column.get(row), want)) << what;
  EXPECT_EQ(column.has_value(row), !want.is_null()) << what;
  ColumnCell cell = column.peek(row);
  EXPECT_EQ(cell.present, !want.is_null()) << what;
  EXPECT_TRUE(PropertyValue::eq(cell.to_property(), want)) << what;
  const int64_t* i = column.int64_at(row);
  const PropertyValue* s = column.string_at(row);
  EXPECT_EQ(i != nullptr, want.is_integer()) << what;
  EXPECT_EQ(s != nullptr, want.is_string()) << what;
  if (i != nullptr && want.is_integer()) {
    EXPECT_EQ(*i, want.as_integer()) << what;
  }
  if (s != nullptr && want.is_string()) {
    EXPECT_EQ(s->as_string(), want.as_string()) << what;
  }
}

void check(const ColumnStore& store, const Model& m, std::mt19937_64& rng, uint64_t row_space) {
  EXPECT_EQ(store.column_count(), m.size());
  size_t cells = 0;
  for (const auto& [key, mc] : m) {
    const Column* column = store.column(key);
    ASSERT_NE(column, nullptr) << key;
    EXPECT_EQ(column->kind(), mc.kind) << key;
    EXPECT_EQ(column->count(), mc.rows.size()) << key;
    ASSERT_FALSE(mc.rows.empty());
    EXPECT_GT(column->size(), mc.rows.rbegin()->first) << key;
    // Memory follows the values: a dense column is dense enough, a sparse
    // one too thin to be dense.
    if (column->dense()) {
      EXPECT_GE(column->count() * Column::kSparseBelow, column->size()) << key;
      EXPECT_FALSE(column->small()) << key;
    } else {
      EXPECT_LT(column->count() * Column::kDenseAt, column->size()) << key;
      if (column->small()) {
        EXPECT_LE(column->count(), Column::kSmallMost) << key;
      } else {
        EXPECT_GT(column->count(), Column::kSmallFew) << key;
      }
    }
    for (const auto& [row, value] : mc.rows) {
      check_cell(*column, row, value, key + "@" + std::to_string(row));
      EXPECT_TRUE(PropertyValue::eq(store.get(row, key), value));
    }
    for (int k = 0; k < 4; ++k) {
      uint64_t row = rng() % (row_space + 2);
      if (mc.rows.contains(row)) continue;
      check_cell(*column, row, PropertyValue(), key + "@" + std::to_string(row) + " (none)");
    }
    cells += mc.rows.size();
  }
  EXPECT_EQ(store.cell_count(), cells);
}

struct Fill {
  const char* name;
  int keys;            // distinct keys written
  uint64_t row_space;  // rows drawn from [0, row_space)
  // Of 10 steps, how many write (the rest remove or clear rows), in phases
  // of 200 steps taking turns.
  int set_weight[2];
  // Changes of row form every seed must see, as bits of Turn.
  unsigned turns;
};

// Row forms of a column, and the changes between them as bits.
enum Form { kSmall = 0, kHash = 1, kDense = 2 };
Form form_of(const Column& c) { return c.dense() ? kDense : c.small() ? kSmall : kHash; }
constexpr unsigned turn(Form from, Form to) { return 1u << (from * 3 + to); }

class ColumnStoreModel : public ::testing::TestWithParam<std::tuple<Fill, uint64_t>> {};

TEST_P(ColumnStoreModel, RandomStepsAgreeWithTheModel) {
  const auto& [fill, seed] = GetParam();
  std::mt19937_64 rng(seed);
  ColumnStore store;
  Model m;
  auto value = [&]() -> PropertyValue {
    switch (rng() % 16) {
      case 0: return PropertyValue();
      case 1: return PropertyValue(DateTime{static_cast<int64_t>(rng() % 100)});
      case 2:
      case 3: return PropertyValue(static_cast<double>(rng() % 100) / 4);
      case 4:
      case 5: return PropertyValue(absl::StrCat("t", rng() % 1000));
      case 6: return PropertyValue(std::string(40, static_cast<char>('a' + rng() % 26)));  // heap text
      case 7:
      case 8: return PropertyValue(rng() % 2 == 0);
      default: return PropertyValue(static_cast<int64_t>(rng() % 1000) - 500);
    }
  };
  // Keys keep mostly to one kind, so that columns grow instead of turning
  // over at once.
  auto key_value = [&](int key) {
    PropertyValue v = value();
    if (rng() % 10 == 0) return v;
    switch (key % 4) {
      case 0: return PropertyValue(static_cast<int64_t>(rng() % 1000));
      case 1: return PropertyValue(static_cast<double>(rng() % 1000));
      case 2: return PropertyValue(absl::StrCat("s", rng() % 100));
      default: return PropertyValue(rng() % 2 == 0);
    }
  };
  // A row already holding a value of the key, most of the time.
  auto pick_row = [&](const std::string& key) {
    auto it = m.find(key);
    if (it != m.end() && rng() % 4 != 0) {
      auto r = it->second.rows.begin();
      std::advance(r, rng() % it->second.rows.size());
      return r->first;
    }
    return rng() % fill.row_space;
  };
  int drops = 0;
  unsigned turns = 0;
  std::map<std::string, Form> form;  // per column, after the last step
  for (int step = 0; step < 3000; ++step) {
    const int k = static_cast<int>(rng() % fill.keys);
    const std::string key = absl::StrCat("k", k);
    const uint64_t before = store.generation();
    const size_t columns_before = m.size();
    bool changed = false;
    const uint64_t op = rng() % 10;
    if (op < static_cast<uint64_t>(fill.set_weight[(step / 200) % 2])) {
      uint64_t row = rng() % 3 == 0 ? pick_row(key) : rng() % fill.row_space;
      PropertyValue v = key_value(k);
      store.set(row, key, v);
      changed = model_set(m, key, row, v);
    } else if (op < 9) {
      uint64_t row = pick_row(key);
      store.remove(row, key);
      changed = model_clear(m, key, row);
    } else {
      uint64_t row = pick_row(key);
      store.clear_row(row);
      std::vector<std::string> keys;
      for (const auto& [name, mc] : m) keys.push_back(name);
      for (const std::string& name : keys) changed |= model_clear(m, name, row);
    }
    if (step % 1000 == 999) {
      store.clear();
      changed = true;
      m.clear();
    }
    drops += m.size() < columns_before;
    if (changed) {
      EXPECT_NE(store.generation(), before) << "step " << step;
    } else {
      EXPECT_EQ(store.generation(), before) << "step " << step;
    }
    check(store, m, rng, fill.row_space);
    for (const auto& [name, mc] : m) {
      const Form now = form_of(*store.column(name));
      auto was = form.find(name);
      if (was != form.end() && was->second != now) turns |= turn(was->second, now);
      form[name] = now;
    }
    for (auto it = form.begin(); it != form.end();) it = m.contains(it->first) ? std::next(it) : form.erase(it);
    if (HasFailure()) {
      ADD_FAILURE() << fill.name << " seed " << seed << " step " << step;
      return;
    }
  }
  EXPECT_GT(drops, 0);
  EXPECT_EQ(turns & fill.turns, fill.turns) << "changes seen: " << turns;
}

const Fill kFills[] = {
    {"few keys, dense rows", 3, 64, {8, 6},
     turn(kSmall, kHash) | turn(kHash, kSmall) | turn(kHash, kDense)},
    {"few keys, rows filled and thinned out", 2, 160, {9, 2},
     turn(kSmall, kHash) | turn(kHash, kSmall) | turn(kHash, kDense) | turn(kDense, kHash)},
    {"many keys, sparse rows", 64, 1'000'000, {7, 5}, turn(kSmall, kHash)},
    {"many keys, dense rows", 40, 48, {9, 3},
     turn(kSmall, kHash) | turn(kSmall, kDense) | turn(kHash, kSmall) | turn(kDense, kSmall)},
};

INSTANTIATE_TEST_SUITE_P(Fills, ColumnStoreModel,
                         ::testing::Combine(::testing::ValuesIn(kFills), ::testing::Values(1u, 2u, 3u)),
                         [](const auto& info) {
                           return "fill" + std::to_string(std::get<0>(info.param).keys) + "x" +
                                  std::to_string(std::get<0>(info.param).row_space) + "_seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Each dense and sparse case is met: the few-key fills end dense, the
// many-key sparse fill stays sparse.
TEST(ColumnStoreModel, BothRowFormsOccur) {
  ColumnStore s;
  for (uint64_t row = 1; row <= 100; ++row) s.set(row, "dense", PropertyValue(static_cast<int64_t>(row)));
  for (uint64_t row = 1; row <= 100; ++row) s.set(row * 1000, "sparse", PropertyValue("x"));
  EXPECT_TRUE(s.column("dense")->dense());
  EXPECT_FALSE(s.column("sparse")->dense());
  // Thinned out, the dense column turns sparse; filled in, the sparse one
  // turns dense.
  for (uint64_t row = 1; row <= 95; ++row) s.remove(row, "dense");
  EXPECT_FALSE(s.column("dense")->dense());
  for (uint64_t row = 0; row < 100'000; row += 3) s.set(row, "sparse", PropertyValue("y"));
  EXPECT_TRUE(s.column("sparse")->dense());
  EXPECT_EQ(s.get(99, "dense").as_integer(), 99);
  EXPECT_EQ(s.get(99'000, "sparse").as_string(), "y");
  EXPECT_EQ(s.get(5000, "sparse").as_string(), "x");
}

// One column taken through every row form, step by step: small while it
// holds few rows, a hash map past kSmallMost of them, dense once they fill
// its rows, and back as they are cleared. Rows are written and cleared in
// runs [first, last] with a stride; every step ends in the form given, and
// a copy of the store taken after it agrees with it.
TEST(ColumnStoreModel, RowFormsChangeAtTheirBounds) {
  struct Step {
    bool write;
    uint64_t first, last, stride;
    Form form;
  };
  const Step steps[] = {
      {true, 1000, 1000, 1, kSmall},         // one row
      {true, 0, 7000, 1000, kSmall},         // eight rows
      {true, 8000, 8000, 1, kHash},          // nine
      {false, 0, 3000, 1000, kHash},         // five left
      {false, 4000, 8000, 4000, kSmall},     // three
      {true, 0, 7000, 1000, kSmall},         // eight again
      {true, 0, 8000, 1, kDense},            // every row up to 8000
      {false, 1, 7999, 1, kSmall},           // 0, 8000 and none between
      {true, 8001, 8100, 1, kHash},          // a hundred more past the end
      {true, 0, 8100, 3, kDense},            // a third of the rows
      {false, 0, 8100, 1, kSmall},           // the last one cleared: dropped
  };
  ColumnStore s;
  std::map<uint64_t, int64_t> want;
  int i = 0;
  for (const Step& step : steps) {
    for (uint64_t row = step.first; row <= step.last; row += step.stride) {
      if (step.write) {
        s.set(row, "k", PropertyValue(static_cast<int64_t>(row) * 7));
        want[row] = static_cast<int64_t>(row) * 7;
      } else {
        s.remove(row, "k");
        want.erase(row);
      }
    }
    const std::string what = "step " + std::to_string(i++);
    const Column* column = s.column("k");
    if (want.empty()) {
      EXPECT_EQ(column, nullptr) << what;
      continue;
    }
    ASSERT_NE(column, nullptr) << what;
    EXPECT_EQ(form_of(*column), step.form) << what;
    EXPECT_EQ(column->count(), want.size()) << what;
    const ColumnStore copy(s);
    for (const auto& [row, value] : want) {
      EXPECT_EQ(s.get(row, "k").as_integer(), value) << what << " row " << row;
      EXPECT_EQ(copy.get(row, "k").as_integer(), value) << what << " copy, row " << row;
    }
    EXPECT_TRUE(s.get(want.rbegin()->first + 1, "k").is_null()) << what;
    EXPECT_EQ(form_of(*copy.column("k")), step.form) << what;
  }
}

// A schemaless fill, every node with a key of its own, holds about one
// value's worth of memory per node, not a row per node per key; deleting
// the nodes drops their columns.
TEST(ColumnStoreMemory, SchemalessFillStaysSmall) {
  constexpr int kNodes = 20'000;
  GraphStore uniform, schemaless;
  std::vector<NodeId> ids;
  for (int i = 0; i < kNodes; ++i) {
    NodeId u = uniform.create_node("N");
    ASSERT_TRUE(uniform.set_node_property("default", u, "k", PropertyValue(int64_t{i})).has_value());
    NodeId s = schemaless.create_node("N");
    ASSERT_TRUE(schemaless.set_node_property("default", s, "k_" + std::to_string(i), PropertyValue(int64_t{i}))
                    .has_value());
    ids.push_back(s);
  }
  const ColumnStore& columns = schemaless.node_columns();
  EXPECT_EQ(columns.column_count(), static_cast<size_t>(kNodes));
  EXPECT_EQ(columns.cell_count(), static_cast<size_t>(kNodes));
  EXPECT_EQ(uniform.node_columns().cell_count(), static_cast<size_t>(kNodes));
  // A dense integer row costs 8 bytes and a bit (and an eighth more room);
  // a key of its own costs its column: the map
  // slot (a key pointer and a Column) and a one-pair vector.
  const size_t per_node = columns.heap_bytes() / kNodes;
  EXPECT_LT(per_node, 128u) << "bytes per node";
  EXPECT_LT(uniform.node_columns().heap_bytes() / kNodes, 12u) << "bytes per dense integer row";
  EXPECT_EQ(columns.get(ids[12'345], "k_12345").as_integer(), 12'345);
  EXPECT_TRUE(columns.get(ids[12'345], "k_12346").is_null());

  const uint64_t generation = columns.generation();
  for (NodeId id : ids) ASSERT_TRUE(schemaless.delete_node("default", id).has_value());
  EXPECT_EQ(columns.column_count(), 0u);
  EXPECT_EQ(columns.cell_count(), 0u);
  EXPECT_NE(columns.generation(), generation);
}

}  // namespace
}  // namespace kestravel
