/*
 * Checks the built-ins that work on text, together with coerce_to_string, the conversion their
 * arguments go through. The fixture's call runs a function by name with its store, and IsValue or
 * IsError judges the outcome. Since arguments are converted first, numbers, Booleans and lists are
 * accepted as text, while times, durations and nodes are refused. The cases also fix that
 * positions count characters, not bytes, and how negative counts, empty separators and short calls
 * are answered.
 */
#include <gtest/gtest.h>

#include "eval/functions_test_util.h"
#include "query/eval/functions_support.h"

namespace kestravel::testing {
namespace {

class StringFunctionsTest : public ::testing::Test {
 protected:
  EvalResult<Value> call(std::string_view name, std::initializer_list<Value> args = {}) {
    return Call(store, name, args);
  }
  // Call needs a store, but these tests put no nodes or edges in it.
  GraphStore store;
};

TEST_F(StringFunctionsTest, CoerceToString) {
  EXPECT_EQ(*coerce_to_string(S("x")), "x");
  EXPECT_EQ(*coerce_to_string(I(-3)), "-3");
  EXPECT_EQ(*coerce_to_string(F(1.0)), "1");
  EXPECT_EQ(*coerce_to_string(B(false)), "false");
  // The helper turns null into text when called directly. Through call, a null argument gives null
  // instead, as the last check on replace shows.
  EXPECT_EQ(*coerce_to_string(PNull()), "null");
  EXPECT_EQ(*coerce_to_string(VNull()), "null");
  EXPECT_EQ(*coerce_to_string(Arr({1, "a"})), "[1, \"a\"]");
  EXPECT_EQ(coerce_to_string(DT(1)).error().to_string(), "Type error: Expected string argument");
  EXPECT_EQ(coerce_to_string(Dur(1, 0, 0)).error().to_string(), "Type error: Expected string argument");
  EXPECT_EQ(coerce_to_string(Value::node_ref(NodeId{1})).error().to_string(),
            "Type error: Expected string argument");
}

TEST_F(StringFunctionsTest, CaseMapping) {
  // Upper case can lengthen the text, as ß becomes SS, so the mapping cannot work in place letter
  // by letter.
  EXPECT_TRUE(IsValue(call("toUpper", {S("straße")}), S("STRASSE")));
  EXPECT_TRUE(IsValue(call("toUpperCase", {S("héllo")}), S("HÉLLO")));
  EXPECT_TRUE(IsValue(call("toLower", {I(12)}), S("12")));
  // The last Σ becomes the word-final ς, so the mapping depends on where a letter stands.
  EXPECT_TRUE(IsValue(call("toLower", {S("ΟΔΟΣ")}), S("οδος")));
  EXPECT_TRUE(IsValue(call("toLowerCase", {S("ABC")}), S("abc")));
  EXPECT_TRUE(IsValue(call("toUpper", {B(true)}), S("TRUE")));
  // The list becomes text first and that text is mapped whole, so the result is a string and not a
  // list.
  EXPECT_TRUE(IsValue(call("toUpper", {Arr({1, "a"})}), S("[1, \"A\"]")));
}

TEST_F(StringFunctionsTest, Trim) {
  EXPECT_TRUE(IsValue(call("trim", {S(" \t \t ")}), S("")));
  EXPECT_TRUE(IsValue(call("trim", {S("  a b  ")}), S("a b")));
  EXPECT_TRUE(IsValue(call("ltrim", {S("  a  ")}), S("a  ")));
  EXPECT_TRUE(IsValue(call("rtrim", {S("  a  ")}), S("  a")));
  EXPECT_TRUE(IsValue(call("rtrim", {S("   ")}), S("")));
  // Unicode White_Space: no-break space, ideographic space, line separator.
  EXPECT_TRUE(IsValue(call("trim", {S("\u00A0\u3000x\u2028")}), S("x")));
  EXPECT_TRUE(IsValue(call("trim", {S("")}), S("")));
}

TEST_F(StringFunctionsTest, Reverse) {
  EXPECT_TRUE(IsValue(call("reverse", {S("abc")}), S("cba")));
  EXPECT_TRUE(IsValue(call("reverse", {I(123)}), S("321")));
  // Reversing bytes would break the two-byte é; characters have to stay whole.
  EXPECT_TRUE(IsValue(call("reverse", {S("héllo")}), S("olléh")));
  // Lists reverse their elements, not their text.
  EXPECT_TRUE(IsValue(call("reverse", {Arr({1, "a"})}), Arr({"a", 1})));
  EXPECT_TRUE(IsValue(call("reverse", {Vec({1.5f, 2.0f})}), Arr({2.0, 1.5})));
  EXPECT_TRUE(IsValue(call("reverse", {Arr({})}), Arr({})));
  Value nodes = Value::list({Value::node_ref(NodeId{1}), I(2)});
  // A node reference inside a list keeps its kind when the order is reversed.
  EXPECT_TRUE(IsValue(call("reverse", {nodes}), Value::list({I(2), Value::node_ref(NodeId{1})})));
}

TEST_F(StringFunctionsTest, LeftRight) {
  EXPECT_TRUE(IsValue(call("left", {S("héllo"), I(2)}), S("hé")));
  EXPECT_TRUE(IsValue(call("left", {S("héllo"), I(10)}), S("héllo")));
  // A negative count returns the whole text, as a count that is too large does; only 0 gives an
  // empty string.
  EXPECT_TRUE(IsValue(call("left", {S("héllo"), I(-1)}), S("héllo")));
  EXPECT_TRUE(IsValue(call("left", {S("héllo"), I(0)}), S("")));
  EXPECT_TRUE(IsError(call("left", {S("héllo"), F(2.0)}), "Type error: Expected integer argument"));
  EXPECT_TRUE(IsValue(call("right", {S("hello"), I(3)}), S("llo")));
  EXPECT_TRUE(IsValue(call("right", {S("hello"), I(-3)}), S("hello")));
  EXPECT_TRUE(IsValue(call("right", {S("naïve"), I(3)}), S("ïve")));
  EXPECT_TRUE(IsValue(call("right", {S("hello"), I(0)}), S("")));
  // The text is converted before the missing count is noticed.
  EXPECT_TRUE(IsError(call("left", {DT(1)}), "Type error: Expected string argument"));
  auto r = call("left", {S("x")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ExecutionError::Kind::RuntimeError);
}

TEST_F(StringFunctionsTest, Substring) {
  EXPECT_TRUE(IsValue(call("substring", {S("hello"), I(1)}), S("ello")));
  // The third argument is a length, not an end position: three characters from index 1 give "ell".
  EXPECT_TRUE(IsValue(call("substring", {S("hello"), I(1), I(3)}), S("ell")));
  EXPECT_TRUE(IsValue(call("substring", {S("hello"), I(1), I(100)}), S("ello")));
  EXPECT_TRUE(IsValue(call("substring", {S("hello"), I(5)}), S("")));
  // A negative start or length gives an empty string, unlike the negative counts of left and
  // right.
  EXPECT_TRUE(IsValue(call("substring", {S("hello"), I(-1)}), S("")));
  EXPECT_TRUE(IsValue(call("substring", {S("hello"), I(1), I(-2)}), S("")));
  // A start beyond the text answers before the length is looked at, so its wrong kind goes
  // unnoticed. With a start inside the text, a length of the wrong kind is an error.
  EXPECT_TRUE(IsValue(call("substring", {S("hello"), I(10), S("x")}), S("")));
  EXPECT_TRUE(IsValue(call("substring", {S("日本語テキスト"), I(2), I(2)}), S("語テ")));
  // Start plus length would exceed the Integer range, so the length has to be limited to what
  // remains.
  EXPECT_TRUE(IsValue(call("substring", {S("hello"), I(1), I(kMax)}), S("ello")));
  EXPECT_TRUE(IsError(call("substring", {S("hello")}),
                      "Runtime error: substring() requires at least 2 arguments"));
  EXPECT_TRUE(IsError(call("substring", {S("hello"), S("1")}), "Type error: Expected integer argument"));
  EXPECT_TRUE(IsError(call("substring", {S("hello"), I(1), F(1.0)}), "Type error: Expected integer argument"));
}

TEST_F(StringFunctionsTest, Split) {
  // Each separator found adds one piece, so one at the end leaves an empty last piece.
  EXPECT_TRUE(IsValue(call("split", {S("a,b,"), S(",")}), Arr(Strs({"a", "b", ""}))));
  EXPECT_TRUE(IsValue(call("split", {S(",a"), S(",")}), Arr(Strs({"", "a"}))));
  EXPECT_TRUE(IsValue(call("split", {S("a,,b"), S(",")}), Arr(Strs({"a", "", "b"}))));
  EXPECT_TRUE(IsValue(call("split", {S(""), S(",")}), Arr(Strs({""}))));
  EXPECT_TRUE(IsValue(call("split", {S("abc"), S(",")}), Arr(Strs({"abc"}))));
  // An empty separator matches before, between and after the letters: four matches in "abc" make
  // five pieces.
  EXPECT_TRUE(IsValue(call("split", {S("abc"), S("")}), Arr(Strs({"", "a", "b", "c", ""}))));
  // Matches are taken from the left without overlap. Of XXX the first two are consumed and the
  // third stays with c.
  EXPECT_TRUE(IsValue(call("split", {S("aXXbXXXc"), S("XX")}), Arr(Strs({"a", "b", "Xc"}))));
  // The separator is converted to "0.5", which does not occur in "1.5", so the text stays in one
  // piece.
  EXPECT_TRUE(IsValue(call("split", {S("1.5"), F(0.5)}), Arr(Strs({"1.5"}))));
  EXPECT_TRUE(IsError(call("split", {S("a")}), "Runtime error: split() requires 2 arguments"));
}

TEST_F(StringFunctionsTest, Replace) {
  // The first two letters match and become b; the single a left over cannot match again.
  EXPECT_TRUE(IsValue(call("replace", {S("aaa"), S("aa"), S("b")}), S("ba")));
  EXPECT_TRUE(IsValue(call("replace", {S("abc"), S(""), S("-")}), S("-a-b-c-")));
  // Inserted text is not searched again, or replacing b with bb would never end.
  EXPECT_TRUE(IsValue(call("replace", {S("abab"), S("b"), S("bb")}), S("abbabb")));
  EXPECT_TRUE(IsValue(call("replace", {S("héllo"), S("é"), S("e")}), S("hello")));
  EXPECT_TRUE(IsValue(call("replace", {I(1001), I(0), I(7)}), S("1771")));
  EXPECT_TRUE(IsError(call("replace", {S("a"), S("b")}), "Runtime error: replace() requires 3 arguments"));
  EXPECT_TRUE(IsValue(call("replace", {S("a"), PNull(), S("b")}), VNull()));
}

}  // namespace
}  // namespace kestravel::testing
