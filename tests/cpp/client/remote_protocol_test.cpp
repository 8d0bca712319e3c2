// The remote client's requests and its reading of the server's replies,
// against a scripted server.
#include <string>
#include <vector>

#include "client/records.h"
#include "remote_test_server.h"

namespace kestravel::remote_test {
namespace {

using RemoteProtocol = RemoteTest;

TEST_F(RemoteProtocol, QueryPostsACompactSortedBodyBelowTheBasePath) {
  // The suffix makes the base URL end in "/db//". Its trailing slashes must be dropped before the
  // endpoint path is joined, giving "/db/api/query".
  serve({ok(empty_result())}, "/db//");
  ASSERT_TRUE(client->query("g", "MATCH (n) RETURN n").has_value());
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "POST");
  EXPECT_EQ(seen[0]["target"], "/db/api/query");
  // Compared as text, not as parsed JSON, so spacing and key order count. A plain query has no
  // "params" key at all.
  EXPECT_EQ(seen[0]["body"], R"({"graph":"g","query":"MATCH (n) RETURN n"})");
  EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(seen[0]["headers"]["accept"], "*/*");
}

TEST_F(RemoteProtocol, ParametersTravelSortedWithTheirValuesUnchanged) {
  // One scripted reply serves both requests, since the last reply repeats.
  serve({ok(empty_result())});
  // An empty parameter set is still sent, as "params":{}, unlike a query made without parameters.
  ASSERT_TRUE(client->query_with_params("default", "RETURN $x", JsonParams{}).has_value());
  JsonParams params;
  params["b"] = json::array({1, 2.5, -3, nullptr, true});
  // The two bytes of the accented letter must travel as they are, while newline, tab, the control
  // byte 0x01, the quote and the backslash must arrive as JSON escapes.
  params["a"] = "\xC3\xA9\n\t\x01\"\\";
  params["c"] = json{{"z", 1}, {"y", json::object()}};
  ASSERT_TRUE(client->query_with_params("default", "RETURN 1", params).has_value());
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["body"], R"({"graph":"default","params":{},"query":"RETURN $x"})");
  EXPECT_EQ(seen[1]["body"],
            "{\"graph\":\"default\",\"params\":{\"a\":\"\xC3\xA9\\n\\t\\u0001\\\"\\\\\","
            "\"b\":[1,2.5,-3,null,true],\"c\":{\"y\":{},\"z\":1}},\"query\":\"RETURN 1\"}");
}

TEST_F(RemoteProtocol, TextThatIsNotUtf8IsRefusedBeforeSending) {
  serve({ok(empty_result())});
  // The byte 0xFF can't occur in UTF-8, so no JSON body can carry this text. The error is of the
  // Serialization kind, and the empty request log proves it came before sending.
  auto r = client->query("default", "RETURN '\xFF'");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), SdkError::Kind::Serialization);
  EXPECT_TRUE(requests().empty());
}

TEST_F(RemoteProtocol, QueryReplyDecodesIntoTheRecord) {
  // In nlohmann braces, a list of pairs that start with a string becomes an object, while {"n",
  // "c"} becomes an array. The json::array calls keep the lists of records as arrays. The "extra"
  // key is unknown to the record and must be skipped.
  const json reply = {
      {"nodes", json::array({json{{"id", "1"}, {"labels", {"A", "B"}}, {"properties", {{"x", 1}}}}})},
      {"edges", json::array({json{{"id", "7"},
                              {"source", "1"},
                              {"target", "2"},
                              {"type", "KNOWS"},
                              {"properties", json::object()}}})},
      {"columns", {"n", "c"}},
      {"records", json::array({json::array({json{{"id", "1"}}, json(2.5)})})},
      {"extra", {{"skipped", true}}}};
  serve({ok(reply)});
  // The reply comes from the script, not from running this text; the text only mirrors the
  // columns.
  auto r = client->query("default", "MATCH (n)-[e]->() RETURN n, 2.5 AS c");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  QueryResult expected;
  expected.nodes.push_back(SdkNode{"1", {"A", "B"}, JsonObject{{"x", 1}}});
  expected.edges.push_back(SdkEdge{"7", "1", "2", "KNOWS", JsonObject{}});
  expected.columns = {"n", "c"};
  expected.records.push_back(JsonRow{json{{"id", "1"}}, json(2.5)});
  EXPECT_EQ(*r, expected);
}

TEST_F(RemoteProtocol, FailedQueryRepliesCarryTheirErrorOrUnknownError) {
  struct Case {
    json reply;
    std::string message;
  };
  // The message is taken only from a string under "error" in a body that is one JSON object. An
  // empty string is kept as it is. A number there, text that isn't JSON, an empty body or a second
  // value after the object all give "Unknown error". A 304 counts as a failure too.
  const std::vector<Case> cases = {
      {{{"status", 400}, {"json", {{"error", "Parse error: boom"}, {"code", 3}}}}, "Parse error: boom"},
      {{{"status", 500}, {"json", {{"error", ""}}}}, ""},
      {{{"status", 400}, {"json", {{"error", 5}}}}, "Unknown error"},
      {{{"status", 400}, {"json", {"error"}}}, "Unknown error"},
      {{{"status", 400}, {"body", "not json"}}, "Unknown error"},
      {{{"status", 400}, {"body", ""}}, "Unknown error"},
      {{{"status", 404}, {"body", "{\"error\":\"a\"} {}"}}, "Unknown error"},
      {{{"status", 304}}, "Unknown error"},
  };
  std::vector<json> replies;
  // One server answers all the cases in order, so the loop below must send exactly one query per
  // case or the replies and expectations drift apart.
  for (const Case& c : cases) replies.push_back(c.reply);
  serve(replies);
  for (const Case& c : cases) {
    auto r = client->query("default", "RETURN 1");
    ASSERT_FALSE(r.has_value()) << c.reply.dump();
    EXPECT_EQ(r.error(), SdkError::query(c.message)) << c.reply.dump();
  }
}

TEST_F(RemoteProtocol, SuccessRepliesThatAreNotTheRecordFailToDecode) {
  json wrong_id = empty_result();
  // The rest of the node is valid, so the numeric id is the only reason for the refusal.
  wrong_id["nodes"] = json::array({json{{"id", 1}, {"labels", json::array()}, {"properties", json::object()}}});
  json missing = empty_result();
  missing.erase("records");
  // The statuses here mean success, so each failure comes from the body: absent, cut short, of the
  // wrong shape, or followed by more text. The error is the same fixed HTTP text each time and
  // doesn't carry the reader's own message.
  const std::vector<json> cases = {
      {{"status", 204}},
      {{"body", "{"}},
      {{"body", "[]"}},
      {{"json", wrong_id}},
      {{"json", missing}},
      {{"status", 201}, {"body", empty_result().dump() + " 1"}},
  };
  serve(cases);
  for (const json& c : cases) {
    auto r = client->query("default", "RETURN 1");
    ASSERT_FALSE(r.has_value()) << c.dump();
    EXPECT_EQ(r.error().to_string(), "HTTP error: error decoding response body") << c.dump();
  }
}

TEST_F(RemoteProtocol, ExplainAndProfileSendTheMarkedText) {
  serve({ok(empty_result())});
  ASSERT_TRUE(client->explain("g", "MATCH (n) RETURN n").has_value());
  ASSERT_TRUE(client->explain("g", "  explain MATCH (n) RETURN n").has_value());
  ASSERT_TRUE(client->profile("g", "RETURN 1").has_value());
  ASSERT_TRUE(client->profile("g", "EXPLAIN RETURN 1").has_value());
  // Only the method's own word stops the prefix: explain leaves a text that already says it
  // untouched, blanks included, but profile puts PROFILE before an EXPLAIN.
  const std::vector<std::string> sent = {"EXPLAIN MATCH (n) RETURN n", "  explain MATCH (n) RETURN n",
                                         "PROFILE RETURN 1", "PROFILE EXPLAIN RETURN 1"};
  const auto seen = requests();
  ASSERT_EQ(seen.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    // The log keeps the body as a string, so it needs a second parse to reach the query.
    EXPECT_EQ(json::parse(seen[i]["body"].get<std::string>())["query"], sent[i]);
  }
}

TEST_F(RemoteProtocol, ReadOnlyQueryRefusesAWritingTextWithoutSendingIt) {
  serve({ok(empty_result())});
  // The writing word may stand at the start, on a later line, or in a second statement after a
  // semicolon.
  for (const char* text : {"CREATE (n)", "MATCH (n)\nSET n.x = 1", "RETURN 1; MERGE (m:A)"}) {
    auto r = client->query_readonly("g", text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().to_string(),
              "Query error: Runtime error: Read-only query refused: the statement changes the graph");
    JsonParams params{{"x", 1}};
    EXPECT_FALSE(client->query_readonly_with_params("g", text, params).has_value());
  }
  // Must stay ahead of the two accepted queries below, because the log grows over the whole test.
  EXPECT_TRUE(requests().empty());
  // The word "set" inside a quoted string is not a write, so this text is sent unchanged.
  ASSERT_TRUE(client->query_readonly("g", "MATCH (n) RETURN 'a set b'").has_value());
  ASSERT_TRUE(client->query_readonly_with_params("g", "RETURN $x", JsonParams{{"x", 1}}).has_value());
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["body"], R"({"graph":"g","query":"MATCH (n) RETURN 'a set b'"})");
  EXPECT_EQ(seen[1]["body"], R"({"graph":"g","params":{"x":1},"query":"RETURN $x"})");
}

TEST_F(RemoteProtocol, StatusGetsTheGraphEscapedAndDecodesTheRecord) {
  const json reply = {{"status", "healthy"},
                      {"version", "1.2.3"},
                      {"storage", {{"nodes", 18446744073709551615ull}, {"edges", 2}}}};
  serve({ok(reply)});
  // Left raw, "&" would start another parameter and "#" would end the query string. Each byte
  // outside letters, digits and "-_.~" becomes an uppercase %XX: a space is %20, not "+", and the
  // accented letter gives %C3%A9.
  auto r = client->status("a&b#c?d/e%f g\xC3\xA9");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(*r, (ServerStatus{"healthy", "1.2.3", StorageStats{18446744073709551615ull, 2}}));
  // An empty name still sends the parameter, as "graph=", rather than leaving it out.
  ASSERT_TRUE(client->status("").has_value());
  ASSERT_TRUE(client->status("plain-name_1.~").has_value());
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["target"], "/api/status?graph=a%26b%23c%3Fd%2Fe%25f%20g%C3%A9");
  EXPECT_EQ(seen[1]["target"], "/api/status?graph=");
  EXPECT_EQ(seen[2]["target"], "/api/status?graph=plain-name_1.~");
}

TEST_F(RemoteProtocol, StatusAndSchemaFailuresNameTheStatusAndItsReason) {
  struct Case {
    int status;
    std::string shown;
  };
  // The reason is derived from the status number, so 599, which has no registered reason, shows
  // the placeholder. The "error" in the body is not used here, unlike for a failed query.
  const std::vector<Case> cases = {{404, "404 Not Found"},
                                   {503, "503 Service Unavailable"},
                                   {401, "401 Unauthorized"},
                                   {599, "599 <unknown status code>"}};
  std::vector<json> replies;
  for (const Case& c : cases) {
    // The reason the server writes is not the one shown.
    const json reply = {{"status", c.status}, {"reason", "Odd"}, {"json", {{"error", "x"}}}};
    // Pushed twice because each case makes two requests, first status, then schema.
    replies.push_back(reply);
    replies.push_back(reply);
  }
  serve(replies);
  for (const Case& c : cases) {
    auto status = client->status("default");
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), SdkError::connection("Status endpoint returned " + c.shown));
    auto schema = client->schema("default");
    ASSERT_FALSE(schema.has_value());
    EXPECT_EQ(schema.error(), SdkError::connection("Schema endpoint returned " + c.shown));
  }
  // Index 1 is the schema request of the first case, sent right after its status request.
  EXPECT_EQ(requests()[1]["target"], "/api/schema?graph=default");
}

TEST_F(RemoteProtocol, StatusRepliesThatAreNotTheRecordFailToDecode) {
  // The first lacks storage, the second has a count below zero, and the third is a bare word
  // without the quotes JSON needs.
  const std::vector<json> cases = {
      {{"json", {{"status", "healthy"}, {"version", "1"}}}},
      {{"json", {{"status", "healthy"}, {"version", "1"}, {"storage", {{"nodes", -1}, {"edges", 0}}}}}},
      {{"body", "healthy"}},
  };
  serve(cases);
  for (const json& c : cases) {
    auto r = client->status("default");
    ASSERT_FALSE(r.has_value()) << c.dump();
    EXPECT_EQ(r.error().to_string(), "HTTP error: error decoding response body");
  }
}

TEST_F(RemoteProtocol, PingAsksForTheDefaultGraphAndWantsHealthy) {
  const json healthy = {{"status", "healthy"}, {"version", "1"}, {"storage", {{"nodes", 0}, {"edges", 0}}}};
  // Still a valid record, so ping fails on the comparison and not on decoding: the status must be
  // "healthy" in exactly this case.
  json capital = healthy;
  capital["status"] = "Healthy";
  serve({ok(healthy), ok(capital)});
  auto pong = client->ping();
  ASSERT_TRUE(pong.has_value()) << pong.error().to_string();
  EXPECT_EQ(*pong, "PONG");
  auto r = client->ping();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Connection error: Server unhealthy: Healthy");
  // Shows that ping has no endpoint of its own and goes through the status request.
  EXPECT_EQ(requests()[0]["target"], "/api/status?graph=default");
}

TEST_F(RemoteProtocol, SchemaIsTheReplyIndentedWithSortedKeys) {
  // A schema may be any JSON value, not just an object. It is parsed and written again with
  // two-space indents: keys get sorted, the last of two equal keys wins, empty containers stay on
  // one line, and the control character is escaped again.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"b": 1, "a": [1, {"c": "x\u0001"}], "e": {}, "f": [], "g": -2.5})",
       "{\n  \"a\": [\n    1,\n    {\n      \"c\": \"x\\u0001\"\n    }\n  ],\n  \"b\": 1,\n"
       "  \"e\": {},\n  \"f\": [],\n  \"g\": -2.5\n}"},
      {R"({"a": 1, "a": 2})", "{\n  \"a\": 2\n}"},
      {R"("Nodes: 3")", "\"Nodes: 3\""},
      {" [] ", "[]"},
  };
  std::vector<json> replies;
  // Sent as raw "body" text. Parsing it into a "json" reply first would already drop the repeated
  // key and the blanks this test is about.
  for (const auto& [body, text] : cases) replies.push_back(json{{"body", body}});
  serve(replies);
  for (const auto& [body, text] : cases) {
    auto r = client->schema("default");
    ASSERT_TRUE(r.has_value()) << body;
    EXPECT_EQ(*r, text) << body;
  }
}

TEST_F(RemoteProtocol, SchemaRepliesThatAreNotJsonOrNestTooDeepFailToDecode) {
  const std::string deep_ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  // The three bad bodies come first to match the loop of three below; the fourth, exactly at the
  // depth limit, is left for the last call.
  serve({json{{"body", "{"}}, json{{"body", "1 2"}}, json{{"body", too_deep}}, json{{"body", deep_ok}}});
  for (int i = 0; i < 3; ++i) {
    auto r = client->schema("default");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "HTTP error: error decoding response body");
  }
  EXPECT_TRUE(client->schema("default").has_value());
}

TEST_F(RemoteProtocol, DeleteGraphClearsThenDeletesTheEscapedName) {
  // The second reply has no body: a 204 is enough for the deletion, though the same status fails a
  // query.
  serve({ok(empty_result()), json{{"status", 204}}});
  auto r = client->delete_graph("my graph/1");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "POST");
  // In the JSON body the name stays as given; in the path below its slash becomes %2F, so the name
  // remains a single path segment.
  EXPECT_EQ(seen[0]["body"], R"({"graph":"my graph/1","query":"MATCH (n) DETACH DELETE n"})");
  EXPECT_EQ(seen[1]["method"], "DELETE");
  EXPECT_EQ(seen[1]["target"], "/api/graphs/my%20graph%2F1");
}

TEST_F(RemoteProtocol, DeleteGraphSucceedsOnlyWhenTheServerConfirmsTheDeletion) {
  struct Case {
    json clear;
    json remove;
    std::string error;  // empty: success
  };
  // The deletion decides the outcome. If it succeeds, a failed clear is forgiven; if it fails
  // after a good clear, its own status is reported; if both fail, the error of the clear is the
  // one returned.
  const std::vector<Case> cases = {
      {{{"status", 400}, {"json", {{"error", "no such graph"}}}}, {{"status", 200}}, ""},
      {{{"json", empty_result()}}, {{"status", 404}}, "Connection error: Graph deletion endpoint returned 404 Not Found"},
      {{{"status", 400}, {"json", {{"error", "no such graph"}}}}, {{"status", 500}}, "Query error: no such graph"},
  };
  std::vector<json> replies;
  for (const Case& c : cases) {
    replies.push_back(c.clear);
    replies.push_back(c.remove);
  }
  serve(replies);
  for (const Case& c : cases) {
    auto r = client->delete_graph("g");
    EXPECT_EQ(r.has_value() ? std::string() : r.error().to_string(), c.error);
  }
  // Two requests per case, so the DELETE is sent even after the clear has failed.
  EXPECT_EQ(requests().size(), 2 * cases.size());
}

TEST_F(RemoteProtocol, ListGraphsNeedsNoServer) {
  // Nothing listens on this port. Connecting still succeeds, so it needs no answer from a server,
  // and the list is the fixed "default" alone.
  auto made = RemoteClient::connect("http://127.0.0.1:" + std::to_string(closed_port()), short_limits());
  ASSERT_TRUE(made.has_value());
  auto r = (*made)->list_graphs();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::vector<std::string>{"default"});
}

TEST_F(RemoteProtocol, DeleteGraphAgainstNoServerFailsWithTheFirstRequestsError) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  auto made = RemoteClient::connect(base, short_limits());
  ASSERT_TRUE(made.has_value());
  auto r = (*made)->delete_graph("g");
  ASSERT_FALSE(r.has_value());
  // Both requests would fail here. The URL ends in /api/query, the clearing query, which shows
  // that the first error is kept and not that of the DELETE.
  EXPECT_EQ(r.error().to_string(), "HTTP error: error sending request for url (" + base + "/api/query)");
}

}  // namespace
}  // namespace kestravel::remote_test
