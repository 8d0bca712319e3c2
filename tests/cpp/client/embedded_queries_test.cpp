// Statements run through the embedded client end to end: the path each
// takes, what they leave in the store, and how their rows come back.
#include "client/embedded_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestravel {
namespace {

using nlohmann::json;

// Sends statements through the client and then looks at the rows, the counts or the store's
// indexes. The helper run executes on "default", marks the test failed on an error and then hands
// back an empty result; statements expected to fail call the client directly. The totals come from
// status, and the index lists are read under the store's read lock. Each test has its own client,
// so it starts from an empty graph.
class EmbeddedQueriesTest : public ::testing::Test {
 protected:
  EmbeddedClient client;

  // EXPECT is used because ASSERT would need a function without a return value. The message is
  // evaluated only on failure, so r.error() is not called on a good result.
  QueryResult run(std::string_view text, JsonParams params = {}) {
    auto r = client.query_with_params("default", text, std::move(params));
    EXPECT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
    return r.value_or(QueryResult{});
  }
  StorageStats size() { return client.status("default")->storage; }
  // The property indexes, unique constraints and vector indexes, as text.
  std::string indexes_text() {
    // The word before each name keeps the kinds apart: a property index and a unique constraint on
    // the same pair give different text.
    return client.graph()->read([](const GraphStore& store) {
      std::string out;
      for (const auto& key : store.property_indexes()->list_indexes()) out += " index " + key.first + "." + key.second;
      for (const auto& key : store.property_indexes()->list_unique_constraints()) out += " unique " + key.first + "." + key.second;
      for (const auto& [label, property] : store.vector_indexes()->list_indexes()) out += " vector " + label + "." + property;
      return out;
    });
  }
};

TEST_F(EmbeddedQueriesTest, WritesAfterALineFeedOrTabRunOnTheWritePath) {
  run("CREATE (:A {x: 0}), (:A {x: 0})");
  // The word SET or REMOVE follows a line feed, a tab or a carriage return with line feed, not a
  // space. The statements build on each other: x goes from 0 to 1 and is then removed, y becomes
  // 2, so both nodes end as null, 2.
  for (const char* text : {"MATCH (n:A)\nSET n.x = 1", "MATCH (n:A)\tSET n.y = 2", "MATCH (n:A)\r\nREMOVE n.x"}) {
    auto r = client.query("default", text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
  }
  const QueryResult q = run("MATCH (n:A) RETURN n.x AS x, n.y AS y");
  EXPECT_EQ(q.records, (std::vector<JsonRow>{{json(nullptr), 2}, {json(nullptr), 2}}));
}

TEST_F(EmbeddedQueriesTest, WriteWordsInStringsStayReads) {
  run("CREATE (:A {name: 'x'})");
  const QueryResult q = run("MATCH (n:A) RETURN 'a set b' AS s, ' CREATE ' AS c, n.name AS name");
  EXPECT_EQ(q.records, (std::vector<JsonRow>{{"a set b", " CREATE ", "x"}}));
  EXPECT_EQ(size(), (StorageStats{1, 0}));
}

TEST_F(EmbeddedQueriesTest, CreatedEntitiesComeBackWithIdsAndProperties) {
  const QueryResult q = run("CREATE (a:P {name: 'Ann'})-[r:KNOWS {since: 2001}]->(b:P) RETURN a, r, b");
  ASSERT_EQ(q.records.size(), 1u);
  EXPECT_EQ(q.records[0][0]["properties"], (json{{"name", "Ann"}}));
  EXPECT_EQ(q.records[0][1]["type"], "KNOWS");
  EXPECT_EQ(q.records[0][1]["properties"], (json{{"since", 2001}}));
  EXPECT_EQ(q.records[0][1]["source"], q.records[0][0]["id"]);
  EXPECT_EQ(q.records[0][1]["target"], q.records[0][2]["id"]);
  EXPECT_EQ(q.nodes.size(), 2u);
  ASSERT_EQ(q.edges.size(), 1u);
  EXPECT_EQ(q.edges[0].properties, (JsonObject{{"since", 2001}}));
}

TEST_F(EmbeddedQueriesTest, RelationshipsInUnprojectedRowsCarryTheirProperties) {
  run("CREATE (:A)-[:R {w: 2}]->(:B)");
  // The last form puts the relationship inside a list; it has to be found there and listed in
  // edges too.
  for (const char* text : {"MATCH (a)-[r]->(b) RETURN *", "MATCH (a)-[r]->(b) RETURN r",
                           "MATCH (a)-[r]->(b) RETURN [r] AS rs"}) {
    const QueryResult q = run(text);
    ASSERT_EQ(q.edges.size(), 1u) << text;
    EXPECT_EQ(q.edges[0].properties, (JsonObject{{"w", 2}})) << text;
  }
  const QueryResult star = run("MATCH (a)-[r]->(b) RETURN *");
  // The star columns come in alphabetical order, not in the order a, r, b of the pattern, so the
  // relationship is at index 2.
  EXPECT_EQ(star.columns, (std::vector<std::string>{"a", "b", "r"}));
  EXPECT_EQ(star.records[0][2]["properties"], (json{{"w", 2}}));
}

TEST_F(EmbeddedQueriesTest, PathsListsAndMapsOfGraphValues) {
  run("CREATE (:A {k: 1})-[:R]->(:C {k: 3})");
  // Node a is in the list and again in the map but counts once, so nodes holds two entries, a and
  // c.
  const QueryResult q = run("MATCH p = (a:A)-[:R]->(c) RETURN p, [a, c] AS l, {first: a} AS m");
  ASSERT_EQ(q.records.size(), 1u);
  EXPECT_EQ(q.records[0][0]["length"], 1);
  EXPECT_EQ(q.records[0][0]["nodes"].size(), 2u);
  EXPECT_EQ(q.records[0][0]["edges"].size(), 1u);
  EXPECT_EQ(q.records[0][1][1]["properties"], (json{{"k", 3}}));
  EXPECT_EQ(q.records[0][2]["first"]["labels"], json{"A"});
  // Nodes of the list and map are listed; the path's own are not.
  EXPECT_EQ(q.nodes.size(), 2u);
  EXPECT_TRUE(q.edges.empty());
}

TEST_F(EmbeddedQueriesTest, NestedParametersReachStatementsAsListsAndMaps) {
  run("CREATE (n:Doc {tags: $tags, meta: $meta.k})",
      JsonParams{{"tags", json{"a", "b"}}, {"meta", json{{"k", json{1, 2}}}}});
  const QueryResult q = run("MATCH (n:Doc) RETURN n.tags AS tags, size(n.tags) AS n, n.meta AS meta");
  EXPECT_EQ(q.records, (std::vector<JsonRow>{{json{"a", "b"}, 2, json{1, 2}}}));
  const QueryResult in = run("UNWIND $rows AS row RETURN row.name AS name",
                             JsonParams{{"rows", json{json{{"name", "x"}}, json{{"name", "y"}}}}});
  EXPECT_EQ(in.records, (std::vector<JsonRow>{{"x"}, {"y"}}));
}

TEST_F(EmbeddedQueriesTest, AFailingStatementKeepsTheEarlierOnesEffects) {
  // A parse error further on does not stop the statements before it: the CREATE runs and its node
  // stays, although the second statement cannot be parsed.
  auto r = client.query("default", "CREATE (:A); MATCH (n RETURN n");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().to_string().starts_with("Query error: Parse error: ")) << r.error().to_string();
  EXPECT_EQ(size(), (StorageStats{1, 0}));
}

TEST_F(EmbeddedQueriesTest, ReadOnlyQueriesAndExplainChangeNothing) {
  EXPECT_FALSE(client.query_readonly("default", "CREATE (n:X)").has_value());
  auto shown = client.explain("default", "CREATE (n:X)");
  ASSERT_TRUE(shown.has_value()) << shown.error().to_string();
  EXPECT_EQ(shown->columns, std::vector<std::string>{"plan"});
  EXPECT_EQ(size(), (StorageStats{0, 0}));
  // PROFILE of a write is refused by the read path.
  auto profiled = client.profile("default", "CREATE (n:X)");
  ASSERT_FALSE(profiled.has_value());
  EXPECT_EQ(size(), (StorageStats{0, 0}));
  // The same text through query writes.
  run("CREATE (n:X)");
  EXPECT_EQ(size(), (StorageStats{1, 0}));
}

TEST_F(EmbeddedQueriesTest, ProceduresThatOnlyReadRunOnTheReadPath) {
  run("CREATE (:A), (:B)");
  const QueryResult labels = run("CALL db.labels() YIELD label RETURN label ORDER BY label");
  EXPECT_EQ(labels.records, (std::vector<JsonRow>{{"A"}, {"B"}}));
  auto readonly = client.query_readonly("default", "CALL db.labels() YIELD label RETURN label");
  ASSERT_TRUE(readonly.has_value()) << readonly.error().to_string();
  EXPECT_EQ(readonly->records.size(), 2u);
}

TEST_F(EmbeddedQueriesTest, SchemaStatementsAndDeletionReachIndexesAndIds) {
  // The index is made before the nodes, so its 3 entries must come from the writes that follow,
  // not from filling it with existing nodes.
  run("CREATE INDEX ON :P(k)");
  run("UNWIND [1, 2, 3] AS i CREATE (:P {k: i})");
  client.graph()->read([](const GraphStore& store) {
    auto index = store.property_indexes()->get_index("P", "k");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->entry_count(), 3u);
  });
  ASSERT_TRUE(client.delete_graph("default"));
  EXPECT_EQ(size(), (StorageStats{0, 0}));
  client.graph()->read([](const GraphStore& store) {
    EXPECT_FALSE(store.property_indexes()->has_index("P", "k"));
  });
  // Three nodes were made before the deletion, so id 1 shows that numbering started again.
  const QueryResult q = run("CREATE (n:Fresh) RETURN n");
  ASSERT_EQ(q.nodes.size(), 1u);
  EXPECT_EQ(q.nodes[0].id, "1");
}

TEST_F(EmbeddedQueriesTest, VectorOperationsSeeNodesMadeByQueries) {
  const QueryResult made = run("CREATE (a:Doc {t: 'a'}), (b:Doc {t: 'b'}) RETURN a, b");
  ASSERT_EQ(made.nodes.size(), 2u);
  const NodeId a{std::stoull(made.records[0][0]["id"].get<std::string>())};
  const NodeId b{std::stoull(made.records[0][1]["id"].get<std::string>())};
  ASSERT_TRUE(client.create_vector_index("Doc", "emb", 2, DistanceMetric::Cosine));
  ASSERT_TRUE(client.add_vector("Doc", "emb", a, std::vector<float>{1, 0}));
  ASSERT_TRUE(client.add_vector("Doc", "emb", b, std::vector<float>{0, 1}));
  // The deleted node's vector equals the query, so it would come first if it were still found. Two
  // hits are asked for and only b remains.
  run("MATCH (n:Doc {t: 'a'}) DETACH DELETE n");
  auto found = client.vector_search("Doc", "emb", std::vector<float>{1, 0}, 2);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].first, b);
}

TEST_F(EmbeddedQueriesTest, EveryWritingFormTakesTheWritePath) {
  // Each statement must change the schema text or the store: none may be
  // sent to the read path (which refuses it) or run there unchanged.
  run("CREATE (:A {k: 1})-[:R]->(:B {k: 2})");
  // The order matters, since each statement needs something to change: MERGE finds no A with k 3
  // and makes one, the next two add and remove its Tag, FOREACH makes two F nodes of which one is
  // deleted, and the index is created before it is dropped. DETACH is needed for b because the R
  // edge still ends there.
  const char* writes[] = {
      "MERGE (n:A {k: 3})",
      "MATCH (n:A {k: 3}) SET n:Tag",
      "MATCH (n:Tag)\nREMOVE n:Tag",
      "MATCH (n:A) WITH n SET n.seen = true",
      "MATCH (a:A {k: 1}) FOREACH (i IN [1, 2] | CREATE (:F {i: i}))",
      "MATCH (n:F {i: 1}) DELETE n",
      "MATCH (b:B) DETACH DELETE b",
      "CREATE INDEX ON :A(k)",
      "DROP INDEX ON :A(k)",
      "CREATE CONSTRAINT FOR (p:A) REQUIRE p.k IS UNIQUE",
      "CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 2}",
  };
  for (const char* text : writes) {
    // Three texts together catch the different kinds of change: the rows show labels and
    // properties, the schema shows counts, and indexes_text shows index changes. Sorting by id
    // keeps the row order from making equal stores look different.
    const std::string before = to_json(run("MATCH (n) RETURN n ORDER BY id(n)")).dump() +
                               *client.schema("default") + indexes_text();
    auto r = client.query("default", text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
    const std::string after = to_json(run("MATCH (n) RETURN n ORDER BY id(n)")).dump() +
                              *client.schema("default") + indexes_text();
    EXPECT_NE(before, after) << text;
  }
}

}  // namespace
}  // namespace kestravel
