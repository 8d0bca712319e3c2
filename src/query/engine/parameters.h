// Writing the caller's parameter values into a statement's syntax tree.
//
// Every `$name` of the statement is replaced by a literal holding a copy of
// the value (lists stay Arrays, maps stay Maps), wherever it stands: MATCH
// patterns and SEARCH sub-clauses, WHERE, RETURN, WITH, ORDER BY, SKIP and
// LIMIT, UNWIND, CREATE and MERGE patterns, SET items and MERGE actions,
// DELETE, FOREACH, CALL arguments and their YIELD filter, the completed WITH
// parts, the CALL subquery, the UNION parts and the patterns inside pattern
// expressions. In node and relationship patterns a property written as a
// parameter ({v: $p}) moves into the pattern's constant properties, and a
// map parameter written in place of the property map ((n $props)) gives its
// entries to the constant properties.
#pragma once

#include <string>
#include <vector>

#include "graph/property.h"
#include "graph/store.h"
#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

// Substitutes in place. A name missing from the map stops the walk with the
// RuntimeError "Unresolved parameter: ${}"; a parameter in place of a
// property map whose value is not a map fails with the RuntimeError
// "Parameter ${} must be a map of properties". The tree is then partly
// substituted and must not be used.
EvalResult<void> substitute_parameters(ParsedQuery& query, const PropertyMap& params);

// The tree an executor plans: a copy of `query` with the parameters written
// in when the statement's own map or `params` holds any (`params` winning
// over the statement's map on a shared name), and with SKIP and LIMIT
// expressions turned into counts: those the builder could not count are
// evaluated here, once each, over an empty row of `store`. A SKIP or LIMIT
// that stays unresolved or is not a non-negative integer fails with a
// RuntimeError carrying the count's message ("Negative value for LIMIT:
// -1"); one whose evaluation fails, with the evaluator's error.
EvalResult<ParsedQuery> prepare_statement(const ParsedQuery& query, const PropertyMap& params,
                                          const GraphStore& store);

// The parameters a statement reads, wherever they stand (the places
// substitute_parameters writes), in byte order without repeats; and whether
// one stands in place of a property map ((n $props)).
struct ParameterUse {
  std::vector<std::string> names;
  bool whole_maps = false;
};
ParameterUse parameter_use(const ParsedQuery& query);

// True when prepare_statement changes the tree: the statement's map or
// `params` holds parameters, or a SKIP or LIMIT is still an expression.
// Otherwise the tree can be planned as it is, without a copy.
bool statement_needs_preparing(const ParsedQuery& query, const PropertyMap& params);

}  // namespace kestravel
