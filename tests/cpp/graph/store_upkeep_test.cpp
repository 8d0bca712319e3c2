// Upkeep done by the store's write operations: property and vector indexes,
// unique constraints, column stores, label index and catalog all agree with
// the records after every kind of write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/store.h"

namespace kestravel {
namespace {

// Graph name passed to the node writes that take one; create_node, the relationship writes and the
// index calls have no such argument.
constexpr std::string_view kGraph = "default";

// Reads an index the way a query would and returns the holders' ids in ascending order, so
// expectations don't depend on lookup order. A missing index and a lookup without a result both
// come back as an empty list, so an empty() check only says something when the test has created
// the index.
std::vector<uint64_t> indexed(const GraphStore& store, std::string_view label, std::string_view key,
                              const PropertyValue& value) {
  auto index = store.property_indexes()->get_index(label, key);
  if (!index) return {};
  auto ids = index->lookup(value);
  std::vector<uint64_t> out;
  if (ids) {
    for (NodeId id : *ids) out.push_back(id.value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Searches with a fixed limit of 10 and drops the distances. A nearest-neighbour search also
// returns entries far from the query, so with fewer than 10 entries the result is in effect the
// index's membership. A failed search also gives an empty list, so a query must have the index's
// dimension for empty() to mean that no node is indexed.
std::vector<uint64_t> vector_hits(const GraphStore& store, std::string_view label,
                                  std::string_view key, std::vector<float> query) {
  auto hits = store.vector_search(label, key, query, 10);
  std::vector<uint64_t> out;
  if (hits) {
    for (const auto& [id, distance] : *hits) out.push_back(id.value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the label index, not the labels on the records; the tests compare the two to see that they
// agree.
std::vector<uint64_t> label_scan(const GraphStore& store, std::string_view label) {
  std::vector<uint64_t> out;
  for (const Node* n : store.nodes_by_label(label)) out.push_back(n->id.value);
  std::sort(out.begin(), out.end());
  return out;
}

using Ids = std::vector<uint64_t>;
// An int64_t, spelled out because the constraint tests compare and look up values of this exact
// type.
const PropertyValue kSeven(int64_t{7});

// ---------------------------------------------------- property indexes

TEST(StoreUpkeep, ReplacingAnIndexedValueMovesTheNode) {
  GraphStore store;
  store.property_indexes()->create_index("P", "age");
  NodeId a = store.create_node("P");
  ASSERT_TRUE(store.set_node_property(kGraph, a, "age", PropertyValue(int64_t{30})));
  // Checked before the replacement, so that the empty lookup for 30 further down shows an entry
  // taken out and not one that was never there.
  EXPECT_EQ(indexed(store, "P", "age", PropertyValue(int64_t{30})), Ids{a.value});
  ASSERT_TRUE(store.set_node_property(kGraph, a, "age", PropertyValue(int64_t{31})));
  EXPECT_EQ(indexed(store, "P", "age", PropertyValue(int64_t{31})), Ids{a.value});
  EXPECT_TRUE(indexed(store, "P", "age", PropertyValue(int64_t{30})).empty());
  // The column store keeps its own copy of the value and has to follow the same write.
  EXPECT_EQ(store.node_columns().get(a, "age"), PropertyValue(int64_t{31}));
}

TEST(StoreUpkeep, AddingALabelIndexesExistingValues) {
  GraphStore store;
  store.property_indexes()->create_index("Q", "name");
  NodeId a = store.create_node("P");
  ASSERT_TRUE(store.set_node_property(kGraph, a, "name", PropertyValue("Ann")));
  // The node has only label P here, so the hit after add_label can only come from add_label
  // itself.
  EXPECT_TRUE(indexed(store, "Q", "name", PropertyValue("Ann")).empty());
  ASSERT_TRUE(store.add_label(kGraph, a, Label("Q")));
  EXPECT_EQ(indexed(store, "Q", "name", PropertyValue("Ann")), Ids{a.value});
}

TEST(StoreUpkeep, DeletingANodeTakesItsValuesOut) {
  GraphStore store;
  store.property_indexes()->create_index("P", "name");
  NodeId a = store.create_node("P");
  ASSERT_TRUE(store.set_node_property(kGraph, a, "name", PropertyValue("Ann")));
  // Freed ids can be given to new nodes, so an entry left behind would later lead to an unrelated
  // record.
  ASSERT_TRUE(store.delete_node(kGraph, a));
  EXPECT_TRUE(indexed(store, "P", "name", PropertyValue("Ann")).empty());
}

// ------------------------------------------------------ vector indexes

TEST(StoreUpkeep, VectorsFollowLabelsAndProperties) {
  GraphStore store;
  ASSERT_TRUE(store.create_vector_index("Doc", "emb", 2, DistanceMetric::Cosine));
  // Same property and dimension as the first index, different label: membership depends on the
  // label as well as on the property.
  ASSERT_TRUE(store.create_vector_index("Img", "emb", 2, DistanceMetric::Cosine));
  NodeId a = store.create_node("Doc");
  ASSERT_TRUE(store.set_node_property(kGraph, a, "emb", PropertyValue(std::vector<float>{1, 0})));
  EXPECT_EQ(vector_hits(store, "Doc", "emb", {1, 0}), Ids{a.value});
  EXPECT_TRUE(vector_hits(store, "Img", "emb", {1, 0}).empty());
  // No property is written after this, so add_label has to read the vector already on the record
  // and insert it.
  ASSERT_TRUE(store.add_label(kGraph, a, Label("Img")));
  EXPECT_EQ(vector_hits(store, "Img", "emb", {1, 0}), Ids{a.value});
}

// An index entry made for a value that is not a vector (CREATE VECTOR INDEX
// takes the numbers of a mixed list) goes when the value is replaced or
// removed, or the label taken away.
TEST(StoreUpkeep, EntriesOfOtherValuesGoWithTheirValue) {
  GraphStore store;
  ASSERT_TRUE(store.create_vector_index("Doc", "emb", 2, DistanceMetric::Cosine));
  // A mixed list, not a float vector. Upkeep that looked at the old value's type to decide whether
  // an index entry exists would leave the entries below behind.
  const PropertyValue mixed(PropertyValue::Array{PropertyValue(int64_t{1}), PropertyValue("x"), PropertyValue(0.0)});
  std::vector<NodeId> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(store.create_node("Doc"));
    ASSERT_TRUE(store.set_node_property(kGraph, ids.back(), "emb", mixed));
    // Puts in by hand what index creation would take from the mixed list: the numbers 1 and 0.0
    // become {1, 0}, and "x" is left out.
    ASSERT_TRUE(store.vector_indexes()->add_vector("Doc", "emb", ids.back(), std::vector<float>{1, 0}));
  }
  // Three nodes, three ways out of the index: a replaced value, a removed property and a removed
  // label. Each has to drop one entry, taking the size from 3 to 0.
  ASSERT_TRUE(store.set_node_property(kGraph, ids[0], "emb", PropertyValue("text")));
  ASSERT_TRUE(store.remove_node_property(kGraph, ids[1], "emb"));
  ASSERT_TRUE(store.remove_label(kGraph, ids[2], "Doc"));
  // Counts the entries directly, so the check doesn't rest on what a search chooses to return.
  EXPECT_EQ(store.vector_indexes()->get_index("Doc", "emb")->size(), 0u);
  EXPECT_TRUE(vector_hits(store, "Doc", "emb", {1, 0}).empty());
}

TEST(StoreUpkeep, WrongLengthVectorIsStoredButNotIndexed) {
  GraphStore store;
  ASSERT_TRUE(store.create_vector_index("Doc", "emb", 4, DistanceMetric::Cosine));
  NodeId a = store.create_node("Doc");
  // Three numbers against an index of dimension 4. The write still succeeds, because the index
  // limits what can be searched and not what a record may hold.
  PropertyValue v(std::vector<float>{1, 2, 3});
  ASSERT_TRUE(store.set_node_property(kGraph, a, "emb", v));
  EXPECT_EQ(*store.get_node(a)->get_property("emb"), v);
  // The query has four numbers on purpose. With three, the search would fail on the dimension, and
  // vector_hits would turn that into an empty list too.
  EXPECT_TRUE(vector_hits(store, "Doc", "emb", {1, 2, 3, 4}).empty());
}

TEST(StoreUpkeep, VectorSearchErrorsPassThrough) {
  GraphStore store;
  ASSERT_TRUE(store.create_vector_index("Doc", "emb", 4, DistanceMetric::Cosine));
  std::vector<float> q{1, 2, 3};
  // Three numbers against dimension 4: the index's error has to reach the caller instead of
  // becoming an empty result.
  auto r = store.vector_search("Doc", "emb", q, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Dimension mismatch: expected 4, got 3");
  // Without an index there is no dimension to compare with, so the same query succeeds with no
  // hits. Callers can tell "nothing indexed" from "bad query".
  auto none = store.vector_search("Nope", "emb", q, 3);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// --------------------------------------------------- unique constraints

TEST(StoreUnique, SoleHolderMayWrite) {
  GraphStore store;
  store.property_indexes()->create_unique_constraint("Person", "age");
  NodeId a = store.create_node("Person");
  ASSERT_TRUE(store.set_node_property(kGraph, a, "age", kSeven));
  // The constraint check now finds a as holder of 7. Since a is also the node being written, this
  // is no conflict.
  ASSERT_TRUE(store.set_node_property(kGraph, a, "age", kSeven));
  // Writing the same value twice must leave one entry, not two.
  EXPECT_EQ(store.property_indexes()->lookup_unique("Person", "age", kSeven)->size(), 1u);
}

// One refused value and the full error text it must produce.
struct ViolationCase {
  PropertyValue value;
  std::string text;
};

class StoreUniqueViolation : public ::testing::TestWithParam<ViolationCase> {};

// Node b first gets a value of its own, 1, so that the refused write has something to damage: the
// record, the column and the index are each compared with their state before it.
TEST_P(StoreUniqueViolation, SecondHolderIsRefusedAndNothingChanges) {
  GraphStore store;
  store.property_indexes()->create_unique_constraint("Person", "age");
  NodeId a = store.create_node("Person");
  NodeId b = store.create_node("Person");
  ASSERT_TRUE(store.set_node_property(kGraph, a, "age", GetParam().value));
  ASSERT_TRUE(store.set_node_property(kGraph, b, "age", PropertyValue(int64_t{1})));
  // Held as a separate value, so it still shows the old state after the refused write.
  const PropertyValue column_before = store.node_columns().get(b, "age");
  auto r = store.set_node_property(kGraph, b, "age", GetParam().value);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), GraphError::Kind::ConstraintViolation);
  EXPECT_EQ(r.error().to_string(), GetParam().text);
  EXPECT_EQ(*store.get_node(b)->get_property("age"), PropertyValue(int64_t{1}));
  EXPECT_EQ(store.node_columns().get(b, "age"), column_before);
  // No create_index call is made in this test: the constraint alone makes the property readable
  // through get_index.
  EXPECT_EQ(indexed(store, "Person", "age", PropertyValue(int64_t{1})), Ids{b.value});
}

// The two cases fix how a value is printed in the message: a number bare, a string in single
// quotes with an inner double quote left as it is.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoreUniqueViolation,
    ::testing::Values(
        ViolationCase{PropertyValue(int64_t{7}),
                      "Constraint violation: Node already exists with label `Person` and age = 7"},
        ViolationCase{PropertyValue("a\"b"),
                      "Constraint violation: Node already exists with label `Person` and age = 'a\"b'"}));

TEST(StoreUnique, OnlyConstrainedLabelsAreChecked) {
  GraphStore store;
  store.property_indexes()->create_unique_constraint("Person", "id");
  NodeId a = store.create_node("Person");
  ASSERT_TRUE(store.set_node_property(kGraph, a, "id", kSeven));
  NodeId b = store.create_node("Robot");
  ASSERT_TRUE(store.set_node_property(kGraph, b, "id", kSeven));  // not a Person
  NodeId c = store.create_node("");
  ASSERT_TRUE(store.set_node_property(kGraph, c, "id", kSeven));  // no labels
  // Employee carries no constraint, so b may still write 7 although a Person holds it.
  ASSERT_TRUE(store.add_label(kGraph, b, Label("Employee")));
  ASSERT_TRUE(store.set_node_property(kGraph, b, "id", kSeven));
  // Person becomes the second label of d, so the check has to go through all labels of a node and
  // not stop at the first.
  NodeId d = store.create_node("Employee");
  // Allowed, because d has no id yet and so nothing to conflict with.
  ASSERT_TRUE(store.add_label(kGraph, d, Label("Person")));
  // Refused because of a, the one Person that holds 7; b and c hold the same value outside the
  // constraint.
  EXPECT_FALSE(store.set_node_property(kGraph, d, "id", kSeven));
}

TEST(StoreUnique, ValueIsFreeAgainAfterDeleteOrChange) {
  GraphStore store;
  store.property_indexes()->create_unique_constraint("P", "k");
  NodeId a = store.create_node("P");
  NodeId b = store.create_node("P");
  ASSERT_TRUE(store.set_node_property(kGraph, a, "k", kSeven));
  // Shows that the constraint is in force, so the later successes mean the value was really given
  // up.
  ASSERT_FALSE(store.set_node_property(kGraph, b, "k", kSeven));
  // Moving a from 7 to 8 must release 7 as well as claim 8.
  ASSERT_TRUE(store.set_node_property(kGraph, a, "k", PropertyValue(int64_t{8})));
  ASSERT_TRUE(store.set_node_property(kGraph, b, "k", kSeven));
  // Deletion is the second way to release the value, now held by b.
  ASSERT_TRUE(store.delete_node(kGraph, b));
  NodeId c = store.create_node("P");
  EXPECT_TRUE(store.set_node_property(kGraph, c, "k", kSeven));
}

TEST(StoreUnique, ConstraintFilledAtCreationDoesNotBlockAfterRemoval) {
  GraphStore store;
  NodeId a = store.create_node("P");
  // Written before the constraint exists, so the constraint has to be filled from outside the
  // write path.
  ASSERT_TRUE(store.set_node_property(kGraph, a, "k", kSeven));
  // CREATE CONSTRAINT fills the constraint's own index from existing nodes.
  store.property_indexes()->create_unique_constraint("P", "k");
  // Both the constraint's own index and the ordinary one get the entry, and removing the label has
  // to clear both.
  store.property_indexes()->insert_unique("P", "k", kSeven, a);
  store.property_indexes()->insert("P", "k", kSeven, a);
  // The record of a keeps k = 7; only its membership in P ends. An entry left in the index would
  // make the write to b fail.
  ASSERT_TRUE(store.remove_label(kGraph, a, "P"));
  NodeId b = store.create_node("P");
  EXPECT_TRUE(store.set_node_property(kGraph, b, "k", kSeven));
}

TEST(StoreUnique, CreateNodeWithChecksFirst) {
  GraphStore store;
  store.property_indexes()->create_unique_constraint("P", "k");
  Label p("P");
  auto a = store.create_node_with(kGraph, std::span<const Label>(&p, 1), PropertyMap{{"k", kSeven}});
  ASSERT_TRUE(a);
  // Read before the refused creation, to show that the refusal uses up no id.
  const uint64_t next = store.next_node_id();
  // The unconstrained label comes first. If labels were applied one by one and checked on the way,
  // Q would already be in the label index and the catalog when P is refused.
  Label labels[] = {Label("Q"), Label("P")};
  auto b = store.create_node_with(kGraph, labels, PropertyMap{{"k", kSeven}, {"x", PropertyValue(1)}});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), GraphError::Kind::ConstraintViolation);
  EXPECT_EQ(store.node_count(), 1u);
  EXPECT_EQ(store.next_node_id(), next);
  EXPECT_TRUE(store.nodes_by_label("Q").empty());
  // A label that was never recorded has no count at all, which differs from the 0 left when a
  // label's last node goes.
  EXPECT_FALSE(store.catalog().label_count("Q").has_value());
}

// ----------------------------------------------------------------- mends

// A small world with an index, a unique constraint and a vector index on
// label P; each test does one kind of write and checks that every structure
// agrees with the record.
class StoreOneDoor : public ::testing::Test {
 protected:
  // Starting state: a holds name "Ann", uid 1 and the vector {1, 0}; b holds only uid 2. A fatal
  // failure in here keeps googletest from running the test body.
  void SetUp() override {
    store.property_indexes()->create_index("P", "name");
    store.property_indexes()->create_unique_constraint("P", "uid");
    ASSERT_TRUE(store.create_vector_index("P", "emb", 2, DistanceMetric::Cosine));
    a = store.create_node("P");
    b = store.create_node("P");
    ASSERT_TRUE(store.set_node_property(kGraph, a, "name", PropertyValue("Ann")));
    ASSERT_TRUE(store.set_node_property(kGraph, a, "uid", PropertyValue(int64_t{1})));
    ASSERT_TRUE(store.set_node_property(kGraph, a, "emb", PropertyValue(std::vector<float>{1, 0})));
    ASSERT_TRUE(store.set_node_property(kGraph, b, "uid", PropertyValue(int64_t{2})));
  }

  // googletest builds a new fixture object for each test, so no test sees another's writes.
  GraphStore store;
  NodeId a, b;
};

TEST_F(StoreOneDoor, RemoveProperty) {
  // The result has two layers: the outer one says whether the call succeeded, the inner one holds
  // the value taken out.
  auto removed = store.remove_node_property(kGraph, a, "name");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, PropertyValue("Ann"));
  // An absent property reads as a null pointer on the record but as a null value in the column
  // store.
  EXPECT_EQ(store.get_node(a)->get_property("name"), nullptr);
  EXPECT_TRUE(store.node_columns().get(a, "name").is_null());
  EXPECT_TRUE(indexed(store, "P", "name", PropertyValue("Ann")).empty());
  // Removing it again is not an error: the outer result is dereferenced, and what comes out is
  // empty.
  EXPECT_FALSE(*store.remove_node_property(kGraph, a, "name"));

  ASSERT_TRUE(store.remove_node_property(kGraph, a, "uid"));
  // Node b moves from 2 to 1, which works only if the removal released a's claim on 1.
  EXPECT_TRUE(store.set_node_property(kGraph, b, "uid", PropertyValue(int64_t{1})));

  ASSERT_TRUE(store.remove_node_property(kGraph, a, "emb"));
  EXPECT_TRUE(vector_hits(store, "P", "emb", {1, 0}).empty());
}

TEST_F(StoreOneDoor, ReplaceProperties) {
  // The map is the complete new state. Since "other" is null it isn't stored, leaving one
  // property; uid and emb are not named, so they have to leave the column store, the constraint
  // and the vector index too.
  ASSERT_TRUE(store.replace_node_properties(
      kGraph, a, PropertyMap{{"name", PropertyValue("Bo")}, {"other", PropertyValue()}}));
  const Node* n = store.get_node(a);
  EXPECT_EQ(n->properties().size(), 1u);
  EXPECT_EQ(*n->get_property("name"), PropertyValue("Bo"));
  EXPECT_EQ(store.node_columns().get(a, "name"), PropertyValue("Bo"));
  EXPECT_TRUE(store.node_columns().get(a, "uid").is_null());
  EXPECT_TRUE(indexed(store, "P", "name", PropertyValue("Ann")).empty());
  EXPECT_EQ(indexed(store, "P", "name", PropertyValue("Bo")), Ids{a.value});
  EXPECT_TRUE(vector_hits(store, "P", "emb", {1, 0}).empty());
  // uid 1 is free again.
  EXPECT_TRUE(store.set_node_property(kGraph, b, "uid", PropertyValue(int64_t{1})));
}

TEST_F(StoreOneDoor, ReplaceRefusesAConflictAndChangesNothing) {
  // The name change alone would be fine, but uid 2 belongs to b. The conflict has to be found
  // before any key is written, or a would end up half replaced.
  auto r = store.replace_node_properties(
      kGraph, a, PropertyMap{{"name", PropertyValue("Bo")}, {"uid", PropertyValue(int64_t{2})}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), GraphError::Kind::ConstraintViolation);
  EXPECT_EQ(*store.get_node(a)->get_property("name"), PropertyValue("Ann"));
  // Still name, uid and emb from SetUp.
  EXPECT_EQ(store.get_node(a)->properties().size(), 3u);
  EXPECT_EQ(indexed(store, "P", "name", PropertyValue("Ann")), Ids{a.value});
  EXPECT_EQ(vector_hits(store, "P", "emb", {1, 0}), Ids{a.value});
}

TEST_F(StoreOneDoor, MergeProperties) {
  // Merge treats the keys it is given in two ways: null removes (name), a value sets (emb, age).
  // Keys it isn't given stay, so uid remains 1.
  ASSERT_TRUE(store.merge_node_properties(
      kGraph, a, PropertyMap{{"name", PropertyValue()}, {"emb", PropertyValue(std::vector<float>{0, 1})},
                             {"age", PropertyValue(int64_t{5})}}));
  const Node* n = store.get_node(a);
  EXPECT_EQ(n->get_property("name"), nullptr);
  EXPECT_EQ(*n->get_property("uid"), PropertyValue(int64_t{1}));
  EXPECT_EQ(*n->get_property("age"), PropertyValue(int64_t{5}));
  EXPECT_TRUE(store.node_columns().get(a, "name").is_null());
  EXPECT_EQ(store.node_columns().get(a, "age"), PropertyValue(int64_t{5}));
  EXPECT_TRUE(indexed(store, "P", "name", PropertyValue("Ann")).empty());
  // Searches directly because the distance matters here. The old vector {1, 0} is at right angles
  // to the query, so a near-zero distance shows that the entry was replaced, and the single hit
  // that none was added beside it.
  auto hits = store.vector_search("P", "emb", std::vector<float>{0, 1}, 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].first, a);
  EXPECT_LT((*hits)[0].second, 1e-5f);

  auto r = store.merge_node_properties(kGraph, b, PropertyMap{{"uid", PropertyValue(int64_t{1})}});
  ASSERT_FALSE(r);
  EXPECT_EQ(*store.get_node(b)->get_property("uid"), PropertyValue(int64_t{2}));
}

TEST_F(StoreOneDoor, AddLabelChecksTheLabelsConstraints) {
  // Q has no constraint; taking the label P with a uid that a P node holds
  // is refused and changes nothing.
  NodeId c = store.create_node("Q");
  // Allowed while c is only a Q; the clash with a appears when c asks for label P.
  ASSERT_TRUE(store.set_node_property(kGraph, c, "uid", PropertyValue(int64_t{1})));
  auto refused = store.add_label(kGraph, c, Label("P"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Constraint violation: Node already exists with label `P` and uid = 1");
  EXPECT_FALSE(store.get_node(c)->has_label("P"));
  // The label index and the catalog are separate structures, and neither may have counted c.
  EXPECT_EQ(label_scan(store, "P"), (Ids{a.value, b.value}));
  EXPECT_EQ(store.catalog().label_count("P"), 2u);
}

TEST_F(StoreOneDoor, AddAndRemoveLabel) {
  // All three values are written while c is only a Q, so add_label alone has to bring them into
  // the indexes of P.
  NodeId c = store.create_node("Q");
  ASSERT_TRUE(store.set_node_property(kGraph, c, "name", PropertyValue("Cy")));
  ASSERT_TRUE(store.set_node_property(kGraph, c, "uid", PropertyValue(int64_t{3})));
  ASSERT_TRUE(store.set_node_property(kGraph, c, "emb", PropertyValue(std::vector<float>{0, 1})));
  ASSERT_TRUE(store.add_label(kGraph, c, Label("P")));
  EXPECT_EQ(label_scan(store, "P"), (Ids{a.value, b.value, c.value}));
  EXPECT_EQ(indexed(store, "P", "name", PropertyValue("Cy")), Ids{c.value});
  // Node a appears although its vector {1, 0} is far from the query, since the search returns
  // neighbours at any distance; b has no vector.
  EXPECT_EQ(vector_hits(store, "P", "emb", {0, 1}), (Ids{a.value, c.value}));
  EXPECT_EQ(store.catalog().label_count("P"), 3u);

  // Undoes add_label in the label index, property index, vector index and catalog, without
  // touching the values on the record.
  ASSERT_TRUE(store.remove_label(kGraph, c, "P"));
  EXPECT_EQ(label_scan(store, "P"), (Ids{a.value, b.value}));
  EXPECT_TRUE(indexed(store, "P", "name", PropertyValue("Cy")).empty());
  EXPECT_EQ(vector_hits(store, "P", "emb", {0, 1}), Ids{a.value});
  EXPECT_EQ(store.catalog().label_count("P"), 2u);
  // The record keeps its properties and its other label.
  EXPECT_EQ(*store.get_node(c)->get_property("name"), PropertyValue("Cy"));
  EXPECT_EQ(label_scan(store, "Q"), Ids{c.value});
}

TEST_F(StoreOneDoor, SetPropertyKeepsEverythingInStep) {
  // Node b starts without name or emb, so these are first writes; the later ones replace them.
  ASSERT_TRUE(store.set_node_property(kGraph, b, "name", PropertyValue("Bea")));
  ASSERT_TRUE(store.set_node_property(kGraph, b, "emb", PropertyValue(std::vector<float>{0, 1})));
  EXPECT_EQ(indexed(store, "P", "name", PropertyValue("Bea")), Ids{b.value});
  EXPECT_EQ(store.node_columns().get(b, "name"), PropertyValue("Bea"));
  EXPECT_EQ(vector_hits(store, "P", "emb", {0, 1}), (Ids{a.value, b.value}));
  // A value that is no longer a vector takes the node out of the index.
  ASSERT_TRUE(store.set_node_property(kGraph, b, "emb", PropertyValue("none")));
  EXPECT_EQ(vector_hits(store, "P", "emb", {0, 1}), Ids{a.value});
  // Null is stored as a value and clears the column row.
  ASSERT_TRUE(store.set_node_property(kGraph, b, "name", PropertyValue()));
  // Unlike replace and merge, where a null drops the key, this call keeps the key: the pointer is
  // not null, but the value it points to is.
  ASSERT_NE(store.get_node(b)->get_property("name"), nullptr);
  EXPECT_TRUE(store.node_columns().get(b, "name").is_null());
  EXPECT_TRUE(indexed(store, "P", "name", PropertyValue("Bea")).empty());
}

TEST(StoreEdgeProperties, WritesKeepColumnsInStep) {
  GraphStore store;
  NodeId a = store.create_node("A");
  // A null in the creation map is dropped, so of w and n only w is stored.
  EdgeId e = *store.create_edge_with(a, a, EdgeType("T"),
                                     PropertyMap{{"w", PropertyValue(1.5)}, {"n", PropertyValue()}});
  EXPECT_EQ(store.edge_columns().get(e, "w"), PropertyValue(1.5));
  EXPECT_EQ(store.get_edge(e)->properties.size(), 1u);

  ASSERT_TRUE(store.set_edge_property(e, "w", PropertyValue(2.5)));
  EXPECT_EQ(store.edge_columns().get(e, "w"), PropertyValue(2.5));
  EXPECT_EQ(*store.get_edge(e)->get_property("w"), PropertyValue(2.5));

  auto removed = store.remove_edge_property(e, "w");
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, PropertyValue(2.5));
  EXPECT_TRUE(store.edge_columns().get(e, "w").is_null());
  EXPECT_EQ(store.get_edge(e)->get_property("w"), nullptr);

  ASSERT_TRUE(store.merge_edge_properties(e, PropertyMap{{"a", PropertyValue(1)}, {"b", PropertyValue(2)}}));
  // Removes a through a null; b isn't named and has to survive in both the record and the columns.
  ASSERT_TRUE(store.merge_edge_properties(e, PropertyMap{{"a", PropertyValue()}}));
  EXPECT_EQ(store.get_edge(e)->get_property("a"), nullptr);
  EXPECT_TRUE(store.edge_columns().get(e, "a").is_null());
  EXPECT_EQ(store.edge_columns().get(e, "b"), PropertyValue(2));

  // Only c is named, so b has to leave the record and its column.
  ASSERT_TRUE(store.replace_edge_properties(e, PropertyMap{{"c", PropertyValue("x")}}));
  EXPECT_EQ(store.get_edge(e)->properties.size(), 1u);
  EXPECT_TRUE(store.edge_columns().get(e, "b").is_null());
  EXPECT_EQ(store.edge_columns().get(e, "c"), PropertyValue("x"));

  // A deleted relationship leaves no column values for the next holder.
  ASSERT_TRUE(store.delete_edge(e));
  EdgeId again = *store.create_edge(a, a, "T");
  // The column check below proves something only if the id really was reused, so a different id
  // stops the test here. Reuse is immediate because no hold on freed ids is open.
  ASSERT_EQ(again, e);
  EXPECT_TRUE(store.edge_columns().get(again, "c").is_null());
  // An id that was never given out is a failure of the call itself, unlike an absent property on
  // an existing record.
  EXPECT_FALSE(store.remove_edge_property(EdgeId{99}, "c"));
}

// -------------------------------------------------------------- catalog

TEST(StoreCatalog, DeletingANodeSubtractsItsRelationships) {
  GraphStore store;
  NodeId a = store.create_node("Person");
  NodeId b = store.create_node("Person");
  NodeId c = store.create_node("Person");
  ASSERT_TRUE(store.create_edge(a, b, "KNOWS"));
  ASSERT_TRUE(store.create_edge(a, c, "KNOWS"));
  ASSERT_TRUE(store.create_edge(c, a, "KNOWS"));
  // Counts a to b, a to c and c to a under one triple of start label, type and end label.
  EXPECT_EQ(store.catalog().triple_stats("Person", "KNOWS", "Person")->count, 3u);
  // Node a is the start of two relationships and the end of one, so both directions have to be
  // subtracted: 3 - 2 - 1 = 0. At zero the triple disappears instead of staying with count 0.
  ASSERT_TRUE(store.delete_node(kGraph, a));
  EXPECT_FALSE(store.catalog().triple_stats("Person", "KNOWS", "Person").has_value());
  // With no triple left, the estimate is 1.0 and not 0.
  EXPECT_EQ(store.catalog().estimate_out_degree("Person", "KNOWS"), 1.0);
  EXPECT_EQ(store.catalog().label_count("Person"), 2u);
}

TEST(StoreCatalog, SelfLoopDeletion) {
  GraphStore store;
  NodeId a = store.create_node("A");
  // The relationship is both outgoing and incoming for a, but was counted once and must be
  // subtracted once.
  ASSERT_TRUE(store.create_edge(a, a, "SELF"));
  ASSERT_TRUE(store.delete_node(kGraph, a));
  EXPECT_FALSE(store.catalog().triple_stats("A", "SELF", "A").has_value());
}

TEST(StoreCatalog, LabelChangesAfterRelationships) {
  GraphStore store;
  NodeId a = store.create_node("");
  NodeId b = store.create_node("B");
  ASSERT_TRUE(store.create_edge(a, b, "T"));
  ASSERT_TRUE(store.create_edge(b, a, "U"));
  NodeId loop = store.create_node("");
  ASSERT_TRUE(store.create_edge(loop, loop, "L"));
  // A triple needs a label at both ends. Node a and the loop node have none, so three
  // relationships give no triples.
  EXPECT_TRUE(store.catalog().all_triple_stats().empty());

  // The new label has to count relationships that already exist, outgoing (T) and incoming (U).
  ASSERT_TRUE(store.add_label(kGraph, a, Label("A")));
  // Here both ends gain the label at once, and the one relationship must still count as 1.
  ASSERT_TRUE(store.add_label(kGraph, loop, Label("A")));
  EXPECT_EQ(store.catalog().triple_stats("A", "T", "B")->count, 1u);
  EXPECT_EQ(store.catalog().triple_stats("B", "U", "A")->count, 1u);
  EXPECT_EQ(store.catalog().triple_stats("A", "L", "A")->count, 1u);

  ASSERT_TRUE(store.add_label(kGraph, a, Label("A")));  // already there: counted once
  EXPECT_EQ(store.catalog().label_count("A"), 2u);
  EXPECT_EQ(store.catalog().triple_stats("A", "T", "B")->count, 1u);

  // A node with two labels counts under each, so the single T relationship now appears in two
  // triples.
  ASSERT_TRUE(store.add_label(kGraph, a, Label("C")));
  EXPECT_EQ(store.catalog().triple_stats("C", "T", "B")->count, 1u);
  EXPECT_EQ(store.catalog().triple_stats("A", "T", "B")->count, 1u);

  // Takes away only the triples in which a stood as an A; those under C stay.
  ASSERT_TRUE(store.remove_label(kGraph, a, "A"));
  EXPECT_FALSE(store.catalog().triple_stats("A", "T", "B").has_value());
  EXPECT_FALSE(store.catalog().triple_stats("B", "U", "A").has_value());
  EXPECT_EQ(store.catalog().triple_stats("C", "T", "B")->count, 1u);

  ASSERT_TRUE(store.delete_node(kGraph, a));
  ASSERT_TRUE(store.delete_node(kGraph, loop));
  EXPECT_TRUE(store.catalog().all_triple_stats().empty());
  // Once recorded, a label keeps a count of 0 after its last node is gone.
  EXPECT_EQ(store.catalog().label_count("A"), 0u);
  EXPECT_EQ(store.catalog().label_count("C"), 0u);
}

TEST(StoreCatalog, RelationshipsOfUnlabelledNodesAreNotCounted) {
  GraphStore store;
  NodeId a = store.create_node();
  NodeId b = store.create_node("B");
  ASSERT_TRUE(store.create_edge(a, b, "T"));
  EXPECT_TRUE(store.catalog().all_triple_stats().empty());
  // Ids start at 1 in a new store, so this is the relationship just created. It was never counted,
  // and deleting it must not subtract from, or create, a triple.
  ASSERT_TRUE(store.delete_edge(EdgeId{1}));
  EXPECT_TRUE(store.catalog().all_triple_stats().empty());
}

}  // namespace
}  // namespace kestravel
