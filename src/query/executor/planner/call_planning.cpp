/*
 * Turns a CALL clause into an operator tree that gives the procedure's rows. plan_call_rows asks
 * plan_procedure_call for the operator of the named procedure, then lays a projection of the YIELD
 * items over it and the WHERE filter on top. Only the vector index search gets an operator; other
 * names end in a planning error, handed up as a value. The search, the projection and yield_names
 * all take output names from yield_name, so they agree.
 */
#include "query/executor/planner/call_planning.h"

#include <string_view>
#include <utility>

#include "query/executor/operators/filter_project.h"
#include "query/executor/operators/scans.h"

namespace kestravel {

namespace {

constexpr std::string_view kVectorQuery = "db.index.vector.queryNodes";

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

// The pointer refers into `e`, so it is good only while that expression lives. Null means the
// argument is not a literal, which ends in a refusal of the call.
const PropertyValue* literal_value(const Expression& e) {
  const auto* literal = e.as<Expression::Literal>();
  return literal != nullptr ? &literal->value : nullptr;
}

// A Vector, or a list of numbers, as 32-bit floats.
std::optional<std::vector<float>> literal_vector(const Expression& e) {
  const PropertyValue* value = literal_value(e);
  if (value == nullptr) return std::nullopt;
  if (value->is_vector()) return value->as_vector();
  if (!value->is_array()) return std::nullopt;
  std::vector<float> out;
  for (const auto& element : value->as_array()) {
    if (element.is_integer()) {
      out.push_back(static_cast<float>(element.as_integer()));
    } else if (element.is_float()) {
      out.push_back(static_cast<float>(element.as_float()));
    } else {
      // One element that is not a number rejects the whole list: [1, 0.5] becomes {1.0f, 0.5f},
      // but [1, "a"] gives nullopt.
      return std::nullopt;
    }
  }
  // An empty list gets here too and gives an empty vector, not nullopt.
  return out;
}

// The names the procedure's operator binds for its node and score fields.
std::string yield_name(const YieldItem& item) { return item.alias.value_or(item.field); }

EvalResult<OperatorPtr> plan_vector_query(const CallClause& call) {
  const auto& args = call.arguments;
  // Must come before the reads of args[0] to args[3]. Arguments after the fourth are accepted but
  // not read.
  if (args.size() < 4) {
    return refuse("db.index.vector.queryNodes requires 4 arguments: (label, property, query_vector, k)");
  }
  const PropertyValue* label = literal_value(args[0]);
  if (label == nullptr || !label->is_string()) {
    return refuse("First argument (label) must be a string literal");
  }
  const PropertyValue* property = literal_value(args[1]);
  if (property == nullptr || !property->is_string()) {
    return refuse("Second argument (property) must be a string literal");
  }
  auto vector = literal_vector(args[2]);
  if (!vector) return refuse("Third argument (vector) must be a vector literal");
  const PropertyValue* k = literal_value(args[3]);
  if (k == nullptr || !k->is_integer()) return refuse("Fourth argument (k) must be an integer literal");

  VectorSearchOperator::Spec spec;
  // The name bound when YIELD does not list the node. YIELD node AS n, score makes variable "n"
  // and score_variable "score"; score_variable is set only when the score is yielded.
  spec.variable = "node";
  for (const auto& item : call.yield_items) {
    if (item.field == "node") spec.variable = yield_name(item);
    if (item.field == "score") spec.score_variable = yield_name(item);
  }
  spec.label = label->as_string();
  spec.property = property->as_string();
  spec.query_vector = std::move(*vector);
  spec.k = k->as_integer();
  return std::make_unique<VectorSearchOperator>(std::move(spec));
}

}  // namespace

EvalResult<OperatorPtr> plan_procedure_call(const CallClause& call) {
  const std::string& name = call.procedure;
  if (name == "db.labels") return refuse("Unsupported feature: procedure " + name);
  if (name == "db.propertyKeys") return refuse("Unsupported feature: procedure " + name);
  if (name == "db.relationshipTypes") return refuse("Unsupported feature: procedure " + name);
  if (name == "db.schema.visualization") return refuse("Unsupported feature: procedure " + name);
  if (name == kVectorQuery) return plan_vector_query(call);
  if (name.starts_with("algo.")) return refuse("Unsupported feature: procedure " + name);
  return refuse("Unknown procedure: " + name);
}

// Keeps the written order and any duplicates. Without a YIELD the result is empty, although the
// vector search still binds `node`.
std::vector<std::string> yield_names(const CallClause& call) {
  std::vector<std::string> names;
  names.reserve(call.yield_items.size());
  for (const auto& item : call.yield_items) names.push_back(yield_name(item));
  return names;
}

EvalResult<OperatorPtr> plan_call_rows(const CallClause& call) {
  auto procedure = plan_procedure_call(call);
  if (!procedure) return procedure;
  OperatorPtr plan = std::move(*procedure);
  if (!call.yield_items.empty()) {
    // The vector search binds the YIELD names itself; the other procedures
    // bind their fields.
    const bool binds_names = call.procedure == kVectorQuery;
    std::vector<ProjectOperator::Item> items;
    for (const auto& item : call.yield_items) {
      std::string bound = binds_names ? yield_name(item) : item.field;
      // With YIELD node AS n the search has already bound n, so the item reads n and writes n;
      // reading `node` would miss it.
      items.push_back({Expression::variable(std::move(bound)), yield_name(item)});
    }
    plan = std::make_unique<ProjectOperator>(std::move(items), std::move(plan));
  }
  // Sits above the projection, so the condition sees output names: after YIELD score AS s it reads
  // s.
  if (call.where_clause) plan = std::make_unique<FilterOperator>(*call.where_clause, std::move(plan));
  return plan;
}

}  // namespace kestravel
