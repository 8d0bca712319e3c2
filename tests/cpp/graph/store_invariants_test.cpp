// Random sequences of store operations, after which every derived structure
// (adjacency, label and type indexes, catalog counts, property index, free
// lists, counts) is recomputed from the records and compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "graph/store.h"

namespace kestravel {
namespace {

// Replays seeded random operations on a GraphStore and compares what the store derives with what
// its node and edge records imply. One test applies single operations, the other groups them into
// statements and also watches how freed ids are reused; both draw from random_operation and pass
// the store to check_invariants. That check needs an index on (A, k) and no open hold on freed
// ids, since it expects an id without a record to be on the free list. Its fatal assertions leave
// only the helper, so the tests ask HasFatalFailure after the periodic checks.
void check_invariants(const GraphStore& store) {
  // Counts and free lists.
  uint64_t live_nodes = 0, live_edges = 0;
  // Copying into a set drops duplicates, so the size comparison fails if an id was put on the free
  // list twice.
  std::set<uint64_t> free_nodes(store.free_node_ids().begin(), store.free_node_ids().end());
  ASSERT_EQ(free_nodes.size(), store.free_node_ids().size());
  for (uint64_t i = 1; i < store.next_node_id(); ++i) {
    const bool live = store.get_node(NodeId{i}) != nullptr;
    live_nodes += live;
    // Inequality of two bools means exactly one holds: an id already given out is either live or
    // free. With a next id of 4 and nodes 1 and 3 live, 2 has to be free.
    EXPECT_NE(live, free_nodes.contains(i)) << "node " << i;
  }
  std::set<uint64_t> free_edges(store.free_edge_ids().begin(), store.free_edge_ids().end());
  ASSERT_EQ(free_edges.size(), store.free_edge_ids().size());
  for (uint64_t i = 1; i < store.next_edge_id(); ++i) {
    const bool live = store.get_edge(EdgeId{i}) != nullptr;
    live_edges += live;
    EXPECT_NE(live, free_edges.contains(i)) << "edge " << i;
  }
  EXPECT_EQ(store.node_count(), live_nodes);
  EXPECT_EQ(store.edge_count(), live_edges);

  // Adjacency: sorted, and exactly one entry per live relationship per end.
  uint64_t out_entries = 0, in_entries = 0;
  // The loop runs over slots, including those of deleted nodes, whose adjacency has to be empty in
  // both directions.
  for (uint64_t i = 1; i < store.node_slot_count(); ++i) {
    const std::vector<AdjEntry> out = store.outgoing(NodeId{i}).to_vector();
    const std::vector<AdjEntry> in = store.incoming(NodeId{i}).to_vector();
    EXPECT_EQ(out.size(), store.out_degree(NodeId{i}));
    EXPECT_EQ(in.size(), store.in_degree(NodeId{i}));
    if (store.get_node(NodeId{i}) == nullptr) {
      EXPECT_TRUE(out.empty());
      EXPECT_TRUE(in.empty());
    }
    // Equal neighbours may stand side by side because parallel edges are allowed: 2, 2, 5 passes,
    // 5, 2 does not. Starting at 1 also covers empty lists.
    for (size_t k = 1; k < out.size(); ++k) EXPECT_LE(out[k - 1].neighbour, out[k].neighbour);
    for (size_t k = 1; k < in.size(); ++k) EXPECT_LE(in[k - 1].neighbour, in[k].neighbour);
    for (const AdjEntry& e : out) {
      const Edge* edge = store.get_edge(e.edge);
      ASSERT_NE(edge, nullptr);
      EXPECT_EQ(edge->source.value, i);
      EXPECT_EQ(edge->target, e.neighbour);
    }
    for (const AdjEntry& e : in) {
      const Edge* edge = store.get_edge(e.edge);
      ASSERT_NE(edge, nullptr);
      EXPECT_EQ(edge->target.value, i);
      EXPECT_EQ(edge->source, e.neighbour);
    }
    out_entries += out.size();
    in_entries += in.size();
  }
  // The loop above tied the entries to live edges; the totals now show that no edge lacks its
  // entry. A self-loop counts once on either side.
  EXPECT_EQ(out_entries, live_edges);
  EXPECT_EQ(in_entries, live_edges);

  // Label and type indexes against the records.
  std::map<std::string, std::set<uint64_t>> labels;
  std::map<std::tuple<std::string, std::string, std::string>, uint64_t> triples;
  store.for_each_node([&](const Node& n) {
    for (const std::string& l : n.labels()) labels[l].insert(n.id.value);
  });
  for (const auto& [label, ids] : store.label_index()) {
    std::set<uint64_t> got;
    ids.for_each([&](NodeId id) { got.insert(id.value); });
    // An index entry for a label no node holds gets an empty set from the map's operator[], so the
    // index must be empty there too, and the catalog may report zero or nothing.
    EXPECT_EQ(got, labels[label]) << label;
    EXPECT_EQ(store.catalog().label_count(label).value_or(0), labels[label].size()) << label;
  }
  for (const auto& [label, ids] : labels) EXPECT_TRUE(store.label_index().contains(label));
  std::map<std::string, uint64_t> types;
  store.for_each_edge([&](const Edge& e) {
    ++types[e.edge_type.name()];
    for (const std::string& s : store.get_node(e.source)->labels()) {
      // An edge counts once for each pair of source and target labels: from a node with A and B to
      // one with C it adds (A, T, C) and (B, T, C).
      for (const std::string& t : store.get_node(e.target)->labels()) ++triples[{s, e.edge_type.name(), t}];
    }
  });
  for (const auto& [type, entry] : store.edge_type_index()) {
    EXPECT_EQ(entry.ids.size(), types[type]) << type;
    EXPECT_EQ(entry.type.name(), type);
    entry.ids.for_each([&](EdgeId id) {
      const Edge* e = store.get_edge(id);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->edge_type.name(), type);
      // An equal name is not enough: the edge's type must also share its text with the index
      // entry's type.
      EXPECT_TRUE(e->edge_type.shares_text_with(entry.type));
    });
  }

  // Catalog triples against the live relationships and current labels.
  EXPECT_EQ(store.catalog().all_triple_stats().size(), triples.size());
  // As the sizes must match, finding each recomputed triple here also rules out leftover ones,
  // such as a triple whose last edge is gone.
  for (const auto& [key, count] : triples) {
    auto stats = store.catalog().triple_stats(std::get<0>(key), std::get<1>(key), std::get<2>(key));
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->count, count);
  }

  // The property index on (A, k) holds exactly the A nodes with k.
  auto index = store.property_indexes()->get_index("A", "k");
  ASSERT_NE(index, nullptr);
  size_t holders = 0;
  for (const Node* n : store.nodes_by_label("A")) {
    if (const PropertyValue* v = n->get_property("k")) {
      ++holders;
      EXPECT_TRUE(index->contains(*v, n->id));
      EXPECT_EQ(store.node_columns().get(n->id, "k"), *v);
    }
  }
  // With the holders found above, an equal count means that no entry is left for a node that lost
  // the key or the label.
  EXPECT_EQ(index->entry_count(), holders);
}

// One random operation, on ids that may or may not exist.
void random_operation(GraphStore& store, std::mt19937_64& rng) {
  const char* label_names[] = {"", "A", "B", "C"};
  const char* type_names[] = {"T", "U"};
  // Yields 0 to next + 1. With a next id of 5 that is 0 to 6, where 0, 5 and 6 name no node, so
  // operations on missing ids are tried too; their results are dropped because failing is a fair
  // outcome.
  auto pick_node = [&] { return NodeId{rng() % (store.next_node_id() + 2)}; };
  auto pick_edge = [&] { return EdgeId{rng() % (store.next_edge_id() + 2)}; };
  switch (rng() % 10) {
    case 0:
    case 1: store.create_node(label_names[rng() % 4]); break;
    case 2: (void)store.delete_node("default", pick_node()); break;
    case 3:
    case 4:
    case 5: (void)store.create_edge(pick_node(), pick_node(), type_names[rng() % 2]); break;
    case 6: (void)store.delete_edge(pick_edge()); break;
    case 7: (void)store.add_label("default", pick_node(), Label(label_names[rng() % 4])); break;
    case 8: (void)store.remove_label("default", pick_node(), label_names[rng() % 4]); break;
    case 9:
      // One time in three the key is removed, otherwise it is set to one of five values, so that
      // nodes often share a value in the index.
      if (rng() % 3 == 0) {
        (void)store.remove_node_property("default", pick_node(), "k");
      } else {
        (void)store.set_node_property("default", pick_node(), "k",
                                      PropertyValue(static_cast<int64_t>(rng() % 5)));
      }
      break;
  }
}

class StoreInvariants : public ::testing::TestWithParam<uint64_t> {};

TEST_P(StoreInvariants, RandomOperations) {
  GraphStore store;
  store.property_indexes()->create_index("A", "k");
  std::mt19937_64 rng(GetParam());
  for (int step = 0; step < 3000; ++step) {
    random_operation(store, rng);
    // Checks after 500, 1000 and so on up to 3000 operations, so the final state is included.
    if (step % 500 == 499) {
      check_invariants(store);
      if (HasFatalFailure()) return;
    }
  }
}

// Which ids of a table have a record.
std::vector<bool> live_ids(uint64_t next, const std::function<bool(uint64_t)>& live) {
  std::vector<bool> out(next);
  for (uint64_t i = 1; i < next; ++i) out[i] = live(i);
  return out;
}

// The same operations in statements of 1 to 8, most of them inside a hold
// on freed ids: an id freed in a statement with a hold never gets a new
// record before the statement ends, and is not on the free list until then.
TEST_P(StoreInvariants, RandomStatementsInHolds) {
  GraphStore store;
  store.property_indexes()->create_index("A", "k");
  std::mt19937_64 rng(GetParam());
  auto node_live = [&](uint64_t i) { return store.get_node(NodeId{i}) != nullptr; };
  auto edge_live = [&](uint64_t i) { return store.get_edge(EdgeId{i}) != nullptr; };
  for (int statement = 0; statement < 600; ++statement) {
    std::optional<FreedIdHold> hold;
    // About three statements in four run with a hold; the others leave the optional empty.
    if (rng() % 4 != 0) hold.emplace(store.hold_freed_ids());
    std::set<uint64_t> freed_nodes, freed_edges;
    for (uint64_t op = 0, ops = 1 + rng() % 8; op < ops; ++op) {
      // Liveness is compared before and after the operation instead of reading its result, which
      // also catches edges that go away with a deleted node.
      const std::vector<bool> nodes_before = live_ids(store.next_node_id(), node_live);
      const std::vector<bool> edges_before = live_ids(store.next_edge_id(), edge_live);
      random_operation(store, rng);
      // Without a hold a freed id may be given out again at once, so the checks below would not
      // apply.
      if (!hold) continue;
      for (uint64_t i = 1; i < store.next_node_id(); ++i) {
        // An id first given out by this operation lies past the end of the earlier vector and
        // counts as not live before.
        const bool was = i < nodes_before.size() && nodes_before[i];
        if (was && !node_live(i)) freed_nodes.insert(i);
        if (!was && node_live(i)) {
          ASSERT_FALSE(freed_nodes.contains(i)) << "node " << i;
        }
      }
      for (uint64_t i = 1; i < store.next_edge_id(); ++i) {
        const bool was = i < edges_before.size() && edges_before[i];
        if (was && !edge_live(i)) freed_edges.insert(i);
        if (!was && edge_live(i)) {
          ASSERT_FALSE(freed_edges.contains(i)) << "edge " << i;
        }
      }
      for (uint64_t id : store.free_node_ids()) ASSERT_FALSE(freed_nodes.contains(id)) << id;
      for (uint64_t id : store.free_edge_ids()) ASSERT_FALSE(freed_edges.contains(id)) << id;
    }
    // The hold must end before check_invariants runs: until then ids freed under it are neither
    // live nor on the free list.
    hold.reset();
    EXPECT_FALSE(store.holding_freed_ids());
    if (statement % 100 == 99) {
      check_invariants(store);
      if (HasFatalFailure()) return;
    }
  }
  check_invariants(store);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StoreInvariants, ::testing::Values(1u, 2u, 3u, 4u));

}  // namespace
}  // namespace kestravel
