// The statement's nesting and size bounds: each refusal names the bound it
// passed, and the statement just inside it is built.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "query/parser/parse_query.h"

#include "../../shared/thread_stack.h"

namespace kestravel {
namespace {

using testing::run_on_stack;

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "" when the text builds, else the error's text; on a thread whose stack
// is `bytes` large.
std::string outcome(const std::string& text, size_t bytes) {
  std::string out = "thread not started";
  run_on_stack(bytes, [&] {
    auto q = parse_query(text);
    out = q ? "" : q.error().to_string();
  });
  return out;
}

struct Nesting {
  const char* name;
  std::string (*text)(int depth);
};

const Nesting kNestings[] = {
    {"parentheses", [](int d) { return "RETURN " + rep("(", d) + "1" + rep(")", d) + " AS v"; }},
    {"lists", [](int d) { return "RETURN " + rep("[", d) + "1" + rep("]", d) + " AS v"; }},
    {"maps", [](int d) { return "RETURN " + rep("{a: ", d) + "1" + rep("}", d) + " AS v"; }},
    {"CASE", [](int d) { return "RETURN " + rep("CASE WHEN true THEN ", d) + "1" + rep(" END", d) + " AS v"; }},
    {"comprehensions", [](int d) { return "RETURN " + rep("[x IN ", d) + "xs" + rep(" | x]", d) + " AS v"; }},
    {"function calls", [](int d) { return "RETURN " + rep("abs(", d) + "1" + rep(")", d) + " AS v"; }},
};

constexpr size_t kLargeStack = 64u << 20;  // holds 1,000 levels in any build

TEST(NestingLimits, EachNestingStopsAtTheExpressionBoundWithItsName) {
  const std::string bound = "Semantic error: Expression nested too deeply (more than 1000 levels)";
  std::vector<Nesting> nestings(std::begin(kNestings), std::end(kNestings));
  nestings.push_back({"NOT", [](int d) { return "RETURN " + rep("NOT ", d) + "true AS v"; }});
  nestings.push_back({"NOT and parentheses", [](int d) { return "RETURN " + rep("NOT (", d) + "true" + rep(")", d); }});
  for (const Nesting& n : nestings) {
    // Every kind counts alike: 1,000 levels build, 1,001 do not.
    EXPECT_EQ(outcome(n.text(1000), kLargeStack), "") << n.name;
    EXPECT_EQ(outcome(n.text(1001), kLargeStack), bound) << n.name;
    EXPECT_EQ(outcome(n.text(30000), kLargeStack), bound) << n.name;
  }
}

TEST(NestingLimits, ASmallStackStopsTheStatementWithTheStackNamed) {
  for (const Nesting& n : kNestings) {
    const std::string r = outcome(n.text(999), 1024 * 1024);
    EXPECT_EQ(r.rfind("Semantic error: Statement nested too deeply for this thread's stack (the ", 0), 0u)
        << n.name << ": " << r;
    EXPECT_NE(r.find("run it on a thread with a larger stack"), std::string::npos) << r;
    // The valid neighbour: shallow nesting builds on the same stack.
    EXPECT_EQ(outcome(n.text(5), 1024 * 1024), "") << n.name;
  }
}

TEST(NestingLimits, SubqueriesStopAtTheirBound) {
  auto text = [](int d) {
    return "MATCH (n) WHERE " + rep("EXISTS { MATCH (n)-->(m) WHERE ", d) + "n.x > 0" + rep(" }", d) +
           " RETURN n";
  };
  EXPECT_EQ(outcome(text(64), kLargeStack), "");
  EXPECT_EQ(outcome(text(65), kLargeStack), "Semantic error: Subqueries nested too deeply (more than 64 levels)");
}

TEST(NestingLimits, CreatePatternsDoNotCountTowardsTheOperatorChain) {
  // 1,000 CREATE clauses, each with a relationship: 1,000 operators.
  std::string hub = "CREATE (h:S {i: 0})";
  for (int i = 1; i < 1000; ++i) hub += "\nCREATE (h)-[:T]->(:N {i: " + std::to_string(i) + "})";
  EXPECT_EQ(outcome(hub, kLargeStack), "");
  // One CREATE of 3 paths of 1,000 relationships.
  const std::string paths = "CREATE " + rep("()" + rep("-[:R]->()", 1000) + ", ", 2) + "()" + rep("-[:R]->()", 1000);
  EXPECT_EQ(outcome(paths, kLargeStack), "");
  // The same patterns matched are a chain of 3,000 expansions: refused.
  EXPECT_EQ(outcome("MATCH " + paths.substr(7) + " RETURN 1", kLargeStack),
            "Semantic error: Statement too large: more than 2500 clauses, patterns and relationships together "
            "outside CREATE");
  // Past the clause bound, CREATE clauses are refused as any are.
  EXPECT_EQ(outcome(hub + "\nCREATE ()", kLargeStack), "Semantic error: Statement too large: more than 1000 clauses");
}

}  // namespace
}  // namespace kestravel
