/*
 * Renders a plan description as text and wraps it, with the store's statistics, as the EXPLAIN
 * result or the PROFILE text. render_plan does the tree walk, and explain_query passes its output
 * through plan_result to make a one-row result. A failure while rendering is returned before any
 * statistics are computed.
 */
#include "query/engine/plan_text.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/eval/deadline.h"

namespace kestravel {

EvalResult<std::string> render_plan(const PlanDescription& description, size_t depth) {
  std::string out;
  // Depth first with an explicit stack: children pushed in reverse order.
  std::vector<std::pair<const PlanDescription*, size_t>> stack = {{&description, depth}};
  while (!stack.empty()) {
    // A line per operator: a long plan can be stopped.
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    // Copied, not referenced, because pop_back destroys the stack's element.
    auto [d, level] = stack.back();
    stack.pop_back();
    // A childless node with this name marks a description that was cut off for depth, so rendering
    // fails rather than showing a partial plan as complete.
    if (d->name == kDescriptionTooDeep && d->children.empty()) {
      return std::unexpected(ExecutionError::runtime(stack_refusal("plan's description", level)));
    }
    // Level 2 gives one run of spaces before "+- ", level 32 gives 31 runs, and level 33 is
    // written "[33] +- ".
    if (level > kMaxPlanIndent) {
      out += '[';
      out += std::to_string(level);
      out += "] +- ";
    } else if (level >= 1) {
      for (size_t i = 1; i < level; ++i) out += "   ";
      out += "+- ";
    }
    out += d->name;
    if (!d->details.empty()) {
      out += " (";
      out += d->details;
      out += ')';
    }
    out += '\n';
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) {
      stack.emplace_back(&*it, level + 1);
    }
  }
  return out;
}

std::string statistics_text(const GraphStore& store) {
  return store.compute_statistics().to_string();
}

EvalResult<ExecutionResult> explain_query(const PhysicalOperator& root, const GraphStore& store) {
  EvalResult<std::string> text = render_plan(root.describe());
  if (!text) return std::unexpected(std::move(text.error()));
  *text += "\n--- Statistics ---\n";
  *text += statistics_text(store);
  return plan_result(std::move(*text));
}

std::string format_profile(std::string_view plan, uint64_t rows, double milliseconds,
                           std::string_view statistics) {
  char ms[64];
  // 1.5 becomes "1.500"; snprintf cuts a longer number to the buffer's size.
  std::snprintf(ms, sizeof ms, "%.3f", milliseconds);
  std::string out(plan);
  out += "\n\n--- Profile ---\nRows: ";
  out += std::to_string(rows);
  out += ", Execution time: ";
  out += ms;
  out += "ms\n\n--- Statistics ---\n";
  out += statistics;
  return out;
}

ExecutionResult plan_result(std::string text) {
  Record row;
  row.insert("plan", Value::string(std::move(text)));
  ExecutionResult result;
  result.rows.push_back(std::move(row));
  // Must match the name bound in the row above.
  result.columns = {"plan"};
  return result;
}

}  // namespace kestravel
