// The deepest record a query can give (a value nested as deep as values may
// be, holding a node whose stored value is as deep again) converts to JSON,
// is written as text and read back whole; C++ JSON parameters are held to
// the same bound as every other value.
#include <gtest/gtest.h>

#include <string>

#include "client/embedded_client.h"
#include "client/records.h"

namespace kestravel {
namespace {

using nlohmann::json;

std::string wrapped(const std::string& inner) {
  return "reduce(acc = " + inner + ", i IN range(1, " + std::to_string(kMaxValueNesting) + ") | [acc])";
}

TEST(DeepValueRecords, TheDeepestRecordIsWrittenAndReadBack) {
  EmbeddedClient client;
  ASSERT_TRUE(client.query("default", "CREATE (:Deep {p: " + wrapped("duration('P1D')") + "})"));
  auto r = client.query("default", "MATCH (n:Deep) RETURN " + wrapped("n") + " AS v");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_EQ(r->records.size(), 1u);
  // The JSON value: 127 lists, the node, its properties, 127 lists, the
  // duration's object.
  const json* at = &r->records[0][0];
  for (size_t i = 0; i < kMaxValueNesting; ++i) {
    ASSERT_TRUE(at->is_array() && at->size() == 1) << i;
    at = &(*at)[0];
  }
  at = &(*at)["properties"]["p"];
  for (size_t i = 0; i < kMaxValueNesting; ++i) {
    ASSERT_TRUE(at->is_array() && at->size() == 1) << i;
    at = &(*at)[0];
  }
  EXPECT_TRUE(at->is_object() && at->contains("days")) << at->dump();
  // Its text nests exactly kMaxJsonDepth deep, and reads back the same.
  const std::string text = to_json(*r).dump();
  auto back = read_query_result(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, *r);
  EXPECT_NE(text.find(std::string(kMaxValueNesting, '[') + "{\"id\""), std::string::npos);
}

TEST(DeepValueRecords, JsonParametersDeeperThanValuesAreRefused) {
  EmbeddedClient client;
  const auto nested = [](size_t levels) {
    json v = 1;
    for (size_t i = 0; i < levels; ++i) v = json::array({std::move(v)});
    return v;
  };
  for (size_t levels : {kMaxValueNesting + 1, size_t{3000}}) {
    JsonParams params;
    params.emplace("v", nested(levels));
    auto r = client.query_with_params("default", "CREATE (:N {p: $v})", std::move(params));
    ASSERT_FALSE(r.has_value()) << levels;
    EXPECT_NE(r.error().to_string().find("List or map nested too deeply (more than 127 levels)"), std::string::npos)
        << r.error().to_string();
  }
  // The neighbour: a parameter as deep as allowed is stored and read back.
  JsonParams params;
  params.emplace("v", nested(kMaxValueNesting));
  ASSERT_TRUE(client.query_with_params("default", "CREATE (:N {p: $v})", std::move(params)));
  auto back = client.query("default", "MATCH (n:N) RETURN n.p AS p");
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  ASSERT_EQ(back->records.size(), 1u);
  EXPECT_EQ(back->records[0][0], nested(kMaxValueNesting));
}

}  // namespace
}  // namespace kestravel
