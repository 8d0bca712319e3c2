// Readers that read their input whole on the write path: an index lookup and
// the read-before-write buffer hand all their rows over at once
// (pull_all_mut) exactly as their row pulls give them, with the same errors,
// and no longer once a row was pulled; an unwind reports the rows it holds
// ready.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/store.h"
#include "query/operators/property_lookup.h"
#include "query/operators/unwind.h"
#include "query/operators/write_support.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

constexpr const char* kGraph = "default";

// Persons with ids 0 to 4, two of them with id 2, under an index.
void persons(GraphStore& store) {
  store.property_indexes()->create_index("Person", "id");
  for (int64_t id : {0, 1, 2, 2, 3, 4}) {
    ASSERT_TRUE(store.create_node_with(kGraph, std::vector<Label>{Label("Person")}, {{"id", PropertyValue(id)}}));
  }
}

// Each row as "i n": the probe and the node id it found.
std::vector<std::string> texts(const std::vector<Record>& rows) {
  std::vector<std::string> out;
  for (const Record& row : rows) out.push_back(std::to_string(int_of(row, "i")) + " " + std::to_string(node_of(row, "n")));
  return out;
}

std::unique_ptr<NodeByPropertyOperator> lookup(std::vector<ScriptStep> script) {
  return std::make_unique<NodeByPropertyOperator>(std::make_unique<ScriptedOperator>(std::move(script)), "n",
                                                  "Person", "id", Expression::variable("i"));
}

std::vector<ScriptStep> probes(std::vector<int64_t> ids) {
  std::vector<ScriptStep> script;
  for (int64_t id : ids) script.emplace_back(row_of({{"i", Value::integer(id)}}));
  return script;
}

// The same rows and the same error as row pulls, for inputs where every row
// finds at most one node (the rows kept in place), where one finds two,
// where some find none, and where the input fails part way.
TEST(WholeInput, LookupHandsOverWhatItsRowPullsGive) {
  GraphStore store;
  persons(store);
  std::vector<ScriptStep> failing = probes({4, 1});
  failing.emplace_back(ExecutionError::runtime("input failed"));
  const std::vector<std::vector<ScriptStep>> inputs = {
      probes({4, 0, 3, 1}), probes({1, 2, 0}), probes({7, 3, 9, 0}), probes({}), failing};
  for (const std::vector<ScriptStep>& input : inputs) {
    auto one_by_one = lookup(input);
    Pulled pulled = pull_until_error([&] { return one_by_one->next_mut(store, kGraph); });

    auto whole = lookup(input);
    AllRowsResult all = whole->pull_all_mut(store, kGraph);
    if (pulled.error) {
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error(), *pulled.error);
      continue;
    }
    ASSERT_TRUE(all && all->has_value());
    EXPECT_EQ(texts(**all), texts(pulled.rows));
    // At its end afterwards.
    RowResult after = whole->next_mut(store, kGraph);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_value());
    AllRowsResult again = whole->pull_all_mut(store, kGraph);
    ASSERT_TRUE(again && again->has_value());
    EXPECT_TRUE((*again)->empty());
  }
}

// Once a row was pulled the rest come by pulls only; a read-before-write
// buffer behaves alike, and a reader of its whole input takes the rows of
// either.
TEST(WholeInput, NothingIsHandedOverOnceARowWasPulled) {
  GraphStore store;
  persons(store);
  auto started = lookup(probes({0, 1, 3}));
  RowResult first = started->next_mut(store, kGraph);
  ASSERT_TRUE(first && first->has_value());
  AllRowsResult rest = started->pull_all_mut(store, kGraph);
  ASSERT_TRUE(rest);
  EXPECT_FALSE(rest->has_value());
  EXPECT_EQ(texts(pull_until_error([&] { return started->next_mut(store, kGraph); }).rows).size(), 2u);

  for (bool pull_first : {false, true}) {
    auto input = std::make_unique<ScriptedOperator>(counting_rows("k", 0, 3));
    auto counts = input->counts();
    ReadBeforeWriteOperator buffer(std::move(input));
    std::vector<int64_t> got;
    if (pull_first) {
      RowResult row = buffer.next_mut(store, kGraph);
      ASSERT_TRUE(row && row->has_value());
      got.push_back(int_of(**row, "k"));
    }
    AllRowsResult all = buffer.pull_all_mut(store, kGraph);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->has_value(), !pull_first);
    std::vector<Record> rest_rows;
    if (all->has_value()) rest_rows = std::move(**all);
    ASSERT_TRUE(read_whole_input(buffer, store, kGraph, rest_rows));
    for (const Record& row : rest_rows) got.push_back(int_of(row, "k"));
    EXPECT_EQ(got, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(counts->resets, 0u);
  }

  // read_whole_input takes a lookup's rows whole, and reports its error.
  std::vector<Record> rows;
  auto whole = lookup(probes({3, 0}));
  ASSERT_TRUE(read_whole_input(*whole, store, kGraph, rows));
  EXPECT_EQ(texts(rows).size(), 2u);
  std::vector<ScriptStep> failing = probes({3});
  failing.emplace_back(ExecutionError::runtime("input failed"));
  std::vector<Record> none;
  auto failed = read_whole_input(*lookup(std::move(failing)), store, kGraph, none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ExecutionError::runtime("input failed"));
}

TEST(WholeInput, UnwindReportsTheRowsItHoldsReady) {
  GraphStore store;
  PropertyValue::Array list;
  for (int64_t v : {1, 2, 3, 4}) list.emplace_back(v);
  UnwindOperator unwind(Expression::literal(PropertyValue(std::move(list))), "x",
                        std::make_unique<ScriptedOperator>(counting_rows("k", 0, 2)));
  EXPECT_EQ(unwind.rows_buffered(), 0u);
  std::vector<size_t> ready;
  for (int i = 0; i < 8; ++i) {
    RowResult row = unwind.next_mut(store, kGraph);
    ASSERT_TRUE(row && row->has_value());
    ready.push_back(unwind.rows_buffered());
  }
  EXPECT_EQ(ready, (std::vector<size_t>{3, 2, 1, 0, 3, 2, 1, 0}));
}

}  // namespace
}  // namespace kestravel::testing
