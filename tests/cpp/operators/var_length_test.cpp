// VarLengthExpand and ShortestPath: the examples of their behaviour, their
// limits, laziness and errors, and both checked on random multigraphs
// against paths enumerated one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/operators/scans.h"
#include "query/operators/var_length.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

using Dir = RelationshipDirection;

VarLengthExpandOperator::Spec var_spec(Dir direction, uint64_t min, uint64_t max, OperatorPtr input) {
  VarLengthExpandOperator::Spec spec;
  spec.source_variable = "a";
  spec.target_variable = "b";
  spec.direction = direction;
  spec.min_hops = min;
  spec.max_hops = max;
  spec.input = std::move(input);
  return spec;
}

std::vector<NodeId> chain(GraphStore& store, size_t n) {
  std::vector<NodeId> nodes;
  for (size_t i = 0; i < n; ++i) nodes.push_back(store.create_node("N"));
  for (size_t i = 0; i + 1 < n; ++i) EXPECT_TRUE(store.create_edge(nodes[i], nodes[i + 1], "R"));
  return nodes;
}

TEST(VarLengthExpand, RangesOnChainsTrianglesAndParallelRelationships) {
  GraphStore store;
  std::vector<NodeId> c = chain(store, 4);  // 1 -> 2 -> 3 -> 4
  NodeId t1 = store.create_node("T"), t2 = store.create_node("T"), t3 = store.create_node("T");
  ASSERT_TRUE(store.create_edge(t1, t2, "R"));
  ASSERT_TRUE(store.create_edge(t2, t3, "R"));
  ASSERT_TRUE(store.create_edge(t3, t1, "R"));
  NodeId p1 = store.create_node("P"), p2 = store.create_node("P");
  ASSERT_TRUE(store.create_edge(p1, p2, "R"));
  ASSERT_TRUE(store.create_edge(p1, p2, "S"));
  struct Case {
    NodeId start;
    uint64_t min, max;
    std::vector<NodeId> targets;
  };
  for (const Case& k : std::vector<Case>{
           {c[0], 1, 15, {c[1], c[2], c[3]}},
           {c[0], 2, 2, {c[2]}},
           {c[0], 0, 1, {c[0], c[1]}},
           {c[0], 3, 2, {}},
           {c[0], 0, VAR_LENGTH_UNBOUNDED, {c[0], c[1], c[2], c[3]}},
           {t1, 1, 5, {t2, t3, t1}},  // the fourth hop would take t1 -> t2 again
           {p1, 1, 1, {p2, p2}},
       }) {
    VarLengthExpandOperator op(var_spec(Dir::Outgoing, k.min, k.max, rows_binding("a", {Value::node_ref(k.start)})));
    std::vector<uint64_t> want;
    for (NodeId n : k.targets) want.push_back(n.value);
    EXPECT_EQ(targets(op, store), want) << k.start.value << " " << k.min << ".." << k.max;
  }
}

TEST(VarLengthExpand, BindsRelationshipListsInStoredDirectionAndPaths) {
  GraphStore store;
  NodeId a = store.create_node("N"), b = store.create_node("N"), c = store.create_node("N");
  EdgeId ba = *store.create_edge(b, a, "KNOWS");
  EdgeId bc = *store.create_edge(b, c, "LIKES");
  auto layout = std::make_shared<SlotLayout>();
  for (const char* name : {"a", "b", "r", "p"}) layout->add(name);
  // a <- b -> c walked from a: Incoming then Outgoing needs Both.
  auto spec = var_spec(Dir::Both, 0, 2, rows_binding("a", {Value::node_ref(a)}));
  spec.edge_variable = "r";
  spec.path_variable = "p";
  VarLengthExpandOperator op(std::move(spec), layout);
  auto rows = drain_rows(op, store);
  ASSERT_EQ(rows.size(), 3u);
  // The one-node path: an empty list of relationships.
  EXPECT_EQ(node_of(rows[0], "b"), a.value);
  EXPECT_EQ(list_size(*rows[0].get("r")), 0u);
  EXPECT_EQ(rows[0].get("p")->as_path().nodes, std::vector<NodeId>{a});
  const auto& two = rows[2].get("r")->as_list();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].as_edge_ref().id, ba);
  EXPECT_EQ(two[0].as_edge_ref().source, b);  // stored direction, against the walk
  EXPECT_EQ(two[0].as_edge_ref().target, a);
  EXPECT_EQ(two[0].as_edge_ref().edge_type.name(), "KNOWS");
  EXPECT_EQ(two[1].as_edge_ref().id, bc);
  EXPECT_EQ(two[1].as_edge_ref().source, b);
  EXPECT_EQ(two[1].as_edge_ref().edge_type.name(), "LIKES");
  EXPECT_EQ(rows[2].get("p")->as_path().nodes, (std::vector<NodeId>{a, b, c}));
  EXPECT_EQ(rows[2].get("p")->as_path().edges, (std::vector<EdgeId>{ba, bc}));
}

TEST(VarLengthExpand, LabelsTypesAndSelfLoops) {
  GraphStore store;
  NodeId a = store.create_node("X"), b = store.create_node("Y"), c = store.create_node("X");
  ASSERT_TRUE(store.create_edge(a, b, "R"));
  ASSERT_TRUE(store.create_edge(b, c, "R"));
  ASSERT_TRUE(store.create_edge(a, a, "L"));
  ASSERT_TRUE(store.create_edge(c, a, "S"));
  struct Case {
    Dir direction;
    std::vector<std::string> types, labels;
    uint64_t max;
    std::vector<NodeId> targets;
  };
  for (const Case& k : std::vector<Case>{
           // Through the unlabelled b to c; a by the loop, and back by S.
           {Dir::Outgoing, {}, {"X"}, 3, {a, c, c, a}},
           {Dir::Outgoing, {"R"}, {}, 5, {b, c}},
           // The self-loop once per hop in Both, never twice in a path.
           {Dir::Both, {"L"}, {}, 5, {a}},
           {Dir::Incoming, {"S", "R"}, {}, 5, {c, b, a}},
       }) {
    auto spec = var_spec(k.direction, 1, k.max, rows_binding("a", {Value::node_ref(a)}));
    spec.types = k.types;
    spec.target_labels = k.labels;
    VarLengthExpandOperator op(std::move(spec));
    std::vector<uint64_t> want;
    for (NodeId n : k.targets) want.push_back(n.value);
    EXPECT_EQ(targets(op, store), want) << int(k.direction);
  }
}

TEST(VarLengthExpand, BoundTargetFiltersInsteadOfRebinding) {
  GraphStore store;
  NodeId a = store.create_node("N"), b = store.create_node("N"), c = store.create_node("N");
  ASSERT_TRUE(store.create_edge(a, b, "R"));
  ASSERT_TRUE(store.create_edge(b, a, "R"));
  ASSERT_TRUE(store.create_edge(b, c, "R"));
  auto input = std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
      row_of({{"a", Value::node_ref(a)}, {"b", Value::node_ref(a)}}),  // cycles back to a
      row_of({{"a", Value::node_ref(a)}, {"b", Value::node_ref(c)}}),
      row_of({{"a", Value::node_ref(a)}, {"b", Value::null()}}),  // no path ends at null
      row_of({{"a", Value::node_ref(c)}, {"b", Value::node_ref(a)}})});
  auto spec = var_spec(Dir::Outgoing, 1, 15, std::move(input));
  spec.path_variable = "p";
  VarLengthExpandOperator op(std::move(spec));
  auto rows = drain_rows(op, store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(node_of(rows[0], "b"), a.value);
  EXPECT_EQ(rows[0].get("p")->as_path().nodes, (std::vector<NodeId>{a, b, a}));
  EXPECT_EQ(node_of(rows[1], "b"), c.value);
  EXPECT_EQ(rows[1].get("p")->as_path().nodes, (std::vector<NodeId>{a, b, c}));

  VarLengthExpandOperator wrong(var_spec(Dir::Outgoing, 1, 2, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
      row_of({{"a", Value::node_ref(a)}, {"b", Value::integer(1)}})})));
  EXPECT_EQ(wrong.next(store).error(), ExecutionError::type("b is not a node"));
}

TEST(VarLengthExpand, SourceErrorsDescriptionAndReset) {
  GraphStore store;
  NodeId a = store.create_node("N");
  VarLengthExpandOperator integer(var_spec(Dir::Outgoing, 1, 3, rows_binding("a", {Value::integer(7)})));
  EXPECT_EQ(integer.next_batch(store, BATCH_SIZE).error(), ExecutionError::type("a is not a node"));
  VarLengthExpandOperator null_source(var_spec(Dir::Outgoing, 1, 3, rows_binding("a", {Value::null()})));
  EXPECT_FALSE(null_source.next(store)->has_value());
  VarLengthExpandOperator unbound(var_spec(Dir::Outgoing, 1, 3, rows_binding("x", {Value::node_ref(a)})));
  EXPECT_EQ(unbound.next(store).error(), ExecutionError::variable_not_found("a"));
  VarLengthExpandOperator child_error(var_spec(Dir::Outgoing, 1, 3, std::make_unique<ScriptedOperator>(
      std::vector<ScriptStep>{ExecutionError::runtime("boom")})));
  EXPECT_EQ(child_error.next(store).error(), ExecutionError::runtime("boom"));

  VarLengthExpandOperator op(var_spec(Dir::Outgoing, 2, 7, rows_binding("a", {Value::node_ref(a)})));
  EXPECT_EQ(op.describe(), (PlanDescription{"VarLengthExpand", "a\u2192b *2..7", {{"Scripted", "", {}}}}));
  VarLengthExpandOperator open(var_spec(Dir::Outgoing, 0, VAR_LENGTH_UNBOUNDED, rows_binding("a", {Value::node_ref(a)})));
  EXPECT_EQ(open.describe().details, "a\u2192b *0..");
  EXPECT_EQ(targets(open, store), std::vector<uint64_t>{a.value});
  EXPECT_FALSE(open.next(store)->has_value());  // the end stays
  open.reset();
  EXPECT_EQ(targets(open, store), std::vector<uint64_t>{a.value});
}

// Lazy: the first rows come out while the search has far to go, and the
// child is pulled only when the row in progress is done.
TEST(VarLengthExpand, EmitsWhileExpanding) {
  GraphStore store;
  std::vector<NodeId> c = chain(store, 3000);
  auto input = rows_binding("a", {Value::node_ref(c[0]), Value::node_ref(c[1])});
  auto counts = input->counts();
  // Every path of the chain is queued one at a time: a frontier of 1 is
  // enough, so no step of the search holds more than one queued path.
  auto spec = var_spec(Dir::Outgoing, 1, VAR_LENGTH_UNBOUNDED, std::move(input));
  spec.max_frontier = 1;
  VarLengthExpandOperator op(std::move(spec));
  auto first = op.next_batch(store, 5);
  ASSERT_TRUE(first.has_value() && first->has_value());
  ASSERT_EQ((*first)->rows.size(), 5u);
  EXPECT_EQ(node_of((*first)->rows[4], "b"), c[5].value);
  EXPECT_EQ(counts->pulls, 1u);
  Drained rest = drain_batches(op, store, 1000);
  EXPECT_EQ(rest.rows.size(), 2999u - 5u + 2998u);
  EXPECT_EQ(counts->pulls, 3u);  // two rows and the end

  // A binary tree of depth 12 queues 2^12 paths at its widest; with a
  // limit of 100 the first rows still come out before the refusal.
  GraphStore tree;
  std::vector<NodeId> level{tree.create_node("N")};
  NodeId root = level[0];
  for (int depth = 0; depth < 12; ++depth) {
    std::vector<NodeId> next;
    for (NodeId n : level) {
      for (int k = 0; k < 2; ++k) {
        NodeId child = tree.create_node("N");
        EXPECT_TRUE(tree.create_edge(n, child, "R"));
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  auto limited = var_spec(Dir::Outgoing, 1, 15, rows_binding("a", {Value::node_ref(root)}));
  limited.max_frontier = 100;
  VarLengthExpandOperator bounded(std::move(limited));
  auto early = bounded.next_batch(tree, 20);
  ASSERT_TRUE(early.has_value() && early->has_value());
  EXPECT_EQ((*early)->rows.size(), 20u);
  BatchResult later = end_of_batches();
  for (int i = 0; i < 1000; ++i) {
    later = bounded.next_batch(tree, 20);
    if (!later || !later->has_value()) break;
  }
  ASSERT_FALSE(later.has_value());
  EXPECT_EQ(later.error(), ExecutionError::runtime(var_length_frontier_message(100)));
  EXPECT_EQ(later.error().message(),
            "Path search exceeded 100 pending paths; bound the pattern's length or make it more selective");
  // The default limit takes the whole tree.
  VarLengthExpandOperator whole(var_spec(Dir::Outgoing, 1, 15, rows_binding("a", {Value::node_ref(root)})));
  EXPECT_EQ(drain_batches(whole, tree, BATCH_SIZE).rows.size(), (size_t{1} << 13) - 2);
}

// The paths of a bounded range's last hop are never queued: on a complete
// graph of 6 nodes (both directions), *3..3 from one node has 25 paths of
// two hops to extend and 120 of three, so a frontier of 30 is enough. The
// paths still come out shortest first.
TEST(VarLengthExpand, OnlyPathsThatCanBeExtendedCountAgainstTheFrontier) {
  GraphStore store;
  std::vector<NodeId> nodes;
  for (int i = 0; i < 6; ++i) nodes.push_back(store.create_node("N"));
  for (NodeId a : nodes) {
    for (NodeId b : nodes) {
      if (a != b) {
        ASSERT_TRUE(store.create_edge(a, b, "R"));
      }
    }
  }
  for (uint64_t min : {uint64_t{3}, uint64_t{2}}) {
    auto spec = var_spec(Dir::Outgoing, min, 3, rows_binding("a", {Value::node_ref(nodes[0])}));
    spec.max_frontier = 30;
    spec.path_variable = "p";
    VarLengthExpandOperator op(std::move(spec));
    Drained drained = drain_batches(op, store, 7);
    ASSERT_EQ(drained.rows.size(), min == 3 ? 120u : 145u);
    std::set<std::vector<uint64_t>> distinct;
    size_t previous = 0;
    for (const Record& row : drained.rows) {
      const Value* p = row.get("p");
      ASSERT_TRUE(p != nullptr && p->is_path());
      const size_t length = p->as_path().edges.size();
      EXPECT_GE(length, previous);
      previous = length;
      std::vector<uint64_t> edges;
      for (EdgeId e : p->as_path().edges) edges.push_back(e.value);
      EXPECT_EQ(std::set<uint64_t>(edges.begin(), edges.end()).size(), edges.size());
      distinct.insert(edges);
    }
    EXPECT_EQ(distinct.size(), drained.rows.size());
  }
  // Without the upper bound every path can be extended: refused.
  auto unbounded = var_spec(Dir::Outgoing, 3, VAR_LENGTH_UNBOUNDED, rows_binding("a", {Value::node_ref(nodes[0])}));
  unbounded.max_frontier = 30;
  VarLengthExpandOperator refused(std::move(unbounded));
  BatchResult batch = end_of_batches();
  for (int i = 0; i < 1000; ++i) {
    batch = refused.next_batch(store, 7);
    if (!batch || !batch->has_value()) break;
  }
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), ExecutionError::runtime(var_length_frontier_message(30)));
}

TEST(VarLengthExpand, DeadlineIsCheckedEveryIntervalOfPaths) {
  // Stars: the start and one path per leaf, each path taken once.
  auto star = [](GraphStore& store, size_t leaves) {
    NodeId hub = store.create_node("N");
    for (size_t i = 0; i < leaves; ++i) EXPECT_TRUE(store.create_edge(hub, store.create_node("N"), "R"));
    return hub;
  };
  GraphStore small_store, large_store;
  NodeId small = star(small_store, DEADLINE_CHECK_INTERVAL - 2);
  NodeId large = star(large_store, DEADLINE_CHECK_INTERVAL + 100);
  QueryDeadlineScope past(DeadlineClock::now() - std::chrono::seconds(1));
  // 9,999 paths taken (the start and 9,998 leaves): the clock is never read.
  VarLengthExpandOperator short_walk(var_spec(Dir::Outgoing, 1, 3, rows_binding("a", {Value::node_ref(small)})));
  EXPECT_EQ(drain_batches(short_walk, small_store, BATCH_SIZE).rows.size(), DEADLINE_CHECK_INTERVAL - 2);
  // The 10,000th path taken fails; the rows before it came out. (Steps are
  // counted per thread, over every loop of the statement: a new count.)
  QUERY_STEPS = 0;
  VarLengthExpandOperator walk(var_spec(Dir::Outgoing, 1, 3, rows_binding("a", {Value::node_ref(large)})));
  size_t rows = 0;
  BatchResult batch = end_of_batches();
  do {
    batch = walk.next_batch(large_store, 100);
    if (batch && batch->has_value()) rows += (*batch)->rows.size();
  } while (batch && batch->has_value());
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), ExecutionError::runtime("Query timed out"));
  // 9,999 paths before the check: the start and 9,998 rows, of which the
  // whole batches of 100 came out.
  EXPECT_EQ(rows, 9'900u);
}

TEST(VarLengthExpand, SearchesOneAfterAnotherShareTheStepCount) {
  // Three expansions in a row, each taking fewer paths than the interval
  // (a hub's 4,000 leaves, then each leaf again as a path of no hops, twice)
  // and together more: the deadline is seen, as a chain of short searches
  // on long rows is no shorter to wait for than one long search.
  GraphStore store;
  const NodeId hub = store.create_node("N");
  for (size_t i = 0; i < 4000; ++i) EXPECT_TRUE(store.create_edge(hub, store.create_node("N"), "R"));
  auto step = [](const char* from, const char* to, uint64_t min, uint64_t max, OperatorPtr input) {
    VarLengthExpandOperator::Spec spec = var_spec(Dir::Outgoing, min, max, std::move(input));
    spec.source_variable = from;
    spec.target_variable = to;
    return std::make_unique<VarLengthExpandOperator>(std::move(spec));
  };
  auto chain_of_three = [&] {
    return step("c", "d", 0, 0, step("b", "c", 0, 0, step("a", "b", 1, 1, rows_binding("a", {Value::node_ref(hub)}))));
  };
  // Without a deadline: every row.
  auto free = chain_of_three();
  EXPECT_EQ(drain_batches(*free, store, BATCH_SIZE).rows.size(), 4000u);
  QueryDeadlineScope past(DeadlineClock::now() - std::chrono::seconds(1));
  auto timed = chain_of_three();
  BatchResult batch = end_of_batches();
  size_t rows = 0;
  do {
    batch = timed->next_batch(store, 100);
    if (batch && batch->has_value()) rows += (*batch)->rows.size();
  } while (batch && batch->has_value());
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), ExecutionError::runtime("Query timed out"));
  EXPECT_LT(rows, 4000u);
}

// A plain breadth-first search to read the operator against: each queued
// path a copy of its lists, the used relationships found by scanning them.
struct RefPath {
  std::vector<uint64_t> nodes;
  std::vector<uint64_t> edges;
  auto operator<=>(const RefPath&) const = default;
};
void PrintTo(const RefPath& p, std::ostream* os) {
  *os << "[";
  for (size_t i = 0; i < p.nodes.size(); ++i) {
    if (i > 0) *os << " -" << p.edges[i - 1] << "- ";
    *os << p.nodes[i];
  }
  *os << "]";
}

std::vector<RefPath> reference_paths(const GraphStore& store, NodeId start, Dir direction,
                                     const std::vector<std::string>& types, const std::vector<std::string>& labels,
                                     uint64_t min, uint64_t max, std::optional<NodeId> bound) {
  std::vector<const Edge*> all = store.all_edges();
  std::sort(all.begin(), all.end(), [](const Edge* x, const Edge* y) { return x->id.value < y->id.value; });
  std::vector<RefPath> out;
  std::deque<RefPath> queue{{{start.value}, {}}};
  while (!queue.empty()) {
    RefPath p = queue.front();
    queue.pop_front();
    uint64_t at = p.nodes.back();
    const Node* node = store.get_node(NodeId{at});
    bool labelled = labels.empty() || (node != nullptr && node->has_label(labels[0]));
    if (p.edges.size() >= min && labelled && (!bound || bound->value == at)) out.push_back(p);
    if (p.edges.size() >= max) continue;
    // The lists in the store's order, which is by neighbour id; each must
    // hold exactly the relationships of the node on its side.
    auto step = [&](bool outgoing) {
      std::vector<std::pair<uint64_t, const Edge*>> list;
      for (AdjEntry entry : outgoing ? store.outgoing(NodeId{at}) : store.incoming(NodeId{at})) {
        list.emplace_back(entry.neighbour.value, store.get_edge(entry.edge));
      }
      std::multiset<std::pair<uint64_t, uint64_t>> listed, stored;
      for (auto& [other, e] : list) listed.emplace(other, e->id.value);
      for (const Edge* e : all) {
        if (outgoing ? e->source.value == at : e->target.value == at) {
          stored.emplace(outgoing ? e->target.value : e->source.value, e->id.value);
        }
      }
      EXPECT_EQ(listed, stored);
      EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& x, auto& y) { return x.first < y.first; }));
      for (auto& [other, e] : list) {
        if (!outgoing && direction == Dir::Both && e->source.value == at) continue;
        if (!types.empty() && std::find(types.begin(), types.end(), e->edge_type.name()) == types.end()) continue;
        if (std::find(p.edges.begin(), p.edges.end(), e->id.value) != p.edges.end()) continue;
        RefPath q = p;
        q.nodes.push_back(other);
        q.edges.push_back(e->id.value);
        queue.push_back(std::move(q));
      }
    };
    if (direction != Dir::Incoming) step(true);
    if (direction != Dir::Outgoing) step(false);
  }
  return out;
}

TEST(VarLengthExpandAgainstBruteForce, RandomMultigraphs) {
  std::mt19937_64 rng(47);
  const char* types[] = {"A", "B"};
  size_t compared = 0;
  for (int round = 0; round < 60; ++round) {
    GraphStore store;
    std::vector<NodeId> nodes;
    size_t n = 3 + rng() % 4;
    for (size_t i = 0; i < n; ++i) nodes.push_back(store.create_node(rng() % 2 ? "P" : "Q"));
    size_t m = 2 + rng() % 6;
    for (size_t i = 0; i < m; ++i) {
      // Self-loops and parallel relationships come often on so few nodes.
      (void)store.create_edge(nodes[rng() % n], nodes[rng() % n], types[rng() % 2]);
    }
    if (rng() % 4 == 0) (void)store.delete_node("default", nodes[rng() % n]);
    for (Dir direction : {Dir::Outgoing, Dir::Incoming, Dir::Both}) {
      std::vector<std::string> wanted;
      if (rng() % 3 == 0) wanted.push_back(types[rng() % 2]);
      std::vector<std::string> labels;
      if (rng() % 3 == 0) labels.push_back("P");
      uint64_t min = rng() % 3;
      uint64_t max = rng() % 3 == 0 ? VAR_LENGTH_UNBOUNDED : min + rng() % 4;
      bool bind_target = rng() % 4 == 0;
      // Rows in the plan's slots, or by name.
      auto layout = std::make_shared<SlotLayout>();
      for (const char* name : {"a", "b", "r", "p"}) layout->add(name);
      std::shared_ptr<const SlotLayout> row_layout = rng() % 2 ? layout : nullptr;
      NodeId bound = nodes[rng() % n];
      std::vector<ScriptStep> script;
      std::vector<RefPath> expected;
      for (NodeId start : nodes) {
        if (store.get_node(start) == nullptr) continue;
        if (bind_target) {
          script.emplace_back(
              row_of({{"a", Value::node_ref(start)}, {"b", Value::node_ref(bound)}}, row_layout));
        } else {
          script.emplace_back(row_of({{"a", Value::node_ref(start)}}, row_layout));
        }
        auto paths = reference_paths(store, start, direction, wanted, labels, min, max,
                                     bind_target ? std::optional<NodeId>(bound) : std::nullopt);
        expected.insert(expected.end(), paths.begin(), paths.end());
      }
      auto spec = var_spec(direction, min, max, std::make_unique<ScriptedOperator>(std::move(script)));
      spec.types = wanted;
      spec.target_labels = labels;
      spec.edge_variable = "r";
      spec.path_variable = "p";
      VarLengthExpandOperator op(std::move(spec), layout);
      std::vector<RefPath> got;
      for (const Record& row : drain_batches(op, store, 1 + rng() % 7).rows) {
        const auto& path = row.get("p")->as_path();
        RefPath p;
        for (NodeId id : path.nodes) p.nodes.push_back(id.value);
        for (EdgeId id : path.edges) p.edges.push_back(id.value);
        EXPECT_EQ(node_of(row, "b"), p.nodes.back());
        // The relationship list agrees with the path and the store.
        ASSERT_EQ(list_size(*row.get("r")), p.edges.size());
        for (size_t i = 0; i < p.edges.size(); ++i) {
          const auto& ref = row.get("r")->as_list()[i].as_edge_ref();
          const Edge* stored = store.get_edge(ref.id);
          ASSERT_NE(stored, nullptr);
          EXPECT_EQ(ref.id.value, p.edges[i]);
          EXPECT_EQ(ref.source, stored->source);
          EXPECT_EQ(ref.target, stored->target);
          EXPECT_EQ(ref.edge_type, stored->edge_type);
          std::set<uint64_t> ends{p.nodes[i], p.nodes[i + 1]};
          EXPECT_EQ(ends, (std::set<uint64_t>{stored->source.value, stored->target.value}));
        }
        got.push_back(std::move(p));
      }
      EXPECT_EQ(got, expected) << round << " " << int(direction) << " " << min << ".." << max;
      compared += expected.size();
    }
  }
  EXPECT_GT(compared, 500u);  // the rounds find paths to compare
}

// The relationships of a list as the rows hold them.
Value relationship_list(const GraphStore& store, const std::vector<EdgeId>& ids) {
  std::vector<Value> items;
  for (EdgeId id : ids) {
    const Edge* e = store.get_edge(id);
    items.push_back(Value::edge_ref(id, e->source, e->target, e->edge_type));
  }
  return Value::list(std::move(items));
}

// Every path the search enumerates is found again, alone, by following its
// list of relationships from its start; and a random list gives a row
// exactly when it is the list of one of the enumerated paths from that
// start.
TEST(VarLengthExpandAgainstBruteForce, FollowedListsAreTheEnumeratedPaths) {
  std::mt19937_64 rng(53);
  const char* types[] = {"A", "B"};
  size_t found = 0;
  size_t refused = 0;
  for (int round = 0; round < 40; ++round) {
    GraphStore store;
    std::vector<NodeId> nodes;
    size_t n = 3 + rng() % 3;
    for (size_t i = 0; i < n; ++i) nodes.push_back(store.create_node(rng() % 2 ? "P" : "Q"));
    std::vector<EdgeId> edges;
    size_t m = 2 + rng() % 5;
    for (size_t i = 0; i < m; ++i) {
      edges.push_back(*store.create_edge(nodes[rng() % n], nodes[rng() % n], types[rng() % 2]));
    }
    for (Dir direction : {Dir::Outgoing, Dir::Incoming, Dir::Both}) {
      std::vector<std::string> wanted;
      if (rng() % 3 == 0) wanted.push_back(types[rng() % 2]);
      std::vector<std::string> labels;
      if (rng() % 3 == 0) labels.push_back("P");
      const uint64_t min = rng() % 2;
      const uint64_t max = rng() % 3 == 0 ? VAR_LENGTH_UNBOUNDED : min + 1 + rng() % 3;
      std::vector<ScriptStep> script;
      std::vector<RefPath> expected;
      auto add = [&](NodeId start, const std::vector<EdgeId>& list) {
        script.emplace_back(row_of({{"a", Value::node_ref(start)}, {"rs", relationship_list(store, list)}}));
        std::vector<uint64_t> ids;
        for (EdgeId id : list) ids.push_back(id.value);
        for (const RefPath& p : reference_paths(store, start, direction, wanted, labels, min, max, std::nullopt)) {
          if (p.edges == ids) expected.push_back(p);
        }
      };
      for (NodeId start : nodes) {
        for (const RefPath& p :
             reference_paths(store, start, direction, wanted, labels, min, VAR_LENGTH_UNBOUNDED, std::nullopt)) {
          std::vector<EdgeId> list;
          for (uint64_t id : p.edges) list.push_back(EdgeId{id});
          add(start, list);
        }
        // Lists that may or may not make a path (repeats, gaps, wrong ways).
        for (int k = 0; k < 3; ++k) {
          std::vector<EdgeId> list;
          for (size_t len = rng() % 4; len > 0; --len) list.push_back(edges[rng() % edges.size()]);
          add(start, list);
        }
      }
      const size_t rows = script.size();
      auto spec = var_spec(direction, min, max, std::make_unique<ScriptedOperator>(std::move(script)));
      spec.types = wanted;
      spec.target_labels = labels;
      spec.path_variable = "p";
      spec.follow_variable = "rs";
      VarLengthExpandOperator op(std::move(spec));
      std::vector<RefPath> got;
      for (const Record& row : drain_batches(op, store, 1 + rng() % 5).rows) {
        RefPath p;
        for (NodeId id : row.get("p")->as_path().nodes) p.nodes.push_back(id.value);
        for (EdgeId id : row.get("p")->as_path().edges) p.edges.push_back(id.value);
        EXPECT_EQ(node_of(row, "b"), p.nodes.back());
        got.push_back(std::move(p));
      }
      EXPECT_EQ(got, expected) << round << " " << int(direction) << " " << min << ".." << max;
      found += expected.size();
      refused += rows - expected.size();
    }
  }
  // Both outcomes are met often.
  EXPECT_GT(found, 300u);
  EXPECT_GT(refused, 300u);
}

TEST(VarLengthExpand, FollowsAGivenListOfRelationships) {
  GraphStore store;
  std::vector<NodeId> c = chain(store, 4);  // 1 -> 2 -> 3 -> 4
  NodeId x = store.create_node("X");
  EdgeId loop = *store.create_edge(x, x, "L");
  const std::vector<EdgeId> e{EdgeId{1}, EdgeId{2}, EdgeId{3}};
  auto run = [&](Dir direction, NodeId start, Value list, uint64_t min = 1, uint64_t max = VAR_LENGTH_UNBOUNDED,
                 bool reverse = false) {
    const Value given = list;
    auto spec = var_spec(direction, min, max,
                         std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                             row_of({{"a", Value::node_ref(start)}, {"rs", std::move(list)}})}));
    spec.follow_variable = "rs";
    spec.reverse_list = reverse;
    VarLengthExpandOperator op(std::move(spec));
    std::vector<Record> rows = drain_rows(op, store);
    std::vector<uint64_t> out;
    for (const Record& row : rows) {
      out.push_back(node_of(row, "b"));
      // The followed list is read, not bound again.
      EXPECT_TRUE(Value::eq(*row.get("rs"), given));
    }
    return out;
  };
  using Ids = std::vector<uint64_t>;
  EXPECT_EQ(run(Dir::Outgoing, c[0], relationship_list(store, {e[0], e[1]})), Ids{c[2].value});
  EXPECT_EQ(run(Dir::Both, c[0], relationship_list(store, {e[0], e[1]})), Ids{c[2].value});
  // Not from the start, not in the order given, not against the direction.
  EXPECT_EQ(run(Dir::Outgoing, c[1], relationship_list(store, {e[0], e[1]})), Ids{});
  EXPECT_EQ(run(Dir::Outgoing, c[0], relationship_list(store, {e[1], e[0]})), Ids{});
  EXPECT_EQ(run(Dir::Incoming, c[0], relationship_list(store, {e[0], e[1]})), Ids{});
  EXPECT_EQ(run(Dir::Incoming, c[2], relationship_list(store, {e[1], e[0]})), Ids{c[0].value});
  // Planned from the pattern's other end: the list is taken from its end.
  EXPECT_EQ(run(Dir::Incoming, c[2], relationship_list(store, {e[0], e[1]}), 1, 15, true), Ids{c[0].value});
  // The range, a relationship twice, a self-loop, the empty list.
  EXPECT_EQ(run(Dir::Outgoing, c[0], relationship_list(store, e), 1, 2), Ids{});
  EXPECT_EQ(run(Dir::Outgoing, c[0], relationship_list(store, e), 3, 3), Ids{c[3].value});
  EXPECT_EQ(run(Dir::Both, c[0], relationship_list(store, {e[0], e[0]})), Ids{});
  EXPECT_EQ(run(Dir::Both, x, relationship_list(store, {loop})), Ids{x.value});
  EXPECT_EQ(run(Dir::Outgoing, c[0], Value::of(PropertyValue::Array{}), 0, 1), Ids{c[0].value});
  EXPECT_EQ(run(Dir::Outgoing, c[0], Value::of(PropertyValue::Array{})), Ids{});
  EXPECT_EQ(run(Dir::Outgoing, c[0], Value::null()), Ids{});
  // Types and the last node's labels.
  {
    auto spec = var_spec(Dir::Outgoing, 1, 5, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
        row_of({{"a", Value::node_ref(c[0])}, {"rs", relationship_list(store, {e[0]})}})}));
    spec.follow_variable = "rs";
    spec.types = {"S"};
    VarLengthExpandOperator op(std::move(spec));
    EXPECT_EQ(targets(op, store), Ids{});
  }
  // An element that is no relationship, or no list at all.
  for (Value wrong : {Value::list({Value::node_ref(c[0])}), Value::of(PropertyValue::Array{PropertyValue(1)}),
                      Value::integer(1)}) {
    auto spec = var_spec(Dir::Outgoing, 1, 5, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
        row_of({{"a", Value::node_ref(c[0])}, {"rs", std::move(wrong)}})}));
    spec.follow_variable = "rs";
    VarLengthExpandOperator op(std::move(spec));
    EXPECT_EQ(op.next(store).error(), ExecutionError::type("rs is not a list of relationships"));
  }
  auto spec = var_spec(Dir::Outgoing, 1, 15, rows_binding("a", {Value::node_ref(c[0])}));
  spec.follow_variable = "rs";
  VarLengthExpandOperator unbound(std::move(spec));
  EXPECT_EQ(unbound.describe().details, "a\u2192b *1..15 along rs");
  EXPECT_FALSE(unbound.can_keep_distinct_ends());
  EXPECT_EQ(unbound.next(store).error(), ExecutionError::variable_not_found("rs"));
}

// ---------------------------------------------------------------------------
// ShortestPath

ShortestPathOperator::Spec shortest_spec(bool all, OperatorPtr input, Dir direction = Dir::Outgoing) {
  ShortestPathOperator::Spec spec;
  spec.source_variable = "s";
  spec.target_variable = "t";
  spec.direction = direction;
  spec.all_paths = all;
  spec.path_variable = "p";
  spec.input = std::move(input);
  return spec;
}

std::unique_ptr<ScriptedOperator> pairs(std::vector<std::pair<Value, Value>> values) {
  std::vector<ScriptStep> script;
  for (auto& [s, t] : values) script.emplace_back(row_of({{"s", s}, {"t", t}}));
  return std::make_unique<ScriptedOperator>(std::move(script));
}

std::vector<std::vector<NodeId>> node_lists(PhysicalOperator& op, const GraphStore& store) {
  std::vector<std::vector<NodeId>> out;
  for (const Record& row : drain_batches(op, store, 2).rows) out.push_back(row.get("p")->as_path().nodes);
  return out;
}

TEST(ShortestPath, ExamplesOfOneAndAllShortestPaths) {
  GraphStore store;
  NodeId a = store.create_node("N"), b = store.create_node("N"), c = store.create_node("N"),
         d = store.create_node("N");
  ASSERT_TRUE(store.create_edge(a, b, "R"));
  ASSERT_TRUE(store.create_edge(b, c, "R"));
  ASSERT_TRUE(store.create_edge(a, c, "R"));
  ASSERT_TRUE(store.create_edge(b, d, "R"));
  ASSERT_TRUE(store.create_edge(c, d, "R"));
  ASSERT_TRUE(store.create_edge(c, a, "R"));  // a cycle
  using Lists = std::vector<std::vector<NodeId>>;
  ShortestPathOperator one(shortest_spec(false, pairs({{Value::node_ref(a), Value::node_ref(c)}})));
  EXPECT_EQ(node_lists(one, store), (Lists{{a, c}}));
  ShortestPathOperator all(shortest_spec(true, pairs({{Value::node_ref(a), Value::node_ref(d)},
                                                      {Value::node_ref(d), Value::node_ref(a)},  // unreachable
                                                      {Value::node_ref(b), Value::node_ref(b)}})));
  EXPECT_EQ(node_lists(all, store), (Lists{{a, b, d}, {a, c, d}, {b}}));
  ASSERT_TRUE(store.create_edge(a, d, "R"));
  all.reset();
  EXPECT_EQ(node_lists(all, store), (Lists{{a, d}, {b}}));
  // Parallel relationships are distinct paths; types and directions apply.
  ASSERT_TRUE(store.create_edge(a, d, "S"));
  ShortestPathOperator parallel(shortest_spec(true, pairs({{Value::node_ref(d), Value::node_ref(a)}}), Dir::Incoming));
  auto rows = drain_rows(parallel, store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].get("p")->as_path().edges, rows[1].get("p")->as_path().edges);
  auto typed_spec = shortest_spec(true, pairs({{Value::node_ref(a), Value::node_ref(d)}}));
  typed_spec.types = {"S"};
  ShortestPathOperator typed(std::move(typed_spec));
  EXPECT_EQ(drain_rows(typed, store).size(), 1u);
  EXPECT_EQ(typed.describe().name, "AllShortestPaths");
  EXPECT_EQ(typed.describe().details, "(s)-[:S*]->(t)");
}

TEST(ShortestPath, ErrorsAndMaterialisation) {
  GraphStore store;
  NodeId a = store.create_node("N");
  // A null end has no path; any other value that is not a node is the
  // error of every pattern that reads a bound variable as a node.
  ShortestPathOperator null_source(shortest_spec(false, pairs({{Value::null(), Value::node_ref(a)}})));
  EXPECT_FALSE(null_source.next(store)->has_value());
  ShortestPathOperator integer_source(shortest_spec(false, pairs({{Value::integer(1), Value::node_ref(a)}})));
  EXPECT_EQ(integer_source.next(store).error(), ExecutionError::type("s is not a node"));
  ShortestPathOperator null_and_integer(shortest_spec(false, pairs({{Value::null(), Value::integer(1)}})));
  EXPECT_EQ(null_and_integer.next(store).error(), ExecutionError::type("t is not a node"));
  ShortestPathOperator empty_row(shortest_spec(false, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of({})})));
  EXPECT_EQ(empty_row.next(store).error(), ExecutionError::runtime("shortestPath source not a node"));
  ShortestPathOperator bad_target(shortest_spec(true, pairs({{Value::node_ref(a), Value::integer(1)}})));
  EXPECT_EQ(bad_target.next_batch(store, 4).error(), ExecutionError::type("t is not a node"));
  auto input = std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
      row_of({{"s", Value::node_ref(a)}, {"t", Value::node_ref(a)}}), ExecutionError::runtime("boom")});
  ShortestPathOperator failing(shortest_spec(false, std::move(input)));
  EXPECT_EQ(failing.next(store).error(), ExecutionError::runtime("boom"));

  auto script = pairs({{Value::node_ref(a), Value::node_ref(a)}, {Value::node_ref(a), Value::node_ref(a)}});
  auto counts = script->counts();
  ShortestPathOperator op(shortest_spec(false, std::move(script)));
  auto first = op.next(store);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(counts->pulls, 3u);  // the whole input on the first pull
  EXPECT_TRUE((**first).get("p")->as_path().edges.empty());
  EXPECT_EQ(drain_rows(op, store).size(), 1u);
  EXPECT_FALSE(op.next(store)->has_value());
}

// A write pull is passed down, so that writes below (under a WITH) are
// carried out.
TEST(VarLengthAndShortestPath, WritePullsPassDown) {
  GraphStore store;
  std::vector<NodeId> c = chain(store, 3);
  auto input = rows_binding("a", {Value::node_ref(c[0])});
  auto counts = input->counts();
  VarLengthExpandOperator op(var_spec(Dir::Outgoing, 1, 2, std::move(input)));
  auto batch = op.next_batch_mut(store, "default", BATCH_SIZE);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  EXPECT_EQ((*batch)->rows.size(), 2u);
  EXPECT_GT(counts->mut_pulls, 0u);
  EXPECT_EQ(counts->pulls, counts->mut_pulls);
  EXPECT_FALSE(op.is_mutating());
  auto pair = pairs({{Value::node_ref(c[0]), Value::node_ref(c[2])}});
  auto pair_counts = pair->counts();
  ShortestPathOperator shortest(shortest_spec(false, std::move(pair)));
  auto rows = shortest.next_batch_mut(store, "default", BATCH_SIZE);
  ASSERT_TRUE(rows.has_value() && rows->has_value());
  EXPECT_EQ((*rows)->rows[0].get("p")->as_path().nodes, c);
  EXPECT_GT(pair_counts->mut_pulls, 0u);
  EXPECT_EQ(pair_counts->pulls, pair_counts->mut_pulls);
}

TEST(ShortestPath, AllPathsFrontierLimitAndDeadline) {
  // Layers of two nodes, each joined to both of the next layer: 2^6
  // shortest paths from the first node to the last.
  GraphStore store;
  NodeId s = store.create_node("N");
  std::vector<NodeId> layer{s};
  for (int i = 0; i < 6; ++i) {
    std::vector<NodeId> next{store.create_node("N"), store.create_node("N")};
    for (NodeId from : layer) {
      for (NodeId to : next) EXPECT_TRUE(store.create_edge(from, to, "R"));
    }
    layer = std::move(next);
  }
  NodeId t = store.create_node("N");
  for (NodeId from : layer) EXPECT_TRUE(store.create_edge(from, t, "R"));
  auto all = shortest_spec(true, pairs({{Value::node_ref(s), Value::node_ref(t)}}));
  ShortestPathOperator unlimited(std::move(all));
  EXPECT_EQ(drain_rows(unlimited, store).size(), 64u);
  all = shortest_spec(true, pairs({{Value::node_ref(s), Value::node_ref(t)}}));
  all.max_frontier = 16;
  ShortestPathOperator limited(std::move(all));
  EXPECT_EQ(limited.next(store).error(), ExecutionError::runtime(var_length_frontier_message(16)));
  // shortestPath queues each node once and is not limited.
  auto one = shortest_spec(false, pairs({{Value::node_ref(s), Value::node_ref(t)}}));
  one.max_frontier = 1;
  ShortestPathOperator first(std::move(one));
  EXPECT_EQ(drain_rows(first, store).size(), 1u);

  // A chain twice as long as the interval: the search from both ends
  // widens past the 10,000th node and then reads the clock.
  GraphStore chain;
  const NodeId chain_start = chain.create_node("N");
  NodeId chain_end = chain_start;
  for (size_t i = 0; i < 2 * DEADLINE_CHECK_INTERVAL; ++i) {
    const NodeId next = chain.create_node("N");
    EXPECT_TRUE(chain.create_edge(chain_end, next, "R"));
    chain_end = next;
  }
  QueryDeadlineScope past(DeadlineClock::now() - std::chrono::seconds(1));
  ShortestPathOperator timed(shortest_spec(true, pairs({{Value::node_ref(chain_start), Value::node_ref(chain_end)}})));
  auto timed_out = timed.next(chain);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), ExecutionError::runtime("Query timed out"));
}

// Random multigraphs: allShortestPaths gives exactly the paths of the
// shortest length among all relationship sequences from s to t, and
// shortestPath the first of them.
TEST(ShortestPathAgainstBruteForce, RandomMultigraphs) {
  std::mt19937_64 rng(5);
  const char* types[] = {"A", "B"};
  size_t found = 0;
  for (int round = 0; round < 40; ++round) {
    GraphStore store;
    std::vector<NodeId> nodes;
    size_t n = 3 + rng() % 5;
    for (size_t i = 0; i < n; ++i) nodes.push_back(store.create_node("N"));
    size_t m = 3 + rng() % 10;
    for (size_t i = 0; i < m; ++i) (void)store.create_edge(nodes[rng() % n], nodes[rng() % n], types[rng() % 2]);
    for (Dir direction : {Dir::Outgoing, Dir::Incoming, Dir::Both}) {
      std::vector<std::string> wanted;
      if (rng() % 3 == 0) wanted.push_back(types[rng() % 2]);
      for (NodeId s : nodes) {
        for (NodeId t : nodes) {
          if (s == t) continue;
          // Every walk of up to n - 1 hops, by length: the shortest ones.
          std::vector<RefPath> walks =
              reference_paths(store, s, direction, wanted, {}, 1, n - 1, t);
          // A walk may repeat nodes; the shortest never does.
          std::set<RefPath> shortest;
          size_t length = walks.empty() ? 0 : walks.front().edges.size();
          for (const RefPath& w : walks) {
            if (w.edges.size() == length) shortest.insert(w);
          }
          for (bool all : {false, true}) {
            auto spec = shortest_spec(all, pairs({{Value::node_ref(s), Value::node_ref(t)}}), direction);
            spec.types = wanted;
            ShortestPathOperator op(std::move(spec));
            std::vector<RefPath> got;
            for (const Record& row : drain_batches(op, store, 3).rows) {
              RefPath p;
              for (NodeId id : row.get("p")->as_path().nodes) p.nodes.push_back(id.value);
              for (EdgeId id : row.get("p")->as_path().edges) p.edges.push_back(id.value);
              got.push_back(std::move(p));
            }
            if (!all) {
              ASSERT_EQ(got.size(), shortest.empty() ? 0u : 1u);
              if (!got.empty()) {
                EXPECT_TRUE(shortest.contains(got[0]));
                EXPECT_EQ(got[0], walks.front());  // breadth-first in list order
              }
            } else {
              std::set<RefPath> got_set(got.begin(), got.end());
              EXPECT_EQ(got_set.size(), got.size());
              EXPECT_EQ(got_set, shortest) << round << " " << int(direction);
              found += got.size();
            }
          }
        }
      }
    }
  }
  EXPECT_GT(found, 200u);
}

}  // namespace
}  // namespace kestravel::testing
