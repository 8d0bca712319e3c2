// The read path handing rows to a RowSink as they are made gives the rows
// and columns that the same statements give without one.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/operators/operator.h"

namespace kestravel {
namespace {

// Each row as the debug texts of the columns' values, in column order.
using Rows = std::vector<std::vector<std::string>>;

// A column the record does not hold comes back from get as a null pointer and is written as a
// marker, so each row keeps one text per column and two rows can be compared place by place.
std::vector<std::string> row_texts(const Record& row, const std::vector<std::string>& columns) {
  std::vector<std::string> texts;
  for (const std::string& column : columns) {
    const Value* value = row.get(column);
    texts.push_back(value != nullptr ? value->fmt_debug() : "<unbound>");
  }
  return texts;
}

// Keeps the rows of the latest statement only: begin empties rows and takes the new columns, while
// the two counters go on across the statements of a script. Begin must come before add_rows, which
// reads the columns it stored.
class CollectingSink final : public RowSink {
 public:
  void begin(const std::vector<std::string>& columns) override {
    ++statements;
    columns_ = columns;
    rows.clear();
  }
  // The span only views the batch, so the rows are turned into texts here instead of being kept by
  // reference.
  void add_rows(std::span<const Record> batch) override {
    ++batches;
    for (const Record& row : batch) rows.push_back(row_texts(row, columns_));
  }
  const std::vector<std::string>& columns() const { return columns_; }

  int statements = 0;
  int batches = 0;
  Rows rows;

 private:
  std::vector<std::string> columns_;
};

class RowSinkTest : public ::testing::Test {
 protected:
  // Rows i = 1 to 2500 are enough for more than one batch. As 2500 = 3 * 833 + 1, the group g = 1
  // has 834 nodes and the groups 0 and 2 have 833 each.
  void SetUp() override {
    auto made = engine_.execute_mut(
        "UNWIND range(1, 2500) AS i CREATE (:N {i: i, g: i % 3})", store_, "default");
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
  }
  QueryEngine engine_;
  GraphStore store_;
};

TEST_F(RowSinkTest, StreamedRowsAreTheRowsOfTheResult) {
  const char* scripts[] = {
      "MATCH (n:N) RETURN n.i AS i, id(n) AS id",             // several batches
      "MATCH (n:N) RETURN n.i ORDER BY n.i DESC LIMIT 5",
      "MATCH (n:N) RETURN n.g AS g, count(*) AS c ORDER BY g",
      "MATCH (n:N) WHERE n.i < 0 RETURN n.i",                  // no rows
      "MATCH (n:N) WHERE n.i < 3 RETURN n.i AS x UNION MATCH (n:N) WHERE n.i < 5 RETURN n.i AS x",
      "MATCH (n:N) WHERE n.i < 3 RETURN n.i AS x UNION ALL RETURN 1 AS x",
      "EXPLAIN MATCH (n:N) RETURN n",
      "RETURN 1 AS a; MATCH (n:N) WHERE n.i = 7 RETURN n.i AS b, n",  // the last statement's
      "",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    auto whole = engine_.execute_script(script, store_, {});
    ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
    Rows expected;
    for (const Record& row : whole->rows) expected.push_back(row_texts(row, whole->columns));

    CollectingSink sink;
    auto streamed = engine_.execute_script(script, store_, {}, &sink);
    ASSERT_TRUE(streamed.has_value()) << streamed.error().to_string();
    // With a sink the rows go there alone; the returned result still carries the columns, which
    // must match those that begin received.
    EXPECT_TRUE(streamed->rows.empty());
    EXPECT_EQ(streamed->columns, whole->columns);
    EXPECT_EQ(sink.columns(), whole->columns);
    EXPECT_EQ(sink.rows, expected);
  }
}

TEST_F(RowSinkTest, EveryStatementBeginsAndLargeResultsComeInBatches) {
  CollectingSink sink;
  auto r = engine_.execute_script("RETURN 1 AS a; MATCH (n:N) RETURN n.i AS i", store_, {}, &sink);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(sink.statements, 2);
  // The count is 2500 and not 2501 because the second begin cleared the row of the first
  // statement. For a BATCH_SIZE of 1,024 the bound below is 1 + 3523 / 1024 = 4 batches.
  EXPECT_EQ(sink.rows.size(), 2500u);
  // The first statement's one batch, then the scan's batches as pulled.
  EXPECT_GE(sink.batches, 1 + static_cast<int>((2500 + BATCH_SIZE - 1) / BATCH_SIZE));
}

TEST_F(RowSinkTest, ProfileHandsOverItsOneRow) {
  CollectingSink sink;
  auto r = engine_.execute_script("PROFILE MATCH (n:N) RETURN n", store_, {}, &sink);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(sink.columns(), r->columns);
  EXPECT_EQ(sink.rows.size(), 1u);
}

TEST_F(RowSinkTest, ErrorsAreTheErrorsWithoutASink) {
  const char* scripts[] = {
      "MATCH (n:N) RETURN n.i / (n.i - 2000) AS x",  // fails in the third batch
      "CREATE (n)",
      "RETURN (",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    auto whole = engine_.execute_script(script, store_, {});
    ASSERT_FALSE(whole.has_value());
    // Only the error is compared: the sink may have received rows before a later batch failed.
    CollectingSink sink;
    auto streamed = engine_.execute_script(script, store_, {}, &sink);
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(streamed.error().to_string(), whole.error().to_string());
  }
}

}  // namespace
}  // namespace kestravel
