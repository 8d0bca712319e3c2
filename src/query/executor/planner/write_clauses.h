// The write clauses of statements that the statement planner plans itself,
// in the statement's clause order over the plan built so far:
//   - a statement without MATCH and CALL that writes (CREATE, MERGE, and the
//     UNWIND, WITH, SET, DELETE, REMOVE and FOREACH clauses around them),
//     finished with its RETURN, ORDER BY, SKIP and LIMIT;
//   - the write clauses over the reading plan of a statement with MATCH or
//     CALL (MERGE, CREATE, DELETE, SET, REMOVE, FOREACH), below the RETURN
//     pipeline that the statement planner stacks on top.
// A clause or combination the operators cannot express fails with
// "Unsupported feature: {}" naming it; nothing is left out silently.
//
// Creation. CREATE after rows that bind nodes (MATCH, UNWIND, MERGE, WITH)
// runs once per row: nodes the rows bind are connected, every other node of
// the pattern is created. Relationships between bound nodes alone use the
// relationship creator; anything that creates nodes uses per-row creation.
// A statement whose only work is CREATE (no row source before it) creates
// its pattern once.
//
// Nothing here changes the store or runs an operator; the operators copy
// the clause contents they need, so no reference into the query is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "query/executor/operators/operator.h"
#include "query/executor/planner/create_planning.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

// True when the statement holds a write clause that plan_write_clauses
// plans (MERGE, CREATE, DELETE, SET, REMOVE or FOREACH): the `writes` flag
// of a statement with MATCH or CALL.
bool has_write_clauses(const ParsedQuery& query);

// Stacks the statement's write clauses on `plan`, whose rows bind the names
// in `scope`, in the order MERGE, CREATE, SET, DELETE, REMOVE, FOREACH.
// Adds the names the clauses bind (merged and created nodes) to `scope`.
// Returns `plan` unchanged when there is no write clause.
EvalResult<OperatorPtr> plan_write_clauses(const ParsedQuery& query, OperatorPtr plan,
                                           PlanScope& scope);

// The plan of a statement without MATCH and CALL that has a MERGE or a
// CREATE clause: the UNWIND clauses and WITH clauses, the MERGE and CREATE
// clauses and the other write clauses, then RETURN, ORDER BY, SKIP, LIMIT.
// `writes` is true.
EvalResult<PlannedQuery> plan_write_statement(const ParsedQuery& query, const GraphStore& store);

// The stand-alone MERGE statement (a MERGE clause, no MATCH and no CALL);
// plan_write_statement calls it for such statements.
EvalResult<PlannedQuery> plan_standalone_merge(const ParsedQuery& query, const GraphStore& store);

// ---------------------------------------------------------------------------
// Clause by clause. The write planners build their plans with these steps;
// each puts one operator (or none) on top of the plan so far.

// The plan built so far and the names its rows bind.
struct WritePlan {
  // Null until a clause gives rows: the plan is then one empty row.
  OperatorPtr root;
  PlanScope scope;
  // The names in `scope` known to hold relationships.
  PlanScope relationships;
  // Counter of the names given to anonymous created nodes.
  uint64_t create_counter = 0;

  // The plan so far, or a new SingleRowOperator; leaves `root` null.
  OperatorPtr take();
};

// MATCH (with the WHERE of its part, may be null): planned on its own, then
// joined on a shared variable (hash join), else by a product; the first
// MATCH of a plan replaces the empty row. OPTIONAL MATCH joins as an outer
// join. Adds the clause's variables to the scope.
EvalResult<void> add_match(WritePlan& plan, const MatchClause& clause, const Expression* where,
                           const GraphStore& store);
// MATCH clauses of one part with the WHERE that follows them (may be null):
// the WHERE goes to MATCH planning with a single clause, else it filters
// the joined rows.
EvalResult<void> add_matches(WritePlan& plan, std::span<const MatchClause> clauses,
                             const Expression* where, const GraphStore& store);
// A Filter with the predicate.
void add_filter(WritePlan& plan, const Expression& predicate);
void add_unwind(WritePlan& plan, const UnwindClause& clause);
// A WITH: the barrier of WITH planning; the scope becomes the items' names.
EvalResult<void> add_with(WritePlan& plan, const WithClause& clause);
// MERGE once per row; the first MERGE of a plan without rows is the leaf.
void add_merge(WritePlan& plan, const MergeClause& clause);
// CREATE clauses once per row (see Creation above).
EvalResult<void> add_create(WritePlan& plan, std::span<const Pattern> clauses);
// All items of the SET clauses in one operator; none for no item.
void add_set(WritePlan& plan, std::span<const std::vector<SetItem>> clauses);
// Fails for an expression that is not a variable.
EvalResult<void> add_delete(WritePlan& plan, const DeleteClause& clause);
// All property and label removals of the REMOVE clauses in one operator;
// none for no item. A label removal from a variable the plan binds to
// relationships fails with "Cannot remove labels from relationship '{}'"
// (the operator refuses the others when it meets a relationship).
EvalResult<void> add_remove(WritePlan& plan, std::span<const std::vector<RemoveItem>> clauses);
void add_foreach(WritePlan& plan, const ForeachClause& clause);

// What comes before the first write clause of a statement without MATCH
// and CALL before its last WITH or with updating parts: the MATCH and
// UNWIND clauses before the first WITH, each earlier WITH with the clauses
// after it, and the last WITH. Nothing without a WITH.
EvalResult<void> add_reading_prefix(WritePlan& plan, const ParsedQuery& query,
                                    const GraphStore& store);
// The reading clauses after the last WITH (all of them without WITH): the
// MATCH clauses with their WHERE, then the UNWIND clauses. A CALL there
// is refused.
EvalResult<void> add_reading_tail(WritePlan& plan, const ParsedQuery& query,
                                  const GraphStore& store);
// The statement's write clauses after the last WITH, in the order MERGE,
// CREATE, SET, DELETE, REMOVE, FOREACH. A CREATE with no rows before it is
// planned by plan_create and, when `created_columns` is given, its columns
// are stored there.
EvalResult<void> add_update_clauses(WritePlan& plan, const ParsedQuery& query,
                                    std::vector<std::string>* created_columns);

// RETURN of a write statement: each item named by its alias, else "{}.{}"
// for a property access, the name for a variable and "col_{}" (position)
// for anything else; RETURN * lists the scope's names, byte order, without
// generated ones. Aggregates group by the other items; DISTINCT, ORDER BY
// (on the projected rows), SKIP and LIMIT follow. Without RETURN only SKIP
// and LIMIT apply. Returns the result columns.
EvalResult<std::vector<std::string>> add_write_return(WritePlan& plan, const ParsedQuery& query);

}  // namespace kestravel
