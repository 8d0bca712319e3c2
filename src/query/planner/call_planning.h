// CALL clauses: the operator that runs the procedure, and the rows a CALL
// adds to a statement.
//
// Procedures, by name (case-sensitive): db.labels, db.propertyKeys,
// db.relationshipTypes and db.schema.visualization (their arguments are not
// read); db.index.vector.queryNodes(label, property, query vector, k), whose
// arguments must be known when planning: label and property String
// literals, the vector a list of numbers (or a Vector), k an Integer. Any
// name beginning with "algo." gives the algorithm operator
// (algo_procedures.h), binding nodes as references; "test." the mock
// procedure; any other name fails with "Unknown procedure: {}".
//
// The rows of a CALL with YIELD items bind exactly the YIELD names (alias,
// else field) and are filtered by the YIELD's WHERE; without YIELD items
// they are the procedure's own rows. The vector search, and an algorithm
// procedure whose YIELD names only its own fields, bind the YIELD names
// themselves (EXPLAIN shows the procedure alone); other procedures' fields
// are renamed and selected by a Project over them.
//
// Nothing here reads the store; the operators copy what they need.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

// The procedure's operator.
EvalResult<OperatorPtr> plan_procedure_call(const CallClause& call);

// The names a CALL's rows bind for the clauses after it: the YIELD names
// in YIELD order.
std::vector<std::string> yield_names(const CallClause& call);

// The procedure's operator with its YIELD items projected under their
// names (added to `layout`, which the projection and filter use) and,
// `with_where`, the YIELD's WHERE on top.
EvalResult<OperatorPtr> plan_call_rows(const CallClause& call, const std::shared_ptr<SlotLayout>& layout,
                                       bool with_where = true);

}  // namespace kestravel
