#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/engine/engine.h"

namespace kestravel {
namespace {

struct StripCase {
  std::string text;
  std::string stripped;
};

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
    std::vector<std::string> texts(got.begin(), got.end());
    EXPECT_EQ(texts, c.statements) << c.text;
  }
}

TEST(SplitStatements, CommentsThenStatements) {
  std::string stripped = strip_comments("RETURN 1 // a; b\n; /* ; */ RETURN 'x;//y' ;");
  auto got = split_statements(stripped);
  std::vector<std::string> texts(got.begin(), got.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"RETURN 1", "RETURN 'x;//y'"}));
}

struct KeyCase {
  std::string statement;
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
