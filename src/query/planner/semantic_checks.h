// The checks a statement passes before any operator is built: one walk over
// its clauses in written order (FOREACH bodies included), with one model of
// the names in scope and what each holds. The first refusal in written
// order is the result. A statement with UNION parts passes them all, part
// after part, before its first part is planned. A statement with a CALL
// { ... } subquery is not walked (the planner refuses it).
//
// Scope. MATCH and OPTIONAL MATCH, CREATE and MERGE bind their named nodes
// (node), relationships (relationship; a list of relationships for a
// variable-length one) and path variables (path); CALL ... YIELD binds
// each field under a new name, holding what the procedure's signature says
// it holds (procedure_signatures.h; of no known kind for a procedure
// without one), a vector SEARCH its score. UNWIND, FOREACH, list
// comprehensions, list predicates and reduce bind an element of their list:
// a node for nodes(p), a relationship for a list of relationships, a plain
// value for a constant list (written out, or a parameter's value) with an
// element that is one and for a range() of integers written out that gives
// some, otherwise a value of no known kind (reduce's accumulator too): the
// elements of [], [null] or [[], null] give no row, or only rows a pattern
// matches nothing on (null) or that may be an empty list of relationships.
// WITH replaces the scope by its items (WITH * keeps it), each item holding
// what its expression holds: a variable what it is bound to, startNode(r)
// and endNode(r) a node, relationships(p) a list of relationships, and so
// do collect(r), tail(), a slice or a list literal over relationships; a
// constant (a literal, a parameter's value) a plain value unless it is null
// or the empty list, which is as much a list of relationships; an operator,
// a property of a node or relationship or most function results a plain
// value; anything else a value of no known kind, which may be a node, a
// relationship or a list of relationships. A FOREACH body sees the scope and its variable; what it
// binds ends with it. Comprehensions, list predicates and reduce bind their
// names around their inner parts only (for_each_scoped_child); a pattern
// inside an expression refers to the names in scope and binds its other
// names for its own filter and projection.
//
// Refused, of the PlanningError kind:
//   - a result column name given to two RETURN items, as the RETURN
//     pipeline names them (item_names, projection.h: different expressions
//     never share a name): "Column name '{}' appears more than once in
//     RETURN"; a name given to two WITH items, as WITH planning names them:
//     "Column name '{}' appears more than once in WITH";
//   - a CREATE or MERGE relationship without one type, or with a range:
//     "Relationships must have exactly one type when created" ("... when
//     used in MERGE"), "A single relationship type must be specified for
//     {CREATE|MERGE}", "Variable length relationships cannot be used in
//     {CREATE|MERGE}" (the type before the range);
//   - one relationship variable twice in one MATCH: "Cannot use the same
//     relationship variable '{}' for multiple patterns";
//   - a CREATE redeclaring what a MATCH bound (check_pattern_redeclaration)
//     or a node twice in itself (check_create_redeclaration); a MERGE of a
//     lone node that starts a pattern of a MATCH: "Variable '{}' already
//     declared in MATCH";
//   - a label test in DELETE: "Invalid DELETE of label — use REMOVE
//     instead";
//   - RETURN * in a statement with MATCH when no name is in scope: "RETURN *
//     is not allowed when there are no variables in scope".
// Refused, of the RuntimeError kind: a null relationship property in MERGE,
// "MERGE does not support null property value for `{}`".
// Refused, of the PlanningError kind as an argument count is: a YIELD of a
// field the procedure's signature does not have (missing_field_refusal,
// procedure_signatures.h: "db.labels() has no field lable; its fields
// are: label"), whatever the graph holds.
// Refused, of the SemanticError kind ("Semantic error: ..."), naming the
// variable or expression at fault:
//   - a YIELD item (its alias, else its field) naming a variable already in
//     scope, or one an earlier item of the same YIELD names: "Variable `{}`
//     already declared";
//   - a name read anywhere (WHERE, ORDER BY, items, SET, REMOVE, DELETE,
//     property maps, function arguments, CASE, comprehensions) that nothing
//     in scope binds: "Variable `{}` not defined"; where only the columns
//     of an aggregating projection (or, for ORDER BY, of a DISTINCT one) are
//     in scope, the message goes on ": after DISTINCT or an aggregation,
//     {WHERE|ORDER BY} reads only the columns of the {WITH|RETURN}"; a name
//     of a pattern written alone as a predicate that nothing binds before
//     it: the message goes on ": a pattern used as a predicate cannot
//     introduce new variables (EXISTS { MATCH ... } can)";
//   - a pattern written alone where no predicate stands (a RETURN item, a
//     SET value, an operand of = or +, ...): "A pattern can only be used as
//     a predicate (in WHERE, or under NOT, AND, OR or XOR); write EXISTS {
//     ... } for whether it matches, or a pattern comprehension for its
//     matches";
//   - a name bound as one kind used in a pattern as another: "Variable `{}`
//     is already bound to {kind} and cannot be used as {kind}" (a value
//     of no known kind may become a node, a relationship or a list of them);
//   - a path variable, an UNWIND or FOREACH variable that is already bound,
//     a relationship variable of CREATE or MERGE that is already bound, a
//     node of CREATE or MERGE already bound and written with labels or
//     properties: "Variable `{}` is already bound: {clause} cannot {bind it
//     to a path | bind it again | bind it to a new relationship | give it
//     labels or properties}" (a node that the same run of consecutive
//     CREATE clauses creates is left to check_create_redeclaration);
//   - a SEARCH query vector that reads a name its own MATCH binds (a
//     pattern name not bound before, or the score): "SEARCH query vector
//     reads {}, which its own MATCH binds: it can read only what the
//     clauses before the MATCH bind";
//   - an expression in WITH that is not a bare variable and has no alias:
//     "Expression in WITH must be aliased (use AS): {}";
//   - a function that is not built in: "Unknown function: {}"; a call with
//     more or fewer arguments than the function takes: the refusal of
//     argument_count_refusal (functions.h), "round() takes 1 argument, got
//     2", and for an aggregate other than count(*) without its one argument
//     "sum() takes 1 argument, got 0" ("... got 2");
//   - a known kind where a function, a predicate or DELETE needs another:
//     "Type mismatch: {f}() expects {kinds}, but {argument} is {kind}"
//     (type, startNode, endNode, labels, id, keys, properties, nodes,
//     relationships, length, size), "Type mismatch: {WHERE|NOT|AND|OR|XOR|
//     CASE WHEN} expects a boolean, but {} is {kind}", "DELETE requires a
//     node, relationship or path: {}" (a plain value or a list);
//   - a SET or REMOVE item (ON CREATE and ON MATCH of MERGE, FOREACH
//     bodies included) whose variable surely holds, on every row, a plain
//     value, a list of relationships or a path: "{SET|REMOVE} {item} needs
//     a node or a relationship, but {} is {kind}" (write_target_refusal,
//     set_remove.h). Surely held: bound by a pattern of a MATCH (not
//     OPTIONAL), CREATE or MERGE, by a YIELD field of plain values, or by
//     WITH, UNWIND or FOREACH to a constant of a known kind, a list or map
//     written out, or the elements of a non-empty list of constants without
//     null or of a range() of integers written out that gives some (an
//     empty list gives no row to refuse). A variable that
//     may be null (a property, an OPTIONAL MATCH's path) or of no known
//     kind is left to the operator, which skips null. {kind} names the
//     value's own kind where the text tells it ("an integer", "a list": a
//     constant's, the one kind of a constant list's elements, range()'s),
//     as the operator names a value it meets; else "a plain value";
//   - aggregates: outside projection items and ORDER BY ("Aggregation
//     expressions are not allowed in WHERE", "Aggregation expressions are
//     not allowed in {clause}: {}" elsewhere); in the ORDER BY of a
//     projection that does not aggregate ("Aggregation expressions are not
//     allowed in ORDER BY of a {WITH|RETURN} that does not aggregate: {}");
//     in the ORDER BY of one that does, unless it is one of its columns
//     ("Aggregate {} in ORDER BY is not a column of the {WITH|RETURN}");
//     inside what a list comprehension, list predicate, reduce or pattern
//     expression evaluates once per element or match ("Aggregation
//     expressions are not allowed inside {a list comprehension|all()|...|
//     reduce()|a pattern comprehension|a pattern predicate|EXISTS { ...
//     }}: {}"); nested ("Aggregates cannot be nested: {}"); over rand() or
//     randomUUID() ("Non-deterministic function {}() cannot be used in the
//     aggregate {}"); an item that aggregates and also reads, outside its
//     aggregates, a variable that is not a grouping key: keys are the
//     variables items pass on under their own name (all names, after WITH
//     * or RETURN *) and the items that are a property v.key; a computed
//     item (a.x + b.y) is no key for the others, even when returned
//     ("Expression {} mixes an aggregate with `{}`, which is not a grouping
//     key"); an ORDER BY key of such a projection that aggregates likewise,
//     where the items' aliases are keys too.
//
// Reads the statement only. Walks clauses and expressions with stacks of
// its own; the memory it takes follows the size of the statement.
#pragma once

#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

EvalResult<void> check_statement(const ParsedQuery& query);

}  // namespace kestravel
