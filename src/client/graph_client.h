// GraphClient: the operation set every client offers (the embedded client
// now, a remote one later). Operations block the calling thread until they
// complete and return their result or an SdkError; the graph name comes
// first. What each client does with the graph name is its own header's
// business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/errors.h"
#include "client/records.h"
#include "graph/property.h"

namespace kestravel {

// Parameter values by name (without the "$").
using JsonParams = JsonObject;

// Marker words of explain and profile (see mark_statement).
inline constexpr std::string_view kExplainWord = "EXPLAIN";
inline constexpr std::string_view kProfileWord = "PROFILE";

class GraphClient {
 public:
  virtual ~GraphClient() = default;

  // Runs the statement text (one or more statements separated by ';'); the
  // result of the last statement.
  virtual SdkResult<QueryResult> query(std::string_view graph, std::string_view cypher) = 0;
  // As query, with values for the text's parameters.
  virtual SdkResult<QueryResult> query_with_params(std::string_view graph,
                                                   std::string_view cypher,
                                                   JsonParams params) = 0;
  // Runs the text as a read: a statement that would change the graph is
  // refused with SdkError::Query and changes nothing.
  virtual SdkResult<QueryResult> query_readonly(std::string_view graph,
                                                std::string_view cypher) = 0;
  // As query_readonly, with values for the text's parameters: still never
  // changes the graph.
  virtual SdkResult<QueryResult> query_readonly_with_params(std::string_view graph,
                                                            std::string_view cypher,
                                                            JsonParams params) = 0;
  // As query_with_params and query_readonly_with_params, with the values
  // already in the engine's form (the Python module converts to these). A
  // client that sends JSON writes them as PropertyValue::to_json does (NaN
  // and the infinities become null in JSON text); the embedded client hands
  // them to the engine unchanged.
  virtual SdkResult<QueryResult> query_with_values(std::string_view graph, std::string_view cypher,
                                                   const PropertyMap& params);
  virtual SdkResult<QueryResult> query_readonly_with_values(std::string_view graph, std::string_view cypher,
                                                            const PropertyMap& params);
  // Runs mark_statement(cypher, "EXPLAIN") / (cypher, "PROFILE").
  virtual SdkResult<QueryResult> explain(std::string_view graph, std::string_view cypher) = 0;
  virtual SdkResult<QueryResult> profile(std::string_view graph, std::string_view cypher) = 0;
  // Health, version and size.
  virtual SdkResult<ServerStatus> status(std::string_view graph) = 0;
  // "PONG" when the database answers.
  virtual SdkResult<std::string> ping() = 0;
  // A readable description of the graph's schema.
  virtual SdkResult<std::string> schema(std::string_view graph) = 0;
  // Removes the graph's contents.
  virtual SdkResult<void> delete_graph(std::string_view graph) = 0;
  // The names of the graphs.
  virtual SdkResult<std::vector<std::string>> list_graphs() = 0;
};

}  // namespace kestravel
