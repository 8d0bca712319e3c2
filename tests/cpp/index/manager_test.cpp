#include "index/manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <atomic>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <tuple>

namespace kestravel {
namespace {

std::vector<uint64_t> sorted_ids(std::vector<NodeId> ids) {
  std::vector<uint64_t> out;
  for (NodeId id : ids) out.push_back(id.value);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint64_t> sorted_ids(const std::optional<std::vector<NodeId>>& ids) {
  return ids ? sorted_ids(*ids) : std::vector<uint64_t>{};
}

using Ids = std::vector<uint64_t>;

PropertyValue I(int64_t v) { return PropertyValue(v); }
PropertyValue F(double v) { return PropertyValue(v); }
PropertyValue S(const char* v) { return PropertyValue(v); }

// An index holding a mix of kinds: node n holds the n-th value.
class MixedIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    const PropertyValue values[] = {
        I(10),         // 1
        F(10.0),       // 2
        I(20),         // 3
        F(25.5),       // 4
        I(30),         // 5
        F(30.0),       // 6
        S("apple"),    // 7
        S("banana"),   // 8
        PropertyValue::null(),  // 9
        PropertyValue(true),    // 10
        F(std::nan("")),        // 11
        F(-0.0),                // 12
        I(0),                   // 13
        PropertyValue(DateTime{1000}),  // 14
        F(std::numeric_limits<double>::infinity()),  // 15
        I(std::numeric_limits<int64_t>::max()),      // 16
    };
    uint64_t n = 1;
    for (const auto& v : values) index.insert(v, NodeId{n++});
  }
  PropertyIndex index;
};

TEST_F(MixedIndex, LookupUsesQueryEquality) {
  struct Case {
    PropertyValue value;
    Ids expected;
  };
  const Case cases[] = {
      {I(30), {5, 6}},
      {F(30.0), {5, 6}},
      {I(10), {1, 2}},
      {F(25.5), {4}},
      {I(25), {}},
      {F(0.0), {12, 13}},
      {F(-0.0), {12, 13}},
      {S("apple"), {7}},
      {S("30"), {}},
      {PropertyValue::null(), {}},  // null equals nothing
      {F(std::nan("")), {}},        // NaN equals nothing
      {PropertyValue(true), {10}},
      {PropertyValue(DateTime{1000}), {14}},
      {I(1000), {}},  // a DateTime is not a number
      {F(9223372036854775807.0), {}},  // 2^63 as a float is above int64 max
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted_ids(index.lookup(c.value)), c.expected) << c.value.fmt_debug();
    if (c.expected.empty()) {
      EXPECT_FALSE(index.lookup(c.value).has_value());
    }
  }
}

TEST_F(MixedIndex, RangeReadsStayWithinComparableKinds) {
  auto lo = [](PropertyValue v, bool inc = true) { return std::optional<RangeBound>({std::move(v), inc}); };
  const std::optional<RangeBound> none;
  struct Case {
    std::optional<RangeBound> lower, upper;
    Ids expected;
    const char* what;
  };
  const Case cases[] = {
      {lo(I(20), false), none, {4, 5, 6, 15, 16}, "> 20"},
      {lo(F(20.0)), none, {3, 4, 5, 6, 15, 16}, ">= 20.0"},
      {none, lo(I(20), false), {1, 2, 12, 13}, "< 20"},
      {none, lo(F(10.0)), {1, 2, 12, 13}, "<= 10.0"},
      {lo(I(10)), lo(F(30.0), false), {1, 2, 3, 4}, "10 <= x < 30.0"},
      {lo(F(25.5), false), lo(I(30)), {5, 6}, "25.5 < x <= 30"},
      {lo(S("b")), none, {8}, ">= 'b'"},
      {none, lo(S("b")), {7}, "< 'b'"},
      {lo(PropertyValue(false)), none, {10}, ">= false"},
      {lo(PropertyValue::null()), none, {}, "> null"},
      {none, lo(F(std::nan(""))), {}, "< NaN"},
      {lo(I(1)), lo(S("z")), {}, "incomparable bounds"},
      {lo(I(31)), lo(I(29)), {}, "empty range"},
      {lo(F(std::numeric_limits<double>::infinity()), false), none, {}, "> inf"},
      {lo(PropertyValue(DateTime{0})), none, {14}, ">= datetime(0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted_ids(index.range(c.lower, c.upper)), c.expected) << c.what;
  }
  // No bounds at all: every key but Null and NaN.
  EXPECT_EQ(sorted_ids(index.range(none, none)),
            (Ids{1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 15, 16}));
}

TEST_F(MixedIndex, RangeComesInKeyOrder) {
  auto ids = index.range(RangeBound{I(20), true}, std::nullopt);
  std::vector<uint64_t> order;
  for (NodeId id : ids) order.push_back(id.value);
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], 3u);   // 20
  EXPECT_EQ(order[1], 4u);   // 25.5
  // 30 and 30.0 (either order within a numeric tie is fine, Integer first here)
  EXPECT_EQ(order[2], 5u);
  EXPECT_EQ(order[3], 6u);
  EXPECT_EQ(order[4], 16u);  // int64 max
  EXPECT_EQ(order[5], 15u);  // infinity
}

TEST(PropertyIndex, ExactKeysStaySeparate) {
  PropertyIndex index;
  index.insert(I(30), NodeId{1});
  index.insert(F(30.0), NodeId{2});
  index.insert(F(30.0), NodeId{2});  // repeated: node once
  EXPECT_EQ(index.key_count(), 2u);
  EXPECT_EQ(index.entry_count(), 2u);
  EXPECT_TRUE(index.contains(I(30), NodeId{1}));
  EXPECT_FALSE(index.contains(I(30), NodeId{2}));
  // Removing under the exact value only.
  index.remove(I(30), NodeId{2});
  EXPECT_EQ(index.entry_count(), 2u);
  index.remove(F(30.0), NodeId{2});
  EXPECT_EQ(sorted_ids(index.lookup(F(30.0))), (Ids{1}));
  index.remove(I(30), NodeId{1});
  EXPECT_FALSE(index.lookup(I(30)));
  EXPECT_EQ(index.key_count(), 0u);
  EXPECT_TRUE(index.range(RangeBound{I(0), true}, std::nullopt).empty());
  index.remove(S("absent"), NodeId{7});  // nothing to remove
}

// -0.0 and 0.0 are one value, so one key: a lookup or a bound of either
// zero reads the nodes of both, a removal under either zero finds the node,
// and the key goes with its last node. Near neighbours: 0 and 0.0 stay two
// keys, and the smallest numbers on either side of zero stay apart.
TEST(PropertyIndex, NegativeZeroAndZeroAreOneKey) {
  PropertyIndex index;
  index.insert(F(-0.0), NodeId{1});
  index.insert(F(0.0), NodeId{2});
  index.insert(F(0.5), NodeId{3});
  index.insert(I(0), NodeId{4});
  index.insert(F(-5e-324), NodeId{5});
  index.insert(F(5e-324), NodeId{6});
  EXPECT_EQ(index.key_count(), 5u);  // -0.0 with 0.0; 0 apart
  EXPECT_TRUE(index.contains(F(0.0), NodeId{1}));
  EXPECT_TRUE(index.contains(F(-0.0), NodeId{2}));
  EXPECT_FALSE(index.contains(I(0), NodeId{1}));
  auto bound = [](PropertyValue v, bool inclusive) { return std::optional<RangeBound>({std::move(v), inclusive}); };
  for (const double zero : {0.0, -0.0}) {
    SCOPED_TRACE(zero);
    EXPECT_EQ(sorted_ids(index.lookup(F(zero))), (Ids{1, 2, 4}));
    EXPECT_EQ(sorted_ids(index.range(bound(F(zero), false), std::nullopt)), (Ids{3, 6}));
    EXPECT_EQ(sorted_ids(index.range(bound(F(zero), true), std::nullopt)), (Ids{1, 2, 3, 4, 6}));
    EXPECT_EQ(sorted_ids(index.range(std::nullopt, bound(F(zero), false))), (Ids{5}));
    EXPECT_EQ(sorted_ids(index.range(std::nullopt, bound(F(zero), true))), (Ids{1, 2, 4, 5}));
    EXPECT_EQ(sorted_ids(index.range(bound(F(zero), true), bound(F(-zero), true))), (Ids{1, 2, 4}));
    EXPECT_EQ(sorted_ids(index.range(bound(F(zero), false), bound(F(-zero), true))), Ids{});
  }
  // Removed under the other zero than the one it was written with.
  index.remove(F(0.0), NodeId{1});
  EXPECT_EQ(sorted_ids(index.lookup(F(-0.0))), (Ids{2, 4}));
  index.remove(F(-0.0), NodeId{2});
  EXPECT_EQ(sorted_ids(index.lookup(F(0.0))), (Ids{4}));
  EXPECT_EQ(index.key_count(), 4u);
  EXPECT_EQ(index.entry_count(), 4u);
}

TEST(PropertyIndex, IntegerFloatComparisonIsExact) {
  PropertyIndex index;
  const int64_t big = (int64_t{1} << 53) + 1;  // not representable as a double
  index.insert(I(big), NodeId{1});
  index.insert(F(static_cast<double>(int64_t{1} << 53)), NodeId{2});
  EXPECT_EQ(sorted_ids(index.lookup(F(static_cast<double>(int64_t{1} << 53)))), (Ids{2}));
  EXPECT_EQ(sorted_ids(index.range(RangeBound{F(static_cast<double>(int64_t{1} << 53)), false},
                                   std::nullopt)),
            (Ids{1}));
  index.insert(I(std::numeric_limits<int64_t>::min()), NodeId{3});
  index.insert(F(-std::numeric_limits<double>::infinity()), NodeId{4});
  EXPECT_EQ(sorted_ids(index.range(std::nullopt, RangeBound{I(std::numeric_limits<int64_t>::min()), true})),
            (Ids{3, 4}));
}

TEST(IndexManager, CreateDropAndListing) {
  IndexManager m;
  EXPECT_TRUE(m.list_indexes().empty());
  EXPECT_TRUE(m.list_unique_constraints().empty());
  m.create_index("Person", "age");
  m.insert("Person", "age", I(30), NodeId{1});
  m.create_index("Person", "age");  // again: same index, entries kept
  EXPECT_EQ(m.list_indexes().size(), 1u);
  EXPECT_EQ(sorted_ids(m.get_index("Person", "age")->lookup(I(30))), (Ids{1}));
  EXPECT_TRUE(m.has_index("Person", "age"));
  EXPECT_FALSE(m.has_index("person", "age"));  // case-sensitive
  EXPECT_FALSE(m.get_index("Person", "name"));

  auto handle = m.get_index("Person", "age");
  m.drop_index("Person", "age");
  m.drop_index("Person", "age");  // nothing left to drop
  EXPECT_FALSE(m.has_index("Person", "age"));
  EXPECT_EQ(sorted_ids(handle->lookup(I(30))), (Ids{1}));  // handle keeps last contents
  m.insert("Person", "age", I(40), NodeId{2});              // no index: discarded
  EXPECT_FALSE(handle->lookup(I(40)));
  EXPECT_TRUE(m.list_indexes().empty());
}

TEST(IndexManager, UpkeepReplacesValues) {
  IndexManager m;
  m.create_index("P", "v");
  m.insert("P", "v", I(1), NodeId{1});
  // Property set from 1 to 2.
  m.remove("P", "v", I(1), NodeId{1});
  m.insert("P", "v", I(2), NodeId{1});
  auto idx = m.get_index("P", "v");
  EXPECT_FALSE(idx->lookup(I(1)));
  EXPECT_EQ(sorted_ids(idx->lookup(I(2))), (Ids{1}));
  // Removing something absent changes nothing.
  m.remove("P", "v", I(7), NodeId{1});
  m.remove("Q", "v", I(2), NodeId{1});
  EXPECT_EQ(idx->entry_count(), 1u);
}

TEST(IndexManager, ConstraintCreatesIndexAndFollowsWrites) {
  IndexManager m;
  // Before the first constraint: none is reported, and writes reach none.
  EXPECT_FALSE(m.has_unique_constraint("User", "email"));
  m.insert("User", "email", S("z@x"), NodeId{9});
  m.remove("User", "email", S("z@x"), NodeId{9});
  m.create_unique_constraint("User", "email");
  EXPECT_FALSE(m.has_unique_constraint("User", "name"));
  EXPECT_TRUE(m.has_unique_constraint("User", "email"));
  EXPECT_TRUE(m.has_index("User", "email"));
  EXPECT_EQ(m.get_index("User", "email")->key_count(), 0u);
  EXPECT_EQ(m.list_unique_constraints().size(), 1u);

  m.insert_unique("User", "email", S("a@x"), NodeId{1});
  EXPECT_EQ(sorted_ids(m.lookup_unique("User", "email", S("a@x"))), (Ids{1}));
  EXPECT_FALSE(m.lookup_unique("User", "email", S("b@x")));

  // Later writes through insert/remove reach the constraint as well.
  m.insert("User", "email", S("a@x"), NodeId{1});
  m.remove("User", "email", S("a@x"), NodeId{1});
  m.insert("User", "email", S("c@x"), NodeId{1});
  EXPECT_FALSE(m.lookup_unique("User", "email", S("a@x")));  // value free again
  EXPECT_EQ(sorted_ids(m.lookup_unique("User", "email", S("c@x"))), (Ids{1}));

  // Node deletion frees its value.
  m.remove("User", "email", S("c@x"), NodeId{1});
  EXPECT_FALSE(m.lookup_unique("User", "email", S("c@x")));

  // Dropping the plain index leaves the constraint working.
  m.insert("User", "email", S("d@x"), NodeId{2});
  m.drop_index("User", "email");
  EXPECT_TRUE(m.has_unique_constraint("User", "email"));
  EXPECT_EQ(sorted_ids(m.lookup_unique("User", "email", S("d@x"))), (Ids{2}));
  m.insert("User", "email", S("e@x"), NodeId{3});
  EXPECT_EQ(sorted_ids(m.lookup_unique("User", "email", S("e@x"))), (Ids{3}));

  // Creating the constraint again keeps its entries.
  m.create_unique_constraint("User", "email");
  EXPECT_EQ(sorted_ids(m.lookup_unique("User", "email", S("d@x"))), (Ids{2}));
}

TEST(IndexManager, LookupUniqueFallsBackToRegularIndex) {
  IndexManager m;
  m.create_index("P", "k");
  m.insert("P", "k", I(5), NodeId{4});
  m.create_unique_constraint("P", "k");  // constraint index starts empty
  EXPECT_EQ(sorted_ids(m.lookup_unique("P", "k", I(5))), (Ids{4}));
  EXPECT_EQ(sorted_ids(m.lookup_unique("P", "k", F(5.0))), (Ids{4}));  // 5 = 5.0
  EXPECT_FALSE(m.lookup_unique("P", "k", PropertyValue::null()));
  EXPECT_FALSE(m.lookup_unique("Q", "k", I(5)));
  m.insert_unique("Q", "k", I(5), NodeId{1});  // no constraint: nothing
  EXPECT_FALSE(m.lookup_unique("Q", "k", I(5)));
}

// One writer adds the keys 0, 1, 2, ... in order (key i on node i + 1)
// while readers read the index. A reader can only ever see a prefix of that
// sequence, never smaller than what it saw before: every range read from key
// 100 up gives exactly the nodes 101..k, for a k between the entry counts
// read just before and just after it, and a lookup of key 5 finds node 6
// once the index held key 5.
TEST(IndexManager, ConcurrentReadersAndWriter) {
  IndexManager m;
  m.create_index("P", "k");
  constexpr int64_t kKeys = 2000;
  std::atomic<bool> done{false};
  std::latch start(3);
  std::thread writer([&] {
    start.arrive_and_wait();
    for (int64_t i = 0; i < kKeys; ++i) {
      // The first constraint is made while readers ask about constraints.
      if (i == kKeys / 2) m.create_unique_constraint("Q", "u");
      m.insert("P", "k", I(i), NodeId{static_cast<uint64_t>(i + 1)});
    }
    done = true;
  });
  auto read = [&](std::vector<std::string>& faults) {
    start.arrive_and_wait();
    auto idx = m.get_index("P", "k");
    size_t seen = 0;  // keys seen so far
    bool saw_constraint = false;
    int reads = 0;
    while (!done || reads < 50) {
      ++reads;
      size_t before = idx->entry_count();
      Ids ids = sorted_ids(idx->range(RangeBound{I(100), true}, std::nullopt));
      size_t after = idx->entry_count();
      // The keys present during the read: 0..k-1.
      size_t k = ids.empty() ? std::min<size_t>(before, 100) : ids.back();
      bool prefix = ids.empty() ? k <= 100 : ids.front() == 101 && ids.size() == k - 100;
      if (!prefix || k < before || k > after || k < seen || before > after) {
        faults.push_back("read " + std::to_string(reads) + ": " + std::to_string(ids.size()) + " ids " +
                         (ids.empty() ? "" : std::to_string(ids.front()) + ".." + std::to_string(ids.back())) +
                         ", entry counts " + std::to_string(before) + " then " + std::to_string(after) +
                         ", earlier " + std::to_string(seen));
      }
      seen = std::max(seen, k);
      size_t held = idx->entry_count();
      Ids five = sorted_ids(m.lookup_unique("P", "k", I(5)));
      if (held > 5 && five != Ids{6}) faults.push_back("key 5 not found after " + std::to_string(held) + " keys");
      if (!five.empty() && five != Ids{6}) faults.push_back("key 5 found on the wrong node");
      // Once seen, the constraint stays.
      const bool constrained = m.has_unique_constraint("Q", "u");
      if (saw_constraint && !constrained) faults.push_back("constraint seen, then gone");
      saw_constraint = saw_constraint || constrained;
      if (faults.size() > 10) break;
    }
  };
  std::vector<std::string> faults_a, faults_b;
  std::thread reader_a(read, std::ref(faults_a));
  std::thread reader_b(read, std::ref(faults_b));
  writer.join();
  reader_a.join();
  reader_b.join();
  EXPECT_EQ(faults_a, std::vector<std::string>{});
  EXPECT_EQ(faults_b, std::vector<std::string>{});
  EXPECT_TRUE(m.has_unique_constraint("Q", "u"));
  EXPECT_EQ(m.get_index("P", "k")->entry_count(), static_cast<size_t>(kKeys));
  EXPECT_EQ(sorted_ids(m.get_index("P", "k")->range(RangeBound{I(100), true}, std::nullopt)).size(),
            static_cast<size_t>(kKeys - 100));
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

// Random inserts and removals checked against a brute-force reading of the
// query language's comparison (numbers by exact value, strings by bytes).
TEST(PropertyIndex, AgreesWithBruteForceComparison) {
  std::mt19937_64 rng(99);
  const double odd_floats[] = {0.0, -0.0, 0.5, -2.5, 3.0, 1e300, -1e300,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan("")};
  const char* strings[] = {"", "a", "ab", "b", "3"};
  auto random_value = [&]() -> PropertyValue {
    switch (rng() % 5) {
      case 0:
        return PropertyValue(static_cast<int64_t>(rng() % 7) - 3);
      case 1:
        return PropertyValue(static_cast<double>(static_cast<int64_t>(rng() % 7) - 3));
      case 2:
        return PropertyValue(odd_floats[rng() % std::size(odd_floats)]);
      case 3:
        return PropertyValue(strings[rng() % std::size(strings)]);
      default:
        return rng() % 2 ? PropertyValue::null() : PropertyValue(rng() % 2 == 0);
    }
  };
  auto numeric = [](const PropertyValue& v) -> std::optional<long double> {
    if (v.is_integer()) return static_cast<long double>(v.as_integer());
    if (v.is_float() && !std::isnan(v.as_float())) return static_cast<long double>(v.as_float());
    return std::nullopt;
  };
  // -1, 0, 1 when comparable under the query language, nullopt otherwise.
  auto compare = [&](const PropertyValue& a, const PropertyValue& b) -> std::optional<int> {
    auto x = numeric(a), y = numeric(b);
    if (x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
    if (a.is_string() && b.is_string()) return a.as_string().compare(b.as_string()) < 0 ? -1 : (a.as_string() == b.as_string() ? 0 : 1);
    if (a.is_boolean() && b.is_boolean()) return int(a.as_boolean()) - int(b.as_boolean());
    return std::nullopt;
  };

  PropertyIndex index;
  std::vector<std::pair<PropertyValue, uint64_t>> held;  // one value per node
  for (uint64_t node = 1; node <= 300; ++node) {
    PropertyValue v = random_value();
    index.insert(v, NodeId{node});
    held.emplace_back(v, node);
  }
  for (int step = 0; step < 100; ++step) {  // replace some values
    size_t i = rng() % held.size();
    index.remove(held[i].first, NodeId{held[i].second});
    held[i].first = random_value();
    index.insert(held[i].first, NodeId{held[i].second});
  }
  for (int probe = 0; probe < 300; ++probe) {
    PropertyValue v = random_value();
    Ids expected;
    for (const auto& [value, node] : held) {
      if (compare(value, v) == 0) expected.push_back(node);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_ids(index.lookup(v)), expected) << v.fmt_debug();

    PropertyValue w = random_value();
    bool lo_inc = rng() % 2, hi_inc = rng() % 2;
    int shape = static_cast<int>(rng() % 3);  // 0: lower only, 1: upper only, 2: both
    std::optional<RangeBound> lo, hi;
    if (shape != 1) lo = RangeBound{v, lo_inc};
    if (shape != 0) hi = RangeBound{w, hi_inc};
    Ids in_range;
    for (const auto& [value, node] : held) {
      bool ok = true;
      if (lo) {
        auto c = compare(value, lo->value);
        ok = ok && c && (*c > 0 || (*c == 0 && lo_inc));
      }
      if (hi) {
        auto c = compare(value, hi->value);
        ok = ok && c && (*c < 0 || (*c == 0 && hi_inc));
      }
      if (ok) in_range.push_back(node);
    }
    std::sort(in_range.begin(), in_range.end());
    EXPECT_EQ(sorted_ids(index.range(lo, hi)), in_range)
        << (lo ? lo->value.fmt_debug() : "-") << " .. " << (hi ? hi->value.fmt_debug() : "-");
  }
}

// The nodes under each key (one held in place, then a list, then a set) and
// the kinds of keys held, through random inserts and removals (repeated and
// of absent pairs too), against a naive model after every step: with a few
// nodes, and with enough nodes that keys pass from lists to sets and back
// to one node in place.
TEST(PropertyIndex, NodeSetsAgreeWithNaiveModel) {
  // Small and large ids alike (the largest an id can be among them).
  const std::vector<uint64_t> few = {1, 2, 3, uint64_t{1} << 40, (uint64_t{1} << 63) - 1};
  std::vector<uint64_t> many = few;
  for (uint64_t id = 4; id < 4 + 2 * IndexNodeSet::kListedMost; ++id) many.push_back(id);
  for (const auto& [nodes, keys, steps] : {std::tuple{few, int64_t{12}, 3000}, std::tuple{many, int64_t{4}, 6000}}) {
    std::mt19937_64 rng(7);
    PropertyIndex index;
    std::map<int64_t, std::set<uint64_t>> model;  // key k is I(k) for k >= 0, S(text of k) below
    auto key_value = [](int64_t k) { return k >= 0 ? I(k) : PropertyValue(std::to_string(k)); };
    for (int step = 0; step < steps; ++step) {
      const int64_t k = static_cast<int64_t>(rng() % keys) - keys / 4;
      const uint64_t node = nodes[rng() % nodes.size()];
      // Among few nodes inserts outweigh removals by 2 to 1; among many, by
      // 3 to 1 for 500 steps, then the other way round, so that keys fill
      // up and empty again.
      const bool removal = nodes.size() == few.size() ? rng() % 3 == 0 : (rng() % 4 == 0) != ((step / 500) % 2 == 1);
      if (removal) {
        index.remove(key_value(k), NodeId{node});
        if (auto it = model.find(k); it != model.end() && it->second.erase(node) && it->second.empty()) {
          model.erase(it);
        }
      } else {
        index.insert(key_value(k), NodeId{node});
        model[k].insert(node);
      }
      size_t entries = 0;
      bool integers = false, strings = false;
      for (const auto& [key, held] : model) {
        entries += held.size();
        (key >= 0 ? integers : strings) = true;
      }
      ASSERT_EQ(index.key_count(), model.size()) << step;
      ASSERT_EQ(index.entry_count(), entries) << step;
      ASSERT_EQ(index.holds_kind(PropertyKind::Integer), integers) << step;
      ASSERT_EQ(index.holds_kind(PropertyKind::String), strings) << step;
      ASSERT_FALSE(index.holds_kind(PropertyKind::Float)) << step;
      for (int64_t probe = -keys / 4; probe < keys - keys / 4; ++probe) {
        auto it = model.find(probe);
        const Ids expected = it == model.end() ? Ids{} : Ids(it->second.begin(), it->second.end());
        ASSERT_EQ(sorted_ids(index.lookup(key_value(probe))), expected) << step << " " << probe;
        std::vector<NodeId> appended{NodeId{99}};
        ASSERT_EQ(index.lookup_into(key_value(probe), appended), !expected.empty()) << step;
        ASSERT_EQ(appended.size(), 1 + expected.size()) << step;
        for (uint64_t node : nodes) {
          ASSERT_EQ(index.contains(key_value(probe), NodeId{node}), it != model.end() && it->second.contains(node))
              << step << " " << probe << " " << node;
        }
      }
    }
  }
}

// Keys inserted in the orders a load gives (ascending, as ids come), and in
// descending, alternating and random orders, with repeated keys and
// Integers beside Floats of the same value: the keys and their nodes, and
// the range order, against a naive model.
TEST(PropertyIndex, InsertsInAnyOrderAgreeWithNaiveModel) {
  std::mt19937_64 rng(5);
  // Key k of the model: I(k / 2) for even k, F(k / 2) for odd k, so that
  // each Integer sits just below the Float of its value.
  auto key_value = [](int64_t k) {
    return k % 2 == 0 ? I(k / 2) : F(static_cast<double>((k - 1) / 2));
  };
  std::vector<std::pair<const char*, std::vector<int64_t>>> orders;
  std::vector<int64_t> ascending, descending, alternating, random, repeated;
  for (int64_t k = 0; k < 400; ++k) ascending.push_back(k);
  descending.assign(ascending.rbegin(), ascending.rend());
  for (int64_t k = 0; k < 200; ++k) {
    alternating.push_back(k);
    alternating.push_back(399 - k);
  }
  for (int i = 0; i < 600; ++i) random.push_back(static_cast<int64_t>(rng() % 300));
  for (int64_t k = 0; k < 200; ++k) {
    repeated.push_back(k);
    repeated.push_back(k);  // the last key again
    repeated.push_back(k - 1);
  }
  orders = {{"ascending", ascending}, {"descending", descending}, {"alternating", alternating},
            {"random", random}, {"repeated", repeated}};
  for (const auto& [what, keys] : orders) {
    PropertyIndex index;
    std::map<int64_t, std::set<uint64_t>> model;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] < 0) continue;
      const uint64_t node = 1 + i % 7;
      index.insert(key_value(keys[i]), NodeId{node});
      model[keys[i]].insert(node);
    }
    size_t entries = 0;
    for (const auto& [k, nodes] : model) entries += nodes.size();
    EXPECT_EQ(index.key_count(), model.size()) << what;
    EXPECT_EQ(index.entry_count(), entries) << what;
    for (const auto& [k, nodes] : model) {
      for (uint64_t node : nodes) EXPECT_TRUE(index.contains(key_value(k), NodeId{node})) << what << " " << k;
      EXPECT_FALSE(index.contains(key_value(k), NodeId{8})) << what << " " << k;
    }
    // Key order: each key's nodes, keys ascending (a key's own nodes in no
    // defined order).
    std::vector<NodeId> ranged = index.range(RangeBound{I(0), true}, std::nullopt);
    size_t at = 0;
    for (const auto& [k, nodes] : model) {
      ASSERT_LE(at + nodes.size(), ranged.size()) << what;
      std::set<uint64_t> got;
      for (size_t j = 0; j < nodes.size(); ++j) got.insert(ranged[at + j].value);
      EXPECT_EQ(got, nodes) << what << " key " << k;
      at += nodes.size();
    }
    EXPECT_EQ(at, ranged.size()) << what;
  }
}

// Lookups through a reader (one hold of the lock for many lookups) against
// a naive model: Integer keys, Floats of integral and other values, and
// texts, inserted and removed at random; every probe finds the nodes of
// the keys equal to it (numbers by value), and says whether all of them
// were of its own kind.
TEST(PropertyIndex, ReaderLookupsAgreeWithNaiveModel) {
  std::mt19937_64 rng(11);
  PropertyIndex index;
  // Key code c: I(c / 3) when c % 3 == 0, F(c / 3) when 1, F(c / 3 + 0.5)
  // when 2, for c >= 0; a text below.
  auto key_value = [](int64_t c) -> PropertyValue {
    if (c < 0) return PropertyValue(std::to_string(c));
    if (c % 3 == 0) return I(c / 3);
    return F(static_cast<double>(c / 3) + (c % 3 == 2 ? 0.5 : 0.0));
  };
  std::map<int64_t, std::set<uint64_t>> model;
  for (int step = 0; step < 2000; ++step) {
    const int64_t c = static_cast<int64_t>(rng() % 24) - 4;
    const uint64_t node = 1 + rng() % 6;
    if (rng() % 3 == 0) {
      index.remove(key_value(c), NodeId{node});
      if (auto it = model.find(c); it != model.end() && it->second.erase(node) && it->second.empty()) model.erase(it);
    } else {
      index.insert(key_value(c), NodeId{node});
      model[c].insert(node);
    }
    PropertyIndex::Reader reader(index);
    for (int64_t probe = -5; probe < 22; ++probe) {
      const PropertyValue value = key_value(probe);
      std::set<uint64_t> expected;
      bool same_kind = true;
      for (const auto& [key, nodes] : model) {
        const PropertyValue k = key_value(key);
        const bool equal = (k.is_string() || value.is_string())
                               ? k.is_string() && value.is_string() && k.as_string() == value.as_string()
                               : (k.is_integer() ? static_cast<double>(k.as_integer()) : k.as_float()) ==
                                     (value.is_integer() ? static_cast<double>(value.as_integer()) : value.as_float());
        if (!equal) continue;
        expected.insert(nodes.begin(), nodes.end());
        same_kind = same_kind && k.kind() == value.kind();
      }
      std::vector<NodeId> got{NodeId{99}};
      bool kind_flag = false;
      ASSERT_EQ(reader.lookup_into(value, got, &kind_flag), !expected.empty()) << step << " " << probe;
      got.erase(got.begin());
      const std::vector<uint64_t> got_ids = sorted_ids(got);
      ASSERT_EQ(std::set<uint64_t>(got_ids.begin(), got_ids.end()), expected) << step << " " << probe;
      if (!expected.empty()) {
        ASSERT_EQ(kind_flag, same_kind) << step << " " << probe;
      }
    }
    ASSERT_EQ(reader.holds_kind(PropertyKind::Float),
              std::any_of(model.begin(), model.end(), [](const auto& e) { return e.first >= 0 && e.first % 3 != 0; }));
  }
}

// One reader's Integer lookups in any order (ascending near and far
// apart, repeated, descending, the extremes) find what a lookup of its own
// finds, Float keys between the Integers included.
TEST(PropertyIndex, ReaderLookupsInAnyOrderAgreeWithSingleLookups) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  PropertyIndex index;
  uint64_t node = 1;
  for (int64_t k = 0; k < 200; k += 1 + k / 40) index.insert(I(k), NodeId{node++});
  for (double f : {1.0, 1.5, 57.0, 57.25, 150.0}) index.insert(F(f), NodeId{node++});
  for (int64_t k : {kMin, int64_t{-7}, int64_t{5000}, kMax}) index.insert(I(k), NodeId{node++});
  index.insert(PropertyValue("57"), NodeId{node++});
  const std::vector<std::vector<int64_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
      {0, 40, 41, 57, 58, 150, 151, 199, 5000, kMax},
      {kMin, -7, 0, 1, 1, 1, 57, 57, 5000, 5000, kMax, kMax},
      {199, 150, 57, 1, 0, -7, kMin},
      {3, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 190},
      {kMax, kMin, kMax, 0, 57},
  };
  for (const auto& order : orders) {
    std::vector<Ids> expected;
    for (int64_t v : order) expected.push_back(sorted_ids(index.lookup(I(v))));
    PropertyIndex::Reader reader(index);
    for (size_t i = 0; i < order.size(); ++i) {
      std::vector<NodeId> got;
      reader.lookup_into(I(order[i]), got);
      ASSERT_EQ(sorted_ids(got), expected[i]) << order[i];
    }
  }
}


// Reads that span keys yield them in key order, Integer keys and the keys
// of other kinds (Floats between Integers above all) interleaved as one
// order: every key holds one node of its own, so the order of the ids is
// the order of the keys. The expected order is the model's keys sorted
// with the index's comparison; the bounds are checked by a plain reading
// of the query language's comparison.
TEST(PropertyIndex, ReadsAcrossKeysFollowKeyOrder) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<PropertyValue> pool = {
      I(kMin), I(-3), I(-1), I(0), I(1), I(2), I(3), I(7), I(kMax),
      F(-inf), F(-9.3e18), F(-3.0), F(-2.5), F(-0.0), F(0.0), F(0.5), F(1.0), F(2.0), F(2.5),
      F(7.0), F(9.223372036854775807e18), F(1e300), F(inf), F(std::nan("")),
      PropertyValue(""), PropertyValue("2"), PropertyValue("a"), PropertyValue(true),
      PropertyValue(false), PropertyValue::null()};
  auto numeric = [](const PropertyValue& v) -> std::optional<long double> {
    if (v.is_integer()) return static_cast<long double>(v.as_integer());
    if (v.is_float() && !std::isnan(v.as_float())) return static_cast<long double>(v.as_float());
    return std::nullopt;
  };
  // The rank of a key's kind group: Null, Boolean, numbers, String.
  auto group = [](const PropertyValue& v) {
    return v.is_null() ? 0 : v.is_boolean() ? 1 : (v.is_integer() || v.is_float()) ? 2 : 3;
  };
  // Whether the key lies within the bound (the query language's comparison).
  auto meets = [&](const PropertyValue& key, const RangeBound& b, bool lower) {
    auto x = numeric(key), y = numeric(b.value);
    int c;
    if (x && y) {
      c = *x < *y ? -1 : (*x > *y ? 1 : 0);
    } else if (key.is_string() && b.value.is_string()) {
      c = key.as_string() < b.value.as_string() ? -1 : (key.as_string() == b.value.as_string() ? 0 : 1);
    } else if (key.is_boolean() && b.value.is_boolean()) {
      c = int(key.as_boolean()) - int(b.value.as_boolean());
    } else {
      return false;
    }
    return lower ? (c > 0 || (c == 0 && b.inclusive)) : (c < 0 || (c == 0 && b.inclusive));
  };
  std::mt19937_64 rng(41);
  for (int round = 0; round < 200; ++round) {
    PropertyIndex index;
    std::vector<std::pair<PropertyValue, uint64_t>> held;  // each key with its one node
    for (size_t i = 0; i < pool.size(); ++i) {
      if (rng() % 2 == 0) continue;
      index.insert(pool[i], NodeId{i + 1});
      held.emplace_back(pool[i], i + 1);
    }
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return IndexKeyLess()(a.first, b.first); });
    // The keys in key order, each with its nodes in id order: -0.0 and 0.0
    // are one key.
    std::vector<std::pair<PropertyValue, std::vector<NodeId>>> keys;
    std::map<uint64_t, size_t> rank;  // node -> its key's place
    for (const auto& [key, node] : held) {
      if (keys.empty() || IndexKeyLess()(keys.back().first, key)) keys.push_back({key, {}});
      keys.back().second.push_back(NodeId{node});
      rank[node] = keys.size() - 1;
    }
    for (auto& [key, nodes] : keys) std::sort(nodes.begin(), nodes.end());
    // Ids read from the index: in key order, then (the ids of one key
    // come in no defined order) sorted within each key.
    auto in_key_order = [&](std::vector<NodeId> ids) {
      for (size_t i = 1; i < ids.size(); ++i) EXPECT_LE(rank.at(ids[i - 1].value), rank.at(ids[i].value));
      std::sort(ids.begin(), ids.end(), [&](NodeId a, NodeId b) {
        return std::pair(rank.at(a.value), a.value) < std::pair(rank.at(b.value), b.value);
      });
      return ids;
    };
    const auto entries = index.entries();
    ASSERT_EQ(entries.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      std::vector<NodeId> nodes = entries[i].second;
      std::sort(nodes.begin(), nodes.end());
      ASSERT_EQ(nodes, keys[i].second) << round << " " << i;
    }
    // Ranges with one bound or two, and the keys beyond a value's group.
    for (int probe = 0; probe < 20; ++probe) {
      const PropertyValue& v = pool[rng() % pool.size()];
      const PropertyValue& w = pool[rng() % pool.size()];
      std::optional<RangeBound> lo, hi;
      const int shape = static_cast<int>(rng() % 3);
      if (shape != 1) lo = RangeBound{v, rng() % 2 == 0};
      if (shape != 0) hi = RangeBound{w, rng() % 2 == 0};
      std::vector<NodeId> expected;
      for (const auto& [key, nodes] : keys) {
        if ((!lo || meets(key, *lo, true)) && (!hi || meets(key, *hi, false))) {
          expected.insert(expected.end(), nodes.begin(), nodes.end());
        }
      }
      // Bounds of two groups yield nothing; a lone bound, keys of its group.
      if (lo && hi && group(lo->value) != group(hi->value)) expected.clear();
      ASSERT_EQ(in_key_order(index.range(lo, hi)), expected)
          << round << " " << (lo ? lo->value.fmt_debug() : "-") << " .. " << (hi ? hi->value.fmt_debug() : "-");
      for (bool below : {true, false}) {
        std::vector<NodeId> beyond;
        for (const auto& [key, nodes] : keys) {
          if (key.is_null() || (key.is_float() && std::isnan(key.as_float()))) continue;
          if (below ? group(key) < group(v) : group(key) > group(v)) beyond.insert(beyond.end(), nodes.begin(), nodes.end());
        }
        ASSERT_EQ(in_key_order(index.beyond_group(v, below)), beyond) << round << " " << v.fmt_debug() << " " << below;
      }
    }
    std::vector<NodeId> all;
    for (const auto& [key, nodes] : keys) {
      if (!key.is_null() && !(key.is_float() && std::isnan(key.as_float()))) all.insert(all.end(), nodes.begin(), nodes.end());
    }
    ASSERT_EQ(in_key_order(index.range(std::nullopt, std::nullopt)), all) << round;
  }
}

}  // namespace
}  // namespace kestravel
