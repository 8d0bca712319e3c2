// The node record's label and property containers and the symbol tables
// behind them, against plain standard containers.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "graph/node.h"
#include "graph/symbols.h"

namespace kestravel {
namespace {

std::vector<std::string> texts(const NodeLabels& labels) {
  return std::vector<std::string>(labels.begin(), labels.end());
}

// The entries in iteration order, with every lookup checked on the way.
std::vector<std::pair<std::string, PropertyValue>> entries(const NodeProperties& props) {
  std::vector<std::pair<std::string, PropertyValue>> out;
  size_t i = 0;
  for (const auto& [key, value] : props) {
    EXPECT_EQ(props.find(key), &props.values()[i]) << key;
    EXPECT_EQ(props.find(props.key_ids()[i]), &props.values()[i]) << key;
    EXPECT_EQ(key_symbols().text(props.key_ids()[i]), key);
    out.emplace_back(key, value);
    ++i;
  }
  EXPECT_EQ(i, props.size());
  return out;
}

std::vector<std::pair<std::string, PropertyValue>> entries(const std::map<std::string, PropertyValue>& m) {
  return {m.begin(), m.end()};
}

TEST(NodeProperties, RandomWritesMatchAnOrderedMap) {
  std::mt19937_64 rng(7);
  const std::vector<std::string> keys = {"age", "name", "score", "a", "zz", "Name", "", "b\xC3\xA9", "k10", "k9",
                                         "x", "y"};
  NodeProperties props;
  std::map<std::string, PropertyValue> model;
  for (int step = 0; step < 2000; ++step) {
    const std::string& key = keys[rng() % keys.size()];
    if (rng() % 3 == 0) {
      auto removed = props.erase(key);
      auto it = model.find(key);
      ASSERT_EQ(removed.has_value(), it != model.end()) << key;
      if (it != model.end()) {
        EXPECT_EQ(*removed, it->second);
        model.erase(it);
      }
    } else {
      PropertyValue value = rng() % 2 ? PropertyValue(static_cast<int64_t>(rng() % 100))
                                      : PropertyValue(std::string(rng() % 40, 'v'));
      auto previous = props.set(key, value);
      auto it = model.find(key);
      ASSERT_EQ(previous.has_value(), it != model.end()) << key;
      if (it != model.end()) {
        EXPECT_EQ(*previous, it->second);
      }
      model[key] = value;
    }
    ASSERT_EQ(entries(props), entries(model)) << "step " << step;
    EXPECT_EQ(props.find("never a key"), nullptr);
  }
  NodeProperties copy(props);
  EXPECT_EQ(entries(copy), entries(model));
  NodeProperties moved(std::move(copy));
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(entries(moved), entries(model));
  EXPECT_EQ(moved.to_map().size(), model.size());
}

// Writes of many keys at once, and the undo replay's steps (values taken
// out in place, put back in place or after the others, then one settle),
// against an ordered map, on maps of a few keys to some hundreds; the
// entries moved stay linear in the map.
TEST(NodeProperties, BatchWritesAndReplayStepsMatchAnOrderedMap) {
  std::mt19937_64 rng(11);
  auto key_of = [](uint64_t i) { return absl::StrCat("k", i); };
  auto value_of = [&] {
    return rng() % 2 ? PropertyValue(static_cast<int64_t>(rng() % 1000)) : PropertyValue(std::string(rng() % 30, 'v'));
  };
  for (int round = 0; round < 300; ++round) {
    const uint64_t universe = 2 + rng() % (round < 200 ? 40 : 600);
    NodeProperties props;
    std::map<std::string, PropertyValue> model;
    for (int batch = 0; batch < 3; ++batch) {
      // A batch of distinct keys in text order, some held already.
      std::map<std::string, PropertyValue> written;
      const uint64_t count = 1 + rng() % universe;
      for (uint64_t i = 0; i < count; ++i) written[key_of(rng() % universe)] = value_of();
      std::vector<SymbolTable::Id> ids;
      std::vector<PropertyValue> values;
      for (const auto& [key, value] : written) {
        ids.push_back(key_symbols().intern(key));
        values.push_back(value);
      }
      std::vector<std::optional<PropertyValue>> previous(ids.size());
      const uint64_t moves_before = node_property_moves();
      props.set_many(ids, values, previous);
      EXPECT_LE(node_property_moves() - moves_before, model.size()) << "round " << round;
      size_t i = 0;
      for (const auto& [key, value] : written) {
        auto held = model.find(key);
        ASSERT_EQ(previous[i].has_value(), held != model.end()) << key;
        if (held != model.end()) {
          EXPECT_EQ(*previous[i], held->second) << key;
        }
        model[key] = value;
        ++i;
      }
      ASSERT_EQ(entries(props), entries(model)) << "round " << round << " batch " << batch;
    }
    // The replay: some values taken out, some of those put back in place,
    // then keys the map lacks put back after the others (into the room
    // kept: as many as were taken out and not put back), then one settle.
    const std::map<std::string, PropertyValue> before = model;
    props.reserve(props.size() + universe);
    std::vector<std::string> taken;
    for (const auto& [key, value] : before) {
      if (rng() % 2 == 0) continue;
      ASSERT_TRUE(props.take_in_place(key_symbols().intern(key)));
      ASSERT_FALSE(props.take_in_place(key_symbols().intern(key)));
      model.erase(key);
      taken.push_back(key);
    }
    for (const std::string& key : taken) {
      if (rng() % 3 != 0) continue;
      PropertyValue value = value_of();
      model[key] = value;
      ASSERT_TRUE(props.fill_in_place(key_symbols().intern(key), value));
    }
    std::vector<uint64_t> fresh;
    for (uint64_t k = universe; k < 2 * universe; ++k) fresh.push_back(k);
    std::shuffle(fresh.begin(), fresh.end(), rng);
    fresh.resize(rng() % (universe / 2 + 1));
    for (uint64_t k : fresh) {
      PropertyValue value = value_of();
      model[key_of(k)] = value;
      props.append_loose(key_symbols().intern(key_of(k)), std::move(value));
    }
    const uint64_t moves_before = node_property_moves();
    props.settle();
    EXPECT_TRUE(props.settled());
    // A heap sort's swaps: n log n at most.
    const double n = static_cast<double>(model.size()) + 1;
    EXPECT_LE(static_cast<double>(node_property_moves() - moves_before), 3 * n * std::log2(n) + n) << "round " << round;
    ASSERT_EQ(entries(props), entries(model)) << "round " << round << " after the replay";
    props.settle();
    ASSERT_EQ(entries(props), entries(model));
  }
}

TEST(NodeProperties, EmptyHoldsNoBlockAndCopiesAreIndependent) {
  NodeProperties props;
  EXPECT_TRUE(props.empty());
  EXPECT_TRUE(props.values().empty());
  EXPECT_EQ(props.begin(), props.end());
  props.set("k", PropertyValue("one"));
  NodeProperties copy = props;
  props.set("k", PropertyValue("two"));
  EXPECT_EQ(*copy.find("k"), PropertyValue("one"));
  ASSERT_TRUE(props.erase("k"));
  EXPECT_TRUE(props.empty());
  EXPECT_TRUE(props.values().empty());
  EXPECT_EQ(copy.size(), 1u);
}

TEST(NodeLabels, InsertionOrderBeyondTheInlineRoom) {
  const std::vector<std::string> names = {"L5", "L1", "L4", "L2", "L3"};
  NodeLabels labels;
  for (const std::string& n : names) EXPECT_TRUE(labels.insert(label_symbols().intern(n)));
  EXPECT_FALSE(labels.insert(label_symbols().intern("L4")));
  EXPECT_EQ(texts(labels), names);
  EXPECT_TRUE(labels.contains("L3"));
  EXPECT_FALSE(labels.contains("l3"));
  EXPECT_FALSE(labels.contains("never a label"));

  NodeLabels copy = labels;
  EXPECT_TRUE(labels.erase(label_symbols().intern("L1")));
  EXPECT_FALSE(labels.erase(label_symbols().intern("L1")));
  EXPECT_EQ(texts(labels), (std::vector<std::string>{"L5", "L4", "L2", "L3"}));
  EXPECT_EQ(texts(copy), names);
  for (const char* n : {"L5", "L4", "L2"}) labels.erase(label_symbols().intern(n));
  EXPECT_EQ(texts(labels), std::vector<std::string>{"L3"});
  NodeLabels moved = std::move(copy);
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(texts(moved), names);
  moved = labels;
  EXPECT_EQ(texts(moved), std::vector<std::string>{"L3"});
}

// Labels kept in the order of a rank: random inserts and removals agree
// with an ordered map, and each finds its place by binary search (the rank
// is read a logarithmic number of times, counted).
TEST(NodeLabels, RankedOperationsMatchAnOrderedMapInLogarithmicReads) {
  std::mt19937 rng(5);
  constexpr uint32_t kIds = 5000;
  std::vector<uint32_t> rank_of(kIds);
  for (uint32_t i = 0; i < kIds; ++i) rank_of[i] = i + 1;
  std::shuffle(rank_of.begin(), rank_of.end(), rng);
  size_t reads = 0;
  auto rank = [&](NodeLabels::Id id) {
    ++reads;
    return rank_of[id];
  };
  NodeLabels labels;
  std::map<uint32_t, NodeLabels::Id> model;  // rank -> id
  size_t operations = 0;
  for (size_t step = 0; step < 20000; ++step) {
    const auto id = static_cast<NodeLabels::Id>(rng() % kIds);
    const bool held = model.contains(rank_of[id]);
    switch (rng() % 3) {
      case 0:
      case 1:
        ASSERT_EQ(labels.insert_ranked(id, rank), !held);
        model[rank_of[id]] = id;
        break;
      case 2:
        ASSERT_EQ(labels.erase_ranked(id, rank), held);
        model.erase(rank_of[id]);
        break;
    }
    ASSERT_EQ(labels.contains_ranked(id, rank), model.contains(rank_of[id]));
    operations += 2;
  }
  std::vector<NodeLabels::Id> expected;
  for (const auto& [r, id] : model) expected.push_back(id);
  EXPECT_EQ(std::vector<NodeLabels::Id>(labels.ids().begin(), labels.ids().end()), expected);
  // log2(5000) < 13: a binary search reads the rank about that often, plus
  // the id looked for.
  EXPECT_LE(reads, operations * 16);
}

TEST(NodeRecord, LabelsAndPropertiesThroughTheRecord) {
  Node n(NodeId{1}, Label("B"));
  EXPECT_TRUE(n.add_label(Label("A")));
  EXPECT_FALSE(n.add_label(Label("B")));
  EXPECT_EQ(n.labels().to_vector(), (std::vector<Label>{Label("B"), Label("A")}));
  n.updated_at = 0;
  EXPECT_FALSE(n.remove_label("C"));
  EXPECT_EQ(n.updated_at, 0);
  EXPECT_TRUE(n.remove_label("B"));
  EXPECT_GT(n.updated_at, 0);
  EXPECT_TRUE(n.has_label("A"));
  EXPECT_FALSE(n.has_label(Label("B")));
  // Listed by key whatever the order of writing.
  n.set_property("score", PropertyValue(1.5));
  n.set_property("age", PropertyValue(int64_t{3}));
  n.set_property("name", PropertyValue("x"));
  EXPECT_EQ(n.fmt_debug().substr(0, n.fmt_debug().find(", created_at")),
            "Node { id: NodeId(1), version: 1, labels: {Label(\"A\")}, properties: {\"age\": Integer(3), "
            "\"name\": String(\"x\"), \"score\": Float(1.5)}");
  EXPECT_EQ(n.property_map().size(), 3u);
}

// Writers intern while readers read the texts of ids already handed out.
TEST(SymbolTable, ConcurrentInternAndRead) {
  SymbolTable table;
  constexpr int kThreads = 4;
  constexpr int kTexts = 3000;  // past several chunks
  std::vector<std::vector<SymbolTable::Id>> got(kThreads, std::vector<SymbolTable::Id>(kTexts));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const size_t n = table.size();
      for (size_t i = 0; i < n; ++i) ASSERT_FALSE(table.text(static_cast<SymbolTable::Id>(i)).empty());
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kTexts; ++i) {
        const int k = (t % 2 == 0) ? i : kTexts - 1 - i;
        got[t][k] = table.intern("text" + std::to_string(k));
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(table.size(), static_cast<size_t>(kTexts));
  for (int k = 0; k < kTexts; ++k) {
    for (int t = 1; t < kThreads; ++t) ASSERT_EQ(got[t][k], got[0][k]);
    EXPECT_EQ(table.text(got[0][k]), "text" + std::to_string(k));
    EXPECT_EQ(table.find("text" + std::to_string(k)), got[0][k]);
  }
  EXPECT_FALSE(table.find("missing").has_value());
}

}  // namespace
}  // namespace kestravel
