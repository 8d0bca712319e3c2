// Building a graph view hears its StopCheck as the algorithms do: every
// node selected and indexed and every relationship entry read, copied and
// laid out is a step, asked about once per kStopCheckSteps of them on the
// calling thread (also while other threads read a large store). At the
// first yes the build gives up with Stopped and asks no more; a check that
// never says yes leaves the view as the build without one gives it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "algo/graph_view_builder.h"
#include "graph/store.h"

namespace kestravel {
namespace {

// `nodes` nodes (every third one labelled "P", the rest "Q") with eight
// relationships out of each, to pseudo-random targets, of the types "A"
// and "B" in turn, each with a weight "w".
GraphStore& store_of(uint64_t nodes) {
  static std::vector<std::pair<uint64_t, std::unique_ptr<GraphStore>>> made;
  for (auto& [n, store] : made) {
    if (n == nodes) return *store;
  }
  auto store = std::make_unique<GraphStore>();
  std::vector<NodeId> ids;
  ids.reserve(nodes);
  for (uint64_t i = 0; i < nodes; ++i) ids.push_back(store->create_node(i % 3 == 0 ? "P" : "Q"));
  uint64_t x = 88172645463325252ULL;
  for (uint64_t i = 0; i < nodes; ++i) {
    for (int k = 0; k < 8; ++k) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      auto e = store->create_edge(ids[i], ids[x % nodes], k % 2 == 0 ? "A" : "B");
      EXPECT_TRUE(e.has_value());
      EXPECT_TRUE(store->set_edge_property(*e, "w", PropertyValue(static_cast<double>(x % 100) / 10.0)));
    }
  }
  made.emplace_back(nodes, std::move(store));
  return *made.back().second;
}

// Read by one thread: fewer than 2^18 relationships.
constexpr uint64_t kSmall = 20'000;
// Read by several threads: more than 2^18 relationships.
constexpr uint64_t kLarge = 40'000;

struct Choice {
  std::optional<std::string_view> label, type, weight;
};
const Choice kChoices[] = {{}, {"P", std::nullopt, std::nullopt}, {std::nullopt, "A", "w"}, {"Q", "B", "w"}};

void expect_same_view(const GraphView& a, const GraphView& b) {
  EXPECT_EQ(a.node_ids, b.node_ids);
  EXPECT_EQ(a.node_count, b.node_count);
  EXPECT_EQ(a.out_offsets, b.out_offsets);
  EXPECT_EQ(a.out_targets, b.out_targets);
  EXPECT_EQ(a.in_offsets, b.in_offsets);
  EXPECT_EQ(a.in_sources, b.in_sources);
  EXPECT_EQ(a.in_edge_positions, b.in_edge_positions);
  EXPECT_EQ(a.weights, b.weights);
  EXPECT_EQ(a.node_index.size(), b.node_index.size());
}

// A build with a check that counts its questions and says yes at the
// `yes_at`-th (never with 0).
struct BuildRun {
  Stoppable<GraphView> view;
  uint64_t questions = 0;
  uint64_t steps = 0;
};
BuildRun build(uint64_t nodes, const Choice& c, uint64_t yes_at) {
  BuildRun run{std::unexpected(Stopped{})};
  const StopCheck check = [&] { return ++run.questions == yes_at; };
  StopGate gate(check);
  run.view = build_graph_view(store_of(nodes), c.label, c.type, c.weight, gate);
  run.steps = gate.total_steps();
  return run;
}

TEST(GraphViewStop, ACheckThatNeverSaysYesIsAskedAlongTheWayAndChangesNothing) {
  for (uint64_t nodes : {kSmall, kLarge}) {
    for (const Choice& c : kChoices) {
      const GraphView plain = build_graph_view(store_of(nodes), c.label, c.type, c.weight);
      const BuildRun run = build(nodes, c, 0);
      ASSERT_TRUE(run.view.has_value());
      expect_same_view(*run.view, plain);
      // Every node and relationship entry is counted, and asked about per
      // kStopCheckSteps of them.
      EXPECT_GE(run.steps, plain.node_count + plain.out_targets.size()) << nodes;
      // Other threads' steps reach the gate in runs, each asked about once.
      if (nodes == kSmall) {
        EXPECT_GE(run.questions, run.steps / kStopCheckSteps / 2);
      }
      EXPECT_GE(run.questions, 4u) << nodes << ": too little work to be asked along the way";
    }
  }
}

TEST(GraphViewStop, AYesEndsTheBuildAtOnceAndNoQuestionFollowsIt) {
  // One thread: the build gives up within the steps of one question's
  // batch, however much work is left.
  for (const Choice& c : kChoices) {
    const uint64_t asked = build(kSmall, c, 0).questions;
    ASSERT_GE(asked, 4u);
    for (uint64_t yes_at : {uint64_t{1}, uint64_t{2}, asked / 2, asked}) {
      const BuildRun run = build(kSmall, c, yes_at);
      EXPECT_FALSE(run.view.has_value()) << "yes at " << yes_at;
      EXPECT_EQ(run.questions, yes_at);
    }
    const BuildRun first = build(kSmall, c, 1);
    // The largest single count is a node's list or a block of 4,096 entries.
    EXPECT_LE(first.steps, 2 * kStopCheckSteps);
  }
  // Several threads: the check is still asked on this thread only, and the
  // first yes stops the build whatever the other threads were doing.
  for (const Choice& c : kChoices) {
    for (uint64_t yes_at : {uint64_t{1}, uint64_t{2}, uint64_t{3}}) {
      std::vector<std::thread::id> askers;
      uint64_t questions = 0;
      const StopCheck check = [&] {
        askers.push_back(std::this_thread::get_id());
        return ++questions == yes_at;
      };
      StopGate gate(check);
      auto view = build_graph_view(store_of(kLarge), c.label, c.type, c.weight, gate);
      EXPECT_FALSE(view.has_value()) << "yes at " << yes_at;
      EXPECT_EQ(questions, yes_at);
      for (std::thread::id id : askers) EXPECT_EQ(id, std::this_thread::get_id());
      EXPECT_LT(gate.total_steps(), store_of(kLarge).edge_count() * 3);
    }
  }
}

}  // namespace
}  // namespace kestravel
