// MATCH planning: one MATCH clause and the WHERE expression that applies to
// it become one operator tree that binds every variable of the clause's
// patterns.
//
// The heuristic planner orders the patterns by the node count of their
// start node's first label (unlabelled starts last, equal costs in source
// order), gives each WHERE conjunct to the first pattern (in source order)
// whose named variables cover every variable the conjunct reads
// (conjuncts.h; a conjunct reading nothing goes to the first pattern), and
// keeps the others for the end. Each pattern becomes its own chain: a start
// operator with the filters that concern only the start node
// (match_start.h), then its expansions and the filters of the rest of its
// conjuncts (match_expand.h). The chains are joined in cost order: a hash
// join on every variable the chain shares with the plan so far (so the
// joined rows agree on all of them), or a Cartesian product when they share
// none. Last comes a filter of the conjuncts no single pattern covers.
//
// Generated names: anonymous nodes (and the other helper bindings of one
// call: the fresh name of a hop back to a bound node, the path of a
// shortest-path pattern without a path variable) are named "_anon_"
// followed by a counter that starts at 0 for every call; an anonymous
// relationship "__anon_edge_" followed by its position in its pattern; the
// path of step i of a pattern with a path variable "_anon_path_{i}". None
// is ever a join variable, and two patterns may bind the same generated
// name (the later pattern's value then replaces the earlier one's).
//
// Slots: when a layout is given, every name an operator binds is added to
// it before that operator is built, and every operator gets the layout; with
// none, rows hold their bindings by name. The planner reads the store only
// (statistics, property and vector index lists), changes nothing and keeps
// nothing between calls. The tree it returns owns everything it uses; it
// does not point into the clause or the WHERE expression.
//
// Errors are PlanningErrors: "Match pattern has no paths", "SEARCH LIMIT
// must be a literal integer", "shortestPath target must have a variable",
// and the "Unsupported feature: ..." refusals of match_expand.h.
#pragma once

#include <memory>

#include "query/executor/eval/value.h"
#include "query/executor/operators/operator.h"
#include "query/executor/planner/conjuncts.h"
#include "query/executor/planner/planner_settings.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

// Plans the clause with the planner the settings choose: the cost-based
// enumerator (plan_enumerator.h) when `cost_based` is set, else
// plan_match_heuristic. `where` may be null; `layout` may be null.
EvalResult<OperatorPtr> plan_match(const Planner& planner, const MatchClause& clause,
                                   const Expression* where, const GraphStore& store,
                                   const std::shared_ptr<SlotLayout>& layout);

// The heuristic planner described above.
EvalResult<OperatorPtr> plan_match_heuristic(const MatchClause& clause, const Expression* where,
                                             const GraphStore& store,
                                             const std::shared_ptr<SlotLayout>& layout);

// Plans the clause on the rows of `input` (which bind `input_names`) when
// the start node of one of its plain patterns can be looked up per row: a
// named node, not bound by the rows, with a conjunct `node.key = value`
// (either side) among `outer` whose value reads only names the rows bind,
// in a pattern whose other names are all new to the rows. Such a pattern
// starts with plan_lookup_start over the rows (match_start.h), the
// conjunct consumed (erased from `outer`), and expands as usual; further
// patterns that then qualify, the names bound so far counting, chain on
// the same rows, the first qualifying in cost order each time (the first
// qualifying conjunct of each). The rest are planned and joined as
// plan_match_heuristic plans and joins them, the WHERE conjuncts
// distributed alike. An optional clause, one with a SEARCH, or one with no
// qualifying pattern gets a null plan, and `input` and `outer` stay as
// they are; otherwise `input` is moved into the plan.
EvalResult<OperatorPtr> plan_match_on_rows(const MatchClause& clause, const Expression* where, OperatorPtr& input,
                                           const VariableSet& input_names, std::vector<Expression>& outer,
                                           const GraphStore& store, const std::shared_ptr<SlotLayout>& layout);

// The user-visible variables the plan of the clause binds: every named node
// and relationship, every path variable, and the SEARCH score variable when
// the search's variable starts a pattern. Generated names are not included.
VariableSet match_bound_variables(const MatchClause& clause);

}  // namespace kestravel
