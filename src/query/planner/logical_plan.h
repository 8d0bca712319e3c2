// Logical plans of the cost-based MATCH enumerator (plan_enumerator.h): a
// small operator algebra for MATCH, independent of the physical operators,
// with the three questions asked of a plan (the variables it binds, the label
// its scan gives a variable, its estimated cost), the two rewrites applied to
// every candidate and the conversion into physical operators.
//
// Kinds: NodeScan (a variable, an optional label), LabelScan (a variable and
// a label), Expand (from a bound node `from` to a new node `to`, direction
// relative to `from`), ExpandInto (a relationship between two bound nodes),
// Filter, HashJoin and CartesianProduct. The enumerator builds NodeScan,
// Expand, ExpandInto, Filter and CartesianProduct; every function here still
// handles the other two.
//
// ExpandInto keeps the direction of the relationship relative to `from`
// (Outgoing: `from` is its source, Incoming: its target, Both: either), so
// that its conversion matches exactly the relationships the pattern asks
// for.
//
// Cost model (over the store's catalog): an unlabelled scan costs the sum of
// the label counts, a labelled one the label's count (both at least 1.0), a
// LabelScan 10.0; a labelled scan under filters (directly or through other
// filters) of which one compares a property of the scanned node with a
// literal by "=", when the label has a property index on that key, costs
// what the index finds for one key on average (index_rows_per_key,
// match_start.h), and each of the other filters halves that; an Expand
// multiplies its child's cost by the degree (2.0 without types; otherwise
// per type the catalog's average out-degree, or in-degree for Incoming, of
// the label the child's scan gives `from`, 1.0 for an unknown label or
// triple; at least 0.1); an ExpandInto by 0.1 per type averaged (0.1
// without types, at most 1.0); a Filter by 0.5; a HashJoin adds its sides,
// a CartesianProduct multiplies them.
//
// A plan owns its children and its predicates. The functions are recursive
// over the plan, whose depth is bounded by the size of the MATCH clause it
// was built from; none of them fails.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/operators/operator.h"
#include "query/planner/conjuncts.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphCatalog;
class IndexManager;
struct MatchPlanContext;

struct LogicalPlan;
using LogicalPlanPtr = std::unique_ptr<LogicalPlan>;

struct LogicalPlan {
  struct NodeScan {
    std::string variable;
    std::optional<std::string> label;
  };
  struct LabelScan {
    std::string variable;
    std::string label;
  };
  // The fields both expansions share.
  struct Expansion {
    std::string from;
    std::string to;
    std::vector<std::string> types;
    std::optional<std::string> edge_variable;
    LogicalPlanPtr child;
    RelationshipDirection direction = RelationshipDirection::Outgoing;
  };
  struct Expand : Expansion {};
  struct ExpandInto : Expansion {};
  struct Filter {
    Expression predicate;
    LogicalPlanPtr child;
  };
  struct HashJoin {
    std::vector<std::string> join_variables;
    LogicalPlanPtr left;
    LogicalPlanPtr right;
  };
  struct CartesianProduct {
    LogicalPlanPtr left;
    LogicalPlanPtr right;
  };
  using Node = std::variant<NodeScan, LabelScan, Expand, ExpandInto, Filter, HashJoin, CartesianProduct>;

  Node node;

  template <typename T>
  static LogicalPlanPtr make(T kind) {
    return std::make_unique<LogicalPlan>(LogicalPlan{Node(std::move(kind))});
  }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&node);
  }
  template <typename T>
  T* as() {
    return std::get_if<T>(&node);
  }
};

// The variables the plan binds: scanned variables, both ends and the
// relationship variable of every expansion.
VariableSet bound_variables(const LogicalPlan& plan);

// The label the plan's scan of `variable` gives it, or none (an expansion
// says nothing about the label of the node it reaches; joins ask the left
// side first).
std::optional<std::string> find_variable_label(const LogicalPlan& plan, const std::string& variable);

// The estimated cost (see above); always positive. Without `indexes` no
// index is known.
double estimate_cost(const LogicalPlan& plan, const GraphCatalog& catalog, const IndexManager* indexes = nullptr);

// Moves each filter below the expansion right under it when the filter reads
// at least one variable and neither that expansion's `to` nor its
// relationship variable; by one expansion at most, never below ExpandInto
// or a join.
LogicalPlanPtr place_filters(LogicalPlanPtr plan);

// Turns each Expand whose child already binds both ends into an ExpandInto.
LogicalPlanPtr rewrite_expand_into(LogicalPlanPtr plan);

// The physical operators of the plan, in their initial state. Every name an
// operator binds is declared in the context's layout first. An ExpandInto
// becomes an expansion from `from` to a fresh "_anon_{n}" name of the
// context and a filter keeping the rows where it is `to`: one row per
// matching relationship, of any of its types. A scan whose variable is
// compared with a literal by a filter right above it, on a label with a
// property index for that key, becomes an index scan that replaces the
// comparison (see choose_index_scan in match_start.h); the comparison may
// stand in any of the filters stacked right over the scan.
OperatorPtr build_operator_tree(const LogicalPlan& plan, MatchPlanContext& context);

}  // namespace kestravel
