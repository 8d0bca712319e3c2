// SET and REMOVE of many labels in one statement: the node holds them in
// the order the graph met them (labels met before by other nodes in their
// earlier places), each once; the label index and counts follow; a statement
// that fails after setting them leaves the node's labels as they were; and
// SET of as many properties, beside it, keeps working.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kLabels = 3000;
#else
constexpr size_t kLabels = 20000;
#endif

class ManyLabels : public ::testing::Test {
 protected:
  EngineResult<ExecutionResult> run(const std::string& text) {
    return engine_.execute_script_mut(text, store_, "default", {});
  }
  void write(const std::string& text) {
    auto r = run(text);
    ASSERT_TRUE(r.has_value()) << text.substr(0, 100) << ": " << r.error().to_string();
  }
  std::vector<std::string> labels_of_city() const {
    std::vector<std::string> out;
    store_.for_each_node([&](const Node& n) {
      if (n.has_label("City")) out.assign(n.labels().begin(), n.labels().end());
    });
    return out;
  }
  // `n:L<i>` (or `n.k<i> = i`) for i in [0, count), joined by commas.
  static std::string items(size_t count, bool properties, size_t step = 1) {
    std::string out;
    for (size_t i = 0; i < count; i += step) {
      if (!out.empty()) out += ", ";
      out += properties ? "n.k" + std::to_string(i) + " = " + std::to_string(i) : "n:L" + std::to_string(i);
    }
    return out;
  }

  GraphStore store_;
  QueryEngine engine_;
};

TEST_F(ManyLabels, SetAndRemoveOfManyLabelsInOneStatement) {
  // Two labels the graph meets before City: L7 and a label in the middle.
  const std::string middle = "L" + std::to_string(kLabels / 2);
  write("CREATE (:L7), (:" + middle + ")");
  write("CREATE (:City {id: 1, d: 'x'}), (:City2 {id: 2})");
  // Every label, and some twice.
  write("MATCH (n:City {id: 1}) SET " + items(kLabels, false) + ", " + items(kLabels, false, 97));
  std::vector<std::string> expected = {"L7", middle, "City"};
  for (size_t i = 0; i < kLabels; ++i) {
    const std::string l = "L" + std::to_string(i);
    if (l != "L7" && l != middle) expected.push_back(l);
  }
  ASSERT_EQ(labels_of_city(), expected);
  const std::vector<std::string> all = expected;
  for (const char* label : {"L0", "L7", "L1999", "City"}) {
    auto r = run(std::string("MATCH (n:") + label + ") RETURN count(n) AS c");
    ASSERT_TRUE(r);
    EXPECT_EQ(testing::result_text(*r), std::string("c: Integer(") + (std::string(label) == "L7" ? "2" : "1") + ")") << label;
  }

  // A statement that sets them again with more, then fails: as before.
  auto failed = run("MATCH (n:City {id: 1}) SET " + items(kLabels + 500, false) + " WITH n SET n.f = 10 / n.d");
  ASSERT_FALSE(failed);
  EXPECT_EQ(labels_of_city(), all);
  auto counted = run("MATCH (n:L" + std::to_string(kLabels + 10) + ") RETURN count(n) AS c");
  ASSERT_TRUE(counted);
  EXPECT_EQ(testing::result_text(*counted), "c: Integer(0)");

  // Every other label removed in one statement (in the order written).
  std::string removed;
  for (size_t i = 0; i < kLabels; i += 2) removed += (removed.empty() ? "" : ", ") + ("n:L" + std::to_string(i));
  write("MATCH (n:City {id: 1}) REMOVE " + removed);
  std::vector<std::string> left;
  for (const std::string& l : all) {
    if (l == "City" || std::stoul(l.substr(1)) % 2 == 1) left.push_back(l);
  }
  EXPECT_EQ(labels_of_city(), left);
  auto none = run("MATCH (n:L0) RETURN count(n) AS c");
  ASSERT_TRUE(none);
  EXPECT_EQ(testing::result_text(*none), "c: Integer(0)");
}

// The neighbour: as many properties in one statement.
TEST_F(ManyLabels, SetOfAsManyPropertiesInOneStatement) {
  write("CREATE (:City {id: 1})");
  write("MATCH (n:City {id: 1}) SET " + items(kLabels, true));
  auto r = run("MATCH (n:City {id: 1}) RETURN size(keys(n)) AS k, n.k0 AS a, n.k" + std::to_string(kLabels - 1) + " AS b");
  ASSERT_TRUE(r);
  EXPECT_EQ(testing::result_text(*r), "k, a, b: Integer(" + std::to_string(kLabels + 1) + "), Integer(0), Integer(" + std::to_string(kLabels - 1) + ")");
}

}  // namespace
}  // namespace kestravel
