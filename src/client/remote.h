// RemoteClient: the GraphClient operations as HTTP/JSON requests to a
// database server.
//
//   query, query_with_params, query_readonly(_with_params), explain, profile
//       POST {base}/api/query, body {"graph":..,"params":..,"query":..}
//       (compact, keys sorted; "params" only when a map is given, even an
//       empty one); a 2xx reply is a QueryResult, any other reply fails with
//       SdkError::Query carrying the reply's "error" string or
//       "Unknown error".
//   status   GET {base}/api/status?graph={name}; a 2xx reply is a
//       ServerStatus, any other SdkError::Connection "Status endpoint
//       returned {code} {reason}".
//   ping     status of "default"; "PONG" when it is "healthy", else
//       SdkError::Connection "Server unhealthy: {}".
//   schema   GET {base}/api/schema?graph={name}; the reply's JSON written
//       back indented by two blanks, keys sorted; any other status
//       SdkError::Connection "Schema endpoint returned {code} {reason}".
//   delete_graph  POST of "MATCH (n) DETACH DELETE n" for the graph, then
//       DELETE {base}/api/graphs/{name}; succeeds when the server confirms
//       the deletion (2xx), else the first failure of the two requests.
//   list_graphs   {"default"}, without a request.
// Graph names are escaped as one query value or path segment. A 2xx body
// that is not the expected record fails with SdkError::Http "error decoding
// response body". query_readonly classifies the text as the embedded
// client does and refuses a writing one before anything is sent. Transport
// failures (timeouts, redirects, the body cap) are those of HttpTransport.
//
// Thread safety: every operation may run on any thread, several at once;
// the client never changes after connect(). Nothing is cached between
// operations except open connections.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/graph_client.h"
#include "client/remote_http.h"
#include "query/engine/engine.h"

namespace kestravel {

// The statement delete_graph runs before deleting the graph.
inline constexpr std::string_view kDeleteContentsStatement = "MATCH (n) DETACH DELETE n";

class RemoteClient final : public GraphClient {
 public:
  // A client of the server at `url`: an absolute http or https URL with a
  // host and optionally a base path, without query or fragment; trailing
  // "/" are ignored; user and password in it are sent as Basic
  // authorization. Contacts nothing. A refused URL fails with
  // SdkError::Http "builder error for url ({}): {}", credentials redacted.
  static SdkResult<std::unique_ptr<RemoteClient>> connect(std::string_view url,
                                                          HttpLimits limits = {});

  RemoteClient(const RemoteClient&) = delete;
  RemoteClient& operator=(const RemoteClient&) = delete;

  // The base URL that endpoint paths are appended to: no credentials, no
  // trailing "/". Valid for the client's life.
  const std::string& base_url() const { return base_url_; }

  SdkResult<QueryResult> query(std::string_view graph, std::string_view cypher) override;
  SdkResult<QueryResult> query_with_params(std::string_view graph, std::string_view cypher,
                                           JsonParams params) override;
  SdkResult<QueryResult> query_readonly(std::string_view graph, std::string_view cypher) override;
  SdkResult<QueryResult> query_readonly_with_params(std::string_view graph,
                                                    std::string_view cypher,
                                                    JsonParams params) override;
  SdkResult<QueryResult> explain(std::string_view graph, std::string_view cypher) override;
  // Refuses a text that is_write_query classifies as writing
  // (kProfileRefusal), nothing sent.
  SdkResult<QueryResult> profile(std::string_view graph, std::string_view cypher) override;
  SdkResult<ServerStatus> status(std::string_view graph) override;
  SdkResult<std::string> ping() override;
  SdkResult<std::string> schema(std::string_view graph) override;
  SdkResult<void> delete_graph(std::string_view graph) override;
  SdkResult<std::vector<std::string>> list_graphs() override;

  // The one query request behind the query operations: `params` null sends
  // no "params" member.
  SdkResult<QueryResult> post_query(std::string_view graph, std::string_view cypher,
                                    const JsonParams* params);

 private:
  RemoteClient(std::string base_url, HttpLimits limits, std::string user, std::string password);

  // post_query after refusing a text that is_write_query classifies as
  // writing: SdkError::Query "Read-only query refused: the statement
  // changes the graph", nothing sent.
  SdkResult<QueryResult> post_read(std::string_view graph, std::string_view cypher,
                                   const JsonParams* params);
  // GET {base}{path}?graph={graph}: the 2xx reply's body, or
  // SdkError::Connection "{endpoint} endpoint returned {code} {reason}".
  SdkResult<std::string> get_for_graph(std::string_view path, std::string_view endpoint,
                                       std::string_view graph);

  std::string base_url_;
  HttpTransport http_;
  // Parses texts for the read-only check (its parse cache only).
  QueryEngine engine_;
};

}  // namespace kestravel
