// The store's change count and the graph-view cache the procedures use: a
// cached view comes back until the store changes, keys are kept apart, and
// views read their weights as every property read does (column first).
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <functional>
#include <random>

#include "algo/graph_view_builder.h"
#include "algo/view_cache.h"
#include "algo_procedures_fixture.h"

namespace kestravel::testing {
namespace {

struct Pair {
  GraphStore store;
  NodeId a = store.create_node("P");
  NodeId b = store.create_node("P");
  EdgeId e = *store.create_edge(a, b, "R");
};

TEST(StoreChangeCount, EveryChangingOperationCounts) {
  Pair g;
  const std::vector<std::pair<const char*, std::function<void(Pair&)>>> changes = {
      {"create_node", [](Pair& p) { p.store.create_node("Q"); }},
      {"add_label", [](Pair& p) { ASSERT_TRUE(p.store.add_label("default", p.a, Label("Z"))); }},
      {"remove_label", [](Pair& p) { ASSERT_TRUE(p.store.remove_label("default", p.a, "P")); }},
      {"set_node_property", [](Pair& p) { ASSERT_TRUE(p.store.set_node_property("default", p.a, "k", PropertyValue(1.0))); }},
      {"remove_node_property", [](Pair& p) { ASSERT_TRUE(p.store.remove_node_property("default", p.a, "k")); }},
      {"merge_node_properties", [](Pair& p) {
         ASSERT_TRUE(p.store.merge_node_properties("default", p.a, PropertyMap{{"k", PropertyValue(2.0)}}));
       }},
      {"replace_node_properties", [](Pair& p) { ASSERT_TRUE(p.store.replace_node_properties("default", p.a, PropertyMap{})); }},
      {"create_node_with", [](Pair& p) { ASSERT_TRUE(p.store.create_node_with("default", {}, PropertyMap{})); }},
      {"create_edge", [](Pair& p) { ASSERT_TRUE(p.store.create_edge(p.b, p.a, "R")); }},
      {"set_edge_property", [](Pair& p) { ASSERT_TRUE(p.store.set_edge_property(p.e, "w", PropertyValue(2.0))); }},
      {"remove_edge_property", [](Pair& p) { ASSERT_TRUE(p.store.remove_edge_property(p.e, "w")); }},
      {"merge_edge_properties", [](Pair& p) {
         ASSERT_TRUE(p.store.merge_edge_properties(p.e, PropertyMap{{"w", PropertyValue(3.0)}}));
       }},
      {"replace_edge_properties", [](Pair& p) { ASSERT_TRUE(p.store.replace_edge_properties(p.e, PropertyMap{})); }},
      {"delete_edge", [](Pair& p) { ASSERT_TRUE(p.store.delete_edge(p.e)); }},
      {"delete_node", [](Pair& p) { ASSERT_TRUE(p.store.delete_node("default", p.b)); }},
      {"clear", [](Pair& p) { p.store.clear(); }},
  };
  for (const auto& [name, change] : changes) {
    const uint64_t before = g.store.change_count();
    change(g);
    EXPECT_GT(g.store.change_count(), before) << name;
  }
  // Reads and refused writes change nothing.
  GraphStore other;
  const uint64_t before = other.change_count();
  (void)other.get_node(NodeId{1});
  EXPECT_FALSE(other.set_node_property("default", NodeId{9}, "k", PropertyValue(1.0)));
  EXPECT_FALSE(other.delete_edge(EdgeId{3}));
  EXPECT_EQ(other.change_count(), before);
  EXPECT_NE(other.store_id(), g.store.store_id());
}

TEST(GraphViewCache, SameViewUntilTheStoreChanges) {
  Pair g;
  GraphViewCache cache;
  auto first = cache.view(g.store, std::nullopt, std::nullopt, std::nullopt);
  auto again = cache.view(g.store, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(cache.size(), 1u);

  // Other keys get views of their own.
  auto labelled = cache.view(g.store, "P", std::nullopt, std::nullopt);
  auto typed = cache.view(g.store, std::nullopt, "R", std::nullopt);
  auto weighted = cache.view(g.store, std::nullopt, std::nullopt, "w");
  auto empty_label = cache.view(g.store, "", std::nullopt, std::nullopt);
  EXPECT_NE(labelled.get(), first.get());
  EXPECT_NE(typed.get(), first.get());
  EXPECT_NE(weighted.get(), first.get());
  EXPECT_NE(empty_label.get(), labelled.get());
  EXPECT_TRUE(weighted->weights.has_value());
  EXPECT_FALSE(first->weights.has_value());
  EXPECT_EQ(empty_label->node_count, 0u);

  // A change makes every view of the store stale; the old one stays valid
  // for whoever holds it.
  g.store.create_node("P");
  auto fresh = cache.view(g.store, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_NE(fresh.get(), first.get());
  EXPECT_EQ(fresh->node_count, 3u);
  EXPECT_EQ(first->node_count, 2u);
  EXPECT_EQ(cache.size(), 1u);

  // Another store never gets this store's views.
  Pair other;
  EXPECT_NE(cache.view(other.store, std::nullopt, std::nullopt, std::nullopt).get(), fresh.get());
  cache.forget(g.store);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(GraphViewCache, KeepsAtMostItsBoundAndDropsTheLeastRecentlyUsed) {
  Pair g;
  GraphViewCache cache;
  auto kept = cache.view(g.store, "P", std::nullopt, std::nullopt);
  for (size_t i = 0; i < GraphViewCache::kMaxViews + 2; ++i) {
    cache.view(g.store, "P", std::nullopt, std::nullopt);  // kept stays the most recently used
    cache.view(g.store, std::nullopt, std::nullopt, absl::StrCat("w", i));
  }
  EXPECT_EQ(cache.size(), GraphViewCache::kMaxViews);
  EXPECT_EQ(cache.view(g.store, "P", std::nullopt, std::nullopt).get(), kept.get());
}

TEST(GraphViewCache, ProceduresReuseTheViewOfAnUnchangedStore) {
  Pair g;
  GraphViewCache cache;
  AlgoProcedureOperator op("algo.pageRank", {}, &cache);
  ASSERT_TRUE(run_procedure(op, g.store).has_value());
  auto cached = cache.view(g.store, std::nullopt, std::nullopt, std::nullopt);
  op.reset();
  ASSERT_TRUE(run_procedure(op, g.store).has_value());
  EXPECT_EQ(cache.view(g.store, std::nullopt, std::nullopt, std::nullopt).get(), cached.get());
  EXPECT_EQ(cache.size(), 1u);
  // After a change the procedure sees the new store.
  g.store.create_node("P");
  op.reset();
  auto rows = run_procedure(op, g.store);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 3u);
}

TEST(GraphViewWeights, ColumnFirstReadAgreesWithTheRecords) {
  GraphStore store;
  std::vector<NodeId> n;
  for (int i = 0; i < 6; ++i) n.push_back(store.create_node("P"));
  std::vector<EdgeId> e;
  for (int i = 0; i + 1 < 6; ++i) e.push_back(*store.create_edge(n[i], n[i + 1], "R"));
  // Floats fix the column's kind; an Integer and a text then live only in
  // their records, and a removed weight in neither.
  ASSERT_TRUE(store.set_edge_property(e[0], "w", PropertyValue(2.5)));
  ASSERT_TRUE(store.set_edge_property(e[1], "w", PropertyValue(4.0)));
  ASSERT_TRUE(store.set_edge_property(e[2], "w", PropertyValue(int64_t{7})));
  ASSERT_TRUE(store.set_edge_property(e[3], "w", PropertyValue("heavy")));
  ASSERT_TRUE(store.set_edge_property(e[4], "w", PropertyValue(1.5)));
  ASSERT_TRUE(store.remove_edge_property(e[4], "w"));
  const GraphView view = build_graph_view(store, std::nullopt, std::nullopt, "w");
  ASSERT_TRUE(view.weights.has_value());
  EXPECT_EQ(*view.weights, (std::vector<double>{2.5, 4.0, 7.0, 1.0, 1.0}));
}

// The view the builder makes against a plain reading of the records, for
// every combination of label (none, P), type (none, A, one nothing has)
// and the weight w.
void expect_views_read_the_records(const GraphStore& store) {
  for (std::optional<std::string_view> label : {std::optional<std::string_view>(), std::optional<std::string_view>("P")}) {
    for (std::optional<std::string_view> type : {std::optional<std::string_view>(), std::optional<std::string_view>("A"),
                                                 std::optional<std::string_view>("None")}) {
      SCOPED_TRACE(std::string(label.value_or("-")) + " " + std::string(type.value_or("-")));
      const GraphView view = build_graph_view(store, label, type, "w");
      std::vector<uint64_t> targets;
      std::vector<double> weights;
      for (NodeId id : view.node_ids) {
        for (const Edge* e : store.adjacency_edges(store.outgoing(id))) {
          if (type && e->edge_type.name() != *type) continue;
          auto v = view.index_of(e->target);
          if (!v) continue;
          targets.push_back(*v);
          weights.push_back(edge_weight_of(*e, "w"));
        }
      }
      EXPECT_EQ(view.out_targets, targets);
      EXPECT_EQ(*view.weights, weights);
    }
  }
}

// The builder against a plain reading of the records: every combination of
// label, type and weight on random stores with deletions and mixed weight
// kinds.
TEST(GraphViewWeights, BuilderMatchesAPlainReadingOfTheRecords) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    std::mt19937 rng(seed);
    GraphStore store;
    std::vector<NodeId> nodes;
    for (int i = 0; i < 30; ++i) nodes.push_back(store.create_node(rng() % 2 ? "P" : "Q"));
    std::vector<EdgeId> edges;
    for (int i = 0; i < 120; ++i) {
      EdgeId e = *store.create_edge(nodes[rng() % 30], nodes[rng() % 30], rng() % 2 ? "A" : "B");
      edges.push_back(e);
      switch (rng() % 4) {
        case 0: ASSERT_TRUE(store.set_edge_property(e, "w", PropertyValue(double(rng() % 50) / 4))); break;
        case 1: ASSERT_TRUE(store.set_edge_property(e, "w", PropertyValue(int64_t(rng() % 9)))); break;
        case 2: ASSERT_TRUE(store.set_edge_property(e, "w", PropertyValue("x"))); break;
        default: break;
      }
    }
    for (int i = 0; i < 10; ++i) (void)store.delete_edge(edges[rng() % edges.size()]);
    // Every id of the node table in the view, then one freed.
    expect_views_read_the_records(store);
    ASSERT_TRUE(store.delete_node("default", nodes[3]));
    expect_views_read_the_records(store);
  }
}

// A store large enough that the builder reads its nodes in several ranges
// at once gives the same views.
TEST(GraphViewWeights, LargeStoreReadInRangesMatchesThePlainReading) {
  std::mt19937 rng(21);
  GraphStore store;
  std::vector<NodeId> nodes;
  for (int i = 0; i < 20'000; ++i) nodes.push_back(store.create_node(rng() % 2 ? "P" : "Q"));
  std::vector<GraphStore::NewEdge> edges;
  for (int i = 0; i < 300'000; ++i) {
    edges.push_back({nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], rng() % 2 ? "A" : "B"});
  }
  auto ids = store.create_edges(edges);
  ASSERT_TRUE(ids);
  for (size_t i = 0; i < ids->size(); i += 16) {
    ASSERT_TRUE(store.set_edge_property((*ids)[i], "w", PropertyValue(double(i % 50) / 4)));
  }
  expect_views_read_the_records(store);
}

}  // namespace
}  // namespace kestravel::testing
