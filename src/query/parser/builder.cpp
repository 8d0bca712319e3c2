// The builders: walk the grammar's match tree of one statement and fill its
// ParsedQuery. Each builder takes the match of its rule and returns its
// record or the first ParseError met; the first error ends the statement.
#include <algorithm>
#include <cassert>
#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "query/grammar/parser.h"
#include "query/grammar/stack_guard.h"
#include "query/parser/literals.h"
#include "query/parser/parse_query.h"
#include "query/parser/row_count.h"

namespace kestravel {

namespace {

using R = Rule;
// A builder's record, or the ParseError that ended it. Both aliases fail with the same error type,
// so a failed Status can leave a function that returns a Result and the other way round: KV_TRY
// and KV_CHECK move the error into std::unexpected, which converts to either.
template <typename T>
using Result = std::expected<T, ParseError>;
using Status = std::expected<void, ParseError>;

// Two steps are needed because ## pastes its operands unexpanded. KV_CAT first turns __LINE__ into
// a number, say 318, and KV_CAT2 then pastes kv_r_318. Pasted in one step, each KV_TRY would
// declare the same kv_r___LINE__, and two in one scope would clash.
#define KV_CAT2(a, b) a##b
#define KV_CAT(a, b) KV_CAT2(a, b)
// Evaluates `expr` (a Result); on error returns it, else binds the value.
#define KV_TRY(decl, expr)                                                        \
  auto KV_CAT(kv_r_, __LINE__) = (expr);                                          \
  if (!KV_CAT(kv_r_, __LINE__)) return std::unexpected(std::move(KV_CAT(kv_r_, __LINE__).error())); \
  decl = std::move(*KV_CAT(kv_r_, __LINE__))
// The do/while makes this a single statement, so it may stand unbraced after an if or a for, as in
// query_clauses. KV_TRY cannot do the same, because the name it declares must outlive it: it
// expands to three statements, needs braces in a branch or case label, and may appear once per
// line of a scope.
#define KV_CHECK(expr)                                              \
  do {                                                              \
    auto kv_s_ = (expr);                                            \
    if (!kv_s_) return std::unexpected(std::move(kv_s_.error()));   \
  } while (0)

ParseError semantic(std::string message) { return ParseError::semantic(std::move(message)); }

// The builder's work (a node of the match tree looked at, an expression
// built, a character of a string literal decoded), counted for the
// statement's stop as the grammar counts its own: asked once every
// kParseStopWork units; once it said yes every count fails.
class WorkCount {
 public:
  // The stop function is held by reference and must outlive the count. An empty one puts the
  // threshold at the largest uint64_t, which keeps add from reaching ask, where calling an empty
  // std::function would throw.
  explicit WorkCount(const std::function<bool()>& stop)
      : stop_(stop), next_ask_(stop ? kParseStopWork : std::numeric_limits<uint64_t>::max()) {}

  // Costs one addition and one comparison until the threshold is reached. A caller may add many
  // units at once, as string_literal does with bytes; an addition that jumps over several
  // intervals still asks once.
  Status add(uint64_t units = 1) {
    work_ += units;
    if (work_ < next_ask_) return {};
    return ask();
  }

 private:
  // Out of line: the builder's recursive functions count their work, and
  // their frames stay as small as the count's.
  [[gnu::noinline]] Status ask() {
    // Counted from the work done so far and not from the old threshold. With an interval of N and
    // work that jumped to 2.5 N, the next question comes at 3.5 N.
    next_ask_ = work_ + kParseStopWork;
    // A yes is kept and stop_ is not called again, so a function that later changes its mind
    // cannot bring the statement back to life.
    if (!stopped_) stopped_ = stop_();
    if (!stopped_) return {};
    // With the threshold at 0 each later add comes back to this function and fails, even if a
    // caller went on after the first error.
    next_ask_ = 0;
    return std::unexpected(ParseError::stopped_reading());
  }

  const std::function<bool()>& stop_;
  uint64_t work_ = 0;
  // The value of work_ from which add asks again; 0 once the statement has been stopped.
  uint64_t next_ask_;
  bool stopped_ = false;
};

// The integer literal that an operand's non-arithmetic expression consists
// of, written bare (no parentheses, no property lookup, index or label
// after it); none for any other operand.
std::optional<MatchRef> bare_integer_literal(MatchRef body) {
  // More than one child means that something is applied to the atom, as in -5.a or -xs[0]. There
  // the minus belongs to the whole operand and not to the digits, so unary has to build the
  // operand first.
  if (body.child_count() != 1 || body.child_at(0).rule() != R::atom) return std::nullopt;
  auto literal = body.child_at(0).child(R::literal);
  if (!literal) return std::nullopt;
  // Strings, lists and the other kinds of literal end here. A float gets one step further and has
  // no integer_literal below its number, so -1.5 gives none as well and is negated by unary after
  // it is built.
  auto number = literal->child(R::number_literal);
  if (!number) return std::nullopt;
  return number->child(R::integer_literal);
}
ParseError unsupported(std::string message) { return ParseError::unsupported(std::move(message)); }

// Strips a fixed set of ASCII white space, independent of the locale. The result is a view into
// the argument and is valid only as long as that text is.
std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The name that a name rule matched (variable, symbolic_name, schema_name,
// property_key_name, procedure_result_field): a back-quoted name without
// its backticks, each doubled backtick inside made single; any other name
// as written. Every name of the tree comes through here, so that `x` and x
// are one name to every later stage.
std::string name_text(std::string_view written) {
  // The quotes are looked for at the very ends, so white space around the match has to go first.
  written = trim(written);
  // The size test keeps a lone backtick from being taken for the opening and the closing quote at
  // once, and keeps the subtraction in the reserve below from wrapping round.
  if (written.size() < 2 || written.front() != '`' || written.back() != '`') return std::string(written);
  std::string out;
  out.reserve(written.size() - 2);
  // Walks between the outer quotes. In `a``b` index 1 gives a, index 2 gives a backtick and skips
  // its twin at 3, index 4 gives b, and the closing quote at 5 is left out: the name is a, one
  // backtick, b.
  for (size_t i = 1; i + 1 < written.size(); ++i) {
    out += written[i];
    // The grammar admits a backtick inside only doubled.
    if (written[i] == '`') ++i;
  }
  return out;
}
std::string name_of(MatchRef name) { return name_text(name.text()); }
// The name of a parameter match ($name, $`a name` or $0), without the "$".
std::string parameter_name(MatchRef parameter) {
  std::string_view text = trim(parameter.text());
  // Checked in debug builds only. The substr below drops the first character whatever it is, so
  // this function must be given a parameter match and no other.
  assert(!text.empty() && text.front() == '$');
  // What follows the sign obeys the same quoting as any other name: $`a b` gives a b, and $0 gives
  // 0.
  return name_text(text.substr(1));
}

// Text between two matches holds only punctuation, white space and
// comments. Returns the punctuation with comments removed (white space is
// kept; callers only look for operator characters).
std::string strip_comments(std::string_view gap) {
  std::string out;
  size_t i = 0;
  while (i < gap.size()) {
    if (gap[i] == '/' && i + 1 < gap.size() && gap[i + 1] == '*') {
      size_t close = gap.find("*/", i + 2);
      // An unclosed comment swallows the rest of the gap; what was collected before it is
      // returned.
      if (close == std::string_view::npos) break;
      i = close + 2;
      // The space keeps the characters on both sides apart. Without it a dot, a comment and
      // another dot would join into "..", which range_literal and list_operator take for a range.
      out += ' ';
      continue;
    }
    if (gap[i] == '/' && i + 1 < gap.size() && gap[i + 1] == '/') {
      size_t nl = gap.find_first_of("\r\n", i + 2);
      if (nl == std::string_view::npos) break;
      // Stops on the line break and not behind it, so the break is copied as white space and
      // separates the two sides as the space does for a block comment.
      i = nl;
      continue;
    }
    // A slash that opens no comment also ends up here. It must survive, since multiply_divide
    // recognises a division by it.
    out += gap[i];
    ++i;
  }
  return out;
}

// With no left side the right one is returned bare, so a single condition gets no AND node around
// it.
Expression and_of(std::optional<Expression> left, Expression right) {
  if (!left) return right;
  return Expression::binary(std::move(*left), BinaryOperator::And, std::move(right));
}

// Conditions pile up on the left: adding A, B and C in turn leaves (A AND B) AND C. The slot is
// moved from and assigned again in the same statement, so it does not stay in its moved-from
// state.
void add_condition(std::optional<Expression>& slot, Expression condition) {
  slot = and_of(std::move(slot), std::move(condition));
}


// The property block of a node or relationship pattern, divided by what is known at parse time:
// constant entries, entries still to be evaluated, and a parameter standing for the whole map.
// literals is present, though maybe empty, once a map was written, which tells {} from no block at
// all.
struct PatternProperties {
  std::optional<PropertyMap> literals;
  PropertyExpressions expressions;
  ExprBox parameter;
};

// A list and not a map, so that repeated keys reach the caller, who decides what they mean. {a: 1,
// a: 2} arrives as two entries; map_expression and pattern_properties let the later constant
// replace the earlier one.
struct MapEntries {
  std::vector<std::pair<std::string, Expression>> entries;  // in written order
};


// Subqueries nested past kMaxSubqueryDepth (the grammar stops there
// already, see parse_query; the builder checks again), or FOREACH bodies.
ParseError subquery_too_deep() {
  // Shared by the three builders that open a level and by parse_query, which reports the grammar's
  // own stop with it, so the message is the same at whichever stage the bound is passed.
  return semantic("Subqueries nested too deeply (more than " + std::to_string(kMaxSubqueryDepth) + " levels)");
}

// Used both when the grammar stops at the bound and when expression measures the finished tree. A
// depth equal to the bound is still accepted, hence "more than".
ParseError expression_too_deep() {
  return semantic("Expression nested too deeply (more than " + std::to_string(kMaxExpressionDepth) + " levels)");
}

// Recursive descent over one match tree. The members hold only what all levels share: the source
// text, the work count, the stack bound and the nesting counters. Records travel by return value
// or through out-parameters. Operators are often not nodes of the tree, so several builders read
// them from the text between two matches, using the matches' offsets.
class Builder {
  // The builders recur once per nesting level of the text (expressions,
  // subqueries). They stay out of line so that each keeps a frame of its
  // own size: inlined into one another their frames add up, and deeply
  // nested statements would not fit the stack.
 public:
  // The text must be the one the tree was parsed from, since offsets of matches index into it, and
  // both it and the work count have to outlive the builder.
  Builder(std::string_view text, WorkCount& work) : text_(text), work_(work) {}

  // Fills q in place. After an error q may hold part of the statement, so the caller has to drop
  // it, as parse_query does by returning the error alone.
  [[gnu::noinline]] Status statement(MatchRef top, ParsedQuery& q);
  // Recurs through call_subquery and exists_subquery, each of which passes a separate ParsedQuery
  // for the inner query.
  [[gnu::noinline]] Status regular_query(MatchRef m, ParsedQuery& q);

 private:
  std::string_view text_;
  WorkCount& work_;
  // Worked out once when the builder is made; stack_room afterwards only asks whether it has been
  // reached.
  StackFloor stack_ = stack_floor();
  // How many calls of expression are active. It is back at 0 when the outermost one has finished
  // its operands, which is how that call knows to run the checks on the whole tree.
  int expression_nesting_ = 0;
  // Shared by CALL and EXISTS subqueries: a CALL inside an EXISTS inside a CALL is three levels.
  // FOREACH bodies have the counter below, held separately to the same bound.
  size_t subquery_depth_ = 0;
  size_t foreach_depth_ = 0;

  // Counts one level of subquery nesting while it lives.
  struct SubqueryLevel {
    // The counter is held by reference and lowered in the destructor, so the early returns hidden
    // in KV_TRY and KV_CHECK restore it too. The constructor counts before too_deep is asked: with
    // a bound of 3 the fourth level sees 4 and is refused. A copy of this object would lower the
    // counter a second time.
    size_t& depth;
    explicit SubqueryLevel(size_t& d) : depth(++d) {}
    ~SubqueryLevel() { --depth; }
    bool too_deep() const { return depth > kMaxSubqueryDepth; }
  };

  // Refuses a level more once the thread's stack runs low.
  Status stack_room() const {
    // The fixed bounds limit levels, not bytes. This test covers the case where the levels so far,
    // all of them permitted, have nevertheless used up the stack at hand.
    if (!stack_.reached()) return {};
    // The number passed on is the sum of all three counters, that is, the levels open at this
    // moment whatever their kind.
    return std::unexpected(semantic(stack_refusal(
        "syntax-tree builder", static_cast<size_t>(expression_nesting_) + subquery_depth_ + foreach_depth_)));
  }

  // Offsets count bytes; from is included and to is not. Touching or reversed ends give an empty
  // view, which also guards the unsigned subtraction: with to below from it would wrap round to a
  // huge length.
  std::string_view gap(uint32_t from, uint32_t to) const {
    if (to <= from) return {};
    return text_.substr(from, to - from);
  }

  // Statements and queries.
  [[gnu::noinline]] Status create_index(MatchRef m, ParsedQuery& q);
  [[gnu::noinline]] Status drop_index(MatchRef m, ParsedQuery& q);
  [[gnu::noinline]] Status create_constraint(MatchRef m, ParsedQuery& q);
  [[gnu::noinline]] Status create_vector_index(MatchRef m, ParsedQuery& q);
  [[gnu::noinline]] Result<CallClause> standalone_call(MatchRef m);
  [[gnu::noinline]] Result<CallClause> in_query_call(MatchRef m);
  [[gnu::noinline]] Status procedure_invocation(MatchRef m, CallClause& call);
  // The WHERE leaves through an out-parameter because it belongs to the call as a whole and not to
  // one of the items.
  [[gnu::noinline]] Result<std::vector<YieldItem>> yield_items(MatchRef m, std::optional<Expression>& where);
  std::string dotted_name(MatchRef name_match, R last_rule);
  [[gnu::noinline]] Status single_query(MatchRef m, ParsedQuery& q);
  [[gnu::noinline]] Status query_clauses(MatchRef m, std::vector<Clause>& out);
  [[gnu::noinline]] Status updating_clause(MatchRef u, std::vector<Clause>& out);
  [[gnu::noinline]] Result<ForeachClause> foreach_clause(MatchRef m);
  [[gnu::noinline]] Result<SubqueryClause> call_subquery(MatchRef m);
  // Takes the part that WithClause and ReturnClause have in common, so both clauses are filled by
  // the same code.
  [[gnu::noinline]] Status projection_body(MatchRef m, Projection& p);
  [[gnu::noinline]] Status projection_items(MatchRef m, Projection& p);
  [[gnu::noinline]] Result<WithClause> with_clause(MatchRef m);

  // Clauses.
  [[gnu::noinline]] Result<MatchClause> match_clause(MatchRef m);
  [[gnu::noinline]] Result<SearchClause> search_clause(MatchRef m);
  [[gnu::noinline]] Result<Expression> where(MatchRef m);
  [[gnu::noinline]] Result<UnwindClause> unwind(MatchRef m);
  [[gnu::noinline]] Result<Pattern> create(MatchRef m);
  [[gnu::noinline]] Result<MergeClause> merge(MatchRef m);
  [[gnu::noinline]] Result<std::vector<SetItem>> set_items(MatchRef m);
  [[gnu::noinline]] Result<DeleteClause> delete_clause(MatchRef m);
  [[gnu::noinline]] Result<std::vector<RemoveItem>> remove_items(MatchRef m);
  [[gnu::noinline]] Result<std::pair<std::string, std::string>> property_target(MatchRef m, std::string_view clause);
  std::vector<std::string> label_names(MatchRef node_labels);

  // Patterns.
  [[gnu::noinline]] Result<Pattern> pattern(MatchRef m);
  [[gnu::noinline]] Result<PatternPart> pattern_part(MatchRef m);
  [[gnu::noinline]] Result<PatternPart> pattern_element(MatchRef m);
  [[gnu::noinline]] Result<PatternPart> relationships_pattern(MatchRef m);
  [[gnu::noinline]] Result<NodePattern> node_pattern(MatchRef m);
  [[gnu::noinline]] Result<RelationshipPattern> relationship_pattern(MatchRef m);
  [[gnu::noinline]] Result<HopRange> range_literal(MatchRef m);
  [[gnu::noinline]] Result<PatternProperties> pattern_properties(MatchRef m);

  // Expressions.
  Result<Expression> expression(MatchRef m);
  // One builder per precedence level, loosest first, down to unary and atom. Each builds its
  // operands with the next tighter one. Only bracketed or enclosed parts, such as parentheses,
  // arguments and list members, go back to expression, so that is where depth is counted.
  [[gnu::noinline]] Result<Expression> or_expression(MatchRef m);
  [[gnu::noinline]] Result<Expression> xor_expression(MatchRef m);
  [[gnu::noinline]] Result<Expression> and_expression(MatchRef m);
  [[gnu::noinline]] Result<Expression> not_expression(MatchRef m);
  [[gnu::noinline]] Result<Expression> comparison(MatchRef m);
  [[gnu::noinline]] Result<Expression> predicate(MatchRef m);
  template <typename Operator, typename Build>
  Result<Expression> fold_operator_chain(MatchRef m, const char* empty_message, Operator&& op_of, Build&& build);
  [[gnu::noinline]] Result<Expression> add_subtract(MatchRef m);
  [[gnu::noinline]] Result<Expression> multiply_divide(MatchRef m);
  [[gnu::noinline]] Result<Expression> power(MatchRef m);
  Result<Expression> unary(MatchRef m);
  // Takes over the value the brackets are applied to and returns it wrapped, so the caller must
  // put the result in the place of the base it gave away.
  [[gnu::noinline]] Result<Expression> list_operator(MatchRef m, Expression base);
  Result<Expression> atom(MatchRef m);
  [[gnu::noinline]] Result<Expression> literal(MatchRef m);
  // Kept out of literal, which nested list literals recurse through: its
  // frame stays small.
  [[gnu::noinline]] Result<Expression> string_literal(MatchRef m);
  [[gnu::noinline]] Result<Expression> number(MatchRef m);
  [[gnu::noinline]] Result<Expression> list_literal(MatchRef m);
  [[gnu::noinline]] Result<MapEntries> map_entries(MatchRef m);
  [[gnu::noinline]] Result<Expression> map_expression(MatchRef m);
  [[gnu::noinline]] Result<Expression> function_invocation(MatchRef m);
  [[gnu::noinline]] Result<Expression> case_expression(MatchRef m);
  [[gnu::noinline]] Result<Expression> reduce(MatchRef m);
  [[gnu::noinline]] Status filter_expression(MatchRef m, std::optional<std::string>& variable, ExprBox& list,
                           ExprBox& filter);
  [[gnu::noinline]] Result<Expression> list_comprehension(MatchRef m);
  [[gnu::noinline]] Result<Expression> quantifier(MatchRef m);
  [[gnu::noinline]] Result<Expression> pattern_predicate(MatchRef m);
  [[gnu::noinline]] Result<Expression> pattern_comprehension(MatchRef m);
  [[gnu::noinline]] Result<Expression> exists_subquery(MatchRef m);
};

// ---------------------------------------------------------------------------
// Statements

Status Builder::statement(MatchRef top, ParsedQuery& q) {
  // Schema and SHOW statements set a field of q each, while queries and standalone calls append to
  // q.clauses. Rules without a case are passed over.
  for (MatchRef c : top.children()) {
    switch (c.rule()) {
      case R::show_indexes_stmt: q.show_indexes = true; break;
      case R::show_vector_indexes_stmt: q.show_vector_indexes = true; break;
      case R::show_constraints_stmt: q.show_constraints = true; break;
      case R::create_index_stmt: KV_CHECK(create_index(c, q)); break;
      case R::drop_index_stmt: KV_CHECK(drop_index(c, q)); break;
      case R::drop_constraint_stmt: {
        // The constraint is named; its name is what the drop needs.
        std::string name;
        if (auto n = c.child(R::symbolic_name)) name = name_of(*n);
        // A constraint drop travels in the record of an index drop: the first member holds a fixed
        // marker where drop_index puts a label, the second the constraint's name where it puts a
        // property, and the flag, false for an index, tells the two apart.
        q.drop_index = DropIndexStatement{std::string(kDropConstraintLabel), std::move(name), true};
        break;
      }
      case R::create_constraint_stmt: KV_CHECK(create_constraint(c, q)); break;
      case R::create_vector_index_stmt: KV_CHECK(create_vector_index(c, q)); break;
      // Both forms end up as clauses: a regular query adds its own in written order, and a
      // standalone call becomes a single Call clause, so later stages need no separate field for
      // it.
      case R::query:
        for (MatchRef qc : c.children()) {
          if (qc.rule() == R::regular_query) {
            KV_CHECK(regular_query(qc, q));
          } else if (qc.rule() == R::standalone_call) {
            KV_TRY(CallClause call, standalone_call(qc));
            q.clauses.push_back(Clause{std::move(call)});
          }
        }
        break;
      default: break;
    }
  }
  return {};
}

// The keys of a property target n.a.b joined with dots: "a.b".
std::string lookup_path(MatchRef property_expression) {
  std::string out;
  for (MatchRef c : property_expression.children()) {
    // The variable before the first dot is an atom and not a lookup, so it is left out of the
    // path.
    if (c.rule() != R::property_lookup) continue;
    if (auto k = c.child(R::property_key_name)) {
      // The dot goes in front of each key except the first, so a single key n.a gives plain "a".
      if (!out.empty()) out += '.';
      out += name_of(*k);
    }
  }
  return out;
}

// The last key of a property target.
std::string last_key(MatchRef property_expression) {
  // Each lookup overwrites the one before, so the last stays. Without a key the result is empty,
  // which the callers read as a missing property.
  std::string out;
  for (MatchRef c : property_expression.children()) {
    if (c.rule() != R::property_lookup) continue;
    if (auto k = c.child(R::property_key_name)) out = name_of(*k);
  }
  return out;
}

// Properties come in two written forms, as n.key with a variable or as a bare key, and both feed
// one list in written order. The label and the properties are checked after the loop, so their
// order in the text does not matter.
Status Builder::create_index(MatchRef m, ParsedQuery& q) {
  std::optional<std::string> label;
  std::vector<std::string> properties;
  for (MatchRef c : m.children()) {
    // The first schema name is the label; the test on label keeps a later one from replacing it.
    if (c.rule() == R::schema_name && !label) label = name_of(c);
    if (c.rule() == R::property_expression) {
      std::string path = lookup_path(c);
      // A target without keys adds nothing, so a statement with no other property is refused below
      // and no empty name gets into the index.
      if (!path.empty()) properties.push_back(std::move(path));
    }
    if (c.rule() == R::property_key_name) properties.push_back(name_of(c));
  }
  if (properties.empty()) return std::unexpected(semantic("Missing property"));
  if (!label) return std::unexpected(semantic("Missing label"));
  // The record carries the first property on its own and the full list as well. The copy has to be
  // made before the list is moved away: for keys a and b it holds "a" beside the list a, b.
  std::string first = properties.front();
  q.create_index = CreateIndexStatement{std::move(*label), std::move(first), std::move(properties)};
  return {};
}

Status Builder::drop_index(MatchRef m, ParsedQuery& q) {
  std::optional<std::string> label, property;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::schema_name && !label) label = name_of(c);
    if (c.rule() == R::property_key_name) property = name_of(c);
  }
  if (!label) return std::unexpected(semantic("Missing label"));
  if (!property) return std::unexpected(semantic("Missing property"));
  // The flag marks an index, in contrast to the constraint drop that statement builds with the
  // same record.
  q.drop_index = DropIndexStatement{std::move(*label), std::move(*property), false};
  return {};
}

// All three parts are required, and each absence has its own message. The variable is kept too,
// since the constraint is written in terms of it.
Status Builder::create_constraint(MatchRef m, ParsedQuery& q) {
  std::optional<std::string> variable, label, property;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::variable && !variable) variable = name_of(c);
    if (c.rule() == R::schema_name && !label) label = name_of(c);
    if (c.rule() == R::property_expression) {
      // The key comes without the variable in front of it: n.email gives email.
      std::string key = last_key(c);
      if (!key.empty()) property = std::move(key);
    }
  }
  if (!variable) return std::unexpected(semantic("Missing variable"));
  if (!label) return std::unexpected(semantic("Missing label"));
  if (!property) return std::unexpected(semantic("Missing property"));
  q.create_constraint = CreateConstraintStatement{std::move(*variable), std::move(*label), std::move(*property)};
  return {};
}

// The index name is optional: when no symbolic name was written, s.name stays unset and no error
// follows, whereas the label and the property are checked at the end. Options come from a map
// literal and are read entry by entry.
Status Builder::create_vector_index(MatchRef m, ParsedQuery& q) {
  CreateVectorIndexStatement s;
  std::optional<std::string> label, property;
  for (MatchRef c : m.children()) {
    // Only the first symbolic name counts as the index name.
    if (c.rule() == R::symbolic_name && !s.name) s.name = name_of(c);
    if (c.rule() == R::schema_name && !label) label = name_of(c);
    if (c.rule() == R::property_expression) {
      std::string key = last_key(c);
      if (!key.empty()) property = std::move(key);
    }
    if (c.rule() == R::map_literal) {
      // map_entries keeps repeated keys in written order, so plain assignment in the loop makes
      // the later one stand: {dimensions: 3, dimensions: 4} leaves 4.
      KV_TRY(MapEntries options, map_entries(c));
      // Later constant entries win; non-constant values are ignored.
      for (auto& [key, value] : options.entries) {
        auto v = constant_value(value);
        if (!v) continue;
        // The type is part of the test. A value of another type, such as dimensions: '3', is
        // passed over just as an unknown key is.
        if (key == "dimensions" && v->is_integer()) {
          // Must come before the cast: -1 converted to uint64_t would become 18446744073709551615
          // and pass for a size.
          if (v->as_integer() < 1) {
            return std::unexpected(semantic("Invalid vector index dimensions: " +
                                            std::to_string(v->as_integer()) + " (must be at least 1)"));
          }
          s.dimensions = static_cast<uint64_t>(v->as_integer());
        } else if (key == "similarity" && v->is_string()) {
          s.similarity = v->as_string();
        }
      }
    }
  }
  if (!label) return std::unexpected(semantic("Missing label in CREATE VECTOR INDEX"));
  if (!property) return std::unexpected(semantic("Missing property key in CREATE VECTOR INDEX"));
  s.label = std::move(*label);
  s.property = std::move(*property);
  q.create_vector_index = std::move(s);
  return {};
}

// A dotted function or procedure name from its parts, as written but
// without white space or comments around the dots: "db.index.vector.queryNodes".
std::string Builder::dotted_name(MatchRef name_match, R last_rule) {
  // The rule of the last part is a parameter because the two kinds of name end differently: a
  // procedure name in a schema_name, a function name in a symbolic_name.
  std::string out;
  for (MatchRef c : name_match.children()) {
    if (c.rule() == R::namespace_) {
      for (MatchRef part : c.children()) {
        if (part.rule() != R::schema_name) continue;
        // Each namespace part brings the dot that follows it, so the last part needs no separator:
        // "db." and "index." and then the name.
        out += name_of(part);
        out += '.';
      }
    } else if (c.rule() == last_rule) {
      out += name_of(c);
    }
  }
  // When no part was recognised, the source text of the name is used, so the caller does not go on
  // with an empty name if there was text to take.
  if (out.empty()) out = std::string(trim(name_match.text()));
  return out;
}

// Adds to a call that the caller owns and goes on filling with YIELD. Arguments are appended in
// written order, since position is all that identifies them.
Status Builder::procedure_invocation(MatchRef m, CallClause& call) {
  for (MatchRef c : m.children()) {
    if (c.rule() == R::procedure_name) {
      call.procedure = dotted_name(c, R::schema_name);
    } else if (c.rule() == R::expression) {
      KV_TRY(Expression arg, expression(c));
      call.arguments.push_back(std::move(arg));
    }
  }
  return {};
}

Result<std::vector<YieldItem>> Builder::yield_items(MatchRef m, std::optional<Expression>& where_out) {
  std::vector<YieldItem> items;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::where_clause) {
      // Built when it is met, but stored apart from the items. The continue goes on to the next
      // child, as a WHERE is no yield item.
      KV_TRY(Expression w, where(c));
      where_out = std::move(w);
      continue;
    }
    if (c.rule() != R::yield_item) continue;
    YieldItem item;
    bool seen_field = false;
    for (MatchRef d : c.children()) {
      if (d.rule() == R::procedure_result_field) {
        item.field = name_of(d);
        seen_field = true;
      } else if (d.rule() == R::variable) {
        // YIELD score AS s has the result field first, so the variable after it is the alias. In
        // YIELD score the name may be matched as a variable alone, and it is then the field
        // itself, with no alias.
        if (seen_field) {
          item.alias = name_of(d);
        } else {
          item.field = name_of(d);
        }
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

Result<CallClause> Builder::standalone_call(MatchRef m) {
  CallClause call;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::implicit_procedure_invocation) {
      // The implicit form, CALL name without parentheses, has no argument list; only the name is
      // set and arguments stays empty.
      if (auto name = c.child(R::procedure_name)) call.procedure = dotted_name(*name, R::schema_name);
    } else if (c.rule() == R::explicit_procedure_invocation) {
      KV_CHECK(procedure_invocation(c, call));
    } else if (c.rule() == R::standalone_call_yield) {
      for (MatchRef y : c.children()) {
        if (y.rule() != R::yield_items) continue;
        // yield_items sets the condition only when it meets a WHERE, so an earlier value is
        // cleared first and cannot be left standing beside new items.
        call.where_clause.reset();
        KV_TRY(call.yield_items, yield_items(y, call.where_clause));
      }
    }
  }
  return call;
}

// Builds the same record as standalone_call, but reads only the explicit form with its argument
// list.
Result<CallClause> Builder::in_query_call(MatchRef m) {
  CallClause call;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::explicit_procedure_invocation) {
      KV_CHECK(procedure_invocation(c, call));
    } else if (c.rule() == R::in_query_call_yield) {
      if (auto y = c.child(R::yield_items)) {
        KV_TRY(call.yield_items, yield_items(*y, call.where_clause));
      }
    }
  }
  return call;
}

// ---------------------------------------------------------------------------
// Queries

Status Builder::regular_query(MatchRef m, ParsedQuery& q) {
  // The first single query fills q itself and each UNION gets a ParsedQuery of its own, kept in
  // written order. A UNION B UNION ALL C leaves A in q and (B, false), (C, true) in union_parts.
  bool first = true;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::single_query && first) {
      KV_CHECK(single_query(c, q));
      first = false;
    } else if (c.rule() == R::union_) {
      ParsedQuery part;
      // The flag belongs to the UNION in front of this part, so ALL and plain UNION can be told
      // apart link by link.
      bool all = c.child(R::kw_all).has_value();
      if (auto sq = c.child(R::single_query)) KV_CHECK(single_query(*sq, part));
      q.union_parts.emplace_back(std::move(part), all);
    }
  }
  return {};
}

Status Builder::single_query(MatchRef m, ParsedQuery& q) {
  // Returns with the first body found, since one single_query has one body, with or without WITH.
  for (MatchRef c : m.children()) {
    if (c.rule() == R::single_part_query || c.rule() == R::multi_part_query) return query_clauses(c, q.clauses);
  }
  return {};
}

// The clauses of a query in written order. A query with WITH holds its last
// part as a nested single_part_query: one level, however many WITH clauses.
Status Builder::query_clauses(MatchRef m, std::vector<Clause>& out) {
  for (MatchRef c : m.children()) {
    switch (c.rule()) {
      // A reading_clause is only a wrapper; the clause itself lies one level below, and its rule
      // decides which record is built.
      case R::reading_clause:
        for (MatchRef r : c.children()) {
          if (r.rule() == R::match_clause) {
            KV_TRY(MatchClause mc, match_clause(r));
            out.push_back(Clause{std::move(mc)});
          } else if (r.rule() == R::unwind) {
            KV_TRY(UnwindClause u, unwind(r));
            out.push_back(Clause{std::move(u)});
          } else if (r.rule() == R::in_query_call) {
            KV_TRY(CallClause call, in_query_call(r));
            out.push_back(Clause{std::move(call)});
          }
        }
        break;
      case R::updating_clause:
        for (MatchRef u : c.children()) KV_CHECK(updating_clause(u, out));
        break;
      case R::with_clause: {
        KV_TRY(WithClause w, with_clause(c));
        out.push_back(Clause{std::move(w)});
        break;
      }
      case R::return_clause: {
        // ReturnClause is passed as the Projection that projection_body fills, just as with_clause
        // does with its own record.
        ReturnClause r;
        if (auto body = c.child(R::projection_body)) KV_CHECK(projection_body(*body, r));
        out.push_back(Clause{std::move(r)});
        break;
      }
      case R::single_part_query: KV_CHECK(query_clauses(c, out)); break;
      // exists_subquery passes the match of the whole EXISTS to this function, so children that
      // are no clauses have to be ignored here and not refused.
      default: break;
    }
  }
  return {};
}

// One updating clause (or a FOREACH body's clause), appended to `out`.
Status Builder::updating_clause(MatchRef u, std::vector<Clause>& out) {
  // Takes the match of the clause itself. query_clauses unwraps the updating_clause node first,
  // while foreach_clause passes the children of its body directly.
  switch (u.rule()) {
    case R::create: {
      KV_TRY(Pattern p, create(u));
      out.push_back(Clause{CreateClause{std::move(p)}});
      break;
    }
    case R::merge: {
      KV_TRY(MergeClause mc, merge(u));
      out.push_back(Clause{std::move(mc)});
      break;
    }
    case R::set_clause: {
      KV_TRY(auto items, set_items(u));
      out.push_back(Clause{SetClause{std::move(items)}});
      break;
    }
    case R::delete_clause: {
      KV_TRY(DeleteClause d, delete_clause(u));
      out.push_back(Clause{std::move(d)});
      break;
    }
    case R::remove: {
      KV_TRY(auto items, remove_items(u));
      out.push_back(Clause{RemoveClause{std::move(items)}});
      break;
    }
    case R::foreach_clause: {
      KV_TRY(ForeachClause f, foreach_clause(u));
      out.push_back(Clause{std::move(f)});
      break;
    }
    // CALL { ... } is dispatched here along with the updating clauses, also when its inner query
    // only reads.
    case R::call_subquery: {
      KV_TRY(SubqueryClause sub, call_subquery(u));
      out.push_back(Clause{std::move(sub)});
      break;
    }
    default: break;
  }
  return {};
}

Result<WithClause> Builder::with_clause(MatchRef m) {
  // The WHERE is stored in the WithClause itself and not in the Projection, since RETURN, which
  // shares the Projection, has none.
  WithClause w;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::projection_body) {
      KV_CHECK(projection_body(c, w));
    } else if (c.rule() == R::where_clause) {
      KV_TRY(Expression e, where(c));
      w.where_clause = std::move(e);
    }
  }
  return w;
}

Result<ForeachClause> Builder::foreach_clause(MatchRef m) {
  // A FOREACH body holds FOREACH clauses only through the subquery rule; the
  // level still counts, so that nesting stays bounded.
  const SubqueryLevel level(foreach_depth_);
  // The level count is tested first: its bound is fixed, so a statement that passes it gets the
  // same answer whatever stack is left.
  if (level.too_deep()) return std::unexpected(subquery_too_deep());
  KV_CHECK(stack_room());
  std::optional<std::string> variable;
  std::optional<Expression> list;
  ForeachClause f;
  for (MatchRef c : m.children()) {
    switch (c.rule()) {
      case R::variable:
        if (!variable) variable = name_of(c);
        break;
      case R::expression:
        // The first expression is the list to walk. The test keeps a later one from replacing it.
        if (!list) {
          KV_TRY(Expression e, expression(c));
          list = std::move(e);
        }
        break;
      case R::create:
      case R::set_clause:
      case R::remove:
      case R::delete_clause:
      case R::merge:
      case R::foreach_clause:
        // The body is filled by the function that serves the query level. A FOREACH inside the
        // body comes back through it to foreach_clause, one level deeper.
        KV_CHECK(updating_clause(c, f.body));
        break;
      default: break;
    }
  }
  // Absence can be told only after all children were seen. The optionals separate "not written"
  // from an empty name or a default expression.
  if (!variable) return std::unexpected(semantic("FOREACH missing variable"));
  if (!list) return std::unexpected(semantic("FOREACH missing expression"));
  f.variable = std::move(*variable);
  f.list = std::move(*list);
  return f;
}

Result<SubqueryClause> Builder::call_subquery(MatchRef m) {
  // The counter is the one exists_subquery uses, so alternating the two kinds of subquery does not
  // get round the bound.
  const SubqueryLevel level(subquery_depth_);
  if (level.too_deep()) return std::unexpected(subquery_too_deep());
  KV_CHECK(stack_room());
  SubqueryClause sub;
  for (MatchRef c : m.children()) {
    if (c.rule() != R::regular_query) continue;
    // Writes through sub.query without creating it, so it relies on a freshly made SubqueryClause
    // to bring its ParsedQuery along.
    KV_CHECK(regular_query(c, *sub.query));
  }
  return sub;
}

// ---------------------------------------------------------------------------
// Projection

Status Builder::projection_body(MatchRef m, Projection& p) {
  for (MatchRef c : m.children()) {
    switch (c.rule()) {
      case R::projection_body_distinct:
        // DISTINCT wraps the items in a node of its own, so they are found one level lower than
        // without it; both paths lead to projection_items.
        p.distinct = true;
        for (MatchRef i : c.children()) {
          if (i.rule() == R::projection_items) KV_CHECK(projection_items(i, p));
        }
        break;
      case R::projection_items: KV_CHECK(projection_items(c, p)); break;
      case R::order: {
        std::vector<SortItem> items;
        for (MatchRef s : c.children()) {
          if (s.rule() != R::sort_item) continue;
          std::optional<Expression> e;
          // Ascending is the default, so neither a missing direction nor a written ASC needs a
          // test of its own.
          bool ascending = true;
          for (MatchRef d : s.children()) {
            if (d.rule() == R::expression) {
              KV_TRY(Expression x, expression(d));
              e = std::move(x);
            } else if (d.rule() == R::sort_direction) {
              ascending = !d.child(R::kw_desc) && !d.child(R::kw_descending);
            }
          }
          // An item is refused when it has no expression; otherwise the unset optional would be
          // dereferenced on the next line.
          if (!e) return std::unexpected(semantic("Missing expression in ORDER BY"));
          items.push_back(SortItem{std::move(*e), ascending});
        }
        p.order_by = std::move(items);
        break;
      }
      case R::skip_clause:
      case R::limit_clause: {
        // The two clauses have the same shape and differ only in the name used for messages and in
        // the slots they fill.
        bool is_skip = c.rule() == R::skip_clause;
        std::string_view name = is_skip ? "SKIP" : "LIMIT";
        for (MatchRef e : c.children()) {
          if (e.rule() != R::expression) continue;
          KV_TRY(Expression x, expression(e));
          KV_TRY(std::optional<uint64_t> count, check_skip_limit(x, name));
          // Exactly one of the two slots holds the count afterwards. If check_skip_limit returns a
          // number, as for LIMIT 10, it is stored and the expression cleared; if it returns none,
          // the number is cleared and the expression kept. Resetting the other slot keeps that
          // true should the clause be filled twice.
          auto& count_slot = is_skip ? p.skip : p.limit;
          auto& expr_slot = is_skip ? p.skip_expression : p.limit_expression;
          if (count) {
            count_slot = count;
            expr_slot.reset();
          } else {
            count_slot.reset();
            expr_slot = std::move(x);
          }
        }
        break;
      }
      default: break;
    }
  }
  return {};
}

Status Builder::projection_items(MatchRef m, Projection& p) {
  // The star is recognised by the first character of the whole match. RETURN *, n.x therefore sets
  // the flag and still collects n.x below, while RETURN a * b does not begin with a star and sets
  // nothing.
  if (!m.text().empty() && m.text().front() == '*') p.star = true;
  for (MatchRef item : m.children()) {
    if (item.rule() != R::projection_item) continue;
    std::optional<Expression> e;
    std::optional<std::string> alias;
    std::string written;
    bool after_as = false;
    for (MatchRef d : item.children()) {
      if (d.rule() == R::expression && !e) {
        KV_TRY(Expression x, expression(d));
        e = std::move(x);
        // The source text is kept beside the tree, because spacing and spelling cannot be
        // recovered from the tree. It is trimmed, but inner white space stays as written.
        written = std::string(trim(d.text()));
      } else if (d.rule() == R::kw_as) {
        // A variable is taken for the alias only once AS was met, so no other variable node of the
        // item can be mistaken for it.
        after_as = true;
      } else if (d.rule() == R::variable && after_as) {
        alias = name_of(d);
      }
    }
    if (!e) return std::unexpected(semantic("Missing expression in RETURN"));
    p.items.push_back(ProjectionItem{std::move(*e), std::move(alias), std::move(written)});
  }
  return {};
}

// ---------------------------------------------------------------------------
// Reading clauses

Result<MatchClause> Builder::match_clause(MatchRef m) {
  MatchClause out;
  // Tells a MATCH without a pattern from one whose pattern list came out empty; only the former is
  // refused here.
  bool have_pattern = false;
  for (MatchRef c : m.children()) {
    switch (c.rule()) {
      case R::kw_optional: out.optional = true; break;
      case R::pattern: {
        // The first argument of KV_TRY need not declare anything: here the result is moved
        // straight into the member.
        KV_TRY(out.patterns, pattern(c));
        have_pattern = true;
        break;
      }
      case R::where_clause: {
        // Several WHERE parts after one pattern all apply.
        KV_TRY(Expression w, where(c));
        add_condition(out.where_clause, std::move(w));
        break;
      }
      case R::search_clause: {
        // The clause has one slot for a search, so a second would silently replace the first.
        if (out.search) return std::unexpected(unsupported("several SEARCH clauses on one MATCH"));
        KV_TRY(SearchClause s, search_clause(c));
        out.search = std::move(s);
        break;
      }
      default: break;
    }
  }
  if (!have_pattern) return std::unexpected(semantic("MATCH missing pattern"));
  return out;
}

Result<SearchClause> Builder::search_clause(MatchRef m) {
  // Four of the six parts are required: variable, index name, query vector and LIMIT. The filter
  // and the score variable may be absent and are handed on as they are.
  std::optional<std::string> variable, index_name, score;
  std::optional<Expression> query_vector, limit, filter;
  for (MatchRef c : m.children()) {
    switch (c.rule()) {
      case R::variable: variable = name_of(c); break;
      case R::symbolic_name: index_name = name_of(c); break;
      case R::expression: {
        KV_TRY(Expression e, expression(c));
        // Position alone tells the two plain expressions apart: the first is the query vector, the
        // one after it the LIMIT. The filter cannot be confused with them, since it lies inside a
        // search_where_clause node.
        if (!query_vector) {
          query_vector = std::move(e);
        } else {
          limit = std::move(e);
        }
        break;
      }
      case R::search_where_clause:
        if (auto e = c.child(R::expression)) {
          KV_TRY(Expression x, expression(*e));
          filter = std::move(x);
        }
        break;
      case R::search_score_clause:
        if (auto v = c.child(R::variable)) score = name_of(*v);
        break;
      default: break;
    }
  }
  // The checks follow the order in which the parts are built into the record, so when several are
  // missing the first in that order is reported.
  if (!variable) return std::unexpected(semantic("SEARCH missing binding variable"));
  if (!index_name) return std::unexpected(semantic("SEARCH missing index name"));
  if (!query_vector) return std::unexpected(semantic("SEARCH missing query vector"));
  if (!limit) return std::unexpected(semantic("SEARCH missing LIMIT"));
  return SearchClause{std::move(*variable), std::move(*index_name), std::move(*query_vector),
                      std::move(filter), std::move(*limit), std::move(score)};
}

Result<Expression> Builder::where(MatchRef m) {
  // Shared by each place that admits a WHERE: MATCH, WITH, YIELD, comprehensions, quantifiers and
  // EXISTS. The condition is returned; where it is stored is up to the caller.
  if (auto e = m.child(R::expression)) return expression(*e);
  return std::unexpected(semantic("Invalid WHERE clause"));
}

Result<UnwindClause> Builder::unwind(MatchRef m) {
  std::optional<Expression> e;
  std::optional<std::string> variable;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::expression) {
      KV_TRY(Expression x, expression(c));
      e = std::move(x);
    } else if (c.rule() == R::variable) {
      variable = name_of(c);
    }
  }
  // Both parts are dereferenced in the return below, so each has to be checked before.
  if (!e) return std::unexpected(semantic("UNWIND missing expression"));
  if (!variable) return std::unexpected(semantic("UNWIND missing AS variable"));
  return UnwindClause{std::move(*e), std::move(*variable)};
}

// ---------------------------------------------------------------------------
// Updating clauses

Result<Pattern> Builder::create(MatchRef m) {
  // Uses the pattern builder of MATCH, so both clauses hand on patterns of one shape.
  if (auto p = m.child(R::pattern)) return pattern(*p);
  return std::unexpected(semantic("CREATE missing pattern"));
}

Result<MergeClause> Builder::merge(MatchRef m) {
  MergeClause out;
  // MERGE takes a single pattern part, not a comma-separated list, so it calls pattern_part
  // directly.
  std::optional<PatternPart> part;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::pattern_part) {
      KV_TRY(PatternPart p, pattern_part(c));
      part = std::move(p);
    } else if (c.rule() == R::merge_action) {
      // The action is ON CREATE if its CREATE keyword is there and ON MATCH otherwise.
      bool on_create = c.child(R::kw_create).has_value();
      for (MatchRef s : c.children()) {
        if (s.rule() != R::set_clause) continue;
        KV_TRY(auto items, set_items(s));
        auto& target = on_create ? out.on_create : out.on_match;
        // Appended and not assigned, so several actions of one kind add up in written order: ON
        // CREATE SET n.a = 1 ON CREATE SET n.b = 2 leaves both items in on_create.
        for (auto& i : items) target.push_back(std::move(i));
      }
    }
  }
  if (!part) return std::unexpected(semantic("MERGE missing pattern"));
  // The single part is put into a list so that MERGE carries the same Pattern type as MATCH and
  // CREATE.
  out.pattern.push_back(std::move(*part));
  return out;
}

std::vector<std::string> Builder::label_names(MatchRef node_labels) {
  std::vector<std::string> out;
  for (MatchRef l : node_labels.children()) {
    if (l.rule() != R::node_label) continue;
    // The name goes through name_of, so :`My Label` and :Person both come out without punctuation
    // or quotes.
    if (auto name = l.child(R::schema_name)) {
      out.push_back(name_of(*name));
    } else {
      // Without a name node the label is cut from the text: leading colons are dropped and then
      // white space, so ": A" gives A.
      std::string_view t = l.text();
      while (!t.empty() && t.front() == ':') t.remove_prefix(1);
      out.emplace_back(trim(t));
    }
  }
  return out;
}

// The (variable, key) of a SET or REMOVE target v.p. Only a variable's own
// property can be written: n.a.b and f(x).a are refused.
Result<std::pair<std::string, std::string>> Builder::property_target(MatchRef m, std::string_view clause) {
  // The lookups are counted and not just the last key kept, because the number decides: none is no
  // property target, one is right, two or more is a nested property.
  std::optional<MatchRef> atom_match;
  int lookups = 0;
  std::string key;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::atom) atom_match = c;
    if (c.rule() == R::property_lookup) {
      ++lookups;
      if (auto k = c.find(R::property_key_name)) key = name_of(*k);
    }
  }
  std::string written(trim(m.text()));
  // Tested before the variable, so that n.a.b gets the message about nesting and not the general
  // one.
  if (lookups > 1) {
    return std::unexpected(semantic("Nested property in " + std::string(clause) + " is not supported: " + written));
  }
  std::optional<MatchRef> var = atom_match ? atom_match->child(R::variable) : std::nullopt;
  std::string variable;
  if (var) {
    variable = name_of(*var);
  } else if (atom_match && atom_match->child(R::parenthesized_expression)) {
    // (n).p: a variable in parentheses is the variable.
    KV_TRY(Expression base, atom(*atom_match));
    // The inner expression is built to see what the parentheses leave. (n).p yields a Variable and
    // passes; (n.m).p yields something else, leaves the name empty and is refused below.
    if (const auto* v = base.as<Expression::Variable>()) variable = v->name;
  }
  // Other atoms, such as the call in f(x).a, set no variable and also end here, as does a target
  // without any property.
  if (variable.empty() || lookups == 0) {
    return std::unexpected(semantic("Invalid " + std::string(clause) + " target: " + written));
  }
  return std::pair<std::string, std::string>{std::move(variable), std::move(key)};
}

Result<std::vector<SetItem>> Builder::set_items(MatchRef m) {
  std::vector<SetItem> items;
  for (MatchRef item : m.children()) {
    if (item.rule() != R::set_item) continue;
    if (item.child_count() == 0) return std::unexpected(semantic("Empty SET item"));
    // The first child decides the form of the item: a property expression is n.p = v, a variable
    // is n:Label, n = map or n += map. The other children are searched from index 1, so the target
    // cannot be taken for the value.
    MatchRef first = item.child_at(0);
    std::optional<MatchRef> value_match;
    std::optional<MatchRef> labels_match;
    for (size_t i = 1; i < item.child_count(); ++i) {
      MatchRef c = item.child_at(i);
      if (c.rule() == R::expression) value_match = c;
      if (c.rule() == R::node_labels && !labels_match) labels_match = c;
    }
    // A lambda, so that the value is built only by the branches that use it and only after the
    // target was accepted. SET n:Label builds none. Without a value match it yields a default
    // Expression.
    auto value = [&]() -> Result<Expression> {
      if (!value_match) return Expression();
      return expression(*value_match);
    };
    if (first.rule() == R::property_expression) {
      // The target is checked first, so when target and value are both wrong the error names the
      // target.
      KV_TRY(auto target, property_target(first, "SET"));
      KV_TRY(Expression v, value());
      items.push_back(SetItem{std::move(target.first), std::move(target.second), std::move(v)});
    } else if (first.rule() == R::variable) {
      std::string variable = name_of(first);
      if (labels_match) {
        // Labels travel in the value slot as a literal list of strings, with an empty property
        // name: SET n:A:B gives the value ['A', 'B'] and the form Labels.
        PropertyValue::Array labels;
        for (auto& l : label_names(*labels_match)) labels.emplace_back(std::move(l));
        items.push_back(SetItem{std::move(variable), std::string(),
                                Expression::literal(PropertyValue(std::move(labels))), SetItem::Form::Labels});
      } else {
        // "+=" or "=": the punctuation between the variable and the value.
        bool merge = false;
        if (value_match) {
          merge = strip_comments(gap(first.end(), value_match->start())).find("+=") != std::string::npos;
        }
        KV_TRY(Expression v, value());
        items.push_back(SetItem{std::move(variable), std::string(), std::move(v),
                                merge ? SetItem::Form::MergeMap : SetItem::Form::ReplaceMap});
      }
    } else {
      return std::unexpected(semantic("Unrecognized SET item: " + std::string(item.text())));
    }
  }
  return items;
}

Result<DeleteClause> Builder::delete_clause(MatchRef m) {
  DeleteClause d;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::kw_detach) d.detach = true;
    // A target is a full expression and not just a name; the targets keep their written order.
    if (c.rule() == R::expression) {
      KV_TRY(Expression e, expression(c));
      d.expressions.push_back(std::move(e));
    }
  }
  return d;
}

Result<std::vector<RemoveItem>> Builder::remove_items(MatchRef m) {
  std::vector<RemoveItem> items;
  for (MatchRef item : m.children()) {
    if (item.rule() != R::remove_item) continue;
    // REMOVE n.p has one child, the property target. The items handled below consist of a variable
    // followed by its labels.
    if (item.child_count() == 1 && item.child_at(0).rule() == R::property_expression) {
      KV_TRY(auto target, property_target(item.child_at(0), "REMOVE"));
      items.push_back(RemoveItem{RemoveItem::Property{std::move(target.first), std::move(target.second)}});
      continue;
    }
    std::string variable;
    for (MatchRef c : item.children()) {
      // Has to be met before the labels, because each label item copies the name as it stands at
      // that moment.
      if (c.rule() == R::variable) variable = name_of(c);
      if (c.rule() == R::node_labels) {
        // One item per label: REMOVE n:A:B gives (n, A) and (n, B). SET differs here, as it keeps
        // all labels in one item.
        for (auto& l : label_names(c)) items.push_back(RemoveItem{RemoveItem::Label{variable, std::move(l)}});
      }
    }
  }
  return items;
}

// ---------------------------------------------------------------------------
// Patterns

Result<Pattern> Builder::pattern(MatchRef m) {
  // The parts separated by commas, in written order; each is a path of its own.
  Pattern out;
  for (MatchRef c : m.children()) {
    if (c.rule() != R::pattern_part) continue;
    KV_TRY(PatternPart p, pattern_part(c));
    out.push_back(std::move(p));
  }
  return out;
}

Result<PatternPart> Builder::pattern_part(MatchRef m) {
  // Handles p = (a)-->(b), the same without a name, and the form wrapped in shortestPath or
  // allShortestPaths. The path itself is built by pattern_element in each case; this function adds
  // the name and the kind.
  std::optional<std::string> variable;
  std::optional<PatternPart> element;
  ShortestPathKind kind = ShortestPathKind::None;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::variable) {
      if (!variable) variable = name_of(c);
    } else if (c.rule() == R::shortest_path_pattern) {
      // Only the keyword of the "all" form is looked for; its absence means the form that asks for
      // a single shortest path.
      kind = c.child(R::kw_allshortestpaths) ? ShortestPathKind::AllShortest : ShortestPathKind::Shortest;
      std::optional<PatternPart> inner;
      for (MatchRef e : c.children()) {
        if (e.rule() != R::pattern_element) continue;
        KV_TRY(PatternPart p, pattern_element(e));
        inner = std::move(p);
      }
      if (!inner) return std::unexpected(semantic("shortestPath() missing inner path"));
      element = std::move(inner);
    } else if (c.rule() == R::pattern_element) {
      KV_TRY(PatternPart p, pattern_element(c));
      element = std::move(p);
      kind = ShortestPathKind::None;
    }
  }
  if (!element) return std::unexpected(semantic("Pattern part missing pattern element"));
  // Set last, because the variable is met before there is an element to hold it and
  // pattern_element knows nothing of either field.
  element->variable = std::move(variable);
  element->shortest_path = kind;
  // The move is written out because *element is not the name of a local variable: a plain return
  // would copy the whole path.
  return std::move(*element);
}

Result<PatternPart> Builder::pattern_element(MatchRef m) {
  // A path in parentheses holds nothing but the inner path: descend to it
  // in a loop, so that thousands of parentheses cost no stack.
  while (auto inner = m.child(R::pattern_element)) m = *inner;
  // A path is its first node plus a list of steps, each a relationship and the node it leads to.
  // (a)-[r]->(b)-[s]->(c) becomes start a and the chain (r, b), (s, c).
  PatternPart part;
  bool have_start = false;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::node_pattern) {
      // Only the first node at this level is the start; the other nodes lie inside the chain
      // links.
      if (!have_start) {
        KV_TRY(part.start, node_pattern(c));
        have_start = true;
      }
    } else if (c.rule() == R::pattern_element_chain) {
      std::optional<RelationshipPattern> rel;
      std::optional<NodePattern> node;
      for (MatchRef d : c.children()) {
        if (d.rule() == R::relationship_pattern) {
          KV_TRY(RelationshipPattern r, relationship_pattern(d));
          rel = std::move(r);
        } else if (d.rule() == R::node_pattern) {
          KV_TRY(NodePattern n, node_pattern(d));
          node = std::move(n);
        }
      }
      // A step is stored only when complete, which keeps the rule that each relationship of the
      // chain has a node after it.
      if (rel && node) part.chain.push_back(PatternStep{std::move(*rel), std::move(*node)});
    }
  }
  return part;
}

// The path of a pattern predicate or pattern comprehension.
Result<PatternPart> Builder::relationships_pattern(MatchRef m) {
  // The children are the same as those of a pattern_element, a node followed by chain links, so
  // the same builder reads them.
  return pattern_element(m);
}

Result<PatternProperties> Builder::pattern_properties(MatchRef m) {
  PatternProperties out;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::map_literal) {
      KV_TRY(MapEntries entries, map_entries(c));
      // Created before the entries are looked at, so that an empty map, or one without constants,
      // still counts as written.
      out.literals = PropertyMap{};
      for (auto& [key, value] : entries.entries) {
        // Each entry is sorted by itself: {id: 1, name: $n} puts id with 1 into literals and name
        // with $n into expressions, the latter in written order.
        if (auto v = constant_value(value)) {
          (*out.literals)[key] = std::move(*v);
        } else {
          out.expressions.emplace_back(std::move(key), std::move(value));
        }
      }
    } else if (c.rule() == R::parameter) {
      // The form (n $props), where one parameter stands for the whole map and nothing is known of
      // its keys yet.
      out.parameter = ExprBox(Expression::parameter(parameter_name(c)));
    }
  }
  return out;
}

Result<NodePattern> Builder::node_pattern(MatchRef m) {
  NodePattern n;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::variable) {
      n.variable = name_of(c);
    } else if (c.rule() == R::node_labels) {
      for (auto& l : label_names(c)) n.labels.push_back(std::move(l));
    } else if (c.rule() == R::properties) {
      // The three parts go into three fields, so what was constant and what must be evaluated
      // stays distinguishable in the finished pattern.
      KV_TRY(PatternProperties p, pattern_properties(c));
      n.properties = std::move(p.literals);
      n.property_expressions = std::move(p.expressions);
      n.properties_expression = std::move(p.parameter);
    }
  }
  return n;
}

Result<RelationshipPattern> Builder::relationship_pattern(MatchRef m) {
  RelationshipPattern r;
  // The direction follows from two independent observations, one per arrow head, and is decided
  // after the loop when both are known.
  bool left = false, right = false;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::left_arrow_head) left = true;
    if (c.rule() == R::right_arrow_head) right = true;
    // The arrow heads are siblings of the detail and not inside it, so --> without brackets still
    // gets its direction.
    if (c.rule() != R::relationship_detail) continue;
    for (MatchRef d : c.children()) {
      switch (d.rule()) {
        case R::variable: r.variable = name_of(d); break;
        case R::relationship_types:
          // The punctuation between alternatives is skipped, so [:KNOWS|LIKES] gives the two types
          // KNOWS and LIKES.
          for (MatchRef t : d.children()) {
            if (t.rule() == R::schema_name) r.types.push_back(name_of(t));
          }
          break;
        case R::range_literal: {
          KV_TRY(HopRange range, range_literal(d));
          // Assigned only when a star with its bounds was written; otherwise r.range stays as the
          // pattern was created.
          r.range = range;
          break;
        }
        case R::properties: {
          KV_TRY(PatternProperties p, pattern_properties(d));
          r.properties = std::move(p.literals);
          r.property_expressions = std::move(p.expressions);
          r.properties_expression = std::move(p.parameter);
          break;
        }
        default: break;
      }
    }
  }
  // One head alone gives a direction. None, as in (a)--(b), and both, as in (a)<-->(b), mean the
  // same: either direction matches.
  r.direction = right && !left   ? RelationshipDirection::Outgoing
                : left && !right ? RelationshipDirection::Incoming
                                 : RelationshipDirection::Both;
  return r;
}

Result<HopRange> Builder::range_literal(MatchRef m) {
  // The bounds are nodes but the dots between them are not, so a single bound has to be placed by
  // looking at the text around it.
  std::vector<MatchRef> bounds;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::integer_literal) bounds.push_back(c);
  }
  auto bound = [](MatchRef b) { return parse_range_bound(b.text()); };
  // What a bare * means: at least one hop and no upper end. The cases below change only the ends
  // that were written.
  HopRange range{1, std::nullopt};
  // With two numbers no look at the dots is needed: *2..5 gives min 2 and max 5.
  if (bounds.size() >= 2) {
    KV_TRY(uint64_t lo, bound(bounds[0]));
    KV_TRY(uint64_t hi, bound(bounds[1]));
    range.min = lo;
    range.max = hi;
  } else if (bounds.size() == 1) {
    KV_TRY(uint64_t n, bound(bounds[0]));
    // The search covers the text from the start of the range to the number, and in the next line
    // from the number to the end, so the digits themselves are left out of it.
    bool dots_before = strip_comments(gap(m.start(), bounds[0].start())).find("..") != std::string::npos;
    bool dots_after = strip_comments(gap(bounds[0].end(), m.end())).find("..") != std::string::npos;
    // *..5 sets only max, so min stays 1. *3.. sets only min, so max stays open. *4 has no dots
    // and falls to the last branch, which sets both to 4.
    if (dots_before) {
      range.max = n;
    } else if (dots_after) {
      range.min = n;
    } else {
      range.min = n;
      range.max = n;
    }
  }
  return range;
}

// ---------------------------------------------------------------------------
// Expressions

Result<Expression> Builder::expression(MatchRef m) {
  // One unit per expression, whatever its size. This and the stack test come before the counter is
  // raised, so returning from either leaves the counter as it was.
  KV_CHECK(work_.add());
  KV_CHECK(stack_room());
  // Nothing may return between here and the matching decrement. The branches below store results
  // and errors alike in out, where KV_TRY would leave the counter one too high.
  ++expression_nesting_;
  // The answer that remains when the match has no or_expression child.
  Result<Expression> out = std::unexpected(semantic("Empty expression"));
  if (auto o = m.child(R::or_expression)) {
    // Most operands have no operator at most levels: skip straight down the
    // chain of single-child levels to the first level that combines.
    MatchRef cur = *o;
    // For a plain 5 this goes from the OR level straight to unary and saves the frames of nine
    // builders; for a + b it stops at the add level, which has two children. It must not pass the
    // unary level, since that node's text carries the sign.
    while (cur.child_count() == 1 && cur.rule() != R::unary_add_or_subtract_expression) {
      MatchRef next = cur.child_at(0);
      R r = next.rule();
      // Only levels that the switch below can dispatch may be entered. Any other child ends the
      // descent at the level reached so far.
      if (r != R::xor_expression && r != R::and_expression && r != R::not_expression &&
          r != R::comparison_expression && r != R::string_list_null_predicate_expression &&
          r != R::add_or_subtract_expression && r != R::multiply_divide_modulo_expression &&
          r != R::power_of_expression && r != R::unary_add_or_subtract_expression)
        break;
      cur = next;
    }
    switch (cur.rule()) {
      case R::or_expression: out = or_expression(cur); break;
      case R::xor_expression: out = xor_expression(cur); break;
      case R::and_expression: out = and_expression(cur); break;
      case R::not_expression: out = not_expression(cur); break;
      case R::comparison_expression: out = comparison(cur); break;
      case R::string_list_null_predicate_expression: out = predicate(cur); break;
      case R::add_or_subtract_expression: out = add_subtract(cur); break;
      case R::multiply_divide_modulo_expression: out = multiply_divide(cur); break;
      case R::power_of_expression: out = power(cur); break;
      // Left for unary_add_or_subtract_expression, the one rule in the list above that has no case
      // of its own.
      default: out = unary(cur); break;
    }
  }
  --expression_nesting_;
  // Every level of nesting takes at least one byte of text, so only long
  // expressions can be too deep. A chain of binary operators is no nesting:
  // it is built, evaluated and freed in loops. As in the grammar's count,
  // the outermost expression is level 0: NOT NOT x is two levels, as
  // ((x)) and [[x]] are, and expression_nesting counts it as 3.
  if (out && expression_nesting_ == 0 && m.end() - m.start() > kMaxExpressionDepth &&
      expression_nesting(*out) > kMaxExpressionDepth + 1) {
    return std::unexpected(expression_too_deep());
  }
  // The comparison of text length is cheap and comes first, so the walk over the whole tree is
  // made for long texts only. Restricting it to the outermost expression keeps nested expressions
  // from being walked again at each level.
  if (out && expression_nesting_ == 0 && m.end() - m.start() > kMaxOperatorChain &&
      longest_operator_chain(*out) > kMaxOperatorChain) {
    return std::unexpected(semantic("Expression too long (more than " + std::to_string(kMaxOperatorChain) +
                                    " operators in a chain)"));
  }
  return out;
}

// Folds to the left for levels with a single operator: a OR b OR c becomes (a OR b) OR c, and a
// lone operand is returned without a node around it. Levels that mix operators, such as + and -,
// need fold_operator_chain, which finds the operator of each link.
template <typename F>
Result<Expression> fold_left(MatchRef m, R operand_rule, BinaryOperator op, const char* empty_message, F&& build) {
  std::optional<Expression> acc;
  for (MatchRef c : m.children()) {
    // Skips the children that are no operands, such as keywords.
    if (c.rule() != operand_rule) continue;
    KV_TRY(Expression e, build(c));
    acc = acc ? Expression::binary(std::move(*acc), op, std::move(e)) : std::move(e);
  }
  if (!acc) return std::unexpected(semantic(empty_message));
  return std::move(*acc);
}

// This and the next two builders differ only in the rule of their operands and in the operator,
// and each hands its operands to the next tighter level.
Result<Expression> Builder::or_expression(MatchRef m) {
  return fold_left(m, R::xor_expression, BinaryOperator::Or, "Empty OR expression",
                   [&](MatchRef c) { return xor_expression(c); });
}

Result<Expression> Builder::xor_expression(MatchRef m) {
  return fold_left(m, R::and_expression, BinaryOperator::Xor, "Empty XOR expression",
                   [&](MatchRef c) { return and_expression(c); });
}

Result<Expression> Builder::and_expression(MatchRef m) {
  return fold_left(m, R::not_expression, BinaryOperator::And, "Empty AND expression",
                   [&](MatchRef c) { return not_expression(c); });
}

Result<Expression> Builder::not_expression(MatchRef m) {
  // The NOTs are counted and applied in a loop, so a long row of them costs one frame here and not
  // one each.
  size_t nots = 0;
  std::optional<Expression> inner;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::kw_not) ++nots;
    if (c.rule() == R::comparison_expression) {
      KV_TRY(Expression e, comparison(c));
      inner = std::move(e);
    }
  }
  if (!inner) return std::unexpected(semantic("NOT missing expression"));
  Expression out = std::move(*inner);
  // Pairs are not cancelled: NOT NOT x stays two unary nodes, so the nesting check sees as many
  // levels as were written.
  for (size_t i = 0; i < nots; ++i) out = Expression::unary(UnaryOperator::Not, std::move(out));
  return out;
}

BinaryOperator comparison_operator(std::string_view text) {
  text = trim(text);
  // The two-character operators come first, because "<=" and "<>" also start with "<" and would be
  // taken for it. The text is the whole partial comparison, operator first, so only its beginning
  // is tested: "<= 5" gives Le.
  if (text.starts_with("<=")) return BinaryOperator::Le;
  if (text.starts_with(">=")) return BinaryOperator::Ge;
  if (text.starts_with("<>")) return BinaryOperator::Neq;
  if (text.starts_with("=~")) return BinaryOperator::RegexMatch;
  if (text.starts_with("<")) return BinaryOperator::Lt;
  if (text.starts_with(">")) return BinaryOperator::Gt;
  // A single "=" is what remains once the other operators have been ruled out.
  return BinaryOperator::Eq;
}

// A chain of ordering comparisons expands link by link: a < b < c < d is
// (a < b) AND (b < c) AND (c < d), each middle operand copied.
Result<Expression> Builder::comparison(MatchRef m) {
  if (m.children().empty()) return std::unexpected(semantic("Empty comparison expression"));
  auto child = m.children().begin();
  KV_TRY(Expression acc, predicate(*child));
  // The right operand of the last ordering comparison of this chain. The
  // first operand never starts a chain: it can only be a comparison when it
  // is parenthesised, and (a < b) < c compares the result of a < b with c.
  const Expression* last_right = nullptr;
  for (++child; child != m.children().end(); ++child) {
    MatchRef c = *child;
    if (c.rule() != R::partial_comparison_expression) continue;
    // The operator is the start of the partial comparison's own text, so unlike the arithmetic
    // levels this one does not need the gap between operands.
    BinaryOperator op = comparison_operator(c.text());
    for (MatchRef r : c.children()) {
      if (r.rule() != R::string_list_null_predicate_expression) continue;
      KV_TRY(Expression right, predicate(r));
      if (is_ordering_comparison(op) && last_right) {
        // The second link of a < b < c: last_right points at b inside acc, and the link becomes b
        // < c with a copy of b. The copy must be taken before acc is moved in the next statement.
        Expression link = Expression::binary(Expression(*last_right), op, std::move(right));
        acc = Expression::binary(std::move(acc), BinaryOperator::And, std::move(link));
        // acc is now the AND, its right side the new link, and the right side of that the operand
        // just read, c in the example. The pointer has to be taken anew because it must point into
        // the tree that acc owns after the rebuild.
        last_right = acc.as<Expression::BinaryOp>()->right->as<Expression::BinaryOp>()->right.get();
      } else {
        acc = Expression::binary(std::move(acc), op, std::move(right));
        // Any other operator takes everything before it as its left operand and clears the
        // pointer, so an ordering comparison after it starts a new chain with the whole result on
        // its left.
        last_right = is_ordering_comparison(op) ? acc.as<Expression::BinaryOp>()->right.get() : nullptr;
      }
    }
  }
  return acc;
}

Result<Expression> Builder::predicate(MatchRef m) {
  if (m.children().empty()) return std::unexpected(semantic("Empty predicate expression"));
  auto child = m.children().begin();
  KV_TRY(Expression acc, add_subtract(*child));
  // Suffixes apply from left to right, each wrapping what was built so far. The operand is a whole
  // sum, so a + b IS NULL tests the result of the addition.
  for (++child; child != m.children().end(); ++child) {
    MatchRef c = *child;
    if (c.rule() == R::null_predicate_expression) {
      // The NOT looked for is the one inside IS NOT NULL; a NOT in front of the predicate belongs
      // to not_expression.
      UnaryOperator op = c.child(R::kw_not) ? UnaryOperator::IsNotNull : UnaryOperator::IsNull;
      acc = Expression::unary(op, std::move(acc));
    } else if (c.rule() == R::list_predicate_expression || c.rule() == R::string_predicate_expression) {
      BinaryOperator op = BinaryOperator::In;
      // In stays for list predicates. For strings the keyword decides, and CONTAINS is what
      // remains when neither STARTS nor ENDS is found.
      if (c.rule() == R::string_predicate_expression) {
        op = c.child(R::kw_starts) ? BinaryOperator::StartsWith
             : c.child(R::kw_ends) ? BinaryOperator::EndsWith
                                   : BinaryOperator::Contains;
      }
      auto operand = c.child(R::add_or_subtract_expression);
      if (!operand) return std::unexpected(semantic("Empty predicate expression"));
      KV_TRY(Expression right, add_subtract(*operand));
      acc = Expression::binary(std::move(acc), op, std::move(right));
    }
  }
  return acc;
}

// A chain of operands of one level, folded to the left in one pass over
// the children: the operator of each link is read from the text between
// its operands.
template <typename Operator, typename Build>
Result<Expression> Builder::fold_operator_chain(MatchRef m, const char* empty_message, Operator&& op_of,
                                                Build&& build) {
  // The children are operands only, because at these levels the operators have no nodes. prev is
  // kept for its end offset, where the gap to the next operand begins.
  std::optional<Expression> acc;
  std::optional<MatchRef> prev;
  for (MatchRef c : m.children()) {
    KV_TRY(Expression operand, build(c));
    if (!acc) {
      acc = std::move(operand);
    } else {
      // For a - b + c the first gap gives Sub and the second Add, which builds (a - b) + c.
      // Comments are stripped before op_of sees the text, so it can search for bare characters.
      const BinaryOperator op = op_of(strip_comments(gap(prev->end(), c.start())));
      acc = Expression::binary(std::move(*acc), op, std::move(operand));
    }
    prev = c;
  }
  if (!acc) return std::unexpected(semantic(empty_message));
  return std::move(*acc);
}

Result<Expression> Builder::add_subtract(MatchRef m) {
  return fold_operator_chain(
      m, "Empty add/subtract expression",
      [](const std::string& text) {
        // The gap holds one operator, so the absence of a plus means minus. A sign of the right
        // operand lies inside that operand's match and is not seen here: a - +b is a subtraction.
        return text.find('+') != std::string::npos ? BinaryOperator::Add : BinaryOperator::Sub;
      },
      [&](MatchRef c) { return multiply_divide(c); });
}

Result<Expression> Builder::multiply_divide(MatchRef m) {
  return fold_operator_chain(
      m, "Empty multiply/divide expression",
      [](const std::string& text) {
        // With comments gone a slash can only be the division operator, and what is neither % nor
        // / is a multiplication.
        return text.find('%') != std::string::npos   ? BinaryOperator::Mod
               : text.find('/') != std::string::npos ? BinaryOperator::Div
                                                     : BinaryOperator::Mul;
      },
      [&](MatchRef c) { return power(c); });
}

Result<Expression> Builder::power(MatchRef m) {
  if (m.children().empty()) return std::unexpected(semantic("Empty power expression"));
  // Operands are collected first because the fold starts from the last one, unlike at the other
  // levels.
  std::vector<Expression> operands;
  for (MatchRef c : m.children()) {
    if (c.rule() != R::unary_add_or_subtract_expression) continue;
    KV_TRY(Expression e, unary(c));
    operands.push_back(std::move(e));
  }
  if (operands.empty()) return std::unexpected(semantic("Empty power expression"));
  Expression acc = std::move(operands.back());
  // Folds to the right: for 2 ^ 3 ^ 2 the start is the last 2, then index 1 gives 3 ^ 2 and index
  // 0 gives 2 ^ (3 ^ 2), which is 512 and not 64. The test reads i before lowering it, so the body
  // runs with size - 2 down to 0, and not at all for a single operand.
  for (size_t i = operands.size() - 1; i-- > 0;) {
    acc = Expression::binary(std::move(operands[i]), BinaryOperator::Power, std::move(acc));
  }
  return acc;
}

Result<Expression> Builder::unary(MatchRef m) {
  // The sign has no node of its own; it is the first character of this match, in front of the body
  // that child 0 holds.
  std::string_view own = trim(m.text());
  if (m.child_count() == 0) return std::unexpected(semantic("Empty unary expression"));
  MatchRef body = m.child_at(0);
  // Only a minus has an effect. A leading plus leaves the operand as it is and appears nowhere in
  // the tree.
  bool negated = !own.empty() && own.front() == '-';
  if (negated) {
    // The sign belongs to the literal: 2^63 is in range only here.
    if (auto digits = bare_integer_literal(body)) {
      KV_TRY(int64_t i, parse_negated_integer_literal(digits->text()));
      return Expression::literal(PropertyValue(i));
    }
  }
  std::optional<Expression> base;
  // Lookups, brackets and labels are applied in written order, each replacing base with a node
  // around it: n.a[0].b is the property b of the element 0 of n.a.
  for (MatchRef c : body.children()) {
    switch (c.rule()) {
      case R::atom:
        // The atom is the innermost part and comes first. Suffixes without one are skipped, and
        // the check after the loop refuses the expression.
        if (!base) {
          KV_TRY(Expression a, atom(c));
          base = std::move(a);
        }
        break;
      case R::property_lookup: {
        if (!base) break;
        std::string key;
        if (auto k = c.child(R::property_key_name)) key = name_of(*k);
        if (auto* v = base->as<Expression::Variable>()) {
          // A property of a plain variable is stored by the variable's name. v points into base,
          // so the name is moved out before the assignment replaces base. After that base is no
          // Variable any more, and a second lookup takes the other branch.
          base = Expression::property(std::move(v->name), std::move(key));
        } else {
          // An access on a computed value: n.a.b, xs[0].name, f(x).a.
          base = Expression(Expression::PropertyAccess{"", std::move(key), ExprBox(std::move(*base))});
        }
        break;
      }
      case R::list_operator_expression: {
        if (!base) break;
        // base is given away and still counts as set in its moved-from state; the next statement
        // gives it the result.
        KV_TRY(Expression e, list_operator(c, std::move(*base)));
        base = std::move(e);
        break;
      }
      case R::node_labels: {
        if (!base) break;
        // A label test becomes a call of an internal function: n:A:B passes n first and then the
        // literals 'A' and 'B'.
        std::vector<Expression> args;
        args.push_back(std::move(*base));
        for (auto& l : label_names(c)) args.push_back(Expression::literal(PropertyValue(std::move(l))));
        base = Expression::call(std::string(internal_function::kHasLabel), std::move(args));
        break;
      }
      default: break;
    }
  }
  if (!base) return std::unexpected(semantic("Empty non-arithmetic expression"));
  if (negated) {
    // Reached by floats and by integers that were not bare. -1.5 and -(5) are folded into literals
    // here, and -(-5) becomes 5, so a negative number is the same Literal however it was written.
    if (auto* lit = base->as<Expression::Literal>()) {
      // -(-9223372036854775808) has no Integer: left to the evaluator, whose
      // negation fails with "Integer overflow".
      if (lit->value.is_integer() && lit->value.as_integer() != std::numeric_limits<int64_t>::min()) {
        return Expression::literal(PropertyValue(-lit->value.as_integer()));
      }
      if (lit->value.is_float()) return Expression::literal(PropertyValue(-lit->value.as_float()));
    }
    // Whatever is no number literal keeps its minus as an operator for the evaluator.
    return Expression::unary(UnaryOperator::Negate, std::move(*base));
  }
  return std::move(*base);
}

// [i] is an index; [a..b], [a..], [..b] and [..] are slices. A ".." counts
// only between the brackets and the bounds, never inside a bound.
Result<Expression> Builder::list_operator(MatchRef m, Expression base) {
  // The matches are kept beside the built bounds, because their offsets are needed to look for the
  // dots around them.
  std::vector<MatchRef> bound_matches;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::expression) bound_matches.push_back(c);
  }
  std::vector<Expression> bounds;
  for (MatchRef b : bound_matches) {
    KV_TRY(Expression e, expression(b));
    bounds.push_back(std::move(e));
  }
  // Looks at one stretch of punctuation only. Comments are stripped, so dots in a comment do not
  // turn an index into a slice.
  auto dots = [&](uint32_t from, uint32_t to) {
    return strip_comments(gap(from, to)).find("..") != std::string::npos;
  };
  bool slice = false;
  bool dots_before_first = false;
  if (bound_matches.empty()) {
    // With no bounds the brackets hold punctuation only: [..] is a slice of everything, and
    // anything else is refused as an empty index.
    slice = dots(m.start(), m.end());
  } else {
    // Remembered separately, since with a single bound it decides which end that bound is: [..3]
    // has the dots before it, [3..] after it.
    dots_before_first = dots(m.start(), bound_matches.front().start());
    slice = dots_before_first || dots(bound_matches.back().end(), m.end());
    // The remaining form [1..3] has its dots between the bounds. The loop ends as soon as one gap
    // shows them.
    for (size_t i = 1; i < bound_matches.size() && !slice; ++i) {
      slice = dots(bound_matches[i - 1].end(), bound_matches[i].start());
    }
  }
  if (!slice) {
    if (bounds.empty()) return std::unexpected(semantic("Empty index expression"));
    return Expression(Expression::Index{ExprBox(std::move(base)), ExprBox(std::move(bounds[0]))});
  }
  Expression::Slice s{ExprBox(std::move(base)), {}, {}};
  if (bounds.size() >= 2) {
    s.from = ExprBox(std::move(bounds[0]));
    s.to = ExprBox(std::move(bounds[1]));
  } else if (bounds.size() == 1) {
    // Dots in front make the only bound the upper one; otherwise they followed it and it is the
    // lower one. The other end stays empty, meaning open.
    if (dots_before_first) {
      s.to = ExprBox(std::move(bounds[0]));
    } else {
      s.from = ExprBox(std::move(bounds[0]));
    }
  }
  return Expression(std::move(s));
}

Result<Expression> Builder::atom(MatchRef m) {
  // The first child with a known rule decides and is returned at once; the rest of the match is
  // not looked at.
  for (MatchRef c : m.children()) {
    switch (c.rule()) {
      case R::literal: return literal(c);
      case R::parameter: return Expression::parameter(parameter_name(c));
      case R::variable: return Expression::variable(name_of(c));
      case R::count_star: return Expression::count_star();
      case R::parenthesized_expression:
        // Parentheses leave no node behind: (x) gives the expression x itself. property_target
        // relies on this to accept (n).p.
        if (auto e = c.child(R::expression)) return expression(*e);
        break;
      case R::function_invocation: return function_invocation(c);
      case R::case_expression: return case_expression(c);
      case R::reduce_expression: return reduce(c);
      case R::list_comprehension: return list_comprehension(c);
      case R::quantifier: return quantifier(c);
      case R::pattern_predicate: return pattern_predicate(c);
      case R::pattern_comprehension: return pattern_comprehension(c);
      case R::existential_subquery: return exists_subquery(c);
      default: break;
    }
  }
  return std::unexpected(semantic("Invalid atom expression"));
}

Result<Expression> Builder::literal(MatchRef m) {
  for (MatchRef c : m.children()) {
    switch (c.rule()) {
      case R::null_literal: return Expression::literal(PropertyValue());
      case R::boolean_literal: {
        std::string_view t = c.text();
        // Setting bit 0x20 turns an ASCII capital into its small letter, so TRUE, True and true
        // all match. The size is tested first, which keeps the four indexes in range. Anything
        // else that the rule matched is false.
        bool value = t.size() == 4 && (t[0] | 0x20) == 't' && (t[1] | 0x20) == 'r' &&
                     (t[2] | 0x20) == 'u' && (t[3] | 0x20) == 'e';
        return Expression::literal(PropertyValue(value));
      }
      case R::number_literal: return number(c);
      case R::string_literal: return string_literal(c);
      case R::list_literal: return list_literal(c);
      case R::map_literal: return map_expression(c);
      default: break;
    }
  }
  return Expression::literal(PropertyValue());
}

Result<Expression> Builder::string_literal(MatchRef m) {
  // Its bytes count as they are decoded.
  Status counted;
  // The callback can answer only yes or no, so the reason for a stop is kept in counted. Returning
  // false tells the decoder to give up, which lets a very long literal be stopped halfway.
  std::string decoded = decode_string_literal(m.text(), [&](size_t bytes) {
    counted = work_.add(bytes);
    return counted.has_value();
  });
  // Must be looked at before the text is used: after a stop the decoded string may be incomplete.
  if (!counted) return std::unexpected(std::move(counted.error()));
  return Expression::literal(PropertyValue(std::move(decoded)));
}

Result<Expression> Builder::number(MatchRef m) {
  // The text here has no sign. The digits of a bare integer after a minus do not come this way, as
  // unary parses them together with their sign.
  for (MatchRef c : m.children()) {
    if (c.rule() == R::double_literal) {
      KV_TRY(double d, parse_float_literal(c.text()));
      return Expression::literal(PropertyValue(d));
    }
    if (c.rule() == R::integer_literal) {
      KV_TRY(int64_t i, parse_integer_literal(c.text()));
      return Expression::literal(PropertyValue(i));
    }
  }
  return std::unexpected(semantic("Invalid number literal"));
}

// A list of constants is one Literal Array (numbers stay Integers and
// Floats); any other list keeps its members as expressions under "$list",
// and so does a list of constants nested deeper than values may
// (kMaxValueNesting): the evaluator refuses it as it refuses every list it
// would build that deep.
Result<Expression> Builder::list_literal(MatchRef m) {
  std::vector<Expression> members;
  bool all_constant = true;
  for (MatchRef c : m.children()) {
    if (c.rule() != R::expression) continue;
    KV_TRY(Expression e, expression(c));
    // Members are built before the list that holds them, so an inner list of constants is a
    // literal by now and can be part of a larger constant.
    if (!constant_value(e)) all_constant = false;
    members.push_back(std::move(e));
  }
  // Still true when there are no members, so [] becomes a literal empty list.
  if (all_constant) {
    PropertyValue::Array values;
    values.reserve(members.size());
    // The values are copied out and the members left intact, because the call at the end still
    // needs them if the folded list turns out to be nested too deeply.
    for (const auto& e : members) values.push_back(*constant_value(e));
    PropertyValue folded(std::move(values));
    if (folded.nesting() <= kMaxValueNesting) return Expression::literal(std::move(folded));
  }
  return Expression::call(std::string(internal_function::kList), std::move(members));
}

Result<MapEntries> Builder::map_entries(MatchRef m) {
  MapEntries out;
  // A key followed by its value; children are walked once, in order.
  std::optional<MatchRef> key;
  for (MatchRef c : m.children()) {
    // An entry is made only when an expression directly follows a key; the key is then used up.
    if (key && c.rule() == R::expression) {
      KV_TRY(Expression e, expression(c));
      out.entries.emplace_back(name_of(*key), std::move(e));
      key.reset();
      continue;
    }
    // Any other child drops a waiting key, so a value cannot be paired with a key further back.
    key.reset();
    if (c.rule() == R::property_key_name) key = c;
  }
  return out;
}

// A map of constants is one Literal Map (a later key replaces an earlier
// one); any other map, or one nested too deep (as for lists), keeps its
// entries as expressions under "$map".
Result<Expression> Builder::map_expression(MatchRef m) {
  KV_TRY(MapEntries entries, map_entries(m));
  // Also true for a map without entries, so {} becomes a literal empty map.
  bool all_constant = std::all_of(entries.entries.begin(), entries.entries.end(),
                                  [](const auto& e) { return constant_value(e.second).has_value(); });
  if (all_constant) {
    PropertyMap map;
    // Both key and value are copied: entries must stay whole for the fallback below, which moves
    // them out.
    for (auto& [key, value] : entries.entries) map[key] = *constant_value(value);
    PropertyValue folded(std::move(map));
    if (folded.nesting() <= kMaxValueNesting) return Expression::literal(std::move(folded));
  }
  std::vector<Expression> args;
  args.reserve(entries.entries.size() * 2);
  for (auto& [key, value] : entries.entries) {
    // Keys and values alternate in one argument list: {a: 1, b: x} becomes 'a', 1, 'b', x.
    // Repeated keys are kept here, unlike in the folded map.
    args.push_back(Expression::literal(PropertyValue(std::move(key))));
    args.push_back(std::move(value));
  }
  return Expression::call(std::string(internal_function::kMap), std::move(args));
}

Result<Expression> Builder::function_invocation(MatchRef m) {
  Expression::FunctionCall call;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::function_name) {
      // The check below needs the complete name with its quotes removed, because a back-quoted
      // name could spell an internal one. Refusing those in written text means that a call of an
      // internal function has the argument layout its builder gave it.
      call.name = dotted_name(c, R::symbolic_name);
      // Only the builders make calls of the internal functions.
      if (internal_function::is_internal(call.name)) return std::unexpected(semantic("Unknown function: " + call.name));
    } else if (c.rule() == R::function_distinct) {
      call.distinct = true;
    } else if (c.rule() == R::expression) {
      KV_TRY(Expression e, expression(c));
      call.args.push_back(std::move(e));
    }
  }
  return Expression(std::move(call));
}

Result<Expression> Builder::case_expression(MatchRef m) {
  Expression::Case out;
  // Position relative to the WHEN branches gives a plain expression its meaning. In CASE x WHEN 1
  // THEN 'a' ELSE 'b' END the x comes before them and is the subject. In CASE WHEN c THEN 'a' ELSE
  // 'b' END the flag keeps 'b' from being taken for one.
  bool seen_alternative = false;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::case_alternative) {
      seen_alternative = true;
      std::optional<Expression> when, then;
      for (MatchRef d : c.children()) {
        if (d.rule() != R::expression) continue;
        KV_TRY(Expression e, expression(d));
        // Within a branch the first expression is the condition and the next the result.
        if (!when) {
          when = std::move(e);
        } else {
          then = std::move(e);
        }
      }
      // Only a complete branch is stored, so each alternative in the record has both its
      // expressions.
      if (when && then) {
        out.alternatives.push_back(Expression::CaseAlternative{ExprBox(std::move(*when)), ExprBox(std::move(*then))});
      }
    } else if (c.rule() == R::expression) {
      KV_TRY(Expression e, expression(c));
      if (!out.subject && !seen_alternative) {
        out.subject = ExprBox(std::move(e));
      } else {
        out.else_expr = ExprBox(std::move(e));
      }
    }
  }
  return Expression(std::move(out));
}

Result<Expression> Builder::reduce(MatchRef m) {
  // In reduce(s = 0, x IN xs | s + x) the accumulator s is a direct child, while x and xs lie
  // inside an id_in_coll node. That is what keeps the two variables apart.
  std::optional<std::string> accumulator, variable;
  ExprBox init, list, body;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::variable) {
      if (!accumulator) accumulator = name_of(c);
    } else if (c.rule() == R::id_in_coll) {
      for (MatchRef d : c.children()) {
        if (d.rule() == R::variable) variable = name_of(d);
        if (d.rule() == R::expression) {
          KV_TRY(Expression e, expression(d));
          list = ExprBox(std::move(e));
        }
      }
    } else if (c.rule() == R::expression) {
      KV_TRY(Expression e, expression(c));
      // Of the two direct expressions the first is the initial value and the second the body. The
      // list is not among them, so it cannot disturb the count.
      if (!init) {
        init = ExprBox(std::move(e));
      } else {
        body = ExprBox(std::move(e));
      }
    }
  }
  // All five parts are required, and one message showing the whole form covers whichever is
  // absent.
  if (!accumulator || !init || !variable || !list || !body) {
    return std::unexpected(semantic("reduce() requires (acc = init, x IN list | expr)"));
  }
  return Expression(Expression::Reduce{std::move(*accumulator), std::move(init), std::move(*variable),
                                       std::move(list), std::move(body)});
}

Status Builder::filter_expression(MatchRef m, std::optional<std::string>& variable, ExprBox& list, ExprBox& filter) {
  // Common to list_comprehension and quantifier. What is not found leaves its out-parameter as it
  // was, so each caller checks what it requires; a missing WHERE is no error here.
  for (MatchRef c : m.children()) {
    if (c.rule() == R::id_in_coll) {
      for (MatchRef d : c.children()) {
        if (d.rule() == R::variable) variable = name_of(d);
        if (d.rule() == R::expression) {
          KV_TRY(Expression e, expression(d));
          list = ExprBox(std::move(e));
        }
      }
    } else if (c.rule() == R::where_clause) {
      KV_TRY(Expression e, where(c));
      filter = ExprBox(std::move(e));
    }
  }
  return {};
}

Result<Expression> Builder::list_comprehension(MatchRef m) {
  std::optional<std::string> variable;
  ExprBox list, filter, projection;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::filter_expression) {
      KV_CHECK(filter_expression(c, variable, list, filter));
    } else if (c.rule() == R::expression) {
      KV_TRY(Expression e, expression(c));
      projection = ExprBox(std::move(e));
    }
  }
  // Without a part after the bar, [x IN xs WHERE c] yields x itself. value_or is needed because
  // this runs before the check of the variable; the empty name it may produce goes no further,
  // since the next statement refuses it. The name is copied here and moved only in the return.
  if (!projection) projection = ExprBox(Expression::variable(variable.value_or("")));
  if (!variable) return std::unexpected(semantic("List comprehension missing variable"));
  if (!list) return std::unexpected(semantic("List comprehension missing list expression"));
  return Expression(Expression::ListComprehension{std::move(*variable), std::move(list), std::move(filter),
                                                  std::move(projection)});
}

Result<Expression> Builder::quantifier(MatchRef m) {
  // The keyword is turned into a small-letter name, so the evaluator does not depend on how it was
  // written.
  std::string kind;
  std::optional<std::string> variable;
  ExprBox list, predicate;
  for (MatchRef c : m.children()) {
    switch (c.rule()) {
      case R::kw_all: kind = "all"; break;
      case R::kw_any: kind = "any"; break;
      case R::kw_none: kind = "none"; break;
      case R::kw_single: kind = "single"; break;
      case R::filter_expression: KV_CHECK(filter_expression(c, variable, list, predicate)); break;
      default: break;
    }
  }
  if (!variable) return std::unexpected(semantic("Predicate function missing variable"));
  if (!list) return std::unexpected(semantic("Predicate function missing list"));
  // A missing WHERE is replaced by the literal true, so the record has a predicate in each case
  // and the evaluator needs no special form for it.
  if (!predicate) predicate = ExprBox(Expression::literal(PropertyValue(true)));
  return Expression(Expression::ListPredicate{std::move(kind), std::move(*variable), std::move(list),
                                              std::move(predicate)});
}

// A pattern written alone as a predicate tests that it can be matched, as
// EXISTS { pattern } does.
Result<Expression> Builder::pattern_predicate(MatchRef m) {
  Pattern patterns;
  for (MatchRef c : m.children()) {
    if (c.rule() != R::relationships_pattern) continue;
    KV_TRY(PatternPart p, relationships_pattern(c));
    patterns.push_back(std::move(p));
  }
  if (patterns.empty()) return std::unexpected(semantic("EXISTS missing pattern"));
  // Apart from the flag this is the record that exists_subquery makes. The empty braces are the
  // filter, which this form cannot have.
  return Expression(Expression::PatternExists{std::move(patterns), {}, /*written_alone=*/true});
}

Result<Expression> Builder::pattern_comprehension(MatchRef m) {
  std::optional<PatternPart> part;
  std::optional<std::string> path_variable;
  // The filter may stay empty, while the projection is required: unlike a list comprehension, a
  // pattern has no single element that could stand in for it.
  ExprBox filter, projection;
  for (MatchRef c : m.children()) {
    if (c.rule() == R::variable) {
      // [p = (a)-->() | ...]: the path is bound as the pattern is matched.
      path_variable = name_of(c);
    } else if (c.rule() == R::relationships_pattern) {
      KV_TRY(PatternPart p, relationships_pattern(c));
      part = std::move(p);
    } else if (c.rule() == R::where_clause) {
      KV_TRY(Expression e, where(c));
      filter = ExprBox(std::move(e));
    } else if (c.rule() == R::expression) {
      KV_TRY(Expression e, expression(c));
      projection = ExprBox(std::move(e));
    }
  }
  if (!part) return std::unexpected(semantic("Pattern comprehension missing pattern"));
  if (!projection) return std::unexpected(semantic("Pattern comprehension missing projection"));
  // Assigned after the loop, because the variable is written in front of the pattern, before there
  // is a part to hold it.
  part->variable = std::move(path_variable);
  Pattern patterns;
  patterns.push_back(std::move(*part));
  return Expression(Expression::PatternComprehension{std::move(patterns), std::move(filter), std::move(projection)});
}

// What of a subquery an existence test can hold: one MATCH clause and its
// WHERE, and a RETURN that gives a row per match. Anything else would
// change the answer if dropped, so it is refused.
Status check_exists_subquery(const ParsedQuery& sub) {
  // Gives each refusal the same ending, and returns std::unexpected, which converts to Status at
  // each return.
  auto refuse = [](const char* what) {
    return std::unexpected(unsupported(std::string(what) + " inside EXISTS { ... }"));
  };
  if (!sub.union_parts.empty()) return refuse("UNION");
  size_t matches = 0;
  for (const Clause& clause : sub.clauses) {
    switch (clause.kind()) {
      case ClauseKind::Match: {
        const MatchClause& m = *clause.as<MatchClause>();
        // Counted before the test, so the second MATCH is refused. A body without any passes here
        // and fails in exists_subquery for want of a pattern.
        if (++matches > 1) return refuse("more than one MATCH clause");
        // An OPTIONAL MATCH gives a row even when nothing matches, so the test could no longer be
        // answered by matching the pattern.
        if (m.optional) return refuse("OPTIONAL MATCH");
        if (m.search) return refuse("SEARCH");
        break;
      }
      case ClauseKind::With: return refuse("WITH");
      case ClauseKind::Unwind: return refuse("UNWIND");
      case ClauseKind::Call:
      case ClauseKind::Subquery: return refuse("CALL");
      case ClauseKind::Return: {
        const ReturnClause& r = *clause.as<ReturnClause>();
        // Cutting rows can change whether any is left: LIMIT 0 leaves none, and SKIP 1 drops the
        // only row of a single match. The numbers and the expressions are both tested, since
        // projection_body fills one or the other.
        if (r.skip || r.limit || r.skip_expression || r.limit_expression) return refuse("SKIP or LIMIT");
        // Aggregates without a grouping key give one row whatever the
        // pattern matched (with keys, a row per group: as many as matches
        // exist).
        const bool keyed = r.star || std::any_of(r.items.begin(), r.items.end(), [](const ProjectionItem& item) {
                             return !contains_aggregate(item.expression);
                           });
        // RETURN count(*) is refused, as it gives its row even for no match. RETURN n, count(*)
        // passes, because n is a grouping key.
        if (!keyed) return refuse("a RETURN that aggregates without grouping keys");
        break;
      }
      // Kinds without a case of their own are refused, so a new kind of clause has to be admitted
      // here on purpose.
      default: return refuse("an updating clause");
    }
  }
  return {};
}

Result<Expression> Builder::exists_subquery(MatchRef m) {
  const SubqueryLevel level(subquery_depth_);
  if (level.too_deep()) return std::unexpected(subquery_too_deep());
  KV_CHECK(stack_room());
  std::optional<Pattern> patterns;
  std::optional<Expression> filter;
  // Takes the clause by value and moves its parts out, as the ParsedQuery it came from is
  // discarded afterwards. The filter is replaced only if the clause has one.
  auto take = [&](MatchClause clause) {
    patterns = std::move(clause.patterns);
    if (clause.where_clause) filter = std::move(clause.where_clause);
  };
  // A body of clauses, a whole query or clauses without RETURN, holds what
  // check_exists_subquery lets through: one MATCH and its WHERE.
  auto clauses = [&](ParsedQuery& sub) -> Status {
    // Must come before the clauses are picked over: the loop below keeps the MATCH and drops the
    // rest, which is right only for bodies that passed this check.
    KV_CHECK(check_exists_subquery(sub));
    for (Clause& clause : sub.clauses) {
      if (auto* match = clause.as<MatchClause>()) take(std::move(*match));
    }
    return {};
  };
  // EXISTS has three kinds of body: a whole query, clauses without RETURN, and a bare pattern with
  // an optional WHERE. In the second kind the clauses are direct children of m, so they are only
  // noted in the loop and built together after it.
  bool body_of_clauses = false;
  for (MatchRef c : m.children()) {
    switch (c.rule()) {
      case R::regular_query: {
        // A separate ParsedQuery, so that nothing of the inner query ends up in the outer one.
        ParsedQuery sub;
        KV_CHECK(regular_query(c, sub));
        KV_CHECK(clauses(sub));
        break;
      }
      case R::reading_clause:
      case R::with_clause: body_of_clauses = true; break;
      case R::pattern: {
        KV_TRY(Pattern p, pattern(c));
        patterns = std::move(p);
        break;
      }
      case R::where_clause: {
        KV_TRY(Expression e, where(c));
        filter = std::move(e);
        break;
      }
      default: break;
    }
  }
  if (body_of_clauses) {
    ParsedQuery sub;
    // Passes m itself, since there is no query node in between. query_clauses picks out the clause
    // children and ignores the others.
    KV_CHECK(query_clauses(m, sub.clauses));
    KV_CHECK(clauses(sub));
  }
  if (!patterns) return std::unexpected(semantic("EXISTS missing pattern"));
  // A missing filter becomes an empty ExprBox. The written_alone flag is not given here, which
  // sets this form apart from the one pattern_predicate builds.
  return Expression(Expression::PatternExists{std::move(*patterns), filter ? ExprBox(std::move(*filter)) : ExprBox()});
}

// The statement-size bounds of parse_query.h, on the match tree: one pass
// over its nodes. A bound on one dimension names it; past them all, the
// whole statement's chain of operators is bounded. The patterns of a CREATE
// clause are made by its one operator, chained to nothing: they count
// towards their own bounds, not towards the statement's.
Status check_statement_size(const MatchTree& tree, WorkCount& work) {
  // Three running totals, added up only at the end. The bounds on one pattern list and one path
  // are tested on local counts and also hold inside CREATE.
  size_t clauses = 0;
  size_t parts = 0;
  size_t relationships = 0;
  uint32_t create_end = 0;  // one past the subtree of the CREATE clause being passed
  const auto nodes = tree.nodes();
  // Runs over the flat node array without recursion, so the depth of the statement costs no stack.
  // A node comes before its subtree and its next index ends that subtree, so i below create_end
  // means "inside a CREATE".
  for (uint32_t i = 0; i < nodes.size(); ++i) {
    KV_CHECK(work.add());
    switch (nodes[i].rule) {
      case R::match_clause: case R::unwind: case R::in_query_call: case R::standalone_call:
      case R::create: case R::merge: case R::delete_clause: case R::set_clause: case R::remove:
      case R::foreach_clause: case R::call_subquery: case R::with_clause: case R::return_clause:
      case R::union_:
        // Only a CREATE outside the current one moves the end. One nested inside would otherwise
        // pull it back to its own, earlier end, and the rest of the outer clause would be counted.
        if (nodes[i].rule == R::create && i >= create_end) create_end = nodes[i].next;
        // CREATE is itself counted here; it is only the patterns inside it that stay out of the
        // total. A UNION counts as a clause as well.
        if (++clauses > kMaxClauses) {
          return std::unexpected(semantic("Statement too large: more than " + std::to_string(kMaxClauses) +
                                          " clauses"));
        }
        break;
      case R::pattern: {
        size_t here = 0;
        // Adds 1 for each child that is a pattern part, so (a), (b)-->(c) gives 2.
        for (MatchRef c : MatchRef(&tree, i).children()) here += c.rule() == R::pattern_part;
        if (here > kMaxPatternParts) {
          return std::unexpected(semantic("Statement too large: a pattern list has more than " +
                                          std::to_string(kMaxPatternParts) + " comma-separated patterns"));
        }
        if (i >= create_end) parts += here;
        break;
      }
      case R::pattern_element:
      case R::relationships_pattern: {
        // Counts only the links directly below this node. A path in extra parentheses has them on
        // the inner node and is therefore not counted twice.
        size_t hops = 0;
        for (MatchRef c : MatchRef(&tree, i).children()) hops += c.rule() == R::pattern_element_chain;
        if (hops > kMaxPatternRelationships) {
          return std::unexpected(semantic("Statement too large: a path pattern has more than " +
                                          std::to_string(kMaxPatternRelationships) + " relationships"));
        }
        if (i >= create_end) relationships += hops;
        break;
      }
      default: break;
    }
  }
  // MATCH (a)-->(b)-->(c), (d) RETURN a has 2 clauses, 2 pattern parts and 2 relationships, which
  // makes 6. The sum catches a statement that stays below each single bound and is still too
  // large.
  if (clauses + parts + relationships > kMaxStatementSize) {
    return std::unexpected(semantic("Statement too large: more than " + std::to_string(kMaxStatementSize) +
                                    " clauses, patterns and relationships together outside CREATE"));
  }
  return {};
}

}  // namespace

// Parses the text, checks the size of the tree and only then builds, so each stage refuses before
// the next one spends its work. The stop function serves all of them and must stay valid for the
// whole call; an empty one means no stopping.
std::expected<ParsedQuery, ParseError> parse_query(std::string_view text, const std::function<bool()>& stop) {
  // Nesting the builder refuses stops the grammar where it passes the bound,
  // before the deeper levels cost anything.
  ParseLimits limits;
  limits.nesting[kSubqueryNesting] = static_cast<uint32_t>(kMaxSubqueryDepth);
  // The outermost expression is level 0.
  limits.nesting[kExpressionNesting] = static_cast<uint32_t>(kMaxExpressionDepth + 1);
  limits.rule_depth = kMaxStatementRuleDepth;
  // The grammar gets the stop function through the limits; the stages after it get it through
  // WorkCount below.
  limits.stop = stop;
  auto tree = parse(Rule::cypher, text, limits, nullptr);
  if (!tree) {
    // The specific causes are tested first, and what is left at the end is a true syntax error. A
    // stop comes before all others, since it says nothing about the statement itself.
    if (tree.error().stopped) return std::unexpected(ParseError::stopped_reading());
    if (tree.error().nesting_limit) {
      // Two groups of nesting have a limit here, so a group that is not the one for expressions
      // must be the one for subqueries.
      return std::unexpected(tree.error().nesting_group == kExpressionNesting ? expression_too_deep()
                                                                               : subquery_too_deep());
    }
    // The message was already worded where the stack ran low, and is only wrapped as a semantic
    // error.
    if (tree.error().stack_limit) return std::unexpected(semantic(std::move(tree.error().custom_message)));
    // No flag is tested for the limit on grammar levels; it is recognised by its message, which
    // has to equal kDepthLimitMessage.
    if (tree.error().custom_message == kDepthLimitMessage) {
      return std::unexpected(semantic("Statement nested too deeply (more than " +
                                      std::to_string(kMaxStatementRuleDepth) + " grammar levels)"));
    }
    return std::unexpected(ParseError::syntax(std::move(tree.error())));
  }
  // The builder counts its own work, at the grammar's pace.
  WorkCount work(stop);
  // Uses the same work count as the builder, so the nodes passed here bring the next question to
  // the stop function closer.
  if (auto size = check_statement_size(*tree, work); !size) return std::unexpected(std::move(size.error()));
  ParsedQuery q;
  // Takes the text from the tree, so that the offsets of the matches and the text they index
  // belong together.
  Builder builder(tree->text(), work);
  for (MatchRef root : tree->roots()) {
    if (root.rule() != R::cypher) continue;
    for (MatchRef c : root.children()) {
      // The prefix only sets flags; the statement after it is built as it would be without one.
      if (c.rule() == R::explain_prefix) {
        if (c.child(R::kw_explain)) q.explain = true;
        if (c.child(R::kw_profile)) q.profile = true;
      } else if (c.rule() == R::top_statement) {
        // The first error ends the call, and q is dropped with whatever it held by then.
        if (auto r = builder.statement(c, q); !r) return std::unexpected(std::move(r.error()));
      } else if (c.rule() == R::EOI) {
        // Leaves the inner loop only: nothing after the end of input belongs to this root.
        break;
      }
    }
  }
  return q;
}

}  // namespace kestravel
