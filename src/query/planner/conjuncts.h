// Predicate conjuncts and the variables that expressions and patterns name:
// the small pure functions every planner shares.
//
// split_conjuncts flattens the top AND tree of a predicate, left operand
// first, however the parentheses nest; an AND below any other operator (OR,
// XOR, NOT, a function call) stays inside its conjunct. combine_conjuncts
// folds conjuncts back into one left-deep AND, (e1 AND e2) AND e3, which
// evaluates like the predicate that was split.
//
// referenced_variables adds the names of the variables an expression reads
// from its row. Every kind of expression is looked into: property accesses
// (through their base expression when they have one), CASE, index, slice,
// list comprehensions, list predicates (all/any/none/single), reduce, and
// pattern predicates and pattern comprehensions (the variables of their
// patterns, property maps and filters). Names that an expression introduces
// for itself are local and are not added where they are in scope: the
// iteration variable of a comprehension, list predicate or reduce, and the
// accumulator of reduce. So a filter placed by these names never runs
// below the operator that binds what it reads. Literals and parameters read
// nothing. The walk keeps its own stack, so any depth is safe.
//
// The variables of a pattern inside an expression all count as read: a
// pattern predicate (a)-->(b) reads a and b. A name that such a pattern
// introduces is indistinguishable here from one it reads, so it counts too,
// which can only place a conjunct later, never too early.
//
// pattern_variables lists the variables that path patterns name
// explicitly: each part's start node, and each step's relationship and
// node, when they have a variable. Path variables and anonymous elements add
// nothing.
//
// Nothing here fails, keeps state or points into its arguments after it
// returns.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "query/parser/ast.h"

namespace kestravel {

// Variable names, ordered so that what is built from them (join variables,
// plan texts) does not depend on hashing.
using VariableSet = std::set<std::string, std::less<>>;

// The conjuncts of the predicate's top AND tree in written order, as
// copies; never empty.
std::vector<Expression> split_conjuncts(const Expression& predicate);

// The left-deep AND of the conjuncts in list order; none for an empty list,
// the one entry itself for a list of one.
std::optional<Expression> combine_conjuncts(std::vector<Expression> conjuncts);

// Adds the variables the expression reads (see above) to `out`.
void referenced_variables(const Expression& expression, VariableSet& out);

// The variables by which the planners place a conjunct: exactly those of
// referenced_variables.
void expression_variables(const Expression& expression, VariableSet& out);

// Whether every variable the expression reads is one of `names` (true for
// an expression that reads none).
bool reads_only(const Expression& expression, const VariableSet& names);

// The variables the parts name explicitly (see above).
VariableSet pattern_variables(std::span<const PatternPart> parts);

}  // namespace kestravel
