// Schema statements (CREATE/DROP INDEX, CREATE/DROP CONSTRAINT, CREATE
// VECTOR INDEX) and the SHOW listings: each a plan of one leaf operator that
// does the work when pulled and reports its failures then.
//
// Schema statements have no columns and write (DROP INDEX and DROP
// CONSTRAINT included, so they run on the write path); the listings read.
// The first statement kind present decides: SHOW VECTOR INDEXES, SHOW
// INDEXES, SHOW CONSTRAINTS, CREATE CONSTRAINT, DROP INDEX/CONSTRAINT,
// CREATE VECTOR INDEX, CREATE INDEX. A vector index's name plays no part.
#pragma once

#include <optional>

#include "query/planner/planner.h"

namespace kestravel {

// The plan of the statement's schema or SHOW part, or nullopt when it has
// none. The operators copy the texts they need.
std::optional<PlannedQuery> plan_schema_statement(const ParsedQuery& query);

}  // namespace kestravel
