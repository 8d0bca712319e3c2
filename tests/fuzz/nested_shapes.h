// Nested statements with a syntax error at the bottom, for the grammar fuzz
// target: subqueries (CALL { }, UNION inside CALL, WITH inside CALL),
// EXISTS { } in its three forms, list comprehensions, pattern
// comprehensions, lists, indexes, parentheses, calls and CASE, in any mix,
// then a random error (or none) where the innermost part ends. Nested
// shapes like these once made the parser's attempt records grow
// exponentially with the depth while its rule calls grew linearly.
// Left out: shapes that still cost 2^depth rule calls when the bottom fails
// (reduce(...) and all(...), each also tried as a function call, and a map
// in parentheses, also tried as a node pattern); the call limit stops them,
// but slowly under the sanitizers (limits_test.cpp covers them).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestravel::fuzz {

// Reads choices from the fuzz input, as many as it has; then zeros.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // A number in [0, n).
  std::size_t pick(std::size_t n) {
    if (n <= 1) return 0;
    std::size_t v = at_ < size_ ? data_[at_++] : 0;
    if (n > 256 && at_ < size_) v = v * 256 + data_[at_++];
    return v % n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct NestedText {
  std::string text;
  std::size_t depth = 0;
  bool cut = false;  // the closing parts are left out
};

// Builds a nested statement of at most `max_depth` levels from `c`.
inline NestedText nested_statement(Choices& c, std::size_t max_depth) {
  // A level wraps an inner part of kind Query or Expr between open and close.
  enum Kind { Query, Expr };
  struct Level {
    Kind outer, inner;
    const char* open;
    const char* close;
  };
  static const Level kLevels[] = {
      {Query, Query, "CALL { ", " } RETURN 1"},
      {Query, Query, "CALL { RETURN 1 UNION ", " } RETURN 1"},
      {Query, Query, "CALL { RETURN 1 UNION ALL ", " } RETURN 1"},
      {Query, Query, "CALL { WITH 1 AS x ", " } RETURN x"},
      {Query, Query, "MATCH (a) RETURN a UNION ", ""},
      {Query, Query, "MATCH (a) CALL { ", " } RETURN a"},
      {Query, Expr, "MATCH (a) WHERE ", " RETURN a"},
      {Query, Expr, "RETURN ", ""},
      {Query, Expr, "WITH ", " AS x RETURN x"},
      {Query, Expr, "UNWIND ", " AS x RETURN x"},
      {Query, Expr, "MATCH (a) RETURN a, ", " AS b"},
      {Expr, Query, "EXISTS { ", " }"},
      {Expr, Query, "EXISTS { MATCH (a) ", " }"},
      {Expr, Expr, "EXISTS { MATCH () WHERE ", " }"},
      {Expr, Expr, "EXISTS { MATCH (a) WHERE ", " }"},
      {Expr, Expr, "EXISTS { MATCH (a) RETURN ", " }"},
      {Expr, Expr, "EXISTS { (a)--(b) WHERE ", " }"},
      {Expr, Expr, "[x IN ", " WHERE x > 0]"},
      {Expr, Expr, "[x IN ", " | x]"},
      {Expr, Expr, "[x IN ", " WHERE x > 0 | x]"},
      {Expr, Expr, "[(a)--(b) WHERE ", " | b]"},
      {Expr, Expr, "[", "]"},
      {Expr, Expr, "[1, ", "]"},
      {Expr, Expr, "a[", "]"},
      {Expr, Expr, "a[1..", "]"},
      {Expr, Expr, "(", ")"},
      {Expr, Expr, "f(", ")"},
      {Expr, Expr, "CASE WHEN ", " THEN 1 END"},
      {Expr, Expr, "1 + ", ""},
      {Expr, Expr, "NOT ", ""},
      {Expr, Expr, "a.b IN ", ""},
  };
  static const char* const kQueryCores[] = {"RETURN 1", "MATCH (a) RETURN a", "RETURN x",
                                            "UNWIND [1] AS y RETURN y", "MATCH (a)-->(b)"};
  static const char* const kExprCores[] = {"1", "x", "[1]", "a.b", "$p", "'s'", "[x IN [1] | x]", "a[0]"};
  static const char* const kErrors[] = {"?", "RETURN", ")", "]", "}", ",", "WHERE", "1 1", "@", "(",
                                        "[", "{", "'", "EXISTS {", "x IN", "CALL", "-", "..", "AS",
                                        "UNION", "|", ":", "=", "`", "/*", "\xff", "CALL {"};
  NestedText out;
  const std::size_t depth = c.pick(max_depth + 1);
  std::vector<const Level*> chain;
  Kind kind = Query;
  for (std::size_t i = 0; i < depth; ++i) {
    // Mostly one shape repeated (the worst case), sometimes a mix.
    const Level* l = nullptr;
    if (!chain.empty() && chain.back()->outer == kind && c.pick(4) != 0) {
      l = chain.back();
    } else {
      std::size_t fitting = 0;
      for (const Level& x : kLevels) fitting += x.outer == kind;
      std::size_t k = c.pick(fitting);
      for (const Level& x : kLevels)
        if (x.outer == kind && k-- == 0) {
          l = &x;
          break;
        }
    }
    chain.push_back(l);
    kind = l->inner;
  }
  out.depth = chain.size();
  for (const Level* l : chain) out.text += l->open;
  if (kind == Query)
    out.text += kQueryCores[c.pick(sizeof kQueryCores / sizeof *kQueryCores)];
  else
    out.text += kExprCores[c.pick(sizeof kExprCores / sizeof *kExprCores)];
  // The error: a bad token after the innermost part, or in place of it, or
  // the text cut off there; or none.
  switch (c.pick(5)) {
    case 0:
      break;
    case 1:
      out.text += ' ';
      out.text += kErrors[c.pick(sizeof kErrors / sizeof *kErrors)];
      break;
    case 2:
      out.text += kErrors[c.pick(sizeof kErrors / sizeof *kErrors)];
      break;
    case 3:
      out.text += ' ';
      out.text += static_cast<char>(c.pick(256));
      break;
    default:
      out.text += ' ';
      out.text += kErrors[c.pick(sizeof kErrors / sizeof *kErrors)];
      out.cut = true;
      return out;
  }
  for (std::size_t i = chain.size(); i-- > 0;) out.text += chain[i]->close;
  return out;
}

}  // namespace kestravel::fuzz
