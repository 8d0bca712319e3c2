// The checks that walk a statement's clauses in written order with the
// names in scope and what each holds, before anything is planned or run.
// Every refusal is of the SemanticError kind ("Semantic error: ...") and
// names the variable or expression at fault; the first one in written order
// is the result.
//
// Scope. MATCH and OPTIONAL MATCH, CREATE and MERGE bind their named nodes
// (node), relationships (relationship; a list of relationships for a
// variable-length one) and path variables (path); CALL ... YIELD binds
// values of no known kind (a YIELD name already bound keeps its kind: the
// rows are joined on it), a vector SEARCH its score. UNWIND, FOREACH, list
// comprehensions, list predicates and reduce bind an element of their list:
// a node for nodes(p), a relationship for relationships(p) or a
// variable-length relationship's list, a plain value for a literal list or
// range(), otherwise a value of no known kind (reduce's accumulator too).
// WITH replaces the scope by its items (WITH * keeps it), each item holding
// what its expression holds: a variable what it is bound to, startNode(r)
// and endNode(r) a node, a literal, operator, property of a node or
// relationship or most function results a plain value, anything else a
// value of no known kind. A FOREACH body sees the scope and its variable;
// what it binds ends with it. Comprehensions, list predicates and reduce
// bind their names around their inner parts only (for_each_scoped_child);
// a pattern inside an expression refers to the names in scope and binds
// its other names for its own filter and projection.
//
// Refused, with their messages:
//   - a name read (anywhere: WHERE, ORDER BY, items, SET, REMOVE, DELETE,
//     property maps, function arguments, CASE, comprehensions) that nothing
//     in scope binds: "Variable `{}` not defined"; where only the columns
//     of a projection with DISTINCT or an aggregation are in scope, the
//     message goes on ": after DISTINCT or an aggregation, {WHERE|ORDER BY}
//     reads only the columns of the {WITH|RETURN}";
//   - a name bound as one kind used in a pattern as another: "Variable `{}`
//     is already bound to a {kind} and cannot be used as a {kind}" (a value
//     of no known kind may become a node or relationship);
//   - a path variable, an UNWIND or FOREACH variable that is already bound,
//     a relationship variable of CREATE or MERGE that is already bound, a
//     node of CREATE or MERGE already bound and written with labels or
//     properties: "Variable `{}` is already bound: {clause} cannot {bind it
//     to a path | bind it again | bind it to a new relationship | give it
//     labels or properties}" (a node that the same run of consecutive
//     CREATE clauses creates is left to the CREATE planner, which refuses it
//     with a message of its own);
//   - an expression in WITH that is not a bare variable and has no alias:
//     "Expression in WITH must be aliased (use AS): {}";
//   - a function that is not built in: "Unknown function: {}";
//   - a known kind where a function or a predicate needs another: "Type
//     mismatch: {f}() expects {kinds}, but {argument} is a {kind}" (type,
//     startNode, endNode, labels, id, keys, properties, nodes,
//     relationships, length, size) and "Type mismatch: {WHERE|NOT|AND|OR|
//     XOR|CASE WHEN} expects a boolean, but {} is a {kind}";
//   - aggregates: outside projection items and ORDER BY ("Aggregation
//     expressions are not allowed in {clause}: {}"; in a WHERE they are
//     refused before, semantic_checks.h); in the ORDER BY of a
//     projection that does not aggregate ("Aggregation expressions are not
//     allowed in ORDER BY of a {WITH|RETURN} that does not aggregate: {}");
//     in the ORDER BY of one that does, unless it is one of its columns
//     ("Aggregate {} in ORDER BY is not a column of the {WITH|RETURN}");
//     nested ("Aggregates cannot be nested: {}"); over rand() or
//     randomUUID() ("Non-deterministic function {}() cannot be used in the
//     aggregate {}"); reading a variable that a comprehension, list
//     predicate, reduce or pattern around it binds ("Aggregate {} cannot
//     read `{}`, which the expression around it binds"); an item that
//     aggregates and also reads a variable outside its aggregates that is
//     not a grouping key, nor inside an expression that is one ("Expression
//     {} mixes an aggregate with `{}`, which is not a grouping key").
// A statement with a CALL { ... } subquery is not walked (the planner
// refuses it).
//
// Reads the statement only. Walks clauses and expressions with stacks of
// its own; the memory it takes follows the size of the statement.
#pragma once

#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

EvalResult<void> check_scopes(const ParsedQuery& query);

}  // namespace kestravel
