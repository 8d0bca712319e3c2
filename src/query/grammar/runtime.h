// The matching runtime under the generated rule routines (rules_gen.cpp):
// match state, terminals, the implicit skip, look-ahead, and rule entry and
// exit with node recording and attempt tracking. Internal to the grammar
// library; the public entry is parser.h.
#pragma once
#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "query/grammar/letter_table.h"
#include "query/grammar/parser.h"
#include "query/grammar/stack_guard.h"

namespace kestravel::grammar_detail {

enum class Look : std::uint8_t { None, Positive, Negative };

// Why a parse was cut short.
enum class Abort : std::uint8_t { None, CallLimit, DepthLimit, NestingLimit, StackLimit, Stopped };

struct Mark {
  std::uint32_t pos;
  std::uint32_t nodes;
};

struct LookSave {
  std::uint32_t pos;
  std::uint32_t nodes;
  Look look;
};

// What a rule call notes on entry for node recording and attempt tracking.
// `attempts` is the number of attempt items at its start position (see
// State), or 0 if that is not the farthest position.
struct Frame {
  std::uint32_t pos;
  std::uint32_t node;
  std::uint32_t attempts;
  bool make;
};

// A set of rule numbers, one bit each.
struct RuleSet {
  std::uint64_t w[4] = {0, 0, 0, 0};
  void add(std::uint8_t r) { w[r >> 6] |= std::uint64_t{1} << (r & 63); }
  void merge(const RuleSet& o) {
    for (int i = 0; i < 4; ++i) w[i] |= o.w[i];
  }
};

// The attempt records that a memoised call added, as its replay adds them
// again: the rules expected and unexpected, and how many records they were
// (capped at 2: only "exactly one" matters, see State::track).
struct AttemptSets {
  RuleSet pos, neg;
};

// One item of the attempt records at the farthest position: one record of a
// rule (expected, or unexpected under a negative look-ahead), or all the
// records that one memo replay added (`sets` indexes State::memo_sets).
struct AttemptItem {
  std::uint32_t sets;   // for Replay
  std::uint8_t rule;    // for Pos and Neg
  std::uint8_t kind;    // Pos, Neg or Replay
  std::uint8_t count;   // records it stands for, capped at 2
  static constexpr std::uint8_t Pos = 0, Neg = 1, Replay = 2;
};

// What an atomic rule call notes on entry: nothing is recorded inside it, so
// only its start and its node matter.
struct AtomicFrame {
  std::uint32_t pos;
  std::uint32_t node;
  bool make;
};

inline unsigned char fold_upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

#define KESTRAVEL_HOT [[gnu::always_inline]] inline

// Decodes the character at `p`: its code point and its length in bytes. A
// byte that does not start a well-formed UTF-8 sequence counts as a
// character of its own, with a code point no class contains.
inline std::uint32_t decode(const unsigned char* s, std::uint32_t n, std::uint32_t p,
                            std::uint32_t* len) {
  unsigned char c = s[p];
  if (c < 0x80) {
    *len = 1;
    return c;
  }
  std::uint32_t need, cp;
  if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
    need = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    need = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
  } else {
    *len = 1;
    return 0x110000;
  }
  if (n - p <= need) {  // the text ends inside the sequence
    *len = 1;
    return 0x110000;
  }
  for (std::uint32_t i = 1; i <= need; ++i) {
    unsigned char d = s[p + i];
    if ((d & 0xC0) != 0x80) {
      *len = 1;
      return 0x110000;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((need == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (need == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
    *len = 1;
    return 0x110000;
  }
  *len = need + 1;
  return cp;
}

// The recorded nodes: a growable array that is only ever appended to and cut
// back, kept simpler than std::vector for the hot path.
//
// While a parse runs, the nodes are items of a sequence in pre-order whose
// `next` is relative: the number of items the node's subtree takes in the
// sequence (itself included). An item may also stand for the whole node
// sequence of a remembered rule call (kSharedNodes: `start` is the memo
// entry, see State::memo), so that a call replayed from the memo adds one
// item, not a copy of its nodes. The match tree is made from the sequence
// at the end, each shared sequence written out where it stands
// (State::match_nodes).
inline constexpr Rule kSharedNodes = static_cast<Rule>(0xFF);
static_assert(kRuleCount < 0xFF);

//
// The room made at the start follows the text's length up to a bound: a long
// text made of few nodes (a long string literal is one) must not cost a pass
// over room in proportion to it before the parse even starts, a pass that
// could not hear the caller's stop. Past the bound the array grows by
// doubling, in proportion to the nodes made (which the parse counts as its
// work), and its room is never written before a node goes in.
class NodeBuffer {
 public:
  // Nodes room is made for at the start, at most.
  static constexpr std::size_t kMaxInitialRoom = std::size_t{1} << 16;

  explicit NodeBuffer(std::size_t expected)
      : capacity_(std::clamp<std::size_t>(expected, 16, kMaxInitialRoom)),
        data_(std::make_unique_for_overwrite<MatchNode[]>(capacity_)) {}
  std::uint32_t size() const { return size_; }
  KESTRAVEL_HOT void push_back(const MatchNode& n) {
    if (size_ == capacity_) grow();
    data_[size_++] = n;
  }
  void resize(std::uint32_t n) {
    if (n < size_) size_ = n;
  }
  MatchNode& operator[](std::uint32_t i) { return data_[i]; }
  const MatchNode* data() const { return data_.get(); }

 private:
  [[gnu::noinline]] void grow() {
    const std::size_t capacity = capacity_ * 2;
    std::unique_ptr<MatchNode[]> data = std::make_unique_for_overwrite<MatchNode[]>(capacity);
    std::copy_n(data_.get(), size_, data.get());
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::size_t capacity_;
  std::unique_ptr<MatchNode[]> data_;
  std::uint32_t size_ = 0;
};

class State {
 public:
  State(std::string_view text, std::uint64_t call_limit, std::uint32_t depth_limit,
        const ParseLimits& limits = {})
      : s(reinterpret_cast<const unsigned char*>(text.data())),
        n(static_cast<std::uint32_t>(text.size())),
        call_limit_(call_limit),
        depth_limit_(depth_limit),
        nesting_limits_(limits.nesting),
        stack_floor_(stack_floor().floor),
        stop_(limits.stop ? &limits.stop : nullptr),
        next_ask_(stop_ != nullptr ? kParseStopWork : UINT64_MAX),
        nodes(64 + text.size() * 2) {}

  const unsigned char* s;
  std::uint32_t n;
  std::uint32_t pos = 0;
  bool atomic = false;
  Look look = Look::None;

  // Attempt records: the rules tried at the farthest position reached
  // (attempt_pos) that failed there (or, under a negative look-ahead,
  // succeeded). Logically a sequence of records; it is kept as a sequence of
  // items, each one record or the whole run of records one memo replay
  // added, so a replay costs one item however many records it stands for.
  // The error lists are the set of rules in it.
  std::uint32_t attempt_pos = 0;
  std::vector<AttemptItem> attempts;  // its capacity: about the most held at once

  Abort abort = Abort::None;
  std::uint32_t abort_pos = 0;
  // Rule calls made plus memo replays: the work the call budget limits.
  std::uint64_t calls = 0;
  std::uint64_t replays = 0;
  // Units of work counted for the caller's stop (step): rule calls, memo
  // replays, rounds of repetitions, skipped characters, tree nodes made.
  std::uint64_t work = 0;

 private:
  std::uint64_t call_limit_;
  std::uint32_t depth_limit_;
  std::uint32_t depth_ = 0;
 public:
  // Rule calls open when the stack ran low (Abort::StackLimit).
  std::uint32_t abort_depth = 0;

 private:
  std::array<std::uint32_t, kNestingGroups> nesting_limits_;
  std::array<std::uint32_t, kNestingGroups> nesting_{};
  // The calling thread's stack floor (stack_guard.h): a rule call whose
  // frame lies below it stops the parse.
  std::uintptr_t stack_floor_;
  // The caller's stop (ParseLimits::stop; nullptr: none), asked once `work`
  // reaches next_ask_.
  const std::function<bool()>* stop_;
  std::uint64_t next_ask_;
  // Bytes of a linear pass not yet counted (scanned).
  std::size_t scan_bytes_ = 0;

 public:
  // The nesting group whose bound stopped the parse (Abort::NestingLimit).
  std::size_t nesting_group = 0;
  NodeBuffer nodes;  // recorded nodes, pre-order

  // Remembered outcomes of rule calls (see memo_call). `sets` indexes
  // memo_sets when the call added attempt records (attempt_count > 0).
  // The nodes of a successful call move out of `nodes` into memo_nodes
  // (node_begin, node_count) as soon as the call returns, and one item that
  // stands for them takes their place; nested calls' nodes are so moved
  // once each, into the entry of the innermost remembered call that made
  // them, and an enclosing entry holds one item for them. The memo keeps
  // nodes in proportion to the parse's work, never a copy per enclosing
  // remembered call or per replay.
  struct MemoEntry {
    std::uint32_t pos, end, attempt_pos;
    std::uint32_t node_begin, node_count;
    std::uint32_t sets;
    std::uint8_t attempt_count;  // records added, capped at 2
    std::uint8_t rule;
    bool ok;
  };
  std::vector<MemoEntry> memo;
  std::vector<std::uint32_t> memo_slots;  // open addressing: entry index + 1
  std::vector<MatchNode> memo_nodes;
  std::vector<AttemptSets> memo_sets;

  // Cuts the recorded nodes back to `size`.
  void cut_nodes(std::uint32_t size) { nodes.resize(size); }

  // Adds the nodes of memo entry `e` (a replay): one item standing for
  // them, or the one node itself.
  void add_memo_nodes(std::uint32_t e) {
    const MemoEntry& entry = memo[e];
    if (entry.node_count == 0) return;
    if (entry.node_count == 1) {
      nodes.push_back(memo_nodes[entry.node_begin]);
    } else {
      nodes.push_back({e, 0, 1, kSharedNodes});
    }
  }
  // Moves the nodes from `from` on into memo entry `e` (not yet in `memo`,
  // it will be entry memo.size()) and puts one item for them in their place.
  void keep_memo_nodes(MemoEntry& e, std::uint32_t from) {
    e.node_begin = static_cast<std::uint32_t>(memo_nodes.size());
    e.node_count = nodes.size() - from;
    if (e.node_count == 0) return;
    memo_nodes.insert(memo_nodes.end(), nodes.data() + from, nodes.data() + nodes.size());
    if (e.node_count > 1) {
      nodes.resize(from);
      nodes.push_back({static_cast<std::uint32_t>(memo.size()), 0, 1, kSharedNodes});
    }
  }
  // The match tree's nodes: the recorded sequence with every item that
  // stands for a remembered call's nodes written out, `next` made absolute.
  // Each node written is a step: false (and `out` unfinished) when the stop
  // said so.
  bool match_nodes(std::vector<MatchNode>& out);

  // Counts a memo replay as a call; false (and the parse aborted) past the
  // call budget or when the stop said so.
  bool count_replay() {
    ++replays;
    if (++calls > call_limit_) {
      abort = Abort::CallLimit;
      return false;
    }
    return step();
  }

  // Counts `units` of work; once kParseStopWork units have passed since the
  // last question, asks the caller's stop. False once it said yes: the
  // parse is aborted (Abort::Stopped) and every later step, rule call and
  // repetition fails at once, so the parse unwinds without more work.
  KESTRAVEL_HOT bool step(std::uint64_t units = 1) {
    work += units;
    if (work < next_ask_) return true;
    return ask_stop();
  }

  // Counts a linear pass over `bytes` of the text (kTextScanBytesPerStep
  // bytes a unit), as step() counts; false once the stop said yes.
  bool scanned(std::size_t bytes) {
    scan_bytes_ += bytes;
    const std::uint64_t units = scan_bytes_ / kTextScanBytesPerStep;
    scan_bytes_ %= kTextScanBytesPerStep;
    return step(units);
  }

  // Records that a memo replay added: one item standing for them all.
  void replay_attempts(std::uint32_t sets, std::uint8_t count) {
    push_attempt({sets, 0, AttemptItem::Replay, count});
  }
  // Records (count, capped at 2) and rule sets of the items from `from` on.
  std::uint8_t collect_attempts(std::uint32_t from, AttemptSets& out) const {
    std::uint32_t count = 0;
    for (std::size_t i = from; i < attempts.size(); ++i) {
      const AttemptItem& a = attempts[i];
      count += a.count;
      if (a.kind == AttemptItem::Pos)
        out.pos.add(a.rule);
      else if (a.kind == AttemptItem::Neg)
        out.neg.add(a.rule);
      else {
        out.pos.merge(memo_sets[a.sets].pos);
        out.neg.merge(memo_sets[a.sets].neg);
      }
      if (count > 2) count = 2;
    }
    return static_cast<std::uint8_t>(count);
  }

  Mark mark() const { return {pos, nodes.size()}; }
  void reset(Mark m) {
    pos = m.pos;
    cut_nodes(m.nodes);
  }

  // ---- terminals ----
  bool ch(unsigned char c) {
    if (pos < n && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool lit(const char* l, std::uint32_t len) {
    if (n - pos >= len && std::memcmp(s + pos, l, len) == 0) {
      pos += len;
      return true;
    }
    return false;
  }
  // `upper` holds the literal in upper case; only A-Z and a-z fold together.
  bool ilit(const char* upper, std::uint32_t len) {
    if (n - pos < len) return false;
    for (std::uint32_t i = 0; i < len; ++i) {
      unsigned char c = s[pos + i];
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
      unsigned char u = static_cast<unsigned char>(upper[i]);
      if (c != u) return false;
    }
    pos += len;
    return true;
  }
  bool range(std::uint32_t lo, std::uint32_t hi) {
    if (pos >= n) return false;
    std::uint32_t len;
    std::uint32_t cp = decode(s, n, pos, &len);
    if (cp < lo || cp > hi) return false;
    pos += len;
    return true;
  }
  bool any() {
    if (pos >= n) return false;
    std::uint32_t len;
    decode(s, n, pos, &len);
    pos += len;
    return true;
  }
  bool letter() {
    if (pos >= n) return false;
    std::uint32_t len;
    std::uint32_t cp = decode(s, n, pos, &len);
    if (!is_letter(cp)) return false;
    pos += len;
    return true;
  }

  // ---- implicit skip: white space and comments, outside atomic matching ----
  void skip() {
    if (atomic) return;
    for (;;) {
      std::uint32_t w = whitespace_len(pos);
      if (w == 0) w = comment_len(pos);
      if (w == 0) return;
      pos += w;
      if (!step(w)) return;
    }
  }
  // Length of the white-space character at `p`, or 0.
  std::uint32_t whitespace_len(std::uint32_t p) const {
    if (p >= n) return 0;
    unsigned char c = s[p];
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20)) return 1;
    if (c < 0xC2) return 0;
    std::uint32_t len;
    std::uint32_t cp = decode(s, n, p, &len);
    switch (cp) {
      case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F:
      case 0x205F: case 0x3000: case 0xFEFF:
        return len;
      default:
        return cp >= 0x2000 && cp <= 0x200A ? len : 0;
    }
  }
  // Length of the comment at `p`, or 0: a block comment up to the first
  // "*/", or a line comment with its line end ("\n", "\r\n" or the end).
  std::uint32_t comment_len(std::uint32_t p) const {
    if (n - p < 2 || s[p] != '/') return 0;
    if (s[p + 1] == '*') {
      for (std::uint32_t i = p + 2; i + 1 < n; ++i)
        if (s[i] == '*' && s[i + 1] == '/') return i + 2 - p;
      return 0;
    }
    if (s[p + 1] == '/') {
      std::uint32_t i = p + 2;
      while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
      if (i < n && s[i] == '\r') ++i;
      if (i == n) return i - p;
      if (s[i] == '\n') return i + 1 - p;
      return 0;
    }
    return 0;
  }

  // ---- look-ahead ----
  LookSave look_begin(bool positive) {
    LookSave save{pos, nodes.size(), look};
    if (positive)
      look = look == Look::Negative ? Look::Negative : Look::Positive;
    else
      look = look == Look::Negative ? Look::Positive : Look::Negative;
    return save;
  }
  void look_end(const LookSave& save) {
    pos = save.pos;
    cut_nodes(save.nodes);
    look = save.look;
  }

  // ---- rule entry and exit ----
  KESTRAVEL_HOT bool enter(Frame& f) {
    if (abort != Abort::None) return false;
    if (++calls > call_limit_) {
      abort = Abort::CallLimit;
      return false;
    }
    if (!step()) return false;
    if (depth_ >= depth_limit_) {
      abort = Abort::DepthLimit;
      abort_pos = pos;
      return false;
    }
    if (frame_address() < stack_floor_) {
      abort = Abort::StackLimit;
      abort_pos = pos;
      abort_depth = depth_;
      return false;
    }
    ++depth_;
    f.pos = pos;
    f.node = nodes.size();
    f.attempts = pos == attempt_pos ? static_cast<std::uint32_t>(attempts.size()) : 0;
    f.make = look == Look::None && !atomic;
    if (f.make) nodes.push_back({pos, 0, 0, Rule::EOI});
    return true;
  }

  KESTRAVEL_HOT bool leave(std::uint8_t rule, const Frame& f, bool ok) {
    --depth_;
    if (abort != Abort::None) ok = false;
    if (ok) {
      if (look == Look::Negative) track(rule, f);
      if (f.make) {
        MatchNode& t = nodes[f.node];
        t.end = pos;
        t.next = nodes.size() - f.node;
        t.rule = static_cast<Rule>(rule);
      }
      return true;
    }
    if (look != Look::Negative && abort == Abort::None) track(rule, f);
    pos = f.pos;
    cut_nodes(f.node);
    return false;
  }

  // A call of a rule of nesting group `g` opens a level once it has matched
  // its opening (keyword and bracket): false, and the parse aborted, when
  // that is more levels of the group at once than the limits allow;
  // nest_out() when a call that opened one returns.
  bool nest_in(std::size_t g) {
    if (nesting_[g] >= nesting_limits_[g]) {
      abort = Abort::NestingLimit;
      abort_pos = pos;
      nesting_group = g;
      return false;
    }
    ++nesting_[g];
    return true;
  }
  void nest_out(std::size_t g) { --nesting_[g]; }

  // Atomic rules: the calls inside are never recorded, so a failed call (or
  // a successful one under a negative look-ahead) is recorded on its own.
  KESTRAVEL_HOT bool enter_atomic(AtomicFrame& f) {
    if (abort != Abort::None) return false;
    if (++calls > call_limit_) {
      abort = Abort::CallLimit;
      return false;
    }
    if (!step()) return false;
    f.pos = pos;
    f.node = nodes.size();
    f.make = look == Look::None && !atomic;
    if (f.make) nodes.push_back({pos, 0, 0, Rule::EOI});
    return true;
  }
  KESTRAVEL_HOT bool leave_atomic(std::uint8_t rule, const AtomicFrame& f, bool ok) {
    if (abort != Abort::None) ok = false;
    if (ok) {
      if (look == Look::Negative && !atomic) record(rule, f.pos);
      if (f.make) {
        MatchNode& t = nodes[f.node];
        t.end = pos;
        t.next = nodes.size() - f.node;
        t.rule = static_cast<Rule>(rule);
      }
      return true;
    }
    if (look != Look::Negative && !atomic && abort == Abort::None) record(rule, f.pos);
    pos = f.pos;
    cut_nodes(f.node);
    return false;
  }
  // An atomic rule that fails before consuming anything.
  bool fail_atomic(std::uint8_t rule) {
    if (abort == Abort::None && look != Look::Negative && !atomic) record(rule, pos);
    return false;
  }

 private:
  // step()'s question to the stop (and its answer once it said yes).
  [[gnu::noinline]] bool ask_stop() {
    if (abort == Abort::Stopped) return false;
    next_ask_ = work + kParseStopWork;
    if (!(*stop_)()) return true;
    abort = Abort::Stopped;
    abort_pos = pos;
    next_ask_ = 0;
    return false;
  }

  KESTRAVEL_HOT void push_attempt(const AttemptItem& a) { attempts.push_back(a); }
  void push_record(std::uint8_t rule) {
    push_attempt({0, rule, look == Look::Negative ? AttemptItem::Neg : AttemptItem::Pos, 1});
  }

  void record(std::uint8_t rule, std::uint32_t p) {
    if (p < attempt_pos) return;
    if (p > attempt_pos) {
      attempts.clear();
      attempt_pos = p;
    }
    push_record(rule);
  }

  // Records a failed call (or, under a negative look-ahead, a successful
  // one) that started at f.pos, keeping only the calls that started at the
  // farthest position reached.
  void track(std::uint8_t rule, const Frame& f) {
    if (atomic) return;
    const std::uint32_t p = f.pos;
    if (p == attempt_pos) {
      // A single inner record at the same position stands for this call;
      // otherwise this call replaces the records made inside it.
      // Inner calls only cut the items back to their own starts.
      assert(attempts.size() >= f.attempts);
      if (attempts.size() == f.attempts + std::size_t{1} && attempts.back().count == 1) return;
      if (attempts.size() > f.attempts) attempts.resize(f.attempts);
    } else if (p > attempt_pos) {
      attempts.clear();
      attempt_pos = p;
    } else {
      return;
    }
    push_record(rule);
  }
};

using RuleFn = bool (*)(State&);

// Calls `fn` (the routine of `rule`) at the current position, or replays the
// outcome of an earlier call of the same rule at the same position: its end,
// its nodes, and the attempt records that running it again would add.
bool memo_call(State& s, std::uint8_t rule, RuleFn fn);
extern const RuleFn kRuleEntry[];
extern const std::string_view kRuleNames[];

}  // namespace kestravel::grammar_detail
