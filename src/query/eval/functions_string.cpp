// String built-in functions. Every text argument goes through
// coerce_to_string; positions and counts are in characters (code points).
#include <algorithm>
#include <string>
#include <vector>

#include "graph/utf8.h"
#include "query/eval/deadline.h"
#include "query/eval/functions_support.h"
#include "query/eval/operators.h"
#include "query/eval/text_search.h"

namespace kestravel {
namespace {

// The count rules of the functions that have a text of their own.
constexpr std::string_view kSubstringTooFew = "substring() requires at least 2 arguments";
constexpr std::string_view kSplitTooFew = "split() requires 2 arguments";
constexpr std::string_view kReplaceTooFew = "replace() requires 3 arguments";

using Args = std::span<Value>;

// Byte offsets of the code points of s, plus s.size() at the end.
std::vector<size_t> char_offsets(std::string_view s) {
  // The result has one entry more than there are characters, so it is never empty: "" gives {0},
  // and "aé" (three bytes) gives {0, 1, 3}. Character k covers the bytes from out[k] up to out[k +
  // 1], and callers take the character count as size() - 1.
  std::vector<size_t> out;
  // A character takes at least one byte, so the byte length plus the end entry is room enough
  // without growing again.
  out.reserve(s.size() + 1);
  size_t i = 0;
  while (i < s.size()) {
    out.push_back(i);
    // decode moves i past the character it reads. The loop relies on that to end, and the code
    // point itself is not needed here.
    utf8::decode(s, i);
  }
  out.push_back(s.size());
  return out;
}

// Expands to several statements that declare var and var_r in the enclosing scope and may return
// from the enclosing function. Use it as a statement of its own in a block, never as the body of
// an unbraced if, and with a different var each time in one scope.
#define KV_TRY_TEXT(var, value)                              \
  auto var##_r = coerce_to_string(value);                    \
  if (!var##_r) return std::unexpected(var##_r.error());     \
  std::string var = std::move(*var##_r)

// Has the same shape and limits as KV_TRY_TEXT, but yields an int64_t that may be negative.
// Callers test the sign before they cast it to an unsigned type.
#define KV_TRY_INT(var, value)                               \
  auto var##_r = expect_integer_argument(value);             \
  if (!var##_r) return std::unexpected(var##_r.error());     \
  int64_t var = *var##_r

EvalResult<Value> fn_toupper(Args a, const GraphStore&) {
  // The count check comes before a[0] is touched, since indexing an empty span is undefined. The
  // error names toUpper even when the call was written with the longer alias in the table.
  if (a.empty()) return missing_arguments("toUpper", 1);
  KV_TRY_TEXT(s, a[0]);
  return Value::string(unicode_upper(s));
}

EvalResult<Value> fn_tolower(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("toLower", 1);
  KV_TRY_TEXT(s, a[0]);
  return Value::string(unicode_lower(s));
}

// Byte offset after the leading white space.
size_t leading_space_end(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Decoding moves next and not i, so when the loop breaks i still stands at the start of the
    // first character that is not white space.
    size_t next = i;
    if (!is_unicode_space(utf8::decode(s, next))) break;
    i = next;
  }
  return i;
}

// Byte offset where the trailing white space begins.
size_t trailing_space_begin(std::string_view s) {
  // The text is walked forward in full, because characters are decoded from their first byte. For
  // "a b " end becomes 1, then 3, and the last space leaves it there. It stays 0 when the text is
  // empty or all white space.
  size_t end = 0;  // after the last character that is not white space
  size_t i = 0;
  while (i < s.size()) {
    if (!is_unicode_space(utf8::decode(s, i))) end = i;
  }
  return end;
}

EvalResult<Value> fn_trim(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("trim", 1);
  KV_TRY_TEXT(s, a[0]);
  size_t begin = leading_space_end(s);
  // For a text of white space alone trailing_space_begin gives 0, which lies below begin, and end
  // - begin would wrap around. Returning here keeps end above begin: "  ab " gives begin 2, end 4
  // and a length of 2.
  if (begin == s.size()) return Value::string("");
  size_t end = trailing_space_begin(s);
  return Value::string(s.substr(begin, end - begin));
}

EvalResult<Value> fn_ltrim(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("ltrim", 1);
  KV_TRY_TEXT(s, a[0]);
  return Value::string(s.substr(leading_space_end(s)));
}

EvalResult<Value> fn_rtrim(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("rtrim", 1);
  KV_TRY_TEXT(s, a[0]);
  return Value::string(s.substr(0, trailing_space_begin(s)));
}

EvalResult<Value> fn_reverse(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("reverse", 1);
  // A list gives its elements in reverse order (not its reversed text).
  if (is_list_value(a[0])) {
    // The list path does not go through coerce_to_string, which counts the steps for texts, so
    // they are counted here before the elements are taken.
    if (auto going = count_query_work(value_steps(a[0])); !going) return std::unexpected(std::move(going.error()));
    // The dereference relies on the is_list_value test above. The argument is moved from, so a[0]
    // must not be read after this line.
    std::vector<Value> items = *list_elements(std::move(a[0]));
    std::reverse(items.begin(), items.end());
    return Value::list(std::move(items));
  }
  KV_TRY_TEXT(s, a[0]);
  std::vector<size_t> at = char_offsets(s);
  std::string out;
  out.reserve(s.size());
  // Walks the offsets from the back and copies whole characters, so the bytes inside a character
  // keep their order. With "aé" the offsets are {0, 1, 3}: bytes 1 to 3 are appended first, then
  // byte 0, giving "éa".
  for (size_t k = at.size() - 1; k > 0; --k) out.append(s, at[k - 1], at[k] - at[k - 1]);
  return Value::string(std::move(out));
}

EvalResult<Value> fn_left(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("left", 2);
  KV_TRY_TEXT(s, a[0]);
  // The second count check comes after the text is taken, so a first argument that has no text
  // form is reported ahead of a missing second one.
  if (a.size() < 2) return missing_arguments("left", 2);
  KV_TRY_INT(n, a[1]);
  // A negative count gives the whole text, not an error or an empty text. It also has to be dealt
  // with before the unsigned cast below.
  if (n < 0) return Value::string(std::move(s));
  std::vector<size_t> at = char_offsets(s);
  size_t chars = at.size() - 1;
  if (static_cast<uint64_t>(n) >= chars) return Value::string(std::move(s));
  // Here n is below the character count, so at[n] is the start of the first character left out.
  // For "aéb" and 2 the offsets are {0, 1, 3, 4}, at[2] is 3, and the result is "aé".
  return Value::string(s.substr(0, at[static_cast<size_t>(n)]));
}

EvalResult<Value> fn_right(Args a, const GraphStore&) {
  if (a.empty()) return missing_arguments("right", 2);
  KV_TRY_TEXT(s, a[0]);
  if (a.size() < 2) return missing_arguments("right", 2);
  KV_TRY_INT(n, a[1]);
  if (n < 0) return Value::string(std::move(s));
  std::vector<size_t> at = char_offsets(s);
  size_t chars = at.size() - 1;
  if (static_cast<uint64_t>(n) >= chars) return Value::string(std::move(s));
  // chars - n is the index of the first character kept. For "aéb" and 2 that is 3 - 2 = 1, so the
  // text is cut from byte 1 and gives "éb". A count of 0 cuts at s.size() and gives an empty text.
  return Value::string(s.substr(at[chars - static_cast<size_t>(n)]));
}

EvalResult<Value> fn_substring(Args a, const GraphStore&) {
  if (a.size() < 2) return runtime_error(std::string(kSubstringTooFew));
  KV_TRY_TEXT(s, a[0]);
  KV_TRY_INT(start, a[1]);
  std::vector<size_t> at = char_offsets(s);
  size_t chars = at.size() - 1;
  // start counts from 0. Outside the text the result is empty, and the length argument is then not
  // looked at, so a length of the wrong kind raises no error in that case.
  if (start < 0 || static_cast<uint64_t>(start) >= chars) return Value::string("");
  size_t from = static_cast<size_t>(start);
  size_t to = chars;
  if (a.size() >= 3) {
    KV_TRY_INT(length, a[2]);
    if (length < 0) return Value::string("");
    // Comparing with the characters that remain, instead of adding first, keeps a huge length from
    // overflowing; such a length runs to the end. For "héllo", 1, 3 the range is characters 1 to
    // 4, bytes 1 to 5, giving "éll".
    if (static_cast<uint64_t>(length) < chars - from) to = from + static_cast<size_t>(length);
  }
  return Value::string(s.substr(at[from], at[to] - at[from]));
}

EvalResult<Value> fn_split(Args a, const GraphStore&) {
  if (a.size() < 2) return runtime_error(std::string(kSplitTooFew));
  KV_TRY_TEXT(s, a[0]);
  KV_TRY_TEXT(delimiter, a[1]);
  PropertyValue::Array out;
  // Each part made is a step (the text's walk was counted with it).
  QueryWork parts;
  // An empty delimiter is handled apart, since the search loop below would never move pos forward.
  // "ab" gives "", "a", "b", "", and an empty text gives two empty parts.
  if (delimiter.empty()) {
    // A match before every character and at the end.
    out.emplace_back(std::string());
    std::vector<size_t> at = char_offsets(s);
    for (size_t k = 0; k + 1 < at.size(); ++k) {
      if (auto going = parts.add(1); !going) return std::unexpected(std::move(going.error()));
      out.emplace_back(s.substr(at[k], at[k + 1] - at[k]));
    }
    out.emplace_back(std::string());
    return Value::property(PropertyValue::array_of(std::move(out), 0));  // texts: a flat list
  }
  TextSearch search(delimiter);
  size_t pos = 0;
  while (true) {
    // Searching resumes after the previous match, so matches do not overlap: "aaa" split by "aa"
    // gives "" and "a". Neighbouring delimiters give an empty part: "a,,b" gives "a", "", "b".
    size_t found = search.find(s, pos);
    if (found == std::string::npos) break;
    if (auto going = parts.add(1); !going) return std::unexpected(std::move(going.error()));
    out.emplace_back(s.substr(pos, found - pos));
    pos = found + delimiter.size();
  }
  // The rest after the last match is added even when empty, so a text without a match comes back
  // as a list of one part. pos is at most s.size(), which substr accepts.
  out.emplace_back(s.substr(pos));
  return Value::property(PropertyValue::array_of(std::move(out), 0));  // texts: a flat list
}

EvalResult<Value> fn_replace(Args a, const GraphStore&) {
  if (a.size() < 3) return runtime_error(std::string(kReplaceTooFew));
  KV_TRY_TEXT(s, a[0]);
  KV_TRY_TEXT(search, a[1]);
  KV_TRY_TEXT(replacement, a[2]);
  std::string out;
  // Each replacement made is a step and its text's steps (the walk over
  // the text was counted with it).
  QueryWork made;
  const uint64_t per_replacement = 1 + text_steps(replacement.size());
  if (search.empty()) {
    std::vector<size_t> at = char_offsets(s);
    // This is the exact final size: at.size() is one more than the characters, and so is the
    // number of replacements. "ab" with "-" gives "-a-b-", which is 2 + 1 * 3 = 5 bytes.
    out.reserve(s.size() + replacement.size() * at.size());
    for (size_t k = 0; k + 1 < at.size(); ++k) {
      if (auto going = made.add(per_replacement); !going) return std::unexpected(std::move(going.error()));
      out += replacement;
      out.append(s, at[k], at[k + 1] - at[k]);
    }
    out += replacement;
    return Value::string(std::move(out));
  }
  TextSearch searching(search);
  size_t pos = 0;
  while (true) {
    size_t found = searching.find(s, pos);
    if (found == std::string::npos) break;
    // The work is counted before the output grows, so a stopped query does not append the next
    // piece.
    if (auto going = made.add(per_replacement); !going) return std::unexpected(std::move(going.error()));
    out.append(s, pos, found - pos);
    out += replacement;
    // pos moves on in the source text and never looks at out, so a replacement that contains the
    // search text is not replaced again: "aa" with "a" turned into "aa" gives "aaaa".
    pos = found + search.size();
  }
  out.append(s, pos, std::string::npos);
  return Value::string(std::move(out));
}

#undef KV_TRY_TEXT
#undef KV_TRY_INT

// Aliases are separate entries that point to one function. The last three entries pass the same
// constants that their functions return, so both places keep one wording.
constexpr BuiltinEntry kStringFunctions[] = {
    {"toupper", fn_toupper, 1, 1},
    {"touppercase", fn_toupper, 1, 1},
    {"tolower", fn_tolower, 1, 1},
    {"tolowercase", fn_tolower, 1, 1},
    {"trim", fn_trim, 1, 1},
    {"ltrim", fn_ltrim, 1, 1},
    {"rtrim", fn_rtrim, 1, 1},
    {"reverse", fn_reverse, 1, 1},
    {"left", fn_left, 2, 2},
    {"right", fn_right, 2, 2},
    {"substring", fn_substring, 2, 3, kSubstringTooFew},
    {"split", fn_split, 2, 2, kSplitTooFew},
    {"replace", fn_replace, 3, 3, kReplaceTooFew},
};

}  // namespace

std::span<const BuiltinEntry> string_functions() { return kStringFunctions; }

}  // namespace kestravel
