// Stopping a statement inside one row's expression: work inside a row (a
// long conjunction, a membership test over a long list, a function over a
// long list or text, an operator on long operands, a comparison of lists
// that hold a long list, the text of a value that holds long lists) counts
// steps where it is done, so a statement of few costly rows reaches the
// checks of the call's stop (its cancel flag, its probe, the read deadline)
// within the row, not only after it.
//
// Each statement runs `UNWIND $zs AS z RETURN 1 / z + <costly>`: a row
// with z = 1 does the costly work, a row with z = 0 fails at once with
// "Division by zero". With zs = [1, 0], a stop that is seen inside the
// first row ends the statement with the stop's error; one that is not
// seen there lets the second row fail first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "../../shared/stop_probes.h"

#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

using namespace std::chrono_literals;

// Elements of $l and $l2, bytes of $t, entries of $m.
constexpr int64_t kListSize = 200'000;
constexpr int64_t kTextPairs = 500'000;  // $t is "ab" this many times
constexpr int64_t kMapEntries = 50'000;
// Terms of the long conjunction.
constexpr int kTerms = 4'000;

std::string conjunction() {
  std::string out = "CASE WHEN z <> 0 + $k";
  for (int i = 1; i < kTerms; ++i) out += " AND z <> " + std::to_string(i) + " + $k";
  return out + " THEN 1 ELSE 0 END";
}

// The length of the text of [0, 1, ..., n - 1].
int64_t list_text_size(int64_t n) {
  int64_t digits = 0;
  for (int64_t i = 0; i < n; ++i) digits += static_cast<int64_t>(std::to_string(i).size());
  return digits + 2 * (n - 1) + 2;
}

struct CostlyCase {
  const char* work;
  std::string costly;  // an Integer expression, the same for every row
  int64_t value;       // its value
};

std::vector<CostlyCase> costly_cases() {
  return {
      {"long conjunction", conjunction(), 1},
      {"IN over a long list", "CASE WHEN (z + 5000000) IN $l THEN 1 ELSE 0 END", 0},
      {"reverse of a long list", "reverse($l)[0]", kListSize - 1},
      {"tail of a long list", "size(tail($l))", kListSize - 1},
      {"slice of a long list", "size($l[1..])", kListSize - 1},
      {"+ of long lists", "size($l + $l)", 2 * kListSize},
      {"= of long lists", "CASE WHEN $l = $l2 THEN 1 ELSE 0 END", 1},
      {"< of long lists", "CASE WHEN $l < $l2 THEN 1 ELSE 0 END", 0},
      {"= of lists holding a long list", "CASE WHEN [$l] = [$l2] THEN 1 ELSE 0 END", 1},
      {"< of lists holding a long list", "CASE WHEN [$l] < [$l2] THEN 1 ELSE 0 END", 0},
      {"IN over lists holding a long list", "CASE WHEN [$l] IN [[$l2]] THEN 1 ELSE 0 END", 1},
      {"CASE comparison of lists holding a long list", "CASE [$l] WHEN [$l2] THEN 1 ELSE 0 END", 1},
      {"= of maps holding a long list", "CASE WHEN {a: $l} = {a: $l2} THEN 1 ELSE 0 END", 1},
      {"toString of a long list", "size(toString($l))", list_text_size(kListSize)},
      // The text forms count the elements they write at every level, not
      // only their value's own.
      {"toString of a list of long lists", "size(toString([$l, $l, $l, $l]))", 4 * list_text_size(kListSize) + 8},
      {"+ of a text and a map holding long lists", "size('' + {a: [$l, $l]})", 2 * list_text_size(kListSize) + 9},
      {"keys of a large map", "size(keys($m))", kMapEntries},
      {"replace in a long text", "size(replace($t, 'a', 'cc'))", 3 * kTextPairs},
      {"toUpper of a long text", "size(toUpper($t))", 2 * kTextPairs},
      {"split of a long text", "size(split($t, 'a'))", kTextPairs + 1},
      {"substring of a long text", "size(substring($t, 1))", 2 * kTextPairs - 1},
      {"reverse of a long text", "size(reverse($t))", 2 * kTextPairs},
      {"+ of long texts", "size($t + $t)", 4 * kTextPairs},
      {"CONTAINS in a long text", "CASE WHEN $t CONTAINS 'abc' THEN 1 ELSE 0 END", 0},
      {"STARTS WITH a long text", "CASE WHEN $t STARTS WITH $t THEN 1 ELSE 0 END", 1},
      {"= of long texts", "CASE WHEN $t = $t2 THEN 1 ELSE 0 END", 1},
      {"regular expression over a long text", "CASE WHEN $t =~ '.*c.*' THEN 1 ELSE 0 END", 0},
  };
}

std::string statement_of(const CostlyCase& c) { return "UNWIND $zs AS z RETURN 1 / z + " + c.costly + " AS v"; }

PropertyValue::Array integers(std::initializer_list<int64_t> values) {
  PropertyValue::Array out;
  for (int64_t v : values) out.emplace_back(v);
  return out;
}

PropertyMap params_with(PropertyValue::Array zs) {
  PropertyValue::Array l, l2;
  for (int64_t i = 0; i < kListSize; ++i) {
    l.emplace_back(i);
    l2.emplace_back(i);
  }
  std::string t, t2;
  for (int64_t i = 0; i < kTextPairs; ++i) {
    t += "ab";
    t2 += "ab";
  }
  PropertyMap m;
  for (int64_t i = 0; i < kMapEntries; ++i) m.insert({"key" + std::to_string(i), PropertyValue(i)});
  return PropertyMap{{"zs", PropertyValue(std::move(zs))},
                     {"l", PropertyValue(std::move(l))},
                     {"l2", PropertyValue(std::move(l2))},
                     {"t", PropertyValue(t)},
                     {"t2", PropertyValue(t2)},
                     {"m", PropertyValue(std::move(m))},
                     {"k", PropertyValue(int64_t{1'000'000'000})}};
}

struct ProbedRun {
  EngineResult<ExecutionResult> result;
  int polls;
};

ProbedRun run_with_probe(const QueryEngine& engine, const std::string& statement, const GraphStore& store,
                   const PropertyMap& params, int stop_at) {
  CancelFlag flag{false};
  testing::CountingProbe probe(flag, stop_at == 0 ? testing::CountingProbe::kNever : static_cast<uint64_t>(stop_at));
  CallCancelScope call(flag, &probe);
  auto result = engine.execute_script(statement, store, params);
  return {std::move(result), static_cast<int>(probe.polls())};
}

// A clock whose first reading is the start and every later one 46 s on.
std::atomic<int> clock_reads{0};
DeadlineClock::time_point jumping_clock() {
  static const DeadlineClock::time_point start = DeadlineClock::now();
  return clock_reads++ == 0 ? start : start + 46s;
}

class ExpressionStopTest : public ::testing::Test {
 protected:
  QueryEngine engine_;
  GraphStore store_;
  const PropertyMap both_ = params_with(integers({1, 2}));
  const PropertyMap failing_ = params_with(integers({0}));
  const PropertyMap costly_then_failing_ = params_with(integers({1, 0}));
};

TEST_F(ExpressionStopTest, AStopIsSeenInsideTheFirstRowAndTheSameStatementRunsWithoutIt) {
  for (const CostlyCase& c : costly_cases()) {
    const std::string statement = statement_of(c);
    // The neighbour: run to its end, the statement answers right, and its
    // checks came while the rows ran (each costly row is worth many
    // checks), not only before and after them.
    ProbedRun full = run_with_probe(engine_, statement, store_, both_, 0);
    ASSERT_TRUE(full.result.has_value()) << c.work << ": " << full.result.error().to_string();
    ASSERT_EQ(full.result->rows.size(), 2u) << c.work;
    EXPECT_EQ(full.result->rows[0].get("v")->as_property().as_integer(), 1 + c.value) << c.work;
    EXPECT_EQ(full.result->rows[1].get("v")->as_property().as_integer(), c.value) << c.work;
    // The polls made outside the rows: the same statement whose first row
    // fails at once.
    ProbedRun cheap = run_with_probe(engine_, statement, store_, failing_, 0);
    ASSERT_FALSE(cheap.result.has_value()) << c.work;
    ASSERT_EQ(cheap.result.error().to_string(), "Runtime error: Division by zero") << c.work;
    EXPECT_GT(full.polls, cheap.polls + 1) << c.work;
    // A probe that stops the call at its first poll after those: inside
    // the costly first row, before the second row fails.
    ProbedRun stopped = run_with_probe(engine_, statement, store_, costly_then_failing_, cheap.polls + 1);
    ASSERT_FALSE(stopped.result.has_value()) << c.work;
    EXPECT_EQ(stopped.result.error().to_string(), "Runtime error: Query cancelled") << c.work;
    EXPECT_EQ(stopped.polls, cheap.polls + 1) << c.work;
  }
}

// EXPLAIN writes the values its plan holds (the parameters are written in
// as literals): the elements it writes count as the statement's steps, so
// its stop is heard once they are written, before the plan's text is made,
// and the same plan without a stop is shown.
TEST_F(ExpressionStopTest, ExplainCountsTheElementsOfTheValuesItWrites) {
  const std::string statement = "EXPLAIN UNWIND $zs AS z RETURN [$l, $l, $l, $l] AS v";
  ProbedRun full = run_with_probe(engine_, statement, store_, both_, 0);
  ASSERT_TRUE(full.result.has_value()) << full.result.error().to_string();
  const std::string plan(full.result->rows[0].get("plan")->as_property().as_string());
  EXPECT_GT(plan.size(), 4 * static_cast<size_t>(list_text_size(kListSize)));
  ProbedRun cheap = run_with_probe(engine_, "EXPLAIN UNWIND $zs AS z RETURN [$k, $k, $k, $k] AS v", store_, both_, 0);
  ASSERT_TRUE(cheap.result.has_value());
  EXPECT_GT(full.polls, cheap.polls);
  ProbedRun stopped = run_with_probe(engine_, statement, store_, both_, cheap.polls + 1);
  ASSERT_FALSE(stopped.result.has_value());
  EXPECT_EQ(stopped.result.error().to_string(), "Runtime error: Query cancelled");
}

TEST_F(ExpressionStopTest, TheReadDeadlineIsSeenInsideTheFirstRow) {
  for (const CostlyCase& c : costly_cases()) {
    clock_reads = 0;
    QueryEngine engine(&jumping_clock);
    auto r = engine.execute_script(statement_of(c), store_, costly_then_failing_);
    ASSERT_FALSE(r.has_value()) << c.work;
    EXPECT_EQ(r.error().to_string(), "Runtime error: Query timed out") << c.work;
  }
}

}  // namespace
}  // namespace kestravel
