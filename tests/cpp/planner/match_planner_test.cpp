// The MATCH planner's operator trees for query texts, its refusals, and the
// rows its plans give on small graphs.
#include <gtest/gtest.h>

#include <set>

#include "graph/store.h"
#include "index/manager.h"
#include "match_test_support.h"
#include "vector/manager.h"

namespace kestravel::testing {
namespace {

// Three Person nodes and one City node; property indexes as a case asks.
void add_people(GraphStore& store, const std::vector<std::pair<std::string, std::string>>& indexes) {
  for (int i = 0; i < 3; ++i) store.create_node("Person");
  store.create_node("City");
  for (const auto& [label, key] : indexes) store.property_indexes()->create_index(label, key);
}

struct RowsCase {
  std::string query;
  std::vector<std::string> columns;
  std::vector<std::string> rows;
};

struct TreeCase {
  std::string query;
  std::vector<std::pair<std::string, std::string>> indexes;
  std::string tree;
};

TEST(MatchPlan, OperatorTrees) {
  const std::vector<TreeCase> cases = {
      {"MATCH (a:Person {name: 'Ann'})-[:KNOWS]->(b) WHERE b.age > 30 RETURN a",
       {},
       "Filter(b.age > Integer(30))\n"
       "  Expand((a)-[:KNOWS]->(b))\n"
       "    Filter(a.name = String(\"Ann\"))\n"
       "      NodeScan(var=a, labels=[Person])\n"},
      {"MATCH (a:Person {name: 'Ann'})-[:KNOWS]->(b) WHERE b.age > 30 RETURN a",
       {{"Person", "name"}},
       "Filter(b.age > Integer(30))\n"
       "  Expand((a)-[:KNOWS]->(b))\n"
       "    IndexScan(var=a, Person.name = String(\"Ann\"))\n"},
      // The rarer first label is planned first.
      {"MATCH (a:Person), (b:City) RETURN a",
       {},
       "CartesianProduct()\n"
       "  NodeScan(var=b, labels=[City])\n"
       "  NodeScan(var=a, labels=[Person])\n"},
      {"MATCH (a), (b) RETURN a",
       {},
       "CartesianProduct()\n"
       "  NodeScan(var=a, all labels)\n"
       "  NodeScan(var=b, all labels)\n"},
      // An unknown label costs the total node count, not nothing.
      {"MATCH (a:Ghost), (b:City) RETURN a",
       {},
       "CartesianProduct()\n"
       "  NodeScan(var=a, labels=[Ghost])\n"
       "  NodeScan(var=b, labels=[City])\n"},
      {"MATCH (a)-->(b), (b)-->(c) RETURN a",
       {},
       "DistinctRelationships(__anon_edge_1 differs from 1 earlier)\n"
       "  Expand((b)-[:*]->(c))\n"
       "    Expand((a)-[:*]->(b))\n"
       "      NodeScan(var=a, all labels)\n"},
      // Patterns sharing nodes grow one plan; a relationship between two
      // bound nodes expands into the bound end.
      {"MATCH (a)-[r]->(b), (a)-[s]->(b) RETURN a",
       {},
       "DistinctRelationships(s differs from 1 earlier)\n"
       "  ExpandInto((a)-[:*]->(b))\n"
       "    Expand((a)-[:*]->(b))\n"
       "      NodeScan(var=a, all labels)\n"},
      {"MATCH (a), (b) WHERE a.x = b.x RETURN a",
       {},
       "ValueHashJoin(a.x = b.x)\n"
       "  NodeScan(var=a, all labels)\n"
       "  NodeScan(var=b, all labels)\n"},
      {"MATCH (a), (b) WHERE 1 = 1 RETURN a",
       {},
       "CartesianProduct()\n"
       "  Filter(Integer(1) = Integer(1))\n"
       "    NodeScan(var=a, all labels)\n"
       "  NodeScan(var=b, all labels)\n"},
      // What a CASE or a list predicate reads places it.
      {"MATCH (a), (b) WHERE CASE WHEN b.x = 1 THEN true END RETURN a",
       {},
       "CartesianProduct()\n"
       "  NodeScan(var=a, all labels)\n"
       "  Filter(...)\n"
       "    NodeScan(var=b, all labels)\n"},
      {"MATCH (a)-[:R]->(b) WHERE any(x IN a.l WHERE x = b.k) AND all(y IN a.l WHERE y > 0) RETURN a",
       {},
       "Filter(...)\n"
       "  Expand((a)-[:R]->(b))\n"
       "    Filter(...)\n"
       "      NodeScan(var=a, all labels)\n"},
      // A path variable is bound by no single pattern's names.
      {"MATCH p = (a)-->(b) WHERE length(p) > 0 RETURN a",
       {},
       "Filter(length(p) > Integer(0))\n"
       "  BindPath(p = a, __anon_edge_0, b)\n"
       "    Expand((a)-[:*]->(b))\n"
       "      NodeScan(var=a, all labels)\n"},
      // The literal may stand on either side of the equality.
      {"MATCH (n:Person) WHERE 'Ann' = n.name RETURN n",
       {{"Person", "name"}},
       "IndexScan(var=n, Person.name = String(\"Ann\"))\n"},
      {"MATCH (n:Person) WHERE n.age <> 3 RETURN n",
       {{"Person", "age"}},
       "Filter(n.age <> Integer(3))\n"
       "  NodeScan(var=n, labels=[Person])\n"},
      // The index of B checks B; A is tested on top.
      {"MATCH (n:A:B) WHERE n.x = 1 RETURN n",
       {{"B", "x"}},
       "Filter(n:A)\n"
       "  IndexScan(var=n, B.x = Integer(1))\n"},
      {"MATCH (n:P {name: 'x'}) WHERE n.age > 3 RETURN n",
       {{"P", "name"}, {"P", "age"}},
       "Filter(n.name = String(\"x\"))\n"
       "  IndexScan(var=n, P.age > Integer(3))\n"},
      {"MATCH (n) WHERE n.x = 1 RETURN n",
       {{"Person", "x"}},
       "Filter(n.x = Integer(1))\n"
       "  NodeScan(var=n, all labels)\n"},
      {"MATCH () RETURN 1", {}, "NodeScan(var=_anon_0, all labels)\n"},
      {"MATCH (a)-[:KNOWS*]->(b) RETURN a",
       {},
       "VarLengthExpand(a→b *1..)\n"
       "  NodeScan(var=a, all labels)\n"},
      {"MATCH (a)-[*..3]->(b) RETURN a",
       {},
       "VarLengthExpand(a→b *1..3)\n"
       "  NodeScan(var=a, all labels)\n"},
      {"MATCH (a)-[*2..]->(b) RETURN a",
       {},
       "VarLengthExpand(a→b *2..)\n"
       "  NodeScan(var=a, all labels)\n"},
      {"MATCH (a)-->(b)-->(c) RETURN a",
       {},
       "DistinctRelationships(__anon_edge_1 differs from 1 earlier)\n"
       "  Expand((b)-[:*]->(c))\n"
       "    Expand((a)-[:*]->(b))\n"
       "      NodeScan(var=a, all labels)\n"},
      // A single relationship is kept out of a variable-length step's list
      // (both may be any relationship).
      {"MATCH (a)-[r]->(b)-[*]->(c) RETURN a",
       {},
       "DistinctRelationships(__anon_edge_0 differs from 1 earlier)\n"
       "  VarLengthExpand(b→c *1..)\n"
       "    Expand((a)-[:*]->(b))\n"
       "      NodeScan(var=a, all labels)\n"},
      {"MATCH (a)-[r]->(b)-[r]->(c) RETURN a",
       {},
       "DistinctRelationships(r differs from 1 earlier)\n"
       "  Expand((b)-[:*]->(c))\n"
       "    Expand((a)-[:*]->(b))\n"
       "      NodeScan(var=a, all labels)\n"},
      {"MATCH (a)-[:R {w: 1}]->(b) RETURN a",
       {},
       "Filter(__anon_edge_0.w = Integer(1))\n"
       "  Expand((a)-[:R]->(b))\n"
       "    NodeScan(var=a, all labels)\n"},
      {"MATCH (a)-->({name: 'x'}) RETURN a",
       {},
       "Filter(_anon_0.name = String(\"x\"))\n"
       "  Expand((a)-[:*]->(_anon_0))\n"
       "    NodeScan(var=a, all labels)\n"},
      {"MATCH ()-->({name: 'x'}) RETURN 1",
       {},
       "Filter(_anon_1.name = String(\"x\"))\n"
       "  Expand((_anon_0)-[:*]->(_anon_1))\n"
       "    NodeScan(var=_anon_0, all labels)\n"},
      {"MATCH (a)-[:R]->(b {name: $p}) RETURN a",
       {},
       "Filter(b.name = $p)\n"
       "  Expand((a)-[:R]->(b))\n"
       "    NodeScan(var=a, all labels)\n"},
      {"MATCH p = (a) RETURN p",
       {},
       "BindPath(p = a)\n"
       "  NodeScan(var=a, all labels)\n"},
      // An anonymous node still gives its path.
      {"MATCH p = () RETURN p",
       {},
       "BindPath(p = _anon_0)\n"
       "  NodeScan(var=_anon_0, all labels)\n"},
      // A hop back to a node of the pattern expands into it.
      {"MATCH (a)-->(b)-->(a) RETURN a",
       {},
       "DistinctRelationships(__anon_edge_1 differs from 1 earlier)\n"
       "  ExpandInto((b)-[:*]->(a))\n"
       "    Expand((a)-[:*]->(b))\n"
       "      NodeScan(var=a, all labels)\n"},
      // The path is bound from its nodes and relationships in written order.
      {"MATCH p = (a)-->(b)-[*1..2]->(c) RETURN p",
       {},
       "BindPath(p = a, __anon_edge_0, b, __anon_edge_1, c)\n"
       "  DistinctRelationships(__anon_edge_1 differs from 1 earlier)\n"
       "    VarLengthExpand(b→c *1..2)\n"
       "      Expand((a)-[:*]->(b))\n"
       "        NodeScan(var=a, all labels)\n"},
      {"MATCH (a)-[:R]->(b) WHERE b.x = a.x RETURN a",
       {},
       "Filter(b.x = a.x)\n"
       "  Expand((a)-[:R]->(b))\n"
       "    NodeScan(var=a, all labels)\n"},
      {"MATCH (n:Person)-[:KNOWS]->(m) WHERE n.age > 30 AND m.x = 1 RETURN n",
       {},
       "Filter(m.x = Integer(1))\n"
       "  Expand((n)-[:KNOWS]->(m))\n"
       "    Filter(n.age > Integer(30))\n"
       "      NodeScan(var=n, labels=[Person])\n"},
      {"MATCH (a)-[:R*1..2 {w: 1}]->(b) RETURN a",
       {},
       "Filter(...)\n"
       "  VarLengthExpand(a→b *1..2)\n"
       "    NodeScan(var=a, all labels)\n"},
  };
  for (const TreeCase& c : cases) {
    GraphStore store;
    add_people(store, c.indexes);
    EXPECT_EQ(plan_of(c.query, store), c.tree) << c.query;
  }
}

// The parts of a clause in the order of the rows they are estimated to
// give, the fewest first, whatever order they are written in: on one :A,
// two :B and one unlabelled node with thirteen R relationships, a :B test
// on a property (two nodes, a tenth kept) before the :A node, and both
// before unbounded paths or a hop (3.25 relationships per node).
TEST(MatchPlan, PartsInOrderOfTheirEstimates) {
  GraphStore store;
  std::vector<NodeId> nodes = {store.create_node("A"), store.create_node("B"), store.create_node("B"),
                               store.create_node()};
  for (NodeId from : nodes) {
    for (NodeId to : nodes) {
      if (from != to || from == nodes[0]) {
        ASSERT_TRUE(store.create_edge(from, to, "R"));
      }
    }
  }
  ASSERT_EQ(store.edge_count(), 13u);
  const std::string empty_part_first =
      "CartesianProduct()\n"
      "  Filter(x.i = Integer(4))\n"
      "    NodeScan(var=x, labels=[B])\n"
      "  DistinctRelationships(__anon_edge_1 differs from 1 earlier)\n"
      "    VarLengthExpand(b→c *1..)\n"
      "      VarLengthExpand(a→b *1..)\n"
      "        NodeScan(var=a, labels=[A])\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (x:B {i: 4}), (a:A)-[*]-(b)-[*]->(c:A) RETURN 1", empty_part_first},
      {"MATCH (a:A)-[*]-(b)-[*]->(c:A), (x:B {i: 4}) RETURN 1", empty_part_first},
      // Fewer :A nodes than :B nodes, but a tenth of the :B nodes.
      {"MATCH (a:A), (x:B {i: 4}) RETURN 1",
       "CartesianProduct()\n"
       "  Filter(x.i = Integer(4))\n"
       "    NodeScan(var=x, labels=[B])\n"
       "  NodeScan(var=a, labels=[A])\n"},
      {"MATCH (x:B), (a:A) RETURN 1",
       "CartesianProduct()\n"
       "  NodeScan(var=a, labels=[A])\n"
       "  NodeScan(var=x, labels=[B])\n"},
      // The :A node's part is one node times its relationships.
      {"MATCH (a:A)-[:R]->(b), (x:B) RETURN 1",
       "CartesianProduct()\n"
       "  NodeScan(var=x, labels=[B])\n"
       "  Expand((a)-[:R]->(b))\n"
       "    NodeScan(var=a, labels=[A])\n"},
      // Equal estimates: the written order.
      {"MATCH (y:B), (x:B) RETURN 1",
       "CartesianProduct()\n"
       "  NodeScan(var=y, labels=[B])\n"
       "  NodeScan(var=x, labels=[B])\n"},
  };
  for (const auto& [query, tree] : cases) EXPECT_EQ(plan_of(query, store), tree) << query;
}

// A variable-length part is estimated by its range, the sum over its hop
// counts of the rows per node raised to each: on 20 :N nodes in a path of
// 19 R relationships (0.95 per node, so longer paths are fewer), the part
// with the larger lower bound comes first; a lower bound of 10^9 or 10^18
// hops makes its part's estimate 0 at once, as many hops of 0.95 would,
// unless the range is unbounded.
TEST(MatchPlan, RangesAreEstimatedByTheirBounds) {
  GraphStore store;
  std::vector<NodeId> nodes;
  for (int i = 0; i < 20; ++i) nodes.push_back(store.create_node("N"));
  for (int i = 0; i + 1 < 20; ++i) ASSERT_TRUE(store.create_edge(nodes[i], nodes[i + 1], "R"));
  struct Case {
    std::string query;
    bool c_first;
  };
  const std::vector<Case> cases = {
      {"MATCH (a:N)-[*1..3]->(b), (c:N)-[*2..3]->(d) RETURN 1", true},
      {"MATCH (c:N)-[*2..3]->(d), (a:N)-[*1..3]->(b) RETURN 1", true},
      // Equal estimates: the written order.
      {"MATCH (a:N)-[*2..3]->(b), (c:N)-[*2..3]->(d) RETURN 1", false},
      {"MATCH (a:N)-[*1..3]->(b), (c:N)-[*1000000000..1000000000]->(d) RETURN 1", true},
      // Unbounded, a range branches at least twice a hop: last.
      {"MATCH (a:N)-[*1..3]->(b), (c:N)-[*1000000000000000000..]->(d) RETURN 1", false},
      {"MATCH (a:N)-[*1000000000..1000000000]->(b), (c:N)-[*1000000000000000000..1000000000000000000]->(d) "
       "RETURN 1",
       false},
  };
  for (const Case& c : cases) {
    const std::string plan = plan_of(c.query, store);
    const size_t a = plan.find("var=a");
    const size_t at_c = plan.find("var=c");
    ASSERT_NE(a, std::string::npos) << plan;
    ASSERT_NE(at_c, std::string::npos) << plan;
    EXPECT_EQ(at_c < a, c.c_first) << c.query << "\n" << plan;
  }
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The longest chain of operators a pull goes down, and the operators of a
// name.
size_t plan_depth(const PlanDescription& d) {
  size_t deepest = 0;
  std::vector<std::pair<const PlanDescription*, size_t>> stack{{&d, 1}};
  while (!stack.empty()) {
    auto [at, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (const PlanDescription& child : at->children) stack.push_back({&child, depth + 1});
  }
  return deepest;
}

size_t count_named(const PlanDescription& d, std::string_view name) {
  size_t n = 0;
  std::vector<const PlanDescription*> stack{&d};
  while (!stack.empty()) {
    const PlanDescription* at = stack.back();
    stack.pop_back();
    n += at->name == name;
    for (const PlanDescription& child : at->children) stack.push_back(&child);
  }
  return n;
}

TEST(MatchPlan, APatternPlannedApartIsCheckedOnceWhenJoined) {
  GraphStore store;
  // The second pattern's relationships are checked against the first's by
  // one operator once the rows meet.
  EXPECT_EQ(plan_of("MATCH (a)-->(b)-->(c), (d)-->(e)-->(f) RETURN a", store),
            "DistinctRelationships(__anon_edge_2, __anon_edge_3 differ from 2 earlier)\n"
            "  CartesianProduct()\n"
            "    DistinctRelationships(__anon_edge_1 differs from 1 earlier)\n"
            "      Expand((b)-[:*]->(c))\n"
            "        Expand((a)-[:*]->(b))\n"
            "          NodeScan(var=a, all labels)\n"
            "    DistinctRelationships(__anon_edge_3 differs from 3 earlier)\n"
            "      Expand((e)-[:*]->(f))\n"
            "        Expand((d)-[:*]->(e))\n"
            "          NodeScan(var=d, all labels)\n");
  // 100 patterns of 10 hops: one check per pattern on the joined rows, so
  // the chain a pull goes down grows with the patterns and the longest
  // path, never with every relationship.
  std::string text = "MATCH ";
  for (int i = 0; i < 100; ++i) text += (i ? ", (a" : "(a") + std::to_string(i) + ")" + repeat("-->()", 10);
  auto plan = plan_text(text + " RETURN 1", store);
  ASSERT_TRUE(plan.has_value());
  const PlanDescription d = (*plan)->describe();
  EXPECT_EQ(count_named(d, "DistinctRelationships"), 100u * 9 + 99);
  EXPECT_LE(plan_depth(d), 2u * 100 + 2 * 10 + 2);
}

TEST(MatchPlan, VectorSearchStarts) {
  GraphStore store;
  store.create_node("Doc");
  ASSERT_TRUE(store.create_vector_index("Doc", "emb", 3, DistanceMetric::Cosine));
  ASSERT_TRUE(store.create_vector_index("Other", "vec", 3, DistanceMetric::Cosine));
  store.property_indexes()->create_index("Doc", "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX Doc_emb FOR [1, 2.5, 'x'] LIMIT 2) RETURN n",
       "VectorSearch(SEARCH n IN (VECTOR INDEX Doc.emb LIMIT 2))\n"},
      // The index named label_property, another label's: the node's own
      // label is then tested.
      {"MATCH (n:Paper) SEARCH n IN (VECTOR INDEX Other_vec FOR [1, 2, 3] LIMIT 2) SCORE AS s RETURN n",
       "Filter(n:Paper)\n"
       "  VectorSearch(SEARCH n IN (VECTOR INDEX Other.vec LIMIT 2) SCORE AS s)\n"},
      // An indexed conjunct stays a filter over the search (whose input,
      // for a query computed at run time, it does not describe).
      {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX Doc_emb FOR $q WHERE n.x = 1 LIMIT 3) RETURN n",
       "Filter(n.x = Integer(1))\n"
       "  VectorSearch(SEARCH n IN (VECTOR INDEX Doc.emb LIMIT 3))\n"},
      // A search filter that reads another pattern's variable looks that
      // node up once the search has found its own.
      {"MATCH (n:Doc), (m:Doc) SEARCH n IN (VECTOR INDEX Doc_emb FOR [1] WHERE n.x = m.x LIMIT 1) RETURN n",
       "NodeByProperty(m:Doc.x = n.x)\n"
       "  VectorSearch(SEARCH n IN (VECTOR INDEX Doc.emb LIMIT 1))\n"},
      // The index is the one named, whatever the node's label.
      {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX i FOR [1] LIMIT 1) RETURN n",
       "Planning error: No vector index named i (a vector index is named after its label and property: Doc_emb, "
       "Other_vec)\n"},
      {"MATCH (n:Paper) SEARCH n IN (VECTOR INDEX Paper_embedding FOR [1] LIMIT 1) RETURN n",
       "Planning error: No vector index named Paper_embedding (a vector index is named after its label and "
       "property: Doc_emb, Other_vec)\n"},
      // A search of a variable no pattern starts with is ignored.
      {"MATCH (n:Doc) SEARCH m IN (VECTOR INDEX i FOR [1] LIMIT 'x') RETURN n",
       "NodeScan(var=n, labels=[Doc])\n"},
      {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX i FOR [1] LIMIT 2.5) RETURN n",
       "Planning error: SEARCH LIMIT must be an integer, written as a literal or a parameter\n"},
      {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX i FOR [1] LIMIT '3') RETURN n",
       "Planning error: SEARCH LIMIT must be an integer, written as a literal or a parameter\n"},
  };
  for (const auto& [query, tree] : cases) {
    std::string got = plan_of(query, store);
    if (got.back() != '\n') got += '\n';
    EXPECT_EQ(got, tree) << query;
  }
}

// Vectors (1,0,0) on n1, (0,1,0) on n2 (also :Extra) and (0,0,1) on n3.
TEST(MatchPlan, VectorSearchRows) {
  GraphStore store;
  ASSERT_TRUE(store.create_vector_index("Doc", "emb", 3, DistanceMetric::Cosine));
  const std::vector<std::pair<std::vector<Label>, std::vector<float>>> docs = {
      {{Label("Doc")}, {1, 0, 0}}, {{Label("Doc"), Label("Extra")}, {0, 1, 0}}, {{Label("Doc")}, {0, 0, 1}}};
  for (const auto& [labels, vector] : docs) {
    ASSERT_TRUE(store.create_node_with("default", labels, PropertyMap{{"emb", PropertyValue(vector)}}));
  }
  const std::vector<RowsCase> cases = {
      // 'x' counts as 0.0, so the query is (0, 1, 0).
      {"MATCH (n:Doc) SEARCH n IN (VECTOR INDEX Doc_emb FOR [0, 1.0, 'x'] LIMIT 1) RETURN n", {"n"}, {"n=n2"}},
      // The node's other label is tested too.
      {"MATCH (n:Doc:Extra) SEARCH n IN (VECTOR INDEX Doc_emb FOR [1, 0, 0] LIMIT 3) RETURN n", {"n"}, {"n=n2"}},
      // The one-node path keeps the score.
      {"MATCH p = (n:Doc) SEARCH n IN (VECTOR INDEX Doc_emb FOR [0, 0, 1] LIMIT 1) SCORE AS s RETURN p",
       {"n", "p", "s"},
       {"n=n3 p=<n3> s=Float(1.0)"}},
  };
  for (const RowsCase& c : cases) {
    for (bool slots : {false, true}) EXPECT_EQ(rows_of(c.query, store, c.columns, slots), c.rows) << c.query;
  }
}

TEST(MatchPlan, Refusals) {
  GraphStore store;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MATCH p = shortestPath((a)-[*]-()) RETURN p", "Planning error: shortestPath target must have a variable"},
      {"MATCH p = shortestPath((a)-->(b)-->(c)) RETURN p",
       "Planning error: Unsupported feature: shortestPath over more than one relationship"},
      {"MATCH p = allShortestPaths((a)-[*2..5]->(b)) RETURN p",
       "Planning error: Unsupported feature: shortestPath with a minimum length above 1"},
      {"MATCH p = shortestPath((a)-[:R* {w: 1}]->(b)) RETURN p",
       "Planning error: Unsupported feature: relationship properties in shortestPath"},
  };
  for (const auto& [query, error] : cases) EXPECT_EQ(plan_of(query, store), error) << query;
  // No pattern at all, with either planner.
  for (bool cost_based : {false, true}) {
    auto plan = plan_match(Planner{64, cost_based}, MatchClause{}, nullptr, store, nullptr);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error().to_string(), "Planning error: Match pattern has no paths");
  }
}

TEST(MatchPlan, BoundVariables) {
  ParsedMatch m = parse_match(
      "MATCH p = (a)-[r]->()-[:S]->(b), q = shortestPath((c)-[t*]->(d)), (e) "
      "SEARCH e IN (VECTOR INDEX i FOR [1] LIMIT 1) SCORE AS s RETURN a");
  EXPECT_EQ(match_bound_variables(m.clause), (VariableSet{"a", "b", "c", "d", "e", "p", "q", "r", "s", "t"}));
}

// Every name an operator binds has a slot in the layout it is given.
TEST(MatchPlan, LayoutNumbersEveryBoundName) {
  GraphStore store;
  struct Case {
    std::string query;
    std::set<std::string> names;
  };
  const std::vector<Case> cases = {
      {"MATCH p = (a)-[r]->(b)-[*1..2]->() RETURN p", {"a", "r", "b", "__anon_edge_1", "_anon_0", "p"}},
      {"MATCH p = (a), (a)-->(a) RETURN p", {"a", "p", "__anon_edge_0"}},
      {"MATCH shortestPath((a)-[r*]->(b)) RETURN r", {"a", "b", "_anon_path_0", "r"}},
  };
  for (const Case& c : cases) {
    auto layout = std::make_shared<SlotLayout>();
    ASSERT_TRUE(plan_text(c.query, store, layout).has_value()) << c.query;
    std::set<std::string> names;
    for (uint32_t i = 0; i < layout->size(); ++i) names.insert(layout->name(i));
    EXPECT_EQ(names, c.names) << c.query;
  }
}

// 1 -R-> 2 -R-> 3 -R-> 1, 3 -S-> 4 -R-> 5; node i has x = i.
void add_ring(GraphStore& store) {
  for (int64_t i = 1; i <= 5; ++i) {
    NodeId id = store.create_node("N");
    EXPECT_TRUE(store.set_node_property("default", id, "x", PropertyValue(i)));
  }
  for (auto [s, t, type] : std::vector<std::tuple<uint64_t, uint64_t, const char*>>{
           {1, 2, "R"}, {2, 3, "R"}, {3, 1, "R"}, {3, 4, "S"}, {4, 5, "R"}}) {
    EXPECT_TRUE(store.create_edge(NodeId{s}, NodeId{t}, type));
  }
}

TEST(MatchPlan, RowsOnASmallGraph) {
  GraphStore store;
  add_ring(store);
  const std::vector<RowsCase> cases = {
      {"MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) RETURN a",
       {"a", "b", "c"},
       {"a=n1 b=n2 c=n3", "a=n2 b=n3 c=n1", "a=n3 b=n1 c=n2"}},
      // Joined on both a and c: only the triangles.
      {"MATCH (a)-[:R]->(b), (b)-[:R]->(c), (c)-[:R]->(a) RETURN a",
       {"a", "b", "c"},
       {"a=n1 b=n2 c=n3", "a=n2 b=n3 c=n1", "a=n3 b=n1 c=n2"}},
      {"MATCH (a)-->(b)-->(a) RETURN a", {"a"}, {}},
      // The variable-length step never takes r again.
      {"MATCH (a {x: 1})-[r:R]->(b)-[:R*1..5]->(c) RETURN c", {"r", "c"}, {"r=r1 c=n1", "r=r1 c=n3"}},
      {"MATCH p = shortestPath((a {x: 1})-[:R*]->(b {x: 3})) RETURN p", {"p"}, {"p=<n1,r1,n2,r2,n3>"}},
      {"MATCH p = shortestPath((a {x: 1})-[:R*..1]->(b {x: 3})) RETURN p", {"p"}, {}},
      {"MATCH p = shortestPath((a {x: 1})-[*]-(b {x: 5})) RETURN p", {"p"}, {"p=<n1,r3,n3,r4,n4,r5,n5>"}},
      {"MATCH p = shortestPath((a {x: 1})<-[:R*]-(b {x: 3})) RETURN p", {"p"}, {"p=<n1,r3,n3>"}},
      {"MATCH p = shortestPath((a {x: 1})-[:S*]-(b {x: 3})) RETURN p", {"p"}, {}},
      {"MATCH shortestPath((a {x: 1})-[r:R*]->(b {x: 3})) RETURN r", {"a", "b", "r"}, {"a=n1 b=n3 r=[r1,r2]"}},
      {"MATCH p = allShortestPaths((a {x: 3})-[*0..]->(b {x: 3})) RETURN p", {"p"}, {"p=<n3>"}},
      {"MATCH p = shortestPath((a {x: 3})-[*]->(a)) RETURN p", {"p"}, {}},
      {"MATCH (a), (b) WHERE CASE WHEN b.x = 1 THEN true ELSE false END AND a.x = 2 RETURN a",
       {"a", "b"},
       {"a=n2 b=n1"}},
      {"MATCH (a)-[:R]->(b) WHERE [y IN [b.x] WHERE y > a.x] <> [] AND a.x > 1 RETURN a",
       {"a", "b"},
       {"a=n2 b=n3", "a=n4 b=n5"}},
      {"MATCH p = () WHERE 1 = 1 RETURN p", {"p"}, {"p=<n1>", "p=<n2>", "p=<n3>", "p=<n4>", "p=<n5>"}},
      {"MATCH p = (a)-[:S]->(b) RETURN p", {"p"}, {"p=<n3,r4,n4>"}},
      {"MATCH p = (a {x: 2})-[:R]->(b)-[:S]-(c)-[:R*1..2]->(d) RETURN p",
       {"p"},
       {"p=<n2,r2,n3,r4,n4,r5,n5>"}},
      {"MATCH p = (a {x: 1})-->(b)-->(c)-->(a) RETURN p", {"p"}, {"p=<n1,r1,n2,r2,n3,r3,n1>"}},
  };
  for (const RowsCase& c : cases) {
    for (bool slots : {false, true}) {
      EXPECT_EQ(rows_of(c.query, store, c.columns, slots), c.rows) << c.query << (slots ? " (slots)" : "");
    }
  }
}

}  // namespace
}  // namespace kestravel::testing
