// The cost-based MATCH planner: the clause's patterns become a QueryGraph,
// one candidate LogicalPlan (logical_plan.h) is grown from each named node
// variable, each conjunct is placed as soon as its variables are bound, and
// the candidates are rewritten, costed and sorted cheapest first.
//
// Query graph: one QueryEdge per relationship pattern (parts in written
// order, each part's relationships left to right), `from` and `to` its
// source and target when the pattern gives a direction (left and right for
// an undirected one); one QueryNode per node variable, in order of first
// appearance, whose labels are those of the first node pattern naming it.
// Each anonymous node gets a generated name "_anon_{n}" (n counting from 0
// over the clause) and a QueryNode of its own, and each anonymous
// relationship the name "__anon_edge_{i}", i its position in `edges`. What
// the plans must test beyond the scans and expansions becomes the graph's
// pattern conjuncts: the labels of a variable (its first label, needless
// where the variable is scanned, and every other label written on any of
// its node patterns, as "$hasLabel" tests), the
// property maps of nodes and relationships, and relationship uniqueness
// within each pattern part.
//
// Enumeration: the start variables are the named node variables in byte-wise
// order, at most `max_candidate_plans` of them. Each candidate starts with a
// scan of its start variable (its first label, or none), then grows breadth
// first: from each frontier variable every unplanned relationship touching it,
// in list order, becomes an Expand to a new node (direction Outgoing when
// the current variable is the relationship's `from`, Incoming otherwise,
// Both for an undirected relationship) or an ExpandInto when the other end
// is bound. When growth stops while variables are unbound, the first of them
// (in node order) joins by a Cartesian product with its scan and growth
// continues from it. After every step the conjuncts whose variables are all
// bound are placed, lowest position nearest the scan; conjuncts reading no
// variable (or never bound ones) go on top at the end. Then place_filters,
// rewrite_expand_into and estimate_cost; the candidates are sorted by cost,
// equal costs in start-name order.
//
// Patterns the enumeration does not plan (a SEARCH sub-clause, path
// variables, shortestPath, variable-length relationships, a parameter in
// place of a property map, a relationship variable written twice or also
// naming a node, more than 32 relationships in the clause, which bounds the
// depth of the plans) are left to the heuristic planner (match_planner.h),
// which hands the enumerator the parts it plans; the enumerator knows
// nothing of it.
//
// Nothing here fails but by the call's stop (plan_match reports the empty
// candidate list), or keeps state between calls; the graph and candidates
// own everything they hold.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/planner/conjuncts.h"
#include "query/planner/logical_plan.h"
#include "query/planner/match_start.h"
#include "query/planner/planner_settings.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphCatalog;
class IndexManager;
class GraphStore;

struct QueryNode {
  std::string variable;
  std::vector<std::string> labels;
  // False for the generated name of an anonymous node, which starts no
  // candidate.
  bool named = true;
  // The position in the graph's pattern conjuncts of the test of the first
  // label, which a scan of the node makes needless; none without labels.
  std::optional<size_t> label_conjunct;
};

struct QueryEdge {
  std::string from;
  std::string to;
  std::vector<std::string> types;
  // The relationship variable, or its generated name.
  std::optional<std::string> variable;
  RelationshipDirection direction = RelationshipDirection::Outgoing;
};

struct QueryGraph {
  std::vector<QueryEdge> edges;
  // In order of first appearance.
  std::vector<QueryNode> nodes;
  // The pattern's own conditions (see above), placed like WHERE conjuncts,
  // after them.
  std::vector<Expression> pattern_conjuncts;
  // How many "_anon_{n}" names the graph uses.
  uint64_t anonymous_count = 0;
};

struct CandidatePlan {
  LogicalPlanPtr plan;
  double cost = 0.0;
};

// Whether the enumeration plans the clause (see above).
bool enumerable(const MatchClause& clause);

// The query graph of an enumerable clause's patterns.
QueryGraph build_query_graph(const Pattern& patterns);

// The candidates, cheapest first, at most `max_candidate_plans`; empty when
// the graph names no node variable. `where` may be null.
// `indexes` (may be null) lets the costs know what the property indexes
// find. The growth of each candidate counts its steps (query/eval/
// deadline.h): the call's stop ends it with its error.
EvalResult<std::vector<CandidatePlan>> enumerate_plans(const QueryGraph& graph, const Expression* where,
                                                       const GraphCatalog& catalog, uint64_t max_candidate_plans,
                                                       const IndexManager* indexes = nullptr);

// Places over `plan` a filter of each conjunct not in `applied`, in
// position order, that reads at least one variable (`reads`, by position:
// referenced_variables of each conjunct) and only variables the plan binds;
// their positions join `applied`.
LogicalPlanPtr apply_ready_filters(LogicalPlanPtr plan, const std::vector<Expression>& conjuncts,
                                   const std::vector<VariableSet>& reads, std::vector<bool>& applied);

// The operators of the cheapest candidate of an enumerable clause, or "No
// valid plans enumerated" when there is none; the names the operators bind
// are declared in the context's layout and the fresh names they need drawn
// from its counter. `where` may be null.
EvalResult<OperatorPtr> plan_enumerated(const Planner& planner, const MatchClause& clause, const Expression* where,
                                        MatchPlanContext& context);

}  // namespace kestravel
