// The rows a graph-algorithm procedure makes after its algorithm (algo.mst:
// one per tree edge, each copying two node records) are steps of the
// call's stop: the procedure still asks after the algorithm's last
// question, and a yes there ends it with the stop.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>

#include "../../shared/stop_probes.h"

#include "algo/graph_view_builder.h"
#include "algo/mst.h"
#include "algo_procedures_fixture.h"
#include "graph/store.h"
#include "query/eval/deadline.h"

namespace kestravel {
namespace {

// A path of 30,000 nodes: its spanning tree has 29,999 edges, so the
// procedure makes as many rows.
constexpr uint64_t kNodes = 30'000;

TEST(ProcedureRowsStop, SpanningTreeRowsAskTheStopAfterTheAlgorithmAndAYesThereEndsTheCall) {
  GraphStore store;
  std::optional<NodeId> previous;
  for (uint64_t i = 0; i < kNodes; ++i) {
    const NodeId id = store.create_node("N");
    if (previous) {
      ASSERT_TRUE(store.create_edge(*previous, id, "R").has_value());
    }
    previous = id;
  }
  // The questions the algorithm itself asks on this graph's view.
  uint64_t algorithm = 0;
  const GraphView view = build_graph_view(store, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(minimum_spanning_tree(view, [&] { return ++algorithm, false; }).has_value());

  // The neighbour: never stopped, every row, and the rows' own questions
  // (one per DEADLINE_CHECK_INTERVAL rows) after the algorithm's.
  {
    CancelFlag flag{false};
    testing::CountingProbe never(flag, testing::CountingProbe::kNever);
    CallCancelScope scope(flag, &never);
    auto rows = testing::call_read(store, "algo.mst");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->size(), kNodes);
    EXPECT_GE(never.polls(), algorithm + (kNodes - 1) / DEADLINE_CHECK_INTERVAL);
  }
  // A yes at the first poll after the algorithm's: the stop, no more rows.
  CancelFlag flag{false};
  testing::CountingProbe after_algorithm(flag, algorithm + 1);
  CallCancelScope scope(flag, &after_algorithm);
  auto rows = testing::call_read(store, "algo.mst");
  ASSERT_FALSE(rows.has_value()) << "the rows were made whole without a question";
  EXPECT_EQ(rows.error().to_string(), "Runtime error: Query cancelled");
}

}  // namespace
}  // namespace kestravel
