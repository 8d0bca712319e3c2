/*
 * Turns each client operation into an HTTP request through http_ and its reply into a record, a
 * text or an SdkError. The query operations meet in post_query; read-only ones pass post_read
 * first, which classifies the text locally with engine_. status and schema share get_for_graph,
 * and ping is built on status. Transport errors pass through unchanged, a status outside 2xx
 * becomes a query or connection error, and a 2xx body that does not decode becomes
 * decoding_failure.
 */
#include "client/remote.h"

#include <optional>
#include <utility>

#include "client/classification.h"
#include "client/embedded_client.h"
#include "client/remote_url.h"

namespace kestravel {

namespace {

using nlohmann::json;

constexpr std::string_view kUnknownError = "Unknown error";

// A 3xx reply without a redirect target, such as a 304, comes back from send as a plain reply and
// counts as a failure here.
bool is_success(long status) { return status >= 200 && status <= 299; }

SdkError decoding_failure() { return SdkError::http("error decoding response body"); }

// True when the text's arrays and objects nest deeper than kMaxJsonDepth
// (brackets inside strings do not count).
bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so in "a\"[" the escaped quote does not end
      // the string and the bracket stays uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Exactly kMaxJsonDepth open levels still pass; the next opening bracket ends the scan.
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      // Stray closers can take the depth below zero; such text is not valid JSON, so json::parse
      // refuses it afterwards.
      --depth;
    }
  }
  return false;
}

// One JSON value (white space around it allowed, a key given twice keeping
// its last value); nothing when the text is not exactly that.
std::optional<json> parse_json_value(std::string_view text) {
  // The scan comes before the parse, so no value is ever built from text that nests too deep.
  if (nests_too_deep(text)) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// JSON text: compact when `indent` is negative, else indented by that many
// blanks a level. Texts that are not UTF-8 are refused.
SdkResult<std::string> write_json(const json& value, int indent) {
  try {
    // The strict handler makes dump throw on bytes that are not UTF-8, which the catch turns into
    // a Serialization error.
    return value.dump(indent, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return std::unexpected(SdkError::serialization(e.what()));
  }
}

// The message of a failed query reply: its "error" string, else
// "Unknown error".
std::string query_error_message(std::string_view body) {
  const auto value = parse_json_value(body);
  if (value && value->is_object()) {
    const auto it = value->find("error");
    if (it != value->end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(kUnknownError);
}

}  // namespace

SdkResult<std::unique_ptr<RemoteClient>> RemoteClient::connect(std::string_view url,
                                                               HttpLimits limits) {
  auto base = parse_base_url(url);
  if (!base) return std::unexpected(std::move(base.error()));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<RemoteClient>(new RemoteClient(
      std::move(base->url), limits, std::move(base->user), std::move(base->password)));
}

RemoteClient::RemoteClient(std::string base_url, HttpLimits limits, std::string user,
                           std::string password)
    : base_url_(std::move(base_url)), http_(limits, std::move(user), std::move(password)) {}

SdkResult<QueryResult> RemoteClient::post_query(std::string_view graph, std::string_view cypher,
                                                const JsonParams* params) {
  json body = json::object();
  body["graph"] = std::string(graph);
  body["query"] = std::string(cypher);
  if (params != nullptr) body["params"] = *params;
  auto text = write_json(body, -1);
  // A graph name, query or parameter that is not UTF-8 ends here, before any request.
  if (!text) return std::unexpected(std::move(text.error()));
  // The transport gives libcurl a pointer to these bytes, not a copy, and sends them again on a
  // followed redirect, so text must live until send returns.
  auto reply = http_.send("POST", base_url_ + "/api/query", &*text);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!is_success(reply->status)) {
    return std::unexpected(SdkError::query(query_error_message(reply->body)));
  }
  auto result = read_query_result(reply->body);
  // The reader's own message, such as a missing field, is dropped for the fixed decoding text.
  if (!result) return std::unexpected(decoding_failure());
  return result;
}

SdkResult<QueryResult> RemoteClient::query(std::string_view graph, std::string_view cypher) {
  return post_query(graph, cypher, nullptr);
}

SdkResult<QueryResult> RemoteClient::query_with_params(std::string_view graph,
                                                       std::string_view cypher,
                                                       JsonParams params) {
  // params is this call's own copy and outlives the blocking post_query, so passing its address is
  // sound.
  return post_query(graph, cypher, &params);
}

SdkResult<QueryResult> RemoteClient::post_read(std::string_view graph, std::string_view cypher,
                                               const JsonParams* params) {
  if (is_write_query(engine_, cypher)) {
    return std::unexpected(SdkError::engine(SdkError::Kind::Query, read_only_refusal()));
  }
  return post_query(graph, cypher, params);
}

SdkResult<QueryResult> RemoteClient::query_readonly(std::string_view graph,
                                                    std::string_view cypher) {
  return post_read(graph, cypher, nullptr);
}

SdkResult<QueryResult> RemoteClient::query_readonly_with_params(std::string_view graph,
                                                                std::string_view cypher,
                                                                JsonParams params) {
  return post_read(graph, cypher, &params);
}

SdkResult<QueryResult> RemoteClient::explain(std::string_view graph, std::string_view cypher) {
  return post_query(graph, mark_statement(cypher, kExplainWord), nullptr);
}

SdkResult<QueryResult> RemoteClient::profile(std::string_view graph, std::string_view cypher) {
  // The check sees the caller's text, before mark_statement puts the word in front. explain has no
  // such check and sends writing statements too.
  if (is_write_query(engine_, cypher)) return std::unexpected(SdkError::query(std::string(kProfileRefusal)));
  return post_query(graph, mark_statement(cypher, kProfileWord), nullptr);
}

SdkResult<std::string> RemoteClient::get_for_graph(std::string_view path,
                                                   std::string_view endpoint,
                                                   std::string_view graph) {
  // Escaping keeps a name containing '&' or '#' inside the one graph parameter.
  const std::string url = base_url_ + std::string(path) + "?graph=" + escape_component(graph);
  auto reply = http_.send("GET", url, nullptr);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!is_success(reply->status)) {
    // For endpoint "Status" and a 503 reply the message reads "Status endpoint returned 503
    // Service Unavailable".
    return std::unexpected(SdkError::connection(std::string(endpoint) + " endpoint returned " +
                                                status_text(reply->status)));
  }
  // Without the move, returning a member of reply would copy the whole body.
  return std::move(reply->body);
}

SdkResult<ServerStatus> RemoteClient::status(std::string_view graph) {
  auto body = get_for_graph("/api/status", "Status", graph);
  if (!body) return std::unexpected(std::move(body.error()));
  auto status = read_server_status(*body);
  if (!status) return std::unexpected(decoding_failure());
  return status;
}

SdkResult<std::string> RemoteClient::ping() {
  // this-> is needed because the local variable status hides the method of that name.
  auto status = this->status(kDefaultGraphName);
  if (!status) return std::unexpected(std::move(status.error()));
  if (status->status != "healthy") {
    return std::unexpected(SdkError::connection("Server unhealthy: " + status->status));
  }
  return std::string("PONG");
}

SdkResult<std::string> RemoteClient::schema(std::string_view graph) {
  auto body = get_for_graph("/api/schema", "Schema", graph);
  if (!body) return std::unexpected(std::move(body.error()));
  const auto value = parse_json_value(*body);
  if (!value) return std::unexpected(decoding_failure());
  // Writing the parsed value back, not the raw body, is what sorts the keys and drops repeated
  // ones.
  return write_json(*value, 2);
}

SdkResult<void> RemoteClient::delete_graph(std::string_view graph) {
  // Both requests go out, one after the other, whatever the first gave.
  auto cleared = post_query(graph, kDeleteContentsStatement, nullptr);
  auto reply = http_.send("DELETE", base_url_ + "/api/graphs/" + escape_component(graph), nullptr);
  // A confirmed deletion counts as success even when clearing the contents failed.
  if (reply && is_success(reply->status)) return {};
  // The earlier failure wins: if clearing fails and DELETE gives 404, the caller sees the clearing
  // error. If only DELETE fails with 404, the message is "Graph deletion endpoint returned 404 Not
  // Found".
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::unexpected(
      SdkError::connection("Graph deletion endpoint returned " + status_text(reply->status)));
}

SdkResult<std::vector<std::string>> RemoteClient::list_graphs() {
  return std::vector<std::string>{std::string(kDefaultGraphName)};
}

}  // namespace kestravel
