// CALL clauses: the operator that runs the procedure, and the rows a CALL
// adds to a statement.
//
// Procedures, by name (case-sensitive): db.labels, db.propertyKeys,
// db.relationshipTypes and db.schema.visualization (listings);
// db.index.vector.queryNodes(label, property, query vector, k); any name
// beginning with "algo." gives the algorithm operator (algo_procedures.h),
// binding nodes as references; "test." the mock procedure; any other name
// fails with "Unknown procedure: {}". A procedure with a signature
// (procedure_signatures.h) is refused when the count of its arguments is
// not one it takes ("algo.wcc() takes at most 2 arguments (label, type),
// got 3"). The arguments themselves are expressions, evaluated and checked
// each time the procedure runs, against the row it runs for.
//
// The rows of a CALL with YIELD items bind exactly the YIELD names (alias,
// else field) and are filtered by the YIELD's WHERE. Without YIELD items (or
// with YIELD *) a CALL that ends the statement (a stand-alone CALL) gives
// the procedure's own rows, every field under its own name; one in the
// middle of a statement binds nothing of them (each row before it is
// repeated once per procedure row). The vector search, and an algorithm
// procedure whose bindings are its own fields, bind the names themselves
// (EXPLAIN shows the procedure alone); other procedures' fields are renamed
// and selected by a Project over them.
//
// Nothing here reads the store; the operators copy what they need.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

struct ArgumentRow;

// The procedure's operator, its arguments evaluated against `argument`'s
// row (an empty row when null).
EvalResult<OperatorPtr> plan_procedure_call(const CallClause& call,
                                            std::shared_ptr<const ArgumentRow> argument = nullptr);

// The names a CALL's rows bind for the clauses after it: the YIELD names
// in YIELD order.
std::vector<std::string> yield_names(const CallClause& call);

// The procedure's own fields in declared order (its signature's, or a mock
// procedure's), empty for an algorithm name no procedure has: the columns
// of a stand-alone CALL without YIELD.
std::vector<std::string> procedure_fields(const CallClause& call);

// Whether the procedure changes the store (algo.or.solve).
bool procedure_writes(const CallClause& call);

// Whether the CALL must run once per row before it: an argument reads a
// variable, or the procedure writes. Otherwise every row would run it with
// the same arguments and get the same rows, so it may run once.
bool runs_per_row(const CallClause& call);

// The procedure's operator with its bindings (the YIELD items; without
// them, `own_fields` ? every field under its own name : nothing) projected
// under their names (added to `layout`, which the projection and filter
// use) and, `with_where`, the YIELD's WHERE on top. The arguments are
// evaluated against `argument`'s row (an empty row when null).
EvalResult<OperatorPtr> plan_call_rows(const CallClause& call, const std::shared_ptr<SlotLayout>& layout,
                                       bool with_where, bool own_fields,
                                       std::shared_ptr<const ArgumentRow> argument = nullptr);

}  // namespace kestravel
