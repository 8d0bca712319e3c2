// Syntax errors: position, rule lists and the exact six-line rendering.
#include <gtest/gtest.h>

#include "grammar_test_util.h"

using namespace kestravel;
using namespace kestravel::grammar_test;

namespace {

std::string error_text(Rule start, std::string_view text) {
  auto r = parse(start, text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().to_string();
}
std::string error_text(std::string_view text) { return error_text(Rule::cypher, text); }

TEST(Errors, SecondSemicolon) {
  auto r = parse_cypher("MATCH (n) RETURN n;;");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().position, 19u);
  EXPECT_EQ(r.error().line, 1u);
  EXPECT_EQ(r.error().column, 20u);
  EXPECT_EQ(names(r.error().expected), "EOI");
  EXPECT_TRUE(r.error().unexpected.empty());
  EXPECT_EQ(r.error().to_string(),
            " --> 1:20\n"
            "  |\n"
            "1 | MATCH (n) RETURN n;;\n"
            "  |                    ^---\n"
            "  |\n"
            "  = expected EOI");
}

TEST(Errors, EmptyAndBlankText) {
  EXPECT_EQ(error_text(""),
            " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected cypher");
  EXPECT_EQ(error_text("   "),
            " --> 1:4\n  |\n1 |    \n  |    ^---\n  |\n  = expected top_statement or explain_prefix");
  EXPECT_EQ(error_text("  hello"),
            " --> 1:3\n  |\n1 |   hello\n  |   ^---\n  |\n  = expected top_statement or explain_prefix");
}

TEST(Errors, LaterLines) {
  EXPECT_EQ(error_text("MATCH (n)\nWHERE n.x = \n  RETURN n"),
            " --> 3:3\n  |\n3 |   RETURN n\n  |   ^---\n  |\n  = expected atom");
  std::string ten = "MATCH (n)" + std::string(9, '\n') + "RETURN n;;";
  EXPECT_EQ(error_text(ten),
            "  --> 10:10\n"
            "   |\n"
            "10 | RETURN n;;\n"
            "   |          ^---\n"
            "   |\n"
            "   = expected EOI");
}

TEST(Errors, TabsMultiByteAndLineEnds) {
  EXPECT_EQ(error_text("MATCH (n)\tRETURN n;;"),
            " --> 1:20\n  |\n1 | MATCH (n)\tRETURN n;;\n  |          \t         ^---\n  |\n  = expected EOI");
  // The column counts characters: \xc3\xa9 is one.
  auto r = parse_cypher("RETURN '\xc3\xa9';;");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().position, 12u);
  EXPECT_EQ(r.error().column, 12u);
  EXPECT_EQ(r.error().to_string(),
            " --> 1:12\n  |\n1 | RETURN '\xc3\xa9';;\n  |            ^---\n  |\n  = expected EOI");
  // CR LF is one line break; the shown line loses its CR and LF.
  EXPECT_EQ(error_text("MATCH (n)\r\nRETURN n;;\r\n"),
            " --> 2:10\n  |\n2 | RETURN n;;\n  |          ^---\n  |\n  = expected EOI");
  // A lone CR is a character of its line.
  EXPECT_EQ(error_text("MATCH (n)\rRETURN n;;"),
            " --> 1:20\n  |\n1 | MATCH (n)RETURN n;;\n  |                    ^---\n  |\n  = expected EOI");
  // A line break at the error position is shown.
  EXPECT_EQ(error_text(Rule::variable, "\nx"),
            " --> 1:1\n  |\n1 | \u240A\n  | ^---\n  |\n  = expected symbolic_name");
  EXPECT_EQ(error_text(Rule::variable, "\r\nx"),
            " --> 1:1\n  |\n1 | \u240D\u240A\n  | ^---\n  |\n  = expected symbolic_name");
}

// A line longer than 900 bytes is shown as the 150 characters before the
// position and as many from it, with an ellipsis at each end cut off, and
// the caret under the position within that window.
TEST(Errors, ALongLineIsShownAroundThePosition) {
  std::string items;
  for (int i = 0; i < 300; ++i) items += "1, ";
  const std::string ellipsis = "\u2026";
  struct Case {
    std::string text;
    bool cut_before;
    bool cut_after;
  };
  const std::vector<Case> cases{
      {"RETURN [" + items + "1 1]", true, false},        // the error near the end
      {"RETURN [1 1, " + items + "1]", false, true},     // near the start
      {"RETURN [" + items + "1 1, " + items + "1]", true, true},
      {"RETURN [" + items.substr(0, 870) + "1 1]", false, false},  // 881 bytes: whole
  };
  for (const Case& c : cases) {
    auto r = parse_cypher(c.text);
    ASSERT_FALSE(r) << c.text;
    const SyntaxError& e = r.error();
    const size_t pos = e.position;
    ASSERT_EQ(c.text.substr(pos - 2, 3), "1 1") << pos;  // at the second 1
    const size_t from = c.cut_before ? pos - 150 : 0;
    const size_t to = c.cut_after ? pos + 150 : c.text.size();
    EXPECT_EQ(e.shown_line, (c.cut_before ? ellipsis : "") + c.text.substr(from, to - from) +
                                (c.cut_after ? ellipsis : ""));
    EXPECT_EQ(e.column, pos + 1);
    EXPECT_EQ(e.shown_column, c.cut_before ? 152u : pos + 1);
  }
}

// Every echo of a text in an error is cut by the same rule: whole up to 900
// bytes, else its first 150 characters (never half of one) and an ellipsis.
TEST(ShownText, LongTextsShowTheirFirst150Characters) {
  const std::string e = "\xc3\xa9";  // one character, two bytes
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string ellipsis = "\u2026";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"graph", "graph"},
      {times("x", 900), times("x", 900)},
      {times("x", 901), times("x", 150) + ellipsis},
      {times("x", 10'000'000), times("x", 150) + ellipsis},
      {times(e, 450), times(e, 450)},
      {times(e, 451), times(e, 150) + ellipsis},
      {"x" + times(e, 1000), "x" + times(e, 149) + ellipsis},
      // A byte that starts no character counts as one.
      {times("\xff", 901), times("\xff", 150) + ellipsis},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(shown_text(text), shown) << text.size() << " bytes";
  }
}

TEST(Errors, Messages) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"RETURN )", "expected projection_body"},
      {"RETURN DISTINCT )", "expected projection_item"},
      // The calls at the farthest position stand for their callers only when
      // they are the single record made there.
      {"MATCH (n) RETURN n LIMIT", "expected not_expression"},
      {"MATCH (n RETURN n", "expected properties or node_label"},
      {"EXPLAIN PROFILE MATCH (n) RETURN n", "expected top_statement"},
      {"MATCH (n)",
       "expected reading_clause, updating_clause, relationship_pattern, kw_return, kw_search, "
       "kw_where, or kw_with"},
  };
  for (const auto& c : cases) {
    auto r = parse_cypher(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
  SyntaxError e;
  EXPECT_EQ(e.message(), "unknown parsing error");
  e.unexpected = {Rule::kw_as};
  EXPECT_EQ(e.message(), "unexpected kw_as");
  e.expected = {Rule::EOI, Rule::cypher, Rule::query};
  EXPECT_EQ(e.message(), "unexpected kw_as; expected EOI, cypher, or query");
  e.custom_message = "call limit reached";
  EXPECT_EQ(e.message(), "call limit reached");
}

TEST(Errors, CommentsAndBoundaries) {
  // Comments do not nest: the text after the first */ is query text.
  auto r = parse_cypher("MATCH (n) RETURN n /* a /* b */ c */");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().position, 32u);
  // An unterminated block comment is not skipped.
  auto u = parse_cypher("MATCH (n) /* open\nRETURN n");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().position, 10u);
  // After an operand its "/" is a division; the "*" after it starts no operand.
  auto d = parse_cypher("MATCH (n) RETURN n /* open");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().position, 20u);
  // A line comment ended by a lone CR does not match.
  auto cr = parse_cypher("MATCH (n) // c\rRETURN n");
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().position, 10u);
  // A byte-order mark is white space.
  EXPECT_TRUE(parse_cypher("\xef\xbb\xbfRETURN 1"));
  EXPECT_EQ(parse_cypher("\xef\xbb\xbf").error().position, 3u);
}

}  // namespace
