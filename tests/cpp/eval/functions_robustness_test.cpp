// Every built-in function, the text readers and the accumulators on random
// and boundary arguments. Each call is checked against the contract of its
// function: a value of the kind the function gives (and, where the argument
// makes it computable, the value itself), or an error of an allowed kind and
// message; the null-argument rule; the same answer on a second call and
// under an upper-cased name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eval/functions_test_util.h"
#include "graph/utf8.h"
#include "query/eval/aggregate.h"
#include "query/eval/functions_support.h"
#include "query/eval/temporal.h"

namespace kestravel::testing {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;
using Args = std::span<const Value>;

// The ids passed in must exist in the store under test, while 998 and 999 stand for entities it
// does not hold, so lookups are met both ways. The other values sit at limits: both ends of
// int64_t and their neighbours, signed zeros, infinities, NaN and the smallest subnormal double,
// bytes that are not UTF-8, the text of 2^63 (one above kMax), and maps whose date parts are far
// out of range.
std::vector<Value> ValuePool(NodeId node, EdgeId edge) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      I(0), I(1), I(-1), I(2), I(7), I(kMax), I(kMin), I(kMax - 1), I(kMin + 1), I(1'000'000'000'000),
      F(0.0), F(-0.0), F(1.5), F(-2.5), F(1e300), F(-1e300), F(inf), F(-inf), F(nan), F(5e-324),
      S(""), S("a"), S("héllo"), S("straße"), S(" \t"), S("\xff\xfe"), S("P1D"), S("PT1.5S"),
      S("2024-01-15T12:00:00+02:00"), S("2024-01-15"), S("9223372036854775808"), S("-inf"), S("1e999"),
      S(","), S("aa"), S("TRUE"), S(" 42"), S("-2.5"),
      B(true), B(false),
      DT(0), DT(kMax), DT(kMin), DT(-1),
      Dur(1, 2, 3, 4), Dur(kMax, kMin, kMax, std::numeric_limits<int32_t>::min()),
      Arr({}), Arr({1, "a", PropertyValue()}), Arr(Ints({kMax, kMin})),
      Vec({}), Vec({1.5f, -0.0f}),
      MapV({}), MapV({{"year", kMax}, {"month", kMin}, {"day", -1}, {"hour", kMax}, {"minute", kMin},
                      {"second", 1}, {"nanosecond", kMin}, {"years", kMax}, {"months", kMax}}),
      MapV({{"year", 2024}, {"month", 2}, {"day", 29}}),
      MapV({{"hours", 1}, {"minutes", 30}, {"days", 2}}),
      PNull(), VNull(),
      Value::node_ref(node), Value::node_ref(NodeId{999}), Value::node(Node(NodeId{998})),
      Value::edge_ref(edge, node, node, EdgeType("R")), Value::edge_ref(EdgeId{999}, NodeId{1}, NodeId{2}, EdgeType("X")),
      Value::path({node}, {}), Value::path({}, {}), Value::path({node, node}, {edge}),
  };
}

// ------------------------------------------------------------ value shapes

bool IsKind(const Value& v, PropertyKind k) { return v.is_property() && v.as_property().kind() == k; }
// These predicates can be asked of any value: IsKind tests is_property() first, so entities,
// paths, Lists and Value::Null answer false without as_property() being called on them.
bool IsInt(const Value& v) { return IsKind(v, PropertyKind::Integer); }
bool IsFloat(const Value& v) { return IsKind(v, PropertyKind::Float); }
bool IsStr(const Value& v) { return IsKind(v, PropertyKind::String); }
bool IsBool(const Value& v) { return IsKind(v, PropertyKind::Boolean); }
bool IsMap(const Value& v) { return IsKind(v, PropertyKind::Map); }
bool IsArray(const Value& v) { return IsKind(v, PropertyKind::Array); }
bool IsDateTime(const Value& v) { return IsKind(v, PropertyKind::DateTime); }
bool IsDuration(const Value& v) { return IsKind(v, PropertyKind::Duration); }
bool IsNumber(const Value& v) { return IsInt(v) || IsFloat(v); }
// True for Value::Null alone. A null property value answers false here but true to v.is_null(),
// and the checks below rely on that difference.
bool IsNullValue(const Value& v) { return v.kind() == Value::Kind::Null; }
std::string Str(const Value& v) { return std::string(v.as_property().as_string()); }
// The kinds coerce_to_string writes out as text whatever the reading of
// Vectors (accepted by some readings, refused by others).
bool IsTextual(const Value& v) {
  return IsStr(v) || IsNumber(v) || IsBool(v) || IsArray(v) || IsMap(v);
}

// The one representation of lists: a List holds at least one element that
// is not a property value, and never a Value::Null element.
bool WellFormed(const Value& v) {
  if (v.kind() != Value::Kind::List) return true;
  bool entity = false;
  for (const Value& e : v.as_list()) {
    if (IsNullValue(e) || !WellFormed(e)) return false;
    entity = entity || !e.is_property();
  }
  // An empty List gets here with entity still false and counts as malformed: an empty list has to
  // be an Array property. A nested List is no property value, so it satisfies the rule for the
  // list around it.
  return entity;
}

// An empty array passes, which suits a node without labels or a map without entries.
bool ArrayOfStrings(const Value& v) {
  if (!IsArray(v)) return false;
  return std::ranges::all_of(v.as_property().as_array(), [](const PropertyValue& p) { return p.is_string(); });
}

// SameValue, with NaN equal to NaN also inside lists and maps.
bool Same(const Value& a, const Value& b) {
  // SameValue handles NaN at the top level only. key_eq covers a NaN inside a container, and the
  // kinds are compared first so that the two nulls stay apart.
  return SameValue(a, b) || (a.kind() == b.kind() && key_eq(a, b));
}

// Two failures are the same only when the errors compare equal; a value and an error never match.
// This is what makes a repeated call comparable even when it is refused.
bool SameResult(const EvalResult<Value>& a, const EvalResult<Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return Same(*a, *b);
}

std::string Show(const EvalResult<Value>& r) {
  return r ? r->fmt_debug() : r.error().fmt_debug();
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The value must be a node. Holding a full Node is not enough: the snapshot with id 998 carries
// its own data, yet the store does not know it.
bool NodeVisible(const Value& v, const GraphStore& store) { return store.get_node(v.node_id()) != nullptr; }

// ---------------------------------------------------------------- contracts

// What a result must be once the arguments are all there and none is null.
using ResultCheck = std::function<AssertionResult(const Value& result, Args args, const GraphStore& store)>;
// True when the arguments are of kinds the function must accept: no
// TypeError may come back for them.
using Accepts = std::function<bool(Args args)>;

// CheckCall reads these fields in a fixed order. Type error messages are compared whole, runtime
// messages by prefix because some end in the offending input. check runs only on a successful call
// with at least arity arguments, so it may index that many without testing the size. accepts also
// sees shorter calls and has to test the size itself.
struct Contract {
  size_t arity;                              // arguments read; a shorter call may be a RuntimeError
  std::vector<std::string> type_errors;      // every TypeError message allowed
  std::vector<std::string> runtime_prefixes; // RuntimeError messages allowed with all arguments there
  bool deterministic;                        // false: random, or the clock
  Accepts accepts;
  ResultCheck check;
  // Set for functions that look at nulls themselves, here exists and coalesce. For the others one
  // null argument, even a surplus one, forces the result to be Value::Null.
  bool null_exempt = false;
};

AssertionResult Ok() { return AssertionSuccess(); }
AssertionResult Bad(const Value& result) { return AssertionFailure() << "unexpected result " << result.fmt_debug(); }
AssertionResult Expect(bool ok, const Value& result) { return ok ? Ok() : Bad(result); }

Accepts Always() { return [](Args) { return true; }; }
// An empty argument list counts as accepted. A call with its first argument missing therefore may
// not answer with a TypeError; it has to be a RuntimeError.
Accepts FirstIs(std::function<bool(const Value&)> p) {
  return [p](Args a) { return a.empty() || p(a[0]); };
}

bool FloatSame(double got, double want) {
  return (std::isnan(got) && std::isnan(want)) || (got == want && std::signbit(got) == std::signbit(want));
}

// ceil, floor and round: an Integer; the same Integer back; a Float rounded
// as `round` says, saturating, NaN giving 0.
ResultCheck Rounding(double (*round)(double)) {
  return [round](const Value& r, Args a, const GraphStore&) {
    if (!IsInt(r)) return Bad(r);
    int64_t got = r.as_property().as_integer();
    if (IsInt(a[0])) return Expect(got == a[0].as_property().as_integer(), r);
    double x = a[0].as_property().as_float();
    if (std::isnan(x)) return Expect(got == 0, r);
    double want = round(x);
    // The limits are tested before the cast, since converting a double outside the int64_t range
    // is undefined. The literal here rounds to 2^63, the first double that no longer fits, so
    // 1e300 must give kMax and -1e300 kMin. Within range, -2.5 gives -2 for ceil and -3 for floor
    // and round, as std::round moves halves away from zero.
    if (want >= 9223372036854775807.0) return Expect(got == kMax, r);
    if (want <= -9223372036854775808.0) return Expect(got == kMin, r);
    return Expect(got == static_cast<int64_t>(want), r);
  };
}

ResultCheck FloatOf(double (*f)(double)) {
  // An Integer is widened to double before f is applied, so kMax is taken as 2^63. The comparison
  // is exact, with no tolerance, and NaN is a valid answer, for instance for the square root of
  // -1.
  return [f](const Value& r, Args a, const GraphStore&) {
    if (!IsFloat(r)) return Bad(r);
    const PropertyValue& p = a[0].as_property();
    double x = p.is_integer() ? static_cast<double>(p.as_integer()) : p.as_float();
    return Expect(FloatSame(r.as_property().as_float(), f(x)), r);
  };
}

// A String result; for a String first argument, `relation(result, s)`.
ResultCheck TextResult(std::function<bool(const std::string& got, const std::string& s, Args a)> relation = {}) {
  // With no relation given, only the kind of the result is checked. A first argument that is not a
  // String also skips the relation, because its text form is not known here.
  return [relation](const Value& r, Args a, const GraphStore&) {
    if (!IsStr(r)) return Bad(r);
    if (relation && IsStr(a[0]) && !relation(Str(r), Str(a[0]), a)) return Bad(r);
    return Ok();
  };
}

// Whether every character of the text is Unicode white space.
bool AllSpace(std::string_view s) {
  // The loop has no increment because decode moves i past the character it reads. An empty text is
  // all white space, which TrimmedFrom needs for a side where nothing was cut.
  for (size_t i = 0; i < s.size();) {
    if (!is_unicode_space(utf8::decode(s, i))) return false;
  }
  return true;
}

// Whether the first (or last) character of the text is white space.
bool SpaceAtEnd(std::string_view s, bool first) {
  if (s.empty()) return false;
  size_t at = 0;
  if (!first) {
    // The start of the last character: back over at most three
    // continuation bytes.
    at = s.size() - 1;
    while (at > 0 && s.size() - at < 4 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  }
  // decode advances next, which shows whether the bytes found form one character reaching the end.
  // For a three-byte character the walk stops at its lead byte and next lands on the size. For the
  // letter a followed by a stray continuation byte it stops at the a, next becomes 1 instead of 2,
  // and the answer is false.
  size_t next = at;
  char32_t cp = utf8::decode(s, next);
  // An invalid sequence decodes one byte at a time: then the last byte
  // alone is the last character, which is not white space.
  if (!first && next != s.size()) return false;
  return is_unicode_space(cp);
}

// s is `before + got + after`, where before and after are white space only,
// before is empty unless the front is trimmed and after unless the back is,
// and got neither starts nor ends with white space on a trimmed side.
bool TrimmedFrom(const std::string& got, const std::string& s, bool front, bool back) {
  // Guards the subtraction of sizes below, which would wrap for a result longer than the text.
  if (got.size() > s.size()) return false;
  // The trimmed sides fix where the result sits: at the start when the front is kept, flush with
  // the end when only the front is trimmed, otherwise at its first occurrence. For a space, a tab,
  // the letter a and a space, trimmed on both sides, the result a is found at 2, leaving white
  // space before and after. An empty result is found at 0, and then the whole text has to be white
  // space.
  size_t at = !front ? 0 : !back ? s.size() - got.size() : s.find(got);
  if (at == std::string::npos || s.compare(at, got.size(), got) != 0) return false;
  std::string_view before(s.data(), at), after(s.data() + at + got.size(), s.size() - at - got.size());
  return AllSpace(before) && AllSpace(after) && (front || before.empty()) && (back || after.empty()) &&
         !(front && SpaceAtEnd(got, true)) && !(back && SpaceAtEnd(got, false));
}

// Counts the bytes that do not have the form of a UTF-8 continuation byte, so a two-byte é adds
// one and "héllo", six bytes long, gives 5. A byte such as 0xff counts as a character of its own.
size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

ResultCheck DateTimeResult(std::function<bool(int64_t millis, Args a)> relation = {}) {
  return [relation](const Value& r, Args a, const GraphStore&) {
    if (!IsDateTime(r)) return Bad(r);
    if (relation && !relation(r.as_property().as_datetime().millis, a)) return Bad(r);
    return Ok();
  };
}

// Reads an optional argument: both a missing one and one that is not an Integer yield the
// fallback.
int64_t IntegerOr(Args a, size_t i, int64_t fallback) {
  return i < a.size() && IsInt(a[i]) ? a[i].as_property().as_integer() : fallback;
}

// One contract per built-in name, in lower case, built on the first call and kept until the
// process ends, so the returned reference stays valid. The pieces shared by several functions are
// lambdas captured by value, because the contracts outlive the block that builds them. A test
// below keeps the keys equal to the table of built-in functions, so adding a function there means
// adding an entry here.
const std::map<std::string, Contract, std::less<>>& Contracts() {
  static const auto* contracts = [] {
    auto* c = new std::map<std::string, Contract, std::less<>>();
    auto& t = *c;
    auto numeric = [](const std::string& name) {
      return std::vector<std::string>{name + "() requires numeric"};
    };
    auto number_first = FirstIs(IsNumber);

    // Overflow is allowed because kMin has no positive counterpart in int64_t. A Float cannot
    // overflow this way; its result must be a Float with the sign cleared, so -0.0 gives 0.0.
    t["abs"] = {1, numeric("abs"), {"Integer overflow"}, true, number_first,
                [](const Value& r, Args a, const GraphStore&) {
                  if (IsInt(a[0])) {
                    int64_t x = a[0].as_property().as_integer();
                    return Expect(IsInt(r) && r.as_property().as_integer() == (x < 0 ? -x : x), r);
                  }
                  return Expect(IsFloat(r) && FloatSame(r.as_property().as_float(),
                                                        std::fabs(a[0].as_property().as_float())), r);
                }};
    t["ceil"] = {1, numeric("ceil"), {}, true, number_first, Rounding([](double d) { return std::ceil(d); })};
    t["floor"] = {1, numeric("floor"), {}, true, number_first, Rounding([](double d) { return std::floor(d); })};
    t["round"] = {1, numeric("round"), {}, true, number_first, Rounding([](double d) { return std::round(d); })};
    t["sign"] = {1, numeric("sign"), {}, true, number_first, [](const Value& r, Args a, const GraphStore&) {
                   const PropertyValue& p = a[0].as_property();
                   double x = p.is_integer() ? static_cast<double>(p.as_integer()) : p.as_float();
                   // NaN fails both comparisons and so is expected to give 0, as do both zeros.
                   int64_t want = x > 0 ? 1 : x < 0 ? -1 : 0;
                   return Expect(IsInt(r) && r.as_property().as_integer() == want, r);
                 }};
    t["sqrt"] = {1, numeric("sqrt"), {}, true, number_first, FloatOf([](double d) { return std::sqrt(d); })};
    t["log"] = {1, numeric("log"), {}, true, number_first, FloatOf([](double d) { return std::log(d); })};
    t["exp"] = {1, numeric("exp"), {}, true, number_first, FloatOf([](double d) { return std::exp(d); })};
    t["rand"] = {0, {}, {}, false, Always(), [](const Value& r, Args, const GraphStore&) {
                   return Expect(IsFloat(r) && r.as_property().as_float() >= 0.0 && r.as_property().as_float() < 1.0, r);
                 }};

    t["size"] = {1, {"size() requires string, list, map, or path"}, {}, true,
                 FirstIs([](const Value& v) { return IsStr(v) || IsArray(v) || IsMap(v) || v.is_path(); }),
                 [](const Value& r, Args a, const GraphStore&) {
                   if (!IsInt(r)) return Bad(r);
                   int64_t n = r.as_property().as_integer();
                   const Value& x = a[0];
                   // The length of a String is counted in bytes, so "héllo" must give 6, while
                   // left and right below count characters. A path is measured by its edges: two
                   // nodes joined by one edge give 1.
                   if (IsStr(x)) return Expect(n == static_cast<int64_t>(Str(x).size()), r);
                   if (IsMap(x)) return Expect(n == static_cast<int64_t>(x.as_property().as_map().size()), r);
                   if (x.is_path()) return Expect(n == static_cast<int64_t>(x.as_path().edges.size()), r);
                   return Expect(n == static_cast<int64_t>(list_size(x)), r);
                 }};
    // The whole contract is copied, error texts included, so length has to report a wrong argument
    // under the name size(). The other aliases below work the same way.
    t["length"] = t["size"];
    auto end_element = [](bool first) -> ResultCheck {
      return [first](const Value& r, Args a, const GraphStore&) {
        // The first or last element of an empty list is Value::Null, not a null property value.
        // Leaving here also keeps n - 1 from wrapping.
        size_t n = list_size(a[0]);
        if (n == 0) return Expect(IsNullValue(r), r);
        return Expect(Same(r, list_at(a[0], first ? 0 : n - 1)), r);
      };
    };
    t["head"] = {1, {"head() requires list"}, {}, true, FirstIs(IsArray), end_element(true)};
    t["last"] = {1, {"last() requires list"}, {}, true, FirstIs(IsArray), end_element(false)};
    t["tail"] = {1, {"tail() requires list"}, {}, true, FirstIs(IsArray), [](const Value& r, Args a, const GraphStore&) {
                   size_t n = list_size(a[0]);
                   // The tail of an empty list is an empty list. Testing n == 0 avoids the wrap of
                   // n - 1, and comparing the sizes first keeps index i + 1 inside the argument in
                   // the loop.
                   if (!is_list_value(r) || list_size(r) != (n == 0 ? 0 : n - 1)) return Bad(r);
                   for (size_t i = 0; i < list_size(r); ++i) {
                     if (!Same(list_at(r, i), list_at(a[0], i + 1))) return Bad(r);
                   }
                   return Ok();
                 }};
    t["range"] = {2, {"Expected integer argument"}, {"range() "}, true,
                  [](Args a) { return std::ranges::all_of(a.first(std::min<size_t>(a.size(), 3)), IsInt); },
                  [](const Value& r, Args a, const GraphStore&) {
                    if (!IsArray(r)) return Bad(r);
                    const auto& xs = r.as_property().as_array();
                    // The arithmetic is done in 128 bits because the span from kMin to kMax does
                    // not fit in 64. Both ends are inclusive: from 7 to 1 by -2 the count is (1 -
                    // 7) / -2 + 1 = 4, for 7, 5, 3 and 1. When the step points away from the end,
                    // the result has to be empty.
                    __int128 start = a[0].as_property().as_integer(), end = a[1].as_property().as_integer();
                    __int128 step = a.size() >= 3 ? a[2].as_property().as_integer() : 1;
                    __int128 want = (step > 0 ? end >= start : end <= start) ? (end - start) / step + 1 : 0;
                    if (static_cast<__int128>(xs.size()) != want) return Bad(r);
                    for (size_t i = 0; i < xs.size(); ++i) {
                      if (!xs[i].is_integer() || xs[i].as_integer() != start + step * static_cast<__int128>(i)) return Bad(r);
                    }
                    return Ok();
                  }};

    t["id"] = {1, {"id() requires node or edge"}, {}, true,
               FirstIs([](const Value& v) { return v.is_node() || v.is_edge(); }),
               [](const Value& r, Args a, const GraphStore&) {
                 uint64_t id = a[0].is_node() ? a[0].node_id().value : a[0].edge_id().value;
                 return Expect(IsInt(r) && static_cast<uint64_t>(r.as_property().as_integer()) == id, r);
               }};
    auto edge_type_name = [](const Value& e) {
      return e.kind() == Value::Kind::Edge ? e.as_edge().edge->edge_type.name() : e.as_edge_ref().edge_type.name();
    };
    t["type"] = {1, {"type() requires an edge"}, {}, true, FirstIs([](const Value& v) { return v.is_edge(); }),
                 [edge_type_name](const Value& r, Args a, const GraphStore&) {
                   return Expect(IsStr(r) && Str(r) == edge_type_name(a[0]), r);
                 }};
    auto endpoint = [](bool start) -> ResultCheck {
      return [start](const Value& r, Args a, const GraphStore&) {
        const Value& e = a[0];
        // The endpoint comes from the edge value itself, so even a reference to an edge the store
        // lacks has an answer. The result may be a full node or a reference, since only its id is
        // compared.
        NodeId want = e.kind() == Value::Kind::Edge ? (start ? e.as_edge().edge->source : e.as_edge().edge->target)
                                                    : (start ? e.as_edge_ref().source : e.as_edge_ref().target);
        return Expect(r.is_node() && r.node_id() == want, r);
      };
    };
    t["startnode"] = {1, {"startNode() requires an edge"}, {}, true, FirstIs([](const Value& v) { return v.is_edge(); }),
                      endpoint(true)};
    t["endnode"] = {1, {"endNode() requires an edge"}, {}, true, FirstIs([](const Value& v) { return v.is_edge(); }),
                    endpoint(false)};
    // Kind errors and failed lookups are kept apart: a node the store does not hold may be refused
    // with a message starting with Node, and CheckCall then confirms that the store really lacks
    // it.
    t["labels"] = {1, {"labels() requires a node"}, {"Node "}, true, FirstIs([](const Value& v) { return v.is_node(); }),
                   [](const Value& r, Args, const GraphStore&) { return Expect(ArrayOfStrings(r), r); }};
    auto entity_or_map = FirstIs([](const Value& v) { return v.is_node() || v.is_edge() || IsMap(v); });
    t["keys"] = {1, {"keys() requires node or edge"}, {"Node ", "Edge "}, true, entity_or_map,
                 [](const Value& r, Args a, const GraphStore&) {
                   if (!ArrayOfStrings(r)) return Bad(r);
                   // For a map the number of keys must equal the number of entries. For an entity
                   // only the form of the result is checked.
                   if (IsMap(a[0])) return Expect(r.as_property().as_array().size() == a[0].as_property().as_map().size(), r);
                   return Ok();
                 }};
    t["properties"] = {1, {"properties() requires node or edge"}, {"Node ", "Edge "}, true, entity_or_map,
                       [](const Value& r, Args a, const GraphStore&) {
                         if (!IsMap(r)) return Bad(r);
                         if (IsMap(a[0])) return Expect(Same(r, a[0]), r);
                         return Ok();
                       }};
    // Only the length is compared with the path, because elements may come back as full entities
    // or references. nodes() is allowed no runtime error, while relationships() may fail on an
    // edge that cannot be found.
    auto path_list = [](bool nodes) -> ResultCheck {
      return [nodes](const Value& r, Args a, const GraphStore&) {
        size_t want = nodes ? a[0].as_path().nodes.size() : a[0].as_path().edges.size();
        return Expect(is_list_value(r) && list_size(r) == want, r);
      };
    };
    t["nodes"] = {1, {"nodes() requires a path"}, {}, true, FirstIs([](const Value& v) { return v.is_path(); }),
                  path_list(true)};
    t["relationships"] = {1, {"relationships() requires a path"}, {"Edge "}, true,
                          FirstIs([](const Value& v) { return v.is_path(); }), path_list(false)};
    t["rels"] = t["relationships"];

    t["tostring"] = {1, {"Cannot convert to string", "Expected string argument"}, {}, true, FirstIs(IsTextual),
                     [](const Value& r, Args a, const GraphStore&) {
                       if (!IsStr(r)) return Bad(r);
                       const Value& x = a[0];
                       if (IsStr(x)) return Expect(Str(r) == Str(x), r);
                       if (IsInt(x)) return Expect(Str(r) == std::to_string(x.as_property().as_integer()), r);
                       if (IsBool(x)) return Expect(Str(r) == (x.as_property().as_boolean() ? "true" : "false"), r);
                       // Floats and containers are held to coerce_to_string, so the two
                       // conversions cannot drift apart. Where that refuses a value but the
                       // function succeeds, any String is accepted.
                       auto coerced = coerce_to_string(x);
                       return Expect(!coerced || Str(r) == *coerced, r);
                     }};
    t["tointeger"] = {1, {"Cannot convert to integer"}, {}, true,
                      FirstIs([](const Value& v) { return IsStr(v) || IsNumber(v) || IsBool(v); }),
                      [](const Value& r, Args a, const GraphStore&) {
                        const Value& x = a[0];
                        // NaN has no Integer.
                        const bool nan = IsFloat(x) && std::isnan(x.as_property().as_float());
                        // Null is a legitimate answer in two cases: a String that is not a number,
                        // and NaN. A Boolean, an Integer or any other Float must convert, with
                        // Floats cut toward zero and held at the int64_t limits.
                        if (IsNullValue(r)) return Expect(IsStr(x) || nan, r);
                        if (!IsInt(r) || nan) return Bad(r);
                        int64_t got = r.as_property().as_integer();
                        if (IsInt(x)) return Expect(got == x.as_property().as_integer(), r);
                        if (IsBool(x)) return Expect(got == (x.as_property().as_boolean() ? 1 : 0), r);
                        if (IsFloat(x)) return Expect(got == saturating_trunc(x.as_property().as_float()), r);
                        // Text that reads as an Integer must give exactly that number. Other text,
                        // such as "-2.5", may give any Integer or null, so this contract does not
                        // settle how fractions in text are treated.
                        if (auto i = parse_integer_text(Str(x))) return Expect(got == *i, r);
                        return Ok();
                      }};
    t["toint"] = t["tointeger"];
    t["tofloat"] = {1, {"Cannot convert to float"}, {}, true,
                    FirstIs([](const Value& v) { return IsStr(v) || IsNumber(v); }),
                    [](const Value& r, Args a, const GraphStore&) {
                      const Value& x = a[0];
                      // Only a String may yield null, when it cannot be read. Booleans are missing
                      // from the accepted kinds, so a TypeError for them is within the contract.
                      if (IsNullValue(r)) return Expect(IsStr(x), r);
                      if (!IsFloat(r)) return Bad(r);
                      double got = r.as_property().as_float();
                      if (IsInt(x)) return Expect(got == static_cast<double>(x.as_property().as_integer()), r);
                      if (IsFloat(x)) return Expect(FloatSame(got, x.as_property().as_float()), r);
                      return Ok();
                    }};
    t["toboolean"] = {1, {"Cannot convert to boolean"}, {}, true,
                      FirstIs([](const Value& v) { return IsStr(v) || IsBool(v); }),
                      [](const Value& r, Args a, const GraphStore&) {
                        const Value& x = a[0];
                        if (IsBool(x)) return Expect(IsBool(r) && r.as_property().as_boolean() == x.as_property().as_boolean(), r);
                        std::string lower = unicode_lower(Str(x));
                        // The comparison ignores case, so "TRUE" must give true. Null is right
                        // only for text that spells neither word, and since nothing is trimmed
                        // here, a word with spaces around it counts as neither.
                        if (IsNullValue(r)) return Expect(lower != "true" && lower != "false", r);
                        if (!IsBool(r)) return Bad(r);
                        return Expect(lower == (r.as_property().as_boolean() ? "true" : "false"), r);
                      }};

    t["exists"] = {1, {}, {}, true, Always(), [](const Value& r, Args a, const GraphStore&) {
                     // Both forms of null count as missing. The trailing true exempts the function
                     // from the null rule; without it CheckCall would demand null where false is
                     // the right answer.
                     return Expect(IsBool(r) && r.as_property().as_boolean() == !a[0].is_null(), r);
                   }, true};
    t["coalesce"] = {0, {}, {}, true, Always(), [](const Value& r, Args a, const GraphStore&) {
                       for (const Value& v : a) {
                         // Skips both nulls, but when nothing is left the result has to be
                         // Value::Null, even if all the arguments were null property values. A
                         // call without arguments ends there too.
                         if (!v.is_null()) return Expect(Same(r, v), r);
                       }
                       return Expect(IsNullValue(r), r);
                     }, true};
    t["randomuuid"] = {0, {}, {}, false, Always(), [](const Value& r, Args, const GraphStore&) {
                         if (!IsStr(r) || Str(r).size() != 36) return Bad(r);
                         const std::string& u = Str(r);
                         for (size_t i = 0; i < 36; ++i) {
                           // The dashes split the 36 characters into groups of 8, 4, 4, 4 and 12
                           // digits, which have to be lower-case hexadecimal.
                           bool dash = i == 8 || i == 13 || i == 18 || i == 23;
                           if (dash != (u[i] == '-')) return Bad(r);
                           if (!dash && !std::isxdigit(static_cast<unsigned char>(u[i]))) return Bad(r);
                           if (!dash && std::isupper(static_cast<unsigned char>(u[i]))) return Bad(r);
                         }
                         // Position 14 holds the version digit, 4 for a random UUID, and position
                         // 19 the variant digit, which is one of 8, 9, a and b.
                         return Expect(u[14] == '4' && std::string_view("89ab").find(u[19]) != std::string_view::npos, r);
                       }};
    t["$haslabel"] = {0, {}, {}, true, Always(), [](const Value& r, Args a, const GraphStore& store) {
                        if (!IsBool(r)) return Bad(r);
                        bool got = r.as_property().as_boolean();
                        // A missing argument, a value that is no node and a node unknown to the
                        // store all mean false rather than an error. With the node alone the
                        // answer is whether it exists. A label that is not a String makes the
                        // answer false; with real labels any Boolean passes.
                        if (a.empty() || !a[0].is_node() || !NodeVisible(a[0], store)) return Expect(!got, r);
                        if (a.size() == 1) return Expect(got, r);
                        if (!std::ranges::all_of(a.subspan(1), IsStr)) return Expect(!got, r);
                        return Ok();
                      }};
    t["$singlenodepath"] = {1, {}, {}, true, Always(), [](const Value& r, Args a, const GraphStore&) {
                              // A value that is not a node gives null; no type error is allowed.
                              // For a node the path has that one id and no edges.
                              if (!a[0].is_node()) return Expect(IsNullValue(r), r);
                              return Expect(r.is_path() && r.as_path().nodes == std::vector<NodeId>{a[0].node_id()} &&
                                                r.as_path().edges.empty(), r);
                            }};
    // What a pattern written alone as a predicate gives is the implementer's:
    // a Boolean, or a refusal.
    t["$patternpredicate"] = {0, {}, {""}, true, Always(), [](const Value& r, Args, const GraphStore&) {
                                return Expect(IsBool(r), r);
                              }};

    // String functions: text first, counts through expect_integer_argument.
    const std::vector<std::string> text_error{"Expected string argument"};
    const std::vector<std::string> text_int_error{"Expected string argument", "Expected integer argument"};
    auto text_first = FirstIs(IsTextual);
    t["toupper"] = {1, text_error, {}, true, text_first, TextResult()};
    t["touppercase"] = t["toupper"];
    t["tolower"] = {1, text_error, {}, true, text_first, TextResult()};
    t["tolowercase"] = t["tolower"];
    t["trim"] = {1, text_error, {}, true, text_first, TextResult([](const std::string& got, const std::string& s, Args) {
                   return TrimmedFrom(got, s, true, true);
                 })};
    t["ltrim"] = {1, text_error, {}, true, text_first, TextResult([](const std::string& got, const std::string& s, Args) {
                    return TrimmedFrom(got, s, true, false);
                  })};
    t["rtrim"] = {1, text_error, {}, true, text_first, TextResult([](const std::string& got, const std::string& s, Args) {
                    return TrimmedFrom(got, s, false, true);
                  })};
    // A list argument may come back as a list (elements reversed) or as text.
    t["reverse"] = {1, text_error, {}, true, text_first, [](const Value& r, Args a, const GraphStore&) {
                      // Lengths are compared, not the order of the elements. For a String the
                      // length is in bytes, which reversing must keep whether it moves characters
                      // or bytes.
                      if (is_list_value(a[0]) && is_list_value(r)) return Expect(list_size(r) == list_size(a[0]), r);
                      if (!IsStr(r)) return Bad(r);
                      return Expect(!IsStr(a[0]) || Str(r).size() == Str(a[0]).size(), r);
                    }};
    auto counted = [](bool left) {
      return TextResult([left](const std::string& got, const std::string& s, Args a) {
        // A negative count is expected to return the whole text, and a count beyond the end is cut
        // to its length. For left("héllo", 2) the result "hé" is a prefix with min(2, 5) = 2
        // characters. Testing n < 0 first matters, because as an unsigned number a negative n
        // would turn into a huge count.
        int64_t n = a[1].as_property().as_integer();
        bool part = left ? s.starts_with(got) : s.ends_with(got);
        return part && (n < 0 ? got == s : CharCount(got) == std::min<uint64_t>(n, CharCount(s)));
      });
    };
    auto text_and_int = [](Args a) { return (a.empty() || IsTextual(a[0])) && (a.size() < 2 || IsInt(a[1])); };
    t["left"] = {2, text_int_error, {}, true, text_and_int, counted(true)};
    t["right"] = {2, text_int_error, {}, true, text_and_int, counted(false)};
    t["substring"] = {2, text_int_error, {}, true,
                      [text_and_int](Args a) { return text_and_int(a) && (a.size() < 3 || IsInt(a[2])); },
                      TextResult([](const std::string& got, const std::string& s, Args) {
                        // Whatever the offsets, including negative ones or ones beyond the end,
                        // the result has to be a contiguous part of the text. Its exact position
                        // is not checked.
                        return s.find(got) != std::string::npos;
                      })};
    t["split"] = {2, text_error, {}, true,
                  [](Args a) { return std::ranges::all_of(a.first(std::min<size_t>(a.size(), 2)), IsTextual); },
                  [](const Value& r, Args a, const GraphStore&) {
                    if (!ArrayOfStrings(r) || r.as_property().as_array().empty()) return Bad(r);
                    // Splitting "a,b" at the comma gives two pieces that join back to the same
                    // text. For other kinds the text form is not known here, so only the shape
                    // counts: at least one piece, all of them Strings.
                    if (!IsStr(a[0]) || !IsStr(a[1])) return Ok();
                    // The pieces joined by the delimiter give the text back.
                    std::string joined;
                    const auto& pieces = r.as_property().as_array();
                    for (size_t i = 0; i < pieces.size(); ++i) joined += (i ? Str(a[1]) : "") + std::string(pieces[i].as_string());
                    return Expect(joined == Str(a[0]), r);
                  }};
    t["replace"] = {3, text_error, {}, true,
                    [](Args a) { return std::ranges::all_of(a.first(std::min<size_t>(a.size(), 3)), IsTextual); },
                    [](const Value& r, Args a, const GraphStore&) {
                      if (!IsStr(r)) return Bad(r);
                      if (!IsStr(a[0]) || !IsStr(a[1]) || Str(a[1]).empty()) return Ok();
                      // Text without the search text comes back unchanged.
                      if (Str(a[0]).find(Str(a[1])) == std::string::npos) return Expect(Str(r) == Str(a[0]), r);
                      return Ok();
                    }};

    // Temporal functions.
    auto string_or_map = FirstIs([](const Value& v) { return IsStr(v) || IsMap(v); });
    const std::vector<std::string> datetime_errors{"Cannot parse datetime: ", "Invalid datetime components: "};
    t["timestamp"] = {0, {}, {}, false, Always(), [](const Value& r, Args, const GraphStore&) { return Expect(IsInt(r), r); }};
    t["datetime"] = {0, {"datetime() requires string or map argument"}, datetime_errors, true, string_or_map,
                     DateTimeResult()};
    t["localdatetime"] = t["datetime"];
    // A date built from an argument falls on midnight UTC, a whole multiple of a day; the
    // remainder is 0 for dates before 1970 as well. Called without arguments it reads the clock,
    // and any instant passes.
    t["date"] = {0, {"date() requires string or map argument"}, {"Cannot parse date: ", "Invalid date: "}, true,
                 string_or_map, DateTimeResult([](int64_t ms, Args a) { return a.empty() || ms % kMillisPerDay == 0; })};
    std::vector<std::string> localtime_errors = datetime_errors;
    localtime_errors.push_back("Integer overflow");
    // Without arguments the result is a time of day, from 0 up to but not including one day in
    // milliseconds. With an argument any instant passes. A wrong kind is reported under the name
    // datetime(), and that text is part of the contract.
    t["localtime"] = {0, {"datetime() requires string or map argument"}, localtime_errors, true, string_or_map,
                      DateTimeResult([](int64_t ms, Args a) { return !a.empty() || (ms >= 0 && ms < kMillisPerDay); })};
    t["time"] = t["localtime"];
    t["duration"] = {1, {"duration() requires string or map argument"}, {"Invalid duration format: ", "Integer overflow"},
                     true, string_or_map, [](const Value& r, Args, const GraphStore&) { return Expect(IsDuration(r), r); }};
    t["duration.between"] = {2, {"duration.between() requires two datetime arguments"}, {"Integer overflow"}, true,
                             [](Args a) { return std::ranges::all_of(a.first(std::min<size_t>(a.size(), 2)), IsDateTime); },
                             [](const Value& r, Args a, const GraphStore&) {
                               if (!IsDuration(r)) return Bad(r);
                               const Duration& d = r.as_property().as_duration();
                               // The difference is taken in 128 bits, since kMax minus kMin does
                               // not fit in 64. Days, seconds and nanoseconds must add up to it
                               // and share its sign, and months stay 0. From 0 to -1 the expected
                               // duration is 0 days, 0 seconds and -1000000 nanoseconds, rather
                               // than -1 second with a positive remainder.
                               __int128 want = static_cast<__int128>(a[1].as_property().as_datetime().millis) -
                                               a[0].as_property().as_datetime().millis;
                               __int128 got = static_cast<__int128>(d.days) * kMillisPerDay +
                                              static_cast<__int128>(d.seconds) * 1000 + d.nanos / 1'000'000;
                               bool same_sign = want >= 0 ? d.days >= 0 && d.seconds >= 0 && d.nanos >= 0
                                                          : d.days <= 0 && d.seconds <= 0 && d.nanos <= 0;
                               return Expect(d.months == 0 && got == want && same_sign, r);
                             }};
    t["duration_between"] = t["duration.between"];
    t["datetime.fromepoch"] = {1, {}, {"Integer overflow", "DateTime out of range"}, true, Always(),
                               DateTimeResult([](int64_t ms, Args a) {
                                 // The arguments are seconds and nanoseconds, and the latter are
                                 // cut to whole milliseconds. Seconds 1 with 1000000000000
                                 // nanoseconds give 1000 + 1000000 = 1001000. An argument of
                                 // another kind counts as 0, which is why no type error is listed.
                                 __int128 want = static_cast<__int128>(IntegerOr(a, 0, 0)) * 1000 +
                                                 IntegerOr(a, 1, 0) / 1'000'000;
                                 return ms == want;
                               })};
    return c;
  }();
  return *contracts;
}

// False for an empty list, so a contract without prefixes allows no runtime error once the
// arguments are all there.
bool StartsWithAny(const std::string& text, const std::vector<std::string>& prefixes) {
  return std::ranges::any_of(prefixes, [&](const std::string& p) { return text.starts_with(p); });
}

// One call checked against its function's contract.
AssertionResult CheckCall(const std::string& name, const std::vector<Value>& args, const GraphStore& store) {
  auto it = Contracts().find(name);
  if (it == Contracts().end()) return AssertionFailure() << "no contract for " << name;
  const Contract& c = it->second;
  // The first result is kept and judged by everything that follows; the calls below serve only for
  // comparison with it.
  auto r = call_function(name, args, store);
  auto describe = [&] {
    std::string s = name + "(";
    for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + args[i].fmt_debug();
    return s + ") = " + Show(r);
  };

  // The temporal functions read the clock when called without arguments.
  bool reads_clock = args.empty() && (name == "datetime" || name == "localdatetime" || name == "date" ||
                                      name == "localtime" || name == "time");
  // Functions that are random or read the clock may differ between calls, so repeating them would
  // prove nothing. For the rest the upper-cased call also shows that names are matched without
  // regard to case.
  if (c.deterministic && !reads_clock) {
    // Same answer again, and under another spelling of the name.
    if (!SameResult(r, call_function(name, args, store))) return AssertionFailure() << "differs on a second call: " << describe();
    if (!SameResult(r, call_function(Upper(name), args, store))) return AssertionFailure() << "differs in upper case: " << describe();
  }

  bool has_null = std::ranges::any_of(args, [](const Value& v) { return v.is_null(); });
  // This comes before the checks on kinds and arity because the null rule takes precedence:
  // replace with a single null must give null, not complain about missing arguments. A null
  // property value as the result does not satisfy it.
  if (has_null && !c.null_exempt) {
    if (r && IsNullValue(*r)) return AssertionSuccess();
    return AssertionFailure() << "a null argument must give null: " << describe();
  }

  if (!r) {
    const ExecutionError& e = r.error();
    if (e.message().empty()) return AssertionFailure() << "empty message: " << describe();
    if (e.kind() == ExecutionError::Kind::TypeError) {
      if (std::ranges::find(c.type_errors, e.message()) == c.type_errors.end()) {
        return AssertionFailure() << "TypeError not in the contract: " << describe();
      }
      // Even a message the contract lists is wrong here if the arguments had acceptable kinds. Bad
      // content in an argument of the right kind has to be a RuntimeError.
      if (c.accepts(args)) return AssertionFailure() << "TypeError for accepted arguments: " << describe();
      return AssertionSuccess();
    }
    if (e.kind() != ExecutionError::Kind::RuntimeError) return AssertionFailure() << "wrong error kind: " << describe();
    // A call that is too short may fail with any RuntimeError text, so this has to come before the
    // prefixes are compared.
    if (args.size() < c.arity) return AssertionSuccess();  // a missing argument
    if (!StartsWithAny(e.message(), c.runtime_prefixes)) {
      return AssertionFailure() << "RuntimeError not in the contract: " << describe();
    }
    // A store lookup fails only for what the store does not hold.
    for (std::string_view what : {"Node ", "Edge "}) {
      if (!e.message().starts_with(what)) continue;
      uint64_t id = 0;
      std::string tail = e.message().substr(what.size());
      // The message is taken apart and rebuilt: for "Node 999 not found" the tail is "999 not
      // found", the number read is 999, and writing it back must give the same tail. That rejects
      // extra text after the id. The store is then asked, and finding the entity there makes the
      // error wrong.
      if (std::sscanf(tail.c_str(), "%lu", &id) != 1 || tail != std::to_string(id) + " not found" ||
          (what == "Node " ? store.get_node(NodeId{id}) != nullptr : store.get_edge(EdgeId{id}) != nullptr)) {
        return AssertionFailure() << "lookup error for what the store holds: " << describe();
      }
    }
    if (e.message().starts_with("Cannot parse date") &&
        !(IsStr(args[0]) && e.message().ends_with(": " + Str(args[0])))) {
      return AssertionFailure() << "parse error without the text: " << describe();
    }
    return AssertionSuccess();
  }

  if (!WellFormed(*r)) return AssertionFailure() << "malformed list: " << describe();
  // A function that reads an argument the call does not supply fails.
  if (args.size() < c.arity) return AssertionFailure() << "answer without its arguments: " << describe();
  AssertionResult checked = c.check(*r, args, store);
  if (!checked) return AssertionFailure() << checked.message() << " for " << describe();
  return AssertionSuccess();
}

// Shared setup for the function tests. The graph is as small as it can be while still giving real
// ids: one node with a property and an edge from that node to itself.
struct RobustnessTest : ::testing::Test {
  GraphStore store;
  NodeId node;
  EdgeId edge;
  std::vector<Value> pool;
  std::vector<std::string> names;

  void SetUp() override {
    node = store.create_node("L");
    ASSERT_TRUE(store.set_node_property("default", node, "k", PropertyValue(int64_t{1})));
    edge = *store.create_edge(node, node, "R");
    // Must follow the creation of the node and the edge, whose ids go into the pool.
    pool = ValuePool(node, edge);
    for (const BuiltinEntry& e : builtin_functions()) names.emplace_back(e.name);
  }
};

// Compares the contracts with the table of built-in functions in both directions, so a function
// without a contract fails, and so does a contract left over for a name that is gone.
TEST_F(RobustnessTest, EveryFunctionHasAContract) {
  for (const std::string& name : names) EXPECT_TRUE(Contracts().contains(name)) << name;
  for (const auto& [name, contract] : Contracts()) {
    EXPECT_NE(std::ranges::find(names, name), names.end()) << name << " is not a built-in function";
  }
}

TEST_F(RobustnessTest, EveryFunctionOnNoArgumentAndOnEachPoolValue) {
  for (const std::string& name : names) {
    EXPECT_TRUE(CheckCall(name, {}, store));
    for (const Value& v : pool) EXPECT_TRUE(CheckCall(name, {v}, store));
  }
}

TEST_F(RobustnessTest, EveryFunctionOnRandomArguments) {
  // The seed is fixed and the engine's output is defined by the C++ standard. Reducing it with %
  // instead of a library distribution keeps the sequence the same on every platform, so a failure
  // can be repeated.
  std::mt19937_64 rng(12345);
  int failures = 0;
  // Stops after 20 failures, as one broken function could otherwise flood the log with thousands
  // of messages.
  for (int round = 0; round < 20000 && failures < 20; ++round) {
    const std::string& name = names[rng() % names.size()];
    std::vector<Value> args;
    size_t n = rng() % 5;
    for (size_t k = 0; k < n; ++k) args.push_back(pool[rng() % pool.size()]);
    AssertionResult ok = CheckCall(name, args, store);
    EXPECT_TRUE(ok);
    failures += !ok;
  }
}

// The string functions on random short texts, where the text relations of
// their contracts (prefix, suffix, pieces joined back) are exercised.
TEST_F(RobustnessTest, StringFunctionsOnRandomTexts) {
  std::mt19937_64 rng(4242);
  // Mixes ASCII, multi-byte characters, white space of several widths and 0xff, a byte that cannot
  // occur in UTF-8. White space and commas are frequent enough for trimming and splitting to have
  // work to do.
  const std::vector<std::string> atoms{"a", "b", ",", " ", "\t", "é", "ß", "\xe2\x80\x83", "\xff", "ab", "Σ"};
  auto text = [&] {
    std::string s;
    for (size_t k = rng() % 6; k > 0; --k) s += atoms[rng() % atoms.size()];
    return S(s);
  };
  const char* functions[] = {"toupper", "tolower", "trim", "ltrim", "rtrim", "reverse", "left",
                             "right", "substring", "split", "replace", "size", "tostring"};
  int failures = 0;
  for (int round = 0; round < 5000 && failures < 20; ++round) {
    std::string name = functions[rng() % std::size(functions)];
    std::vector<Value> args{text()};
    if (name == "left" || name == "right" || name == "substring") {
      // Gives counts from -2 to 6, so that negative, inner and overlong values all meet texts of
      // at most five atoms.
      args.push_back(I(static_cast<int64_t>(rng() % 9) - 2));
      if (name == "substring" && rng() % 2) args.push_back(I(static_cast<int64_t>(rng() % 9) - 2));
    } else if (name == "split") {
      args.push_back(text());
    } else if (name == "replace") {
      args.push_back(text());
      args.push_back(text());
    }
    AssertionResult ok = CheckCall(name, args, store);
    EXPECT_TRUE(ok);
    failures += !ok;
  }
}

// ------------------------------------------------------------- text readers

bool AllDigits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(TextReaders, RandomTextIsReadOnlyWhereItsFormAllows) {
  std::mt19937_64 rng(777);
  // Characters are drawn one byte at a time, so the two bytes of the last character usually land
  // apart and leave invalid UTF-8 in the text.
  const std::string alphabet = "PpTtYMWDHSymwdhs0123456789.,+-: Zz\t\xc3\xa9";
  int failures = 0;
  for (int round = 0; round < 50000 && failures < 20; ++round) {
    std::string text;
    size_t len = rng() % 24;
    for (size_t k = 0; k < len; ++k) text += alphabet[rng() % alphabet.size()];
    SCOPED_TRACE("text \"" + text + "\"");
    // The EXPECT macros do not report back to the loop. A successful one records nothing in the
    // test result, so a part count that has grown by the end of the round means that something
    // failed in it.
    int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();

    auto d = parse_duration(text);
    EXPECT_EQ(d.has_value(), parse_duration(text).has_value());
    if (d) {
      EXPECT_NE(text.find_first_of("Pp"), std::string::npos);
      EXPECT_EQ(*d, *parse_duration(text));
    } else {
      EXPECT_EQ(d.error().kind(), ExecutionError::Kind::RuntimeError);
      EXPECT_TRUE(d.error().message().starts_with("Invalid duration format: ")) << d.error().message();
    }

    // Whatever the Integer reader takes must be an optional sign and digits only, the Float reader
    // must agree on the number, and writing it out must read back: "+07" is 7, written "7", read
    // as 7.
    if (auto i = parse_integer_text(text)) {
      std::string_view digits = text;
      if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
      EXPECT_TRUE(AllDigits(digits));
      EXPECT_EQ(parse_float_text(text), static_cast<double>(*i));
      EXPECT_EQ(parse_integer_text(std::to_string(*i)), *i);
    }
    if (auto f = parse_float_text(text)) {
      // The words for infinity and NaN are the only numbers without a digit. One sign is removed
      // first, so "-inf" is compared as "inf".
      std::string word = Lower(text);
      if (word.starts_with('+') || word.starts_with('-')) word.erase(0, 1);
      EXPECT_TRUE(text.find_first_of("0123456789") != std::string::npos || word == "inf" || word == "infinity" ||
                  word == "nan");
    }
    if (auto day = parse_date_text(text)) {
      EXPECT_EQ(text.size(), 10u);
      EXPECT_EQ(*day % kMillisPerDay, 0);
    }
    if (auto instant = parse_datetime_text(text)) {
      // Ten characters of date, a separator and eight of time make 19, the least a date and time
      // can take. The assertion is fatal, so the substring below has its ten characters.
      ASSERT_GE(text.size(), 19u);
      auto day = parse_date_text(text.substr(0, 10));
      ASSERT_TRUE(day);
      // The instant may leave its written day by the time of day and the zone offset. Two days is
      // a loose bound that still catches a wrong unit or an overflow.
      EXPECT_LT(std::abs(*instant - *day), 2 * kMillisPerDay);
    }
    int after = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    failures += after != before;
  }
}

// Texts written from random calendar values and periods read back as those
// values.
TEST(TextReaders, WrittenValuesReadBack) {
  std::mt19937_64 rng(31337);
  // Both ends are included: the span hi - lo + 1 makes pick(1, 12) return 1 to 12.
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<uint64_t>(hi - lo + 1)); };
  char buf[96];
  for (int round = 0; round < 3000; ++round) {
    // Days stop at 28 so that every combination of year and month is a valid date.
    int y = pick(1, 9999), mo = pick(1, 12), d = pick(1, 28), h = pick(0, 23), mi = pick(0, 59), s = pick(0, 59);
    int64_t day = days_from_civil(y, mo, d) * kMillisPerDay;
    // Hours, minutes and seconds are folded into seconds first: 01:01:01 is (1 * 60 + 1) * 60 + 1
    // = 3661.
    int64_t instant = day + ((h * 60 + mi) * 60 + s) * kMillisPerSecond;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    std::string date = buf;
    EXPECT_EQ(parse_date_text(date), day) << date;
    std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", date.c_str(), h, mi, s);
    std::string plain = buf;
    EXPECT_EQ(parse_datetime_text(plain), instant) << plain;
    EXPECT_EQ(parse_datetime_text(plain + "Z"), instant) << plain;
    int oh = pick(0, 14), om = pick(0, 59);
    std::snprintf(buf, sizeof buf, "%s+%02d:%02d", plain.c_str(), oh, om);
    // A positive offset means that local time is ahead of UTC, so it is subtracted: 12:00 at
    // +02:00 is the instant 10:00 UTC.
    EXPECT_EQ(parse_datetime_text(buf), instant - (oh * 60 + om) * 60 * kMillisPerSecond) << buf;
    // Fractions that binary floating point holds exactly.
    int ms = pick(0, 7) * 125;
    std::snprintf(buf, sizeof buf, "%s.%03dZ", plain.c_str(), ms);
    EXPECT_EQ(parse_datetime_text(buf), instant + ms) << buf;

    int py = pick(0, 99), pm = pick(0, 99), pd = pick(0, 999), ph = pick(0, 99), pmi = pick(0, 99), ps = pick(0, 999);
    std::snprintf(buf, sizeof buf, "P%dY%dM%dDT%dH%dM%dS", py, pm, pd, ph, pmi, ps);
    auto period = parse_duration(buf);
    ASSERT_TRUE(period) << buf;
    // Years become months, and hours and minutes become seconds, but days stay separate because
    // neither a month nor a day is converted into the smaller unit. P1Y2M3DT1H1M1S gives 14
    // months, 3 days and 3661 seconds.
    EXPECT_EQ(*period, (Duration{py * 12 + pm, pd, ph * 3600 + pmi * 60 + ps, 0})) << buf;
    std::snprintf(buf, sizeof buf, "PT%d.%03dS", ps, ms);
    period = parse_duration(buf);
    ASSERT_TRUE(period) << buf;
    // The fraction goes to the nanoseconds: .375 is 375 * 1000000 = 375000000.
    EXPECT_EQ(*period, (Duration{0, 0, ps, ms * 1'000'000})) << buf;
  }
}

// ------------------------------------------------------------- accumulators

// Random values folded into every accumulator and checked against a plain
// reading of the values fed.
TEST(AccumulatorRobustness, RandomValuesAgreeWithTheValuesFed) {
  GraphStore store;
  NodeId node = store.create_node("L");
  EdgeId edge = *store.create_edge(node, node, "R");
  std::vector<Value> pool = ValuePool(node, edge);
  std::mt19937_64 rng(99);
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<Value> fed;
    // Between 0 and 39 values, so folding nothing at all is covered too.
    size_t n = rng() % 40;
    for (size_t k = 0; k < n; ++k) fed.push_back(pool[rng() % pool.size()]);
    SCOPED_TRACE("trial " + std::to_string(trial));

    // The values that are not null (of either form), the numbers and the
    // property values among them.
    std::vector<const Value*> values, numbers, properties;
    // The three vectors hold pointers into fed, which therefore must not change from here on. They
    // keep the arrival order, which the checks for Sum, Avg and Collect depend on.
    for (const Value& v : fed) {
      if (v.is_null()) continue;
      values.push_back(&v);
      if (IsNumber(v)) numbers.push_back(&v);
      if (v.is_property()) properties.push_back(&v);
    }
    // Counts null property values as well, leaving out only Value::Null. A number above
    // values.size() therefore means that at least one null property was fed.
    size_t not_value_null = std::ranges::count_if(fed, [](const Value& v) { return !IsNullValue(v); });

    // Relies on the aggregate functions having the values 0 to 5. A function added to the
    // enumeration is not tested until this bound and the switch below are extended.
    for (int f = 0; f < 6; ++f) {
      for (bool distinct : {false, true}) {
        auto function = static_cast<AggregateFunction>(f);
        SCOPED_TRACE(std::string(aggregate_function_name(function)) + (distinct ? " DISTINCT" : ""));
        Accumulator acc(function, distinct);
        size_t failed_updates = 0;
        for (const Value& v : fed) {
          // After a refused value the loop goes on feeding the same accumulator, so a failed
          // update has to leave it usable with its earlier state intact.
          if (auto updated = acc.update(v); !updated) {
            EXPECT_EQ(updated.error(), ExecutionError::runtime("Integer overflow"));
            ++failed_updates;
          }
        }
        if (function != AggregateFunction::Sum) {
          EXPECT_EQ(failed_updates, 0u);
        }
        Value result = acc.finish();
        // Asking for the result must not consume or alter the state, so a second finish has to
        // agree with the first.
        EXPECT_TRUE(Same(acc.finish(), result)) << "finish changed the state";
        ASSERT_TRUE(WellFormed(result));
        switch (function) {
          case AggregateFunction::Count: {
            ASSERT_TRUE(IsInt(result)) << result.fmt_debug();
            int64_t count = result.as_property().as_integer();
            // A second accumulator without DISTINCT provides the upper bound, since dropping
            // duplicates can only lower the count.
            Accumulator plain(function, false);
            for (const Value& v : fed) plain.update(v);
            EXPECT_LE(count, plain.finish().as_property().as_integer());
            if (!distinct) {
              // The count may or may not include null property values, so it is held between the
              // values that are not null at all and those that are not Value::Null.
              EXPECT_GE(count, static_cast<int64_t>(values.size()));
              EXPECT_LE(count, static_cast<int64_t>(not_value_null));
            } else {
              if (values.empty()) {
                EXPECT_EQ(count, 0);
              }
              // At least one distinct value must be counted once something other than a path was
              // fed. Input made up of paths alone is left open.
              if (std::ranges::any_of(values, [](const Value* v) { return !v->is_path(); })) {
                EXPECT_GE(count, 1);
              }
            }
            break;
          }
          case AggregateFunction::Sum:
          case AggregateFunction::Avg: {
            if (!distinct) {
              double sum = 0;
              for (const Value* v : numbers) {
                // Every number is widened to double and added in the order fed. The average is
                // compared exactly, so adding in another order could change the last bits.
                sum += IsInt(*v) ? static_cast<double>(v->as_property().as_integer()) : v->as_property().as_float();
              }
              if (function == AggregateFunction::Sum) {
                // The fold with +: Integers until the first Float, an
                // overflowing Integer refused and left out.
                bool is_float = false;
                int64_t integers = 0;
                double floats = 0;
                size_t overflows = 0;
                for (const Value* v : numbers) {
                  const PropertyValue& p = v->as_property();
                  // The change to Float is one way. Fed kMax, 1 and 1.5, the 1 is refused as an
                  // overflow, the 1.5 turns the sum into a Float, and Integers after that are
                  // added as doubles and can no longer overflow.
                  if (is_float) {
                    floats += p.is_integer() ? static_cast<double>(p.as_integer()) : p.as_float();
                  } else if (p.is_float()) {
                    is_float = true;
                    floats = static_cast<double>(integers) + p.as_float();
                  } else if (int64_t next = 0; __builtin_add_overflow(integers, p.as_integer(), &next)) {
                    ++overflows;
                  } else {
                    integers = next;
                  }
                }
                // Each refused addition in this model must match one failed update of the
                // accumulator, no more and no fewer. With no numbers fed the sum is Integer 0,
                // while the average below is null.
                EXPECT_EQ(failed_updates, overflows);
                EXPECT_TRUE(SameValue(result, is_float ? F(floats) : I(integers)));
              } else if (numbers.empty()) {
                EXPECT_TRUE(IsNullValue(result)) << result.fmt_debug();
              } else {
                EXPECT_TRUE(SameValue(result, F(sum / static_cast<double>(numbers.size()))));
              }
            } else {
              // With DISTINCT only the kind is checked. The sum then depends on which equal values
              // are merged and in what order they are added.
              EXPECT_TRUE(IsFloat(result) || (function == AggregateFunction::Avg && IsNullValue(result)) ||
                          (function == AggregateFunction::Sum && IsInt(result)))
                  << result.fmt_debug();
            }
            break;
          }
          case AggregateFunction::Min:
          case AggregateFunction::Max: {
            // A null property fed may or may not count as the smallest
            // value; either way the result is null or one of the values
            // fed, and none of them lies beyond it.
            if (properties.empty()) {
              // Entities, paths and lists holding them do not take part in Min and Max, so with
              // nothing else fed the result is null, in either form.
              EXPECT_TRUE(result.is_null()) << result.fmt_debug();
              break;
            }
            if (result.is_null()) {
              // Null can only be the smallest value, so it may be a minimum but not a maximum, and
              // the next check requires that a null property was really fed.
              EXPECT_EQ(function, AggregateFunction::Min);
              EXPECT_NE(not_value_null, values.size()) << "null without a null property fed";
              break;
            }
            // Two conditions together pin the result down: it is one of the values fed, and in the
            // aggregate order none of them lies beyond it. Ties between equal values stay open.
            EXPECT_TRUE(std::ranges::any_of(properties, [&](const Value* v) { return Same(*v, result); }))
                << result.fmt_debug();
            for (const Value* v : properties) {
              auto c = aggregate_order(v->as_property(), result.as_property());
              if (function == AggregateFunction::Min) {
                EXPECT_FALSE(c < 0) << v->fmt_debug() << " below the minimum " << result.fmt_debug();
              } else {
                EXPECT_FALSE(c > 0) << v->fmt_debug() << " above the maximum " << result.fmt_debug();
              }
            }
            break;
          }
          case AggregateFunction::Collect: {
            ASSERT_TRUE(is_list_value(result)) << result.fmt_debug();
            size_t got = list_size(result);
            EXPECT_LE(got, not_value_null);
            // Property values must all be collected, while entities and nulls may or may not be,
            // hence a range instead of an exact size. With DISTINCT one element is enough, as the
            // values could all be equal.
            EXPECT_GE(got, distinct ? std::min<size_t>(properties.size(), 1) : properties.size());
            if (!distinct) {
              // Every property value fed, in arrival order.
              size_t at = 0;
              for (const Value* v : properties) {
                while (at < got && !Same(list_at(result, at), *v)) ++at;
                // The search continues from the previous match, so other collected elements may
                // lie in between but the order must hold. Stepping past each match makes a value
                // fed twice appear twice.
                EXPECT_LT(at, got) << v->fmt_debug() << " missing from " << result.fmt_debug();
                ++at;
              }
            } else {
              for (size_t i = 1; i < got; ++i) {
                // Strictly ascending neighbours show two things at once: the distinct values come
                // out sorted, and no two of them are equal.
                EXPECT_TRUE(Value::cmp(list_at(result, i - 1), list_at(result, i)) < 0) << result.fmt_debug();
              }
            }
            break;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestravel::testing
