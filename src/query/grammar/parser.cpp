// Parse entry, match-tree access and syntax-error rendering.
#include "query/grammar/parser.h"

#include <algorithm>
#include <limits>

#include "query/grammar/runtime.h"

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

// Fills line, column and shown line for the error at `pos`.
void locate(std::string_view text, std::size_t pos, SyntaxError& e) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto n = static_cast<std::uint32_t>(text.size());
  e.position = pos;
  std::size_t line = 1, col = 1, line_start = 0;
  for (std::uint32_t i = 0; i < pos;) {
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
    if (text[i] == '\n') {
      line_end = i + 1;
      break;
    }
  }
  std::string_view shown = text.substr(line_start, line_end - line_start);
  const bool at_break = pos < text.size() && (text[pos] == '\n' || text[pos] == '\r');
  e.shown_line.clear();
  for (char c : shown) {
    if (c == '\r' || c == '\n') {
      if (at_break) e.shown_line += c == '\r' ? "\u240D" : "\u240A";
    } else {
      e.shown_line += c;
    }
  }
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
    for (std::size_t k = 1; k < column && i < n; ++k) {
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

std::expected<MatchTree, SyntaxError> parse(Rule start, std::string_view text) {
  using namespace grammar_detail;
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    SyntaxError e;
    e.custom_message = std::string(kCallLimitMessage);
    return std::unexpected(std::move(e));
  }
  State st(text, call_budget(text.size()), kMaxRuleDepth);
  const auto idx = static_cast<std::size_t>(start);
  const bool ok = idx < kRuleCount && kRuleEntry[idx](st);
  if (st.abort != Abort::None) {
    SyntaxError e;
    locate(text, st.abort == Abort::DepthLimit ? st.abort_pos : st.attempt_pos, e);
    e.custom_message =
        std::string(st.abort == Abort::DepthLimit ? kDepthLimitMessage : kCallLimitMessage);
    return std::unexpected(std::move(e));
  }
  if (ok) return MatchTree(text, std::move(st.nodes));
  SyntaxError e;
  locate(text, st.attempt_pos, e);
  auto to_rules = [](std::vector<std::uint8_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    std::vector<Rule> r;
    r.reserve(v.size());
    for (auto x : v) r.push_back(static_cast<Rule>(x));
    return r;
  };
  e.expected = to_rules(st.pos_attempts);
  e.unexpected = to_rules(st.neg_attempts);
  return std::unexpected(std::move(e));
}

}  // namespace kestravel
