#include "query/eval/text_search.h"

#include <cassert>
#include <cstring>

namespace kestravel {

void TextSearch::make_borders() {
  const size_t m = needle_.size();
  const bool in_place = m <= kInlineBorders;
  if (!in_place) heap_.resize(m);
  auto set = [&](size_t k, size_t length) {
    if (in_place) inline_[k] = static_cast<uint32_t>(length);
    else heap_[k] = length;
  };
  auto get = [&](size_t k) { return in_place ? size_t{inline_[k]} : heap_[k]; };
  // The classic pass: the border of needle[0, k] extends a border of
  // needle[0, k - 1], the longest that the next byte extends.
  set(0, 0);
  size_t length = 0;
  for (size_t k = 1; k < m; ++k) {
    while (length > 0 && needle_[k] != needle_[length]) length = get(length - 1);
    if (needle_[k] == needle_[length]) ++length;
    set(k, length);
  }
  has_borders_ = true;
}

size_t TextSearch::find(std::string_view text, size_t from) {
  // Locals: the text's bytes could alias the members, which would then be
  // read again at every byte.
  const char* const t = text.data();
  const char* const p = needle_.data();
  const size_t m = needle_.size();
  const size_t n = text.size();
  if (from > n) return npos;
  if (m == 0) return from;
  uint64_t compared = 0;
  size_t found = npos;
  size_t i = from;
  // First each place where the needle's first byte is found is compared:
  // its second byte, where most places of an ordinary text differ, and
  // when that matches, the rest whole (memcmp); as long as the bytes so
  // compared stay below the bytes passed plus one needle: on ordinary texts
  // the search ends here, with no table. Past that, the rest of the text is
  // searched by the table.
  uint64_t allowance = m;
  while (n - i >= m) {
    const size_t span = n - i - m + 1;
    const void* hit = std::memchr(t + i, p[0], span);
    if (hit == nullptr) {
      compared_ += compared + span;
      return npos;
    }
    const auto at = static_cast<size_t>(static_cast<const char*>(hit) - t);
    compared += at - i + 1;
    allowance += at - i + 1;
    if (allowance < m - 1) {
      i = at;
      break;
    }
    if (m > 1 && t[at + 1] != p[1]) {
      allowance -= 1;
      compared += 1;
      i = at + 1;
      continue;
    }
    allowance -= m - 1;
    compared += m - 1;
    if (m <= 2 || std::memcmp(t + at + 2, p + 2, m - 2) == 0) {
      compared_ += compared;
      return at;
    }
    i = at + 1;
  }
  size_t matched = 0;  // bytes of the needle matched just before t[i]
  while (n - i >= m - matched) {
    if (matched == 0) {
      // The next byte that can begin a match, among those that leave room
      // for the rest of the needle.
      const size_t span = n - i - m + 1;
      const void* hit = std::memchr(t + i, p[0], span);
      if (hit == nullptr) {
        compared += span;
        break;
      }
      const auto at = static_cast<size_t>(static_cast<const char*>(hit) - t);
      compared += at - i + 1;
      i = at + 1;
      matched = 1;
    } else {
      ++compared;
      if (t[i] == p[matched]) {
        ++i;
        ++matched;
      } else {
        // t[i] is looked at again, against a shorter prefix.
        matched = matched == 1 ? 0 : border(matched - 1);
      }
    }
    if (matched == m) {
      found = i - m;
      break;
    }
  }
  compared_ += compared;
  return found;
}

bool contains_text(std::string_view text, std::string_view needle) {
  return TextSearch(needle).find(text) != TextSearch::npos;
}

}  // namespace kestravel
