// The graph-algorithm procedures: their examples, argument errors and row
// shapes, the pull protocol, and each procedure's rows checked against the
// algorithm library run on a view of the same generated store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "algo/community.h"
#include "algo/flow.h"
#include "algo/graph_view_builder.h"
#include "algo/mst.h"
#include "algo/pagerank.h"
#include "algo/pathfinding.h"
#include "algo_procedures_fixture.h"
#include "query/operators/apply.h"
#include "query/operators/filter_project.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

using Names = std::vector<std::string>;

// The edge id goes back to the caller so that weigh can set a property on that same edge. Type R
// is the filler for edges whose type plays no part, and it differs from KNOWS, which the type
// filter test asks for.
EdgeId connect(GraphStore& store, NodeId a, NodeId b, const char* type = "R") {
  auto id = store.create_edge(a, b, type);
  EXPECT_TRUE(id.has_value());
  return *id;
}

// ASSERT_ macros return from the enclosing function, so it must return void. A failure here leaves
// only this helper: it is recorded, but the calling test goes on.
void weigh(GraphStore& store, EdgeId edge, PropertyValue w) {
  ASSERT_TRUE(store.set_edge_property(edge, "w", std::move(w)).has_value());
}

// a -> b, c alone.
struct ThreeNodes {
  // The store must stay declared before the nodes: members are initialised in declaration order,
  // and each node initialiser calls create_node on it.
  GraphStore store;
  NodeId a = store.create_node("P");
  NodeId b = store.create_node("P");
  NodeId c = store.create_node("Q");
  ThreeNodes() { connect(store, a, b); }
};

// A triangle 1-2-3 with w = 1, 2, 3.
struct Triangle {
  // As in ThreeNodes, the store has to come first. Later tests also rely on the creation order,
  // since they write the ids 1 and 3 as plain numbers and expect the path {1, 3}.
  GraphStore store;
  NodeId n1 = store.create_node("P");
  NodeId n2 = store.create_node("P");
  NodeId n3 = store.create_node("P");
  // Edges run 1->2, 2->3 and 1->3, so nothing leads out of n3 and a path from n3 to n1 doesn't
  // exist. The weights make the direct way (3) cost as much as the way through n2 (1 + 2).
  Triangle() {
    weigh(store, connect(store, n1, n2), PropertyValue(1.0));
    weigh(store, connect(store, n2, n3), PropertyValue(2.0));
    weigh(store, connect(store, n1, n3), PropertyValue(3.0));
  }
};

// A procedure with a row per node gives no rows here, while those that report a total still give
// one row holding zero. Callers can therefore read row 0 of triangleCount and mst even on an empty
// store.
TEST(AlgoProcedures, EmptyGraph) {
  GraphStore store;
  auto wcc = call_read(store, "algo.wcc");
  ASSERT_TRUE(wcc.has_value());
  EXPECT_TRUE(wcc->empty());
  auto triangles = call_read(store, "algo.triangleCount");
  ASSERT_TRUE(triangles.has_value());
  ASSERT_EQ(triangles->size(), 1u);
  EXPECT_EQ(int_of((*triangles)[0], "triangles"), 0);
  auto mst = call_read(store, "algo.mst");
  ASSERT_TRUE(mst.has_value());
  ASSERT_EQ(mst->size(), 1u);
  EXPECT_EQ(float_of((*mst)[0], "total_weight"), 0.0);
}

TEST(AlgoProcedures, WccOrdersRowsByComponent) {
  ThreeNodes g;
  auto rows = call_read(g.store, "algo.wcc");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);
  // Component numbers themselves are not fixed by this test. Keyed by node id, they are only
  // compared with each other: a and b must share one, c must have another.
  std::map<uint64_t, int64_t> component;
  for (const Record& row : *rows) {
    EXPECT_EQ(names_of(row), (Names{"componentId", "node"}));
    component[node_of(row, "node")] = int_of(row, "componentId");
    // With no output chosen, node is bound as a full Node value. ChosenBindingsGiveTheDefaultRows
    // covers the NodeRef form.
    EXPECT_EQ(row.get("node")->kind(), Value::Kind::Node);
  }
  EXPECT_EQ(component[g.a.value], component[g.b.value]);
  EXPECT_NE(component[g.a.value], component[g.c.value]);
  for (size_t i = 1; i < rows->size(); ++i) {
    // Neighbouring rows may be equal, since a and b are in one component; a drop in the number
    // would mean that the rows aren't sorted.
    EXPECT_LE(int_of((*rows)[i - 1], "componentId"), int_of((*rows)[i], "componentId"));
  }
}

TEST(AlgoProcedures, WccReadsLabelAndTypeSeparately) {
  ThreeNodes g;
  // Now a->b has type R and b->c has type KNOWS, so the two filters give different groupings:
  // without a type, all three nodes would be joined.
  connect(g.store, g.b, g.c, "KNOWS");
  // A null label is left out; the type still counts: only b-c joins.
  auto rows = call_read(g.store, "algo.wcc", {lit(PropertyValue()), lit("KNOWS")});
  ASSERT_TRUE(rows.has_value());
  std::map<uint64_t, int64_t> component;
  for (const Record& row : *rows) component[node_of(row, "node")] = int_of(row, "componentId");
  // A type filter takes away edges, not nodes: a loses its only edge but still gets a row, as a
  // component of its own.
  ASSERT_EQ(component.size(), 3u);
  EXPECT_EQ(component[g.b.value], component[g.c.value]);
  EXPECT_NE(component[g.a.value], component[g.b.value]);
  // With a label, only its nodes.
  auto labelled = call_read(g.store, "algo.wcc", {lit("P")});
  ASSERT_TRUE(labelled.has_value());
  EXPECT_EQ(labelled->size(), 2u);
  // So does scc.
  auto scc = call_read(g.store, "algo.scc", {lit("P")});
  ASSERT_TRUE(scc.has_value());
  EXPECT_EQ(scc->size(), 2u);
  auto all = call_read(g.store, "algo.scc", {});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
}

// Most checks here compare two runs rather than fixed scores: equal maps show that two spellings
// mean the same, unequal maps show that the option has an effect at all. Without the unequal ones,
// a procedure that ignored its options would pass the equal ones.
TEST(AlgoProcedures, PageRankSettings) {
  ThreeNodes g;
  // No iterations: every node keeps 1/n.
  auto rows = call_read(g.store, "algo.pageRank", {lit(map_value({{"iterations", PropertyValue(int64_t{0})}}))});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);
  for (const Record& row : *rows) {
    EXPECT_EQ(names_of(row), (Names{"node", "score"}));
    // Three nodes and no iteration leave the starting score, 1/3 each. The map is the first
    // argument here, so options may be given without a label or type before them.
    EXPECT_DOUBLE_EQ(float_of(row, "score"), 1.0 / 3.0);
  }

  // Runs PageRank and returns the scores by node id, so that two runs compare equal whatever their
  // row order. A failed run is reported and gives an empty map.
  auto scores = [&](std::vector<Expression> args) {
    std::map<uint64_t, double> out;
    auto r = call_read(g.store, "algo.pageRank", std::move(args));
    // The message is only built when the check fails, so error() isn't called on a result that
    // holds rows.
    EXPECT_TRUE(r.has_value()) << r.error().to_string();
    if (r) {
      for (const Record& row : *r) out[node_of(row, "node")] = float_of(row, "score");
    }
    return out;
  };
  // An Integer damping counts as that number, a whole Float iterations as
  // that integer; a later map overrides an earlier one.
  EXPECT_EQ(scores({lit("P"), lit(map_value({{"damping", PropertyValue(int64_t{1})}}))}),
            scores({lit("P"), lit(map_value({{"damping", PropertyValue(1.0)}}))}));
  // Guards the equality above: damping 1 must change the scores against a call without options,
  // which shows that the Integer was really read.
  EXPECT_NE(scores({lit(map_value({{"damping", PropertyValue(int64_t{1})}}))}), scores({}));
  // A Float counts as an iteration count when it is whole: 3.0 runs like 3, while 2.5 is refused
  // in PageRankRefusesWrongSettings.
  EXPECT_EQ(scores({lit(map_value({{"iterations", PropertyValue(3.0)}}))}),
            scores({lit(map_value({{"iterations", PropertyValue(int64_t{3})}}))}));
  // Two maps stand side by side with neither label nor type. The second one's 0.9 replaces the
  // first one's 0.5, so the result matches a call with 0.9 alone.
  EXPECT_EQ(scores({lit(map_value({{"damping", PropertyValue(0.5)}})), lit(map_value({{"damping", PropertyValue(0.9)}}))}),
            scores({lit(map_value({{"damping", PropertyValue(0.9)}}))}));
  EXPECT_NE(scores({lit(map_value({{"damping", PropertyValue(0.5)}}))}), scores({}));
  // The tolerance ends the run early: one pass changes the scores by more
  // than 0.5 only at the start.
  EXPECT_NE(scores({lit(map_value({{"tolerance", PropertyValue(0.5)}}))}), scores({}));
  // A null option counts as left out.
  EXPECT_EQ(scores({lit(map_value({{"damping", PropertyValue()}}))}), scores({}));
}

// Options and arguments out of their bounds, of another kind or unknown
// are refused, naming the procedure, the argument and what it takes.
TEST(AlgoProcedures, PageRankRefusesWrongSettings) {
  ThreeNodes g;
  // Wraps the entries as the single argument of a call, a map in first place, which the procedure
  // reads as options and not as a label.
  auto options = [](std::initializer_list<PropertyMap::value_type> entries) {
    return std::vector<Expression>{lit(map_value(entries))};
  };
  // Messages are compared whole, so the wording is part of the contract, including how a bad value
  // is printed: strings in quotes, NaN as 0.0 / 0.0, numbers as they are. The last three cases
  // show how position decides the name in the message: a non-map in first place is a bad label, in
  // second a bad type, in third bad options.
  const std::pair<std::vector<Expression>, const char*> cases[] = {
      {options({{"iterations", PropertyValue(int64_t{10001})}}),
       "algo.pageRank: option iterations must be an integer from 0 to 10000, got 10001"},
      {options({{"iterations", PropertyValue(int64_t{-5})}}),
       "algo.pageRank: option iterations must be an integer from 0 to 10000, got -5"},
      {options({{"iterations", PropertyValue(2.5)}}),
       "algo.pageRank: option iterations must be an integer from 0 to 10000, got 2.5"},
      {options({{"iterations", PropertyValue("5")}}),
       "algo.pageRank: option iterations must be an integer from 0 to 10000, got '5'"},
      {options({{"damping", PropertyValue(1.5)}}),
       "algo.pageRank: option damping must be a number from 0 to 1, got 1.5"},
      {options({{"damping", PropertyValue(int64_t{-1})}}),
       "algo.pageRank: option damping must be a number from 0 to 1, got -1"},
      {options({{"damping", PropertyValue(std::nan(""))}}),
       "algo.pageRank: option damping must be a number from 0 to 1, got 0.0 / 0.0"},
      {options({{"tolerance", PropertyValue(-0.001)}}),
       "algo.pageRank: option tolerance must be a number of 0 or more, got -0.001"},
      {options({{"iteration", PropertyValue(int64_t{5})}}),
       "algo.pageRank: unknown option iteration (the options are iterations, damping, tolerance)"},
      {{lit(PropertyValue(int64_t{42}))}, "algo.pageRank: argument label must be a string, got 42"},
      {{lit("P"), lit(PropertyValue(true))}, "algo.pageRank: argument type must be a string, got true"},
      {{lit("P"), lit("R"), lit("x")}, "algo.pageRank: argument options must be a map, got 'x'"},
  };
  for (const auto& [args, message] : cases) {
    auto rows = call_read(g.store, "algo.pageRank", args);
    ASSERT_FALSE(rows.has_value()) << message;
    // Equality with a runtime error covers the kind of error as well as its text.
    EXPECT_EQ(rows.error(), ExecutionError::runtime(message));
  }
  // The largest count runs.
  EXPECT_TRUE(call_read(g.store, "algo.pageRank", options({{"iterations", PropertyValue(int64_t{10000})}})));
}

// Rows come highest score first whatever the damping within its bounds
// (outside them it is refused, so no score is NaN).
TEST(AlgoProcedures, PageRankScoresDescend) {
  GraphStore store;
  std::vector<NodeId> nodes;
  for (int i = 0; i < 8; ++i) nodes.push_back(store.create_node("P"));
  // Links (3i + 1) mod 8 to i for i from 0 to 6: 1->0, 4->1, 7->2, 2->3, 5->4, 0->5, 3->6. That
  // makes a cycle 0->5->4->1->0 and a chain 7->2->3->6, so the graph has a node without incoming
  // edges (7) and one without outgoing edges (6).
  for (int i = 0; i + 1 < 8; ++i) connect(store, nodes[(i * 3 + 1) % 8], nodes[i]);
  // Both ends of the permitted range, 0 and 1, are included, as they must be accepted and not just
  // the values between them.
  for (double damping : {0.0, 0.5, 0.85, 1.0}) {
    auto rows = call_read(store, "algo.pageRank", {lit(map_value({{"damping", PropertyValue(damping)}}))});
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 8u);
    for (size_t i = 1; i < rows->size(); ++i) {
      // Ties pass. A NaN on either side would fail, because a comparison with NaN is false.
      EXPECT_GE(float_of((*rows)[i - 1], "score"), float_of((*rows)[i], "score")) << damping << " row " << i;
    }
  }
  // 1e50 is a finite number but above 1, so the range check has to refuse it and the call returns
  // an error instead of rows.
  EXPECT_FALSE(call_read(store, "algo.pageRank", {lit(map_value({{"damping", PropertyValue(1e50)}}))}));
}

// The result mixes two sorts of row under one set of names: row 0 carries total_weight, the rows
// after it carry one tree edge each, and the names that don't apply are bound to null instead of
// being left out. Code that reads a row can thus look up any of the four names.
TEST(AlgoProcedures, MstRowsBindAllFourNames) {
  Triangle g;
  auto weighted = call_read(g.store, "algo.mst", {lit("w")});
  ASSERT_TRUE(weighted.has_value());
  // One total row plus two edges: a tree over three nodes has two, and the edge of weight 3 would
  // close the cycle. The total is 1 + 2 = 3.
  ASSERT_EQ(weighted->size(), 3u);
  const Names all{"source", "target", "total_weight", "weight"};
  for (const Record& row : *weighted) EXPECT_EQ(names_of(row), all);
  EXPECT_EQ(float_of((*weighted)[0], "total_weight"), 3.0);
  EXPECT_TRUE((*weighted)[0].get("source")->is_null());
  EXPECT_TRUE((*weighted)[0].get("weight")->is_null());
  // Tree edges follow the total in rising weight here, 1 before 2.
  EXPECT_EQ(float_of((*weighted)[1], "weight"), 1.0);
  EXPECT_EQ(float_of((*weighted)[2], "weight"), 2.0);
  EXPECT_TRUE((*weighted)[1].get("total_weight")->is_null());
  EXPECT_EQ(node_of((*weighted)[1], "source"), g.n1.value);
  EXPECT_EQ(node_of((*weighted)[1], "target"), g.n2.value);

  auto unweighted = call_read(g.store, "algo.mst");
  ASSERT_TRUE(unweighted.has_value());
  // Without a weight property each edge counts as 1, so the two tree edges add up to 2.
  EXPECT_EQ(float_of((*unweighted)[0], "total_weight"), 2.0);
}

// CALL algo.mst('w') YIELD source, target, weight, total_weight AS total:
// the planner projects the YIELD fields by name over the procedure's rows.
TEST(AlgoProcedures, YieldProjectionOverMstRows) {
  Triangle g;
  // The layout takes the output names in the order of the items. For the last item the two differ:
  // the expression reads total_weight from the procedure's row, and the slot is called total.
  auto layout = std::make_shared<SlotLayout>();
  std::vector<ProjectOperator::Item> items;
  for (const char* field : {"source", "target", "weight"}) {
    items.push_back({Expression::variable(field), field});
    layout->add(field);
  }
  items.push_back({Expression::variable("total_weight"), "total"});
  layout->add("total");
  ProjectOperator project(std::move(items), std::make_unique<AlgoProcedureOperator>("algo.mst", std::vector{lit("w")}),
                          layout);
  const std::vector<Record> rows = drain_rows(project, g.store);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(float_of(rows[0], "total"), 3.0);
  EXPECT_TRUE(rows[0].get("source")->is_null());
  EXPECT_EQ(node_of(rows[1], "source"), g.n1.value);
  // Projection keeps the nulls: an edge row has no total, so total is present but null there.
  EXPECT_TRUE(rows[2].get("total")->is_null());
}

TEST(AlgoProcedures, MaxFlowAndPaths) {
  Triangle g;
  auto flow = call_read(g.store, "algo.maxFlow", {lit(PropertyValue(int64_t(g.n1.value))),
                                                  lit(PropertyValue(int64_t(g.n3.value))), lit("w")});
  ASSERT_TRUE(flow.has_value());
  ASSERT_EQ(flow->size(), 1u);
  EXPECT_EQ(names_of((*flow)[0]), (Names{"max_flow"}));
  EXPECT_EQ(float_of((*flow)[0], "max_flow"), 4.0);  // 3 direct, 1 through n2
  // No node 999 exists, yet this isn't an error: the flow is 0 and the row is still given. A path
  // procedure gives no row when there is no path.
  auto no_sink = call_read(g.store, "algo.maxFlow", {lit(PropertyValue(int64_t{1})), lit(PropertyValue(int64_t{999}))});
  ASSERT_TRUE(no_sink.has_value());
  EXPECT_EQ(float_of((*no_sink)[0], "max_flow"), 0.0);

  auto id = [](NodeId n) { return lit(PropertyValue(static_cast<int64_t>(n.value))); };
  // The path column is an array of integer node ids, not of nodes, so it is compared with plain
  // numbers.
  auto path_of = [](const Record& row) {
    std::vector<int64_t> out;
    for (const PropertyValue& v : row.get("path")->as_property().as_array()) out.push_back(v.as_integer());
    return out;
  };
  // Without a weight the cost is the number of hops: 1 over the direct edge, against 2 through n2.
  // It is still bound as a Float, which float_of requires.
  auto hops = call_read(g.store, "algo.shortestPath", {id(g.n1), id(g.n3)});
  ASSERT_TRUE(hops.has_value());
  ASSERT_EQ(hops->size(), 1u);
  EXPECT_EQ(names_of((*hops)[0]), (Names{"cost", "path"}));
  EXPECT_EQ(path_of((*hops)[0]), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(float_of((*hops)[0], "cost"), 1.0);

  // The weight option turns the cost from 1 hop into a sum of w. Both ways cost 3 here, so this
  // checks the cost and leaves the path open.
  auto weighted = call_read(g.store, "algo.shortestPath", {id(g.n1), id(g.n3), lit(map_value({{"weight_property", "w"}}))});
  ASSERT_TRUE(weighted.has_value());
  EXPECT_EQ(float_of((*weighted)[0], "cost"), 3.0);

  // Source and target being the same node is a found path of one node at cost 0, so there is one
  // row.
  auto same = call_read(g.store, "algo.shortestPath", {id(g.n1), id(g.n1)});
  ASSERT_TRUE(same.has_value());
  ASSERT_EQ(same->size(), 1u);
  EXPECT_EQ(path_of((*same)[0]), (std::vector<int64_t>{1}));
  EXPECT_EQ(float_of((*same)[0], "cost"), 0.0);
  // Edges are followed in their own direction and none leaves n3, so there is no path and the
  // result is empty without an error.
  auto none = call_read(g.store, "algo.shortestPath", {id(g.n3), id(g.n1)});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto dijkstra = call_read(g.store, "algo.weightedPath", {id(g.n1), id(g.n3), lit("w")});
  ASSERT_TRUE(dijkstra.has_value());
  ASSERT_EQ(dijkstra->size(), 1u);
  // The direct edge and the way through n2 tie at 3, and the direct one is expected. A change in
  // how ties are broken shows up here.
  EXPECT_EQ(path_of((*dijkstra)[0]), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(float_of((*dijkstra)[0], "cost"), 3.0);

  auto triangles = call_read(g.store, "algo.triangleCount", {});
  ASSERT_TRUE(triangles.has_value());
  EXPECT_EQ(names_of((*triangles)[0]), (Names{"triangles"}));
  // The edges 1->2, 2->3 and 1->3 don't form a directed cycle but still count as one triangle, so
  // direction is ignored.
  EXPECT_EQ(int_of((*triangles)[0], "triangles"), 1);
  // A label nothing carries: no triangle.
  auto none_labelled = call_read(g.store, "algo.triangleCount", {lit("Nothing")});
  ASSERT_TRUE(none_labelled.has_value());
  EXPECT_EQ(int_of((*none_labelled)[0], "triangles"), 0);
}

TEST(AlgoProcedures, ArgumentErrors) {
  GraphStore store;
  NodeId p = store.create_node("P");
  const Expression one = lit(PropertyValue(int64_t{1}));
  const Expression two = lit(PropertyValue(int64_t{2}));
  // A node bound to x: a node is not its id.
  Record row;
  row.insert("x", Value::node_ref(p));
  // This row is the source of the variable x in the cases. It is handed to every operator below,
  // though just one case reads it.
  auto argument = std::make_shared<ArgumentRow>(ArgumentRow{row});
  struct Case {
    const char* name;
    std::vector<Expression> args;
    ExecutionError error;
  };
  // Each entry has one fault and expects the full message. Several calls name node 2, which the
  // store doesn't hold, and still fail on the faulty argument. Two entries pin the lookup of
  // names: it is case-sensitive, so algo.WCC is unknown. The last one is a writing procedure
  // pulled through next, which is refused before its arguments matter to the result.
  const std::vector<Case> cases = {
      {"algo.maxFlow", {one}, ExecutionError::runtime("algo.maxFlow: argument sink is required (an integer node id)")},
      {"algo.maxFlow", {lit("1"), two},
       ExecutionError::runtime("algo.maxFlow: argument source must be an integer node id, got '1'")},
      {"algo.maxFlow", {one, lit("x")},
       ExecutionError::runtime("algo.maxFlow: argument sink must be an integer node id, got 'x'")},
      {"algo.maxFlow", {one, two, lit(PropertyValue(int64_t{3}))},
       ExecutionError::runtime("algo.maxFlow: argument capacity must be a string, got 3")},
      {"algo.shortestPath", {one, lit(PropertyValue(2.5))},
       ExecutionError::runtime("algo.shortestPath: argument target must be an integer node id, got 2.5")},
      {"algo.shortestPath", {lit(PropertyValue(int64_t{-1})), two},
       ExecutionError::runtime("algo.shortestPath: argument source must be an integer node id, got -1")},
      {"algo.shortestPath", {lit(PropertyValue()), two},
       ExecutionError::runtime("algo.shortestPath: argument source must be an integer node id, got null")},
      {"algo.shortestPath", {Expression::variable("x"), two},
       ExecutionError::runtime("algo.shortestPath: argument source must be an integer node id, got a node")},
      {"algo.shortestPath", {one, two, lit(map_value({{"weight_property", PropertyValue(int64_t{5})}}))},
       ExecutionError::runtime("algo.shortestPath: option weight_property must be a string, got 5")},
      {"algo.shortestPath", {one, two, lit(map_value({{"weight", "w"}}))},
       ExecutionError::runtime("algo.shortestPath: unknown option weight (the options are weight_property)")},
      {"algo.weightedPath", {one, lit("2"), lit("w")},
       ExecutionError::runtime("algo.weightedPath: argument target must be an integer node id, got '2'")},
      {"algo.weightedPath", {one, two, lit(PropertyValue(int64_t{5}))},
       ExecutionError::runtime("algo.weightedPath: argument weight must be a string, got 5")},
      {"algo.wcc", {lit(PropertyValue(int64_t{5})), lit("KNOWS")},
       ExecutionError::runtime("algo.wcc: argument label must be a string, got 5")},
      {"algo.scc", {lit("P"), lit(PropertyValue(PropertyValue::Array{}))},
       ExecutionError::runtime("algo.scc: argument type must be a string, got []")},
      {"algo.mst", {lit(PropertyValue(1.0))},
       ExecutionError::runtime("algo.mst: argument weight must be a string, got 1.0")},
      {"algo.triangleCount", {lit(PropertyValue(int64_t{1}))},
       ExecutionError::runtime("algo.triangleCount: argument label must be a string, got 1")},
      {"algo.louvain", {}, ExecutionError::runtime("Unknown algorithm: algo.louvain")},
      {"algo.WCC", {}, ExecutionError::runtime("Unknown algorithm: algo.WCC")},
      {"algo.or.solve", {lit(map_value({{"label", "P"}, {"property", "x"}}))},
       ExecutionError::runtime("algo.or.solve requires write access (MutQueryExecutor)")},
  };
  for (const Case& c : cases) {
    // The operator is built without complaint for each case, unknown names included; errors come
    // out of the pull in run_procedure.
    AlgoProcedureOperator op(c.name, c.args, nullptr, {}, argument);
    auto rows = run_procedure(op, store);
    ASSERT_FALSE(rows.has_value()) << c.error.to_string();
    EXPECT_EQ(rows.error(), c.error);
  }
  // Null counts as left out where an argument is optional; a whole Float is
  // an id.
  EXPECT_TRUE(call_read(store, "algo.wcc", {lit(PropertyValue()), lit(PropertyValue())}));
  EXPECT_TRUE(call_read(store, "algo.shortestPath", {lit(PropertyValue(1.0)), one, lit(PropertyValue())}));
}

// The arguments are evaluated against the row the operator is given, again
// on each run after a reset.
TEST(AlgoProcedures, ArgumentsReadTheArgumentRow) {
  Triangle g;
  // The test and the operator share this object. Replacing its row later changes what the
  // operator's variables s and t read, with no need for a new operator.
  auto argument = std::make_shared<ArgumentRow>();
  AlgoProcedureOperator op("algo.shortestPath", {Expression::variable("s"), Expression::variable("t")}, nullptr, {},
                           argument);
  auto cost_from = [&](NodeId s, NodeId t) {
    Record row;
    row.insert("s", Value::integer(static_cast<int64_t>(s.value)));
    row.insert("t", Value::integer(static_cast<int64_t>(t.value)));
    argument->row = std::move(row);
    // Reset must come after the new row is in place and before the run: a finished operator stays
    // at its end and would give no rows.
    op.reset();
    auto rows = run_procedure(op, g.store);
    EXPECT_TRUE(rows.has_value());
    // Hop counts are 0 or more, so -1 can stand for "not exactly one row", which is how a missing
    // path shows.
    return rows && rows->size() == 1 ? float_of((*rows)[0], "cost") : -1.0;
  };
  EXPECT_EQ(cost_from(g.n1, g.n3), 1.0);
  EXPECT_EQ(cost_from(g.n1, g.n1), 0.0);
  EXPECT_EQ(cost_from(g.n3, g.n1), -1.0);  // no path: no row
  EXPECT_EQ(cost_from(g.n2, g.n3), 1.0);
}

TEST(AlgoProcedures, ArgumentsAreEvaluated) {
  Triangle g;
  // 0 + 1 and a map built from an expression: what the executor leaves after
  // substituting parameters into the arguments.
  Expression source = Expression::binary(lit(PropertyValue(int64_t{0})), BinaryOperator::Add, lit(PropertyValue(int64_t{1})));
  // The map function takes keys and values in turn, so this yields a map with weight_property set
  // to w. The cost of 3 below proves that it arrived: without the option it would be 1 hop.
  Expression weights = Expression::call(std::string(internal_function::kMap), {lit("weight_property"), lit("w")});
  auto rows = call_read(g.store, "algo.shortestPath", {source, lit(PropertyValue(int64_t{3})), weights});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(float_of((*rows)[0], "cost"), 3.0);
}

TEST(AlgoProcedures, PullProtocol) {
  ThreeNodes g;
  AlgoProcedureOperator op("algo.wcc", {});
  EXPECT_FALSE(op.is_mutating());
  EXPECT_EQ(op.describe(), (PlanDescription{"AlgoProcedure", "algo.wcc", {}}));
  auto first = run_procedure(op, g.store);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), 3u);
  // The end stays.
  auto again = op.next(g.store);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
  // After reset the procedure runs again over the store as it is now.
  g.store.create_node("P");
  // The procedure's rows belong to one run, so a new node needs a reset to be seen: 3 rows before,
  // 4 after.
  op.reset();
  auto second = run_procedure(op, g.store);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->size(), 4u);
  // Batches and the write path give the same rows.
  op.reset();
  // Four rows in batches of at most 3 come as 3 and then 1.
  EXPECT_EQ(drain_batches(op, g.store, 3).sizes, (std::vector<size_t>{3, 1}));
  op.reset();
  // The write pull must also work for a procedure that doesn't mutate, since it may sit in a plan
  // that is run with write access.
  auto mut = run_procedure(op, g.store, &g.store);
  ASSERT_TRUE(mut.has_value());
  EXPECT_EQ(mut->size(), 4u);

  // A failing run keeps nothing and fails again when pulled again.
  AlgoProcedureOperator failing("algo.maxFlow", {lit("x"), lit("y")});
  // Two pulls without a reset between them both fail. The mock operator differs: it fails once and
  // then ends.
  EXPECT_FALSE(failing.next(g.store).has_value());
  EXPECT_FALSE(failing.next(g.store).has_value());

  AlgoProcedureOperator solve("algo.or.solve", {});
  // Known before any pull and without arguments, so a caller can choose the write path from the
  // operator alone.
  EXPECT_TRUE(solve.is_mutating());
  // Building an operator for an unknown name succeeds and returns a real object; the name is
  // refused at the first pull.
  auto planned = make_algo_procedure("algo.nonexistent", {});
  ASSERT_NE(planned, nullptr);
  auto unknown = planned->next(g.store);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), ExecutionError::runtime("Unknown algorithm: algo.nonexistent"));
}

// A random store: nodes labelled P or Q, relationships of types A and B,
// weights w as Floats, Integers, texts or missing.
struct RandomGraph {
  GraphStore store;
  std::vector<NodeId> nodes;
  // The same seed gives the same graph everywhere: the standard fixes the output of mt19937, and
  // the code reduces it with % instead of a distribution, whose results may differ between
  // libraries. Adding or moving a call to rng() changes every later choice.
  explicit RandomGraph(uint32_t seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 40; ++i) nodes.push_back(store.create_node(rng() % 3 == 0 ? "Q" : "P"));
    for (int i = 0; i < 130; ++i) {
      // The two ends are drawn independently, so a node may be linked to itself and a pair of
      // nodes may be linked more than once.
      NodeId a = nodes[rng() % nodes.size()];
      NodeId b = nodes[rng() % nodes.size()];
      EdgeId e = connect(store, a, b, rng() % 2 == 0 ? "A" : "B");
      // About a quarter of the edges each get a Float from 0.0 to 9.9, an Integer from 0 to 9, a
      // text, or no w at all, so weight reading meets values that aren't numbers.
      switch (rng() % 4) {
        case 0: weigh(store, e, PropertyValue(static_cast<double>(rng() % 100) / 10.0)); break;
        case 1: weigh(store, e, PropertyValue(static_cast<int64_t>(rng() % 10))); break;
        case 2: weigh(store, e, PropertyValue("heavy")); break;
        default: break;
      }
    }
    // A few deletions, so that ids have holes.
    (void)store.delete_node("default", nodes[7]);
    (void)store.delete_edge(EdgeId{5});
    // The list must match the store after the deletion: tests pick sources and targets from it and
    // compare its size, now 39, with the number of rows.
    nodes.erase(nodes.begin() + 7);
  }
  // Builds the view that the library functions run on. An empty optional means no filter, or no
  // weight property; the arguments must match those given to the procedure, or the two sides
  // describe different graphs.
  GraphView view(std::optional<std::string_view> label, std::optional<std::string_view> type,
                 std::optional<std::string_view> weight) const {
    return build_graph_view(store, label, type, weight);
  }
};

// Both overloads turn their input into the same map from node id to component number, so the Wcc
// and Scc tests can compare with ==. That demands the same numbers from both sides, not just the
// same grouping.
std::map<uint64_t, int64_t> components_of(const std::vector<Record>& rows) {
  std::map<uint64_t, int64_t> out;
  for (const Record& row : rows) out[node_of(row, "node")] = int_of(row, "componentId");
  return out;
}
std::map<uint64_t, int64_t> components_of(const ComponentsResult& result) {
  std::map<uint64_t, int64_t> out;
  for (const auto& [id, c] : result.node_to_component) out[id.value] = static_cast<int64_t>(c);
  return out;
}

TEST(AlgoProceduresMatchLibrary, Wcc) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    RandomGraph g(seed);
    // Label and type are both set, so this also checks that the two filters reach the view in the
    // right places.
    auto rows = call_read(g.store, "algo.wcc", {lit("P"), lit("A")});
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(components_of(*rows), components_of(weakly_connected_components(g.view("P", "A", std::nullopt))));
  }
}

TEST(AlgoProceduresMatchLibrary, Scc) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    RandomGraph g(seed);
    auto rows = call_read(g.store, "algo.scc");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(components_of(*rows),
              components_of(strongly_connected_components(g.view(std::nullopt, std::nullopt, std::nullopt))));
  }
}

TEST(AlgoProceduresMatchLibrary, PageRank) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    RandomGraph g(seed);
    auto rows = call_read(g.store, "algo.pageRank", {lit("P"), lit("B"), lit(map_value({{"iterations", PropertyValue(int64_t{30})}}))});
    ASSERT_TRUE(rows.has_value());
    // The call sets iterations alone, so the other values here are what the procedure must use by
    // default: damping 0.85, tolerance 0.0001 and dangling nodes distributed. Changing one of
    // those defaults means changing this line too.
    PageRankConfig config{.damping = 0.85, .max_iterations = 30, .tolerance = 0.0001, .distribute_dangling = true};
    auto expected = compute_page_rank(g.view("P", "B", std::nullopt), config);
    ASSERT_EQ(rows->size(), expected.size());
    for (const Record& row : *rows) {
      // Scores are compared exactly, not within a margin, as both sides are meant to run the same
      // computation. at() throws if a row names a node that the library didn't score.
      EXPECT_EQ(float_of(row, "score"), expected.at(NodeId{node_of(row, "node")}));
    }
  }
}

TEST(AlgoProceduresMatchLibrary, Mst) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    RandomGraph g(seed);
    auto rows = call_read(g.store, "algo.mst", {lit("w")});
    ASSERT_TRUE(rows.has_value());
    const MstResult expected = minimum_spanning_tree(g.view(std::nullopt, std::nullopt, "w"));
    // The extra row is the total in row 0, which shifts edge i of the library's result to row i +
    // 1. The order of the edges has to match as well.
    ASSERT_EQ(rows->size(), expected.edges.size() + 1);
    EXPECT_EQ(float_of((*rows)[0], "total_weight"), expected.total_weight);
    for (size_t i = 0; i < expected.edges.size(); ++i) {
      const Record& row = (*rows)[i + 1];
      EXPECT_EQ(node_of(row, "source"), expected.edges[i].from.value);
      EXPECT_EQ(node_of(row, "target"), expected.edges[i].to.value);
      EXPECT_EQ(float_of(row, "weight"), expected.edges[i].weight);
    }
  }
}

TEST(AlgoProceduresMatchLibrary, MaxFlow) {
  RandomGraph g(4);
  const GraphView view = g.view(std::nullopt, std::nullopt, "w");
  // Steps of 5 over 39 nodes give eight pairs of neighbours in the list, from (0, 1) to (35, 36).
  for (size_t i = 0; i + 1 < g.nodes.size(); i += 5) {
    NodeId s = g.nodes[i], t = g.nodes[i + 1];
    auto rows = call_read(g.store, "algo.maxFlow", {lit(PropertyValue(int64_t(s.value))), lit(PropertyValue(int64_t(t.value))), lit("w")});
    ASSERT_TRUE(rows.has_value());
    // The library may return no result for a pair; the procedure reports that as a flow of 0,
    // hence value_or.
    EXPECT_EQ(float_of((*rows)[0], "max_flow"), compute_max_flow(view, s, t).value_or(0.0));
  }
}

// Checks a path result against the library's: no path there must mean no rows here, otherwise one
// row with the same ids and cost. The early return keeps row 0 from being read when there is none.
void expect_path_rows(const EvalResult<std::vector<Record>>& rows, const std::optional<PathResult>& expected) {
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), expected ? 1u : 0u);
  if (!expected) return;
  const PropertyValue::Array& path = (*rows)[0].get("path")->as_property().as_array();
  ASSERT_EQ(path.size(), expected->path.size());
  // Node by node, so among paths of equal cost the procedure must return the very one the library
  // picks.
  for (size_t i = 0; i < path.size(); ++i) EXPECT_EQ(path[i].as_integer(), int64_t(expected->path[i].value));
  EXPECT_EQ(float_of((*rows)[0], "cost"), expected->distance);
}

TEST(AlgoProceduresMatchLibrary, ShortestPath) {
  RandomGraph g(5);
  // Two views, because the option switches the algorithm: without weight_property the rows must
  // match a breadth-first search over the unweighted view, with it Dijkstra over the view weighted
  // by w.
  const GraphView plain = g.view(std::nullopt, std::nullopt, std::nullopt);
  const GraphView weighted = g.view(std::nullopt, std::nullopt, "w");
  for (size_t i = 0; i + 3 < g.nodes.size(); i += 4) {
    NodeId s = g.nodes[i], t = g.nodes[i + 3];
    Expression src = lit(PropertyValue(int64_t(s.value))), tgt = lit(PropertyValue(int64_t(t.value)));
    expect_path_rows(call_read(g.store, "algo.shortestPath", {src, tgt}), bfs_shortest_path(plain, s, t));
    expect_path_rows(call_read(g.store, "algo.shortestPath", {src, tgt, lit(map_value({{"weight_property", "w"}}))}),
                     dijkstra_shortest_path(weighted, s, t));
  }
}

TEST(AlgoProceduresMatchLibrary, WeightedPath) {
  RandomGraph g(6);
  const GraphView weighted = g.view(std::nullopt, std::nullopt, "w");
  for (size_t i = 0; i + 2 < g.nodes.size(); i += 3) {
    NodeId s = g.nodes[i], t = g.nodes[i + 2];
    // The weight is a plain third string here, not an option map, but the expected result is the
    // same as for shortestPath with weight_property.
    expect_path_rows(call_read(g.store, "algo.weightedPath", {lit(PropertyValue(int64_t(s.value))),
                                                              lit(PropertyValue(int64_t(t.value))), lit("w")}),
                     dijkstra_shortest_path(weighted, s, t));
  }
}

TEST(AlgoProceduresMatchLibrary, TriangleCount) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    RandomGraph g(seed);
    auto rows = call_read(g.store, "algo.triangleCount");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(int_of((*rows)[0], "triangles"),
              static_cast<int64_t>(count_triangles(g.view(std::nullopt, std::nullopt, std::nullopt))));
  }
}

// The rows with chosen bindings and node references against the default
// rows (Node copies under the field names): the same nodes and numbers in
// the same order, under the chosen names only; a field bound twice gives
// the same value twice. Pulled in batches, as the executors do.
TEST(AlgoProceduresMatchLibrary, ChosenBindingsGiveTheDefaultRows) {
  // Pairs each procedure with its number column; node is common to all three.
  const std::pair<const char*, const char*> procedures[] = {
      {"algo.wcc", "componentId"}, {"algo.scc", "componentId"}, {"algo.pageRank", "score"}};
  for (uint32_t seed : {1u, 2u, 3u}) {
    RandomGraph g(seed);
    for (const auto& [name, field] : procedures) {
      SCOPED_TRACE(name);
      auto expected = call_read(g.store, name);
      ASSERT_TRUE(expected.has_value());
      // Each binding is a field of the procedure followed by the name it gets in the row. The
      // number is bound as both a and b to show that one field can fill two slots. The struct is
      // built anew in each round because it is moved into the operator.
      AlgoProcedureOutput output{.bindings = std::vector<std::pair<std::string, std::string>>{
                                     {"node", "n"}, {field, "a"}, {field, "b"}},
                                 .node_references = true};
      AlgoProcedureOperator op(name, {}, nullptr, std::move(output));
      // Batches of 7 don't divide the 39 rows evenly: five full ones and a last one of 4, so both
      // batch boundaries and a short end are covered.
      const std::vector<Record> rows = drain_batches(op, g.store, 7).rows;
      ASSERT_EQ(rows.size(), expected->size());
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(names_of(rows[i]), (Names{"a", "b", "n"}));
        EXPECT_EQ(rows[i].get("n")->kind(), Value::Kind::NodeRef);
        // Rows are matched by position, so choosing bindings may not change the order. node_of
        // reads the id from a NodeRef on one side and a Node on the other.
        EXPECT_EQ(node_of(rows[i], "n"), node_of((*expected)[i], "node"));
        EXPECT_TRUE(Value::eq(*rows[i].get("a"), *(*expected)[i].get(field)));
        EXPECT_TRUE(Value::eq(*rows[i].get("b"), *(*expected)[i].get(field)));
      }
    }
  }
}

// Without a label the view holds the nodes in ascending id order, and rows
// that tie keep that order: the nodes of one component, and every node when
// no PageRank iteration runs (all scores 1/n). Numbers alone: no node is
// bound.
TEST(AlgoProcedures, TiesKeepTheViewOrder) {
  RandomGraph g(4);
  AlgoProcedureOperator op("algo.wcc", {}, nullptr,
                           {.bindings = std::vector<std::pair<std::string, std::string>>{{"componentId", "c"}}});
  const std::vector<Record> numbers = drain_rows(op, g.store);
  // Leaving node out of the bindings must not merge or drop rows: there is still one per node,
  // even where neighbours show the same number.
  ASSERT_EQ(numbers.size(), g.nodes.size());
  for (const Record& row : numbers) EXPECT_EQ(names_of(row), (Names{"c"}));
  auto rows = call_read(g.store, "algo.wcc");
  ASSERT_TRUE(rows.has_value());
  for (size_t i = 1; i < rows->size(); ++i) {
    // Ids rise only within a component. Where a new component begins, the next row may hold a
    // smaller id, so that pair is skipped.
    if (int_of((*rows)[i - 1], "componentId") != int_of((*rows)[i], "componentId")) continue;
    EXPECT_LT(node_of((*rows)[i - 1], "node"), node_of((*rows)[i], "node"));
  }
  auto ranks = call_read(g.store, "algo.pageRank", {lit(map_value({{"iterations", PropertyValue(int64_t{0})}}))});
  ASSERT_TRUE(ranks.has_value());
  ASSERT_EQ(ranks->size(), g.nodes.size());
  for (size_t i = 1; i < ranks->size(); ++i) {
    // With all scores equal, sorting by score has nothing to reorder, and the whole result must
    // keep the ascending ids. The sort must therefore be stable or break ties by view order.
    EXPECT_LT(node_of((*ranks)[i - 1], "node"), node_of((*ranks)[i], "node"));
  }
}

// The few-row procedures bind their chosen fields only, under the chosen
// names.
TEST(AlgoProcedures, FewRowProceduresBindTheChosenNames) {
  Triangle g;
  // Binding total_weight alone keeps all three rows. The two edge rows are not filtered out; their
  // t is null.
  AlgoProcedureOperator mst("algo.mst", {lit("w")}, nullptr,
                            {.bindings = std::vector<std::pair<std::string, std::string>>{{"total_weight", "t"}}});
  const std::vector<Record> rows = drain_rows(mst, g.store);
  ASSERT_EQ(rows.size(), 3u);
  for (const Record& row : rows) EXPECT_EQ(names_of(row), (Names{"t"}));
  EXPECT_EQ(float_of(rows[0], "t"), 3.0);
  EXPECT_TRUE(rows[1].get("t")->is_null());
  // Only cost is asked for, so the path column must be absent, not null. The value is the 1 hop of
  // the direct edge from 1 to 3.
  AlgoProcedureOperator path("algo.shortestPath", {lit(PropertyValue(int64_t{1})), lit(PropertyValue(int64_t{3}))},
                             nullptr, {.bindings = std::vector<std::pair<std::string, std::string>>{{"cost", "hops"}}});
  const std::vector<Record> found = drain_rows(path, g.store);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(names_of(found[0]), (Names{"hops"}));
  EXPECT_EQ(float_of(found[0], "hops"), 1.0);
}

}  // namespace
}  // namespace kestravel::testing
