// The embedded client's operations over its store, with the store filled
// through the client's own lock where a test needs data.
#include "client/embedded_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kestravel {
namespace {

using nlohmann::json;

// Checks the client's calls in turn: ping, counts and schema text first, then which graph names
// and statements are refused, how values travel in and out, and last which calls may run beside a
// reader. GoogleTest builds a new fixture for each test, so every test starts with an empty store.
// Tests put nodes and edges in through the helpers or by statements, call the client, and compare
// its answers with expected text or with counts read straight from the store.
class EmbeddedClientTest : public ::testing::Test {
 protected:
  EmbeddedClient client;

  NodeId node(std::vector<std::string> labels, PropertyMap props = {}) {
    return client.graph()->write([&](GraphStore& store) {
      std::vector<Label> ls;
      for (auto& l : labels) ls.emplace_back(std::move(l));
      return *store.create_node_with("default", ls, std::move(props));
    });
  }
  // ASSERT_TRUE returns only from the lambda, so it needs a lambda without a return value. A
  // failed edge is recorded as a test failure, but the calling test runs on.
  void edge(NodeId a, NodeId b, std::string type) {
    client.graph()->write([&](GraphStore& store) { ASSERT_TRUE(store.create_edge(a, b, type)); });
  }
  uint64_t node_count() {
    return client.graph()->read([](const GraphStore& store) { return store.node_count(); });
  }
};

TEST_F(EmbeddedClientTest, PingAndGraphList) {
  EXPECT_EQ(client.ping(), std::string("PONG"));
  EXPECT_EQ(client.list_graphs(), std::vector<std::string>{"default"});
}

TEST_F(EmbeddedClientTest, StatusCountsTheStore) {
  // The storage pair is nodes, then edges. The version is compared as exact text, so a new version
  // number has to be entered here too.
  EXPECT_EQ(client.status("default"), (ServerStatus{"healthy", "0.8.4", {0, 0}}));
  const NodeId a = node({"A"}), b = node({});
  edge(a, b, "R");
  EXPECT_EQ(client.status("default"), (ServerStatus{"healthy", "0.8.4", {2, 1}}));
}

TEST_F(EmbeddedClientTest, SchemaListsLabelAndTypeCounts) {
  EXPECT_EQ(client.schema("default"), std::string("Nodes: 0\nEdges: 0"));
  node({"A"});
  node({"A"});
  // This node counts under both of its labels, so the label counts add up to 4 (A 3, B 1) while
  // the node total is 3.
  const NodeId ab = node({"A", "B"});
  EXPECT_EQ(client.schema("default"), std::string("Nodes: 3\nEdges: 0\nNode labels:\n  :A (3)\n  :B (1)"));
  // A node without labels raises the total to 4 and adds no label line. The two KNOWS edges run in
  // opposite directions but share one count, and the loop on ab counts once.
  const NodeId plain = node({});
  edge(ab, plain, "KNOWS");
  edge(plain, ab, "KNOWS");
  edge(ab, ab, "SELF");
  EXPECT_EQ(client.schema("default"),
            std::string("Nodes: 4\nEdges: 3\nNode labels:\n  :A (3)\n  :B (1)\nEdge types:\n  :KNOWS (2)\n"
                        "  :SELF (1)"));
}

TEST_F(EmbeddedClientTest, DeleteGraphEmptiesTheStoreAndKeepsTheParseCache) {
  const NodeId a = node({"Doc"}, {{"k", 1}});
  ASSERT_TRUE(client.create_vector_index("Doc", "emb", 2, DistanceMetric::Cosine));
  ASSERT_TRUE(client.add_vector("Doc", "emb", a, std::vector<float>{1, 0}));
  ASSERT_TRUE(client.query("default", "MATCH (n) RETURN n"));
  const size_t cached = client.engine().cached_statements();

  ASSERT_TRUE(client.delete_graph("default"));
  EXPECT_EQ(client.status("default")->storage, (StorageStats{0, 0}));
  // The search has to succeed with no hits rather than fail; the vector added above was an exact
  // match for this query.
  EXPECT_TRUE(client.vector_search("Doc", "emb", std::vector<float>{1, 0}, 5)->empty());
  EXPECT_EQ(client.engine().cached_statements(), cached);
  EXPECT_EQ(node({"Doc"}), NodeId{1});  // ids start again
  EXPECT_EQ(client.list_graphs(), std::vector<std::string>{"default"});
}

TEST_F(EmbeddedClientTest, DeleteGraphOfAnotherNameIsRefusedAndChangesNothing) {
  node({"A"});
  auto refused = client.delete_graph("other");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Query error: Graph 'other' not found: the embedded client has only the graph 'default'");
  EXPECT_EQ(node_count(), 1u);
}

// Every operation with a graph argument refuses another name before
// anything runs, with delete_graph's error.
TEST_F(EmbeddedClientTest, EveryGraphArgumentRefusesAnotherName) {
  // With one node present, a refused call that ran after all would show in the count: CREATE would
  // make it 2, delete_graph 0.
  node({"A"});
  using Op = std::function<std::optional<SdkError>(std::string_view)>;
  // Brings results with different value types down to one optional error, empty on success. The
  // return type is written out because the two return statements have different types, which
  // deduction would reject.
  auto error_of = [](const auto& result) -> std::optional<SdkError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const std::vector<std::pair<std::string, Op>> ops = {
      {"query", [&](std::string_view g) { return error_of(client.query(g, "CREATE (:B)")); }},
      {"query_with_params",
       [&](std::string_view g) { return error_of(client.query_with_params(g, "CREATE (:B {v: $v})", {{"v", 1}})); }},
      {"query_readonly", [&](std::string_view g) { return error_of(client.query_readonly(g, "MATCH (n) RETURN n")); }},
      {"query_readonly_with_params",
       [&](std::string_view g) { return error_of(client.query_readonly_with_params(g, "RETURN $v", {{"v", 1}})); }},
      {"explain", [&](std::string_view g) { return error_of(client.explain(g, "CREATE (:B)")); }},
      {"profile", [&](std::string_view g) { return error_of(client.profile(g, "MATCH (n) RETURN n")); }},
      {"status", [&](std::string_view g) { return error_of(client.status(g)); }},
      {"schema", [&](std::string_view g) { return error_of(client.schema(g)); }},
      {"delete_graph", [&](std::string_view g) { return error_of(client.delete_graph(g)); }},
  };
  for (const auto& [name, op] : ops) {
    // One name differs from "default" only in case and one only by a trailing space, so the match
    // has to be exact, with no folding or trimming. The error repeats the name as it was passed.
    for (std::string_view graph : {"g2", "", "Default", "default "}) {
      std::optional<SdkError> refused = op(graph);
      ASSERT_TRUE(refused.has_value()) << name << " " << graph;
      EXPECT_EQ(refused->to_string(), "Query error: Graph '" + std::string(graph) +
                                          "' not found: the embedded client has only the graph 'default'")
          << name;
    }
    EXPECT_EQ(node_count(), 1u) << name;
  }
  // The one graph is still served.
  ASSERT_TRUE(client.query("default", "CREATE (:B)"));
  EXPECT_EQ(node_count(), 2u);
}

TEST_F(EmbeddedClientTest, EngineFailuresCarryTheEngineText) {
  using Op = std::function<SdkResult<QueryResult>()>;
  const std::vector<std::pair<std::string, Op>> ops = {
      {"query", [&] { return client.query("default", "MATCH (n RETURN n"); }},
      {"query_with_params", [&] { return client.query_with_params("default", "MATCH (n RETURN n", {}); }},
      {"query_readonly", [&] { return client.query_readonly("default", "MATCH (n RETURN n"); }},
      {"explain", [&] { return client.explain("default", "MATCH (n RETURN n"); }},
      {"profile", [&] { return client.profile("default", "MATCH (n RETURN n"); }},
  };
  for (const auto& [name, op] : ops) {
    auto r = op();
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().kind(), SdkError::Kind::Query) << name;
    EXPECT_TRUE(r.error().to_string().starts_with("Query error: Parse error: ")) << r.error().to_string();
  }
}

TEST_F(EmbeddedClientTest, ReadOnlyQueriesRefuseWritesWithOrWithoutParameters) {
  node({"Task"}, {{"cost", 1.0}});
  const std::string refusal = "Query error: Runtime error: Read-only query refused: the statement changes the graph";
  // The list covers more than a leading write word: SET after a line feed, a write as the second
  // statement after a plain RETURN, a procedure call and an index statement. One write is enough
  // for the whole text to be refused, so the RETURN before it gives no rows either.
  const char* writes[] = {
      "CREATE (n:X)",
      "MATCH (n)\nSET n.x = 1",
      "MATCH (n) DETACH DELETE n",
      "RETURN 1; CREATE (n)",
      "CALL algo.or.solve('Task', 'x', 'cost')",
      "CREATE INDEX ON :Task(cost)",
  };
  for (const char* text : writes) {
    auto plain = client.query_readonly("default", text);
    ASSERT_FALSE(plain.has_value()) << text;
    EXPECT_EQ(plain.error().to_string(), refusal);
    auto with = client.query_readonly_with_params("default", text, JsonParams{{"x", json(1)}});
    ASSERT_FALSE(with.has_value()) << text;
    EXPECT_EQ(with.error().to_string(), refusal);
  }
  EXPECT_EQ(node_count(), 1u);
  EXPECT_EQ(client.schema("default"), std::string("Nodes: 1\nEdges: 0\nNode labels:\n  :Task (1)"));

  // Braces round plain values make a JSON array, so $x is the list [1, 2] and comes back as a
  // single cell, not as two.
  auto read = client.query_readonly_with_params("default", "RETURN $x AS x", JsonParams{{"x", json{1, 2}}});
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->records, (std::vector<JsonRow>{JsonRow{json{1, 2}}}));
}

TEST_F(EmbeddedClientTest, ReadsConvertNodesOfTheStore) {
  const NodeId a = node({"Person"}, {{"name", "Ann"}});
  auto r = client.query("default", "MATCH (n:Person) RETURN n, n.name AS name");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->columns, (std::vector<std::string>{"n", "name"}));
  ASSERT_EQ(r->records.size(), 1u);
  const std::string id = std::to_string(a.value);
  EXPECT_EQ(r->records[0][0], (json{{"id", id}, {"labels", {"Person"}}, {"properties", {{"name", "Ann"}}}}));
  EXPECT_EQ(r->records[0][1], "Ann");
  EXPECT_EQ(r->nodes, (std::vector<SdkNode>{SdkNode{id, {"Person"}, JsonObject{{"name", "Ann"}}}}));
}

TEST_F(EmbeddedClientTest, ParametersReachTheEngineAsValues) {
  // size($list) is 3 because the inner list [2] counts as one element. The value of $big is 2^63,
  // one more than the largest signed 64-bit integer, so it comes back as a double, which holds
  // this power of two exactly.
  auto r = client.query_with_params(
      "default", "RETURN $list AS list, size($list) AS n, $map.k AS k, $big AS big",
      JsonParams{{"list", json{1, "a", json{2}}}, {"map", json{{"k", json{true}}}},
                 {"big", json(9223372036854775808ull)}});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->records.size(), 1u);
  EXPECT_EQ(r->records[0][0], (json{1, "a", json{2}}));
  EXPECT_EQ(r->records[0][1], 3);
  EXPECT_EQ(r->records[0][2], json{true});
  EXPECT_EQ(r->records[0][3], 9223372036854775808.0);
}

TEST_F(EmbeddedClientTest, ExplainAndProfileRunTheMarkedText) {
  node({"A"});
  auto shown = client.explain("default", "MATCH (n) RETURN n");
  auto direct = client.query("default", "EXPLAIN MATCH (n) RETURN n");
  ASSERT_TRUE(shown.has_value()) << shown.error().to_string();
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*shown, *direct);
  // Already marked: run unchanged (the word is not doubled).
  auto marked = client.explain("default", "  explain MATCH (n) RETURN n");
  ASSERT_TRUE(marked.has_value()) << marked.error().to_string();
  EXPECT_EQ(*marked, *direct);
  auto profiled = client.profile("default", "MATCH (n) RETURN n");
  ASSERT_TRUE(profiled.has_value()) << profiled.error().to_string();
  auto profiled_direct = client.query("default", "PROFILE MATCH (n) RETURN n");
  ASSERT_TRUE(profiled_direct.has_value());
  EXPECT_EQ(profiled->columns, profiled_direct->columns);
  ASSERT_EQ(profiled->records.size(), 1u);
  EXPECT_NE(profiled->records[0][0].get<std::string>().find("--- Profile ---"), std::string::npos);
}

// ---------------------------------------------------------------- locks

// Runs `op` on another thread while this test holds the store lock shared.
// Returns whether it finished while the lock was held: within `wait`. A
// shared operation is given a long wait (it must not be kept out), an
// exclusive one a short one (it must still be waiting then). The long
// wait is a guard against a hang, far above what a shared operation takes
// on a busy machine.
bool finishes_beside_a_reader(EmbeddedClient& client, const std::function<void()>& op,
                              std::chrono::milliseconds wait) {
  // Two signals order the threads: holding tells this thread that the lock is taken, and release
  // tells the reader to let go of it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  std::thread reader([&] {
    client.graph()->read([&](const GraphStore&) {
      holding.set_value();
      released.wait();
    });
  });
  // Without this wait the operation could start before the reader has the lock, and an exclusive
  // one could then seem to finish beside it.
  holding.get_future().wait();
  // The async policy forces a new thread. With the default policy the call could be deferred, and
  // wait_for would then report deferred without running it.
  std::future<void> done = std::async(std::launch::async, op);
  // The answer has to be taken before release, since afterwards an exclusive operation finishes as
  // well.
  const bool finished = done.wait_for(wait) == std::future_status::ready;
  // Release has to come before done.wait(): an exclusive operation waits for the reader, so the
  // other order would block for good. The reader is joined before the return because it uses this
  // function's locals by reference.
  release.set_value();
  done.wait();
  reader.join();
  return finished;
}

TEST_F(EmbeddedClientTest, ReadersShareTheLockAndWritersWaitForThem) {
  const NodeId a = node({"Doc"}, {{"x", 1.0}});
  ASSERT_TRUE(client.create_vector_index("Doc", "emb", 2, DistanceMetric::L2));
  const std::vector<std::string> features{"x"};
  struct Op {
    std::string name;
    std::function<void()> run;
  };
  // Results are dropped: a call that fails but returns still counts as finished, since only the
  // locking is tested. add_vector and create_vector_index belong here although they change
  // indexes, and so does the explain of a CREATE, which is planned but not carried out.
  const std::vector<Op> shared = {
      {"read query", [&] { (void)client.query("default", "MATCH (n) RETURN n"); }},
      {"string with a write word", [&] { (void)client.query("default", "MATCH (n) RETURN 'a set b'"); }},
      {"read with params", [&] { (void)client.query_with_params("default", "RETURN $x", {{"x", 1}}); }},
      {"query_readonly", [&] { (void)client.query_readonly("default", "MATCH (n) RETURN n"); }},
      {"explain of a write", [&] { (void)client.explain("default", "CREATE (n)"); }},
      {"profile", [&] { (void)client.profile("default", "MATCH (n) RETURN n"); }},
      {"status", [&] { (void)client.status("default"); }},
      {"schema", [&] { (void)client.schema("default"); }},
      {"triangle_count", [&] { (void)client.triangle_count(std::nullopt, std::nullopt); }},
      {"wcc", [&] { (void)client.wcc("Doc", std::nullopt); }},
      {"pca", [&] { (void)client.pca(std::nullopt, features, PcaConfig{}); }},
      {"add_vector", [&] { (void)client.add_vector("Doc", "emb", a, std::vector<float>{1, 0}); }},
      {"vector_search", [&] { (void)client.vector_search("Doc", "emb", std::vector<float>{1, 0}, 1); }},
      {"create_vector_index", [&] { (void)client.create_vector_index("Doc", "v2", 2, DistanceMetric::L2); }},
  };
  for (const Op& op : shared) {
    EXPECT_TRUE(finishes_beside_a_reader(client, op.run, std::chrono::minutes(10))) << op.name;
  }
  // Each of these does run once the reader lets go, so the node made by the first is there for the
  // SET, and delete_graph comes last because it empties the store.
  const std::vector<Op> exclusive = {
      {"create", [&] { (void)client.query("default", "CREATE (n:Doc)"); }},
      {"set after a line feed", [&] { (void)client.query("default", "MATCH (n)\nSET n.y = 1"); }},
      {"write with params", [&] { (void)client.query_with_params("default", "CREATE (n {v: $v})", {{"v", 1}}); }},
      {"delete_graph", [&] { (void)client.delete_graph("default"); }},
  };
  for (const Op& op : exclusive) {
    // A passing call uses up its full 200 ms here, so the four together take at least 0.8 seconds.
    EXPECT_FALSE(finishes_beside_a_reader(client, op.run, std::chrono::milliseconds(200))) << op.name;
  }
}

}  // namespace
}  // namespace kestravel
