/*
 * Checks how parsed statements are kept and reused, from the bare ParseCache up to the QueryEngine
 * calls built on it. parse_cached hands out copies, parse_shared hands out the cached tree itself,
 * and shared_script keeps the last script that parsed whole. Tests of sharing compare pointers,
 * since equal content would not show that a tree was reused. The last test runs two threads
 * against one engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/engine/parse_cache.h"
#include "query/parser/dump.h"
#include "query/parser/expression_text.h"

namespace kestravel {
namespace {

// Builds a tree without the parser; the limit serves as a mark that tells one cached entry from
// another.
ParsedQuery tree_with_limit(uint64_t limit) {
  ParsedQuery q;
  ReturnClause ret;
  ret.limit = limit;
  q.clauses.push_back(Clause{std::move(ret)});
  return q;
}

TEST(ParseCache, EvictsTheLeastRecentlyUsed) {
  ParseCache cache(3);
  cache.insert("a", tree_with_limit(1));
  cache.insert("b", tree_with_limit(2));
  cache.insert("c", tree_with_limit(3));
  // A lookup makes "a" the most recently used: "b" goes first.
  ASSERT_NE(cache.lookup("a"), nullptr);
  cache.insert("d", tree_with_limit(4));
  // contains must not count as a use. The order, oldest first, is now c, a, d; if this call
  // refreshed "a", the insert of "e" below would evict "d" instead.
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));
  EXPECT_EQ(cache.size(), 3u);
  // Replacing a present key evicts nothing and makes it the most recent.
  cache.insert("c", tree_with_limit(30));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.lookup("c")->return_clause()->limit, 30u);
  // Replacing "c" left the order a, d, c, so this insert evicts "a" and keeps the other two.
  cache.insert("e", tree_with_limit(5));
  EXPECT_FALSE(cache.contains("a"));
  EXPECT_TRUE(cache.contains("c"));
  EXPECT_TRUE(cache.contains("d"));
  EXPECT_EQ(cache.lookup("b"), nullptr);
}

TEST(ParseCached, HitsShareOneEntryAcrossWhiteSpaceLayout) {
  QueryEngine engine;
  auto first = engine.parse_cached("MATCH (n) RETURN n");
  ASSERT_TRUE(first.has_value());
  auto second = engine.parse_cached("MATCH  (n)\nRETURN n");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(engine.cached_statements(), 1u);
  EXPECT_EQ(dump_query(*first), dump_query(*second));
}

// White space inside quotes must survive when the key is made; folding it would give the second
// statement the first one's tree and a wrong string.
TEST(ParseCached, QuotedTextIsPartOfTheKey) {
  QueryEngine engine;
  auto wide = engine.parse_cached("RETURN 'a  b' AS s");
  auto narrow = engine.parse_cached("RETURN 'a b' AS s");
  ASSERT_TRUE(wide.has_value() && narrow.has_value());
  EXPECT_EQ(engine.cached_statements(), 2u);
  EXPECT_EQ(expression_to_string(wide->return_clause()->items[0].expression), "String(\"a  b\")");
  EXPECT_EQ(expression_to_string(narrow->return_clause()->items[0].expression), "String(\"a b\")");
}

TEST(ParseCached, HandsOutCopies) {
  QueryEngine engine;
  auto first = engine.parse_cached("MATCH (n) RETURN n LIMIT 5");
  ASSERT_TRUE(first.has_value());
  // Both edits go to the caller's tree. If it were the cached one, the next hit would show a limit
  // of 99 and a single clause.
  first->return_clause()->limit = 99;
  first->clauses.erase(first->clauses.begin());
  auto again = engine.parse_cached("MATCH (n) RETURN n LIMIT 5");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->return_clause()->limit, 5u);
  EXPECT_EQ(again->clauses.size(), 2u);
}

TEST(ParseCached, HitsShareTheCachedTreeAndRunsLeaveItUnchanged) {
  QueryEngine engine;
  GraphStore store;
  const std::string text = "UNWIND [3, 1, 2] AS x RETURN x ORDER BY x SKIP $s LIMIT $l";
  auto first = engine.parse_shared(text);
  ASSERT_TRUE(first.has_value());
  const std::string before = dump_query(**first);
  PropertyMap params;
  params.emplace("s", PropertyValue(int64_t{1}));
  params.emplace("l", PropertyValue(int64_t{1}));
  auto run = engine.execute_script(text, store, params);
  ASSERT_TRUE(run.has_value()) << run.error().to_string();
  // Sorted, the values are 1, 2, 3; skipping one and taking one leaves a single row, so both
  // parameters took effect in the run.
  ASSERT_EQ(run->rows.size(), 1u);
  auto again = engine.parse_shared(text);
  ASSERT_TRUE(again.has_value());
  // The same address shows the entry was reused, and the equal dump below shows the run did not
  // write its values of $s and $l into it.
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(dump_query(**again), before);
}

TEST(ParseCached, FailuresAreNotCached) {
  QueryEngine engine;
  auto bad = engine.parse_cached("RETURN (");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().to_string().starts_with("Parse error: ")) << bad.error().to_string();
  EXPECT_EQ(engine.cached_statements(), 0u);
  EXPECT_FALSE(engine.is_cached("RETURN ("));
}

TEST(ParseCached, TheStatementPastCapacityEvictsTheLeastRecentlyUsed) {
  QueryEngine engine;
  auto statement = [](size_t i) { return "RETURN " + std::to_string(i); };
  for (size_t i = 0; i < QueryEngine::kParseCacheCapacity; ++i) {
    ASSERT_TRUE(engine.parse_cached(statement(i)).has_value());
  }
  EXPECT_EQ(engine.cached_statements(), QueryEngine::kParseCacheCapacity);
  // Using statement 0 again leaves statement 1 the least recently used.
  ASSERT_TRUE(engine.parse_cached(statement(0)).has_value());
  // This is one statement more than the cache holds, so exactly one entry must go: statement 1 is
  // evicted and statement 2 stays.
  ASSERT_TRUE(engine.parse_cached(statement(QueryEngine::kParseCacheCapacity)).has_value());
  EXPECT_EQ(engine.cached_statements(), QueryEngine::kParseCacheCapacity);
  EXPECT_TRUE(engine.is_cached(statement(0)));
  EXPECT_FALSE(engine.is_cached(statement(1)));
  EXPECT_TRUE(engine.is_cached(statement(2)));
  EXPECT_TRUE(engine.is_cached(statement(QueryEngine::kParseCacheCapacity)));
}

// The last text parsed whole is kept with its script: the same text again
// gets that very script; another text, a failing one or one past the bound
// is parsed (from the parse cache) as parse_script would.
TEST(SharedScript, TheLastTextParsedWholeIsKept) {
  QueryEngine engine;
  const auto first = engine.shared_script("RETURN 1 AS a; RETURN 2 AS b");
  ASSERT_FALSE(first->failure.has_value());
  ASSERT_EQ(first->statements.size(), 2u);
  EXPECT_EQ(engine.shared_script("RETURN 1 AS a; RETURN 2 AS b"), first);
  // The same statements written otherwise: another text, the same trees.
  const auto spaced = engine.shared_script("RETURN  1 AS a;RETURN 2 AS b");
  EXPECT_NE(spaced, first);
  // The statements are pointers, so this equality means both scripts hold the same trees, found in
  // the parse cache although the script itself was made anew.
  EXPECT_EQ(spaced->statements, first->statements);
  EXPECT_EQ(spaced->plans, first->plans);
  // A failure is given, not kept.
  const auto bad = engine.shared_script("RETURN 1; RETURN (");
  ASSERT_TRUE(bad->failure.has_value());
  EXPECT_EQ(bad->statements.size(), 1u);
  // bad is still held here, so a script at a different address really is a new one.
  EXPECT_NE(engine.shared_script("RETURN 1; RETURN ("), bad);
  EXPECT_EQ(engine.shared_script("RETURN  1 AS a;RETURN 2 AS b"), spaced);
  // A text past the bound is parsed each time.
  const std::string large = "RETURN '" + std::string(QueryEngine::kLastScriptBytes, 'x') + "' AS v";
  const auto once = engine.shared_script(large);
  ASSERT_FALSE(once->failure.has_value());
  EXPECT_NE(engine.shared_script(large), once);
  EXPECT_EQ(engine.shared_script("RETURN  1 AS a;RETURN 2 AS b"), spaced);
}

// Two threads parse and look up overlapping statements in one engine.
TEST(ParseCacheThreads, TwoThreadsShareOneCache) {
  QueryEngine engine;
  auto work = [&engine](size_t offset) {
    for (size_t round = 0; round < 3; ++round) {
      for (size_t i = 0; i < 40; ++i) {
        // Offset 0 covers the numbers 0 to 39 and offset 10 covers 10 to 49, so the threads
        // compete for 10 to 39. The later rounds ask for the same texts again.
        std::string text = "RETURN " + std::to_string((i + offset) % 50) + " AS v";
        auto q = engine.parse_cached(text);
        ASSERT_TRUE(q.has_value());
        ASSERT_EQ(q->return_clause()->items.size(), 1u);
        // The kept last text, asked for and replaced from both threads.
        auto script = engine.shared_script(text);
        ASSERT_EQ(script->statements.size(), 1u);
        ASSERT_EQ(script->statements[0]->return_clause()->items.size(), 1u);
      }
    }
  };
  std::thread a(work, 0);
  std::thread b(work, 10);
  // Both threads use the engine by reference, so they must end before the count is read and the
  // engine is destroyed.
  a.join();
  b.join();
  // Together the ranges give 50 distinct statements, with no duplicates from the overlap. This
  // needs a cache capacity of at least 50.
  EXPECT_EQ(engine.cached_statements(), 50u);
}

}  // namespace
}  // namespace kestravel
