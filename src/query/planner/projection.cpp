/*
 * Names the columns of RETURN and WITH items and pulls aggregate calls out of expressions. An
 * item's name is its alias if it has one, else a text built from the expression under a
 * NamingRule, else its position. item_names applies this to a whole clause, falls back to the
 * written text where names collide, and refuses the duplicates that are left. Separately,
 * rewrite_aggregates replaces aggregate calls with generated variables and records what each must
 * compute.
 */
#include "query/planner/projection.h"

#include <array>
#include <cassert>
#include <string_view>
#include <utility>

#include "graph/firm_hash_map.h"
#include "query/parser/ast_walk.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

std::string position_name(size_t position) { return "col_" + std::to_string(position); }

// "v.key" for a property access on a variable; nullopt otherwise.
std::optional<std::string> property_text(const Expression& e) {
  const auto* p = e.as<Expression::PropertyAccess>();
  if (p == nullptr || p->base) return std::nullopt;
  return p->variable + "." + p->property;
}

std::string argument_text(const Expression& e) {
  if (auto text = property_text(e)) return *text;
  if (const auto* v = e.as<Expression::Variable>()) return v->name;
  // Anything but a variable or a simple property access is shown this way, so count(n.a + 1) is
  // named "count(?)". Different calls can therefore get the same name, which item_names sorts out.
  return "?";
}

std::string call_name(const Expression::FunctionCall& call) {
  std::string out = call.name + "(";
  if (call.distinct) out += "DISTINCT ";
  for (size_t i = 0; i < call.args.size(); ++i) {
    if (i > 0) out += ", ";
    out += argument_text(call.args[i]);
  }
  return out + ")";
}

// The rules differ in how much text they allow. A variable keeps its name under each of them;
// n.age at position 2 is "col_2" under Simple and "n.age" otherwise; count(n) at position 0 is
// "count(n)" under Default and "col_0" under the others.
std::string rule_name(const Expression& e, size_t position, NamingRule rule) {
  if (const auto* v = e.as<Expression::Variable>()) return v->name;
  if (rule == NamingRule::Simple) return position_name(position);
  if (auto text = property_text(e)) return *text;
  if (const auto* call = e.as<Expression::FunctionCall>();
      call && rule == NamingRule::Default && !internal_function::is_internal(call->name)) {
    return call_name(*call);
  }
  return position_name(position);
}

}  // namespace

NamingRule return_naming_rule(const ParsedQuery& query) {
  const bool reads_graph = query.has_clause(ClauseKind::Match) || query.has_clause(ClauseKind::Call);
  return reads_graph ? NamingRule::Default : NamingRule::Column;
}

std::string default_column_name(const Expression& expression, size_t position) {
  return rule_name(expression, position, NamingRule::Default);
}

std::string simple_column_name(const Expression& expression, size_t position) {
  return rule_name(expression, position, NamingRule::Simple);
}

std::string item_name(const ProjectionItem& item, size_t position, NamingRule rule) {
  if (item.alias) return *item.alias;
  // A label test is named as written, never after the internal call it was
  // built as.
  const auto* call = item.expression.as<Expression::FunctionCall>();
  if (call != nullptr && call->name == internal_function::kHasLabel && !item.written.empty() &&
      rule != NamingRule::Simple) {
    return item.written;
  }
  return rule_name(item.expression, position, rule);
}

EvalResult<std::vector<std::string>> item_names(std::span<const ProjectionItem> star,
                                                std::span<const ProjectionItem> written, NamingRule rule,
                                                ClauseKind clause) {
  assert(clause == ClauseKind::Return || clause == ClauseKind::With);
  const size_t count = star.size() + written.size();
  auto item = [&](size_t i) -> const ProjectionItem& {
    // Star items come first and positions run on through the written ones: after 2 star items, the
    // first written item has position 2.
    return i < star.size() ? star[i] : written[i - star.size()];
  };
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(item_name(item(i), i, rule));
  // The unaliased items whose name another item also gets.
  std::vector<size_t> shared;
  {
    // The keys are views into names, so the map lives in its own block and is gone before any of
    // those strings is replaced.
    FirmHashMap<std::string_view, size_t> uses;
    for (const std::string& name : names) ++uses[name];
    for (size_t i = 0; i < count; ++i) {
      // An alias counts as a use but is never changed; only the unaliased item that collides with
      // it is renamed.
      if (!item(i).alias && uses[names[i]] > 1) shared.push_back(i);
    }
  }
  // They take their texts as written.
  for (size_t i : shared) {
    const ProjectionItem& it = item(i);
    if (!it.written.empty()) {
      names[i] = it.written;
    } else if (const auto* v = it.expression.as<Expression::Variable>()) {
      names[i] = v->name;
    } else {
      names[i] = expression_to_string(it.expression);
    }
  }
  // Checked again after the renaming, because equal texts such as n, n still collide and a written
  // text may match another item's name.
  FirmHashSet<std::string_view> seen;
  for (const std::string& name : names) {
    if (seen.insert(name).second) continue;
    const std::string_view where = clause == ClauseKind::Return ? "RETURN" : "WITH";
    return std::unexpected(ExecutionError::planning("Column name '" + name + "' appears more than once in " +
                                                    std::string(where)));
  }
  return names;
}

std::string scope_name(const ProjectionItem& item) {
  if (item.alias) return *item.alias;
  if (const auto* v = item.expression.as<Expression::Variable>()) return v->name;
  if (auto text = property_text(item.expression)) return *text;
  return "?";
}

std::optional<AggregateFunction> aggregate_function(std::string_view name) {
  // The cast below takes the name's code as the enum value, so kAggregateNames must follow the
  // order of the enum, with Collect last. This check catches a difference in length, not in order.
  static_assert(std::size(kAggregateNames) == static_cast<size_t>(AggregateFunction::Collect) + 1);
  const std::optional<uint8_t> code = aggregate_name_code(name);
  if (!code) return std::nullopt;
  return static_cast<AggregateFunction>(*code);
}

namespace {

// The aggregate call `e` is, or null.
const Expression::FunctionCall* aggregate_call(const Expression& e) {
  const auto* f = e.as<Expression::FunctionCall>();
  return f != nullptr && aggregate_function(f->name) ? f : nullptr;
}

}  // namespace

Expression rewrite_aggregates(const Expression& expression, uint64_t& counter,
                              std::vector<AggregateSpec>& specs) {
  using E = Expression;
  Expression out = expression;
  rewrite_expression(out, [&](const Expression& e, const std::vector<std::string>&) -> std::optional<Expression> {
    const E::FunctionCall* f = aggregate_call(e);
    if (f == nullptr) return std::nullopt;
    const AggregateFunction function = *aggregate_function(f->name);
    AggregateSpec spec;
    // The caller owns the counter, so expressions rewritten with the same one get distinct
    // aliases. Starting at 3, the first aggregate becomes "__agg_3" and the counter moves to 4.
    spec.alias = "__agg_" + std::to_string(counter++);
    if (!f->args.empty()) {
      spec.argument = f->args.front();
    } else if (function == AggregateFunction::Count) {
      // A count without arguments gets a constant 1, so it has a value to count on each row.
      spec.argument = E::literal(PropertyValue(int64_t{1}));
    } else {
      spec.argument = E::literal(PropertyValue());
    }
    spec.distinct = f->distinct;
    spec.function = function;
    // Made before the spec is moved into the list, since the move may leave its alias empty.
    Expression reference = E::variable(spec.alias);
    specs.push_back(std::move(spec));
    return reference;
  });
  return out;
}

}  // namespace kestravel
