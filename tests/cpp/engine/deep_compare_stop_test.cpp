// Stopping a statement of few rows whose each row compares or hashes a
// long list nested inside another (a filter, an ORDER BY key, DISTINCT
// rows, a grouping key, count(DISTINCT ...), min): the walks over the
// nested elements count them (graph/walk_steps.h), so the checks of the
// call's stop come while the rows run (after each row's walk, and within a
// sort's comparisons), and a stop asked for midway ends the statement there with
// "Query cancelled". The neighbour: a probe that never stops gets the full
// answer and is asked at least as often as the nested work says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../../shared/stop_probes.h"

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"

namespace kestravel {
namespace {

// Elements of the long list $l; rows of each statement.
constexpr int64_t kListSize = 200'000;
constexpr int64_t kRows = 20;

struct DeepCase {
  const char* work;
  std::string statement;  // returns one row with the Integer v
  int64_t value;
};

std::vector<DeepCase> deep_cases() {
  const std::string rows = "WITH [$l] AS x UNWIND range(1, " + std::to_string(kRows) + ") AS i ";
  return {
      {"= in a filter", rows + "WITH x, i WHERE [x, i] = [x, i] RETURN count(*) AS v", kRows},
      {"IN in a filter", rows + "WITH x, i WHERE [x, i] IN [[x, i]] RETURN count(*) AS v", kRows},
      {"ORDER BY", rows + "WITH x, i ORDER BY [x, -i] RETURN collect(i)[0] AS v", kRows},
      {"DISTINCT rows", rows + "WITH DISTINCT [x, i] AS k RETURN count(*) AS v", kRows},
      {"grouping key", rows + "WITH [x, i] AS k, count(*) AS c RETURN count(*) AS v", kRows},
      {"count(DISTINCT)", rows + "RETURN count(DISTINCT [x, i]) AS v", kRows},
      {"min", rows + "RETURN min([x, -i])[1] AS v", -kRows},
  };
}

PropertyMap params() {
  PropertyValue::Array l;
  for (int64_t i = 0; i < kListSize; ++i) l.emplace_back(i);
  return PropertyMap{{"l", PropertyValue(std::move(l))}};
}

struct ProbedRun {
  EngineResult<ExecutionResult> result;
  int polls;
};

ProbedRun run_with_probe(const std::string& statement, const GraphStore& store, const PropertyMap& params,
                         int stop_at) {
  QueryEngine engine;
  CancelFlag flag{false};
  testing::CountingProbe probe(flag, stop_at == 0 ? testing::CountingProbe::kNever : static_cast<uint64_t>(stop_at));
  CallCancelScope call(flag, &probe);
  auto result = engine.execute_script(statement, store, params);
  return {std::move(result), static_cast<int>(probe.polls())};
}

TEST(DeepCompareStopTest, AStopIsSeenWhileRowsCompareNestedLists) {
  GraphStore store;
  const PropertyMap p = params();
  // Each row's work (a walk over the long list, worth more than
  // DEADLINE_CHECK_INTERVAL steps) is followed by a check, at the next
  // row's step or within the loop that does it.
  static_assert(kListSize > DEADLINE_CHECK_INTERVAL);
  constexpr int kLeastPolls = static_cast<int>(kRows - 1);
  for (const DeepCase& c : deep_cases()) {
    // The neighbour: the full answer, with the checks asked while the
    // nested work ran.
    ProbedRun full = run_with_probe(c.statement, store, p, 0);
    ASSERT_TRUE(full.result.has_value()) << c.work << ": " << full.result.error().to_string();
    ASSERT_EQ(full.result->rows.size(), 1u) << c.work;
    EXPECT_EQ(full.result->rows[0].get("v")->as_property().as_integer(), c.value) << c.work;
    EXPECT_GE(full.polls, kLeastPolls) << c.work;
    // A stop asked for midway through that work ends the statement at
    // that check (a sort cut off there leaves one more check to its
    // caller, which reports the stop).
    const int midway = std::max(1, full.polls / 2);
    ProbedRun stopped = run_with_probe(c.statement, store, p, midway);
    ASSERT_FALSE(stopped.result.has_value()) << c.work;
    EXPECT_EQ(stopped.result.error().to_string(), "Runtime error: Query cancelled") << c.work;
    EXPECT_GE(stopped.polls, midway) << c.work;
    EXPECT_LE(stopped.polls, midway + 1) << c.work;
    // A stop at the first poll: ends the statement there too.
    ProbedRun first = run_with_probe(c.statement, store, p, 1);
    ASSERT_FALSE(first.result.has_value()) << c.work;
    EXPECT_EQ(first.result.error().to_string(), "Runtime error: Query cancelled") << c.work;
    EXPECT_EQ(first.polls, 1) << c.work;
  }
}

}  // namespace
}  // namespace kestravel
