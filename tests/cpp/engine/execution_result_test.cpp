// A statement's result holds the layouts of its rows: rows of several plans
// stay readable once the plans are gone, also after the result is moved
// and assigned (debug builds stop when a row outlives its layout).
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "query/engine/execution_result.h"

namespace kestravel {
namespace {

TEST(ExecutionResultTest, HoldsTheLayoutsOfRowsOfSeveralPlans) {
  ExecutionResult result;
  {
    auto first = std::make_shared<SlotLayout>();
    first->add("a");
    auto second = std::make_shared<SlotLayout>();
    second->add("b");
    std::vector<Record> rows;
    for (auto* layout : {&first, &second, &first}) {
      rows.emplace_back(std::shared_ptr<const SlotLayout>(*layout));
      rows.back().set_slot(0, Value::integer(static_cast<int64_t>(rows.size())));
    }
    result.append_rows(std::move(rows));
  }
  EXPECT_EQ(result.layouts.size(), 2u);
  ExecutionResult moved(std::move(result));
  ExecutionResult assigned;
  {
    auto layout = std::make_shared<SlotLayout>();
    layout->add("c");
    std::vector<Record> rows;
    rows.emplace_back(std::shared_ptr<const SlotLayout>(layout));
    assigned.append_rows(std::move(rows));
  }
  // The rows assigned over go before the layout they read.
  assigned = std::move(moved);
  ASSERT_EQ(assigned.rows.size(), 3u);
  EXPECT_EQ(assigned.rows[0].get("a")->as_property().as_integer(), 1);
  EXPECT_EQ(assigned.rows[1].get("b")->as_property().as_integer(), 2);
  EXPECT_EQ(assigned.rows[2].get("a")->as_property().as_integer(), 3);
  ExecutionResult copy = assigned;
  assigned = ExecutionResult();
  EXPECT_EQ(copy.rows[1].get("b")->as_property().as_integer(), 2);
}

}  // namespace
}  // namespace kestravel
