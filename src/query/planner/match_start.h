// The pieces of a MATCH pattern's start that the planners share: the
// conjuncts of a node's property map and labels, the index scan for a
// comparison with a literal, what an index lookup is expected to find, the
// id lookup and the vector search (match_planner.h decides which start a
// pattern takes, logical_plan.h costs the enumerator's scans).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/eval/value.h"
#include "query/operators/operator.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;
class IndexManager;
struct ArgumentRow;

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

// The vector search that binds `variable`, in the vector index the search
// names (Label_property): the search's own WHERE and the node's labels the
// search does not check are appended to `conjuncts`. A query vector that is
// not a literal list is evaluated against `argument`'s row (the row before
// the search, for a query that reads the rows: the caller runs the search
// once per row), or an empty row when null. Fails with "SEARCH LIMIT must
// be an integer, written as a literal or a parameter", with "Unresolved
// parameter: ${name}" for a parameter the call did not give, and with "No
// vector index named {name}" and the names there are.
EvalResult<OperatorPtr> plan_vector_search(const SearchClause& search, const std::string& variable,
                                           const NodePattern& node, std::vector<Expression>& conjuncts,
                                           MatchPlanContext& context,
                                           std::shared_ptr<const ArgumentRow> argument = nullptr);

// The test of the labels other than `checked`, or none.
std::optional<Expression> other_labels(const std::string& variable, const std::vector<std::string>& labels,
                                       const std::string& checked);

// The index scan for the first qualifying conjunct (see above), which is
// removed from `conjuncts`; the label it uses is stored in `label`. Null
// (and `conjuncts` unchanged) when none qualifies.
OperatorPtr choose_index_scan(std::vector<Expression>& conjuncts, const std::string& variable,
                              const std::vector<std::string>& labels, const IndexManager& indexes,
                              std::string& label, const std::shared_ptr<SlotLayout>& layout);

// The average number of nodes one key of the (label, key) property index
// finds: its entries over its distinct keys, at least 1.0 (1.0 for an empty
// index); none when there is no such index. The one estimate of an index
// lookup's rows that both MATCH planners cost their starts by.
std::optional<double> index_rows_per_key(const IndexManager& indexes, const std::string& label,
                                         const std::string& key);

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

// A parameter in place of a whole property map that is still there when
// the pattern is planned: the call did not give it (a given one has been
// written into the pattern), refused as any parameter not given is
// (unresolved_parameter).
std::unexpected<ExecutionError> unresolved_property_map(const Expression& parameter);

// The conjuncts of a node's property map for `variable`: the constant
// entries (in the map's order), then the computed ones in written order.
// A parameter written in place of the whole map, still unresolved, is
// refused (unresolved_property_map).
EvalResult<std::vector<Expression>> node_property_conjuncts(const std::string& variable,
                                                            const NodePattern& node);

}  // namespace kestravel
