// algo.or.solve: the configuration map, the problem and its penalties, the
// solver dispatch, the refusals made before anything is solved, and the
// writes of the best solution (all or nothing).
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "algo_procedures_fixture.h"
#include "optimization/random.h"
#include "query/operators/or_solve.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

using Names = std::vector<std::string>;

// Five nodes of label Item, each with a distinct Integer under "x", and a
// node of another label that must stay untouched.
struct Items {
  // Each test, and each pass of a loop over solvers or cases, builds its own store, so values
  // written by one run never become the starting point of the next.
  GraphStore store;
  // Kept in creation order: items[i] starts with the Integer i + 1, and tests pick items and line
  // up results by this index.
  std::vector<NodeId> items;
  NodeId other;
  Items() {
    for (int64_t i = 0; i < 5; ++i) {
      NodeId n = store.create_node("Item");
      // The values run from 1 to 5 and are Integers. The solver writes Floats, so a Float found
      // later shows that the item was written. EXPECT is used because the fatal ASSERT macros
      // cannot be used in a constructor.
      EXPECT_TRUE(store.set_node_property("default", n, "x", PropertyValue(i + 1)).has_value());
      items.push_back(n);
    }
    other = store.create_node("Other");
    // The solvers draw random numbers, so a fixed seed makes each run repeatable.
    seed_thread_rng_for_testing(42);
  }
  // Runs even when a failed ASSERT leaves the test early, so later tests do not inherit the fixed
  // sequence.
  ~Items() { reseed_thread_rng_from_os(); }

  // The whole map goes in as the procedure's single argument. Calls with no argument, or with one
  // that is not a map, have to use call_write directly.
  EvalResult<std::vector<Record>> solve(PropertyValue::Map config) {
    return call_write(store, "algo.or.solve", {lit(PropertyValue(std::move(config)))});
  }
  // The value each item holds under the key (Null when none).
  std::vector<PropertyValue> values(std::string_view key = "x") const {
    // Values are copied out in the order of the items, so a list taken before a run can be
    // compared with one taken after it.
    std::vector<PropertyValue> out;
    for (NodeId n : items) {
      const PropertyValue* v = store.get_node(n)->get_property(key);
      out.push_back(v != nullptr ? *v : PropertyValue());
    }
    return out;
  }
};

PropertyValue::Map config(std::initializer_list<PropertyMap::value_type> extra = {}) {
  PropertyValue::Map map{{"label", PropertyValue("Item")}, {"property", PropertyValue("x")}};
  // Assigning, not just inserting, lets a test replace the defaults: an extra label of "Nobody"
  // takes the place of "Item", where a plain insert would keep "Item".
  for (const auto& [k, v] : extra) map.insert_or_assign(k, v);
  return map;
}

TEST(OrSolve, DefaultRunIsJayaOverTheSumOfTheValues) {
  Items g;
  ::testing::internal::CaptureStdout();
  auto rows = g.solve(config());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 1u);
  const Record& row = (*rows)[0];
  // Single and multi-objective runs give the same five columns. They differ in what is null:
  // front_size here, iterations when there are several objectives.
  EXPECT_EQ(names_of(row), (Names{"algorithm", "fitness", "front_size", "history", "iterations"}));
  EXPECT_TRUE(row.get("front_size")->is_null());
  EXPECT_EQ(row.get("algorithm")->as_property().as_string(), "Jaya");
  EXPECT_EQ(int_of(row, "iterations"), 100);
  const PropertyValue::Array& history = row.get("history")->as_property().as_array();
  // One entry for each of the 100 default iterations.
  EXPECT_EQ(history.size(), 100u);
  for (const PropertyValue& h : history) EXPECT_TRUE(h.is_float());
  // The captured output is itself checked here: a run of 100 iterations prints ten lines.
  // Elsewhere the capture only keeps the test log quiet.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 10);

  double sum = 0.0;
  for (const PropertyValue& v : g.values()) {
    ASSERT_TRUE(v.is_float());
    EXPECT_GE(v.as_float(), 0.0);
    EXPECT_LE(v.as_float(), 100.0);
    sum += v.as_float();
  }
  // With no cost property each item costs 1.0, and with no budget or min_total there is no
  // penalty, so the fitness is the plain sum of what was written.
  EXPECT_NEAR(float_of(row, "fitness"), sum, 1e-9);
  EXPECT_EQ(g.store.get_node(g.other)->get_property("x"), nullptr);
}

TEST(OrSolve, SolversReachZeroCostOnTheDefaultCase) {
  for (const char* name : {"TLBO", "Jaya", "Rao1", "GA", "ABC", "GWO", "FPA", "Cuckoo"}) {
    Items g;
    ::testing::internal::CaptureStdout();
    auto rows = g.solve(config({{"algorithm", PropertyValue(name)}}));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rows.has_value()) << name << ": " << rows.error().to_string();
    EXPECT_EQ((*rows)[0].get("algorithm")->as_property().as_string(), name);
    // The default bounds are [0, 100] and each cost is 1.0, so the least possible sum is 0.0 with
    // all five items at the lower bound. The comparison is exact, without a tolerance.
    EXPECT_EQ(float_of((*rows)[0], "fitness"), 0.0) << name;
    for (const PropertyValue& v : g.values()) EXPECT_EQ(v, PropertyValue(0.0)) << name;
  }
}

TEST(OrSolve, EverySolverNameRuns) {
  // These solvers are only asked to finish, report their name and write Floats; how good their
  // solution is goes unchecked, which allows the smaller population and fewer iterations.
  for (const char* name : {"SA", "HS", "Bat", "GSA", "Firefly", "Rao2", "Rao3"}) {
    Items g;
    ::testing::internal::CaptureStdout();
    auto rows = g.solve(config({{"algorithm", PropertyValue(name)}, {"max_iterations", PropertyValue(int64_t{20})},
                                {"population_size", PropertyValue(int64_t{10})}}));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rows.has_value()) << name << ": " << rows.error().to_string();
    EXPECT_EQ((*rows)[0].get("algorithm")->as_property().as_string(), name);
    EXPECT_EQ(int_of((*rows)[0], "iterations"), 20);
    for (const PropertyValue& v : g.values()) EXPECT_TRUE(v.is_float()) << name;
  }
}

TEST(OrSolve, IntegerBoundsCountAsNumbers) {
  Items g;
  ::testing::internal::CaptureStdout();
  // An Integer max is that number: the bounds are [50, 60].
  auto rows = g.solve(config({{"min", PropertyValue(50.0)}, {"max", PropertyValue(int64_t{60})},
                              {"min_total", PropertyValue(int64_t{10})}}));
  // The min_total of 10 cannot bind: five values of at least 50 add up to 250 or more. It is there
  // to show that an Integer is accepted for it.
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  for (const PropertyValue& v : g.values()) {
    EXPECT_GE(v.as_float(), 50.0);
    EXPECT_LE(v.as_float(), 60.0);
  }
  // Equal bounds leave no interval: the solver refuses it.
  auto refused = g.solve(config({{"min", PropertyValue(int64_t{5})}, {"max", PropertyValue(5.0)}}));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ExecutionError::Kind::RuntimeError);
  // The option check refuses only a max below min, so 5 and 5.0 pass it. The prefix shows that the
  // error came from the solver.
  EXPECT_TRUE(refused.error().message().starts_with("Solver error: ")) << refused.error().message();
}

TEST(OrSolve, CostsAreNumberPropertiesElseOne) {
  Items g;
  // Items 0 and 1 cost 2.5; item 2's Integer 5 counts as 5.0; the rest lack it.
  for (int i : {0, 1}) ASSERT_TRUE(g.store.set_node_property("default", g.items[i], "c", PropertyValue(2.5)));
  ASSERT_TRUE(g.store.set_node_property("default", g.items[2], "c", PropertyValue(int64_t{5})));
  ::testing::internal::CaptureStdout();
  auto rows = g.solve(config({{"cost_property", PropertyValue("c")}, {"min", PropertyValue(1.0)},
                              {"max_iterations", PropertyValue(int64_t{5})}}));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
  const std::vector<PropertyValue> x = g.values();
  // The lower bound of 1.0 keeps this at 12 or more (2.5 + 2.5 + 5 + 1 + 1). With values of 0.0
  // any set of costs would give the same sum, and the relative tolerance would shrink to nothing.
  const double expected = 2.5 * x[0].as_float() + 2.5 * x[1].as_float() + 5.0 * x[2].as_float() +
                          x[3].as_float() + x[4].as_float();
  EXPECT_NEAR(float_of((*rows)[0], "fitness"), expected, 1e-9 * expected);
}

TEST(OrSolve, CostPropertyMayBeTheWrittenProperty) {
  Items g;
  for (NodeId n : g.items) ASSERT_TRUE(g.store.set_node_property("default", n, "x", PropertyValue(3.0)));
  ::testing::internal::CaptureStdout();
  auto rows = g.solve(config({{"cost_property", PropertyValue("x")}, {"min", PropertyValue(1.0)},
                              {"max_iterations", PropertyValue(int64_t{5})}}));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rows.has_value());
  double sum = 0.0;
  for (const PropertyValue& v : g.values()) sum += v.as_float();
  // The costs are the 3.0 each item held before the run. Had they been read after the writes, each
  // value would be multiplied by itself instead.
  EXPECT_NEAR(float_of((*rows)[0], "fitness"), 3.0 * sum, 1e-9 * sum);
}

TEST(OrSolve, PenaltiesAndObjectives) {
  OrSolveProblem p;
  p.dimension = 3;
  p.costs = {1.0, 1.0, 1.0};
  const std::vector<double> x{4.0, 4.0, 4.0};
  // Unit costs make the objective the plain sum, 4 + 4 + 4 = 12, and the limits below are chosen
  // around that number.
  EXPECT_EQ(p.objective(x), 12.0);
  EXPECT_EQ(p.penalty(x), 0.0);
  p.budget = 10.0;
  // 12 is 2 over the budget of 10, which is charged 4.
  EXPECT_EQ(p.penalty(x), 4.0);
  p.budget = 12.0;  // not above the budget
  EXPECT_EQ(p.penalty(x), 0.0);
  p.budget.reset();
  p.min_total = 20.0;
  // 12 is 8 short of 20. The charge is far steeper than for the budget: 6400, which is 100 x 8 x
  // 8.
  EXPECT_EQ(p.penalty(x), 6400.0);
  p.budget = 10.0;
  // Both limits are broken at once, and the two charges add up: 4 + 6400.
  EXPECT_EQ(p.penalty(x), 6404.0);
  // One entry per dimension on each side, with 0 and 100 as the defaults.
  EXPECT_EQ(p.bounds(), (std::pair<Position, Position>{{0.0, 0.0, 0.0}, {100.0, 100.0, 100.0}}));

  OrSolveProblem multi;
  multi.dimension = 2;
  multi.cost_lists = {{1.0, 2.0}, {3.0, 0.5}};
  // One result per cost list: 1 x 2 + 2 x 4 = 10 and 3 x 2 + 0.5 x 4 = 8.
  EXPECT_EQ(multi.objectives(std::vector<double>{2.0, 4.0}), (std::vector<double>{10.0, 8.0}));
  OrSolveProblem empty;
  empty.cost_lists = {{}, {}};
  // Without items there is still one 0.0 per cost list, not an empty result.
  EXPECT_EQ(empty.objectives(std::vector<double>{}), (std::vector<double>{0.0, 0.0}));
}

TEST(OrSolve, TwoCostPropertiesRunMultiObjective) {
  // TLBO also runs with a single objective; here the two cost properties are what switch it to
  // several. NSGA2 and MOTLBO refuse to run with fewer than two.
  for (const char* name : {"TLBO", "NSGA2", "MOTLBO"}) {
    Items g;
    ::testing::internal::CaptureStdout();
    auto rows = g.solve(config({{"algorithm", PropertyValue(name)},
                                {"cost_properties", PropertyValue(PropertyValue::Array{"a", "b"})},
                                {"max_iterations", PropertyValue(int64_t{10})},
                                {"population_size", PropertyValue(int64_t{10})}}));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rows.has_value()) << name << ": " << rows.error().to_string();
    const Record& row = (*rows)[0];
    EXPECT_EQ(names_of(row), (Names{"algorithm", "fitness", "front_size", "history", "iterations"})) << name;
    EXPECT_TRUE(row.get("iterations")->is_null());
    EXPECT_EQ(row.get("algorithm")->as_property().as_string(), name);
    const PropertyValue::Array& fitness = row.get("fitness")->as_property().as_array();
    ASSERT_EQ(fitness.size(), 2u);
    // Every cost is 1.0, so both objectives are the sum of the written values.
    double sum = 0.0;
    for (const PropertyValue& v : g.values()) sum += v.as_float();
    // The sum may be 0.0, as the lower bound is 0, so the tolerance is scaled by at least 1.0 to
    // keep it from vanishing.
    EXPECT_NEAR(fitness[0].as_float(), sum, 1e-9 * std::max(sum, 1.0));
    EXPECT_GE(int_of(row, "front_size"), 1);
  }
}

TEST(OrSolve, ACostPropertyByNameWinsOverAList) {
  Items g;
  ::testing::internal::CaptureStdout();
  auto rows = g.solve(config(
      {{"cost_property", PropertyValue("a")}, {"cost_properties", PropertyValue(PropertyValue::Array{"a", "b"})}}));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(rows.has_value());
  // A filled iterations column marks a single-objective run; a run over both "a" and "b" would
  // leave it null.
  EXPECT_FALSE((*rows)[0].get("iterations")->is_null());
}

TEST(OrSolve, LabelWithoutNodesGivesNoRowWhateverTheRest) {
  Items g;
  // With nodes present, the equal bounds and NSGA2 without cost properties would each be an error.
  // The empty label has to end the call before those checks.
  auto rows = g.solve(config({{"label", PropertyValue("Nobody")}, {"min", PropertyValue(5.0)}, {"max", PropertyValue(5.0)},
                              {"algorithm", PropertyValue("NSGA2")}, {"population_size", PropertyValue(int64_t{1})}}));
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
}

TEST(OrSolve, RefusalsComeBeforeAnyWrite) {
  struct Case {
    std::vector<Expression> args;
    ExecutionError error;
  };
  // Starts from a valid label and property, so that the extra option is the only thing wrong.
  auto with = [](std::initializer_list<PropertyMap::value_type> extra) {
    return std::vector<Expression>{lit(PropertyValue(config(extra)))};
  };
  const std::string head = "algo.or.solve: option ";
  // The size limits are passed narrowly or one at a time: 20000001 x 5 is 100000005, just over
  // 100000000, while 1000000 x 5 is within it and fails only once multiplied by 100000 iterations.
  // A negative population is refused even for SA, which does not use one.
  const std::vector<Case> cases = {
      {{}, ExecutionError::runtime("algo.or.solve: argument config is required (a map)")},
      {{lit("Item")}, ExecutionError::runtime("algo.or.solve: argument config must be a map, got 'Item'")},
      {{lit(PropertyValue(PropertyValue::Map{}))}, ExecutionError::runtime(head + "label is required (a string)")},
      {{lit(map_value({{"label", PropertyValue(int64_t{1})}, {"property", "x"}}))},
       ExecutionError::runtime(head + "label must be a string, got 1")},
      {{lit(map_value({{"label", "Item"}}))}, ExecutionError::runtime(head + "property is required (a string)")},
      {with({{"lable", PropertyValue("Item")}}),
       ExecutionError::runtime("algo.or.solve: unknown option lable (the options are label, property, algorithm, min, "
                               "max, cost_property, cost_properties, budget, min_total, population_size, "
                               "max_iterations)")},
      {with({{"algorithm", PropertyValue("jaya")}}),
       ExecutionError::runtime(head + "algorithm must be one of 'Jaya', 'SA', 'HS', 'GA', 'ABC', 'Bat', 'GWO', "
                                      "'GSA', 'FPA', 'Cuckoo', 'Firefly', 'Rao1', 'Rao2', 'Rao3', 'TLBO', 'NSGA2', "
                                      "'MOTLBO', got 'jaya'")},
      {with({{"max", PropertyValue("10")}}), ExecutionError::runtime(head + "max must be a number, got '10'")},
      {with({{"min", PropertyValue(20.0)}, {"max", PropertyValue(int64_t{10})}}),
       ExecutionError::runtime(head + "max must be a number of 20 or more, got 10")},
      {with({{"cost_properties", PropertyValue(PropertyValue::Array{"a", int64_t{2}})}}),
       ExecutionError::runtime(head + "cost_properties must be a list of strings, got ['a', 2]")},
      {with({{"max_iterations", PropertyValue(int64_t{-1})}}),
       ExecutionError::runtime(head + "max_iterations must be an integer from 0 to 100000, got -1")},
      {with({{"max_iterations", PropertyValue(10.5)}}),
       ExecutionError::runtime(head + "max_iterations must be an integer from 0 to 100000, got 10.5")},
      {with({{"population_size", PropertyValue(int64_t{-3})}}),
       ExecutionError::runtime(head + "population_size must be an integer of 0 or more, got -3")},
      {with({{"population_size", PropertyValue(int64_t{-4})}, {"algorithm", PropertyValue("SA")}}),
       ExecutionError::runtime(head + "population_size must be an integer of 0 or more, got -4")},
      {with({{"algorithm", PropertyValue("NSGA2")}}),
       ExecutionError::runtime("algo.or.solve: NSGA2 needs at least two cost properties")},
      {with({{"algorithm", PropertyValue("MOTLBO")}, {"cost_property", PropertyValue("a")}}),
       ExecutionError::runtime("algo.or.solve: MOTLBO needs at least two cost properties")},
      {with({{"max_iterations", PropertyValue(int64_t{100001})}}),
       ExecutionError::runtime(head + "max_iterations must be an integer from 0 to 100000, got 100001")},
      {with({{"population_size", PropertyValue(int64_t{20000001})}}),
       ExecutionError::runtime("algo.or.solve: population_size x nodes must be at most 100000000, got 20000001 x 5")},
      {with({{"population_size", PropertyValue(int64_t{1000000})}, {"max_iterations", PropertyValue(int64_t{100000})}}),
       ExecutionError::runtime("algo.or.solve: population_size x nodes x max_iterations must be at most "
                               "100000000000, got 1000000 x 5 x 100000")},
  };
  for (const Case& c : cases) {
    Items g;
    const std::vector<PropertyValue> before = g.values();
    // The count covers the whole store, whereas the values cover only "x" on the five items.
    const uint64_t changes = g.store.change_count();
    auto rows = call_write(g.store, "algo.or.solve", c.args);
    ASSERT_FALSE(rows.has_value()) << c.error.to_string();
    EXPECT_EQ(rows.error().to_string(), c.error.to_string());
    EXPECT_EQ(rows.error(), c.error);
    EXPECT_EQ(g.values(), before);
    EXPECT_EQ(g.store.change_count(), changes);
  }
}

TEST(OrSolve, PopulationChecksFollowTheSolver) {
  Items g;
  ::testing::internal::CaptureStdout();
  auto zero = g.solve(config({{"population_size", PropertyValue(int64_t{0})}}));
  ASSERT_FALSE(zero.has_value());
  // Zero passes the option check, which accepts 0 or more, and is then refused by the solver
  // itself.
  EXPECT_TRUE(zero.error().message().starts_with("Solver error: ")) << zero.error().message();
  EXPECT_EQ(g.values()[0], PropertyValue(int64_t{1}));
  // Annealing keeps one point and reads no population; a whole Float is a
  // population.
  auto sa = g.solve(config({{"algorithm", PropertyValue("SA")}, {"population_size", PropertyValue(int64_t{0})}}));
  EXPECT_TRUE(sa.has_value());
  auto whole = g.solve(config({{"population_size", PropertyValue(10.0)}, {"max_iterations", PropertyValue(5.0)}}));
  ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
  // The whole Float 5.0 is taken as 5 iterations; a fraction such as 10.5 is refused.
  EXPECT_EQ(int_of((*whole)[0], "iterations"), 5);
  ::testing::internal::GetCapturedStdout();
}

TEST(OrSolve, FailedWriteUndoesTheOthersAndReportsIt) {
  Items g;
  g.store.property_indexes()->create_unique_constraint("Item", "x");
  const std::vector<PropertyValue> before = g.values();
  // Written again so that the constraint's index holds them.
  for (size_t i = 0; i < g.items.size(); ++i) {
    ASSERT_TRUE(g.store.set_node_property("default", g.items[i], "x", before[i]));
  }
  // Looks up each original value and expects exactly its own item as holder. An ASSERT in here
  // leaves only the lambda, not the test.
  auto holds_own_value = [&] {
    for (size_t i = 0; i < g.items.size(); ++i) {
      auto holders = g.store.property_indexes()->lookup_unique("Item", "x", before[i]);
      ASSERT_TRUE(holders.has_value());
      EXPECT_EQ(*holders, std::vector<NodeId>{g.items[i]});
    }
  };
  // Checked before the run as well, so that the same check afterwards shows the index was restored
  // and not merely filled.
  holds_own_value();
  ::testing::internal::CaptureStdout();
  // The best solution puts several nodes on 0.0, which the constraint
  // allows only once.
  auto rows = g.solve(config({{"algorithm", PropertyValue("TLBO")}}));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind(), ExecutionError::Kind::RuntimeError);
  // The node's id is left out of the comparison, since which write fails depends on the solution
  // found.
  EXPECT_TRUE(rows.error().message().starts_with("algo.or.solve could not write x of node ")) << rows.error().message();
  // The first item to take 0.0 was accepted before a later one clashed, so this holds only if the
  // earlier writes are undone, back to the Integers.
  EXPECT_EQ(g.values(), before);
  // The constraint's index agrees with the records again.
  holds_own_value();
  // Either no entry or an empty list of holders will do. An item left under 0.0 would make the
  // constraint refuse that value to other items.
  auto zero = g.store.property_indexes()->lookup_unique("Item", "x", PropertyValue(0.0));
  EXPECT_TRUE(!zero.has_value() || zero->empty());
}

}  // namespace
}  // namespace kestravel::testing
