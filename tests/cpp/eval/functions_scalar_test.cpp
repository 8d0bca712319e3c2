/*
 * Runs scalar built-ins of the query evaluator by name and compares each outcome with an expected
 * value or an exact error text. A test passes a name and arguments to the fixture's call, which
 * adds the store and hands on to Call; IsValue or IsError then judges the result. The table of
 * argument counts is also read directly, since that check is separate from evaluation. Graph tests
 * extend the same fixture and first fill its store with two nodes and an edge, whose ids they then
 * use in refs, records and paths. Together the cases fix where a bad input gives null, a saturated
 * number, a type error or a runtime error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "eval/functions_test_util.h"
#include "query/eval/functions_support.h"

namespace kestravel::testing {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
// Rows that expect F(kNaN) rely on IsValue accepting NaN for NaN, which a plain == on doubles
// would refuse.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// GoogleTest builds a new fixture for each test, so the store starts fresh and nodes or edges made
// by one test are not seen by the next.
class FunctionsTest : public ::testing::Test {
 protected:
  // Leaving out args makes a call with no arguments, which is different from passing a null.
  EvalResult<Value> call(std::string_view name, std::initializer_list<Value> args = {}) {
    return Call(store, name, args);
  }
  GraphStore store;
};

// ------------------------------------------------------------------ entry

TEST_F(FunctionsTest, NamesMatchWithoutRegardToCase) {
  EXPECT_TRUE(IsValue(call("toUpper", {S("a")}), S("A")));
  EXPECT_TRUE(IsValue(call("TOUPPER", {S("a")}), S("A")));
  EXPECT_TRUE(IsValue(call("toupper", {S("a")}), S("A")));
  // The dotted name folds its case too. The two times differ by 1000, which comes out as 1 in the
  // third field of the duration.
  EXPECT_TRUE(IsValue(call("Duration.Between", {DT(0), DT(1000)}), Dur(0, 0, 1, 0)));
}

TEST_F(FunctionsTest, UnknownFunctionKeepsTheNameAsWritten) {
  // Lookup ignores case, but the message must repeat the caller's spelling, so the original name
  // has to be kept beside the folded one.
  EXPECT_TRUE(IsError(call("noSuchFn", {I(1)}), "Runtime error: Unknown function: noSuchFn"));
  // The null-argument rule answers before the name is looked up.
  EXPECT_TRUE(IsValue(call("noSuchFn", {PNull()}), VNull()));
  // Both forms of null, PNull and VNull, trigger the rule, here for a function that exists.
  EXPECT_TRUE(IsValue(call("abs", {VNull()}), VNull()));
}

TEST_F(FunctionsTest, CountIsNoFunctionOfThisEntry) {
  EXPECT_TRUE(IsError(call("count", {I(1)}), "Runtime error: Unknown function: count"));
  // A null argument does not turn this into null as it does for noSuchFn, so the refusal of count
  // has to come before the null rule.
  EXPECT_TRUE(IsError(call("count", {PNull()}), "Runtime error: Unknown function: count"));
  EXPECT_TRUE(IsError(call("COUNT"), "Runtime error: Unknown function: COUNT"));
  EXPECT_TRUE(IsError(call("sum", {I(1)}), "Runtime error: Unknown function: sum"));
}

TEST_F(FunctionsTest, MissingArgumentsAreRuntimeErrors) {
  // These names cover functions that treat null specially as well as ordinary ones: with no
  // arguments at all, each must fail and not read a first argument that isn't there.
  for (const char* name : {"abs", "head", "id", "toString", "exists", "$singleNodePath", "size",
                           "labels", "toUpper", "trim"}) {
    auto r = call(name);
    // The assertion ends the test on a success, because the next line may only read error() from a
    // failed result.
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), ExecutionError::Kind::RuntimeError) << name;
  }
  EXPECT_TRUE(IsError(call("abs"), "Runtime error: abs() requires 1 argument"));
}

// The counts each function takes, as the checks before a statement read
// them: the count message with the name as written, or the function's own
// text for a short call where it has one.
TEST_F(FunctionsTest, ArgumentCountsOfTheTable) {
  struct Case {
    const char* name;
    size_t count;
    // Empty when the count is accepted, otherwise the full message without the "Runtime error: "
    // prefix that a failed call shows.
    std::optional<std::string> refusal;
  };
  // Too many arguments give the general count message; too few give the function's own text where
  // it has one, so substring reads differently for 4 and for 1. An unknown name is not refused
  // here whatever the count, which leaves that error to the call itself. Aggregates are known to
  // this check although call rejects them.
  const Case cases[] = {
      {"round", 1, std::nullopt},
      {"round", 2, "round() takes 1 argument, got 2"},
      {"Round", 0, "Round() takes 1 argument, got 0"},
      {"substring", 2, std::nullopt},
      {"substring", 3, std::nullopt},
      {"substring", 4, "substring() takes 2 or 3 arguments, got 4"},
      {"substring", 1, "substring() requires at least 2 arguments"},
      {"range", 1, "range() requires at least 2 arguments"},
      {"range", 4, "range() takes 2 or 3 arguments, got 4"},
      {"rand", 0, std::nullopt},
      {"rand", 1, "rand() takes no arguments, got 1"},
      {"datetime", 0, std::nullopt},
      {"datetime", 2, "datetime() takes at most 1 argument, got 2"},
      {"coalesce", 0, std::nullopt},
      {"coalesce", 40, std::nullopt},
      {"left", 1, "left() takes 2 arguments, got 1"},
      {"duration_between", 1, "duration.between() requires 2 arguments"},
      {"noSuchFn", 9, std::nullopt},
      // An aggregate takes exactly one (count(*) is not asked about).
      {"sum", 1, std::nullopt},
      {"sum", 0, "sum() takes 1 argument, got 0"},
      {"count", 0, "count() takes 1 argument, got 0"},
      {"COLLECT", 2, "COLLECT() takes 1 argument, got 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(argument_count_refusal(c.name, c.count), c.refusal) << c.name << " " << c.count;
  // The arguments are the name, the minimum, the maximum and the count received. Limits one apart
  // are worded "2 or 3", as for substring above, while a wider span reads "1 to 3".
  EXPECT_EQ(argument_count_message("f", 1, 3, 0), "f() takes 1 to 3 arguments, got 0");
  // With kAnyArgumentCount as the maximum there is no upper limit to name, so only the minimum is
  // worded.
  EXPECT_EQ(argument_count_message("f", 1, kAnyArgumentCount, 0), "f() takes at least 1 argument, got 0");
  // Walks the real table, so a newly added entry is checked here without a new row above.
  for (const BuiltinEntry& e : builtin_functions()) {
    EXPECT_LE(e.min_args, e.max_args) << e.name;
    // A function's own text is the one it answers a short call with.
    if (!e.too_few.empty()) {
      // Zero arguments serve as the short call. An entry with its own text must therefore fail on
      // an empty argument list with exactly that text.
      EXPECT_TRUE(IsError(call(e.name), "Runtime error: " + std::string(e.too_few))) << e.name;
    }
  }
}

// ---------------------------------------------------------------- numeric

TEST_F(FunctionsTest, Numeric) {
  struct Case {
    const char* name;
    Value arg;
    Value want;
  };
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Rounding functions return
  // Integers, so a Float beyond the Integer range is held at kMax or kMin, and NaN becomes 0.
  // sqrt, log and exp return Floats even for Integer input, and a value outside their domain gives
  // NaN or an infinity, not an error.
  const Case cases[] = {
      {"abs", I(-3), I(3)},
      {"abs", F(-0.0), F(0.0)},
      {"abs", F(-2.5), F(2.5)},
      {"round", F(2.5), I(3)},
      {"round", F(-2.5), I(-3)},
      {"round", F(2.4), I(2)},
      {"round", I(7), I(7)},
      {"ceil", F(1.1), I(2)},
      {"ceil", F(-1.1), I(-1)},
      {"floor", F(1.9), I(1)},
      {"floor", F(-1.1), I(-2)},
      {"floor", F(1e300), I(kMax)},
      {"floor", F(-1e300), I(kMin)},
      {"ceil", F(kNaN), I(0)},
      {"round", F(kInf), I(kMax)},
      {"sign", I(-5), I(-1)},
      {"sign", I(0), I(0)},
      {"sign", F(2.5), I(1)},
      {"sign", F(-0.0), I(0)},
      {"sign", F(kNaN), I(0)},
      {"sqrt", I(4), F(2.0)},
      {"sqrt", F(-1.0), F(kNaN)},
      {"log", I(0), F(-kInf)},
      {"log", F(-1.0), F(kNaN)},
      {"exp", I(0), F(1.0)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsValue(call(c.name, {c.arg}), c.want)) << c.name << " " << c.arg.fmt_debug();
  }
}

TEST_F(FunctionsTest, NumericKindErrors) {
  // Text is refused even when it spells a number; these functions do not convert their argument as
  // toInteger does.
  for (const char* name : {"abs", "ceil", "floor", "round", "sign", "sqrt", "log", "exp"}) {
    EXPECT_TRUE(IsError(call(name, {S("1")}),
                        std::string("Type error: ") + name + "() requires numeric"));
  }
}

TEST_F(FunctionsTest, AbsOfSmallestIntegerIsAnOverflowError) {
  // The positive counterpart of kMin is kMax + 1, which no Integer can hold. Unlike the rounding
  // functions, abs reports this and does not saturate.
  EXPECT_TRUE(IsError(call("abs", {I(kMin)}), "Runtime error: Integer overflow"));
}

TEST_F(FunctionsTest, RandIsInUnitInterval) {
  for (int i = 0; i < 1000; ++i) {
    // The table allows rand no arguments, yet this call succeeds with one: the upper limit belongs
    // to the check before a statement, not to evaluation.
    auto r = call("rand", {I(99)});
    ASSERT_TRUE(r);
    double d = r->as_property().as_float();
    ASSERT_GE(d, 0.0);
    // The interval is half open, so 1.0 itself must not occur.
    ASSERT_LT(d, 1.0);
  }
}

// ------------------------------------------------------------------- lists

TEST_F(FunctionsTest, Size) {
  // A string's size is its count of UTF-8 bytes, so the single letter é gives 2. left, right and
  // substring count characters instead.
  EXPECT_TRUE(IsValue(call("size", {S("é")}), I(2)));
  EXPECT_TRUE(IsValue(call("length", {S("abc")}), I(3)));
  EXPECT_TRUE(IsValue(call("size", {Arr(Ints({1, 2}))}), I(2)));
  EXPECT_TRUE(IsValue(call("size", {MapV({{"a", 1}})}), I(1)));
  // A path's size is its number of edges: four nodes joined by three edges give 3.
  EXPECT_TRUE(IsValue(call("size", {Value::path({NodeId{1}, NodeId{2}, NodeId{3}, NodeId{4}},
                                                 {EdgeId{1}, EdgeId{2}, EdgeId{3}})}),
                      I(3)));
  EXPECT_TRUE(IsError(call("size", {I(5)}), "Type error: size() requires string, list, map, or path"));
  // A stored Vector reads as a list of Floats.
  EXPECT_TRUE(IsValue(call("size", {Vec({1, 2, 3})}), I(3)));
}

TEST_F(FunctionsTest, HeadLastTail) {
  EXPECT_TRUE(IsValue(call("head", {Arr(Ints({1, 2, 3}))}), I(1)));
  EXPECT_TRUE(IsValue(call("last", {Arr(Ints({1, 2, 3}))}), I(3)));
  EXPECT_TRUE(IsValue(call("tail", {Arr(Ints({1, 2, 3}))}), Arr(Ints({2, 3}))));
  // An empty list has no first or last element, so head and last give null, while tail still gives
  // a list.
  EXPECT_TRUE(IsValue(call("head", {Arr({})}), VNull()));
  EXPECT_TRUE(IsValue(call("last", {Arr({})}), VNull()));
  EXPECT_TRUE(IsValue(call("tail", {Arr({})}), Arr({})));
  EXPECT_TRUE(IsValue(call("head", {Arr({1, "a"})}), I(1)));
  // Elements of a Vector come out as Floats. 1.5 and 2 are exact in single precision, so the
  // comparison needs no tolerance.
  EXPECT_TRUE(IsValue(call("head", {Vec({1.5f, 2})}), F(1.5)));
  EXPECT_TRUE(IsValue(call("last", {Vec({1.5f, 2})}), F(2.0)));
  EXPECT_TRUE(IsValue(call("tail", {Vec({1.5f, 2})}), Arr({2.0})));
  EXPECT_TRUE(IsError(call("head", {S("abc")}), "Type error: head() requires list"));
  EXPECT_TRUE(IsError(call("last", {I(1)}), "Type error: last() requires list"));
  EXPECT_TRUE(IsError(call("tail", {MapV({})}), "Type error: tail() requires list"));
}

TEST_F(FunctionsTest, Range) {
  // Both ends belong to the range, and the step is 1 when left out, which is why 3 to 1 without a
  // step is empty.
  EXPECT_TRUE(IsValue(call("range", {I(1), I(3)}), Arr(Ints({1, 2, 3}))));
  EXPECT_TRUE(IsValue(call("range", {I(3), I(1)}), Arr({})));
  EXPECT_TRUE(IsValue(call("range", {I(3), I(1), I(-1)}), Arr(Ints({3, 2, 1}))));
  // After 4 the next value would be 6, past the end, so the end itself need not appear.
  EXPECT_TRUE(IsValue(call("range", {I(0), I(5), I(2)}), Arr(Ints({0, 2, 4}))));
  // A step leading away from the end gives an empty list, not an error.
  EXPECT_TRUE(IsValue(call("range", {I(1), I(3), I(-1)}), Arr({})));
  EXPECT_TRUE(IsValue(call("range", {I(5), I(5)}), Arr(Ints({5}))));
  // A step of 0 would never reach the end, so it is refused.
  EXPECT_TRUE(IsError(call("range", {I(1), I(3), I(0)}), "Runtime error: range() step cannot be 0"));
  EXPECT_TRUE(IsError(call("range", {I(1)}), "Runtime error: range() requires at least 2 arguments"));
  // A Float is refused even when it holds a whole number.
  EXPECT_TRUE(IsError(call("range", {F(1.0), I(3)}), "Type error: Expected integer argument"));
  EXPECT_TRUE(IsError(call("range", {I(1), S("3")}), "Type error: Expected integer argument"));
  // Near the Integer limits the sequence ends at the last value within them.
  EXPECT_TRUE(IsValue(call("range", {I(kMax - 2), I(kMax), I(2)}), Arr(Ints({kMax - 2, kMax}))));
  // The next value, kMin + 1 - 5, lies below the Integer range. Computing it before testing for
  // the end would overflow, which is undefined for signed integers in C++.
  EXPECT_TRUE(IsValue(call("range", {I(kMin + 1), I(kMin), I(-5)}), Arr(Ints({kMin + 1}))));
  EXPECT_TRUE(IsValue(call("range", {I(kMax), I(kMax), I(kMax)}), Arr(Ints({kMax}))));
}

TEST_F(FunctionsTest, RangeRefusesHugeLists) {
  // The list would need kMax + 1 elements, so even its length does not fit an Integer. The limit
  // has to be tested without overflowing and before anything is built.
  EXPECT_TRUE(IsError(call("range", {I(0), I(kMax)}),
                      "Runtime error: range() would build more than 10000000 elements"));
  // Counting down over the whole range takes 2^64 elements, one more than an unsigned 64-bit count
  // can hold.
  EXPECT_TRUE(IsError(call("range", {I(kMax), I(kMin), I(-1)}),
                      "Runtime error: range() would build more than 10000000 elements"));
  // Exactly 10,000,000 elements are still allowed. The last check starts at 0 and so asks for one
  // more.
  auto ok = call("range", {I(1), I(10'000'000)});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->as_property().as_array().size(), 10'000'000u);
  EXPECT_FALSE(call("range", {I(0), I(10'000'000)}));
}

// ------------------------------------------------------------------- graph

class GraphFunctionsTest : public FunctionsTest {
 protected:
  // Builds a labelled node a, a bare node b and a KNOWS edge r from a to b. The nodes must come
  // first, as the edge is created from their ids.
  void SetUp() override {
    Label person("Person");
    // The span only points at the local label, which outlives the call.
    a = *store.create_node_with("default", std::span<const Label>(&person, 1), {{"name", "Ann"}});
    b = store.create_node();
    r = *store.create_edge_with(a, b, EdgeType("KNOWS"), {{"since", 2020}});
  }
  NodeId a, b;
  EdgeId r;
};

TEST_F(GraphFunctionsTest, IdTypeEnds) {
  EXPECT_TRUE(IsValue(call("id", {Value::node_ref(a)}), I(static_cast<int64_t>(a.value))));
  // A full record gives the same id as a ref would, so both forms of a node have to be handled.
  EXPECT_TRUE(IsValue(call("id", {Value::node(*store.get_node(b))}), I(static_cast<int64_t>(b.value))));
  Value rel = Value::edge_ref(r, a, b, EdgeType("KNOWS"));
  EXPECT_TRUE(IsValue(call("id", {rel}), I(static_cast<int64_t>(r.value))));
  EXPECT_TRUE(IsValue(call("type", {rel}), S("KNOWS")));
  EXPECT_TRUE(IsValue(call("type", {Value::edge(*store.get_edge(r))}), S("KNOWS")));
  auto start = call("startNode", {rel});
  ASSERT_TRUE(start);
  // The end of an edge is returned as a reference, not as a loaded record.
  EXPECT_EQ(start->kind(), Value::Kind::NodeRef);
  EXPECT_EQ(start->node_id(), a);
  EXPECT_EQ(call("endNode", {rel})->node_id(), b);
  EXPECT_TRUE(IsError(call("id", {I(1)}), "Type error: id() requires node or edge"));
  EXPECT_TRUE(IsError(call("type", {Value::node_ref(a)}), "Type error: type() requires an edge"));
  EXPECT_TRUE(IsError(call("startNode", {Value::node_ref(a)}), "Type error: startNode() requires an edge"));
  EXPECT_TRUE(IsError(call("endNode", {Value::node_ref(a)}), "Type error: endNode() requires an edge"));
}

TEST_F(GraphFunctionsTest, LabelsKeysProperties) {
  EXPECT_TRUE(IsValue(call("labels", {Value::node_ref(a)}), Arr(Strs({"Person"}))));
  // A node without labels gives an empty list, not null.
  EXPECT_TRUE(IsValue(call("labels", {Value::node_ref(b)}), Arr({})));
  EXPECT_TRUE(IsValue(call("keys", {Value::node_ref(a)}), Arr(Strs({"name"}))));
  EXPECT_TRUE(IsValue(call("keys", {Value::edge_ref(r, a, b, EdgeType("KNOWS"))}), Arr(Strs({"since"}))));
  EXPECT_TRUE(IsValue(call("keys", {MapV({{"k", 1}})}), Arr(Strs({"k"}))));
  EXPECT_TRUE(IsValue(call("properties", {Value::node(*store.get_node(a))}), MapV({{"name", "Ann"}})));
  EXPECT_TRUE(IsValue(call("properties", {MapV({{"k", 1}})}), MapV({{"k", 1}})));
  EXPECT_TRUE(IsError(call("labels", {I(1)}), "Type error: labels() requires a node"));
  EXPECT_TRUE(IsError(call("keys", {Value::path({a}, {})}), "Type error: keys() requires node or edge"));
  EXPECT_TRUE(IsError(call("properties", {S("x")}), "Type error: properties() requires node or edge"));
  // The argument is of the right kind, so this is a runtime error: a ref can name a node the store
  // does not have, which shows only when it is looked up.
  EXPECT_TRUE(IsError(call("labels", {Value::node_ref(NodeId{999})}), "Runtime error: Node 999 not found"));
  // The ref carries ends and a type, but its keys must come from the stored edge, so an id unknown
  // to the store fails.
  EXPECT_TRUE(IsError(call("keys", {Value::edge_ref(EdgeId{77}, a, b, EdgeType("X"))}),
                      "Runtime error: Edge 77 not found"));
}

TEST_F(GraphFunctionsTest, PathFunctions) {
  Value p = Value::path({a, b}, {r});
  // The path's nodes and relationships themselves, in path order.
  EXPECT_TRUE(IsValue(call("nodes", {p}), Value::list({Value::node_ref(a), Value::node_ref(b)})));
  // The path is built from ids alone, so the ends and the type expected here have to come from the
  // store's record of r.
  Value rels = Value::list({Value::edge_ref(r, a, b, EdgeType("KNOWS"))});
  EXPECT_TRUE(IsValue(call("relationships", {p}), rels));
  EXPECT_TRUE(IsValue(call("rels", {p}), rels));
  EXPECT_EQ(call("rels", {p})->as_list()[0].as_edge_ref().target, b);
  EXPECT_TRUE(IsValue(call("relationships", {Value::path({a}, {})}), Arr({})));
  // With no stored edge 77 there are no ends or type to return, and the whole call fails; the edge
  // is not skipped.
  EXPECT_TRUE(IsError(call("relationships", {Value::path({a, b}, {EdgeId{77}})}), "Runtime error: Edge 77 not found"));
  EXPECT_TRUE(IsError(call("nodes", {Value::node_ref(a)}), "Type error: nodes() requires a path"));
  // rels is another name for relationships, and its error uses the longer name.
  EXPECT_TRUE(IsError(call("rels", {I(1)}), "Type error: relationships() requires a path"));
}

TEST_F(GraphFunctionsTest, HasLabelUsesTheVisibleRecord) {
  EXPECT_TRUE(IsValue(call("$hasLabel", {Value::node_ref(a), S("Person")}), B(true)));
  // Every label listed must be present, so Person with X is false. With none listed, the next
  // line, a node passes.
  EXPECT_TRUE(IsValue(call("$hasLabel", {Value::node_ref(a), S("Person"), S("X")}), B(false)));
  EXPECT_TRUE(IsValue(call("$hasLabel", {Value::node_ref(a)}), B(true)));
  // A wrong kind or a missing argument answers false here, where labels() would raise an error.
  EXPECT_TRUE(IsValue(call("$hasLabel", {I(1)}), B(false)));
  EXPECT_TRUE(IsValue(call("$hasLabel"), B(false)));
  EXPECT_TRUE(IsValue(call("$hasLabel", {Value::node_ref(a), I(1)}), B(false)));
  // A copy carrying a label the visible record lacks.
  Node copy = *store.get_node(b);
  copy.add_label(Label("Ghost"));
  // False shows that the labels are read from the store by id and not from the record passed in.
  EXPECT_TRUE(IsValue(call("$hasLabel", {Value::node(copy), S("Ghost")}), B(false)));
  // An unknown node is false too, unlike labels(), which reports it as not found.
  EXPECT_TRUE(IsValue(call("$hasLabel", {Value::node_ref(NodeId{999})}), B(false)));
}

TEST_F(GraphFunctionsTest, SingleNodePath) {
  auto p = call("$singleNodePath", {Value::node_ref(a)});
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->is_path());
  EXPECT_EQ(p->as_path().nodes, std::vector<NodeId>{a});
  EXPECT_TRUE(p->as_path().edges.empty());
  // Anything but a node gives null here, not a type error.
  EXPECT_TRUE(IsValue(call("$singleNodePath", {I(1)}), VNull()));
}

TEST_F(GraphFunctionsTest, PatternPredicateIsRefusedNotAnsweredTrue) {
  // This r is the call's result and hides the fixture's edge id.
  auto r = call("$patternPredicate", {S("a"), S("(a)-[:KNOWS]->(b)")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ExecutionError::Kind::RuntimeError);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(r.error().message().rfind("Unsupported feature: ", 0), 0u) << r.error().message();
}

// -------------------------------------------------------------- conversion

TEST_F(FunctionsTest, ToString) {
  struct Case {
    Value arg;
    const char* want;
  };
  // Whole Floats lose their fraction, and 1e21 is written out without an exponent. A string is
  // bare on its own but quoted inside a list or map.
  const Case cases[] = {
      {S("x"), "x"},
      {I(-42), "-42"},
      {F(1.0), "1"},
      {F(0.1), "0.1"},
      {F(1e21), "1000000000000000000000"},
      {F(kNaN), "NaN"},
      {F(kInf), "inf"},
      {F(-kInf), "-inf"},
      {F(-2.5), "-2.5"},
      {B(true), "true"},
      {Arr({"a", 1}), "[\"a\", 1]"},
      {Arr({}), "[]"},
      {MapV({{"k", "v"}}), "{k: \"v\"}"},
      {Vec({1, 2.5f}), "[1, 2.5]"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsValue(call("toString", {c.arg}), S(c.want))) << c.arg.fmt_debug();
  }
  EXPECT_TRUE(IsError(call("toString", {DT(5)}), "Type error: Cannot convert to string"));
  EXPECT_TRUE(IsError(call("toString", {Dur(1, 0, 0)}), "Type error: Cannot convert to string"));
  EXPECT_TRUE(IsError(call("toString", {Value::node_ref(NodeId{1})}), "Type error: Cannot convert to string"));
}

TEST_F(FunctionsTest, ToInteger) {
  struct Case {
    Value arg;
    Value want;
  };
  // Text may hold a fraction or exponent and is cut toward zero, so "-2.5" gives -2. Surrounding
  // blanks are not trimmed, and unreadable text gives null, not an error. NaN gives null here,
  // while ceil and sign turn it into 0.
  const Case cases[] = {
      {S("42"), I(42)},
      {S("+42"), I(42)},
      {S("-42"), I(-42)},
      {S("3.9"), I(3)},
      {S("-2.5"), I(-2)},
      {S("1e3"), I(1000)},
      {S(" 42"), VNull()},
      {S("42 "), VNull()},
      {S("abc"), VNull()},
      {S(""), VNull()},
      {S("9223372036854775807"), I(kMax)},
      {S("-9223372036854775808"), I(kMin)},
      {S("9223372036854775808"), I(kMax)},  // float text, saturated
      {S("1e300"), I(kMax)},
      {S("nan"), VNull()},  // NaN has no Integer
      {F(std::numeric_limits<double>::quiet_NaN()), VNull()},
      {I(7), I(7)},
      {F(-3.9), I(-3)},
      {F(1e300), I(kMax)},
      {B(true), I(1)},
      {B(false), I(0)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsValue(call("toInteger", {c.arg}), c.want)) << c.arg.fmt_debug();
  }
  EXPECT_TRUE(IsValue(call("toInt", {S("5")}), I(5)));
  EXPECT_TRUE(IsError(call("toInteger", {Arr({})}), "Type error: Cannot convert to integer"));
  EXPECT_TRUE(IsError(call("toInteger", {DT(1)}), "Type error: Cannot convert to integer"));
}

TEST_F(FunctionsTest, ToFloat) {
  struct Case {
    Value arg;
    Value want;
  };
  // Text too large becomes an infinity and text too small becomes 0. A point may lack digits on
  // one side but not on both, and hexadecimal is not read.
  const Case cases[] = {
      {S("inf"), F(kInf)},
      {S("-Infinity"), F(-kInf)},
      {S("NaN"), F(kNaN)},
      {S("1.5"), F(1.5)},
      {S(".5"), F(0.5)},
      {S("5."), F(5.0)},
      {S("1E-2"), F(0.01)},
      {S("1e999"), F(kInf)},
      {S("-1e999"), F(-kInf)},
      {S("1e-999"), F(0.0)},
      {S("."), VNull()},
      {S("1e"), VNull()},
      {S("0x10"), VNull()},
      {S(" 1"), VNull()},
      {I(3), F(3.0)},
      {F(2.5), F(2.5)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(IsValue(call("toFloat", {c.arg}), c.want)) << c.arg.fmt_debug();
  }
  // A Boolean is refused here although toInteger accepts one.
  EXPECT_TRUE(IsError(call("toFloat", {B(true)}), "Type error: Cannot convert to float"));
}

TEST_F(FunctionsTest, ToBoolean) {
  EXPECT_TRUE(IsValue(call("toBoolean", {S("TRUE")}), B(true)));
  EXPECT_TRUE(IsValue(call("toBoolean", {S("false")}), B(false)));
  // Unknown text gives null, while a value of another kind, such as the Integer 1, is an error.
  EXPECT_TRUE(IsValue(call("toBoolean", {S("yes")}), VNull()));
  EXPECT_TRUE(IsValue(call("toBoolean", {S(" true")}), VNull()));
  EXPECT_TRUE(IsValue(call("toBoolean", {B(true)}), B(true)));
  EXPECT_TRUE(IsError(call("toBoolean", {I(1)}), "Type error: Cannot convert to boolean"));
}

// ----------------------------------------------------------------- general

TEST_F(FunctionsTest, ExistsAndCoalesce) {
  // exists must be exempt from the null-argument rule, or it would answer null and not false.
  // coalesce needs the same exemption to reach its later arguments.
  EXPECT_TRUE(IsValue(call("exists", {PNull()}), B(false)));
  EXPECT_TRUE(IsValue(call("exists", {VNull()}), B(false)));
  EXPECT_TRUE(IsValue(call("exists", {I(0)}), B(true)));
  EXPECT_TRUE(IsValue(call("coalesce", {PNull(), I(2)}), I(2)));
  EXPECT_TRUE(IsValue(call("coalesce", {VNull(), PNull()}), VNull()));
  EXPECT_TRUE(IsValue(call("coalesce"), VNull()));
  auto node = call("coalesce", {VNull(), Value::node_ref(NodeId{3})});
  ASSERT_TRUE(node);
  EXPECT_EQ(node->kind(), Value::Kind::NodeRef);
}

TEST_F(FunctionsTest, RandomUuidIsVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto r = call("randomUUID");
    ASSERT_TRUE(r);
    const std::string u(r->as_property().as_string());
    // This must stop the test on failure, because the fixed positions read below need all 36
    // characters: 32 hex digits and 4 hyphens.
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    // The two top bits of this digit are the variant, fixed at 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    for (size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(u[k], '-');
    for (char c : u) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    seen.insert(u);
  }
  // A repeated value would leave the set with fewer than 200 entries.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace kestravel::testing
