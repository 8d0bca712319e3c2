/*
 * Turns SKIP and LIMIT expressions into row counts in two stages, both built on folding the
 * expression to a ranked state and letting finish make a count or an error of it. check_skip_limit
 * runs first and leaves open what depends on a parameter or the evaluator. resolve_row_count folds
 * again after substitution and calls the evaluator only for a Computed state. resolve_row_counts
 * applies that to a query with its subqueries and UNION parts, replacing expressions by counts,
 * and has_row_count_expressions looks in the same places for expressions still kept.
 */
#include "query/parser/row_count.h"

#include <vector>

#include "query/parser/ast_walk.h"

#include <limits>
#include <string>

namespace kestravel {

namespace {

// The outcome of folding a SKIP/LIMIT expression, ranked: a reference to a
// variable wins over everything, then a parameter, then a part that only the
// evaluator can compute (a function call, CASE, ...), then an error, then a
// value.
struct Folded {
  enum class State { Int, Float, Other, Computed, Pending, Refs, Overflow, DivZero } state = State::Other;
  int64_t value = 0;
  std::string parameter;  // the first parameter met, for messages
};

// Whether the expression reads a variable (or binds one of its own, as a
// comprehension does). Walked with its own stack.
bool refers_to_variables(const Expression& root) {
  std::vector<const Expression*> stack{&root};
  while (!stack.empty()) {
    const Expression* e = stack.back();
    stack.pop_back();
    switch (e->kind()) {
      case ExpressionKind::Variable:
      case ExpressionKind::PathVariable:
      case ExpressionKind::ListComprehension:
      case ExpressionKind::ListPredicate:
      case ExpressionKind::Reduce:
      case ExpressionKind::PatternExists:
      case ExpressionKind::PatternComprehension:
        return true;
      case ExpressionKind::PropertyAccess:
        // An access without a base expression counts as reading a variable; with one, the rest of
        // the walk decides.
        if (!e->as<Expression::PropertyAccess>()->base) return true;
        break;
      default:
        break;
    }
    for_each_child_expression(*e, [&](const Expression& child) { stack.push_back(&child); }, false);
  }
  return false;
}

Folded fold(const Expression& e) {
  using S = Folded::State;
  if (const auto* lit = e.as<Expression::Literal>()) {
    if (lit->value.is_integer()) return {S::Int, lit->value.as_integer(), {}};
    if (lit->value.is_float()) return {S::Float, 0, {}};
    return {S::Other, 0, {}};
  }
  if (const auto* p = e.as<Expression::Parameter>()) return {S::Pending, 0, p->name};
  if (const auto* un = e.as<Expression::UnaryOp>()) {
    Folded x = fold(*un->operand);
    if (un->op != UnaryOperator::Negate) {
      // These states outlive the operator, so NOT $n stays Pending until the parameter is known.
      // Over anything else the result can be no count, so NOT 5 is Other.
      if (x.state == S::Pending || x.state == S::Refs || x.state == S::Computed) return x;
      return {S::Other, 0, {}};
    }
    if (x.state != S::Int) return x;
    // The smallest Integer can come out of folded arithmetic, and its negation does not fit in 64
    // bits.
    if (x.value == std::numeric_limits<int64_t>::min()) return {S::Overflow, 0, {}};
    return {S::Int, -x.value, {}};
  }
  if (const auto* bin = e.as<Expression::BinaryOp>()) {
    Folded l = fold(*bin->left);
    Folded r = fold(*bin->right);
    auto rank = [](S s) {
      switch (s) {
        case S::Refs: return 7;
        case S::Pending: return 6;
        case S::Computed: return 5;
        case S::Overflow: return 4;
        case S::DivZero: return 4;
        case S::Other: return 3;
        case S::Float: return 2;
        case S::Int: return 1;
      }
      return 0;
    };
    // From rank 3 up an operand decides the result without any arithmetic, so only Int and Float
    // get past this line. On a tie the left one wins: $a + $b names $a in a message, and 1 / 0 +
    // $n is Pending rather than DivZero.
    if (rank(l.state) >= 3 || rank(r.state) >= 3) return rank(l.state) >= rank(r.state) ? l : r;
    switch (bin->op) {
      case BinaryOperator::Add:
      case BinaryOperator::Sub:
      case BinaryOperator::Mul:
      case BinaryOperator::Div:
      case BinaryOperator::Mod:
      case BinaryOperator::Power:
        break;
      default:
        return {S::Other, 0, {}};
    }
    // Power counts as Float even over integers, so LIMIT 2 ^ 3 is refused as a floating point
    // value. Coming before the division, this also makes 1.5 / 0 a Float and not a DivZero.
    if (l.state == S::Float || r.state == S::Float || bin->op == BinaryOperator::Power) {
      return {S::Float, 0, {}};
    }
    int64_t out = 0;
    switch (bin->op) {
      case BinaryOperator::Add:
        if (__builtin_add_overflow(l.value, r.value, &out)) return {S::Overflow, 0, {}};
        break;
      case BinaryOperator::Sub:
        if (__builtin_sub_overflow(l.value, r.value, &out)) return {S::Overflow, 0, {}};
        break;
      case BinaryOperator::Mul:
        if (__builtin_mul_overflow(l.value, r.value, &out)) return {S::Overflow, 0, {}};
        break;
      case BinaryOperator::Div:
      case BinaryOperator::Mod:
        if (r.value == 0) return {S::DivZero, 0, {}};
        // The quotient would be 2^63, which does not fit, and C++ leaves both / and % undefined
        // for this pair. The remainder is mathematically 0, so Mod gets it without dividing.
        if (l.value == std::numeric_limits<int64_t>::min() && r.value == -1) {
          if (bin->op == BinaryOperator::Div) return {S::Overflow, 0, {}};
          out = 0;
        } else {
          out = bin->op == BinaryOperator::Div ? l.value / r.value : l.value % r.value;
        }
        break;
      default:
        break;
    }
    return {S::Int, out, {}};
  }
  // The parts of such an expression are not folded, so a parameter inside a function call, as in
  // toInteger($n), gives Computed and not Pending.
  if (refers_to_variables(e)) return {S::Refs, 0, {}};
  return {S::Computed, 0, {}};
}

// Deeper expressions are not folded here (fold recurses): they are left to
// the evaluator, which computes any depth.
constexpr size_t kFoldDepth = 256;

Folded fold_bounded(const Expression& e) {
  if (expression_depth(e) <= kFoldDepth) return fold(e);
  // Past the bound, parameters and arithmetic errors are not told apart: everything without a
  // variable is Computed.
  return {refers_to_variables(e) ? Folded::State::Refs : Folded::State::Computed, 0, {}};
}

std::string name_of(std::string_view clause) { return std::string(clause); }

// The count or the error for a folded value; Pending is the caller's.
std::expected<uint64_t, ParseError> finish(const Folded& f, std::string_view clause) {
  using S = Folded::State;
  switch (f.state) {
    case S::Refs:
      return std::unexpected(ParseError::semantic(name_of(clause) + " value cannot refer to variables"));
    case S::Float:
      return std::unexpected(
          ParseError::semantic("Floating point value for " + name_of(clause) + " is not allowed"));
    case S::Int:
      // Must come before the cast below, which would turn -1 into 2^64 - 1.
      if (f.value < 0) {
        return std::unexpected(ParseError::semantic("Negative value for " + name_of(clause) + ": " +
                                                    std::to_string(f.value)));
      }
      return static_cast<uint64_t>(f.value);
    case S::Overflow:
      return std::unexpected(ParseError::semantic("Integer overflow in " + name_of(clause) + " value"));
    case S::DivZero:
      return std::unexpected(ParseError::semantic("Division by zero in " + name_of(clause) + " value"));
    // Only resolve_row_count gets here with Pending; check_skip_limit returns before calling
    // finish.
    case S::Pending:
      return std::unexpected(ParseError::semantic("Unresolved parameter in " + name_of(clause) +
                                                  " value: $" + f.parameter));
    case S::Computed:
    case S::Other:
      break;
  }
  return std::unexpected(ParseError::semantic(name_of(clause) + " value must be a non-negative integer"));
}

// The folded state of a computed value.
Folded folded_value(const PropertyValue& v) {
  using S = Folded::State;
  // Never yields Computed, so an evaluated result goes straight to a count or an error and is not
  // evaluated again.
  if (v.is_integer()) return {S::Int, v.as_integer(), {}};
  if (v.is_float()) return {S::Float, 0, {}};
  return {S::Other, 0, {}};
}

std::expected<void, ParseError> resolve_pair(std::optional<Expression>& expr,
                                             std::optional<uint64_t>& count, std::string_view clause,
                                             const RowCountEvaluator& evaluate) {
  // Without an expression the count is left as it is, which keeps one set earlier. On an error
  // both fields stay unchanged; on success the expression is cleared, so a second pass finds
  // nothing to do.
  if (!expr) return {};
  auto n = resolve_row_count(*expr, clause, evaluate);
  if (!n) return std::unexpected(n.error());
  count = *n;
  expr.reset();
  return {};
}

std::expected<void, ParseError> resolve_projection(Projection& p, const RowCountEvaluator& evaluate) {
  // SKIP goes first, so its error is the one reported when both are wrong, and LIMIT is then not
  // evaluated.
  if (auto r = resolve_pair(p.skip_expression, p.skip, "SKIP", evaluate); !r) return r;
  return resolve_pair(p.limit_expression, p.limit, "LIMIT", evaluate);
}

}  // namespace

std::expected<std::optional<uint64_t>, ParseError> check_skip_limit(const Expression& e,
                                                                    std::string_view clause) {
  Folded f = fold_bounded(e);
  if (f.state == Folded::State::Pending || f.state == Folded::State::Computed) return std::optional<uint64_t>{};
  auto n = finish(f, clause);
  if (!n) return std::unexpected(n.error());
  return std::optional<uint64_t>{*n};
}

std::expected<uint64_t, ParseError> resolve_row_count(const Expression& e, std::string_view clause,
                                                      const RowCountEvaluator& evaluate) {
  // Folded afresh because substitution may have replaced parameters by literals: $page * 20 with 3
  // for $page now gives 60 without the evaluator.
  Folded f = fold_bounded(e);
  if (f.state == Folded::State::Computed && evaluate) {
    auto value = evaluate(e);
    if (!value) return std::unexpected(ParseError::semantic(std::move(value.error())));
    f = folded_value(*value);
  }
  return finish(f, clause);
}

std::expected<void, ParseError> resolve_row_counts(ParsedQuery& q, const RowCountEvaluator& evaluate) {
  std::vector<ParsedQuery*> queries{&q};
  while (!queries.empty()) {
    ParsedQuery* query = queries.back();
    queries.pop_back();
    std::expected<void, ParseError> status;
    for_each_clause(query->clauses, [&](Clause& clause) {
      // The callback cannot end the walk over the clauses, so after the first error it skips the
      // remaining ones and keeps that error.
      if (!status) return;
      if (auto* with = clause.as<WithClause>()) status = resolve_projection(*with, evaluate);
      if (auto* ret = clause.as<ReturnClause>()) status = resolve_projection(*ret, evaluate);
      if (auto* sub = clause.as<SubqueryClause>()) queries.push_back(sub->query.get());
    });
    // Counts resolved before the error stay in place, so a failed query may be left partly
    // resolved.
    if (!status) return status;
    for (auto& u : query->union_parts) queries.push_back(u.query.get());
  }
  return {};
}

bool has_row_count_expressions(const ParsedQuery& q) {
  std::vector<const ParsedQuery*> queries{&q};
  while (!queries.empty()) {
    const ParsedQuery* query = queries.back();
    queries.pop_back();
    bool found = false;
    auto kept = [](const Projection& p) { return p.skip_expression.has_value() || p.limit_expression.has_value(); };
    for_each_clause(query->clauses, [&](const Clause& clause) {
      if (const auto* with = clause.as<WithClause>()) found = found || kept(*with);
      if (const auto* ret = clause.as<ReturnClause>()) found = found || kept(*ret);
      if (const auto* sub = clause.as<SubqueryClause>()) queries.push_back(sub->query.get());
    });
    // Tested once the query's own clauses are through; its subqueries are already queued but need
    // no visit when something was found.
    if (found) return true;
    for (const auto& u : query->union_parts) queries.push_back(u.query.get());
  }
  return false;
}

}  // namespace kestravel
