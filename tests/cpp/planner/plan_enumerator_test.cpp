// The cost-based MATCH planner: query graphs, candidate growth, filter
// placement, the cost model and the conversion into operators.
#include <gtest/gtest.h>

#include "graph/catalog.h"
#include "graph/store.h"
#include "index/manager.h"
#include "match_test_support.h"
#include "query/planner/logical_plan.h"
#include "query/planner/match_start.h"
#include "query/planner/plan_enumerator.h"
#include "query/parser/expression_text.h"

namespace kestravel::testing {
namespace {

using Dir = RelationshipDirection;
using LP = LogicalPlan;

// The arrow is read from the first name to the second, so an Expand from a over a relationship
// that runs from b to a prints as a<-b.
std::string dir_text(Dir d) { return d == Dir::Outgoing ? "->" : d == Dir::Incoming ? "<-" : "--"; }

// The first type gets a colon and later ones a bar: {KNOWS, LIKES} gives :KNOWS|LIKES. An empty
// list gives no text at all.
std::string types_text(const std::vector<std::string>& types) {
  std::string out;
  for (const std::string& t : types) out += (out.empty() ? ":" : "|") + t;
  return out;
}

// A plan in one line, children in parentheses.
std::string text(const LogicalPlan& plan) {
  // Relationship variables and join keys are left out of the text, so two plans that differ only
  // there read alike.
  if (const auto* s = plan.as<LP::NodeScan>()) return "Scan(" + s->variable + (s->label ? ":" + *s->label : "") + ")";
  if (const auto* s = plan.as<LP::LabelScan>()) return "LabelScan(" + s->variable + ":" + s->label + ")";
  if (const auto* e = plan.as<LP::Expand>()) {
    return "Expand(" + e->from + dir_text(e->direction) + e->to + types_text(e->types) + ", " + text(*e->child) + ")";
  }
  if (const auto* e = plan.as<LP::ExpandInto>()) {
    return "Into(" + e->from + dir_text(e->direction) + e->to + types_text(e->types) + ", " + text(*e->child) + ")";
  }
  if (const auto* f = plan.as<LP::Filter>()) {
    return "Filter(" + expression_to_string(f->predicate) + ", " + text(*f->child) + ")";
  }
  if (const auto* j = plan.as<LP::HashJoin>()) return "Join(" + text(*j->left) + ", " + text(*j->right) + ")";
  // The last kind is not asked for but taken: std::get throws if the plan holds a kind not handled
  // above, so a new kind needs its own branch before this line.
  const auto& j = std::get<LP::CartesianProduct>(plan.node);
  return "Product(" + text(*j.left) + ", " + text(*j.right) + ")";
}

LogicalPlanPtr scan(std::string v, std::optional<std::string> label = std::nullopt) {
  return LP::make(LP::NodeScan{std::move(v), std::move(label)});
}
LogicalPlanPtr expand(std::string from, std::string to, LogicalPlanPtr child, std::vector<std::string> types = {},
                      Dir d = Dir::Outgoing, std::optional<std::string> edge = std::nullopt) {
  return LP::make(LP::Expand{{std::move(from), std::move(to), std::move(types), std::move(edge), std::move(child), d}});
}
LogicalPlanPtr filter(const std::string& predicate, LogicalPlanPtr child) {
  return LP::make(LP::Filter{parse_predicate(predicate), std::move(child)});
}

// The candidates of a statement's MATCH, as "cost text" lines.
std::vector<std::string> candidates(const std::string& query, const GraphCatalog& catalog, uint64_t max = 64) {
  // m has to outlive the enumeration, because the WHERE condition is passed on as a pointer into
  // it.
  ParsedMatch m = parse_match(query);
  QueryGraph graph = build_query_graph(m.clause.patterns);
  std::vector<std::string> out;
  // Without a WHERE the condition is null; the conditions written inside the patterns travel in
  // the graph instead.
  auto plans = enumerate_plans(graph, m.where ? &*m.where : nullptr, catalog, max);
  EXPECT_TRUE(plans.has_value()) << query;
  // EXPECT_TRUE records a failure but goes on, so this return keeps the loop from reading a
  // missing result.
  if (!plans) return out;
  for (const CandidatePlan& c : *plans) {
    // Stream formatting drops trailing zeros, so a cost of 1.0 reads as 1 in the expected texts.
    std::ostringstream cost;
    cost << c.cost;
    out.push_back(cost.str() + " " + text(*c.plan));
  }
  return out;
}

// 100 Person nodes and a (Person, KNOWS, Person) triple of average
// out-degree 3.0 and in-degree 2.0.
void person_catalog(GraphCatalog& catalog) {
  std::vector<Label> person{Label("Person")};
  for (int i = 0; i < 100; ++i) catalog.record_label_added("Person");
  // Two sources with three targets each make 6 relationships: 6 / 2 = 3.0 out and 6 / 3 = 2.0 in.
  // The averages are over the nodes that have such a relationship, not over all 100.
  for (uint64_t s = 1; s <= 2; ++s) {
    for (uint64_t t = 1; t <= 3; ++t) catalog.record_edge_created(NodeId{s}, person, "KNOWS", NodeId{10 + t}, person);
  }
}

TEST(LogicalPlanCost, CatalogExamples) {
  GraphCatalog catalog;
  person_catalog(catalog);
  // A fresh scan for each use, since a plan takes its child by move.
  auto person = [] { return scan("a", "Person"); };
  struct Case {
    LogicalPlanPtr plan;
    double cost;
  };
  // A typed Expand multiplies its child's cost by the sum of the types' average degrees in its
  // direction: 100 * 3 = 300 for KNOWS, and 100 * (3 + 1) = 400 with the unrecorded LIKES. Without
  // types the factor is 2. A Filter halves, a LabelScan costs a tenth of the label's count, and an
  // ExpandInto a tenth of its child. HashJoin adds its sides, 100 + 1, while CartesianProduct
  // multiplies them, 100 * (1 * 2).
  Case cases[] = {
      {person(), 100.0},
      {expand("a", "b", person(), {"KNOWS"}), 300.0},
      {expand("a", "b", person(), {"KNOWS"}, Dir::Incoming), 200.0},
      {expand("a", "b", person(), {"KNOWS", "LIKES"}), 400.0},
      {filter("a.x = 1", expand("a", "b", person(), {"KNOWS"})), 150.0},
      {expand("a", "b", person()), 200.0},
      {scan("a"), 100.0},
      {scan("a", "Never"), 1.0},
      {LP::make(LP::LabelScan{"a", "Person"}), 10.0},
      {LP::make(LP::ExpandInto{{"a", "b", {"KNOWS", "LIKES"}, std::nullopt, person(), Dir::Outgoing}}), 10.0},
      {LP::make(LP::HashJoin{{"a"}, person(), scan("b", "Never")}), 101.0},
      {LP::make(LP::CartesianProduct{person(), expand("a", "b", scan("a", "Never"))}), 200.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(estimate_cost(*c.plan, catalog), c.cost) << text(*c.plan);
}

// With nothing recorded a scan still costs 1, so the costs above it do not collapse to 0, and each
// unknown type counts as degree 1: 1 * (1 + 1 + 1) = 3.
TEST(LogicalPlanCost, EmptyCatalogAndDegreeFloor) {
  GraphCatalog empty;
  EXPECT_DOUBLE_EQ(estimate_cost(*scan("a", "Person"), empty), 1.0);
  EXPECT_DOUBLE_EQ(estimate_cost(*scan("a"), empty), 1.0);
  EXPECT_DOUBLE_EQ(estimate_cost(*expand("a", "b", scan("a"), {"R", "S", "T"}), empty), 3.0);

}

TEST(LogicalPlan, BoundVariablesAndLabels) {
  LogicalPlanPtr plan = filter("a.x = 1", expand("a", "b", scan("a", "Person"), {}, Dir::Outgoing, "r"));
  // An Expand binds its far node and, if it has one, its relationship variable, on top of what its
  // child binds.
  EXPECT_EQ(bound_variables(*plan), (VariableSet{"a", "b", "r"}));
  EXPECT_EQ(find_variable_label(*plan, "a"), "Person");
  // Being bound does not imply a label: b is reached by the Expand, which carries none.
  EXPECT_EQ(find_variable_label(*plan, "b"), std::nullopt);
  LogicalPlanPtr product = LP::make(LP::CartesianProduct{scan("a"), scan("c", "City")});
  // c is on the right side, so the search has to go on after the left side finds nothing.
  EXPECT_EQ(find_variable_label(*product, "c"), "City");
}

// A filter sinks below an Expand only when the Expand's child already binds its variables. It
// moves one level: in the fourth case it stops between the two Expands, though Scan(a) alone binds
// a. A filter without variables stays on top, and an ExpandInto is not crossed.
TEST(LogicalPlanRewrite, FilterPlacement) {
  struct Case {
    LogicalPlanPtr plan;
    std::string expected;
  };
  Case cases[] = {
      {filter("a.x = 1", expand("a", "b", scan("a"))), "Expand(a->b, Filter(a.x = Integer(1), Scan(a)))"},
      {filter("b.x = 1", expand("a", "b", scan("a"))), "Filter(b.x = Integer(1), Expand(a->b, Scan(a)))"},
      {filter("r.w = 1", expand("a", "b", scan("a"), {}, Dir::Outgoing, "r")),
       "Filter(r.w = Integer(1), Expand(a->b, Scan(a)))"},
      {filter("a.x = 1", expand("a", "b", expand("a", "c", scan("a")))),
       "Expand(a->b, Filter(a.x = Integer(1), Expand(a->c, Scan(a))))"},
      {filter("1 = 1", expand("a", "b", scan("a"))), "Filter(Integer(1) = Integer(1), Expand(a->b, Scan(a)))"},
      {filter("a.x = 1",
              LP::make(LP::ExpandInto{{"a", "b", {}, std::nullopt, expand("a", "b", scan("a")), Dir::Outgoing}})),
       "Filter(a.x = Integer(1), Into(a->b, Expand(a->b, Scan(a))))"},
  };
  // The plan is moved out of its case, hence the non-const reference.
  for (Case& c : cases) EXPECT_EQ(text(*place_filters(std::move(c.plan))), c.expected);
}

TEST(LogicalPlanRewrite, ExpandIntoWhenBothEndsAreBound) {
  // The child already binds a and b, so the outer Expand reaches no new node and is rewritten with
  // its type and direction kept. The inner one stays, as Scan(a) does not bind b.
  LogicalPlanPtr both = expand("a", "b", expand("a", "b", scan("a"), {"R"}), {"S"}, Dir::Incoming, "r");
  EXPECT_EQ(text(*rewrite_expand_into(std::move(both))), "Into(a<-b:S, Expand(a->b:R, Scan(a)))");
  // c is new to the outer step and b to the inner one, so neither changes.
  LogicalPlanPtr fresh = expand("a", "c", expand("a", "b", scan("a")));
  EXPECT_EQ(text(*rewrite_expand_into(std::move(fresh))), "Expand(a->c, Expand(a->b, Scan(a)))");
}

TEST(QueryGraphBuild, EdgesNodesAndPatternConditions) {
  ParsedMatch m = parse_match("MATCH (a)<-[r:KNOWS]-(b {x: 1})-[:R|S]-(), (a:Person:Admin) RETURN 1");
  QueryGraph g = build_query_graph(m.clause.patterns);
  ASSERT_EQ(g.edges.size(), 2u);
  // A relationship written with a left arrow is turned round, so from holds its source.
  EXPECT_EQ(g.edges[0].from, "b");
  EXPECT_EQ(g.edges[0].to, "a");
  EXPECT_EQ(g.edges[0].variable, "r");
  EXPECT_EQ(g.edges[1].from, "b");
  // Unnamed parts get generated names so that conditions and plans can refer to them. The
  // relationship's number is its position among the edges: 1 here, because r is edge 0.
  EXPECT_EQ(g.edges[1].to, "_anon_0");
  EXPECT_EQ(g.edges[1].variable, "__anon_edge_1");
  EXPECT_EQ(g.edges[1].direction, Dir::Both);
  // Nodes are kept once, in order of first mention: a, b, _anon_0. The second mention of a adds no
  // node.
  ASSERT_EQ(g.nodes.size(), 3u);
  EXPECT_TRUE(g.nodes[0].labels.empty());  // a's first pattern has no label
  EXPECT_FALSE(g.nodes[2].named);
  std::vector<std::string> conditions;
  for (const Expression& c : g.pattern_conjuncts) conditions.push_back(expression_to_string(c));
  // Property maps, the distinctness of relationships and the labels of a repeated node all become
  // ordinary conditions. The test on r is added even though KNOWS and R|S share no type.
  EXPECT_EQ(conditions, (std::vector<std::string>{"b.x = Integer(1)", "r <> __anon_edge_1",
                                                  "a:Person:Admin"}));
}

TEST(Enumeration, WorkedTriangle) {
  GraphCatalog catalog;
  // Each node gives one start. From a, with an empty catalog, the scan costs 1, the two untyped
  // Expands raise it to 2 and 4, the first uniqueness filter halves it to 2, Into makes 0.2, and
  // the last two filters 0.1 and 0.05.
  auto plans = candidates("MATCH (a)-->(b)-->(c)-->(a) RETURN 1", catalog);
  ASSERT_EQ(plans.size(), 3u);
  // Equal costs keep start-name order; the uniqueness tests sit where both
  // relationships are bound.
  EXPECT_EQ(plans[0],
            "0.05 Filter(__anon_edge_1 <> __anon_edge_2, Filter(__anon_edge_0 <> __anon_edge_1, Into(b->c, "
            "Filter(__anon_edge_0 <> __anon_edge_2, Expand(a<-c, Expand(a->b, Scan(a)))))))");
  EXPECT_EQ(plans[1].substr(0, 5), "0.05 ");
  EXPECT_NE(plans[1].find("Scan(b)"), std::string::npos);
}

TEST(Enumeration, DirectionsFollowTheBoundEnd) {
  GraphCatalog catalog;
  // The one relationship runs from b to a, so the start at a walks it backwards and the start at b
  // forwards.
  auto plans = candidates("MATCH (a)<-[r:KNOWS]-(b) RETURN 1", catalog);
  EXPECT_EQ(plans, (std::vector<std::string>{"1 Expand(a<-b:KNOWS, Scan(a))", "1 Expand(b->a:KNOWS, Scan(b))"}));
  EXPECT_EQ(candidates("MATCH (a)-[:R]-(b) RETURN 1", catalog)[0], "1 Expand(a--b:R, Scan(a))");
}

TEST(Enumeration, ConjunctPlacementOrder) {
  GraphCatalog catalog;
  // Conditions are placed as soon as their variables are bound, and those ready together keep
  // their WHERE order from the inside out: a.x and a.z on the scan, b.y after the Expand, the
  // constant last. The cost runs 1, 0.5, 0.25, then 0.5 after the Expand, 0.25 and 0.125.
  auto plans = candidates("MATCH (a)-->(b) WHERE 1 = 1 AND b.y = 2 AND a.x = 1 AND a.z = 3 RETURN 1", catalog, 1);
  EXPECT_EQ(plans, (std::vector<std::string>{
                       "0.125 Filter(Integer(1) = Integer(1), Filter(b.y = Integer(2), Expand(a->b, "
                       "Filter(a.z = Integer(3), Filter(a.x = Integer(1), Scan(a))))))"}));
}

TEST(Enumeration, SelectiveLabelStartsTheCheapestPlan) {
  GraphStore store;
  for (int i = 0; i < 200; ++i) store.create_node("Person");
  for (int i = 0; i < 5; ++i) store.create_node("City");
  // No LIVES_IN relationship exists, so its degree counts as 1. Starting at c costs 5 * 1 * 0.5 =
  // 2.5, starting at p 200 * 1 * 0.5 = 100.
  auto plans = candidates("MATCH (p:Person)-[:LIVES_IN]->(c:City) RETURN 1", store.catalog());
  ASSERT_EQ(plans.size(), 2u);
  // The label of the far end is tested by a filter.
  EXPECT_EQ(plans[0], "2.5 Filter(p:Person, Expand(c<-p:LIVES_IN, Scan(c:City)))");
  EXPECT_EQ(plans[1], "100 Filter(c:City, Expand(p->c:LIVES_IN, Scan(p:Person)))");
}

TEST(Enumeration, DisconnectedPartsJoinByProductAndGrow) {
  GraphCatalog catalog;
  // The second part enters as a bare scan of c and grows above the product, so a.x = c.x is tested
  // before the step to d. The cost is 2 * 1 = 2 for the product, 1 after the filter, 2 after the
  // Expand and 1 at the top.
  auto plans = candidates("MATCH (a)-->(b), (c)-->(d) WHERE a.x = c.x RETURN 1", catalog, 1);
  // The relationships of the two parts are distinct too.
  EXPECT_EQ(plans, (std::vector<std::string>{"1 Filter(__anon_edge_0 <> __anon_edge_1, Expand(c->d, Filter(a.x = c.x, "
                                             "Product(Expand(a->b, Scan(a)), Scan(c)))))"}));
}

TEST(Enumeration, CandidateLimits) {
  GraphCatalog catalog;
  // Only a named node can start a plan. Having none is a success with an empty list, not an error,
  // and so is a limit of 0.
  EXPECT_TRUE(candidates("MATCH ()-[r]->() RETURN 1", catalog).empty());
  EXPECT_TRUE(candidates("MATCH (a)-->(b) RETURN 1", catalog, 0).empty());
  std::string many = "MATCH (v00)";
  // Zero padding makes name order equal number order, v00 to v69, so a limit of 64 is used up at
  // v63.
  for (int i = 1; i < 70; ++i) many += ", (v" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ")";
  auto plans = candidates(many + " RETURN 1", catalog);
  ASSERT_EQ(plans.size(), 64u);
  // The last candidate starts at v63; v64 and later start none.
  EXPECT_NE(plans.back().find("Product(Scan(v63), Scan(v00))"), std::string::npos);
  // The start is the left side of the innermost product, so this text would appear only if v64 had
  // started a plan.
  for (const std::string& plan : plans) EXPECT_EQ(plan.find("Product(Scan(v64)"), std::string::npos);
}

// plan_match with the cost-based setting.
std::string cost_based_plan(const std::string& query, const GraphStore& store) {
  ParsedMatch m = parse_match(query);
  auto plan = plan_match(Planner{64, true}, m.clause, m.where ? &*m.where : nullptr, store, nullptr);
  // The error comes back as text, so a failed plan shows up in the caller's comparison.
  if (!plan) return plan.error().to_string();
  return render((*plan)->describe());
}

TEST(CostBasedMatch, ErrorsAndFallback) {
  GraphStore store;
  // Enumerated alone, a clause without a named node has no candidate; in a
  // statement its anonymous nodes are named first.
  auto unnamed = plan_match_cost_based(Planner{64, true}, parse_match("MATCH ()-[r]->() RETURN 1").clause, nullptr,
                                       store, nullptr);
  ASSERT_FALSE(unnamed.has_value());
  EXPECT_EQ(unnamed.error().to_string(), "Planning error: No valid plans enumerated");
  EXPECT_EQ(cost_based_plan("MATCH ()-[r]->() RETURN 1", store),
            "Expand((_anon_0)-[:*]->(_anon_1))\n"
            "  NodeScan(var=_anon_0, all labels)\n");
  MatchClause empty;
  auto plan = plan_match(Planner{64, true}, empty, nullptr, store, nullptr);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().to_string(), "Planning error: Match pattern has no paths");
  // What the enumeration does not plan is left to the heuristic planner.
  std::string long_chain = "MATCH (a)";
  // This makes 33 relationships, one more than the enumeration takes.
  for (int i = 0; i < 33; ++i) long_chain += "-->()";
  // In order: a variable-length relationship, a named path, one relationship variable used twice,
  // and the overlong chain. Each has to give the same plan as plan_of.
  for (const std::string& query : {std::string("MATCH (a)-[*1..2]->(b) RETURN 1"),
                                   std::string("MATCH p = (a)-->(b) RETURN 1"),
                                   std::string("MATCH (a)-[r]->(b)-[r]->(c) RETURN 1"), long_chain + " RETURN 1"}) {
    EXPECT_FALSE(enumerable(parse_match(query).clause)) << query;
    EXPECT_EQ(cost_based_plan(query, store), plan_of(query, store)) << query;
  }
  // Cutting the last five characters removes one step and leaves 32 relationships, which is still
  // accepted.
  EXPECT_TRUE(enumerable(parse_match(long_chain.substr(0, long_chain.size() - 5) + " RETURN 1").clause));
}

TEST(CostBasedMatch, ConvertsTheCheapestCandidate) {
  GraphStore store;
  for (int i = 0; i < 20; ++i) store.create_node("Person");
  store.create_node("City");
  // Starting at c costs 1 * 1 * 0.5 = 0.5 and starting at p 20 * 1 * 0.5 = 10, so the single City
  // is scanned and p's label is left to a filter.
  EXPECT_EQ(cost_based_plan("MATCH (p:Person)-[r:LIVES_IN]->(c:City) RETURN 1", store),
            "Filter(p:Person)\n"
            "  Expand((c)<-[:LIVES_IN]-(p))\n"
            "    NodeScan(var=c, labels=[City])\n");
  // A relationship back to a bound node is one row per relationship.
  EXPECT_EQ(cost_based_plan("MATCH (a:City)-[r]->(a) RETURN 1", store),
            "ExpandInto((a)-[:*]->(a))\n"
            "  NodeScan(var=a, labels=[City])\n");
}

TEST(CostBasedMatch, IndexedComparisonOnTheStartBecomesAnIndexScan) {
  GraphStore store;
  store.property_indexes()->create_index("Person", "name");
  for (int i = 0; i < 20; ++i) store.create_node("Person");
  for (int i = 0; i < 100; ++i) store.create_node("City");
  // By the catalog, starting at p costs 20 * 0.5 * 1 * 0.5 = 5 and starting at c 100 * 1 * 0.5 *
  // 0.5 = 25. With p first, its name condition sits right on the scan, and the index scan replaces
  // both.
  std::string plan = cost_based_plan("MATCH (p:Person)-[:LIVES_IN]->(c:City) WHERE p.name = 'Ann' RETURN 1", store);
  EXPECT_EQ(plan,
            "Filter(c:City)\n"
            "  Expand((p)-[:LIVES_IN]->(c))\n"
            "    IndexScan(var=p, Person.name = String(\"Ann\"))\n");
}

}  // namespace
}  // namespace kestravel::testing
