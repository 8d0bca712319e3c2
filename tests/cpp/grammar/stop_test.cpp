// A parse asks its stop in proportion to its work, however the text is
// long (a long list, a long string, a long IN list, long white space), and a
// yes ends it within one interval of work.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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

}  // namespace
}  // namespace kestravel
