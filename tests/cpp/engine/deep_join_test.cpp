// Trees of joins and applies deeper than the thread's stack allows to walk:
// every pull, reset, description and free of each kind of two-input
// operator goes through the stack guard, so a deep tree is refused with the
// stack's text (or, where the stack holds it, answered) and freed, on a
// thread of any stack size. Statements whose plans are such trees (chains
// of MATCH clauses, of pattern parts, of joins on properties, of OPTIONAL
// MATCH) are refused or answered on 256 KB and 512 KB threads and answered
// on the default stack.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/engine/plan_text.h"
#include "query/operators/apply.h"
#include "query/operators/joins.h"
#include "query/operators/scans.h"

#include "../../shared/thread_stack.h"

namespace kestravel::testing {
namespace {

constexpr std::string_view kStackRefusal = "Statement nested too deeply for this thread's stack";

// One operator of two inputs (or an apply with its inner plan) over `deep`
// and a one-row leaf; `deep_left` puts `deep` on the left (the side a join
// reads first), else on the right.
struct JoinKind {
  const char* name;
  std::function<OperatorPtr(OperatorPtr deep, bool deep_left)> make;
};

OperatorPtr leaf() { return std::make_unique<SingleRowOperator>(); }

const std::vector<JoinKind>& join_kinds() {
  static const std::vector<JoinKind> kinds = {
      {"HashJoin",
       [](OperatorPtr deep, bool deep_left) {
         return deep_left ? std::make_unique<HashJoinOperator>(std::move(deep), leaf(), std::vector<std::string>{})
                          : std::make_unique<HashJoinOperator>(leaf(), std::move(deep), std::vector<std::string>{});
       }},
      {"LeftOuterJoin",
       [](OperatorPtr deep, bool deep_left) {
         OperatorPtr left = deep_left ? std::move(deep) : leaf();
         OperatorPtr right = deep_left ? leaf() : std::move(deep);
         return std::make_unique<LeftOuterJoinOperator>(std::move(left), std::move(right),
                                                        std::vector<std::string>{}, std::vector<std::string>{});
       }},
      {"CartesianProduct",
       [](OperatorPtr deep, bool deep_left) {
         return deep_left ? std::make_unique<CartesianProductOperator>(std::move(deep), leaf())
                          : std::make_unique<CartesianProductOperator>(leaf(), std::move(deep));
       }},
      {"ValueHashJoin",
       [](OperatorPtr deep, bool deep_left) {
         ValueHashJoinOperator::Spec spec;
         spec.left = deep_left ? std::move(deep) : leaf();
         spec.right = deep_left ? leaf() : std::move(deep);
         return std::make_unique<ValueHashJoinOperator>(std::move(spec), nullptr);
       }},
      {"OptionalApply",
       [](OperatorPtr deep, bool deep_left) -> OperatorPtr {
         auto argument = std::make_shared<ArgumentRow>();
         // The inner plan starts from the argument; deep on the right, it
         // is the argument joined with the deep tree.
         OperatorPtr inner = std::make_unique<ArgumentOperator>(argument);
         if (!deep_left) inner = std::make_unique<CartesianProductOperator>(std::move(inner), std::move(deep));
         return std::make_unique<OptionalApplyOperator>(deep_left ? std::move(deep) : leaf(), std::move(inner),
                                                        std::move(argument), std::vector<std::string>{}, nullptr);
       }},
  };
  return kinds;
}

// `length` operators of the kind, each over the one before; the deep tree
// goes down the left inputs, the right ones, or alternates.
enum class Shape { Left, Right, Zigzag };

OperatorPtr tree(const JoinKind& kind, size_t length, Shape shape) {
  OperatorPtr op = leaf();
  for (size_t i = 0; i < length; ++i) {
    const bool deep_left = shape == Shape::Left || (shape == Shape::Zigzag && i % 2 == 0);
    op = kind.make(std::move(op), deep_left);
  }
  return op;
}

// Far deeper than a 1 MB stack walks: every join's pull takes more than 50
// bytes of stack.
constexpr size_t kDeep = 20000;

TEST(DeepJoins, EveryKindIsRefusedPastTheStackResetAndFreedAndAnswersWhenShort) {
  GraphStore store;
  for (const JoinKind& kind : join_kinds()) {
    for (Shape shape : {Shape::Left, Shape::Right, Shape::Zigzag}) {
      for (size_t kb : {256u, 512u, 1024u}) {
        const std::string where = std::string(kind.name) + " shape " + std::to_string(static_cast<int>(shape)) +
                                  " on " + std::to_string(kb) + " KB";
        std::string pulled;
        std::string described;
        size_t rows = 0;
        std::string shallow_text;
        ASSERT_TRUE(run_on_stack(kb * 1024, [&] {
          OperatorPtr root = tree(kind, kDeep, shape);
          auto batch = root->next_batch(store, 16);
          pulled = batch ? "rows" : batch.error().to_string();
          // A reset walks the whole tree; it cannot be refused.
          root->reset();
          auto text = render_plan(root->describe());
          described = text ? "text" : text.error().to_string();
          root.reset();  // the whole tree freed here, on this thread
          // The valid neighbour: a short tree of the same kind answers its
          // one row, again after a reset, and is described.
          OperatorPtr short_root = tree(kind, 20, shape);
          for (int run = 0; run < 2; ++run) {
            auto row = short_root->next_batch(store, 16);
            if (row && *row) rows += (*row)->rows.size();
            short_root->reset();
          }
          auto ok = render_plan(short_root->describe());
          if (ok) shallow_text = *ok;
        })) << where;
        EXPECT_NE(pulled.find("Statement nested too deeply for this thread's stack (the chain of operators went "
                              "too deep"),
                  std::string::npos)
            << where << ": " << pulled;
        EXPECT_NE(described.find(kStackRefusal), std::string::npos) << where << ": " << described;
        EXPECT_EQ(rows, 2u) << where;
        EXPECT_EQ(shallow_text.rfind(kind.name, 0), 0u) << where << ": " << shallow_text;
      }
    }
  }
}

TEST(DeepJoins, TheWritePullIsGuardedToo) {
  GraphStore store;
  for (const JoinKind& kind : join_kinds()) {
    std::string pulled;
    size_t rows = 0;
    ASSERT_TRUE(run_on_stack(256 * 1024, [&] {
      OperatorPtr root = tree(kind, kDeep, Shape::Zigzag);
      auto batch = root->next_batch_mut(store, "default", 16);
      pulled = batch ? "rows" : batch.error().to_string();
      auto row = tree(kind, 20, Shape::Zigzag)->next_batch_mut(store, "default", 16);
      if (row && *row) rows = (*row)->rows.size();
    })) << kind.name;
    EXPECT_NE(pulled.find(kStackRefusal), std::string::npos) << kind.name << ": " << pulled;
    EXPECT_EQ(rows, 1u) << kind.name;
  }
}

std::string repeat(size_t n, const std::function<std::string(size_t)>& item, std::string_view between) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += between;
    out += item(i);
  }
  return out;
}

struct Chain {
  const char* name;
  std::string statement;
};

// Statements whose plans chain one join or apply per clause or part. The
// graph holds one :X node with x = 1, so each counts 1.
std::vector<Chain> chains() {
  auto n = [](size_t i) { return std::to_string(i); };
  return {
      {"300 MATCH clauses",
       repeat(300, [&](size_t i) { return "MATCH (a" + n(i) + ")"; }, " ") + " RETURN count(*) AS n"},
      {"999 MATCH clauses",
       repeat(999, [&](size_t i) { return "MATCH (a" + n(i) + ")"; }, " ") + " RETURN count(*) AS n"},
      {"300 pattern parts",
       "MATCH " + repeat(300, [&](size_t i) { return "(a" + n(i) + ")"; }, ", ") + " RETURN count(*) AS n"},
      {"999 pattern parts",
       "MATCH " + repeat(999, [&](size_t i) { return "(a" + n(i) + ")"; }, ", ") + " RETURN count(*) AS n"},
      {"500 joins on a property",
       "MATCH (a0:X) " +
           repeat(499, [&](size_t i) { return "MATCH (a" + n(i + 1) + ":X) WHERE a" + n(i + 1) + ".x = a" + n(i) + ".x"; },
                  " ") +
           " RETURN count(*) AS n"},
      {"500 OPTIONAL MATCH clauses",
       "MATCH (a0:X) " + repeat(499, [&](size_t i) { return "OPTIONAL MATCH (b" + n(i) + ":X)"; }, " ") +
           " RETURN count(*) AS n"},
      {"500 OPTIONAL MATCH clauses joined on a property",
       "MATCH (a0:X) " +
           repeat(499, [&](size_t i) { return "OPTIONAL MATCH (a" + n(i + 1) + ":X) WHERE a" + n(i + 1) + ".x = a" + n(i) + ".x"; },
                  " ") +
           " RETURN count(*) AS n"},
      {"500 OPTIONAL MATCH clauses on the rows",
       "MATCH (a0:X) " + repeat(499, [&](size_t i) { return "OPTIONAL MATCH (a0)-->(b" + n(i) + ")"; }, " ") +
           " RETURN count(*) AS n"},
  };
}

// "answer {n}" or the error's text, the statement run (and explained) on
// the calling thread.
std::string outcome(const QueryEngine& engine, const GraphStore& store, const std::string& statement) {
  auto r = engine.execute(statement, store);
  if (!r) return r.error().to_string();
  const Value* n = r->rows.size() == 1 ? r->rows[0].get("n") : nullptr;
  if (n == nullptr || !n->is_property() || !n->as_property().is_integer()) return "no count";
  auto explained = engine.execute("EXPLAIN " + statement, store);
  if (!explained) return explained.error().to_string();
  return "answer " + std::to_string(n->as_property().as_integer());
}

class DeepJoinStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.execute_mut("CREATE (:X {x: 1})", store_, "default").has_value());
  }

  QueryEngine engine_;
  GraphStore store_;
};

TEST_F(DeepJoinStatements, SmallStacksRefuseOrAnswer) {
  for (const Chain& chain : chains()) {
    for (size_t kb : {256u, 512u}) {
      std::string result = "thread not started";
      ASSERT_TRUE(run_on_stack(kb * 1024, [&] { result = outcome(engine_, store_, chain.statement); }));
      if (result != "answer 1") {
        EXPECT_NE(result.find(kStackRefusal), std::string::npos) << chain.name << " on " << kb << " KB: " << result;
        EXPECT_NE(result.find("larger stack"), std::string::npos) << chain.name << ": " << result;
      }
    }
  }
}

TEST_F(DeepJoinStatements, TheDefaultStackAnswers) {
  for (const Chain& chain : chains()) {
    EXPECT_EQ(outcome(engine_, store_, chain.statement), "answer 1") << chain.name;
  }
}

}  // namespace
}  // namespace kestravel::testing
