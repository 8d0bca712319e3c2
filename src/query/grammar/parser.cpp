// Parse entry, match-tree access and syntax-error rendering.
#include "query/grammar/parser.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "query/grammar/runtime.h"
#include "query/grammar/reserved_words.h"

namespace kestravel {

namespace grammar_detail {

bool is_letter(std::uint32_t cp) {
  if (cp < 0x80) return (cp | 0x20) - 'a' < 26;
  std::size_t lo = 0, hi = kLetterRangeCount;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (kLetterRanges[mid].hi < cp)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < kLetterRangeCount && kLetterRanges[lo].lo <= cp;
}

namespace {

std::size_t memo_hash(std::uint32_t pos, std::uint8_t rule, std::size_t mask) {
  std::uint64_t k = (static_cast<std::uint64_t>(pos) << 8) | rule;
  k *= 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(k >> 32) & mask;
}

const State::MemoEntry* memo_find(const State& s, std::uint32_t pos, std::uint8_t rule) {
  if (s.memo_slots.empty()) return nullptr;
  const std::size_t mask = s.memo_slots.size() - 1;
  for (std::size_t i = memo_hash(pos, rule, mask);; i = (i + 1) & mask) {
    std::uint32_t slot = s.memo_slots[i];
    if (slot == 0) return nullptr;
    const State::MemoEntry& e = s.memo[slot - 1];
    if (e.pos == pos && e.rule == rule) return &e;
  }
}

void memo_insert(State& s, const State::MemoEntry& e) {
  if ((s.memo.size() + 1) * 2 > s.memo_slots.size()) {
    std::size_t size = s.memo_slots.empty() ? 16 : s.memo_slots.size() * 2;
    s.memo_slots.assign(size, 0);
    for (std::size_t j = 0; j < s.memo.size(); ++j) {
      std::size_t i = memo_hash(s.memo[j].pos, s.memo[j].rule, size - 1);
      while (s.memo_slots[i] != 0) i = (i + 1) & (size - 1);
      s.memo_slots[i] = static_cast<std::uint32_t>(j + 1);
    }
  }
  s.memo.push_back(e);
  const std::size_t mask = s.memo_slots.size() - 1;
  std::size_t i = memo_hash(e.pos, e.rule, mask);
  while (s.memo_slots[i] != 0) i = (i + 1) & mask;
  s.memo_slots[i] = static_cast<std::uint32_t>(s.memo.size());
}

}  // namespace

// Running a rule again at the same position matches the same text and makes
// the same nodes. Its attempt records are the same sequence again, appended
// to the records, when the farthest attempt position is still the one the
// first run ended with; when it has moved on, every record of the rerun lies
// before it and none is kept. Replaying therefore equals re-running. The
// records are replayed as one item (their rule sets and their number capped
// at 2, all that later decisions and the error lists read), so replays of
// replays cost no more than one. A replay counts against the call budget as
// one call.
bool memo_call(State& s, std::uint8_t rule, RuleFn fn) {
  if (s.look != Look::None || s.atomic || s.abort != Abort::None) return fn(s);
  if (const State::MemoEntry* e = memo_find(s, s.pos, rule)) {
    if (!s.count_replay()) return false;
    if (s.attempt_pos == e->attempt_pos && e->attempt_count > 0)
      s.replay_attempts(e->sets, e->attempt_count);
    if (!e->ok) return false;
    s.add_memo_nodes(static_cast<std::uint32_t>(e - s.memo.data()));
    s.pos = e->end;
    return true;
  }
  const std::uint32_t start = s.pos, attempt0 = s.attempt_pos;
  const std::size_t items0 = s.attempts.size();
  const std::uint32_t node0 = s.nodes.size();
  const bool ok = fn(s);
  if (s.abort != Abort::None) return false;
  State::MemoEntry e{};
  e.pos = start;
  e.rule = rule;
  e.ok = ok;
  e.end = s.pos;
  e.attempt_pos = s.attempt_pos;
  const bool same = s.attempt_pos == attempt0;
  const std::size_t from = same ? std::min(items0, s.attempts.size()) : 0;
  if (from < s.attempts.size()) {
    AttemptSets sets;
    e.attempt_count = s.collect_attempts(static_cast<std::uint32_t>(from), sets);
    e.sets = static_cast<std::uint32_t>(s.memo_sets.size());
    if (s.memo_sets.empty()) s.memo_sets.reserve(16);
    s.memo_sets.push_back(sets);
  }
  if (ok) s.keep_memo_nodes(e, node0);
  memo_insert(s, e);
  return ok;
}

bool State::match_nodes(std::vector<MatchNode>& out) {
  // Depth first over the sequences: the recorded one, and each remembered
  // call's where an item stands for it. `open` holds the nodes written out
  // whose subtrees are not yet: each closes when its sequence has passed
  // the items of its subtree.
  struct Sequence {
    const MatchNode* items;
    std::uint32_t at, end;
    std::size_t open_base;
  };
  struct Open {
    std::size_t out;       // its index in the tree
    std::uint32_t ends_at;  // one past its subtree's items in its sequence
  };
  out.clear();
  std::vector<Sequence> sequences{{nodes.data(), 0, nodes.size(), 0}};
  std::vector<Open> open;
  while (!sequences.empty()) {
    Sequence& q = sequences.back();
    while (open.size() > q.open_base && open.back().ends_at <= q.at) {
      out[open.back().out].next = static_cast<std::uint32_t>(out.size());
      open.pop_back();
    }
    if (q.at == q.end) {
      assert(open.size() == q.open_base);
      sequences.pop_back();
      continue;
    }
    const MatchNode& item = q.items[q.at++];
    if (item.rule == kSharedNodes) {
      const MemoEntry& e = memo[item.start];
      sequences.push_back({memo_nodes.data() + e.node_begin, 0, e.node_count, open.size()});
      continue;
    }
    assert(item.next >= 1 && q.at - 1 + item.next <= q.end);
    if (!step()) return false;
    out.push_back(item);
    if (item.next == 1) {
      out.back().next = static_cast<std::uint32_t>(out.size());
    } else {
      open.push_back({out.size() - 1, q.at - 1 + item.next});
    }
  }
  return true;
}

}  // namespace grammar_detail

std::string_view rule_name(Rule rule) {
  auto i = static_cast<std::size_t>(rule);
  return i < kRuleCount ? grammar_detail::kRuleNames[i] : std::string_view("?");
}

// ---- match tree ----

Rule MatchRef::rule() const { return tree_->nodes()[index_].rule; }
std::uint32_t MatchRef::start() const { return tree_->nodes()[index_].start; }
std::uint32_t MatchRef::end() const { return tree_->nodes()[index_].end; }
std::string_view MatchRef::text() const {
  const MatchNode& n = tree_->nodes()[index_];
  return tree_->text().substr(n.start, n.end - n.start);
}
MatchRange MatchRef::children() const {
  return MatchRange(tree_, index_ + 1, tree_->nodes()[index_].next);
}
std::size_t MatchRef::child_count() const {
  std::size_t k = 0;
  for (MatchRef c : children()) {
    (void)c;
    ++k;
  }
  return k;
}
MatchRef MatchRef::child_at(std::size_t i) const {
  auto it = children().begin();
  while (i-- > 0) ++it;
  return *it;
}
std::optional<MatchRef> MatchRef::child(Rule r) const {
  for (MatchRef c : children())
    if (c.rule() == r) return c;
  return std::nullopt;
}
std::optional<MatchRef> MatchRef::find(Rule r) const {
  const auto nodes = tree_->nodes();
  for (std::uint32_t i = index_ + 1; i < nodes[index_].next; ++i)
    if (nodes[i].rule == r) return MatchRef(tree_, i);
  return std::nullopt;
}

MatchRange::iterator& MatchRange::iterator::operator++() {
  index_ = tree_->nodes()[index_].next;
  return *this;
}

MatchRange MatchTree::roots() const {
  return MatchRange(this, 0, static_cast<std::uint32_t>(nodes_.size()));
}

namespace {

void dump_node(const MatchTree& t, MatchRef n, std::string& out) {
  out += rule_name(n.rule());
  if (n.children().empty()) {
    out += '"';
    out += n.text();
    out += '"';
    return;
  }
  out += '(';
  bool first = true;
  for (MatchRef c : n.children()) {
    if (!first) out += ' ';
    first = false;
    dump_node(t, c, out);
  }
  out += ')';
}

}  // namespace

std::string MatchTree::dump() const {
  std::string out;
  bool first = true;
  for (MatchRef r : roots()) {
    if (!first) out += ' ';
    first = false;
    dump_node(*this, r, out);
  }
  return out;
}

// ---- syntax errors ----

namespace {

std::string rule_list(const std::vector<Rule>& rules) {
  std::string out;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) out += rules.size() == 2 ? " or " : (i + 1 == rules.size() ? ", or " : ", ");
    out += rule_name(rules[i]);
  }
  return out;
}

// Fills line, column and shown line for the error at `pos`. With the
// parse's state, the bytes passed are counted for its stop (scanned):
// false, with `e` unfinished, once it said yes.
bool locate(std::string_view text, std::size_t pos, SyntaxError& e, grammar_detail::State* st = nullptr) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto n = static_cast<std::uint32_t>(text.size());
  e.position = pos;
  // Bytes passed between two counts.
  constexpr std::uint32_t kChunk = 4096;
  std::size_t line = 1, col = 1, line_start = 0;
  std::uint32_t counted_to = 0;
  for (std::uint32_t i = 0; i < pos;) {
    if (st != nullptr && i >= counted_to) {
      counted_to = static_cast<std::uint32_t>(std::min<std::size_t>(pos, std::size_t{i} + kChunk));
      if (!st->scanned(counted_to - i)) return false;
    }
    if (s[i] == '\n') {
      ++line;
      col = 1;
      line_start = i + 1;
      ++i;
      continue;
    }
    std::uint32_t len;
    grammar_detail::decode(s, n, i, &len);
    i += len;
    ++col;
  }
  e.line = line;
  e.column = col;
  std::size_t line_end = text.size();
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (st != nullptr && (i - pos) % kChunk == 0 && !st->scanned(std::min<std::size_t>(kChunk, text.size() - i))) {
      return false;
    }
    if (text[i] == '\n') {
      line_end = i + 1;
      break;
    }
  }
  // A long line is shown as a window of characters around the position,
  // each cut end marked with an ellipsis.
  const ShownRange range = shown_range(text.substr(line_start, line_end - line_start), pos - line_start, col - 1);
  const std::size_t from = line_start + range.from, to = line_start + range.to;
  const std::size_t cut_before = range.cut_before;
  std::string_view shown = text.substr(from, to - from);
  const bool at_break = pos < text.size() && (text[pos] == '\n' || text[pos] == '\r');
  e.shown_line.clear();
  if (cut_before > 0) e.shown_line += kShownEllipsis;
  for (char c : shown) {
    if (c == '\r' || c == '\n') {
      if (at_break) e.shown_line += c == '\r' ? "\u240D" : "\u240A";
    } else {
      e.shown_line += c;
    }
  }
  if (to < line_end) e.shown_line += kShownEllipsis;
  e.shown_column = cut_before > 0 ? col - cut_before + 1 : col;
  return true;
}

}  // namespace

std::string SyntaxError::message() const {
  if (!custom_message.empty()) return custom_message;
  if (!unexpected.empty() && !expected.empty())
    return "unexpected " + rule_list(unexpected) + "; expected " + rule_list(expected);
  if (!unexpected.empty()) return "unexpected " + rule_list(unexpected);
  if (!expected.empty()) return "expected " + rule_list(expected);
  return "unknown parsing error";
}

std::string SyntaxError::to_string() const {
  const std::string l = std::to_string(line);
  const std::string g(l.size(), ' ');
  // Underline: one blank per character before the column, tabs kept.
  std::string under;
  {
    const auto* s = reinterpret_cast<const unsigned char*>(shown_line.data());
    const auto n = static_cast<std::uint32_t>(shown_line.size());
    std::uint32_t i = 0;
    const std::size_t under_column = shown_column != 0 ? shown_column : column;
    for (std::size_t k = 1; k < under_column && i < n; ++k) {
      under += s[i] == '\t' ? '\t' : ' ';
      std::uint32_t len;
      grammar_detail::decode(s, n, i, &len);
      i += len;
    }
    under += "^---";
  }
  std::string out;
  out += g + "--> " + l + ":" + std::to_string(column) + "\n";
  out += g + " |\n";
  out += l + " | " + shown_line + "\n";
  out += g + " | " + under + "\n";
  out += g + " |\n";
  out += g + " = " + message();
  return out;
}

// ---- entry ----

namespace {

// The error of a parse its stop ended. Nothing of the text is located (that
// would be more work after the stop): only the byte position it had reached.
SyntaxError stopped_error(std::size_t pos) {
  SyntaxError e;
  e.position = pos;
  e.custom_message = std::string(kStoppedMessage);
  e.stopped = true;
  return e;
}

// The error of a parse cut short by a limit or by running out of memory;
// with the parse's state, the stop's error when it said yes while the
// position was located.
SyntaxError limit_error(std::string_view text, std::size_t pos, std::string_view message,
                        grammar_detail::State* st = nullptr) {
  SyntaxError e;
  if (!locate(text, pos, e, st)) return stopped_error(pos);
  e.custom_message = std::string(message);
  return e;
}

// The rules of the set in ascending order.
std::vector<Rule> rule_set_list(const grammar_detail::RuleSet& set) {
  std::vector<Rule> r;
  for (int i = 0; i < 4; ++i)
    for (std::uint64_t w = set.w[i]; w != 0; w &= w - 1)
      r.push_back(static_cast<Rule>(i * 64 + std::countr_zero(w)));
  return r;
}

std::expected<MatchTree, SyntaxError> parse_state(grammar_detail::State& st, Rule start,
                                                  std::string_view text) {
  using namespace grammar_detail;
  const auto idx = static_cast<std::size_t>(start);
  const bool ok = idx < kRuleCount && kRuleEntry[idx](st);
  switch (st.abort) {
    case Abort::None: break;
    case Abort::CallLimit: return std::unexpected(limit_error(text, st.attempt_pos, kCallLimitMessage, &st));
    case Abort::DepthLimit: return std::unexpected(limit_error(text, st.abort_pos, kDepthLimitMessage, &st));
    case Abort::NestingLimit: {
      SyntaxError e = limit_error(text, st.abort_pos, kNestingLimitMessage, &st);
      if (e.stopped) return std::unexpected(std::move(e));
      e.nesting_limit = true;
      e.nesting_group = st.nesting_group;
      return std::unexpected(std::move(e));
    }
    case Abort::StackLimit: {
      SyntaxError e = limit_error(text, st.abort_pos, stack_refusal("parser", st.abort_depth), &st);
      if (e.stopped) return std::unexpected(std::move(e));
      e.stack_limit = true;
      return std::unexpected(std::move(e));
    }
    case Abort::Stopped: return std::unexpected(stopped_error(st.abort_pos));
  }
  if (ok) {
    std::vector<MatchNode> nodes;
    if (!st.match_nodes(nodes)) return std::unexpected(stopped_error(st.abort_pos));
    return MatchTree(text, std::move(nodes));
  }
  SyntaxError e;
  if (!locate(text, st.attempt_pos, e, &st)) return std::unexpected(stopped_error(st.attempt_pos));
  AttemptSets sets;
  st.collect_attempts(0, sets);
  e.expected = rule_set_list(sets.pos);
  e.unexpected = rule_set_list(sets.neg);
  return std::unexpected(std::move(e));
}

}  // namespace

std::expected<MatchTree, SyntaxError> parse(Rule start, std::string_view text, ParseStats* stats) {
  return parse(start, text, ParseLimits{}, stats);
}

std::expected<MatchTree, SyntaxError> parse(Rule start, std::string_view text, const ParseLimits& limits,
                                            ParseStats* stats) {
  using namespace grammar_detail;
  if (stats) *stats = ParseStats{};
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    SyntaxError e;
    e.custom_message = std::string(kCallLimitMessage);
    return std::unexpected(std::move(e));
  }
  std::optional<State> st;
  std::size_t where = 0;
  try {
    st.emplace(text, call_budget(text.size()), limits.rule_depth, limits);
    auto r = parse_state(*st, start, text);
    if (stats) {
      stats->calls = st->calls;
      stats->replays = st->replays;
      stats->work = st->work;
      stats->attempt_items = st->attempts.capacity();
      stats->memo_entries = st->memo.size();
      stats->memo_nodes = st->memo_nodes.size();
      stats->memo_attempt_sets = st->memo_sets.size();
    }
    return r;
  } catch (const std::bad_alloc&) {
    if (st) where = st->attempt_pos;
  } catch (const std::length_error&) {
    if (st) where = st->attempt_pos;
  }
  // Out of memory: give back what the parse held, then report.
  st.reset();
  try {
    return std::unexpected(limit_error(text, where, kOutOfMemoryMessage));
  } catch (const std::bad_alloc&) {
    SyntaxError e;
    e.position = where;
    e.custom_message = std::string(kOutOfMemoryMessage);  // short enough not to allocate
    return std::unexpected(std::move(e));
  }
}

std::expected<MatchTree, SyntaxError> parse(Rule start, std::string_view text) {
  return parse(start, text, nullptr);
}

bool is_reserved_word(std::string_view text) {
  // Only ASCII letters can spell one; anything else needs no parse.
  if (text.empty() || text.size() > 16) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  auto word = parse(Rule::reserved_word, text);
  return word.has_value() && !word->empty() && word->root().end() == text.size();
}

}  // namespace kestravel
