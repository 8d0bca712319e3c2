// An index never changes an answer: random small graphs whose values of
// B.f are the corner cases of the order of numbers (-0.0 and 0.0, NaNs of
// both signs, the infinities, an Integer and a Float of one value, numbers
// beyond 2^53) beside a text and a boolean, and random statements over
// them whose predicates on b.f take the index's paths (=, <>, <, <=, >,
// >=, either side, IN lists, two-sided ranges, a pattern's property map, a
// parameter). Each statement runs on three stores holding the same graph:
// without an index, with an index made before the nodes (kept up by every
// write) and with one made after them (filled from them). Their rows must
// be equal as multisets; after random writes of the same values to all
// three, again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

struct Literal {
  const char* text;  // as written in a statement
  PropertyValue value;
};

const std::vector<Literal>& literals() {
  static const double nan = std::numeric_limits<double>::quiet_NaN();
  static const double inf = std::numeric_limits<double>::infinity();
  static const std::vector<Literal> pool = {
      {"0.0", PropertyValue(0.0)},
      {"-0.0", PropertyValue(-0.0)},
      {"0", PropertyValue(int64_t{0})},
      {"1", PropertyValue(int64_t{1})},
      {"1.0", PropertyValue(1.0)},
      {"-1", PropertyValue(int64_t{-1})},
      {"-1.0", PropertyValue(-1.0)},
      {"0.5", PropertyValue(0.5)},
      {"-0.5", PropertyValue(-0.5)},
      {"(0.0 / 0.0)", PropertyValue(std::bit_cast<double>(std::bit_cast<uint64_t>(nan) | (uint64_t{1} << 63)))},
      {"-(0.0 / 0.0)", PropertyValue(nan)},
      {"(1e308 * 10)", PropertyValue(inf)},
      {"(-1e308 * 10)", PropertyValue(-inf)},
      {"9007199254740993", PropertyValue(int64_t{9007199254740993})},
      {"9007199254740992.0", PropertyValue(9007199254740992.0)},
      {"'a'", PropertyValue("a")},
      {"true", PropertyValue(true)},
  };
  return pool;
}

class Statements {
 public:
  explicit Statements(uint32_t seed) : rng_(seed) {}

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  const Literal& literal() { return literals()[pick(literals().size())]; }

  // A predicate on b.f; `params` receives the value of $p when it uses one.
  std::string predicate(PropertyMap& params) {
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (pick(6)) {
      case 0:
        return std::string("b.f ") + kOps[pick(6)] + " " + literal().text;
      case 1:
        return std::string(literal().text) + " " + kOps[pick(6)] + " b.f";
      case 2: {
        std::string list = "[";
        const size_t n = 1 + pick(3);
        for (size_t i = 0; i < n; ++i) list += (i ? ", " : "") + std::string(literal().text);
        return "b.f IN " + list + "]";
      }
      case 3:
        return std::string("b.f ") + (pick(2) ? ">" : ">=") + " " + literal().text + " AND b.f " +
               (pick(2) ? "<" : "<=") + " " + literal().text;
      case 4: {
        const Literal& p = literal();
        params.insert_or_assign("p", p.value);
        return std::string("b.f ") + kOps[pick(6)] + " $p";
      }
      default:
        return std::string("NOT b.f ") + kOps[pick(6)] + " " + literal().text;
    }
  }

  std::string statement(PropertyMap& params) {
    static const char* const kReturns[] = {
        "RETURN id(b) AS id, b.f AS f",
        "RETURN count(DISTINCT b.f) AS c, count(*) AS n",
        "RETURN b.f AS f, count(*) AS c",
        "RETURN DISTINCT b.f AS f",
    };
    const char* returns = kReturns[pick(std::size(kReturns))];
    if (pick(6) == 0) return std::string("MATCH (b:B {f: ") + literal().text + "}) " + returns;
    return "MATCH (b:B) WHERE " + predicate(params) + " " + returns;
  }

  // A write of a corner value, the same on every store.
  std::string write(uint64_t nodes) {
    const std::string id = std::to_string(1 + pick(nodes));
    switch (pick(5)) {
      case 0:
        return std::string("CREATE (:B {f: ") + literal().text + "})";
      case 1:
        return "MATCH (b) WHERE id(b) = " + id + " REMOVE b.f";
      case 2:
        return "MATCH (b) WHERE id(b) = " + id + " DETACH DELETE b";
      default:
        return "MATCH (b) WHERE id(b) = " + id + " SET b.f = " + literal().text;
    }
  }

  // A node's labels (mostly B) and its value of f, if any.
  void node(GraphStore& store, size_t value, bool labelled, bool has_value) {
    std::vector<Label> labels{Label(labelled ? "B" : "A")};
    PropertyMap props;
    if (has_value) props.emplace("f", literals()[value].value);
    ASSERT_TRUE(store.create_node_with("default", labels, std::move(props)));
  }

 private:
  std::mt19937 rng_;
};

// A cell's text. The zeros are one value, and which of them stands for a
// group or a DISTINCT row is the first met, which follows the order the
// rows come in (a scan's or the index's): both are written "zero".
std::string cell_text(const Value* v) {
  if (v != nullptr && v->is_property() && v->as_property().is_float() && v->as_property().as_float() == 0.0) {
    return "zero";
  }
  return testing::value_text(v);
}

// The rows as sorted texts, or the error.
std::vector<std::string> rows_of(const QueryEngine& engine, const std::string& text, const GraphStore& store,
                                 const PropertyMap& params) {
  auto r = engine.execute_script(text, store, params);
  if (!r) return {"!" + r.error().to_string()};
  std::vector<std::string> rows;
  for (const Record& row : r->rows) {
    std::string line;
    for (const std::string& c : r->columns) line += cell_text(row.get(c)) + ";";
    rows.push_back(std::move(line));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(IndexAgreement, IndexesNeverChangeAnAnswer) {
  constexpr int kGraphs = 24;
  constexpr int kStatements = 40;
  constexpr int kRounds = 3;
  QueryEngine engine;
  int index_plans = 0;
  int statements = 0;
  for (int g = 0; g < kGraphs; ++g) {
    Statements gen(static_cast<uint32_t>(7000 + g));
    // [0] no index, [1] the index first, [2] the index after the nodes.
    std::array<GraphStore, 3> stores;
    stores[1].property_indexes()->create_index("B", "f");
    const size_t nodes = 4 + gen.pick(9);
    for (size_t i = 0; i < nodes; ++i) {
      const size_t value = gen.pick(literals().size());
      const bool labelled = gen.pick(5) != 0;
      const bool has_value = gen.pick(8) != 0;
      for (GraphStore& store : stores) gen.node(store, value, labelled, has_value);
    }
    ASSERT_TRUE(engine.execute_script_mut("CREATE INDEX FOR (b:B) ON (b.f)", stores[2], "default", {}));
    for (int round = 0; round < kRounds; ++round) {
      for (int s = 0; s < kStatements; ++s) {
        PropertyMap params;
        const std::string text = gen.statement(params);
        SCOPED_TRACE("graph " + std::to_string(g) + ", round " + std::to_string(round) + ": " + text);
        const std::vector<std::string> scanned = rows_of(engine, text, stores[0], params);
        EXPECT_EQ(rows_of(engine, text, stores[1], params), scanned);
        EXPECT_EQ(rows_of(engine, text, stores[2], params), scanned);
        ++statements;
        auto plan = engine.execute_script("EXPLAIN " + text, stores[1], params);
        ASSERT_TRUE(plan.has_value()) << plan.error().to_string();
        if (testing::result_text(*plan).find("IndexScan") != std::string::npos) ++index_plans;
      }
      for (int w = 0; w < 6; ++w) {
        const std::string text = gen.write(nodes);
        for (GraphStore& store : stores) {
          auto r = engine.execute_script_mut(text, store, "default", {});
          ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
        }
      }
    }
  }
  // The index took part: a good share of the statements scanned it.
  EXPECT_GT(index_plans, statements / 4) << index_plans << " of " << statements;
}

}  // namespace
}  // namespace kestravel
