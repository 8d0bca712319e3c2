// The query grammar's parser: matches a statement text against the grammar
// and returns the tree of rule matches, or a syntax error.
//
//   auto tree = kestravel::parse_cypher("MATCH (n) RETURN n");
//   if (!tree) return "Parse error: " + tree.error().to_string();
//   kestravel::MatchRef cypher = tree->root();          // Rule::cypher
//   for (kestravel::MatchRef child : cypher.children()) ...
//
// Match tree: every successful match of a normal or atomic rule leaves a node
// (rule, byte span, text, children in text order), except inside an atomic
// rule or a look-ahead. Silent rules, literals and punctuation leave none.
// A node whose definition ends with an optional or repeated element that
// matched nothing also covers the white space and comments skipped before
// that element, so readers of node texts trim them.
//
// Limits: rule calls may nest at most ParseLimits::rule_depth deep
// (kMaxRuleDepth unless the caller sets it), and one parse may
// make at most call_budget(text size) rule calls (a memoised call answered
// from the memo table counts as one). Past either limit the parse fails with
// a SyntaxError carrying a custom message (kDepthLimitMessage or
// kCallLimitMessage) instead of rule lists; if memory runs out, with
// kOutOfMemoryMessage. A rule call whose frame lies below the calling
// thread's stack floor (stack_guard.h) stops the parse with `stack_limit`
// set and the stack_refusal text, so deep nesting ends in an error on any
// thread, whatever its stack. A caller may also bound the nesting of the
// grammar's nesting groups (ParseLimits: subqueries, expressions); past such
// a bound the parse stops there, with kNestingLimitMessage, `nesting_limit`
// set and the group in `nesting_group`. A caller may also give a stop
// (ParseLimits::stop), asked as the parse works, in proportion to its
// work: a yes ends the parse at once with kStoppedMessage and `stopped` set.
//
// Cost: time and memory in proportion to the work the grammar does, which
// memoised rules keep in proportion to the text: a remembered call's nodes
// are kept once, and replaying the call adds one item that stands for them
// (nested remembered calls share them), so deep nesting costs no copy of
// the inner levels per outer level.
// Parses share no state, so any number may run at once on different threads.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/grammar/rule.h"
#include "query/grammar/shown_text.h"

namespace kestravel {

// One node of a match tree, stored in pre-order. `next` is the index one past
// the node's subtree (the index of its next sibling, if it has one).
struct MatchNode {
  std::uint32_t start;  // byte offset, inclusive
  std::uint32_t end;    // byte offset, exclusive
  std::uint32_t next;
  Rule rule;
};

class MatchTree;
class MatchRange;

// A node of a MatchTree, by reference; valid while the tree (and its text)
// lives.
class MatchRef {
 public:
  MatchRef(const MatchTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  Rule rule() const;
  std::uint32_t start() const;
  std::uint32_t end() const;
  std::string_view text() const;  // the bytes of the span, untrimmed
  std::uint32_t index() const { return index_; }
  MatchRange children() const;
  std::size_t child_count() const;
  MatchRef child_at(std::size_t i) const;                // requires i < child_count()
  std::optional<MatchRef> child(Rule rule) const;        // first child of that rule
  std::optional<MatchRef> find(Rule rule) const;         // first descendant (pre-order)
  friend bool operator==(const MatchRef& a, const MatchRef& b) {
    return a.tree_ == b.tree_ && a.index_ == b.index_;
  }

 private:
  const MatchTree* tree_;
  std::uint32_t index_;
};

// A run of sibling nodes: the children of a node, or the top-level nodes.
class MatchRange {
 public:
  class iterator {
   public:
    iterator(const MatchTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    MatchRef operator*() const { return MatchRef(tree_, index_); }
    iterator& operator++();
    bool operator==(const iterator& o) const { return index_ == o.index_; }

   private:
    const MatchTree* tree_;
    std::uint32_t index_;
  };
  MatchRange(const MatchTree* tree, std::uint32_t first, std::uint32_t last)
      : tree_(tree), first_(first), last_(last) {}
  iterator begin() const { return iterator(tree_, first_); }
  iterator end() const { return iterator(tree_, last_); }
  bool empty() const { return first_ == last_; }

 private:
  const MatchTree* tree_;
  std::uint32_t first_, last_;
};

// The result of a successful parse. It refers to the parsed text, which the
// caller keeps alive while using the tree.
class MatchTree {
 public:
  MatchTree(std::string_view text, std::vector<MatchNode> nodes)
      : text_(text), nodes_(std::move(nodes)) {}
  std::string_view text() const { return text_; }
  std::span<const MatchNode> nodes() const { return nodes_; }  // pre-order
  MatchRange roots() const;  // the top-level nodes (one for a normal start rule)
  MatchRef root() const { return MatchRef(this, 0); }  // requires a node
  bool empty() const { return nodes_.empty(); }
  // Debug form: rule(child child ...), leaves as rule"text".
  std::string dump() const;

 private:
  std::string_view text_;
  std::vector<MatchNode> nodes_;
};

inline constexpr std::string_view kCallLimitMessage = "call limit reached";
inline constexpr std::string_view kDepthLimitMessage =
    "nesting limit reached: the query is nested too deeply";
// When an allocation fails during a parse: the parse gives its memory back
// and fails with this message (no exception leaves parse()).
inline constexpr std::string_view kOutOfMemoryMessage = "out of memory";
inline constexpr std::string_view kNestingLimitMessage = "nesting limit reached";
// The message of a parse its stop ended (ParseLimits::stop).
inline constexpr std::string_view kStoppedMessage = "parse stopped";

// Units of a parse's work between two questions to its stop: a rule call,
// a memo replay, a round of a repetition (a character of a string literal,
// an element of a list), a character of skipped white space or comment,
// and a node of the match tree each count one.
inline constexpr std::uint64_t kParseStopWork = 10'000;

// Bytes that a plain linear pass over a statement's text (finding the line
// and column of a syntax error, trimming or splitting a script, making its
// cache key) counts as one unit of work for the call's stop.
inline constexpr std::size_t kTextScanBytesPerStep = 64;

// Nested rule calls allowed at once by default (ParseLimits::rule_depth).
// One pair of parentheses around an expression costs fourteen.
inline constexpr std::uint32_t kMaxRuleDepth = 4000;

// The nesting groups (cypher.grammar's `nesting` line).
inline constexpr std::size_t kSubqueryNesting = 0;    // CALL { } and EXISTS { }
inline constexpr std::size_t kExpressionNesting = 1;  // every expression

// Bounds a caller may set on one parse: the most calls of each nesting
// group's rules open at once (rule.h, kNestingGroups). No bound by default.
struct ParseLimits {
  std::array<std::uint32_t, kNestingGroups> nesting = filled(UINT32_MAX);
  // The most rule calls open at once (past it: kDepthLimitMessage).
  std::uint32_t rule_depth = kMaxRuleDepth;
  // Asked once every kParseStopWork units of work, on the parsing thread,
  // whether the parse must stop (the caller was interrupted, its time is
  // up). Once it answers true it is asked no more: the parse gives up at
  // once and fails with kStoppedMessage and `stopped` set. Empty: the parse
  // never stops.
  std::function<bool()> stop;

  static constexpr std::array<std::uint32_t, kNestingGroups> filled(std::uint32_t v) {
    std::array<std::uint32_t, kNestingGroups> a{};
    a.fill(v);
    return a;
  }
};

// Rule calls allowed in one parse of a text of `size` bytes.
inline constexpr std::uint64_t call_budget(std::size_t size) {
  return 200000 + 2000 * static_cast<std::uint64_t>(size);
}

// A failed parse. position is a byte offset; line and column count from 1,
// the column in characters. shown_line is the source line as printed.
struct SyntaxError {
  std::size_t position = 0;
  std::size_t line = 1;
  std::size_t column = 1;
  // The line of the position, as shown_range (shown_text.h) cuts it, with
  // kShownEllipsis where it was cut.
  std::string shown_line;
  // The position's column within shown_line (0: the same as `column`).
  std::size_t shown_column = 0;
  std::vector<Rule> expected;    // ascending rule number, no duplicates
  std::vector<Rule> unexpected;  // ascending rule number, no duplicates
  std::string custom_message;    // set instead of the rule lists by the limits
  // The parse stopped at a ParseLimits nesting bound (position: where the
  // call past it began).
  bool nesting_limit = false;
  // The nesting group whose bound stopped the parse (with nesting_limit).
  std::size_t nesting_group = 0;
  // The parse stopped because the thread's stack ran low.
  bool stack_limit = false;
  // The parse was given up because its stop said so (ParseLimits::stop):
  // the text was not read to its end, so nothing is known of it; position
  // is where the parse had got to, line and column are not counted.
  bool stopped = false;

  // "expected ...", "unexpected ...; expected ...", or the custom message.
  std::string message() const;
  // The six-line rendering (no final line feed):
  //    --> L:C
  //     |
  //   L | <line>
  //     | <underline>^---
  //     |
  //     = <message>
  std::string to_string() const;
};

// The work one parse did, for tests and diagnostics.
struct ParseStats {
  // What the call budget counts: rule calls and memo replays.
  std::uint64_t calls = 0;
  std::uint64_t replays = 0;            // memoised calls answered by a replay
  // The units of work counted for the stop (kParseStopWork).
  std::uint64_t work = 0;
  // Room the attempt records took: at least the most items held at once,
  // and less than twice that. (An item is one record, or all the records one
  // memo replay added.)
  std::uint64_t attempt_items = 0;
  std::uint64_t memo_entries = 0;       // remembered call outcomes
  std::uint64_t memo_nodes = 0;         // nodes kept with them
  std::uint64_t memo_attempt_sets = 0;  // attempt-record sets kept with them
};

// Matches `text` from the start rule `start`. Text after the match is not
// examined unless the rule ends with EOI (cypher does). Never throws: a
// failed allocation becomes a SyntaxError with kOutOfMemoryMessage. With
// `stats`, also reports the work done.
std::expected<MatchTree, SyntaxError> parse(Rule start, std::string_view text);
std::expected<MatchTree, SyntaxError> parse(Rule start, std::string_view text, ParseStats* stats);
std::expected<MatchTree, SyntaxError> parse(Rule start, std::string_view text, const ParseLimits& limits,
                                            ParseStats* stats);

// The statement entry: parse(Rule::cypher, text).
inline std::expected<MatchTree, SyntaxError> parse_cypher(std::string_view text) {
  return parse(Rule::cypher, text);
}

struct CypherParser {
  static std::expected<MatchTree, SyntaxError> parse(Rule start, std::string_view text) {
    return kestravel::parse(start, text);
  }
};

}  // namespace kestravel
