// Undo scopes on the store itself: what a rollback takes back, what a
// commit keeps, nesting, and the ids and free lists after a rollback.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../../shared/store_invariants.h"
#include "../../shared/store_snapshot.h"
#include "graph/store.h"

namespace kestravel {
namespace {

const std::vector<std::string> kKeys = {"k", "v", "e", "i", "w"};

void expect_same(const testing::StoreSnapshot& before, const GraphStore& store) {
  for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(store, kKeys))) {
    ADD_FAILURE() << d;
  }
  for (const std::string& p : testing::store_problems(store, kKeys)) ADD_FAILURE() << p;
}

// Every kind of change, then a rollback.
TEST(StoreUndo, RollbackTakesBackEveryKindOfChange) {
  GraphStore store;
  store.property_indexes()->create_unique_constraint("U", "k");
  NodeId a = *store.create_node_with("g", std::vector<Label>{Label("U")}, {{"k", PropertyValue(int64_t{1})}});
  NodeId b = store.create_node("B");
  NodeId c = store.create_node("B");
  EdgeId ab = *store.create_edge_with(a, b, EdgeType("R"), {{"v", PropertyValue(int64_t{2})}});
  (void)*store.create_edge(b, c, "R");
  (void)*store.delete_node("g", c);  // c's id and its relationship's id are free
  const testing::StoreSnapshot before = testing::snapshot_store(store, kKeys);
  {
    ChangeUndo scope = store.open_undo();
    NodeId d = store.create_node("New");  // takes c's id
    (void)*store.create_edge(d, a, "NewType");
    ASSERT_TRUE(store.set_node_property("g", a, "k", PropertyValue(int64_t{9})));
    ASSERT_TRUE(store.add_label("g", b, Label("U")));
    ASSERT_TRUE(store.remove_label("g", a, "U"));
    ASSERT_TRUE(store.set_node_property("g", b, "v", PropertyValue("x")));
    ASSERT_TRUE(store.replace_node_properties("g", b, {{"k", PropertyValue(int64_t{3})}}));
    ASSERT_TRUE(store.set_edge_property(ab, "w", PropertyValue(int64_t{4})));
    ASSERT_TRUE(store.replace_edge_properties(ab, {{"q", PropertyValue(true)}}));
    ASSERT_TRUE(store.merge_edge_properties(ab, {{"q", PropertyValue()}, {"v", PropertyValue(int64_t{5})}}));
    ASSERT_TRUE(store.delete_node("g", a));
    ASSERT_TRUE(store.delete_node("g", b));
    EXPECT_GT(store.recorded_changes(), 10u);
    scope.rollback();
  }
  EXPECT_EQ(store.recorded_changes(), 0u);
  expect_same(before, store);
  EXPECT_FALSE(store.label_index().contains("New"));
  EXPECT_FALSE(store.edge_type_index().contains("NewType"));
  EXPECT_FALSE(store.catalog().label_count("New").has_value());
}

TEST(StoreUndo, CommitKeepsAndInnerScopesTakeBackOnlyTheirOwn) {
  GraphStore store;
  const testing::StoreSnapshot empty = testing::snapshot_store(store, kKeys);
  {
    ChangeUndo outer = store.open_undo();
    NodeId a = store.create_node("A");
    testing::StoreSnapshot after_a = testing::snapshot_store(store, kKeys);
    {
      ChangeUndo inner = store.open_undo();
      (void)store.create_node("B");
      ASSERT_TRUE(store.set_node_property("g", a, "v", PropertyValue(int64_t{1})));
      inner.rollback();
    }
    // Compared without the hold's ids: none were freed.
    expect_same(after_a, store);
    {
      ChangeUndo inner = store.open_undo();
      (void)store.create_node("C");
      inner.commit();  // into the outer scope
    }
    EXPECT_EQ(store.node_count(), 2u);
    outer.rollback();
  }
  expect_same(empty, store);
  {
    ChangeUndo scope = store.open_undo();
    (void)store.create_node("A");
    scope.commit();
  }
  EXPECT_EQ(store.node_count(), 1u);
  EXPECT_EQ(store.recorded_changes(), 0u);
}

// A scope that ends without commit(), by an exception or a return past it,
// takes its changes back; a committed one keeps them.
TEST(StoreUndo, AScopeEndingWithoutCommitRollsBack) {
  GraphStore store;
  store.property_indexes()->create_index("A", "v");
  NodeId a = store.create_node("A");
  ASSERT_TRUE(store.set_node_property("g", a, "v", PropertyValue(int64_t{1})));
  const testing::StoreSnapshot before = testing::snapshot_store(store, kKeys);
  try {
    ChangeUndo scope = store.open_undo();
    (void)store.create_node("B");
    ASSERT_TRUE(store.set_node_property("g", a, "v", PropertyValue(int64_t{2})));
    ASSERT_TRUE(store.delete_node("g", a));
    throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
  }
  expect_same(before, store);
  {
    ChangeUndo scope = store.open_undo();
    (void)store.create_node("B");
  }
  expect_same(before, store);
  {
    ChangeUndo scope = store.open_undo();
    (void)store.create_node("B");
    scope.commit();
    scope.rollback();  // closed already: does nothing
  }
  EXPECT_EQ(store.node_count(), 2u);
}

// Writing one property (label, update time) again and again in a scope
// records one entry, however often: the log does not grow with the
// writes, and the rollback still brings back the values before the first.
TEST(StoreUndo, RepeatedWritesRecordOnceAndRollBack) {
  GraphStore store;
  store.property_indexes()->create_index("A", "v");
  ASSERT_TRUE(store.create_vector_index("A", "e", 2, DistanceMetric::Cosine));
  NodeId a = *store.create_node_with("g", std::vector<Label>{Label("A")},
                                     {{"v", PropertyValue(int64_t{0})}, {"e", PropertyValue(std::vector<float>{1, 0})}});
  NodeId b = store.create_node("B");
  EdgeId r = *store.create_edge_with(a, b, EdgeType("R"), {{"w", PropertyValue(int64_t{0})}});
  const testing::StoreSnapshot before = testing::snapshot_store(store, kKeys);
  // Label removals are the exception: each is recorded, with the addition
  // after it (so that the replay puts labels back in order); only the
  // writes that take the same room again and again record once.
  auto write = [&](int64_t times, bool toggle_labels = true) {
    for (int64_t i = 1; i <= times; ++i) {
      ASSERT_TRUE(store.set_node_property("g", a, "v", PropertyValue(i)));
      ASSERT_TRUE(store.set_node_property("g", a, "e", PropertyValue(std::vector<float>{1, static_cast<float>(i)})));
      ASSERT_TRUE(store.set_node_property("g", b, "k", PropertyValue(i)));
      ASSERT_TRUE(store.remove_node_property("g", b, "k"));
      ASSERT_TRUE(store.set_edge_property(r, "w", PropertyValue(i)));
      ASSERT_TRUE(store.add_label("g", a, Label("A")));  // had it: the time alone
      if (!toggle_labels) continue;
      ASSERT_TRUE(store.add_label("g", b, Label("C")));
      ASSERT_TRUE(store.remove_label("g", b, "C"));
    }
  };
  std::vector<size_t> recorded;
  for (int64_t times : {100, 200, 400}) {
    ChangeUndo scope = store.open_undo();
    write(times, false);
    recorded.push_back(store.recorded_changes());
    scope.rollback();
    expect_same(before, store);
  }
  EXPECT_EQ(recorded[0], recorded[1]);
  EXPECT_EQ(recorded[1], recorded[2]);
  EXPECT_LT(recorded[0], 12u);
  {
    ChangeUndo scope = store.open_undo();
    write(50);
    scope.rollback();
    expect_same(before, store);
  }
  // An inner scope records again what the outer one did.
  ChangeUndo outer = store.open_undo();
  write(3);
  const testing::StoreSnapshot after_outer = testing::snapshot_store(store, kKeys);
  {
    ChangeUndo inner = store.open_undo();
    write(3);
    inner.rollback();
  }
  expect_same(after_outer, store);
  outer.rollback();
  expect_same(before, store);
}

// A vector a client gave a node apart from its values (add_vector) comes
// back with the node when the node's deletion, or its label's removal, is
// taken back; so does a vector written over.
TEST(StoreUndo, VectorsAddedApartFromValuesComeBack) {
  GraphStore store;
  ASSERT_TRUE(store.create_vector_index("V", "e", 2, DistanceMetric::Cosine));
  NodeId held = *store.create_node_with("g", std::vector<Label>{Label("V")}, {{"i", PropertyValue(int64_t{1})}});
  NodeId valued = *store.create_node_with("g", std::vector<Label>{Label("V")},
                                          {{"e", PropertyValue(std::vector<float>{0, 1})}});
  NodeId other = store.create_node("V");
  (void)*store.create_edge(held, other, "R");
  std::shared_ptr<VectorIndex> index = store.vector_indexes()->get_index("V", "e");
  ASSERT_TRUE(index->add(held, std::vector<float>{1, 0}));
  ASSERT_TRUE(index->add(valued, std::vector<float>{1, 1}));  // not its value's vector
  const testing::StoreSnapshot before = testing::snapshot_store(store, kKeys);
  for (int step = 0; step < 3; ++step) {
    ChangeUndo scope = store.open_undo();
    if (step == 0) {
      ASSERT_TRUE(store.delete_node("g", held));
      ASSERT_TRUE(store.delete_node("g", valued));
    } else if (step == 1) {
      ASSERT_TRUE(store.remove_label("g", held, "V"));
      ASSERT_TRUE(store.remove_node_property("g", valued, "e"));
    } else {
      ASSERT_TRUE(store.set_node_property("g", held, "e", PropertyValue(std::vector<float>{0, 1})));
      ASSERT_TRUE(store.remove_label("g", valued, "V"));
      ASSERT_TRUE(store.add_label("g", valued, Label("V")));
    }
    scope.rollback();
    expect_same(before, store);
    EXPECT_TRUE(index->contains(held)) << step;
    auto hits = index->search(std::vector<float>{1, 0}, 1);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().first, held) << step;
    EXPECT_NEAR(hits->front().second, 0.0f, 1e-6) << step;
  }
}

// Creations with new ids one after the other share one entry; a reused id,
// another change or a scope opened in between starts a new one, so every
// rollback, inner or outer, takes back exactly its own records and ids.
TEST(StoreUndo, RunsOfCreationsTakeOneEntryAndRollBackWithinTheirScope) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId gone = store.create_node("A");
  EdgeId r = *store.create_edge(a, gone, "R");
  ASSERT_TRUE(store.delete_node("g", gone));  // its id and r's are free
  (void)r;
  const testing::StoreSnapshot start = testing::snapshot_store(store, kKeys);
  {
    ChangeUndo outer = store.open_undo();
    std::vector<NodeId> made;
    for (int i = 0; i < 5; ++i) made.push_back(store.create_node("B"));  // a reused id, then a run
    EXPECT_EQ(store.recorded_changes(), 3u);  // the reused id, the new label, the run
    for (size_t i = 0; i + 1 < made.size(); ++i) (void)*store.create_edge(made[i], made[i + 1], "S");
    EXPECT_EQ(store.recorded_changes(), 6u);  // a reused id, the new type, the run
    for (int i = 0; i < 2; ++i) (void)store.create_node("B");
    EXPECT_EQ(store.recorded_changes(), 7u);
    const testing::StoreSnapshot after_outer = testing::snapshot_store(store, kKeys);
    {
      ChangeUndo inner = store.open_undo();
      for (int i = 0; i < 3; ++i) (void)store.create_node("B");  // the next ids, in a run of the inner scope
      EXPECT_EQ(store.recorded_changes(), 8u);
      inner.rollback();
    }
    expect_same(after_outer, store);
    {
      ChangeUndo inner = store.open_undo();
      NodeId c = store.create_node("B");
      ASSERT_TRUE(store.set_node_property("g", c, "k", PropertyValue(int64_t{1})));
      (void)store.create_node("B");  // after another change: an entry of its own
      EXPECT_EQ(store.recorded_changes(), 10u);
      inner.commit();  // into the outer scope
    }
    EXPECT_EQ(store.node_count(), 10u);
    outer.rollback();
  }
  expect_same(start, store);
  // The ids come back in the order they were given: the freed one, then
  // the next new ones.
  ChangeUndo scope = store.open_undo();
  EXPECT_EQ(store.create_node("D"), gone);
  EXPECT_EQ(store.create_node("D").value, gone.value + 1);
}

// Reads and changes made while no scope is open record nothing.
TEST(StoreUndo, NothingIsRecordedOutsideAScope) {
  GraphStore store;
  NodeId a = store.create_node("A");
  ASSERT_TRUE(store.set_node_property("g", a, "v", PropertyValue(int64_t{1})));
  EXPECT_EQ(store.recorded_changes(), 0u);
  ChangeUndo scope = store.open_undo();
  (void)store.get_node(a);
  (void)store.nodes_by_label("A");
  EXPECT_EQ(store.recorded_changes(), 0u);
}

}  // namespace
}  // namespace kestravel
