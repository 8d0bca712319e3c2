// How long what the store hands out stays valid: ids freed in a hold are not
// reused before it closes, handles catch ids given to a new record,
// adjacency ranges catch use after their list changed (both in debug
// builds, as death tests), and reads through record pointers kept past a
// deletion are reported by AddressSanitizer builds.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "graph/store.h"

namespace kestravel {
namespace {

#ifdef NDEBUG
#define SKIP_WITHOUT_DEBUG_CHECKS() GTEST_SKIP() << "checked in debug builds only"
#else
#define SKIP_WITHOUT_DEBUG_CHECKS() static_cast<void>(0)
#endif

#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITHOUT_ASAN() static_cast<void>(0)
#else
#define SKIP_WITHOUT_ASAN() GTEST_SKIP() << "reported by AddressSanitizer builds only"
#endif

constexpr const char* kStaleHandle = "handle used after its id was given to a new record";
constexpr const char* kStaleRange = "adjacency range used after its list changed";

// ------------------------------------------------------------------ holds

// MATCH (a:A) DELETE a CREATE (:C) RETURN a, as the write executor runs it:
// one hold around the statement. The row's id reads as deleted, not as C.
TEST(StoreHolds, DeletedRowNodeReadsAsDeletedNotAsTheNewNode) {
  GraphStore store;
  NodeId a = store.create_node("A");
  FreedIdHold statement = store.hold_freed_ids();
  ASSERT_TRUE(store.delete_node("default", a));
  NodeId c = store.create_node("C");
  EXPECT_NE(c, a);
  EXPECT_EQ(store.get_node(a), nullptr);
  EXPECT_EQ(store.label_node_count("C"), 1u);
}

// MATCH ()-[r]->() DELETE r CREATE (x)-[:U]->(y) RETURN r.
TEST(StoreHolds, DeletedRowRelationshipReadsAsDeletedNotAsTheNewOne) {
  GraphStore store;
  NodeId x = store.create_node("X");
  EdgeId r = *store.create_edge(x, x, "T");
  FreedIdHold statement = store.hold_freed_ids();
  ASSERT_TRUE(store.delete_edge(r));
  EdgeId u = *store.create_edge(x, x, "U");
  EXPECT_NE(u, r);
  EXPECT_EQ(store.get_edge(r), nullptr);
}

// A node's deletion frees its relationships' ids (outgoing first, then
// incoming) and then its own into the hold; they reach the free lists in
// that order.
TEST(StoreHolds, NodeDeletionHoldsEveryIdItFrees) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("B");
  NodeId c = store.create_node("C");
  EdgeId ab = *store.create_edge(a, b, "T");
  EdgeId cb = *store.create_edge(c, b, "T");
  EdgeId bc = *store.create_edge(b, c, "U");
  {
    FreedIdHold statement = store.hold_freed_ids();
    ASSERT_TRUE(store.delete_node("default", b));
    EXPECT_TRUE(store.free_edge_ids().empty());
    EXPECT_TRUE(store.free_node_ids().empty());
  }
  EXPECT_EQ(store.free_edge_ids(), (std::vector<uint64_t>{bc.value, ab.value, cb.value}));
  EXPECT_EQ(store.free_node_ids(), (std::vector<uint64_t>{b.value}));
}

// Holds nest: closing an inner one gives nothing back; the outermost close
// gives back the ids of both, in the order freed.
TEST(StoreHolds, NestedHoldsReleaseAtTheOutermostClose) {
  GraphStore store;
  for (int i = 0; i < 4; ++i) store.create_node("N");
  {
    FreedIdHold outer = store.hold_freed_ids();
    ASSERT_TRUE(store.delete_node("default", NodeId{2}));
    {
      FreedIdHold inner = store.hold_freed_ids();
      ASSERT_TRUE(store.delete_node("default", NodeId{4}));
    }
    EXPECT_TRUE(store.holding_freed_ids());
    EXPECT_TRUE(store.free_node_ids().empty());
    EXPECT_EQ(store.create_node("N").value, 5u);
  }
  EXPECT_FALSE(store.holding_freed_ids());
  EXPECT_EQ(store.free_node_ids(), (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(store.create_node("N").value, 4u);
  EXPECT_EQ(store.create_node("N").value, 2u);
}

// A moved hold closes once, when its last owner goes.
TEST(StoreHolds, MovedHoldClosesOnce) {
  GraphStore store;
  store.create_node("N");
  store.create_node("N");
  std::vector<FreedIdHold> holds;
  {
    FreedIdHold first = store.hold_freed_ids();
    holds.push_back(std::move(first));
    ASSERT_TRUE(store.delete_node("default", NodeId{1}));
  }
  EXPECT_TRUE(store.free_node_ids().empty());
  holds.clear();
  EXPECT_EQ(store.free_node_ids(), (std::vector<uint64_t>{1}));
}

// clear() drops the held ids with everything else: ids restart at 1 and
// the close gives back nothing.
TEST(StoreHolds, ClearDropsTheHeldIds) {
  GraphStore store;
  NodeId a = store.create_node("A");
  NodeId b = store.create_node("A");
  ASSERT_TRUE(store.create_edge(a, b, "T"));
  {
    FreedIdHold statement = store.hold_freed_ids();
    ASSERT_TRUE(store.delete_node("default", a));
    store.clear();
    EXPECT_EQ(store.create_node("A").value, 1u);
  }
  EXPECT_TRUE(store.free_node_ids().empty());
  EXPECT_TRUE(store.free_edge_ids().empty());
  EXPECT_EQ(store.create_node("A").value, 2u);
}

// ---------------------------------------------------------------- handles

TEST(StoreHandles, ReadTheRecordWhileItLivesThenNothing) {
  GraphStore store;
  NodeId a = store.create_node("A");
  EdgeId e = *store.create_edge(a, a, "T");
  NodeHandle node = store.node_handle(a);
  EdgeHandle edge = store.edge_handle(e);
  ASSERT_NE(store.get_node(node), nullptr);
  EXPECT_EQ(store.get_node(node)->id, a);
  EXPECT_EQ(store.get_edge(edge)->id, e);
  FreedIdHold statement = store.hold_freed_ids();
  ASSERT_TRUE(store.delete_node("default", a));
  store.create_node("B");
  ASSERT_TRUE(store.create_edge(NodeId{2}, NodeId{2}, "U"));
  EXPECT_EQ(store.get_node(node), nullptr);
  EXPECT_EQ(store.get_edge(edge), nullptr);
}

// Ways to read a record through a handle whose id went to a new record.
struct StaleHandleCase {
  const char* name;
  std::function<void()> misuse;
  friend void PrintTo(const StaleHandleCase& c, std::ostream* os) { *os << c.name; }
};

class StoreStaleHandles : public ::testing::TestWithParam<StaleHandleCase> {};

TEST_P(StoreStaleHandles, StopTheProgram) {
  SKIP_WITHOUT_DEBUG_CHECKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GetParam().misuse(), kStaleHandle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreStaleHandles,
    ::testing::Values(
        // Deleted and reused with no hold open.
        StaleHandleCase{"NodeReused",
                        [] {
                          GraphStore store;
                          NodeHandle a = store.node_handle(store.create_node("A"));
                          (void)store.delete_node("default", a.id);
                          store.create_node("C");
                          (void)store.get_node(a);
                        }},
        // A row kept past its statement's hold.
        StaleHandleCase{"NodeKeptPastItsHold",
                        [] {
                          GraphStore store;
                          NodeHandle a = store.node_handle(store.create_node("A"));
                          {
                            FreedIdHold statement = store.hold_freed_ids();
                            (void)store.delete_node("default", a.id);
                          }
                          store.create_node("C");
                          (void)store.get_node(a);
                        }},
        // Taken while the id was free.
        StaleHandleCase{"TakenWhileFree",
                        [] {
                          GraphStore store;
                          NodeId a = store.create_node("A");
                          (void)store.delete_node("default", a);
                          NodeHandle h = store.node_handle(a);
                          store.create_node("C");
                          (void)store.get_node(h);
                        }},
        StaleHandleCase{"RelationshipReused",
                        [] {
                          GraphStore store;
                          NodeId x = store.create_node("X");
                          EdgeHandle r = store.edge_handle(*store.create_edge(x, x, "T"));
                          (void)store.delete_edge(r.id);
                          (void)store.create_edge(x, x, "U");
                          (void)store.get_edge(r);
                        }}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------- record pointers

// Reads through a record pointer taken before the record was deleted, inside
// the statement's hold (so the id is not reused and the memory stays
// poisoned).
struct StaleRecordCase {
  const char* name;
  std::function<uint64_t()> misuse;
  friend void PrintTo(const StaleRecordCase& c, std::ostream* os) { *os << c.name; }
};

class StoreStaleRecords : public ::testing::TestWithParam<StaleRecordCase> {};

TEST_P(StoreStaleRecords, AreReportedBySanitizer) {
  SKIP_WITHOUT_ASAN();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        volatile uint64_t sink = GetParam().misuse();
        (void)sink;
      },
      "use-after-poison");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreStaleRecords,
    ::testing::Values(
        StaleRecordCase{"Node",
                        [] {
                          GraphStore store;
                          NodeId a = store.create_node("A");
                          const Node* kept = store.get_node(a);
                          FreedIdHold statement = store.hold_freed_ids();
                          (void)store.delete_node("default", a);
                          store.create_node("C");
                          // Past the id, which the slot's empty check reads.
                          return static_cast<uint64_t>(kept->created_at);
                        }},
        StaleRecordCase{"Relationship",
                        [] {
                          GraphStore store;
                          NodeId x = store.create_node("X");
                          EdgeId r = *store.create_edge(x, x, "T");
                          const Edge* kept = store.get_edge(r);
                          FreedIdHold statement = store.hold_freed_ids();
                          (void)store.delete_edge(r);
                          (void)store.create_edge(x, x, "U");
                          return kept->source.value;
                        }},
        StaleRecordCase{"RelationshipOfADeletedNode",
                        [] {
                          GraphStore store;
                          NodeId x = store.create_node("X");
                          NodeId y = store.create_node("Y");
                          const Edge* kept = store.get_edge(*store.create_edge(x, y, "T"));
                          FreedIdHold statement = store.hold_freed_ids();
                          (void)store.delete_node("default", y);
                          return kept->target.value;
                        }}),
    [](const auto& info) { return info.param.name; });

// The memory is usable again once the id holds a new record.
TEST(StoreRecords, ReusedSlotIsReadable) {
  GraphStore store;
  NodeId x = store.create_node("X");
  EdgeId r = *store.create_edge(x, x, "T");
  ASSERT_TRUE(store.delete_edge(r));
  ASSERT_TRUE(store.delete_node("default", x));
  NodeId y = store.create_node("Y");
  EdgeId u = *store.create_edge(y, y, "U");
  ASSERT_EQ(y, x);
  ASSERT_EQ(u, r);
  EXPECT_EQ(store.get_node(y)->id, y);
  EXPECT_EQ(store.get_edge(u)->edge_type.name(), "U");
  EXPECT_EQ(store.all_nodes().size(), 1u);
  EXPECT_EQ(store.all_edges().size(), 1u);
}

// -------------------------------------------------------- adjacency ranges

// A node with `degree` outgoing relationships, to nodes 2..degree+1, and
// one more node (the last id) that none of them reaches.
GraphStore& star(GraphStore& store, int degree) {
  NodeId a = store.create_node("A");
  std::vector<NodeId> others;
  for (int i = 0; i <= degree; ++i) others.push_back(store.create_node("B"));
  for (int i = 0; i < degree; ++i) (void)store.create_edge(a, others[static_cast<size_t>(i)], "T");
  return store;
}
constexpr NodeId kCentre{1};

// Writes into the list being read, each caught at the next use of the range
// or its iterator.
struct StaleRangeCase {
  const char* name;
  std::function<void()> misuse;
  friend void PrintTo(const StaleRangeCase& c, std::ostream* os) { *os << c.name; }
};

class AdjacencyStaleRanges : public ::testing::TestWithParam<StaleRangeCase> {};

TEST_P(AdjacencyStaleRanges, StopTheProgram) {
  SKIP_WITHOUT_DEBUG_CHECKS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GetParam().misuse(), kStaleRange);
}

// Iterates the centre's outgoing list and writes `write` at each entry.
void iterate_and(int degree, const std::function<void(GraphStore&, const AdjEntry&)>& write) {
  GraphStore store;
  star(store, degree);
  for (const AdjEntry& e : store.outgoing(kCentre)) write(store, e);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdjacencyStaleRanges,
    ::testing::Values(
        // The block has room: the entries shift in place (in a release build
        // the walk silently sees an entry twice).
        StaleRangeCase{"InsertInPlace",
                       [] {
                         iterate_and(2, [](GraphStore& s, const AdjEntry& e) {
                           (void)s.create_edge(kCentre, e.neighbour, "AGAIN");
                         });
                       }},
        // The block is full and is moved to a larger one.
        StaleRangeCase{"InsertThatGrowsTheBlock",
                       [] {
                         iterate_and(4, [](GraphStore& s, const AdjEntry& e) {
                           (void)s.create_edge(kCentre, e.neighbour, "AGAIN");
                         });
                       }},
        // A long list: the insertion splits a block.
        StaleRangeCase{"InsertThatSplitsABlock",
                       [] {
                         iterate_and(400, [](GraphStore& s, const AdjEntry&) {
                           for (int k = 0; k < 100; ++k) (void)s.create_edge(kCentre, NodeId{3}, "AGAIN");
                         });
                       }},
        StaleRangeCase{"DeleteTheRelationship",
                       [] {
                         iterate_and(3, [](GraphStore& s, const AdjEntry& e) {
                           (void)s.delete_edge(e.edge);
                         });
                       }},
        StaleRangeCase{"DeleteTheNeighbour",
                       [] {
                         iterate_and(3, [](GraphStore& s, const AdjEntry& e) {
                           (void)s.delete_node("default", e.neighbour);
                         });
                       }},
        StaleRangeCase{"IncomingListOfTheTarget",
                       [] {
                         GraphStore store;
                         star(store, 3);
                         for (const AdjEntry& e : store.incoming(NodeId{2})) {
                           (void)store.create_edge(NodeId{5}, NodeId{2}, "T");
                           (void)e;
                         }
                       }},
        // A range kept and read after the write, without iterating.
        StaleRangeCase{"SizeOfAKeptRange",
                       [] {
                         GraphStore store;
                         star(store, 2);
                         AdjRange kept = store.outgoing(kCentre);
                         (void)store.create_edge(kCentre, NodeId{4}, "T");
                         (void)kept.size();
                       }},
        // The iterator that find_first hands out carries the same stamp.
        StaleRangeCase{"FindFirstIterator",
                       [] {
                         AdjArena arena;
                         AdjList list;
                         list.insert_sorted({NodeId{5}, EdgeId{1}}, arena);
                         AdjRange::iterator it = list.find_first(5);
                         list.insert_sorted({NodeId{6}, EdgeId{2}}, arena);
                         (void)*it;
                       }}),
    [](const auto& info) { return info.param.name; });

// Writes to other lists while one is read are allowed: a relationship
// arriving at the centre changes its incoming list, not the outgoing one.
TEST(AdjacencyRanges, WritingToAnotherListWhileReadingIsAllowed) {
  GraphStore store;
  star(store, 3);
  std::vector<uint64_t> seen;
  for (const AdjEntry& e : store.outgoing(kCentre)) {
    seen.push_back(e.neighbour.value);
    ASSERT_TRUE(store.create_edge(e.neighbour, kCentre, "BACK"));
    ASSERT_TRUE(store.create_edge(e.neighbour, NodeId{5}, "ON"));
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_EQ(store.in_degree(kCentre), 3u);
}

// The rule for operators: copy the entries, then write into the list. Every
// neighbour gets a second relationship, whatever the list's shape (in room,
// at capacity, split into blocks).
class AdjacencyMaterialised : public ::testing::TestWithParam<int> {};

TEST_P(AdjacencyMaterialised, ThenWriteIntoTheList) {
  const int degree = GetParam();
  GraphStore store;
  star(store, degree);
  const std::vector<AdjEntry> before = store.outgoing(kCentre).to_vector();
  for (const AdjEntry& e : before) ASSERT_TRUE(store.create_edge(kCentre, e.neighbour, "AGAIN"));
  EXPECT_EQ(store.out_degree(kCentre), 2 * before.size());
  std::vector<uint64_t> neighbours;
  for (const AdjEntry& e : store.outgoing(kCentre)) neighbours.push_back(e.neighbour.value);
  std::vector<uint64_t> expected;
  for (int i = 0; i < degree; ++i) {
    expected.push_back(static_cast<uint64_t>(i) + 2);
    expected.push_back(static_cast<uint64_t>(i) + 2);
  }
  EXPECT_EQ(neighbours, expected);
  // And the same for deletions: every relationship of the centre goes.
  for (const AdjEntry& e : store.outgoing(kCentre).to_vector()) ASSERT_TRUE(store.delete_edge(e.edge));
  EXPECT_TRUE(store.outgoing(kCentre).empty());
}

INSTANTIATE_TEST_SUITE_P(Degrees, AdjacencyMaterialised, ::testing::Values(2, 4, 400));

}  // namespace
}  // namespace kestravel
