// Reading a long text answers the call's stop as running it does: the
// comments are stripped, the text split, the cache key made and each
// statement parsed and built in steps of the stop. A stop there ends the
// call with "Query cancelled", caches nothing, and the same text read again
// without the stop runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../shared/stop_probes.h"

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"

namespace kestravel {
namespace {

std::vector<std::string> long_statements() {
  std::string list, in_list;
  for (int i = 0; i < 300'000; ++i) list += i > 0 ? ", 7" : "7";
  for (int i = 0; i < 100'000; ++i) in_list += (i > 0 ? ", " : "") + std::to_string(i);
  return {
      "RETURN size([" + list + "]) AS n",
      "RETURN size('" + std::string(3'000'000, 'a') + "') AS n",
      "UNWIND [1] AS x WITH x WHERE x IN [" + in_list + "] RETURN count(*) AS n",
  };
}

TEST(ReadingStop, AStopAtTheFirstPollEndsTheReadingOfALongStatementAndCachesNothing) {
  GraphStore store;
  for (const std::string& statement : long_statements()) {
    const std::string name = statement.substr(0, 24);
    QueryEngine engine;
    {
      CancelFlag flag{false};
      testing::CountingProbe probe(flag, 1);
      CallCancelScope scope(flag, &probe);
      auto r = engine.execute(statement, store);
      ASSERT_FALSE(r.has_value()) << name;
      EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled") << name;
      // The parse was given up: nothing of it was kept.
      EXPECT_FALSE(engine.is_cached(statement)) << name << ": the text was read to its end";
      EXPECT_EQ(engine.cached_statements(), 0u) << name;
    }
    // The neighbour: the same text, read again without the stop, runs.
    auto again = engine.execute(statement, store);
    ASSERT_TRUE(again.has_value()) << name << ": " << again.error().to_string();
    EXPECT_TRUE(engine.is_cached(statement)) << name;
  }
}

// The text scans before any parse: a script of many statements and
// comments is cut in steps of the stop; with a stop that never says yes the
// scans give what they give without one.
TEST(ReadingStop, StrippingAndSplittingAScriptAskTheStop) {
  std::string script;
  for (int i = 0; i < 100'000; ++i) script += "RETURN " + std::to_string(i) + " /* c; */ ; // x\n";
  {
    CancelFlag flag{true};
    CallCancelScope scope(flag);
    TextScanStop stripping;
    const std::string cut = strip_comments(script, &stripping);
    ASSERT_TRUE(stripping.error().has_value());
    EXPECT_EQ(stripping.error()->to_string(), "Runtime error: Query cancelled");
    // Given up within one check's worth of bytes.
    EXPECT_LE(cut.size(), DEADLINE_CHECK_INTERVAL * TextScanStop::kBytesPerStep + 256 * TextScanStop::kBytesPerStep);
    TextScanStop splitting;
    const auto some = split_statements(script, &splitting);
    ASSERT_TRUE(splitting.error().has_value());
    EXPECT_LT(some.size(), 100'000u);
    TextScanStop keying;
    (void)parse_cache_key(std::string(1'000'000, ' ') + "RETURN 1", &keying);
    EXPECT_TRUE(keying.error().has_value());
    // A whole script read with the stop is refused before any statement.
    QueryEngine engine;
    GraphStore store;
    auto r = engine.execute(script, store);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled");
    EXPECT_EQ(engine.cached_statements(), 0u);
  }
  CancelFlag clear{false};
  CallCancelScope scope(clear);
  TextScanStop never;
  const std::string stripped = strip_comments(script, &never);
  EXPECT_EQ(stripped, strip_comments(script));
  EXPECT_EQ(split_statements(stripped, &never), split_statements(stripped));
  EXPECT_FALSE(never.error().has_value());
}

// White space around a statement is passed in steps of the stop too: a
// script of one short statement inside megabytes of blanks and line feeds
// (no comment, no semicolon) answers a stop at the first poll.
TEST(ReadingStop, TrimmingTheWhiteSpaceAroundAStatementAsksTheStop) {
  std::string padding;
  for (int i = 0; i < 400'000; ++i) padding += i % 40 == 0 ? "\n" : "  \t ";
  const std::string script = padding + "RETURN 1 AS n" + padding;
  {
    CancelFlag flag{false};
    testing::CountingProbe probe(flag, 1);
    CallCancelScope scope(flag, &probe);
    TextScanStop trimming;
    EXPECT_EQ(trim_white_space(script, &trimming), "");
    ASSERT_TRUE(trimming.error().has_value());
    EXPECT_EQ(trimming.error()->to_string(), "Runtime error: Query cancelled");
    EXPECT_EQ(probe.polls(), 1u);
  }
  {
    CancelFlag flag{false};
    testing::CountingProbe probe(flag, 1);
    CallCancelScope scope(flag, &probe);
    QueryEngine engine;
    GraphStore store;
    auto r = engine.execute(script, store);
    ASSERT_FALSE(r.has_value()) << "the statement ran without a question";
    EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled");
    EXPECT_EQ(probe.polls(), 1u);
    EXPECT_EQ(engine.cached_statements(), 0u);
  }
  // The neighbour: never stopped, the statement as without the stop.
  CancelFlag clear{false};
  CallCancelScope scope(clear);
  TextScanStop never;
  EXPECT_EQ(trim_white_space(script, &never), "RETURN 1 AS n");
  EXPECT_EQ(trim_white_space(script, &never), trim_white_space(script));
  EXPECT_FALSE(never.error().has_value());
  QueryEngine engine;
  GraphStore store;
  auto r = engine.execute(script, store);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

}  // namespace
}  // namespace kestravel
