// SortOperator, SkipOperator and LimitOperator on scripted children. Sort:
// random rows of values of every kind against a stable sort of their ranks
// in a hand-ordered list, NaNs of either sign, keys naming the projection's
// columns, errors of keys, batches and write pulls. Skip and Limit: the rows
// they pass against a model of SKIP and LIMIT, the rows they pull (never
// more than they hand on or drop), batches larger than asked, errors, write
// pulls and descriptions.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/operators/sort_limit.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

bool is_end(const BatchResult& r) { return r.has_value() && !r->has_value(); }

// Hands out fixed batches whatever it is asked for, as a filter may, and
// counts its pulls.
class ChunkOperator final : public PhysicalOperator {
 public:
  explicit ChunkOperator(std::vector<std::vector<int64_t>> chunks, size_t* pulls)
      : chunks_(std::move(chunks)), pulls_(pulls) {}
  RowResult next(const GraphStore& /*store*/) override {
    ADD_FAILURE() << "pulled by row";
    return end_of_rows();
  }
  BatchResult next_batch(const GraphStore& /*store*/, size_t /*n*/) override {
    ++*pulls_;
    if (position_ >= chunks_.size()) return end_of_batches();
    RecordBatch batch;
    for (int64_t x : chunks_[position_]) batch.rows.push_back(row_of({{"x", Value::integer(x)}}));
    batch.columns = {"x"};
    ++position_;
    return std::optional<RecordBatch>(std::move(batch));
  }
  void reset() override { position_ = 0; }
  bool is_mutating() const override { return false; }

 private:
  std::vector<std::vector<int64_t>> chunks_;
  size_t position_ = 0;
  size_t* pulls_;
};

std::vector<int64_t> xs(const std::vector<Record>& rows) {
  std::vector<int64_t> out;
  for (const Record& row : rows) out.push_back(int_of(row, "x"));
  return out;
}

// Skip over the rows (skip none when `skip` is empty), Limit over that
// (no limit when `limit` is empty).
OperatorPtr plan(std::optional<uint64_t> skip, std::optional<uint64_t> limit, OperatorPtr child) {
  if (skip) child = std::make_unique<SkipOperator>(*skip, std::move(child));
  if (limit) child = std::make_unique<LimitOperator>(*limit, std::move(child));
  return child;
}

enum class Pull { Rows, Batches, MutRows, MutBatches };

std::vector<Record> drain(PhysicalOperator& op, GraphStore& store, Pull how, size_t n) {
  if (how == Pull::Rows) return drain_rows(op, store);
  if (how == Pull::Batches) return drain_batches(op, store, n).rows;
  std::vector<Record> out;
  for (size_t guard = 0; guard < 100'000; ++guard) {
    if (how == Pull::MutRows) {
      RowResult row = op.next_mut(store, "default");
      if (!row) ADD_FAILURE() << row.error().to_string();
      if (!row || !row->has_value()) return out;
      out.push_back(std::move(**row));
    } else {
      BatchResult batch = op.next_batch_mut(store, "default", n);
      if (!batch) ADD_FAILURE() << batch.error().to_string();
      if (!batch || !batch->has_value()) return out;
      EXPECT_LE((*batch)->rows.size(), n);
      for (Record& row : (*batch)->rows) out.push_back(std::move(row));
    }
  }
  ADD_FAILURE() << "no end";
  return out;
}

TEST(SkipLimit, RandomPlansAgainstTheModelPullOnlyWhatTheyNeed) {
  GraphStore store;
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const size_t rows = rng() % 40;
    std::optional<uint64_t> skip, limit;
    if (rng() % 3 != 0) skip = rng() % 45;
    if (rng() % 3 != 0) limit = rng() % 45;
    const Pull how = static_cast<Pull>(rng() % 4);
    const size_t n = 1 + rng() % 9;
    SCOPED_TRACE(::testing::Message() << "rows " << rows << " skip " << (skip ? int64_t(*skip) : -1)
                                      << " limit " << (limit ? int64_t(*limit) : -1) << " pull "
                                      << static_cast<int>(how) << " n " << n);
    auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, rows));
    auto counts = child->counts();
    OperatorPtr op = plan(skip, limit, std::move(child));
    std::vector<int64_t> got = xs(drain(*op, store, how, n));
    // The model.
    const uint64_t first = std::min<uint64_t>(skip.value_or(0), rows);
    const uint64_t last = limit ? std::min<uint64_t>(first + *limit, rows) : rows;
    std::vector<int64_t> want;
    for (uint64_t x = first; x < last; ++x) want.push_back(static_cast<int64_t>(x));
    EXPECT_EQ(got, want);
    const bool mut = how == Pull::MutRows || how == Pull::MutBatches;
    EXPECT_EQ(counts->mut_pulls, mut ? counts->pulls : 0u);
    // Rows pulled on the read path: exactly those dropped and passed when
    // the limit ends the plan (none for LIMIT 0). Write pulls read every row
    // once the limit is reached, so that the writes below happen for all.
    // Otherwise every row and the end (once or twice: the plan's final
    // pull asks again).
    const uint64_t needed = skip.value_or(0) + limit.value_or(rows + 1);
    if (!mut && limit == 0u) {
      EXPECT_EQ(counts->pulls + counts->batch_pulls, 0u);  // never pulled
    } else if (!mut && needed <= rows) {
      EXPECT_EQ(counts->pulls, needed);
    } else {
      EXPECT_GE(counts->pulls, rows + 1);
      EXPECT_LE(counts->pulls, rows + 2);
    }
    // The end is final.
    EXPECT_TRUE(is_end(op->next_batch(store, n)));
  }
}

TEST(SkipLimit, Examples) {
  GraphStore store;
  struct Case {
    std::optional<uint64_t> skip, limit;
    size_t rows;
    std::vector<int64_t> want;
  };
  std::vector<Case> cases = {
      {0, std::nullopt, 4, {0, 1, 2, 3}},      // SKIP 0 passes every row
      {9, std::nullopt, 4, {}},                // SKIP beyond the rows
      {1, 2, 5, {1, 2}},                       // SKIP 1 LIMIT 2 over r1 .. r5: r2, r3
      {std::nullopt, 0, 5, {}},                // LIMIT 0
      {std::nullopt, 3, 2, {0, 1}},
  };
  for (const Case& c : cases) {
    for (Pull how : {Pull::Rows, Pull::Batches, Pull::MutRows, Pull::MutBatches}) {
      auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, c.rows));
      auto counts = child->counts();
      OperatorPtr op = plan(c.skip, c.limit, std::move(child));
      EXPECT_EQ(xs(drain(*op, store, how, 1024)), c.want);
      // LIMIT 0 never pulls on the read path; write pulls read every row.
      const bool mut = how == Pull::MutRows || how == Pull::MutBatches;
      if (c.limit == 0u && !mut) {
        EXPECT_EQ(counts->pulls + counts->batch_pulls, 0u);
      }
      if (c.limit == 0u && mut) {
        EXPECT_GE(counts->mut_pulls, c.rows + 1);
      }
    }
  }
  // SKIP 2 over a child whose one batch holds five rows: the last three.
  size_t pulls = 0;
  SkipOperator skip(2, std::make_unique<ChunkOperator>(std::vector<std::vector<int64_t>>{{0, 1, 2, 3, 4}}, &pulls));
  auto batch = skip.next_batch(store, 1024);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  EXPECT_EQ(xs((*batch)->rows), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ((*batch)->columns, std::vector<std::string>{"x"});
  // Dropping goes on over as many batches as it takes.
  pulls = 0;
  SkipOperator across(4, std::make_unique<ChunkOperator>(std::vector<std::vector<int64_t>>{{0, 1}, {2}, {3, 4, 5}, {6}},
                                                          &pulls));
  EXPECT_EQ(xs(drain_batches(across, store, 2).rows), (std::vector<int64_t>{4, 5, 6}));
  EXPECT_EQ(pulls, 5u);
}

TEST(SkipLimit, LimitCutsALargerBatchAndStopsPulling) {
  GraphStore store;
  size_t pulls = 0;
  LimitOperator limit(3, std::make_unique<ChunkOperator>(std::vector<std::vector<int64_t>>{{0, 1, 2, 3, 4}, {5}}, &pulls));
  auto batch = limit.next_batch(store, 2);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  EXPECT_EQ(xs((*batch)->rows), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ((*batch)->columns, std::vector<std::string>{"x"});
  EXPECT_TRUE(is_end(limit.next_batch(store, 2)));
  auto row = limit.next(store);
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(row->has_value());
  EXPECT_EQ(pulls, 1u);
  // Reset starts over.
  limit.reset();
  EXPECT_EQ(xs(drain_batches(limit, store, 1024).rows), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(pulls, 2u);
  // The child is asked for no more than the rows still allowed.
  auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, 100));
  auto counts = child->counts();
  LimitOperator five(5, std::move(child));
  auto first = five.next_batch(store, 3);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->rows.size(), 3u);
  auto second = five.next_batch(store, 3);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ((*second)->rows.size(), 2u);
  EXPECT_EQ(counts->pulls, 5u);
  EXPECT_TRUE(is_end(five.next_batch(store, 0)));
}

TEST(SkipLimit, ErrorsResetsAndDescriptions) {
  GraphStore store;
  for (bool limit : {false, true}) {
    auto child = std::make_unique<ScriptedOperator>(
        std::vector<ScriptStep>{row_of({{"x", Value::integer(0)}}), ExecutionError::runtime("child")},
        /*mutating=*/true);
    auto counts = child->counts();
    OperatorPtr op = limit ? OperatorPtr(std::make_unique<LimitOperator>(5, std::move(child)))
                           : OperatorPtr(std::make_unique<SkipOperator>(0, std::move(child)));
    EXPECT_FALSE(op->is_mutating());
    auto batch = op->next_batch(store, 10);
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error(), ExecutionError::runtime("child"));
    op->reset();
    EXPECT_EQ(counts->resets, 1u);
    auto row = op->next(store);
    ASSERT_TRUE(row.has_value() && row->has_value());
  }
  // An error while dropping.
  SkipOperator skip(3, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                           row_of({}), ExecutionError::runtime("child")}));
  auto row = skip.next(store);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error(), ExecutionError::runtime("child"));
  EXPECT_EQ(plan(7, 12, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}))->describe(),
            (PlanDescription{"Limit", "12", {{"Skip", "7", {{"Scripted", "", {}}}}}}));
}

// ---------------------------------------------------------------------------
// Sort

Expression var(const char* name) { return Expression::variable(name); }
SortItem asc(Expression e) { return {std::move(e), true}; }
SortItem desc(Expression e) { return {std::move(e), false}; }

// A NaN with the sign bit set, as 0.0 / 0.0 gives on x86-64, computed at
// run time.
double negative_nan() {
  volatile double zero = 0.0;
  double nan = zero / zero;
  return std::signbit(nan) ? nan : -nan;
}

std::vector<int64_t> ids(const std::vector<Record>& rows) {
  std::vector<int64_t> out;
  for (const Record& row : rows) out.push_back(int_of(row, "id"));
  return out;
}

// Values in ascending ORDER BY order, each with its rank (equal ranks are
// equal keys).
struct Ranked {
  Value value;
  int rank;
};
std::vector<Ranked> ordered_values(GraphStore& store) {
  const NodeId n1 = store.create_node("P");
  const NodeId n2 = store.create_node("P");
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::bit_cast<double>(uint64_t{0x7FF8000000000001});
  auto array = [](PropertyValue::Array items) { return Value::property(PropertyValue(std::move(items))); };
  return {
      {Value::null(), 0},
      {Value::property_null(), 0},
      {Value::boolean(false), 1},
      {Value::boolean(true), 2},
      {Value::integer(-5), 3},
      {Value::integer(0), 4},
      {Value::integer(7), 5},
      {Value::floating(-inf), 6},
      {Value::floating(-1.5), 7},
      {Value::floating(-0.0), 8},
      {Value::floating(0.0), 8},  // one value: they tie
      {Value::floating(2.5), 10},
      {Value::floating(inf), 11},
      {Value::floating(nan), 12},
      {Value::floating(negative_nan()), 12},
      {Value::floating(-nan), 12},
      {Value::string(""), 13},
      {Value::string("a"), 14},
      {Value::string("b"), 15},
      {array({PropertyValue(int64_t{1})}), 16},
      {array({PropertyValue(int64_t{1}), PropertyValue(int64_t{2})}), 17},
      {array({PropertyValue(inf)}), 18},
      {array({PropertyValue(negative_nan())}), 19},
      {array({PropertyValue(nan)}), 19},
      {Value::property(PropertyValue(PropertyValue::Vector{1.0f, std::numeric_limits<float>::quiet_NaN()})), 20},
      {Value::property(PropertyValue(PropertyValue::Vector{1.0f, -std::numeric_limits<float>::quiet_NaN()})), 20},
      {Value::node_ref(n1), 21},
      {Value::node_ref(n2), 22},
      {Value::list({Value::integer(3), Value::node_ref(n2)}), 23},
      {Value::list({Value::node_ref(n1)}), 24},
      {Value::list({Value::node_ref(n1), Value::floating(negative_nan())}), 25},
      {Value::list({Value::node_ref(n1), Value::floating(nan)}), 25},
      {Value::list({Value::node_ref(n2)}), 26},
  };
}

TEST(Sort, RandomRowsAgainstAStableSortOfRanks) {
  GraphStore store;
  const std::vector<Ranked> pool = ordered_values(store);
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::shared_ptr<SlotLayout> layout;
    if (round % 2 == 1) {
      layout = std::make_shared<SlotLayout>();
      layout->add("b");
      layout->add("id");
    }
    const size_t rows = rng() % 60;
    const bool a_ascending = rng() % 2 == 0;
    const bool b_ascending = rng() % 2 == 0;
    // Few distinct a values, so that b and the input order break ties.
    std::vector<ScriptStep> script;
    std::vector<std::pair<int, int>> ranks;
    for (size_t i = 0; i < rows; ++i) {
      const Ranked& a = pool[rng() % 6 == 0 ? rng() % pool.size() : rng() % 3];
      const Ranked& b = pool[rng() % pool.size()];
      script.emplace_back(row_of({{"id", Value::integer(static_cast<int64_t>(i))}, {"a", a.value}, {"b", b.value}},
                                 layout));
      ranks.emplace_back(a.rank, b.rank);
    }
    std::vector<int64_t> want(rows);
    std::iota(want.begin(), want.end(), int64_t{0});
    std::stable_sort(want.begin(), want.end(), [&](int64_t x, int64_t y) {
      auto [ax, bx] = ranks[static_cast<size_t>(x)];
      auto [ay, by] = ranks[static_cast<size_t>(y)];
      if (ax != ay) return a_ascending ? ax < ay : ax > ay;
      if (bx != by) return b_ascending ? bx < by : bx > by;
      return false;
    });
    // Kept whole, and kept only up to a bound (a page above): the first
    // rows of the same order.
    const size_t keep = rng() % 70;
    SortOperator kept({{var("a"), a_ascending}, {var("b"), b_ascending}},
                      std::make_unique<ScriptedOperator>(script), layout);
    kept.keep_first(keep);
    SortOperator sort({{var("a"), a_ascending}, {var("b"), b_ascending}},
                      std::make_unique<ScriptedOperator>(std::move(script)), layout);
    const size_t n = 1 + rng() % 20;
    std::vector<int64_t> got = round % 3 == 0 ? ids(drain_rows(sort, store)) : ids(drain_batches(sort, store, n).rows);
    EXPECT_EQ(got, want) << "round " << round;
    want.resize(std::min(keep, want.size()));
    EXPECT_EQ(ids(drain_batches(kept, store, n).rows), want) << "round " << round << ", " << keep << " kept";
  }
}

// One key whose values are all Integers or all Strings (the common ORDER BY),
// against a stable sort of the plain values: extremes, negatives, many ties,
// bytes above 0x7F, prefixes, both directions, all rows or the first few kept.
TEST(Sort, OneIntegerOrStringKeyAgainstAStableSortOfThePlainValues) {
  GraphStore store;
  const std::vector<int64_t> integers = {std::numeric_limits<int64_t>::min(), -7, -1, 0, 0, 1, 3, 3, 42,
                                         std::numeric_limits<int64_t>::max()};
  const std::vector<std::string> strings = {"", "a", "ab", "abc", "b", "B", "\xC3\xA9", "\xFF", "a\x01", "zz"};
  std::mt19937 rng(9);
  for (int round = 0; round < 60; ++round) {
    const bool use_strings = round % 2 == 1;
    const bool ascending = round % 4 < 2;
    const size_t rows = 1 + rng() % 300;
    std::vector<ScriptStep> script;
    std::vector<size_t> picks;
    for (size_t i = 0; i < rows; ++i) {
      const size_t pick = rng() % integers.size();
      picks.push_back(pick);
      Value key = use_strings ? Value::string(strings[pick]) : Value::integer(integers[pick]);
      script.emplace_back(row_of({{"id", Value::integer(static_cast<int64_t>(i))}, {"k", std::move(key)}}, nullptr));
    }
    std::vector<int64_t> want(rows);
    std::iota(want.begin(), want.end(), int64_t{0});
    std::stable_sort(want.begin(), want.end(), [&](int64_t x, int64_t y) {
      const size_t px = picks[static_cast<size_t>(x)], py = picks[static_cast<size_t>(y)];
      if (use_strings) {
        const int c = strings[px].compare(strings[py]);
        return ascending ? c < 0 : c > 0;
      }
      return ascending ? integers[px] < integers[py] : integers[px] > integers[py];
    });
    const size_t keep = rng() % 2 == 0 ? SIZE_MAX : rng() % (rows + 5);
    SortOperator sort({{var("k"), ascending}}, std::make_unique<ScriptedOperator>(std::move(script)));
    sort.keep_first(keep);
    want.resize(std::min(keep, want.size()));
    EXPECT_EQ(ids(drain_batches(sort, store, BATCH_SIZE).rows), want) << "round " << round << ", " << keep << " kept";
  }
}

// Texts made to tie: shared prefixes of lengths around the seven bytes
// sorted at a time and the fourteen held in a value (all sharing their
// first seven bytes, one of 40 bytes), then 0 to 9 bytes drawn from zero,
// letters and bytes above 0x7F, so that texts end inside another's zeros,
// equal texts are many, and long ranges still tie after the first bytes.
std::string tying_text(std::mt19937& rng) {
  static const std::vector<std::string> prefixes = {"",
                                                    "abcdef",
                                                    "abcdefg",
                                                    "abcdefgh",
                                                    "abcdefghijklm",
                                                    "abcdefghijklmn",
                                                    "abcdefghijklmno",
                                                    "abcdefg" + std::string(33, 'q')};
  static const char bytes[] = {'\0', 'a', 'b', '\x7F', '\x80', '\xC3', '\xFF'};
  std::string text = prefixes[rng() % prefixes.size()];
  const size_t more = rng() % 10;
  for (size_t i = 0; i < more; ++i) text.push_back(bytes[rng() % sizeof bytes]);
  return text;
}

// The order of texts by hand: unsigned bytes, a proper prefix first.
bool text_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Row numbers 0 .. texts.size()-1 in the stable order of their texts.
std::vector<int64_t> stable_text_order(const std::vector<std::string>& texts, bool ascending) {
  std::vector<int64_t> order(texts.size());
  std::iota(order.begin(), order.end(), int64_t{0});
  std::stable_sort(order.begin(), order.end(), [&](int64_t x, int64_t y) {
    const std::string& a = texts[static_cast<size_t>(x)];
    const std::string& b = texts[static_cast<size_t>(y)];
    return ascending ? text_less(a, b) : text_less(b, a);
  });
  return order;
}

// One text key, against a stable sort of the texts by hand, over inputs
// short and long (the long ones sorted by their bytes seven at a time),
// in both directions: read from the rows' slots or by name, evaluated
// (t + ""), kept only up to a bound, and through sort_rows_by_keys.
TEST(Sort, OneTextKeyAgainstAStableSortOfTheTexts) {
  GraphStore store;
  auto layout = std::make_shared<SlotLayout>();
  layout->add("t");
  layout->add("id");
  std::mt19937 rng(33);
  const Expression evaluated =
      Expression::binary(var("t"), BinaryOperator::Add, Expression::literal(PropertyValue(std::string())));
  for (size_t rows : {size_t{0}, size_t{1}, size_t{2}, size_t{17}, size_t{300}, size_t{5'000}, size_t{20'000}}) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < rows; ++i) texts.push_back(tying_text(rng));
    for (bool ascending : {true, false}) {
      SCOPED_TRACE(::testing::Message() << rows << " rows, ascending " << ascending);
      const std::vector<int64_t> want = stable_text_order(texts, ascending);
      for (bool slots : {true, false}) {
        std::vector<ScriptStep> script;
        for (size_t i = 0; i < rows; ++i) {
          script.emplace_back(row_of({{"id", Value::integer(static_cast<int64_t>(i))}, {"t", Value::string(texts[i])}},
                                     slots ? layout : nullptr));
        }
        SortOperator bound({{var("t"), ascending}}, std::make_unique<ScriptedOperator>(script), layout);
        EXPECT_EQ(ids(drain_batches(bound, store, BATCH_SIZE).rows), want) << "slots " << slots;
        SortOperator computed({{evaluated, ascending}}, std::make_unique<ScriptedOperator>(script), layout);
        EXPECT_EQ(ids(drain_batches(computed, store, BATCH_SIZE).rows), want) << "slots " << slots;
        const size_t keep = rng() % (rows + 3);
        SortOperator kept({{var("t"), ascending}}, std::make_unique<ScriptedOperator>(script), layout);
        kept.keep_first(keep);
        const std::vector<int64_t> first(want.begin(), want.begin() + static_cast<ptrdiff_t>(std::min(keep, rows)));
        EXPECT_EQ(ids(drain_batches(kept, store, BATCH_SIZE).rows), first) << "slots " << slots << ", " << keep << " kept";
      }
      std::vector<Record> direct;
      std::vector<Value> keys;
      for (size_t i = 0; i < rows; ++i) {
        direct.push_back(row_of({{"id", Value::integer(static_cast<int64_t>(i))}}));
        keys.push_back(Value::string(texts[i]));
      }
      sort_rows_by_keys(direct, keys, SortKeys({{var("t"), ascending}}, nullptr));
      EXPECT_EQ(ids(direct), want);
    }
  }
}

// One key that is a text in most rows but not in every row: an Integer, a
// Float, a null or a Boolean in one row, anywhere, so the text order gives
// way to the full comparison. Against a stable sort of (kind, value): null,
// Boolean, Integer, Float, then the texts.
TEST(Sort, OneKeyMostlyTextsAgainstAStableSortOfKindsAndValues) {
  GraphStore store;
  struct Odd {
    const char* name;
    Value value;
    int kind;
  };
  const std::vector<Odd> odds = {{"null", Value::null(), 0},
                                 {"boolean", Value::boolean(true), 1},
                                 {"integer", Value::integer(-3), 2},
                                 {"float", Value::floating(-0.0), 3}};
  std::mt19937 rng(41);
  for (const Odd& odd : odds) {
    for (size_t rows : {size_t{1}, size_t{2}, size_t{97}, size_t{6'000}}) {
      for (bool ascending : {true, false}) {
        SCOPED_TRACE(::testing::Message() << odd.name << ", " << rows << " rows, ascending " << ascending);
        const size_t odd_row = rng() % rows;
        std::vector<ScriptStep> script;
        std::vector<std::pair<int, std::string>> model;  // (kind, text)
        for (size_t i = 0; i < rows; ++i) {
          std::string text = tying_text(rng);
          Value key = i == odd_row ? odd.value : Value::string(text);
          model.emplace_back(i == odd_row ? odd.kind : 4, i == odd_row ? std::string() : text);
          script.emplace_back(row_of({{"id", Value::integer(static_cast<int64_t>(i))}, {"k", std::move(key)}}));
        }
        std::vector<int64_t> want(rows);
        std::iota(want.begin(), want.end(), int64_t{0});
        std::stable_sort(want.begin(), want.end(), [&](int64_t x, int64_t y) {
          const auto& a = model[static_cast<size_t>(x)];
          const auto& b = model[static_cast<size_t>(y)];
          auto less = [](const std::pair<int, std::string>& p, const std::pair<int, std::string>& q) {
            return p.first != q.first ? p.first < q.first : text_less(p.second, q.second);
          };
          return ascending ? less(a, b) : less(b, a);
        });
        SortOperator sort({{var("k"), ascending}}, std::make_unique<ScriptedOperator>(std::move(script)));
        EXPECT_EQ(ids(drain_batches(sort, store, BATCH_SIZE).rows), want);
      }
    }
  }
}

// A stop asked for before sort_rows_by_keys (the WITH barrier's sort) puts
// the rows in order leaves every row there, each once, whichever way the
// keys are put in order; the caller's check then reports the stop.
TEST(Sort, AStopWhileSortingRowsByKeysKeepsEveryRow) {
  struct Input {
    const char* name;
    bool texts;
    size_t keep;
  };
  for (const Input& input : {Input{"integers", false, SIZE_MAX}, Input{"texts", true, SIZE_MAX},
                             Input{"integers, first kept", false, 10}, Input{"texts, first kept", true, 10}}) {
    SCOPED_TRACE(input.name);
    const size_t rows = 50'000;
    std::vector<Record> sorted;
    std::vector<Value> keys;
    for (size_t i = 0; i < rows; ++i) {
      const auto key = static_cast<int64_t>((i * 7919) % 1000);
      sorted.push_back(row_of({{"id", Value::integer(static_cast<int64_t>(i))}}));
      keys.push_back(input.texts ? Value::string("text number " + std::to_string(key)) : Value::integer(key));
    }
    CancelFlag flag{true};
    CallCancelScope scope(flag);
    sort_rows_by_keys(sorted, keys, SortKeys({{var("k"), true}}, nullptr), input.keep);
    std::vector<int64_t> got = ids(sorted);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), std::min(rows, input.keep));
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
    EXPECT_EQ(check_query_deadline().error().to_string(), "Runtime error: Query cancelled");
  }
}

// One key that is an Integer in most rows but not in every row: a Float, a
// String or a null in one row, anywhere, so the plain-key order gives way to
// the full comparison, or no binding at all, so the key is evaluated and
// fails the pull; and long inputs of wide Integers, sorted in pieces.
// Against a stable sort of (kind, value): null, then Integers, Floats,
// Strings.
TEST(Sort, OneKeyMostlyIntegersAgainstAStableSortOfKindsAndValues) {
  GraphStore store;
  struct Odd {
    const char* name;
    std::optional<Value> value;  // nullopt: the row does not bind k
    int kind;                    // 0 null, 2 Float, 3 String
    double number;
  };
  const std::vector<Odd> odds = {
      {"none", std::nullopt, -1, 0},        {"float", Value::floating(1.5), 2, 1.5},
      {"string", Value::string("x"), 3, 0}, {"null", Value::null(), 0, 0},
      {"unbound", std::nullopt, 0, 0},
  };
  std::mt19937_64 rng(17);
  for (const Odd& odd : odds) {
    for (size_t rows : {size_t{1}, size_t{2}, size_t{97}, size_t{70'000}}) {
      if (rows == 70'000 && odd.kind != -1 && std::string_view(odd.name) != "float") continue;
      for (bool ascending : {true, false}) {
        const size_t odd_row = odd.kind == -1 ? SIZE_MAX : rng() % rows;
        std::vector<ScriptStep> script;
        std::vector<std::tuple<int, int64_t, double>> model;  // (kind, integer, float)
        for (size_t i = 0; i < rows; ++i) {
          // Wide values with many ties: every byte of the key varies.
          const auto key = rows > 1000 && rng() % 4 != 0 ? static_cast<int64_t>(rng())
                                                          : static_cast<int64_t>(rng() % 9) - 4;
          std::vector<std::pair<std::string, Value>> bindings;
          bindings.reserve(2);
          bindings.emplace_back("id", Value::integer(static_cast<int64_t>(i)));
          if (i != odd_row) {
            bindings.emplace_back("k", Value::integer(key));
            model.emplace_back(1, key, 0.0);
          } else {
            if (odd.value) bindings.emplace_back("k", *odd.value);
            model.emplace_back(odd.kind, 0, odd.number);
          }
          script.emplace_back(row_of(bindings, nullptr));
        }
        std::vector<int64_t> want(rows);
        std::iota(want.begin(), want.end(), int64_t{0});
        std::stable_sort(want.begin(), want.end(), [&](int64_t x, int64_t y) {
          const auto& a = model[static_cast<size_t>(x)];
          const auto& b = model[static_cast<size_t>(y)];
          return ascending ? a < b : b < a;
        });
        SortOperator sort({{var("k"), ascending}}, std::make_unique<ScriptedOperator>(std::move(script)));
        if (std::string_view(odd.name) == "unbound") {
          Pulled pulled = pull_until_error([&] { return sort.next(store); });
          ASSERT_TRUE(pulled.error.has_value()) << rows << " rows";
          EXPECT_NE(pulled.error->to_string().find("Variable not found: k"), std::string::npos)
              << pulled.error->to_string();
          EXPECT_TRUE(pulled.rows.empty());
          continue;
        }
        EXPECT_EQ(ids(drain_batches(sort, store, BATCH_SIZE).rows), want)
            << odd.name << ", " << rows << " rows, ascending " << ascending;
      }
    }
  }
}

// Hands out its child's batches and sets the cancel flag when the child
// ends: the stop is asked for after every row has arrived, while the rows
// are put in order.
class CancelAtEnd final : public PhysicalOperator {
 public:
  CancelAtEnd(OperatorPtr child, CancelFlag& flag) : child_(std::move(child)), flag_(flag) {}
  RowResult next(const GraphStore& store) override { return child_->next(store); }
  BatchResult next_batch(const GraphStore& store, size_t n) override {
    BatchResult batch = child_->next_batch(store, n);
    if (batch && !batch->has_value()) flag_ = true;
    return batch;
  }
  void reset() override { child_->reset(); }
  bool is_mutating() const override { return false; }

 private:
  OperatorPtr child_;
  CancelFlag& flag_;
};

// A stop asked for once the rows have arrived ends the sort with the
// cancel error and no rows, whichever way the rows are put in order: a
// few Integers, many Integers (the radix sort), many Integers and one
// Float (the full comparison), many texts.
TEST(Sort, ACancelWhileSortingEndsThePull) {
  GraphStore store;
  struct Input {
    const char* name;
    size_t rows;
    bool one_float;
    bool texts;
  };
  for (const Input& input : {Input{"few", 100, false, false}, Input{"many", 50'000, false, false},
                             Input{"one float", 50'000, true, false}, Input{"texts", 50'000, false, true}}) {
    SCOPED_TRACE(input.name);
    std::vector<ScriptStep> script;
    for (size_t i = 0; i < input.rows; ++i) {
      const auto key = static_cast<int64_t>((i * 7919) % 1000);
      Value k = input.one_float && i == input.rows / 2 ? Value::floating(0.5)
                : input.texts                          ? Value::string(absl::StrCat("t", key))
                                                       : Value::integer(key);
      script.emplace_back(row_of({{"id", Value::integer(static_cast<int64_t>(i))}, {"k", std::move(k)}}, nullptr));
    }
    CancelFlag flag{false};
    CallCancelScope scope(flag);
    SortOperator sort({{var("k"), true}},
                      std::make_unique<CancelAtEnd>(std::make_unique<ScriptedOperator>(std::move(script)), flag));
    BatchResult batch = sort.next_batch(store, BATCH_SIZE);
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().to_string(), "Runtime error: Query cancelled");
  }
}

// Hands out the given batches of rows as they are, whatever it is asked
// for (a filter may hand on more than asked), copies of them after reset().
// With `cancel_at_last`, sets that flag as it hands out the last batch.
class BatchList final : public PhysicalOperator {
 public:
  explicit BatchList(std::vector<std::vector<Record>> batches, CancelFlag* cancel_at_last = nullptr)
      : batches_(std::move(batches)), cancel_at_last_(cancel_at_last) {}
  RowResult next(const GraphStore& /*store*/) override {
    ADD_FAILURE() << "pulled by row";
    return end_of_rows();
  }
  BatchResult next_batch(const GraphStore& /*store*/, size_t /*n*/) override {
    if (position_ >= batches_.size()) return end_of_batches();
    if (cancel_at_last_ != nullptr && position_ + 1 == batches_.size()) *cancel_at_last_ = true;
    RecordBatch batch;
    batch.rows = batches_[position_++];
    return std::optional<RecordBatch>(std::move(batch));
  }
  void reset() override { position_ = 0; }
  bool is_mutating() const override { return false; }

 private:
  std::vector<std::vector<Record>> batches_;
  CancelFlag* cancel_at_last_;
  size_t position_ = 0;
};

// One Integer key over rows of every shape a plan makes (in one slot of
// one, two, several and more slots than a row holds in itself, or by
// name), against a stable sort of a model of (kind, value): sizes from
// none to 20,000 and around the row count from which keys are radix
// sorted, batches of every size (one row, odd sizes crossing that count
// inside a batch, larger than asked), keys equal, few, wide, extreme,
// ascending and descending; one row with a null, a Float, a String or no
// binding at all, before or after that count; a second key; both
// directions.
TEST(Sort, OneIntegerKeyOfRowsOfEveryShapeAgainstAStableSortOfAModel) {
  GraphStore store;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  struct Shape {
    const char* name;
    size_t slots;  // 0: bound by name
    bool some_without_id = false;  // rows i with (i / 1000) % 3 != 1 bind only the key
  };
  const std::vector<Shape> shapes = {{"one slot", 1},
                                     {"two slots", 2},
                                     {"two slots, the second bound in some rows", 2, true},
                                     {"three slots", 3},
                                     {"more slots than in the row", Record::kInlineSlots + 1},
                                     {"by name", 0}};
  enum class Keys { Equal, Few, Wide, Extremes, Rising, Falling };
  enum class Odd { None, Null, Float, String, Unbound };
  struct Case {
    size_t rows;
    std::vector<size_t> batch_sizes;  // cycled
    Keys keys;
    Odd odd = Odd::None;
    size_t odd_row = 0;
    bool second_key = false;
  };
  const size_t kThreshold = 4096;  // rows from which the keys are radix sorted
  const std::vector<Case> cases = {
      {0, {BATCH_SIZE}, Keys::Few},
      {1, {BATCH_SIZE}, Keys::Wide},
      {2, {1}, Keys::Equal},
      {63, {7}, Keys::Few},
      {65, {BATCH_SIZE}, Keys::Extremes},
      {1000, {BATCH_SIZE}, Keys::Wide},
      {kThreshold - 1, {BATCH_SIZE}, Keys::Few},
      {kThreshold, {BATCH_SIZE}, Keys::Few},
      {kThreshold + 1, {BATCH_SIZE}, Keys::Wide},
      {kThreshold + 1, {1}, Keys::Few},
      {kThreshold + 3, {3000, 1, 1100}, Keys::Wide},
      {kThreshold - 1, {kThreshold + 10}, Keys::Extremes},
      {kThreshold + 500, {kThreshold + 500}, Keys::Extremes},
      {kThreshold + 7, {333}, Keys::Equal},
      {kThreshold + 9, {BATCH_SIZE}, Keys::Rising},
      {kThreshold + 9, {BATCH_SIZE}, Keys::Falling},
      {20'000, {BATCH_SIZE}, Keys::Wide},
      {20'000, {BATCH_SIZE, 5, 2000}, Keys::Few},
      {20'000, {BATCH_SIZE}, Keys::Extremes},
      {kThreshold + 2, {BATCH_SIZE}, Keys::Wide, Odd::Null, kThreshold + 1},
      {kThreshold + 2, {3000, 1500}, Keys::Few, Odd::Float, kThreshold - 1},
      {kThreshold + 2, {BATCH_SIZE}, Keys::Few, Odd::String, 0},
      {kThreshold + 2, {BATCH_SIZE}, Keys::Few, Odd::Null, 5},
      {20'000, {BATCH_SIZE}, Keys::Wide, Odd::Float, 19'999},
      {300, {BATCH_SIZE}, Keys::Few, Odd::Unbound, 150},
      {kThreshold + 2, {BATCH_SIZE}, Keys::Few, Odd::Unbound, kThreshold + 1},
      {kThreshold + 2, {BATCH_SIZE}, Keys::Few, Odd::None, 0, true},
      {500, {BATCH_SIZE}, Keys::Few, Odd::Null, 3, true},
  };
  std::mt19937_64 rng(45);
  for (size_t c = 0; c < cases.size(); ++c) {
    const Case& input = cases[c];
    for (const Shape& shape : shapes) {
      for (bool ascending : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "case " << c << ", " << shape.name << ", ascending " << ascending);
        std::shared_ptr<SlotLayout> layout;
        if (shape.slots > 0) {
          layout = std::make_shared<SlotLayout>();
          const char* names[] = {"k", "id", "s"};
          for (size_t i = 0; i < shape.slots; ++i) layout->add(i < 3 ? names[i] : "pad" + std::to_string(i));
        }
        // (kind, integer, float, second key): null 0, Integer 1, Float 2, String 3.
        std::vector<std::tuple<int, int64_t, double, int64_t>> model;
        std::vector<std::vector<Record>> batches;
        std::vector<bool> has_id;
        size_t batch_turn = 0;
        for (size_t i = 0; i < input.rows; ++i) {
          int64_t key = 0;
          switch (input.keys) {
            case Keys::Equal: key = 7; break;
            case Keys::Few: key = static_cast<int64_t>(rng() % 5) - 2; break;
            case Keys::Wide: key = static_cast<int64_t>(rng()); break;
            case Keys::Extremes: {
              const int64_t picks[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax, int64_t{1} << 32};
              key = picks[rng() % std::size(picks)];
              break;
            }
            case Keys::Rising: key = static_cast<int64_t>(i) - 100; break;
            case Keys::Falling: key = 100 - static_cast<int64_t>(i); break;
          }
          const auto second = static_cast<int64_t>(rng() % 3);
          std::vector<std::pair<std::string, Value>> bindings;
          const bool odd = input.odd != Odd::None && i == input.odd_row;
          if (!odd) {
            bindings.emplace_back("k", Value::integer(key));
            model.emplace_back(1, key, 0.0, second);
          } else if (input.odd == Odd::Null) {
            bindings.emplace_back("k", Value::null());
            model.emplace_back(0, 0, 0.0, second);
          } else if (input.odd == Odd::Float) {
            bindings.emplace_back("k", Value::floating(0.5));
            model.emplace_back(2, 0, 0.5, second);
          } else if (input.odd == Odd::String) {
            bindings.emplace_back("k", Value::string("s"));
            model.emplace_back(3, 0, 0.0, second);
          } else {
            model.emplace_back(0, 0, 0.0, second);
          }
          // Rows of one or two slots bind nothing else, so that they are
          // plain rows (their bytes their whole state).
          const bool with_id = shape.slots != 1 && !(shape.some_without_id && (i / 1000) % 3 != 1);
          if (with_id) bindings.emplace_back("id", Value::integer(static_cast<int64_t>(i)));
          has_id.push_back(with_id);
          if (shape.slots == 0 || shape.slots > 2 || input.second_key) bindings.emplace_back("s", Value::integer(second));
          if (batches.empty() || batches.back().size() == input.batch_sizes[batch_turn % input.batch_sizes.size()]) {
            if (!batches.empty()) ++batch_turn;
            batches.emplace_back();
          }
          batches.back().push_back(row_of(bindings, layout));
        }
        std::vector<SortItem> order = {SortItem{var("k"), ascending}};
        if (input.second_key) order.push_back(desc(var("s")));
        SortOperator sort(order, std::make_unique<BatchList>(std::move(batches)), layout);
        if (input.odd == Odd::Unbound) {
          Pulled pulled = pull_batches_until_error(sort, store, [] { return BATCH_SIZE; });
          ASSERT_TRUE(pulled.error.has_value());
          EXPECT_NE(pulled.error->to_string().find("Variable not found: k"), std::string::npos)
              << pulled.error->to_string();
          EXPECT_TRUE(pulled.rows.empty());
          continue;
        }
        std::vector<int64_t> want(input.rows);
        std::iota(want.begin(), want.end(), int64_t{0});
        std::stable_sort(want.begin(), want.end(), [&](int64_t x, int64_t y) {
          auto [kx, ix, fx, sx] = model[static_cast<size_t>(x)];
          auto [ky, iy, fy, sy] = model[static_cast<size_t>(y)];
          const auto a = std::make_tuple(kx, ix, fx), b = std::make_tuple(ky, iy, fy);
          if (a != b) return ascending ? a < b : b < a;
          return input.second_key && sx > sy;
        });
        Drained drained = drain_batches(sort, store, BATCH_SIZE);
        for (size_t size : drained.sizes) EXPECT_LE(size, BATCH_SIZE);
        // Each row's key (nullopt when not an Integer) and row number
        // (nullopt for a row that binds only its key), in order.
        using Seen = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
        std::vector<Seen> got, expected;
        for (const Record& row : drained.rows) {
          const Value* k = row.get("k");
          const Value* id = row.get("id");
          ASSERT_NE(k, nullptr);
          const bool integer = k->is_property() && k->as_property().is_integer();
          got.emplace_back(integer ? std::optional<int64_t>(k->as_property().as_integer()) : std::nullopt,
                           id != nullptr ? std::optional<int64_t>(int_of(row, "id")) : std::nullopt);
        }
        for (int64_t i : want) {
          const auto& m = model[static_cast<size_t>(i)];
          expected.emplace_back(std::get<0>(m) == 1 ? std::optional<int64_t>(std::get<1>(m)) : std::nullopt,
                                has_id[static_cast<size_t>(i)] ? std::optional<int64_t>(i) : std::nullopt);
        }
        EXPECT_EQ(got, expected);
      }
    }
  }
}

// A stop asked for once every row has arrived, over Integer keys in slots
// or by name, at sizes around the count from which they are radix sorted:
// the pull ends with the cancel error and no rows.
TEST(Sort, ACancelWhileSortingIntegerKeysInSlotsEndsThePull) {
  GraphStore store;
  auto layout = std::make_shared<SlotLayout>();
  layout->add("k");
  layout->add("id");
  for (size_t rows : {size_t{4095}, size_t{4096}, size_t{4097}, size_t{50'000}}) {
    for (bool in_slots : {true, false}) {
      SCOPED_TRACE(::testing::Message() << rows << " rows, in slots " << in_slots);
      std::vector<ScriptStep> script;
      for (size_t i = 0; i < rows; ++i) {
        script.emplace_back(row_of({{"k", Value::integer(static_cast<int64_t>((i * 7919) % 100'003) - 50'000)},
                                    {"id", Value::integer(static_cast<int64_t>(i))}},
                                   in_slots ? layout : nullptr));
      }
      CancelFlag flag{false};
      CallCancelScope scope(flag);
      SortOperator sort({{var("k"), false}},
                        std::make_unique<CancelAtEnd>(std::make_unique<ScriptedOperator>(std::move(script)), flag),
                        layout);
      BatchResult batch = sort.next_batch(store, BATCH_SIZE);
      ASSERT_FALSE(batch.has_value());
      EXPECT_EQ(batch.error().to_string(), "Runtime error: Query cancelled");
    }
  }
}

// A stop asked for as the last batch is handed out, the batch whose Float
// key ends the order by Integers after 40,000 rows that held nothing but
// their keys: the pull ends with the cancel error, whichever check sees
// the stop first.
TEST(Sort, AStopAsTheIntegerOrderGivesWayEndsThePull) {
  GraphStore store;
  auto layout = std::make_shared<SlotLayout>();
  layout->add("k");
  for (bool ascending : {true, false}) {
    std::vector<std::vector<Record>> batches(1);
    for (int64_t i = 0; i < 40'000; ++i) {
      if (batches.back().size() == BATCH_SIZE) batches.emplace_back();
      batches.back().push_back(row_of({{"k", Value::integer((i * 7919) % 1000)}}, layout));
    }
    batches.push_back({row_of({{"k", Value::integer(1)}}, layout), row_of({{"k", Value::floating(0.5)}}, layout)});
    CancelFlag flag{false};
    CallCancelScope scope(flag);
    SortOperator sort({{var("k"), ascending}}, std::make_unique<BatchList>(std::move(batches), &flag), layout);
    BatchResult batch = sort.next_batch(store, BATCH_SIZE);
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().to_string(), "Runtime error: Query cancelled");
  }
}

// Under a bound, far more rows than a batch: the rows held are pruned as the
// batches come, and the kept rows are still the first of the stable order.
TEST(Sort, KeptRowsOfALongInputAgainstAStableSort) {
  GraphStore store;
  std::mt19937 rng(21);
  const size_t rows = 5 * BATCH_SIZE + 17;
  std::vector<ScriptStep> script;
  std::vector<std::pair<int64_t, int64_t>> keys;  // (a, b) per row
  for (size_t i = 0; i < rows; ++i) {
    const auto a = static_cast<int64_t>(rng() % 50);
    // b is a number or, now and then, a text: the general comparison.
    const bool text = rng() % 10 == 0;
    const auto b = static_cast<int64_t>(rng() % 7);
    script.emplace_back(row_of({{"id", Value::integer(static_cast<int64_t>(i))},
                                {"a", Value::integer(a)},
                                {"b", text ? Value::string(std::string(1, static_cast<char>('a' + b))) : Value::integer(b)}}));
    keys.emplace_back(a, text ? 100 + b : b);  // texts after numbers
  }
  for (bool two_keys : {false, true}) {
    std::vector<int64_t> want(rows);
    std::iota(want.begin(), want.end(), int64_t{0});
    std::stable_sort(want.begin(), want.end(), [&](int64_t x, int64_t y) {
      const auto& kx = keys[static_cast<size_t>(x)];
      const auto& ky = keys[static_cast<size_t>(y)];
      if (kx.first != ky.first) return kx.first > ky.first;
      return two_keys && kx.second < ky.second;
    });
    for (size_t keep : {size_t{0}, size_t{1}, size_t{30}, size_t{700}, BATCH_SIZE + 3, rows + 1}) {
      std::vector<SortItem> order = {desc(var("a"))};
      if (two_keys) order.push_back(asc(var("b")));
      SortOperator sort(order, std::make_unique<ScriptedOperator>(script));
      sort.keep_first(keep);
      std::vector<int64_t> expected(want.begin(), want.begin() + static_cast<ptrdiff_t>(std::min(keep, rows)));
      EXPECT_EQ(ids(drain_batches(sort, store, BATCH_SIZE).rows), expected) << keep << " kept, two keys " << two_keys;
    }
  }
}

TEST(Sort, Examples) {
  GraphStore store;
  std::vector<NodeId> nodes;
  std::vector<ScriptStep> script;
  // x: 3, missing, 1, missing, 2; name: b, a, b, a, a.
  const std::vector<std::optional<int64_t>> xs = {3, std::nullopt, 1, std::nullopt, 2};
  const char* names[] = {"b", "a", "b", "a", "a"};
  for (size_t i = 0; i < xs.size(); ++i) {
    NodeId id = store.create_node("P");
    if (xs[i]) {
      ASSERT_TRUE(store.set_node_property("default", id, "x", PropertyValue(*xs[i])));
    }
    ASSERT_TRUE(store.set_node_property("default", id, "name", PropertyValue(names[i])));
    script.emplace_back(row_of({{"n", Value::node_ref(id)}, {"id", Value::integer(static_cast<int64_t>(i))}}));
  }
  struct Case {
    std::vector<SortItem> keys;
    std::vector<int64_t> want;
  };
  std::vector<Case> cases;
  // Nodes without the property first ascending, last descending; ties in
  // input order both ways.
  cases.push_back({{asc(Expression::property("n", "x"))}, {1, 3, 2, 4, 0}});
  cases.push_back({{desc(Expression::property("n", "x"))}, {0, 4, 2, 1, 3}});
  cases.push_back({{asc(Expression::property("n", "name"))}, {1, 3, 4, 0, 2}});
  cases.push_back({{desc(Expression::property("n", "name"))}, {0, 2, 1, 3, 4}});
  // name DESC, then x ascending.
  cases.push_back({{desc(Expression::property("n", "name")), asc(Expression::property("n", "x"))}, {2, 0, 1, 3, 4}});
  // No key: input order.
  cases.push_back({{}, {0, 1, 2, 3, 4}});
  // The nodes themselves: by id, which is creation order here.
  cases.push_back({{desc(var("n"))}, {4, 3, 2, 1, 0}});
  for (Case& c : cases) {
    SortOperator sort(c.keys, std::make_unique<ScriptedOperator>(script));
    EXPECT_EQ(ids(drain_batches(sort, store, BATCH_SIZE).rows), c.want);
  }
  SortOperator sort({desc(Expression::property("n", "age")), asc(Expression::property("n", "name"))},
                    std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{}));
  EXPECT_EQ(sort.describe(), (PlanDescription{"Sort", "n.age DESC, n.name ASC", {{"Scripted", "", {}}}}));
  EXPECT_FALSE(sort.is_mutating());
}

TEST(Sort, KeysReadTheColumnsOfTheProjectionBelow) {
  GraphStore store;
  // Rows as a projection RETURN n.name AS name, n.name makes them: n itself
  // is gone.
  auto layout = std::make_shared<SlotLayout>();
  layout->add("name");
  layout->add("id");
  const char* names[] = {"c", "a", "d", "b"};
  std::vector<ScriptStep> script;
  for (int64_t i = 0; i < 4; ++i) {
    script.emplace_back(row_of({{"name", Value::string(names[i])},
                                {"n.name", Value::string(names[i])},
                                {"id", Value::integer(i)}},
                               layout));
  }
  for (SortItem key : {asc(var("name")), asc(Expression::property("n", "name"))}) {
    SortOperator sort({key}, std::make_unique<ScriptedOperator>(script), layout);
    EXPECT_EQ(ids(drain_batches(sort, store, BATCH_SIZE).rows), (std::vector<int64_t>{1, 3, 0, 2}));
  }
  // A key naming nothing the row binds is an error, not a null.
  SortOperator missing({asc(var("other"))}, std::make_unique<ScriptedOperator>(script), layout);
  auto batch = missing.next_batch(store, BATCH_SIZE);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), ExecutionError::variable_not_found("other"));
}

TEST(Sort, ErrorsOfKeysAndOfTheChildAreReported) {
  GraphStore store;
  const Expression failing = Expression::binary(var("a"), BinaryOperator::Add, Expression::literal(PropertyValue(true)));
  struct Case {
    std::vector<ScriptStep> script;
    ExecutionError::Kind kind;
  };
  std::vector<Case> cases;
  // A type error in the last row's key, in the only row's key.
  // (a + true joins a text, fails for a number).
  cases.push_back({{row_of({{"a", Value::string("s")}}), row_of({{"a", Value::integer(1)}})},
                   ExecutionError::Kind::TypeError});
  cases.push_back({{row_of({{"a", Value::integer(1)}})}, ExecutionError::Kind::TypeError});
  // The child's error, also when a key failed before it.
  cases.push_back({{row_of({{"a", Value::string("s")}}), ExecutionError::runtime("child")},
                   ExecutionError::Kind::RuntimeError});
  {
    // The failing key in the first batch the sort pulls, the child's error
    // in a later one.
    std::vector<ScriptStep> script = {row_of({{"a", Value::integer(1)}})};
    for (size_t i = 0; i < BATCH_SIZE; ++i) script.emplace_back(row_of({{"a", Value::string("s")}}));
    script.emplace_back(ExecutionError::runtime("child"));
    cases.push_back({std::move(script), ExecutionError::Kind::RuntimeError});
  }
  for (Case& c : cases) {
    for (int mode = 0; mode < 4; ++mode) {
      const bool by_row = mode % 2 == 1;
      SortOperator sort({asc(failing)}, std::make_unique<ScriptedOperator>(c.script));
      // Kept under a bound, the keys are read as the batches come.
      if (mode >= 2) sort.keep_first(1);
      if (by_row) {
        auto row = sort.next(store);
        ASSERT_FALSE(row.has_value());
        EXPECT_EQ(row.error().kind(), c.kind);
      } else {
        auto batch = sort.next_batch(store, 4);
        ASSERT_FALSE(batch.has_value());
        EXPECT_EQ(batch.error().kind(), c.kind);
      }
    }
  }
  // compare_order_by answers or fails alike.
  const Record one = row_of({{"a", Value::integer(1)}});
  const Record two = row_of({{"a", Value::integer(2)}});
  const Record text = row_of({{"a", Value::string("s")}});
  auto before = compare_order_by(one, two, {asc(var("a"))}, store);
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(*before);
  auto after = compare_order_by(one, two, {desc(var("a"))}, store);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(*after);
  auto equal = compare_order_by(one, one, {asc(var("a"))}, store);
  ASSERT_TRUE(equal.has_value());
  EXPECT_FALSE(*equal);
  auto failed = compare_order_by(one, text, {asc(failing)}, store);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ExecutionError::Kind::TypeError);
}

TEST(Sort, BatchesPullsAndReset) {
  GraphStore store;
  for (bool mutating : {false, true}) {
    std::vector<ScriptStep> script;
    for (int64_t i = 0; i < 7; ++i) script.emplace_back(row_of({{"id", Value::integer(i)}, {"a", Value::integer(-i)}}));
    auto child = std::make_unique<ScriptedOperator>(script, mutating);
    auto counts = child->counts();
    SortOperator sort({asc(var("a"))}, std::move(child));
    EXPECT_TRUE(is_end(sort.next_batch(store, 0)));
    EXPECT_EQ(counts->pulls + counts->batch_pulls, 0u);
    std::vector<size_t> sizes;
    std::vector<int64_t> got;
    while (true) {
      BatchResult batch = mutating ? sort.next_batch_mut(store, "default", 3) : sort.next_batch(store, 3);
      ASSERT_TRUE(batch.has_value());
      if (!batch->has_value()) break;
      EXPECT_TRUE((*batch)->columns.empty());
      sizes.push_back((*batch)->rows.size());
      for (int64_t id : ids((*batch)->rows)) got.push_back(id);
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1}));
    EXPECT_EQ(got, (std::vector<int64_t>{6, 5, 4, 3, 2, 1, 0}));
    // The child was drained once, in batches (seven rows and the end, then
    // the end again), for write when pulled so.
    EXPECT_EQ(counts->batch_pulls, 2u);
    EXPECT_EQ(counts->pulls, 9u);
    EXPECT_EQ(counts->mut_pulls, mutating ? 9u : 0u);
    EXPECT_TRUE(is_end(sort.next_batch(store, 3)));
    auto row = sort.next(store);
    ASSERT_TRUE(row.has_value());
    EXPECT_FALSE(row->has_value());
    // reset() starts over on fresh input.
    sort.reset();
    EXPECT_EQ(counts->resets, 1u);
    std::vector<Record> again;
    for (size_t guard = 0; guard < 10; ++guard) {
      RowResult r = mutating ? sort.next_mut(store, "default") : sort.next(store);
      ASSERT_TRUE(r.has_value());
      if (!r->has_value()) break;
      again.push_back(std::move(**r));
    }
    EXPECT_EQ(ids(again), (std::vector<int64_t>{6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(counts->mut_pulls, mutating ? 18u : 0u);
  }
}

TEST(Sort, CompareStringsOrdersReturnStarItems) {
  std::vector<ProjectionItem> items = {{var("b"), std::nullopt},
                                       {var("a"), std::nullopt},
                                       {Expression::property("n", "x"), std::string("x")},
                                       {var("ab"), std::nullopt}};
  std::stable_sort(items.begin(), items.end(), compare_strings);
  std::vector<std::string> order;
  for (const ProjectionItem& item : items) {
    const auto* v = item.expression.as<Expression::Variable>();
    order.push_back(v != nullptr ? v->name : "(other)");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"(other)", "a", "ab", "b"}));
}

}  // namespace
}  // namespace kestravel::testing
