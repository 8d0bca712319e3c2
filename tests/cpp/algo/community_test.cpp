/*
 * Checks component finding and triangle counting on small hand-drawn graphs, pinning the exact
 * component ids and member order rather than just the grouping. Each test turns an edge list into
 * a GraphView, runs the algorithms on it and compares the result maps. Where a view is made from a
 * node count, id n sits at dense index n - 1, so expected component ids are dense or running
 * numbers while members are node ids. The larger graphs cover search depth and a closed-form
 * triangle count.
 */
#include "algo/community.h"

#include <gtest/gtest.h>

#include "view_fixture.h"

namespace kestravel {
namespace {

using testing::id;
using testing::ids;
using testing::view_of;

TEST(ComponentsTest, EmptyViewGivesEmptyMaps) {
  GraphView view = view_of(ids({}), {});
  using Run = ComponentsResult (*)(const GraphView&);
  // Both algorithms share one signature, so a single function pointer type runs them through the
  // same checks.
  for (Run run : {Run{&weakly_connected_components}, Run{&strongly_connected_components}}) {
    ComponentsResult result = run(view);
    EXPECT_TRUE(result.components.empty());
    EXPECT_TRUE(result.node_to_component.empty());
  }
  EXPECT_EQ(count_triangles(view), 0u);
}

TEST(ComponentsTest, WithoutEdgesEveryNodeIsAlone) {
  GraphView view = view_of(ids({7, 3, 5}), {});
  ComponentsResult weak = weakly_connected_components(view);
  ComponentsResult strong = strongly_connected_components(view);
  ASSERT_EQ(weak.components.size(), 3u);
  ASSERT_EQ(strong.components.size(), 3u);
  // Weak ids are the dense indexes; strong ids count up in dense order.
  const std::vector<NodeId> order = ids({7, 3, 5});
  // The ids are deliberately unsorted: 7 gets dense index 0, 3 gets 1 and 5 gets 2. Numbering by
  // id value instead of by the given order would fail here.
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(weak.node_to_component.at(order[i]), i);
    EXPECT_EQ(weak.components.at(i), std::vector<NodeId>{order[i]});
    EXPECT_EQ(strong.node_to_component.at(order[i]), i);
    EXPECT_EQ(strong.components.at(i), std::vector<NodeId>{order[i]});
  }
}

TEST(ComponentsTest, SingleEdge) {
  GraphView view = view_of(2, {{1, 2}});
  ComponentsResult weak = weakly_connected_components(view);
  ASSERT_EQ(weak.components.size(), 1u);
  // Both ends start with equal rank, so the root of the source, dense 0, names the component.
  EXPECT_EQ(weak.components.at(0), ids({1, 2}));
  ComponentsResult strong = strongly_connected_components(view);
  ASSERT_EQ(strong.components.size(), 2u);
  EXPECT_EQ(strong.components.at(0), ids({2}));  // b completes first
  EXPECT_EQ(strong.components.at(1), ids({1}));
  EXPECT_EQ(strong.node_to_component.at(id(2)), 0u);
  EXPECT_EQ(strong.node_to_component.at(id(1)), 1u);
}

TEST(ComponentsTest, CycleIsOneStrongComponentInPopOrder) {
  GraphView view = view_of(3, {{1, 2}, {2, 3}, {3, 1}});
  ComponentsResult strong = strongly_connected_components(view);
  ASSERT_EQ(strong.components.size(), 1u);
  // The search goes 1, 2, 3 and finds 1 still open, so nothing completes until it is back at 1.
  // The stack then empties from the top, giving 3, 2, 1.
  EXPECT_EQ(strong.components.at(0), ids({3, 2, 1}));
}

TEST(ComponentsTest, WeakIdIsTheUnionFindRoot) {
  // Dense 2 -> 3 (ids 3 -> 4) unites with equal ranks: 2 becomes a root of
  // rank 1. Then 3 -> 0 (ids 4 -> 1): 0's root has the lower rank and goes
  // under 2. The component's id is therefore 2, not its smallest index.
  GraphView view = view_of(4, {{3, 4}, {4, 1}});
  ComponentsResult weak = weakly_connected_components(view);
  ASSERT_EQ(weak.components.size(), 2u);
  EXPECT_EQ(weak.components.at(2), ids({1, 3, 4}));  // ascending dense index
  // Node 2 has no edge and stays its own root, so its key is its dense index 1. Keys are therefore
  // not a gapless 0, 1 run: here they are 1 and 2.
  EXPECT_EQ(weak.components.at(1), ids({2}));
  EXPECT_EQ(weak.node_to_component.at(id(1)), 2u);
}

TEST(ComponentsTest, WeakEqualRanksKeepTheSourceRoot) {
  GraphView view = view_of(2, {{2, 1}});
  ComponentsResult weak = weakly_connected_components(view);
  ASSERT_EQ(weak.components.size(), 1u);
  // The edge runs from dense 1 to dense 0, so root 1 is kept. The members are still listed by
  // ascending index, whatever the root is.
  EXPECT_EQ(weak.components.at(1), ids({1, 2}));
}

TEST(ComponentsTest, SelfLoopsAndParallelEdgesChangeNothing) {
  GraphView view = view_of(3, {{1, 1}, {2, 2}, {2, 3}, {2, 3}});
  ComponentsResult weak = weakly_connected_components(view);
  // Weakly, 2 and 3 join and 1 stays alone, giving two components. Strongly, no path leads from 3
  // back to 2, so all three nodes stay apart.
  EXPECT_EQ(weak.components.size(), 2u);
  ComponentsResult strong = strongly_connected_components(view);
  EXPECT_EQ(strong.components.size(), 3u);
}

TEST(ComponentsTest, MixedStrongComponentsNumberedByCompletion) {
  // 1 <-> 2 -> 3 <-> 4, 5 alone.
  GraphView view = view_of(5, {{1, 2}, {2, 1}, {2, 3}, {3, 4}, {4, 3}});
  ComponentsResult strong = strongly_connected_components(view);
  ASSERT_EQ(strong.components.size(), 3u);
  // From 1 the search reaches 2, 3 and 4 before anything completes. The pair 3, 4 cannot get back
  // to 2, so it closes first as 0; 2, 1 follows as 1, and 5 is only started afterwards.
  EXPECT_EQ(strong.components.at(0), ids({4, 3}));
  EXPECT_EQ(strong.components.at(1), ids({2, 1}));
  EXPECT_EQ(strong.components.at(2), ids({5}));
}

TEST(ComponentsTest, LongChainAndLongCycleNeedNoRecursion) {
  // The search goes as deep as the chain is long, so one call frame per node could exhaust the
  // thread's stack at this size.
  const uint64_t n = 100000;
  std::vector<ViewEdge> chain;
  for (uint64_t i = 1; i < n; ++i) chain.push_back({id(i), id(i + 1)});
  auto view = make_graph_view(testing::first_ids(n), chain, false);
  ASSERT_TRUE(view.has_value());
  ComponentsResult strong = strongly_connected_components(*view);
  EXPECT_EQ(strong.components.size(), n);
  EXPECT_EQ(strong.node_to_component.at(id(n)), 0u);  // the deepest completes first
  EXPECT_EQ(weakly_connected_components(*view).components.size(), 1u);

  // The closing edge from the last node to the first turns the same list into one cycle.
  chain.push_back({id(n), id(1)});
  auto cycle = make_graph_view(testing::first_ids(n), chain, false);
  ASSERT_TRUE(cycle.has_value());
  strong = strongly_connected_components(*cycle);
  ASSERT_EQ(strong.components.size(), 1u);
  // Pop order again: the deepest node leaves the stack first and the node the search began at
  // leaves last.
  EXPECT_EQ(strong.components.at(0).front(), id(n));
  EXPECT_EQ(strong.components.at(0).back(), id(1));
}

TEST(TriangleTest, Cases) {
  struct Case {
    const char* name;
    uint64_t n;
    std::vector<testing::E> edges;
    uint64_t triangles;
  };
  // Triangles are counted on undirected, distinct pairs, so direction and repeats do not matter.
  // In the case sharing an edge, 1-2-3 and 2-3-4 both use the pair 2-3 and count as 2.
  const Case cases[] = {
      {"transitive", 3, {{1, 2}, {2, 3}, {1, 3}}, 1},
      {"cyclic", 3, {{1, 2}, {2, 3}, {3, 1}}, 1},
      {"parallel and reversed duplicates", 3, {{1, 2}, {1, 2}, {2, 1}, {2, 3}, {3, 2}, {1, 3}}, 1},
      {"self-loops never count", 3, {{1, 1}, {2, 2}, {1, 2}, {2, 3}}, 0},
      {"four pairwise connected", 4, {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}, 4},
      {"open path", 4, {{1, 2}, {2, 3}, {3, 4}}, 0},
      {"two sharing an edge", 4, {{1, 2}, {2, 3}, {3, 1}, {2, 4}, {4, 3}}, 2},
      {"single node", 1, {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<ViewEdge> list;
    for (const auto& e : c.edges) list.push_back({id(e.from), id(e.to), 1.0});
    auto view = make_graph_view(testing::first_ids(c.n), list, false);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(count_triangles(*view), c.triangles) << c.name;
  }
}

TEST(TriangleTest, CompleteGraphCountsBinomial) {
  const uint64_t n = 30;
  std::vector<ViewEdge> list;
  for (uint64_t a = 1; a <= n; ++a)
    for (uint64_t b = 1; b <= n; ++b)
      if (a != b) list.push_back({id(a), id(b), 1.0});
  auto view = make_graph_view(testing::first_ids(n), list, false);
  ASSERT_TRUE(view.has_value());
  // Each pair is linked both ways, yet each set of three nodes counts once: 30 * 29 * 28 / 6 =
  // 4060. The division is exact because three consecutive integers always multiply to a multiple
  // of 6.
  EXPECT_EQ(count_triangles(*view), n * (n - 1) * (n - 2) / 6);
}

}  // namespace
}  // namespace kestravel
