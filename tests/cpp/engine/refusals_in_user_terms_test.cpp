// Refusals and plans say what the user wrote, in the user's terms: a
// parameter missing in place of a property map is unresolved as any other
// missing parameter is, DROP CONSTRAINT says why it finds no constraint, a
// writing statement on the read path is refused without naming executors,
// and EXPLAIN names every operator.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

using testing::result_text;

std::string outcome(const EngineResult<ExecutionResult>& r) {
  return r ? result_text(*r) : absl::StrCat("!", r.error().to_string());
}

struct Case {
  const char* statement;
  // The result's text, or the error's when it starts with "!".
  const char* expected;
};

class RefusalTexts : public ::testing::Test {
 protected:
  void SetUp() override { write("CREATE (:N {i: 1})-[:R {w: 2}]->(:N {i: 2})"); }

  void write(std::string_view text) {
    auto r = engine_.execute_script_mut(text, store_, "default", {});
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
  }
  // Each statement on the write path, on a copy of the store's statements
  // (so that what one case writes is not seen by the next), and, when
  // `read`, on the read path too.
  void check(const std::vector<Case>& cases, const PropertyMap& params, bool read) {
    for (const Case& c : cases) {
      if (read) {
        EXPECT_EQ(outcome(engine_.execute_script(c.statement, store_, params)), c.expected) << c.statement;
      }
      GraphStore fresh;
      ASSERT_TRUE(engine_.execute_script_mut("CREATE (:N {i: 1})-[:R {w: 2}]->(:N {i: 2})", fresh, "default", {}));
      EXPECT_EQ(outcome(engine_.execute_script_mut(c.statement, fresh, "default", params)), c.expected)
          << c.statement << " (write)";
    }
  }

  QueryEngine engine_;
  GraphStore store_;
};

TEST_F(RefusalTexts, AMissingParameterInPlaceOfAPropertyMapIsUnresolved) {
  const char* unresolved = "!Runtime error: Unresolved parameter: $props";
  const std::vector<Case> reads = {
      {"MATCH (n $props) RETURN n.i AS i", unresolved},
      {"MATCH ()-[r $props]->() RETURN r.w AS w", unresolved},
      {"MATCH (a)-[r:R*1..2 $props]->(b) RETURN b.i AS i", unresolved},
      {"OPTIONAL MATCH (n $props) RETURN n.i AS i", unresolved},
      // As elsewhere.
      {"MATCH (n) WHERE n.i = $props RETURN n.i AS i", unresolved},
  };
  const std::vector<Case> writes = {
      {"CREATE (n $props) RETURN n.i AS i", unresolved},
      {"MATCH (a {i: 1}) CREATE (a)-[r:T $props]->(b) RETURN r.w AS w", unresolved},
      {"MERGE (n $props) RETURN n.i AS i", unresolved},
  };
  check(reads, {}, true);
  check(writes, {}, false);
  // Another parameter given, this one missing.
  check(reads, {{"other", PropertyValue(int64_t{1})}}, true);
  check(writes, {{"other", PropertyValue(int64_t{1})}}, false);
  // Given, each works.
  PropertyMap params{{"props", PropertyValue(PropertyMap{{"i", PropertyValue(int64_t{1})}})}};
  check({{"MATCH (n $props) RETURN n.i AS i", "i: Integer(1)"},
         {"OPTIONAL MATCH (n $props) RETURN n.i AS i", "i: Integer(1)"}},
        params, true);
  check({{"CREATE (n $props) RETURN n.i AS i", "i: Integer(1)"},
         {"MERGE (n:N $props) RETURN n.i AS i", "i: Integer(1)"}},
        params, false);
  check({{"MATCH ()-[r $props]->() RETURN r.w AS w", "w:"}}, params, true);
}

TEST_F(RefusalTexts, DropConstraintSaysConstraintsHaveNoNames) {
  const char* refused =
      "!Runtime error: Constraint c1 does not exist: constraints have no names here, and none can be dropped";
  check({{"DROP CONSTRAINT c1", refused}, {"DROP CONSTRAINT c1 IF EXISTS", refused}}, {}, false);
  // The index beside it keeps its own refusal.
  check({{"DROP INDEX ON :N(i)", "!Runtime error: Index on :N(i) does not exist"}}, {}, false);
  auto plan = engine_.execute_mut("EXPLAIN DROP CONSTRAINT c1", store_, "default");
  ASSERT_TRUE(plan.has_value());
  const std::string text(plan->rows.at(0).get("plan")->as_property().as_string());
  EXPECT_TRUE(text.starts_with("DropConstraint (c1)\n")) << text;
}

TEST_F(RefusalTexts, AWritingStatementOnTheReadPath) {
  EXPECT_EQ(outcome(engine_.execute("CREATE (:X)", store_)),
            "!Runtime error: Read-only query refused: the statement changes the graph");
  EXPECT_EQ(outcome(engine_.execute("PROFILE CREATE (:X)", store_)),
            "!Runtime error: Read-only query refused: the statement changes the graph");
  // EXPLAIN of one shows its plan.
  EXPECT_TRUE(engine_.execute("EXPLAIN CREATE (:X)", store_).has_value());
}

TEST_F(RefusalTexts, ExplainNamesEveryOperator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"EXPLAIN CREATE (a:X {v: 1}), (:Y:Z)", "CreateNode ((a:X), (:Y:Z))\n"},
      {"EXPLAIN CREATE (a:X)-[:R]->(b)", "CreateEdge ((a)-[:R]->(b))\n+- CreateNode ((a:X), (b))\n"},
      {"EXPLAIN CREATE INDEX FOR (n:X) ON (n.p)", "CreateIndex (:X(p))\n"},
      {"EXPLAIN CREATE VECTOR INDEX w FOR (n:X) ON (n.p) OPTIONS {dimensions: 2}", "CreateVectorIndex (:X(p))\n"},
      {"EXPLAIN CALL algo.wcc()", "AlgoProcedure (algo.wcc)\n"},
  };
  for (const auto& [statement, head] : cases) {
    auto plan = engine_.execute_mut(statement, store_, "default");
    ASSERT_TRUE(plan.has_value()) << statement << ": " << plan.error().to_string();
    const std::string text(plan->rows.at(0).get("plan")->as_property().as_string());
    EXPECT_EQ(text.substr(0, text.find("\n\n") + 1), head) << statement;
  }
}

// Plans write every name they show as a statement writes it, by the rule of
// messages: a variable, label, relationship type, key or alias that needs
// quoting is shown between backticks, in EXPLAIN and PROFILE alike (a
// constant keeps its debug text, a map's keys in double quotes). Every name
// below needs quoting (a blank, a reserved word), so no plan may show one
// bare: each statement's plan is also searched for its names outside
// quotes, which finds an operator added later that shows one bare.
TEST_F(RefusalTexts, PlansWriteNamesAsStatementsDo) {
  write("CREATE INDEX FOR (n:`I J`) ON (n.`k k`)");
  write("CREATE (:`L M` {`k k`: 1})-[:`R S` {`w w`: 1}]->(:`L M` {`k k`: 2})");
  write("CREATE VECTOR INDEX v FOR (n:`V W`) ON (n.`e f`) OPTIONS {dimensions: 2}");
  struct Line {
    const char* statement;
    const char* line;  // a line of its plan, without the indentation
  };
  const std::vector<Line> reads = {
      {"MATCH (a) WITH collect(a) AS l UNWIND l AS `a b` MATCH (`a b`)-->(m) RETURN m",
       "CheckBindings (`a b` node)"},
      {"MATCH (`a b`:`L M`) RETURN `a b`", "NodeScan (var=`a b`, labels=[`L M`])"},
      {"MATCH (`a b`:`L M`:N) RETURN `a b`", "NodeScan (var=`a b`, labels=[`L M`, N])"},
      {"MATCH (`a b`)-[:`R S`|T]->(`c d`) RETURN `c d`", "Expand ((`a b`)-[:`R S`|T]->(`c d`))"},
      {"MATCH (`a b`)<-[`r s`]-(`c d`) RETURN `c d`", "Expand ((`a b`)<-[:*]-(`c d`))"},
      {"MATCH (`a b`)-[:`R S`]->(`c d`) MATCH (`a b`)-[:`R S`]->(`c d`) RETURN `c d`",
       "ExpandInto ((`a b`)-[:`R S`]->(`c d`))"},
      {"MATCH (`a b`)-[:`R S`]->() RETURN count(*) AS c",
       "ExpandCount ((`a b`)-[:`R S`]->(_anon_0), aggs=[count(Integer(1)) AS __agg_0])"},
      {"MATCH (`a b`)-[*1..2]->(`c d`) RETURN `c d`", "VarLengthExpand (`a b`\u2192`c d` *1..2)"},
      {"MATCH (`a b`)-[*1..2]->(`c d`) RETURN DISTINCT `c d`", "VarLengthEnds (`a b`\u2192`c d` *1..2)"},
      {"MATCH p = shortestPath((`a b`)-[:`R S`*]->(`c d`)) RETURN p", "ShortestPath ((`a b`)-[:`R S`*]->(`c d`))"},
      {"MATCH p = allShortestPaths((`a b`)-[:`R S`*]->(`c d`)) RETURN p",
       "AllShortestPaths ((`a b`)-[:`R S`*]->(`c d`))"},
      {"MATCH `p q` = (a)-[`r s`]->(b) RETURN `p q`", "BindPath (`p q` = a, `r s`, b)"},
      {"MATCH (a)-[`r s`]->(b)-[`t u`]->(c) RETURN a", "DistinctRelationships (`t u` differs from 1 earlier)"},
      {"MATCH (a) OPTIONAL MATCH (a)-->(`b c`) RETURN `b c`", "OptionalApply (`b c`)"},
      {"MATCH (a) WHERE a.`k k` = 1 AND a:`L M` RETURN a", "Filter (a.`k k` = Integer(1) AND a:`L M`)"},
      {"MATCH (n) RETURN n.`k k` AS `x y`", "Project (n.`k k` AS `x y`)"},
      {"MATCH (n) RETURN n.`k k`", "Project (n.`k k`)"},
      {"MATCH (n) RETURN n.`k k` + 1", "Project (n.`k k` + Integer(1) AS col_0)"},
      {"MATCH (`match`) RETURN `match`", "Project (`match`)"},
      {"MATCH (n) RETURN n ORDER BY n.`k k` DESC", "Sort (n.`k k` DESC)"},
      {"MATCH (n) RETURN n.`k k` AS `g h`, count(n) AS `c d`",
       "Aggregate (group_by=[n.`k k` AS `g h`], aggs=[count(n) AS __agg_0])"},
      {"MATCH (n) WITH n.`k k` AS `x y` ORDER BY `x y` LIMIT 1 RETURN `x y`",
       "WithBarrier (items=[n.`k k` AS `x y`], ORDER BY, LIMIT 1)"},
      {"UNWIND [{`k k`: 1}] AS `x y` RETURN `x y`", "Unwind (Array([Map({\"k k\": Integer(1)})]) AS `x y`)"},
      {"MATCH (n) UNWIND [n.`k k`] AS `x y` RETURN `x y`", "Unwind ([n.`k k`] AS `x y`)"},
      {"UNWIND [1] AS x RETURN {`k k`: x} AS m", "Project ({`k k`: x} AS m)"},
      {"MATCH (n:`I J`) WHERE n.`k k` = 1 RETURN n", "IndexScan (var=n, `I J`.`k k` = Integer(1))"},
      {"MATCH (`a b`:`L M`) MATCH (`c d`:`I J`) WHERE `c d`.`k k` = `a b`.`k k` RETURN `c d`",
       "NodeByProperty (`c d`:`I J`.`k k` = `a b`.`k k`)"},
      {"MATCH (`a b`) WHERE id(`a b`) = 1 RETURN `a b`", "NodeById (var=`a b`, id=1)"},
      {"MATCH (`n m`:`V W`) SEARCH `n m` IN (VECTOR INDEX `V W_e f` FOR [1.0, 0.0] LIMIT 2) SCORE AS `s t` "
       "RETURN `n m`",
       "VectorSearch (SEARCH `n m` IN (VECTOR INDEX `V W`.`e f` LIMIT 2) SCORE AS `s t`)"},
      {"CALL db.index.vector.queryNodes('V W', 'e f', [1.0, 0.0], 2) YIELD node AS `n m`, score AS `s t` "
       "RETURN `n m`",
       "VectorSearch (SEARCH `n m` IN (VECTOR INDEX `V W`.`e f` LIMIT 2) SCORE AS `s t`)"},
      {"MATCH (a:`L M`), (b:`L M`) WHERE a.`k k` = b.`k k` RETURN a",
       "ValueHashJoin (a.`k k` = b.`k k`)"},
  };
  const std::vector<Line> writes = {
      {"CREATE (`a b`:`L M`)-[:`R S`]->(`c d`)", "CreateEdge ((`a b`)-[:`R S`]->(`c d`))"},
      {"CREATE (`a b`:`L M`)-[:`R S`]->(`c d`)", "CreateNode ((`a b`:`L M`), (`c d`))"},
      {"MATCH (`a b`:`L M`), (`c d`:`L M`) CREATE (`a b`)-[:`R S`]->(`c d`)",
       "MatchCreateEdge ((`a b`)-[:`R S`]->(`c d`))"},
      {"MATCH (`a b`:`L M`) SET `a b`.`k k` = `a b`.`w w`", "SetProperty (`a b`.`k k` = `a b`.`w w`)"},
      {"MATCH (`a b`:`L M`) REMOVE `a b`.`k k`, `a b`:`L M`", "RemoveProperty (`a b`.`k k`, `a b`:`L M`)"},
      {"MATCH (`a b`:`L M`) DETACH DELETE `a b`", "DetachDelete (`a b`)"},
      {"MATCH `p q` = (:`L M`)-->() DELETE `p q`", "Delete (`p q`)"},
      {"MERGE (`a b`:`L M` {`k k`: 1})", "Merge ((`a b`:`L M`))"},
      {"MATCH (a:`L M`) FOREACH (`x y` IN [1] | SET a.`k k` = `x y`)", "Foreach (`x y` IN Array([Integer(1)]))"},
      {"DROP CONSTRAINT `c d`", "DropConstraint (`c d`)"},
  };
  // The statement's names: what it writes between backticks.
  auto names_of = [](std::string_view statement) {
    std::vector<std::string> names;
    for (size_t at = statement.find('`'); at != std::string_view::npos; at = statement.find('`', at + 1)) {
      const size_t end = statement.find('`', at + 1);
      names.emplace_back(statement.substr(at + 1, end - at - 1));
      at = end;
    }
    return names;
  };
  // The plan's text with what it writes between backticks or double quotes
  // taken out.
  auto bare = [](const std::string& text) {
    std::string out;
    char quote = 0;
    for (char c : text) {
      if (quote == 0 && (c == '`' || c == '"')) {
        quote = c;
      } else if (c == quote) {
        quote = 0;
      } else if (quote == 0) {
        out += c;
      }
    }
    return out;
  };
  auto check_plan = [&](const Line& c, const std::string& prefix, const EngineResult<ExecutionResult>& r) {
    ASSERT_TRUE(r.has_value()) << prefix << c.statement << ": " << r.error().to_string();
    const std::string text(r->rows.at(0).get("plan")->as_property().as_string());
    const std::string plan = text.substr(0, text.find("\n---"));
    const std::string line = std::string(c.line) + "\n";
    EXPECT_TRUE(plan.starts_with(line) || plan.find("+- " + line) != std::string::npos)
        << prefix << c.statement << "\n" << plan;
    for (const std::string& name : names_of(c.statement)) {
      EXPECT_EQ(bare(plan).find(name), std::string::npos) << prefix << c.statement << ": " << name << " bare in\n"
                                                          << plan;
    }
  };
  for (const Line& c : reads) {
    const std::string statement(c.statement);
    check_plan(c, "EXPLAIN ", engine_.execute_script("EXPLAIN " + statement, store_, {}));
    check_plan(c, "PROFILE ", engine_.execute_script("PROFILE " + statement, store_, {}));
  }
  for (const Line& c : writes) {
    check_plan(c, "EXPLAIN ", engine_.execute_script_mut("EXPLAIN " + std::string(c.statement), store_, "default", {}));
  }
}

}  // namespace
}  // namespace kestravel
