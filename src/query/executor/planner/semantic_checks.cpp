/*
 * Walks a parsed statement's syntax tree and refuses it at the first rule it breaks.
 * check_statement runs the checks one after another; each gives back an empty result to pass, or
 * an error that is handed up unchanged. No state is shared between checks: each gathers the names
 * it needs into sets of its own, so their order decides only which message a statement with
 * several errors gets. CREATE patterns are reached through for_each_create_clause, since the tree
 * holds them in two places.
 */
#include "query/executor/planner/semantic_checks.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "query/executor/planner/create_planning.h"
#include "query/executor/planner/projection.h"

namespace kestravel {

namespace {

using Names = std::unordered_set<std::string>;

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

// The name by which repeated items are found: the alias, the bare
// variable, and (RETURN only) the unaliased "v.key".
std::optional<std::string> check_name(const ProjectionItem& item, bool property_names) {
  // The alias wins over the expression: in RETURN a AS x, b AS x both items are named "x", while
  // RETURN a AS x, a gives "x" and "a" and passes.
  if (item.alias) return item.alias;
  if (const auto* v = item.expression.as<Expression::Variable>()) return v->name;
  // A property access with a base expression has no simple "v.key" text, so it falls through to
  // std::nullopt.
  if (const auto* p = item.expression.as<Expression::PropertyAccess>(); p && property_names && !p->base) {
    return p->variable + "." + p->property;
  }
  return std::nullopt;
}

// Names are compared as plain text, so a bare variable can clash with another item's alias: a, b
// AS a fails at the second item. Items without a name, such as 1 + 1, are skipped and may repeat.
// The message is put together as before + name + after.
EvalResult<void> check_unique_names(const std::vector<ProjectionItem>& items, bool property_names,
                                    std::string_view before, std::string_view after) {
  Names seen;
  for (const auto& item : items) {
    auto name = check_name(item, property_names);
    if (name && !seen.insert(*name).second) {
      return refuse(std::string(before) + *name + std::string(after));
    }
  }
  return {};
}

// Every relationship of the pattern has exactly one type and no range.
EvalResult<void> check_relationship_shapes(const Pattern& pattern, std::string_view no_type,
                                           std::string_view clause) {
  for (const auto& part : pattern) {
    for (const auto& step : part.chain) {
      const auto& r = step.relationship;
      // Types are tested before the range, relationship by relationship, so one with two types and
      // a range gets the message about types. A pattern of lone nodes has empty chains and passes.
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

// Visits create_clause first, then create_clauses in order, and stops at the first failure. A
// statement with neither passes.
template <typename Check>
EvalResult<void> for_each_create_clause(const ParsedQuery& q, Check&& check) {
  if (q.create_clause) {
    if (auto r = check(*q.create_clause); !r) return r;
  }
  for (const auto& clause : q.create_clauses) {
    if (auto r = check(clause); !r) return r;
  }
  return {};
}

EvalResult<void> check_match_variables(const ParsedQuery& q) {
  if (q.match_clauses.empty()) return {};
  // These two sets grow over all the MATCH clauses and are complete before the CREATE patterns are
  // compared with them below.
  PlanScope nodes;
  PlanScope relationships;
  for (const auto& clause : q.match_clauses) {
    // Starts empty for each clause, so r used twice in one MATCH is refused, even across its
    // comma-separated patterns, while r in two separate MATCH clauses passes here.
    Names seen;
    for (const auto& part : clause.patterns) {
      add(nodes, part.start.variable);
      for (const auto& step : part.chain) {
        add(nodes, step.node.variable);
        const auto& r = step.relationship.variable;
        // An unnamed relationship cannot be repeated by name, so it is neither tested nor
        // recorded.
        if (!r) continue;
        if (!seen.insert(*r).second) {
          return refuse("Cannot use the same relationship variable '" + *r + "' for multiple patterns");
        }
        relationships.insert(*r);
      }
    }
  }
  return for_each_create_clause(q, [&](const Pattern& clause) {
    return check_pattern_redeclaration(nodes, relationships, clause);
  });
}

// A label test such as n:Person shows up here as a call to the internal function kHasLabel; only
// the outermost expression of each DELETE item is compared with it.
EvalResult<void> check_delete(const ParsedQuery& q) {
  if (!q.delete_clause) return {};
  for (const auto& e : q.delete_clause->expressions) {
    const auto* call = e.as<Expression::FunctionCall>();
    if (call != nullptr && call->name == internal_function::kHasLabel) {
      return refuse("Invalid DELETE of label — use REMOVE instead");
    }
  }
  return {};
}

// Runs three tests in turn: relationship shapes, then null relationship properties, then lone
// nodes that a MATCH already starts with. A pattern that breaks several gets the message of the
// earliest.
EvalResult<void> check_merge(const ParsedQuery& q) {
  if (!q.merge_clause) return {};
  const Pattern& pattern = q.merge_clause->pattern;
  if (auto r = check_relationship_shapes(pattern, "Relationships must have exactly one type when used in MERGE",
                                         "MERGE");
      !r) {
    return r;
  }
  for (const auto& part : pattern) {
    for (const auto& step : part.chain) {
      if (!step.relationship.properties) continue;
      for (const auto& [key, value] : *step.relationship.properties) {
        // This is the one refusal here that is a runtime error, not a planning error. It covers
        // relationship property maps only; node maps are not looked at.
        if (value.is_null()) {
          return std::unexpected(
              ExecutionError::runtime("MERGE does not support null property value for '" + key + "'"));
        }
      }
    }
  }
  Names match_starts;
  for (const auto& clause : q.match_clauses) {
    for (const auto& part : clause.patterns) add(match_starts, part.start.variable);
  }
  for (const auto& part : pattern) {
    const auto& v = part.start.variable;
    // An empty chain means the part is a single node. After MATCH (a), MERGE (a) is refused, but
    // MERGE (a)-[:R]->(b) passes, because there a is only an endpoint of the relationship.
    if (part.chain.empty() && v && match_starts.contains(*v)) {
      return refuse("Variable '" + *v + "' already declared in MATCH");
    }
  }
  return {};
}

bool names_any_variable(const std::vector<MatchClause>& clauses) {
  Names names;
  for (const auto& clause : clauses) add_pattern_names(names, clause.patterns, false);
  return !names.empty();
}

// Builds the union of names that a bare RETURN variable may refer to. It is used for membership
// tests only, so a name added by several clauses does no harm.
Names defined_names(const ParsedQuery& q) {
  Names names;
  for (const auto& clause : q.match_clauses) {
    add_pattern_names(names, clause.patterns, true);
    if (clause.search) add(names, clause.search->score_variable);
  }
  // The WITH that ends the last part with write clauses comes after the
  // current WITH; its names are what RETURN reads then.
  const WithClause* last_with = !q.updating_parts.empty() ? &q.updating_parts.back().with_clause
                                : q.with_clause             ? &*q.with_clause
                                                            : nullptr;
  if (last_with != nullptr) {
    for (const auto& item : last_with->items) {
      // An alias hides the name it was made from: WITH n AS m adds m, not n. An unaliased item
      // that is not a bare variable adds nothing.
      if (item.alias) {
        names.insert(*item.alias);
      } else if (const auto* v = item.expression.as<Expression::Variable>()) {
        names.insert(v->name);
      }
    }
  }
  if (q.unwind_clause) names.insert(q.unwind_clause->variable);
  for (const auto& u : q.unwind_clauses) names.insert(u.variable);
  if (q.merge_clause) add_pattern_names(names, q.merge_clause->pattern, true);
  if (q.create_clause) add_pattern_names(names, *q.create_clause, false);
  if (q.call_clause) {
    // YIELD node AS n adds n; YIELD node without an alias adds node.
    for (const auto& item : q.call_clause->yield_items) names.insert(item.alias.value_or(item.field));
  }
  return names;
}

EvalResult<void> check_return_variables(const ParsedQuery& q) {
  // Without a MATCH clause nothing is tested, so an undefined name in such a statement is not
  // reported from here.
  if (!q.return_clause || q.match_clauses.empty()) return {};
  if (q.return_clause->star) {
    // MATCH () RETURN * is refused, as nothing in it has a name; a CREATE, WITH or UNWIND clause
    // lifts the refusal whether or not it names anything.
    if (!names_any_variable(q.match_clauses) && !q.create_clause && !q.with_clause && !q.unwind_clause) {
      return refuse("RETURN * is not allowed when there are no variables in scope");
    }
    return {};
  }
  const Names names = defined_names(q);
  for (const auto& item : q.return_clause->items) {
    // Only items that are a bare variable are looked up. For n.age or count(n) the cast gives null
    // and the item passes.
    const auto* v = item.expression.as<Expression::Variable>();
    if (v != nullptr && !names.contains(v->name)) return refuse("Variable `" + v->name + "` not defined");
  }
  return {};
}

}  // namespace

// A new check belongs at the point where its message should take precedence: whatever stands above
// it is reported first.
EvalResult<void> check_statement(const ParsedQuery& q) {
  if (q.return_clause) {
    if (auto r = check_unique_names(q.return_clause->items, true, "Column name '",
                                    "' appears more than once in RETURN");
        !r) {
      return r;
    }
  }
  auto create_shapes = for_each_create_clause(q, [](const Pattern& clause) {
    return check_relationship_shapes(clause, "Relationships must have exactly one type when created", "CREATE");
  });
  if (!create_shapes) return create_shapes;
  if (auto r = check_match_variables(q); !r) return r;
  if (auto r = for_each_create_clause(q, check_create_redeclaration); !r) return r;
  // Passing false leaves unaliased property accesses unnamed, so WITH n.a, n.a is not reported as
  // a repeat here, while the same items in RETURN are.
  if (q.with_clause) {
    if (auto r = check_unique_names(q.with_clause->items, false, "Multiple result columns with the same name '",
                                    "' are not supported");
        !r) {
      return r;
    }
  }
  if (auto r = check_delete(q); !r) return r;
  if (auto r = check_merge(q); !r) return r;
  // Looks at the WHERE held by each MATCH clause itself, without asking whether the clause is
  // optional; the statement's own where_clause is tested separately below.
  const bool optional_where_aggregates =
      std::any_of(q.match_clauses.begin(), q.match_clauses.end(), [](const MatchClause& clause) {
        return clause.where_clause && contains_aggregate(*clause.where_clause);
      });
  if ((q.where_clause && contains_aggregate(*q.where_clause)) || optional_where_aggregates) {
    return refuse("Aggregation expressions are not allowed in WHERE");
  }
  return check_return_variables(q);
}

}  // namespace kestravel
