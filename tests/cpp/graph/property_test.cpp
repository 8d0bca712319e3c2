/*
 * Pins down how property values behave: their kind codes, total order, equality, hash bytes and
 * four written forms (plain, debug, literal and JSON). Many of the tests walk a table of inputs
 * with expected results and name the failing row by its debug form. The sharing tests follow
 * copies that hold one heap payload between them until a writable accessor splits it. The map
 * tests drive a PropertyMap beside MapModel, a plain list that answers by scanning, and compare
 * the two after each step. Tests share only constants and small helpers, so they can run in any
 * order.
 */
#include "graph/property.h"
#include "graph/message_text.h"

#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace kestravel {
namespace {

using PV = PropertyValue;
// A NaN with its sign bit clear. Negating it sets the sign bit, and the order tells the two apart:
// -kNaN sorts below -inf, kNaN above +inf.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Entries go in as listed, so a row can give keys out of text order and check that the result does
// not depend on it.
PV map_of(std::initializer_list<PropertyMap::value_type> entries) {
  return PV(PropertyMap(entries));
}

// A std::strong_ordering compares only with literal zero and has no number of its own. As -1, 0 or
// 1 it can be matched with a table's expected value, and negated for the swapped operands.
int sign(std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

// The codes are more than labels: each value's hash starts with its code, so moving an enumerator
// changes the hashes of the kinds it shifts.
TEST(PropertyValue, KindCodesFollowDeclarationOrder) {
  std::vector<std::pair<PV, PropertyKind>> cases = {
      {PV("a"), PropertyKind::String},        {PV(int64_t{1}), PropertyKind::Integer},
      {PV(1.0), PropertyKind::Float},         {PV(true), PropertyKind::Boolean},
      {PV(DateTime{1}), PropertyKind::DateTime}, {PV(PV::Array{}), PropertyKind::Array},
      {PV(PropertyMap{}), PropertyKind::Map}, {PV(PV::Vector{}), PropertyKind::Vector},
      {PV(Duration{}), PropertyKind::Duration}, {PV(), PropertyKind::Null},
  };
  // A row's position is the code it expects: String at row 0 must have code 0, Null at row 9 code
  // 9. A new kind therefore needs its row at its own code.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first.kind(), cases[i].second);
    EXPECT_EQ(static_cast<size_t>(cases[i].first.kind()), i);
  }
}

// This rank is separate from the kind codes: Null has code 9 but sorts lowest, and String has code
// 0 but sorts above the numbers. The payloads pull the other way on purpose of the check: Integer
// 100 must still come below Float -5.0.
TEST(PropertyValue, KindsRankApartInTheOrder) {
  // Lowest first.
  std::vector<PV> ranked = {PV(),      PV(true),         PV(int64_t{100}), PV(-5.0),
                            PV(""),    PV(DateTime{-9}), PV(PV::Array{}),  PV(PropertyMap{}),
                            PV(PV::Vector{}), PV(Duration{-1, 0, 0, 0})};
  // Ten values give 100 comparisons: each pair in both directions, and each value against itself,
  // which must come out equal.
  for (size_t i = 0; i < ranked.size(); ++i)
    for (size_t j = 0; j < ranked.size(); ++j)
      EXPECT_EQ(sign(PV::cmp(ranked[i], ranked[j])), i < j ? -1 : (i > j ? 1 : 0))
          << ranked[i].fmt_debug() << " vs " << ranked[j].fmt_debug();
}

// Sequences compare element by element, and length decides only when one is a prefix of the other:
// [2] is above [1, 0], but [1] is below it. Durations compare field by field from months down with
// no conversion, so 1 month is above 400 days.
TEST(PropertyValue, OrderWithinKinds) {
  struct Case {
    PV a, b;
    int expected;
  };
  // For maps the first differing key in key order decides before values or sizes: {b: 0} is above
  // {a: 9, c: 9} because b is above a. With the same keys, the values decide, as 5 over 2 under b.
  std::vector<Case> cases = {
      {PV(int64_t{5}), PV(1.0), -1},  // Integer below Float whatever the numbers
      {PV(false), PV(true), -1},
      {PV(int64_t{-3}), PV(int64_t{2}), -1},
      {PV(kInf), PV(kNaN), -1},  // positive NaN after +inf
      {PV(kNaN), PV(kNaN), 0},   // identical NaNs are equal in the order
      {PV(-kNaN), PV(-kInf), -1},
      {PV(-0.0), PV(0.0), 0},  // one value: -0.0 is 0.0
      {PV(-0.0), PV(5e-324), -1},
      {PV(-5e-324), PV(-0.0), -1},
      {PV("ab"), PV("abc"), -1},
      {PV("b"), PV("abc"), 1},
      {PV("\xc3\xa9"), PV("z"), 1},  // bytes compare unsigned
      {PV(DateTime{-1}), PV(DateTime{0}), -1},
      {PV(PV::Array{PV(int64_t{1})}), PV(PV::Array{PV(int64_t{1}), PV(int64_t{0})}), -1},
      {PV(PV::Array{PV(int64_t{2})}), PV(PV::Array{PV(int64_t{1}), PV(int64_t{0})}), 1},
      {map_of({{"a", PV(int64_t{1})}, {"b", PV(int64_t{1})}}), map_of({{"a", PV(int64_t{1})}}), 1},
      {map_of({{"b", PV(int64_t{0})}}), map_of({{"a", PV(int64_t{9})}, {"c", PV(int64_t{9})}}), 1},
      {map_of({{"a", PV(int64_t{1})}, {"b", PV(int64_t{5})}}),
       map_of({{"a", PV(int64_t{1})}, {"b", PV(int64_t{2})}}), 1},
      {PV(PV::Vector{1.0f}), PV(PV::Vector{1.0f, 0.0f}), -1},
      {PV(PV::Vector{-0.0f}), PV(PV::Vector{0.0f}), 0},
      {PV(PV::Array{PV(-0.0)}), PV(PV::Array{PV(0.0)}), 0},
      {PV(Duration{1, 0, 0, 0}), PV(Duration{0, 400, 0, 0}), 1},
      {PV(Duration{0, 0, 1, 5}), PV(Duration{0, 0, 1, 6}), -1},
      {PV(), PV(), 0},
  };
  // Each row is also run with its operands swapped and must give the opposite sign, since sorting
  // breaks if a is below b while b is not above a. An expected 0 stays 0.
  for (const auto& c : cases) {
    EXPECT_EQ(sign(PV::cmp(c.a, c.b)), c.expected) << c.a.fmt_debug() << " vs " << c.b.fmt_debug();
    EXPECT_EQ(sign(PV::cmp(c.b, c.a)), -c.expected);
  }
}

// Equality parts from the order at NaN: cmp calls two identical NaNs equal so that sorting works,
// while eq says they differ, also inside a Vector. Kinds never mix here, so DateTime 5 is not
// Integer 5, and a key holding null still counts as an entry.
TEST(PropertyValue, Equality) {
  struct Case {
    PV a, b;
    bool equal;
  };
  std::vector<Case> cases = {
      {PV(int64_t{1}), PV(1.0), false},
      {PV(kNaN), PV(kNaN), false},
      {PV(-0.0), PV(0.0), true},
      {PV("x"), PV("x"), true},
      {PV(DateTime{5}), PV(int64_t{5}), false},
      {PV(PV::Array{}), PV(PV::Vector{}), false},
      {PV(PV::Vector{0.5f}), PV(PV::Vector{0.5f}), true},
      {PV(PV::Vector{NAN}), PV(PV::Vector{NAN}), false},
      {PV(Duration{1, 2, 3, 4}), PV(Duration{1, 2, 3, 4}), true},
      {PV(Duration{0, 0, 90, 0}), PV(Duration{0, 0, 60, 0}), false},
      {PV(), PV(), true},
      {map_of({{"a", PV(int64_t{1})}}), map_of({{"a", PV(int64_t{1})}, {"b", PV()}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(PV::eq(c.a, c.b), c.equal) << c.a.fmt_debug() << " vs " << c.b.fmt_debug();
}

// A PropertyMap iterates in insertion order, so these two maps walk in opposite directions.
// Comparison and hash must not depend on that walk, or equal maps would land in different places
// of a hash table.
TEST(PropertyValue, MapsIgnoreInsertionOrder) {
  PropertyMap m1, m2;
  for (int i = 0; i < 50; ++i) m1.emplace(absl::StrCat("k", i), PV(int64_t{i}));
  for (int i = 49; i >= 0; --i) m2.emplace(absl::StrCat("k", i), PV(int64_t{i}));
  PV a(m1), b(m2);
  EXPECT_TRUE(PV::eq(a, b));
  EXPECT_EQ(PV::cmp(a, b), std::strong_ordering::equal);
  EXPECT_EQ(a.hash_value(), b.hash_value());
}

// The kind code takes four bytes, low byte first. A string adds its bytes and a closing 0xFF, an
// Array an eight-byte count before its elements, a Vector its floats with no count.
TEST(PropertyValue, HashFeedsKindCodeThenPayload) {
  // The byte stream is fixed: check it through a hasher over known bytes.
  auto bytes_hash = [](std::initializer_list<unsigned char> bytes) {
    // Feeds the expected stream one byte at a time, so a value's hash matches only if the hasher's
    // result depends on the bytes and not on how they were grouped into writes.
    FixedHasher h;
    for (unsigned char b : bytes) h.write_u8(b);
    return h.finish();
  };
  EXPECT_EQ(PV("ab").hash_value(), bytes_hash({0, 0, 0, 0, 'a', 'b', 0xFF}));
  EXPECT_EQ(PV(int64_t{1}).hash_value(), bytes_hash({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(PV(true).hash_value(), bytes_hash({3, 0, 0, 0, 1}));
  EXPECT_EQ(PV().hash_value(), bytes_hash({9, 0, 0, 0}));
  EXPECT_EQ(PV(PV::Vector{}).hash_value(), bytes_hash({7, 0, 0, 0}));
  EXPECT_EQ(PV(PV::Array{}).hash_value(), bytes_hash({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_NE(PV(PV::Array{}).hash_value(), PV(PV::Vector{}).hash_value());
  // The double 1.0 has the bits 0x3FF0000000000000, so low byte first it is six zero bytes, then
  // F0 and 3F. The float 1.0f below is 0x3F800000 and ends in 80 3F.
  EXPECT_EQ(PV(1.0).hash_value(), bytes_hash({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(PV(DateTime{5}).hash_value(), bytes_hash({4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(PV(PV::Vector{1.0f}).hash_value(), bytes_hash({7, 0, 0, 0, 0, 0, 0x80, 0x3F}));
  // Map: keys in byte order, each key, 0xFF, the value's bytes; no count.
  EXPECT_EQ(PV(PropertyMap{{"b", PV(false)}, {"a", PV(true)}}).hash_value(),
            bytes_hash({6, 0, 0, 0, 'a', 0xFF, 3, 0, 0, 0, 1, 'b', 0xFF, 3, 0, 0, 0, 0}));
  // Months, days and seconds take eight bytes each and nanos only four, so nanos of -1 are four FF
  // bytes.
  EXPECT_EQ(PV(Duration{1, 2, 3, -1}).hash_value(),
            bytes_hash({8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0,
                        0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(PropertyValue, EqualValuesHashAlike) {
  // -0.0 equals +0.0, so both hash alike and a hash set holds one of them.
  EXPECT_EQ(PV(-0.0).hash_value(), PV(0.0).hash_value());
  EXPECT_EQ(PV(PV::Vector{-0.0f}).hash_value(), PV(PV::Vector{0.0f}).hash_value());
  EXPECT_EQ(PV(PV::Array{PV(-0.0)}).hash_value(), PV(PV::Array{PV(0.0)}).hash_value());
  // Four values go in and three stay: the two float zeros are one value, while Integer 0 and
  // Boolean false are other kinds and remain apart.
  std::unordered_set<PV> set = {PV(0.0), PV(-0.0), PV(int64_t{0}), PV(false)};
  EXPECT_EQ(set.size(), 3u);
}

// This form is for display and loses information: Float 1.0 and Integer 1 both read "1", and
// quotes inside a string are not escaped. Floats are written without an exponent at any size. The
// float 123456789.0f is stored as 123456792, and its shortest digits that still identify it give
// 123456790.
TEST(PropertyValue, TextForm) {
  std::vector<std::pair<PV, std::string>> cases = {
      {PV("say \"hi\""), "\"say \"hi\"\""},
      {PV(int64_t{-42}), "-42"},
      {PV(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {PV(1.0), "1"},
      {PV(-0.0), "-0"},
      {PV(1e16), "10000000000000000"},
      {PV(2.5e-7), "0.00000025"},
      {PV(0.1), "0.1"},
      {PV(1.5), "1.5"},
      {PV(kNaN), "NaN"},
      {PV(kInf), "inf"},
      {PV(-kInf), "-inf"},
      {PV(true), "true"},
      {PV(DateTime{123}), "DateTime(123)"},
      {PV(PV::Array{PV(int64_t{1}), PV("a"), PV()}), "[1, \"a\", null]"},
      {map_of({{"k", PV(2.0)}}), "{k: 2}"},
      {PV(PV::Vector{0.1f, 1.0f}), "Vector([0.1, 1])"},
      // Shortest digits padded with zeros, not the exact binary expansion.
      {PV(1e23), "1" + std::string(23, '0')},
      {PV(1152921504606846976.0), "1152921504606847000"},  // 2^60
      {PV(-1.5e300), "-15" + std::string(299, '0')},
      {PV(5e-324), "0." + std::string(323, '0') + "5"},
      {PV(123.456), "123.456"},
      {PV(PV::Vector{1e16f, 123456789.0f, -0.0f}), "Vector([10000000000000000, 123456790, -0])"},
      {PV(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(v.fmt(), text) << v.fmt_debug();
}

// Months split into years and months, seconds into hours, minutes and seconds: 14 months are 1Y2M,
// and 3725 = 3600 + 2 * 60 + 5 is 1H2M5S. Division truncates toward zero, so -3661 gives
// -1H-1M-1S. Zero parts are left out, and the T appears only when a time part follows.
TEST(PropertyValue, DurationText) {
  std::vector<std::pair<Duration, std::string>> cases = {
      {{14, 3, 3725, 0}, "P1Y2M3DT1H2M5S"},
      {{0, 0, 0, 0}, "P"},
      {{0, 0, 0, 500}, "PT0S"},
      {{12, 0, 0, 0}, "P1Y"},
      {{0, 0, 7200, 0}, "PT2H"},
      {{0, 0, 90, 0}, "PT1M30S"},
      // Negative components keep their sign.
      {{-3, 2, 0, 0}, "P-3M2D"},
      {{0, 0, -30, 0}, "PT-30S"},
      {{-14, -1, -3661, 0}, "P-1Y-2M-1DT-1H-1M-1S"},
      // Only a positive nanosecond count brings out the seconds part.
      {{0, 0, 0, -500}, "P"},
      {{0, 0, 60, -1}, "PT1M"},
      {{0, 0, 60, 1}, "PT1M0S"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(PV(d).fmt(), text);
}

// Unlike the plain form, this one names the kind and keeps a float recognisable: 1.0 stays "1.0".
// Exponents begin somewhere above 9007199254740992.0, which is still written out, and no later
// than 1e16; at the small end 1e-4 is plain and 3e-5 is not. The literal 9007199254740993.0 is
// 2^53 + 1, which a double cannot hold, so it is 2^53 before it is printed.
TEST(PropertyValue, DebugForm) {
  std::vector<std::pair<PV, std::string>> cases = {
      {PV(int64_t{5}), "Integer(5)"},
      {PV(true), "Boolean(true)"},
      {PV(DateTime{123}), "DateTime(123)"},
      {PV(), "Null"},
      {PV(1.0), "Float(1.0)"},
      {PV(0.5), "Float(0.5)"},
      {PV(-0.0), "Float(-0.0)"},
      {PV(1e16), "Float(1e16)"},
      {PV(2.5e-7), "Float(2.5e-7)"},
      {PV(1e-4), "Float(0.0001)"},
      {PV(1.5e300), "Float(1.5e300)"},
      {PV(kNaN), "Float(NaN)"},
      {PV(-kInf), "Float(-inf)"},
      {PV("say \"hi\""), "String(\"say \\\"hi\\\"\")"},
      {PV("a\\b\t\r\n'"), "String(\"a\\\\b\\t\\r\\n'\")"},
      {PV(std::string("nul\0", 4)), "String(\"nul\\0\")"},
      {PV("e\xcc\x81"), "String(\"e\\u{301}\")"},       // combining acute accent
      {PV("\xc2\xad|\xe2\x80\xa8"), "String(\"\\u{ad}|\\u{2028}\")"},  // soft hyphen, line separator
      {PV("\xc3\xa9 \xe4\xb8\xad"), "String(\"\xc3\xa9 \xe4\xb8\xad\")"},  // printable stays
      {PV(PV::Array{PV(int64_t{1}), PV("a")}), "Array([Integer(1), String(\"a\")])"},
      {map_of({{"k", PV(int64_t{1})}}), "Map({\"k\": Integer(1)})"},
      {PV(PV::Vector{1.0f, 0.1f}), "Vector([1.0, 0.1])"},
      {PV(PV::Vector{123456789.0f, 1e16f, 3e-5f}), "Vector([123456790.0, 1e16, 3e-5])"},
      {PV(9007199254740993.0), "Float(9007199254740992.0)"},
      {PV(Duration{1, 2, 3, 4}), "Duration { months: 1, days: 2, seconds: 3, nanos: 4 }"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(v.fmt_debug(), text);
}

// The form every message writes a value in: a literal that reads back as
// the value.
TEST(PropertyValue, LiteralForm) {
  // The number 1 inside 1000 arrays, to check that the literal writer copes with deep nesting; the
  // expected text is 1000 opening brackets, 1, and 1000 closing ones.
  PV deep = PV(int64_t{1});
  for (int i = 0; i < 1000; ++i) deep = PV(PV::Array{std::move(deep)});
  // Seconds and fraction share one sign in the text, so mixed signs borrow a minute: 61 s with
  // -500000000 ns is 2M-59.5S, since 120 - 59 = 61 and the -0.5 is left for nanos. A fraction
  // holds at most 999999999 ns, so larger counts become a sum: 1800000000 = 800000001 + 999999999.
  std::vector<std::pair<PV, std::string>> cases = {
      {PV(), "null"},
      {PV(true), "true"},
      {PV(int64_t{0}), "0"},
      {PV(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {PV(-0.0), "-0.0"},
      {PV(1.0), "1.0"},
      {PV(2.5e-7), "2.5e-7"},
      {PV(1e16), "1e16"},
      {PV(kNaN), "0.0 / 0.0"},
      {PV(kInf), "1.0 / 0.0"},
      {PV(-kInf), "-1.0 / 0.0"},
      {PV("x"), "'x'"},
      {PV("it's a\\b \"q\"\n\t\r\b\f"), "'it\\'s a\\\\b \"q\"\\n\\t\\r\\b\\f'"},
      {PV(std::string("nul\0\x7f", 5)), "'nul\\u0000\\u007F'"},
      {PV("\xff"), "'\\uFFFD'"},                                    // a byte that starts no character
      {PV("\xc3\xa9 \xe4\xb8\xad \xef\xbf\xbd"), "'\xc3\xa9 \xe4\xb8\xad \xef\xbf\xbd'"},  // characters stay
      {PV(PV::Array{PV(-0.0)}), "[-0.0]"},
      {PV(PV::Array{PV(int64_t{1}), PV("a"), PV(PV::Array{}), PV()}), "[1, 'a', [], null]"},
      {map_of({{"k", PV(int64_t{1})}, {"a b", PV(PV::Array{PV(0.5)})}, {"x`y", PV()}}),
       "{k: 1, `a b`: [0.5], `x``y`: null}"},
      {PV(PropertyMap{}), "{}"},
      {PV(PV::Vector{1.0f, 0.1f}), "[1.0, 0.10000000149011612]"},  // each float widened exactly
      {PV(DateTime{1577923200000}), "datetime.fromepoch(1577923200)"},
      {PV(DateTime{-1}), "datetime.fromepoch(-1, 999000000)"},
      // Durations as the ISO text duration() reads back into the same four
      // parts (the engine's message tests read each back).
      {PV(Duration{14, 2, 3, 0}), "duration('P1Y2M2DT3S')"},
      {PV(Duration{0, -1, 0, 5}), "duration('P-1DT0.000000005S')"},
      {PV(Duration{0, 0, 0, 500000000}), "duration('PT0.5S')"},
      {PV(Duration{0, 0, -1, -500000000}), "duration('PT-1.5S')"},
      {PV(Duration{0, 0, 61, -500000000}), "duration('PT2M-59.5S')"},
      {PV(Duration{0, 0, -61, 500000000}), "duration('PT-2M59.5S')"},
      {PV(Duration{-13, 0, 3661, 0}), "duration('P-1Y-1MT1H1M1S')"},
      {PV(Duration{0, 0, 0, 1800000000}), "duration('PT0.800000001S') + duration('PT0.999999999S')"},
      {PV(Duration{0, 0, 0, -2000000000}),
       "duration('PT-0.000000002S') + duration('PT-0.999999999S') + duration('PT-0.999999999S')"},
      {PV(Duration{}), "duration('PT0S')"},
  };
  // A DateTime counts milliseconds, and its literal rounds down to whole seconds and adds
  // nanoseconds: -1 ms is -1 s plus 999000000 ns. NaN and the infinities have no literal of their
  // own, so they are written as divisions that produce them.
  for (const auto& [v, text] : cases) EXPECT_EQ(v.fmt_literal(), text) << v.fmt_debug();
  EXPECT_EQ(deep.fmt_literal(), std::string(1000, '[') + "1" + std::string(1000, ']'));
}

TEST(PropertyValue, JsonForm) {
  using json = nlohmann::json;
  EXPECT_EQ(PV("x").to_json(), json("x"));
  EXPECT_EQ(PV(int64_t{-7}).to_json(), json(-7));
  // The JSON library compares an integer and a float by number, so the equality above would also
  // accept -7.0. Only this check shows that the value stayed an integer.
  EXPECT_TRUE(PV(int64_t{-7}).to_json().is_number_integer());
  EXPECT_EQ(PV(2.5).to_json(), json(2.5));
  // NaN and the infinities stay floats in the JSON value; JSON text writes
  // them as null.
  EXPECT_TRUE(PV(kNaN).to_json().is_number_float());
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(PV(kNaN).to_json().get<double>()));
  EXPECT_EQ(PV(-kInf).to_json(), json(-kInf));
  EXPECT_EQ(PV(-kInf).to_json().dump(), "null");
  EXPECT_EQ(PV(PV::Vector{INFINITY}).to_json(), json::array({kInf}));
  EXPECT_EQ(PV(DateTime{99}).to_json(), json(99));
  // The float is widened to double before it is written, which shows the digits 0.1f really holds.
  EXPECT_EQ(PV(PV::Vector{0.1f}).to_json().dump(), "[0.10000000149011612]");
  EXPECT_EQ(PV(PV::Vector{NAN}).to_json().dump(), "[null]");
  json d = PV(Duration{1, 2, 3, 4}).to_json();
  EXPECT_EQ(d.size(), 4u);
  // The library's default object keeps its keys sorted, so the dump runs days, months, nanos,
  // seconds and not in the struct's field order.
  EXPECT_EQ(d.dump(), R"({"days":2,"months":1,"nanos":4,"seconds":3})");
  EXPECT_EQ(map_of({{"b", PV(int64_t{1})}, {"a", PV(PV::Array{PV()})}}).to_json().dump(),
            R"({"a":[null],"b":1})");
  EXPECT_TRUE(PV().to_json().is_null());
}

TEST(PropertyValue, CopiesAreDeep) {
  PV original(PV::Array{map_of({{"k", PV("v")}})});
  PV copy = original;
  // Two levels have to split here: as_array() gives the copy its own array, whose element may
  // still share its map with the original, and as_map() then separates that map. Without the
  // second split the write would show up in the original.
  copy.as_array()[0].as_map()["k"] = PV("changed");
  EXPECT_EQ(original.as_array()[0].as_map().at("k").as_string(), "v");
}

// Copies share a heap payload until one of them is changed through a
// writable accessor; then it gets its own, and the others keep theirs. A
// table of values and of changes, each checked against a copy made before.
TEST(PropertyValue, SharedPayloadsSplitOnChange) {
  struct Case {
    const char* name;
    PV value;
    // Run twice on the same value, so it must alter the value the first time and still be valid
    // the second time. The erase qualifies: removing "k" again does nothing.
    std::function<void(PV&)> change;
  };
  const std::vector<Case> cases = {
      {"array element", PV(PV::Array{PV(int64_t{1}), PV(std::string(30, 'a'))}),
       [](PV& v) { v.as_array()[0] = PV(int64_t{2}); }},
      {"array append", PV(PV::Array{PV(int64_t{1})}), [](PV& v) { v.as_array().push_back(PV()); }},
      {"map entry", map_of({{"k", PV("v")}}), [](PV& v) { v.as_map()["k"] = PV("w"); }},
      {"map erase", map_of({{"k", PV("v")}, {"j", PV(1.5)}}), [](PV& v) { v.as_map().erase("k"); }},
      {"nested map in array", PV(PV::Array{map_of({{"k", PV("v")}})}),
       [](PV& v) { v.as_array()[0].as_map()["k"] = PV("w"); }},
  };
  for (const Case& c : cases) {
    // Shares its payload with c.value and with the copies below. It is const and read only through
    // const accessors, so it would reveal a write that leaked into the shared payload.
    const PV before = c.value;  // an independent reference copy
    PV a = c.value;
    PV b = a;
    EXPECT_TRUE(a.shares_payload()) << c.name;
    c.change(b);
    // The change must leave b alone with its payload, while a, before and c.value still hold the
    // old one.
    EXPECT_FALSE(b.shares_payload()) << c.name;
    EXPECT_TRUE(PV::eq(a, before)) << c.name;
    EXPECT_TRUE(PV::eq(c.value, before)) << c.name;
    EXPECT_FALSE(PV::eq(b, before)) << c.name;
    // A value alone with its payload is changed in place.
    auto payload = [](const PV& v) -> const void* {
      // The parameter is const, so these are the reading accessors and taking the address causes
      // no split. The address is that of the container object, not of its elements, so it holds
      // even when an append makes the array reallocate.
      return v.is_array() ? static_cast<const void*>(&v.as_array()) : static_cast<const void*>(&v.as_map());
    };
    const void* own = payload(b);
    // b now has no sharers, so this second change must not allocate a new payload.
    c.change(b);
    EXPECT_EQ(own, payload(b)) << c.name;
  }
}

// Copies made and dropped on several threads at once leave the payload
// whole (the count of sharers is atomic).
TEST(PropertyValue, SharedPayloadsSurviveCopiesOnThreads) {
  const PV value(PV::Array{PV(std::string(40, 'x')), map_of({{"k", PV(int64_t{1})}})});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&value] {
      for (int i = 0; i < 10000; ++i) {
        PV copy = value;
        PV second = copy;
        // second is not const, so this is the writable accessor, the one through which a shared
        // payload splits; the threads thus exercise more than the counting. A failed ASSERT
        // returns from the lambda and ends only its own thread.
        ASSERT_EQ(second.as_array().size(), 2u);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Valid only after the joins, when the threads' 80000 copies are gone. A lost decrement would
  // leave the count above one and make this fail.
  EXPECT_FALSE(value.shares_payload());
  EXPECT_EQ(value.as_array()[0].as_string(), std::string(40, 'x'));
}

// Texts around the longest one held in place, with bytes a C string would
// stop at; each survives copies, moves and assignments whole.
TEST(PropertyValue, TextsOfEveryLengthKeepTheirBytes) {
  // Covers the empty text, both sides of the inline limit and lengths well past it, since a text
  // moves from inside the value to the heap just above kInlineText.
  for (size_t n : {size_t{0}, size_t{1}, PV::kInlineText - 1, PV::kInlineText, PV::kInlineText + 1,
                   size_t{100}, size_t{5000}}) {
    std::string text(n, 'x');
    // Writes each third byte: a NUL where the index is also a multiple of 7, so at 0, 21, 42 and
    // so on, and a letter elsewhere, such as 'd' at 3. The text of length 1 is a single NUL.
    for (size_t i = 0; i < n; i += 3) text[i] = static_cast<char>(i % 7 == 0 ? '\0' : 'a' + i % 26);
    const PV value(text);
    ASSERT_TRUE(value.is_string()) << n;
    EXPECT_EQ(value.as_string(), text) << n;
    PV copy = value;
    EXPECT_EQ(copy.as_string(), text) << n;
    // A text held in place is copied; a longer one is shared, never changed.
    if (n <= PV::kInlineText) {
      EXPECT_NE(copy.as_string().data(), value.as_string().data()) << n;
    } else {
      EXPECT_EQ(copy.as_string().data(), value.as_string().data()) << n;
    }
    PV moved = std::move(copy);
    EXPECT_EQ(moved.as_string(), text) << n;
    EXPECT_TRUE(copy.is_null()) << n;  // NOLINT(bugprone-use-after-move): moved-from is Null
    PV assigned(int64_t{7});
    assigned = value;
    EXPECT_EQ(assigned.as_string(), text) << n;
    // Replaces the text with a short one, so for the long lengths the value has to let go of a
    // heap text that others still share.
    assigned = PV("other");
    EXPECT_EQ(assigned.as_string(), "other") << n;
    // Built from a string_view, so the length must come from the view; stopping at the first NUL
    // would make the two differ.
    EXPECT_EQ(sign(PV::cmp(value, PV(std::string_view(text)))), 0) << n;
    EXPECT_EQ(value.hash_value(), PV(text).hash_value()) << n;
  }
}

// Every kind keeps its payload through copy and move, in both directions
// between kinds held in place and kinds held on the heap.
TEST(PropertyValue, AssignmentsBetweenKindsKeepPayloads) {
  // NaN is left out because eq calls it unequal to itself, and the checks below compare each
  // result with its source.
  const std::vector<PV> values = {
      PV(),
      PV(int64_t{-5}),
      PV(2.5),
      PV(true),
      PV(DateTime{123}),
      PV("short"),
      PV(std::string(40, 'l')),
      PV(PV::Array{PV(int64_t{1}), PV(std::string(30, 'n'))}),
      map_of({{"k", PV("v")}}),
      PV(PV::Vector{1.0f, 2.0f}),
      PV(Duration{1, 2, 3, 4}),
  };
  // Eleven values make 121 pairs, including each kind onto itself. Targets start as copies that
  // may share payloads with the table, so an assignment that freed a shared payload would spoil
  // later rounds.
  for (const PV& from : values) {
    for (const PV& to : values) {
      PV target = to;
      target = from;
      EXPECT_TRUE(PV::eq(target, from)) << to.fmt_debug() << " = " << from.fmt_debug();
      PV source = from;
      PV other = to;
      other = std::move(source);
      EXPECT_TRUE(PV::eq(other, from)) << to.fmt_debug() << " = move " << from.fmt_debug();
    }
  }
}

// A value may be assigned a part of itself.
TEST(PropertyValue, AssigningAPartOfItself) {
  // Starts as [["zzz..."], 1]. The first assignment leaves the inner array, the second the bare
  // string. In each the source lives inside the payload being replaced, so the assignment must
  // take hold of it before releasing the old payload.
  PV nested(PV::Array{PV(PV::Array{PV(std::string(20, 'z'))}), PV(int64_t{1})});
  nested = nested.as_array()[0];
  ASSERT_TRUE(nested.is_array());
  nested = std::move(nested.as_array()[0]);
  EXPECT_EQ(nested.as_string(), std::string(20, 'z'));
  PV self("keep me, I am longer than the inline room");
  PV& alias = self;
  self = alias;
  // A move normally leaves its source Null, but here source and target are one object, and the
  // text has to survive.
  self = std::move(alias);
  EXPECT_EQ(self.as_string(), "keep me, I am longer than the inline room");
}

TEST(Identifiers, TextForms) {
  EXPECT_EQ(NodeId{5}.to_string(), "NodeId(5)");
  // The largest unsigned 64-bit number, 2^64 - 1; printed as signed it would read -1.
  EXPECT_EQ(EdgeId{18446744073709551615ULL}.to_string(), "EdgeId(18446744073709551615)");
  EXPECT_EQ(Label("Person").to_string(), "Person");
  EXPECT_EQ(Label("Person").fmt_debug(), "Label(\"Person\")");
  EXPECT_EQ(EdgeType("KNOWS").fmt_debug(), "EdgeType(\"KNOWS\")");
  EXPECT_NE(Label("person"), Label("Person"));
  // Ids compare as numbers. As text, "10" would sort before "2".
  EXPECT_LT(NodeId{2}, NodeId{10});
}

// A name stays bare if it can be read back without quotes; otherwise it goes between backticks,
// and a backtick inside is doubled. The empty name needs quotes too, or nothing would be visible.
TEST(Identifiers, NamesAsWritten) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"n", "n"},
      {"_x1", "_x1"},
      {"Person", "Person"},
      {"\xc3\xa9t\xc3\xa9", "`\xc3\xa9t\xc3\xa9`"},  // a letter may start a name; only ASCII ones follow
      {"\xc3\xa9t", "\xc3\xa9t"},
      {"a b", "`a b`"},
      {"1x", "`1x`"},
      {"a-b", "`a-b`"},
      {"a`b", "`a``b`"},
      {"", "``"},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(name_as_written(name), text) << name;
  // Between backticks whatever the name, for a message's prose.
  EXPECT_EQ(name_as_written("n", NameQuotes::Always), "`n`");
  EXPECT_EQ(name_as_written("a`b", NameQuotes::Always), "`a``b`");
  // The label and the key are quoted separately, each only if it needs it.
  EXPECT_EQ(label_property_text("a b", "k"), ":`a b`(k)");
}


// The naive model of a property map: its entries in the order their keys
// were first inserted, found by a scan.
struct MapModel {
  // Kept in insertion order, which is also the order the map must iterate in.
  std::vector<std::pair<std::string, int64_t>> entries;
  // Returns end() for an absent key. The iterator is good only until entries next changes, so
  // callers use it at once.
  std::vector<std::pair<std::string, int64_t>>::iterator find(const std::string& key) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
  }
};

// The sizes are compared first so that indexing the model stays in range during the walk. The walk
// then checks order and values, and the second loop checks that each key is also found by lookup,
// which could fail on its own if an index went stale. A failed ASSERT leaves this helper, not the
// calling test.
void expect_same(const PropertyMap& map, MapModel& model, const std::string& what) {
  ASSERT_EQ(map.size(), model.entries.size()) << what;
  size_t i = 0;
  for (const auto& [key, value] : map) {
    ASSERT_EQ(key, model.entries[i].first) << what << " at " << i;
    ASSERT_EQ(value.as_integer(), model.entries[i].second) << what << " at " << i;
    ++i;
  }
  for (const auto& [key, value] : model.entries) {
    auto it = map.find(key);
    ASSERT_NE(it, map.end()) << what << ": " << key;
    ASSERT_EQ(it->second.as_integer(), value) << what << ": " << key;
  }
}

// Random inserts, assignments and erasures on maps that grow past the size
// at which lookups go through an index and shrink back below it, checked
// against the model after every step.
TEST(PropertyMap, AgreesWithAScanOfItsEntriesAtEverySize) {
  // The fixed seed repeats the same steps on each run, so a reported round and step can be
  // reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    PropertyMap map;
    MapModel model;
    const int keys = 4 + round * 3;  // up to 61 distinct keys
    for (int step = 0; step < 400; ++step) {
      const std::string key = "k" + std::to_string(rng() % keys);
      const auto value = static_cast<int64_t>(rng() % 1000);
      const std::string what = "round " + std::to_string(round) + " step " + std::to_string(step);
      // Three of five choices can add the key and one erases it, so a map tends to hold about
      // three quarters of its possible keys: some 45 of 61 in the last round.
      switch (rng() % 5) {
        case 0: {  // insert: an existing key keeps its value
          const bool added = map.try_emplace(key, value).second;
          // Compared with the model before the model is updated; the other order would make a new
          // key look as if it had been there.
          ASSERT_EQ(added, model.find(key) == model.entries.end()) << what;
          if (added) model.entries.emplace_back(key, value);
          break;
        }
        case 1:
        case 2: {  // assign: an existing key keeps its place
          map.insert_or_assign(key, value);
          if (auto it = model.find(key); it != model.entries.end()) {
            it->second = value;
          } else {
            model.entries.emplace_back(key, value);
          }
          break;
        }
        case 3: {  // erase by key
          auto it = model.find(key);
          ASSERT_EQ(map.erase(key), it == model.entries.end() ? 0u : 1u) << what;
          // Closes the gap and keeps the rest in order, so the map must do the same: filling the
          // gap with its last entry would fail the next comparison.
          if (it != model.entries.end()) model.entries.erase(it);
          break;
        }
        default: {  // a copy stands on its own
          PropertyMap copy = map;
          // The generated keys are "k" and a number, so "extra" is new to the copy and its size
          // must grow by exactly one.
          copy.insert_or_assign("extra", int64_t{1});
          ASSERT_FALSE(map.contains("extra")) << what;
          ASSERT_EQ(copy.size(), map.size() + 1) << what;
          break;
        }
      }
      // Runs after the copy case as well, where it shows that writing to the copy left the
      // original's entries alone.
      expect_same(map, model, what);
      ASSERT_FALSE(map.contains("absent")) << what;
    }
  }
}

TEST(PropertyMap, ErasingWhileWalkingVisitsEveryEntry) {
  for (int n : {3, 8, 9, 40}) {
    PropertyMap map;
    for (int i = 0; i < n; ++i) map.emplace(absl::StrCat("k", i), int64_t{i});
    // end() is read afresh on each pass because an erase may change it. The erase returns the
    // entry after the removed one, so the loop steps forward itself only when it keeps an entry.
    for (auto it = map.begin(); it != map.end();) {
      it = it->second.as_integer() % 2 == 0 ? map.erase(it) : std::next(it);
    }
    // The odd values remain, n / 2 of them rounded down: 4 of 9, namely 1, 3, 5 and 7.
    ASSERT_EQ(map.size(), static_cast<size_t>(n / 2)) << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(map.contains(absl::StrCat("k", i)), i % 2 == 1) << n << " " << i;
  }
}

TEST(PropertyMap, EqualityIgnoresOrder) {
  PropertyMap a, b;
  for (int i = 0; i < 12; ++i) a.emplace(absl::StrCat("k", i), int64_t{i});
  for (int i = 11; i >= 0; --i) b.emplace(absl::StrCat("k", i), int64_t{i});
  EXPECT_TRUE(a == b);
  // Keys and size stay the same and only one value changes, from 3 to -1, so comparing keys alone
  // would miss it.
  b.insert_or_assign("k3", int64_t{-1});
  EXPECT_FALSE(a == b);
  // Assigned a map held in one of its own values, a map takes that map's
  // entries whole.
  PropertyMap outer{{"inner", PV(PropertyMap{{"x", PV(int64_t{1})}, {"y", PV(int64_t{2})}})}};
  // The source sits inside an entry that this assignment discards, so its entries must be secured
  // before the old ones go.
  outer = outer.at("inner").as_map();
  EXPECT_TRUE(outer == (PropertyMap{{"x", PV(int64_t{1})}, {"y", PV(int64_t{2})}}));
  // An absent key makes at() throw, where find() reports it by returning end().
  EXPECT_THROW((void)a.at("absent"), std::out_of_range);
  EXPECT_EQ(a.at("k5").as_integer(), 5);
}

}  // namespace
}  // namespace kestravel
