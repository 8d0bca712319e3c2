// The graph store's records, ids, adjacency, label and type indexes, lookups
// and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/clock.h"
#include "graph/store.h"

namespace kestravel {
namespace {

// Keeps the list's own order, so a comparison against the result also checks where the store put
// each entry.
std::vector<uint64_t> edge_ids(const AdjRange& entries) {
  std::vector<uint64_t> out;
  for (const AdjEntry& e : entries) out.push_back(e.edge.value);
  return out;
}

// Gives one id per entry, so parallel relationships show up as repeated ids instead of being
// merged.
std::vector<uint64_t> neighbours(const AdjRange& entries) {
  std::vector<uint64_t> out;
  for (const AdjEntry& e : entries) out.push_back(e.neighbour.value);
  return out;
}

// Sorts the ids so that tests on label lookups compare the set of nodes found and do not depend on
// the order the lookup returns. The pointers are read unchecked and must not be null.
std::vector<uint64_t> sorted_ids(const std::vector<const Node*>& nodes) {
  std::vector<uint64_t> out;
  for (const Node* n : nodes) out.push_back(n->id.value);
  std::sort(out.begin(), out.end());
  return out;
}

// Nodes and relationships number themselves separately: the first relationship gets 1 although
// nodes 1 and 2 already exist.
TEST(StoreIds, FirstIdsAreOne) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("A");
  EXPECT_EQ(a.value, 1u);
  EXPECT_EQ(b.value, 2u);
  auto e = store.create_edge(a, b, "T");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->value, 1u);
}

// One scenario shared by the two parameterised tests below. Both start from four nodes with ids 1
// to 4, so a deletion must name one of those, and no id may appear twice because every deletion is
// asserted to succeed.
struct ReuseCase {
  // Applied in this order, which decides the order of reuse.
  std::vector<uint64_t> deletions;
  // The ids that successive creations should get when no hold is open: the freed ids, last freed
  // first, then new ones from 5.
  std::vector<uint64_t> next_ids;
};

// Carries no state of its own; each test body builds a fresh store, so the cases cannot affect
// each other.
class StoreIdReuse : public ::testing::TestWithParam<ReuseCase> {};

// Freed ids come back like a stack. Deleting 3, 1, 4 makes the next creations take 4, 1, 3, and
// once the stack is empty the next new id, 5.
TEST_P(StoreIdReuse, MostRecentlyFreedFirst) {
  GraphStore store;
  for (int i = 0; i < 4; ++i) store.create_node("N");
  for (uint64_t id : GetParam().deletions) ASSERT_TRUE(store.delete_node("default", NodeId{id}));
  for (uint64_t expected : GetParam().next_ids) EXPECT_EQ(store.create_node("N").value, expected);
}

// The same deletions inside a hold: nothing freed in it is reused while it
// is open (a creation takes the next new id, 5), and once it closes the
// freed ids come back in the same order as above; new ids then start at 6.
TEST_P(StoreIdReuse, HeldUntilTheHoldCloses) {
  GraphStore store;
  for (int i = 0; i < 4; ++i) store.create_node("N");
  {
    // The hold lasts as long as this variable, so the inner braces decide when the freed ids are
    // released. It has to be named: a discarded temporary would be destroyed at the end of this
    // statement, before the deletions.
    FreedIdHold statement = store.hold_freed_ids();
    for (uint64_t id : GetParam().deletions) ASSERT_TRUE(store.delete_node("default", NodeId{id}));
    // Ids freed under the hold are kept out of the free list, which is why the creation below
    // cannot pick one of them.
    EXPECT_TRUE(store.free_node_ids().empty());
    EXPECT_EQ(store.create_node("N").value, 5u);
    // Holding back an id does not keep its node alive: the lookup finds nothing as soon as the
    // node is deleted.
    for (uint64_t id : GetParam().deletions) EXPECT_EQ(store.get_node(NodeId{id}), nullptr);
  }
  for (uint64_t expected : GetParam().next_ids) {
    // Id 5 was used up inside the hold, so expected new ids move up by one while reused ones stay.
    // For deletions 3, 1, 4 the creations give 4, 1, 3, 6; with no deletions they give 6, 7.
    EXPECT_EQ(store.create_node("N").value, expected >= 5 ? expected + 1 : expected);
  }
}

// The cases are three deletions out of id order, two in ascending order, and none, where creation
// goes straight on to new ids.
INSTANTIATE_TEST_SUITE_P(Cases, StoreIdReuse,
                         ::testing::Values(ReuseCase{{3, 1, 4}, {4, 1, 3, 5}},
                                           ReuseCase{{2, 3}, {3, 2, 5}},
                                           ReuseCase{{}, {5, 6}}));

// Relationship ids follow the same last-freed-first rule as node ids: 2 and then 4 are freed, so 4
// returns first, then 2, then the new id 5. Self-loops keep the setup to one node.
TEST(StoreIds, EdgeIdsReusedMostRecentFirst) {
  GraphStore store;
  NodeId a = store.create_node("A");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.create_edge(a, a, "L"));
  ASSERT_TRUE(store.delete_edge(EdgeId{2}));
  ASSERT_TRUE(store.delete_edge(EdgeId{4}));
  EXPECT_EQ(store.create_edge(a, a, "L")->value, 4u);
  EXPECT_EQ(store.create_edge(a, a, "L")->value, 2u);
  EXPECT_EQ(store.create_edge(a, a, "L")->value, 5u);
}

// The hold covers relationship ids too. The creation inside it takes 5 although 2 and 4 are free,
// so after the hold closes the sequence is 4, 2 and then 6.
TEST(StoreIds, EdgeIdsHeldUntilTheHoldCloses) {
  GraphStore store;
  NodeId a = store.create_node("A");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.create_edge(a, a, "L"));
  {
    FreedIdHold statement = store.hold_freed_ids();
    ASSERT_TRUE(store.delete_edge(EdgeId{2}));
    ASSERT_TRUE(store.delete_edge(EdgeId{4}));
    EXPECT_TRUE(store.free_edge_ids().empty());
    EXPECT_EQ(store.create_edge(a, a, "L")->value, 5u);
  }
  EXPECT_EQ(store.create_edge(a, a, "L")->value, 4u);
  EXPECT_EQ(store.create_edge(a, a, "L")->value, 2u);
  EXPECT_EQ(store.create_edge(a, a, "L")->value, 6u);
}

// Property values can be read from columns by node id as well as from the record, so a value left
// behind by a deletion would turn up on the next node given that id. Both places are checked, and
// so is the index of the old label.
TEST(StoreIds, ReusedNodeShowsNoOldPropertiesOrLabels) {
  GraphStore store;
  NodeId a = store.create_node("Old");
  ASSERT_TRUE(store.set_node_property("default", a, "name", PropertyValue("Ann")));
  ASSERT_TRUE(store.set_node_property("default", a, "age", PropertyValue(int64_t{30})));
  ASSERT_TRUE(store.delete_node("default", a));
  NodeId b = store.create_node("New");
  // Without this the checks below could pass on a fresh id and prove nothing about reuse.
  ASSERT_EQ(b, a);
  const Node* n = store.get_node(b);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->properties().empty());
  EXPECT_TRUE(n->has_label(Label("New")));
  EXPECT_FALSE(n->has_label(Label("Old")));
  EXPECT_TRUE(store.node_columns().get(b, "name").is_null());
  EXPECT_TRUE(store.node_columns().get(b, "age").is_null());
  EXPECT_TRUE(store.nodes_by_label("Old").empty());
}

TEST(StoreAdjacency, ParallelEdgesOrder) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("B");
  std::vector<uint64_t> created;
  // The list grows as {1}, {2, 1}, {2, 3, 1}, {2, 3, 4, 1}: the first relationship stays last and
  // later ones line up in front of it.
  for (int i = 0; i < 4; ++i) created.push_back(store.create_edge(a, b, "T")->value);
  // A new relationship to a neighbour that already has entries goes just
  // before the last of them: e1..e4 stand as e2, e3, e4, e1.
  EXPECT_EQ(edge_ids(store.outgoing(a)), (std::vector<uint64_t>{2, 3, 4, 1}));
  // Seen from b, the four entries share the neighbour a, so the same placement rule gives the same
  // order.
  EXPECT_EQ(edge_ids(store.incoming(b)), (std::vector<uint64_t>{2, 3, 4, 1}));
}

// Entries are ordered by neighbour id, whatever the order of creation. Index t holds node t + 1,
// so the targets 5, 2, 4, 1, 3, 2 are nodes 6, 3, 5, 2, 4, 3, and the list reads 2, 3, 3, 4, 5, 6.
// Node 3 is reached twice, which gives it an in-degree of 2.
TEST(StoreAdjacency, SortedByNeighbourId) {
  GraphStore store;
  std::vector<NodeId> n;
  for (int i = 0; i < 6; ++i) n.push_back(store.create_node("N"));
  for (int t : {5, 2, 4, 1, 3, 2}) ASSERT_TRUE(store.create_edge(n[0], n[t], "T"));
  EXPECT_EQ(neighbours(store.outgoing(n[0])), (std::vector<uint64_t>{2, 3, 3, 4, 5, 6}));
  EXPECT_EQ(store.out_degree(n[0]), 6u);
  EXPECT_EQ(store.in_degree(n[2]), 2u);
  EXPECT_EQ(neighbours(store.incoming(n[2])), (std::vector<uint64_t>{1, 1}));
}

// A self-loop stands once in the outgoing list and once in the incoming list of the same node, so
// code that walks both lists meets it twice.
TEST(StoreAdjacency, SelfLoopHasOneEntryPerList) {
  GraphStore store;
  NodeId a = store.create_node("A");
  auto e = store.create_edge(a, a, "SELF");
  ASSERT_TRUE(e);
  EXPECT_EQ(store.outgoing(a).size(), 1u);
  EXPECT_EQ(store.incoming(a).size(), 1u);
}

// An id with no node gives an empty range and no error. The ids cover 0, which lies below the
// first id, one far past the end, and the largest value, where adding one would wrap round to 0.
TEST(StoreAdjacency, UnknownIdsHaveNoEntries) {
  GraphStore store;
  EXPECT_TRUE(store.outgoing(NodeId{0}).empty());
  EXPECT_TRUE(store.incoming(NodeId{999999}).empty());
  EXPECT_TRUE(store.outgoing(NodeId{UINT64_MAX}).empty());
  EXPECT_TRUE(store.adjacency_edges(store.outgoing(NodeId{5})).empty());
}

TEST(StoreFindEdge, WithAndWithoutType) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("B");
  EdgeId e1 = *store.create_edge(a, b, "X");
  EdgeId e2 = *store.create_edge(a, b, "Y");
  EdgeId e3 = *store.create_edge(a, b, "X");
  // List order: e2, e3, e1.
  EXPECT_EQ(store.find_edge(a, b), e2);
  // The first match in list order wins, not the oldest: e2 has the wrong type and is passed over,
  // and e3 stands before e1.
  EXPECT_EQ(store.find_edge(a, b, "X"), e3);
  EXPECT_EQ(store.find_edge(a, b, "Y"), e2);
  EXPECT_EQ(store.find_edge(a, b, "Z"), std::nullopt);
  EXPECT_EQ(store.find_edge(b, a), std::nullopt);
  (void)e1;
}

// The two ends of a lookup have lists of very different length: the hub has 20 outgoing entries, a
// leaf at most one. Whichever end is searched, the answer must be a relationship that runs from
// the first node to the second.
TEST(StoreFindEdge, SearchesShorterListAndChecksDirection) {
  GraphStore store;
  NodeId hub = store.create_node("H");
  std::vector<NodeId> leaves;
  for (int i = 0; i < 20; ++i) leaves.push_back(store.create_node("L"));
  for (NodeId l : leaves) ASSERT_TRUE(store.create_edge(hub, l, "T"));
  // This is relationship 21 and runs against relationship 8, so the pair has one in each direction
  // and a lookup that ignored direction could return the wrong one.
  EdgeId back = *store.create_edge(leaves[7], hub, "T");
  EXPECT_EQ(store.find_edge(leaves[7], hub), back);
  EXPECT_TRUE(store.find_edge(hub, leaves[7]).has_value());
  EXPECT_NE(*store.find_edge(hub, leaves[7]), back);
  // Leaf 3 is joined to the hub only by a relationship coming from it, which must not be reported
  // for the opposite direction.
  EXPECT_EQ(store.find_edge(leaves[3], hub), std::nullopt);
}

// A lookup between unknown nodes answers with no value, unlike creating a relationship, which
// reports an error for a missing end.
TEST(StoreFindEdge, OutOfRangeIdsGiveNone) {
  GraphStore store;
  NodeId a = store.create_node("A");
  EXPECT_EQ(store.find_edge(a, NodeId{77}), std::nullopt);
  EXPECT_EQ(store.find_edge(NodeId{77}, a), std::nullopt);
  EXPECT_EQ(store.find_edge(NodeId{UINT64_MAX}, NodeId{UINT64_MAX}), std::nullopt);
}

TEST(StoreErrors, Texts) {
  GraphStore store;
  NodeId a = store.create_node("A");
  struct Case {
    GraphError error;
    const char* text;
  };
  // The store holds just node 1, so every store call in the table fails, and it must: error() is
  // read without checking the result first. The first row has both ends missing and shows that the
  // source is reported before the target. The last three errors are built directly, not through
  // the store.
  std::vector<Case> cases = {
      {store.create_edge(NodeId{9}, NodeId{10}, "T").error(),
       "Invalid edge: source node 9 does not exist"},
      {store.create_edge(NodeId{9}, a, "T").error(), "Invalid edge: source node 9 does not exist"},
      {store.create_edge(a, NodeId{12}, "T").error(), "Invalid edge: target node 12 does not exist"},
      {store.delete_edge(EdgeId{4}).error(), "Edge 4 not found"},
      {store.delete_node("default", NodeId{5}).error(), "Node 5 not found"},
      {store.add_label("default", NodeId{42}, Label("L")).error(), "Node 42 not found"},
      {store.set_node_property("default", NodeId{42}, "k", PropertyValue(1)).error(),
       "Node 42 not found"},
      {store.remove_node_property("default", NodeId{0}, "k").error(), "Node 0 not found"},
      {store.remove_label("default", NodeId{UINT64_MAX}, "L").error(),
       "Node 18446744073709551615 not found"},
      {store.set_edge_property(EdgeId{3}, "k", PropertyValue(1)).error(), "Edge 3 not found"},
      {GraphError::node_already_exists(NodeId{1}), "Node 1 already exists"},
      {GraphError::edge_already_exists(EdgeId{2}), "Edge 2 already exists"},
      {GraphError::constraint_violation("x"), "Constraint violation: x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

// Node 2 does not exist, so the creation is refused, and it must leave no trace: no count, no
// used-up id, no list entry and no type in the index. The next creation therefore still gets id 1.
TEST(StoreErrors, FailedCreateEdgeChangesNothing) {
  GraphStore store;
  NodeId a = store.create_node("A");
  ASSERT_FALSE(store.create_edge(a, NodeId{2}, "T"));
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_EQ(store.next_edge_id(), 1u);
  EXPECT_TRUE(store.outgoing(a).empty());
  EXPECT_TRUE(store.edge_type_index().empty());
  EXPECT_EQ(store.create_edge(a, a, "T")->value, 1u);
}

// The node has to be checked before anything is written. Otherwise a refused write could leave
// behind a column for "k", or slots reserved up to id 42.
TEST(StoreErrors, UnknownNodeWriteLeavesNoColumnRow) {
  GraphStore store;
  ASSERT_FALSE(store.set_node_property("default", NodeId{42}, "k", PropertyValue(1)));
  EXPECT_EQ(store.node_columns().column("k"), nullptr);
  EXPECT_EQ(store.node_slot_count(), 0u);
}

// Deleting hands back the removed record. The second attempt fails and must not lower the counts
// again, so they stay at 3. Taking 4 out of {2, 3, 4, 1} leaves {2, 3, 1}.
TEST(StoreDelete, EdgeTwice) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("B");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.create_edge(a, b, "T"));
  auto first = store.delete_edge(EdgeId{4});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id.value, 4u);
  EXPECT_EQ(store.delete_edge(EdgeId{4}).error().to_string(), "Edge 4 not found");
  EXPECT_EQ(edge_ids(store.outgoing(a)), (std::vector<uint64_t>{2, 3, 1}));
  EXPECT_EQ(store.edge_count(), 3u);
  EXPECT_EQ(store.type_edge_count("T"), 3u);
}

// Node b has two incoming relationships and one outgoing, so deleting it must also clean up the
// lists of its neighbours a and c, the type counts and the relationship records.
TEST(StoreDelete, NodeTakesItsRelationships) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("B");
  NodeId c = store.create_node("C");
  EdgeId ab = *store.create_edge(a, b, "T");
  EdgeId cb = *store.create_edge(c, b, "T");
  EdgeId bc = *store.create_edge(b, c, "U");
  auto removed = store.delete_node("default", b);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->id, b);
  EXPECT_EQ(store.get_node(b), nullptr);
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_TRUE(store.outgoing(a).empty());
  EXPECT_TRUE(store.outgoing(c).empty());
  EXPECT_TRUE(store.incoming(c).empty());
  EXPECT_EQ(store.get_edge(ab), nullptr);
  EXPECT_EQ(store.get_edge(cb), nullptr);
  EXPECT_EQ(store.get_edge(bc), nullptr);
  // Outgoing first (bc), then incoming in list order (ab, cb): the last
  // freed comes back first.
  EXPECT_EQ(store.free_edge_ids(), (std::vector<uint64_t>{bc.value, ab.value, cb.value}));
  EXPECT_EQ(store.free_node_ids(), (std::vector<uint64_t>{b.value}));
  EXPECT_EQ(store.type_edge_count("T"), 0u);
  // A type keeps its entry in the index after its last relationship is gone, so finding the key
  // does not mean there are relationships; the count tells.
  EXPECT_TRUE(store.edge_type_index().contains("T"));
}

// Deleting a node goes through both of its lists, and the loop is in each. It must be freed once:
// two free ids are expected, the loop and the one from b. A third entry would mean one id listed
// twice and later given to two relationships.
TEST(StoreDelete, SelfLoopDeletedOnce) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("A");
  EdgeId loop = *store.create_edge(a, a, "SELF");
  ASSERT_TRUE(store.create_edge(b, a, "T"));
  ASSERT_TRUE(store.delete_node("default", a));
  EXPECT_EQ(store.get_edge(loop), nullptr);
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_TRUE(store.outgoing(a).empty());
  EXPECT_TRUE(store.incoming(a).empty());
  EXPECT_TRUE(store.outgoing(b).empty());
  EXPECT_EQ(store.free_edge_ids().size(), 2u);
}

// The free list must still hold the id once after the failed second deletion, or two later nodes
// would get the same id.
TEST(StoreDelete, DeletedNodeCannotBeDeletedAgain) {
  GraphStore store;
  NodeId a = store.create_node("A");
  ASSERT_TRUE(store.delete_node("default", a));
  EXPECT_EQ(store.delete_node("default", a).error().kind(), GraphError::Kind::NodeNotFound);
  EXPECT_EQ(store.free_node_ids().size(), 1u);
}

// A label never seen and a label whose last node is gone both give an empty lookup, but the second
// keeps its key in the index with a count of 0.
TEST(StoreLabels, UnknownAndEmptiedLabels) {
  GraphStore store;
  EXPECT_TRUE(store.nodes_by_label("Nobody").empty());
  NodeId a = store.create_node("Gone");
  ASSERT_TRUE(store.delete_node("default", a));
  EXPECT_TRUE(store.nodes_by_label("Gone").empty());
  EXPECT_TRUE(store.label_index().contains("Gone"));
  EXPECT_EQ(store.label_node_count("Gone"), 0u);
}

// A node without labels can be looked up by id and appears in all_nodes, but adds nothing to the
// label index, so scans by label do not reach it.
TEST(StoreLabels, NodeWithoutLabel) {
  GraphStore store;
  NodeId a = store.create_node("");
  NodeId b = store.create_node();
  for (NodeId id : {a, b}) {
    const Node* n = store.get_node(id);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->labels().empty());
  }
  EXPECT_TRUE(store.label_index().empty());
  EXPECT_FALSE(store.catalog().label_count("").has_value());
  EXPECT_EQ(store.all_nodes().size(), 2u);
}

// The clock is set up before the node is created so that the creation stamp is exact. Adding a
// label the node already has succeeds and leaves two labels, not three, and created_at does not
// move.
TEST(StoreLabels, AddLabel) {
  TestClock clock(1'700'000'000'000);
  GraphStore store;
  NodeId a = store.create_node("A");
  EXPECT_EQ(store.get_node(a)->updated_at, 1'700'000'000'000);
  clock.advance(1);
  ASSERT_TRUE(store.add_label("default", a, Label("B")));
  clock.advance(1);
  ASSERT_TRUE(store.add_label("default", a, Label("B")));
  EXPECT_EQ(store.get_node(a)->labels().size(), 2u);
  EXPECT_EQ(store.get_node(a)->created_at, 1'700'000'000'000);
  // Stamped by the first add, and perhaps again by the repeated one.
  EXPECT_GE(store.get_node(a)->updated_at, 1'700'000'000'001);
  EXPECT_LE(store.get_node(a)->updated_at, 1'700'000'000'002);
  EXPECT_EQ(sorted_ids(store.nodes_by_label("B")), (std::vector<uint64_t>{a.value}));
}

// A node lists its labels in the order the store first met them, however
// they were written or added, and a rollback leaves that order.
TEST(StoreLabels, OrderTheStoreMetThemIn) {
  GraphStore store;
  // Copies the texts in the order the node lists them, unsorted, because that order is what is
  // tested. The node must exist.
  auto labels = [&](NodeId id) {
    std::vector<std::string> out;
    for (const std::string& l : store.get_node(id)->labels()) out.push_back(l);
    return out;
  };
  using Texts = std::vector<std::string>;
  // These first calls fix the order as B, C, A, which is why the node written as A, C below still
  // lists C first. D joins later through create_nodes, and E inside the undo scope.
  const NodeId b = store.create_node("B");
  const NodeId ca = *store.create_node_with("default", std::vector<Label>{Label("C"), Label("A")}, {});
  const NodeId ac = *store.create_node_with("default", std::vector<Label>{Label("A"), Label(""), Label("C")}, {});
  EXPECT_EQ(labels(ca), (Texts{"C", "A"}));
  EXPECT_EQ(labels(ac), (Texts{"C", "A"}));
  std::vector<NodeId> ids;
  // The batch path must follow the same order: D is new and goes last, so D, A, B is listed as B,
  // A, D. The second of the two nodes is the one checked.
  ASSERT_TRUE(store.create_nodes("default", std::vector<Label>{Label("D"), Label("A"), Label("B")}, {}, 2, {}, ids));
  EXPECT_EQ(labels(ids[1]), (Texts{"B", "A", "D"}));
  ASSERT_TRUE(store.add_label("default", b, Label("A")));
  ASSERT_TRUE(store.add_label("default", b, Label("C")));
  EXPECT_EQ(labels(b), (Texts{"B", "C", "A"}));
  {
    // Removing B and A leaves C. E is then added before A, yet the list reads C, A, E, because the
    // store met A first. The rollback takes E away and puts B back in front, not at the end.
    ChangeUndo scope = store.open_undo();
    ASSERT_TRUE(store.remove_label("default", b, "B"));
    ASSERT_TRUE(store.remove_label("default", b, "A"));
    ASSERT_TRUE(store.add_label("default", b, Label("E")));
    ASSERT_TRUE(store.add_label("default", b, Label("A")));
    EXPECT_EQ(labels(b), (Texts{"C", "A", "E"}));
    scope.rollback();
  }
  EXPECT_EQ(labels(b), (Texts{"B", "C", "A"}));
  // Clearing also forgets the order in which labels were met. A is now met before C, so the same
  // pair that used to read C, A reads A, C.
  store.clear();
  const NodeId again = *store.create_node_with("default", std::vector<Label>{Label("A"), Label("C")}, {});
  EXPECT_EQ(labels(again), (Texts{"A", "C"}));
}

TEST(StoreLabels, RemoveLabel) {
  GraphStore store;
  NodeId a = store.create_node("A");
  ASSERT_TRUE(store.add_label("default", a, Label("B")));
  auto removed = store.remove_label("default", a, "A");
  ASSERT_TRUE(removed);
  // The result has two layers: the outer one says whether the node was found, the inner one
  // whether it had the label. Removing an absent label is therefore a success that holds false.
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(*store.remove_label("default", a, "A"));
  EXPECT_TRUE(store.nodes_by_label("A").empty());
  EXPECT_EQ(sorted_ids(store.nodes_by_label("B")), (std::vector<uint64_t>{a.value}));
  EXPECT_FALSE(store.get_node(a)->has_label(Label("A")));
}

TEST(StoreLookups, ScansAndCounts) {
  GraphStore store;
  NodeId a = store.create_node("P");
  NodeId b = store.create_node("P");
  NodeId c = store.create_node("Q");
  ASSERT_TRUE(store.create_edge(a, b, "KNOWS"));
  ASSERT_TRUE(store.create_edge(b, c, "KNOWS"));
  ASSERT_TRUE(store.create_edge(c, a, "LIKES"));
  EXPECT_EQ(store.node_count(), 3u);
  EXPECT_EQ(store.edge_count(), 3u);
  EXPECT_EQ(sorted_ids(store.nodes_by_label("P")), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(store.edges_by_type("KNOWS").size(), 2u);
  // Type names are matched by exact case, and a type with no match gives an empty list.
  EXPECT_EQ(store.edges_by_type("likes").size(), 0u);
  auto all = store.all_nodes();
  ASSERT_EQ(all.size(), 3u);
  // The scan returns nodes in id order here, so positions 0 and 2 are the first and third nodes
  // created.
  EXPECT_EQ(all[0]->id, a);
  EXPECT_EQ(all[2]->id, c);
  auto edges = store.all_edges();
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0]->id.value, 1u);
  uint64_t visited = 0;
  store.for_each_edge([&](const Edge&) { ++visited; });
  EXPECT_EQ(visited, 3u);
  EXPECT_EQ(store.adjacency_edges(store.outgoing(a)).size(), 1u);
  EXPECT_EQ(store.get_edge(EdgeId{0}), nullptr);
  EXPECT_EQ(store.get_edge(EdgeId{UINT64_MAX}), nullptr);
  EXPECT_EQ(store.get_node(NodeId{0}), nullptr);
  EXPECT_EQ(store.get_node(NodeId{UINT64_MAX}), nullptr);
  // An unknown id has no versions, while a node that was created and not changed has exactly one.
  EXPECT_TRUE(store.node_versions(NodeId{UINT64_MAX}).empty());
  EXPECT_EQ(store.node_versions(a).size(), 1u);
}

// More types than the store and the catalog keep at hand, taken in an order
// that keeps pushing the oldest out, and types first seen in the middle of
// the run (the type index grows): every relationship gets its own type,
// counted under it in the type index and the catalog, in both creation
// paths.
TEST(StoreLookups, ManyTypesInTurn) {
  const std::vector<std::string> types = {"T0", "T1", "T2", "T3", "T4", "T5", "T6"};
  // A fresh store for each path makes ids start at 1 again, so the same expectations serve for
  // single and batch creation.
  for (bool batch : {false, true}) {
    GraphStore store;
    NodeId a = store.create_node("A");
    NodeId b = store.create_node("B");
    std::vector<GraphStore::NewEdge> edges;
    std::vector<std::string> expected;
    // The first ten rounds use just T0 to T2; T3 first appears at i = 10, since 10 % 7 is 3. From
    // i = 20 the stride is 3, so i = 25 gives 75 % 7 = 5, which is T5.
    for (size_t i = 0; i < 60; ++i) {
      // Strides of 1, 3 and 5 over the types, longer runs later.
      const std::string& t = types[(i * (1 + 2 * (i / 20))) % (i < 10 ? 3 : types.size())];
      edges.push_back({a, b, t});
      expected.push_back(t);
    }
    if (batch) {
      ASSERT_TRUE(store.create_edges(edges));
    } else {
      for (const auto& e : edges) ASSERT_TRUE(store.create_edge(e.source, e.target, e.type));
    }
    for (size_t i = 0; i < expected.size(); ++i) {
      // Ids follow the order of creation in both paths, so entry i of the list is relationship i +
      // 1.
      ASSERT_EQ(store.get_edge(EdgeId{i + 1})->edge_type.name(), expected[i]) << i;
    }
    for (const std::string& t : types) {
      const auto n = static_cast<uint64_t>(std::count(expected.begin(), expected.end(), t));
      EXPECT_EQ(store.type_edge_count(t), n) << t;
      const auto stats = store.catalog().triple_stats("A", t, "B");
      // A triple missing from the catalog counts as 0. Each of the seven types does occur in the
      // run, so a missing one fails here.
      EXPECT_EQ(stats ? stats->count : 0, n) << t;
    }
  }
}

// Lookups hand out plain pointers to records, so creating more nodes must not move the existing
// ones. The address is compared after 10000 creations, enough to make the storage grow.
TEST(StoreLookups, RecordsStayPutWhileTheStoreGrows) {
  GraphStore store;
  NodeId a = store.create_node("A");
  const Node* first = store.get_node(a);
  for (int i = 0; i < 10000; ++i) store.create_node("A");
  EXPECT_EQ(store.get_node(a), first);
}

TEST(StoreClear, StartsOver) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("B");
  ASSERT_TRUE(store.create_edge(a, b, "T"));
  ASSERT_TRUE(store.set_node_property("default", a, "k", PropertyValue(1)));
  store.property_indexes()->create_index("A", "k");
  store.property_indexes()->create_unique_constraint("B", "k");
  ASSERT_TRUE(store.create_vector_index("A", "v", 2, DistanceMetric::Cosine));
  // Taken before the clear to show that the store switches to a new set of indexes and does not
  // empty this one: the old set still has its index afterwards, while the store's own list is
  // empty.
  auto old_indexes = store.property_indexes();
  store.clear();
  EXPECT_EQ(store.node_count(), 0u);
  EXPECT_EQ(store.edge_count(), 0u);
  EXPECT_TRUE(store.label_index().empty());
  EXPECT_TRUE(store.edge_type_index().empty());
  EXPECT_TRUE(store.property_indexes()->list_indexes().empty());
  EXPECT_TRUE(store.property_indexes()->list_unique_constraints().empty());
  EXPECT_TRUE(store.vector_indexes()->list_indexes().empty());
  EXPECT_TRUE(old_indexes->has_index("A", "k"));
  EXPECT_EQ(store.node_columns().column_count(), 0u);
  EXPECT_FALSE(store.catalog().label_count("A").has_value());
  EXPECT_EQ(store.current_version(), 1u);
  // Numbering starts over at 1, not at 3, and id 2, which had a node before the clear, now finds
  // nothing.
  EXPECT_EQ(store.create_node("X").value, 1u);
  EXPECT_EQ(store.get_node(NodeId{2}), nullptr);
  EXPECT_TRUE(store.free_node_ids().empty());
}

// The catalog learns labels as ids of the node records; after a clear the
// same labels must be learnt again, in whatever order they now come.
TEST(StoreClear, CatalogRelearnsLabelsOfNodeRecords) {
  GraphStore store;
  ASSERT_TRUE(store.create_edge(store.create_node("CA"), store.create_node("CB"), "CT"));
  store.clear();
  // CB is met first this time. If the catalog kept label ids from before the clear, the triples
  // below could be counted under the wrong names.
  NodeId b = store.create_node("CB");
  NodeId a = store.create_node("CA");
  ASSERT_TRUE(store.create_edge(b, a, "CU"));
  ASSERT_TRUE(store.create_edge(a, b, "CT"));
  auto ba = store.catalog().triple_stats("CB", "CU", "CA");
  ASSERT_TRUE(ba.has_value());
  EXPECT_EQ(ba->count, 1u);
  auto ab = store.catalog().triple_stats("CA", "CT", "CB");
  ASSERT_TRUE(ab.has_value());
  // The same triple was also created once before the clear, so a count of 2 would mean that old
  // statistics had survived.
  EXPECT_EQ(ab->count, 1u);
  // Catches a target label mixed up with the source label; the total of two below rules out any
  // other stray triple.
  EXPECT_FALSE(store.catalog().triple_stats("CB", "CU", "CB").has_value());
  EXPECT_EQ(store.catalog().all_triple_stats().size(), 2u);
}

}  // namespace
}  // namespace kestravel
