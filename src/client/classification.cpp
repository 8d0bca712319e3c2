#include "client/classification.h"

#include <string>
#include <vector>

namespace kestravel {

namespace {

// The clauses of one query level that change the graph; nested levels are
// looked at by the caller.
bool level_writes(const ParsedQuery& q) {
  if (q.has_updating_clause()) return true;
  if (q.create_index || q.drop_index || q.create_constraint || q.create_vector_index) return true;
  for (const Clause& clause : q.clauses) {
    const auto* call = clause.as<CallClause>();
    if (call != nullptr && call->procedure == kWritingProcedure) return true;
  }
  return false;
}

}  // namespace

bool statement_writes(const ParsedQuery& statement) {
  if (statement.explain) return false;
  // Subqueries and UNION parts nest as deep as the parser allows; walked
  // with an explicit stack.
  std::vector<const ParsedQuery*> stack{&statement};
  while (!stack.empty()) {
    const ParsedQuery* q = stack.back();
    stack.pop_back();
    if (level_writes(*q)) return true;
    for (const Clause& clause : q->clauses) {
      if (const auto* sub = clause.as<SubqueryClause>()) stack.push_back(sub->query.get());
    }
    for (const UnionPart& part : q->union_parts) stack.push_back(part.query.get());
  }
  return false;
}

bool is_write_query(const QueryEngine& engine, std::string_view text) {
  return script_writes(engine.parse_script(text));
}

bool script_writes(const ParsedScript& script) {
  // The trees stop at the first statement that does not parse.
  for (const std::shared_ptr<const ParsedQuery>& tree : script.statements) {
    if (statement_writes(*tree)) return true;
  }
  return false;
}

}  // namespace kestravel
