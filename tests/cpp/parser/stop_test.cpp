// The syntax-tree builder counts its own work for the statement's stop as
// the grammar does: after the grammar's last question the builder still
// asks, in proportion to the tree it walks and the expressions it builds,
// and a yes there ends parse_query with the stop.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "query/grammar/parser.h"
#include "query/parser/dump.h"
#include "query/parser/literals.h"
#include "query/parser/parse_query.h"

namespace kestravel {
namespace {

std::vector<std::string> long_statements() {
  std::string list, in_list;
  for (int i = 0; i < 100'000; ++i) list += i > 0 ? ", 7" : "7";
  for (int i = 0; i < 100'000; ++i) in_list += (i > 0 ? ", " : "") + std::to_string(i);
  return {
      "RETURN size([" + list + "])",
      "RETURN size('" + std::string(2'000'000, 'a') + "')",
      "MATCH (n) WHERE n.x IN [" + in_list + "] RETURN n",
  };
}

// The questions the grammar alone asks of a stop that never says yes.
uint64_t grammar_questions(const std::string& text) {
  uint64_t asked = 0;
  ParseLimits limits;
  limits.stop = [&] { return ++asked, false; };
  EXPECT_TRUE(parse(Rule::cypher, text, limits, nullptr).has_value());
  return asked;
}

TEST(ParseQueryStop, TheBuilderAsksAsItWorksAndAYesThereEndsTheParse) {
  for (const std::string& text : long_statements()) {
    const std::string name = text.substr(0, 20);
    const uint64_t grammar = grammar_questions(text);
    // The neighbour: never stopped, the statement is built, and the builder
    // asked questions of its own after the grammar's.
    uint64_t asked = 0;
    auto built = parse_query(text, [&] { return ++asked, false; });
    ASSERT_TRUE(built.has_value()) << name;
    EXPECT_GT(asked, grammar) << name << ": the builder asked nothing";
    // A yes at the builder's first question ends it there.
    asked = 0;
    auto stopped = parse_query(text, [&] { return ++asked > grammar; });
    ASSERT_FALSE(stopped.has_value()) << name;
    EXPECT_TRUE(stopped.error().stopped) << name;
    EXPECT_EQ(asked, grammar + 1) << name;
    // And a yes in the grammar's work ends it before the builder starts.
    asked = 0;
    auto early = parse_query(text, [&] { return ++asked >= 1; });
    ASSERT_FALSE(early.has_value()) << name;
    EXPECT_TRUE(early.error().stopped) << name;
    EXPECT_EQ(asked, 1u) << name;
  }
}

// A long string literal is decoded asking as it goes, in runs of its bytes:
// a yes at a question past the first of its decoding ends it unfinished.
TEST(ParseQueryStop, ALongStringLiteralIsDecodedAskingAsItGoes) {
  constexpr size_t kBytes = 2'000'000;
  const std::string text = "RETURN size('" + std::string(kBytes, 'a') + "') AS n";
  const uint64_t grammar = grammar_questions(text);
  uint64_t asked = 0;
  auto built = parse_query(text, [&] { return ++asked, false; });
  ASSERT_TRUE(built.has_value());
  EXPECT_GE(asked - grammar, kBytes / kLiteralRun);
  asked = 0;
  auto stopped = parse_query(text, [&] { return ++asked > grammar + 1; });
  ASSERT_FALSE(stopped.has_value()) << "the literal was decoded to its end";
  EXPECT_TRUE(stopped.error().stopped);
  EXPECT_EQ(asked, grammar + 2);
}

TEST(ParseQueryStop, WithoutAStopNothingChanges) {
  for (const std::string& text : long_statements()) {
    auto plain = parse_query(text);
    auto asked = parse_query(text, [] { return false; });
    ASSERT_TRUE(plain.has_value());
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(dump_query(*plain), dump_query(*asked));
  }
  auto bad = parse_query("RETURN (", [] { return false; });
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().stopped);
  EXPECT_EQ(bad.error().kind, ParseError::Kind::SyntaxError);
}

}  // namespace
}  // namespace kestravel
