// A parse whose allocations fail returns an error instead of throwing. This
// program replaces the global allocation functions so that the n-th
// allocation (or every one from the n-th on) fails while a test has armed
// them, and tries every n in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "query/grammar/parser.h"
#include "../../shared/replaced_allocation.h"

namespace {

// Allocations left before failing; negative when not armed.
thread_local long g_left = -1;
thread_local bool g_keep_failing = false;
thread_local bool g_failed = false;
// Bytes asked for so far.
thread_local std::size_t g_bytes = 0;

}  // namespace

void* kestravel_test_allocate(std::size_t n, std::size_t align) {
  g_bytes += n;
  if (g_left == 0) {
    g_failed = true;
    if (!g_keep_failing) g_left = -1;
    throw std::bad_alloc();
  }
  if (g_left > 0) --g_left;
  return kestravel::testing::heap_allocate(n, align);
}

namespace {

using namespace kestravel;

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Parses `text` with its n-th allocation failing, for n = 0, 1, ... until
// a parse makes no failing allocation; each must return, and fail with the
// out-of-memory message whenever an allocation failed.
void every_allocation_fails_in_turn(const std::string& text, bool keep_failing) {
  const auto normal = parse_cypher(text);
  const std::string want = normal ? normal->dump() : normal.error().to_string();
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 100000) << "the parse never stopped allocating";
    g_failed = false;
    g_keep_failing = keep_failing;
    g_left = n;
    std::expected<MatchTree, SyntaxError> r = [&]() -> std::expected<MatchTree, SyntaxError> {
      try {
        return parse_cypher(text);
      } catch (...) {
        ADD_FAILURE() << "parse threw at allocation " << n;
        SyntaxError e;
        return std::unexpected(e);
      }
    }();
    g_left = -1;
    if (!g_failed) {
      EXPECT_EQ(r ? r->dump() : r.error().to_string(), want);
      EXPECT_GE(n, 3) << "the allocations were not counted";
      return;
    }
    ASSERT_FALSE(r) << "allocation " << n;
    EXPECT_EQ(r.error().custom_message, kOutOfMemoryMessage) << "allocation " << n;
    EXPECT_TRUE(r.error().expected.empty());
    EXPECT_LE(r.error().position, text.size());
    EXPECT_EQ(r.error().message(), "out of memory");
  }
}

TEST(OutOfMemory, ValidQuery) {
  every_allocation_fails_in_turn(
      "MATCH (a:Person {name: $n})-[:KNOWS*1..2]->(b) WHERE b.age > 30 RETURN b.name AS name, "
      "[x IN range(1, 3) WHERE x > 1 | x] AS xs ORDER BY name LIMIT 3", false);
}

TEST(OutOfMemory, SyntaxError) {
  every_allocation_fails_in_turn(rep("CALL { ", 12) + "RETURN 1 ?" + rep(" } RETURN 1", 12), false);
  every_allocation_fails_in_turn("RETURN " + rep("EXISTS { MATCH () WHERE ", 10) + "?", false);
}

TEST(OutOfMemory, AllocationsKeepFailing) {
  // Even building the error cannot allocate: the error still comes back.
  every_allocation_fails_in_turn("MATCH (n) WHERE n.x = RETURN n", true);
  every_allocation_fails_in_turn("UNWIND [1, 2, [3, [4]]] AS x RETURN x", true);
}

// The room a parse makes follows what it reads, not its text's length: a
// long string literal is a few nodes, and reading it makes no room in
// proportion to its bytes (room made and filled before the parse reads
// anything would be work no stop is heard in, and memory many times the
// text's).
TEST(ParseMemory, ALongStringLiteralIsReadWithoutRoomInProportionToItsBytes) {
  for (std::size_t bytes : {std::size_t{1} << 20, std::size_t{1} << 22}) {
    const std::string text = "RETURN size('" + std::string(bytes, 'x') + "') AS n";
    const std::size_t before = g_bytes;
    auto r = parse_cypher(text);
    const std::size_t asked = g_bytes - before;
    ASSERT_TRUE(r) << r.error().to_string();
    // (The same bound for both lengths: a megabyte or two of room at most.)
    EXPECT_LE(asked, std::size_t{2} << 20) << bytes << " bytes of text";
  }
}

TEST(OutOfMemory, TheErrorRenders) {
  g_failed = false;
  g_keep_failing = false;
  g_left = 3;
  auto r = parse_cypher("MATCH (n) RETURN n");
  g_left = -1;
  ASSERT_TRUE(g_failed);
  ASSERT_FALSE(r);
  const std::string s = r.error().to_string();
  EXPECT_EQ(s.substr(s.rfind('\n') + 1), "  = out of memory");
}

}  // namespace
