// The checks a statement passes before any operator is built, in this
// order; the first failure is the result (all PlanningError unless noted).
// A statement with UNION parts passes them all, part after part, before
// its first part is planned. Each check looks at every clause of its kind,
// FOREACH bodies included:
//   1. RETURN names: a result column name given to two items, as the
//      RETURN pipeline names them (item_names, projection.h: different
//      expressions never share a name): "Column name '{}' appears more than
//      once in RETURN".
//   2. CREATE relationships: "Relationships must have exactly one type when
//      created", "A single relationship type must be specified for CREATE",
//      then "Variable length relationships cannot be used in CREATE".
//   3. MATCH: a relationship variable twice in one MATCH clause: "Cannot
//      use the same relationship variable '{}' for multiple patterns"; then
//      CREATE clauses redeclaring variables of the MATCH clauses written
//      before them (check_pattern_redeclaration).
//   4. CREATE redeclaration (check_create_redeclaration).
//   5. WITH names given to two items, as WITH planning names them
//      (item_names): "Multiple result columns with the same name '{}' are
//      not supported".
//   6. DELETE of a label test: "Invalid DELETE of label — use REMOVE
//      instead".
//   7. MERGE: relationship types and ranges as in 2 with "MERGE" in the
//      texts; a null relationship property: the RuntimeError "MERGE does not
//      support null property value for '{}'"; a single-node MERGE of a
//      variable that starts a pattern of a MATCH written before it:
//      "Variable '{}' already declared in MATCH".
//   8. An aggregate in a WHERE (of MATCH, of a vector SEARCH, of WITH, of
//      CALL ... YIELD): "Aggregation expressions are not allowed in WHERE".
//   9. In a statement with MATCH, over the names the clauses before the
//      RETURN bind (in written order; a WITH keeps only its items' names):
//      RETURN * with none: "RETURN * is not allowed when there are no
//      variables in scope"; a bare-variable RETURN item that is not among
//      them: "Variable `{}` not defined".
//  10. Variable kinds, scope, aggregation, names and functions
//      (check_scopes, scope_checks.h), of the SemanticError kind.
// Reads the statement only.
#pragma once

#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

EvalResult<void> check_statement(const ParsedQuery& query);

}  // namespace kestravel
