// The checks a statement passes before any operator is built, in this
// order; the first failure is the result (all PlanningError unless noted):
//   1. RETURN names: an item's alias, bare variable or unaliased "v.key"
//      repeated: "Column name '{}' appears more than once in RETURN".
//   2. CREATE relationships (current CREATE clause, then the CREATE list):
//      "Relationships must have exactly one type when created", "A single
//      relationship type must be specified for CREATE", then "Variable
//      length relationships cannot be used in CREATE".
//   3. MATCH: a relationship variable twice in one MATCH clause: "Cannot
//      use the same relationship variable '{}' for multiple patterns"; then
//      CREATE clauses redeclaring MATCH variables (check_pattern_redeclaration).
//   4. CREATE redeclaration (check_create_redeclaration).
//   5. WITH names (alias or bare variable) repeated: "Multiple result
//      columns with the same name '{}' are not supported".
//   6. DELETE of a label test: "Invalid DELETE of label — use REMOVE
//      instead".
//   7. MERGE: relationship types and ranges as in 2 with "MERGE" in the
//      texts; a null relationship property: the RuntimeError "MERGE does not
//      support null property value for '{}'"; a single-node MERGE of a
//      variable that starts a MATCH pattern: "Variable '{}' already declared
//      in MATCH".
//   8. An aggregate in the WHERE before the current WITH: "Aggregation
//      expressions are not allowed in WHERE".
//   9. RETURN * with MATCH clauses naming no variable (and no CREATE, WITH
//      or UNWIND): "RETURN * is not allowed when there are no variables in
//      scope"; a bare-variable RETURN item that no clause defines, when the
//      statement has MATCH clauses: "Variable `{}` not defined".
// Reads the statement only.
#pragma once

#include "query/executor/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

EvalResult<void> check_statement(const ParsedQuery& query);

}  // namespace kestravel
