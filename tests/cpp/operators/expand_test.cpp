// Expand and ExpandInto: the examples of their behaviour, and Expand checked
// against the relationships of random stores read one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <tuple>

#include "graph/store.h"
#include "query/operators/expand.h"
#include "query/operators/scans.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

using Dir = RelationshipDirection;

ExpandOperator::Spec expand_spec(Dir direction, std::unique_ptr<PhysicalOperator> input) {
  ExpandOperator::Spec spec;
  spec.source_variable = "a";
  spec.target_variable = "b";
  spec.direction = direction;
  spec.input = std::move(input);
  return spec;
}

TEST(Expand, FollowsTheListsInNeighbourOrder) {
  GraphStore store;
  for (int i = 0; i < 5; ++i) store.create_node("N");
  NodeId n1{1}, n2{2}, n3{3}, n5{5};
  ASSERT_TRUE(store.create_edge(n1, n5, "KNOWS"));
  ASSERT_TRUE(store.create_edge(n1, n3, "KNOWS"));
  ASSERT_TRUE(store.create_edge(n1, n1, "SELF"));
  ASSERT_TRUE(store.create_edge(n2, n1, "LIKES"));
  struct Case {
    Dir direction;
    std::vector<std::string> types;
    std::vector<uint64_t> targets;
  };
  for (const Case& c : std::vector<Case>{{Dir::Outgoing, {}, {1, 3, 5}},
                                         {Dir::Outgoing, {"KNOWS"}, {3, 5}},
                                         {Dir::Incoming, {}, {1, 2}},
                                         {Dir::Both, {}, {1, 3, 5, 2}},  // the self-loop once
                                         {Dir::Both, {"LIKES", "SELF"}, {1, 2}}}) {
    auto spec = expand_spec(c.direction, rows_binding("a", {Value::node_ref(n1), Value::node_ref(NodeId{4})}));
    spec.types = c.types;
    ExpandOperator expand(std::move(spec));
    EXPECT_EQ(targets(expand, store), c.targets) << int(c.direction);
  }
}

TEST(Expand, TargetLabelsSkipOtherAndDeletedNeighbours) {
  GraphStore store;
  NodeId a = store.create_node("Person");
  NodeId b = store.create_node("Person");
  NodeId c = store.create_node("Thing");
  NodeId d = store.create_node("Person");
  for (NodeId t : {b, c, d}) ASSERT_TRUE(store.create_edge(a, t, "R"));
  auto spec = expand_spec(Dir::Outgoing, rows_binding("a", {Value::node_ref(a)}));
  spec.target_labels = {"Person"};
  ExpandOperator expand(std::move(spec));
  // Deleting d deletes its relationship too; the labels alone skip c.
  EXPECT_EQ(targets(expand, store), (std::vector<uint64_t>{b.value, d.value}));
  ASSERT_TRUE(store.delete_node("default", d));
  expand.reset();
  EXPECT_EQ(targets(expand, store), (std::vector<uint64_t>{b.value}));
}

TEST(Expand, BindsTheEdgeInItsStoredDirectionAndTheOneHopPath) {
  GraphStore store;
  NodeId a = store.create_node("N");
  NodeId b = store.create_node("N");
  EdgeId e = *store.create_edge(a, b, "R");
  auto layout = std::make_shared<SlotLayout>();
  for (const char* name : {"a", "b", "r", "p"}) layout->add(name);
  auto spec = expand_spec(Dir::Incoming, rows_binding("a", {Value::node_ref(b)}));
  spec.edge_variable = "r";
  spec.path_variable = "p";
  ExpandOperator expand(std::move(spec), layout);
  auto rows = drain_rows(expand, store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(node_of(rows[0], "b"), a.value);
  const auto& ref = rows[0].get("r")->as_edge_ref();
  EXPECT_EQ(ref.id, e);
  EXPECT_EQ(ref.source, a);
  EXPECT_EQ(ref.target, b);
  EXPECT_EQ(ref.edge_type.name(), "R");
  const auto& path = rows[0].get("p")->as_path();
  EXPECT_EQ(path.nodes, (std::vector<NodeId>{b, a}));
  EXPECT_EQ(path.edges, std::vector<EdgeId>{e});
  // The input row's bindings are kept.
  EXPECT_EQ(node_of(rows[0], "a"), b.value);
}

TEST(Expand, SourceErrors) {
  GraphStore store;
  // A null source (an OPTIONAL MATCH that found nothing) has no
  // relationships; any other value that is not a node is an error.
  ExpandOperator null_source(expand_spec(Dir::Outgoing, rows_binding("a", {Value::null()})));
  auto none = null_source.next_batch(store, BATCH_SIZE);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  ExpandOperator integer(expand_spec(Dir::Outgoing, rows_binding("a", {Value::integer(3)})));
  auto row = integer.next_batch(store, BATCH_SIZE);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error(), ExecutionError::type("a is not a node"));
  ExpandOperator unbound(expand_spec(Dir::Outgoing, rows_binding("x", {Value::integer(1)})));
  auto missing = unbound.next(store);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ExecutionError::variable_not_found("a"));
}

TEST(Expand, IntoATargetOfAnotherKind) {
  GraphStore store;
  const NodeId a = store.create_node("N");
  const NodeId b = store.create_node("N");
  ASSERT_TRUE(store.create_edge(a, b, "R"));
  // The bound target is read as a node as the source is: null leads
  // nowhere, any other value that is not a node is an error.
  auto into = [&](Value target) {
    auto spec = expand_spec(Dir::Outgoing, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                                               row_of({{"a", Value::node_ref(a)}, {"b", std::move(target)}})}));
    spec.into = true;
    return std::make_unique<ExpandOperator>(std::move(spec));
  };
  EXPECT_EQ(drain_rows(*into(Value::node_ref(b)), store).size(), 1u);
  auto none = into(Value::null())->next_batch(store, BATCH_SIZE);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto refused = into(Value::integer(1))->next_batch(store, BATCH_SIZE);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ExecutionError::type("b is not a node"));
}

TEST(Expand, BatchesAndDescriptions) {
  GraphStore store;
  NodeId hub = store.create_node("N");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store.create_edge(hub, store.create_node("N"), "R"));
  ExpandOperator expand(expand_spec(Dir::Outgoing, rows_binding("a", {Value::node_ref(hub), Value::node_ref(hub)})));
  Drained d = drain_batches(expand, store, 3);
  EXPECT_EQ(d.sizes, (std::vector<size_t>{3, 3, 3, 1}));
  auto spec = expand_spec(Dir::Both, rows_binding("a", {}));
  spec.types = {"KNOWS", "LIKES"};
  EXPECT_EQ(ExpandOperator(std::move(spec)).describe(),
            (PlanDescription{"Expand", "(a)--[:KNOWS|LIKES]--(b)", {{"Scripted", "", {}}}}));
  EXPECT_EQ(ExpandOperator(expand_spec(Dir::Outgoing, rows_binding("a", {}))).describe().details, "(a)-[:*]->(b)");
  EXPECT_EQ(ExpandOperator(expand_spec(Dir::Incoming, rows_binding("a", {}))).describe().details, "(a)<-[:*]-(b)");
}

// Every output row is a whole copy of its input row, the last one of an
// input row too (it takes the input row itself), through row pulls and
// through batch pulls whose boundaries fall inside a node's relationships;
// a slotted binding and one held by name both survive.
TEST(Expand, EveryRowCarriesTheWholeInputRow) {
  GraphStore store;
  std::vector<NodeId> hubs;
  for (int h = 0; h < 3; ++h) {
    hubs.push_back(store.create_node("N"));
    for (int i = 0; i < 1 + h * 2; ++i) ASSERT_TRUE(store.create_edge(hubs.back(), store.create_node("N"), "R"));
  }
  auto layout = std::make_shared<SlotLayout>();
  for (const char* name : {"a", "b", "s"}) layout->add(name);
  auto input = [&] {
    std::vector<ScriptStep> script;
    for (size_t h = 0; h < hubs.size(); ++h) {
      script.emplace_back(row_of({{"a", Value::node_ref(hubs[h])},
                                  {"s", Value::string("slot " + std::to_string(h))},
                                  {"named", Value::integer(static_cast<int64_t>(h))}},
                                 layout));
    }
    return std::make_unique<ScriptedOperator>(std::move(script));
  };
  auto check = [&](const std::vector<Record>& rows) {
    ASSERT_EQ(rows.size(), 1u + 3u + 5u);
    size_t at = 0;
    for (size_t h = 0; h < hubs.size(); ++h) {
      for (size_t i = 0; i < 1 + h * 2; ++i, ++at) {
        const Record& row = rows[at];
        EXPECT_EQ(node_of(row, "a"), hubs[h].value) << at;
        ASSERT_NE(row.get("s"), nullptr) << at;
        EXPECT_EQ(*row.get("s"), Value::string("slot " + std::to_string(h))) << at;
        ASSERT_NE(row.get("named"), nullptr) << at;
        EXPECT_EQ(*row.get("named"), Value::integer(static_cast<int64_t>(h))) << at;
        EXPECT_NE(row.get("b"), nullptr) << at;
      }
    }
  };
  ExpandOperator by_rows(expand_spec(Dir::Outgoing, input()), layout);
  check(drain_rows(by_rows, store));
  for (size_t n : {1u, 2u, 4u, 1024u}) {
    ExpandOperator by_batches(expand_spec(Dir::Outgoing, input()), layout);
    check(drain_batches(by_batches, store, n).rows);
  }
}

// Random stores with deleted nodes and relationships: for every node and
// direction, the rows of Expand are the relationships read one by one from
// the store's relationship list. Each case runs binding the relationship,
// binding only the one-hop path, and binding neither (with one type asked,
// or none and no relationship bound, the type comes from the type's id set
// instead of the record).
TEST(ExpandAgainstBruteForce, RandomStores) {
  std::mt19937_64 rng(31);
  const char* types[] = {"A", "B", "C", "Z"};  // no relationship is of type Z
  for (int round = 0; round < 25; ++round) {
    GraphStore store;
    std::vector<NodeId> nodes;
    for (int i = 0; i < 30; ++i) nodes.push_back(store.create_node(rng() % 2 ? "P" : "Q"));
    std::vector<EdgeId> edges;
    for (int i = 0; i < 120; ++i) {
      auto id = store.create_edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], types[rng() % 3]);
      if (id) edges.push_back(*id);
    }
    for (int i = 0; i < 10; ++i) (void)store.delete_edge(edges[rng() % edges.size()]);
    for (int i = 0; i < 5; ++i) {
      size_t at = rng() % nodes.size();
      (void)store.delete_node("default", nodes[at]);
    }
    std::vector<const Edge*> all = store.all_edges();
    for (Dir direction : {Dir::Outgoing, Dir::Incoming, Dir::Both}) {
      std::vector<std::string> wanted_types;
      for (int k = 0, count = static_cast<int>(rng() % 3); k < count; ++k) wanted_types.push_back(types[rng() % 4]);
      std::vector<std::string> labels;
      if (rng() % 2) labels.push_back("P");
      using Hop = std::tuple<uint64_t, uint64_t, uint64_t>;  // source, neighbour, edge (0 when unbound)
      std::vector<Hop> expected;
      store.for_each_node([&](const Node& node) {
        for (const Edge* e : all) {
          bool out = e->source == node.id, in = e->target == node.id;
          bool take = direction == Dir::Outgoing ? out : direction == Dir::Incoming ? in : (out || in);
          if (!take) continue;
          if (!wanted_types.empty() &&
              std::find(wanted_types.begin(), wanted_types.end(), e->edge_type.name()) == wanted_types.end()) {
            continue;
          }
          NodeId other = direction == Dir::Outgoing ? e->target
                         : direction == Dir::Incoming ? e->source
                         : (e->source == node.id ? e->target : e->source);
          if (!labels.empty()) {
            const Node* n = store.get_node(other);
            if (n == nullptr || !n->has_label(Label(labels[0]))) continue;
          }
          expected.emplace_back(node.id.value, other.value, e->id.value);
        }
      });
      enum Binds { Relationship, Path, Neither };
      for (Binds binds : {Relationship, Path, Neither}) {
        auto layout = std::make_shared<SlotLayout>();
        for (const char* name : {"a", "b", "r", "p"}) layout->add(name);
        auto spec = expand_spec(direction, std::make_unique<NodeScanOperator>("a", std::vector<std::string>{}, layout));
        spec.types = wanted_types;
        spec.target_labels = labels;
        if (binds == Relationship) spec.edge_variable = "r";
        if (binds == Path) spec.path_variable = "p";
        ExpandOperator expand(std::move(spec), layout);
        std::vector<Hop> got;
        for (const Record& row : drain_batches(expand, store, 1 + rng() % 40).rows) {
          uint64_t edge = 0;
          if (binds == Relationship) {
            const Value::EdgeRefPayload& r = row.get("r")->as_edge_ref();
            edge = r.id.value;
            // The relationship as stored: its ends and its type.
            const Edge* stored = store.get_edge(r.id);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(std::tie(r.source, r.target), std::tie(stored->source, stored->target));
            EXPECT_EQ(r.edge_type.name(), stored->edge_type.name());
          }
          if (binds == Path) {
            const auto& path = row.get("p")->as_path();
            EXPECT_EQ(path.nodes, (std::vector<NodeId>{NodeId{node_of(row, "a")}, NodeId{node_of(row, "b")}}));
            edge = path.edges.at(0).value;
          }
          got.emplace_back(node_of(row, "a"), node_of(row, "b"), edge);
        }
        // Within one source the order is the list's; compare as sets of
        // hops with the neighbour order checked for single-direction lists.
        for (size_t i = 1; i < got.size() && direction != Dir::Both; ++i) {
          if (std::get<0>(got[i]) == std::get<0>(got[i - 1])) {
            EXPECT_LE(std::get<1>(got[i - 1]), std::get<1>(got[i]));
          }
        }
        std::vector<Hop> want = expected;
        if (binds == Neither) {
          for (Hop& hop : want) std::get<2>(hop) = 0;
        }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << round << " " << int(direction) << " " << int(binds);
      }
    }
  }
}

TEST(ExpandInto, KeepsJoinedRowsOnce) {
  GraphStore store;
  NodeId a = store.create_node("N");
  NodeId b = store.create_node("N");
  NodeId c = store.create_node("N");
  ASSERT_TRUE(store.create_edge(b, a, "R"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.create_edge(a, c, i == 2 ? "S" : "R"));
  auto input = [&] {
    return std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
        row_of({{"x", Value::node_ref(a)}, {"y", Value::node_ref(b)}}),
        row_of({{"x", Value::node_ref(a)}, {"y", Value::node_ref(c)}})});
  };
  ExpandIntoOperator::Spec spec{"x", "y", std::nullopt, "r", input()};
  ExpandIntoOperator into(std::move(spec));
  auto rows = drain_rows(into, store);
  ASSERT_EQ(rows.size(), 1u);  // a -> b does not exist; a -> c three times
  EXPECT_EQ(node_of(rows[0], "y"), c.value);
  EXPECT_EQ(rows[0].get("r")->as_edge_ref().source, a);
  ExpandIntoOperator typed(ExpandIntoOperator::Spec{"x", "y", "S", std::nullopt, input()});
  auto typed_rows = drain_rows(typed, store);
  ASSERT_EQ(typed_rows.size(), 1u);
  EXPECT_EQ(typed.describe(), (PlanDescription{"ExpandInto", "(x)--[:S]-->(y)", {{"Scripted", "", {}}}}));
  EXPECT_EQ(into.describe().details, "(x)--[:*]-->(y)");
}

TEST(ExpandInto, UnboundOrNonNodeVariablesFail) {
  GraphStore store;
  NodeId a = store.create_node("N");
  ExpandIntoOperator into(ExpandIntoOperator::Spec{
      "x", "y", std::nullopt, std::nullopt,
      std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of({{"x", Value::node_ref(a)}, {"y", Value::string("s")}})})});
  auto row = into.next(store);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error(), ExecutionError::variable_not_found("y"));
  ExpandIntoOperator unbound(ExpandIntoOperator::Spec{
      "x", "y", std::nullopt, std::nullopt, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of({})})});
  EXPECT_EQ(unbound.next(store).error(), ExecutionError::variable_not_found("x"));
}

// Batch pulls read input rows ahead; what comes out must be what row
// pulls give: the same rows in order, and an input error or a source that
// is not a node failing the pull only once the rows before it are out.
TEST(Expand, BatchPullsGiveTheRowsAndErrorsOfRowPulls) {
  GraphStore store;
  std::vector<NodeId> nodes;
  for (int i = 0; i < 12; ++i) nodes.push_back(store.create_node("N"));
  std::mt19937_64 rng(77);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(store.create_edge(nodes[rng() % nodes.size()], nodes[rng() % nodes.size()], i % 3 == 0 ? "S" : "R"));
  }
  // One trouble step at row `at` (none when at is past the end).
  struct Case {
    size_t at;
    int trouble;  // 0 an input error, 1 a source that is not a node, 2 none
  };
  for (const Case& c : std::vector<Case>{{0, 0}, {3, 0}, {40, 0}, {0, 1}, {5, 1}, {70, 1}, {0, 2}}) {
    auto script = [&] {
      std::vector<ScriptStep> steps;
      for (size_t i = 0; i < 80; ++i) {
        if (i == c.at && c.trouble == 0) steps.emplace_back(ExecutionError::runtime("input"));
        if (i == c.at && c.trouble == 1) steps.emplace_back(row_of({{"a", Value::integer(1)}}));
        steps.emplace_back(row_of({{"a", Value::node_ref(nodes[i % nodes.size()])}}));
      }
      return std::make_unique<ScriptedOperator>(std::move(steps));
    };
    for (Dir direction : {Dir::Outgoing, Dir::Incoming, Dir::Both}) {
      // Row pulls: the targets until the end or the first error.
      auto spec = expand_spec(direction, script());
      spec.types = {"R"};
      ExpandOperator rowwise(std::move(spec));
      auto targets_of = [](const Pulled& pulled) {
        std::vector<uint64_t> out;
        for (const Record& row : pulled.rows) out.push_back(node_of(row, "b"));
        return out;
      };
      const Pulled by_row = pull_rows_until_error(rowwise, store);
      const std::vector<uint64_t> want = targets_of(by_row);
      const std::optional<ExecutionError>& want_error = by_row.error;
      for (size_t n : {1, 4, 7, 1024}) {
        auto batch_spec = expand_spec(direction, script());
        batch_spec.types = {"R"};
        ExpandOperator batched(std::move(batch_spec));
        const Pulled by_batch = pull_batches_until_error(batched, store, [n] { return n; });
        EXPECT_TRUE(by_batch.batches_within_asked) << c.at << " " << n;
        const std::vector<uint64_t> got = targets_of(by_batch);
        const std::optional<ExecutionError>& got_error = by_batch.error;
        // An error drops the rows of its batch: the rows before it are a
        // prefix of the row pulls' rows.
        EXPECT_EQ(got_error, want_error) << c.at << " " << n;
        if (want_error) {
          ASSERT_LE(got.size(), want.size());
          EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << c.at << " " << n;
        } else {
          EXPECT_EQ(got, want) << c.at << " " << n;
        }
      }
    }
  }
}

// A row pull takes the relationships a row has when the row is taken,
// also for rows an earlier batch pull read ahead.
TEST(Expand, RowPullsLoadRowsReadAheadWhenTakingThem) {
  GraphStore store;
  NodeId a1 = store.create_node("A");
  NodeId a2 = store.create_node("A");
  NodeId a3 = store.create_node("A");
  NodeId b = store.create_node("Y");
  for (NodeId a : {a1, a2, a3}) ASSERT_TRUE(store.create_edge(a, b, "R"));
  auto spec = expand_spec(Dir::Outgoing, rows_binding("a", {Value::node_ref(a1), Value::node_ref(a2), Value::node_ref(a3)}));
  spec.target_labels = {"Y"};
  ExpandOperator expand(std::move(spec));
  // The first batch pull reads one row, the second two: a3 waits.
  for (NodeId source : {a1, a2}) {
    auto batch = expand.next_batch(store, 1);
    ASSERT_TRUE(batch && batch->has_value());
    ASSERT_EQ((*batch)->rows.size(), 1u);
    EXPECT_EQ(node_of((*batch)->rows[0], "a"), source.value);
  }
  ASSERT_TRUE(store.remove_label("default", b, "Y"));
  auto row = expand.next(store);
  ASSERT_TRUE(row.has_value());
  EXPECT_FALSE(row->has_value());
}

}  // namespace
}  // namespace kestravel::testing
