// Read statements run from a kept plan (the engine's read path) give the
// results and errors of planning each call with its values written in (an
// executor without kept plans), call after call, whatever the values; the
// kept plans follow the schema.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <span>
#include <string>
#include <thread>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/engine/executor.h"
#include "query/engine/plan_cache.h"

namespace kestravel {
namespace {

using Array = PropertyValue::Array;

// A result as text: the columns, then one line per row of the columns'
// debug texts.
class TextSink final : public RowSink {
 public:
  void begin(const std::vector<std::string>& columns) override {
    columns_ = columns;
    text.clear();
    for (const std::string& column : columns) text += column + "|";
  }
  void add_rows(std::span<const Record> rows) override {
    for (const Record& row : rows) {
      text += "\n";
      for (const std::string& column : columns_) {
        const Value* value = row.get(column);
        text += (value != nullptr ? value->fmt_debug() : "<unbound>") + "|";
      }
    }
  }
  std::string text;

 private:
  std::vector<std::string> columns_;
};

// The result's text, or the error's.
std::string outcome(const EngineResult<ExecutionResult>& result) {
  if (!result) return "error: " + result.error().to_string();
  TextSink sink;
  sink.begin(result->columns);
  sink.add_rows(result->rows);
  return sink.text;
}

PropertyMap params_of(std::initializer_list<std::pair<const char*, PropertyValue>> entries) {
  PropertyMap params;
  for (const auto& [name, value] : entries) params.insert_or_assign(name, value);
  return params;
}

class PlanCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write("UNWIND range(1, 40) AS i CREATE (:P {id: i, name: 'p' + toString(i), age: i % 7, tags: [i, i + 1]})");
    write("MATCH (a:P), (b:P) WHERE b.id = a.id + 1 OR b.id = a.id * 2 CREATE (a)-[:KNOWS {w: a.id}]->(b)");
    write("CREATE (:P {id: 'x', name: 'text id'}), (:P {id: 3.0, name: 'float id'}), (:Q {v: 1})");
  }

  void write(std::string_view text) {
    auto r = engine_.execute_mut(text, store_, "default");
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
  }

  // The read path with its rows handed to a sink, as the client runs it:
  // it keeps plans.
  std::string kept(std::string_view text, const PropertyMap& params) { return kept_on(store_, text, params); }
  std::string kept_on(const GraphStore& store, std::string_view text, const PropertyMap& params) {
    TextSink sink;
    auto r = engine_.execute_script(text, store, params, &sink);
    return r ? sink.text : "error: " + r.error().to_string();
  }

  // The statement planned with its values written in, every call.
  std::string planned_each_time(std::string_view text, const PropertyMap& params) {
    auto tree = engine_.parse_cached(text);
    if (!tree) return "error: " + tree.error().to_string();
    QueryExecutor executor(store_);
    if (!params.empty()) executor.with_params(params);
    auto result = executor.execute(*tree);
    if (!result) return outcome(std::unexpected(EngineError(std::move(result.error()))));
    return outcome(std::move(*result));
  }

  size_t idle_plans(std::string_view text) {
    auto shared = engine_.parse_statement(text);
    return shared ? shared->plans->idle_plans() : 0;
  }

  std::string kept_plan_text(std::string_view text) {
    auto shared = engine_.parse_statement(text);
    if (!shared) return "";
    std::string all;
    for (const std::string& t : shared->plans->idle_plan_texts()) all += t;
    return all;
  }

  QueryEngine engine_;
  GraphStore store_;
};

struct Case {
  std::string text;
  std::vector<PropertyMap> calls;
  // Whether the statement runs from a kept plan once called.
  bool keeps;
};

TEST_F(PlanCacheTest, KeptPlansGiveTheResultsAndErrorsOfPlanningEachCall) {
  write("CREATE INDEX FOR (n:P) ON (n.id)");
  write("CREATE INDEX FOR (n:P) ON (n.age)");
  const PropertyValue null;
  const PropertyValue list(Array{PropertyValue(2), PropertyValue(5), PropertyValue("x")});
  const std::vector<Case> cases = {
      {"MATCH (n:P {id: $id}) RETURN n.name, n.age",
       {params_of({{"id", 3}}), params_of({{"id", "x"}}), params_of({{"id", null}}), params_of({{"id", list}}),
        params_of({{"id", 3.0}}), params_of({{"id", 40}}), params_of({{"id", 41}})},
       true},
      {"MATCH (n:P) WHERE n.id = $id RETURN n.name ORDER BY n.name",
       {params_of({{"id", 7}}), params_of({{"id", "x"}}), params_of({{"id", null}})},
       true},
      {"MATCH (n:P) WHERE $id = n.id RETURN n.name ORDER BY n.name", {params_of({{"id", 3}})}, true},
      {"MATCH (n:P) WHERE n.age >= $a RETURN n.id ORDER BY n.id",
       {params_of({{"a", 5}}), params_of({{"a", 5.5}}), params_of({{"a", "z"}}), params_of({{"a", null}})},
       true},
      {"MATCH (n:P) WHERE n.age < $a RETURN n.id", {params_of({{"a", 2}}), params_of({{"a", 1.5}})}, true},
      {"MATCH (n:P) WHERE n.id IN $ids RETURN n.name", {params_of({{"ids", list}})}, true},
      {"MATCH (n:P) WHERE n.name STARTS WITH $p RETURN count(*) AS c",
       {params_of({{"p", "p1"}}), params_of({{"p", null}}), params_of({{"p", 1}})},
       true},
      {"MATCH (n:P) WHERE n.id IN $ids RETURN n.name ORDER BY n.name",
       {params_of({{"ids", list}}), params_of({{"ids", Array{}}}), params_of({{"ids", null}}),
        params_of({{"ids", 3}})},
       true},
      {"MATCH (n:P {id: $id})-[r:KNOWS]->(m) WHERE r.w >= $w RETURN m.name ORDER BY m.name",
       {params_of({{"id", 4}, {"w", 0}}), params_of({{"id", 4}, {"w", 100}}), params_of({{"id", 5}, {"w", null}})},
       false},
      {"MATCH (n:P) WHERE id(n) = $node RETURN n.name", {params_of({{"node", 2}}), params_of({{"node", -1}})}, true},
      {"RETURN $x AS x, $y + 1 AS y",
       {params_of({{"x", 1}, {"y", 2}}), params_of({{"x", "a"}, {"y", 2.5}}), params_of({{"x", null}, {"y", "s"}}),
        params_of({{"x", list}, {"y", list}})},
       true},
      {"UNWIND $xs AS x RETURN x * 2 AS y",
       {params_of({{"xs", Array{PropertyValue(1), PropertyValue(2)}}}), params_of({{"xs", null}}),
        params_of({{"xs", list}})},
       true},
      {"WITH $m AS m RETURN m.k AS k",
       {params_of({{"m", PropertyValue(params_of({{"k", 7}}))}}), params_of({{"m", null}}), params_of({{"m", 1}})},
       false},
      {"UNWIND $xs AS x MATCH (x)-->(m) RETURN m.name",
       {params_of({{"xs", Array{PropertyValue(1)}}}), params_of({{"xs", null}})},
       false},
      {"RETURN 1 AS one", {PropertyMap{}, params_of({{"unused", 1}})}, true},
      // Missing parameters, and a parameter present in one call only.
      {"RETURN $missing AS m", {PropertyMap{}, params_of({{"other", 1}}), params_of({{"missing", 2}})}, true},
      {"MATCH (n:P {id: $id}) RETURN n.name AS name UNION MATCH (n:P {id: $other}) RETURN n.name AS name",
       {params_of({{"id", 1}, {"other", 2}}), params_of({{"id", 1}, {"other", 1}}), params_of({{"id", 1}})},
       false},
      {"MATCH (n:P {id: $id}) RETURN n.name AS name UNION ALL MATCH (n:P {id: $id}) RETURN n.name AS name",
       {params_of({{"id", 1}})},
       false},
      {"EXPLAIN MATCH (n:P {id: $id}) RETURN n.name", {params_of({{"id", 1}}), PropertyMap{}}, false},
      {"MATCH (n:P) RETURN n.id ORDER BY n.id SKIP $s LIMIT $l",
       {params_of({{"s", 2}, {"l", 3}}), params_of({{"s", -1}, {"l", 3}})},
       false},
      {"MATCH (n:P $props) RETURN n.name", {params_of({{"props", PropertyValue(params_of({{"id", 3}}))}}),
                                            params_of({{"props", 3}})},
       false},
      // Writes are refused on the read path, with or without values.
      {"CREATE (:Q {v: $v})", {params_of({{"v", 1}}), PropertyMap{}}, false},
      {"MATCH (n:P {id: $id}) SET n.age = 1", {params_of({{"id", 1}})}, false},
      // Errors at run time and at planning.
      {"RETURN $x / 0 AS d", {params_of({{"x", 1}}), params_of({{"x", "a"}})}, true},
      {"MATCH (n:P {id: $id}) RETURN m", {params_of({{"id", 1}})}, false},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      for (const PropertyMap& params : c.calls) {
        EXPECT_EQ(kept(c.text, params), planned_each_time(c.text, params))
            << c.text << " (round " << round << ")";
      }
    }
    EXPECT_EQ(idle_plans(c.text) > 0, c.keeps) << c.text;
  }
}

// Each call reads its own values from the one kept plan.
TEST_F(PlanCacheTest, OneKeptPlanServesEveryValue) {
  write("CREATE INDEX FOR (n:P) ON (n.id)");
  const std::string text = "MATCH (n:P {id: $id}) RETURN n.name AS name";
  for (int id = 1; id <= 40; ++id) {
    const PropertyMap params = params_of({{"id", id}});
    EXPECT_EQ(kept(text, params), planned_each_time(text, params));
    EXPECT_NE(kept(text, params).find(absl::StrCat("p", id)), std::string::npos);
  }
  EXPECT_EQ(idle_plans(text), 1u);
  EXPECT_NE(kept_plan_text(text).find("IndexScan"), std::string::npos) << kept_plan_text(text);
}

// A kept plan goes with the schema it was made for: the next call plans
// again and uses (or stops using) the index.
TEST_F(PlanCacheTest, SchemaChangesDropKeptPlans) {
  const std::string text = "MATCH (n:P {name: $name}) RETURN n.id AS id";
  const PropertyMap params = params_of({{"name", "p5"}});
  const std::string expected = planned_each_time(text, params);
  struct Step {
    std::string schema;  // run before the call; empty: none
    bool index_scan;
  };
  const std::vector<Step> steps = {
      {"", false},
      {"CREATE INDEX FOR (n:P) ON (n.name)", true},
      {"DROP INDEX ON :P(name)", false},
      {"CREATE INDEX FOR (n:P) ON (n.age)", false},
      {"CREATE CONSTRAINT FOR (p:P) REQUIRE p.name IS UNIQUE", true},
  };
  for (const Step& step : steps) {
    if (!step.schema.empty()) write(step.schema);
    EXPECT_EQ(kept(text, params), expected) << step.schema;
    EXPECT_EQ(kept(text, params), expected) << step.schema;
    EXPECT_EQ(idle_plans(text), 1u) << step.schema;
    const std::string plan = kept_plan_text(text);
    EXPECT_EQ(plan.find("IndexScan") != std::string::npos, step.index_scan) << step.schema << "\n" << plan;
  }
  // Emptying the store drops them too.
  store_.clear();
  EXPECT_EQ(kept(text, params), "id|");
  EXPECT_EQ(idle_plans(text), 1u);
}

// A plan kept for one store is not used for another.
TEST_F(PlanCacheTest, KeptPlansBelongToTheirStore) {
  const std::string text = "MATCH (n:P {id: $id}) RETURN n.name AS name";
  write("CREATE INDEX FOR (n:P) ON (n.id)");
  const PropertyMap params = params_of({{"id", 2}});
  const std::string here = kept(text, params);
  EXPECT_NE(here.find("p2"), std::string::npos);
  GraphStore other;
  ASSERT_TRUE(engine_.execute_mut("CREATE (:P {id: 2, name: 'other'})", other, "default").has_value());
  EXPECT_NE(kept_on(other, text, params).find("other"), std::string::npos);
  EXPECT_EQ(kept(text, params), here);
}

// Writes between calls are seen by the next call of a kept plan.
TEST_F(PlanCacheTest, KeptPlansSeeTheStoreAsItIsNow) {
  write("CREATE INDEX FOR (n:P) ON (n.id)");
  const std::string text = "MATCH (n:P) WHERE n.id = $id RETURN count(*) AS c";
  const PropertyMap params = params_of({{"id", 100}});
  const std::vector<std::string> changes = {"", "CREATE (:P {id: 100})", "CREATE (:P {id: 100})",
                                            "MATCH (n:P {id: 100}) DELETE n"};
  const std::vector<int> counts = {0, 1, 2, 0};
  for (size_t i = 0; i < changes.size(); ++i) {
    if (!changes[i].empty()) write(changes[i]);
    EXPECT_EQ(kept(text, params), planned_each_time(text, params)) << changes[i];
    EXPECT_NE(kept(text, params).find(absl::StrCat("(", counts[i], ")")), std::string::npos) << changes[i];
  }
  EXPECT_EQ(idle_plans(text), 1u);
}

// A kept plan goes with the store's size: the planner costs starts by the
// store's counts, so once the store has grown past its size class the next
// call plans again; within one size class the plan is kept.
TEST_F(PlanCacheTest, KeptPlansFollowTheStoresSize) {
  const std::string text = "MATCH (n:P) WHERE n.age > $a RETURN count(*) AS c";
  const PropertyMap params = params_of({{"a", 2}});
  auto shared = engine_.parse_statement(text);
  ASSERT_TRUE(shared);
  EXPECT_EQ(kept(text, params), planned_each_time(text, params));
  EXPECT_EQ(idle_plans(text), 1u);
  const auto small = shared->plans->key_of(store_, params);
  ASSERT_TRUE(small);

  write("UNWIND range(1, 3000) AS i CREATE (:Q {v: i})");
  const auto grown = shared->plans->key_of(store_, params);
  ASSERT_TRUE(grown);
  EXPECT_NE(grown->size_class, small->size_class);
  EXPECT_FALSE(shared->plans->take(*grown).has_value());
  EXPECT_EQ(idle_plans(text), 0u);  // the small store's plan is gone
  EXPECT_EQ(kept(text, params), planned_each_time(text, params));
  EXPECT_EQ(idle_plans(text), 1u);

  write("CREATE (:Q {v: 0})");
  const auto same = shared->plans->key_of(store_, params);
  EXPECT_EQ(same->size_class, grown->size_class);
  EXPECT_TRUE(shared->plans->take(*same).has_value());
}

// Readers on four threads share one statement's kept plans.
TEST(PlanCacheThreads, ReadersShareOneEntry) {
  QueryEngine engine;
  GraphStore store;
  ASSERT_TRUE(engine.execute_mut("CREATE INDEX FOR (n:P) ON (n.id)", store, "default").has_value());
  ASSERT_TRUE(
      engine.execute_mut("UNWIND range(1, 200) AS i CREATE (:P {id: i, name: 'p' + toString(i)})", store, "default")
          .has_value());
  const std::string text = "MATCH (n:P {id: $id}) RETURN n.name AS name";
  std::vector<std::thread> readers;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const int id = 1 + (i * 7 + t * 13) % 200;
        PropertyMap params;
        params.emplace("id", PropertyValue(id));
        TextSink sink;
        auto r = engine.execute_script(text, store, params, &sink);
        if (!r || sink.text != "name|\nProperty(String(\"p" + std::to_string(id) + "\"))|") ++wrong[t];
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  auto shared = engine.parse_statement(text);
  ASSERT_TRUE(shared.has_value());
  EXPECT_GE(shared->plans->idle_plans(), 1u);
  EXPECT_LE(shared->plans->idle_plans(), StatementPlans::kIdlePlans);
}

}  // namespace
}  // namespace kestravel
