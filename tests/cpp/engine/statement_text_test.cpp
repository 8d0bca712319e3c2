/*
 * Checks four functions that prepare query text: comment stripping, statement splitting, white
 * space trimming and building the parse cache key. Random texts go to each function and to a plain
 * model of it, and the results must be equal; tables of fixed cases then pin exact outputs. In the
 * model, stripping and splitting share one quote scanner fed byte by byte, splitting trims each
 * piece it cuts, and trimming and key building share one white space test. One test chains
 * stripping into splitting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "graph/utf8.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

struct StripCase {
  std::string text;
  // Compared exactly, so spaces left around a removed comment count: "RETURN 1 // note" keeps the
  // one before the slashes.
  std::string stripped;
};

// The text functions done the plain way, one code point or byte at a time
// with no shortcut: the model the fast paths are checked against.
namespace naive {

// Returns the byte length of the white space code point starting at i, or 0 if another code point
// starts there, so callers can both test and skip with one call. i must be inside the text.
size_t white_space_at(std::string_view text, size_t i) {
  size_t next = i;
  char32_t cp = utf8::decode(text, next);
  return is_white_space(cp) ? next - i : 0;
}

// Walks the code points forward only: the text between the start of the
// first one that is not white space and the end of the last such one.
std::string_view trim(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;
  bool seen = false;
  for (size_t i = 0; i < text.size();) {
    size_t n = white_space_at(text, i);
    if (n != 0) {
      i += n;
      continue;
    }
    size_t next = i;
    utf8::decode(text, next);
    if (!seen) begin = i;
    seen = true;
    // Moves past every code point that is not white space, so white space between two of them
    // stays in the result while a trailing run is left out.
    end = next;
    i = next;
  }
  return seen ? text.substr(begin, end - begin) : text.substr(text.size());
}

struct Quotes {
  bool single = false, dbl = false, escape = false;
  // Takes one byte and updates the state, so it must be called once per byte, in order. True means
  // the byte lies outside quotes and is neither a quote, a backslash nor escaped. Backslashes
  // escape outside quotes too, which is why "\;" does not end a statement.
  bool plain(char c) {
    // Tested first so that an escaped byte changes nothing else: in 'a\\' the second backslash is
    // used up here and the last quote still closes the string.
    if (escape) {
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (c == '"' && !single) {
      dbl = !dbl;
    } else if (c == '\'' && !dbl) {
      single = !single;
    } else {
      return !single && !dbl;
    }
    return false;
  }
};

std::string strip(std::string_view text) {
  std::string out;
  Quotes quotes;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // The scanner call stands first in the condition so that it runs for every byte reached here.
    // Comment bodies are jumped over without it, so a quote inside a comment opens no string.
    if (!quotes.plain(c) || c != '/' || i + 1 == text.size()) {
      out.push_back(c);
      ++i;
    } else if (text[i + 1] == '/') {
      size_t line_end = text.find('\n', i + 2);
      if (line_end == std::string_view::npos) break;
      // Stops on the newline, not after it, so the next round copies it and the lines stay
      // separate.
      i = line_end;
    } else if (text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      out.push_back(' ');
      if (close == std::string_view::npos) break;
      i = close + 2;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// The returned views point into text, which must outlive them.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  auto add = [&](size_t begin, size_t end) {
    std::string_view statement = trim(text.substr(begin, end - begin));
    // Drops pieces that trim to nothing, so ";;" gives no statements.
    if (!statement.empty()) out.push_back(statement);
  };
  Quotes quotes;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (quotes.plain(text[i]) && text[i] == ';') {
      add(start, i);
      start = i + 1;
      quotes.single = quotes.dbl = false;
    }
  }
  // The last statement needs no semicolon; after a closing one this piece is empty and is dropped.
  add(start, text.size());
  return out;
}

std::string key(std::string_view statement) {
  std::string out;
  bool pending_space = false;
  size_t i = 0;
  while (i < statement.size()) {
    if (size_t n = white_space_at(statement, i); n != 0) {
      pending_space = true;
      i += n;
      continue;
    }
    // A run of white space is written as one space, and only once something follows it, so leading
    // and trailing runs vanish.
    if (pending_space && !out.empty()) out.push_back(' ');
    pending_space = false;
    char c = statement[i];
    // Unlike in the quote scanner, a backslash outside quotes is an ordinary byte here, so a quote
    // after it still opens a literal.
    if (c != '\'' && c != '"' && c != '`') {
      out.push_back(c);
      ++i;
      continue;
    }
    bool escapes = c != '`';
    size_t j = i + 1;
    while (j < statement.size() && statement[j] != c) j += escapes && statement[j] == '\\' ? 2 : 1;
    j = std::min(j + 1, statement.size());
    out.append(statement.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace naive

TEST(StatementText, AgreesWithTheNaiveModelOnRandomTexts) {
  // Pieces that matter to the text functions: white space of one to three
  // bytes, quotes, escapes, comment marks, semicolons, letters of one and
  // two bytes, and bytes that are not UTF-8.
  const std::vector<std::string> pieces = {"a", "Z", "1", " ", "\t", "\n", "\r", "\u00a0", "\u2003", "\u3000",
                                           "'", "\"", "`", "\\", "/", "*", ";", "\u00e9", "\u4e2d", "\xC3",
                                           "\x80", "\xE2\x80", "(", "$"};
  // The fixed seed repeats the same texts on each run with a given standard library.
  std::mt19937 rng(42);
  std::uniform_int_distribution<size_t> length(0, 24);
  std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Joined pieces can form new code points: "\xE2\x80" followed by "\x80" is U+2000. A length of
    // 0 gives the empty text.
    for (size_t n = length(rng); n > 0; --n) text += pieces[piece(rng)];
    SCOPED_TRACE(testing::PrintToString(text));
    ASSERT_EQ(strip_comments(text), naive::strip(text));
    ASSERT_EQ(split_statements(text), naive::split(text));
    ASSERT_EQ(trim_white_space(text), naive::trim(text));
    ASSERT_EQ(parse_cache_key(text), naive::key(text));
  }
}

TEST(StripComments, Cases) {
  const std::vector<StripCase> cases = {
      {"RETURN 1 // note; RETURN 2", "RETURN 1 "},
      {"RETURN 1 // note\nRETURN 2", "RETURN 1 \nRETURN 2"},
      {"RETURN /* x */ 1", "RETURN   1"},
      {"RETURN /*/ 1 */ 2", "RETURN   2"},
      {"RETURN 1 /* open", "RETURN 1  "},
      {"RETURN 'a // b'", "RETURN 'a // b'"},
      {"RETURN \"a /* b */\"", "RETURN \"a /* b */\""},
      {"RETURN \"it's // x\"", "RETURN \"it's // x\""},
      // The backslash protects the quote, so the string goes on.
      {"RETURN 'it\\'s // x'", "RETURN 'it\\'s // x'"},
      {"RETURN 'a\\\\' // x", "RETURN 'a\\\\' "},
      {"RETURN 4 / 2", "RETURN 4 / 2"},
      {"RETURN 4 /", "RETURN 4 /"},
      {"", ""},
      {"//", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_comments(c.text), c.stripped) << c.text;
  }
}

struct SplitCase {
  std::string text;
  // Expected statements in order, already trimmed and without empty ones.
  std::vector<std::string> statements;
};

TEST(SplitStatements, Cases) {
  const std::vector<SplitCase> cases = {
      {"MATCH (n) RETURN n; MATCH (m) RETURN m", {"MATCH (n) RETURN n", "MATCH (m) RETURN m"}},
      {"MATCH (n) RETURN n;", {"MATCH (n) RETURN n"}},
      {"MATCH (n) RETURN n", {"MATCH (n) RETURN n"}},
      {";;", {}},
      {"", {}},
      {" \t\n ", {}},
      {"RETURN 'a;b'; RETURN \"c;d\"", {"RETURN 'a;b'", "RETURN \"c;d\""}},
      {"RETURN 'a\\'b;c'", {"RETURN 'a\\'b;c'"}},
      {"RETURN \"it's;\"; RETURN 2", {"RETURN \"it's;\"", "RETURN 2"}},
      {"RETURN 1 \\; RETURN 2", {"RETURN 1 \\; RETURN 2"}},
      // Unicode white space (no-break space, ideographic space) is trimmed.
      {"\u00a0RETURN 1\u3000;\u2028RETURN 2\u0085", {"RETURN 1", "RETURN 2"}},
  };
  for (const auto& c : cases) {
    auto got = split_statements(c.text);
    // Copied to strings because vectors of different element types cannot be compared with ==.
    std::vector<std::string> texts(got.begin(), got.end());
    EXPECT_EQ(texts, c.statements) << c.text;
  }
}

TEST(SplitStatements, CommentsThenStatements) {
  // Stripping leaves "RETURN 1 \n;   RETURN 'x;//y' ;", so the semicolons inside comments are gone
  // before splitting and the quoted one is kept.
  std::string stripped = strip_comments("RETURN 1 // a; b\n; /* ; */ RETURN 'x;//y' ;");
  auto got = split_statements(stripped);
  std::vector<std::string> texts(got.begin(), got.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"RETURN 1", "RETURN 'x;//y'"}));
}

struct KeyCase {
  std::string statement;
  // White space outside quotes is collapsed, while quoted text must come through byte for byte.
  std::string key;
};

TEST(ParseCacheKey, Cases) {
  const std::vector<KeyCase> cases = {
      {"MATCH  (n)\nRETURN n", "MATCH (n) RETURN n"},
      {"  MATCH (n) RETURN n \t", "MATCH (n) RETURN n"},
      {"RETURN 'a  b'", "RETURN 'a  b'"},
      {"RETURN \"a \n b\"", "RETURN \"a \n b\""},
      {"RETURN `a  b`", "RETURN `a  b`"},
      {"RETURN 'it\\'s  x'  ,  1", "RETURN 'it\\'s  x' , 1"},
      // A backquoted name has no escapes: the backslash is plain.
      {"RETURN `a\\`  ,  1", "RETURN `a\\` , 1"},
      {"RETURN\u00a0\u2003 1", "RETURN 1"},
      {"RETURN 'open  ", "RETURN 'open  "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_cache_key(c.statement), c.key) << c.statement;
  }
}

}  // namespace
}  // namespace kestravel
