// The start of one MATCH pattern: how its first node is found.
//
// The start variable is the start node's variable, or a generated
// "_anon_{n}" name. The start node's property map becomes conjuncts
// variable.key = value, appended after the pattern's WHERE conjuncts. The
// start operator is, in this order of preference:
//   - a vector search, when the clause's SEARCH binds the start variable
//     (LIMIT must be an integer literal; the index is the first of the
//     store's vector indexes, in (label, property) order, whose label is
//     the node's first label or whose "label_property" is the index name,
//     else (first label, "embedding"); a literal list or vector query is
//     converted to 32-bit floats, anything else is evaluated at run time
//     over a scan of the variable; the search's own WHERE joins the
//     conjuncts);
//   - an index scan, for the first conjunct `start.key <op> literal` (op one
//     of = < <= > >=, the literal on the right) whose key has a property
//     index on one of the node's labels (the first such label); the scan
//     enforces that conjunct, which is consumed;
//   - a scan of the node's labels.
// A search or index scan that checks one label leaves the node's other
// labels to a "$hasLabel" test among the start conjuncts. The conjuncts
// that read nothing but the start variable (or nothing at all) are applied
// in one filter right over the start operator; the others are handed on,
// in order, to the pattern expansion (match_expand.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/executor/eval/value.h"
#include "query/executor/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;
class IndexManager;

// What one planning call shares between its patterns. Holds a reference
// to the store, valid for the call.
struct MatchPlanContext {
  const GraphStore& store;
  std::shared_ptr<SlotLayout> layout;
  // Draws "_anon_{n}" names; starts at 0 for every call.
  uint64_t anonymous_count = 0;

  // The next generated name, "_anon_" followed by the counter.
  std::string anonymous_name();
  // Numbers the name in the layout (when there is one) before an operator
  // binding it is built.
  void declare(std::string_view name) const;
};

// The start of a planned pattern, handed to the expansion.
struct PatternStart {
  std::string variable;
  // The start operator, with the start filter over it when there is one.
  OperatorPtr op;
  // The conjuncts not yet applied, in order.
  std::vector<Expression> later_conjuncts;
  // The score variable the vector search binds, when it binds one.
  std::optional<std::string> score_variable;
};

EvalResult<PatternStart> plan_pattern_start(const PatternPart& pattern,
                                            const std::optional<SearchClause>& search,
                                            std::vector<Expression> conjuncts,
                                            MatchPlanContext& context);

// The start of a pattern whose (named) start node is looked up for each row
// of `input` by `start.key = value` (NodeByPropertyOperator, on the first
// of the node's labels with a property index on `key`, else on its first
// label, else on every node); the node's other labels and property map
// join the conjuncts, which are then placed as plan_pattern_start places
// them. The rows carry the input's bindings on.
EvalResult<PatternStart> plan_lookup_start(const PatternPart& pattern, const std::string& key, Expression value,
                                           OperatorPtr input, std::vector<Expression> conjuncts,
                                           MatchPlanContext& context);

// The index scan for the first qualifying conjunct (see above), which is
// removed from `conjuncts`; the label it uses is stored in `label`. Null
// (and `conjuncts` unchanged) when none qualifies.
OperatorPtr choose_index_scan(std::vector<Expression>& conjuncts, const std::string& variable,
                              const std::vector<std::string>& labels, const IndexManager& indexes,
                              std::string& label, const std::shared_ptr<SlotLayout>& layout);

// The id of the first conjunct `id(variable) = <integer>` (either side),
// removed from `conjuncts`; none when there is none. A negative integer
// names no node and is left to the filter. The start of a pattern (and the
// target of a shortest path) with such a conjunct is the scan of that one
// node ("NodeById").
std::optional<uint64_t> take_id_lookup(std::vector<Expression>& conjuncts, const std::string& variable);

// The test that the variable carries every one of the labels.
Expression has_labels(const std::string& variable, std::span<const std::string> labels);

// variable.key = value.
Expression property_equals(const std::string& variable, const std::string& key, Expression value);

// The conjuncts of a node's property map for `variable`: the constant
// entries (in the map's order), then the computed ones in written order.
// A parameter written in place of the whole map, still unresolved, is
// refused.
EvalResult<std::vector<Expression>> node_property_conjuncts(const std::string& variable,
                                                            const NodePattern& node);

}  // namespace kestravel
