// A graph-algorithm procedure whose view is not cached builds it hearing
// the call's stop: the build asks the call's probe as it goes, a yes there
// ends the call with the stop's own error and leaves no view in the cache,
// and the next call builds the view whole and answers in full.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "../../shared/stop_probes.h"

#include "algo/view_cache.h"
#include "algo_procedures_fixture.h"
#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/value_text.h"

namespace kestravel::testing {
namespace {

// 30,000 nodes in ten rings of 3,000, each node with four relationships
// out (weighted): ten components, and a view of many batches of steps.
GraphStore& graph() {
  static GraphStore& store = *[] {
    auto* made = new GraphStore();
    GraphStore& s = *made;
    constexpr uint64_t kRing = 3'000, kRings = 10;
    std::vector<NodeId> ids;
    for (uint64_t i = 0; i < kRing * kRings; ++i) ids.push_back(s.create_node("N"));
    for (uint64_t r = 0; r < kRings; ++r) {
      for (uint64_t i = 0; i < kRing; ++i) {
        for (uint64_t k = 1; k <= 4; ++k) {
          auto e = s.create_edge(ids[r * kRing + i], ids[r * kRing + (i + k * 7) % kRing], "R");
          EXPECT_TRUE(e.has_value());
          EXPECT_TRUE(s.set_edge_property(*e, "w", PropertyValue(static_cast<double>((i * k) % 13))));
        }
      }
    }
    return made;
  }();
  return store;
}

struct Call {
  std::string name;
  std::vector<Expression> args;
};

std::vector<Call> calls() {
  return {{"algo.wcc", {}}, {"algo.mst", {lit(PropertyValue("w"))}}, {"algo.pageRank", {}}};
}

// Every row of a call on its own cache, under a probe.
EvalResult<std::vector<Record>> call(const Call& c, GraphViewCache& cache, StopProbe* probe, CancelFlag& flag) {
  CallCancelScope scope(flag, probe);
  AlgoProcedureOperator op(c.name, c.args, &cache);
  return run_procedure(op, graph());
}

// Each row as its names and shown values, in order.
std::vector<std::string> shown(const std::vector<Record>& rows) {
  std::vector<std::string> out;
  for (const Record& row : rows) {
    std::string line;
    for (const std::string& name : names_of(row)) line += name + "=" + shown_value(*row.get(name)) + " ";
    out.push_back(std::move(line));
  }
  return out;
}

TEST(ProcedureViewStop, BuildingTheViewAsksTheProbeAndAYesThereKeepsNothing) {
  for (const Call& c : calls()) {
    // The neighbour: a probe that never stops, on a cache that has no view
    // (the build is asked), then on one that has it (only the algorithm
    // and the rows are).
    GraphViewCache cache;
    CancelFlag open{false};
    testing::CountingProbe never(open, testing::CountingProbe::kNever);
    auto whole = call(c, cache, &never, open);
    ASSERT_TRUE(whole.has_value()) << c.name;
    ASSERT_EQ(cache.size(), 1u);
    testing::CountingProbe never_again(open, testing::CountingProbe::kNever);
    auto cached = call(c, cache, &never_again, open);
    ASSERT_TRUE(cached.has_value()) << c.name;
    EXPECT_EQ(shown(*cached), shown(*whole)) << c.name;
    EXPECT_GE(never.polls(), never_again.polls() + 4) << c.name << ": the build asked nothing";

    // A yes at the first poll: the build gives up, the call fails with the
    // stop's error, and the cache keeps no view.
    GraphViewCache fresh;
    CancelFlag flag{false};
    testing::CountingProbe first(flag, 1);
    auto stopped = call(c, fresh, &first, flag);
    ASSERT_FALSE(stopped.has_value()) << c.name;
    EXPECT_EQ(stopped.error().to_string(), "Runtime error: Query cancelled") << c.name;
    // The build's question, and the one that reads the stop's error.
    EXPECT_LE(first.polls(), 2u) << c.name;
    EXPECT_EQ(fresh.size(), 0u) << c.name << ": a view was kept from a stopped call";

    // The next call builds the view whole and answers in full.
    CancelFlag again{false};
    testing::CountingProbe never_more(again, testing::CountingProbe::kNever);
    auto after = call(c, fresh, &never_more, again);
    ASSERT_TRUE(after.has_value()) << c.name;
    EXPECT_EQ(shown(*after), shown(*whole)) << c.name;
    EXPECT_EQ(fresh.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace kestravel::testing
