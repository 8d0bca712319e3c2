// What the README quotes of the read deadline is the text every deadline
// check gives: between two batches, inside a loop of one row, and in the
// checks of the stop cell. (The Python tests check the README's other
// quoted errors; a statement cannot be made to time out from there.)
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"

namespace kestravel {
namespace {

using namespace std::chrono_literals;

// The README's sentence on the read deadline's error, in one line.
std::string readme_timeout_quote() {
  std::ifstream in(KESTRAVEL_README);
  std::stringstream text;
  text << in.rdbuf();
  std::string flat = text.str();
  RE2::GlobalReplace(&flat, R"(\s+)", " ");
  std::string quote;
  if (!RE2::PartialMatch(flat, R"(only reads[^"]*"(Runtime error: Query timed[^"]*)\")", &quote)) {
    return "(no quote found)";
  }
  return quote;
}

// A clock that moves ten seconds every time it is read.
DeadlineClock::time_point ticking_now;
DeadlineClock::time_point ticking_clock() {
  DeadlineClock::time_point now = ticking_now;
  ticking_now += 10s;
  return now;
}

TEST(ReadmeQuotes, TheReadDeadlinesTextIsTheOneEveryCheckGives) {
  const std::string quoted = readme_timeout_quote();
  EXPECT_EQ(quoted, query_timed_out().to_string()) << quoted;
  GraphStore store;
  for (int i = 0; i < 3000; ++i) store.create_node("P");
  // Between batches (rows come in batches of 1,024; the clock passes the
  // deadline after a few), and inside one row's loop.
  for (const char* statement : {"UNWIND range(1, 99999) AS x RETURN x",
                                "RETURN size([x IN range(1, 5000) | size([y IN range(1, 5000) | y])]) AS s",
                                "MATCH (a:P), (b:P) RETURN count(*) AS c"}) {
    ticking_now = DeadlineClock::now();
    QueryEngine engine(&ticking_clock);
    auto r = engine.execute(statement, store);
    ASSERT_FALSE(r.has_value()) << statement;
    EXPECT_EQ(r.error().to_string(), quoted) << statement;
  }
  // The neighbour: the same statement on the write path runs.
  QueryEngine engine(&ticking_clock);
  auto w = engine.execute_mut("UNWIND range(1, 99999) AS x RETURN count(x) AS c", store, "default");
  ASSERT_TRUE(w.has_value()) << w.error().to_string();
}

}  // namespace
}  // namespace kestravel
