// GraphStore::create_nodes against its model, create_node_with called for
// each node in turn until one fails: the same store (every part, under a
// fixed clock) after a batch, and the same first error for a batch that
// breaks a unique constraint (the nodes before the refused one made).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../shared/store_invariants.h"
#include "../../shared/store_snapshot.h"
#include "graph/clock.h"
#include "graph/store.h"

namespace kestravel {
namespace {

const std::vector<std::string> kKeys = {"k", "v", "name"};

// A store with a unique constraint on (U, k), an index on (P, v), and a
// freed id to reuse.
void seed(GraphStore& store) {
  store.property_indexes()->create_unique_constraint("U", "k");
  store.property_indexes()->create_index("P", "v");
  ASSERT_TRUE(store.create_node_with("default", std::vector<Label>{Label("U")}, {{"k", PropertyValue(int64_t{7})}}));
  const NodeId gone = store.create_node("Gone");
  ASSERT_TRUE(store.delete_node("default", gone));
}

struct Batch {
  std::vector<Label> labels;
  std::vector<std::string> keys;
  std::vector<std::vector<PropertyValue>> rows;  // one value per key
};

// The batch through create_nodes; the error's text, or "" when it succeeded.
std::string by_batch(GraphStore& store, const Batch& b) {
  std::vector<PropertyValue> values;
  for (const auto& row : b.rows) values.insert(values.end(), row.begin(), row.end());
  std::vector<NodeId> ids;
  auto made = store.create_nodes("default", b.labels, b.keys, b.rows.size(), values, ids);
  for (size_t i = 0; i < ids.size(); ++i) {
    const Node* node = store.get_node(ids[i]);
    EXPECT_TRUE(node != nullptr && node->id == ids[i]);
  }
  if (!made) return made.error().to_string();
  EXPECT_EQ(ids.size(), b.rows.size());
  return "";
}

// The model: create_node_with node by node, up to the first error.
std::string by_node(GraphStore& store, const Batch& b) {
  for (const auto& row : b.rows) {
    PropertyMap properties;
    for (size_t k = 0; k < b.keys.size(); ++k) properties.insert_or_assign(b.keys[k], row[k]);
    auto id = store.create_node_with("default", b.labels, std::move(properties));
    if (!id) return id.error().to_string();
  }
  return "";
}

TEST(CreateNodes, MatchesCreatingNodeByNode) {
  const PropertyValue null;
  auto i = [](int64_t x) { return PropertyValue(x); };
  const std::vector<Batch> batches = {
      {{Label("P")}, {"v", "name"}, {{i(1), PropertyValue("a")}, {null, PropertyValue("b")}, {i(1), null}}},
      {{Label("U"), Label("P")}, {"k", "v"}, {{i(1), i(2)}, {i(2), PropertyValue(2.0)}, {null, i(3)}}},
      {{}, {}, {{}, {}, {}}},
      {{Label("")}, {"name"}, {{PropertyValue("x")}}},
      {{Label("P")}, {}, {}},
      // Unique breaks: a stored value, an earlier node of the batch, the
      // same number as a Float.
      {{Label("U")}, {"k"}, {{i(1)}, {i(7)}}},
      {{Label("U")}, {"k", "name"}, {{i(1), null}, {i(2), null}, {i(1), PropertyValue("late")}}},
      {{Label("U")}, {"k"}, {{i(3)}, {PropertyValue(3.0)}}},
      {{Label("U")}, {"k"}, {{null}, {null}, {i(4)}}},
  };
  for (size_t n = 0; n < batches.size(); ++n) {
    TestClock clock(1'000'000);
    GraphStore batched, model;
    seed(batched);
    seed(model);
    const std::string batch_error = by_batch(batched, batches[n]);
    const std::string model_error = by_node(model, batches[n]);
    EXPECT_EQ(batch_error, model_error) << "batch " << n;
    for (const std::string& d : testing::snapshot_differences(testing::snapshot_store(model, kKeys),
                                                              testing::snapshot_store(batched, kKeys))) {
      ADD_FAILURE() << "batch " << n << ": " << d;
    }
    for (const std::string& p : testing::store_problems(batched, kKeys)) ADD_FAILURE() << "batch " << n << ": " << p;
  }
}

// A refused node ends the batch: the nodes before it are made and their ids
// handed back; it and the nodes after it are not.
TEST(CreateNodes, ARefusedNodeEndsTheBatch) {
  GraphStore store;
  seed(store);
  const uint64_t before = store.node_count();
  std::vector<PropertyValue> values = {PropertyValue(int64_t{1}), PropertyValue(int64_t{2}), PropertyValue(int64_t{7}),
                                       PropertyValue(int64_t{3})};
  std::vector<NodeId> ids;
  auto made = store.create_nodes("default", std::vector<Label>{Label("U")}, std::vector<std::string>{"k"}, 4,
                                 values, ids);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().to_string(), "Constraint violation: Node already exists with label `U` and k = 7");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(store.node_count(), before + 2);
  EXPECT_EQ(*store.get_node(ids[1])->get_property("k"), PropertyValue(int64_t{2}));
  EXPECT_FALSE(store.property_indexes()->lookup_unique("U", "k", PropertyValue(int64_t{3})));
}

}  // namespace
}  // namespace kestravel
