/*
 * Keeps constant tables of what procedures take and give, and answers questions from them. Each
 * signature holds spans over the argument and field arrays declared above it, so the arrays need
 * static storage and a change to a shared one reaches every signature that names it. A caller
 * looks up a signature by name and passes it on to the field lookup or to the two functions that
 * word a refusal. Those two build text and leave raising the error to the caller.
 */
#include "query/operators/procedure_signatures.h"

#include "algo/pagerank.h"
#include "query/operators/or_solve.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

using K = ArgumentKind;

// Shared by algo.wcc, algo.scc and algo.triangleCount. An entry without `.kind` gets the default
// kind of ArgumentSpec, and the order of entries is the order of positions.
constexpr ArgumentSpec kScope[] = {{.name = "label"}, {.name = "type"}};
constexpr ArgumentSpec kPageRank[] = {
    {.name = "label"}, {.name = "type"}, {.name = "options", .kind = K::Options, .options = kPageRankOptions}};
constexpr ArgumentSpec kMst[] = {{.name = "weight"}};
constexpr ArgumentSpec kMaxFlow[] = {kSourceNode, {.name = "sink", .kind = K::NodeId}, {.name = "capacity"}};
constexpr ArgumentSpec kPathOptions[] = {{.name = "weight_property"}};
constexpr ArgumentSpec kShortestPath[] = {
    kSourceNode, kTargetNode, {.name = "options", .kind = K::Options, .options = kPathOptions}};
constexpr ArgumentSpec kWeightedPath[] = {kSourceNode, kTargetNode, {.name = "weight"}};
constexpr ArgumentSpec kOrSolve[] = {{.name = "config", .kind = K::Options, .options = kOrSolveOptions}};
constexpr ArgumentSpec kQueryNodes[] = {{.name = "label"},
                                        {.name = "property"},
                                        {.name = "query_vector", .kind = K::Vector},
                                        kNearestNeighbourCount};

constexpr FieldKind kNode = FieldKind::Node;

// A field listed without a kind is a FieldKind::Value by the default in ProcedureField, so kNode
// has to be written out wherever a column holds a node.
constexpr ProcedureField kLabelFields[] = {{"label"}};
constexpr ProcedureField kPropertyKeyFields[] = {{"propertyKey"}};
constexpr ProcedureField kTypeFields[] = {{"relationshipType"}};
constexpr ProcedureField kSchemaFields[] = {{"source_label"}, {"relationship_type"}, {"target_label"}};
constexpr ProcedureField kQueryNodesFields[] = {{"node", kNode}, {"score"}};
constexpr ProcedureField kComponentFields[] = {{"node", kNode}, {"componentId"}};
constexpr ProcedureField kPageRankFields[] = {{"node", kNode}, {"score"}};
constexpr ProcedureField kMstFields[] = {{"total_weight"}, {"source", kNode}, {"target", kNode}, {"weight"}};
constexpr ProcedureField kMaxFlowFields[] = {{"max_flow"}};
constexpr ProcedureField kPathFields[] = {{"path"}, {"cost"}};
constexpr ProcedureField kTriangleFields[] = {{"triangles"}};
constexpr ProcedureField kOrSolveFields[] = {
    {"fitness"}, {"algorithm"}, {"iterations"}, {"history"}, {"front_size"}};

// Where `.required` is left out it is 0 and all arguments are optional; a span left out is empty.
// `.required` must not exceed the length of the argument array, or no count would be accepted.
constexpr ProcedureSignature kSignatures[] = {
    {.name = "db.labels", .fields = kLabelFields},
    {.name = "db.propertyKeys", .fields = kPropertyKeyFields},
    {.name = "db.relationshipTypes", .fields = kTypeFields},
    {.name = "db.schema.visualization", .fields = kSchemaFields},
    {.name = "db.index.vector.queryNodes", .arguments = kQueryNodes, .required = 4, .fields = kQueryNodesFields},
    {.name = "algo.wcc", .arguments = kScope, .fields = kComponentFields},
    {.name = "algo.scc", .arguments = kScope, .fields = kComponentFields},
    {.name = "algo.pageRank", .arguments = kPageRank, .fields = kPageRankFields, .options_anywhere = true},
    {.name = "algo.mst", .arguments = kMst, .fields = kMstFields},
    {.name = "algo.maxFlow", .arguments = kMaxFlow, .required = 2, .fields = kMaxFlowFields},
    {.name = "algo.shortestPath", .arguments = kShortestPath, .required = 2, .fields = kPathFields},
    {.name = "algo.weightedPath", .arguments = kWeightedPath, .required = 3, .fields = kPathFields},
    {.name = "algo.triangleCount", .arguments = kScope, .fields = kTriangleFields},
    {.name = "algo.or.solve", .arguments = kOrSolve, .required = 1, .fields = kOrSolveFields, .writes = true},
};

}  // namespace

// The loop goes by reference because the address of the table entry itself is returned; it stays
// valid for the whole run and is not the caller's to free.
const ProcedureSignature* procedure_signature(std::string_view name) {
  for (const ProcedureSignature& signature : kSignatures) {
    if (signature.name == name) return &signature;
  }
  return nullptr;
}

// The result points into the array behind `signature.fields`, so it outlives the signature object
// passed in.
const ProcedureField* procedure_field(const ProcedureSignature& signature, std::string_view name) {
  for (const ProcedureField& field : signature.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// For algo.maxFlow `required` is 2 and `most` is 3: counts 2 and 3 return nullopt, while 1 gives
// "takes 2 to 3 arguments (...), got 1". When both are equal, as for algo.weightedPath, neither
// prefix is added and the text reads "takes 3 arguments".
std::optional<std::string> argument_count_refusal(const ProcedureSignature& signature, size_t count) {
  const size_t most = signature.arguments.size();
  if (count >= signature.required && count <= most) return std::nullopt;
  std::string text = std::string(signature.name) + "() takes ";
  // Returns early, since the code below would add an empty pair of parentheses.
  if (most == 0) return text + "no arguments, got " + std::to_string(count);
  if (signature.required == 0) {
    text += "at most ";
  } else if (signature.required < most) {
    text += std::to_string(signature.required) + " to ";
  }
  text += std::to_string(most) + (most == 1 ? " argument (" : " arguments (");
  for (size_t i = 0; i < most; ++i) text += (i > 0 ? ", " : "") + std::string(signature.arguments[i].name);
  return text + "), got " + std::to_string(count);
}

// Does not test whether the field exists: the caller has already had nullptr from procedure_field.
std::string missing_field_refusal(const ProcedureSignature& signature, std::string_view field) {
  std::string text = std::string(signature.name) + "() has no field " + variable_as_written(field) + "; its fields are: ";
  for (size_t i = 0; i < signature.fields.size(); ++i) {
    text += (i > 0 ? ", " : "") + variable_as_written(signature.fields[i].name);
  }
  return text;
}

}  // namespace kestravel
