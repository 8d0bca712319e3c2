#include "query/planner/semantic_checks.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "query/planner/create_planning.h"
#include "query/planner/projection.h"
#include "query/planner/scope_checks.h"
#include "query/parser/ast_walk.h"

namespace kestravel {

namespace {

using Names = std::unordered_set<std::string>;

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

// No name is given to two of the items as written (those of * are named
// when the clause is planned).
EvalResult<void> check_unique_names(const std::vector<ProjectionItem>& items, NamingRule rule, ClauseKind clause) {
  auto names = item_names({}, items, rule, clause);
  if (!names) return std::unexpected(std::move(names.error()));
  return {};
}

// Every relationship of the pattern has exactly one type and no range.
EvalResult<void> check_relationship_shapes(const Pattern& pattern, std::string_view no_type,
                                           std::string_view clause) {
  for (const auto& part : pattern) {
    for (const auto& step : part.chain) {
      const auto& r = step.relationship;
      if (r.types.empty()) return refuse(std::string(no_type));
      if (r.types.size() > 1) {
        return refuse("A single relationship type must be specified for " + std::string(clause));
      }
      if (r.range) {
        return refuse("Variable length relationships cannot be used in " + std::string(clause));
      }
    }
  }
  return {};
}

void add(Names& names, const std::optional<std::string>& variable) {
  if (variable) names.insert(*variable);
}

// Start, step-relationship and step-node variables; path variables when
// asked.
void add_pattern_names(Names& names, const Pattern& pattern, bool with_paths) {
  for (const auto& part : pattern) {
    if (with_paths) add(names, part.variable);
    add(names, part.start.variable);
    for (const auto& step : part.chain) {
      add(names, step.relationship.variable);
      add(names, step.node.variable);
    }
  }
}

// Runs the check on every clause of the kind, FOREACH bodies included, in
// written order; the first failure is the result.
template <typename T, typename Check>
EvalResult<void> for_each(const ParsedQuery& q, Check&& check) {
  EvalResult<void> status;
  for_each_clause(q.clauses, [&](const Clause& clause) {
    if (!status) return;
    if (const T* c = clause.as<T>()) status = check(*c);
  });
  return status;
}

EvalResult<void> check_match_variables(const ParsedQuery& q) {
  auto checked = for_each<MatchClause>(q, [&](const MatchClause& clause) -> EvalResult<void> {
    Names seen;
    for (const auto& part : clause.patterns) {
      for (const auto& step : part.chain) {
        const auto& r = step.relationship.variable;
        if (r && !seen.insert(*r).second) {
          return refuse("Cannot use the same relationship variable '" + *r + "' for multiple patterns");
        }
      }
    }
    return {};
  });
  if (!checked) return checked;
  // Each CREATE against the MATCH clauses written before it.
  PlanScope nodes;
  PlanScope relationships;
  for_each_clause(q.clauses, [&](const Clause& clause) {
    if (!checked) return;
    if (const auto* m = clause.as<MatchClause>()) {
      for (const auto& part : m->patterns) {
        add(nodes, part.start.variable);
        for (const auto& step : part.chain) {
          add(nodes, step.node.variable);
          add(relationships, step.relationship.variable);
        }
      }
    } else if (const auto* create = clause.as<CreateClause>(); create && !(nodes.empty() && relationships.empty())) {
      checked = check_pattern_redeclaration(nodes, relationships, create->pattern);
    }
  });
  return checked;
}

EvalResult<void> check_delete(const DeleteClause& clause) {
  for (const auto& e : clause.expressions) {
    const auto* call = e.as<Expression::FunctionCall>();
    if (call != nullptr && call->name == internal_function::kHasLabel) {
      return refuse("Invalid DELETE of label — use REMOVE instead");
    }
  }
  return {};
}

EvalResult<void> check_merge(const MergeClause& clause, const Names& match_starts) {
  const Pattern& pattern = clause.pattern;
  if (auto r = check_relationship_shapes(pattern, "Relationships must have exactly one type when used in MERGE",
                                         "MERGE");
      !r) {
    return r;
  }
  for (const auto& part : pattern) {
    for (const auto& step : part.chain) {
      if (!step.relationship.properties) continue;
      for (const auto& [key, value] : *step.relationship.properties) {
        if (value.is_null()) {
          return std::unexpected(
              ExecutionError::runtime("MERGE does not support null property value for '" + key + "'"));
        }
      }
    }
  }
  for (const auto& part : pattern) {
    const auto& v = part.start.variable;
    if (part.chain.empty() && v && match_starts.contains(*v)) {
      return refuse("Variable '" + *v + "' already declared in MATCH");
    }
  }
  return {};
}

// The names of a projection's items as the clauses after it see them: the
// alias, or the bare variable.
void add_item_names(Names& names, const std::vector<ProjectionItem>& items) {
  for (const auto& item : items) {
    if (item.alias) {
      names.insert(*item.alias);
    } else if (const auto* v = item.expression.as<Expression::Variable>()) {
      names.insert(v->name);
    }
  }
}

// The names the clauses before a RETURN bind, walked in written order: a
// WITH replaces them by its items' names (WITH * keeps them).
Names names_before_return(const ParsedQuery& q) {
  Names names;
  for (const Clause& clause : q.clauses) {
    switch (clause.kind()) {
      case ClauseKind::Match: {
        const MatchClause& m = *clause.as<MatchClause>();
        add_pattern_names(names, m.patterns, true);
        if (m.search) add(names, m.search->score_variable);
        break;
      }
      case ClauseKind::Unwind: names.insert(clause.as<UnwindClause>()->variable); break;
      case ClauseKind::Call:
        for (const auto& item : clause.as<CallClause>()->yield_items) names.insert(item.alias.value_or(item.field));
        break;
      case ClauseKind::With: {
        const WithClause& w = *clause.as<WithClause>();
        if (!w.star) names.clear();
        add_item_names(names, w.items);
        break;
      }
      case ClauseKind::Create: add_pattern_names(names, clause.as<CreateClause>()->pattern, true); break;
      case ClauseKind::Merge: add_pattern_names(names, clause.as<MergeClause>()->pattern, true); break;
      default: break;
    }
  }
  return names;
}

// The MERGE checks, each MERGE against the start variables of the MATCH
// clauses written before it.
EvalResult<void> check_merges(const ParsedQuery& q, Names& match_starts) {
  EvalResult<void> status;
  for_each_clause(q.clauses, [&](const Clause& clause) {
    if (!status) return;
    if (const auto* m = clause.as<MatchClause>()) {
      for (const auto& part : m->patterns) add(match_starts, part.start.variable);
    } else if (const auto* merge = clause.as<MergeClause>()) {
      status = check_merge(*merge, match_starts);
    }
  });
  return status;
}

// Every WHERE: of MATCH, of its vector SEARCH, of WITH and of CALL ... YIELD.
EvalResult<void> check_where_aggregates(const ParsedQuery& q) {
  EvalResult<void> status;
  for_each_clause(q.clauses, [&](const Clause& clause) {
    auto where = [&](const std::optional<Expression>& e) {
      if (status && e && contains_aggregate(*e)) status = refuse("Aggregation expressions are not allowed in WHERE");
    };
    if (const auto* m = clause.as<MatchClause>()) {
      where(m->where_clause);
      if (m->search) where(m->search->where_clause);
    } else if (const auto* w = clause.as<WithClause>()) {
      where(w->where_clause);
    } else if (const auto* c = clause.as<CallClause>()) {
      where(c->where_clause);
    }
  });
  return status;
}

EvalResult<void> check_return_variables(const ParsedQuery& q) {
  const ReturnClause* ret = q.return_clause();
  if (ret == nullptr || !q.has_clause(ClauseKind::Match)) return {};
  const Names names = names_before_return(q);
  if (ret->star) {
    if (names.empty()) return refuse("RETURN * is not allowed when there are no variables in scope");
    return {};
  }
  for (const auto& item : ret->items) {
    const auto* v = item.expression.as<Expression::Variable>();
    if (v != nullptr && !names.contains(v->name)) return refuse("Variable `" + v->name + "` not defined");
  }
  return {};
}

// The checks of one statement without its UNION parts, in order.
EvalResult<void> check_part(const ParsedQuery& q) {
  if (const ReturnClause* ret = q.return_clause()) {
    if (auto r = check_unique_names(ret->items, return_naming_rule(q), ClauseKind::Return); !r) return r;
  }
  auto create_shapes = for_each<CreateClause>(q, [](const CreateClause& clause) {
    return check_relationship_shapes(clause.pattern, "Relationships must have exactly one type when created",
                                     "CREATE");
  });
  if (!create_shapes) return create_shapes;
  if (auto r = check_match_variables(q); !r) return r;
  auto redeclared = for_each<CreateClause>(
      q, [](const CreateClause& clause) { return check_create_redeclaration(clause.pattern); });
  if (!redeclared) return redeclared;
  auto with_names = for_each<WithClause>(q, [](const WithClause& clause) {
    return check_unique_names(clause.items, NamingRule::Default, ClauseKind::With);
  });
  if (!with_names) return with_names;
  if (auto r = for_each<DeleteClause>(q, check_delete); !r) return r;
  Names match_starts;
  auto merges = check_merges(q, match_starts);
  if (!merges) return merges;
  if (auto r = check_where_aggregates(q); !r) return r;
  if (auto r = check_return_variables(q); !r) return r;
  return check_scopes(q);
}

}  // namespace

EvalResult<void> check_statement(const ParsedQuery& q) {
  // Every part before the first runs, so that a refused part leaves no
  // change behind.
  if (auto r = check_part(q); !r) return r;
  for (const UnionPart& part : q.union_parts) {
    if (auto r = check_part(*part.query); !r) return r;
  }
  return {};
}

}  // namespace kestravel
