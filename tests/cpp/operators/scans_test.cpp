// The leaf scans: the examples of their behaviour, and NodeScan and
// IndexScan checked against a brute-force reading of random stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "graph/store.h"
#include "index/manager.h"
#include "query/eval/evaluator.h"
#include "query/operators/apply.h"
#include "query/operators/scans.h"
#include "scripted_operator.h"
#include "vector/manager.h"

namespace kestravel::testing {
namespace {

// Runs the leaf operators over small stores and compares their rows with answers worked out by
// hand, and for node and index scans also with a slow reading of random stores. The helpers reduce
// rows to node ids, kept as a list where order counts and as a set or multiset where it does not.
// What reset() means is checked for the scans one by one: node and index scans see a store changed
// since, while a vector search without an argument row keeps its first results.
std::vector<uint64_t> ids_of(const std::vector<Record>& rows, std::string_view name) {
  std::vector<uint64_t> out;
  for (const Record& row : rows) out.push_back(node_of(row, name));
  return out;
}

// Slots follow the order of the names, so the first name takes slot 0.
std::shared_ptr<const SlotLayout> layout_of(std::initializer_list<const char*> names) {
  auto layout = std::make_shared<SlotLayout>();
  for (const char* name : names) layout->add(name);
  return layout;
}

// An error is not an end: the outer result must have succeeded and the inner optional must be
// empty. The second overload asks the same of a batch.
bool is_end(const RowResult& r) { return r.has_value() && !r->has_value(); }
bool is_end(const BatchResult& r) { return r.has_value() && !r->has_value(); }

TEST(NodeScan, EmptyStoreEndsAtOnce) {
  GraphStore store;
  // An empty label list asks for nodes of all labels, so the end here comes from the store having
  // none.
  NodeScanOperator scan("n", {});
  EXPECT_TRUE(is_end(scan.next(store)));
  EXPECT_TRUE(is_end(scan.next_batch(store, BATCH_SIZE)));
}

TEST(NodeScan, SeveralLabelsIntersectInAscendingOrder) {
  GraphStore store;
  // Ids run from 1 to 7. The labels are then added out of order, so an ascending answer must come
  // from the scan. A is on 3, 4, 5, 7 and B on 3, 5, 7, which leaves 3, 5, 7.
  for (int i = 0; i < 7; ++i) store.create_node("X");
  for (uint64_t id : {7, 3, 5, 4}) ASSERT_TRUE(store.add_label("default", NodeId{id}, Label("A")));
  for (uint64_t id : {5, 7, 3}) ASSERT_TRUE(store.add_label("default", NodeId{id}, Label("B")));
  // A null layout makes rows that hold n by name, the other makes rows with a slot for it. Both
  // must give the same nodes.
  for (auto layout : {std::shared_ptr<const SlotLayout>(), layout_of({"n"})}) {
    NodeScanOperator scan("n", {"A", "B"}, layout);
    EXPECT_EQ(ids_of(drain_rows(scan, store), "n"), (std::vector<uint64_t>{3, 5, 7}));
    // One label that no node carries empties the whole intersection.
    NodeScanOperator none("n", {"A", "Missing"}, layout);
    EXPECT_TRUE(drain_rows(none, store).empty());
  }
}

TEST(NodeScan, BatchesTakeTheNextCandidatesAndNameTheVariable) {
  GraphStore store;
  for (int i = 0; i < 5; ++i) store.create_node("A");
  // This node gets id 6 and must stay out of the scan for A.
  store.create_node("B");
  NodeScanOperator scan("n", {"A"}, layout_of({"n"}));
  std::vector<size_t> sizes;
  // A multiset ignores the order, which is not fixed for a single label, but still shows a node
  // that comes twice.
  std::multiset<uint64_t> seen;
  while (true) {
    auto batch = scan.next_batch(store, 2);
    ASSERT_TRUE(batch.has_value());
    if (!batch->has_value()) break;
    EXPECT_EQ((*batch)->columns, std::vector<std::string>{"n"});
    sizes.push_back((*batch)->rows.size());
    for (uint64_t id : ids_of((*batch)->rows, "n")) seen.insert(id);
  }
  // Five candidates by 2: the last batch is short and is still handed out before the end.
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 1}));
  EXPECT_EQ(seen, (std::multiset<uint64_t>{1, 2, 3, 4, 5}));
  // The row pull and the batch pull share one position, so the end reached by batches holds for
  // next() too.
  EXPECT_TRUE(is_end(scan.next(store)));
  // reset() starts over on the same candidates while the store is
  // unchanged; a run on a store changed since sees what changed (a plan run
  // once per row of a MERGE sees what the rows before created).
  scan.reset();
  auto again = ids_of(drain_rows(scan, store), "n");
  EXPECT_EQ(std::multiset<uint64_t>(again.begin(), again.end()), seen);
  // The new node is created before the reset, so the run that follows must drop the candidates it
  // had collected and gather them again.
  const NodeId created = store.create_node("A");
  scan.reset();
  auto changed = ids_of(drain_rows(scan, store), "n");
  seen.insert(created.value);
  EXPECT_EQ(std::multiset<uint64_t>(changed.begin(), changed.end()), seen);
}

TEST(NodeScan, Describes) {
  EXPECT_EQ(NodeScanOperator("n", {}).describe(), (PlanDescription{"NodeScan", "var=n, all labels", {}}));
  // A label that is not a plain name is shown in backticks, with its quote and backslash left as
  // they are.
  EXPECT_EQ(NodeScanOperator("n", {"A", "B\"c\\"}).describe().details, R"(var=n, labels=[A, `B"c\`])");
}

TEST(SingleRow, OneEmptyRowThenTheEnd) {
  GraphStore store;
  SingleRowOperator single;
  auto batch = single.next_batch(store, BATCH_SIZE);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  ASSERT_EQ((*batch)->rows.size(), 1u);
  // A row with no values is still a row. Plans that start from nothing get one row to work on,
  // which must not be taken for the end.
  EXPECT_TRUE((*batch)->rows[0].empty());
  EXPECT_TRUE(is_end(single.next_batch(store, BATCH_SIZE)));
  EXPECT_TRUE(is_end(single.next(store)));
  single.reset();
  // After reset() the write pull gives the row again, and asking for 7 still gives one.
  auto row = single.next_batch_mut(store, "default", 7);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->rows.size(), 1u);
  EXPECT_EQ(single.describe(), (PlanDescription{"SingleRow", "", {}}));
}

// A store with an index on (P, v) holding these values, one node each.
struct IndexedStore {
  GraphStore store;
  std::vector<NodeId> ids;
  // The index must exist before the values are set, since setting a property is what fills it
  // here. In a new store, ids[0] is node 1, ids[1] is node 2, and so on.
  explicit IndexedStore(std::vector<PropertyValue> values) {
    store.property_indexes()->create_index("P", "v");
    for (PropertyValue& value : values) {
      NodeId id = store.create_node("P");
      EXPECT_TRUE(store.set_node_property("default", id, "v", std::move(value)));
      ids.push_back(id);
    }
  }
};

std::set<uint64_t> index_scan(const GraphStore& store, uint8_t code, PropertyValue value,
                              std::string label = "P") {
  IndexScanOperator scan("n", std::move(label), "v", code, std::move(value), layout_of({"n"}));
  // Batches of 2 make longer answers cross a batch border.
  auto rows = drain_batches(scan, store, 2).rows;
  auto ids = ids_of(rows, "n");
  std::set<uint64_t> out(ids.begin(), ids.end());
  // The set would hide a node returned twice, so its size is compared with the list's.
  EXPECT_EQ(out.size(), ids.size()) << "a node found twice";
  return out;
}

TEST(IndexScan, FindsWhatTheComparisonAccepts) {
  // Nodes 1 .. 7.
  IndexedStore s({PropertyValue(int64_t{30}), PropertyValue(30.0), PropertyValue(int64_t{31}),
                  PropertyValue("30"), PropertyValue(true), PropertyValue(29.5), PropertyValue(int64_t{-4})});
  struct Case {
    // The codes as the cases use them: 0 is =, 1 is <>, 2 is <, 3 is <=, 4 is > and 5 is >=. Code
    // 9 lies outside these and must find nothing, as must a comparison with null.
    uint8_t code;
    PropertyValue value;
    std::set<uint64_t> ids;
  };
  for (const Case& c : std::vector<Case>{
           {0, PropertyValue(int64_t{30}), {1, 2}},  // 30 = 30.0, as the filter says
           {0, PropertyValue("30"), {4}},
           // Ordering comparisons rank kinds: a Boolean is below every
           // number, a String above.
           {2, PropertyValue(int64_t{30}), {5, 6, 7}},
           {3, PropertyValue(int64_t{30}), {1, 2, 5, 6, 7}},
           {4, PropertyValue(int64_t{30}), {3, 4}},
           {5, PropertyValue(30.0), {1, 2, 3, 4}},
           {0, PropertyValue("TRUE"), {5}},  // "=" meets a Boolean by its text
           {1, PropertyValue(int64_t{30}), {}},  // "<>" finds nothing
           {9, PropertyValue(int64_t{30}), {}},
           {4, PropertyValue(), {}},
       }) {
    // The code is a uint8_t, which a stream would print as a character, so it is turned into an
    // int for the message.
    EXPECT_EQ(index_scan(s.store, c.code, c.value), c.ids) << int(c.code) << " " << c.value.fmt_debug();
  }
  // Without an index nothing is found.
  EXPECT_TRUE(index_scan(s.store, 0, PropertyValue(int64_t{30}), "Q").empty());
}

TEST(IndexScan, SkipsDeletedNodes) {
  IndexedStore s({PropertyValue(int64_t{1}), PropertyValue(int64_t{1}), PropertyValue(int64_t{1})});
  IndexScanOperator scan("n", "P", "v", 0, PropertyValue(int64_t{1}));
  // This pull makes the scan collect all three nodes before two of them are deleted. The run after
  // reset() must leave those two out, whatever it had collected.
  ASSERT_TRUE(scan.next(s.store).has_value());  // candidates collected
  ASSERT_TRUE(s.store.delete_node("default", s.ids[1]));
  ASSERT_TRUE(s.store.delete_node("default", s.ids[2]));
  scan.reset();
  auto rows = drain_rows(scan, s.store);
  EXPECT_EQ(ids_of(rows, "n"), std::vector<uint64_t>{s.ids[0].value});
}

// A run after reset() on a store changed since finds what was added.
TEST(IndexScan, ARunOnAChangedStoreCollectsAgain) {
  IndexedStore s({PropertyValue(int64_t{1}), PropertyValue(int64_t{2})});
  IndexScanOperator scan("n", "P", "v", 0, PropertyValue(int64_t{1}));
  EXPECT_EQ(ids_of(drain_rows(scan, s.store), "n"), std::vector<uint64_t>{s.ids[0].value});
  // The second node's value goes from 2 to 1, so the index entry must move with it for the next
  // run to find both nodes.
  ASSERT_TRUE(s.store.set_node_property("default", s.ids[1], "v", PropertyValue(int64_t{1})));
  scan.reset();
  auto rows = ids_of(drain_rows(scan, s.store), "n");
  EXPECT_EQ(std::set<uint64_t>(rows.begin(), rows.end()), (std::set<uint64_t>{s.ids[0].value, s.ids[1].value}));
}

TEST(IndexScan, Describes) {
  EXPECT_EQ(IndexScanOperator("n", "P", "age", 4, PropertyValue(int64_t{30})).describe(),
            (PlanDescription{"IndexScan", "var=n, P.age > Integer(30)", {}}));
  // Code 1 has no sign in an index scan's description, so a question mark stands in its place.
  EXPECT_EQ(IndexScanOperator("n", "P", "name", 1, PropertyValue("x")).describe().details,
            "var=n, P.name ? String(\"x\")");
}

// Random stores: NodeScan against the labels read node by node, IndexScan
// against the filter `n:P AND n.v <op> value` evaluated node by node.
TEST(ScansAgainstBruteForce, RandomStores) {
  // A fixed seed gives the same stores on each run, so a failing round can be repeated.
  std::mt19937_64 rng(20261214);
  const std::vector<std::string> labels = {"A", "B", "C", "P"};
  auto random_value = [&]() -> PropertyValue {
    const char* texts[] = {"a", "b", "true", "TRUE", "False", ""};
    // The ranges are small so that values often meet. Integers run from -3 to 3 and doubles from
    // -3.0 to 3.0 in halves, so 2 and 2.0 both turn up. The texts include spellings of Booleans,
    // and NaN, dates, arrays and null test kinds that compare in their own ways.
    switch (rng() % 9) {
      case 0: return PropertyValue(static_cast<int64_t>(rng() % 7) - 3);
      case 1: return PropertyValue(static_cast<double>(static_cast<int64_t>(rng() % 13) - 6) / 2.0);
      case 2: return PropertyValue(texts[rng() % 6]);
      case 3: return PropertyValue(rng() % 2 == 0);
      case 4: return PropertyValue(std::nan(""));
      case 5: return PropertyValue(DateTime{static_cast<int64_t>(rng() % 7) - 3});
      case 6: return PropertyValue(PropertyValue::Array{PropertyValue(static_cast<int64_t>(rng() % 3))});
      case 7: return PropertyValue(static_cast<int64_t>(rng() % 3));
      default: return PropertyValue();
    }
  };
  for (int round = 0; round < 40; ++round) {
    GraphStore store;
    // Even rounds have the index from the start and keep it current through the changes. Odd
    // rounds create it at the end, so both ways of filling it are compared with the filter.
    if (round % 2 == 0) store.property_indexes()->create_index("P", "v");
    std::vector<NodeId> live;
    for (int op = 0; op < 120; ++op) {
      uint64_t pick = rng() % 10;
      // Of ten picks, five create a node, two add a label, two set v and one deletes. An empty
      // list forces a create, which also keeps the modulo below from dividing by zero.
      if (pick < 5 || live.empty()) {
        live.push_back(store.create_node(labels[rng() % labels.size()]));
      } else if (pick < 7) {
        NodeId id = live[rng() % live.size()];
        ASSERT_TRUE(store.add_label("default", id, Label(labels[rng() % labels.size()])));
      } else if (pick < 9) {
        NodeId id = live[rng() % live.size()];
        (void)store.set_node_property("default", id, "v", random_value());
      } else {
        size_t at = rng() % live.size();
        ASSERT_TRUE(store.delete_node("default", live[at]));
        // The list must match the store's nodes, because the expected answer for IndexScan is read
        // from it.
        live.erase(live.begin() + static_cast<ptrdiff_t>(at));
      }
    }
    if (round % 2 == 1) {
      // An index created after the nodes, filled by hand as its owner does.
      store.property_indexes()->create_index("P", "v");
      store.for_each_node([&](const Node& node) {
        // Insert takes the label and property as given, so nodes without P have to be left out
        // here.
        if (!node.has_label(Label("P"))) return;
        if (const PropertyValue* v = node.get_property("v")) store.property_indexes()->insert("P", "v", *v, node.id);
      });
    }
    // NodeScan over every label list of up to two labels.
    for (size_t a = 0; a <= labels.size(); ++a) {
      // An index equal to labels.size() stands for no label. With four labels, a = 4 and b = 4 ask
      // for all nodes, a = 1 and b = 4 ask for B alone, and a = 1 and b = 2 ask for B and C
      // together.
      for (size_t b = a; b <= labels.size(); ++b) {
        std::vector<std::string> wanted;
        if (a < labels.size()) wanted.push_back(labels[a]);
        if (b < labels.size() && b != a) wanted.push_back(labels[b]);
        std::multiset<uint64_t> expected;
        store.for_each_node([&](const Node& node) {
          for (const std::string& l : wanted) {
            // The return leaves the lambda for this node, so a node counts when it carries all the
            // wanted labels.
            if (!node.has_label(Label(l))) return;
          }
          expected.insert(node.id.value);
        });
        // Here n sits in slot 1 behind m, so a scan that wrote to slot 0 would be caught. Every
        // third round uses no layout.
        NodeScanOperator scan("n", wanted, round % 3 == 0 ? nullptr : layout_of({"m", "n"}));
        auto got = ids_of(drain_batches(scan, store, 1 + rng() % 5).rows, "n");
        EXPECT_EQ(std::multiset<uint64_t>(got.begin(), got.end()), expected);
        // Ascending order is expected for no label and for two labels. A single label's nodes may
        // come in another order.
        if (wanted.size() != 1) {
          EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        }
      }
    }
    // IndexScan against the filter.
    for (uint8_t code : {0, 2, 3, 4, 5}) {
      for (int k = 0; k < 6; ++k) {
        PropertyValue value = random_value();
        // The filter goes through the evaluator, not the index, so the two answers are reached
        // separately. The cast relies on the scan's codes being the values of BinaryOperator.
        Expression filter = Expression::binary(
            Expression::call("$hasLabel", {Expression::variable("n"), Expression::literal("P")}),
            BinaryOperator::And,
            Expression::binary(Expression::property("n", "v"), static_cast<BinaryOperator>(code),
                               Expression::literal(value)));
        std::set<uint64_t> expected;
        for (NodeId id : live) {
          Record row;
          row.insert("n", Value::node_ref(id));
          auto kept = evaluate_predicate(filter, row, store);
          // An evaluation error fails the test here, so it cannot pass for a node that does not
          // match.
          ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
          if (*kept) expected.insert(id.value);
        }
        EXPECT_EQ(index_scan(store, code, value), expected) << int(code) << " " << value.fmt_debug();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// VectorSearch

struct VectorStore {
  GraphStore store;
  // The index takes vectors of three numbers and is made before any node, so that setting emb
  // later puts the vector into it.
  explicit VectorStore(DistanceMetric metric = DistanceMetric::Cosine) {
    EXPECT_TRUE(store.vector_indexes()->create_index("Doc", "emb", 3, metric));
  }
  NodeId add(std::vector<float> v, const char* label = "Doc") {
    NodeId id = store.create_node(label);
    // EXPECT is used because ASSERT returns without a value, which a function that returns an id
    // does not allow.
    EXPECT_TRUE(store.set_node_property("default", id, "emb", PropertyValue(std::move(v))));
    return id;
  }
};

// Builds a search with a fixed query vector. Tests that take the query from an expression pass an
// empty vector and set query_expression afterwards.
VectorSearchOperator::Spec search_spec(std::vector<float> query, int64_t k) {
  VectorSearchOperator::Spec spec;
  spec.variable = "d";
  spec.label = "Doc";
  spec.property = "emb";
  spec.query_vector = std::move(query);
  spec.k = k;
  spec.score_variable = "s";
  return spec;
}

// Needs a row whose s is bound to a float, so it fits searches that name a score variable.
double score_of(const Record& row) { return row.get("s")->as_property().as_float(); }

TEST(VectorSearch, BestScoreFirstAndClampedScores) {
  VectorStore v;
  NodeId same = v.add({1, 0, 0});
  NodeId opposite = v.add({-1, 0, 0});
  // k is 3 but the index holds two vectors, so two rows come back and the count is not filled up.
  VectorSearchOperator search(search_spec({1, 0, 0}, 3), layout_of({"d", "s"}));
  auto rows = drain_rows(search, v.store);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(node_of(rows[0], "d"), same.value);
  EXPECT_NEAR(score_of(rows[0]), 1.0, 1e-6);
  EXPECT_EQ(node_of(rows[1], "d"), opposite.value);
  // The cosine is -1, so the distance is 1 - (-1) = 2, and the score must be exactly 0 and not
  // below it.
  EXPECT_EQ(score_of(rows[1]), 0.0);  // distance 2
  // reset() replays the results.
  search.reset();
  EXPECT_EQ(drain_rows(search, v.store).size(), 2u);

  // A negative distance (1 - dot with dot > 1) scores 1.
  VectorStore ip(DistanceMetric::InnerProduct);
  // The dot product with (1, 1, 0) is 2 + 2 = 4, so the distance is 1 - 4 = -3. The score is held
  // at 1.
  ip.add({2, 2, 0});
  VectorSearchOperator inner(search_spec({1, 1, 0}, 1));
  auto one = drain_rows(inner, ip.store);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(score_of(one[0]), 1.0);
}

TEST(VectorSearch, RefusesKBelowOneAndReportsIndexErrors) {
  VectorStore v;
  v.add({1, 0, 0});
  for (int64_t k : {0, -2}) {
    VectorSearchOperator search(search_spec({1, 0, 0}, k));
    // The operator is built without complaint, and a k below one is refused at the first pull.
    auto row = search.next(v.store);
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error(), ExecutionError::runtime("Vector search needs k of at least 1, got " + std::to_string(k)));
  }
  VectorSearchOperator wrong(search_spec({1, 0}, 2));
  auto row = wrong.next(v.store);
  ASSERT_FALSE(row.has_value());
  // The index's own error comes through as a graph error, while the refusals made by the search
  // are runtime errors.
  EXPECT_EQ(row.error().to_string(), "Graph error: Dimension mismatch: expected 3, got 2");
  // No index: refused, naming the pair.
  auto spec = search_spec({1, 0, 0}, 2);
  spec.label = "Other";
  VectorSearchOperator none(std::move(spec));
  auto refused = none.next(v.store);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Runtime error: No vector index on :Other(emb)");
}

TEST(VectorSearch, SkipsDeletedAndStaleNodes) {
  VectorStore v;
  NodeId kept = v.add({1, 0, 0});
  NodeId gone = v.add({1, 0.1f, 0});
  // A vector added for a node that does not carry the label.
  NodeId stranger = v.store.create_node("Other");
  // The vector goes straight into the index under Doc, while its node is labelled Other. A hit
  // must therefore be checked against the node itself.
  ASSERT_TRUE(v.store.vector_indexes()->add_vector("Doc", "emb", stranger, std::vector<float>{1, 0.05f, 0}));
  ASSERT_TRUE(v.store.delete_node("default", gone));
  // k is 5 and three vectors were added, so the limit cuts nothing off. The two others are missing
  // because the search drops them.
  VectorSearchOperator search(search_spec({1, 0, 0}, 5));
  EXPECT_EQ(ids_of(drain_rows(search, v.store), "d"), std::vector<uint64_t>{kept.value});
}

TEST(VectorSearch, QueryFromTheArgumentRow) {
  VectorStore v;
  NodeId a = v.add({1, 0, 2.5f});
  // This vector is at right angles to the one above. With k at 1, a query close to a must return
  // a, and a query read wrongly could return this one.
  v.add({0, 1, 0});
  struct Case {
    Expression expression;
    Record row;
    // The rows' count (0 or 1), or the error's text.
    std::string outcome;
  };
  const std::string refused = "Runtime error: SEARCH query vector must be a vector or a list of numbers, got ";
  std::vector<Case> cases;
  // An Array literal with a non-number: searched as (1.0, 0.0, 2.5).
  cases.push_back({Expression::literal(PropertyValue(PropertyValue::Array{
                       PropertyValue(int64_t{1}), PropertyValue("x"), PropertyValue(2.5)})),
                   row_of({}), "1"});
  cases.push_back({Expression::variable("q"), row_of({{"q", Value::of(PropertyValue::Vector{1, 0, 2.5f})}}), "1"});
  // The row holds just a reference to the node, so its emb has to be read from the store.
  cases.push_back({Expression::property("n", "emb"), row_of({{"n", Value::node_ref(a)}}), "1"});
  // A null finds nothing.
  cases.push_back({Expression::variable("q"), row_of({{"q", Value::property(PropertyValue())}}), "0"});
  cases.push_back({Expression::literal(PropertyValue("text")), row_of({}), refused + "'text'"});
  cases.push_back({Expression::variable("q"), row_of({{"q", Value::node_ref(a)}}), refused + "a node"});
  // A name missing from the row is an error, unlike a name bound to null, which gives an empty
  // result.
  cases.push_back({Expression::variable("unbound"), row_of({}), "Variable not found: unbound"});
  for (Case& c : cases) {
    auto spec = search_spec({}, 1);
    spec.query_expression = c.expression;
    auto argument = std::make_shared<ArgumentRow>(ArgumentRow{c.row});
    spec.argument = argument;
    VectorSearchOperator search(std::move(spec));
    // The query is worked out at the first pull, so a refusal shows here. That is why this pull is
    // made by hand and the rest are drained.
    auto first = search.next(v.store);
    if (!first) {
      EXPECT_EQ(first.error().to_string(), c.outcome) << expression_eq(c.expression, c.expression);
      continue;
    }
    std::vector<Record> rows;
    // The row already pulled goes in first, otherwise the count compared with the outcome would be
    // one short.
    if (first->has_value()) rows.push_back(std::move(**first));
    for (Record& row : drain_rows(search, v.store)) rows.push_back(std::move(row));
    EXPECT_EQ(std::to_string(rows.size()), c.outcome);
    if (!rows.empty()) {
      EXPECT_EQ(node_of(rows[0], "d"), a.value);
      EXPECT_NEAR(score_of(rows[0]), 1.0, 1e-6);
    }
  }
}

// With an argument row the search runs again after reset(), for the row
// then; without one (a literal or a parameter) it runs once.
TEST(VectorSearch, SearchesAgainAfterResetOnlyForAnArgumentRow) {
  VectorStore v;
  NodeId a = v.add({1, 0, 0});
  NodeId b = v.add({0, 1, 0});
  // The test and the operator share this row, which lets the test put a new query in place between
  // runs.
  auto argument = std::make_shared<ArgumentRow>(ArgumentRow{row_of({{"q", Value::of(PropertyValue::Vector{1, 0, 0})}})});
  auto spec = search_spec({}, 1);
  spec.query_expression = Expression::variable("q");
  spec.argument = argument;
  VectorSearchOperator per_row(std::move(spec));
  EXPECT_EQ(ids_of(drain_rows(per_row, v.store), "d"), std::vector<uint64_t>{a.value});
  // The new row points at b. The operator has to read it afresh after reset(), or it would return
  // a again.
  argument->row = row_of({{"q", Value::of(PropertyValue::Vector{0, 1, 0})}});
  per_row.reset();
  EXPECT_EQ(ids_of(drain_rows(per_row, v.store), "d"), std::vector<uint64_t>{b.value});

  // No argument row is set here, so the query cannot change between runs and the first results can
  // be replayed.
  auto once_spec = search_spec({}, 1);
  once_spec.query_expression = Expression::literal(PropertyValue(PropertyValue::Vector{0, 1, 0}));
  VectorSearchOperator once(std::move(once_spec));
  EXPECT_EQ(ids_of(drain_rows(once, v.store), "d"), std::vector<uint64_t>{b.value});
  // Deleting b separates the two behaviours: a new search would drop b, whereas the replay still
  // returns it.
  ASSERT_TRUE(v.store.delete_node("default", b));
  once.reset();
  // The results kept: the deleted node was found before.
  EXPECT_EQ(ids_of(drain_rows(once, v.store), "d"), std::vector<uint64_t>{b.value});
}

TEST(VectorSearch, Describes) {
  EXPECT_EQ(VectorSearchOperator(search_spec({1, 0, 0}, 5)).describe(),
            (PlanDescription{"VectorSearch", "SEARCH d IN (VECTOR INDEX Doc.emb LIMIT 5) SCORE AS s", {}}));
  auto spec = search_spec({1, 0, 0}, 2);
  // Without a score variable the SCORE AS part is left out. LIMIT shows k in both forms.
  spec.score_variable.reset();
  EXPECT_EQ(VectorSearchOperator(std::move(spec)).describe().details,
            "SEARCH d IN (VECTOR INDEX Doc.emb LIMIT 2)");
}

}  // namespace
}  // namespace kestravel::testing
