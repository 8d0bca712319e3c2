/*
 * Builds one operator tree, bottom up, for the clauses of a statement that produce rows. The
 * statement is cut at its WITH clauses into segments, and plan_segment and plan_with_clause take
 * turns extending a shared ReadingState, which holds the tree so far, the names its rows bind, the
 * slot layout and a counter for generated names. Segments must be planned in source order, because
 * each one reads the scope left by those before it. Within a segment, conditions are pushed into
 * the MATCH clause that can test them, turned into per-row lookups, or kept for a filter above the
 * joins.
 */
#include "query/executor/planner/reading_plan.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/operators/filter_project.h"
#include "query/executor/operators/joins.h"
#include "query/executor/operators/scans.h"
#include "query/executor/operators/unwind.h"
#include "query/executor/planner/call_planning.h"
#include "query/executor/planner/clause_join.h"
#include "query/executor/planner/conjuncts.h"
#include "query/executor/planner/match_planner.h"
#include "query/executor/planner/with_planning.h"

namespace kestravel {

namespace {

// The clauses between two WITH clauses (or before the first, or after the
// last), in the order the tree keeps them.
struct Segment {
  // The pointers and the span borrow from the parsed query, which must outlive the segment.
  std::vector<const UnwindClause*> unwinds;
  std::span<const MatchClause> matches;
  const Expression* where = nullptr;
  const CallClause* call = nullptr;
};

void add_property_expression_variables(const PropertyExpressions& entries, VariableSet& out) {
  for (const auto& [key, expression] : entries) expression_variables(expression, out);
}

// The variables the segment's MATCH clauses and WHERE read from earlier
// rows (besides the names they bind themselves).
VariableSet variables_read_by_matches(const Segment& segment) {
  // Names the clauses bind themselves may be in the result too. That does no harm, since
  // unwinds_come_first only looks up UNWIND variables in it.
  VariableSet read;
  if (segment.where != nullptr) expression_variables(*segment.where, read);
  for (const auto& clause : segment.matches) {
    for (const auto& part : clause.patterns) {
      add_property_expression_variables(part.start.property_expressions, read);
      for (const auto& step : part.chain) {
        add_property_expression_variables(step.relationship.property_expressions, read);
        add_property_expression_variables(step.node.property_expressions, read);
      }
    }
    if (clause.where_clause) expression_variables(*clause.where_clause, read);
    if (clause.search) {
      expression_variables(clause.search->query_vector, read);
      if (clause.search->where_clause) expression_variables(*clause.search->where_clause, read);
    }
  }
  return read;
}

// Decides on which side of the matches the UNWINDs run. In `UNWIND [1, 2] AS x MATCH (n {id: x})`
// the match reads x, so x must be bound first; in `MATCH (n) UNWIND n.tags AS t` nothing reads t,
// and the UNWIND goes on top, where n is bound. One variable that is read moves the whole list of
// UNWINDs below the matches.
bool unwinds_come_first(const Segment& segment) {
  if (segment.unwinds.empty() || segment.matches.empty()) return false;
  const VariableSet read = variables_read_by_matches(segment);
  return std::any_of(segment.unwinds.begin(), segment.unwinds.end(),
                     [&](const UnwindClause* u) { return read.contains(u->variable); });
}

void plan_unwinds(ReadingState& state, const std::vector<const UnwindClause*>& unwinds) {
  for (const UnwindClause* u : unwinds) {
    // The name gets its slot before the operator that binds it is built with the layout. Each
    // UNWIND sits on the previous one, so its expression can read the earlier variables, and lists
    // of 2 and 3 elements give 6 rows.
    state.layout->add(u->variable);
    state.plan = std::make_unique<UnwindOperator>(u->expression, u->variable, plan_or_single_row(state), state.layout);
    state.scope.insert(u->variable);
  }
}

// Joins a clause's plan onto the plan so far and adds its names to the
// scope.
void join_clause(ReadingState& state, OperatorPtr clause_plan, const VariableSet& variables, bool optional,
                 std::optional<Expression> condition) {
  // The scope grows only after this call, so that join_clause_plan can tell the names of the
  // earlier rows from those of the new clause.
  state.plan = join_clause_plan(std::move(state.plan), std::move(clause_plan), state.scope, variables, optional,
                                std::move(condition), state.layout);
  state.scope.insert(variables.begin(), variables.end());
}

// True when the expression reads a name that only the earlier rows bind.
bool reads_outer_name(const Expression& e, const PlanScope& scope, const VariableSet& bound) {
  // A name that the earlier rows and this clause both bind does not count as outer, since the
  // clause can evaluate it alone: in `MATCH (a) MATCH (a)-->(b {k: a.k})` the entry stays in the
  // second clause's map.
  VariableSet read;
  expression_variables(e, read);
  return std::any_of(read.begin(), read.end(),
                     [&](const std::string& name) { return scope.contains(name) && !bound.contains(name); });
}

// Moves the entries of one element's property map that read earlier rows
// into `conjuncts`, naming the element when it has no name.
template <typename Element>
void move_outer_entries(Element& element, const char* prefix, const PlanScope& scope, uint64_t& counter,
                        const VariableSet& bound, std::vector<Expression>& conjuncts) {
  auto& entries = element.property_expressions;
  auto outer = [&](const auto& entry) { return reads_outer_name(entry.second, scope, bound); };
  // Leaving early keeps an element without such entries unnamed and the counter untouched.
  if (std::none_of(entries.begin(), entries.end(), outer)) return;
  // The conjunct needs a name to refer to. With x bound by earlier rows, `({id: x})` becomes a
  // node named `_anon_outer_0` and the conjunct `_anon_outer_0.id = x`. The counter lives in the
  // ReadingState, so a later clause or segment does not reuse the name.
  if (!element.variable) element.variable = prefix + std::to_string(counter++);
  PropertyExpressions kept;
  for (auto& entry : entries) {
    if (outer(entry)) {
      conjuncts.push_back(Expression::binary(Expression::property(*element.variable, entry.first),
                                             BinaryOperator::Eq, std::move(entry.second)));
    } else {
      kept.push_back(std::move(entry));
    }
  }
  entries = std::move(kept);
}

// The clause with its property map entries that read earlier rows moved
// into `conjuncts`.
MatchClause without_outer_entries(const MatchClause& clause, const PlanScope& scope, uint64_t& counter,
                                  std::vector<Expression>& conjuncts) {
  MatchClause out = clause;
  const VariableSet bound = match_bound_variables(clause);
  for (auto& part : out.patterns) {
    move_outer_entries(part.start, "_anon_outer_", scope, counter, bound, conjuncts);
    for (auto& step : part.chain) {
      move_outer_entries(step.relationship, "__anon_edge_outer_", scope, counter, bound, conjuncts);
      move_outer_entries(step.node, "_anon_outer_", scope, counter, bound, conjuncts);
    }
  }
  return out;
}

// Conjuncts are joined from the left in order of arrival: a, b, c become ((a AND b) AND c).
void attach(std::optional<Expression>& slot, Expression conjunct) {
  if (!slot) {
    slot = std::move(conjunct);
  } else {
    slot = Expression::binary(std::move(*slot), BinaryOperator::And, std::move(conjunct));
  }
}

// Works in three passes: rewrite the clauses and note what each binds, hand out the WHERE
// conjuncts, then plan and join. The first pass must be complete before the second, because it
// also adds conjuncts taken from property maps and fills the variable sets the second one tests
// against.
EvalResult<void> plan_segment(const Planner& planner, const GraphStore& store, ReadingState& state,
                              const Segment& segment) {
  const bool unwinds_first = unwinds_come_first(segment);
  if (unwinds_first) plan_unwinds(state, segment.unwinds);

  std::vector<Expression> conjuncts;
  if (segment.where != nullptr) conjuncts = split_conjuncts(*segment.where);
  std::vector<MatchClause> clauses;
  std::vector<VariableSet> variables;
  std::vector<std::optional<Expression>> slots(segment.matches.size());
  // Per OPTIONAL clause, the conjuncts its join tests on combined rows.
  std::vector<std::vector<Expression>> conditions(segment.matches.size());
  PlanScope visible = state.scope;  // the scope once the earlier clauses are joined
  for (const auto& written : segment.matches) {
    const size_t i = clauses.size();
    // What an OPTIONAL clause reads of earlier rows decides its matches; it
    // never filters the rows themselves.
    std::vector<Expression>& outer = written.optional ? conditions[i] : conjuncts;
    MatchClause clause = without_outer_entries(written, visible, state.outer_names, outer);
    // Computed from the rewritten clause, so that a generated name such as `_anon_outer_0` counts
    // as bound and reaches the scope, where the conjunct moved out of the map can read it.
    variables.push_back(match_bound_variables(clause));
    if (clause.optional) {
      OptionalWhere where = split_optional_where(clause, variables.back());
      for (auto& conjunct : where.inside) attach(slots[i], std::move(conjunct));
      for (auto& conjunct : where.condition) conditions[i].push_back(std::move(conjunct));
    }
    // Lets the next clause treat this clause's names as outer, although nothing has been joined
    // and state.scope is still unchanged.
    visible.insert(variables.back().begin(), variables.back().end());
    clauses.push_back(std::move(clause));
  }
  std::vector<Expression> leftover;
  for (auto& conjunct : conjuncts) {
    // The statement's WHERE filters rows: it never goes inside an OPTIONAL
    // clause, where it would only choose matches.
    size_t at = 0;
    while (at < clauses.size() && (clauses[at].optional || !reads_only(conjunct, variables[at]))) ++at;
    // No single non-optional clause binds everything the conjunct reads. With a and b bound by
    // different clauses, `a.x = b.y` ends up here.
    if (at == clauses.size()) {
      leftover.push_back(std::move(conjunct));
    } else {
      attach(slots[at], std::move(conjunct));
    }
  }
  for (size_t i = 0; i < clauses.size(); ++i) {
    const MatchClause& clause = clauses[i];
    const Expression* where = slots[i] ? &*slots[i] : nullptr;
    // A clause whose nodes are looked up per earlier row runs on those rows.
    const VariableSet row_names(state.scope.begin(), state.scope.end());
    // May consume entries of `leftover`. For `MATCH (a:A) MATCH (b:B {id: a.id})` the list holds
    // `b.id = a.id`; once the rows bind a, the second clause becomes a lookup of b for each row,
    // and the conjunct is erased because the lookup enforces it.
    auto on_rows = plan_match_on_rows(clause, where, state.plan, row_names, leftover, store, state.layout);
    if (!on_rows) return std::unexpected(on_rows.error());
    // A null plan leaves state.plan and `leftover` as they were, so the ordinary join below can
    // use them. OPTIONAL clauses get null, which ensures their `conditions` reach the join.
    if (*on_rows != nullptr) {
      state.plan = std::move(*on_rows);
      state.scope.insert(variables[i].begin(), variables[i].end());
      continue;
    }
    auto clause_plan = plan_match(planner, clause, where, store, state.layout);
    if (!clause_plan) return std::unexpected(clause_plan.error());
    join_clause(state, std::move(*clause_plan), variables[i], clause.optional,
                combine_conjuncts(std::move(conditions[i])));
  }
  if (segment.call != nullptr) {
    auto call_plan = plan_call_rows(*segment.call, state.layout);
    if (!call_plan) return std::unexpected(call_plan.error());
    const std::vector<std::string> names = yield_names(*segment.call);
    join_clause(state, std::move(*call_plan), VariableSet(names.begin(), names.end()), false, std::nullopt);
  }
  // Runs above the joins because these conjuncts may read names from several clauses. It also
  // comes after the OPTIONAL joins, so a WHERE test on an optional variable drops rows instead of
  // choosing matches.
  if (auto predicate = combine_conjuncts(std::move(leftover))) {
    state.plan = std::make_unique<FilterOperator>(std::move(*predicate), plan_or_single_row(state), state.layout);
  }
  // Placed last so that the list expressions can read what the matches and the CALL bind.
  if (!unwinds_first) plan_unwinds(state, segment.unwinds);
  return {};
}

EvalResult<void> plan_with_clause(ReadingState& state, const WithClause& clause) {
  auto barrier = plan_with(plan_or_single_row(state), clause, state.scope, state.layout);
  if (!barrier) return std::unexpected(barrier.error());
  state.plan = std::move(*barrier);
  return {};
}

const Expression* optional_pointer(const std::optional<Expression>& e) { return e ? &*e : nullptr; }

}  // namespace

// Takes the tree out and leaves state.plan null. A caller that goes on using the state must store
// its new tree there; a second call without that would return only the single row.
OperatorPtr plan_or_single_row(ReadingState& state) {
  if (state.plan) return std::move(state.plan);
  return std::make_unique<SingleRowOperator>(state.layout);
}

// Looks behind earlier WITH clauses too, as plan_query relies on this to tell whether a statement
// reads the graph.
bool has_match(const ParsedQuery& query) {
  return !query.match_clauses.empty() ||
         std::any_of(query.reading_parts.begin(), query.reading_parts.end(),
                     [](const ReadingPart& part) { return !part.match_clauses.empty(); });
}

EvalResult<ReadingState> plan_reading_clauses(const Planner& planner, const ParsedQuery& query,
                                              const GraphStore& store) {
  std::vector<const UnwindClause*> unwinds;
  for (const auto& u : query.unwind_clauses) unwinds.push_back(&u);
  if (query.unwind_clause) unwinds.push_back(&*query.unwind_clause);
  const std::span<const MatchClause> matches(query.match_clauses);
  const bool has_with = query.with_clause.has_value();
  // The counts say how many clauses precede the final WITH. With 3 matches and a count of 1, the
  // first segment gets 1 and the last gets 2; a count of 5 is cut to 3 and leaves the last none,
  // and a missing count puts them all after the WITH.
  const size_t unwind_split = has_with ? std::min<size_t>(query.with_unwind_count.value_or(0), unwinds.size())
                                       : unwinds.size();
  const size_t match_split = has_with ? std::min<size_t>(query.with_match_count.value_or(0), matches.size())
                                      : matches.size();

  ReadingState state;
  Segment first;
  first.unwinds.assign(unwinds.begin(), unwinds.begin() + static_cast<ptrdiff_t>(unwind_split));
  first.matches = matches.first(match_split);
  first.where = optional_pointer(query.where_clause);
  // CALL belongs to the final segment, so it is held back here when a WITH follows.
  first.call = has_with || !query.call_clause ? nullptr : &*query.call_clause;
  if (auto r = plan_segment(planner, store, state, first); !r) return std::unexpected(r.error());

  // Each part is a WITH followed by the clauses that read its output, so the barrier is planned
  // before the part's segment.
  for (const auto& part : query.reading_parts) {
    if (auto r = plan_with_clause(state, part.with_clause); !r) return std::unexpected(r.error());
    Segment segment;
    for (const auto& u : part.unwind_clauses) segment.unwinds.push_back(&u);
    if (part.unwind_clause) segment.unwinds.push_back(&*part.unwind_clause);
    segment.matches = part.match_clauses;
    segment.where = optional_pointer(part.where_clause);
    if (auto r = plan_segment(planner, store, state, segment); !r) return std::unexpected(r.error());
  }

  if (has_with) {
    if (auto r = plan_with_clause(state, *query.with_clause); !r) return std::unexpected(r.error());
    Segment last;
    last.unwinds.assign(unwinds.begin() + static_cast<ptrdiff_t>(unwind_split), unwinds.end());
    last.matches = matches.subspan(match_split);
    last.where = optional_pointer(query.where_after_with);
    last.call = query.call_clause ? &*query.call_clause : nullptr;
    if (auto r = plan_segment(planner, store, state, last); !r) return std::unexpected(r.error());
  }
  // The plan may still be null when no clause produced one, so callers fetch it through
  // plan_or_single_row.
  return state;
}

}  // namespace kestravel
