#include "client/classification.h"

#include <string>
#include <vector>

namespace kestravel {

namespace {

// The clauses of one query level that change the graph; nested levels are
// looked at by the caller.
bool level_writes(const ParsedQuery& q) {
  if (q.create_clause || !q.create_clauses.empty() || q.merge_clause || !q.merge_clauses.empty() ||
      !q.set_clauses.empty() || !q.remove_clauses.empty() || q.delete_clause || q.foreach_clause) {
    return true;
  }
  for (const UpdatingPart& part : q.updating_parts) {
    if (!part.create_clauses.empty() || !part.merge_clauses.empty() || !part.set_clauses.empty() ||
        part.delete_clause || !part.remove_clauses.empty()) {
      return true;
    }
  }
  if (q.create_index || q.drop_index || q.create_constraint || q.create_vector_index) return true;
  return q.call_clause && q.call_clause->procedure == kWritingProcedure;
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
    if (q->call_subquery) stack.push_back(q->call_subquery.get());
    for (const UnionPart& part : q->union_parts) stack.push_back(part.query.get());
  }
  return false;
}

bool is_write_query(const QueryEngine& engine, std::string_view text) {
  const std::string stripped = strip_comments(text);
  for (std::string_view statement : split_statements(stripped)) {
    auto tree = engine.parse_cached(statement);
    if (!tree) return false;
    if (statement_writes(*tree)) return true;
  }
  return false;
}

}  // namespace kestravel
