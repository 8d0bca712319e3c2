// The catalog against a literal model of its four maps (label counts,
// triple statistics, and per triple a map from node to count for each
// direction), under random recordings, including deletions of relationships
// never recorded, label lists with repeats, and node ids far apart.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "graph/catalog.h"

namespace kestravel {
namespace {

using Triple = std::tuple<std::string, std::string, std::string>;

struct Model {
  std::map<Triple, TripleStats> stats;
  std::map<Triple, std::map<uint64_t, uint64_t>> sources, targets;

  void add(uint64_t src, const std::string& s, const std::string& type, uint64_t tgt, const std::string& t) {
    Triple k{s, type, t};
    auto& so = sources[k];
    ++so[src];
    auto& ta = targets[k];
    ++ta[tgt];
    TripleStats& st = stats[k];
    ++st.count;
    st.distinct_sources = so.size();
    st.distinct_targets = ta.size();
    st.avg_out_degree = static_cast<double>(st.count) / static_cast<double>(st.distinct_sources);
    st.avg_in_degree = static_cast<double>(st.count) / static_cast<double>(st.distinct_targets);
  }
  void remove(uint64_t src, const std::string& s, const std::string& type, uint64_t tgt, const std::string& t) {
    Triple k{s, type, t};
    auto drop = [&](std::map<Triple, std::map<uint64_t, uint64_t>>& maps, uint64_t id) -> uint64_t {
      auto m = maps.find(k);
      if (m == maps.end()) return 0;
      auto it = m->second.find(id);
      if (it != m->second.end()) {
        if (it->second <= 1) {
          m->second.erase(it);
        } else {
          --it->second;
        }
      }
      return m->second.size();
    };
    const uint64_t ds = drop(sources, src);
    const uint64_t dt = drop(targets, tgt);
    auto it = stats.find(k);
    if (it == stats.end()) return;
    TripleStats& st = it->second;
    if (st.count > 0) --st.count;
    st.distinct_sources = ds;
    st.distinct_targets = dt;
    st.avg_out_degree = ds == 0 ? 0.0 : static_cast<double>(st.count) / static_cast<double>(ds);
    st.avg_in_degree = dt == 0 ? 0.0 : static_cast<double>(st.count) / static_cast<double>(dt);
    if (st.count == 0) {
      stats.erase(it);
      sources.erase(k);
      targets.erase(k);
    }
  }
};

TEST(CatalogModel, RandomRecordingsAgreeWithTheMaps) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    std::mt19937_64 rng(seed);
    GraphCatalog c;
    Model m;
    const std::vector<std::string> label_names{"A", "B", "C"};
    const std::vector<std::string> type_names{"R", "S"};
    const std::vector<uint64_t> node_ids{1, 2, 3, 4, 5, 4097, 1'000'000, uint64_t{1} << 40, UINT64_MAX};
    std::vector<std::tuple<uint64_t, std::vector<Label>, std::string, uint64_t, std::vector<Label>>> made;
    auto some_labels = [&] {
      std::vector<Label> out;
      const size_t n = rng() % 3;  // 0, 1 or 2 labels, repeats allowed
      for (size_t i = 0; i < n; ++i) out.emplace_back(label_names[rng() % label_names.size()]);
      return out;
    };
    for (int step = 0; step < 4000; ++step) {
      const int kind = static_cast<int>(rng() % 10);
      uint64_t src, tgt;
      std::vector<Label> sl, tl;
      std::string type;
      if (kind < 3 && !made.empty()) {
        // Delete one recorded relationship with the labels it was made with.
        const size_t i = rng() % made.size();
        std::tie(src, sl, type, tgt, tl) = made[i];
        made.erase(made.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        src = node_ids[rng() % node_ids.size()];
        tgt = node_ids[rng() % node_ids.size()];
        sl = some_labels();
        tl = some_labels();
        type = type_names[rng() % type_names.size()];
      }
      const bool create = kind >= 4;
      if (create) {
        c.record_edge_created(NodeId{src}, sl, type, NodeId{tgt}, tl);
        made.emplace_back(src, sl, type, tgt, tl);
      } else {
        c.record_edge_deleted(NodeId{src}, sl, type, NodeId{tgt}, tl);
      }
      if (!sl.empty() && !tl.empty()) {
        for (const Label& s : sl) {
          for (const Label& t : tl) {
            if (create) {
              m.add(src, s.name, type, tgt, t.name);
            } else {
              m.remove(src, s.name, type, tgt, t.name);
            }
          }
        }
      }
      if (step % 50 == 0 || step == 3999) {
        ASSERT_EQ(c.all_triple_stats().size(), m.stats.size()) << "seed " << seed << " step " << step;
        for (const auto& [k, want] : m.stats) {
          auto got = c.triple_stats(std::get<0>(k), std::get<1>(k), std::get<2>(k));
          ASSERT_TRUE(got) << std::get<0>(k) << std::get<1>(k) << std::get<2>(k);
          EXPECT_EQ(got->count, want.count);
          EXPECT_EQ(got->distinct_sources, want.distinct_sources);
          EXPECT_EQ(got->distinct_targets, want.distinct_targets);
          EXPECT_DOUBLE_EQ(got->avg_out_degree, want.avg_out_degree);
          EXPECT_DOUBLE_EQ(got->avg_in_degree, want.avg_in_degree);
        }
      }
    }
  }
}

// A triple removed while deletions named other nodes than its creations
// leaves counts behind in the model's sense only until it is removed: a new
// relationship of the same triple starts from scratch.
TEST(CatalogModel, RemovedTripleStartsAfresh) {
  GraphCatalog c;
  std::vector<Label> a{Label("A")};
  c.record_edge_created(NodeId{1}, a, "R", NodeId{2}, a);
  c.record_edge_deleted(NodeId{3}, a, "R", NodeId{4}, a);  // other nodes
  EXPECT_FALSE(c.triple_stats("A", "R", "A"));
  c.record_edge_created(NodeId{1}, a, "R", NodeId{5}, a);
  auto s = c.triple_stats("A", "R", "A");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 1u);
  EXPECT_EQ(s->distinct_sources, 1u);
  EXPECT_EQ(s->distinct_targets, 1u);
  EXPECT_DOUBLE_EQ(s->avg_out_degree, 1.0);
  // Node 1 still has one relationship under the triple: removing it empties
  // the triple.
  c.record_edge_deleted(NodeId{1}, a, "R", NodeId{5}, a);
  EXPECT_FALSE(c.triple_stats("A", "R", "A"));
}

// Many triples at the same two nodes (more than a node keeps beside its id,
// and triple numbers beyond the small ones), then every relationship
// deleted again in another order: each triple counts its one source and
// one target while it lives.
TEST(CatalogModel, ManyTriplesAtOneNode) {
  GraphCatalog c;
  const std::vector<Label> a{Label("A")};
  const std::vector<Label> b{Label("B"), Label("C")};
  constexpr int kTypes = 2500;
  for (int i = 0; i < kTypes; ++i) {
    c.record_edge_created(NodeId{7}, a, absl::StrCat("T", i), NodeId{8}, b);
  }
  ASSERT_EQ(c.all_triple_stats().size(), size_t{2 * kTypes});
  for (int i = 0; i < kTypes; i += 2) {
    c.record_edge_created(NodeId{7}, a, absl::StrCat("T", i), NodeId{9}, b);
  }
  for (int i : {0, 1, kTypes - 2, kTypes - 1}) {
    for (const char* t : {"B", "C"}) {
      auto s = c.triple_stats("A", "T" + std::to_string(i), t);
      ASSERT_TRUE(s) << i;
      EXPECT_EQ(s->distinct_sources, 1u) << i;
      EXPECT_EQ(s->distinct_targets, i % 2 == 0 ? 2u : 1u) << i;
    }
  }
  for (int i = kTypes - 1; i >= 0; --i) {
    c.record_edge_deleted(NodeId{7}, a, absl::StrCat("T", i), NodeId{8}, b);
    if (i % 2 == 0) {
      auto s = c.triple_stats("A", "T" + std::to_string(i), "C");
      ASSERT_TRUE(s) << i;
      EXPECT_EQ(s->distinct_sources, 1u) << i;
      EXPECT_EQ(s->distinct_targets, 1u) << i;
    } else {
      EXPECT_FALSE(c.triple_stats("A", "T" + std::to_string(i), "C")) << i;
    }
  }
  for (int i = 0; i < kTypes; i += 2) {
    c.record_edge_deleted(NodeId{7}, a, absl::StrCat("T", i), NodeId{9}, b);
  }
  EXPECT_TRUE(c.all_triple_stats().empty());
}

// One node pair with more relationships of one triple than a small counter
// holds: the node stays one distinct source (target) until the last one
// goes.
TEST(CatalogModel, LargeCountsOfOneNode) {
  GraphCatalog c;
  const std::vector<Label> a{Label("A")};
  constexpr uint64_t kMany = (uint64_t{1} << 20) + 3;
  for (uint64_t i = 0; i < kMany; ++i) c.record_edge_created(NodeId{1}, a, "R", NodeId{2}, a);
  c.record_edge_created(NodeId{3}, a, "R", NodeId{2}, a);
  auto s = c.triple_stats("A", "R", "A");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, kMany + 1);
  EXPECT_EQ(s->distinct_sources, 2u);
  EXPECT_EQ(s->distinct_targets, 1u);
  for (uint64_t i = 1; i < kMany; ++i) c.record_edge_deleted(NodeId{1}, a, "R", NodeId{2}, a);
  s = c.triple_stats("A", "R", "A");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 2u);
  EXPECT_EQ(s->distinct_sources, 2u);
  c.record_edge_deleted(NodeId{1}, a, "R", NodeId{2}, a);
  s = c.triple_stats("A", "R", "A");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->distinct_sources, 1u);
  EXPECT_EQ(s->distinct_targets, 1u);
}

// Many triples at a few nodes (60 labels, so up to 7,200 triples a node
// takes part in), recorded and deleted in random order, with the room kept
// in some rounds and triples retired between them (so that their ids are
// reused in any order): every triple agrees with the model.
TEST(CatalogModel, ManyTriplesPerNodeInAnyOrder) {
  for (uint64_t seed : {11u, 12u}) {
    std::mt19937_64 rng(seed);
    GraphCatalog c;
    Model m;
    std::vector<std::tuple<uint64_t, std::vector<Label>, std::string, uint64_t, std::vector<Label>>> made;
    const std::vector<uint64_t> node_ids{1, 2, 3, 4097};
    auto check = [&](int round) {
      size_t live = 0;
      for (const auto& [k, stats] : c.all_triple_stats()) live += stats->count != 0 ? 1 : 0;
      ASSERT_EQ(live, m.stats.size()) << "seed " << seed << " round " << round;
      for (const auto& [k, want] : m.stats) {
        auto got = c.triple_stats(std::get<0>(k), std::get<1>(k), std::get<2>(k));
        ASSERT_TRUE(got) << std::get<0>(k) << std::get<1>(k) << std::get<2>(k);
        ASSERT_EQ(got->count, want.count);
        ASSERT_EQ(got->distinct_sources, want.distinct_sources);
        ASSERT_EQ(got->distinct_targets, want.distinct_targets);
      }
    };
    for (int round = 0; round < 8; ++round) {
      c.set_keep_room(round % 2 == 1);
      for (int step = 0; step < 6000; ++step) {
        const bool create = made.empty() || rng() % 5 < 3;
        if (create) {
          const uint64_t src = node_ids[rng() % node_ids.size()];
          const uint64_t tgt = node_ids[rng() % node_ids.size()];
          std::vector<Label> sl{Label(absl::StrCat("L", rng() % 60))};
          std::vector<Label> tl{Label(absl::StrCat("L", rng() % 60))};
          const std::string type = absl::StrCat("T", rng() % 2);
          c.record_edge_created(NodeId{src}, sl, type, NodeId{tgt}, tl);
          m.add(src, sl[0].name, type, tgt, tl[0].name);
          made.emplace_back(src, sl, type, tgt, tl);
        } else {
          const size_t i = rng() % made.size();
          const auto [src, sl, type, tgt, tl] = made[i];
          made[i] = made.back();
          made.pop_back();
          c.record_edge_deleted(NodeId{src}, sl, type, NodeId{tgt}, tl);
          m.remove(src, sl[0].name, type, tgt, tl[0].name);
        }
      }
      check(round);
      // Most relationships go, and the triples left at 0 are retired.
      while (made.size() > 500) {
        const auto [src, sl, type, tgt, tl] = made.back();
        made.pop_back();
        c.record_edge_deleted(NodeId{src}, sl, type, NodeId{tgt}, tl);
        m.remove(src, sl[0].name, type, tgt, tl[0].name);
      }
      c.set_keep_room(false);
      c.tidy();
      check(round);
    }
  }
}

// The work of recording follows the relationships recorded, whatever the
// order of their triples: one node given L labels, one relationship's
// triple per label (as a SET of L labels on a node with one relationship
// records them), then the triples deleted in the order made (REMOVE of
// the labels) and made again with their ids reused. Four times the labels
// cost about four times the work (up to twice that, as the probes of a
// hash table vary with its fill; sixteen times if each cost in proportion
// to those before it).
TEST(CatalogModel, RecordingWorkFollowsTheTriples) {
  auto work = [](int labels) {
    GraphCatalog c;
    const std::vector<Label> city{Label("City")};
    auto one = [&](int i) { return std::vector<Label>{Label(absl::StrCat("L", i))}; };
    const uint64_t before = c.count_steps();
    for (int i = 0; i < labels; ++i) c.record_edge_created(NodeId{1}, one(i), "ROAD", NodeId{2}, city);
    for (int i = 0; i < labels; ++i) c.record_edge_deleted(NodeId{1}, one(i), "ROAD", NodeId{2}, city);
    for (int i = 0; i < labels; ++i) c.record_edge_created(NodeId{1}, one(i), "ROAD", NodeId{2}, city);
    c.set_keep_room(true);
    for (int i = labels; i-- > 0;) c.record_edge_deleted(NodeId{1}, one(i), "ROAD", NodeId{2}, city);
    c.tidy();
    c.set_keep_room(false);
    for (int i = 0; i < labels; ++i) c.record_edge_created(NodeId{1}, one(i), "ROAD", NodeId{2}, city);
    EXPECT_EQ(c.triple_stats("L0", "ROAD", "City")->count, 1u);
    return c.count_steps() - before;
  };
  const uint64_t small = work(4000);
  const uint64_t large = work(16000);
  EXPECT_GT(small, 0u);
  EXPECT_LE(large, small * 8) << small << " steps for 4,000 labels, " << large << " for 16,000";
}

}  // namespace
}  // namespace kestravel
