// CREATE planning: the plan of a statement whose only work is CREATE, the
// checks of patterns that creation cannot carry out, and the two
// redeclaration checks that the statement planner runs on CREATE patterns
// before planning them.
//
// Names. A named node that the input rows already bind (it is in the scope)
// refers to that node and is not created. A named node that is not bound is
// created once and bound under its name; later occurrences in the same
// statement refer to it. An anonymous node that a relationship needs is
// named "_create_anon_{}" with the next value of the caller's counter; those
// generated names never enter the scope, so RETURN * does not list them.
//
// Nothing here changes the store or runs an operator. Every function copies
// what it returns; no reference into the arguments is kept.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

struct PlannedQuery;  // query/planner/planner.h

// The names of the variables the rows of a plan bind.
using PlanScope = std::unordered_set<std::string>;

// The type given to a created relationship written without one.
std::string default_relationship_type();

struct CreateSpecs;  // query/operators/create.h

// The node and relationship specs of CREATE clauses run once per row over
// rows that bind the names in `scope` (create_specs_of_patterns): named
// nodes not in the scope are created and join it, anonymous ones are named
// "_create_anon_{}" from `counter`.
CreateSpecs build_create_specs(const std::vector<Pattern>& clauses, uint64_t& counter,
                               PlanScope& scope);

// Refuses, in pattern order, what creation cannot carry out: a relationship
// without direction ("Cannot create relationship with bidirectional
// direction. Use -> or <- instead."), a path variable, a property map
// given as a parameter that substitution left in place, and a node variable written again with
// labels or properties after an earlier occurrence in these clauses
// ("Can't create node '{}' with labels or properties here — already
// declared in this CREATE"; the node is created once, so they would be
// lost). With `typed`, before those tests of a relationship: no type
// ("Relationships must have exactly one type when created"), several ("A
// single relationship type must be specified for CREATE"), a variable
// length ("Variable length relationships cannot be used in CREATE").
EvalResult<void> check_create_patterns(const std::vector<Pattern>& clauses, bool typed);

// The plan of a statement whose only work is the given CREATE clauses:
// a CreateNodeOperator followed by one CreateEdgeOperator for all the
// relationships when every property is a constant, else a
// PerRowCreateOperator over one empty row. Columns: the named created
// nodes. `writes` is true.
// Fails with "Cannot create relationship with bidirectional direction. Use
// -> or <- instead." for a both-ways relationship; a relationship without
// type gets default_relationship_type().
EvalResult<PlannedQuery> plan_create(const std::vector<Pattern>& clauses);

// Fails when a node variable of the clause is given labels or properties
// twice: "Can't create node '{}' with labels or properties here — already
// declared in this CREATE".
EvalResult<void> check_create_redeclaration(const Pattern& clause);

// Fails when the clause declares again a variable that MATCH binds: a node
// ("Variable '{}' already declared in MATCH") unless it only starts a
// relationship without labels or properties, or a relationship ("Variable
// '{}' already declared as a relationship").
EvalResult<void> check_pattern_redeclaration(const PlanScope& match_nodes,
                                             const PlanScope& match_relationships,
                                             const Pattern& clause);

}  // namespace kestravel
