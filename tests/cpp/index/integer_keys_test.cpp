#include "index/integer_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/manager.h"

namespace kestravel {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

using Keys = IntegerKeyMap<IndexNodeSet>;
using Model = std::map<int64_t, std::set<uint64_t>>;

std::set<uint64_t> ids_of(const IndexNodeSet& set) {
  std::vector<NodeId> ids;
  set.append_to(ids);
  std::set<uint64_t> out;
  for (NodeId id : ids) out.insert(id.value);
  return out;
}

// Every read of the map against the model: the walk from begin() to end(),
// find, lower_bound and the spot-and-find of a batch read (from every kind
// of hint) for each probe.
void expect_agrees(const Keys& keys, const Model& model, const std::vector<int64_t>& probes,
                   const std::string& what) {
  ASSERT_TRUE(keys.well_formed()) << what;
  ASSERT_EQ(keys.size(), model.size()) << what;
  ASSERT_EQ(keys.empty(), model.empty()) << what;
  auto it = keys.begin();
  for (const auto& [k, nodes] : model) {
    ASSERT_FALSE(it == keys.end()) << what;
    ASSERT_EQ(it.key(), k) << what;
    ASSERT_EQ(ids_of(it.nodes()), nodes) << what << " key " << k;
    ++it;
  }
  ASSERT_TRUE(it == keys.end()) << what;
  Keys::Spot hint;
  for (int64_t p : probes) {
    const auto expected = model.lower_bound(p);
    const auto lower = keys.lower_bound(p);
    if (expected == model.end()) {
      ASSERT_TRUE(lower == keys.end()) << what << " probe " << p;
    } else {
      ASSERT_FALSE(lower == keys.end()) << what << " probe " << p;
      ASSERT_EQ(lower.key(), expected->first) << what << " probe " << p;
    }
    const bool held = model.contains(p);
    ASSERT_EQ(!(keys.find(p) == keys.end()), held) << what << " probe " << p;
    if (keys.empty()) continue;
    // A batch read: the hint of the last spot (probes in any order), the
    // first leaf, and a hint past the end.
    const Keys::Spot beyond{size_t{1} << 40, 1u << 30, 0};
    const Keys::Spot far_leaf{hint.chunk, 1u << 30, 0};
    for (const Keys::Spot& h : {hint, Keys::Spot{}, beyond, far_leaf}) {
      const Keys::Spot spot = keys.spot_of(p, h);
      keys.prefetch(spot);
      const auto found = keys.find_at(spot, p);
      ASSERT_EQ(!(found == keys.end()), held) << what << " probe " << p << " hint " << h.chunk << "/" << h.leaf;
      if (held) {
        ASSERT_EQ(found.key(), p) << what;
      }
    }
    hint = keys.spot_of(p, hint);
  }
}

// Inserts and erases in many orders and spacings against a map model:
// ascending loads that fill leaves and chunks whole, descending and random
// orders that split them, erases that empty and merge them, keys at the ends of the
// integers and spread far apart (the position guesses of a batch read),
// with one and several nodes under a key.
TEST(IntegerKeyMap, AgreesWithNaiveModel) {
  struct Case {
    const char* what;
    std::vector<int64_t> inserts;
    int erase_percent;  // of the steps after the inserts
  };
  std::mt19937_64 rng(41);
  std::vector<Case> cases;
  std::vector<int64_t> ascending, descending, random, spread, extremes, pairs;
  for (int64_t k = 0; k < 20000; ++k) ascending.push_back(k);
  descending.assign(ascending.rbegin(), ascending.rend());
  for (int i = 0; i < 20000; ++i) random.push_back(static_cast<int64_t>(rng() % 12000));
  for (int i = 0; i < 10000; ++i) spread.push_back(static_cast<int64_t>(rng()));
  for (int64_t k = 0; k < 300; ++k) {
    extremes.push_back(kMin + k);
    extremes.push_back(kMax - k);
    extremes.push_back(k * (kMax / 300));
  }
  for (int64_t k = 0; k < 1000; ++k) {
    pairs.push_back(k * 1000);
    pairs.push_back(k * 1000 + 1);
  }
  cases = {{"ascending", ascending, 0},   {"descending", descending, 0}, {"random", random, 0},
           {"spread", spread, 0},         {"extremes", extremes, 0},     {"pairs", pairs, 0},
           {"random, erased", random, 80}, {"ascending, erased", ascending, 95},
           {"extremes, erased", extremes, 100}};
  for (const Case& c : cases) {
    Keys keys;
    Model model;
    std::vector<int64_t> probes = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
    for (size_t i = 0; i < c.inserts.size(); ++i) {
      const int64_t k = c.inserts[i];
      const uint64_t node = 1 + i % 3;
      const auto [it, fresh] = keys.try_emplace(k);
      ASSERT_EQ(fresh, !model.contains(k)) << c.what << " " << k;
      ASSERT_EQ(it.key(), k) << c.what;
      keys.nodes(it).insert(NodeId{node});
      model[k].insert(node);
      probes.push_back(k);
      if (k != kMax) probes.push_back(k + 1);
      if (k != kMin) probes.push_back(k - 1);
      if (i % 2000 == 0) expect_agrees(keys, model, {k, k}, c.what);
    }
    std::sort(probes.begin(), probes.end());
    expect_agrees(keys, model, probes, c.what);
    // Erases: a node out of a key, and the key itself once it holds none.
    std::vector<int64_t> held;
    for (const auto& [k, nodes] : model) held.push_back(k);
    std::shuffle(held.begin(), held.end(), rng);
    held.resize(held.size() * static_cast<size_t>(c.erase_percent) / 100);
    for (size_t i = 0; i < held.size(); ++i) {
      const int64_t k = held[i];
      auto it = keys.find(k);
      ASSERT_FALSE(it == keys.end()) << c.what;
      for (uint64_t node : model[k]) keys.nodes(it).erase(NodeId{node});
      keys.erase(it);
      model.erase(k);
      if (i % 1500 == 0) expect_agrees(keys, model, {k, k + 1}, c.what);
    }
    expect_agrees(keys, model, probes, std::string(c.what) + " after erases");
    // Probes in random order, so that hints point past the keys sought.
    std::shuffle(probes.begin(), probes.end(), rng);
    expect_agrees(keys, model, probes, std::string(c.what) + " shuffled");
    // Keys come back after erases.
    for (size_t i = 0; i < held.size(); i += 3) {
      keys.nodes(keys.try_emplace(held[i]).first).insert(NodeId{7});
      model[held[i]].insert(7);
    }
    std::sort(probes.begin(), probes.end());
    expect_agrees(keys, model, probes, std::string(c.what) + " refilled");
    keys.clear();
    model.clear();
    expect_agrees(keys, model, {0, kMax}, std::string(c.what) + " cleared");
  }
}

// A lower bound by another comparison than the keys' own (the index's
// probes of other kinds): the first key the comparison does not put below
// the probe.
TEST(IntegerKeyMap, LowerBoundTakesAnyMonotoneComparison) {
  Keys keys;
  for (int64_t k = -500; k <= 500; k += 5) keys.try_emplace(k);
  // Probes are halves: key k is below probe h when 2k < h.
  for (int64_t h = -1100; h <= 1100; h += 7) {
    const auto it = keys.lower_bound(h, [](int64_t k, int64_t half) { return 2 * k < half; });
    int64_t expected = -500;
    while (expected <= 500 && 2 * expected < h) expected += 5;
    if (expected > 500) {
      EXPECT_TRUE(it == keys.end()) << h;
    } else {
      ASSERT_FALSE(it == keys.end()) << h;
      EXPECT_EQ(it.key(), expected) << h;
    }
  }
}

// A batch of sorted Integer lookups through an index reader, each key
// prefetched a few lookups ahead as the by-property lookups do, finds what
// a naive model finds: keys dense, sparse and missing, Floats of integral
// value beside them, and prefetches of values that are not Integers.
TEST(PropertyIndex, PrefetchedReaderLookupsAgreeWithNaiveModel) {
  PropertyIndex index;
  // The model: every (key, node) held; numbers equal by value, texts by
  // their bytes.
  std::vector<std::pair<PropertyValue, uint64_t>> held;
  uint64_t node = 1;
  auto add = [&](PropertyValue v) {
    index.insert(v, NodeId{node});
    held.emplace_back(std::move(v), node++);
  };
  for (int64_t k = 0; k < 5000; ++k) {
    if (k % 7 != 3) add(PropertyValue(k * (k < 2500 ? 1 : 97)));
  }
  for (double f : {3.0, 10.0, 2600.0 * 97}) add(PropertyValue(f));
  add(PropertyValue("10"));
  auto number = [](const PropertyValue& v) {
    return v.is_integer() ? static_cast<double>(v.as_integer()) : v.as_float();
  };
  std::vector<PropertyValue> probes;
  for (int64_t k = -3; k < 5003 * 97; k += (k < 3000 ? 1 : 89)) probes.emplace_back(k);
  probes.emplace_back(PropertyValue("10"));
  probes.emplace_back(PropertyValue(10.0));
  std::vector<std::vector<uint64_t>> expected;
  for (const PropertyValue& p : probes) {
    std::vector<uint64_t> ids;
    for (const auto& [key, id] : held) {
      const bool equal = key.is_string() || p.is_string()
                             ? key.is_string() && p.is_string() && key.as_string() == p.as_string()
                             : number(key) == number(p);
      if (equal) ids.push_back(id);
    }
    expected.push_back(std::move(ids));
  }
  for (size_t ahead : {size_t{0}, size_t{1}, size_t{8}, size_t{1000}}) {
    PropertyIndex::Reader reader(index);
    for (size_t i = 0; i < std::min(ahead, probes.size()); ++i) reader.prefetch(probes[i]);
    for (size_t i = 0; i < probes.size(); ++i) {
      if (i + ahead < probes.size()) reader.prefetch(probes[i + ahead]);
      std::vector<NodeId> got;
      ASSERT_EQ(reader.lookup_into(probes[i], got), !expected[i].empty()) << i;
      std::vector<uint64_t> ids;
      for (NodeId id : got) ids.push_back(id.value);
      std::sort(ids.begin(), ids.end());
      ASSERT_EQ(ids, expected[i]) << "probe " << i << " ahead " << ahead;
    }
  }
}

}  // namespace
}  // namespace kestravel
