// The one text search of CONTAINS, split and replace: the answers of a
// plain search on ordinary and awkward texts, and work that grows with the
// text, not with the text times the searched-for text.
#include "query/eval/text_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/functions_test_util.h"

namespace kestravel::testing {
namespace {

// Every occurrence, left to right, each search starting where the last
// match ended (as split and replace search), by the naive search.
std::vector<size_t> naive_all(std::string_view text, std::string_view needle) {
  std::vector<size_t> out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t at = std::string_view::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
      if (text.substr(i, needle.size()) == needle) {
        at = i;
        break;
      }
    }
    if (at == std::string_view::npos) break;
    out.push_back(at);
    if (needle.empty()) break;
    from = at + needle.size();
  }
  return out;
}

std::vector<size_t> searched_all(std::string_view text, std::string_view needle) {
  std::vector<size_t> out;
  TextSearch search(needle);
  size_t from = 0;
  while (true) {
    const size_t at = search.find(text, from);
    if (at == TextSearch::npos) break;
    out.push_back(at);
    if (needle.empty()) break;
    from = at + needle.size();
  }
  return out;
}

TEST(TextSearch, FindsWhatANaiveSearchFinds) {
  const std::string long_needle(200, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abc", ""},
      {"", "a"},
      {"ab", "abc"},
      {"abc", "abc"},
      {"abc", "c"},
      {"aaaa", "aa"},
      {"aaaaa", "aa"},
      {"abababab", "abab"},
      {"aabaabaaab", "aab"},
      {"abcabcabd", "abcabd"},
      {"xxabxxabxxabyy", "xxabxxaby"},
      {"straße Straße STRASSE", "aße"},
      {"日本語の日本語", "日本"},
      {"ä", "a"},
      {"a\0b\0c", std::string("\0c", 2)},
      {std::string(300, 'x') + "y" + long_needle, long_needle},
      {std::string(70, 'a') + "b", std::string(69, 'a') + "b"},
      {std::string(70, 'a'), std::string(69, 'a') + "b"},
  };
  for (const auto& [text, needle] : cases) {
    EXPECT_EQ(searched_all(text, needle), naive_all(text, needle)) << "'" << text << "' / '" << needle << "'";
    EXPECT_EQ(contains_text(text, needle), text.find(needle) != std::string::npos) << text << " / " << needle;
  }
  // Texts of two letters and needles taken from them: many places begin
  // like the needle, so most searches go past the whole comparisons to
  // the table.
  uint64_t x = 12345;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 2'000; ++i) text += next() % 5 == 0 ? 'b' : 'a';
    const size_t length = 2 + next() % 60;
    const size_t at = next() % (text.size() - length);
    std::string needle = text.substr(at, length);
    if (round % 2 == 1) needle.back() = needle.back() == 'a' ? 'b' : 'a';
    ASSERT_EQ(searched_all(text, needle), naive_all(text, needle)) << text << " / " << needle;
  }
  // From beyond the text: nothing, not even the empty needle.
  TextSearch empty("");
  EXPECT_EQ(empty.find("ab", 2), 2u);
  EXPECT_EQ(empty.find("ab", 3), TextSearch::npos);
}

TEST(TextSearch, TheWorkOfAWorstCaseSearchGrowsWithTheTextOnly) {
  // A text of one byte repeated and a needle of that byte repeated but for
  // its last: every position matches all but the needle's last byte, so a
  // search that starts over at each position compares the text's size
  // times the needle's.
  const std::string needle = std::string(10'000, 'a') + "b";
  uint64_t work[2] = {0, 0};
  const size_t sizes[2] = {1'000'000, 4'000'000};
  for (int i = 0; i < 2; ++i) {
    const std::string text(sizes[i], 'a');
    TextSearch search(needle);
    EXPECT_EQ(search.find(text), TextSearch::npos);
    work[i] = search.compared();
    EXPECT_LE(work[i], 3 * sizes[i] + 2 * needle.size()) << sizes[i];
  }
  EXPECT_LE(work[1], 4 * work[0] + 4 * needle.size());
  // Repeated searches, each from the last match's end (split, replace).
  const std::string periodic = [] {
    std::string t;
    for (int i = 0; i < 100'000; ++i) t += "aaaaaaaaab";
    return t;
  }();
  TextSearch search("aaaaaaaaaab");
  EXPECT_EQ(search.find(periodic), TextSearch::npos);
  EXPECT_LE(search.compared(), 3 * periodic.size());
}

TEST(TextSearch, SplitReplaceAndContainsKeepTheirAnswers) {
  GraphStore store;
  EXPECT_TRUE(IsValue(Call(store, "split", {S("aXXbXXXc"), S("XX")}), Arr(Strs({"a", "b", "Xc"}))));
  EXPECT_TRUE(IsValue(Call(store, "split", {S("日本語の日本語"), S("の")}), Arr(Strs({"日本語", "日本語"}))));
  EXPECT_TRUE(IsValue(Call(store, "replace", {S("aaa"), S("aa"), S("b")}), S("ba")));
  EXPECT_TRUE(IsValue(Call(store, "replace", {S("abababab"), S("abab"), S("-")}), S("--")));
  EXPECT_TRUE(IsValue(Call(store, "replace", {S("straße"), S("ß"), S("ss")}), S("strasse")));
  // A worst case for a search that starts over at each position: answered
  // as before.
  const std::string text(200'000, 'a');
  const std::string needle = std::string(5'000, 'a') + "b";
  EXPECT_TRUE(IsValue(Call(store, "split", {S(text), S(needle)}), Arr(Strs({text.c_str()}))));
  EXPECT_TRUE(IsValue(Call(store, "replace", {S(text + "b"), S(needle), S("x")}),
                      S(std::string(200'000 - 5'000, 'a') + "x")));
}

}  // namespace
}  // namespace kestravel::testing
