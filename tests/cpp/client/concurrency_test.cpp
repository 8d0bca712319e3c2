// Readers and writers on several threads against one embedded client, a
// fixed number of operations each; afterwards the counts, the label and
// property indexes, the vector index and the catalog must agree with the
// records. Run under ThreadSanitizer too (scripts/test --tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/embedded_client.h"

namespace kestravel {
namespace {

using nlohmann::json;

constexpr int kWriters = 2;
constexpr int kReaders = 3;
constexpr int kWritesPerWriter = 120;
constexpr int kReadsPerReader = 60;

// Writer w's items have the keys w * 100000 + i.
int64_t item_key(int writer, int i) { return int64_t{writer} * 100000 + i; }

class ClientConcurrency : public ::testing::Test {
 protected:
  EmbeddedClient client;

  void SetUp() override {
    auto indexed = client.query("default", "CREATE INDEX ON :Item(k)");
    ASSERT_TRUE(indexed.has_value()) << indexed.error().to_string();
    ASSERT_TRUE(client.create_vector_index("Item", "emb", 2, DistanceMetric::L2));
  }

  // One writer, through the client's write path: creates items (each then
  // given a vector), links each to the one before, changes the key of every
  // third and deletes every fifth item's predecessor.
  void write_items(int writer, std::atomic<int>& failures) {
    std::optional<int64_t> previous;  // the key of the item before
    for (int i = 0; i < kWritesPerWriter; ++i) {
      int64_t key = item_key(writer, i);
      auto created = client.query_with_params("default", "CREATE (n:Item {k: $k}) RETURN n",
                                              JsonParams{{"k", key}});
      if (!created || created->nodes.size() != 1) {
        ++failures;
        continue;
      }
      const NodeId id{std::stoull(created->nodes[0].id)};
      if (previous) {
        auto linked = client.query_with_params(
            "default", "MATCH (a:Item {k: $a}), (b:Item {k: $b}) CREATE (a)-[:NEXT]->(b)",
            JsonParams{{"a", *previous}, {"b", key}});
        if (!linked) ++failures;
      }
      const float x = static_cast<float>(key % 1000);
      if (!client.add_vector("Item", "emb", id, std::vector<float>{x, 1.0f})) ++failures;
      if (i % 3 == 0) {
        auto set = client.query_with_params("default", "MATCH (n:Item {k: $k})\nSET n.k = $new",
                                            JsonParams{{"k", key}, {"new", key + 50000}});
        if (!set) ++failures;
        key += 50000;
      }
      if (i % 5 == 4 && previous) {
        auto deleted = client.query_with_params("default", "MATCH (n:Item {k: $k}) DETACH DELETE n",
                                                JsonParams{{"k", *previous}});
        if (!deleted) ++failures;
      }
      previous = key;
    }
  }

  // One reader: queries, status, schema, algorithms and vector searches;
  // every answer must be a success, and every item a query returns must
  // carry its key.
  void read_items(int reader, std::atomic<int>& failures) {
    for (int i = 0; i < kReadsPerReader; ++i) {
      switch ((reader + i) % 6) {
        case 0: {
          auto r = client.query("default", "MATCH (n:Item) RETURN n.k AS k");
          if (!r) ++failures;
          else
            for (const JsonRow& row : r->records) failures += row[0].is_number_integer() ? 0 : 1;
          break;
        }
        case 1: failures += client.status("default") ? 0 : 1; break;
        case 2: failures += client.schema("default") ? 0 : 1; break;
        case 3: {
          auto found = client.vector_search("Item", "emb", std::vector<float>{5.0f, 1.0f}, 5);
          failures += found ? 0 : 1;
          break;
        }
        case 4: {
          failures += client.wcc("Item", "NEXT") ? 0 : 1;
          failures += client.triangle_count("Item", std::nullopt) ? 0 : 1;
          break;
        }
        case 5: failures += client.query_readonly("default", "MATCH (a:Item)-[r:NEXT]->(b) RETURN r") ? 0 : 1; break;
      }
    }
  }
};

TEST_F(ClientConcurrency, ReadersAndWritersLeaveIndexesInStepWithTheRecords) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) threads.emplace_back([&, w] { write_items(w, failures); });
  for (int r = 0; r < kReaders; ++r) threads.emplace_back([&, r] { read_items(r, failures); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  // What the records say.
  std::set<uint64_t> live;
  std::multiset<int64_t> keys;
  uint64_t next_edges = 0;
  client.graph()->read([&](const GraphStore& store) {
    store.for_each_node([&](const Node& n) {
      live.insert(n.id.value);
      keys.insert(n.get_property("k")->as_integer());
    });
    store.for_each_edge([&](const Edge& e) { next_edges += e.edge_type.name() == "NEXT"; });
  });
  const uint64_t deleted_per_writer = kWritesPerWriter / 5;
  EXPECT_EQ(live.size(), uint64_t{kWriters} * (kWritesPerWriter - deleted_per_writer));

  // Counts through the client and the store's indexes.
  EXPECT_EQ(client.status("default")->storage, (StorageStats{live.size(), next_edges}));
  auto counted = client.query("default", "MATCH (n:Item) RETURN n.k AS k");
  ASSERT_TRUE(counted.has_value()) << counted.error().to_string();
  std::multiset<int64_t> queried;
  for (const JsonRow& row : counted->records) queried.insert(row[0].get<int64_t>());
  EXPECT_EQ(queried, keys);
  client.graph()->read([&](const GraphStore& store) {
    EXPECT_EQ(store.label_node_count("Item"), live.size());
    EXPECT_EQ(store.catalog().label_count("Item"), std::optional<uint64_t>(live.size()));
    auto triple = store.catalog().triple_stats("Item", "NEXT", "Item");
    EXPECT_EQ(triple ? triple->count : 0, next_edges);
    // The property index holds exactly each live node's current key.
    auto index = store.property_indexes()->get_index("Item", "k");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->entry_count(), live.size());
    store.for_each_node([&](const Node& n) { EXPECT_TRUE(index->contains(*n.get_property("k"), n.id)); });
    // The vector index holds one vector per live item.
    auto vectors = store.vector_indexes()->get_index("Item", "emb");
    ASSERT_NE(vectors, nullptr);
    EXPECT_EQ(vectors->size(), live.size());
    for (uint64_t id : live) EXPECT_TRUE(vectors->contains(NodeId{id}));
  });
  auto all = client.vector_search("Item", "emb", std::vector<float>{0, 1}, 100000);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), live.size());
  for (const auto& [id, distance] : *all) EXPECT_TRUE(live.contains(id.value));
}

}  // namespace
}  // namespace kestravel
