// The rest of one MATCH pattern after its start (match_start.h): the
// expansions along the pattern, the filters its property maps and its
// remaining conjuncts need, relationship uniqueness and the path variable.
//
// Ordinary patterns: one expansion per step, in source order, each to the
// step node's variable (or a generated "_anon_{n}") over the relationship
// variable (or "__anon_edge_{i}", i the step's position): Expand for a
// single hop, VarLengthExpand for a range (minimum 1 and maximum 15 when
// not written). A step whose node variable this pattern has bound already,
// as in (a)-->(b)-->(a), expands to a generated name and keeps the rows
// where it equals the earlier binding; a variable-length step checks its
// bound target itself. After each step come the filters of the
// relationship's property map (for a variable-length step, every
// relationship of the path must match) and of the node's property map.
// Then, in this order: a filter of the conjuncts handed on by the start;
// a filter keeping every relationship of the pattern distinct (single
// relationships pairwise unequal, none of them inside a variable-length
// step's list, and no relationship shared by two such lists); and for a
// pattern of one node with a path variable, a projection that keeps the
// pattern's bindings and binds the one-node path.
//
// The path variable of a one-step pattern is bound by its expansion. With
// two or more steps each expansion binds the path of its own step under a
// generated name ("_anon_path_{i}", i the step's position), and a
// "BindPath" operator right after the last step binds the pattern's path as
// their concatenation.
//
// shortestPath and allShortestPaths patterns take exactly one relationship
// step and a named target: the start's rows are combined with a scan of the
// target (with its property filter), the shortest-path search runs over the
// step's types and direction, and the hop bounds are honoured by keeping
// paths of the allowed lengths (a shortest path shorter than the minimum is
// only the one-node path, so a minimum above 1 is refused). A relationship
// variable is bound to the path's relationships. Relationship property maps
// are refused there: a shortest path that meets them may be longer than the
// shortest path.
#pragma once

#include "query/executor/eval/value.h"
#include "query/executor/operators/operator.h"
#include "query/executor/planner/conjuncts.h"
#include "query/executor/planner/match_start.h"
#include "query/parser/ast.h"

namespace kestravel {

// A planned pattern: its operator chain and the user-visible variables it
// binds (named nodes and relationships, the path variable, the score
// variable); generated names are never among them.
struct PlannedPattern {
  OperatorPtr op;
  VariableSet bound;
};

EvalResult<PlannedPattern> plan_pattern_expansion(const PatternPart& pattern, PatternStart start,
                                                  MatchPlanContext& context);

}  // namespace kestravel
