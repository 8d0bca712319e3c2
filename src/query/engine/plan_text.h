// The text forms of EXPLAIN and PROFILE.
//
// A plan renders one line per operator, depth first: the root without
// prefix, a child at depth k >= 1 after k - 1 runs of three spaces and
// "+- ", each line "name" or "name (details)" and a line feed:
//
//   A (x)
//   +- B
//      +- C (y)
//   +- D
//
// Past kMaxPlanIndent levels the depth is written instead of the spaces,
// "[k] +- ", so that the text stays linear in the plan however deep it
// goes (a line's parent is the nearest line before it one level up).
// Rendering counts a query step per line (deadline.h): a long plan can be
// stopped, with the RuntimeError "Query cancelled" or "Query timed out".
//
// EXPLAIN is the rendered plan, "\n--- Statistics ---\n" and the store's
// statistics text. PROFILE is the rendered plan, "\n\n--- Profile ---\nRows:
// {rows}, Execution time: {ms with three decimals}ms\n\n--- Statistics ---\n"
// and the statistics text. Both are results with the one column "plan" and
// one row binding "plan" to the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "query/engine/execution_result.h"
#include "query/operators/operator.h"

namespace kestravel {

class GraphStore;

// The most levels a plan text shows by indentation.
inline constexpr size_t kMaxPlanIndent = 32;

// The description rendered with `depth` as the root's depth.
EvalResult<std::string> render_plan(const PlanDescription& description, size_t depth = 0);

// The plan of the (unpulled) tree and the store's current statistics; the
// tree is not pulled, so nothing changes.
EvalResult<ExecutionResult> explain_query(const PhysicalOperator& root, const GraphStore& store);

std::string format_profile(std::string_view plan, uint64_t rows, double milliseconds,
                           std::string_view statistics);

// The result with the one column "plan" and one row holding the text.
ExecutionResult plan_result(std::string text);

// The store's statistics text, computed now; begins "Graph Statistics:".
std::string statistics_text(const GraphStore& store);

}  // namespace kestravel
