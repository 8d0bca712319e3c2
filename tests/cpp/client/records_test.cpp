/*
 * Checks the client's plain data layer without a server: error texts, the JSON form of records,
 * and the marking of statements. A record built in memory goes through to_json and dump to text,
 * and read_query_result or read_server_status turns text back into a record or an SdkError. The
 * reader tests feed hand-written texts and compare the outcome, down to the exact refusal message
 * where the cause matters. No state is shared, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/errors.h"
#include "client/graph_client.h"
#include "client/records.h"

namespace kestravel {
namespace {

using nlohmann::json;

TEST(SdkErrorText, EveryKindShowsItsPrefixThenTheMessage) {
  // The last row has an empty message: the prefix keeps its colon and trailing space, giving
  // "Query error: ".
  const std::pair<SdkError, std::string> cases[] = {
      {SdkError::query("boom"), "Query error: boom"},
      {SdkError::connection("refused"), "Connection error: refused"},
      {SdkError::protocol("x"), "Protocol error: x"},
      {SdkError::http("x"), "HTTP error: x"},
      {SdkError::serialization("x"), "Serialization error: x"},
      {SdkError::io("x"), "I/O error: x"},
      {SdkError::vector("Dimension mismatch: expected 3, got 2"),
       "Vector error: Dimension mismatch: expected 3, got 2"},
      {SdkError::algorithm("PCA requires at least one feature"),
       "Algorithm error: PCA requires at least one feature"},
      {SdkError::persistence("x"), "Persistence error: x"},
      {SdkError::query(""), "Query error: "},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

// Fills all four lists of the record, so a list lost in either direction breaks the equality in
// the round trip.
QueryResult sample_result() {
  QueryResult r;
  r.nodes.push_back(SdkNode{"1", {"A", "B"}, JsonObject{{"name", "x"}, {"age", 3}}});
  r.edges.push_back(SdkEdge{"7", "1", "2", "KNOWS", JsonObject{{"w", 1.5}}});
  r.columns = {"n", "m"};
  // One row for the two columns: the first cell is the object {"id":"1"}, the second a JSON null,
  // which must come back as a cell and not vanish.
  r.records.push_back(JsonRow{json{{"id", "1"}}, json(nullptr)});
  return r;
}

TEST(RecordJson, QueryResultRoundTripsThroughItsJsonText) {
  const QueryResult r = sample_result();
  const json j = to_json(r);
  // A round trip alone can't catch a key that writer and reader misname in the same way, so two
  // keys are looked up by their literal names.
  EXPECT_EQ(j["edges"][0]["type"], "KNOWS");
  EXPECT_EQ(j["nodes"][0]["id"], "1");
  auto back = read_query_result(j.dump());
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, r);
}

TEST(RecordJson, ServerStatusRoundTripsAndKeysAreSorted) {
  // The edge count is 2^64 - 1, the largest u64; passing through a signed integer or a double
  // would change it. The version comes from kClientVersion while the expected text spells it out,
  // so both must change together.
  const ServerStatus s{"healthy", std::string(kClientVersion), {3, 18446744073709551615ull}};
  const std::string text = to_json(s).dump();
  EXPECT_EQ(text,
            R"({"status":"healthy","storage":{"edges":18446744073709551615,"nodes":3},"version":"0.8.4"})");
  auto back = read_server_status(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, s);
}

TEST(RecordReader, AcceptsWhatTheFormAllows) {
  // Objects may list their fields in any order and carry unknown keys, even repeated ones. Arrays
  // give the fields by position: nodes, edges, columns, records. White space may surround the
  // value.
  const char* ok_results[] = {
      R"({"nodes":[],"edges":[],"columns":[],"records":[],"extra":{"a":[1,{"b":2}]}})",
      R"({"records":[[1,"x",null]],"columns":["a","b","c"],"edges":[],"nodes":[]})",
      R"([[],[],["c"],[[1]]])",
      R"(  {"nodes":[{"id":"5","labels":[],"properties":{"k":1,"k":2}}],"edges":[],"columns":[],"records":[]}
)",
      R"({"nodes":[["5",["L"],{}]],"edges":[["1","2","3","T",{}]],"columns":[],"records":[]})",
      R"({"nodes":[{"id":"5","labels":[],"properties":{},"x":1,"x":2}],"edges":[],"columns":[],"records":[]})",
  };
  for (const char* text : ok_results) {
    auto r = read_query_result(text);
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(r.has_value()) << text << " -> " << r.error().to_string();
  }
  // Index 3 is the row whose properties repeat the key "k"; a row inserted before it would shift
  // the index. The later value wins: 1, then 2, leaves 2.
  auto dup = read_query_result(ok_results[3]);
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(dup->nodes[0].properties.at("k"), 2);

  // Storage counts span the whole u64 range. A count written -0 is accepted as well, though -1 is
  // refused in the test below.
  const char* ok_status[] = {
      R"({"status":"healthy","version":"1","storage":{"nodes":0,"edges":18446744073709551615},"x":null})",
      R"(["healthy","1",[1,2]])",
      R"(["healthy","1",[-0,0]])",
  };
  for (const char* text : ok_status) {
    auto r = read_server_status(text);
    EXPECT_TRUE(r.has_value()) << text << " -> " << r.error().to_string();
  }
}

TEST(RecordReader, RefusesWithTheRecordMessages) {
  // An error inside a nested record names that record: a node of two elements reports SdkNode with
  // 3, not QueryResult. An edge with only an id lacks several fields, and the message names
  // source. A repeated known field is refused, unlike a repeated unknown key.
  const std::pair<const char*, std::string> results[] = {
      {R"({"nodes":[],"edges":[],"columns":[]})", "missing field `records`"},
      {R"({"nodes":[],"nodes":[],"edges":[],"columns":[],"records":[]})", "duplicate field `nodes`"},
      {R"([[],[]])", "invalid length 2, expected struct QueryResult with 4 elements"},
      {R"([[],[],[],[],[]])", "invalid length 5, expected struct QueryResult with 4 elements"},
      {R"("text")", "invalid type: string \"text\", expected struct QueryResult"},
      {R"(5)", "invalid type: integer `5`, expected struct QueryResult"},
      {R"({"nodes":[{"id":5,"labels":[],"properties":{}}],"edges":[],"columns":[],"records":[]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"nodes":[["5",[]]],"edges":[],"columns":[],"records":[]})",
       "invalid length 2, expected struct SdkNode with 3 elements"},
      {R"({"nodes":[],"edges":[{"id":"1"}],"columns":[],"records":[]})", "missing field `source`"},
      {R"({"nodes":[],"edges":[],"columns":[],"records":[1]})", "invalid type: integer `1`, expected a sequence"},
  };
  for (const auto& [text, message] : results) {
    auto r = read_query_result(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind(), SdkError::Kind::Serialization);
    EXPECT_EQ(r.error().message(), message) << text;
  }
  // Two kinds of bad number: -1 is an integer outside u64, hence "invalid value", while 1.5 and
  // 1e2 are floating point, hence "invalid type". Although 1e2 equals 100, its exponent makes it a
  // float, shown as 100.0.
  const std::pair<const char*, std::string> statuses[] = {
      {R"({"status":"h","version":"1","storage":{"nodes":-1,"edges":0}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"status":"h","version":"1","storage":{"nodes":1.5,"edges":0}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"status":"h","version":"1","storage":{"nodes":1e2,"edges":0}})",
       "invalid type: floating point `100.0`, expected u64"},
      {R"({"status":"h","version":"1","storage":[1]})",
       "invalid length 1, expected struct StorageStats with 2 elements"},
      {R"({"status":"h","version":"1"})", "missing field `storage`"},
  };
  for (const auto& [text, message] : statuses) {
    auto r = read_server_status(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

TEST(RecordReader, RefusesTextsThatAreNotOneJsonValue) {
  // With a limit of 3 these would be "[[[]]]" and "[[[[]]]]": the deepest text allowed and the
  // first one past it.
  const std::string deep = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string too_deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  // The text must hold exactly one value: nothing at all, blanks only, and a valid record followed
  // by more text are all refused. Only the error kind is checked here, not the wording.
  for (const std::string& text :
       {std::string(""), std::string("   "), std::string(R"([[],[],[],[]] [])"),
        std::string(R"({"nodes":[],"edges":[],"columns":[],"records":[]} x)"), too_deep}) {
    auto r = read_query_result(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind(), SdkError::Kind::Serialization);
  }
  // Nesting within the limit parses, and then fails only as a record.
  auto r = read_query_result(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid length 1, expected struct QueryResult with 4 elements");
  // A record of kMaxJsonDepth levels counting itself decodes; one more
  // level fails.
  const auto levels = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // The outer array is itself one level, so kMaxJsonDepth - 1 levels inside it reach the limit
  // exactly. They stand in the records position: the first level is the list, the second a row,
  // and the rest one nested cell.
  auto fits = read_query_result("[[],[],[\"c\"]," + levels(kMaxJsonDepth - 1) + "]");
  EXPECT_TRUE(fits.has_value()) << fits.error().to_string();
  auto nested = read_query_result("[[],[],[\"c\"]," + levels(kMaxJsonDepth) + "]");
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().message(), "recursion limit exceeded");
}

TEST(MarkStatement, PrefixesOnlyTextsWithoutTheWord) {
  struct Case {
    std::string_view text;
    std::string_view word;
    std::string expected;
  };
  // The word is sought after leading Unicode white space, in either case, and needs no word
  // boundary, so "explained" counts as marked. Only the given word matters: a PROFILE text still
  // gets EXPLAIN. Leading blanks are kept, which is why " RETURN 1" ends up with two spaces after
  // PROFILE.
  const Case cases[] = {
      {"MATCH (n) RETURN n", kExplainWord, "EXPLAIN MATCH (n) RETURN n"},
      {"  explain MATCH (n) RETURN n", kExplainWord, "  explain MATCH (n) RETURN n"},
      {"PROFILE MATCH (n) RETURN n", kExplainWord, "EXPLAIN PROFILE MATCH (n) RETURN n"},
      {"explained", kExplainWord, "explained"},
      {"\u3000profile RETURN 1 ", kProfileWord, "\u3000profile RETURN 1 "},
      {" RETURN 1", kProfileWord, "PROFILE  RETURN 1"},
      {"", kProfileWord, "PROFILE "},
      {"\u00a0\t\n profile", kProfileWord, "\u00a0\t\n profile"},
      {"\u200bprofile", kProfileWord, "PROFILE \u200bprofile"},  // zero-width space is not white space
  };
  for (const Case& c : cases) EXPECT_EQ(mark_statement(c.text, c.word), c.expected) << c.text;
}

}  // namespace
}  // namespace kestravel
