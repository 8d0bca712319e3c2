#include "query/executor/planner/update_sequence.h"

#include <algorithm>
#include <span>
#include <utility>

#include "query/executor/operators/filter_project.h"
#include "query/executor/operators/joins.h"
#include "query/executor/planner/clause_join.h"
#include "query/executor/planner/conjuncts.h"
#include "query/executor/planner/match_planner.h"
#include "query/executor/planner/planner.h"
#include "query/executor/planner/reading_plan.h"
#include "query/executor/planner/write_clauses.h"

namespace kestravel {

namespace {

// The MATCH clause joined onto the rows so far by the one join rule
// (clause_join.h); the first clause of a plan without rows replaces the
// empty row.
EvalResult<void> add_match(WritePlan& plan, const MatchClause& clause, const Expression* where,
                           std::optional<Expression> condition, const GraphStore& store) {
  auto matched = plan_match_heuristic(clause, where, store, nullptr);
  if (!matched) return std::unexpected(std::move(matched.error()));
  const VariableSet names = match_bound_variables(clause);
  plan.root = join_clause_plan(std::move(plan.root), std::move(*matched), plan.scope, names, clause.optional,
                               std::move(condition), nullptr);
  plan.scope.insert(names.begin(), names.end());
  for (const PatternPart& part : clause.patterns) {
    for (const PatternStep& step : part.chain) {
      if (step.relationship.variable) plan.relationships.insert(*step.relationship.variable);
    }
  }
  return {};
}

// A copy of the clause whose property maps read only what the clause
// binds: an entry that reads another name (one the rows so far bind) is
// taken out and becomes the conjunct "variable.key = value" in `outer`,
// to be tested once the clause is joined to those rows. An anonymous
// element giving such an entry is named "_anon_outer_{}" from `counter`.
MatchClause without_outer_reads(const MatchClause& clause, std::vector<Expression>& outer,
                                uint64_t& counter) {
  MatchClause copy = clause;
  const VariableSet own = match_bound_variables(clause);
  auto take_out = [&](std::optional<std::string>& variable, PropertyExpressions& entries) {
    auto reads_outer = [&](const auto& entry) { return !reads_only(entry.second, own); };
    if (std::none_of(entries.begin(), entries.end(), reads_outer)) return;
    if (!variable) variable = "_anon_outer_" + std::to_string(counter++);
    PropertyExpressions kept;
    for (auto& entry : entries) {
      if (reads_outer(entry)) {
        outer.push_back(Expression::binary(Expression::property(*variable, entry.first),
                                           BinaryOperator::Eq, std::move(entry.second)));
      } else {
        kept.push_back(std::move(entry));
      }
    }
    entries = std::move(kept);
  };
  for (PatternPart& part : copy.patterns) {
    take_out(part.start.variable, part.start.property_expressions);
    for (PatternStep& step : part.chain) {
      take_out(step.relationship.variable, step.relationship.property_expressions);
      take_out(step.node.variable, step.node.property_expressions);
    }
  }
  return copy;
}

// The MATCH clauses of one part with the WHERE after them. Each conjunct
// of the WHERE is planned with the first plain clause that binds everything
// it reads; conjuncts that read names of the earlier rows, and property map
// entries that do, filter the rows once the clauses are joined to them.
// What an OPTIONAL clause reads of earlier rows (its property maps and its
// own WHERE) decides its matches instead: it is tested by the clause's join.
EvalResult<void> add_matches(WritePlan& plan, std::span<const MatchClause> clauses,
                             const std::optional<Expression>& where, const GraphStore& store) {
  std::vector<Expression> outer;
  std::vector<MatchClause> own;
  std::vector<std::vector<Expression>> placed(clauses.size());
  std::vector<std::vector<Expression>> conditions(clauses.size());
  for (const MatchClause& clause : clauses) {
    const size_t i = own.size();
    own.push_back(without_outer_reads(clause, clause.optional ? conditions[i] : outer, plan.outer_counter));
    if (clause.optional) {
      OptionalWhere split = split_optional_where(own.back(), match_bound_variables(own.back()));
      for (auto& conjunct : split.inside) placed[i].push_back(std::move(conjunct));
      for (auto& conjunct : split.condition) conditions[i].push_back(std::move(conjunct));
    }
  }
  if (where) {
    for (Expression& conjunct : split_conjuncts(*where)) {
      auto covering = std::find_if(own.begin(), own.end(), [&](const MatchClause& clause) {
        return !clause.optional && reads_only(conjunct, match_bound_variables(clause));
      });
      if (covering == own.end()) {
        outer.push_back(std::move(conjunct));
      } else {
        placed[static_cast<size_t>(covering - own.begin())].push_back(std::move(conjunct));
      }
    }
  }
  for (size_t i = 0; i < own.size(); ++i) {
    const std::optional<Expression> predicate = combine_conjuncts(std::move(placed[i]));
    if (auto matched = add_match(plan, own[i], predicate ? &*predicate : nullptr,
                                 combine_conjuncts(std::move(conditions[i])), store);
        !matched) {
      return matched;
    }
  }
  if (auto predicate = combine_conjuncts(std::move(outer))) {
    plan.root = std::make_unique<FilterOperator>(std::move(*predicate), plan.take());
  }
  return {};
}

// True when the MATCH clauses or their WHERE read one of the UNWIND aliases:
// the UNWIND clauses were then written first.
bool matches_read_unwinds(std::span<const MatchClause> clauses,
                          const std::optional<Expression>& where,
                          std::span<const UnwindClause* const> unwinds) {
  VariableSet read;
  if (where) expression_variables(*where, read);
  for (const MatchClause& clause : clauses) {
    if (clause.where_clause) expression_variables(*clause.where_clause, read);
    for (const PatternPart& part : clause.patterns) {
      for (const auto& [key, value] : part.start.property_expressions) expression_variables(value, read);
      for (const PatternStep& step : part.chain) {
        for (const auto& [key, value] : step.relationship.property_expressions) {
          expression_variables(value, read);
        }
        for (const auto& [key, value] : step.node.property_expressions) expression_variables(value, read);
      }
    }
  }
  return std::any_of(unwinds.begin(), unwinds.end(),
                     [&](const UnwindClause* u) { return read.contains(u->variable); });
}

// A WITH of plain variables after an UNWIND carries each row on once: the
// rows an UNWIND multiplied (and a MERGE then matched again) continue once.
WithClause part_with(const UpdatingPart& part) {
  WithClause with = part.with_clause;
  if (part.unwind_clauses.empty() || with.limit || with.skip || with.distinct ||
      with.where_clause || with.order_by || with.star || with.limit_expression ||
      with.skip_expression) {
    return with;
  }
  for (const ProjectionItem& item : with.items) {
    if (item.alias || !item.expression.is<Expression::Variable>()) return with;
  }
  with.distinct = true;
  return with;
}

// The MATCH and UNWIND clauses of one part, in the order they were written.
EvalResult<void> add_reading(WritePlan& plan, std::span<const MatchClause> matches,
                             const std::optional<Expression>& where,
                             std::span<const UnwindClause* const> unwinds, const GraphStore& store) {
  const bool unwinds_first = matches_read_unwinds(matches, where, unwinds);
  if (unwinds_first) {
    for (const UnwindClause* u : unwinds) add_unwind(plan, *u);
  }
  if (auto matched = add_matches(plan, matches, where, store); !matched) return matched;
  if (!unwinds_first) {
    for (const UnwindClause* u : unwinds) add_unwind(plan, *u);
  }
  return {};
}

EvalResult<void> add_part(WritePlan& plan, const UpdatingPart& part, const GraphStore& store) {
  std::vector<const UnwindClause*> unwinds;
  for (const UnwindClause& u : part.unwind_clauses) unwinds.push_back(&u);
  if (auto read = add_reading(plan, part.match_clauses, part.where_clause, unwinds, store); !read) {
    return read;
  }
  if (auto updated = add_updates(plan, part, nullptr); !updated) return updated;
  return add_with(plan, part_with(part));
}

// The clauses before the first updating part: the reading clauses and WITH
// clauses that the statement's first WITH parts hold.
EvalResult<void> add_prefix(WritePlan& plan, const ParsedQuery& query, const GraphStore& store) {
  if (!query.with_clause) return {};
  ParsedQuery prefix;
  const size_t matches = std::min<size_t>(query.with_match_count.value_or(0), query.match_clauses.size());
  prefix.match_clauses.assign(query.match_clauses.begin(),
                              query.match_clauses.begin() + static_cast<ptrdiff_t>(matches));
  prefix.where_clause = query.where_clause;
  std::vector<UnwindClause> unwinds = query.unwind_clauses;
  if (query.unwind_clause) unwinds.push_back(*query.unwind_clause);
  unwinds.resize(std::min<size_t>(query.with_unwind_count.value_or(0), unwinds.size()));
  if (!unwinds.empty()) {
    prefix.unwind_clause = std::move(unwinds.back());
    unwinds.pop_back();
    prefix.unwind_clauses = std::move(unwinds);
  }
  prefix.reading_parts = query.reading_parts;
  prefix.with_clause = query.with_clause;
  prefix.with_match_count = prefix.match_clauses.size();
  prefix.with_unwind_count = query.with_unwind_count;
  auto reading = plan_reading_clauses(Planner{}, prefix, store);
  if (!reading) return std::unexpected(std::move(reading.error()));
  plan.root = std::move(reading->plan);
  plan.scope = std::move(reading->scope);
  return {};
}

// The reading clauses after the last WITH.
EvalResult<void> add_tail(WritePlan& plan, const ParsedQuery& query, const GraphStore& store) {
  if (query.call_clause) {
    return std::unexpected(
        ExecutionError::planning("Unsupported feature: CALL ... YIELD after WITH with write clauses"));
  }
  if (query.call_subquery) {
    return std::unexpected(ExecutionError::planning("Unsupported feature: CALL { ... } subqueries"));
  }
  const bool split = query.with_clause.has_value();
  const size_t first_match =
      split ? std::min<size_t>(query.with_match_count.value_or(0), query.match_clauses.size()) : 0;
  const std::span<const MatchClause> matches =
      std::span(query.match_clauses).subspan(first_match);
  const std::optional<Expression>& where = split ? query.where_after_with : query.where_clause;
  std::vector<const UnwindClause*> unwinds;
  for (const UnwindClause& u : query.unwind_clauses) unwinds.push_back(&u);
  if (query.unwind_clause) unwinds.push_back(&*query.unwind_clause);
  const size_t first_unwind = split ? std::min<size_t>(query.with_unwind_count.value_or(0), unwinds.size()) : 0;
  unwinds.erase(unwinds.begin(), unwinds.begin() + static_cast<ptrdiff_t>(first_unwind));

  return add_reading(plan, matches, where, unwinds, store);
}

}  // namespace

EvalResult<PlannedQuery> plan_clause_sequence(const ParsedQuery& query, const GraphStore& store) {
  WritePlan plan;
  EvalResult<void> added = add_prefix(plan, query, store);
  for (const UpdatingPart& part : query.updating_parts) {
    if (!added) break;
    added = add_part(plan, part, store);
  }
  if (added) added = add_tail(plan, query, store);
  if (added) added = add_update_clauses(plan, query, nullptr);
  if (!added) return std::unexpected(std::move(added.error()));
  return finish_write_plan(plan, query, {});
}

}  // namespace kestravel
