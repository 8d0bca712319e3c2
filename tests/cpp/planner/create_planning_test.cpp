// CREATE planning: statements whose work is CREATE, alone or fed by UNWIND,
// their plan trees and the store after running them; the checks of CREATE
// patterns.
#include "query/planner/create_planning.h"

#include <gtest/gtest.h>

#include "graph/store.h"
#include "vector/manager.h"
#include "write_planning_support.h"

namespace kestravel::write_test {
namespace {

// Each statement runs on an empty store with a unique constraint on
// :P(name), a property index on :N(v) and a vector index on :Doc(emb).
GraphStore& fresh_store(GraphStore& store) {
  // The constraint and both indexes exist before the first statement runs, so nodes created by the
  // tests meet the uniqueness rule and have to be entered in indexes that are already there.
  store.property_indexes()->create_unique_constraint("P", "name");
  store.property_indexes()->create_index("N", "v");
  // Vectors stored under :Doc(emb) have two elements, as in the statements below. This has to be
  // EXPECT_TRUE, because the ASSERT_ macros return without a value and the function returns a
  // reference.
  EXPECT_TRUE(store.create_vector_index("Doc", "emb", 2, DistanceMetric::Cosine).has_value());
  // Hands back the caller's own store, so the call can stand as an argument; the caller keeps
  // ownership.
  return store;
}

TEST(CreatePlanning, StatementsAndTheirContent) {
  // A case holds the statement, its plan tree, the result columns, the number of rows and the
  // graph afterwards, with node and relationship lines sorted together as text. Literal properties
  // give CreateNode and CreateEdge, while a computed one such as 1 + 1, or an UNWIND below, gives
  // PerRowCreate. A left arrow is turned round: (a)<-[:R]-(b) plans as (b)-[:R]->(a). Unnamed
  // nodes get a _create_anon_ name when a relationship has to refer to them; a lone (:P) keeps
  // none.
  const std::vector<WriteCase> cases = {
      {"CREATE (a:P {name: 'x'})-[:KNOWS]->(b:P {name: 'y'})",
       "CreateEdge[(a)-[:KNOWS]->(b)](CreateNode[(a:P), (b:P)])",
       {"a", "b"},
       1,
       "(:P {name: String(\"x\")})\n"
       "(:P {name: String(\"x\")})-[:KNOWS]->(:P {name: String(\"y\")})\n"
       "(:P {name: String(\"y\")})\n"},
      {"CREATE (:P)-[:R]->(:Q)",
       "CreateEdge[(_create_anon_0)-[:R]->(_create_anon_1)](CreateNode[(_create_anon_0:P), (_create_anon_1:Q)])",
       {},
       1,
       "(:P)\n(:P)-[:R]->(:Q)\n(:Q)\n"},
      {"CREATE (:P)", "CreateNode[(:P)]", {}, 1, "(:P)\n"},
      {"CREATE (a)<-[:R]-(b)", "CreateEdge[(b)-[:R]->(a)](CreateNode[(a), (b)])", {"a", "b"}, 1,
       "()\n()\n()-[:R]->()\n"},
      {"CREATE (a:N {v: 1 + 1})", "PerRowCreate[1 nodes, 0 edges](SingleRow)", {"a"}, 1,
       "(:N {v: Integer(2)})\n"},
      {"CREATE (a:P {name: 'a'}), (a)-[:R]->(b)", "CreateEdge[(a)-[:R]->(b)](CreateNode[(a:P), (b)])",
       {"a", "b"}, 1, "()\n(:P {name: String(\"a\")})\n(:P {name: String(\"a\")})-[:R]->()\n"},
      // Several CREATE clauses are one creation; a later clause refers to
      // the nodes of the earlier ones.
      {"CREATE (a:A) CREATE (b:B) CREATE (a)-[:R]->(b)",
       "CreateEdge[(a)-[:R]->(b)](CreateNode[(a:A), (b:B)])",
       {"a", "b"},
       1,
       "(:A)\n(:A)-[:R]->(:B)\n(:B)\n"},
      // UNWIND feeds a creation per element; the variable is only read where
      // it is written as an expression.
      {"UNWIND [1, 2, 3] AS x CREATE (:N {v: x})",
       "PerRowCreate[1 nodes, 0 edges](Unwind[Array([Integer(1), Integer(2), Integer(3)]) AS x]"
       "(SingleRow))",
       {},
       3,
       "(:N {v: Integer(1)})\n(:N {v: Integer(2)})\n(:N {v: Integer(3)})\n"},
      {"UNWIND ['a,b', 'c'] AS s CREATE (:T {s: s, label: 's'})",
       "PerRowCreate[1 nodes, 0 edges](Unwind[Array([String(\"a,b\"), String(\"c\")]) AS s]"
       "(SingleRow))",
       {},
       2,
       "(:T {label: String(\"s\"), s: String(\"a,b\")})\n(:T {label: String(\"s\"), s: String(\"c\")})\n"},
      {"UNWIND [1, 2] AS x CREATE (a:N {v: x})-[r:R {w: x * 10}]->(b:M) RETURN a.v, r.w",
       "Project[a.v, r.w](Eager(PerRowCreate[2 nodes, 1 edges](Unwind[Array([Integer(1), Integer(2)]) AS x](SingleRow))))",
       {"a.v", "r.w"},
       2,
       "(:M)\n(:M)\n(:N {v: Integer(1)})\n(:N {v: Integer(1)})-[:R {w: Integer(10)}]->(:M)\n"
       "(:N {v: Integer(2)})\n(:N {v: Integer(2)})-[:R {w: Integer(20)}]->(:M)\n"},
      // RETURN * lists the created nodes and relationships, not the
      // generated names.
      {"CREATE (a:P {name: 'a'})-[r:R]->(b)<-[:S]-() RETURN *",
       "Project[a, b, r](Eager(CreateEdge[(_create_anon_0)-[:S]->(b)](CreateEdge[(a)-[:R]->(b)](CreateNode[(a:P), (b), (_create_anon_0)]))))",
       {"a", "b", "r"},
       1,
       "()\n()\n()-[:S]->()\n(:P {name: String(\"a\")})\n(:P {name: String(\"a\")})-[:R]->()\n"},
      {"CREATE (d:Doc {emb: [1.0, 0.0]}) RETURN d",
       "Project[d](Eager(CreateNode[(d:Doc)]))",
       {"d"},
       1,
       "(:Doc {emb: Array([Float(1.0), Float(0.0)])})\n"},
      {"CREATE (n:N {v: 1}) SET n.w = 2 REMOVE n.v RETURN n.w",
       "Project[n.w](Eager(RemoveProperty[n.v](SetProperty[n.w = Integer(2)](CreateNode[(n:N)]))))",
       {"n.w"},
       1,
       "(:N {w: Integer(2)})\n"},
  };
  for (const WriteCase& c : cases) {
    // A new store for each case is needed: several cases create a :P named 'a', which the unique
    // constraint would refuse the second time, and the expected text describes the whole graph.
    GraphStore store;
    check_case(c, fresh_store(store));
  }
}

TEST(CreatePlanning, CreatedVectorsAreSearchable) {
  GraphStore store;
  fresh_store(store);
  // The vectors are written through the per-row creation, so this shows that nodes made that way
  // reach the vector index.
  ASSERT_TRUE(execute("UNWIND [[1.0, 0.0], [0.0, 1.0]] AS e CREATE (:Doc {emb: e})", store));
  // Equal to the second vector and at a right angle to the first, so with cosine distance and a
  // limit of one the only right answer is the node holding [0.0, 1.0].
  const std::vector<float> query = {0.0f, 1.0f};
  auto found = store.vector_search("Doc", "emb", query, 1);
  ASSERT_TRUE(found.has_value());
  // Has to stop the test when the result is empty, since front() below would then be undefined.
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(node_text(*store.get_node(found->front().first)),
            "(:Doc {emb: Array([Float(0.0), Float(1.0)])})");
}

// UNWIND of a parameter list of maps, once the parameter is substituted.
TEST(CreatePlanning, UnwindOfRowsCreatesOneNodePerRow) {
  GraphStore store;
  fresh_store(store);
  ParsedQuery q = parse("UNWIND $rows AS r CREATE (n:P {name: r.name}) RETURN n.name");
  // Points into q, so the assignment below changes the parsed query itself; q has to outlive the
  // pointer.
  auto* unwind = q.clauses[0].as<UnwindClause>();
  ASSERT_TRUE(unwind);
  PropertyMap first{{"name", PropertyValue("ann")}};
  PropertyMap second{{"name", PropertyValue("bob")}};
  // The list takes the place of $rows before planning, because the calls to plan and run here are
  // given no parameters. Each element is a map, and r.name reads its entry: 'ann' for the first
  // row, 'bob' for the second.
  unwind->expression =
      Expression::literal(PropertyValue(PropertyValue::Array{PropertyValue(first), PropertyValue(second)}));
  auto planned = plan_query(Planner{}, q, store);
  ASSERT_TRUE(planned.has_value()) << planned.error().to_string();
  auto rows = run(*planned, store);
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(graph_text(store), "(:P {name: String(\"ann\")})\n(:P {name: String(\"bob\")})\n");
  testing::expect_store_consistent(store);

  // The unique constraint refuses the second creation of a name: the rows
  // before it stay, the failing row leaves nothing.
  auto again = execute("UNWIND ['cy', 'ann'] AS name CREATE (:P {name: name})", store);
  // 'cy' is created by the first row, then 'ann' meets the node made earlier in this test, so the
  // statement fails with three nodes in the store.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(graph_text(store),
            "(:P {name: String(\"ann\")})\n(:P {name: String(\"bob\")})\n(:P {name: String(\"cy\")})\n");
  testing::expect_store_consistent(store);
}

TEST(CreatePlanning, RefusedPatterns) {
  // The whole error text is compared, prefix included. The undirected relationship is tried with
  // plain nodes, with a property read from UNWIND and inside FOREACH, and all three must give the
  // same message. The redeclaration rule is tried both within one CREATE and across two, since
  // consecutive CREATE clauses form one creation.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE (a)-[:R]-(b)",
       "Planning error: Cannot create relationship with bidirectional direction. Use -> or <- "
       "instead."},
      {"UNWIND [1] AS x CREATE (a {v: x})-[:R]-(b)",
       "Planning error: Cannot create relationship with bidirectional direction. Use -> or <- "
       "instead."},
      {"CREATE (a:P), (a:Q)",
       "Planning error: Can't create node `a` with labels or properties here — already declared "
       "in this CREATE"},
      // The clause check passes (the middle occurrence resets it), but the
      // labels of the last occurrence could not be given to the node.
      {"CREATE (a:P), (a), (a:Q)",
       "Planning error: Can't create node `a` with labels or properties here — already declared "
       "in this CREATE"},
      {"CREATE (a:P) CREATE (a {v: 1})",
       "Planning error: Can't create node `a` with labels or properties here — already declared "
       "in this CREATE"},
      {"MATCH (n) CREATE (n)", "Planning error: Variable `n` already declared in MATCH"},
      {"MATCH (n) CREATE (n:L)-[:R]->(m)", "Planning error: Variable `n` already declared in MATCH"},
      {"MATCH ()-[r]->() CREATE ()-[r:S]->()",
       "Planning error: Variable `r` already declared as a relationship"},
      // The creation binds no path.
      {"CREATE p = (a)-[:R]->(b) RETURN p", "Planning error: Unsupported feature: a path variable in CREATE"},
      // CREATE inside a WITH part is checked like the last one.
      {"MATCH (a) CREATE (a)-[]->(b) WITH a RETURN a",
       "Planning error: Relationships must have exactly one type when created"},
      {"MATCH (a) CREATE (a)-[:R|S]->(b) WITH a RETURN a",
       "Planning error: A single relationship type must be specified for CREATE"},
      {"MATCH (a) CREATE (a)-[:R*2]->(b) WITH a RETURN a",
       "Planning error: Variable length relationships cannot be used in CREATE"},
      {"MATCH (a) FOREACH (x IN [1] | CREATE (a)-[:R]-(:B))",
       "Planning error: Cannot create relationship with bidirectional direction. Use -> or <- "
       "instead."},
  };
  // One store can serve all the cases because none of them may get as far as writing; the node
  // count after the loop confirms it.
  GraphStore store;
  for (const auto& [query, error] : cases) EXPECT_EQ(planning_error(query, store), error) << query;
  EXPECT_EQ(store.node_count(), 0u);
}

TEST(CreatePlanning, RelationshipWithoutTypeGetsTheDefaultType) {
  EXPECT_EQ(default_relationship_type(), "RELATED_TO");
  ParsedQuery q = parse("CREATE (a)-[]->(b)");
  // Calls plan_create directly with a list of one pattern. Planned as part of a statement in the
  // table above, an untyped relationship is refused, so the default type shows only when that
  // check is not in the way.
  auto planned = plan_create({q.clauses[0].as<CreateClause>()->pattern});
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(tree(planned->root->describe()), "CreateEdge[(a)-[:RELATED_TO]->(b)](CreateNode[(a), (b)])");
}

TEST(CreatePlanning, RedeclarationChecks) {
  struct Case {
    std::string create;
    std::string error;  // empty: passes
  };
  // The check compares an occurrence of a variable with the one before it and fails when both
  // carry labels or properties. In (a:P), (a), (a:Q) the bare a stands between the two, so it
  // passes here, though planning the whole statement refuses it. Occurrences of other variables do
  // not reset it: b between the two a's in the third case changes nothing.
  const std::vector<Case> clause_cases = {
      {"CREATE (a:P), (a:Q)",
       "Planning error: Can't create node `a` with labels or properties here — already declared "
       "in this CREATE"},
      {"CREATE (a:P), (a), (a:Q)", ""},
      {"CREATE (a {v: 1}), (b)-[:R]->(a {w: 2})",
       "Planning error: Can't create node `a` with labels or properties here — already declared "
       "in this CREATE"},
      {"CREATE (a), (a:P)", ""},
  };
  for (const Case& c : clause_cases) {
    ParsedQuery q = parse(c.create);
    auto checked = check_create_redeclaration(q.clauses.front().as<CreateClause>()->pattern);
    // The error is read only when the check failed; a pass is turned into the empty string so that
    // it can be compared with the case.
    EXPECT_EQ(checked ? "" : checked.error().to_string(), c.error) << c.create;
  }

  // These two scopes stand for names bound by an earlier MATCH, so no MATCH has to be parsed or
  // planned.
  const PlanScope nodes = {"n"};
  const PlanScope relationships = {"r"};
  // A bound node may be reused bare as an end of a new relationship, but not as a pattern of its
  // own, which would create it again. Labels on n are refused where it starts the pattern and
  // accepted by this check where it ends it. A bound relationship name cannot be used again.
  const std::vector<Case> match_cases = {
      {"CREATE (n)-[:R]->(m)", ""},
      {"CREATE (n)", "Planning error: Variable `n` already declared in MATCH"},
      {"CREATE (n:L)-[:R]->(m)", "Planning error: Variable `n` already declared in MATCH"},
      {"CREATE (m)-[:R]->(n:L)", ""},
      {"CREATE ()-[r:S]->()", "Planning error: Variable `r` already declared as a relationship"},
  };
  for (const Case& c : match_cases) {
    ParsedQuery q = parse(c.create);
    // Both scopes have the same type, so swapping them would still compile; nodes come first, then
    // relationships.
    auto checked = check_pattern_redeclaration(nodes, relationships, q.clauses.front().as<CreateClause>()->pattern);
    EXPECT_EQ(checked ? "" : checked.error().to_string(), c.error) << c.create;
  }
}

}  // namespace
}  // namespace kestravel::write_test
