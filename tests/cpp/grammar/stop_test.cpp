// A parse asks its stop in proportion to its work, however the text is
// long (a long list, a long string, a long IN list, long white space), and a
// yes ends it within one interval of work.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "query/grammar/parser.h"

namespace kestravel {
namespace {

struct LongText {
  const char* name;
  std::string text;
};

std::string repeated(const std::string& part, size_t times, const std::string& between) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    if (i > 0) out += between;
    out += part;
  }
  return out;
}

std::vector<LongText> long_texts() {
  std::string in_list;
  for (int i = 0; i < 100'000; ++i) in_list += (i > 0 ? ", " : "") + std::to_string(i);
  return {
      {"list literal", "RETURN size([" + repeated("7", 200'000, ", ") + "])"},
      {"string literal", "RETURN size('" + std::string(2'000'000, 'a') + "')"},
      {"IN list", "MATCH (n) WHERE n.x IN [" + in_list + "] RETURN n"},
      {"white space", "RETURN" + std::string(2'000'000, ' ') + "1"},
  };
}

TEST(ParseStop, AYesAtTheFirstQuestionEndsTheParseWithinOneIntervalOfWork) {
  for (const LongText& t : long_texts()) {
    // The neighbour: a stop that never says yes is asked once every
    // kParseStopWork units all along, and the text parses.
    uint64_t asked = 0;
    ParseLimits limits;
    limits.stop = [&] { return ++asked, false; };
    ParseStats whole;
    ASSERT_TRUE(parse(Rule::cypher, t.text, limits, &whole).has_value()) << t.name;
    EXPECT_LE(asked, whole.work / kParseStopWork) << t.name;
    EXPECT_GE(asked, whole.work / (2 * kParseStopWork)) << t.name;
    EXPECT_GE(asked, 20u) << t.name << ": the text is long";

    asked = 0;
    limits.stop = [&] { return ++asked, true; };
    ParseStats cut;
    auto stopped = parse(Rule::cypher, t.text, limits, &cut);
    ASSERT_FALSE(stopped.has_value()) << t.name;
    EXPECT_TRUE(stopped.error().stopped) << t.name;
    EXPECT_EQ(stopped.error().message(), kStoppedMessage) << t.name;
    EXPECT_EQ(asked, 1u) << t.name;
    // Only the unwinding counts after the yes: no more reading.
    EXPECT_LE(cut.work, kParseStopWork + 100) << t.name;
    EXPECT_LT(stopped.error().position, t.text.size() / 10) << t.name;
  }
}

TEST(ParseStop, AYesLaterStopsThereAndTheSameTextParsesAfterwards) {
  const std::string text = long_texts()[0].text;
  uint64_t asked = 0;
  ParseLimits limits;
  limits.stop = [&] { return ++asked >= 5; };
  auto stopped = parse(Rule::cypher, text, limits, nullptr);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().stopped);
  EXPECT_EQ(asked, 5u);
  // Nothing of a stopped parse stays: the next one is whole.
  EXPECT_TRUE(parse(Rule::cypher, text).has_value());
  // A failing text is still a syntax error, not a stop.
  limits.stop = [] { return false; };
  auto bad = parse(Rule::cypher, text + " (", limits, nullptr);
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().stopped);
}

TEST(ParseStop, LocatingASyntaxErrorFarIntoALongTextCountsTheBytesItPasses) {
  for (const LongText& t : long_texts()) {
    // Texts of a small match tree: the tree a whole parse builds is work
    // that a failing parse does not do.
    if (std::string_view(t.name) != "string literal" && std::string_view(t.name) != "white space") continue;
    // The same text made to fail at its end: the parse does about the same
    // work, and finding the error's line and column passes every byte
    // before it, one unit per kTextScanBytesPerStep bytes.
    auto run = [&](const std::string& text, ParseStats& stats) {
      uint64_t asked = 0;
      ParseLimits limits;
      limits.stop = [&] { return ++asked, false; };
      const bool parsed = parse(Rule::cypher, text, limits, &stats).has_value();
      return std::pair{parsed, asked};
    };
    ParseStats ok, failing;
    const auto [parsed, asked_ok] = run(t.text, ok);
    const auto [failed_parsed, asked_failing] = run(t.text + " (", failing);
    ASSERT_TRUE(parsed) << t.name;
    ASSERT_FALSE(failed_parsed) << t.name;
    const uint64_t located = t.text.size() / kTextScanBytesPerStep;
    EXPECT_GE(failing.work, ok.work + located - located / 10) << t.name;
    EXPECT_GE(asked_failing, asked_ok + located / kParseStopWork - 1) << t.name;

    // A yes while the error is located ends the parse with the stop, not
    // with the syntax error, and nothing is asked after it.
    uint64_t asked = 0;
    ParseLimits limits;
    limits.stop = [&] { return ++asked >= asked_failing; };
    auto stopped = parse(Rule::cypher, t.text + " (", limits, nullptr);
    ASSERT_FALSE(stopped.has_value()) << t.name;
    EXPECT_TRUE(stopped.error().stopped) << t.name;
    EXPECT_EQ(asked, asked_failing) << t.name;
  }
}

}  // namespace
}  // namespace kestravel
