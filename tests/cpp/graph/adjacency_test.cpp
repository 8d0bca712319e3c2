// Adjacency lists against a plain vector that applies the insertion rule
// literally: short lists, lists long enough to be split into blocks, runs of
// one neighbour that cross block boundaries, removals that join blocks again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "graph/slots.h"
#include "graph/store.h"

namespace kestravel {
namespace {

// The rule, step by step: halving search for the base, then insert at base
// when its neighbour id is n or greater, else after it.
void model_insert(std::vector<AdjEntry>& list, AdjEntry entry) {
  const uint64_t n = entry.neighbour.value;
  size_t pos = 0;
  if (!list.empty()) {
    size_t base = 0, size = list.size();
    while (size > 1) {
      size_t half = size / 2;
      size_t mid = base + half;
      if (list[mid].neighbour.value <= n) base = mid;
      size -= half;
    }
    pos = list[base].neighbour.value >= n ? base : base + 1;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), entry);
}

void model_erase(std::vector<AdjEntry>& list, AdjEntry entry) {
  std::erase_if(list, [&](const AdjEntry& e) { return e.edge == entry.edge; });
}

// The first entry with the neighbour id, as find_first must report it.
std::vector<AdjEntry> model_from_first(const std::vector<AdjEntry>& list, uint64_t n) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].neighbour.value == n) return {list.begin() + static_cast<std::ptrdiff_t>(i), list.end()};
  }
  return {};
}

std::vector<AdjEntry> from(const AdjList& list, AdjRange::iterator it) {
  std::vector<AdjEntry> out;
  for (auto end = list.entries().end(); it != end; ++it) out.push_back(*it);
  return out;
}

struct Shape {
  const char* name;
  uint64_t neighbours;  // neighbour ids drawn from 1..neighbours
  int inserts;
  int erase_percent;    // chance that a step removes instead of inserting
};

class AdjacencyModel : public ::testing::TestWithParam<Shape> {};

TEST_P(AdjacencyModel, MatchesTheInsertionRule) {
  const Shape shape = GetParam();
  std::mt19937_64 rng(7);
  AdjArena arena;
  AdjList list;
  std::vector<AdjEntry> model;
  uint64_t next_edge = 1;
  for (int step = 0; step < shape.inserts; ++step) {
    if (!model.empty() && static_cast<int>(rng() % 100) < shape.erase_percent) {
      AdjEntry victim = model[rng() % model.size()];
      list.erase_edge(victim.neighbour, victim.edge, arena);
      model_erase(model, victim);
    } else {
      AdjEntry e{NodeId{1 + rng() % shape.neighbours}, EdgeId{next_edge++}};
      list.insert_sorted(e, arena);
      model_insert(model, e);
    }
    if (step % 97 == 0 || step + 1 == shape.inserts) {
      ASSERT_EQ(list.entries().to_vector(), model) << "step " << step;
      ASSERT_EQ(list.size(), model.size());
      const uint64_t probe = 1 + rng() % (shape.neighbours + 1);
      ASSERT_EQ(from(list, list.find_first(probe)), model_from_first(model, probe)) << "probe " << probe;
    }
  }
  // Empty it again, in random order.
  while (!model.empty()) {
    AdjEntry victim = model[rng() % model.size()];
    list.erase_edge(victim.neighbour, victim.edge, arena);
    model_erase(model, victim);
    if (model.size() % 50 == 0) {
      ASSERT_EQ(list.entries().to_vector(), model);
    }
  }
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.entries().begin(), list.entries().end());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AdjacencyModel,
    ::testing::Values(Shape{"Short", 50, 60, 0}, Shape{"LongDistinct", 1'000'000, 3000, 0},
                      Shape{"LongFewNeighbours", 3, 2000, 0}, Shape{"OneNeighbour", 1, 700, 0},
                      Shape{"LongWithRemovals", 400, 5000, 35}, Shape{"Shrinking", 40, 3000, 55}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Adjacency, AscendingAndDescendingInsertions) {
  for (bool ascending : {true, false}) {
    AdjArena arena;
    AdjList list;
    std::vector<AdjEntry> model;
    for (uint64_t i = 1; i <= 1000; ++i) {
      AdjEntry e{NodeId{ascending ? i : 1001 - i}, EdgeId{i}};
      list.insert_sorted(e, arena);
      model_insert(model, e);
    }
    EXPECT_EQ(list.entries().to_vector(), model);
    EXPECT_EQ(from(list, list.find_first(1)), model_from_first(model, 1));
    EXPECT_EQ(from(list, list.find_first(1000)), model_from_first(model, 1000));
    EXPECT_EQ(list.find_first(1001), list.entries().end());
  }
}

// Ids beyond 32 bits turn a list of 8-byte entries into 16-byte ones, short
// or long, with entries and order kept.
TEST(Adjacency, WideIdsWidenTheList) {
  for (int before : {3, 100, 700}) {
    for (bool wide_edge : {false, true}) {
      std::mt19937_64 rng(static_cast<uint64_t>(before));
      AdjArena arena;
      AdjList list;
      std::vector<AdjEntry> model;
      uint64_t next_edge = 1;
      auto add = [&](AdjEntry e) {
        list.insert_sorted(e, arena);
        model_insert(model, e);
      };
      for (int i = 0; i < before; ++i) add({NodeId{1 + rng() % 50}, EdgeId{next_edge++}});
      EXPECT_FALSE(list.wide());
      // An entry whose id does not fit in 32 bits cannot be in a narrow list.
      list.erase_edge(NodeId{uint64_t{1} << 33}, EdgeId{1}, arena);
      EXPECT_EQ(list.entries().to_vector(), model);
      if (wide_edge) {
        add({NodeId{25}, EdgeId{uint64_t{1} << 35}});
      } else {
        add({NodeId{(uint64_t{1} << 32) + 5}, EdgeId{next_edge++}});
      }
      EXPECT_TRUE(list.wide());
      EXPECT_EQ(list.entries().to_vector(), model);
      for (int i = 0; i < 300; ++i) {
        add({NodeId{1 + rng() % 50 + (i % 3 == 0 ? uint64_t{1} << 32 : 0)}, EdgeId{next_edge++}});
      }
      EXPECT_EQ(list.entries().to_vector(), model);
      EXPECT_EQ(from(list, list.find_first((uint64_t{1} << 32) + 5)),
                model_from_first(model, (uint64_t{1} << 32) + 5));
      while (!model.empty()) {
        AdjEntry victim = model[rng() % model.size()];
        list.erase_edge(victim.neighbour, victim.edge, arena);
        model_erase(model, victim);
        if (model.size() % 37 == 0) {
          ASSERT_EQ(list.entries().to_vector(), model);
        }
      }
      EXPECT_TRUE(list.empty());
    }
  }
}

// Through the store: parallel relationships to one neighbour among hundreds
// of others keep their documented order, find_edge finds the second one
// created, and deleting them one by one keeps the rest in order.
TEST(Adjacency, StoreParallelRelationshipsInALongList) {
  GraphStore store;
  std::vector<NodeId> n;
  for (int i = 0; i < 600; ++i) n.push_back(store.create_node("N"));
  for (int i = 1; i < 600; i += 2) ASSERT_TRUE(store.create_edge(n[0], n[i], "X"));
  std::vector<EdgeId> parallel;
  for (int k = 0; k < 4; ++k) parallel.push_back(*store.create_edge(n[0], n[300], "P"));
  for (int i = 2; i < 600; i += 2) {
    if (i != 300) {
      ASSERT_TRUE(store.create_edge(n[0], n[i], "X"));
    }
  }

  std::vector<uint64_t> to_300;
  for (const AdjEntry& e : store.outgoing(n[0])) {
    if (e.neighbour == n[300]) to_300.push_back(e.edge.value);
  }
  EXPECT_EQ(to_300, (std::vector<uint64_t>{parallel[1].value, parallel[2].value, parallel[3].value,
                                           parallel[0].value}));
  EXPECT_EQ(store.find_edge(n[0], n[300]), parallel[1]);
  EXPECT_EQ(store.find_edge(n[0], n[300], "P"), parallel[1]);
  EXPECT_EQ(store.find_edge(n[0], n[300], "X"), std::nullopt);
  EXPECT_EQ(store.out_degree(n[0]), 602u);

  ASSERT_TRUE(store.delete_edge(parallel[1]));
  EXPECT_EQ(store.find_edge(n[0], n[300]), parallel[2]);
  std::vector<uint64_t> order;
  uint64_t last = 0;
  for (const AdjEntry& e : store.outgoing(n[0])) {
    EXPECT_LE(last, e.neighbour.value);
    last = e.neighbour.value;
    order.push_back(e.edge.value);
  }
  EXPECT_EQ(order.size(), 601u);
  ASSERT_TRUE(store.delete_node("default", n[0]));
  EXPECT_TRUE(store.outgoing(n[0]).empty());
  for (int i = 1; i < 600; ++i) EXPECT_TRUE(store.incoming(n[i]).empty());
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

// create_edges gives what create_edge gives one call at a time: ids,
// adjacency order, type index, catalog; a missing end anywhere creates
// nothing and reports the first failing relationship as create_edge would.
TEST(CreateEdges, SameAsOneAtATime) {
  GraphStore one, many;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 300; ++i) {
    const char* label = i % 3 == 0 ? "A" : i % 3 == 1 ? "B" : "";
    one.create_node(label);
    many.create_node(label);
  }
  // Free some relationship ids first, so that both reuse them in one order.
  for (GraphStore* s : {&one, &many}) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(s->create_edge(NodeId{1}, NodeId{2}, "T"));
    for (uint64_t e : {3u, 7u, 5u}) ASSERT_TRUE(s->delete_edge(EdgeId{e}));
  }
  const char* types[] = {"T", "U", "V"};
  std::vector<GraphStore::NewEdge> edges;
  for (int i = 0; i < 3000; ++i) {
    // Skewed ends so that some lists grow long.
    NodeId a{1 + (rng() % 4 == 0 ? rng() % 5 : rng() % 300)};
    NodeId b{1 + (rng() % 4 == 0 ? rng() % 5 : rng() % 300)};
    edges.push_back({a, b, types[rng() % 3]});
  }
  std::vector<EdgeId> expected;
  for (const auto& e : edges) expected.push_back(*one.create_edge(e.source, e.target, e.type));
  auto got = many.create_edges(edges);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, expected);
  for (uint64_t n = 1; n <= 300; ++n) {
    ASSERT_EQ(one.outgoing(NodeId{n}).to_vector(), many.outgoing(NodeId{n}).to_vector()) << n;
    ASSERT_EQ(one.incoming(NodeId{n}).to_vector(), many.incoming(NodeId{n}).to_vector()) << n;
  }
  for (const char* t : types) EXPECT_EQ(one.type_edge_count(t), many.type_edge_count(t));
  EXPECT_EQ(one.edge_count(), many.edge_count());
  for (const char* s : {"A", "B"}) {
    for (const char* t : types) {
      for (const char* d : {"A", "B"}) {
        auto x = one.catalog().triple_stats(s, t, d);
        auto y = many.catalog().triple_stats(s, t, d);
        ASSERT_EQ(x.has_value(), y.has_value());
        if (x) {
          EXPECT_EQ(x->count, y->count);
          EXPECT_EQ(x->distinct_sources, y->distinct_sources);
          EXPECT_EQ(x->distinct_targets, y->distinct_targets);
        }
      }
    }
  }
}

TEST(CreateEdges, MissingEndCreatesNothing) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("A");
  std::vector<GraphStore::NewEdge> edges{{a, b, "T"}, {b, a, "T"}, {a, NodeId{9}, "T"}, {NodeId{8}, a, "T"}};
  auto got = store.create_edges(edges);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "Invalid edge: target node 9 does not exist");
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_EQ(store.next_edge_id(), 1u);
  EXPECT_TRUE(store.outgoing(a).empty());
  EXPECT_TRUE(store.edge_type_index().empty());
  EXPECT_TRUE(store.catalog().all_triple_stats().empty());
  edges.resize(2);
  auto ok = store.create_edges(edges);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<EdgeId>{EdgeId{1}, EdgeId{2}}));
  EXPECT_TRUE(store.create_edges({})->empty());
}

// The arena under random allocations and frees of every size: live blocks
// never overlap, keep their bytes, and a reallocation keeps the bytes both
// sizes share; enough memory goes through it to fill several chunks, huge
// ones included.
TEST(AdjacencyArena, BlocksKeepTheirBytes) {
  AdjArena arena;
  struct Live {
    unsigned char* p;
    size_t bytes;
    unsigned char fill;
  };
  std::vector<Live> live;
  std::mt19937_64 rng(11);
  auto check = [](const Live& b) {
    for (size_t i = 0; i < b.bytes; ++i) {
      if (b.p[i] != b.fill) return false;
    }
    return true;
  };
  for (int step = 0; step < 20000; ++step) {
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0 && !live.empty()) {
      const size_t i = rng() % live.size();
      ASSERT_TRUE(check(live[i])) << step;
      arena.free(live[i].p, live[i].bytes);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (kind == 1 && !live.empty()) {
      Live& b = live[rng() % live.size()];
      const size_t bytes = 1 + rng() % AdjArena::kMaxBytes;
      auto* q = static_cast<unsigned char*>(arena.reallocate(b.p, b.bytes, bytes));
      for (size_t i = 0; i < std::min(b.bytes, bytes); ++i) ASSERT_EQ(q[i], b.fill) << step;
      std::fill(q, q + bytes, b.fill);
      b.p = q;
      b.bytes = bytes;
    } else {
      const size_t bytes = 1 + rng() % AdjArena::kMaxBytes;
      auto* p = static_cast<unsigned char*>(arena.allocate(bytes));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % AdjArena::kGrain, 0u);
      const auto fill = static_cast<unsigned char>(rng());
      std::fill(p, p + bytes, fill);
      live.push_back({p, bytes, fill});
    }
  }
  for (const Live& b : live) EXPECT_TRUE(check(b));
  EXPECT_GT(arena.bytes_reserved(), AdjArena::kMaxChunk);
  arena.clear();
  EXPECT_EQ(arena.bytes_reserved(), 0u);
}

}  // namespace
}  // namespace kestravel
