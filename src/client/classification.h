// Which of the engine's two paths a query text takes in the embedded
// client, decided from the statements' syntax trees (never from searching
// the text for words, which string literals and line breaks fool).
#pragma once

#include <string_view>

#include "query/engine/engine.h"
#include "query/parser/ast.h"

namespace kestravel {

// profile() of a text that writes, refused before anything runs (PROFILE
// runs the statement; profile() is there to look at reads).
inline constexpr std::string_view kProfileRefusal =
    "profile() takes statements that only read; this one changes the graph (explain() shows its plan, query() runs "
    "it)";

// The one procedure that changes the graph when called.
inline constexpr std::string_view kWritingProcedure = "algo.or.solve";

// True when running the statement can change the graph or its schema: an
// updating clause (CREATE, MERGE, SET, REMOVE, DELETE, FOREACH) anywhere in
// it, its CALL subqueries or UNION parts included; an index, constraint or
// vector-index statement; or a CALL of the writing procedure. A statement
// marked EXPLAIN (only shown, never run) does not write.
bool statement_writes(const ParsedQuery& statement);

// True when some statement of the text writes (statements split and parsed
// as the engine does, through its parse cache). The statements after one
// that fails to parse never run, so they do not count; a text whose first
// failing statement comes before any writing one is a read, and the read
// path reports the parse error.
bool is_write_query(const QueryEngine& engine, std::string_view text);
// The same for a text the engine has parsed (QueryEngine::parse_script).
bool script_writes(const ParsedScript& script);

}  // namespace kestravel
