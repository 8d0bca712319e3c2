// SET and REMOVE of many labels in one statement: the node holds them in
// the order the graph met them (labels met before by other nodes in their
// earlier places), each once; the label index and counts follow; a statement
// that fails after setting them leaves the node's labels as they were; and
// SET of as many properties, beside it, keeps working. The work of such a
// statement (and of REMOVE of many properties) follows its items, whatever
// the node's relationships.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "../../shared/store_invariants.h"
#include "graph/node.h"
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
    const std::string l = absl::StrCat("L", i);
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

// The work of one statement of many items on a node with relationships:
// the catalog's per-node count steps (every label added or removed counts
// the node's relationships under it), the property entries and the label
// ids moved in the node's lists. Four times the items cost about four
// times the work (not sixteen), for each kind of statement and number of
// relationships; a failed statement is taken back whole, every label and
// property as it was, with the catalog's counts as the records give them.
TEST(ManyItemsWork, FollowsTheItemsWhateverTheRelationships) {
  enum class Kind {
    SetLabels,
    SetLabelsFailing,
    SetKnownLabels,
    SetKnownLabelsFailing,
    RemoveLabels,
    RemoveLabelsFailing,
    RemoveEveryOtherLabel,
    RemoveProperties,
    RemovePropertiesFailing,
    SetProperties,
    SetPropertiesFailing,
    MergeMap,
    MergeMapFailing,
    CreateWithMap,
  };
  struct Case {
    const char* name;
    Kind kind;
    size_t relationships;
  };
  const Case cases[] = {
      {"SET labels, no relationship", Kind::SetLabels, 0},
      {"SET labels, one relationship", Kind::SetLabels, 1},
      {"SET labels, 20 relationships", Kind::SetLabels, 20},
      {"SET labels failing, one relationship", Kind::SetLabelsFailing, 1},
      {"SET labels failing, 20 relationships", Kind::SetLabelsFailing, 20},
      {"SET labels ranked before the node's, one relationship", Kind::SetKnownLabels, 1},
      {"SET labels ranked before the node's failing, 20 relationships", Kind::SetKnownLabelsFailing, 20},
      {"REMOVE labels, one relationship", Kind::RemoveLabels, 1},
      {"REMOVE labels, 20 relationships", Kind::RemoveLabels, 20},
      {"REMOVE labels failing, one relationship", Kind::RemoveLabelsFailing, 1},
      {"REMOVE labels failing, 20 relationships", Kind::RemoveLabelsFailing, 20},
      {"REMOVE every other label, one relationship", Kind::RemoveEveryOtherLabel, 1},
      {"REMOVE properties, one relationship", Kind::RemoveProperties, 1},
      {"REMOVE properties failing", Kind::RemovePropertiesFailing, 1},
      {"SET properties", Kind::SetProperties, 1},
      {"SET properties failing", Kind::SetPropertiesFailing, 1},
      {"SET n += map", Kind::MergeMap, 1},
      {"SET n += map failing", Kind::MergeMapFailing, 1},
      {"CREATE with a map", Kind::CreateWithMap, 0},
  };
  auto joined = [](size_t n, auto item) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i == 0 ? "" : ", ") + item(i);
    return out;
  };
  auto label = [](size_t i) { return "n:L" + std::to_string(i); };
  auto later_label = [](size_t i) { return "n:M" + std::to_string(i); };
  // Keys each of which sorts before those written before it: each would
  // go in at the front of the node's map.
  auto key = [](size_t i) { return "p" + std::to_string(1000000 - i); };
  auto property = [&](size_t i) { return "n." + key(i); };
  auto work = [&](const Case& c, size_t n) -> uint64_t {
    GraphStore store;
    QueryEngine engine;
    auto write = [&](const std::string& text) {
      auto r = engine.execute_script_mut(text, store, "default", {});
      EXPECT_TRUE(r.has_value()) << c.name << ": " << text.substr(0, 80);
    };
    write("CREATE (:City {id: 1, zero: 0})");
    if (c.relationships != 0) {
      write("MATCH (c:City) UNWIND range(1, " + std::to_string(c.relationships) +
            ") AS i CREATE (c)-[:ROAD]->(:Other {i: i})");
    }
    const std::string match = "MATCH (n:City {id: 1}) ";
    const std::string fail = " WITH n SET n.f = 1 / n.zero";
    auto assignments = [&] { return joined(n, [&](size_t i) { return property(i) + " = " + std::to_string(i); }); };
    auto map = [&] { return "{" + joined(n, [&](size_t i) { return key(i) + ": " + std::to_string(i); }) + "}"; };
    std::string timed;
    switch (c.kind) {
      case Kind::SetLabels: timed = match + "SET " + joined(n, label); break;
      case Kind::SetLabelsFailing: timed = match + "SET " + joined(n, label) + " WITH n SET n.f = 1 / n.zero"; break;
      case Kind::SetKnownLabels:
      case Kind::SetKnownLabelsFailing:
        // The graph meets the labels first on another node, then the node
        // gets as many labels ranked after them: each label set goes in
        // before those.
        write("CREATE (:Known)");
        write("MATCH (n:Known) SET " + joined(n, label));
        write(match + "SET " + joined(n, later_label));
        timed = match + "SET " + joined(n, label) + (c.kind == Kind::SetKnownLabelsFailing ? fail : "");
        break;
      case Kind::RemoveLabels:
        write(match + "SET " + joined(n, label));
        timed = match + "REMOVE " + joined(n, label);
        break;
      case Kind::RemoveLabelsFailing:
        write(match + "SET " + joined(n, label));
        timed = match + "REMOVE " + joined(n, label) + fail;
        break;
      case Kind::RemoveEveryOtherLabel:
        write(match + "SET " + joined(n, label));
        timed = match + "REMOVE " + joined(n / 2, [&](size_t i) { return label(2 * i); });
        break;
      case Kind::RemoveProperties:
        write(match + "SET " + assignments());
        timed = match + "REMOVE " + joined(n, property);
        break;
      case Kind::RemovePropertiesFailing:
        write(match + "SET " + assignments());
        timed = match + "REMOVE " + joined(n, property) + fail;
        break;
      case Kind::SetProperties: timed = match + "SET " + assignments(); break;
      case Kind::SetPropertiesFailing: timed = match + "SET " + assignments() + fail; break;
      case Kind::MergeMap: timed = match + "SET n += " + map(); break;
      case Kind::MergeMapFailing: timed = match + "SET n += " + map() + fail; break;
      case Kind::CreateWithMap: timed = "CREATE (:Made " + map() + ")"; break;
    }
    auto steps = [&] { return store.catalog().count_steps() + node_property_moves() + node_label_moves(); };
    const uint64_t before = steps();
    auto done = engine.execute_script_mut(timed, store, "default", {});
    const uint64_t spent = steps() - before;
    const bool fails = c.kind == Kind::SetLabelsFailing || c.kind == Kind::SetKnownLabelsFailing ||
                       c.kind == Kind::RemoveLabelsFailing ||
                       c.kind == Kind::RemovePropertiesFailing || c.kind == Kind::SetPropertiesFailing ||
                       c.kind == Kind::MergeMapFailing;
    EXPECT_EQ(done.has_value(), !fails) << c.name;
    const Node* city = nullptr;
    const Node* made = nullptr;
    store.for_each_node([&](const Node& node) {
      if (node.has_label("City")) city = &node;
      if (node.has_label("Made")) made = &node;
    });
    EXPECT_NE(city, nullptr) << c.name;
    if (city != nullptr) {
      // The node's labels, every one in its place (the graph's order): all
      // n after SET or after a REMOVE taken back, the n labels ranked
      // after them too where the node had those, the odd ones after REMOVE
      // of the even, and the node's labels before a SET taken back.
      std::vector<std::string> labels = {"City"};
      for (size_t i = 0; i < n; ++i) {
        const bool kept = c.kind == Kind::SetLabels || c.kind == Kind::SetKnownLabels ||
                          c.kind == Kind::RemoveLabelsFailing || (c.kind == Kind::RemoveEveryOtherLabel && i % 2 == 1);
        if (kept) labels.push_back("L" + std::to_string(i));
      }
      for (size_t i = 0; i < n; ++i) {
        if (c.kind == Kind::SetKnownLabels || c.kind == Kind::SetKnownLabelsFailing) {
          labels.push_back("M" + std::to_string(i));
        }
      }
      EXPECT_TRUE(std::equal(city->labels().begin(), city->labels().end(), labels.begin(), labels.end())) << c.name;
      const bool with_properties = c.kind == Kind::RemovePropertiesFailing || c.kind == Kind::SetProperties ||
                                   c.kind == Kind::MergeMap;
      // Every property as it should be, each found by its key.
      std::map<std::string, PropertyValue> expected = {{"id", PropertyValue(int64_t{1})},
                                                       {"zero", PropertyValue(int64_t{0})}};
      for (size_t i = 0; with_properties && i < n; ++i) {
        expected[key(i)] = PropertyValue(static_cast<int64_t>(i));
      }
      EXPECT_EQ(city->properties().size(), expected.size()) << c.name;
      size_t found = 0;
      for (const auto& [key, value] : expected) found += city->get_property(key) != nullptr && *city->get_property(key) == value;
      EXPECT_EQ(found, expected.size()) << c.name;
    }
    if (c.kind == Kind::CreateWithMap) {
      EXPECT_TRUE(made != nullptr && made->properties().size() == n) << c.name;
    }
    EXPECT_EQ(testing::store_problems(store), std::vector<std::string>{}) << c.name;
    EXPECT_EQ(testing::catalog_triple_problems(store), std::vector<std::string>{}) << c.name;
    return spent;
  };
  // Four times the items: about four times the work (up to twice that, as
  // the hash tables' probes vary with their fill), sixteen times if each
  // item cost work in proportion to the items before it.
#if defined(__SANITIZE_ADDRESS__)
  constexpr size_t kItems = 1500;
#else
  constexpr size_t kItems = 5000;
#endif
  for (const Case& c : cases) {
    const uint64_t small = work(c, kItems);
    const uint64_t large = work(c, 4 * kItems);
    EXPECT_LE(large, small * 8 + 64) << c.name << ": " << small << " steps for " << kItems << " items, " << large
                                     << " for " << 4 * kItems;
  }
}

}  // namespace
}  // namespace kestravel
