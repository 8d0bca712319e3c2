// MATCH planning: one MATCH or OPTIONAL MATCH clause, with its WHERE, put
// on the rows the clauses before it produce (clause_planner.h).
//
// The clause's patterns form one graph: a node variable written twice (in
// one pattern or in two comma-separated ones) is one node, and a node the
// rows bind already is bound from the start. The WHERE is split into
// conjuncts, joined by those of the property maps and labels. The plan then
// grows, one step at a time, taking the first of these that applies:
//   1. a relationship whose two ends are bound: an expansion into the bound
//      end (Expand in its "into" form, or a variable-length expansion that
//      keeps the paths ending there), or the shortest-path search of a
//      shortestPath / allShortestPaths pattern (one search per row);
//   2. a single-hop relationship with one end bound, then a variable-length
//      one: an expansion from the bound end, whichever end of the written
//      pattern that is (the direction turned when it is the right one);
//   3. a new start: in the part of the pattern (unbound nodes joined by
//      relationships) estimated to give the fewest rows, the first written
//      among equals, at its unbound node whose start is cheapest: a vector
//      SEARCH; an id equality (id(n) = x or id(n) IN list); an equality (or
//      IN list) on a property with an index on one of the node's labels; a
//      comparison with a literal on such a property (an index range scan);
//      a scan of its rarest label; a scan of every node. A part's estimate
//      is the fewest rows one of its starts gives (a scan keeping a tenth
//      of its rows per equality on a property of its node), times the rows
//      each row becomes along its relationships (their relationships per
//      node, per hop, summed over a range of hops; an unbounded range
//      branching at least twofold for as many hops as the graph has
//      relationships), so that a part that finds nothing is planned before
//      the parts its product would otherwise enumerate. A start whose value
//      reads what the rows bind is looked up for each row
//      (NodeByPropertyOperator on the rows). Any other start, when there
//      are rows already, begins a part of the pattern that shares nothing
//      with them: that part is planned on its own and joined to the rows,
//      by a hash join on the values of every equality between the two
//      (ValueHashJoinOperator), else by a Cartesian product (always a
//      product for the one row of an apply's argument, the equalities then
//      tested as conjuncts).
// After every step each conjunct whose variables are all bound is applied
// (a conjunct reading no variable once there is a plan; one reading a name
// nothing binds at the end), in written order, and every path variable
// whose pattern is bound is bound (BindPathOperator, in written order
// whatever order the expansions took). The relationships of the clause are
// kept pairwise distinct (DistinctRelationshipsOperator after each
// relationship that could be one of those bound before it, and one after
// each join for all the relationships of the part joined). A relationship
// variable the rows bind already is matched again: the expansion binds a
// generated name that must equal it.
//
// OPTIONAL MATCH: when the clause shares a variable with the rows, or a
// start of it can be looked up by what they bind, or there are no rows yet,
// the clause is planned as above on an Argument leaf and run once per row
// by an OptionalApplyOperator, which binds the clause's new names to null
// for a row that finds nothing. Otherwise its pattern is planned on its own
// and joined to the rows by an outer join: on the values of the equalities
// between the two (ValueHashJoinOperator, optional), else a
// LeftOuterJoinOperator whose condition is the rest of the WHERE.
//
// With the Planner's `cost_based` setting, a part of a clause planned on
// its own that the enumerator can plan (plan_enumerator.h) is planned by
// it.
//
// Planning takes time in proportion to the clause (n log n at most: the
// relationships, nodes, conjuncts and paths wait in ordered lists and
// indexes for the names they need, never rescanned per step), counting a
// query step per relationship, start and conjunct, so that a long clause
// can be stopped (deadline.h).
//
// Generated names come from the statement's counter (plan_state.h):
// "_anon_{n}" for anonymous nodes, "__anon_edge_{n}" for anonymous
// relationships, "_anon_path_{n}" for the path of a shortestPath without a
// path variable. The planner reads the store only (index lists, label and
// index counts) and changes nothing.
//
// Errors are PlanningErrors: "Match pattern has no paths", "SEARCH LIMIT
// must be an integer, written as a literal or a parameter", "shortestPath
// target must have a variable",
// and "Unsupported feature: ..." for a shortestPath over more than one
// relationship, with relationship properties or with a minimum length above
// 1, and for a parameter in place of a property map.
#pragma once

#include <memory>
#include <span>

#include "query/eval/value.h"
#include "query/operators/operator.h"
#include "query/planner/conjuncts.h"
#include "query/planner/plan_state.h"
#include "query/planner/planner_settings.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

// Plans the clause on the state's rows; its names join the scope.
EvalResult<void> plan_match_clause(PlanState& state, const MatchClause& clause);

// Puts on the state's rows a CheckBindingsOperator (pattern_checks.h) for
// the names of `pattern` that the rows bind to values of no known kind
// (PlanState::unchecked), each in its first position in written order
// (a node, a relationship, a list of relationships for a variable-length
// one); nothing when there is none. Those names are then of known kind.
// MATCH, OPTIONAL MATCH, MERGE and CREATE call it before they read the
// rows.
void check_pattern_bindings(PlanState& state, std::span<const PatternPart> pattern);

// The clause planned with no rows before it, `where` (may be null) joined
// to its own WHERE; a convenience of plan_match_clause for tools and tests.
EvalResult<OperatorPtr> plan_match(const Planner& planner, const MatchClause& clause, const Expression* where,
                                   const GraphStore& store, const std::shared_ptr<SlotLayout>& layout);

// The clause alone with the cost-based setting: "Match pattern has no paths"
// for an empty clause, the heuristic planner for a clause the enumeration
// does not plan, else plan_enumerated (plan_enumerator.h; its anonymous
// nodes unnamed, so a clause without a named node has no candidate).
// `where` and `layout` may be null.
EvalResult<OperatorPtr> plan_match_cost_based(const Planner& planner, const MatchClause& clause,
                                              const Expression* where, const GraphStore& store,
                                              const std::shared_ptr<SlotLayout>& layout);

// The user-visible variables the plan of the clause binds: every named node
// and relationship, every path variable, and the SEARCH score variable when
// the search's variable is a node of the clause. Generated names are not
// included.
VariableSet match_bound_variables(const MatchClause& clause);

}  // namespace kestravel
