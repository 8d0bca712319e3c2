// Chains of operators longer than the thread's stack allows to walk: a pull
// is refused with the stack's text, and the chain is freed without
// recursion, on a thread of any stack size.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "graph/store.h"
#include "query/engine/plan_text.h"
#include "query/operators/scans.h"
#include "query/operators/sort_limit.h"

#include "../../shared/thread_stack.h"

namespace kestravel::testing {
namespace {

// A row source under `length` LIMIT operators.
OperatorPtr chain(size_t length) {
  OperatorPtr op = std::make_unique<SingleRowOperator>();
  for (size_t i = 0; i < length; ++i) op = std::make_unique<LimitOperator>(5, std::move(op));
  return op;
}

TEST(DeepChain, APullPastTheStackIsRefusedAndTheChainFreed) {
  GraphStore store;
  for (size_t kb : {256u, 1024u}) {
    std::string error;
    size_t rows = 0;
    ASSERT_TRUE(run_on_stack(kb * 1024, [&] {
      OperatorPtr root = chain(200000);
      auto batch = root->next_batch(store, 16);
      if (!batch) error = batch.error().to_string();
      root.reset();  // 200,000 operators freed here, on this thread
      // The valid neighbour: a short chain gives its row.
      OperatorPtr short_root = chain(20);
      auto row = short_root->next_batch(store, 16);
      if (row && *row) rows = (*row)->rows.size();
    })) << kb;
    EXPECT_NE(error.find("Statement nested too deeply for this thread's stack (the chain of operators went too deep"),
              std::string::npos)
        << kb << ": " << error;
    EXPECT_EQ(rows, 1u) << kb;
  }
}

TEST(DeepChain, ItsDescriptionIsRefusedToo) {
  GraphStore store;
  std::string error;
  std::string shallow;
  ASSERT_TRUE(run_on_stack(256 * 1024, [&] {
    OperatorPtr root = chain(200000);
    auto text = render_plan(root->describe());
    if (!text) error = text.error().to_string();
    auto ok = render_plan(chain(3)->describe());
    if (ok) shallow = *ok;
  }));
  EXPECT_NE(error.find("Statement nested too deeply for this thread's stack (the plan's description was "),
            std::string::npos)
      << error;
  EXPECT_EQ(shallow.rfind("Limit", 0), 0u) << shallow;
}

}  // namespace
}  // namespace kestravel::testing
